// The interaction step and annihilation at rest. Soft events, the choice
// of the hard kind and annihilation in flight on hand-made tables (whose
// moments and kinematics are known exactly); every mechanism's energy
// bookkeeping, labels and secondaries on water and lead loaded completely
// through MRINIT; the polarisation of scattered photons; and whole
// histories in an infinite medium, whose popped energy must equal what
// the events and absorptions deposit.
#include "engine/interact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/flight.h"
#include "engine/mrinit.h"
#include "engine/mrtables.h"
#include "platform/io.h"
#include "platform/stop.h"
#include "polarisation_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

// The engine's data areas for one material set.
struct Areas {
  std::unique_ptr<PhysicsTables> owned;
  PhysicsTables* t;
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

  explicit Areas(PhysicsTables* shared = nullptr)
      : owned(shared ? nullptr : std::make_unique<PhysicsTables>()), t(shared ? shared : owned.get()) {}

  void particle(int KPAR, double E) {
    p = ParticleState{};
    p.KPAR = KPAR;
    p.E = E;
    p.MAT = 1;
    p.X = 1.0;
    p.Y = -2.0;
    p.Z = 3.0;
    p.W = 1.0;
    p.WGHT = 0.25;
    p.ILB = {0, 3, 1, 2, 0, 77};
  }
};

// Hand-made: one material on a 1 keV - 10 MeV grid, empty tables.
std::unique_ptr<Areas> hand() {
  static PhysicsTables* tables = new PhysicsTables;
  static GaussTables* gauss = [] {
    auto* g = new GaussTables;
    auto io = platform::Io::memory();
    RNDG30(*g, *io);
    return g;
  }();
  auto a = std::make_unique<Areas>(tables);
  a->gauss = *gauss;
  for (ElasticKindTables* k : {&tables->elastic.electron, &tables->elastic.positron}) {
    k->soft_t1_ln[1].fill(-100.0);
    k->soft_t2_ln[1].fill(-100.0);
  }
  EGRID(a->grid, 1000.0, 1.0e7);
  for (int k = 1; k <= 3; ++k) a->mp.EABS[k][1] = 1000.0;
  a->mp.WCC[1] = 1.0e9;  // inelastic sampler: no collision, no draw
  a->mp.WCR[1] = 1.0e9;  // bremsstrahlung sampler: no emission, no draw
  return a;
}

void expect_unit(double U, double V, double W) { EXPECT_NEAR(U * U + V * V + W * W, 1.0, 1e-12); }

TEST(InteractSoft, LossHasTheStepsMeanAndVarianceInEachBranch) {
  // (A1, V): Gaussian, uniform, and zero-or-uniform branches. Every branch
  // reproduces the mean A1 and the variance V of the soft loss.
  struct Case {
    double A1, V;
  } cases[] = {{1.0e4, 1.0e6}, {1.0e4, 2.0e7}, {1.0e4, 1.0e8}};
  for (const Case& c : cases) {
    auto a = hand();
    const int N = 200000;
    double s1 = 0.0, s2 = 0.0;
    for (int n = 0; n < N; ++n) {
      a->particle(1, 1.0e6);
      a->f.SOFTFLAG = 0;
      a->f.SOFTLOSSON = 1;
      a->f.SOFTDEFLON = 0;
      a->f.STEPLEN = 0.1;
      a->f.SOFTW1 = c.A1 / 0.1;
      a->f.SOFTW2 = c.V / 0.1;
      set_current_energy(a->grid, 1.0e6);
      double DE;
      int ICOL;
      INTERACT(a->e, DE, ICOL);
      ASSERT_EQ(ICOL, 1);
      ASSERT_EQ(a->f.SOFTFLAG, 1);
      ASSERT_EQ(a->f.SOFTDE, DE);
      ASSERT_EQ(a->p.E, 1.0e6 - DE);
      ASSERT_GE(DE, 0.0);
      s1 += DE;
      s2 += DE * DE;
    }
    const double mean = s1 / N, var = s2 / N - mean * mean;
    EXPECT_NEAR(mean, c.A1, 5.0 * std::sqrt(c.V / N)) << c.V;
    EXPECT_NEAR(var, c.V, 0.03 * c.V) << c.V;
    EXPECT_EQ(a->stack->count, 0);
  }
}

