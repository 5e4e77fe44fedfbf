#include "geometry/step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace geometry {

namespace {

constexpr double kFar = 1.0e35;    // remaining distance in vacuum
constexpr double kAway = 1.0e36;   // the move of a particle that leaves the geometry

// The one move of the particle by s along its direction, in every step
// (a step within the safety distance included).
inline void move(engine::ParticleState& p, double s) {
  p.X += s * p.U;
  p.Y += s * p.V;
  p.Z += s * p.W;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A root d lies beyond reach when d kReachShrink > reach. While a step
// runs in its starting material, roots beyond the distance left R are set
// aside, never to be crossed. The relative gap of 1e-9 is one that the at
// most 2 nsurf crossings of a step, each rounding R and the roots by at
// most 2^-52 of the distance, cannot close while they shrink together.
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
// entries 0..n0-1 (or entries were set aside). Plain: by selection, the
// plain procedure's order of equal distances.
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
// nothing aside from now on): on entering a vacuum body, where R becomes
// 1e35 and they may be crossed after all. Their distances, with this
// step's crossings taken off one by one, are the values the plain list
// holds.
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

}  // namespace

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

// One attempt at STEP, plain or not (see evaluated_step); false: made
// again the plain way (see crossings and resolve).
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
      // Found in a body of its material by the common start, and no
      // surface crossed: the safety distance for the point reached (none
      // when a surface of the body has no bound).
      if (held && t.safety_ok[ibody0] != 0) {
        const int* surf = t.all_surf.data();
        t.safe.record(p, t.safety_form.data(), surf + t.all_off[ibody0],
                      surf + t.all_off[ibody0 + 1], X0, Y0, Z0, R);
      }
      return true;
    }
  }
  return crossings(t, p, m0, R, aside, DSEF, NCROSS);
}

// STEP with the surfaces evaluated, in the plain procedure's results by a
// shorter way: roots beyond the distance left are set aside (kReachShrink)
// and the pending list is merged, not selection-sorted, which gives the
// same order while no distances of different surfaces are equal. When
// they are (t.tied) before a crossing, and when the relocation search is
// due to write a warning block (which shows the plain pending list), the
// step is made again from its start the plain way (t.plain). Kept out of
// line, so that a step within the safety distance runs without its
// register saves.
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

// A step that starts where the last one recorded a safety distance (the
// same bits of X, Y, Z, the same IBODY and MAT; a turn keeps it) and that
// lies within it evaluates no surface: its results are those of the
// evaluation, the move by DS, DSEF = DS and NCROSS = 0, and the side flags
// and lists stay those of the last step that evaluated surfaces.
void STEP(QuadricTracker& t, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS) {
  if (t.safe.admits(p, DS)) {
    move(p, DS);
    t.safe.advance(p, DS);
    DSEF = DS;
    NCROSS = 0;
    return;
  }
  evaluated_step(t, p, DS, DSEF, NCROSS);
}

}  // namespace geometry
