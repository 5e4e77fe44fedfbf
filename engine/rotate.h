// Direction changes: ROTDIR turns a direction by a polar deflection and an
// azimuth; POLAZIM samples the azimuth of a scattered polarised photon,
// updates its Stokes parameters and turns its direction.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/rng.h"

namespace engine {

// The direction divided by its length, sqrt(norm2): the rare case of
// normalise_direction, kept out of line.
void rescale_direction(double& U, double& V, double& W, double norm2);

// A direction whose squared length differs from 1 by more than 1e-14 is
// divided by its length; any other is left as it is.
inline void normalise_direction(double& U, double& V, double& W) {
  const double norm2 = U * U + V * V + W * W;
  if (std::fabs(norm2 - 1.0) > 1.0e-14) rescale_direction(U, V, W, norm2);
}

// U^2 + V^2 at or below which a direction counts as along the z axis, for
// ROTDIR's pole formulas and the axes that POLAZIM measures from.
constexpr double kPoleUV = 1.0e-28;

// ROTDIR: turns (U, V, W) by the polar deflection cosine CDT and the azimuth
// DF (radians). A direction whose squared length differs from 1 by more
// than 1e-14 is normalised first. Along the z axis (U^2 + V^2 <= kPoleUV) the
// pole formulas are used. In/out: U, V, W. No random numbers. Inline: it
// runs at every deflection.
inline void ROTDIR(double CDT, double DF, double& U, double& V, double& W) {
  normalise_direction(U, V, W);
  const double UV = U * U + V * V;
  const double s = std::sin(DF);
  const double c = std::cos(DF);
  // A cosine rounded just beyond +-1 would give the root of a negative
  // number; it is a deflection of 0 or 180 degrees.
  const double sdt2 = std::max(0.0, 1.0 - CDT * CDT);
  if (UV > kPoleUV) {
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

// POLAZIM: for a photon scattered by the polar cosine CDT, samples the
// azimuth DF (out, radians) from the polarisation-dependent density
// proportional to A - G (S1 sin 2phi + S3 cos 2phi), with A = B + 1 + CDT^2
// and G = 1 - CDT^2, by rejection; updates the Stokes parameters S1..S3 in
// place; then turns (U, V, W) as ROTDIR does. B is the kinematic term (0
// for Rayleigh, k^2/(1+k) for Compton). Draws two numbers per trial
// (azimuth, then acceptance).
// Frame: on entry the Stokes parameters refer to ROTDIR's axes of the old
// direction (S3 = 1: field along the azimuth-0 axis, S1 = 1: along the
// bisector of the azimuth-0 and azimuth-pi/2 axes); on return to ROTDIR's
// axes of the new direction, so that the next POLAZIM can read them. The
// update of the linear parameters S1, S3 is made in the scattering plane
// and turned into that frame; for a photon along the z axis the two
// coincide and the update is used as it is.
void POLAZIM(double CDT, double& DF, double B, double& S1, double& S2, double& S3, double& U,
             double& V, double& W, RngSeeds& seeds);

}  // namespace engine
