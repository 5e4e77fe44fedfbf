#include "geometry/step.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace geometry {

namespace {

constexpr double kFar = 1.0e35;    // remaining distance in vacuum
constexpr double kAway = 1.0e36;   // the move of a particle that leaves the geometry

inline void move(engine::ParticleState& p, double s) {
  p.X += s * p.U;
  p.Y += s * p.V;
  p.Z += s * p.W;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A root d lies beyond reach when d kReachShrink > reach.
constexpr double kReachShrink = 1.0 - 1.0e-9;

using Hit = QuadricTracker::Hit;

// A set-aside entry's distance now: the crossings made since it was found
// taken off one by one, as the pending list would have done.
inline double far_distance(const QuadricTracker& t, const QuadricTracker::FarHit& f) {
  double d = f.dist;
  for (int i = f.after; i < t.ncrossed; ++i) d -= t.crossed[i];
  return d;
}

// Removes the nearest pending intersection (the last entry), moves the
// particle to it and shortens the other pending distances by its distance.
// Returns that distance (also logged in t.crossed); its surface's side flag
// is flipped.
inline double cross_nearest(QuadricTracker& t, engine::ParticleState& p) {
  const Hit h = t.pend[--t.npend];
  t.flip_side(h.surf);
  move(p, h.dist);
  for (int i = 0; i < t.npend; ++i) t.pend[i].dist -= h.dist;
  t.crossed[t.ncrossed++] = h.dist;
  return h.dist;
}

// The pending list in decreasing order of distance by selection: the
// largest remaining entry, the first of equal ones, swapped to the front.
void selection_sort(QuadricTracker& t) {
  Hit* h = t.pend.data();
  for (int i = 0; i + 1 < t.npend; ++i) {
    int k = i;
    for (int j = i + 1; j < t.npend; ++j) {
      if (h[j].dist > h[k].dist) k = j;
    }
    if (k != i) std::swap(h[i], h[k]);
  }
}

// Orders the pending list after entries n0.. were appended to the ordered
// entries 0..n0-1 (or entries were set aside). Plain: by selection.
// Otherwise the new entries are sorted and merged in from the back; then
// t.tied is set when a neighbour pair is not strictly decreasing (equal
// distances of different surfaces, or a distance that is not a number),
// where the selection might have given another order. Equal entries of one
// surface are interchangeable.
void order_pending(QuadricTracker& t, int n0) {
  if (t.plain) {
    selection_sort(t);
    return;
  }
  Hit* h = t.pend.data();
  const int n = t.npend;
  if (n > n0) {
    for (int i = n0; i < n; ++i) {
      if (std::isnan(h[i].dist)) {  // no order to sort by
        t.tied = true;
        selection_sort(t);
        return;
      }
    }
    std::sort(h + n0, h + n, [](const Hit& a, const Hit& b) { return a.dist > b.dist; });
    if (n0 > 0 && h[n0 - 1].dist < h[n0].dist) {
      Hit* b = t.scratch.data();
      std::copy(h + n0, h + n, b);
      int i = n0 - 1, j = n - n0 - 1, k = n - 1;
      while (j >= 0) h[k--] = (i >= 0 && h[i].dist < b[j].dist) ? h[i--] : b[j--];
    }
  }
  for (int i = 1; i < n; ++i) {
    if (!(h[i - 1].dist > h[i].dist) && !(h[i - 1].dist == h[i].dist && h[i - 1].surf == h[i].surf)) {
      t.tied = true;
      return;
    }
  }
}

// Brings every set-aside entry back into the pending list (and sets
// nothing aside from now on).
void recall_far(QuadricTracker& t) {
  t.reach = kInfinity;
  if (t.nfar == 0) return;
  const int n0 = t.npend;
  for (int k = 0; k < t.nfar; ++k) t.pend[t.npend++] = {far_distance(t, t.far[k]), t.far[k].surf};
  t.nfar = 0;
  order_pending(t, n0);
}

// The warning block of a search attempt past the first (message log).
void write_warning(QuadricTracker& t, const engine::ParticleState& p, int ibody0, int e, int dir,
                   int nerr) {
  platform::Io& io = *t.log;
  const int log = platform::kMessageLog;
  io.write_record(log, "*** WARNING, STEP: Inconsistencies caused by round-off errors.");
  io.write(log, "(4X,'IBODY0 =',I5,',  IBODY =',I5,',  IERR =',I3,',  NERR =',I4)",
           {ibody0, e, dir, nerr});
  for (int k = t.own_off[ibody0]; k < t.own_off[ibody0 + 1]; ++k) {
    const int s = t.own_surf[k];
    const int role = t.own_role[k];
    const int fl = t.side(s);
    const double c = ray_poly(t.geo->surf[s], p).C;
    double dist = 0.0;
    for (int i = t.npend - 1; i >= 0; --i) {
      if (t.pend[i].surf == s) {
        dist = t.pend[i].dist;
        break;
      }
    }
    io.write(log, "('Surface,FL0,FL,C,S =',I5,2X,2I3,2ES15.7,A)",
             {s, role, fl, c, dist, role != fl ? " *" : ""});
  }
}

// resolve's answer when a warning block is due outside the plain way.
constexpr int kPlainAgain = -1;

// Resolves the point in element e (step from e down into modules with
// daughters, or up to the mother when e does not hold it). RAYHITS is
// called for every element tried, for e itself only when `rayhits_e`.
// With `ibody0` > 0 each element tried after e counts as an attempt, and
// attempts from the second on write the warning block (while fewer than 25
// were written), in the plain way only: otherwise kPlainAgain is returned,
// so that the step is made again the plain way, whose pending list the
// block shows. Returns the element found, or nbody + 1.
int resolve(QuadricTracker& t, const engine::ParticleState& p, int e, bool rayhits_e, int ibody0) {
  int nerr = 0;
  int dir = 0;
  bool hits = rayhits_e;
  for (;;) {
    if (ibody0 > 0 && nerr >= 2 && t.nwarn < kMaxStepWarnings) {
      if (!t.plain) return kPlainAgain;
      if (t.log != nullptr) write_warning(t, p, ibody0, e, dir, nerr);
      ++t.nwarn;
    }
    // An element searched before in this step (the enclosure, at each
    // crossing between two of its daughters) has all its side flags: its
    // RAYHITS would list nothing.
    if (hits && !t.rayhits_done(e)) {
      t.set_rayhits_done(e);
      RAYHITS(t, p, e);
    }
    hits = true;
    int next = 0;  // a module with daughters to search
    if (t.module[e] == 1) {
      const int d = t.first_inside(e);
      if (d != 0) {
        if (d == e || t.searchable[d] == 0) return d;
        next = d;
      }
    } else {
      for (int k = t.kbody_off[e]; k < t.kbody_off[e + 1]; ++k) {
        const int d = t.kbody[k];
        if (!t.inside(d)) continue;
        if (t.searchable[d] == 0) return d;
        next = d;
        break;
      }
      if (next == 0 && t.inside(e)) return e;
    }
    if (next != 0) {
      e = next;
      dir = -1;
    } else {
      if (t.moth[e] == 0) return t.nbody + 1;
      e = t.moth[e];
      dir = 1;
    }
    ++nerr;
  }
}

// The end of a step that leaves the geometry, or misses it from outside:
// the particle is outside (IBODY = nbody + 1, MAT = 0) and moved 1e36
// along its direction; a step started in vacuum (m0 = 0) adds 1e36 to DSEF.
void leave(const QuadricTracker& t, engine::ParticleState& p, int m0, double& DSEF) {
  p.IBODY = t.nbody + 1;
  p.MAT = 0;
  if (m0 == 0) DSEF += kAway;
  move(p, kAway);
}

// How a step from outside the geometry meets it.
enum class Entry {
  kMissed,      // no entry: the step leaves (see leave)
  kMaterial,    // entered a body of material MAT, standing on its surface
  kVacuum,      // entered a vacuum body; its RAYHITS is done
  kPlainAgain,  // equal distances ahead of a crossing, outside the plain way
};

// The start of a step from outside: RAYHITS of the root, then its
// intersections from the nearest on, each crossed (side flag flipped,
// particle moved, distance added to DSEF), until the root's inside test
// passes; the point is then resolved in the root to the body b, which
// becomes IBODY with its material MAT. The intersections running out, or a
// point that resolves to no element, is a miss.
Entry enter_from_outside(QuadricTracker& t, engine::ParticleState& p, double& DSEF) {
  const int root = t.nbody;
  if (root < 1) return Entry::kMissed;
  RAYHITS(t, p, root);
  while (t.npend > 0) {
    if (t.tied) return Entry::kPlainAgain;
    DSEF += cross_nearest(t, p);
    if (!t.inside(root)) continue;
    const int b = resolve(t, p, root, false, 0);
    if (b > t.nbody) return Entry::kMissed;
    p.IBODY = b;
    p.MAT = t.mat[b];
    if (p.MAT != 0) return Entry::kMaterial;
    RAYHITS(t, p, b);
    return Entry::kVacuum;
  }
  return Entry::kMissed;
}

// Exactly zero (either sign), by its bits: a comparison would take a
// denormal for zero where denormals are read as zero.
bool zero(double c) { return (std::bit_cast<std::uint64_t>(c) << 1) == 0; }
bool one(double c) { return std::bit_cast<std::uint64_t>(c) == std::bit_cast<std::uint64_t>(1.0); }

}  // namespace

SurfaceForm surface_form(const Surface& f) {
  SurfaceForm g;
  g.xx = f.AXX;
  g.yy = f.AYY;
  g.zz = f.AZZ;
  g.x2 = 2.0 * f.AXX;
  g.y2 = 2.0 * f.AYY;
  g.z2 = 2.0 * f.AZZ;
  g.x = f.AX;
  g.y = f.AY;
  g.z = f.AZ;
  g.a0 = f.A0;
  if (f.plane == 1) {
    if (zero(f.AY) && zero(f.AZ)) {
      g.kind = Form::kPlaneX;
    } else if (zero(f.AX) && zero(f.AZ)) {
      g.kind = Form::kPlaneY;
    } else if (zero(f.AX) && zero(f.AY)) {
      g.kind = Form::kPlaneZ;
    } else {
      g.kind = Form::kPlane;
    }
  } else if (!zero(f.AXY) || !zero(f.AXZ) || !zero(f.AYZ)) {
    g.kind = Form::kQuadric;
  } else if (!zero(f.AX) || !zero(f.AY) || !zero(f.AZ)) {
    g.kind = Form::kDiagonal;
  } else if (one(f.AXX) && one(f.AYY) && one(f.AZZ)) {
    g.kind = Form::kUnit;
  } else {
    g.kind = Form::kCentred;
  }
  return g;
}

namespace {

// The safety distance's margins (cm), for a surface met by RAYHITS with
// coordinates and coefficients in the ranges that surface_safety and
// body_safety admit (no overflow; an underflow is far below the margins).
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

QuadricTracker::QuadricTracker(const QuadricGeometry& q, platform::Io* log_channel)
    : geo(&q), log(log_channel), nbody(q.nbody), nsurf(q.nsurf) {
  const int n = nbody;
  mat.assign(n + 2, 0);
  moth.assign(n + 2, 0);
  module.assign(n + 2, 0);
  searchable.assign(n + 2, 0);
  all_off.assign(n + 2, 0);
  own_off.assign(n + 2, 0);
  std::vector<int> dght_off(n + 2, 0), dght;  // KDGHT, for first_inside's table
  kbody_off.assign(n + 2, 0);
  for (int e = 1; e <= n; ++e) {
    const Element& el = q.body[e];
    mat[e] = el.MAT;
    moth[e] = el.KMOTH;
    module[e] = el.KBOMO;
    searchable[e] = (el.KBOMO == 1 && el.KDGHT.size() > 1) ? 1 : 0;
    all_off[e] = static_cast<int>(all_surf.size());
    own_off[e] = static_cast<int>(own_surf.size());
    const std::size_t ns = std::min(el.KSURF.size(), el.KFLAG.size());
    for (std::size_t k = 0; k < ns; ++k) {
      const int s = el.KSURF[k], role = el.KFLAG[k];
      if (role < kRoleInside || role > kRoleDaughter) continue;
      all_surf.push_back(s);
      if (role <= kRoleOutside) {
        own_surf.push_back(s);
        own_role.push_back(role);
      }
    }
    dght_off[e] = static_cast<int>(dght.size());
    if (el.KBOMO == 1) dght.insert(dght.end(), el.KDGHT.begin(), el.KDGHT.end());
    kbody_off[e] = static_cast<int>(kbody.size());
    if (el.KBOMO == 0) kbody.insert(kbody.end(), el.KBODY.begin(), el.KBODY.end());
  }
  // Sentinels close the last range; slot n + 1 (outside) has empty lists.
  for (int e = n + 1; e <= n + 1; ++e) {
    all_off[e] = static_cast<int>(all_surf.size());
    own_off[e] = static_cast<int>(own_surf.size());
    dght_off[e] = static_cast<int>(dght.size());
    kbody_off[e] = static_cast<int>(kbody.size());
  }
  // Each surface is evaluated at most once per step and gives at most two
  // intersections.
  const std::size_t cap = 2 * static_cast<std::size_t>(nsurf) + 2;
  pend.assign(cap, Hit{0.0, 0});
  scratch.assign(cap, Hit{0.0, 0});
  far.assign(cap, FarHit{0.0, 0, 0});
  crossed.assign(cap, 0.0);
  reach = kInfinity;
  side_.assign(nsurf + 1, 0u);
  done_.assign(n + 2, 0u);
  scan_off_.assign(n + 2, 0);
  scan_pass_.assign(n + 2, 0);
  for (int e = 1; e <= n + 1; ++e) {
    scan_off_[e] = static_cast<int>(scan_.size());
    if (e > n || module[e] != 1) continue;
    for (int k = dght_off[e]; k < dght_off[e + 1]; ++k) {
      const int d = dght[k];
      if (own_off[d] == own_off[d + 1]) {  // nothing to test: the scan ends here
        scan_pass_[e] = d;
        break;
      }
      ScanEntry entry{d, {own_surf[own_off[d]], static_cast<std::uint32_t>(own_role[own_off[d]])}, 0, 0};
      entry.begin = static_cast<int>(checks_.size());
      for (int j = own_off[d] + 1; j < own_off[d + 1]; ++j) {
        checks_.push_back({own_surf[j], static_cast<std::uint32_t>(own_role[j])});
      }
      entry.end = static_cast<int>(checks_.size());
      scan_.push_back(entry);
    }
  }
  form.assign(nsurf + 1, SurfaceForm{});
  for (int k = 1; k <= nsurf; ++k) form[k] = surface_form(q.surf[k]);
  safety_form.assign(nsurf + 1, SurfaceSafety{});
  for (int k = 1; k <= nsurf; ++k) safety_form[k] = surface_safety(q.surf[k]);
  safety_ok.assign(n + 2, 0);
  for (int e = 1; e <= n; ++e) {
    int ok = module[e] == 0 && all_off[e] < all_off[e + 1] ? 1 : 0;
    for (int k = all_off[e]; k < all_off[e + 1]; ++k) {
      if (safety_form[all_surf[k]].kind == SafetyKind::kNone) ok = 0;
    }
    safety_ok[e] = ok;
  }
}

void QuadricTracker::restart_epochs() {
  std::fill(side_.begin(), side_.end(), 0u);
  std::fill(done_.begin(), done_.end(), 0u);
  epoch_ = 1;
}

int QuadricTracker::first_inside(int m) {
  const std::uint32_t* word = side_.data();
  const std::uint32_t base = epoch_ << 2;
  Check* checks = checks_.data();
  ScanEntry* const end = scan_.data() + scan_off_[m + 1];
  for (ScanEntry* entry = scan_.data() + scan_off_[m]; entry != end; ++entry) {
    if (word[entry->first.surf] != (base | entry->first.role)) continue;
    int j = entry->begin;
    while (j < entry->end && word[checks[j].surf] == (base | checks[j].role)) ++j;
    if (j == entry->end) return entry->elem;
    std::swap(entry->first, checks[j]);
  }
  return scan_pass_[m];
}

void RAYHITS(QuadricTracker& t, const engine::ParticleState& p, int e) {
  const Surface* surf = t.geo->surf.data();
  const SurfaceForm* form = t.form.data();
  const int* list = t.all_surf.data();
  const int kend = t.all_off[e + 1];
  // The lists and the side flags in locals for the loop (written back below).
  Hit* pend = t.pend.data();
  QuadricTracker::FarHit* far = t.far.data();
  const QuadricTracker::Sides sides = t.sides();
  const int n0 = t.npend, f0 = t.nfar, after = t.ncrossed;
  const double reach = t.reach;
  int npend = n0, nfar = f0;
  const auto add = [&](double d, int s) {
    if (d * kReachShrink > reach) {
      far[nfar++] = {d, s, after};
    } else {
      pend[npend++] = {d, s};
    }
  };
  // Linear along the ray (A = 0).
  const auto linear = [&](int s, double B, double C) {
    if (B != 0.0) {
      if (C < -1.0e-12 || C > 1.0e-12) {
        sides.set(s, C < 0.0 ? 1 : 2);
        const double d = -C / B;
        if (d > 0.0) add(d, s);
      } else {
        sides.set(s, B < 0.0 ? 1 : 2);
      }
    } else {
      sides.set(s, C < 0.0 ? 1 : 2);
    }
  };
  const double X = p.X, Y = p.Y, Z = p.Z, U = p.U, V = p.V, W = p.W;
  // The loop with the surfaces' forms (kForms) or all of them by ray_poly.
  const auto run = [&](auto forms) {
    constexpr bool kForms = decltype(forms)::value;
    for (int k = t.all_off[e]; k < kend; ++k) {
      const int s = list[k];
      if (sides.known(s)) continue;
      double A, B, C;
      if constexpr (kForms) {
        const SurfaceForm& g = form[s];
        switch (g.kind) {
          case Form::kPlaneX:
            linear(s, g.x * U, g.x * X + g.a0);
            continue;
          case Form::kPlaneY:
            linear(s, g.y * V, g.y * Y + g.a0);
            continue;
          case Form::kPlaneZ:
            linear(s, g.z * W, g.z * Z + g.a0);
            continue;
          case Form::kPlane:
            linear(s, g.x * U + g.y * V + g.z * W, g.x * X + g.y * Y + g.z * Z + g.a0);
            continue;
          case Form::kUnit:
            A = U * U + V * V + W * W;
            B = U * (2.0 * X) + V * (2.0 * Y) + W * (2.0 * Z);
            C = X * X + Y * Y + Z * Z + g.a0;
            break;
          case Form::kCentred:
            A = g.xx * U * U + g.yy * V * V + g.zz * W * W;
            B = U * (g.x2 * X) + V * (g.y2 * Y) + W * (g.z2 * Z);
            C = g.xx * X * X + g.yy * Y * Y + g.zz * Z * Z + g.a0;
            break;
          case Form::kDiagonal:
            A = g.xx * U * U + g.yy * V * V + g.zz * W * W;
            B = U * (g.x2 * X + g.x) + V * (g.y2 * Y + g.y) + W * (g.z2 * Z + g.z);
            C = g.xx * X * X + g.yy * Y * Y + g.zz * Z * Z + g.x * X + g.y * Y + g.z * Z + g.a0;
            break;
          default: {
            const RayPoly r = ray_poly(surf[s], p);
            A = r.A;
            B = r.B;
            C = r.C;
            break;
          }
        }
      } else {
        const RayPoly r = ray_poly(surf[s], p);
        A = r.A;
        B = r.B;
        C = r.C;
      }
      if (std::fabs(A) < 1.0e-36) {
        linear(s, B, C);
        continue;
      }
      const double D = B * B - 4.0 * A * C;
      const double tol = 1.0e-12 * D / std::fabs(A);
      if (C < -tol || C > tol) {
        sides.set(s, C < -tol ? 1 : 2);
        if (D >= 1.0e-36) {
          const double m = -B / (2.0 * A);
          const double h = std::sqrt(D) / (2.0 * std::fabs(A));
          if (m - h > 0.0) add(m - h, s);
          if (m + h > 0.0) add(m + h, s);
        }
      } else {
        sides.set(s, B < 0.0 ? 1 : 2);
        if (D >= 1.0e-36 && A * B < 0.0) {
          const double m = -B / (2.0 * A);
          const double h = std::sqrt(D) / (2.0 * std::fabs(A));
          add(std::max(m + h, 0.0), s);
        }
      }
    }
  };
  // A sum that is finite has finite terms; a ray that is not finite takes
  // ray_poly for every surface.
  if (std::isfinite(((X + Y) + Z) + ((U + V) + W))) {
    run(std::true_type{});
  } else {
    run(std::false_type{});
  }
  t.npend = npend;
  t.nfar = nfar;
  // One pending entry needs no order; set-aside entries only matter to the
  // check of equal distances.
  if (npend > 1 && (npend > n0 || nfar > f0)) order_pending(t, n0);
}

int NEWBODY(QuadricTracker& t, const engine::ParticleState& p, int e) {
  return resolve(t, p, e, false, 0);
}

namespace {

// The crossings of a step within R, nearest first, from a start in
// material m0 (or outside or in vacuum, see STEP): the path in the starting
// material goes to DSEF and shortens R, a vacuum body lifts R to 1e35; `aside`
// tells whether roots beyond R are being set aside. Returns false, before
// any crossing that could differ from the plain way's, when the step must
// be made again the plain way.
bool crossings(QuadricTracker& t, engine::ParticleState& p, int m0, double R, bool aside, double& DSEF,
               int& NCROSS) {
  int c = 0;  // interfaces counted so far
  while (t.npend > 0 && t.pend[t.npend - 1].dist <= R) {
    if (t.tied) return false;
    const int mprev = p.MAT;
    const double s = cross_nearest(t, p);
    if (mprev == m0) {
      DSEF += s;
      R -= s;
      if (aside) t.reach = R;
    }
    const int e = NEWBODY(t, p, p.IBODY);
    if (e > t.nbody) {
      if (mprev != 0) NCROSS = c + 1;
      leave(t, p, m0, DSEF);
      return true;
    }
    p.IBODY = e;
    p.MAT = t.mat[e];
    if (p.MAT != 0) {
      if (p.MAT != mprev) {
        NCROSS = c + 1;
        return true;
      }
    } else {
      if (mprev == m0) {
        ++c;
        NCROSS = c;
      }
      R = kFar;
      if (aside) {
        recall_far(t);
        aside = false;
      }
    }
    RAYHITS(t, p, e);
  }
  if (p.MAT == m0) DSEF += R;
  move(p, R);
  return true;
}

// A direction whose squared length lies in [kNorm2Lo, kNorm2Hi] has a
// length below 1 + 5e-7: a move by s goes at most |s| kStretch (the
// rounding of s U, s V, s W included).
constexpr double kNorm2Lo = 1.0 - 1.0e-6, kNorm2Hi = 1.0 + 1.0e-6;
constexpr double kStretch = 1.0 + 1.0e-6;
// The rounding slack of one move, per cm of |X0|+|Y0|+|Z0| + 3 S0 (S0 the
// safety distance at the start point X0, Y0, Z0, which bounds how far the
// particle gets from it): the additions X + s U round by 2^-53 |X| at
// most, the subtractions from the distance left by 2^-53 S0.
constexpr double kSlack = 2.0e-15;

bool unit_length(const engine::ParticleState& p) {
  const double n2 = p.U * p.U + p.V * p.V + p.W * p.W;
  return n2 >= kNorm2Lo && n2 <= kNorm2Hi;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The safety distance of body e at (X,Y,Z): the least bound of its
// surfaces (roles 1 to 4); <= 0 (or NaN) when there is none.
double body_safety(const QuadricTracker& t, int e, double X, double Y, double Z) {
  const double pabs = std::fabs(X) + std::fabs(Y) + std::fabs(Z);
  if (!(pabs <= kHuge)) return 0.0;
  const SurfaceSafety* g = t.safety_form.data();
  double s = kInfinity;
  for (int k = t.all_off[e]; k < t.all_off[e + 1]; ++k) {
    const double b = surface_bound(g[t.all_surf[k]], X, Y, Z, pabs);
    if (!(b > 0.0)) return 0.0;  // NaN included
    s = std::min(s, b);
  }
  return s;
}

// After a step of R from (X0,Y0,Z0) in body e that crossed nothing: the
// safety distance of e at the start point less the step, for the point
// where the particle now is (kept only when some is left).
[[gnu::noinline]] void remember_safety(QuadricTracker& t, const engine::ParticleState& p, int e,
                                       double X0, double Y0, double Z0, double R) {
  if (!unit_length(p)) return;
  const double s0 = body_safety(t, e, X0, Y0, Z0);
  if (!(s0 > 0.0 && s0 <= kHuge)) return;
  const double slack = kSlack * ((std::fabs(X0) + std::fabs(Y0) + std::fabs(Z0)) + 3.0 * s0);
  const double left = (s0 - std::fabs(R) * kStretch) - slack;
  if (!(left > 0.0)) return;
  t.safe = {left, slack, bits(p.X), bits(p.Y), bits(p.Z), p.IBODY, p.MAT};
}

// The step made within the safety distance (see STEP): true when it was.
inline bool safe_step(QuadricTracker& t, engine::ParticleState& p, double DS) {
  QuadricTracker::Safety& s = t.safe;
  if (!(s.left > 0.0) || p.IBODY != s.body || p.MAT != s.mat || bits(p.X) != s.x ||
      bits(p.Y) != s.y || bits(p.Z) != s.z) {
    return false;
  }
  const double d = std::fabs(DS) * kStretch;
  if (!(d < s.left) || !unit_length(p)) return false;
  move(p, DS);
  s.left = (s.left - d) - s.slack;
  s.x = bits(p.X);
  s.y = bits(p.Y);
  s.z = bits(p.Z);
  return true;
}

// One attempt at STEP, plain or not (see STEP); false: made again the
// plain way (see crossings).
// Always inlined: STEP's common start then runs without a call.
[[gnu::always_inline]] inline bool step_attempt(QuadricTracker& t, engine::ParticleState& p,
                                                double DS, double& DSEF, int& NCROSS, bool plain) {
  DSEF = 0.0;
  NCROSS = 0;
  t.clear();
  if (plain) t.plain = true;  // clear() leaves it false
  const int ibody0 = (p.IBODY >= 1 && p.IBODY <= t.nbody) ? p.IBODY : t.nbody + 1;
  const int m0 = p.MAT;
  const double R = m0 != 0 ? DS : kFar;
  // Roots beyond R are set aside while R and the pending distances shrink
  // together: in the starting material, before any vacuum.
  bool aside = false;

  if (ibody0 > t.nbody) {
    const Entry entry = enter_from_outside(t, p, DSEF);
    if (entry == Entry::kPlainAgain) return false;
    if (entry == Entry::kMissed) {
      leave(t, p, m0, DSEF);
      return true;
    }
    if (entry == Entry::kMaterial) {
      NCROSS = 1;
      return true;
    }
  } else {
    aside = !plain && m0 != 0;
    if (aside) t.reach = R;
    // Inside: the point checked against IBODY0, relocated by a search of
    // the tree when round-off has moved it out. The common start is made
    // here, resolve's first try: a body of the starting material that holds
    // the point while no body of its KBODY list does keeps IBODY and MAT.
    // When it fails, resolve goes on from the side flags it set (its own
    // RAYHITS of IBODY0 then lists nothing).
    const auto holds = [&](int b) {
      if (t.module[b] != 0 || t.mat[b] != m0) return false;
      RAYHITS(t, p, b);
      if (!t.inside(b)) return false;
      for (int k = t.kbody_off[b]; k < t.kbody_off[b + 1]; ++k) {
        if (t.inside(t.kbody[k])) return false;
      }
      return true;
    };
    const bool held = aside && holds(ibody0);
    if (!held) {
      const int e = resolve(t, p, ibody0, true, ibody0);
      if (e == kPlainAgain) return false;
      if (e > t.nbody && m0 == 0) {
        leave(t, p, m0, DSEF);
        return true;
      }
      // A search past the root (round-off outside the enclosure) leaves the
      // particle outside: a change of material like any other, without a
      // move.
      p.IBODY = e;
      p.MAT = e > t.nbody ? 0 : t.mat[e];
      if (p.MAT != m0) {
        NCROSS = 1;
        return true;
      }
    }
    if (m0 != 0 && (t.npend == 0 || t.pend[t.npend - 1].dist > R)) {
      const double X0 = p.X, Y0 = p.Y, Z0 = p.Z;
      move(p, R);
      DSEF = R;
      if (held && t.safety_ok[ibody0] != 0) remember_safety(t, p, ibody0, X0, Y0, Z0, R);
      return true;
    }
  }
  return crossings(t, p, m0, R, aside, DSEF, NCROSS);
}

// STEP with the surfaces evaluated. Kept out of line, so that a step within
// the safety distance runs without its register saves.
[[gnu::noinline]] void evaluated_step(QuadricTracker& t, engine::ParticleState& p, double DS,
                                      double& DSEF, int& NCROSS) {
  const double X = p.X, Y = p.Y, Z = p.Z;
  const int IBODY = p.IBODY, MAT = p.MAT;
  if (step_attempt(t, p, DS, DSEF, NCROSS, false)) return;
  p.X = X;
  p.Y = Y;
  p.Z = Z;
  p.IBODY = IBODY;
  p.MAT = MAT;
  step_attempt(t, p, DS, DSEF, NCROSS, true);
}

}  // namespace

void STEP(QuadricTracker& t, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS) {
  if (safe_step(t, p, DS)) {
    DSEF = DS;
    NCROSS = 0;
    return;
  }
  evaluated_step(t, p, DS, DSEF, NCROSS);
}

}  // namespace geometry
