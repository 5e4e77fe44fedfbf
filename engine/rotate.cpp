#include "engine/rotate.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

constexpr double TWOPI = 6.283185307179586;

// The axes from which ROTDIR measures the azimuth of the unit direction
// (U, V, W): e1 at azimuth 0 (in the plane of the direction and z), e2 at
// azimuth pi/2 (horizontal); (e1, e2, direction) is right-handed. Along z,
// the axes of ROTDIR's pole branch.
void azimuth_axes(double U, double V, double W, double e1[3], double e2[3]) {
  const double UV = U * U + V * V;
  if (UV > kPoleUV) {
    const double r = std::sqrt(UV);
    e1[0] = U * W / r;
    e1[1] = V * W / r;
    e1[2] = -r;
    e2[0] = -V / r;
    e2[1] = U / r;
    e2[2] = 0.0;
  } else {
    e1[0] = W > 0.0 ? 1.0 : -1.0;
    e1[1] = 0.0;
    e1[2] = 0.0;
    e2[0] = 0.0;
    e2[1] = 1.0;
    e2[2] = 0.0;
  }
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

void rescale_direction(double& U, double& V, double& W, double norm2) {
  const double len = std::sqrt(norm2);
  U /= len;
  V /= len;
  W /= len;
}

void POLAZIM(double CDT, double& DF, double B, double& S1, double& S2, double& S3, double& U,
             double& V, double& W, RngSeeds& seeds) {
  const double c2 = CDT * CDT;
  const double A = B + 1.0 + c2;
  const double G = 1.0 - c2;
  const double M = G * std::sqrt(S1 * S1 + 1.0e-16 + S3 * S3) + A;
  double phi, S, C, q, b;
  for (;;) {
    phi = TWOPI * UNIRAND(seeds);
    S = std::sin(2.0 * phi);
    C = std::cos(2.0 * phi);
    q = S1 * S + S3 * C;
    b = A - G * q;
    if (!(UNIRAND(seeds) * M > b)) break;
  }
  DF = phi;
  const double s1 = 2.0 * CDT * (S1 * C - S3 * S) / b;
  const double s2 = (B + 2.0) * CDT * S2 / b;
  const double s3 = ((1.0 + c2) * q - G) / b;
  normalise_direction(U, V, W);
  const double U0 = U, V0 = V, W0 = W;
  ROTDIR(CDT, phi, U, V, W);
  S2 = s2;
  if (U0 * U0 + V0 * V0 <= kPoleUV) {
    // Along the z axis ROTDIR's first axis of the new direction is the
    // in-plane axis itself (or its opposite, which leaves the linear
    // parameters unchanged): the update already refers to it.
    S1 = s1;
    S3 = s3;
    return;
  }
  // The update refers to the scattering plane: its in-plane axis a =
  // cos(theta) (cos(phi) e1 + sin(phi) e2) - sin(theta) d_old and the
  // normal n = -sin(phi) e1 + cos(phi) e2, with (a, n, d_new) right-handed.
  // The next scattering measures its azimuth from ROTDIR's first axis f of
  // d_new; with f = cos(chi) a + sin(chi) n, the linear parameters turn by
  // 2 chi. S2 (circular) does not depend on the axes.
  double e1[3], e2[3], f1[3], f2[3];
  azimuth_axes(U0, V0, W0, e1, e2);
  azimuth_axes(U, V, W, f1, f2);
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double st = std::sqrt(std::max(0.0, 1.0 - c2));
  const double d0[3] = {U0, V0, W0};
  double a[3], n[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = CDT * (cp * e1[i] + sp * e2[i]) - st * d0[i];
    n[i] = -sp * e1[i] + cp * e2[i];
  }
  const double x = dot3(f1, a), y = dot3(f1, n);
  const double r2 = x * x + y * y;
  const double c2chi = (x * x - y * y) / r2, s2chi = 2.0 * x * y / r2;
  S1 = s1 * c2chi - s3 * s2chi;
  S3 = s3 * c2chi + s1 * s2chi;
}

}  // namespace engine
