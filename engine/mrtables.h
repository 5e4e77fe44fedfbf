// The per-material energy tables of electrons and positrons, built while a
// material data file is read: the stopping-power corrections that make the
// model's collision and radiative stopping powers follow the file's
// tabulated values, the collision and radiative tables, annihilation, the
// soft tables, inner-shell ionisation, the total hard tables with their
// maximum warnings and the soft-loss corrections. Also the binding of every
// mechanism's readers into MaterialReaders.
//
// Units: eV, cm; stopping powers eV/cm, straggling eV^2/cm, inverse mean
// free paths 1/cm. Materials 1..MAXMAT, grid energies 1..NEGP (1-based).
#pragma once

#include <array>
#include <functional>

#include "engine/brems.h"
#include "engine/elastic.h"
#include "engine/energy_grid.h"
#include "engine/inelastic.h"
#include "engine/ionise.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/physics.h"
#include "engine/relax.h"
#include "engine/xs_tables.h"

namespace platform {
class Io;
}

namespace engine {

// pi r_e^2 (cm^2): the scale of the annihilation cross section.
constexpr double kPiRe2 = 2.4946720224316667e-25;

// Correction factors c(E_i), i = 1..NEGP, of one mechanism (collision or
// radiative) of one particle kind. S_tab(E_k) = tab(k) * RHO(M) * 1e6
// (eV/cm) at the data energies sp.E(1..N); model(E) returns the model's
// stopping power n_mol (hard + soft) (eV/cm) at E, smod_grid(i) its value
// at the grid energies. A data energy takes part in the comparison when
// EGLO <= E_k <= EGHI (upper_closed) or EGLO <= E_k < EGHI (otherwise).
// When the largest deviation does not exceed 0.001 %, every factor is 1;
// otherwise c(E_i) = exp(S(ln E_i)) / smod_grid(i), S the natural cubic
// spline of ln S_tab against ln E_k over all N points (SPLINE: stops with
// fewer than 4 points or energies closer than 1e-13 in ln E). A grid energy
// where the model vanishes keeps factor 1. Out: c(1..NEGP). No random
// numbers.
void stopping_correction(platform::Io& io, const StoppingPowerData& sp,
                         const std::array<double, NSPD + 1>& tab, double RHO,
                         const EnergyGrid& grid, bool upper_closed,
                         const std::function<double(double)>& model,
                         const std::array<double, NEGP + 1>& smod_grid,
                         std::array<double, NEGP + 1>& c);

// Annihilation cross section per electron (cm^2) of a positron of kinetic
// energy E (eV; taken as at least 1 eV), two-photon in-flight (Heitler).
double annihilation_xs(double E);

// The electron and positron tables of material M from the stopping-power
// block sp, in this order per kind: correction factors (collision with
// EINXS/PINXS at cut-off mp.WCC(M), radiative with EBRXS/PBRXS at the
// working mp.WCR(M)); at each grid energy the collision quantities (CSTP,
// SEHIN, W1, W2, T1 and T2 into `ein`, DEL for electrons, the oscillator
// selection table), then the radiative ones (RSTP, SEHBR, the soft
// radiative parts added to W1 and W2 when comp.SOFTRAD(M) is set); then
// STP = CSTP + RSTP into `ein`; the positron annihilation table SEHAP (the
// electrons' SEHAP is set empty); last the soft tables W1, W2 turned into
// logarithms, or -100 both where W1 <= 1e-5 (CSTP + RSTP). Reads brems
// (built by EBRR for M), comp, grid, mp. SUMGA warnings of the integrals go
// to the console of io. Stops: "MRMATR. Non-positive energy or stopping
// power." (also on the message log: a tabulated energy or stopping power
// that is not a positive finite number, which would leave the log-log
// spline undefined), and SPLINE's. No random numbers.
void stopping_tables(platform::Io& io, CrossSectionTables& xs, InelasticTables& inel,
                     ElasticInputs& ein, const BremsTables& brems,
                     const MaterialComposition& comp, const EnergyGrid& grid,
                     const MaterialParams& mp, int M, const StoppingPowerData& sp);

// The tables of material M that need the elastic and inner-shell blocks
// (after PSIaR): SEISI from the inner-shell tables (inner_shell_imfp),
// SETOT = ln(sum of the hard elastic, hard inelastic, hard bremsstrahlung,
// inner-shell and, for positrons, annihilation inverse mean free paths),
// SEAUX = ln 1e-35; then the hard-IMFP maximum warnings (electrons, then
// positrons: at grid energy i = 2..199 with T(i) > 1.005 T(i-1),
// T(i) > 1.005 T(i+1) and EABS(KPAR, M) < E_i < 1e6 eV an empty line and
// " WARNING: The electron hard IMFP has a maximum at E =" E_i (1P,E13.6)
// " eV" on IWR and on the message log; "positron" for positrons); last the
// soft-loss corrections DW1(i) = s1/2, DW2(i) = s1 + s2/2 with s1, s2 the
// slopes of W1 and W2 (logarithmic) against E over grid interval i =
// 1..199, and DW1 = DW2 = 0 at i = 200. No random numbers.
void hard_tables(platform::Io& io, CrossSectionTables& xs, const ElasticTables& el,
                 const InnerShellTables& ion, const RelaxationTables& rt,
                 const MaterialComposition& comp, const EnergyGrid& grid,
                 const MaterialParams& mp, int M, int IWR);

// Binds every reader and table builder of MaterialReaders to the tables of
// t: relaxation, bremsstrahlung, elastic, inner-shell ionisation and photon
// readers, stopping_tables and hard_tables above, and the preset of the
// per-element stores (whatever r.preset_element_tables did before, then
// relaxation, ionisation and photoabsorption). comp, grid and mp are the
// engine data areas that MRINIT fills (read when a file is loaded); t,
// comp, grid and mp must outlive r.
void bind_physics(MaterialReaders& r, PhysicsTables& t, const MaterialComposition& comp,
                  const EnergyGrid& grid, const MaterialParams& mp);

}  // namespace engine
