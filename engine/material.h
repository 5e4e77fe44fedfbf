// What the engine keeps of each material data file it loads: the
// composition, the electronic structure (oscillators and Compton shells)
// and the derived molecular quantities; the two tabulated blocks that the
// table builders use once (stopping powers, Compton and pair-production
// cross sections); and the calls into the block readers and table builders
// that load the rest of a file.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/material_params.h"

namespace platform {
class Io;
}

namespace engine {

// Capacities of one material's composition blocks.
constexpr int MAXEL = 30;    // elements per molecule
constexpr int NOM = 128;     // oscillators
constexpr int NOCO = 128;    // Compton shells
constexpr int NSPD = 200;    // data points of the stopping-power block
constexpr int NCPD = 200;    // data points of the Compton and pair block

// Per material M = 1..MAXMAT (index 0 unused); inner indices 1-based too.
// Energies in eV, densities in g/cm^3, volumes in cm^3.
struct MaterialComposition {
  std::array<std::string, MAXMAT + 1> NAME{};      // 62 characters, blank-padded
  std::array<double, MAXMAT + 1> RHO{};            // mass density
  std::array<int, MAXMAT + 1> NELEM{};             // elements in the molecule
  std::array<std::array<int, MAXEL + 1>, MAXMAT + 1> IZ{};       // atomic numbers
  std::array<std::array<double, MAXEL + 1>, MAXMAT + 1> STF{};   // atoms per molecule
  std::array<double, MAXMAT + 1> ZT{};     // Z_mol, electrons per molecule
  std::array<double, MAXMAT + 1> AT{};     // A_mol, molecular weight (g/mol)
  std::array<double, MAXMAT + 1> VMOL{};   // n_mol, molecules per cm^3
  std::array<double, MAXMAT + 1> OP2{};    // square of the plasma energy (eV^2)
  std::array<double, MAXMAT + 1> EXPOT{};  // mean excitation energy

  // Oscillators: strength (electrons per molecule), ionisation energy U
  // (0 for the conduction band), resonance energy W, element Z, shell.
  std::array<int, MAXMAT + 1> NOSC{};
  std::array<std::array<double, NOM + 1>, MAXMAT + 1> F{};
  std::array<std::array<double, NOM + 1>, MAXMAT + 1> UI{};
  std::array<std::array<double, NOM + 1>, MAXMAT + 1> WRI{};
  std::array<std::array<int, NOM + 1>, MAXMAT + 1> KZ{};
  std::array<std::array<int, NOM + 1>, MAXMAT + 1> KS{};

  // Compton shells: electrons, ionisation energy U, J(0) x 137.03599911,
  // element Z, shell.
  std::array<int, MAXMAT + 1> NOSCCO{};
  std::array<std::array<double, NOCO + 1>, MAXMAT + 1> FCO{};
  std::array<std::array<double, NOCO + 1>, MAXMAT + 1> UICO{};
  std::array<std::array<double, NOCO + 1>, MAXMAT + 1> FJ0{};
  std::array<std::array<int, NOCO + 1>, MAXMAT + 1> KZCO{};
  std::array<std::array<int, NOCO + 1>, MAXMAT + 1> KSCO{};

  // Lowest energy of the x rays and Auger electrons emitted in M:
  // min(EABS(1,M), EABS(2,M)) after MRINIT's clamps.
  std::array<double, MAXMAT + 1> ERLXMIN{};
  // 1: soft radiative losses are simulated in M (MaterialParams::WCR >= 0
  // as clamped by MRINIT); 0: switched off. MaterialParams::WCR then holds
  // the working value, never below 10 eV.
  std::array<int, MAXMAT + 1> SOFTRAD{};
};

// The stopping-power block of the material being loaded, as read (energies
// eV, stopping powers MeV cm^2/g); points 1..N.
struct StoppingPowerData {
  int N = 0;
  std::array<double, NSPD + 1> E{};
  std::array<double, NSPD + 1> ECOL{};  // electrons, collision
  std::array<double, NSPD + 1> ERAD{};  // electrons, radiative
  std::array<double, NSPD + 1> PCOL{};  // positrons, collision
  std::array<double, NSPD + 1> PRAD{};  // positrons, radiative
};

// The Compton and pair-production block of the material being loaded, as
// read (energies eV, cross sections cm^2 per molecule); points 1..N.
struct PhotonCrossSectionData {
  int N = 0;
  std::array<double, NCPD + 1> E{};
  std::array<double, NCPD + 1> COMPTON{};
  std::array<double, NCPD + 1> PAIR{};     // nuclear field
  std::array<double, NCPD + 1> TRIPLET{};  // electron field
};

// The calls that MRINIT and MRMATR make into the per-element stores, the
// block readers and the table builders of the other mechanisms. Each block
// reader gets the material M (1-based), the material-file channel IRD, the
// report channel IWR and the verbosity level INFO, reads its block and
// leaves the file at the first record of the next block; the owner of the
// tables binds them (capturing its tables) at start-up. A default-made
// MaterialReaders has every reader absent: it reads nothing and builds
// nothing, which loads a file holding only the blocks that MRMATR reads.
struct MaterialReaders {
  using Reader = std::function<void(platform::Io&, int M, int IRD, int IWR, int INFO)>;

  // MRINIT, before the first material: empties the per-element stores of
  // inner-shell ionisation, photoabsorption and relaxation.
  std::function<void()> preset_element_tables = [] {};

  // Relaxation block of element IEL (1..NELEM(M), composition order) of M.
  std::function<void(platform::Io&, int M, int IEL, int IRD, int IWR, int INFO)> RELAXR =
      [](platform::Io&, int, int, int, int, int) {};
  Reader EBRR = [](platform::Io&, int, int, int, int) {};
  Reader BRAR = [](platform::Io&, int, int, int, int) {};
  // After the stopping-power block: stopping-power corrections, electron
  // and positron tables, annihilation, soft tables.
  std::function<void(platform::Io&, int M, int IWR, const StoppingPowerData&)> stopping_tables =
      [](platform::Io&, int, int, const StoppingPowerData&) {};
  Reader EELXS = [](platform::Io&, int, int, int, int) {};
  Reader EELdR = [](platform::Io&, int, int, int, int) {};
  Reader ESIaR = [](platform::Io&, int, int, int, int) {};
  Reader PSIaR = [](platform::Io&, int, int, int, int) {};
  // After PSIaR: inner-shell ionisation tables, total hard and auxiliary
  // tables, hard-IMFP maximum warnings, soft-loss corrections.
  std::function<void(platform::Io&, int M, int IWR)> hard_tables = [](platform::Io&, int, int) {};
  Reader GRAaR = [](platform::Io&, int, int, int, int) {};
  // After the Compton and pair-production block: Compton, pair and
  // triplet tables.
  std::function<void(platform::Io&, int M, const PhotonCrossSectionData&)> photon_tables =
      [](platform::Io&, int, const PhotonCrossSectionData&) {};
  Reader GPHaR = [](platform::Io&, int, int, int, int) {};
  // Last, after GPHaR: pair-production parameters, photon auxiliary table.
  std::function<void(platform::Io&, int M)> pair_parameters = [](platform::Io&, int) {};
};

}  // namespace engine
