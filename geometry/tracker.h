// The quadric tracking state: the surface along a ray and the forms in
// which RAYHITS evaluates it, and QuadricTracker, the geometry's elements
// laid out flat for the hot path with the per-step side flags, pending
// intersections and safety distance. The routines that use it are in
// step.h (RAYHITS, NEWBODY, STEP) and findbody.h (FINDBODY).
//
// Units: cm. Surfaces and elements are numbered from 1 as in
// QuadricGeometry; "outside" is element number nbody + 1.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/particle.h"
#include "geometry/quadric.h"
#include "geometry/safety.h"
#include "platform/io.h"

namespace geometry {

// F along the ray: F(r + s u) = A s^2 + B s + C for the particle's position
// r and direction u (plane flag set: A = 0 and only the linear terms).
// Always inlined: RAYHITS's loop would spill its registers around a call.
struct RayPoly {
  double A, B, C;
};

[[gnu::always_inline]] inline RayPoly ray_poly(const Surface& f, const engine::ParticleState& p) {
  const double X = p.X, Y = p.Y, Z = p.Z, U = p.U, V = p.V, W = p.W;
  if (f.plane == 1) {
    return {0.0, f.AX * U + f.AY * V + f.AZ * W, f.AX * X + f.AY * Y + f.AZ * Z + f.A0};
  }
  const double A = (f.AXX * U + f.AXY * V + f.AXZ * W) * U + (f.AYY * V + f.AYZ * W) * V +
                   f.AZZ * W * W;
  const double B = U * (2.0 * f.AXX * X + f.AXY * Y + f.AXZ * Z + f.AX) +
                   V * (f.AXY * X + 2.0 * f.AYY * Y + f.AYZ * Z + f.AY) +
                   W * (f.AXZ * X + f.AYZ * Y + 2.0 * f.AZZ * Z + f.AZ);
  const double C = f.AXX * X * X + f.AXY * X * Y + f.AXZ * X * Z + f.AYY * Y * Y + f.AYZ * Y * Z +
                   f.AZZ * Z * Z + f.AX * X + f.AY * Y + f.AZ * Z + f.A0;
  return {A, B, C};
}

// How RAYHITS evaluates a surface along a ray: ray_poly's terms whose
// coefficients are exactly zero left out, the rest in ray_poly's order of
// operations, a factor 1 left out too (QuadricTracker::form, made from the
// surface once; the plane flag chooses the plane forms, as in ray_poly).
// For a finite position and direction every term left out is a zero (0 * x
// for finite x), and adding a zero to a sum leaves it, but for the sign of
// a zero sum. No side flag or distance of RAYHITS depends on the sign of a
// zero A, B or C (a zero B reaches only -B / 2A, whose sign then shows in
// neither m - h nor m + h), so the results are those of ray_poly bit for
// bit. A ray that is not finite (where 0 * inf would be NaN) is evaluated
// by ray_poly.
enum class Form : int {
  kQuadric,   // ray_poly's quadric form: some cross term (AXY, AXZ, AYZ) is not 0
  kDiagonal,  // no cross terms
  kCentred,   // no cross terms, AX = AY = AZ = 0
  kUnit,      // kCentred with AXX = AYY = AZZ = 1 (the enclosure's sphere)
  kPlane,     // plane flag set: ray_poly's plane form
  kPlaneX,    // plane flag set, AY = AZ = 0
  kPlaneY,    // plane flag set, AX = AZ = 0
  kPlaneZ,    // plane flag set, AX = AY = 0
};

struct SurfaceForm {
  Form kind = Form::kQuadric;
  double xx = 0.0, yy = 0.0, zz = 0.0;         // AXX, AYY, AZZ
  double x2 = 0.0, y2 = 0.0, z2 = 0.0;         // 2 AXX, 2 AYY, 2 AZZ, as ray_poly forms them
  double x = 0.0, y = 0.0, z = 0.0, a0 = 0.0;  // AX, AY, AZ, A0
};

SurfaceForm surface_form(const Surface& f);

// Tracking state of one run: the element lists of the geometry laid out
// flat for the hot path (built once), the per-step side flags, pending and
// set-aside intersections and crossings (cleared by every FINDBODY and
// STEP that evaluates surfaces), the safety distance of the last STEP, and
// the run-wide warning count. Holds a pointer to the geometry, which must
// outlive it and stay unchanged, and to the Io whose message log (channel
// 26) receives STEP's warnings (null: warnings are counted, not written).
struct QuadricTracker {
  explicit QuadricTracker(const QuadricGeometry& q, platform::Io* log = nullptr);

  const QuadricGeometry* geo;
  platform::Io* log;
  int nbody = 0;  // elements; nbody + 1 means outside
  int nsurf = 0;
  int nwarn = 0;  // inconsistency warnings written so far (run-wide)

  // Per element e (1..nbody), each a range [off[e], off[e+1]) of a flat list.
  std::vector<int> mat, moth, module;  // MAT, KMOTH, KBOMO
  std::vector<int> searchable;         // 1: a module with daughters (KDGHT holds more than itself)
  std::vector<int> all_off, all_surf;  // KSURF entries of roles 1 to 4
  std::vector<int> own_off, own_surf, own_role;  // KSURF entries of roles 1 and 2
  std::vector<int> kbody_off, kbody;             // KBODY
  std::vector<SurfaceForm> form;                 // per surface (1..nsurf), see SurfaceForm
  std::vector<SurfaceSafety> safety_form;        // per surface (1..nsurf), see SurfaceSafety
  std::vector<int> safety_ok;  // per element: 1 for a body with surfaces, each with a bound

