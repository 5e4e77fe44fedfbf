// Physics models of the material data generator. Energies in eV, lengths
// in cm; cross sections per molecule unless said per atom.
#pragma once

#include <string>
#include <vector>

#include "tools/matgen/atomic.h"

namespace matgen {

constexpr double kMec2 = 510998.918;           // electron rest energy (eV)
constexpr double kAlpha = 1.0 / 137.03599911;  // fine-structure constant
constexpr double kRe = 2.8179403267e-13;       // classical electron radius (cm)
constexpr double kAvogadro = 6.0221415e23;     // the reader's Avogadro number
constexpr double kPi = 3.141592653589793;

struct Constituent {
  int Z = 0;
  double atoms = 0;  // atoms per molecule, as written in the file
  Element el;
};

struct Oscillator {
  double f = 0, U = 0, W = 0;  // strength (electrons/molecule), ionisation and resonance energy (eV)
  int Z = 0, shell = 0;
};

struct Material {
  std::string name;
  double density = 0;  // g/cm³
  double I = 0;        // mean excitation energy (eV)
  std::vector<Constituent> parts;
  std::vector<std::pair<int, double>> conduction;  // (Z, conduction electrons per atom)
  // Derived as the reader derives them (its atomic weights and constants).
  double Zmol = 0, Amol = 0, nmol = 0, omega2 = 0;
  std::vector<Oscillator> osc;
  double ZEQ = 0;  // equivalent atomic number of the bremsstrahlung blocks
};

// The reader's atomic weight of Z (g/mol).
double atomic_weight(int Z);

// Z_mol, A_mol, n_mol and the squared plasma energy, with the reader's formulas.
void derive_composition(Material& m);

// Sternheimer-Liljequist oscillators (Sternheimer, Seltzer & Berger, Phys.
// Rev. B 26 (1982) 6067): one per occupied shell, W = sqrt((a U)² + (2/3)
// (f/Z) Ω²), a conduction-band oscillator W = sqrt(f/Z) Ω for conductors;
// a is solved so that exp(Σ f ln W / Z) = I. `round` maps a value to the
// value the file will hold, so the condition holds for the written values.
void build_oscillators(Material& m, double (*round)(double));

// Fermi density-effect correction of the oscillator model (the reader's
// algorithm), at kinetic energy E.
double density_effect(const Material& m, double E);

// Collision stopping power (MeV cm²/g): Bethe formula with the Rohrlich-
// Carlson terms (ICRU Report 37), density effect of the oscillators, and
// the mean excitation energy modified at low energy after Joy & Luo
// (Scanning 11 (1989) 176), which keeps the formula positive down to 50 eV.
double collision_stopping(const Material& m, double E, bool positron);

// Scaled bremsstrahlung cross section chi(E, kappa) (millibarn), chi =
// beta² W dsigma/dW / ZEQ²: Bethe-Heitler with Thomas-Fermi screening in
// Tsai's form (Rev. Mod. Phys. 46 (1974) 815) at high energies, the
// non-relativistic Bethe-Heitler formula with the Elwert factor at low
// energies, blended in ln E between 0.5 and 5 MeV.
double brems_chi(const Material& m, double E, double kappa);

// Radiative stopping power (MeV cm²/g) from brems_chi; positrons with the
// reader's positron factor.
double radiative_stopping(const Material& m, double E, bool positron);

// Elastic scattering: screened Rutherford cross section with Molière's
// screening parameter (its Coulomb correction held at alpha Z / beta = 1),
// Z(Z+1) for the atomic electrons, and the McKinley-Feshbach spin factor
// (Phys. Rev. 74 (1948) 1759). mu = (1 - cos)/2. The total and transport
// cross sections fall with energy (the positrons' total above 1 MeV
// excepted: it nears the electrons' from below as the forward peak narrows).
double elastic_dcs(const Material& m, double E, double mu, bool positron);  // cm²/sr
void elastic_moments(const Material& m, double E, bool positron, double& s0, double& s1,
                     double& s2);  // total, first and second transport (cm²)

// Inner-shell ionisation per shell (cm²): Lotz's formula (Z. Phys. 206
// (1967) 205) with the kinetic energy in the denominator replaced by
// m v²/2 at relativistic energies.
double lotz(double occupancy, double U, double E);

// Pair production in the nuclear field and triplet production in the
// electron field (cm²/atom): Maximon's expansions of the unscreened Bethe-
// Heitler cross section (J. Res. NBS 72B (1968) 79), less the screening
// reduction of Tsai's Thomas-Fermi functions and the Davies-Bethe-Maximon
// Coulomb correction; triplet from Tsai's electron-field terms.
double pair_cs(int Z, double E);
double triplet_cs(int Z, double E);

}  // namespace matgen
