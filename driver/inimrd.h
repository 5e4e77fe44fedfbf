// The physics section "[SECTION MERIDANT v.2009-10-01]": the table of
// materials with their data files and simulation parameters, and the call
// that sets the physics engine up from it.
#pragma once

#include <array>
#include <span>
#include <string>

#include "driver/run_files.h"
#include "driver/views.h"
#include "engine/material_params.h"
#include "sections/section.h"

namespace driver {

// The materials that the section defines, in material order.
struct MaterialFiles {
  int count = 0;  // number of materials defined: the index of the last one read
  // Data file name of material M (1-based), 20 characters, blank-padded.
  std::array<std::string, engine::MAXMAT + 1> PMFILE{};
};

// The physics tables reach this many times the highest source energy: it
// is the EMAX that MRINIT gets.
inline constexpr double kTableReach = 1.01;

// The physics engine's set-up: engine::MRINIT (engine/mrinit.h) on the
// run's engine data areas and material data file readers, with the
// arguments that follow those in MRINIT's own list.
using MrinitCall =
    Callback<void(double EMAX, int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE)>;

// inimrd: reads the physics section from in (standard input) and sets the
// engine up. emax: the highest source energy (eV), for the defaults and for
// MRINIT, which gets kTableReach x emax; nmat_geometry: the number of materials
// that the geometry uses. Fills files, mp (EABS, C1, C2, WCC, WCR, DSMAX of
// materials 1..files.count, as read or defaulted), then calls mrinit
// (report channel 6, verbosity 1) for files.count materials, and checks the
// end mark. A material whose text after the file name cannot be read as
// its first parameter gets the defaults with a warning that names the
// material and that text. Console lines on standard output;
// every error writes its lines and stops without further text (an
// unreadable index or a blank line inside the table is the record layer's
// input error).
// The material data files that the section names (read; one file may
// serve several materials).
void inimrd_files(const MaterialFiles& files, RunFiles& run_files);

void inimrd(sections::SectionInput& in, double emax, int nmat_geometry, MaterialFiles& files,
            engine::MaterialParams& mp, MrinitCall mrinit);

}  // namespace driver
