// Elastic scattering of electrons and positrons in the mixed scheme:
// deflections above a per-material, per-energy cut-off are hard and
// sampled one by one; the smaller ones are lumped into the soft transport
// coefficients used by the artificial soft event.
//
// Start-up: EELXS reads the elastic cross-section block (total and
// transport cross sections) and builds the hard mean free paths, the soft
// transport coefficients and the three parameters of the analytical
// angular model on the energy grid; EELdR reads the TORVEX differential
// cross sections, builds a RITA table of the angular distribution at every
// grid energy up to 9.99999e7 eV and recomputes the hard mean free paths
// and soft transport coefficients there from the tabulated distribution.
// Transport: sample_hard_elastic gives the hard deflection, from the RITA
// tables below the material's limit ELIM and from ELANG above it.
//
// Indices are 1-based as the tables number them: materials 1..MAXMAT,
// grid energies 1..NEGP, database energies 1..96, angles 1..606 (element 0
// unused). Energies in eV, lengths in cm, cross sections in cm^2.
#pragma once

#include <array>
#include <cstdint>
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

// Sizes of the TORVEX database: energies (50 eV to 100 MeV, 15 per decade)
// and angles (0 to 180 degrees).
constexpr int NEDB = 96;
constexpr int NADB = 606;
// Grid points of each per-energy RITA table of the angular distribution.
constexpr int NPEL = 128;
// Highest grid energy that gets a tabulated angular distribution (eV).
constexpr double kElasticTabulatedEmax = 9.99999e7;
// Data points of the elastic cross-section block the tables can hold.
constexpr int NEXS = 200;

// What the stopping-power table builder hands the elastic readers for the
// material being loaded, per particle kind at the grid energies 1..NEGP:
// STP the total (collision + radiative) stopping power (eV/cm), T1 and T2
// the soft inelastic transport coefficients n_mol c_col T (1/cm, linear).
// The builder bound to MaterialReaders::stopping_tables fills it; EELXS
// and EELdR of the same material read it (they run right after it).
struct ElasticKindInput {
  std::array<double, NEGP + 1> STP{};
  std::array<double, NEGP + 1> T1{};
  std::array<double, NEGP + 1> T2{};
};
struct ElasticInputs {
  ElasticKindInput electron;
  ElasticKindInput positron;
};

// Interval i of an angular RITA table, with everything its rational
// inverse reads next to each other: its ends X(i) and X(i+1), its
// probability F(i) and the coefficients A(i), B(i), C(i). One interval
// fills one 64-byte cache line (and its index scales by a shift).
struct alignas(64) ElasticRitaInterval {
  double X = 0.0;
  double Xnext = 0.0;
  double F = 0.0;
  double A = 0.0;
  double B = 0.0;
  double C = 0.0;
};

// The bisection bracket ITL(i)..ITU(i) of guide bin i.
struct ElasticRitaGuide {
  std::int32_t ITL = 0;
  std::int32_t ITU = 0;
};

// One RITA table of the angular distribution in mu = (1 - cos theta)/2 on
// [0, 1]: the working RITA table cut to its NPEL points. A sample reads the
// guide of its bin, bisects the cumulative probabilities PAC(i) (kept
// apart, so that the search reads as few cache lines as it can) and
// inverts within one interval.
struct ElasticRita {
  int NP = 0;  // 0: no table at this grid energy
  int NPM1 = 0;
  std::array<double, NPEL + 1> PAC{};                  // points 1..NP
  std::array<ElasticRitaGuide, NPEL + 1> guide{};      // bins 1..NP
  std::array<ElasticRitaInterval, NPEL + 1> interval{};  // intervals 1..NP-1
};

// The elastic tables of one particle kind, indexed [M][i] (material
// 1..MAXMAT, grid energy 1..NEGP).
struct ElasticKindTables {
  using PerEnergy = std::array<std::array<double, NEGP + 1>, MAXMAT + 1>;
  // ln(n_mol sigma_h): logarithm of the hard elastic inverse mean free
  // path (1/cm), read by the free flight and the total hard table.
  PerEnergy hard_imfp_ln{};
  // Analytical model: ln A, B and the cut-off probability P_c.
  PerEnergy ln_a{};
  PerEnergy b{};
  PerEnergy pc{};
  // Soft transport coefficients T1, T2 (elastic + soft inelastic): ln T
  // (T floored at 1e-35), or -100 both where soft deflection is absent.
  PerEnergy soft_t1_ln{};
  PerEnergy soft_t2_ln{};
  // Cumulative probability of the hard cut-off in the tabulated
  // distribution, P_d (grid energies 1..nlast).
  PerEnergy pd{};
  // Below elim (eV) hard deflections come from the RITA tables.
  std::array<double, MAXMAT + 1> elim{};
  // Last grid energy index with a RITA table (0: none).
  std::array<int, MAXMAT + 1> nlast{};
  // rita[M][i], i = 1..NEGP; sized when material M is loaded (entries
  // above nlast keep NP = 0).
  std::array<std::vector<ElasticRita>, MAXMAT + 1> rita{};
};

