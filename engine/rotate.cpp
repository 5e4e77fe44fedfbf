#include "engine/rotate.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
constexpr double TWOPI = 6.283185307179586;
}

void ROTDIR(double CDT, double DF, double& U, double& V, double& W) {
  const double norm2 = U * U + V * V + W * W;
  if (std::fabs(norm2 - 1.0) > 1.0e-14) {
    const double len = std::sqrt(norm2);
    U /= len;
    V /= len;
    W /= len;
  }
  const double UV = U * U + V * V;
  const double s = std::sin(DF);
  const double c = std::cos(DF);
  // A cosine rounded just beyond +-1 would give the root of a negative
  // number; it is a deflection of 0 or 180 degrees.
  const double sdt2 = std::max(0.0, 1.0 - CDT * CDT);
  if (UV > 1.0e-28) {
    const double h = std::sqrt(sdt2 / UV);
    const double u = U, v = V, w = W;
    U = u * CDT + (u * w * c - v * s) * h;
    V = v * CDT + (v * w * c + u * s) * h;
    W = w * CDT - UV * h * c;
  } else {
    const double t = std::sqrt(sdt2);
    V = t * s;
    if (W > 0.0) {
      U = t * c;
      W = CDT;
    } else {
      U = -t * c;
      W = -CDT;
    }
  }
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
  S1 = s1;
  S2 = s2;
  S3 = s3;
  ROTDIR(CDT, phi, U, V, W);
}

}  // namespace engine
