/*
 * Walks the quadric geometry tree from the root element, setting the side of each surface of the
 * current module once. It then takes the first element whose inside test passes, and descends
 * while that element is another searchable module. It stops when an element holds the point or
 * none does.
 */
#include "geometry/findbody.h"

#include <cmath>

namespace geometry {

void FINDBODY(QuadricTracker& t, engine::ParticleState& p) {
  t.clear();
  const std::vector<Surface>& surf = t.geo->surf;
  int cur = t.nbody;  // the root
  while (cur >= 1) {
    for (int k = t.all_off[cur]; k < t.all_off[cur + 1]; ++k) {
      const int s = t.all_surf[k];
      // A surface whose side is already set, possibly by a higher module sharing it, keeps it.
      if (t.side(s) != 0) continue;
      const RayPoly r = ray_poly(surf[s], p);
      const double tol = std::fabs(r.A) > 1.0e-36 ? (r.B * r.B - 4.0 * r.A * r.C) * 1.0e-12 / std::fabs(r.A)
                                                   : std::fabs(r.B) * 1.0e-12;
      int sd;
      if (r.C < -tol) {
        sd = 1;
      } else if (r.C > tol) {
        sd = 2;
      } else {
        // Within the tolerance the point lies on the surface, so the sign of B (the direction's
        // motion) picks the side.
        sd = r.B < 0.0 ? 1 : 2;
      }
      t.set_side(s, sd);
    }
    const int found = t.first_inside(cur);
    if (found == 0) break;
    if (found != cur && t.searchable[found] == 1) {
      cur = found;
      continue;
    }
    p.IBODY = found;
    p.MAT = t.mat[found];
    return;
  }
  p.IBODY = t.nbody + 1;
  p.MAT = 0;
}

}  // namespace geometry
