// CrossSectionTables: the per-material energy tables of electrons and
// positrons that the material set-up builds on the EnergyGrid and that the
// free flight and the interaction step read during transport. Indexed
// [M][i], material M = 1..MAXMAT and grid energy i = 1..NEGP (index 0
// unused). "ln" tables hold natural logarithms; -80.5904782547916 (ln 1e-35)
// marks an empty entry, -100 an absent soft energy loss.
#pragma once

#include <array>
#include <vector>

#include "engine/energy_grid.h"
#include "engine/material_params.h"

namespace engine {

// ln 1e-35: the empty value of the logarithmic tables.
constexpr double kLnEmpty = -80.5904782547916;

// One table per material and grid energy, on the heap (one allocation at
// construction).
struct GridTable {
  std::vector<std::array<double, NEGP + 1>> v = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  std::array<double, NEGP + 1>& operator[](int M) { return v[M]; }
  const std::array<double, NEGP + 1>& operator[](int M) const { return v[M]; }
};

// The tables of one charged kind (electrons or positrons).
struct ChargedTables {
  GridTable CSTP;   // collision stopping power, eV/cm (linear)
  GridTable RSTP;   // radiative stopping power, eV/cm (linear)
  GridTable SEHIN;  // ln hard inelastic inverse mean free path (1/cm)
  GridTable SEHBR;  // ln hard bremsstrahlung inverse mean free path
  GridTable SEISI;  // ln inner-shell ionisation inverse mean free path
  GridTable SEHAP;  // ln annihilation inverse mean free path (positrons only)
  GridTable SETOT;  // ln total hard inverse mean free path
  GridTable SEAUX;  // ln auxiliary table (empty value everywhere)
  GridTable W1;     // ln soft stopping power (eV/cm), or -100 when absent
  GridTable W2;     // ln soft energy straggling (eV^2/cm), or -100 when absent
  GridTable DW1;    // soft-loss correction d1 (1/eV), linear; entry NEGP is 0
  GridTable DW2;    // soft-loss correction d2 (1/eV), linear; entry NEGP is 0
};

struct CrossSectionTables {
  ChargedTables electron;  // KPAR 1
  ChargedTables positron;  // KPAR 3
  // The tables of a charged kind: KPAR 1 electrons, otherwise positrons.
  ChargedTables& kind(int KPAR) { return KPAR == 1 ? electron : positron; }
  const ChargedTables& kind(int KPAR) const { return KPAR == 1 ? electron : positron; }
};

}  // namespace engine