TEST(InteractSoft, DeflectionHasTheFirstTwoMoments) {
  auto a = hand();
  const double T = 0.1, T1 = 1.0, T2 = 2.5;
  const double m1 = 0.5 * (1.0 - std::exp(-T1 * T));
  const double m2 = m1 - (1.0 - std::exp(-T2 * T)) / 6.0;
  const int N = 200000;
  double s1 = 0.0, s2 = 0.0;
  for (int n = 0; n < N; ++n) {
    a->particle(3, 1.0e6);
    a->f.SOFTFLAG = 0;
    a->f.SOFTLOSSON = 0;
    a->f.SOFTDEFLON = 1;
    a->f.STEPLEN = T;
    a->f.SOFTT1 = T1;
    a->f.SOFTT2 = T2;
    double DE;
    int ICOL;
    INTERACT(a->e, DE, ICOL);
    ASSERT_EQ(DE, 0.0);
    expect_unit(a->p.U, a->p.V, a->p.W);
    const double mu = 0.5 * (1.0 - a->p.W);
    s1 += mu;
    s2 += mu * mu;
  }
  EXPECT_NEAR(s1 / N, m1, 5.0 * std::sqrt(m2 / N));
  EXPECT_NEAR(s2 / N, m2, 0.02 * m2);
}

