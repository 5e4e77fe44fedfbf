// Polarisation references for the photon tests: ROTDIR's azimuth axes of a
// direction, and the Stokes parameters after a scattering computed from
// the field's geometry instead of the update formulas.
#pragma once

#include <array>
#include <cmath>

#include "engine/rotate.h"

namespace polarisation_testing {

using Vec = std::array<double, 3>;
using Stokes = std::array<double, 4>;  // S1..S3 at [1..3]

inline double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline Vec unit(const Vec& a) {
  const double l = std::sqrt(dot(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

// The axes from which ROTDIR measures the azimuth of direction d: d turned
// by 90 degrees at azimuths 0 and pi/2.
inline void rotdir_axes(const Vec& d, Vec& e1, Vec& e2) {
  e1 = d;
  engine::ROTDIR(0.0, 0.0, e1[0], e1[1], e1[2]);
  e2 = d;
  engine::ROTDIR(0.0, 1.5707963267948966, e2[0], e2[1], e2[2]);
}

// The Stokes parameters of a photon moving along d whose field is linearly
// polarised along eps (perpendicular to d), in ROTDIR's axes of d.
inline Stokes linear_stokes(const Vec& d, const Vec& eps) {
  Vec e1, e2;
  rotdir_axes(d, e1, e2);
  const double psi = std::atan2(dot(eps, e2), dot(eps, e1));
  return {0.0, std::sin(2.0 * psi), 0.0, std::cos(2.0 * psi)};
}

// The Stokes parameters after scattering from d to d2 (polar cosine c,
// kinematic term B: 0 Rayleigh, k^2/(1+k) Compton), without POLAZIM: the
// linear part of the coherency matrix, written as a 3x3 tensor in ROTDIR's
// axes of d (S3 = 1 field along e1, S1 = 1 along e1 + e2), is projected
// onto the plane transverse to d2 (the Thomson amplitude) and read in
// ROTDIR's axes of d2; B adds to the intensity and to the circular part.
inline Stokes stokes_after(const Vec& d, const Vec& d2, double c, double B, const Stokes& S) {
  Vec e1, e2, n1, n2;
  rotdir_axes(d, e1, e2);
  rotdir_axes(d2, n1, n2);
  double J[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      J[i][j] = 0.5 * ((1.0 + S[3]) * e1[i] * e1[j] + S[1] * (e1[i] * e2[j] + e2[i] * e1[j]) +
                       (1.0 - S[3]) * e2[i] * e2[j]);
  // n1 and n2 are transverse to d2: the projection leaves them as they are.
  auto form = [&](const Vec& a, const Vec& b) {
    double x = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) x += a[i] * J[i][j] * b[j];
    return x;
  };
  const double half_b = form(n1, n1) + form(n2, n2) + B / 2.0;
  return {0.0, 2.0 * form(n1, n2) / half_b, (B + 2.0) * c * S[2] / (2.0 * half_b),
          (form(n1, n1) - form(n2, n2)) / half_b};
}

}  // namespace polarisation_testing
