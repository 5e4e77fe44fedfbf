// FINDBODY: locates the particle's position in the quadric geometry.
#pragma once

#include "engine/particle.h"
#include "geometry/step.h"

namespace geometry {

// FINDBODY: sets p.IBODY and p.MAT to the element that holds (X,Y,Z),
// searching down the tree from the root: the sides of the current module's
// surfaces (roles 1 to 4) are set, then the first KDGHT entry whose inside
// test passes is taken; a daughter module with daughters is searched in
// turn. Side tolerance: a point with |C| <= (B^2-4AC) 1e-12/|A| (|A| >
// 1e-36), else |C| <= |B| 1e-12, lies on the surface and takes the side
// into which (U,V,W) points (B < 0: side 1, else 2). Outside every element:
// IBODY = nbody + 1, MAT = 0. Clears and sets the side flags of t; the
// pending list is emptied and STEP's safety distance discarded. Units cm;
// no random numbers.
void FINDBODY(QuadricTracker& t, engine::ParticleState& p);

}  // namespace geometry