// When the step is so long that 1 - 2<mu> = exp(-T1 T) is not positive in
// double precision (exp underflows, or 1 - e1 rounds to 1), the soft
// deflection is isotropic: the cosine is uniform on [-1, 1] (mean 0, mean
// square 1/3). Same two draws as ever: mu, then the azimuth.
TEST(InteractSoft, DeflectionIsIsotropicWhenTheMeanCosineVanishes) {
  struct Case {
    double T1, T2;
    const char* what;
  } cases[] = {{1.0e4, 3.0e4, "exp(-T1 T) underflows to 0"}, {400.0, 1200.0, "1 - exp(-T1 T) rounds to 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = hand();
    const double T = 0.1;
    const int N = 100000;
    double s1 = 0.0, s2 = 0.0;
    for (int n = 0; n < N; ++n) {
      a->particle(1, 1.0e6);
      a->f.SOFTFLAG = 0;
      a->f.SOFTLOSSON = 0;
      a->f.SOFTDEFLON = 1;
      a->f.STEPLEN = T;
      a->f.SOFTT1 = c.T1;
      a->f.SOFTT2 = c.T2;
      RngSeeds s = a->seeds;
      const double u = UNIRAND(s);
      UNIRAND(s);
      double DE;
      int ICOL;
      INTERACT(a->e, DE, ICOL);
      ASSERT_EQ(ICOL, 1);
      ASSERT_EQ(a->seeds.Seed1, s.Seed1);
      ASSERT_EQ(a->seeds.Seed2, s.Seed2);
      ASSERT_TRUE(std::isfinite(a->p.W));
      ASSERT_NEAR(a->p.W, 1.0 - 2.0 * u, 1e-12);  // the direction was (0, 0, 1)
      expect_unit(a->p.U, a->p.V, a->p.W);
      s1 += a->p.W;
      s2 += a->p.W * a->p.W;
    }
    EXPECT_NEAR(s1 / N, 0.0, 5.0 * std::sqrt(1.0 / 3.0 / N));
    EXPECT_NEAR(s2 / N, 1.0 / 3.0, 5.0 * std::sqrt(4.0 / 45.0 / N));
  }
}

TEST(InteractSoft, TransportCoefficientsAreRetakenLateInTheStep) {
  // STEPREST 0: the soft event lies at the end, u T > STEPREST always:
  // T1, T2 at the new energy. STEPREST = T: never; the start values stay.
  for (double rest : {0.0, 0.1}) {
    auto a = hand();
    auto& el = a->t->elastic.electron;
    for (int i = 1; i <= NEGP; ++i) {
      el.soft_t1_ln[1][i] = std::log(2.0) - a->grid.EGLN[i] + std::log(1.0e5);  // 2 (1e5/E)
      el.soft_t2_ln[1][i] = std::log(5.0);
    }
    a->particle(1, 1.0e5);
    set_current_energy(a->grid, 1.0e5);
    a->f.SOFTFLAG = 0;
    a->f.SOFTLOSSON = 1;
    a->f.SOFTDEFLON = 1;
    a->f.STEPLEN = 0.1;
    a->f.STEPREST = rest;
    a->f.SOFTW1 = 2.0e5;  // mean loss 2e4 eV, small spread
    a->f.SOFTW2 = 1.0e6;
    a->f.SOFTT1 = 7.0;
    a->f.SOFTT2 = 9.0;
    double DE;
    int ICOL;
    INTERACT(a->e, DE, ICOL);
    ASSERT_GT(DE, 1.0e-3);
    if (rest == 0.0) {
      EXPECT_NEAR(a->f.SOFTT1, 2.0e5 / a->p.E, 1e-9);
      EXPECT_NEAR(a->f.SOFTT2, 5.0, 1e-12);
    } else {
      EXPECT_EQ(a->f.SOFTT1, 7.0);
      EXPECT_EQ(a->f.SOFTT2, 9.0);
    }
  }
}

// The two annihilation photons at the top of the stack (entries n-1, n).
void expect_annihilation_pair(const Areas& a, int n, const ParticleState& parent) {
  const SecondaryStack& s = *a.stack;
  ASSERT_GE(s.count, n);
  for (int k : {n - 1, n}) {
    EXPECT_EQ(s.E[k], 510998.918);
    EXPECT_EQ(s.KPAR[k], 2);
    EXPECT_EQ(s.X[k], parent.X);
    EXPECT_EQ(s.Z[k], parent.Z);
    EXPECT_EQ(s.WGHT[k], parent.WGHT);
    EXPECT_EQ(s.POLSW[k], 0);
    EXPECT_EQ(s.ILB[k][1], parent.ILB[1] + 1);
    EXPECT_EQ(s.ILB[k][2], 3);
    EXPECT_EQ(s.ILB[k][3], 6);
    EXPECT_EQ(s.ILB[k][4], 0);
    EXPECT_EQ(s.ILB[k][5], parent.ILB[5]);
    expect_unit(s.U[k], s.V[k], s.W[k]);
  }
  EXPECT_EQ(s.U[n], -s.U[n - 1]);
  EXPECT_EQ(s.V[n], -s.V[n - 1]);
  EXPECT_EQ(s.W[n], -s.W[n - 1]);
}

TEST(InteractSoft, ParticleStoppedBySoftLossDepositsEverything) {
  struct Case {
    int KPAR;
    double eabs2;
    int photons;
  } cases[] = {{1, 1000.0, 0}, {3, 1000.0, 2}, {3, 6.0e5, 0}};
  for (const Case& c : cases) {
    auto a = hand();
    a->mp.EABS[2][1] = c.eabs2;
    a->particle(c.KPAR, 1500.0);
    const ParticleState parent = a->p;
    set_current_energy(a->grid, 1500.0);
    a->f.SOFTFLAG = 0;
    a->f.SOFTLOSSON = 1;
    a->f.SOFTDEFLON = 1;
    a->f.STEPLEN = 0.1;
    a->f.SOFTW1 = 1.0e4;  // mean loss 1000 eV: well past EABS most times
    a->f.SOFTW2 = 1.0e3;
    a->f.SOFTT1 = 1.0;
    double DE;
    int ICOL;
    INTERACT(a->e, DE, ICOL);
    EXPECT_EQ(ICOL, 1);
    EXPECT_EQ(a->p.E, 0.0);
    EXPECT_DOUBLE_EQ(DE, 1500.0 + (c.KPAR == 3 ? 1021997.836 : 0.0));
    EXPECT_EQ(a->stack->count, c.photons);
    if (c.photons) expect_annihilation_pair(*a, 2, parent);
    EXPECT_EQ(a->p.W, 1.0);  // stopped before any deflection
  }
}

TEST(InteractHard, KindIsChosenFromTheRunningSums) {
  // PICOL (2, 3, 4, 5, 6) = (1, 2, 0, 0, 1), PTOT = 5 bounds them: delta
  // interactions fill the rest. Electrons ignore a stale PICOL(6).
  for (int KPAR : {1, 3}) {
    auto a = hand();
    const int N = 40000;
    std::array<int, 9> count{};
    for (int n = 0; n < N; ++n) {
      a->particle(KPAR, 1.0e5);
      set_current_energy(a->grid, 1.0e5);
      a->f.SOFTFLAG = 1;
      a->f.DELTAON = 0;
      a->f.PICOL = {0.0, 0.0, 1.0, 2.0, 0.0, 0.0, 1.0, 0.0, 0.0};
      a->f.PTOT = 5.0;
      double DE;
      int ICOL;
      INTERACT(a->e, DE, ICOL);
      ASSERT_EQ(a->f.SOFTFLAG, 0);
      ++count[ICOL];
      a->stack->count = 0;
    }
    const std::array<double, 9> expect =
        KPAR == 3 ? std::array<double, 9>{0, 0, 0.2, 0.4, 0, 0, 0.2, 0.2, 0}
                  : std::array<double, 9>{0, 0, 0.2, 0.4, 0, 0, 0, 0.4, 0};
    double chi = 0.0;
    for (int i = 1; i <= 8; ++i) {
      if (expect[i] == 0.0) {
        EXPECT_EQ(count[i], 0) << i;
        continue;
      }
      const double e = expect[i] * N;
      chi += (count[i] - e) * (count[i] - e) / e;
    }
    EXPECT_LT(chi, 16.3);  // chi-square, 3 degrees of freedom, p = 0.001
  }
}

TEST(InteractHard, AnnihilationInFlightConservesEnergyAndMomentum) {
  for (double E : {2.0e3, 1.0e5, 3.0e6}) {
    auto a = hand();
    for (int n = 0; n < 200; ++n) {
      a->particle(3, E);
      a->p.U = 0.6;
      a->p.V = 0.0;
      a->p.W = 0.8;
      set_current_energy(a->grid, E);
      a->f.SOFTFLAG = 1;
      a->f.DELTAON = 0;
      a->f.PICOL = {};
      a->f.PICOL[6] = 1.0;
      a->f.PTOT = 1.0;
      a->stack->count = 0;
      double DE;
      int ICOL;
      INTERACT(a->e, DE, ICOL);
      ASSERT_EQ(ICOL, 6);
      EXPECT_EQ(DE, E + 1021997.836);
      EXPECT_EQ(a->p.E, 0.0);
      ASSERT_EQ(a->stack->count, 2);
      const SecondaryStack& s = *a->stack;
      EXPECT_NEAR(s.E[1] + s.E[2], E + 1021997.836, 1e-6);
      const double p = std::sqrt(E * (E + 1021997.836));
      double px = 0, py = 0, pz = 0;
      for (int k : {1, 2}) {
        EXPECT_EQ(s.KPAR[k], 2);
        EXPECT_EQ(s.ILB[k][2], 3);
        EXPECT_EQ(s.ILB[k][3], 6);
        EXPECT_EQ(s.ILB[k][1], 4);
        px += s.E[k] * s.U[k];
        py += s.E[k] * s.V[k];
        pz += s.E[k] * s.W[k];
      }
      EXPECT_NEAR(px, 0.6 * p, 1e-6 * (E + 1e6));
      EXPECT_NEAR(py, 0.0, 1e-6 * (E + 1e6));
      EXPECT_NEAR(pz, 0.8 * p, 1e-6 * (E + 1e6));
    }
  }
  // Below the positron's absorption energy: two equal photons back to back.
  auto a = hand();
  a->mp.EABS[3][1] = 5.0e3;
  a->particle(3, 2.0e3);
  set_current_energy(a->grid, 2.0e3);
  a->f.SOFTFLAG = 1;
  a->f.PICOL[6] = 1.0;
  a->f.PTOT = 1.0;
  double DE;
  int ICOL;
  INTERACT(a->e, DE, ICOL);
  ASSERT_EQ(a->stack->count, 2);
  EXPECT_EQ(a->stack->E[1], a->stack->E[2]);
  EXPECT_NEAR(a->stack->W[1], -a->stack->W[2], 1e-15);
}

TEST(Annihrest, PushesTwoOppositePhotonsOrNone) {
  auto a = hand();
  a->particle(3, 0.0);
  a->p.U = 0.0;
  a->p.V = 0.6;
  a->p.W = 0.8;
  const RngSeeds s0 = a->seeds;
  ANNIHREST(a->e);
  EXPECT_EQ(a->stack->count, 2);
  expect_annihilation_pair(*a, 2, a->p);
  RngSeeds s = s0;
  UNIRAND(s);
  UNIRAND(s);
  EXPECT_EQ(a->seeds.Seed1, s.Seed1);
  EXPECT_EQ(a->seeds.Seed2, s.Seed2);
  // Photons absorbed above the rest energy: nothing, no draw.
  a->mp.EABS[2][1] = 510999.0;
  a->stack->count = 0;
  const RngSeeds s1 = a->seeds;
  ANNIHREST(a->e);
  EXPECT_EQ(a->stack->count, 0);
  EXPECT_EQ(a->seeds.Seed1, s1.Seed1);
}

// ---------------------------------------------------------------------------
// Water (1) and lead (2), loaded completely through MRINIT.

Areas* g_loaded = nullptr;

class Loaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_loaded) return;
    auto a = std::make_unique<Areas>();
    std::string tmpl = (fs::temp_directory_path() / "vorlane-interact-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    const std::vector<std::string> files = {"", "water.mat", "lead.mat"};
    for (int M = 1; M <= 2; ++M) {
      fs::copy_file(fs::path(VORLANE_TEST_DATA) / "materials" / files[M], dir / files[M]);
      a->mp.EABS[1][M] = a->mp.EABS[3][M] = 1.0e4;
      a->mp.EABS[2][M] = 1.0e3;
      a->mp.C1[M] = a->mp.C2[M] = 0.05;
      a->mp.WCC[M] = 1.0e3;
      a->mp.WCR[M] = 1.0e3;
      a->mp.DSMAX[M] = 1.0e30;
    }
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    a->io->capture(platform::kMessageLog);
    MaterialReaders r;
    bind_physics(r, *a->t, *a->comp, a->grid, a->mp);
    EngineRefs refs{a->mp, a->grid, *a->comp, a->gauss, a->p, *a->stack};
    std::string err;
    try {
      MRINIT(*a->io, refs, r, 2.0e7, 2, 6, 1, files);
    } catch (const platform::Stop& s) {
      err = s.text;
    }
    fs::current_path(old);
    fs::remove_all(dir);
    ASSERT_EQ(err, "");
    g_loaded = a.release();
  }
  Areas& A() { return *g_loaded; }
};

