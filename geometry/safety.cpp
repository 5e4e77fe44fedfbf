#include "geometry/safety.h"

#include <algorithm>
#include <limits>

namespace geometry {

namespace {

// The safety distance's margins (cm), for a surface met by RAYHITS with
// coordinates and coefficients in the ranges that surface_safety and
// body_bound admit (no overflow; an underflow is far below the margins).
// With eps = 2^-52 and P any point within the distance of the start point
// P0 (the direction of length 1 within 5e-7):
// - plane, |n| = |(AX, AY, AZ)|: RAYHITS computes C = F(P) and B = n.u
//   with errors below 5 eps (|n| |P|_1 + |A0|) and 3 eps |n| |u|; a point
//   beyond 1e-12 / |n| (the tolerance |C| <= 1e-12) plus that error over
//   |n| takes the side of its sign, and its root -C/B, when positive, is
//   longer than its distance less 6 eps of it. kPlaneAbs / |n| + kPlaneRel
//   (|P0|_1 + |A0| / |n|) covers the tolerance twice and the rounding (with
//   that of the distance computed at P0, and |P|_1 <= 3 |P0|_1 + 2 |A0| /
//   |n|) more than 10 times.
// - round, F = k (|r - c|^2 - R^2), E = |r0|_1 + |c|_1 + R on the axes of
//   the squares (rounding on the other axis is exact: its coefficients are
//   0): C, B and A are computed with errors below 8 eps H, 5 eps of B's
//   terms and 4 eps A, H = k ((|r| + |c|)^2 + R^2) <= 5 k E^2, while
//   |F(P)| >= k R dist(P). The on-surface band |C| <= 1e-12 (B^2 - 4AC) /
//   |A| is below 8.2e-12 H, a computed root t gives |F(P + t u)| below
//   1e-13 k E^2 (so P + t u lies within 1e-13 E^2 / R of the surface), and
//   in the linear case (|A| < 1e-36, only along a cylinder's axis, |k| >=
//   1e-12, E <= 1e9 R) |C| <= 1e-12 needs dist below 1e-12 / (|k| R) and
//   a root is at least 245 times the distance. kRoundAbs / (|k| R) +
//   kRoundRel E^2 / R covers the tolerance of the linear case twice and
//   the rest (with the rounding of the distance computed at P0) more than
//   20 times.
constexpr double kPlaneAbs = 2.0e-12;
constexpr double kPlaneRel = 1.0e-13;
constexpr double kRoundAbs = 2.0e-12;
constexpr double kRoundRel = 1.0e-9;
// Coefficients and coordinates admitted (beyond them: no bound).
constexpr double kHuge = 1.0e30;
constexpr double kTiny = 1.0e-30;
constexpr double kMinScale = 1.0e-12, kMaxScale = 1.0e12;  // |k| of a round surface
constexpr double kMaxExtent = 1.0e9;                       // E / R of a round surface
// The rounding slack of one move, per cm of |X0|+|Y0|+|Z0| + 3 S0 (S0 the
// safety distance at the start point X0, Y0, Z0, which bounds how far the
// particle gets from it): the additions X + s U round by 2^-53 |X| at
// most, the subtractions from the distance left by 2^-53 S0.
constexpr double kSlack = 2.0e-15;

// Exactly zero (either sign), by its bits: a comparison would take a
// denormal for zero where denormals are read as zero.
bool zero(double c) { return (std::bit_cast<std::uint64_t>(c) << 1) == 0; }

// A lower bound on the distance from (X,Y,Z) (|X|+|Y|+|Z| = pabs) to the
// surface of g, less its margin; <= 0 (or NaN) when there is none.
inline double surface_bound(const SurfaceSafety& g, double X, double Y, double Z, double pabs) {
  if (g.kind == SafetyKind::kPlane) {
    const double c = g.x * X + g.y * Y + g.z * Z + g.a0;
    return std::fabs(c) * g.inv - (g.margin + kPlaneRel * pabs);
  }
  if (g.kind == SafetyKind::kRound) {
    const double dx = g.wx * (X - g.x), dy = g.wy * (Y - g.y), dz = g.wz * (Z - g.z);
    const double e = g.wx * std::fabs(X) + g.wy * std::fabs(Y) + g.wz * std::fabs(Z) + g.extent;
    if (!(e <= kMaxExtent * g.radius)) return 0.0;
    const double d = std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - g.radius);
    return d - (g.margin + kRoundRel * (e * e) * g.inv);
  }
  return 0.0;
}

// The safety distance at (X,Y,Z) of a body with the surfaces surf[0] ..
// end[-1]: the least bound of its surfaces; <= 0 (or NaN) when there is
// none.
double body_bound(const SurfaceSafety* g, const int* surf, const int* end, double X, double Y,
                  double Z) {
  const double pabs = std::fabs(X) + std::fabs(Y) + std::fabs(Z);
  if (!(pabs <= kHuge)) return 0.0;
  double s = std::numeric_limits<double>::infinity();
  for (; surf != end; ++surf) {
    const double b = surface_bound(g[*surf], X, Y, Z, pabs);
    if (!(b > 0.0)) return 0.0;  // NaN included
    s = std::min(s, b);
  }
  return s;
}

}  // namespace

