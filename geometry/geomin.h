// GEOMIN: the reader of the quadric geometry file. It reads the file
// element by element (SURFACE, SURFACE*, BODY, MODULE, CLONE, INCLUDE,
// INCLUDE*, END), checks each element while reading it, fills
// QuadricGeometry, and writes on its report channel an expanded copy of
// what it read (the echo: includes read in, clones spelled out, parameters
// substituted, everything renumbered from 1), which is itself a valid
// geometry file. After END it completes and checks the tree (enclosure,
// duplicate surfaces, side pointers) and appends the report.
#pragma once

#include <span>
#include <string_view>

#include "geometry/quadric.h"
#include "platform/io.h"

namespace geometry {

// The two builds of the reader: Vorlane's removes duplicated surfaces after
// END and opens included files by their names as written; VorlaneLinac's
// keeps every surface and matches included names to existing files without
// regard to case, as it does for every path of its model library.
struct GeominBuild {
  bool remove_duplicates = true;
  bool case_insensitive_includes = false;
};
inline constexpr GeominBuild kVorlaneBuild{};
inline constexpr GeominBuild kLinacBuild{false, true};

// Arguments:
//   PARINP, NPINP  parameter values referred to by index from value lines
//                  (index 1..NPINP takes PARINP[index-1]; an index above
//                  NPINP, or beyond PARINP's size, is an error of the file).
//   IRD            open channel holding the geometry file (read from here on).
//   IWR            open channel for the echo and report; the reader appends
//                  to what it already holds and never opens or closes it.
//   build          what differs between Vorlane's reader and VorlaneLinac's
//                  expansion of its head geometry (see GeominBuild).
// Included files are read through a private stream, never a channel.
// Effects: q is cleared and filled (q.nbody is the element count, the last
// element the enclosure); nothing is written on standard output.
// Errors: every error of the file writes its lines on IWR and stops without
// console text, the stop carrying those lines as its text (geomin_stop,
// geomin_check.h); an end of file before END or an unreadable number is the
// record layer's input error.
// Returns the largest material of all elements (0 when there is none).
int GEOMIN(platform::Io& io, QuadricGeometry& q, std::span<const double> PARINP, int NPINP, int IRD,
           int IWR, GeominBuild build = kVorlaneBuild);

// True when `key8` (columns 1-8 of a record) is the keyword of a value line
// of a geometry file, "X-SCALE=" to "     A0=" as GEOMIN reads them.
bool is_value_keyword(std::string_view key8);

}  // namespace geometry