// What one event did, in the history loop's terms.
struct Event {
  double E0, DE;
  int ICOL;
  double pushed = 0.0;  // energy of the secondaries pushed
  int positrons = 0;    // positrons pushed
};

// One hard event of kind ICOL for (KPAR, E) in material M: the flight
// state says that only that kind can happen.
Event hard(Areas& a, EngineView& e, int KPAR, double E, int M, int kind) {
  a.particle(KPAR, E);
  a.p.MAT = M;
  a.p.U = 0.0;
  a.p.V = 0.28;
  a.p.W = 0.96;
  set_current_energy(a.grid, E);
  a.f.SOFTFLAG = 1;
  a.f.DELTAON = 0;
  a.f.PICOL = {};
  a.f.PICOL[kind] = 1.0;
  a.f.PTOT = 1.0;
  a.stack->count = 0;
  Event ev;
  ev.E0 = E;
  INTERACT(e, ev.DE, ev.ICOL);
  for (int k = 1; k <= a.stack->count; ++k) {
    ev.pushed += a.stack->E[k];
    ev.positrons += a.stack->KPAR[k] == 3;
  }
  return ev;
}

// Energy balance and secondaries of every event: E0 = E + DE (+ 2 m c^2
// of a pushed positron) (- 2 m c^2 of a positron that vanished); what
// stays on the spot is not negative; every secondary is above its EABS,
// at the parent's position and weight, with the labels of the rules.
void check_event(Areas& a, const MaterialParams& mp, int KPAR, int M, const Event& ev) {
  const double twomc2 = 1021997.836;
  const bool vanished = KPAR == 3 && a.p.E == 0.0;
  const double lhs = ev.E0 + (vanished ? twomc2 : 0.0);
  const double rhs = a.p.E + ev.DE + ev.positrons * twomc2;
  EXPECT_NEAR(lhs, rhs, 1e-9 * lhs) << "ICOL " << ev.ICOL;
  // Relaxation after an impact ionisation or a triplet event adds the
  // binding energy of the vacancy on top of the event (the models give the
  // projectile's or the pair's energies without it).
  double relax = 0.0;
  if (ev.ICOL == 5 || (KPAR == 2 && ev.ICOL == 4)) {
    for (int k = 1; k <= a.stack->count; ++k) {
      if (a.stack->ILB[k][4] % 1000000 >= 10000) relax += a.stack->E[k];
    }
  }
  EXPECT_GE(ev.DE - (ev.pushed - relax), -1e-6 * ev.E0) << "ICOL " << ev.ICOL;
  const SecondaryStack& s = *a.stack;
  for (int k = 1; k <= s.count; ++k) {
    EXPECT_GT(s.E[k], mp.EABS[s.KPAR[k]][M]);
    EXPECT_EQ(s.X[k], a.p.X);
    EXPECT_EQ(s.Y[k], a.p.Y);
    EXPECT_EQ(s.WGHT[k], a.p.WGHT);
    EXPECT_EQ(s.POLSW[k], 0);
    expect_unit(s.U[k], s.V[k], s.W[k]);
    EXPECT_EQ(s.ILB[k][1], 4);
    EXPECT_EQ(s.ILB[k][5], 77);
    const int l3 = s.ILB[k][3], l4 = s.ILB[k][4];
    if (l3 == 6) {  // annihilation photons
      EXPECT_EQ(s.ILB[k][2], 3);
      EXPECT_EQ(s.KPAR[k], 2);
      continue;
    }
    EXPECT_EQ(s.ILB[k][2], KPAR);
    EXPECT_EQ(l3, ev.ICOL);
    if (l4 != 0) {  // Compton electron, photoelectron or relaxation product
      const int Z = l4 / 1000000;
      EXPECT_TRUE(Z == 1 || Z == 8 || Z == 82) << l4;
    }
  }
}

