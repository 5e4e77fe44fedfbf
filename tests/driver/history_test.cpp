// The history loop driven through scripted calls: the sequence of tally
// calls for each way a particle can end, forced interactions (of polarised
// photons too), russian roulette and the per-history energy balance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "driver_support.h"

namespace {

using driver::TallyMode;
using Call = std::pair<int, double>;
using Calls = std::vector<Call>;

struct HistoryTest : driver_test::RunFixture {
  Calls calls;

  HistoryTest() {
    seams->VDDscore = [this](driver::Vorlane&, int m, double x) { calls.emplace_back(m, x); };
    // Materials 1 and 2: absorption energies e- 1e4, photon 1e3, e+ 1e4 eV.
    for (int m = 1; m <= 2; ++m) {
      v->mat.EABS[1][m] = 1.0e4;
      v->mat.EABS[2][m] = 1.0e3;
      v->mat.EABS[3][m] = 1.0e4;
      v->mat.DSMAX[m] = 1.0e30;
    }
    v->grid.EMIN = 100.0;
    v->grid.EGLO = 0.99999 * 100.0;
    v->grid.EGHI = 1.00001 * 2.0e7;
  }

  // A source that pushes one particle (and reports it as a source would).
  void source(int kpar, double e, int mat, double wght = 1.0) {
    seams->BIGSsource = [=, this](driver::Vorlane& r, double&) {
      r.p.MAT = mat;
      r.p.IBODY = 1;
      engine::STORES(r.stack, r.p, r.io, {e, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, wght, kpar, {0, 1, 0, 0, 0, 0}, 0});
      seams->tally(TallyMode::SRCSTORED, e);
    };
  }

  // The uniform number that the next draw will give.
  double next_draw() const {
    engine::RngSeeds s = v->seeds;
    return engine::UNIRAND(s);
  }
};

TEST_F(HistoryTest, FourHooksInOrderEachSeeingTheParticleAgain) {
  std::vector<int> order;
  seams->VDDscore = [&](driver::Vorlane& r, int m, double) {
    order.push_back(1);
    // The voxel hook relocates a popped particle: from vacuum into material 1.
    if (m == TallyMode::POPPED) r.p.MAT = 1;
  };
  seams->SDDscore = [&](driver::Vorlane&, int, double) { order.push_back(2); };
  seams->PSFscore = [&](driver::Vorlane&, int, double) { order.push_back(3); };
  seams->SRscore = [&](driver::Vorlane& r, int m, double) {
    order.push_back(4);
    if (m == TallyMode::POPPED) {
      EXPECT_EQ(r.p.MAT, 1);
    }
  };
  source(1, 5.0e3, 0);  // below EABS once it is in material 1
  driver::history(*v, *seams);
  // SRCSTORED, POPPED, ABSORBED between HISTSTART and HISTEND: 5 calls.
  ASSERT_EQ(order.size(), 20u);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], int(i % 4) + 1);
}

