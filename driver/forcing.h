// Interaction forcing and russian roulette: the readers of their input
// sections. The techniques themselves act in the history loop (forcing
// decision, FLIGHTF, weighting of forced interactions, roulette at
// interface crossings); FLIGHTF reads the forcing factors through
// ForcingConfig::view().
#pragma once

#include "driver/views.h"
#include "driver/vr_config.h"
#include "geometry/quadric.h"
#include "sections/section.h"

namespace driver {

// Hard mean free path (cm) of interaction ICOL of a particle of kind KPAR
// with energy E (eV) in material MAT, without forcing.
using HardMfp = Callback<double(double E, int KPAR, int MAT, int ICOL)>;

// iniforce: reads "[SECTION INTERACTION FORCING v.2009-06-15]" from
// in.unit and fills `f`. emax: the highest source energy (eV), the energy of
// the printed table of hard mean free paths, each from `hardmfp`. On: every
// factor of the bodies 1..geo.nbody and KPAR 1..3 is set to 1.0 and every
// no-forcing flag to true; each list line (MAT, KPAR, ICOL, factor; ICOL 0
// = all eight kinds) sets the factors of every body of material MAT and
// clears the flag of (MAT, KPAR); a line with MAT 0 ends the list. After
// the pulse-height warning, one warning per listed material that no body
// holds (its factors apply nowhere). Off: only f.on is written. Echoes on standard output; every error is fatal
// (lines on standard output, then a silent stop). No random numbers.
void iniforce(sections::SectionInput& in, double emax, const geometry::QuadricGeometry& geo,
              ForcingConfig& f, HardMfp hardmfp);

// inirussia: reads "[SECTION RUSSIAN ROULETTE v.2009-06-15]" from in.unit
// and fills `r` (threshold, material, survival probability in [0, 1]).
// Echoes on standard output; errors are fatal. No random numbers.
void inirussia(sections::SectionInput& in, RouletteConfig& r);

}  // namespace driver