TEST_F(Loaded, EveryMechanismKeepsTheEnergyBookkeeping) {
  Areas& a = A();
  const MaterialParams& mp = a.mp;
  struct Case {
    int KPAR;
    int ICOL;
  } cases[] = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6},
               {2, 1}, {2, 2}, {2, 3}, {2, 4}};
  for (const Case& c : cases) {
    for (int M : {1, 2}) {
      for (double E : {2.0e4, 3.0e5, 5.0e6}) {
        if (c.ICOL == 4 && c.KPAR == 2 && E < 1.1e6) continue;
        for (int n = 0; n < 300; ++n) {
          const Event ev = hard(a, a.e, c.KPAR, E, M, c.ICOL);
          SCOPED_TRACE(testing::Message() << "KPAR " << c.KPAR << " ICOL " << c.ICOL << " M " << M
                                          << " E " << E);
          // Rayleigh and photoabsorption may turn into delta interactions.
          if (ev.ICOL == 7) {
            EXPECT_TRUE(c.KPAR == 2 && (c.ICOL == 1 || c.ICOL == 3));
            EXPECT_EQ(ev.DE, 0.0);
            EXPECT_EQ(a.p.E, E);
            EXPECT_EQ(a.stack->count, 0);
            continue;
          }
          ASSERT_EQ(ev.ICOL, c.ICOL);
          check_event(a, mp, c.KPAR, M, ev);
          if (c.KPAR != 2) {
            EXPECT_EQ(a.f.SOFTFLAG, 0);
            if (c.ICOL == 2) {
              EXPECT_EQ(ev.DE, 0.0);
            }
            if (c.ICOL == 3) {
              EXPECT_TRUE(a.f.SOFTDE == 0.0 || a.f.SOFTDE < mp.EABS[1][M]);
            }
            if (c.ICOL == 4 && a.f.SOFTDE > 0.0) {
              EXPECT_LE(a.f.SOFTDE, mp.EABS[2][M]);
              if (a.p.E > 0.0) {
                EXPECT_EQ(a.stack->count, 0);
              }
            }
          } else {
            EXPECT_EQ(a.f.SOFTDE, 0.0);
            if (c.ICOL == 1) {
              EXPECT_EQ(a.p.E, E);
            }
          }
        }
      }
    }
  }
}

