// The geometry section of Vorlane's input file,
// "[SECTION TALVORN+DUSKEL v.2009-06-15]" ... "[END OF GEO SECTION]":
// the quadric geometry file (or "-" for the default geometry), read by
// GEOMIN with "geomin.out" as its echo, then the voxel lines.
#pragma once

#include <functional>
#include <string>

#include "geometry/quadric.h"
#include "geometry/voxel.h"
#include "sections/section.h"

namespace geometry {

// Reads the voxel lines of the section (lines 2 to 4) and returns the
// largest voxel material (0 without voxels).
using VoxelSectionReader = std::function<int(sections::SectionInput&, const QuadricGeometry&)>;

// inigeo: reads the geometry section from `in` (standard input), echoing on
// standard output. Fills q (quadrics_present included) through GEOMIN on two
// channels found with finduf: the geometry file and "geomin.out" (created or
// replaced), both closed again before the voxel lines. `inivox` reads the
// voxel lines. Returns the number of materials: the larger of the largest
// quadric material and the largest voxel material.
// Errors (console message, then a stop without further text): the quadric
// file or "geomin.out" cannot be opened (the message names the file and the
// system's reason), the number of materials exceeds maxmat (the material
// tables' capacity, MAXMAT) or is 0, the header or end mark does not match.
// An error of the geometry file ends "geomin.out" as GEOMIN writes it; the
// console names the file, says that "geomin.out" holds the details and
// repeats GEOMIN's message lines (its input errors print their own line).
int inigeo(sections::SectionInput& in, QuadricGeometry& q, const VoxelSectionReader& inivox, int maxmat = 50);

// inigeo with the voxel extension: the same, with the voxel lines and the
// voxel file read by inivox (inivox.h) into `vox`.
int inigeo(sections::SectionInput& in, QuadricGeometry& q, VoxelGrid& vox, int maxmat = 50);

// Writes the default geometry (one vacuum body without surfaces) to `name`
// on a channel found with finduf, and closes it.
void writedefgeo(platform::Io& io, const std::string& name);

}  // namespace geometry
