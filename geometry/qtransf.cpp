/*
 * Rotates and shifts one quadric in place: its quadratic part becomes a symmetric matrix A and its
 * linear part a vector B, rotated as R A R^T and R B, then shifted by T through F(r - T); is_plane
 * tests the six quadratic coefficients.
 */
#include "geometry/qtransf.h"

#include <cmath>

namespace geometry {

bool is_plane(const Quadric& f) {
  return std::fabs(f.AXX) < 1e-30 && std::fabs(f.AXY) < 1e-30 && std::fabs(f.AXZ) < 1e-30 &&
         std::fabs(f.AYY) < 1e-30 && std::fabs(f.AYZ) < 1e-30 && std::fabs(f.AZZ) < 1e-30;
}

namespace {

// Turns round-off below 1e-16 into exact 0, for example cos(pi/2), about 6e-17, times a unit
// coefficient.
double cut(double v) { return std::fabs(v) < 1e-16 ? 0.0 : v; }

}  // namespace

void QTRANSF(double OMEGA, double THETA, double PHI, double XSHIFT, double YSHIFT, double ZSHIFT,
             Quadric& f) {
  const double co = std::cos(OMEGA), so = std::sin(OMEGA);
  const double ct = std::cos(THETA), st = std::sin(THETA);
  const double cp = std::cos(PHI), sp = std::sin(PHI);
  const double R[3][3] = {
      {cp * ct * co - sp * so, -cp * ct * so - sp * co, cp * st},
      {sp * ct * co + cp * so, -sp * ct * so + cp * co, sp * st},
      {-st * co, st * so, ct},
  };
  // Cross terms carry no factor 2, so each is halved here and its two symmetric entries are summed
  // back below.
  const double A[3][3] = {
      {f.AXX, 0.5 * f.AXY, 0.5 * f.AXZ},
      {0.5 * f.AXY, f.AYY, 0.5 * f.AYZ},
      {0.5 * f.AXZ, 0.5 * f.AYZ, f.AZZ},
  };
  const double B[3] = {f.AX, f.AY, f.AZ};
  const double T[3] = {XSHIFT, YSHIFT, ZSHIFT};

  // A' = R A R^T, B' = R B.
  double RA[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) RA[i][j] = R[i][0] * A[0][j] + R[i][1] * A[1][j] + R[i][2] * A[2][j];
  double Ap[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Ap[i][j] = RA[i][0] * R[j][0] + RA[i][1] * R[j][1] + RA[i][2] * R[j][2];
  double Bp[3];
  for (int i = 0; i < 3; ++i) Bp[i] = R[i][0] * B[0] + R[i][1] * B[1] + R[i][2] * B[2];

  // A'T, T^T A' T and B'.T for the shift.
  double AT[3];
  for (int i = 0; i < 3; ++i) AT[i] = Ap[i][0] * T[0] + Ap[i][1] * T[1] + Ap[i][2] * T[2];
  const double TAT = T[0] * AT[0] + T[1] * AT[1] + T[2] * AT[2];
  const double BT = Bp[0] * T[0] + Bp[1] * T[1] + Bp[2] * T[2];

  f.AXX = cut(Ap[0][0]);
  f.AXY = cut(Ap[0][1] + Ap[1][0]);
  f.AXZ = cut(Ap[0][2] + Ap[2][0]);
  f.AYY = cut(Ap[1][1]);
  f.AYZ = cut(Ap[1][2] + Ap[2][1]);
  f.AZZ = cut(Ap[2][2]);
  // Example: x^2 - 1 shifted by T = (1,0,0) gives AT = (1,0,0), AX = -2 and A0 = -1 + 1 - 0 = 0,
  // that is (x-1)^2 - 1.
  f.AX = cut(Bp[0] - 2.0 * AT[0]);
  f.AY = cut(Bp[1] - 2.0 * AT[1]);
  f.AZ = cut(Bp[2] - 2.0 * AT[2]);
  f.A0 = cut(f.A0 + TAT - BT);
}

}  // namespace geometry