TEST_F(Loaded, ComptonBelowPhotonAbsorptionStillPushesTheElectron) {
  Areas& a = A();
  MaterialParams mp = a.mp;
  mp.EABS[2][1] = 1.0e6;  // every scattered photon is absorbed
  EngineView e{*a.t, *a.comp, mp, a.gauss, a.grid, a.f, a.p, *a.stack, a.seeds, *a.io};
  int electrons = 0;
  for (int n = 0; n < 200; ++n) {
    const Event ev = hard(a, e, 2, 5.0e5, 1, 2);
    ASSERT_EQ(ev.ICOL, 2);
    EXPECT_EQ(ev.DE, 5.0e5);
    EXPECT_EQ(a.p.E, 0.0);
    for (int k = 1; k <= a.stack->count; ++k) {
      if (a.stack->KPAR[k] != 1) continue;
      ++electrons;
      EXPECT_EQ(a.stack->ILB[k][3], 2);
      EXPECT_GT(a.stack->ILB[k][4], 1000000);
    }
  }
  EXPECT_GT(electrons, 150);
}

// A Compton event in lead where every shell is bound by more than the
// photon's energy (shell energies raised on purpose) ionises nothing: no
// energy is transferred, the photon goes on unchanged and no relaxation
// cascade starts (lead's first Compton shell is its K shell, whose
// cascade would push x rays and Auger electrons).
TEST_F(Loaded, ComptonThatIonisesNoShellStartsNoCascade) {
  Areas& a = A();
  auto comp = std::make_unique<MaterialComposition>(*a.comp);
  const int M = 2;
  const double E = 5.0e4;
  ASSERT_EQ(comp->KZCO[M][1], 82);
  ASSERT_LT(comp->KSCO[M][1], 10);
  for (int i = 1; i <= comp->NOSCCO[M]; ++i) comp->UICO[M][i] = 2.0 * E;
  EngineView e{*a.t, *comp, a.mp, a.gauss, a.grid, a.f, a.p, *a.stack, a.seeds, *a.io};
  for (int n = 0; n < 20; ++n) {
    const Event ev = hard(a, e, 2, E, M, 2);
    ASSERT_EQ(ev.ICOL, 2);
    EXPECT_EQ(ev.DE, 0.0);
    EXPECT_EQ(a.p.E, E);
    EXPECT_NEAR(a.p.W, 0.96, 1e-12);
    EXPECT_EQ(a.stack->count, 0);
  }
}

TEST_F(Loaded, PairWithAbsorbedPositronAnnihilatesAtOnce) {
  Areas& a = A();
  MaterialParams mp = a.mp;
  mp.EABS[3][1] = 1.0e7;
  EngineView e{*a.t, *a.comp, mp, a.gauss, a.grid, a.f, a.p, *a.stack, a.seeds, *a.io};
  for (int n = 0; n < 100; ++n) {
    const Event ev = hard(a, e, 2, 4.0e6, 1, 4);
    ASSERT_EQ(ev.ICOL, 4);
    EXPECT_EQ(ev.DE, 4.0e6);  // keeps the full photon energy
    EXPECT_EQ(ev.positrons, 0);
    int photons = 0;
    for (int k = 1; k <= a.stack->count; ++k) photons += a.stack->ILB[k][3] == 6;
    EXPECT_EQ(photons, 2);
  }
}

