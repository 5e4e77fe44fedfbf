// Bremsstrahlung emission by electrons and positrons: the readers of the
// two bremsstrahlung blocks of a material data file (EBRR, the scaled
// energy spectrum; BRAR, the parameters of the photon's angular
// distribution), the integrated radiative cross sections that the material
// tables are built from (EBRXS electrons, PBRXS positrons), and the
// samplers of a hard emission: the photon energy (EBR) and the photon's
// polar cosine relative to the projectile (EBRANG).
//
// Reduced photon energy kappa = W/E (W photon energy, E kinetic energy of
// the projectile). The scaled spectrum chi(E, kappa), in millibarn, gives
// dsigma/dW = (ZEQ^2/beta^2) chi/W. The same tables serve electrons and
// positrons.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/energy_grid.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/rng.h"

namespace platform {
class Io;
}

namespace engine {

// Reduced photon energies of the spectrum tables (kappa_1..kappa_32).
constexpr int NBW = 32;
// Tabulated energies of the spectrum block.
constexpr int NBE = 57;
// Records of the angular block: built-in energies x built-in kappas.
constexpr int NBAE = 6;
constexpr int NBAK = 4;
// Expanded reduced energies of the angular tables: 0, 0.05, ..., 1.
constexpr int NBAX = 21;

// kappa_1..kappa_32 (element 0 unused).
inline constexpr std::array<double, NBW + 1> kBremsKappa = {
    0.0,   1e-12, 0.025, 0.05, 0.075,  0.1,   0.15,   0.2,    0.25,    0.3,     0.35,
    0.4,   0.45,  0.5,   0.55, 0.6,    0.65,  0.7,    0.75,   0.8,     0.85,    0.9,
    0.925, 0.95,  0.97,  0.99, 0.995,  0.999, 0.9995, 0.9999, 0.99995, 0.99999, 1.0};
// Built-in energies (eV) and reduced photon energies of the angular block
// (element 0 unused).
inline constexpr std::array<double, NBAE + 1> kBremsAngE = {0.0, 1e3, 5e3, 1e4, 5e4, 1e5, 5e5};
inline constexpr std::array<double, NBAK + 1> kBremsAngK = {0.0, 0.0, 0.6, 0.8, 0.95};

// Bremsstrahlung tables, filled by EBRR and BRAR while the material files
// are loaded, read-only during transport. Materials M = 1..MAXMAT, grid
// energies i = 1..NEGP, kappa nodes k = 1..NBW; index 0 unused everywhere.
struct BremsTables {
  static constexpr std::size_t kRow = NBW + 1;
  static constexpr std::size_t kSize = (MAXMAT + 1) * (NEGP + 1) * kRow;
  static constexpr std::size_t kAngSize = (MAXMAT + 1) * (NBAE + 1) * (NBAX + 1) * 4;

  // ZEQ^2 of the material (from the spectrum block).
  std::array<double, MAXMAT + 1> zeq2{};
  // chi(M, i, k) in mb; dchi = chi(k+1) - chi(k) (0 at k = 32);
  // cum(M, i, k) = integral from kappa_1 to kappa_k of chi/kappa (chi linear
  // in kappa between nodes); each row (M, i) holds k = 0..32 contiguously.
  std::vector<double> chi_v = std::vector<double>(kSize);
  std::vector<double> dchi_v = std::vector<double>(kSize);
  std::vector<double> cum_v = std::vector<double>(kSize);
  // kappa_c(M, i) = min(WCR(M)/E_i, 1) and the soft part
  // C_c(M, i) = integral from kappa_1 to kappa_c of chi/kappa.
  std::array<std::array<double, NEGP + 1>, MAXMAT + 1> kappa_cut{};
  std::array<std::array<double, NEGP + 1>, MAXMAT + 1> cum_cut{};

  // Angular distribution: speeds beta of the 6 built-in energies (shared
  // by all materials), the 21 expanded reduced energies, and per material,
  // built-in energy interval ie = 1..6 and expanded kappa n = 1..21 the
  // four coefficients c0..c3 of the cubic in beta (c0 + beta (c1 + beta
  // (c2 + beta c3))) of ln(Q1/ZEQ) (ang_q1) and of Q2 (ang_q2); ie = 6
  // continues the spline beyond beta_6 as a straight line.
  std::array<double, NBAE + 1> ang_beta{};
  std::array<double, NBAX + 1> ang_kappa{};
  std::vector<double> ang_q1_v = std::vector<double>(kAngSize);
  std::vector<double> ang_q2_v = std::vector<double>(kAngSize);

