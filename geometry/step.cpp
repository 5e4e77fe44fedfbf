#include "geometry/step.h"

#include <algorithm>
#include <cmath>

namespace geometry {

namespace {

constexpr double kFar = 1.0e35;    // remaining distance in vacuum
constexpr double kAway = 1.0e36;   // the move of a particle that leaves the geometry

inline void move(engine::ParticleState& p, double s) {
  p.X += s * p.U;
  p.Y += s * p.V;
  p.Z += s * p.W;
}

inline void push(QuadricTracker& t, double d, int s) {
  t.pend_dist[t.npend] = d;
  t.pend_surf[t.npend] = s;
  ++t.npend;
}

// Removes the nearest pending intersection (the last entry), moves the
// particle to it and shortens the other pending distances by its distance.
// Returns that distance; its surface's side flag is flipped.
inline double cross_nearest(QuadricTracker& t, engine::ParticleState& p) {
  --t.npend;
  const double s = t.pend_dist[t.npend];
  t.flip_side(t.pend_surf[t.npend]);
  move(p, s);
  for (int i = 0; i < t.npend; ++i) t.pend_dist[i] -= s;
  return s;
}

// Selection sort of the pending list in decreasing order of distance.
void sort_pending(QuadricTracker& t) {
  double* d = t.pend_dist.data();
  int* s = t.pend_surf.data();
  for (int i = 0; i + 1 < t.npend; ++i) {
    int k = i;
    for (int j = i + 1; j < t.npend; ++j) {
      if (d[j] > d[k]) k = j;
    }
    if (k != i) {
      std::swap(d[i], d[k]);
      std::swap(s[i], s[k]);
    }
  }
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
      if (t.pend_surf[i] == s) {
        dist = t.pend_dist[i];
        break;
      }
    }
    io.write(log, "('Surface,FL0,FL,C,S =',I5,2X,2I3,2ES15.7,A)",
             {s, role, fl, c, dist, role != fl ? " *" : ""});
  }
}

