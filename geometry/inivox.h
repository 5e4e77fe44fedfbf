// The voxel lines of the geometry section (voxel file name, transparent
// material, scan granularity) and the voxel file
// "[SECTION VOXELS HEADER v.2008-04-13]" ... one line per voxel.
#pragma once

#include "geometry/quadric.h"
#include "geometry/voxel.h"
#include "platform/io.h"
#include "sections/section.h"

namespace geometry {

// inivox: reads section lines 2 to 4 from `in` (the voxel file line, the
// transparent material, the granularity; 80-character records) and, when a
// file is named, the voxel file through readvox. Echoes on standard output.
// Reads q.quadrics_present and the element materials of q. Fills g: file
// name, grid and per-voxel data, transparent body (-1 for "-") and
// material, granularity; resets the saved walk direction. Returns NMATVOX,
// the largest voxel material (0 without a voxel file).
// Errors (console lines, then a stop without further text): a transparent
// material below 1, held by no element or by more than one, a granularity
// outside 2..MAXGRANUL, a default geometry whose body 1 is not vacuum, and
// every error of readvox. An unreadable value is the record layer's input
// error.
int inivox(sections::SectionInput& in, const QuadricGeometry& q, VoxelGrid& g);

// readvox: reads the voxel file named by g.file_name (first word) on a
// channel found with finduf, which is closed again. Fills the grid sizes,
// counts, inverses and VBB, and per voxel 1..nx ny nz the density
// (max(read, 1e-30), g/cm^3), its inverse and the material. Returns the
// largest material. Lines are 500-character records; "#" lines are
// comments before the header and among the data lines; line numbers in
// messages count every physical line.
int readvox(platform::Io& io, VoxelGrid& g);

}  // namespace geometry