SurfaceSafety surface_safety(const Surface& f) {
  SurfaceSafety g;
  if (f.plane == 1) {
    const double n = std::sqrt(f.AX * f.AX + f.AY * f.AY + f.AZ * f.AZ);
    if (!(n >= kTiny && n <= kHuge && std::fabs(f.A0) <= kHuge * n)) return g;
    g.kind = SafetyKind::kPlane;
    g.x = f.AX;
    g.y = f.AY;
    g.z = f.AZ;
    g.a0 = f.A0;
    g.inv = 1.0 / n;
    g.margin = kPlaneAbs * g.inv + kPlaneRel * std::fabs(f.A0) * g.inv;
    return g;
  }
  if (!zero(f.AXY) || !zero(f.AXZ) || !zero(f.AYZ)) return g;
  const double sq[3] = {f.AXX, f.AYY, f.AZZ}, lin[3] = {f.AX, f.AY, f.AZ};
  double k = 0.0;
  int squares = 0;
  double w[3] = {0.0, 0.0, 0.0}, c[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    if (zero(sq[i])) {
      if (!zero(lin[i])) return g;  // a paraboloid or a plane's term
      continue;
    }
    if (squares > 0 && sq[i] != k) return g;  // an ellipsoid, a cone, ...
    k = sq[i];
    ++squares;
    w[i] = 1.0;
  }
  if (squares < 2 || !(std::fabs(k) >= kMinScale && std::fabs(k) <= kMaxScale)) return g;
  double r2 = -f.A0 / k, extent = 0.0;
  for (int i = 0; i < 3; ++i) {
    if (w[i] == 0.0) continue;
    c[i] = -lin[i] / (2.0 * k);
    if (!(std::fabs(c[i]) <= kHuge)) return g;
    r2 += c[i] * c[i];
    extent += std::fabs(c[i]);
  }
  const double R = std::sqrt(r2);
  if (!(R >= kTiny && R <= kHuge)) return g;  // no real surface (r2 <= 0), or extreme
  g.kind = SafetyKind::kRound;
  g.x = c[0];
  g.y = c[1];
  g.z = c[2];
  g.wx = w[0];
  g.wy = w[1];
  g.wz = w[2];
  g.radius = R;
  g.inv = 1.0 / R;
  g.extent = extent + R;
  g.margin = kRoundAbs / (std::fabs(k) * R);
  return g;
}

void SafetyDistance::record(const engine::ParticleState& p, const SurfaceSafety* bounds,
                            const int* surf, const int* end, double X0, double Y0, double Z0,
                            double R) {
  if (!unit_length(p)) return;
  const double s0 = body_bound(bounds, surf, end, X0, Y0, Z0);
  if (!(s0 > 0.0 && s0 <= kHuge)) return;
  const double allowance = kSlack * ((std::fabs(X0) + std::fabs(Y0) + std::fabs(Z0)) + 3.0 * s0);
  const double rest = (s0 - std::fabs(R) * kStretch) - allowance;
  if (!(rest > 0.0)) return;
  *this = {rest, allowance, bits(p.X), bits(p.Y), bits(p.Z), p.IBODY, p.MAT};
}

}  // namespace geometry