// Resolves the point in element e (step from e down into modules with
// daughters, or up to the mother when e does not hold it). RAYHITS is
// called for every element tried, for e itself only when `rayhits_e`.
// With `ibody0` > 0 each element tried after e counts as an attempt, and
// attempts from the second on write the warning block (while fewer than 25
// were written). Returns the element found, or nbody + 1.
int resolve(QuadricTracker& t, const engine::ParticleState& p, int e, bool rayhits_e, int ibody0) {
  int nerr = 0;
  int dir = 0;
  bool hits = rayhits_e;
  for (;;) {
    if (ibody0 > 0 && nerr >= 2 && t.nwarn < kMaxStepWarnings) {
      if (t.log != nullptr) write_warning(t, p, ibody0, e, dir, nerr);
      ++t.nwarn;
    }
    if (hits) RAYHITS(t, p, e);
    hits = true;
    int next = 0;  // a module with daughters to search
    if (t.module[e] == 1) {
      for (int k = t.dght_off[e]; k < t.dght_off[e + 1]; ++k) {
        const int d = t.dght[k];
        if (!t.inside(d)) continue;
        if (d == e || t.searchable[d] == 0) return d;
        next = d;
        break;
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
  kMissed,    // no entry: the step leaves (see leave)
  kMaterial,  // entered a body of material MAT, standing on its surface
  kVacuum,    // entered a vacuum body; its RAYHITS is done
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

}  // namespace

QuadricTracker::QuadricTracker(const QuadricGeometry& q, platform::Io* log_channel)
    : geo(&q), log(log_channel), nbody(q.nbody), nsurf(q.nsurf) {
  const int n = nbody;
  mat.assign(n + 2, 0);
  moth.assign(n + 2, 0);
  module.assign(n + 2, 0);
  searchable.assign(n + 2, 0);
  all_off.assign(n + 2, 0);
  own_off.assign(n + 2, 0);
  dght_off.assign(n + 2, 0);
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
  pend_dist.assign(2 * static_cast<std::size_t>(nsurf) + 2, 0.0);
  pend_surf.assign(2 * static_cast<std::size_t>(nsurf) + 2, 0);
  stamp_.assign(nsurf + 1, 0);
  flag_.assign(nsurf + 1, 0);
}

void QuadricTracker::clear() {
  npend = 0;
  if (++epoch_ == 0) {  // wrapped: old stamps could match again
    std::fill(stamp_.begin(), stamp_.end(), 0u);
    epoch_ = 1;
  }
}

void RAYHITS(QuadricTracker& t, const engine::ParticleState& p, int e) {
  const std::vector<Surface>& surf = t.geo->surf;
  for (int k = t.all_off[e]; k < t.all_off[e + 1]; ++k) {
    const int s = t.all_surf[k];
    if (t.side(s) != 0) continue;
    const RayPoly r = ray_poly(surf[s], p);
    const double A = r.A, B = r.B, C = r.C;
    if (std::fabs(A) < 1.0e-36) {
      if (B != 0.0) {
        if (C < -1.0e-12 || C > 1.0e-12) {
          t.set_side(s, C < 0.0 ? 1 : 2);
          const double d = -C / B;
          if (d > 0.0) push(t, d, s);
        } else {
          t.set_side(s, B < 0.0 ? 1 : 2);
        }
      } else {
        t.set_side(s, C < 0.0 ? 1 : 2);
      }
      continue;
    }
    const double D = B * B - 4.0 * A * C;
    const double tol = 1.0e-12 * D / std::fabs(A);
    if (C < -tol || C > tol) {
      t.set_side(s, C < -tol ? 1 : 2);
      if (D >= 1.0e-36) {
        const double m = -B / (2.0 * A);
        const double h = std::sqrt(D) / (2.0 * std::fabs(A));
        if (m - h > 0.0) push(t, m - h, s);
        if (m + h > 0.0) push(t, m + h, s);
      }
    } else {
      t.set_side(s, B < 0.0 ? 1 : 2);
      if (D >= 1.0e-36 && A * B < 0.0) {
        const double m = -B / (2.0 * A);
        const double h = std::sqrt(D) / (2.0 * std::fabs(A));
        push(t, std::max(m + h, 0.0), s);
      }
    }
  }
  sort_pending(t);
}

int NEWBODY(QuadricTracker& t, const engine::ParticleState& p, int e) {
  return resolve(t, p, e, false, 0);
}

void STEP(QuadricTracker& t, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS) {
  DSEF = 0.0;
  NCROSS = 0;
  t.clear();
  const int ibody0 = (p.IBODY >= 1 && p.IBODY <= t.nbody) ? p.IBODY : t.nbody + 1;
  const int m0 = p.MAT;
  double R = m0 != 0 ? DS : kFar;

  if (ibody0 > t.nbody) {
    const Entry entry = enter_from_outside(t, p, DSEF);
    if (entry == Entry::kMissed) {
      leave(t, p, m0, DSEF);
      return;
    }
    if (entry == Entry::kMaterial) {
      NCROSS = 1;
      return;
    }
  } else {
    // Inside: the point checked against IBODY0, relocated by a search of
    // the tree when round-off has moved it out.
    const int e = resolve(t, p, ibody0, true, ibody0);
    if (e > t.nbody && m0 == 0) {
      leave(t, p, m0, DSEF);
      return;
    }
    // A search past the root (round-off outside the enclosure) leaves the
    // particle outside: a change of material like any other, without a move.
    p.IBODY = e;
    p.MAT = e > t.nbody ? 0 : t.mat[e];
    if (p.MAT != m0) {
      NCROSS = 1;
      return;
    }
    if (p.MAT != 0 && (t.npend == 0 || t.pend_dist[t.npend - 1] > R)) {
      move(p, R);
      DSEF = R;
      return;
    }
  }

  // The crossings within R, nearest first; the path in the starting
  // material goes to DSEF and shortens R, a vacuum body lifts R to 1e35.
  int c = 0;  // interfaces counted so far
  while (t.npend > 0 && t.pend_dist[t.npend - 1] <= R) {
    const int mprev = p.MAT;
    const double s = cross_nearest(t, p);
    if (mprev == m0) {
      DSEF += s;
      R -= s;
    }
    const int e = NEWBODY(t, p, p.IBODY);
    if (e > t.nbody) {
      if (mprev != 0) NCROSS = c + 1;
      leave(t, p, m0, DSEF);
      return;
    }
    p.IBODY = e;
    p.MAT = t.mat[e];
    if (p.MAT != 0) {
      if (p.MAT != mprev) {
        NCROSS = c + 1;
        return;
      }
    } else {
      if (mprev == m0) {
        ++c;
        NCROSS = c;
      }
      R = kFar;
    }
    RAYHITS(t, p, e);
  }
  if (p.MAT == m0) DSEF += R;
  move(p, R);
}

}  // namespace geometry
