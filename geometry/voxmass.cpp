#include "geometry/voxmass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/particle.h"
#include "geometry/findbody.h"
#include "platform/stop.h"

namespace geometry {

namespace {

// The 1-based layer that holds z: the integer part of z/dz + 1, range
// checked before the conversion (NaN counts as beyond the box).
int layer_of(double z, double idz) {
  const double a = z * idz + 1.0;
  if (std::isnan(a)) return 2000000000;
  return static_cast<int>(std::clamp(a, -2.0e9, 2.0e9));
}

}  // namespace

void voxmass(QuadricTracker& t, VoxelGrid& g, VoxelMass& vm, std::span<const double> rho) {
  const int ng = std::clamp(g.granularity, 2, MAXGRANUL);
  const std::size_t need = static_cast<std::size_t>(g.nvox()) + 1;
  if (vm.mass.size() < need) vm.mass.resize(need, 0.0);

  // Trapezoidal weights over one voxel face (entries 1..ng; 0 unused).
  const double gm1 = ng - 1;
  std::vector<double> w(static_cast<std::size_t>(ng + 1) * (ng + 1), g.dx * g.dy / (gm1 * gm1));
  auto W = [&](int i, int j) -> double& { return w[static_cast<std::size_t>(j) * (ng + 1) + i]; };
  for (int i = 1; i <= ng; ++i) {
    W(i, 1) *= 0.5;
    W(i, ng) *= 0.5;
  }
  for (int j = 1; j <= ng; ++j) {
    W(1, j) *= 0.5;
    W(ng, j) *= 0.5;
  }
  // Ray offsets inside a voxel; the outer ones 1% of the spacing inside.
  std::vector<double> xs(ng + 1), ys(ng + 1);
  for (int i = 1; i <= ng; ++i) {
    xs[i] = (i - 1) * g.dx / gm1;
    ys[i] = (i - 1) * g.dy / gm1;
  }
  xs[1] = 0.01 * g.dx / gm1;
  xs[ng] = g.dx - xs[1];
  ys[1] = 0.01 * g.dy / gm1;
  ys[ng] = g.dy - ys[1];

  const float zlim = static_cast<float>(g.nz) * 1.01f;  // as a 32-bit real
  const double Z0 = static_cast<double>(zlim) * g.dz;

  auto density_of = [&](int m) {
    if (m < 0 || static_cast<std::size_t>(m) >= rho.size()) {
      platform::stop("voxmass: no mass density for material " + std::to_string(m));
    }
    return rho[m];
  };

  engine::ParticleState p;
  p.U = 0.0;
  p.V = 0.0;
  p.W = 1.0;
  for (int iy = 1; iy <= g.ny; ++iy) {
    for (int ix = 1; ix <= g.nx; ++ix) {
      const int column = g.index(ix, iy, 1);  // layer k adds (k-1) nx ny
      for (int j = 1; j <= ng; ++j) {
        for (int i = 1; i <= ng; ++i) {
          const double wij = W(i, j);
          p.X = xs[i] + (ix - 1) * g.dx;
          p.Y = ys[j] + (iy - 1) * g.dy;
          p.Z = 0.0;
          FINDBODY(t, p);
          int m = p.MAT;
          double z0 = 0.0;
          int k0 = 1;
          int k1;
          do {
            double dsef;
            int ncross;
            STEP(t, p, Z0, dsef, ncross);
            double z1;
            if (p.MAT == 0 && m == 0) {
              z1 = Z0;  // in vacuum and nothing ahead
            } else if ((p.MAT == 0 && m != 0) || (p.MAT != 0 && ncross > 1)) {
              // Left the geometry, or crossed a vacuum gap: the segment in m
              // ends where its material ended.
              z1 = z0 + dsef * 1.000000000001 + 1.0e-10;
              p.Z = z1;
            } else {
              z1 = p.Z;
            }
            k1 = layer_of(z1, g.idz);
            const int klo = std::max(k0, 1), khi = std::min(k1, g.nz);
            for (int k = klo; k <= khi; ++k) {
              double L = g.dz;
              if (k == k0) L = k * g.dz - z0;
              if (k == k1) L += z1 - k1 * g.dz;
              const int v = column + (k - 1) * g.nxy;
              if (m == g.transparent_mat) {
                vm.mass[v] += L * wij * static_cast<double>(g.dens[v]);
              } else {
                g.mat[v] = -std::abs(g.mat[v]);
                if (m > 0 && g.include_partial) vm.mass[v] += L * wij * density_of(m);
              }
            }
            z0 = z1;
            k0 = k1;
            m = p.MAT;
          } while (k1 <= g.nz);
        }
      }
    }
  }
}

}  // namespace geometry
