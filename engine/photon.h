// Photon interactions: the Rayleigh and photoabsorption blocks of the
// material data file (GRAaR, GPHaR) and the tables built from them; the
// Compton, pair and triplet tables and the pair-production parameters of
// each material (photon_tables, pair_parameters); and the four samplers
// that the interaction step calls: RAYLEIGH (ICOL 1), COMPTON (2),
// PHOTOABS (3) and PAIRPROD (4).
//
// Tables are filled once at start-up and read-only during transport.
// Materials are numbered 1..MAXMAT, grid energies 1..NEGP (slot 0 unused),
// atomic numbers 1..99, shells as in the relaxation data (1 K, 2 L1, ...).
// Energies in eV, lengths in cm. The samplers allocate nothing and write
// nothing, except PHOTOABS's warning line on the message log.
//
// The samplers return what the event produced; the interaction step pushes
// the secondaries and runs the relaxation cascade of the vacancy.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "engine/energy_grid.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/rita.h"
#include "engine/rng.h"

namespace platform {
class Io;
}

namespace engine {

// Electron rest energy (eV) as the photon routines write it.
constexpr double kPhotonMec2 = 510998.918;

// ---------------------------------------------------------------------------
// Rayleigh scattering.

constexpr int NQRA = 250;   // momentum-transfer points of the form factor
constexpr int NERA = 1000;  // capacity of the Rayleigh energy grid
constexpr int NPRA = 150;   // points of the RITA table of q^2

struct RayleighTables {
  // Shared by all materials, from the first material's block.
  int NE = 0;                                             // Rayleigh-grid energies
  std::vector<double> QQ = std::vector<double>(NQRA + 1);  // ln q^2, q in m_e c
  double Q2MAX = 0.0;                                     // q^2 of point NQRA
  std::vector<double> ERA = std::vector<double>(NERA + 1);  // ln E
  // Per EnergyGrid index: the Rayleigh-grid interval holding EGE(k) and the
  // upper bisection bound for energies in [EGE(k), EGE(k+1)].
  std::array<int, NEGP + 1> IED{};
  std::array<int, NEGP + 1> IEU{};

