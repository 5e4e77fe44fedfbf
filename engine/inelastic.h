// Inelastic collisions of electrons and positrons in the Sternheimer-
// Liljequist generalised-oscillator-strength model: every material is a
// set of oscillators (strength f, ionisation energy U, resonance energy W;
// U = 0 marks the conduction band) read by MRMATR into MaterialComposition.
//
// Start-up half: the integrated cross sections of one oscillator (EINXS1,
// PINXS1) and of a material (EINXS, PINXS) at one energy, hard (energy loss
// above the cut-off WCC) and soft (loss up to WCC), with the density-effect
// correction. The table builder of the material loader calls them at the
// grid energies and at the data energies of the stopping-power block.
//
// Transport half: the hard-collision samplers EINEL (electrons, Moller
// close collisions) and PINEL (positrons, Bhabha close collisions), which
// read the oscillator-selection tables and the density-effect table of
// InelasticTables.
//
// Units: energies in eV, cross sections in cm^2 (total), eV cm^2
// (stopping) and eV^2 cm^2 (straggling), per molecule. Materials 1-based.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "engine/energy_grid.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/rng.h"

namespace platform {
class Io;
}

namespace engine {

// Physical constants of the inelastic model (eV, eV cm^2).
constexpr double kInelMec2 = 510998.918;                    // m c^2
constexpr double kInelTwoMec2 = 1021997.836;                // 2 m c^2
constexpr double kInelMec2Sq = 261119894197.17072;          // (m c^2)^2
constexpr double kInelRmec2 = 1.9569513061082451e-06;       // 1/(m c^2)
constexpr double kInelRtwoMec2 = 9.7847565305412256e-07;    // 1/(2 m c^2)
constexpr double kInelPielr2 = 2.5495494084549067e-19;      // 2 pi r_e^2 m c^2

// The oscillator index returned by EINEL/PINEL when no collision happens.
constexpr int kNoOscillator = NOM;

// Tables read by the samplers, one set for the run. Filled once at start-up
// by the material loader's table builder, read-only during transport:
//  - DEL[M][i]: density-effect correction of material M at grid energy i
//    (the DELTA output of EINXS at EGE(i)); one table for both particles.
//  - the oscillator-selection tables of electrons and positrons: for
//    material M, grid energy i and oscillator k = 1..NOSC(M), the cumulative
//    probability P(M,i,k) = (sum_{j<k} f_j H0_j) / (sum_{j<=n} f_j H0_j),
//    with f_j H0_j the per-oscillator hard total cross sections of EINXS
//    (electrons) or PINXS (positrons) at EGE(i), i.e. InelasticScratch::FH0.
//    P(M,i,1) = 0; all entries 1.0 when the total does not exceed 1e-35.
//    store_oscillator_selection fills one (M, i) row from a scratch block.
// All indices are 1-based (M 1..MAXMAT, i 1..NEGP, k 1..NOM); the selection
// tables hold MAXMAT x NEGP x NOM reals each, allocated once here.
struct InelasticTables {
  std::array<std::array<double, NEGP + 1>, MAXMAT + 1> DEL{};

  std::vector<double> EINAC = std::vector<double>(kSelSize, 1.0);
  std::vector<double> PINAC = std::vector<double>(kSelSize, 1.0);

  // Entry P(M,i,k) of the electron (EINAC) or positron (PINAC) table.
  double& ein(int M, int i, int k) { return EINAC[at(M, i, k)]; }
  double ein(int M, int i, int k) const { return EINAC[at(M, i, k)]; }
  double& pin(int M, int i, int k) { return PINAC[at(M, i, k)]; }
  double pin(int M, int i, int k) const { return PINAC[at(M, i, k)]; }

