// Rotation and shift of one quadric.
#pragma once

#include "geometry/quadric.h"

namespace geometry {

// QTRANSF: replaces F by F(R^T (r - T)), i.e. the surface is rotated about
// the origin by R = Rz(PHI) Ry(THETA) Rz(OMEGA) (Euler angles, radians) and
// then shifted by T = (XSHIFT, YSHIFT, ZSHIFT) (cm). Every new coefficient
// of magnitude below 1e-16 is set to exactly 0. The plane flag of a Surface
// is not touched here (the caller sets it when it stores the coefficients).
void QTRANSF(double OMEGA, double THETA, double PHI, double XSHIFT, double YSHIFT, double ZSHIFT,
             Quadric& f);

}  // namespace geometry