TEST_F(HistoryTest, TallySequencesOfHowParticlesEnd) {
  const double kE511 = 510998.918;
  struct Case {
    const char* name;
    int kpar;
    double e;
    int mat;
    double wght;
    Calls expected;  // after HISTSTART, before HISTEND
  };
  const Case cases[] = {
      {"popped in vacuum", 1, 2.0e6, 0, 1.0, {{0, 2.0e6}, {-99, -2.0e6}}},
      {"killed", 2, 2.0e6, 1, -1.0, {{0, 2.0e6}, {-99, -2.0e6}, {5, 0.0}}},
      {"electron at EABS is absorbed", 1, 1.0e4, 1, 1.0, {{0, 1.0e4}, {-99, -1.0e4}, {-98, 1.0e4}}},
      {"positron with energy annihilates at rest",
       3,
       5.0e3,
       1,
       1.0,
       {{0, 5.0e3},
        {-99, -5.0e3},
        {-98, 5.0e3},
        {-97, 1021997.836},
        // The two photons pushed by ANNIHREST, later in the same history.
        {-99, -kE511},
        {4, 0.0},
        {-99, -kE511},
        {4, 0.0}}},
      {"positron that annihilated in flight", 3, 0.0, 1, 1.0, {{0, 0.0}, {-99, -0.0}, {-98, 0.0}}},
      {"energy of 1e9 eV absorbed with the warning", 1, 1.0e9, 1, 1.0,
       {{0, 1.0e9}, {-99, -1.0e9}, {-98, 1.0e9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("");
    calls.clear();
    seams->VDDscore = [this](driver::Vorlane&, int m, double x) { calls.emplace_back(m, x); };
    for (int m = 1; m <= 2; ++m) {
      v->mat.EABS[1][m] = 1.0e4;
      v->mat.EABS[2][m] = 1.0e3;
      v->mat.EABS[3][m] = 1.0e4;
    }
    v->grid.EMIN = 100.0;
    v->grid.EGHI = 1.0e7;
    source(c.kpar, c.e, c.mat, c.wght);
    seams->ANNIHREST = [](driver::Vorlane& r) {
      engine::STORES(r.stack, r.p, r.io,
                     {510998.918, r.p.X, r.p.Y, r.p.Z, 0.0, 0.0, 1.0, r.p.WGHT, 2, {0, 2, 3, 6, 0, 0}, 0});
      engine::STORES(r.stack, r.p, r.io,
                     {510998.918, r.p.X, r.p.Y, r.p.Z, 0.0, 0.0, -1.0, r.p.WGHT, 2, {0, 2, 3, 6, 0, 0}, 0});
    };
    v->N = 6.0;
    driver::history(*v, *seams);
    Calls want = {{1, 7.0}};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    want.emplace_back(6, 7.0);
    EXPECT_EQ(calls, want);
    EXPECT_EQ(v->stack.count, 0);
    const bool warned = out().find("absorb:WARNING") != std::string::npos;
    EXPECT_EQ(warned, c.e >= 1.0e9);
  }
}

TEST_F(HistoryTest, EmptySourcesStillOpenAndCloseTheHistory) {
  driver::history(*v, *seams);
  EXPECT_EQ(calls, (Calls{{1, 1.0}, {6, 1.0}}));
  EXPECT_EQ(v->N, 1.0);
}

TEST_F(HistoryTest, EnergyBalanceOverAHistory) {
  // An electron of 1 MeV loses 3e5 eV in each of three interactions, each
  // pushing a 1e5 eV photon (included in DE); then it leaves with 1e5 eV.
  // Each photon is absorbed in one interaction that deposits all of it.
  const double E0 = 1.0e6;
  double escaped = 0.0;
  source(1, E0, 1);
  seams->FLIGHT = [](driver::Vorlane&, double, double& DS) { DS = 0.5; };
  int electron_steps = 0;
  seams->geostep = [&](driver::Vorlane& r, double DS, double& DSEF, int& NCROSS) {
    DSEF = DS;
    r.p.Z += DS;
    NCROSS = 0;
    if (r.p.KPAR == 1 && ++electron_steps > 3) {
      NCROSS = 1;
      r.p.MAT = 0;
      escaped += r.p.E;
    }
  };
  seams->INTERACT = [](driver::Vorlane& r, double& DE, int& ICOL) {
    if (r.p.KPAR == 1) {
      r.p.E -= 3.0e5;
      engine::STORES(r.stack, r.p, r.io,
                     {1.0e5, r.p.X, r.p.Y, r.p.Z, 1.0, 0.0, 0.0, r.p.WGHT, 2, {0, 2, 1, 3, 0, 0}, 0});
      DE = 3.0e5;
      ICOL = 3;
    } else {
      DE = r.p.E;
      r.p.E = 0.0;
      ICOL = 3;
    }
  };
  driver::history(*v, *seams);
  double sum = 0.0;
  for (const Call& c : calls) {
    const int m = c.first;
    const bool energy = m == 0 || m == -99 || m == -98 || m == -97 || m == -96 || (m >= -8 && m <= -1);
    if (energy) sum += c.second;
  }
  EXPECT_EQ(escaped, 1.0e5);
  EXPECT_DOUBLE_EQ(sum, E0 - escaped);
  EXPECT_EQ(v->stack.count, 0);
}

TEST_F(HistoryTest, RussianRouletteOnEntering) {
  // The particle crosses into material 2 (the roulette material), where
  // the game is played with p equal to the next draw (u = p survives), or
  // just below it (killed, caught by the next absorption test).
  for (const bool survives : {true, false}) {
    SCOPED_TRACE(survives ? "u = p survives" : "u > p is killed");
    calls.clear();
    v->seeds = {12345, 54321};
    const double u = next_draw();
    v->roulette = {true, 2, 0.5, survives ? u : std::nextafter(u, 0.0)};
    source(1, 1.0e6, 1, 0.5);
    int steps = 0;
    seams->FLIGHT = [](driver::Vorlane&, double, double& DS) { DS = 2.0; };
    seams->geostep = [&](driver::Vorlane& r, double, double& DSEF, int& NCROSS) {
      NCROSS = 1;
      DSEF = 1.5;
      r.p.MAT = ++steps == 1 ? 2 : 0;
    };
    double weight_after = 0.0;
    seams->splitting = [&](driver::Vorlane& r) { weight_after = r.p.WGHT; };
    v->N = 0.0;
    driver::history(*v, *seams);
    if (survives) {
      EXPECT_EQ(weight_after, 0.5 / u);
      EXPECT_EQ(calls, (Calls{{1, 1.0}, {0, 1.0e6}, {-99, -1.0e6}, {4, 1.5}, {4, 1.5}, {6, 1.0}}));
    } else {
      EXPECT_EQ(weight_after, -1.0);
      EXPECT_EQ(calls, (Calls{{1, 1.0}, {0, 1.0e6}, {-99, -1.0e6}, {4, 1.5}, {5, 0.0}, {6, 1.0}}));
    }
    engine::RngSeeds once{12345, 54321};
    engine::UNIRAND(once);
    EXPECT_EQ(v->seeds.Seed1, once.Seed1) << "exactly one draw";
  }
}

TEST_F(HistoryTest, RouletteNotPlayedAboveTheThreshold) {
  // The particle enters the roulette material with a weight above the
  // threshold: no draw, the weight unchanged. The flights are scripted so
  // that only the roulette could draw.
  v->roulette = {true, 2, 0.5, 0.1};
  source(1, 1.0e6, 1, 0.75);
  int steps = 0;
  seams->FLIGHT = [](driver::Vorlane&, double, double& DS) { DS = 2.0; };
  seams->geostep = [&](driver::Vorlane& r, double, double& DSEF, int& NCROSS) {
    NCROSS = 1;
    DSEF = 1.0;
    r.p.MAT = ++steps == 1 ? 2 : 0;
  };
  double weight_after = 0.0;
  seams->splitting = [&](driver::Vorlane& r) { weight_after = r.p.WGHT; };
  const engine::RngSeeds before = v->seeds;
  driver::history(*v, *seams);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(weight_after, 0.75);
  EXPECT_EQ(v->p.WGHT, 0.75);
  EXPECT_EQ(v->seeds.Seed1, before.Seed1);
  EXPECT_EQ(v->seeds.Seed2, before.Seed2);
}

struct ForcedTest : HistoryTest {
  double r = 0.0;
  int forced_flights = 0, natural_flights = 0;

  // A forced electron in material 1 interacts once (kind 3, forced), the
  // interaction moving it, changing energy, direction, weight and a label,
  // pushing two secondaries that are popped in vacuum; then it leaves.
  void script(double ratio) {
    r = ratio;
    v->forcing.on = true;
    v->forcing.min_weight = 0.5;
    source(1, 1.0e6, 1, 0.5);  // exactly the minimum weight: forced
    seams->FLIGHTF = [this](driver::Vorlane& x, double, double& DS) {
      ++forced_flights;
      x.flight.FORCEDICOL = {0, 0, 0, 1, 0, 0, 0, 0, 0};
      x.flight.PICOL[3] = 4.0;
      x.flight.PROBNAT[3] = 4.0 * r;
      DS = 1.0;
    };
    seams->FLIGHT = [this](driver::Vorlane&, double, double& DS) {
      ++natural_flights;
      DS = 1.0;
    };
    int steps = 0;
    seams->geostep = [&, steps](driver::Vorlane& x, double DS, double& DSEF, int& NCROSS) mutable {
      DSEF = DS;
      x.p.Z += DS;
      NCROSS = ++steps == 1 ? 0 : 1;
      if (NCROSS) x.p.MAT = 0;
    };
    seams->INTERACT = [](driver::Vorlane& x, double& DE, int& ICOL) {
      x.p.E = 7.0e5;
      x.p.U = 0.6;
      x.p.W = 0.8;
      x.p.X = 3.0;
      x.p.WGHT = 0.25;
      x.p.ILB[4] = 42;
      x.flight.SOFTDE = 100.0;
      for (int k = 0; k < 2; ++k) {
        engine::STORES(x.stack, x.p, x.io, {1.0e5, 0, 0, 0, 1, 0, 0, 1.0, 2, {0, 2, 1, 3, 0, 0}, 0});
        x.stack.MAT[x.stack.count] = 0;
      }
      DE = 3.0e5;
      ICOL = 3;
    };
    v->stack.warned = 1;
  }
};

TEST_F(ForcedTest, RestoredWhenTheDrawExceedsTheRatio) {
  v->seeds = {777, 888};
  script(next_draw() / 2.0);  // u > r
  std::vector<double> popped_weights;
  seams->SDDscore = [&](driver::Vorlane& x, int m, double) {
    if (m == TallyMode::POPPED && x.p.KPAR == 2) popped_weights.push_back(x.p.WGHT);
  };
  double e_after = 0.0, u_after = 0.0, x_after = 0.0, w_after = 0.0;
  int ilb4_after = 0;
  seams->PSFscore = [&](driver::Vorlane& x, int m, double) {
    if (m == -3) {
      e_after = x.p.E, u_after = x.p.U, x_after = x.p.X, w_after = x.p.WGHT, ilb4_after = x.p.ILB[4];
    }
  };
  driver::history(*v, *seams);
  EXPECT_EQ(e_after, 1.0e6);   // energy and direction given back
  EXPECT_EQ(u_after, 0.0);
  EXPECT_EQ(x_after, 3.0);     // position, weight and labels kept
  EXPECT_EQ(w_after, 0.25);
  EXPECT_EQ(ilb4_after, 42);
  EXPECT_EQ(v->flight.SOFTDE, 100.0 * r);
  EXPECT_EQ(v->stack.warned, 0);
  EXPECT_EQ(popped_weights, (std::vector<double>{r, r}));
  EXPECT_EQ(calls, (Calls{{1, 1.0}, {0, 1.0e6}, {-99, -1.0e6}, {3, 1.0}, {-3, 3.0e5 * r},
                          {4, 1.0}, {-99, -1.0e5}, {-99, -1.0e5}, {6, 1.0}}));
  EXPECT_EQ(forced_flights, 2);
  EXPECT_EQ(natural_flights, 0);
}

TEST_F(ForcedTest, KeptWhenTheDrawEqualsTheRatio) {
  v->seeds = {777, 888};
  script(next_draw());  // u = r: the interaction stands
  double e_after = 0.0;
  seams->PSFscore = [&](driver::Vorlane& x, int m, double) {
    if (m == -3) e_after = x.p.E;
  };
  driver::history(*v, *seams);
  EXPECT_EQ(e_after, 7.0e5);
}

TEST_F(ForcedTest, BelowTheMinimumWeightOrFlaggedNotForced) {
  script(0.5);
  v->forcing.min_weight = std::nextafter(0.5, 1.0);
  driver::history(*v, *seams);
  EXPECT_EQ(forced_flights, 0);
  EXPECT_GT(natural_flights, 0);
  forced_flights = natural_flights = 0;
  v->forcing.min_weight = 0.0;
  v->forcing.no_forcing[1][1] = true;
  driver::history(*v, *seams);
  EXPECT_EQ(forced_flights, 0);
}

// A forced photon, polarised, in material 1: its Compton interaction
// (forced) changes energy, direction and Stokes parameters, and the
// scripted mechanism clears its switch too; then it leaves. What the
// photon carries after the interaction is seen by the tally at -2.
struct ForcedPhotonTest : HistoryTest {
  struct After {
    double E = 0.0, U = 0.0, V = 0.0, W = 0.0;
    std::array<double, 4> STOKES{};
    int POLSW = -1, SOFTFLAG = -1;
  } after;
  const std::array<double, 4> S0 = {0.0, 0.25, -0.5, 0.75};

  void script(double ratio, double E_after) {
    v->forcing.on = true;
    v->forcing.min_weight = 0.0;
    seams->BIGSsource = [this](driver::Vorlane& r, double&) {
      r.p.MAT = 1;
      r.p.IBODY = 1;
      r.p.STOKES = S0;
      engine::STORES(r.stack, r.p, r.io, {5.0e5, 0.0, 0.0, 0.0, 0.0, 0.6, 0.8, 1.0, 2, {0, 1, 0, 0, 0, 0}, 1});
    };
    seams->FLIGHTF = [ratio](driver::Vorlane& x, double, double& DS) {
      x.flight.FORCEDICOL = {0, 0, 1, 0, 0, 0, 0, 0, 0};
      x.flight.PICOL[2] = 2.0;
      x.flight.PROBNAT[2] = 2.0 * ratio;
      DS = 1.0;
    };
    int steps = 0;
    seams->geostep = [steps](driver::Vorlane& x, double DS, double& DSEF, int& NCROSS) mutable {
      DSEF = DS;
      NCROSS = ++steps == 1 ? 0 : 1;
      if (NCROSS) x.p.MAT = 0;
    };
    seams->INTERACT = [E_after](driver::Vorlane& x, double& DE, int& ICOL) {
      DE = x.p.E - E_after;
      x.p.E = E_after;
      x.p.U = 1.0;
      x.p.V = 0.0;
      x.p.W = 0.0;
      x.p.STOKES = {0.0, -0.1, 0.2, -0.3};
      x.p.POLSW = 0;
      ICOL = 2;
    };
    seams->PSFscore = [this](driver::Vorlane& x, int m, double) {
      if (m == -2) after = {x.p.E, x.p.U, x.p.V, x.p.W, x.p.STOKES, x.p.POLSW, x.flight.SOFTFLAG};
    };
  }
};

TEST_F(ForcedPhotonTest, RejectedInteractionRestoresThePolarisation) {
  v->seeds = {4242, 2424};
  script(next_draw() / 2.0, 4.0e5);  // u > r
  driver::history(*v, *seams);
  EXPECT_EQ(after.E, 5.0e5);
  EXPECT_EQ(after.U, 0.0);
  EXPECT_EQ(after.V, 0.6);
  EXPECT_EQ(after.W, 0.8);
  EXPECT_EQ(after.STOKES, S0);
  EXPECT_EQ(after.POLSW, 1);
  EXPECT_EQ(after.SOFTFLAG, 1);  // the photon's stored probabilities still hold
}

TEST_F(ForcedPhotonTest, KeptInteractionKeepsTheNewPolarisation) {
  // u = r: the interaction stands. Its energy change decides the flag:
  // below 1 eV the stored probabilities still hold.
  for (const double E_after : {4.0e5, 5.0e5 - 0.5}) {
    SCOPED_TRACE(E_after);
    v->seeds = {4242, 2424};
    script(next_draw(), E_after);
    driver::history(*v, *seams);
    EXPECT_EQ(after.E, E_after);
    EXPECT_EQ(after.U, 1.0);
    EXPECT_EQ(after.STOKES, (std::array<double, 4>{0.0, -0.1, 0.2, -0.3}));
    EXPECT_EQ(after.POLSW, 0);
    EXPECT_EQ(after.SOFTFLAG, E_after == 4.0e5 ? 0 : 1);
  }
}

TEST_F(HistoryTest, CounterOverflowWarnsAndEndsAfterThisHistory) {
  v->N = 1.0e15;
  v->run.requested_histories = 1.0e15;
  driver::history(*v, *seams);
  EXPECT_EQ(v->N, 1.0e15 + 1.0);
  EXPECT_EQ(v->run.requested_histories, 0.0);
  EXPECT_EQ(calls.back(), (Call{6, 1.0e15 + 1.0}));
  const std::string stars = std::string(41, '*') + " ";
  EXPECT_EQ(out(), "\n" + stars + "\nnoverflow:WARNING: No. of histories too large for\n"
                   "  Vorlane real*8 counters to handle.\n"
                   "  Forcing the simulation to stop after current history.\n" + stars + "\n\n");
  EXPECT_TRUE(driver::tallyreport(*v, v->N, seams->reports_call()));
}

TEST_F(HistoryTest, EnergyAboveTheGridStopsAtStart) {
  source(1, 1.0e6, 1);
  v->grid.EGHI = 5.0e5;  // the particle's energy lies above the grid
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::history(r, *seams); }), 1);
  EXPECT_NE(out().find(" START. E out of range."), std::string::npos);
}

}  // namespace
