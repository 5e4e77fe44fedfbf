// The safety distance of quadric tracking: a lower bound on how far the
// particle can move from a point, in any direction, before STEP would meet
// a surface of its body or find a change of side, so that a shorter step
// needs no surface evaluated. Here: the bound of each surface (its form,
// made from the surface once), the margins that make it a bound, the
// distance recorded for the point where a step ended, and the test and
// update of a step made within it.
//
// Units: cm. Surfaces and elements are numbered from 1 as in
// QuadricGeometry.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/particle.h"
#include "geometry/quadric.h"

namespace geometry {

// How the safety distance bounds the distance from a point to a surface.
// The bound is the distance itself, computed, less a margin that covers
// the rounding of that computation and of RAYHITS's (a point beyond the
// margin has the side flag of its exact side and no root within its
// distance, whatever the direction), and the surface's tracking tolerance.
enum class SafetyKind : int {
  kNone,   // no bound (a general quadric, a cone, an ellipsoid, extreme
           // coefficients): a body with such a surface has no safety distance
  kPlane,  // plane flag set: |F| / |grad F|
  kRound,  // sphere, or cylinder along x, y or z: the equal coefficient k
           // of its two or three squares, shifted and scaled; | |r - c| - R |
           // with r and c the point and the centre on those axes
};

struct SurfaceSafety {
  SafetyKind kind = SafetyKind::kNone;
  // Plane: AX, AY, AZ and A0. Round: the centre (0 on a cylinder's axis),
  // and 1 on the axes of the squares, 0 on a cylinder's axis.
  double x = 0.0, y = 0.0, z = 0.0, a0 = 0.0;
  double wx = 0.0, wy = 0.0, wz = 0.0;
  double inv = 0.0;     // plane: 1 / |(AX, AY, AZ)|; round: 1 / R
  double radius = 0.0;  // round: R
  double extent = 0.0;  // round: |c|_1 + R
  double margin = 0.0;  // the part of the margin that does not depend on the point
};

SurfaceSafety surface_safety(const Surface& f);

// The safety distance left at one point: a lower bound, less every margin,
// on how far a particle at the position (x, y, z: the bits of X, Y, Z) in
// body `body` of material `mat` can move, in any direction, before STEP
// would find a surface or a change of side. It holds while left > 0, and
// only at that position in that body. A fresh one (SafetyDistance{}) holds
// nothing.
struct SafetyDistance {
  double left = 0.0;
  double slack = 0.0;  // the rounding allowance taken off at each move
  std::uint64_t x = 0, y = 0, z = 0;
  int body = 0, mat = 0;

  // Whether a step of DS from p lies within the distance left: p at its
  // point, in its body and material, |DS| (1 + 1e-6) below what is left,
  // and p's direction of unit length within 5e-7.
  bool admits(const engine::ParticleState& p, double DS) const {
    if (!(left > 0.0) || p.IBODY != body || p.MAT != mat || bits(p.X) != x || bits(p.Y) != y ||
        bits(p.Z) != z) {
      return false;
    }
    return std::fabs(DS) * kStretch < left && unit_length(p);
  }

  // After a step of DS that admits() allowed, with p moved by DS: the
  // distance left at p's new position, |DS| (1 + 1e-6) and the slack taken
  // off.
  void advance(const engine::ParticleState& p, double DS) {
    left = (left - std::fabs(DS) * kStretch) - slack;
    x = bits(p.X);
    y = bits(p.Y);
    z = bits(p.Z);
  }

  // How far a step from p can go within the distance left: a step of DS
  // is made within it when |DS| (1 + 1e-6) is below this; 0 when p is not
  // at the point, in the body and material recorded, or its direction is
  // not of unit length within 5e-7.
  double left_for(const engine::ParticleState& p) const { return admits(p, 0.0) ? left : 0.0; }

  // After a step of R from (X0, Y0, Z0) that crossed nothing, inside a body
  // with the surfaces (roles 1 to 4) surf[0] .. end[-1], each bounded by
  // bounds[surface number]: the least bound of those surfaces at the start
  // point, less the step and the rounding slack, recorded for p's position,
  // body and material (where the step ended). Nothing is recorded when
  // nothing is left, when a surface has no bound there, or when p's
  // direction is not of unit length within 5e-7.
  void record(const engine::ParticleState& p, const SurfaceSafety* bounds, const int* surf,
              const int* end, double X0, double Y0, double Z0, double R);

  // No distance left anywhere.
  void discard() { left = 0.0; }

 private:
  // A direction whose squared length lies in [kNorm2Lo, kNorm2Hi] has a
  // length below 1 + 5e-7: a move by s goes at most |s| kStretch (the
  // rounding of s U, s V, s W included).
  static constexpr double kNorm2Lo = 1.0 - 1.0e-6, kNorm2Hi = 1.0 + 1.0e-6;
  static constexpr double kStretch = 1.0 + 1.0e-6;

  static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
  static bool unit_length(const engine::ParticleState& p) {
    const double n2 = p.U * p.U + p.V * p.V + p.W * p.W;
    return n2 >= kNorm2Lo && n2 <= kNorm2Hi;
  }
};

}  // namespace geometry
