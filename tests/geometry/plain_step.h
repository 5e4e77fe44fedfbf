// The quadric step written out plainly from its rules, as the oracle of
// STEP's results: every root of every surface of an element entered is
// listed, and after every RAYHITS the whole pending list is sorted by
// selection (the largest remaining distance, the first of equal ones, is
// swapped to the front). STEP must agree with it bit for bit, also where
// distances tie. No warnings are written; the elements are read from the
// geometry itself, not from the tracker's flat lists.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/particle.h"
#include "geometry/quadric.h"
#include "geometry/step.h"

namespace tracktest {

// The side flag (1: F < 0, 2: F > 0) and the listed roots of surface f
// for the ray of p, by ray_poly's general form and the tracking tolerance,
// roots in the order they are listed.
inline int plain_roots(const geometry::Surface& f, const engine::ParticleState& p, std::vector<double>& roots) {
  const geometry::RayPoly r = geometry::ray_poly(f, p);
  const double A = r.A, B = r.B, C = r.C;
  if (std::fabs(A) < 1.0e-36) {
    if (B != 0.0 && (C < -1.0e-12 || C > 1.0e-12)) {
      if (-C / B > 0.0) roots.push_back(-C / B);
      return C < 0.0 ? 1 : 2;
    }
    return (B != 0.0 ? B < 0.0 : C < 0.0) ? 1 : 2;
  }
  const double D = B * B - 4.0 * A * C;
  const double tol = 1.0e-12 * D / std::fabs(A);
  const double m = -B / (2.0 * A);
  const double h = std::sqrt(D) / (2.0 * std::fabs(A));
  if (C < -tol || C > tol) {
    if (D >= 1.0e-36) {
      if (m - h > 0.0) roots.push_back(m - h);
      if (m + h > 0.0) roots.push_back(m + h);
    }
    return C < -tol ? 1 : 2;
  }
  if (D >= 1.0e-36 && A * B < 0.0) roots.push_back(std::max(m + h, 0.0));
  return B < 0.0 ? 1 : 2;
}

class PlainStep {
 public:
  explicit PlainStep(const geometry::QuadricGeometry& q) : q_(q), side_(q.nsurf + 1, 0) {}

  // STEP(DS, DSEF, NCROSS) on p.
  void step(engine::ParticleState& p, double DS, double& DSEF, int& NCROSS) {
    DSEF = 0.0;
    NCROSS = 0;
    std::fill(side_.begin(), side_.end(), 0);
    dist_.clear();
    surf_.clear();
    const int nb = q_.nbody;
    const int ibody0 = (p.IBODY >= 1 && p.IBODY <= nb) ? p.IBODY : nb + 1;
    const int m0 = p.MAT;
    double R = m0 != 0 ? DS : 1.0e35;
    if (ibody0 > nb) {
      bool entered = false;
      if (nb >= 1) {
        rayhits(p, nb);
        while (!dist_.empty()) {
          DSEF += cross(p);
          if (!inside(nb)) continue;
          const int b = resolve(p, nb, false);
          if (b > nb) break;
          p.IBODY = b;
          p.MAT = q_.body[b].MAT;
          if (p.MAT != 0) {
            NCROSS = 1;
            return;
          }
          rayhits(p, b);
          entered = true;
          break;
        }
      }
      if (!entered) return leave(p, m0, DSEF);
    } else {
      const int e = resolve(p, ibody0, true);
      if (e > nb && m0 == 0) return leave(p, m0, DSEF);
      p.IBODY = e;
      p.MAT = e > nb ? 0 : q_.body[e].MAT;
      if (p.MAT != m0) {
        NCROSS = 1;
        return;
      }
      if (p.MAT != 0 && (dist_.empty() || dist_.back() > R)) {
        move(p, R);
        DSEF = R;
        return;
      }
    }
    int c = 0;
    while (!dist_.empty() && dist_.back() <= R) {
      const int mprev = p.MAT;
      const double s = cross(p);
      if (mprev == m0) {
        DSEF += s;
        R -= s;
      }
      const int e = resolve(p, p.IBODY, false);
      if (e > nb) {
        if (mprev != 0) NCROSS = c + 1;
        return leave(p, m0, DSEF);
      }
      p.IBODY = e;
      p.MAT = q_.body[e].MAT;
      if (p.MAT != 0) {
        if (p.MAT != mprev) {
          NCROSS = c + 1;
          return;
        }
      } else {
        if (mprev == m0) NCROSS = ++c;
        R = 1.0e35;
      }
      rayhits(p, e);
    }
    if (p.MAT == m0) DSEF += R;
    move(p, R);
  }