  static std::size_t row(int M, int i) {
    return (static_cast<std::size_t>(M) * (NEGP + 1) + static_cast<std::size_t>(i)) * kRow;
  }
  static std::size_t ang(int M, int ie, int n) {
    return ((static_cast<std::size_t>(M) * (NBAE + 1) + static_cast<std::size_t>(ie)) * (NBAX + 1) +
            static_cast<std::size_t>(n)) * 4;
  }
  double& chi(int M, int i, int k) { return chi_v[row(M, i) + static_cast<std::size_t>(k)]; }
  double chi(int M, int i, int k) const { return chi_v[row(M, i) + static_cast<std::size_t>(k)]; }
  double& dchi(int M, int i, int k) { return dchi_v[row(M, i) + static_cast<std::size_t>(k)]; }
  double dchi(int M, int i, int k) const { return dchi_v[row(M, i) + static_cast<std::size_t>(k)]; }
  double& cum(int M, int i, int k) { return cum_v[row(M, i) + static_cast<std::size_t>(k)]; }
  double cum(int M, int i, int k) const { return cum_v[row(M, i) + static_cast<std::size_t>(k)]; }
  // chi(M, i, 0..32) as a 1-based table for RLMOM.
  std::span<const double> chi_row(int M, int i) const { return {chi_v.data() + row(M, i), kRow}; }
  // Coefficient c (0..3) of the cubic of (M, ie, n).
  double& q1(int M, int ie, int n, int c) { return ang_q1_v[ang(M, ie, n) + static_cast<std::size_t>(c)]; }
  double q1(int M, int ie, int n, int c) const { return ang_q1_v[ang(M, ie, n) + static_cast<std::size_t>(c)]; }
  double& q2(int M, int ie, int n, int c) { return ang_q2_v[ang(M, ie, n) + static_cast<std::size_t>(c)]; }
  double q2(int M, int ie, int n, int c) const { return ang_q2_v[ang(M, ie, n) + static_cast<std::size_t>(c)]; }
};

// EBRR: reads the scaled-spectrum block of material M (1..MAXMAT) from
// channel IRD, positioned at the block's header record, and leaves the
// channel at the next block. Needs the finished grid and the working
// WCR(M) (eV, >= 10). Fills t.zeq2(M), chi, dchi, cum, kappa_cut and
// cum_cut of M at every grid energy (chi splined in ln chi against ln E;
// below the first tabulated energy extrapolated linearly from it).
// INFO >= 2: echo of the block on IWR. Stops: N != 57 "EBRR. Inconsistent
// format." (also on the message log); a tabulated energy or chi that is not
// a positive finite number "EBRR. Non-positive energy or cross section."
// (also on the message log); those of SPLINE; an unreadable record.
// No random numbers.
void EBRR(platform::Io& io, BremsTables& t, const EnergyGrid& grid, const MaterialParams& mp, int M,
          int IRD, int IWR, int INFO);

// BRAR: reads the angular block of material M from channel IRD (24 free
// records i j E kappa Q1 Q2) and builds t.ang_beta, t.ang_kappa (shared)
// and the cubics t.q1/t.q2 of M. INFO >= 2: echo on IWR. Stops (each text
// also on the message log): N != 24 "BRAR. Inconsistent data."; a record
// whose indices are out of range, whose E or kappa is 1e-6 or more off the
// built-in value, or a pair (i, j) left without a record: "Corrupt data
// file (mdbrang.m08)." on the message log, then "BRAR. Corrupt data file
// (mdbrang.m08)."; ZEQ or a Q1 that is not a positive finite number, or a
// Q2 that is not finite: "BRAR. Non-positive ZEQ or Q1."; those of SPLINE.
// No random numbers.
void BRAR(platform::Io& io, BremsTables& t, int M, int IRD, int IWR, int INFO);

// Integrated radiative cross sections of an electron (EBRXS) or positron
// (PBRXS) of kinetic energy E (eV) in material M with photon cut-off WCR
// (eV). Sets the grid's current-energy state for E (ECLN = max(ln E,
// EGLNLO)) and interpolates linearly in ECFRAC between the grid rows ECBIN
// and ECBIN+1. Outputs: XH0 hard cross section (cm^2), XH1 hard stopping
// (eV cm^2), XH2 hard straggling (eV^2 cm^2), XS1 soft stopping (eV cm^2),
// XS2 soft straggling (eV^2 cm^2), all per molecule. PBRXS multiplies by the
// positron factor F_p(E, ZEQ). No random numbers; start-up use.
void EBRXS(EnergyGrid& grid, const BremsTables& t, double E, double WCR, int M, double& XH0,
           double& XH1, double& XH2, double& XS1, double& XS2);
void PBRXS(EnergyGrid& grid, const BremsTables& t, double E, double WCR, int M, double& XH0,
           double& XH1, double& XH2, double& XS1, double& XS2);

// The positron factor of PBRXS for energy E (eV) and ZEQ^2 = zeq2.
double positron_brems_factor(double E, double zeq2);

// EBR: photon energy W (eV) of a hard emission by a projectile of energy E
// (eV) in material M; grid.ECBIN / ECFRAC must belong to E. Returns 0 when
// mp.WCR(M) >= E (no random number drawn). Otherwise draws one number for the
// grid row (ECBIN + 1 when it is below ECFRAC), then per attempt one for
// the cumulative position and two per rejection trial, repeating the
// attempt while W < WCR(M). An empty sampling interval writes
// " **** WARNING: EBR. Conflicting end-point values." on the message log
// (the only I/O) and returns kappa_lo E. No allocation.
double EBR(RngSeeds& rng, const BremsTables& t, const EnergyGrid& grid, const MaterialParams& mp,
           platform::Io& io, double E, int M);

// The parameters of the tabulated angular distribution for a projectile
// of energy E (eV, used for E <= 500 keV) emitting a photon of energy W in
// M: A (= Q1/ZEQ interpolated) and the boosted speed beta' in [0,
// 0.999999999]. No random numbers.
void brems_angular_parameters(const BremsTables& t, double E, double W, int M, double& A,
                              double& betap);

// EBRANG: cosine of the photon's polar angle relative to the projectile's
// direction, projectile energy E (eV), photon energy W (eV), material M.
// E > 500 keV: two draws (boosted dipole, cube-root branch when the
// second exceeds 0.75). E <= 500 keV: one draw for the component, then two
// per rejection trial. No allocation, no I/O.
double EBRANG(RngSeeds& rng, const BremsTables& t, double E, double W, int M);

// Sets readers.EBRR and readers.BRAR to the readers above on t; the grid
// and the parameters are read when a file is loaded (after MRINIT has built
// the grid and MRMATR the working WCR). All three must outlive the readers.
void bind_brems(MaterialReaders& readers, BremsTables& t, const EnergyGrid& grid,
                const MaterialParams& mp);

}  // namespace engine