struct ElasticTables {
  ElasticKindTables electron;
  ElasticKindTables positron;
};

// The tables of particle kind KPAR (1 electron, 3 positron; anything else
// is taken as a positron).
inline const ElasticKindTables& elastic_kind(const ElasticTables& t, int KPAR) {
  return KPAR == 1 ? t.electron : t.positron;
}
inline ElasticKindTables& elastic_kind(ElasticTables& t, int KPAR) {
  return KPAR == 1 ? t.electron : t.positron;
}

// The TORVEX database of the material being loaded and the work area of
// DCSEL/DCSPDF. Lives only while EELdR runs (about 5 MB, on the heap).
struct ElasticDatabase {
  // Fixed grids: energies ET (eV) and ln ET; angles TH (degrees), mu and
  // ln mu (mu(1) = 1e-35).
  std::array<double, NEDB + 1> ET{};
  std::array<double, NEDB + 1> ETL{};
  std::array<double, NADB + 1> TH{};
  std::array<double, NADB + 1> XMU{};
  std::array<double, NADB + 1> XMUL{};
  struct Kind {
    // DCS(k, l) at index k*(NADB+1)+l (cm^2/sr), as read.
    std::vector<double> DCS = std::vector<double>((NEDB + 1) * (NADB + 1));
    std::array<double, NEDB + 1> CS0{};
    std::array<double, NEDB + 1> CS1{};
    std::array<double, NEDB + 1> CS2{};
    // Natural cubic splines in ln E of ln DCS at each angle l (index
    // l*(NEDB+1)+k) and of ln CS0; built once after the groups are read.
    std::vector<double> SA = std::vector<double>((NADB + 1) * (NEDB + 1));
    std::vector<double> SB = std::vector<double>((NADB + 1) * (NEDB + 1));
    std::vector<double> SC = std::vector<double>((NADB + 1) * (NEDB + 1));
    std::vector<double> SD = std::vector<double>((NADB + 1) * (NEDB + 1));
    std::array<double, NEDB + 1> CA{};
    std::array<double, NEDB + 1> CB{};
    std::array<double, NEDB + 1> CC{};
    std::array<double, NEDB + 1> CD{};
  };
  Kind electron;
  Kind positron;
  // Work area: the distribution at the energy last prepared by DCSEL (its
  // values and their logarithms at the 606 angles) and sigma0 there.
  std::array<double, NADB + 1> DCSI{};
  std::array<double, NADB + 1> DCSIL{};
  double CSI = 0.0;
};

// Builds the fixed energy and angle grids of the database (step 1 of
// EELdR). No I/O, no random numbers.
void elastic_database_grids(ElasticDatabase& db);

// Fits the splines in ln E of one kind's distributions (IEL -1 electrons,
// else positrons) after its 96 groups are in db. Stops as SPLINE does.
void elastic_database_splines(platform::Io& io, ElasticDatabase& db, int IEL);

// EELa0: parameters of the analytical angular model at one energy from
// the total and transport cross sections XS0, XS1, XS2 (cm^2) and the hard
// cross section XSH (in/out: may be raised). Out: A, B, the cut-off
// probability RNDC, the soft transport cross sections XS1S, XS2S (cm^2).
// Stops through HALTMSG: "EELa0. Negative total cross section." (XS0 < 0),
// "EELa0. Inconsistent arguments." (first moment negative or second above
// the first; two detail lines on the message log before). No random
// numbers.
void EELa0(platform::Io& io, double XS0, double XS1, double XS2, double& XSH, double& A, double& B,
           double& RNDC, double& XS1S, double& XS2S);