  // The safety distance left where the last STEP ended, when that step
  // started in a body of its material, found it there and crossed no
  // surface (see STEP in step.cpp, and SafetyDistance in safety.h).
  SafetyDistance safe;

  // Pending intersections, entries 0..npend-1, kept in decreasing order of
  // distance: the nearest is entry npend-1. Capacity 2 * nsurf + 2.
  struct Hit {
    double dist;  // cm from the present position
    int surf;
  };
  std::vector<Hit> pend;
  int npend = 0;
  std::vector<Hit> scratch;  // RAYHITS's merge buffer, same capacity

  // Intersections set aside by RAYHITS because they lie beyond `reach`
  // (entries 0..nfar-1, in no order): the distance when found, and the
  // number of this step's crossings made by then, whose distances are
  // taken off in order when the entry is recalled.
  struct FarHit {
    double dist;
    int surf;
    int after;
  };
  std::vector<FarHit> far;
  int nfar = 0;
  // The distances of this step's crossings, in order (0..ncrossed-1).
  std::vector<double> crossed;
  int ncrossed = 0;
  // Roots d with d (1 - 1e-9) > reach are set aside; +infinity: none is.
  double reach = std::numeric_limits<double>::infinity();
  // true: RAYHITS sorts the pending list by selection, the plain order of
  // equal distances (see STEP); false: by sorting the new entries and
  // merging them in, which finds the same order unless two distances of
  // different surfaces are equal, and then sets `tied`.
  bool plain = false;
  bool tied = false;

  // Side flag of surface s: 0 not determined, 1 the point lies where F < 0,
  // 2 where F > 0. Stored with the epoch in which it was set (epoch * 4 +
  // flag); a flag counts only in its own epoch, so that clearing all of
  // them is one increment.
  int side(int s) const {
    const std::uint32_t x = side_[s];
    return (x >> 2) == epoch_ ? static_cast<int>(x & 3u) : 0;
  }
  void set_side(int s, int v) { side_[s] = epoch_ << 2 | static_cast<std::uint32_t>(v); }
  void flip_side(int s) { set_side(s, 3 - side(s)); }
  // The side flags as the hot loops hold them, in locals: the words and
  // this epoch's base (epoch * 4); a flag is not 0 when its word exceeds
  // the base (earlier epochs are smaller, flags are below 4). Valid until
  // the next clear().
  struct Sides {
    std::uint32_t* word;
    std::uint32_t base;
    bool known(int s) const { return word[s] > base; }
    void set(int s, int v) const { word[s] = base | static_cast<std::uint32_t>(v); }
  };
  Sides sides() { return {side_.data(), epoch_ << 2}; }
  // Every side flag to 0, the pending and set-aside lists and the
  // crossings emptied, nothing set aside (reach = +infinity), the merging
  // order (plain = false) and tied = false; the safety distance discarded.
  void clear() {
    safe.discard();
    npend = 0;
    nfar = 0;
    ncrossed = 0;
    reach = std::numeric_limits<double>::infinity();
    plain = false;
    tied = false;
    if (++epoch_ == 1u << 30) restart_epochs();  // the epoch fills 30 bits
  }
  // The inside test: every surface of e with role 1 or 2 has its side flag
  // equal to its role (roles 3 and 4 are not tested).
  bool inside(int e) const {
    const std::uint32_t* word = side_.data();
    const std::uint32_t base = epoch_ << 2;
    for (int k = own_off[e]; k < own_off[e + 1]; ++k) {
      if (word[own_surf[k]] != (base | static_cast<std::uint32_t>(own_role[k]))) return false;
    }
    return true;
  }
  // The first KDGHT entry of module m whose inside test passes (m itself
  // included, last), 0 when none does (and for a body).
  int first_inside(int m);
  // Marked by the search of STEP and NEWBODY: RAYHITS of element e has run
  // since the last clear(), every surface of e has its side flag, so that
  // another RAYHITS of e would list nothing.
  bool rayhits_done(int e) const { return done_[e] == epoch_; }
  void set_rayhits_done(int e) { done_[e] = epoch_; }

 private:
  // Every side flag to 0 and the epoch back to 1.
  void restart_epochs();

  std::vector<std::uint32_t> side_;
  std::vector<std::uint32_t> done_;  // per element: the epoch of its last RAYHITS
  std::uint32_t epoch_ = 1;

  // first_inside's table: per module m, entries [scan_off_[m], scan_off_[m+1])
  // for its KDGHT list in order, each with the element's first inside
  // check in place and the others in checks_ [begin, end), up to the first
  // element without surfaces of role 1 or 2, whose test passes
  // (scan_pass_[m], 0 for none). The inside test is a conjunction, so the
  // order of its checks does not matter: a check that fails is made the
  // first, where it is likely to fail again (at the next crossing, in the
  // next step), and most entries cost one comparison.
  struct Check {
    int surf;
    std::uint32_t role;
  };
  struct ScanEntry {
    int elem;
    Check first;
    int begin, end;  // the other checks
  };
  std::vector<int> scan_off_, scan_pass_;
  std::vector<ScanEntry> scan_;
  std::vector<Check> checks_;
};
}  // namespace geometry
