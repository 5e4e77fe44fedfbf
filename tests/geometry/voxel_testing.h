// Helpers of the voxel tests: a quadric geometry read through GEOMIN with
// its tracker, and a voxel grid filled in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "geometry/step.h"
#include "geometry/voxel.h"
#include "tracking_testing.h"

namespace voxtest {

// A sphere of radius r centred at (cx, cy, cz), F < 0 inside.
inline std::string sphere(int label, double r, double cx, double cy, double cz) {
  return tracktest::reduced(label, 1, 1, 1, 0, -1,
                            {{"X-SCALE=", r}, {"Y-SCALE=", r}, {"Z-SCALE=", r},
                             {"X-SHIFT=", cx}, {"Y-SHIFT=", cy}, {"Z-SHIFT=", cz}});
}

// The plane axis = c (axis 0 x, 1 y, 2 z), F = axis - c.
inline std::string plane(int label, int axis, double c) {
  geometry::Quadric f{};
  (axis == 0 ? f.AX : axis == 1 ? f.AY : f.AZ) = 1.0;
  f.A0 = -c;
  return tracktest::implicit(label, f);
}

// A geometry and its tracker (which points into it: not movable).
struct World {
  geotest::GeoRun run;
  std::unique_ptr<geometry::QuadricTracker> t;
  geometry::VoxelGrid g;

  explicit World(const std::string& elements) {
    run = geotest::run_geomin(tracktest::file(elements));
    EXPECT_FALSE(run.stopped) << run.out;
    t = std::make_unique<geometry::QuadricTracker>(run.q);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  int element(long long label) const { return tracktest::element(run.q, label); }

  // An nx x ny x nz grid of cubic voxels of side d, with the material and
  // density of each voxel given by (ix, iy, iz).
  void grid(int nx, int ny, int nz, double d, const std::function<int(int, int, int)>& mat,
            const std::function<float(int, int, int)>& dens, int transparent_label, int transparent_mat) {
    g = geometry::VoxelGrid{};
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.nxy = nx * ny;
    g.dx = g.dy = g.dz = d;
    g.idx = g.idy = g.idz = 1.0 / d;
    g.VBB = {nx * d, ny * d, nz * d};
    g.transparent_body = element(transparent_label);
    g.transparent_mat = transparent_mat;
    const int n = nx * ny * nz;
    g.mat.assign(n + 1, 0);
    g.dens.assign(n + 1, 0.0f);
    g.idens.assign(n + 1, 0.0f);
    for (int k = 1; k <= nz; ++k) {
      for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx; ++i) {
          const int v = g.index(i, j, k);
          g.mat[v] = mat(i, j, k);
          g.dens[v] = dens(i, j, k);
          g.idens[v] = 1.0f / g.dens[v];
        }
      }
    }
  }
};

}  // namespace voxtest
