// Inner-shell ionisation by electron and positron impact: the per-element
// cross-section blocks of the material data file (ESIaR, PSIaR), their
// logarithmic tables on the energy grid, the per-material inverse mean
// free path of the mechanism, and the choice of the ionised element and
// shell at an ionising event (SHELLSEL).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "engine/energy_grid.h"
#include "engine/material.h"
#include "engine/particle.h"
#include "engine/relax.h"
#include "engine/rng.h"

namespace platform {
class Io;
}

namespace engine {

constexpr int NRP = 8000;     // entries per shell column of one particle kind
constexpr int NSESI = 16;     // shells per element (K..N7)

// ln sigma that stands for a vanishing cross section (exp < 1e-35).
constexpr double kLnSigmaZero = -80.6;

// One particle kind's tables. Element Z (1..99) occupies the NEGP
// consecutive entries IESIF(Z) .. IESIF(Z)+NEGP-1 of every shell column,
// entry IESIF(Z)+i-1 at grid energy i, holding ln sigma (sigma in cm^2).
struct IonisationTables {
  std::array<int, NZREL + 1> NSESH{};  // shells kept (0: none)
  std::array<int, NZREL + 1> IESIF{};  // first entry of Z's block (0: not read)
  // XESI[s][j]: shells 1..NSESI, entries 1..NRP (index 0 unused).
  std::vector<std::array<double, NSESI + 1>> XESI =
      std::vector<std::array<double, NSESI + 1>>(NRP + 1, filled());
  int NCUR = 0;  // entries used per column

  // ln sigma of shell s of Z at grid index i (1..NEGP); Z must be read.
  double at(int Z, int s, int i) const { return XESI[static_cast<std::size_t>(IESIF[Z] + i - 1)][s]; }

 private:
  static std::array<double, NSESI + 1> filled() {
    std::array<double, NSESI + 1> a;
    a.fill(kLnSigmaZero);
    return a;
  }
};

// Both kinds.
struct InnerShellTables {
  IonisationTables electron;  // ESIaR
  IonisationTables positron;  // PSIaR
};

// The inner-shell part of MRINIT's preset: no element read, every entry
// -80.6, counters 0 (as a fresh InnerShellTables{}), without reallocating.
void preset_ionisation(InnerShellTables& t);

// ESIaR (electrons) / PSIaR (positrons): read the blocks of all elements
// of material M (composition order) from channel IRD, positioned at the
// first header record; leave the channel at the record after them.
// Needs rt (shell ionisation energies of the elements, read earlier in the
// file), comp (the elements of M) and grid (EGLN). Trailing shells bound by
// less than 50 eV are dropped (never the first). An element read before
// (by an earlier material) gets its kept-shell count rewritten but keeps
// its table. INFO >= 2: header line and the data of the kept shells on IWR.
// Stops (message log and console, no further text; "PSIaR." for
// positrons): "ESIaR. Corrupt material data file." (atomic number not that
// of the element, or a negative count), "ESIaR. Too many data points."
// (more than 850 energies; positrons 800), "ESIaR. Too many shells." (more
// than 16), "ESIaR. Insufficient memory storage." (after two lines on IWR
// and the log: a 41st element). No random numbers.
void ESIaR(platform::Io& io, IonisationTables& t, const RelaxationTables& rt,
           const MaterialComposition& comp, const EnergyGrid& grid, int M, int IRD, int IWR,
           int INFO);
void PSIaR(platform::Io& io, IonisationTables& t, const RelaxationTables& rt,
           const MaterialComposition& comp, const EnergyGrid& grid, int M, int IRD, int IWR,
           int INFO);

// Sets readers.ESIaR and readers.PSIaR to the readers above on t.electron
// and t.positron (everything captured by reference). The preset and the
// per-material table (inner_shell_imfp) are left to the caller to combine.
void bind_ionise(MaterialReaders& readers, InnerShellTables& t, const RelaxationTables& rt,
                 const MaterialComposition& comp, const EnergyGrid& grid);

// The per-material table of the mechanism for one particle kind: at each
// grid energy E_i (i = 1..NEGP) ln max(n_mol * sum, 1e-35), the sum over
// the elements of M of atoms per molecule times the cross sections of the
// kept shells with ERLXMIN(M) < U < E_i that exceed 1.1e-35. out needs
// NEGP+1 entries (1-based; entry 0 untouched). No random numbers.
void inner_shell_imfp(const IonisationTables& t, const RelaxationTables& rt,
                      const MaterialComposition& comp, const EnergyGrid& grid, int M,
                      std::span<double> out);

// SHELLSEL: the element IZ and shell IS (1-based) of the vacancy of an
// ionising event of a particle of energy p.E in material p.MAT, from the
// tables t of its kind (the electron tables; INTERACT passes the positron
// tables for a positron). Uses grid.ECBIN and grid.ECFRAC (set for p.E).
// Candidates are the kept shells with ERLXMIN < U < E, cross section
// (ln-interpolated between ECBIN and ECBIN+1) above 1.1e-35, weighted by
// atoms per molecule; one UNIRAND and a bisection pick one. No candidate:
// IZ = IS = 0 and no random number drawn. Hot path: no allocation, no I/O.
void SHELLSEL(const IonisationTables& t, const RelaxationTables& rt,
              const MaterialComposition& comp, const EnergyGrid& grid, const ParticleState& p,
              RngSeeds& seeds, int& IZ, int& IS);

}  // namespace engine
