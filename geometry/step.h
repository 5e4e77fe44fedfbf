// Quadric tracking: RAYHITS (the intersections of the ray with the
// surfaces of one element), NEWBODY (the element entered after a surface
// crossing) and STEP (moves the particle by a given distance or to the
// first interface into a different material), on the tracking state of
// tracker.h. FINDBODY is in findbody.h.
//
// Units: cm. Surfaces and elements are numbered from 1 as in
// QuadricGeometry; "outside" is element number nbody + 1.
#pragma once

#include "engine/particle.h"
#include "geometry/tracker.h"

namespace geometry {

// Inconsistency warnings written by STEP in a whole run.
constexpr int kMaxStepWarnings = 25;

// RAYHITS: for every surface of element e with role 1 to 4 whose side flag
// is 0, sets the flag from the ray's polynomial with the tracking tolerance
// (linear along the ray: |C| <= 1e-12 is on the surface; otherwise
// |C| <= 1e-12 (B^2-4AC)/|A|; on the surface the direction decides) and
// lists its positive intersection distances (cm): set aside when beyond
// t.reach as told there, else appended to the pending list. When anything
// was listed it then orders the pending list in decreasing order of
// distance: by selection when t.plain (the largest remaining entry, the
// first of equal ones, is swapped to the front), else by merging (t.tied
// set when two entries of different surfaces are left with equal
// distances, or a distance is not a number). Nothing listed leaves the
// list as it is, as the selection would.
// Reads the particle's position and direction only. No random numbers.
void RAYHITS(QuadricTracker& t, const engine::ParticleState& p, int e);

// NEWBODY: the element that holds the particle's position after a surface
// crossing out of (or within) element e, whose surfaces already have their
// side flags: e module -> the first KDGHT entry whose inside test passes
// (e itself: stay; a module with daughters: resolve in it); e body -> the
// first KBODY element that passes (resolved further when a module with
// daughters), else e when it still passes; nothing -> resolve in the
// mother, and so on. Every element entered on the way down or up gets its
// RAYHITS first. Returns nbody + 1 when the point lies in no element.
int NEWBODY(QuadricTracker& t, const engine::ParticleState& p, int e);

// STEP: moves the particle along (U,V,W) by DS (cm) in its current
// material, or to the first interface into a different material, where it
// stops in the body entered.
//   DS      in: distance to travel in the current material; ignored when
//           the step starts in vacuum (MAT = 0), which goes on to the first
//           non-vacuum body.
//   DSEF    out: path travelled in the starting material (from vacuum: the
//           vacuum length; from outside the geometry: the length to the
//           entry point; on leaving from vacuum 1e36 is added).
//   NCROSS  out: 0 when the particle stopped after DS inside its material,
//           else the interfaces counted: 1, or 2 after a vacuum gap; a
//           boundary between two bodies of one material is not one.
// Requires IBODY and MAT as FINDBODY or the previous STEP left them (IBODY
// < 1 is taken as outside); updates X, Y, Z, IBODY and MAT. Leaving or
// missing the geometry: IBODY = nbody + 1, MAT = 0, moved 1e36 along the
// direction. A particle not found in IBODY (round-off) is relocated by a
// search of the tree: into another material it returns NCROSS = 1 and
// DSEF = 0 without moving, and so does a search past the root (IBODY =
// nbody + 1, MAT = 0) unless the step started in vacuum, which then leaves
// as above. From the second search attempt on, each attempt writes a
// warning block on the message log, at most 25 in a run (t.nwarn).
// The results are those of the plain procedure bit for bit (every root of
// every surface met listed, the list sorted by selection after each
// RAYHITS: equal distances crossed in that order), also for a particle
// turned or moved by other means between steps. Uses t's side flags and
// lists. No random numbers.
void STEP(QuadricTracker& t, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS);

}  // namespace geometry