// ---------------------------------------------------------------------------
// Polarised photons through INTERACT.

namespace pt = polarisation_testing;

// One scattering (Rayleigh, kind 1, or Compton, kind 2) of the current
// photon of a, which keeps its energy, direction and Stokes parameters
// from the previous event; only that kind can happen.
int scatter(Areas& a, int kind) {
  set_current_energy(a.grid, a.p.E);
  a.f.PICOL = {};
  a.f.PICOL[kind] = 1.0;
  a.f.PTOT = 1.0;
  a.stack->count = 0;
  double DE = 0.0;
  int ICOL = 0;
  INTERACT(a.e, DE, ICOL);
  return ICOL;
}

void polarised_photon(Areas& a, double E, int M, const pt::Vec& d, const pt::Stokes& S) {
  a.particle(2, E);
  a.p.MAT = M;
  a.p.U = d[0];
  a.p.V = d[1];
  a.p.W = d[2];
  a.p.POLSW = 1;
  a.p.STOKES = S;
}

TEST_F(Loaded, PolarisedScatteringStokesAgainstTheFieldGeometry) {
  // After each event the Stokes parameters must be those of the field
  // projected transverse to the new direction, read in ROTDIR's axes of
  // the new direction, with the Compton term of the energy before it.
  Areas& a = A();
  const std::vector<pt::Vec> beams = {{0, 0, 1}, {0, 0.28, 0.96}, {1, 0, 0}, {0.48, -0.6, -0.64}};
  const pt::Stokes S0 = {0.0, 0.4, 0.3, -0.5};
  for (int kind : {1, 2}) {
    for (int M : {1, 2}) {
      for (double E : {2.0e4, 3.0e5}) {
        for (const pt::Vec& d0 : beams) {
          SCOPED_TRACE(testing::Message() << "ICOL " << kind << " M " << M << " E " << E << " beam "
                                          << d0[0] << " " << d0[1] << " " << d0[2]);
          polarised_photon(a, E, M, d0, S0);
          for (int n = 0; n < 200; ++n) {  // each event from where the last one left
            const pt::Vec d = {a.p.U, a.p.V, a.p.W};
            const pt::Stokes S = a.p.STOKES;
            const double E0 = a.p.E;
            const int ICOL = scatter(a, kind);
            if (ICOL == 7) {  // Rayleigh without an event changes nothing
              EXPECT_EQ(a.p.STOKES, S);
              continue;
            }
            ASSERT_EQ(ICOL, kind);
            ASSERT_GT(a.p.E, 0.0);
            EXPECT_EQ(a.p.POLSW, 1);
            const pt::Vec d2 = {a.p.U, a.p.V, a.p.W};
            const double c = pt::dot(d, d2);
            const double k = E0 * (1.0 - c) / kRestEnergy;
            const double B = kind == 2 ? k * k / (1.0 + k) : 0.0;
            const pt::Stokes want = pt::stokes_after(d, d2, c, B, S);
            for (std::size_t i = 1; i <= 3; ++i) {
              ASSERT_NEAR(a.p.STOKES[i], want[i], 1e-9) << "event " << n << " S" << i;
            }
            // Keep the energy where the tables are: back to E after a
            // Compton event that took it too low.
            if (a.p.E < 0.2 * E) a.p.E = E;
          }
        }
      }
    }
  }
}

// Moments of two Compton scatterings of a linearly polarised beam, in the
// beam's own axes (d0, its field eps): per photon (d1.eps)^2, (d2.n1)^2
// with n1 the normal of the first scattering plane, (d2.eps)^2, and the
// degree of linear polarisation left, sqrt(S1^2 + S3^2).
struct Moments {
  static constexpr int kCount = 4;
  std::array<double, kCount> sum{}, sum2{};
  int n = 0;
  void add(const std::array<double, kCount>& x) {
    for (int i = 0; i < kCount; ++i) {
      sum[i] += x[i];
      sum2[i] += x[i] * x[i];
    }
    ++n;
  }
  double mean(int i) const { return sum[i] / n; }
  double var_of_mean(int i) const { return (sum2[i] / n - mean(i) * mean(i)) / n; }
};

