// Free flight: FLIGHT, FLIGHTF and HARDMFP on small hand-made tables
// (constants and power laws, which log-log interpolation reproduces
// exactly), so that every step length, probability and draw can be
// checked against values worked out here; and the soft-event handshake
// with INTERACT.
#include "engine/flight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/interact.h"
#include "engine/mrinit.h"
#include "platform/io.h"

namespace {

using namespace engine;

using Row = std::array<double, NEGP + 1>;

// One material (M = 1) on a grid from 1 keV to 10 MeV, every table empty
// until a test fills it.
// The tables are large: one set, refilled by every fixture.
PhysicsTables& shared_tables() {
  static PhysicsTables* t = new PhysicsTables;
  return *t;
}

struct Hand {
  PhysicsTables* t = &shared_tables();
  std::unique_ptr<MaterialComposition> comp = std::make_unique<MaterialComposition>();
  MaterialParams mp;
  GaussTables gauss;
  EnergyGrid grid;
  FlightState f;
  ParticleState p;
  std::unique_ptr<SecondaryStack> stack = std::make_unique<SecondaryStack>();
  RngSeeds seeds;
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  EngineView e{*t, *comp, mp, gauss, grid, f, p, *stack, seeds, *io};

  Hand() {
    EGRID(grid, 1000.0, 1.0e7);
    for (int k = 1; k <= 3; ++k) mp.EABS[k][1] = 1000.0;
    for (ChargedTables* c : {&t->xs.electron, &t->xs.positron}) {
      for (GridTable* g : {&c->SEHIN, &c->SEHBR, &c->SEISI, &c->SEHAP, &c->SETOT, &c->SEAUX})
        (*g)[1].fill(kLnEmpty);
      c->W1[1].fill(-100.0);
      c->W2[1].fill(-100.0);
      c->DW1[1].fill(0.0);
      c->DW2[1].fill(0.0);
    }
    for (ElasticKindTables* k : {&t->elastic.electron, &t->elastic.positron}) {
      k->hard_imfp_ln[1].fill(kLnEmpty);
      k->soft_t1_ln[1].fill(-100.0);
      k->soft_t2_ln[1].fill(-100.0);
    }
    t->photon.cp.SGCO[1].fill(-80.6);
    t->photon.cp.SGPP[1].fill(-80.6);
    t->photon.cp.SGTR[1].fill(-80.6);
    t->photon.cp.SGAUX[1].fill(kLnEmpty);
    t->photon.ray.SGRA[1].fill(0.0);
    t->photon.ph.SGPH[1].fill(0.0);
    p.MAT = 1;
    p.IBODY = 1;
    p.WGHT = 1.0;
    p.W = 1.0;
  }
  // c (E / 1e5 eV)^k at every grid energy, as a logarithm.
  void power(Row& a, double c, double k = 0.0) {
    for (int i = 1; i <= NEGP; ++i) a[i] = std::log(c) + k * (grid.EGLN[i] - std::log(1.0e5));
  }
  double at(double c, double k, double E) { return c * std::pow(E / 1.0e5, k); }
  // Electron hard tables: elastic 2, inelastic 1 (E/1e5)^-0.5,
  // bremsstrahlung 0.5; total hard 3.5 (E/1e5)^-1 (deliberately steeper,
  // so that its value at the lowest energy of a step is recognisable).
  void electron_hard(int KPAR = 1) {
    ChargedTables& c = t->xs.kind(KPAR);
    power(elastic_kind(t->elastic, KPAR).hard_imfp_ln[1], 2.0);
    power(c.SEHIN[1], 1.0, -0.5);
    power(c.SEHBR[1], 0.5);
    power(c.SETOT[1], 3.5, -1.0);
  }
};

// The draws a routine made, replayed from a copy of the seeds.
std::vector<double> draws(RngSeeds s, int n) {
  std::vector<double> u;
  for (int i = 0; i < n; ++i) u.push_back(UNIRAND(s));
  return u;
}

bool same(const RngSeeds& a, const RngSeeds& b) { return a.Seed1 == b.Seed1 && a.Seed2 == b.Seed2; }

// Advances s by n draws.
RngSeeds after(RngSeeds s, int n) {
  for (int i = 0; i < n; ++i) UNIRAND(s);
  return s;
}

TEST(Flight, ElectronWithoutSoftEffectsIsOneFlightToAHardEvent) {
  // DSMAX large: the step ends at the hard event; DSMAX small: it is cut
  // at DSMAX itself (not randomised) and the event is a delta interaction;
  // DSMAX below 1e-8 (0 or negative too): no step limit.
  for (double DSMAX : {1.0e30, 1.0e-4, 1.0e-9, 0.0, -1.0}) {
    SCOPED_TRACE(DSMAX);
    const double L = DSMAX >= 1.0e-8 ? DSMAX : HUGE_VAL;
    Hand h;
    h.electron_hard();
    h.p.KPAR = 1;
    h.p.E = 1.0e5;
    const RngSeeds s0 = h.seeds;
    const double u = draws(s0, 1)[0];
    double DS = -1.0;
    FLIGHT(h.e, DSMAX, DS);
    const double PT = 2.0 + 1.0 + 0.5;
    EXPECT_NEAR(h.f.PICOL[2], 2.0, 1e-12);
    EXPECT_NEAR(h.f.PICOL[3], 1.0, 1e-12);
    EXPECT_NEAR(h.f.PICOL[4], 0.5, 1e-12);
    EXPECT_EQ(h.f.PICOL[5], 0.0);  // empty table: zero, not 1e-35
    EXPECT_EQ(h.f.PICOL[8], 0.0);
    EXPECT_NEAR(h.f.PTOT, PT, 1e-12);
    const double s = -std::log(u) / h.f.PTOT;
    EXPECT_EQ(h.f.SOFTLOSSON, 0);
    EXPECT_EQ(h.f.SOFTDEFLON, 0);
    EXPECT_EQ(h.f.DELTAON, s < L ? 0 : 1);
    EXPECT_DOUBLE_EQ(h.f.STEPLEN, std::min(s, L));
    EXPECT_EQ(DS, h.f.STEPLEN);
    EXPECT_EQ(h.f.STEPREST, 0.0);
    EXPECT_EQ(h.f.SOFTFLAG, 1);
    EXPECT_TRUE(same(h.seeds, after(s0, 1)));

    // The interaction at the end is the hard event: for a cut step the
    // delta interaction, whatever the probabilities, with no draw.
    if (h.f.DELTAON == 1) {
      double DE = -1.0;
      int ICOL = 0;
      const RngSeeds s1 = h.seeds;
      INTERACT(h.e, DE, ICOL);
      EXPECT_EQ(ICOL, 7);
      EXPECT_EQ(DE, 0.0);
      EXPECT_EQ(h.f.SOFTFLAG, 0);
      EXPECT_TRUE(same(h.seeds, s1));
      EXPECT_EQ(h.p.E, 1.0e5);
    }
  }
}

// The lowest energy an electron can reach in a step of length L with the
// soft stopping W1 and straggling W2 (no corrections): the step's estimate.
double lowest(double E, double W1, double W2, double L, double EMIN) {
  const double A1 = W1 * L, V = W2 * L;
  double El;
  if (A1 > 9.0 * V / A1) {
    El = E - A1 - 3.0 * std::sqrt(V);
  } else if (A1 > 3.0 * V / A1) {
    El = E - A1 - std::sqrt(3.0 * V);
  } else {
    El = E - 1.5 * (A1 + V / A1);
  }
  return std::max(El, EMIN);
}

TEST(Flight, SoftLossStepLimitAndHardBound) {
  struct Case {
    double E, DSMAX, W2;
    const char* what;
  } cases[] = {
      {1.0e5, 1.0e-9, 1.0e7, "DSMAX below 1e-8: D = 4/PTOT"},
      {1.0e5, 0.1, 1.0e7, "DSMAX within: D = DSMAX; mean - 3 sigma"},
      {1.0e5, 10.0, 1.0e7, "DSMAX above 4/PTOT: D = 4/PTOT"},
      {1.0e5, 0.1, 1.4e8, "mean - sqrt(3V)"},
      {1.0e5, 0.1, 1.0e9, "upper end of the loss support"},
      {2.0e3, 0.1, 1.0e7, "clamped at EMIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hand h;
    h.electron_hard();
    h.power(h.t->xs.electron.W1[1], 1.0e5);
    h.power(h.t->xs.electron.W2[1], c.W2);
    h.p.KPAR = 1;
    h.p.E = c.E;
    const std::vector<double> u = draws(h.seeds, 3);
    const RngSeeds s0 = h.seeds;
    double DS = -1.0;
    FLIGHT(h.e, c.DSMAX, DS);

    const double sum = 2.0 + h.at(1.0, -0.5, c.E) + 0.5;
    double D = 4.0 / sum;
    if (c.DSMAX >= 1.0e-8 && c.DSMAX <= D) D = c.DSMAX;
    const double L = (0.5 + 0.5 * u[0]) * D;
    const double El = lowest(c.E, 1.0e5, c.W2, L, h.grid.EMIN);
    const double PT = std::max(sum, h.at(3.5, -1.0, El));  // power law of the total table
    EXPECT_EQ(h.f.SOFTLOSSON, 1);
    EXPECT_EQ(h.f.SOFTDEFLON, 0);
    EXPECT_NEAR(h.f.SOFTW1, 1.0e5, 1e-9 * 1.0e5);
    EXPECT_NEAR(h.f.SOFTW2, c.W2, 1e-9 * c.W2);
    EXPECT_NEAR(h.f.PTOT, PT, 1e-10 * PT);
    const double s = -std::log(u[1]) / h.f.PTOT;
    EXPECT_DOUBLE_EQ(h.f.STEPLEN, std::min(s, L));
    EXPECT_EQ(h.f.DELTAON, s < L ? 0 : 1);
    EXPECT_DOUBLE_EQ(DS, u[2] * h.f.STEPLEN);
    EXPECT_DOUBLE_EQ(h.f.STEPREST, h.f.STEPLEN - DS);
    EXPECT_EQ(h.f.SOFTFLAG, 0);  // the soft event is still due
    EXPECT_TRUE(same(h.seeds, after(s0, 3)));
    // The bound at the lowest energy leaves the current position at E.
    EnergyGrid g = h.grid;
    set_current_energy(g, c.E);
    EXPECT_EQ(h.grid.ECBIN, g.ECBIN);
    EXPECT_EQ(h.grid.ECFRAC, g.ECFRAC);
  }
}

TEST(Flight, SoftDeflectionAloneStillPlacesASoftEvent) {
  // Without soft loss a DSMAX below 1e-8 is no step limit here either.
  for (double DSMAX : {1.0e30, 0.0}) {
    SCOPED_TRACE(DSMAX);
    Hand h;
    h.electron_hard();
    h.power(h.t->elastic.electron.soft_t1_ln[1], 3.0);
    h.power(h.t->elastic.electron.soft_t2_ln[1], 7.0);
    h.p.KPAR = 1;
    h.p.E = 1.0e5;
    const std::vector<double> u = draws(h.seeds, 2);
    double DS = -1.0;
    FLIGHT(h.e, DSMAX, DS);
    EXPECT_EQ(h.f.SOFTLOSSON, 0);
    EXPECT_EQ(h.f.SOFTDEFLON, 1);
    EXPECT_DOUBLE_EQ(h.f.SOFTT1, 3.0);
    EXPECT_DOUBLE_EQ(h.f.SOFTT2, 7.0);
    EXPECT_EQ(h.f.SOFTW1, 0.0);
    EXPECT_NEAR(h.f.PTOT, 3.5, 1e-12);
    const double s = -std::log(u[0]) / h.f.PTOT;
    EXPECT_DOUBLE_EQ(h.f.STEPLEN, s);
    EXPECT_EQ(h.f.DELTAON, 0);
    EXPECT_DOUBLE_EQ(DS, u[1] * s);
    EXPECT_EQ(h.f.SOFTFLAG, 0);
  }
}

TEST(Flight, RestOfTheStepAfterTheSoftEvent) {
  Hand h;
  h.electron_hard(3);
  h.power(h.t->xs.positron.SEHAP[1], 0.25, -1.0);
  h.power(h.t->xs.positron.W1[1], 1.0e5);
  h.power(h.t->xs.positron.W2[1], 1.0e7);
  h.p.KPAR = 3;
  h.p.E = 1.0e5;
  double DS = -1.0;
  FLIGHT(h.e, 0.1, DS);
  EXPECT_NEAR(h.f.PICOL[6], 0.25, 1e-12);
  const double PT = h.f.PTOT, rest = h.f.STEPREST;
  // The soft event happened (lowered E and set SOFTFLAG): the next flight
  // only recomputes the probabilities at the new energy; no draw.
  h.f.SOFTFLAG = 1;
  h.p.E = 6.0e4;
  const RngSeeds s0 = h.seeds;
  FLIGHT(h.e, 0.1, DS);
  EXPECT_EQ(DS, rest);
  EXPECT_EQ(h.f.PTOT, PT);
  EXPECT_NEAR(h.f.PICOL[3], h.at(1.0, -0.5, 6.0e4), 1e-12);
  EXPECT_NEAR(h.f.PICOL[6], h.at(0.25, -1.0, 6.0e4), 1e-12);
  EXPECT_TRUE(same(h.seeds, s0));
  EnergyGrid g = h.grid;
  set_current_energy(g, 6.0e4);
  EXPECT_EQ(h.grid.ECBIN, g.ECBIN);
}

TEST(Flight, PhotonProbabilities) {
  struct Case {
    double E, pair;
  } cases[] = {{1.0e5, 0.0}, {1.0229e6, 0.0}, {1.5e6, 0.15}};
  for (const Case& c : cases) {
    for (int flag : {0, 1}) {
      Hand h;
      for (int i = 1; i <= NEGP; ++i) {
        h.t->photon.ray.SGRA[1][i] = i;         // bounds: taken as stored at ECBIN
        h.t->photon.ph.SGPH[1][i] = 10.0 * i;
      }
      h.power(h.t->photon.cp.SGCO[1], 0.3, -0.2);
      h.power(h.t->photon.cp.SGPP[1], 0.1);
      h.power(h.t->photon.cp.SGTR[1], 0.05);
      h.p.KPAR = 2;
      h.p.E = c.E;
      h.f.SOFTFLAG = flag;
      const double u = draws(h.seeds, 1)[0];
      double DS = -1.0;
      FLIGHT(h.e, 1.0e-6, DS);
      const int b = h.grid.ECBIN;
      EXPECT_EQ(h.f.PICOL[1], b);
      EXPECT_NEAR(h.f.PICOL[2], h.at(0.3, -0.2, c.E), 1e-12);
      EXPECT_EQ(h.f.PICOL[3], 10.0 * b);
      EXPECT_NEAR(h.f.PICOL[4], c.pair, 1e-12);
      EXPECT_EQ(h.f.PICOL[8], 0.0);
      const double PT = h.f.PICOL[1] + h.f.PICOL[2] + h.f.PICOL[3] + h.f.PICOL[4];
      EXPECT_DOUBLE_EQ(h.f.PTOT, PT);
      EXPECT_DOUBLE_EQ(DS, -std::log(u) / PT);  // not limited by DSMAX
      EXPECT_EQ(h.f.SOFTFLAG, flag);           // neither read nor written
    }
  }
}

// ---- the energy cache ------------------------------------------------------

// Every output of a flight: the flight record, DS, the grid state, the seeds.
void expect_same_flight(const FlightState& a, const FlightState& b) {
  EXPECT_EQ(a.FORCEDICOL, b.FORCEDICOL);
  EXPECT_EQ(a.PROBNAT, b.PROBNAT);
  EXPECT_EQ(a.PICOL, b.PICOL);
  EXPECT_EQ(a.SOFTLOSSON, b.SOFTLOSSON);
  EXPECT_EQ(a.SOFTDEFLON, b.SOFTDEFLON);
  EXPECT_EQ(a.DELTAON, b.DELTAON);
  EXPECT_EQ(a.SOFTFLAG, b.SOFTFLAG);
  EXPECT_EQ(a.SOFTDE, b.SOFTDE);
  EXPECT_EQ(a.PTOT, b.PTOT);
  EXPECT_EQ(a.STEPLEN, b.STEPLEN);
  EXPECT_EQ(a.STEPREST, b.STEPREST);
  EXPECT_EQ(a.SOFTW1, b.SOFTW1);
  EXPECT_EQ(a.SOFTW2, b.SOFTW2);
  EXPECT_EQ(a.SOFTT1, b.SOFTT1);
  EXPECT_EQ(a.SOFTT2, b.SOFTT2);
}

// Runs FLIGHT on h, and on a copy of h's state whose energy cache is
// empty; the two must agree bit for bit, whatever the cache held.
void expect_flight_as_fresh(Hand& h, double DSMAX) {
  EnergyGrid g = h.grid;
  g.cache.forget();
  FlightState f = h.f;
  ParticleState p = h.p;
  RngSeeds seeds = h.seeds;
  EngineView fresh{*h.t, *h.comp, h.mp, h.gauss, g, f, p, *h.stack, seeds, *h.io};
  double DS = -1.0, DSfresh = -2.0;
  FLIGHT(h.e, DSMAX, DS);
  FLIGHT(fresh, DSMAX, DSfresh);
  EXPECT_EQ(DS, DSfresh);
  expect_same_flight(h.f, f);
  EXPECT_EQ(h.grid.ECLN, g.ECLN);
  EXPECT_EQ(h.grid.ECPOS, g.ECPOS);
  EXPECT_EQ(h.grid.ECBIN, g.ECBIN);
  EXPECT_EQ(h.grid.ECFRAC, g.ECFRAC);
  EXPECT_TRUE(same(h.seeds, seeds));
}

// Two materials whose every table differs, for electrons, positrons and
// photons; soft loss and soft deflection on.
void two_materials(Hand& h) {
  for (int M : {1, 2}) {
    const double m = M;  // material 2: everything twice, or steeper
    for (int KPAR : {1, 3}) {
      ChargedTables& c = h.t->xs.kind(KPAR);
      ElasticKindTables& el = elastic_kind(h.t->elastic, KPAR);
      const double k = KPAR;
      h.power(el.hard_imfp_ln[M], 2.0 * m * k);
      h.power(c.SEHIN[M], 1.0 * m, -0.5 * k);
      h.power(c.SEHBR[M], 0.5 * m);
      h.power(c.SEISI[M], 0.01 * m, 0.3);
      h.power(c.SEHAP[M], 0.25 * m, -1.0);
      h.power(c.SETOT[M], 3.5 * m * k, -1.0);
      h.power(c.W1[M], 1.0e5 * m * k, -0.7);
      h.power(c.W2[M], 1.0e7 * m, 0.2 * k);
      c.DW1[M].fill(1.0e-7 * m);
      c.DW2[M].fill(2.0e-7 * m);
      h.power(el.soft_t1_ln[M], 3.0 * m * k, -1.2);
      h.power(el.soft_t2_ln[M], 7.0 * m, -1.1 * k);
    }
    for (int i = 1; i <= NEGP; ++i) {
      h.t->photon.ray.SGRA[M][i] = m * i;
      h.t->photon.ph.SGPH[M][i] = 10.0 * m * i;
    }
    h.power(h.t->photon.cp.SGCO[M], 0.3 * m, -0.2);
    h.power(h.t->photon.cp.SGPP[M], 0.1 * m);
    h.power(h.t->photon.cp.SGTR[M], 0.05 * m);
  }
}

TEST(EnergyCache, FlightsAgreeWithAFreshComputation) {
  const double E = 1.234567e5;
  double DS = 0.0;
  // What happens before the flight that is checked.
  struct Case {
    const char* what;
    std::function<void(Hand&)> before;
  } cases[] = {
      {"the same energy after a hard event",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
       }},
      {"the rest of a step, then a new step at its energy",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 1;
         h.p.E = 0.9 * E;
         expect_flight_as_fresh(h, 0.1);
         h.f.SOFTFLAG = 0;
       }},
      {"another material at the same energy",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         h.p.MAT = 2;
       }},
      {"a positron at the electron's energy",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         h.p.KPAR = 3;
       }},
      {"a photon at the electron's energy, then the electron",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         h.p.KPAR = 2;
         expect_flight_as_fresh(h, 0.1);
         h.p.KPAR = 1;
       }},
      {"a photon crossing into the same material",
       [&](Hand& h) {
         h.p.KPAR = 2;
         FLIGHT(h.e, 0.1, DS);
       }},
      {"an energy one bit higher",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         h.p.E = std::nextafter(E, 1.0e300);
       }},
      {"the grid state moved by HARDMFP at another energy",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         HARDMFP(*h.t, *h.comp, h.grid, 3.0e6, 1, 1, 3);
       }},
      {"a new grid",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         EGRID(h.grid, 2000.0, 5.0e6);
       }},
      {"a forced flight in between",
       [&](Hand& h) {
         FLIGHT(h.e, 0.1, DS);
         h.f.SOFTFLAG = 0;
         std::vector<double> F(2 * 36, 10.0);
         FLIGHTF(h.e, ForcingView{F.data(), 1}, 0.1, DS);
         h.f.SOFTFLAG = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hand h;
    two_materials(h);
    h.p.KPAR = 1;
    h.p.E = E;
    c.before(h);
    expect_flight_as_fresh(h, 0.1);
  }
}