// EELXS: reads the elastic cross-section block of material M from channel
// IRD (a count in columns 61-64, then free-format records E, sigma0..2 of
// electrons, sigma0..2 of positrons) and fills, for both kinds at all grid
// energies, hard_imfp_ln, ln_a, b, pc, soft_t1_ln and soft_t2_ln of M.
// Uses comp.VMOL/RHO of M, mp.C1/C2 of M, the grid energies and the
// stopping powers and soft inelastic T1, T2 of `in`. Report on IWR when
// INFO >= 2 (data echo) and INFO >= 3 (tables). Stops: "EELXS. Too many
// data points." (more than NEXS), SPLINE's (fewer than 4 points, energies
// not increasing), EELa0's; unreadable records are the record layer's
// input error. No random numbers.
void EELXS(platform::Io& io, ElasticTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, const MaterialParams& mp, const ElasticInputs& in, int M,
           int IRD, int IWR, int INFO);

// EELdR: reads the TORVEX block of material M from channel IRD (electrons
// then positrons: a title record, 96 groups of a header and 606 values)
// and, for each kind at the grid energies 1..nlast (E <= 9.99999e7 eV),
// builds the RITA tables, pd, and the tabulated values of hard_imfp_ln,
// soft_t1_ln and soft_t2_ln; sets elim and nlast. Same inputs as EELXS,
// which must have run for M first. Report on IWR when INFO >= 3 (tables)
// and INFO >= 4 (data echo). Stops through HALTMSG (after a line on IWR):
// "EELdR. Error reading electron elastic DCS data." (wrong kind flag, or
// an energy more than 0.1 eV off the fixed list), "EELdR. Electron cross
// section data are corrupt." (moments off the header by more than 1e-4),
// and the same two for positrons; RMOMX's and DCSEL's stops. No random
// numbers.
void EELdR(platform::Io& io, ElasticTables& t, const MaterialComposition& comp,
           const EnergyGrid& grid, const MaterialParams& mp, const ElasticInputs& in, int M,
           int IRD, int IWR, int INFO);

// DCSEL: fills the work area of db with the distribution at energy E (eV)
// of kind IEL (-1 electrons, else positrons) and CSI = sigma0(E), by the
// splines in ln E. Stops through HALTMSG with "DCSEL. Energy out of
// range." (after " Error in DCSEL0: Energy out of range." on the message
// log) when E < 49.999 eV or E > 1.0001e8 eV.
void DCSEL(platform::Io& io, ElasticDatabase& db, double E, int IEL);

// DCSPDF: the distribution of the work area at mu (clamped to [1e-35,
// 0.999999999999]), interpolated linearly in ln DCS against ln mu.
double DCSPDF(const ElasticDatabase& db, double mu);

// ELANG: mu = (1 - cos theta)/2 of a hard deflection of the analytical
// model with parameters A, B and cut-off probability RNDC. Draws one
// UNIRAND when B >= 0, two when B < 0. Hot path: no allocation, no I/O.
double ELANG(double A, double B, double RNDC, RngSeeds& seeds);

// The angular RITA table of the working RITA table T (at most NPEL
// points).
void elastic_rita_from(const RitaTable& T, ElasticRita& out);

// Inverse of an angular RITA table at the uniform number xi in [0, 1]
// (guide bins, bisection on PAC, rational inverse), as rita_sample on the
// table it was made from. Draws nothing.
double elastic_rita_sample(const ElasticRita& T, double xi);

// Hard elastic deflection of a particle of kind KPAR (1 electron, 3
// positron) with energy E (eV) in material M, at the current grid position
// of g (ECBIN, ECFRAC set by set_current_energy for E). Returns mu =
// (1 - cos theta)/2; the caller sets CDT = 1 - 2 mu, draws the azimuth and
// turns the direction.
// E < elim(M): draw u1, take grid energy ECBIN+1 when u1 < ECFRAC, else
// ECBIN; c = pd interpolated linearly at the grid position; draw u2 and
// invert that table at c + u2 (1 - c): two draws. Otherwise ELANG with
// exp of ln A, B and P_c interpolated linearly: one or two draws.
// Hot path: no allocation, no I/O.
double sample_hard_elastic(const ElasticTables& t, const EnergyGrid& g, int KPAR, int M, double E,
                           RngSeeds& seeds);

// Binds EELXS and EELdR into `r`, capturing references to the tables, the
// inputs filled by the stopping-power builder and the engine data areas.
void bind_elastic(MaterialReaders& r, ElasticTables& t, const ElasticInputs& in,
                  const MaterialComposition& comp, const EnergyGrid& grid,
                  const MaterialParams& mp);

}  // namespace engine
