/*
 * Builds the flat tracking state from a QuadricGeometry and holds the daughter scan of NEWBODY.
 * The constructor copies each element's material, mother and module flag, and gathers its surfaces
 * into flat lists with per-element offsets. It then builds first_inside's table, each surface's
 * evaluation form and safety form, and the per-element safety flag. first_inside reads the side
 * flags of the current epoch and reorders its checks as it runs, so the table changes between
 * calls.
 */
#include "geometry/tracker.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace geometry {

namespace {

// Exactly zero (either sign), by its bits: a comparison would take a
// denormal for zero where denormals are read as zero.
bool zero(double c) { return (std::bit_cast<std::uint64_t>(c) << 1) == 0; }
// Bit-equal to +1.0, so -1.0 and values that only compare equal do not count.
bool one(double c) { return std::bit_cast<std::uint64_t>(c) == std::bit_cast<std::uint64_t>(1.0); }

}  // namespace

// Picks the evaluation form from the coefficients that are exactly zero, with the plane flag
// deciding first: a plane with AX = 3, AY = AZ = 0 becomes kPlaneX.
SurfaceForm surface_form(const Surface& f) {
  SurfaceForm g;
  g.xx = f.AXX;
  g.yy = f.AYY;
  g.zz = f.AZZ;
  // Doubled here in the same way ray_poly forms 2.0 * f.AXX, so the products match it bit for bit.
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
    // A module whose KDGHT holds only one entry is not searchable.
    searchable[e] = (el.KBOMO == 1 && el.KDGHT.size() > 1) ? 1 : 0;
    all_off[e] = static_cast<int>(all_surf.size());
    own_off[e] = static_cast<int>(own_surf.size());
    // Only pairs that both lists hold are read, and roles outside 1 to 4 are skipped.
    const std::size_t ns = std::min(el.KSURF.size(), el.KFLAG.size());
    for (std::size_t k = 0; k < ns; ++k) {
      const int s = el.KSURF[k], role = el.KFLAG[k];
      if (role < kRoleInside || role > kRoleDaughter) continue;
      all_surf.push_back(s);
      // Roles 1 and 2 also feed the inside test through own_surf and own_role.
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
  reach = std::numeric_limits<double>::infinity();
  // Surfaces are 1-based, so slot 0 is unused.
  side_.assign(nsurf + 1, 0u);
  done_.assign(n + 2, 0u);
  scan_off_.assign(n + 2, 0);
  scan_pass_.assign(n + 2, 0);
  // For each module, KDGHT is scanned in order. A daughter without surfaces of role 1 or 2 always
  // passes the inside test, so the scan table stops there and later entries are never reached.
  // Non-modules and the outside slot get empty ranges.
  for (int e = 1; e <= n + 1; ++e) {
    scan_off_[e] = static_cast<int>(scan_.size());
    if (e > n || module[e] != 1) continue;
    for (int k = dght_off[e]; k < dght_off[e + 1]; ++k) {
      const int d = dght[k];
      if (own_off[d] == own_off[d + 1]) {  // nothing to test: the scan ends here
        scan_pass_[e] = d;
        break;
      }
      ScanEntry entry{d,
                      {own_surf[own_off[d]], static_cast<std::uint32_t>(own_role[own_off[d]])},
                      0,
                      0};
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
    // A body gets a safety distance only when it has surfaces and every one of them has a bound.
    int ok = module[e] == 0 && all_off[e] < all_off[e + 1] ? 1 : 0;
    for (int k = all_off[e]; k < all_off[e + 1]; ++k) {
      if (safety_form[all_surf[k]].kind == SafetyKind::kNone) ok = 0;
    }
    safety_ok[e] = ok;
  }
}

// Words from old epochs are zeroed here, so none can match a reused epoch number.
void QuadricTracker::restart_epochs() {
  std::fill(side_.begin(), side_.end(), 0u);
  std::fill(done_.begin(), done_.end(), 0u);
  epoch_ = 1;
}

// A stale word, one from an earlier epoch, never equals base | role, so an undetermined flag fails
// its check. When check j fails, it swaps places with the entry's first check. For example, if the
// first check (s5, 1) passes and (s7, 2) fails, s7 becomes the first check and s5 takes its slot
// in checks_.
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

}  // namespace geometry