Moments two_scatterings(Areas& a, const pt::Vec& d0, const pt::Vec& eps, int n, RngSeeds seeds) {
  a.seeds = seeds;
  Moments m;
  for (int i = 0; i < n; ++i) {
    polarised_photon(a, 2.0e4, 1, d0, pt::linear_stokes(d0, eps));
    EXPECT_EQ(scatter(a, 2), 2);
    const pt::Vec d1 = {a.p.U, a.p.V, a.p.W};
    EXPECT_EQ(scatter(a, 2), 2);
    const pt::Vec d2 = {a.p.U, a.p.V, a.p.W};
    const pt::Vec n1 = pt::unit(pt::cross(d0, d1));
    const double x1 = pt::dot(d1, eps), x2 = pt::dot(d2, n1), x3 = pt::dot(d2, eps);
    m.add({x1 * x1, x2 * x2, x3 * x3, std::hypot(a.p.STOKES[1], a.p.STOKES[3])});
  }
  return m;
}

TEST_F(Loaded, TwoScatteringsOfARotatedPolarisedBeamHaveTheSameDistribution) {
  // The physics does not depend on where the beam points: a beam turned
  // by a rotation, with its field turned alike, must give the same
  // moments. Reference: the beam along +z with its field along x. 20 keV
  // Compton scattering in water; each beam from its own seeds.
  Areas& a = A();
  const int n = 40000;
  const Moments ref = two_scatterings(a, {0, 0, 1}, {1, 0, 0}, n, RngSeeds{123, 456});
  const struct Beam {
    const char* name;
    pt::Vec d0, eps;
  } beams[] = {{"-z, field along y", {0, 0, -1}, {0, 1, 0}},
               {"+x, field along z", {1, 0, 0}, {0, 0, 1}},
               {"oblique", {0.48, -0.6, -0.64}, pt::unit({0.8, 0.64, 0.0})},
               {"(0.6, 0, 0.8), field 30 degrees off the xz plane",
                {0.6, 0.0, 0.8},
                {0.8 * 0.8660254037844386, 0.5, -0.6 * 0.8660254037844386}}};
  const char* names[] = {"(d1.eps)^2", "(d2.n1)^2", "(d2.eps)^2", "linear degree"};
  for (const Beam& b : beams) {
    const Moments m = two_scatterings(a, b.d0, b.eps, n, RngSeeds{789, 1011});
    for (int i = 0; i < Moments::kCount; ++i) {
      const double tol = 5.0 * std::sqrt(ref.var_of_mean(i) + m.var_of_mean(i));
      EXPECT_NEAR(m.mean(i), ref.mean(i), tol) << b.name << ": " << names[i];
    }
  }
}

// Whole histories in an infinite medium M: a minimal history loop (pop,
// absorption, START, flight, interaction; no geometry, so every flight
// ends at its interaction point). Every eV popped must be deposited by an
// event, an absorption or an annihilation at rest.
struct Balance {
  double popped = 0.0, deposited = 0.0;
  long events = 0;
};

Balance histories(Areas& a, int KPAR, double E0, int M, int n) {
  Balance b;
  for (int h = 0; h < n; ++h) {
    a.stack->count = 0;
    a.particle(KPAR, E0);
    a.p.MAT = M;
    STORES(*a.stack, a.p, *a.io, {E0, 0, 0, 0, 0, 0, 1, 1.0, KPAR, a.p.ILB, 0});
    while (a.stack->count > 0) {
      pop(*a.stack, a.p);
      b.popped += a.p.E;
      START(*a.io, a.p, a.grid, a.f.SOFTFLAG);
      for (;;) {
        if (absorb(a.p, a.mp)) {
          b.deposited += a.p.E;
          if (a.p.KPAR == 3 && a.p.E > 0.0) {
            ANNIHREST(a.e);
            b.deposited += 1021997.836;
          }
          break;
        }
        double DS, DE;
        int ICOL;
        FLIGHT(a.e, a.mp.DSMAX[M], DS);
        EXPECT_TRUE(DS >= 0.0 && DS < 1e30);
        a.p.X += DS * a.p.U;
        a.p.Y += DS * a.p.V;
        a.p.Z += DS * a.p.W;
        INTERACT(a.e, DE, ICOL);
        EXPECT_TRUE(ICOL >= 1 && ICOL <= 8);
        b.deposited += DE;
        ++b.events;
      }
    }
  }
  return b;
}

TEST_F(Loaded, WholeHistoriesDepositWhatWasPopped) {
  struct Case {
    int KPAR;
    double E;
    int M;
  } cases[] = {{1, 1.0e6, 1}, {3, 1.0e6, 1}, {2, 6.0e6, 1}, {2, 1.0e5, 2}, {1, 2.0e6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.KPAR << " " << c.E << " " << c.M);
    const int n = 5;
    const Balance b = histories(A(), c.KPAR, c.E, c.M, n);
    EXPECT_GT(b.events, n);
    // A primary positron brings its rest energy too; every positron made
    // in a pair event gives back the rest energy the pair took.
    const double rest = c.KPAR == 3 ? n * 1021997.836 : 0.0;
    EXPECT_NEAR(b.deposited, b.popped + rest, 1e-9 * b.popped);
  }
}

}  // namespace
