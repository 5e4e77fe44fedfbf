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

// The file of the empty default geometry, written when the section names
// no quadric file.
inline constexpr const char* kDefaultGeometry = "default.tmp.geo";

// Reads the voxel lines of the section (lines 2 to 4) and returns the
// largest voxel material (0 without voxels).
using VoxelSectionReader = std::function<int(sections::SectionInput&, const QuadricGeometry&)>;

// The files the geometry section writes: "geomin.out" and, without a
// quadric file, "default.tmp.geo", each replaced whole and left as its
// complete temporary (Io::close_unplaced), so that the caller puts it in
// place (platform::replace_with_temp) once it knows that the file is none
// of the run's inputs, or drops it (platform::discard_temp). Each is its
// resolved file name; empty: not written.
struct GeometryOutputs {
  std::string echo;
  std::string default_geometry;
};

// inigeo: reads the geometry section from `in` (standard input), echoing on
// standard output. Fills q (quadrics_present included) through GEOMIN on two
// channels found with finduf: the geometry file and "geomin.out", both
// closed again before the voxel lines, "geomin.out" left in `staged` (also
// at a stop), as is "default.tmp.geo" for the default geometry, which
// GEOMIN reads from memory. `inivox` reads the voxel lines. Returns the number
// of materials: the larger of the largest quadric material and the largest
// voxel material.
// Errors (console message, then a stop without further text): the quadric
// file or "geomin.out" cannot be opened (the message names the file and the
// system's reason), the number of materials exceeds maxmat (the material
// tables' capacity, MAXMAT) or is 0, the header or end mark does not match.
// An error of the geometry file ends "geomin.out" as GEOMIN writes it; the
// console names the file, says that "geomin.out" holds the details and
// repeats GEOMIN's message lines (its input errors print their own line).
int inigeo(sections::SectionInput& in, QuadricGeometry& q, const VoxelSectionReader& inivox,
           int maxmat, GeometryOutputs& staged);
// The same, with the outputs put in place before it returns or stops (a
// stop writes "geomin.out" as far as GEOMIN got, with the error).
int inigeo(sections::SectionInput& in, QuadricGeometry& q, const VoxelSectionReader& inivox, int maxmat = 50);

// inigeo with the voxel extension: the same, with the voxel lines and the
// voxel file read by inivox (inivox.h) into `vox`.
int inigeo(sections::SectionInput& in, QuadricGeometry& q, VoxelGrid& vox, int maxmat,
           GeometryOutputs& staged);
int inigeo(sections::SectionInput& in, QuadricGeometry& q, VoxelGrid& vox, int maxmat = 50);

// The default geometry (one vacuum body without surfaces) as the lines of
// its file.
std::string default_geometry();

// Writes the default geometry to `name`, replaced whole, on a channel found
// with finduf and closed again, and leaves its temporary for the caller to
// put in place (GeometryOutputs); returns the resolved file name. An open
// or a write that fails stops the run, naming the file and the system's
// reason.
std::string writedefgeo(platform::Io& io, const std::string& name);

}  // namespace geometry