  // Per material M.
  // ln of the Rayleigh attenuation coefficient (1/cm) at each ERA point.
  std::vector<std::array<double, NERA + 1>> XSRA =
      std::vector<std::array<double, NERA + 1>>(MAXMAT + 1);
  std::array<double, MAXMAT + 1> FF0{};  // F(0)^2, the first q point's F^2
  // Natural cubic spline of ln F^2 against ln q^2 (SPLINE's power form).
  std::vector<std::array<double, NQRA + 1>> AR = std::vector<std::array<double, NQRA + 1>>(MAXMAT + 1);
  std::vector<std::array<double, NQRA + 1>> BR = std::vector<std::array<double, NQRA + 1>>(MAXMAT + 1);
  std::vector<std::array<double, NQRA + 1>> CR = std::vector<std::array<double, NQRA + 1>>(MAXMAT + 1);
  std::vector<std::array<double, NQRA + 1>> DR = std::vector<std::array<double, NQRA + 1>>(MAXMAT + 1);
  // RITA table of the q^2 density F^2(q^2) on [0, QRMAX(M)], NPRA points.
  std::vector<RitaTable> RITA = std::vector<RitaTable>(MAXMAT + 1);
  std::array<double, MAXMAT + 1> QRMAX{};
  // Cumulative probability of the RITA table up to min(kappa2^2, QRMAX) at
  // each grid energy.
  std::vector<std::array<double, NEGP + 1>> PMAX = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  // Rayleigh bound (1/cm): the largest attenuation over grid interval k
  // (k = 1..NEGP-1; entry NEGP holds the value at the last grid energy).
  std::vector<std::array<double, NEGP + 1>> SGRA = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
};

// ---------------------------------------------------------------------------
// Photoabsorption.

constexpr int NTP = 8000;   // points of the per-element store, all elements
constexpr int NPHD = 1500;  // points of one element's block
constexpr int NSPH = 16;    // shells per element

struct PhotoTables {
  int NPTAB = 0;  // store points used
  // Store points 1..NPTAB: ln E; XPH[i][0] ln of the total cross section,
  // XPH[i][s] of shell s (cm^2), each at least ln 1e-35.
  std::vector<double> EPH = std::vector<double>(NTP + 1);
  std::vector<std::array<double, NSPH + 1>> XPH = std::vector<std::array<double, NSPH + 1>>(NTP + 1);
  // Per atomic number: first and last store point, shell count (0 = not
  // loaded), and the shell ionisation energies U (eV) of the relaxation
  // data, copied when the element is loaded.
  std::array<int, 100> IPHF{};
  std::array<int, 100> IPHL{};
  std::array<int, 100> NPHS{};
  std::array<std::array<double, NSPH + 1>, 100> UPH{};
  // Photoabsorption bound (1/cm) per material and grid interval k =
  // 1..NEGP-1 (entry NEGP: the value at the last grid energy).
  std::vector<std::array<double, NEGP + 1>> SGPH = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
};

// ---------------------------------------------------------------------------
// Compton, pair and triplet tables and pair-production parameters.

struct ComptonPairTables {
  // Logarithmic inverse mean free paths (ln 1/cm) per material and grid
  // energy; -80.6 marks an empty entry; SGAUX is the photon auxiliary table.
  std::vector<std::array<double, NEGP + 1>> SGCO = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  std::vector<std::array<double, NEGP + 1>> SGPP = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  std::vector<std::array<double, NEGP + 1>> SGTR = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  std::vector<std::array<double, NEGP + 1>> SGAUX = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  // Pair production: equivalent atomic number, screening constant 2/R,
  // F0PP1 = 4 ln R, F0PP2 = 4 ln R - 4 f_C (the constant term PAIRPROD uses).
  std::array<double, MAXMAT + 1> ZEQPP{};
  std::array<double, MAXMAT + 1> BCB{};
  std::array<double, MAXMAT + 1> F0PP1{};
  std::array<double, MAXMAT + 1> F0PP2{};
  // Triplet fraction sigma_trip / (sigma_pair + sigma_trip) per grid energy
  // (0 where the triplet table is empty).
  std::vector<std::array<double, NEGP + 1>> TRIPF = std::vector<std::array<double, NEGP + 1>>(MAXMAT + 1);
  // Cumulative occupation of the Compton shells: PTRSH[M][i] = sum of the
  // occupations of shells 1..i-1 over their total, i = 1..NOSCCO+1.
  std::vector<std::array<double, NOCO + 2>> PTRSH = std::vector<std::array<double, NOCO + 2>>(MAXMAT + 1);
};

// All photon tables together, as bind_photon fills them.
struct PhotonTables {
  RayleighTables ray;
  PhotoTables ph;
  ComptonPairTables cp;
};

// U(Z, s): ionisation energy (eV) of shell s (1..30) of element Z as the
// relaxation reader stored it (read at start-up only).
using ShellEnergyFn = std::function<double(int IZ, int IS)>;

// ---------------------------------------------------------------------------
// Readers and table builders (start-up only).

// GRAaR: reads the Rayleigh block of material M from channel IRD and builds
// its tables in `t` (the first material loaded, t.NE == 0, also sets the
// shared grids). Leaves the channel at the next block. IWR and INFO are
// accepted for the reader interface; nothing is written to them.
// Stops: "GRAaR. Too many data points." (NE > NERA or NE < 2); "GRAaR.
// Inconsistent Rayleigh grids." (q or E grid differs from the first
// material's); the RITA errors through HALTMSG ("GRAaR. RITA
// initialisation error.", "GRAaR. RITA interpolation error is too large.",
// detail lines on the message log first); SPLINE's; input errors.
void GRAaR(platform::Io& io, RayleighTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, int M, int IRD, int IWR, int INFO);

// preset of the photoabsorption store (MRINIT, before the first material):
// empties the store and marks every element as not loaded.
void preset_photoabsorption(PhotoTables& t);

// GPHaR: reads the photoabsorption block of material M (one sub-block per
// element, composition order) from channel IRD, appends elements not yet
// in the store, and builds the material's bound SGPH. Shell energies come
// from U (the relaxation data of the same elements, already read).
// Stops (message log and standard output, then a silent stop): "GPHaR.
// Corrupt material data file.", "GPHaR. Too many data points.", "GPHaR.
// Too many shells."; store overflow: two lines on IWR and the log, then
// "GPHaR. Insufficient memory storage." on the log and standard output.
void GPHaR(platform::Io& io, PhotoTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, const ShellEnergyFn& U, int M, int IRD, int IWR, int INFO);

// Compton, pair and triplet tables of material M from the Compton and
// pair-production block `d` (energies strictly increasing). Stops through
// SPLINE when fewer than 4 points take part or two energies are too close.
void photon_tables(platform::Io& io, ComptonPairTables& t, const MaterialComposition& comp,
                   const EnergyGrid& grid, int M, const PhotonCrossSectionData& d);

// Pair-production parameters of material M (after GPHaR), the photon
// auxiliary table, the triplet fraction per grid energy (from the tables of
// photon_tables) and the cumulative Compton-shell occupation table.
void pair_parameters(ComptonPairTables& t, const MaterialComposition& comp, int M);

// Sets r.GRAaR, r.photon_tables, r.GPHaR and r.pair_parameters to the
// routines above on `t`, and chains preset_photoabsorption(t.ph) after
// whatever r.preset_element_tables already does (so the relaxation and
// ionisation presets may be bound before or after, if they chain too).
// Captures references: comp, grid, t and the callable U must outlive r.
void bind_photon(MaterialReaders& r, PhotonTables& t, const MaterialComposition& comp,
                 const EnergyGrid& grid, ShellEnergyFn U);

// ---------------------------------------------------------------------------
// Samplers (transport hot path). `grid` holds the current-energy state
// (ECBIN, ECFRAC) of E, set by set_current_energy.

// RAYLEIGH: for a photon of energy E in material M: IEFF = 1 and CDT the
// cosine of the scattering angle, or IEFF = 0 and CDT = 1 (delta event:
// the bound SGRA exceeded the actual attenuation). Draws: 1 for the event
// test, then per trial 2 (q^2, acceptance) or, below kappa2 = 1e-10, 2
// (cosine, acceptance).
void RAYLEIGH(RngSeeds& seeds, const RayleighTables& t, const EnergyGrid& grid, double E,
              double& CDT, int M, int& IEFF);

// What COMPTON returns: energy transfer DE, scattered photon energy EP and
// polar cosine CDT, electron energy ES and polar cosine CDTS (eV), index
// ISH (1..NOSCCO(M)) of the Compton shell ionised, 0 when none was. The
// members' initialisers are the no-scattering result, with EP = E set by
// the sampler.
struct ComptonResult {
  double DE = 0.0;
  double EP = 0.0;
  double CDT = 1.0;
  double ES = 0.0;
  double CDTS = 1.0;
  int ISH = 0;
};

// COMPTON: an incoherent scattering of a photon of energy E in M.
// Above 5 MeV free-electron Klein-Nishina with shell choice; otherwise the
// impulse approximation with analytical profiles (Doppler broadening).
// Draws: per trial 2 for tau and 1 for its acceptance (+1 shell choice
// above 5 MeV); then below 5 MeV 3 per trial of the momentum. A material
// whose every shell is bound by more than E (never with valid data) gives
// no scattering: DE = ES = 0, EP = E, CDT = CDTS = 1, ISH = 0, no draws.
ComptonResult COMPTON(RngSeeds& seeds, const MaterialComposition& comp, double E, int M);

// PHOTOABS: for a photon of energy E in M: the absorbing element IZ (0 =
// no event: the bound exceeded the actual cross section; then ES = 0, IS
// = 0), the shell IS (17 = no vacancy to relax) and the photoelectron
// energy ES. Writes " WARNING: SGPH is less than the actual mac." on the
// message log (26) each time the bound is below the cross section.
// Draws: 1 for the element, 1 more for the shell when an element is chosen.
void PHOTOABS(platform::Io& io, RngSeeds& seeds, const PhotoTables& t,
              const MaterialComposition& comp, const EnergyGrid& grid, double E, int M,
              double& ES, int& IZ, int& IS);

// What PAIRPROD returns: the electron's kinetic energy EE (eV) and polar
// cosine CDTE, the positron's EP and CDTP, and the vacancy of a triplet
// event (atomic number IZ, shell IS); IZ 0 and IS 30 when there is none.
struct PairResult {
  double EE = 0.0;
  double CDTE = 1.0;
  double EP = 0.0;
  double CDTP = 1.0;
  int IZ = 0;
  int IS = 30;
};

// PAIRPROD: a pair production by a photon of energy E (>= 1.022 MeV) in M
// (EE + EP + 1021997.836 = E). Cosines are 1 for a particle at or below
// its EABS. Draws: 1 (below 1.1 MeV) or 3 per trial for the sharing; 1 per
// particle above its EABS; 0, 1 or 2 for the triplet.
PairResult PAIRPROD(RngSeeds& seeds, const ComptonPairTables& t, const MaterialComposition& comp,
                    const MaterialParams& mp, const EnergyGrid& grid, double E, int M);

// ---------------------------------------------------------------------------
// Pieces exposed for the tests and the free flight.

// The summed photoabsorption table of the merge: abscissas in eV (1-based
// vectors, element 0 unused) and values; A := A + B as GPHaR merges the
// element tables.
void photo_merge(std::vector<double>& XA, std::vector<double>& YA, std::vector<double> XB,
                 std::vector<double> YB);

// ln of the Rayleigh attenuation (1/cm) of M at E (log-log interpolation
// in the Rayleigh grid, bisection between IED/IEU of grid index ECBIN).
double rayleigh_log_attenuation(const RayleighTables& t, const EnergyGrid& grid, double E, int M);

// Total photoabsorption attenuation (1/cm) of M at E from the element store.
double photo_attenuation(const PhotoTables& t, const MaterialComposition& comp, double E, int M);

}  // namespace engine
