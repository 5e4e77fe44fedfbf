// The completion and check of a quadric geometry after the END element of
// its file, with the report that follows the echo. Called by GEOMIN.
#pragma once

#include <initializer_list>
#include <string_view>

#include "geometry/quadric.h"
#include "platform/io.h"

namespace geometry {

// In order: adds the enclosure (a sphere of radius 1e7 cm and a material-0
// module adopting every motherless element) unless exactly one motherless
// element is a module; writes the END line, the banner and the fixed-surface
// warning; removes duplicated surfaces when remove_duplicates is set;
// writes the genealogical tree; checks the side pointers of every element
// against its mother; writes the adequacy rating and "************  The end.".
// Data touched: q (lists, coefficients of replaced surfaces, counts).
// Errors: through geomin_stop.
void geomin_finish(platform::Io& io, QuadricGeometry& q, int IWR, bool remove_duplicates);

// An error of the geometry file: writes `lines` on IWR after what the echo
// holds so far, then stops without console text. The stop carries the
// lines, joined by '\n', as its text, so that a caller can show them.
[[noreturn]] void geomin_stop(platform::Io& io, int IWR,
                              std::initializer_list<std::string_view> lines);

}  // namespace geometry