  static constexpr std::size_t kSelSize = std::size_t{MAXMAT} * NEGP * NOM;
  // Row-major (M, i, k), the oscillators of one (M, i) contiguous.
  static std::size_t at(int M, int i, int k) {
    return (static_cast<std::size_t>(M - 1) * NEGP + static_cast<std::size_t>(i - 1)) * NOM +
           static_cast<std::size_t>(k - 1);
  }
};

// Per-oscillator results of one call of EINXS or PINXS (k = 1..NOSC(M),
// entry 0 unused): f_k H0_k, f_k H1_k, f_k H2_k (hard), f_k S0_k, f_k S1_k,
// f_k S2_k (soft), 2 f_k R1_k (FT1) and 6 f_k (R1_k - R2_k) (FT2).
struct InelasticScratch {
  std::array<double, NOM + 1> FH0{}, FH1{}, FH2{};
  std::array<double, NOM + 1> FS0{}, FS1{}, FS2{};
  std::array<double, NOM + 1> FT1{}, FT2{};
};

// The material sums of EINXS/PINXS at one energy: hard total XH0 (cm^2),
// stopping XH1 (eV cm^2), straggling XH2 (eV^2 cm^2); soft XS0, XS1, XS2
// likewise; the first and second soft transport cross sections XT1, XT2
// (cm^2); and the density-effect correction DELTA used for them.
struct InelasticXS {
  double XH0 = 0.0, XH1 = 0.0, XH2 = 0.0;
  double XS0 = 0.0, XS1 = 0.0, XS2 = 0.0;
  double XT1 = 0.0, XT2 = 0.0;
  double DELTA = 0.0;
};

// Results of one oscillator (EINXS1/PINXS1), all multiplied by
// 2 pi r_e^2 m c^2 / beta^2: hard H0, H1, H2, soft S0, S1, S2, and R0, R1, R2,
// the moments of order 0, 1, 2 of mu = (1 - cos theta)/2 over the soft
// collisions.
struct OscillatorXS {
  double H0 = 0.0, H1 = 0.0, H2 = 0.0;
  double S0 = 0.0, S1 = 0.0, S2 = 0.0;
  double R0 = 0.0, R1 = 0.0, R2 = 0.0;
};

// The shared block of the angular integrands EINMUDCS/PINMUDCS, set by
// EINXS1/PINXS1 before each integration: kinetic energy E, upper energy EC
// of close collisions, c^2 p^2 = E (E + 2 m c^2) (CPS), the exchange
// coefficient A = (E/(E + m c^2))^2 (Moller) or the Bhabha coefficients
// B1..B4, and the moment order MOM (0, 1, 2).
struct MuDcsBlock {
  double E = 0.0, EC = 0.0, CPS = 0.0, A = 0.0;
  double B1 = 0.0, B2 = 0.0, B3 = 0.0, B4 = 0.0;
  int MOM = 0;
};

// Density-effect correction of material M at kinetic energy E (eV), by
// bisection of the oscillators' Fermi equation: 0 when the material has no
// oscillators or when F(0) < ZT/(gamma^2 Omega^2). Reads comp.NOSC, F, WRI,
// ZT, OP2. No random numbers.
double density_effect(const MaterialComposition& comp, int M, double E);

// Angular integrands of soft close collisions at mu in (0, 0.5]:
// (dw/dmu) mu^MOM dsigma/dw (without the factor 2 pi r_e^2 m c^2/beta^2),
// with w(mu) = CPS s/(E s + m c^2), s = 2 mu (1 - mu). EINMUDCS: Moller
// spectrum with upper energy EC; PINMUDCS: Bhabha spectrum.
double EINMUDCS(const MuDcsBlock& b, double RMU);
double PINMUDCS(const MuDcsBlock& b, double RMU);

// EINXS1 / PINXS1: the cross sections of one oscillator (ionisation energy
// UK, 0 for the conduction band; resonance energy WK) for an electron /
// positron of kinetic energy E, with density-effect correction DELTA and
// cut-off WCC (all eV). The soft close angular moments are integrated with
// SUMGA (tolerance 1e-7), whose warnings go to the console of `io`.
// Below the threshold every output is 0. No random numbers.
void EINXS1(platform::Io& io, double E, double UK, double WK, double DELTA, double WCC,
            OscillatorXS& out);
void PINXS1(platform::Io& io, double E, double UK, double WK, double DELTA, double WCC,
            OscillatorXS& out);

// EINXS / PINXS: the density-effect correction and the sums over the
// oscillators of material M (1-based; comp.NOSC, F, UI, WRI, ZT, OP2) at
// kinetic energy E with cut-off WCC (eV): returns the sums in `xs` and the
// per-oscillator products in `scr` (entries 1..NOSC(M)). A material without
// oscillators gives 0 everywhere. No random numbers.
void EINXS(platform::Io& io, const MaterialComposition& comp, double E, double WCC, int M,
           InelasticXS& xs, InelasticScratch& scr);
void PINXS(platform::Io& io, const MaterialComposition& comp, double E, double WCC, int M,
           InelasticXS& xs, InelasticScratch& scr);

// Fills row (M, i) of the electron (KPAR = 1) or positron (KPAR = 3)
// oscillator-selection table from the FH0 entries 1..NOSC of a scratch
// block made by EINXS (KPAR 1) or PINXS (KPAR 3) at grid energy EGE(i).
// Any correction factor common to all oscillators cancels here.
void store_oscillator_selection(InelasticTables& t, int KPAR, int M, int i, int NOSC,
                                const InelasticScratch& scr);

// The density-effect correction at the current energy, as the interaction
// step passes it to EINEL/PINEL: DEL(M,ECBIN) + (DEL(M,ECBIN+1) -
// DEL(M,ECBIN)) ECFRAC, with the grid state of set_current_energy.
inline double density_effect_at(const InelasticTables& t, const EnergyGrid& g, int M) {
  const auto& d = t.DEL[static_cast<std::size_t>(M)];
  const auto b = static_cast<std::size_t>(g.ECBIN);
  return d[b] + (d[b + 1] - d[b]) * g.ECFRAC;
}

// What EINEL/PINEL return: DE energy loss (eV), EP energy after the
// collision (eV), CDT cosine of the projectile's polar deflection, ES
// kinetic energy of the knock-on electron (eV), CDTS cosine of its polar
// angle relative to the projectile's direction before the collision, IOSC
// the oscillator hit (1-based). The members' initialisers are the
// no-collision result, with EP = E set by the sampler.
struct InelasticResult {
  double DE = 0.0;
  double EP = 0.0;
  double CDT = 1.0;
  double ES = 0.0;
  double CDTS = 0.0;
  int IOSC = kNoOscillator;
};

// EINEL / PINEL: a hard inelastic collision of an electron / positron of
// kinetic energy E (eV) in material M (1-based), with the density-effect
// correction DELTA at E (density_effect_at). Reads grid.ECBIN, ECLN, EGLN,
// EGRCP (set by set_current_energy for E), the selection table of the
// particle in `t`, comp.NOSC, F, UI, WRI, KS, ERLXMIN and mp.WCC.
// Returns the collision (InelasticResult). For a K, L or M shell ES is
// DE - U: always in a distant longitudinal collision, otherwise when U
// exceeds ERLXMIN(M). No collision: DE = 0, EP = E, CDT = 1, ES = 0,
// CDTS = 0, IOSC = kNoOscillator (128).
// Random numbers (UNIRAND on rng), in order: none when WCC(M) > E;
// otherwise the grid hop, the oscillator, the collision kind; then two per
// try of the close-collision rejection loop, or, for a distant collision,
// one for the loss on a bound shell and one for the recoil energy of a
// longitudinal collision. No allocation, no I/O.
InelasticResult EINEL(RngSeeds& rng, const InelasticTables& t, const MaterialComposition& comp,
                      const MaterialParams& mp, const EnergyGrid& grid, double E, double DELTA,
                      int M);
InelasticResult PINEL(RngSeeds& rng, const InelasticTables& t, const MaterialComposition& comp,
                      const MaterialParams& mp, const EnergyGrid& grid, double E, double DELTA,
                      int M);

}  // namespace engine