// The soft event re-evaluates the deflection coefficients at its new
// energy (for some draws: loss above 1e-3 eV and the test draw) through
// the cache; the flights after it at that energy agree with fresh ones.
TEST(EnergyCache, SoftEventAndTheFlightsAfterIt) {
  int reevaluated = 0;
  for (int seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Hand h;
    two_materials(h);
    h.seeds.Seed1 = 1000 * seed;
    h.p.KPAR = 1;
    h.p.E = 1.0e5;
    double DS = 0.0, DE = 0.0;
    int ICOL = 0;
    FLIGHT(h.e, 0.1, DS);
    ASSERT_EQ(h.f.SOFTFLAG, 0);
    const double T1 = h.f.SOFTT1;
    INTERACT(h.e, DE, ICOL);
    ASSERT_EQ(ICOL, 1);
    if (h.f.SOFTT1 != T1) ++reevaluated;
    expect_flight_as_fresh(h, 0.1);  // the rest of the step
    h.f.SOFTFLAG = 0;                // a hard event that left E
    expect_flight_as_fresh(h, 0.1);
  }
  EXPECT_GT(reevaluated, 5);
}

// What the cache holds is what the flight uses: a value planted in it is
// taken while E, MAT and KPAR are those of the key, and never by FLIGHTF.
TEST(EnergyCache, ReusedOnlyForTheSameEnergyMaterialAndKind) {
  Hand h;
  two_materials(h);
  h.p.KPAR = 1;
  h.p.E = 1.0e5;
  double DS = 0.0;
  FLIGHT(h.e, 0.1, DS);
  const FlightState first = h.f;
  h.grid.cache.PICOL[3] = 123.0;
  h.grid.cache.W1 = 0.0;  // no soft loss: no step-limit draw
  h.f.SOFTFLAG = 0;
  FLIGHT(h.e, 0.1, DS);
  EXPECT_EQ(h.f.PICOL[3], 123.0);
  EXPECT_EQ(h.f.SOFTW1, 0.0);
  EXPECT_EQ(h.f.SOFTLOSSON, 0);

  std::vector<double> none(2 * 36, 1.0);
  h.f.SOFTFLAG = 0;
  FLIGHTF(h.e, ForcingView{none.data(), 1}, 0.1, DS);
  EXPECT_EQ(h.f.PICOL[3], first.PICOL[3]);
  EXPECT_EQ(h.f.SOFTW1, first.SOFTW1);

  const struct {
    double E;
    int MAT, KPAR;
  } others[] = {{std::nextafter(1.0e5, 0.0), 1, 1}, {1.0e5, 2, 1}, {1.0e5, 1, 3}};
  for (const auto& o : others) {
    h.grid.cache.PICOL[3] = 123.0;
    h.p.E = o.E;
    h.p.MAT = o.MAT;
    h.p.KPAR = o.KPAR;
    h.f.SOFTFLAG = 0;
    FLIGHT(h.e, 0.1, DS);
    EXPECT_NE(h.f.PICOL[3], 123.0) << o.E << " " << o.MAT << " " << o.KPAR;
    h.p = ParticleState{};
    h.p.MAT = 1;
    h.p.KPAR = 1;
    h.p.E = 1.0e5;
    h.f.SOFTFLAG = 0;
    FLIGHT(h.e, 0.1, DS);  // the key of the first flight again
  }
  // Emptied: computed afresh.
  h.grid.cache.PICOL[3] = 123.0;
  h.grid.cache.forget();
  FLIGHT(h.e, 0.1, DS);
  EXPECT_EQ(h.f.PICOL[3], first.PICOL[3]);
}

