// Voxel masses: the mass that each voxel holds when quadric bodies cut the
// voxel box, measured by casting a regular grid of rays along +z through
// every column of voxels and following them with the quadric tracking.
#pragma once

#include <span>

#include "geometry/step.h"
#include "geometry/voxel.h"

namespace geometry {

// voxmass: adds to vm.mass(v) (grams; the caller has cleared it, see
// VoxelMass::clear; it is sized to the grid when shorter) the mass of every
// voxel v, and makes the material of every voxel that a body other than
// the transparent one overlaps negative (overlapped).
// Per column (iy outer, ix inner) g x g rays (g = granularity, 2..1000)
// start at z = 0, at offsets (i-1) d/(g-1) inside the voxel with the first
// and last pulled in to 1% of the spacing, each weighted by the
// trapezoidal rule (weights of one voxel face sum to dx dy). Each segment
// of a ray in material m adds length x weight x (density as read from the
// voxel file) when m is the transparent material; otherwise the voxel is
// marked overlapped and, under the INCLUDE policy (g.include_partial) and
// for m > 0, length x weight x rho[m] is added.
//   rho  mass density of each material, g/cm^3, indexed by material
//        number (entry 0 unused); must cover every material of the
//        quadric geometry.
// Uses its own scratch particle and the tracker's FINDBODY and STEP (whose
// round-off warnings go to the tracker's log). Reads g.dens as read from
// the voxel file: call it before the densities are made relative. Not on
// the hot path (allocates its weight tables). No random numbers.
void voxmass(QuadricTracker& t, VoxelGrid& g, VoxelMass& vm, std::span<const double> rho);

}  // namespace geometry
