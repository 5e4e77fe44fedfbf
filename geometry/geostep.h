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

// voxlocate: sets g.ix, g.iy, g.iz in turn from X, Y, Z (each the integer
// part of coordinate/side + 1, stored before it is tested; the scan stops
// at the first index outside 1..n) and the current index g.cur, 0 when the
// point lies outside the box. A point on an inner voxel face belongs to the
// voxel above it; the upper faces of the box are outside. Inside the box
// p.MAT := |material of the voxel|; IBODY is not changed. Coordinates are
// range-checked before conversion: any finite or infinite value, or NaN,
// gives a defined result. The tracking locates with this rule where it
// enters the box; the walk then takes a particle on a wall that moves
// towards the voxel below across that wall at zero distance.
void voxlocate(VoxelGrid& g, engine::ParticleState& p);

// How far ahead of a particle, along its direction, voxrelocate looks up
// its voxel (cm).
constexpr double kLocateAhead = 1.0e-10;

// The point at which a particle's voxel is looked up when it is put into
// the tracking afresh: kLocateAhead cm ahead of (X, Y, Z) along
// (U, V, W), so that a particle on a voxel wall belongs to the voxel it
// moves into, the one the walk holds it in after crossing that wall.
struct VoxelPoint {
  double x, y, z;
};
inline VoxelPoint voxel_point(const engine::ParticleState& p) {
  return {p.X + kLocateAhead * p.U, p.Y + kLocateAhead * p.V, p.Z + kLocateAhead * p.W};
}

// voxrelocate: the voxel of a particle placed by a source or popped from
// the stack. In the transparent body, voxlocate at voxel_point(p) (X, Y, Z
// are not changed), and outside the box p.MAT := the transparent material;
// in any other body g.cur := 0. Both places call it, so
// that the energy a source scores for a particle and the minus energy
// scored at its pop fall in the same voxel. So a particle on an inner wall
// gets the voxel it moves into, and one on a face of the box moving along
// it is inside on the lower faces and outside on the upper ones.
void voxrelocate(VoxelGrid& g, engine::ParticleState& p);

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
// Without voxels (transparent body -1) it is STEP.
void geostep(QuadricTracker& t, VoxelGrid& g, engine::ParticleState& p, double DS, double& DSEF, int& NCROSS);

}  // namespace geometry
