// The voxel extension of the geometry: a box of voxels with one corner at
// the origin, extending along +x, +y and +z, placed inside one quadric body
// (the transparent body). Filled by inivox/readvox (inivox.h), walked by
// geostep (geostep.h), its masses measured by voxmass (voxmass.h).
//
// Voxel (ix, iy, iz), each 1-based, covers [(ix-1)dx, ix dx] x
// [(iy-1)dy, iy dy] x [(iz-1)dz, iz dz]; its absolute index is
// ix + (iy-1) nx + (iz-1) nx ny, also 1-based: slot 0 of every per-voxel
// array is unused. Units: cm, g/cm^3, g.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace geometry {

// Largest number of voxels accepted (checked and named in readvox's
// message); the per-voxel storage is sized to the grid actually read.
constexpr int MAXVOX = 10000000;
// Largest scan granularity of the voxel masses (points per voxel side).
constexpr int MAXGRANUL = 1000;

// What the voxel walk keeps between calls for the last direction seen: the
// reciprocals of the cosines and the crossing lengths |d/cosine| (a cosine
// of exactly 0 gives 1e30 for both). Reused only for the identical
// direction; `reset` makes the saved direction an impossible one.
struct VoxelWalkCache {
  double U = 2.0, V = 2.0, W = 2.0;  // no unit vector has a cosine of 2
  double iU = 0.0, iV = 0.0, iW = 0.0;
  double cx = 0.0, cy = 0.0, cz = 0.0;
  void reset() { *this = VoxelWalkCache{}; }
};

// The one rule for which voxel holds a point, along one axis: the 1-based
// index i of the voxel whose walls, computed as the walk computes them,
// hold the coordinate c, (i-1) d <= c < i d; on a wall (c == (i-1) d) a
// particle whose cosine u along the axis is negative belongs to the voxel
// below, the one it moves into; with u >= 0 to the voxel above. So the
// lower face of the box is inside unless the particle moves out through it,
// and the upper face n d is outside unless it moves in through it. 0 below
// the box, n + 1 above it (NaN gives 0). d: the voxel side (cm), inv its
// inverse, which only gives the first guess: the walls decide, so a size
// whose inverse is rounded (7.3 cm) puts a point on the upper face where
// the box entry puts it.
inline int voxel_along(double c, double u, double d, double inv, int n) {
  if (!(c >= 0.0)) return 0;
  const double a = c * inv;
  if (!(a < static_cast<double>(n) + 1.0)) return n + 1;
  int i = static_cast<int>(a) + 1;
  if (c < static_cast<double>(i - 1) * d) {
    --i;
  } else if (c >= static_cast<double>(i) * d) {
    ++i;
  }
  if (i > n + 1) return n + 1;
  if (u < 0.0 && c == static_cast<double>(i - 1) * d) --i;
  return i;
}

struct VoxelGrid {
  double dx = 0.0, dy = 0.0, dz = 0.0;     // voxel sides, cm
  double idx = 0.0, idy = 0.0, idz = 0.0;  // their inverses, 1/cm
  std::array<double, 3> VBB{};             // box sizes nx dx, ny dy, nz dz, cm
  int nx = 0, ny = 0, nz = 0;              // voxel counts per axis
  int nxy = 0;                             // nx ny, voxels per z layer
  int transparent_body = -1;  // quadric body that holds the voxels; -1: no voxels
  int transparent_mat = 0;    // its material (0 when the geometry has no quadrics)
  int granularity = 2;        // scan points per voxel side for voxmass (2..MAXGRANUL)
  bool include_partial = false;  // partial-volume policy: false EXCLUDE, true INCLUDE
  std::string file_name = std::string(80, ' ');  // voxel file field as read (80 characters)

  // Per voxel 1..nvox(): density (as read, g/cm^3, at least 1e-30, until
  // the voxel dose reader makes it relative to the material's nominal
  // density), its inverse, and the material (negative: overlapped by a
  // quadric body of another material).
  std::vector<float> dens = std::vector<float>(1, 0.0f);
  std::vector<float> idens = std::vector<float>(1, 0.0f);
  std::vector<int> mat = std::vector<int>(1, 0);

  // The current voxel: absolute index (0: the particle is not tracked in a
  // voxel) and its indices along each axis.
  int cur = 0, ix = 0, iy = 0, iz = 0;

  VoxelWalkCache walk;

  int nvox() const { return static_cast<int>(mat.size()) - 1; }
  int index(int i, int j, int k) const { return i + (j - 1) * nx + (k - 1) * nxy; }
};

// Mass of every voxel in grams, indexed like the voxels (slot 0 unused).
// Owned and reported by the voxel dose tally; filled by voxmass.
struct VoxelMass {
  std::vector<double> mass = std::vector<double>(1, 0.0);
  // Every entry to 0, sized for the grid's voxels.
  void clear(const VoxelGrid& g) { mass.assign(static_cast<std::size_t>(g.nvox()) + 1, 0.0); }
};

}  // namespace geometry