  // Crossings so far whose distance equalled that of the next pending
  // entry of another surface: the order of equal distances decided them.
  int tied_crossings = 0;

 private:
  static void move(engine::ParticleState& p, double s) {
    p.X += s * p.U;
    p.Y += s * p.V;
    p.Z += s * p.W;
  }

  void leave(engine::ParticleState& p, int m0, double& DSEF) const {
    p.IBODY = q_.nbody + 1;
    p.MAT = 0;
    if (m0 == 0) DSEF += 1.0e36;
    move(p, 1.0e36);
  }

  int roles(int e, int k) const { return q_.body[e].KFLAG[static_cast<std::size_t>(k)]; }
  int count(int e) const {
    return static_cast<int>(std::min(q_.body[e].KSURF.size(), q_.body[e].KFLAG.size()));
  }

  bool inside(int e) const {
    for (int k = 0; k < count(e); ++k) {
      const int role = roles(e, k);
      if ((role == 1 || role == 2) && side_[q_.body[e].KSURF[static_cast<std::size_t>(k)]] != role) return false;
    }
    return true;
  }

  void push(double d, int s) {
    dist_.push_back(d);
    surf_.push_back(s);
  }

  void rayhits(const engine::ParticleState& p, int e) {
    for (int k = 0; k < count(e); ++k) {
      const int role = roles(e, k);
      const int s = q_.body[e].KSURF[static_cast<std::size_t>(k)];
      if (role < 1 || role > 4 || side_[s] != 0) continue;
      roots_.clear();
      side_[s] = plain_roots(q_.surf[s], p, roots_);
      for (double d : roots_) push(d, s);
    }
    const std::size_t n = dist_.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      std::size_t k = i;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (dist_[j] > dist_[k]) k = j;
      }
      std::swap(dist_[i], dist_[k]);
      std::swap(surf_[i], surf_[k]);
    }
  }

  double cross(engine::ParticleState& p) {
    const double s = dist_.back();
    const int f = surf_.back();
    dist_.pop_back();
    surf_.pop_back();
    if (!dist_.empty() && dist_.back() == s && surf_.back() != f) ++tied_crossings;
    side_[f] = 3 - side_[f];
    move(p, s);
    for (double& d : dist_) d -= s;
    return s;
  }

  int resolve(const engine::ParticleState& p, int e, bool hits) {
    for (;;) {
      if (hits) rayhits(p, e);
      hits = true;
      const geometry::Element& el = q_.body[e];
      const auto searchable = [&](int d) { return q_.body[d].KBOMO == 1 && q_.body[d].KDGHT.size() > 1; };
      int next = 0;
      if (el.KBOMO == 1) {
        for (int d : el.KDGHT) {
          if (!inside(d)) continue;
          if (d == e || !searchable(d)) return d;
          next = d;
          break;
        }
      } else {
        for (int d : el.KBODY) {
          if (!inside(d)) continue;
          if (!searchable(d)) return d;
          next = d;
          break;
        }
        if (next == 0 && inside(e)) return e;
      }
      if (next != 0) {
        e = next;
      } else {
        if (el.KMOTH == 0) return q_.nbody + 1;
        e = el.KMOTH;
      }
    }
  }

  const geometry::QuadricGeometry& q_;
  std::vector<int> side_;
  std::vector<double> dist_;
  std::vector<int> surf_;
  std::vector<double> roots_;  // one surface's roots, kept so that steps allocate nothing
};

}  // namespace tracktest
