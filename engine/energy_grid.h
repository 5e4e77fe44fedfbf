// The engine's logarithmic energy grid of NEGP energies and the
// interpolation state of the current particle's energy.
#pragma once

#include <array>

namespace engine {

// Number of grid energies.
constexpr int NEGP = 200;

struct EnergyGrid {
  // Grid energies (eV) and their natural logarithms, 1-based (1..NEGP).
  std::array<double, NEGP + 1> EGE{};
  std::array<double, NEGP + 1> EGLN{};
  double EGLNLO = 0.0;  // ln EGLO
  double EGRCP = 0.0;   // 1 / (logarithmic step)
  // Current-energy state, set at every free flight.
  double ECLN = 0.0;    // ln E
  double ECPOS = 0.0;   // 1 + (ECLN - EGLNLO) * EGRCP
  int ECBIN = 0;        // integer part of ECPOS (1..NEGP-1 inside the grid)
  double ECFRAC = 0.0;  // ECPOS - ECBIN
  double EGLO = 0.0;    // first grid energy, 0.99999 * EMIN (eV)
  double EGHI = 0.0;    // last grid energy, 1.00001 * EMAX (eV)
  double EMIN = 0.0;    // lowest energy of the simulation, >= 50 eV
};

}  // namespace engine