// Factors F(IBODY, KPAR, ICOL) for bodies 0..2.
struct Factors {
  std::vector<double> v = std::vector<double>(3 * 36, 1.0);
  void set(int body, int kpar, int icol, double x) { v[body * 36 + kpar * 9 + icol] = x; }
  ForcingView view() const { return ForcingView{v.data(), 2}; }
};

TEST(FlightForced, ForcingRule) {
  struct Case {
    double F, natural;
    int forced;
  } cases[] = {{1.0, 0.4, 0}, {0.5, 0.4, 0}, {10.0, 1.0e-16, 0}, {10.0, 2.0e-16, 1}, {10.0, 0.4, 1}};
  for (const Case& c : cases) {
    Hand h;
    h.power(h.t->photon.cp.SGCO[1], c.natural);
    for (int i = 1; i <= NEGP; ++i) h.t->photon.ph.SGPH[1][i] = 1.0;
    Factors F;
    F.set(1, 2, 2, c.F);
    F.set(2, 2, 3, 50.0);  // another body: not this photon's
    h.p.KPAR = 2;
    h.p.E = 1.0e5;
    h.f.FORCEDICOL.fill(7);
    double DS;
    FLIGHTF(h.e, F.view(), 1.0, DS);
    SCOPED_TRACE(c.F);
    EXPECT_EQ(h.f.FORCEDICOL[2], c.forced);
    const double nat = h.f.PICOL[2] / (c.forced ? c.F : 1.0);
    EXPECT_NEAR(nat, c.natural, 1e-12 * c.natural);
    if (c.forced) {
      EXPECT_NEAR(h.f.PROBNAT[2], c.natural, 1e-12 * c.natural);
    }
    for (int i : {1, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(h.f.FORCEDICOL[i], 0) << i;
    EXPECT_EQ(h.f.PICOL[3], 1.0);
    EXPECT_DOUBLE_EQ(h.f.PTOT, h.f.PICOL[2] + 1.0);
    EXPECT_EQ(h.f.SOFTFLAG, 0);
  }
  // An empty view forces nothing.
  Hand h;
  h.power(h.t->photon.cp.SGCO[1], 0.4);
  h.p.KPAR = 2;
  h.p.E = 1.0e5;
  double DS;
  FLIGHTF(h.e, ForcingView{}, 1.0, DS);
  EXPECT_EQ(h.f.FORCEDICOL[2], 0);
}

TEST(FlightForced, PhotonReusesItsProbabilitiesWhileSoftFlagIsSet) {
  Hand h;
  h.power(h.t->photon.cp.SGCO[1], 0.4, -0.5);
  Factors F;
  F.set(1, 2, 2, 5.0);
  h.p.KPAR = 2;
  h.p.E = 1.0e5;
  double DS;
  FLIGHTF(h.e, F.view(), 1.0, DS);
  const FlightState before = h.f;
  h.f.SOFTFLAG = 1;  // the history loop: the energy did not change
  h.p.E = 2.0e5;     // (a changed energy would be the loop's fault; it is not looked at)
  const double u = draws(h.seeds, 1)[0];
  FLIGHTF(h.e, F.view(), 1.0, DS);
  EXPECT_EQ(h.f.PICOL, before.PICOL);
  EXPECT_EQ(h.f.PROBNAT, before.PROBNAT);
  EXPECT_EQ(h.f.FORCEDICOL, before.FORCEDICOL);
  EXPECT_EQ(h.f.PTOT, before.PTOT);
  EXPECT_DOUBLE_EQ(DS, -std::log(u) / before.PTOT);
  EXPECT_EQ(h.f.SOFTFLAG, 1);
  // Cleared: computed afresh at the new energy.
  h.f.SOFTFLAG = 0;
  FLIGHTF(h.e, F.view(), 1.0, DS);
  EXPECT_NEAR(h.f.PICOL[2], 5.0 * h.at(0.4, -0.5, 2.0e5), 1e-12);
}

TEST(FlightForced, ElectronStepBoundAddsTheForcedExcess) {
  Hand h;
  h.electron_hard();
  h.power(h.t->xs.electron.W1[1], 1.0e5);
  h.power(h.t->xs.electron.W2[1], 1.0e7);
  Factors F;
  F.set(1, 1, 4, 20.0);  // bremsstrahlung x 20
  F.set(1, 1, 5, 20.0);  // inner-shell: empty table, stays unforced
  h.p.KPAR = 1;
  h.p.E = 1.0e5;
  const std::vector<double> u = draws(h.seeds, 3);
  double DS;
  FLIGHTF(h.e, F.view(), 0.1, DS);
  EXPECT_EQ(h.f.FORCEDICOL[4], 1);
  EXPECT_EQ(h.f.FORCEDICOL[5], 0);
  EXPECT_EQ(h.f.FORCEDICOL[2], 0);
  EXPECT_NEAR(h.f.PROBNAT[4], 0.5, 1e-12);
  EXPECT_NEAR(h.f.PICOL[4], 10.0, 1e-11);
  const double sum = h.f.PICOL[2] + h.f.PICOL[3] + h.f.PICOL[4];
  double D = 4.0 / sum;
  if (0.1 <= D) D = 0.1;
  const double L = (0.5 + 0.5 * u[0]) * D;
  const double El = lowest(1.0e5, 1.0e5, 1.0e7, L, h.grid.EMIN);
  const double PT = std::max(sum, h.at(3.5, -1.0, El) + (h.f.PICOL[4] - h.f.PROBNAT[4]));
  EXPECT_NEAR(h.f.PTOT, PT, 1e-10 * PT);
  // The rest of the step recomputes with the rule too.
  h.f.SOFTFLAG = 1;
  h.p.E = 9.0e4;
  FLIGHTF(h.e, F.view(), 0.1, DS);
  EXPECT_NEAR(h.f.PICOL[4], 10.0, 1e-11);
  EXPECT_EQ(h.f.FORCEDICOL[4], 1);
  EXPECT_NEAR(h.f.PICOL[3], h.at(1.0, -0.5, 9.0e4), 1e-12);
}

TEST(Hardmfp, Cases) {
  Hand h;
  h.electron_hard();
  h.electron_hard(3);
  h.power(h.t->xs.positron.SEHAP[1], 0.25, -1.0);
  h.power(h.t->photon.cp.SGCO[1], 0.3, -0.2);
  h.power(h.t->photon.cp.SGPP[1], 0.1);
  h.power(h.t->photon.cp.SGTR[1], 0.05);
  const double lo = h.grid.EGLO, hi = h.grid.EGHI;
  struct Case {
    double E;
    int KPAR, ICOL;
    double mfp;
  } cases[] = {
      {lo, 1, 3, 1e50},           {hi, 1, 3, 1e50},
      {0.5 * lo, 2, 2, 1e50},     {2.0 * hi, 3, 2, 1e50},
      {4.0e5, 1, 2, 0.5},         {4.0e5, 1, 3, 2.0},  // 1 / (1 x 4^-0.5)
      {4.0e5, 3, 6, 16.0},        {4.0e5, 1, 6, 1e35},  // electrons have no annihilation
      {4.0e5, 1, 8, 1e35},        {4.0e5, 3, 8, 1e35},  // auxiliary tables
      {4.0e5, 1, 7, 1e35},        {1.0e5, 2, 2, 1.0 / 0.3},
      {1.022e6, 2, 4, 1e35},      {1.5e6, 2, 4, 1.0 / 0.15},
      {1.5e6, 2, 6, 1e35},        {1.5e6, 2, 5, 1e35},
  };
  for (const Case& c : cases) {
    const double m = HARDMFP(*h.t, *h.comp, h.grid, c.E, c.KPAR, 1, c.ICOL);
    EXPECT_NEAR(m, c.mfp, 1e-9 * c.mfp) << c.E << " " << c.KPAR << " " << c.ICOL;
  }
}

}  // namespace
