#include "engine/flight.h"

#include <algorithm>
#include <cmath>

#include "engine/mrinit.h"

namespace engine {

namespace {

// The step limit when DSMAX sets none: beyond any hard-event distance.
constexpr double kNoStepLimit = 1.0e35;

// Natural value -> PICOL(i) under forcing, with the forcing rule. Returns
// the excess (forced - natural) that forcing added.
inline double set_probability(FlightState& f, const ForcingView& F, int IBODY, int KPAR, int i,
                              double natural) {
  const double fac = F(IBODY, KPAR, i);
  if (fac > 1.0 && natural > 1.0e-16) {
    f.PROBNAT[i] = natural;
    f.PICOL[i] = natural * fac;
    f.FORCEDICOL[i] = 1;
    return f.PICOL[i] - natural;
  }
  f.FORCEDICOL[i] = 0;
  f.PICOL[i] = natural;
  return 0.0;
}

// The natural hard probabilities per unit path of an electron or positron,
// ICOL 2..5 and 6 (annihilation: positrons only, 0 for electrons), at the
// grid state (b, fr).
inline void charged_probabilities(const ChargedTables& xs, const ElasticKindTables& el, int M,
                                  int b, double fr, bool positron, std::array<double, 7>& P) {
  P[2] = interp_ln0(el.hard_imfp_ln[M], b, fr);
  P[3] = interp_ln0(xs.SEHIN[M], b, fr);
  P[4] = interp_ln0(xs.SEHBR[M], b, fr);
  P[5] = interp_ln0(xs.SEISI[M], b, fr);
  P[6] = positron ? interp_ln0(xs.SEHAP[M], b, fr) : 0.0;
}

// A new step from the soft coefficients and the probabilities in f:
// PTOT, the step limit, the distance to the hard event and the position of
// the soft event. G is the excess that forcing added at E (0 without).
// Inlined into both flights, as are the helper above and the soft
// coefficients: they run at every step.
[[gnu::always_inline]] inline void new_step(EngineView& e, const ChargedTables& xs, int M, int b,
                                            double G, double DSMAX, double& DS) {
  FlightState& f = e.f;
  const EnergyGrid& g = e.grid;
  const ParticleState& p = e.p;
  const bool positron = p.KPAR == 3;
  f.PTOT = f.PICOL[2] + f.PICOL[3] + f.PICOL[4] + f.PICOL[5] + (positron ? f.PICOL[6] : 0.0);

  double L;  // step limit, cm
  if (f.SOFTW1 > 1.0e-20) {
    f.SOFTLOSSON = 1;
    double D = 4.0 / f.PTOT;
    if (DSMAX >= 1.0e-8 && DSMAX <= D) D = DSMAX;
    L = (0.5 + 0.5 * UNIRAND(e.seeds)) * D;
    // Lowest energy reachable within L (mean loss less three standard
    // deviations, or the upper end of the loss distribution's support).
    const double d1 = xs.DW1[M][b];
    const double d2 = xs.DW2[M][b];
    const double W1L = f.SOFTW1 * L;
    const double A1 = W1L * std::max(1.0 - d1 * W1L, 0.75);
    const double V = f.SOFTW2 * L * std::max(1.0 - d2 * W1L, 0.75);
    double Elow;
    if (A1 > 9.0 * V / A1) {
      Elow = p.E - A1 - 3.0 * std::sqrt(V);
    } else if (A1 > 3.0 * V / A1) {
      Elow = p.E - A1 - std::sqrt(3.0 * V);
    } else {
      Elow = p.E - 1.5 * (A1 + V / A1);
    }
    Elow = std::max(Elow, g.EMIN);
    // Its grid position, leaving the grid's current-energy state as it is.
    int bl;
    double pl, fl;
    grid_position(g, std::log(Elow), pl, bl, fl);
    const double total_low = interp_ln0(xs.SETOT[M], bl, fl);
    f.PTOT = std::max(f.PTOT, total_low + G);
  } else {
    // A DSMAX below 1e-8 cm (0 or negative) sets no limit, as above.
    f.SOFTLOSSON = 0;
    L = DSMAX >= 1.0e-8 ? DSMAX : kNoStepLimit;
  }
  f.SOFTDEFLON = f.SOFTT1 > 1.0e-20 ? 1 : 0;

  const double s = -std::log(UNIRAND(e.seeds)) / f.PTOT;
  if (s < L) {
    f.STEPLEN = s;
    f.DELTAON = 0;
  } else {
    f.STEPLEN = L;
    f.DELTAON = 1;
  }

  if (f.SOFTLOSSON != 1 && f.SOFTDEFLON != 1) {
    DS = f.STEPLEN;
    f.STEPREST = 0.0;
    f.SOFTFLAG = 1;  // no soft event: the next interaction is the hard one
  } else {
    DS = UNIRAND(e.seeds) * f.STEPLEN;
    f.STEPREST = f.STEPLEN - DS;
  }
}

// Electrons and positrons, ordinary flight: the values at E come from the
// grid's energy cache, computed there when it does not hold them yet.
void charged_flight(EngineView& e, double DSMAX, double& DS) {
  FlightState& f = e.f;
  const ParticleState& p = e.p;
  const int M = p.MAT;
  const int KPAR = p.KPAR;
  EnergyCache& c = at_energy(e.grid, p.E, M, KPAR);
  const int b = c.ECBIN;
  const double fr = c.ECFRAC;
  const ChargedTables& xs = e.t.xs.kind(KPAR);
  const ElasticKindTables& el = elastic_kind(e.t.elastic, KPAR);

  if ((c.have & EnergyCache::kProbabilities) == 0) {
    charged_probabilities(xs, el, M, b, fr, KPAR == 3, c.PICOL);
    c.have |= EnergyCache::kProbabilities;
  }
  for (int i = 2; i <= 6; ++i) f.PICOL[i] = c.PICOL[i];
  f.PICOL[8] = 0.0;

  // Rest of a step whose soft event is done: PTOT stays the step's bound.
  if (f.SOFTFLAG == 1) {
    DS = f.STEPREST;
    return;
  }

  // Soft stopping, straggling and transport coefficients at the start of
  // the step.
  if ((c.have & EnergyCache::kSoftLoss) == 0) {
    soft_loss_coefficients(xs, M, b, fr, c.W1, c.W2);
    c.have |= EnergyCache::kSoftLoss;
  }
  f.SOFTW1 = c.W1;
  f.SOFTW2 = c.W2;
  cached_soft_deflection(c, el, M, f.SOFTT1, f.SOFTT2);
  new_step(e, xs, M, b, 0.0, DSMAX, DS);
}

// Electrons and positrons under forcing: everything computed afresh.
void charged_flight_forced(EngineView& e, const ForcingView& F, double DSMAX, double& DS) {
  FlightState& f = e.f;
  EnergyGrid& g = e.grid;
  const ParticleState& p = e.p;
  const int M = p.MAT;
  const int KPAR = p.KPAR;
  set_current_energy(g, p.E);
  const int b = g.ECBIN;
  const double fr = g.ECFRAC;
  const ChargedTables& xs = e.t.xs.kind(KPAR);
  const ElasticKindTables& el = elastic_kind(e.t.elastic, KPAR);
  const bool positron = KPAR == 3;

  std::array<double, 7> natural;
  charged_probabilities(xs, el, M, b, fr, positron, natural);
  double G = 0.0;  // forced excess at E
  G += set_probability(f, F, p.IBODY, KPAR, 2, natural[2]);
  G += set_probability(f, F, p.IBODY, KPAR, 3, natural[3]);
  G += set_probability(f, F, p.IBODY, KPAR, 4, natural[4]);
  G += set_probability(f, F, p.IBODY, KPAR, 5, natural[5]);
  if (positron) {
    G += set_probability(f, F, p.IBODY, KPAR, 6, natural[6]);
  } else {
    f.PICOL[6] = 0.0;
    f.FORCEDICOL[6] = 0;
  }
  f.PICOL[8] = 0.0;
  f.FORCEDICOL[1] = f.FORCEDICOL[7] = f.FORCEDICOL[8] = 0;

  if (f.SOFTFLAG == 1) {
    DS = f.STEPREST;
    return;
  }
  soft_loss_coefficients(xs, M, b, fr, f.SOFTW1, f.SOFTW2);
  soft_deflection_coefficients(el, M, b, fr, f.SOFTT1, f.SOFTT2);
  new_step(e, xs, M, b, G, DSMAX, DS);
}

// The natural photon probabilities per unit path, ICOL 1..4, of a photon
// of energy E at the grid state (b, fr).
void photon_probabilities(const PhotonTables& ph, int M, int b, double fr, double E,
                          std::array<double, 7>& P) {
  P[1] = ph.ray.SGRA[M][b];
  P[2] = interp_ln0(ph.cp.SGCO[M], b, fr);
  P[3] = ph.ph.SGPH[M][b];
  P[4] = E < 1023000.0 ? 0.0 : interp_ln0(ph.cp.SGPP[M], b, fr) + interp_ln0(ph.cp.SGTR[M], b, fr);
}

// Photons, ordinary flight: the probabilities at E come from the grid's
// energy cache, computed there when it does not hold them yet.
void photon_flight(EngineView& e, double& DS) {
  FlightState& f = e.f;
  const ParticleState& p = e.p;
  EnergyCache& c = at_energy(e.grid, p.E, p.MAT, 2);
  if ((c.have & EnergyCache::kProbabilities) == 0) {
    photon_probabilities(e.t.photon, p.MAT, c.ECBIN, c.ECFRAC, p.E, c.PICOL);
    c.have |= EnergyCache::kProbabilities;
  }
  for (int i = 1; i <= 4; ++i) f.PICOL[i] = c.PICOL[i];
  f.PICOL[5] = f.PICOL[6] = f.PICOL[7] = 0.0;
  f.PICOL[8] = 0.0;
  f.PTOT = f.PICOL[1] + f.PICOL[2] + f.PICOL[3] + f.PICOL[4] + f.PICOL[8];
  DS = -std::log(UNIRAND(e.seeds)) / f.PTOT;
}

// Photons under forcing: the stored probabilities while SOFTFLAG is set,
// otherwise everything computed afresh.
void photon_flight_forced(EngineView& e, const ForcingView& F, double& DS) {
  FlightState& f = e.f;
  EnergyGrid& g = e.grid;
  const ParticleState& p = e.p;
  const int M = p.MAT;
  set_current_energy(g, p.E);
  if (f.SOFTFLAG == 1) {
    DS = -std::log(UNIRAND(e.seeds)) / f.PTOT;
    return;
  }
  std::array<double, 7> natural;
  photon_probabilities(e.t.photon, M, g.ECBIN, g.ECFRAC, p.E, natural);
  for (int i = 1; i <= 4; ++i) set_probability(f, F, p.IBODY, 2, i, natural[i]);
  f.PICOL[5] = f.PICOL[6] = f.PICOL[7] = 0.0;
  f.PICOL[8] = 0.0;
  f.FORCEDICOL[5] = f.FORCEDICOL[6] = f.FORCEDICOL[7] = f.FORCEDICOL[8] = 0;
  f.SOFTFLAG = 0;
  f.PTOT = f.PICOL[1] + f.PICOL[2] + f.PICOL[3] + f.PICOL[4] + f.PICOL[8];
  DS = -std::log(UNIRAND(e.seeds)) / f.PTOT;
}

}  // namespace

void FLIGHT(EngineView& e, double DSMAX, double& DS) {
  if (e.p.KPAR == 2) {
    photon_flight(e, DS);
  } else {
    charged_flight(e, DSMAX, DS);
  }
}

void FLIGHTF(EngineView& e, const ForcingView& F, double DSMAX, double& DS) {
  if (e.p.KPAR == 2) {
    photon_flight_forced(e, F, DS);
  } else {
    charged_flight_forced(e, F, DSMAX, DS);
  }
}

double HARDMFP(const PhysicsTables& t, const MaterialComposition& comp, EnergyGrid& grid,
               double E, int KPAR, int MAT, int ICOL) {
  if (E <= grid.EGLO || E >= grid.EGHI) return 1.0e50;
  set_current_energy(grid, E);
  const int b = grid.ECBIN;
  const double fr = grid.ECFRAC;
  const int M = MAT;
  auto il = [&](const std::array<double, NEGP + 1>& a) {
    return std::exp(a[b] + (a[b + 1] - a[b]) * fr);
  };
  double mu = 1.0e-35;
  if (KPAR == 1 || KPAR == 3) {
    const ChargedTables& xs = t.xs.kind(KPAR);
    switch (ICOL) {
      case 2: mu = il(elastic_kind(t.elastic, KPAR).hard_imfp_ln[M]); break;
      case 3: mu = il(xs.SEHIN[M]); break;
      case 4: mu = il(xs.SEHBR[M]); break;
      case 5: mu = il(xs.SEISI[M]); break;
      case 6:
        if (KPAR == 3) mu = il(xs.SEHAP[M]);
        break;
      case 8: mu = il(xs.SEAUX[M]); break;
      default: break;
    }
  } else if (KPAR == 2) {
    const PhotonTables& ph = t.photon;
    switch (ICOL) {
      case 1: mu = std::exp(rayleigh_log_attenuation(ph.ray, grid, E, M)); break;
      case 2: mu = il(ph.cp.SGCO[M]); break;
      case 3: mu = photo_attenuation(ph.ph, comp, E, M); break;
      case 4:
        // Pair and triplet production together; an empty table adds nothing.
        if (E > 1022000.0) mu = interp_ln0(ph.cp.SGPP[M], b, fr) + interp_ln0(ph.cp.SGTR[M], b, fr);
        break;
      case 6: mu = il(ph.cp.SGAUX[M]); break;
      default: break;
    }
  }
  return 1.0 / std::max(mu, 1.0e-35);
}

}  // namespace engine
