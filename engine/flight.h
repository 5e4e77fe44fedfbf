// Free flight of the current particle: how far it travels before its next
// event, and what the interaction step needs to know about that event.
// FLIGHT serves ordinary transport, FLIGHTF interaction forcing (chosen
// kinds made more probable by a per-body factor; the history loop corrects
// the weights). Electrons and positrons move in steps of the mixed scheme:
// hard events are sampled one by one, the soft collisions of a step are
// lumped into one artificial soft event at a random point of the step.
// HARDMFP gives one hard mean free path for the forcing report.
//
// Units: eV, cm, 1/cm. Materials, grid indices and ICOL are 1-based.
#pragma once

#include <cmath>

#include "engine/energy_grid.h"
#include "engine/flight_state.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/particle.h"
#include "engine/physics.h"
#include "engine/rita.h"
#include "engine/rng.h"

namespace platform {
class Io;
}

namespace engine {

// The data areas that the free flight and the interaction step read and
// write, gathered once by the caller (tables fixed after start-up are
// const; the per-particle state is not). Holds references only.
struct EngineView {
  const PhysicsTables& t;
  const MaterialComposition& comp;
  const MaterialParams& mp;
  const GaussTables& gauss;
  EnergyGrid& grid;
  FlightState& f;
  ParticleState& p;
  SecondaryStack& stack;
  RngSeeds& seeds;
  platform::Io& io;
};

// The interaction-forcing factors F(IBODY, KPAR, ICOL) as FLIGHTF reads
// them: element data[IBODY * body_stride + KPAR * kpar_stride + ICOL] for
// IBODY 0..nbody, KPAR 1..3, ICOL 1..8. An empty view (data null), or a
// body outside 0..nbody, gives 1.0 (nothing forced).
struct ForcingView {
  const double* data = nullptr;
  int nbody = 0;
  int body_stride = 4 * 9;
  int kpar_stride = 9;
  double operator()(int IBODY, int KPAR, int ICOL) const {
    if (data == nullptr || IBODY < 0 || IBODY > nbody) return 1.0;
    return data[IBODY * body_stride + KPAR * kpar_stride + ICOL];
  }
};

// A logarithmic table interpolated at the grid state (ECBIN, ECFRAC) and
// exponentiated; 0 when its entry ECBIN+1 is -78.3 or less (an empty
// table there).
inline double interp_ln0(const std::array<double, NEGP + 1>& a, int bin, double frac) {
  const double hi = a[static_cast<std::size_t>(bin + 1)];
  if (hi <= -78.3) return 0.0;
  const double lo = a[static_cast<std::size_t>(bin)];
  return std::exp(lo + (hi - lo) * frac);
}

// Two logarithmic tables interpolated at the grid state (bin, frac) and
// exponentiated, into v1 and v2; 0 both when the entry bin+1 of the first
// is -78.3 or less (the pair is absent there).
inline void interp_ln0_pair(const std::array<double, NEGP + 1>& a1,
                            const std::array<double, NEGP + 1>& a2, int bin, double frac,
                            double& v1, double& v2) {
  const auto b = static_cast<std::size_t>(bin);
  if (a1[b + 1] > -78.3) {
    v1 = std::exp(a1[b] + (a1[b + 1] - a1[b]) * frac);
    v2 = std::exp(a2[b] + (a2[b + 1] - a2[b]) * frac);
  } else {
    v1 = 0.0;
    v2 = 0.0;
  }
}

// Soft stopping power W1 (eV/cm) and straggling W2 (eV^2/cm) of the tables
// xs in material M at the grid state (b, fr); 0 both where the material
// has no soft energy loss there.
inline void soft_loss_coefficients(const ChargedTables& xs, int M, int b, double fr, double& W1,
                                   double& W2) {
  interp_ln0_pair(xs.W1[M], xs.W2[M], b, fr, W1, W2);
}

// The soft transport coefficients T1, T2 (1/cm) of the elastic tables el
// in material M at the grid state (b, fr); 0 both where soft deflection is
// absent there.
inline void soft_deflection_coefficients(const ElasticKindTables& el, int M, int b, double fr,
                                         double& T1, double& T2) {
  interp_ln0_pair(el.soft_t1_ln[M], el.soft_t2_ln[M], b, fr, T1, T2);
}

// The same at the energy of the cache c (its grid state), for the
// elastic tables of c's KPAR and MAT: kept in c, computed only once.
inline void cached_soft_deflection(EnergyCache& c, const ElasticKindTables& el, int M, double& T1,
                                   double& T2) {
  if ((c.have & EnergyCache::kSoftDeflection) == 0) {
    soft_deflection_coefficients(el, M, c.ECBIN, c.ECFRAC, c.T1, c.T2);
    c.have |= EnergyCache::kSoftDeflection;
  }
  T1 = c.T1;
  T2 = c.T2;
}

// FLIGHT: free flight of the current particle e.p (E, KPAR, MAT) in
// material MAT; DSMAX (in, cm) the maximum step length of the material
// (below 1e-8, zero or negative included: no limit), DS (out, cm) the
// distance to the next event. First sets the grid's
// current-energy state for E. Fills e.f (PICOL, PTOT and, for electrons
// and positrons, the step data and SOFTFLAG).
// Electrons/positrons, SOFTFLAG = 1 (rest of a step): PICOL at the new
// energy, DS = STEPREST; no draws. Otherwise a new step: draws, in order,
// the step limit (only when soft energy loss acts), the distance to the
// hard event, and the position of the soft event (only when soft loss or
// deflection acts). Photons: one draw (DS = -ln u / PTOT); SOFTFLAG is
// untouched. The grid state and the values interpolated at E are taken
// from the grid's energy cache when it holds them for E, MAT and KPAR, and
// kept there otherwise. No allocation, no I/O.
void FLIGHT(EngineView& e, double DSMAX, double& DS);

// FLIGHTF: FLIGHT under interaction forcing with the factors F of the
// particle's body e.p.IBODY: a kind that can be forced (electrons ICOL
// 2..5, positrons 2..6, photons 1..4) whose factor exceeds 1 and whose
// natural probability exceeds 1e-16 gets PROBNAT = natural, PICOL =
// natural x F and FORCEDICOL = 1; every other kind PICOL = natural and
// FORCEDICOL = 0. Electrons/positrons: PTOT is the forced sum and its
// bound over the step adds the forced excess at E to the natural total at
// the lowest reachable energy. Photons with SOFTFLAG = 1 reuse the stored
// probabilities and only draw a new distance; otherwise SOFTFLAG := 0 and
// they are computed afresh (the energy cache is neither read nor
// written). Draws as FLIGHT.
void FLIGHTF(EngineView& e, const ForcingView& F, double DSMAX, double& DS);

// HARDMFP: hard mean free path (cm) of interaction ICOL of a particle of
// kind KPAR with energy E (eV) in material MAT; 1e50 when E is on or
// outside the grid ends, 1/max(mu, 1e-35) otherwise (mu = 1e-35 for a
// combination without a table, and for pair production at or below
// 1022000 eV). Sets the grid's current-energy state for E. No draws.
double HARDMFP(const PhysicsTables& t, const MaterialComposition& comp, EnergyGrid& grid,
               double E, int KPAR, int MAT, int ICOL);

}  // namespace engine
