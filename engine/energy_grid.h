// The engine's logarithmic energy grid of NEGP energies and the
// interpolation state of the current particle's energy.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

// Number of grid energies.
constexpr int NEGP = 200;

// What the free flight and the soft event interpolate at one energy E of a
// particle of kind KPAR in material MAT, kept for the next flight at the
// same energy: most hard events (elastic deflections, delta interactions)
// and every crossing into a body of the same material leave E unchanged,
// and the flight after them would compute the same values again, bit for
// bit. Keyed on the bits of E, MAT and KPAR; `have` tells which groups hold
// values for the key (0: none, the cache is empty). Emptied by EGRID and
// MRINIT; whoever changes a table that the flight reads after a flight has
// been made must empty it too (forget).
struct EnergyCache {
  enum : unsigned {
    kGridState = 1,       // ECLN, ECPOS, ECBIN, ECFRAC
    kProbabilities = 2,   // PICOL: photons 1..4, electrons and positrons 2..6
    kSoftLoss = 4,        // W1, W2 (soft stopping and straggling)
    kSoftDeflection = 8,  // T1, T2 (soft transport coefficients)
  };
  std::uint64_t Ebits = 0;
  int MAT = 0;
  int KPAR = 0;
  unsigned have = 0;
  double ECLN = 0.0, ECPOS = 0.0, ECFRAC = 0.0;
  int ECBIN = 0;
  std::array<double, 7> PICOL{};
  double W1 = 0.0, W2 = 0.0;
  double T1 = 0.0, T2 = 0.0;
  void forget() { have = 0; }
};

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
  // Values at the energy of the last flight (see EnergyCache).
  EnergyCache cache;
};

}  // namespace engine
