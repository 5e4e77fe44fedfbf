#include "engine/interact.h"

#include <algorithm>
#include <cmath>

#include "engine/brems.h"
#include "engine/elastic.h"
#include "engine/inelastic.h"
#include "engine/ionise.h"
#include "engine/mrinit.h"
#include "engine/photon.h"
#include "engine/relax.h"
#include "engine/rotate.h"

namespace engine {

namespace {

constexpr double TWOPI = 6.283185307179586;
constexpr double PI = 3.141592653589793;

// The interaction kind that x selects: the first of the kinds K, in the
// order given, at which the running sum of P(K) exceeds x; 7 (delta) when
// none does. Unrolled at compile time.
template <int... K>
int first_above(const std::array<double, 9>& P, double x) {
  double sum = 0.0;
  int ICOL = 7;
  (void)((sum += P[K], sum > x ? (ICOL = K, true) : false) || ...);
  return ICOL;
}

// Pushes a secondary of kind KPAR made by event ICOL at the current
// particle's position and weight, unpolarised.
void push(EngineView& e, double E, double U, double V, double W, int KPAR, int ICOL, int ILB4,
          int ILB2) {
  const ParticleState& p = e.p;
  std::array<int, 6> ilb{};
  ilb[1] = p.ILB[1] + 1;
  ilb[2] = ILB2;
  ilb[3] = ICOL;
  ilb[4] = ILB4;
  ilb[5] = p.ILB[5];
  STORES(e.stack, p, e.io, {E, p.X, p.Y, p.Z, U, V, W, p.WGHT, KPAR, ilb, 0});
}

// The current particle's direction turned by (CDT, DF), pushed as a
// secondary.
void push_turned(EngineView& e, double E, double CDT, double DF, int KPAR, int ICOL, int ILB4) {
  double U = e.p.U, V = e.p.V, W = e.p.W;
  ROTDIR(CDT, DF, U, V, W);
  push(e, E, U, V, W, KPAR, ICOL, ILB4, e.p.KPAR);
}

// The positron stops inside the event: its rest energy is given to the
// two annihilation photons.
void positron_stops(EngineView& e, double& DE) {
  DE += TWOMEC2;
  ANNIHREST(e);
}

// A: the artificial soft event of the current step (ICOL 1).
void soft_event(EngineView& e, double& DE) {
  FlightState& f = e.f;
  ParticleState& p = e.p;
  const int M = p.MAT;
  const ChargedTables& xs = e.t.xs.kind(p.KPAR);
  f.SOFTFLAG = 1;

  const double T = f.STEPLEN;
  double loss = 0.0;
  if (f.SOFTLOSSON != 0) {
    const int b = e.grid.ECBIN;
    const double d1 = xs.DW1[M][b];
    const double d2 = xs.DW2[M][b];
    const double W1T = f.SOFTW1 * T;
    const double A1 = W1T * std::max(1.0 - d1 * W1T, 0.75);
    const double V = f.SOFTW2 * T * std::max(1.0 - d2 * W1T, 0.75);
    const double sv = std::sqrt(V);
    if (A1 * 0.333333333 > sv) {
      loss = A1 + RNDGAUSS(e.gauss, e.seeds) * sv;
    } else {
      const double u = UNIRAND(e.seeds);
      const double a2 = A1 * A1;
      if (3.0 * V <= a2) {
        loss = A1 + (2.0 * u - 1.0) * std::sqrt(3.0 * V);
      } else {
        const double p0 = (3.0 * V - a2) / (3.0 * a2 + 3.0 * V);
        loss = u < p0 ? 0.0 : 1.5 * (A1 + V / A1) * (u - p0) / (1.0 - p0);
      }
    }
  }
  p.E -= loss;
  f.SOFTDE = loss;
  DE = loss;
  if (p.E < e.mp.EABS[p.KPAR][M]) {
    DE = loss + p.E;
    if (p.KPAR == 3) positron_stops(e, DE);
    p.E = 0.0;
    return;
  }

  if (f.SOFTDEFLON != 1) return;
  double T1 = f.SOFTT1, T2 = f.SOFTT2;
  if (loss > 1.0e-3) {
    // Past the middle of the loss, on average: the coefficients at the
    // new energy describe the deflection better.
    // The energy cache keeps them, and the grid state, for the flight
    // that follows at this energy.
    if (UNIRAND(e.seeds) * T > f.STEPREST) {
      EnergyCache& c = at_energy(e.grid, p.E, M, p.KPAR);
      cached_soft_deflection(c, elastic_kind(e.t.elastic, p.KPAR), M, T1, T2);
    }
  }
  f.SOFTT1 = T1;
  f.SOFTT2 = T2;
  if (T1 < 1.0e-35) return;

  // Two-step distribution of mu with the first two moments of the soft
  // angular deflection over the step. When 1 - 2<mu> = exp(-T1 T) is not
  // positive in double precision (the step is many transport mean free
  // paths long) mu is uniform instead, isotropic, from the same draw.
  const double e1 = std::exp(-T1 * T);
  const double e2 = std::exp(-T2 * T);
  const double m1 = 0.5 * (1.0 - e1);
  const double m2 = m1 - (1.0 - e2) / 6.0;
  const double u = UNIRAND(e.seeds);
  double mu = u;
  const double mean_cos = 1.0 - 2.0 * m1;
  if (mean_cos > 0.0) {
    const double bb = (2.0 * m1 - 3.0 * m2) / mean_cos;
    const double a = mean_cos + bb;
    mu = u < a ? bb * u / a : bb + (1.0 - bb) * (u - a) / (1.0 - a);
  }
  const double DF = TWOPI * UNIRAND(e.seeds);
  ROTDIR(1.0 - 2.0 * mu, DF, p.U, p.V, p.W);
}

// B.8: annihilation in flight (positrons, ICOL 6).
void annihilation_in_flight(EngineView& e, double& DE) {
  ParticleState& p = e.p;
  const int M = p.MAT;
  const double total = p.E + TWOMEC2;
  double E1, C1, E2, C2;
  if (p.E >= e.mp.EABS[3][M]) {
    const double Ee = std::max(p.E, 1.0);
    const double gam = Ee / kRestEnergy + 1.0;
    const double s = std::sqrt(gam * gam - 1.0);
    const double zmin = 1.0 / (gam + 1.0 + s);
    const double r = (1.0 - zmin) / zmin;
    const double g1 = (gam + 1.0) * (gam + 1.0);
    double z;
    for (;;) {
      z = zmin * std::pow(r, UNIRAND(e.seeds));
      const double grej = g1 * (1.0 - z) + 2.0 * gam - 1.0 / z;
      if (grej >= UNIRAND(e.seeds) * (g1 - 2.0)) break;
    }
    E1 = z * total;
    C1 = (gam + 1.0 - 1.0 / z) / s;
    E2 = total - E1;
    C2 = (gam + 1.0 - 1.0 / (1.0 - z)) / s;
  } else {
    E1 = E2 = 0.5 * total;
    C1 = 2.0 * UNIRAND(e.seeds) - 1.0;
    C2 = -C1;
  }
  const double DF = TWOPI * UNIRAND(e.seeds);
  if (E1 > e.mp.EABS[2][M]) push_turned(e, E1, C1, DF, 2, 6, 0);
  if (E2 > e.mp.EABS[2][M]) push_turned(e, E2, C2, DF + PI, 2, 6, 0);
  DE = total;
  p.E = 0.0;
}

// B: the hard event (or delta interaction) at the end of the step.
void hard_event(EngineView& e, double& DE, int& ICOL) {
  FlightState& f = e.f;
  ParticleState& p = e.p;
  const int M = p.MAT;
  const bool positron = p.KPAR == 3;
  f.SOFTFLAG = 0;
  f.SOFTDE = 0.0;
  DE = 0.0;
  if (f.DELTAON == 1) {
    ICOL = 7;
    return;
  }

  const double S = f.PICOL[2] + f.PICOL[3] + f.PICOL[4] + f.PICOL[5] + (positron ? f.PICOL[6] : 0.0);
  const double x = UNIRAND(e.seeds) * std::max(S, f.PTOT);
  ICOL = positron ? first_above<2, 3, 4, 5, 6, 8>(f.PICOL, x)
                  : first_above<2, 3, 4, 5, 8>(f.PICOL, x);

  switch (ICOL) {
    case 2: {  // hard elastic
      const double mu = sample_hard_elastic(e.t.elastic, e.grid, p.KPAR, M, p.E, e.seeds);
      const double DF = TWOPI * UNIRAND(e.seeds);
      ROTDIR(1.0 - 2.0 * mu, DF, p.U, p.V, p.W);
      return;
    }
    case 3: {  // hard inelastic
      const double DELTA = density_effect_at(e.t.inel, e.grid, M);
      const InelasticResult c = positron
                                    ? PINEL(e.seeds, e.t.inel, e.comp, e.mp, e.grid, p.E, DELTA, M)
                                    : EINEL(e.seeds, e.t.inel, e.comp, e.mp, e.grid, p.E, DELTA, M);
      DE = c.DE;
      if (c.DE < e.mp.EABS[1][M]) f.SOFTDE = c.DE;
      const double DF = TWOPI * UNIRAND(e.seeds);
      if (c.ES > e.mp.EABS[1][M]) push_turned(e, c.ES, c.CDTS, DF + PI, 1, 3, 0);
      if (c.EP > e.mp.EABS[p.KPAR][M]) {
        p.E = c.EP;
        ROTDIR(c.CDT, DF, p.U, p.V, p.W);
      } else {
        DE = p.E;
        if (positron) positron_stops(e, DE);
        p.E = 0.0;
      }
      return;
    }
    case 4: {  // hard bremsstrahlung
      const double W = EBR(e.seeds, e.t.brems, e.grid, e.mp, e.io, p.E, M);
      DE = W;
      if (W > e.mp.EABS[2][M]) {
        const double CDT = EBRANG(e.seeds, e.t.brems, p.E, W, M);
        const double DF = TWOPI * UNIRAND(e.seeds);
        push_turned(e, W, CDT, DF, 2, 4, 0);
      } else {
        f.SOFTDE = W;
      }
      p.E -= W;
      if (!(p.E > e.mp.EABS[p.KPAR][M])) {
        DE = W + p.E;
        if (positron) positron_stops(e, DE);
        p.E = 0.0;
      }
      return;
    }
    case 5: {  // inner-shell ionisation
      int IZ = 0, IS = 0;
      SHELLSEL(positron ? e.t.ion.positron : e.t.ion.electron, e.t.relax, e.comp, e.grid, p,
               e.seeds, IZ, IS);
      if (IZ > 0) RELAXCASCADE(e.t.relax, e.mp, e.comp, p, e.stack, e.io, e.seeds, IZ, IS, 5);
      return;
    }
    case 6:
      annihilation_in_flight(e, DE);
      return;
    default:  // 7 delta, 8 auxiliary: nothing happens
      return;
  }
}

// Polar cosine of a photoelectron of energy ES (Sauter distribution).
double sauter(EngineView& e, double ES) {
  if (ES > 1.0e9) return 1.0;
  const double gam = ES / kRestEnergy + 1.0;
  const double gam2 = gam * gam;
  const double beta = std::sqrt((gam2 - 1.0) / gam2);
  const double a = 1.0 / beta - 1.0;
  const double a2 = a + 2.0;
  const double b = 0.5 * beta * gam * (gam - 1.0) * (gam - 2.0);
  const double g = 2.0 * (1.0 / a + b);
  double nu;
  for (;;) {
    const double u = UNIRAND(e.seeds);
    nu = 2.0 * a * (2.0 * u + a2 * std::sqrt(u)) / (a2 * a2 - 4.0 * u);
    const double gr = (2.0 - nu) * (1.0 / (a + nu) + b);
    if (gr >= UNIRAND(e.seeds) * g) break;
  }
  return 1.0 - nu;
}

// C: photon interactions.
void photon_event(EngineView& e, double& DE, int& ICOL) {
  FlightState& f = e.f;
  ParticleState& p = e.p;
  const int M = p.MAT;
  f.SOFTDE = 0.0;
  DE = 0.0;

  const double x = UNIRAND(e.seeds) * f.PTOT;
  // Never 7: PTOT is the sum of the same terms.
  ICOL = first_above<1, 2, 3, 4, 8>(f.PICOL, x);

  switch (ICOL) {
    case 1: {  // Rayleigh
      double CDT;
      int IEFF;
      RAYLEIGH(e.seeds, e.t.photon.ray, e.grid, p.E, CDT, M, IEFF);
      if (IEFF == 0) {
        ICOL = 7;
        return;
      }
      if (p.POLSW == 1) {
        double DF;
        POLAZIM(CDT, DF, 0.0, p.STOKES[1], p.STOKES[2], p.STOKES[3], p.U, p.V, p.W, e.seeds);
      } else {
        const double DF = TWOPI * UNIRAND(e.seeds);
        ROTDIR(CDT, DF, p.U, p.V, p.W);
      }
      return;
    }
    case 2: {  // Compton
      const ComptonResult c = COMPTON(e.seeds, e.comp, p.E, M);
      DE = c.DE;
      // ISH = 0: no shell was ionised, so there is no vacancy to relax.
      const int IZ = c.ISH > 0 ? e.comp.KZCO[M][c.ISH] : 0;
      const int IS = c.ISH > 0 ? e.comp.KSCO[M][c.ISH] : 0;
      if (IZ > 0 && IS < 10) {
        RELAXCASCADE(e.t.relax, e.mp, e.comp, p, e.stack, e.io, e.seeds, IZ, IS, 2);
      }
      const double U0 = p.U, V0 = p.V, W0 = p.W;
      double DF = 0.0;
      bool have_phi = false;
      if (c.EP > e.mp.EABS[2][M]) {
        if (p.POLSW == 1) {
          const double k = p.E * (1.0 - c.CDT) / kRestEnergy;
          POLAZIM(c.CDT, DF, k * k / (1.0 + k), p.STOKES[1], p.STOKES[2], p.STOKES[3], p.U, p.V,
                  p.W, e.seeds);
        } else {
          DF = TWOPI * UNIRAND(e.seeds);
          ROTDIR(c.CDT, DF, p.U, p.V, p.W);
        }
        have_phi = true;
        p.E = c.EP;
      } else {
        DE = p.E;
        p.E = 0.0;
      }
      if (c.ES > e.mp.EABS[1][M]) {
        if (!have_phi) DF = TWOPI * UNIRAND(e.seeds);
        double U = U0, V = V0, W = W0;
        ROTDIR(c.CDTS, DF + PI, U, V, W);
        push(e, c.ES, U, V, W, 1, 2, IZ * 1000000 + IS, 2);
      }
      return;
    }
    case 3: {  // photoabsorption
      double ES;
      int IZ, IS;
      PHOTOABS(e.io, e.seeds, e.t.photon.ph, e.comp, e.grid, p.E, M, ES, IZ, IS);
      if (IZ == 0) {
        ICOL = 7;
        DE = 0.0;
        return;
      }
      if (ES > e.mp.EABS[1][M]) {
        const double CDTS = sauter(e, ES);
        const double DF = TWOPI * UNIRAND(e.seeds);
        push_turned(e, ES, CDTS, DF, 1, 3, IZ * 1000000 + IS);
      }
      if (IS < 17) RELAXCASCADE(e.t.relax, e.mp, e.comp, p, e.stack, e.io, e.seeds, IZ, IS, 3);
      DE = p.E;
      p.E = 0.0;
      return;
    }
    case 4: {  // pair production
      const PairResult c = PAIRPROD(e.seeds, e.t.photon.cp, e.comp, e.mp, e.grid, p.E, M);
      DE = p.E;
      if (c.EE > e.mp.EABS[1][M]) {
        const double DF = TWOPI * UNIRAND(e.seeds);
        push_turned(e, c.EE, c.CDTE, DF, 1, 4, 0);
      }
      if (c.EP > e.mp.EABS[3][M]) {
        const double DF = TWOPI * UNIRAND(e.seeds);
        push_turned(e, c.EP, c.CDTP, DF, 3, 4, 0);
        DE -= TWOMEC2;
      } else {
        ANNIHREST(e);
      }
      p.E = 0.0;
      if (c.IS < 17)
        RELAXCASCADE(e.t.relax, e.mp, e.comp, p, e.stack, e.io, e.seeds, c.IZ, c.IS, 4);
      return;
    }
    default:  // 8 auxiliary
      return;
  }
}

}  // namespace

void INTERACT(EngineView& e, double& DE, int& ICOL) {
  if (e.p.KPAR == 2) {
    photon_event(e, DE, ICOL);
  } else if (e.f.SOFTFLAG != 1) {
    ICOL = 1;
    soft_event(e, DE);
  } else {
    hard_event(e, DE, ICOL);
  }
}

void ANNIHREST(EngineView& e) {
  const ParticleState& p = e.p;
  if (e.mp.EABS[2][p.MAT] > kRestEnergy) return;
  const double CDT = 2.0 * UNIRAND(e.seeds) - 1.0;
  const double DF = TWOPI * UNIRAND(e.seeds);
  double U = p.U, V = p.V, W = p.W;
  ROTDIR(CDT, DF, U, V, W);
  push(e, kRestEnergy, U, V, W, 2, 6, 0, 3);
  push(e, kRestEnergy, -U, -V, -W, 2, 6, 0, 3);
}

}  // namespace engine
