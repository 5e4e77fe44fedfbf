// The engine's start-up: MRINIT clamps the simulation parameters, builds
// the energy grid (EGRID), presets the per-element stores, builds the
// truncated-Gaussian tables and loads every material data file through
// MRMATR. Also the current-energy update that every free flight makes.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "engine/energy_grid.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/particle.h"
#include "engine/rita.h"

namespace platform {
class Io;
}

namespace engine {

// Material data files are read on this fixed channel.
constexpr int kMaterialFileUnit = 3;

// The engine data areas that MRINIT reads and fills. The caller owns them
// (the run's context); MRINIT only holds references for the call.
struct EngineRefs {
  MaterialParams& mp;
  EnergyGrid& grid;
  MaterialComposition& comp;
  GaussTables& gauss;
  ParticleState& p;       // POLSW and STOKES are cleared
  SecondaryStack& stack;  // the stack-full warning flag is cleared
};

// EGRID: the 200-point logarithmic grid from EGLO = 0.99999 EMIN to
// EGHI = 1.00001 EMAX (eV). Sets EMIN, EGLO, EGHI, EGE(1..200),
// EGLN(1..200) (by repeated addition of the step), EGLNLO and EGRCP;
// empties the energy cache.
// Precondition (guaranteed by MRINIT): EMIN >= 50 eV, EMIN + 10 <= EMAX.
void EGRID(EnergyGrid& grid, double EMIN, double EMAX);

// floor(x), bit for bit, at less cost than the sequence the compiler emits
// for std::floor on the baseline instruction set: a positive x below 2^31
// (every position inside the grid) goes through an integer.
inline double grid_floor(double x) {
  if (x >= 1.0 && x < 2147483647.0) return static_cast<double>(static_cast<int>(x));
  return std::floor(x);
}

// The grid position POS = 1 + (lnE - EGLNLO) EGRCP of an energy with
// logarithm lnE, and its BIN and FRAC, by the rules of set_current_energy.
inline void grid_position(const EnergyGrid& g, double lnE, double& pos, int& bin, double& frac) {
  pos = 1.0 + (lnE - g.EGLNLO) * g.EGRCP;
  const double nearest = grid_floor(pos + 0.5);
  if (std::fabs(pos - nearest) < 1.0e-9) pos = nearest;
  if (!(pos >= 1.0)) {
    bin = 1;
    frac = 0.0;
  } else if (pos >= static_cast<double>(NEGP)) {
    bin = NEGP - 1;
    frac = std::fmin(pos - (NEGP - 1), 1.0);
  } else {
    bin = static_cast<int>(pos);
    frac = pos - bin;
  }
}

// The current-energy state for a particle of energy E (eV): ECLN, ECPOS,
// ECBIN (1-based) and ECFRAC, so that tables interpolate between the
// entries ECBIN and ECBIN+1. A position within 1e-9 of a whole number is
// taken as that number, so that at a grid energy EGE(i) the state is
// exactly ECBIN = i, ECFRAC = 0 (the rounding of exp and log would
// otherwise give bin i-1 with a fraction just below 1). A position below the first grid energy (or an
// energy that is not a number) is clamped to bin 1 with ECFRAC = 0; one at
// or above the last grid energy to bin 199 with ECFRAC at most 1. No table
// is ever indexed outside 1..200. Hot path: no allocation, no I/O.
inline void set_current_energy(EnergyGrid& g, double E) {
  const double lnE = std::log(E);
  double pos, frac;
  int bin;
  grid_position(g, lnE, pos, bin, frac);
  g.ECLN = lnE;
  g.ECPOS = pos;
  g.ECBIN = bin;
  g.ECFRAC = frac;
}

// The current-energy state of set_current_energy for a particle of energy
// E, kind KPAR and material MAT, taken from the grid's cache when the cache
// holds that very E (the same bits) for the same MAT and KPAR; the cache
// and the values it keeps for the key are then left as they are. Otherwise
// the state is computed and the cache starts afresh for (E, MAT, KPAR),
// holding only the state. Returns the cache, in which the caller finds and
// keeps the values it interpolates at E.
inline EnergyCache& at_energy(EnergyGrid& g, double E, int MAT, int KPAR) {
  EnergyCache& c = g.cache;
  const auto bits = std::bit_cast<std::uint64_t>(E);
  if (c.have != 0 && c.Ebits == bits && c.MAT == MAT && c.KPAR == KPAR) {
    g.ECLN = c.ECLN;
    g.ECPOS = c.ECPOS;
    g.ECBIN = c.ECBIN;
    g.ECFRAC = c.ECFRAC;
    return c;
  }
  set_current_energy(g, E);
  c.Ebits = bits;
  c.MAT = MAT;
  c.KPAR = KPAR;
  c.have = EnergyCache::kGridState;
  c.ECLN = g.ECLN;
  c.ECPOS = g.ECPOS;
  c.ECBIN = g.ECBIN;
  c.ECFRAC = g.ECFRAC;
  return c;
}

// The ordinal suffix of a material heading: "st", "nd", "rd" for 1, 2, 3,
// "th" for every other number (11, 21 and 22 included).
const char* ordinal_suffix(int M);

// MRINIT: sets the engine up for NMAT materials (1..NMAT in input order).
// EMAX (eV): highest energy the tables cover. IWR: report channel; INFO:
// verbosity level, passed on to MRMATR and the block readers. PMFILE: the
// 20-character file name of each material, 1-based (element 0 unused).
// Reads and clamps eng.mp (C1, C2, WCC, WCR stay clamped; an EABS at or
// above EMAX is lowered to 0.9999 EMAX only while the tables are built and
// restored before returning; an EABS below 50 eV is raised to 50 eV for
// good); fills eng.grid, eng.comp (ERLXMIN and everything MRMATR reads),
// eng.gauss; clears eng.p.POLSW, eng.p.STOKES and eng.stack.warned; calls
// readers.preset_element_tables, then per material opens its file on
// channel 3, calls MRMATR and closes it; empties the grid's energy cache
// at the end (the tables are new). Report on IWR, open failures on
// the message log. Stops: "MRINIT. Too many materials." (NMAT > MAXMAT,
// checked before any per-material entry is touched), "The energy interval
// is too narrow.", "The material data file could not be opened <file>:
// <the system's reason>", and those of MRMATR and the readers. No random
// numbers.
void MRINIT(platform::Io& io, const EngineRefs& eng, const MaterialReaders& readers, double EMAX,
            int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE);

}  // namespace engine
