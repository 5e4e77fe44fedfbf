// Tracking in the combined geometry: quadric bodies with a box of voxels
// inside the transparent body. voxlocate finds the voxel of a position,
// voxwalk walks the voxels along the direction, geolocate is the combined
// location and geostep the one step routine that transport uses.
//
// Units: cm. Voxel indices are 1-based (voxel.h); the current voxel index
// of the VoxelGrid is the switch between voxel tracking (not 0) and quadric
// tracking (0). Paths "at nominal density" are geometric lengths times the
// voxel's relative density. None of these routines allocates, does I/O
// (apart from STEP's round-off warnings on the message log) or draws
// random numbers.
#pragma once

#include "engine/particle.h"
#include "geometry/step.h"
#include "geometry/voxel.h"

namespace geometry {

// Crossing code of voxwalk when the walk leaves the voxel box.
constexpr int kLeftBox = -9999;

// voxlocate: sets g.ix, g.iy, g.iz in turn from X, Y, Z and U, V, W by the
// grid's one rule (voxel_along, voxel.h: on a wall, the voxel the particle
// moves into; moving along a wall, the voxel above), each stored before it
// is tested (the scan stops at the first index outside 1..n), and the
// current index g.cur, 0 when the point lies outside the box for that
// direction. Inside the box p.MAT := |material of the voxel|; IBODY is not
// changed. Every place that puts a particle into the voxel tracking uses
// it: the box entry, the sources and the pop; the walk's walls are the
// same, so a particle it locates in a voxel is either inside it, on its
// lower wall moving up or along, or on its upper wall moving down, and the
// walk leaves it at a positive distance. Any coordinate, infinite or NaN
// included, gives a defined result.
void voxlocate(VoxelGrid& g, engine::ParticleState& p);

// The voxel that holds the particle by the grid's rule when it lies within
// the index ranges lo..hi of each axis (1-based, inclusive, within the
// grid; voxlocate takes the whole grid): its absolute index, 0 when not.
// g.ix, g.iy, g.iz are set in turn, each before it is tested; nothing else
// changes.
struct VoxelRange {
  int lo[3], hi[3];
};
int voxel_within(VoxelGrid& g, const engine::ParticleState& p, const VoxelRange& r);

// voxrelocate: the voxel of a particle placed by a source or popped from
// the stack. In the transparent body voxlocate, and outside the box p.MAT
// := the transparent material; in any other body g.cur := 0.
void voxrelocate(VoxelGrid& g, engine::ParticleState& p);

// The material of the point where a located particle stands, whatever its
// direction: in the transparent body that of the voxel holding the point by
// the grid's rule for a particle without direction (on a wall the voxel
// above it: the lower faces inside, the upper faces outside), outside the
// box the transparent material; in any other body p.MAT. A source that is
// restricted to a material tests its points with it, so that a point on a
// wall or a face is in the same material for every direction drawn.
// Changes nothing.
int point_material(const VoxelGrid& g, const engine::ParticleState& p);

// voxwalk: walks voxels from the current voxel g.cur (must not be 0) along
// (U, V, W) without moving the particle.
//   PATH   in: path still to travel at nominal density; out: the remaining
//          path at the last wall crossed (unchanged when none was crossed).
//   DS     out: geometric distance walked, cm.
//   NCROSS out: 0 the path ends inside a voxel of the entry material
//          M0 = p.MAT; kLeftBox the walk left the box (g.cur := 0); else the
//          signed material of the voxel entered, which differs from M0.
// Walls crossed into voxels whose signed material equals M0 do not stop the
// walk; the remaining path is rescaled by each voxel's density. Updates
// g.cur, g.ix, g.iy, g.iz and the direction cache g.walk.
void voxwalk(VoxelGrid& g, const engine::ParticleState& p, double& PATH, double& DS, int& NCROSS);

// geolocate: FINDBODY; in the transparent body voxlocate, else g.cur := 0.
void geolocate(QuadricTracker& t, VoxelGrid& g, engine::ParticleState& p);

// geostep: moves the particle by the path DS (at nominal density) through
// voxels or quadrics, stopping at the end of the path or at the first
// interface.
//   DS     in: path to travel; 1e30 carries a particle born in vacuum to
//          the first body.
//   DSEF   out: geometric distance travelled in matter (cm), as the voxel
//          walk and STEP report it.
//   NCROSS out: 0 the path ended inside the current material; otherwise
//          non-zero: a material or body change, 9999 the edge of the voxel
//          box, 1 entry into the box from the transparent body.
// Updates X, Y, Z, IBODY, MAT and the current voxel; MAT = 0 afterwards
// means the particle has left the geometry. Requires IBODY, MAT and g.cur
// as geolocate or the previous geostep left them. In voxels whose material
// is negative (overlapped) the quadric surfaces are followed with STEP too.
// Without voxels (transparent body -1) it is STEP. From the transparent
// body the box is entered where voxlocate finds the entry point inside it,
// so a ray on a face that moves out through it, or along an upper face,
// stays outside, and one that grazes into it enters; every call near a
// face thus enters a voxel, leaves the box or moves on, whatever the
// cosine (0, subnormal and tiny ones in the run's floating-point mode).
void geostep(QuadricTracker& t, VoxelGrid& g, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS);

}  // namespace geometry
