// MRMATR: reads one material data file from its first line to its last,
// the composition blocks itself and every other block through the block
// readers, in the file's fixed order. Also the built-in per-element data
// (chemical symbols and atomic weights of Z = 1..99).
#pragma once

#include <string_view>

#include "engine/material.h"
#include "engine/material_params.h"

namespace platform {
class Io;
}

namespace engine {

// Atomic numbers covered by the built-in tables.
constexpr int NZMAX = 99;

// Two-character, blank-padded chemical symbol of Z (1..99).
std::string_view element_symbol(int Z);
// Atomic weight of Z (1..99), g/mol.
double atomic_weight(int Z);

// Columns 1-55 of a material data file's first and last lines.
inline constexpr std::string_view kMaterialFirstLine =
    " MERIDANT (v. 2011)  Material data file ...............";
inline constexpr std::string_view kMaterialLastLine =
    " MERIDANT (v. 2011)  End of material data file ........";

// MRMATR: loads material M (1-based) from the file open on channel IRD,
// positioned at its first line; report on channel IWR, verbosity INFO.
// Reads blocks 1-7 into comp (name, density, composition with Z_mol,
// A_mol, n_mol and the plasma energy, mean excitation energy, oscillators,
// Compton shells), then calls readers.RELAXR per element, turns mp.WCR(M)
// into its working value (>= 10 eV; comp.SOFTRAD(M) says whether soft
// radiative losses are on), calls EBRR, BRAR, reads the stopping-power
// block (handed to readers.stopping_tables), calls EELXS, EELdR, ESIaR,
// PSIaR, readers.hard_tables, GRAaR, reads the Compton and pair block
// (handed to readers.photon_tables), calls GPHaR and
// readers.pair_parameters, and checks the last line. Returns after the
// last line; the caller closes the file.
// Stops ("MRMATR. ..."): too many materials, corrupt first or last line
// (detail lines on IWR and the message log), an atomic number outside
// 1..99, an element count below 1 or above 30, a mass density <= 0, too
// many oscillators or Compton shells (count lines on IWR), inconsistent
// oscillator data (detail lines on the message log), too many data points
// (1) or (2); an unreadable record or an early end of file is the record
// layer's input error. No random numbers.
void MRMATR(platform::Io& io, MaterialParams& mp, MaterialComposition& comp,
            const MaterialReaders& readers, int M, int IRD, int IWR, int INFO);

}  // namespace engine
