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

#include "geometry/quadric.h"
#include "platform/io.h"

namespace geometry {

// Arguments:
//   PARINP, NPINP  parameter values referred to by index from value lines
//                  (index 1..NPINP takes PARINP[index-1]; an index above
//                  NPINP, or beyond PARINP's size, is an error of the file).
//   IRD            open channel holding the geometry file (read from here on).
//   IWR            open channel for the echo and report; the reader appends
//                  to what it already holds and never opens or closes it.
//   remove_duplicates  removal of duplicated surfaces after END (Vorlane:
//                  on; VorlaneLinac's expansion of its head geometry: off).
// Included files are read through a private stream, never a channel.
// Effects: q is cleared and filled (q.nbody is the element count, the last
// element the enclosure); nothing is written on standard output.
// Errors: every error of the file writes its lines on IWR and stops without
// further text (platform::stop_silent); an end of file before END or an
// unreadable number is the record layer's input error.
// Returns the largest material of all elements (0 when there is none).
int GEOMIN(platform::Io& io, QuadricGeometry& q, std::span<const double> PARINP, int NPINP, int IRD,
           int IWR, bool remove_duplicates = true);

}  // namespace geometry
