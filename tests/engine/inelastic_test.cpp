// Inelastic collisions of electrons and positrons: the one-oscillator
// integrals against numerical quadrature of the spectra they integrate,
// the density-effect correction against its high-energy limit and an
// independent root solve, the collision stopping power of the example
// materials against their tabulated values, the selection tables, and the
// samplers' distributions, kinematics, knock-on energies and draw counts.
#include "engine/inelastic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/numerics.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using engine::kInelMec2;
using engine::kInelTwoMec2;

constexpr double kC = 2.5495494084549067e-19;  // 2 pi r_e^2 m c^2 (eV cm^2)

// ---------------------------------------------------------------------------
// Independent references for one oscillator: the spectra as the model
// defines them, integrated numerically.

struct Kin {
  double gam, beta2, cp, amol;
};
Kin kin(double E) {
  const double g = 1.0 + E / kInelMec2;
  return {g, (g * g - 1.0) / (g * g), std::sqrt(E * (E + kInelTwoMec2)),
          (E / (E + kInelMec2)) * (E / (E + kInelMec2))};
}

double integrate(const std::function<double(double)>& f, double a, double b) {
  if (!(b > a)) return 0.0;
  auto io = platform::Io::memory();
  auto g = [&](double x) { return f(x); };
  // Substitution w = exp(u) spreads the 1/w^2 peak of the spectra.
  auto h = [&](double u) {
    const double w = std::exp(u);
    return g(w) * w;
  };
  return engine::SUMGA(h, std::log(a), std::log(b), 1e-12, *io);
}

// mu of the projectile after a binary loss w, from the projectile's own
// cosine (a different route than the momentum-transfer form).
double mu_binary(double E, double w) {
  const double B = E + kInelTwoMec2;
  const double c = std::sqrt((E - w) * B / (E * (B - w)));
  return 0.5 * (1.0 - c);
}

struct RefOsc {
  double H[3] = {0, 0, 0}, S[3] = {0, 0, 0}, R[3] = {0, 0, 0};
};

RefOsc reference(double E, double U, double W, double delta, double WCC, bool positron) {
  RefOsc r;
  const bool bound = U > 1e-3;
  const double wth = bound ? U : W;
  if (E < wth + 1e-6) return r;
  const Kin k = kin(E);
  double wm, Ws, Qs, Ec, wd;
  if (bound) {
    wm = 3 * W - 2 * U;
    if (E > wm) {
      Ws = W;
      Qs = U;
    } else {
      Ws = (E + 2 * U) / 3;
      Qs = U * E / wm;
      wm = E;
    }
    Ec = positron ? E : E + U;
    wd = positron ? std::min(wm, E) : std::min(wm, Ec / 2);
  } else {
    wm = E;
    Ws = W;
    Qs = W;
    Ec = E;
    wd = W + 1;
  }
  const double wc = positron ? E : Ec / 2;

  // Distant: triangle (or single line) weighted by sigma_D / W_s.
  if (wd > wth + 1e-6) {
    const double cps = std::sqrt((E - Ws) * (E - Ws + kInelTwoMec2));
    const double Qmin = std::sqrt((k.cp - cps) * (k.cp - cps) + kInelMec2 * kInelMec2) - kInelMec2;
    if (Qmin < Qs) {
      // sigma_L as the integral of dQ / (Q (1 + Q/2mc^2)).
      const double sL = integrate([&](double Q) { return 1.0 / (Q * (1.0 + Q / kInelTwoMec2)); }, Qmin, Qs);
      const double sT = std::max(std::log(k.gam * k.gam) - k.beta2 - delta, 0.0);
      const double sD = sL + sT;
      double frac = 1.0;
      if (bound) {
        auto dens = [&](double w) { return 2 * (wm - w) / ((wm - U) * (wm - U)) * sD / Ws; };
        for (int j = 0; j < 3; ++j) {
          auto f = [&](double w) { return dens(w) * std::pow(w, j); };
          if (WCC < wd) r.H[j] += integrate(f, std::max(U, WCC), wd);
          if (WCC >= U) r.S[j] += integrate(f, U, std::min(WCC, wd));
        }
        if (WCC >= U) frac = integrate([&](double w) { return 2 * (wm - w) / ((wm - U) * (wm - U)); }, U, std::min(WCC, wd));
      } else {
        for (int j = 0; j < 3; ++j) (Ws > WCC ? r.H[j] : r.S[j]) += sD / Ws * std::pow(Ws, j);
      }
      if (WCC > wth) {
        const double m1 = (k.cp - cps) * (k.cp - cps) / (4 * k.cp * cps);
        const double m2 = (Qs * (Qs + kInelTwoMec2) - (k.cp - cps) * (k.cp - cps)) / (4 * k.cp * cps);
        for (int j = 0; j < 3; ++j) {
          auto f = [&](double mu) { return std::pow(mu, j) / (mu + m1); };
          // Integrate on [0, m2] linearly (mu = 0 is inside).
          auto io = platform::Io::memory();
          double v = engine::SUMGA(f, 0.0, m2, 1e-12, *io);
          if (j == 0) v += sT;
          r.R[j] += v / Ws * frac;
        }
      }
    }
  }

  // Close collisions.
  auto dcs = [&](double w) {
    if (positron) {
      const double g = k.gam, a = k.amol, gp = (g + 1) * (g + 1);
      const double b1 = a * (2 * gp - 1) / (g * g - 1), b2 = a * (3 + 1 / gp);
      const double b3 = 2 * a * g * (g - 1) / gp, b4 = a * (g - 1) * (g - 1) / gp;
      const double x = w / E;
      return (1 - b1 * x + b2 * x * x - b3 * x * x * x + b4 * x * x * x * x) / (w * w);
    }
    const double q = w / (Ec - w);
    return (1 + q * q - (1 - k.amol) * q + k.amol * (w / Ec) * (w / Ec)) / (w * w);
  };
  if (wc >= wth + 1e-6) {
    for (int j = 0; j < 3; ++j) {
      auto f = [&](double w) { return dcs(w) * std::pow(w, j); };
      r.H[j] += integrate(f, std::max(wth, WCC), wc);
      r.S[j] += integrate(f, wth, std::min(WCC, wc));
      if (wth <= WCC) {
        // Positrons: up to mu = 0.5 (w = E) once WCC >= E - 1 eV.
        const double wu = positron && WCC >= E - 1 ? E : std::min(WCC, wc);
        auto g = [&](double w) { return dcs(w) * std::pow(mu_binary(E, w), j); };
        r.R[j] += integrate(g, wth, wu);
      }
    }
  }
  const double C = kC / k.beta2;
  for (int j = 0; j < 3; ++j) {
    r.H[j] *= C;
    r.S[j] *= C;
    r.R[j] *= C;
  }
  return r;
}

void expect_rel(double got, double want, double tol, const std::string& what) {
  const double scale = std::max(std::fabs(want), 1e-300);
  EXPECT_LE(std::fabs(got - want), tol * scale + 1e-300) << what << ": got " << got << " want " << want;
}

struct OscCase {
  const char* name;
  bool positron;
  double E, U, W, delta, WCC;
};

// Bound shells far above and just above threshold, cut-offs below U,
// inside the triangle, above the triangle and above the close range; the
// conduction band with a hard and with a soft resonance; a positron with
// WCC >= E - 1 eV (soft close angular integrals up to mu = 0.5).
const OscCase kOscCases[] = {
    {"e bound, WCC inside triangle", false, 1e6, 532, 1521.4, 0.0, 1000},
    {"e bound near threshold", false, 1500, 532, 1521.4, 0.0, 600},
    {"e bound, WCC below U", false, 1e5, 532, 1521.4, 0.0, 100},
    {"e bound, triangle all soft", false, 1e4, 532, 1521.4, 0.0, 4000},
    {"e bound, WCC above close range", false, 2e3, 100, 150, 0.0, 1800},
    {"e bound, high energy with delta", false, 1e8, 13.6, 39.7, 2.0, 1000},
    {"e conduction band hard", false, 1e5, 0.0, 20, 0.0, 10},
    {"e conduction band soft", false, 1e5, 0.0, 20, 0.5, 50},
    {"p bound, WCC inside triangle", true, 1e6, 532, 1521.4, 0.0, 1000},
    {"p bound near threshold", true, 1500, 532, 1521.4, 0.0, 600},
    {"p bound, WCC below U", true, 1e5, 532, 1521.4, 0.0, 100},
    {"p conduction band soft", true, 1e5, 0.0, 20, 0.0, 50},
    {"p WCC >= E - 1 eV", true, 1e4, 100, 150, 0.0, 1e4 - 0.5},
    {"p high energy", true, 1e8, 13.6, 39.7, 1.0, 1000},
};

// Reference: the model's spectra integrated by adaptive quadrature.
TEST(InelasticIntegrals, OneOscillatorMatchesNumericalQuadratureOfItsSpectra) {
  auto io = platform::Io::memory();
  for (const OscCase& c : kOscCases) {
    SCOPED_TRACE(c.name);
    engine::OscillatorXS o;
    (c.positron ? engine::PINXS1 : engine::EINXS1)(*io, c.E, c.U, c.W, c.delta, c.WCC, o);
    const RefOsc r = reference(c.E, c.U, c.W, c.delta, c.WCC, c.positron);
    const double got_h[3] = {o.H0, o.H1, o.H2}, got_s[3] = {o.S0, o.S1, o.S2};
    const double got_r[3] = {o.R0, o.R1, o.R2};
    for (int j = 0; j < 3; ++j) {
      expect_rel(got_h[j], r.H[j], 1e-8, "H" + std::to_string(j));
      expect_rel(got_s[j], r.S[j], 1e-8, "S" + std::to_string(j));
      expect_rel(got_r[j], r.R[j], 2e-6, "R" + std::to_string(j));
    }
    EXPECT_GE(o.H0, 0.0);
    EXPECT_GE(o.S0, 0.0);
  }
}

// The split at WCC moves cross section between the hard and soft parts but
// never changes their sums.
TEST(InelasticIntegrals, HardPlusSoftDoesNotDependOnTheCutOff) {
  auto io = platform::Io::memory();
  for (bool positron : {false, true}) {
    for (double U : {0.0, 532.0}) {
      engine::OscillatorXS a, b;
      const double W = U > 0 ? 1521.4 : 20.0;
      (positron ? engine::PINXS1 : engine::EINXS1)(*io, 3e5, U, W, 0.1, 0.0, a);
      for (double wcc : {5.0, 100.0, 900.0, 2500.0, 1e4, 2e5}) {
        (positron ? engine::PINXS1 : engine::EINXS1)(*io, 3e5, U, W, 0.1, wcc, b);
        SCOPED_TRACE(std::to_string(positron) + " U=" + std::to_string(U) + " WCC=" + std::to_string(wcc));
        expect_rel(b.H0 + b.S0, a.H0, 1e-12, "total");
        expect_rel(b.H1 + b.S1, a.H1, 1e-12, "stopping");
        expect_rel(b.H2 + b.S2, a.H2, 1e-12, "straggling");
      }
      EXPECT_EQ(a.S0, 0.0);  // WCC = 0: nothing soft
      EXPECT_EQ(a.R1, 0.0);
    }
  }
}

TEST(InelasticIntegrals, BelowThresholdEverythingIsZero) {
  auto io = platform::Io::memory();
  engine::OscillatorXS o;
  o.H0 = 7.0;
  engine::EINXS1(*io, 531.9999995, 532.0, 1521.4, 0.0, 100.0, o);
  EXPECT_EQ(o.H0, 0.0);
  EXPECT_EQ(o.S1, 0.0);
  engine::PINXS1(*io, 19.9, 0.0, 20.0, 0.0, 5.0, o);
  EXPECT_EQ(o.H1, 0.0);
  EXPECT_EQ(o.R1, 0.0);
}

// ---------------------------------------------------------------------------
// Material fixtures.

struct Mat {
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  std::unique_ptr<engine::InelasticTables> t = std::make_unique<engine::InelasticTables>();
};

// Water's oscillators as in water.mat, with its composition quantities.
void set_water(engine::MaterialComposition& c, int M) {
  c.NOSC[M] = 5;
  const double f[] = {2.0, 2.0, 2.0, 1.33333, 2.66667};
  const double u[] = {13.6, 532.0, 28.5, 7.1, 7.1};
  const double w[] = {39.67472202, 1521.403047, 81.87881212, 21.28921929, 22.23067071};
  const int ks[] = {1, 1, 2, 3, 4};
  for (int k = 1; k <= 5; ++k) {
    c.F[M][k] = f[k - 1];
    c.UI[M][k] = u[k - 1];
    c.WRI[M][k] = w[k - 1];
    c.KS[M][k] = ks[k - 1];
  }
  c.ZT[M] = 10.0;
  c.VMOL[M] = 6.0221415e23 / 18.0148;
  c.OP2[M] = 12.566370614359172 * 10.0 * c.VMOL[M] * 1.48184711385634e-25 * 740.4594464068404;
}

// High-energy limit of the oscillator model: delta -> ln(gamma^2 Omega^2 /
// I^2) - 1 with ln I = sum f ln W / Z (Sternheimer).
TEST(InelasticDensityEffect, ZeroAtLowEnergiesAndApproachesTheAsymptote) {
  Mat m;
  set_water(*m.comp, 1);
  EXPECT_EQ(engine::density_effect(*m.comp, 1, 1e3), 0.0);
  EXPECT_EQ(engine::density_effect(*m.comp, 1, 1e5), 0.0);
  double lnI = 0.0;
  for (int k = 1; k <= 5; ++k) lnI += m.comp->F[1][k] * std::log(m.comp->WRI[1][k]);
  lnI /= 10.0;
  for (double E : {1e9, 1e10}) {
    const double g = 1.0 + E / kInelMec2;
    const double asym = std::log(g * g * m.comp->OP2[1]) - 2.0 * lnI - 1.0;
    expect_rel(engine::density_effect(*m.comp, 1, E), asym, 2e-3, "asymptote");
  }
  EXPECT_EQ(engine::density_effect(engine::MaterialComposition{}, 1, 1e9), 0.0);
}

// Reference: the root of F(x) = ZT/(gamma^2 Omega^2) by Newton's method in
// ln x, then the delta formula.
TEST(InelasticDensityEffect, MatchesAnIndependentRootSolve) {
  Mat m;
  set_water(*m.comp, 1);
  const auto& c = *m.comp;
  for (double E : {5e5, 1e6, 1e7, 1e8}) {
    const double g = 1.0 + E / kInelMec2;
    const double t = c.ZT[1] / (g * g * c.OP2[1]);
    double u = std::log(g * g * c.OP2[1]);
    for (int it = 0; it < 100; ++it) {
      double F = 0, dF = 0;
      const double x = std::exp(u);
      for (int k = 1; k <= 5; ++k) {
        const double d = c.WRI[1][k] * c.WRI[1][k] + x;
        F += c.F[1][k] / d;
        dF -= c.F[1][k] * x / (d * d);
      }
      u -= (std::log(F) - std::log(t)) / (dF / F);
    }
    const double x = std::exp(u);
    double s = 0;
    for (int k = 1; k <= 5; ++k) s += c.F[1][k] * std::log(1 + x / (c.WRI[1][k] * c.WRI[1][k]));
    const double want = s / c.ZT[1] - x / (g * g * c.OP2[1]);
    EXPECT_NEAR(engine::density_effect(c, 1, E), want, 1e-9 * std::max(1.0, want)) << E;
  }
}

TEST(InelasticIntegrals, MaterialSumsAreSumsOfTheOscillators) {
  Mat m;
  set_water(*m.comp, 2);
  auto io = platform::Io::memory();
  engine::InelasticXS xs;
  engine::InelasticScratch scr;
  engine::EINXS(*io, *m.comp, 2e7, 1e3, 2, xs, scr);
  const double delta = engine::density_effect(*m.comp, 2, 2e7);
  EXPECT_EQ(xs.DELTA, delta);
  EXPECT_GT(delta, 0.0);
  double h0 = 0, s1 = 0, t1 = 0, t2 = 0;
  for (int k = 1; k <= 5; ++k) {
    engine::OscillatorXS o;
    engine::EINXS1(*io, 2e7, m.comp->UI[2][k], m.comp->WRI[2][k], delta, 1e3, o);
    EXPECT_DOUBLE_EQ(scr.FH0[k], m.comp->F[2][k] * o.H0);
    h0 += m.comp->F[2][k] * o.H0;
    s1 += m.comp->F[2][k] * o.S1;
    t1 += 2 * m.comp->F[2][k] * o.R1;
    t2 += 6 * m.comp->F[2][k] * (o.R1 - o.R2);
  }
  EXPECT_DOUBLE_EQ(xs.XH0, h0);
  EXPECT_DOUBLE_EQ(xs.XS1, s1);
  EXPECT_DOUBLE_EQ(xs.XT1, t1);
  EXPECT_DOUBLE_EQ(xs.XT2, t2);
  EXPECT_GT(xs.XT1, 0.0);
  EXPECT_GT(xs.XT2, 0.0);

  // No oscillators: zeros.
  engine::MaterialComposition empty;
  engine::PINXS(*io, empty, 2e7, 1e3, 1, xs, scr);
  EXPECT_EQ(xs.XH0, 0.0);
  EXPECT_EQ(xs.DELTA, 0.0);
}

TEST(InelasticTables, SelectionRowIsTheNormalisedCumulativeSum) {
  auto t = std::make_unique<engine::InelasticTables>();
  engine::InelasticScratch scr;
  scr.FH0[1] = 1.0;
  scr.FH0[2] = 0.0;
  scr.FH0[3] = 3.0;
  engine::store_oscillator_selection(*t, 1, 7, 12, 3, scr);
  EXPECT_EQ(t->ein(7, 12, 1), 0.0);
  EXPECT_EQ(t->ein(7, 12, 2), 0.25);
  EXPECT_EQ(t->ein(7, 12, 3), 0.25);
  EXPECT_EQ(t->pin(7, 12, 2), 1.0);  // the positron table is untouched
  scr.FH0 = {};
  engine::store_oscillator_selection(*t, 3, 7, 12, 3, scr);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(t->pin(7, 12, k), 1.0);
  // Rows of neighbouring materials and energies do not overlap.
  EXPECT_NE(&t->ein(7, 12, engine::NOM), &t->ein(7, 13, 1));
  EXPECT_EQ(&t->ein(7, 12, engine::NOM) + 1, &t->ein(7, 13, 1));
  EXPECT_EQ(&t->ein(engine::MAXMAT, engine::NEGP, engine::NOM), &t->EINAC.back());
}

// ---------------------------------------------------------------------------
// The example material files, loaded through MRINIT. The oscillators are
// read by MRMATR itself; a relaxation seam skips the blocks between them
// and the stopping-power block, and the stopping-table seam (where the
// table builder calls the integrals) does the work of the test and ends
// the load.

struct EndOfLoad {};

struct Loaded {
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  engine::GaussTables gauss;
  engine::ParticleState p;
  engine::SecondaryStack stack;
  std::unique_ptr<engine::InelasticTables> t = std::make_unique<engine::InelasticTables>();
  engine::StoppingPowerData sp;
  // Largest deviations (percent) of the collision stopping power from the
  // file's, electrons and positrons, 10 keV to 100 MeV, and above 300 keV
  // (where the Bethe formula and the oscillator model coincide).
  double dev_e = 0.0, dev_p = 0.0, dev_high = 0.0;
};

long long line_of(const fs::path& file, const std::string& start) {
  std::ifstream f(file);
  long long n = 0;
  for (std::string l; std::getline(f, l);) {
    ++n;
    if (l.rfind(start, 0) == 0) return n;
  }
  return -1;
}

std::unique_ptr<Loaded> load(const std::string& name, double WCC) {
  auto L = std::make_unique<Loaded>();
  const fs::path src = fs::path(VORLANE_TEST_DATA) / "materials" / name;
  const long long sp_line = line_of(src, " *** Stopping powers");
  EXPECT_GT(sp_line, 0);

  const fs::path old = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "vorlane-inel-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  fs::copy_file(src, dir / name);
  fs::current_path(dir);

  auto io = platform::Io::memory();
  io->capture(platform::kStdout);
  for (int K = 1; K <= 3; ++K) L->mp.EABS[K][1] = 1e3;
  L->mp.C1[1] = L->mp.C2[1] = 0.05;
  L->mp.WCC[1] = WCC;
  L->mp.WCR[1] = 1e3;
  engine::EngineRefs refs{L->mp, L->grid, *L->comp, L->gauss, L->p, L->stack};
  engine::MaterialReaders r;
  r.RELAXR = [&](platform::Io& in, int M, int IEL, int IRD, int, int) {
    if (IEL < L->comp->NELEM[M]) return;
    std::string rec;
    while (in.records_read(IRD) < sp_line - 1) in.read_record(IRD, rec);
  };
  r.stopping_tables = [&](platform::Io& in, int M, int, const engine::StoppingPowerData& sp) {
    L->sp = sp;
    const auto& c = *L->comp;
    engine::InelasticXS xs;
    engine::InelasticScratch scr;
    for (int k = 1; k <= sp.N; ++k) {
      const double E = sp.E[k];
      if (E < 1e4 || E > 1e8) continue;
      const double rho = c.RHO[M] * 1e6;
      engine::EINXS(in, c, E, L->mp.WCC[M], M, xs, scr);
      const double de = 100 * std::fabs(c.VMOL[M] * (xs.XH1 + xs.XS1) / (sp.ECOL[k] * rho) - 1);
      engine::PINXS(in, c, E, L->mp.WCC[M], M, xs, scr);
      const double dp = 100 * std::fabs(c.VMOL[M] * (xs.XH1 + xs.XS1) / (sp.PCOL[k] * rho) - 1);
      L->dev_e = std::max(L->dev_e, de);
      L->dev_p = std::max(L->dev_p, dp);
      if (E > 3e5) L->dev_high = std::max({L->dev_high, de, dp});
    }
    // What the table builder does with the integrals the samplers need.
    for (int i = 1; i <= engine::NEGP; ++i) {
      engine::EINXS(in, c, L->grid.EGE[i], L->mp.WCC[M], M, xs, scr);
      L->t->DEL[M][i] = xs.DELTA;
      engine::store_oscillator_selection(*L->t, 1, M, i, c.NOSC[M], scr);
      engine::PINXS(in, c, L->grid.EGE[i], L->mp.WCC[M], M, xs, scr);
      engine::store_oscillator_selection(*L->t, 3, M, i, c.NOSC[M], scr);
    }
    throw EndOfLoad{};
  };
  std::vector<std::string> files(3);
  files[1] = name;
  bool ended = false;
  try {
    engine::MRINIT(*io, refs, r, 1e9, 1, 6, 1, files);
  } catch (const EndOfLoad&) {
    ended = true;
  } catch (const platform::Stop& s) {
    ADD_FAILURE() << "stop: " << s.text;
  }
  fs::current_path(old);
  fs::remove_all(dir);
  EXPECT_TRUE(ended);
  // The soft close angular integrals all met their tolerance.
  EXPECT_EQ(io->captured(platform::kStdout).find("SUMGA"), std::string::npos);
  return L;
}

// Reference: the collision stopping powers tabulated in the example files
// (a Bethe model with the same oscillators and density effect).
TEST(InelasticMaterials, CollisionStoppingPowerAgreesWithTheFileTables) {
  struct Case {
    const char* file;
    double tol_pct;
  } cases[] = {{"water.mat", 0.5}, {"aluminium.mat", 1.0}, {"lead.mat", 3.5}};
  for (const Case& c : cases) {
    auto L = load(c.file, 1e3);
    std::cout << "[ info ] " << c.file << ": largest deviation of the collision stopping power, "
              << "10 keV - 100 MeV: electrons " << L->dev_e << " %, positrons " << L->dev_p
              << " %; above 300 keV " << L->dev_high << " %\n";
    EXPECT_LT(L->dev_e, c.tol_pct) << c.file;
    EXPECT_LT(L->dev_p, c.tol_pct) << c.file;
    EXPECT_LT(L->dev_high, 0.1) << c.file;
    EXPECT_GT(L->sp.N, 0);
  }
}

// The draw count between two states of the generator (up to `max`), or -1.
int draws_between(engine::RngSeeds from, const engine::RngSeeds& to, int max = 400) {
  for (int n = 0; n <= max; ++n) {
    if (from.Seed1 == to.Seed1 && from.Seed2 == to.Seed2) return n;
    engine::UNIRAND(from);
  }
  return -1;
}

// Reference: the selection probabilities are the hard cross sections of
// the oscillators (f_k H0_k / sum); at a grid energy there is no hop.
TEST(InelasticMaterials, OscillatorFrequenciesFollowTheHardCrossSections) {
  for (const char* file : {"water.mat", "lead.mat"}) {
    auto L = load(file, 1e3);
    const auto& c = *L->comp;
    const int n = c.NOSC[1];
    auto io = platform::Io::memory();
    for (bool positron : {false, true}) {
      for (int i : {100, 160}) {
        SCOPED_TRACE(std::string(file) + (positron ? " positron" : " electron") + " i=" + std::to_string(i));
        const double E = L->grid.EGE[i];
        engine::set_current_energy(L->grid, E);
        ASSERT_EQ(L->grid.ECBIN, i);
        engine::InelasticXS xs;
        engine::InelasticScratch scr;
        (positron ? engine::PINXS : engine::EINXS)(*io, c, E, 1e3, 1, xs, scr);
        const double delta = engine::density_effect_at(*L->t, L->grid, 1);
        EXPECT_DOUBLE_EQ(delta, xs.DELTA);
        std::vector<double> count(n + 1, 0.0);
        engine::RngSeeds rng{1234, 5678};
        const int N = 200000;
        for (int s = 0; s < N; ++s) {
          const engine::InelasticResult r =
              (positron ? engine::PINEL : engine::EINEL)(rng, *L->t, c, L->mp, L->grid, E, delta, 1);
          ASSERT_GE(r.IOSC, 1);
          ASSERT_LE(r.IOSC, n);
          count[r.IOSC] += 1;
          ASSERT_NEAR(r.DE + r.EP, E, 1e-9 * E);
          ASSERT_GT(r.DE, 1e3 - 1e-9);
        }
        double chi2 = 0.0;
        int bins = 0;
        for (int k = 1; k <= n; ++k) {
          const double expect = N * scr.FH0[k] / xs.XH0;
          if (expect < 5) {
            EXPECT_LT(count[k], 30) << k;
            continue;
          }
          chi2 += (count[k] - expect) * (count[k] - expect) / expect;
          ++bins;
        }
        // df <= 21: chi-square 60 is beyond the 1e-5 quantile.
        EXPECT_LT(chi2, 60.0) << bins << " bins";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// One-oscillator fixtures for the samplers.

struct OneOsc {
  std::unique_ptr<engine::MaterialComposition> comp = std::make_unique<engine::MaterialComposition>();
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  std::unique_ptr<engine::InelasticTables> t = std::make_unique<engine::InelasticTables>();
  OneOsc(double U, double W, int KS, double WCC, double ERLXMIN) {
    comp->NOSC[1] = 1;
    comp->F[1][1] = 1.0;
    comp->UI[1][1] = U;
    comp->WRI[1][1] = W;
    comp->KS[1][1] = KS;
    comp->ERLXMIN[1] = ERLXMIN;
    mp.WCC[1] = WCC;
    engine::EGRID(grid, 50.0, 1e9);
  }
  struct Out {
    double DE, EP, CDT, ES, CDTS;
    int K, draws;
  };
  Out sample(bool positron, double E, double delta, engine::RngSeeds& rng) {
    engine::set_current_energy(grid, E);
    const engine::RngSeeds before = rng;
    const engine::InelasticResult r = (positron ? engine::PINEL : engine::EINEL)(rng, *t, *comp, mp, grid, E, delta, 1);
    return Out{r.DE, r.EP, r.CDT, r.ES, r.CDTS, r.IOSC, draws_between(before, rng)};
  }
};

// The kind of a sampled collision, from its kinematics: transverse
// (both cosines exactly 1), close (binary-collision cosine), else distant
// longitudinal.
enum class Kind { Close, Longitudinal, Transverse };
Kind kind_of(const OneOsc::Out& o, double E) {
  if (o.CDT == 1.0 && o.CDTS == 1.0) return Kind::Transverse;
  const double B = E + kInelTwoMec2;
  const double binary = std::sqrt(o.EP * B / (E * (B - o.DE)));
  if (std::fabs(o.CDT - std::min(binary, 1.0)) < 1e-12) return Kind::Close;
  return Kind::Longitudinal;
}

struct SampleCase {
  const char* name;
  bool positron;
  double E, U, W, WCC, delta;
};
const SampleCase kSampleCases[] = {
    {"e bound", false, 1e5, 532, 1521.4, 100, 0.0},
    {"e bound near threshold", false, 2000, 532, 1521.4, 100, 0.0},
    {"e bound, WCC inside triangle", false, 5e6, 532, 1521.4, 2000, 0.5},
    {"e conduction band", false, 1e5, 0.0, 20, 10, 0.0},
    {"p bound", true, 1e5, 532, 1521.4, 100, 0.0},
    {"p bound near threshold", true, 2000, 532, 1521.4, 100, 0.0},
    {"p conduction band", true, 3e6, 0.0, 20, 10, 0.3},
};

// Reference: P(loss > w) = H0(cut-off w) / H0(cut-off WCC) from the
// integrals (closed forms); chi-square over log-spaced bins.
TEST(InelasticSampling, EnergyLossFollowsTheHardSpectrumOfTheIntegrals) {
  auto io = platform::Io::memory();
  for (const SampleCase& c : kSampleCases) {
    SCOPED_TRACE(c.name);
    OneOsc m(c.U, c.W, c.U > 0 ? 1 : 30, c.WCC, 1e3);
    auto h0 = [&](double w) {
      engine::OscillatorXS o;
      (c.positron ? engine::PINXS1 : engine::EINXS1)(*io, c.E, c.U, c.W, c.delta, w, o);
      return o.H0;
    };
    const double wlo = std::max(c.WCC, c.U > 0 ? c.U : c.W);
    const double whi = c.positron ? c.E : 0.5 * (c.E + c.U);
    const int nb = 40;
    std::vector<double> edges(nb + 1);
    for (int b = 0; b <= nb; ++b) edges[b] = wlo * std::pow(whi / wlo, double(b) / nb);
    edges[0] = 0.0;
    edges[nb] = 2 * c.E;
    const double htot = h0(c.WCC);
    std::vector<double> count(nb, 0.0);
    engine::RngSeeds rng{777, 888};
    const int N = 200000;
    double mean = 0.0;
    for (int s = 0; s < N; ++s) {
      const auto o = m.sample(c.positron, c.E, c.delta, rng);
      ASSERT_EQ(o.K, 1);
      mean += o.DE / N;
      int b = 0;
      while (b < nb - 1 && o.DE > edges[b + 1]) ++b;
      count[b] += 1;
    }
    double chi2 = 0.0, pooled_e = 0.0, pooled_o = 0.0;
    int df = 0;
    for (int b = 0; b < nb; ++b) {
      const double lo = std::max(edges[b], c.WCC), hi = std::min(edges[b + 1], 2 * c.E);
      const double p = (h0(lo) - (hi >= 2 * c.E ? 0.0 : h0(hi))) / htot;
      pooled_e += N * p;
      pooled_o += count[b];
      if (pooled_e >= 20 || b == nb - 1) {
        if (pooled_e > 0) {
          chi2 += (pooled_o - pooled_e) * (pooled_o - pooled_e) / pooled_e;
          ++df;
        } else {
          EXPECT_EQ(pooled_o, 0.0);
        }
        pooled_e = pooled_o = 0.0;
      }
    }
    // df <= 40: 90 is beyond the 1e-5 quantile.
    EXPECT_LT(chi2, 90.0) << df << " bins";
    engine::OscillatorXS o;
    (c.positron ? engine::PINXS1 : engine::EINXS1)(*io, c.E, c.U, c.W, c.delta, c.WCC, o);
    const double mean_ref = o.H1 / o.H0;
    const double sd = std::sqrt(o.H2 / o.H0 - mean_ref * mean_ref);
    EXPECT_NEAR(mean, mean_ref, 5 * sd / std::sqrt(double(N)));
  }
}

// Energy-momentum balance of a free binary collision (close), and the
// knock-on along the momentum transfer (distant longitudinal), within
// the recoil range [Qmin, Qs].
TEST(InelasticSampling, KinematicsOfCloseAndLongitudinalCollisions) {
  for (const SampleCase& c : kSampleCases) {
    SCOPED_TRACE(c.name);
    OneOsc m(c.U, c.W, c.U > 0 ? 1 : 30, c.WCC, 1e3);
    engine::RngSeeds rng{31, 41};
    int seen[3] = {0, 0, 0};
    const double cp = std::sqrt(c.E * (c.E + kInelTwoMec2));
    for (int s = 0; s < 20000; ++s) {
      const auto o = m.sample(c.positron, c.E, c.delta, rng);
      const Kind k = kind_of(o, c.E);
      ++seen[int(k)];
      ASSERT_LE(std::fabs(o.CDT), 1.0);
      ASSERT_LE(std::fabs(o.CDTS), 1.0);
      if (k == Kind::Close) {
        const double cpp = std::sqrt(o.EP * (o.EP + kInelTwoMec2));
        const double cps = std::sqrt(o.DE * (o.DE + kInelTwoMec2));
        const double sp = std::sqrt(std::max(0.0, 1 - o.CDT * o.CDT));
        const double ss = std::sqrt(std::max(0.0, 1 - o.CDTS * o.CDTS));
        ASSERT_NEAR(cpp * o.CDT + cps * o.CDTS, cp, 1e-7 * cp);
        ASSERT_NEAR(cpp * sp, cps * ss, 1e-6 * cp);
      } else if (k == Kind::Longitudinal) {
        // c p after the resonance loss W_s (the loss itself is W_s on the
        // conduction band; for a bound shell far above threshold too).
        const double Ws = c.U > 0 && c.E <= 3 * c.W - 2 * c.U ? (c.E + 2 * c.U) / 3 : c.W;
        const double cps = std::sqrt((c.E - Ws) * (c.E - Ws + kInelTwoMec2));
        const double T = cp * cp + cps * cps - 2 * cp * cps * o.CDT;
        const double Q = std::sqrt(T + kInelMec2 * kInelMec2) - kInelMec2;
        const double Qs = c.U > 0 ? (c.E <= 3 * c.W - 2 * c.U ? c.U * c.E / (3 * c.W - 2 * c.U) : c.U) : c.W;
        ASSERT_LE(Q, Qs * (1 + 1e-6));
        const double dir = (cp - cps * o.CDT) / std::sqrt(T);
        // T comes from the rounded CDT: allow for its cancellation.
        const double tol = 1e-9 + 10 * 2 * cp * cps * 2.2e-16 / T;
        if (o.CDTS < 1.0) {
          ASSERT_NEAR(o.CDTS, dir, tol);
        }
      }
    }
    EXPECT_GT(seen[int(Kind::Close)], 100);
    EXPECT_GT(seen[int(Kind::Longitudinal)], 100);
  }
}

// Knock-on energies: a distant longitudinal collision on a K, L or M shell
// always gives DE - U; close and transverse ones only when U exceeds
// ERLXMIN; an outer shell always DE. Draw counts: hop, oscillator, kind,
// then 2 per close try, or 1 for a bound-shell loss and 1 for Q.
TEST(InelasticSampling, KnockOnEnergiesAndDrawCountsPerKind) {
  struct Case {
    const char* name;
    bool positron;
    double U, W;
    int KS;
    double ERLXMIN;
    double WCC;
    bool bind_close, bind_long;
  } cases[] = {
      {"e K shell, U below ERLXMIN", false, 500, 800, 1, 1000, 100, false, true},
      {"e K shell, U above ERLXMIN", false, 500, 800, 1, 100, 100, true, true},
      {"e outer shell", false, 500, 800, 12, 100, 100, false, false},
      {"p K shell, U below ERLXMIN", true, 500, 800, 1, 1000, 100, false, true},
      {"p K shell, U above ERLXMIN", true, 500, 800, 1, 100, 100, true, true},
      {"e conduction band", false, 0.0, 20, 30, 50, 10, false, false},
      {"p conduction band", true, 0.0, 20, 30, 50, 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneOsc m(c.U, c.W, c.KS, c.WCC, c.ERLXMIN);
    engine::RngSeeds rng{99, 100};
    const double E = 1e5;
    int seen[3] = {0, 0, 0};
    for (int s = 0; s < 20000; ++s) {
      const auto o = m.sample(c.positron, E, 0.0, rng);
      const Kind k = kind_of(o, E);
      ++seen[int(k)];
      const bool bind = k == Kind::Longitudinal ? c.bind_long : c.bind_close;
      ASSERT_DOUBLE_EQ(o.ES, bind ? o.DE - c.U : o.DE);
      const int loss = c.U > 0 ? 1 : 0;
      switch (k) {
        case Kind::Close:
          ASSERT_GE(o.draws, 5);
          ASSERT_EQ((o.draws - 3) % 2, 0);
          break;
        case Kind::Longitudinal: ASSERT_EQ(o.draws, 3 + loss + 1); break;
        case Kind::Transverse: ASSERT_EQ(o.draws, 3 + loss); break;
      }
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(seen[k], 50) << k;
  }
}

TEST(InelasticSampling, NoCollisionCases) {
  // Below WCC: nothing drawn.
  {
    OneOsc m(532, 1521.4, 1, 2000, 1e3);
    engine::RngSeeds rng{5, 6};
    const auto o = m.sample(false, 1999.0, 0.0, rng);
    EXPECT_EQ(o.draws, 0);
    EXPECT_EQ(o.K, 128);
    EXPECT_EQ(o.DE, 0.0);
    EXPECT_EQ(o.EP, 1999.0);
    EXPECT_EQ(o.CDT, 1.0);
    EXPECT_EQ(o.ES, 0.0);
    EXPECT_EQ(o.CDTS, 0.0);
    const auto p = m.sample(true, 1999.0, 0.0, rng);
    EXPECT_EQ(p.draws, 0);
    EXPECT_EQ(p.K, 128);
  }
  // Every oscillator above E: the selection row is all 1.0 (no hard cross
  // section), bisection returns oscillator 1, and the sampler gives no
  // collision after the hop and oscillator draws.
  {
    OneOsc m(532, 1521.4, 1, 100, 1e3);
    auto& c = *m.comp;
    c.NOSC[1] = 3;
    for (int k = 2; k <= 3; ++k) {
      c.F[1][k] = 2.0;
      c.UI[1][k] = 600.0 + k;
      c.WRI[1][k] = 1600.0;
    }
    auto io = platform::Io::memory();
    engine::InelasticXS xs;
    engine::InelasticScratch scr;
    engine::set_current_energy(m.grid, 400.0);
    for (int i : {m.grid.ECBIN, m.grid.ECBIN + 1}) {
      engine::EINXS(*io, c, m.grid.EGE[i], 100, 1, xs, scr);
      EXPECT_EQ(xs.XH0, 0.0);
      engine::store_oscillator_selection(*m.t, 1, 1, i, 3, scr);
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(m.t->ein(1, i, k), 1.0);
    }
    engine::RngSeeds rng{5, 6};
    const auto o = m.sample(false, 400.0, 0.0, rng);
    EXPECT_EQ(o.draws, 2);
    EXPECT_EQ(o.K, 128);
    EXPECT_EQ(o.EP, 400.0);
  }
  // A material without oscillators.
  {
    OneOsc m(532, 1521.4, 1, 100, 1e3);
    m.comp->NOSC[1] = 0;
    engine::RngSeeds rng{5, 6};
    const auto o = m.sample(true, 1e5, 0.0, rng);
    EXPECT_EQ(o.K, 128);
    EXPECT_EQ(o.DE, 0.0);
  }
}

// The samplers read their own particle's selection table at the grid
// energy chosen by the hop: the upper neighbour with probability ECFRAC.
TEST(InelasticSampling, SelectionTableOfTheParticleAndGridHop) {
  OneOsc m(0.0, 20, 30, 10, 50);
  auto& c = *m.comp;
  c.NOSC[1] = 2;
  c.F[1][2] = 1.0;
  c.UI[1][2] = 0.0;
  c.WRI[1][2] = 30.0;
  c.KS[1][2] = 30;
  const int i = 120;
  const double E = std::exp(m.grid.EGLN[i] + 0.3 / m.grid.EGRCP);  // ECFRAC = 0.3
  for (int j = 1; j <= engine::NEGP; ++j) {
    m.t->ein(1, j, 1) = 0.0;
    m.t->pin(1, j, 1) = 0.0;
    m.t->ein(1, j, 2) = j == i ? 1.0 : 0.0;  // electrons: osc 1 at i, osc 2 at i+1
    m.t->pin(1, j, 2) = j == i ? 0.0 : 1.0;  // positrons: the other way round
  }
  for (bool positron : {false, true}) {
    engine::RngSeeds rng{3, 4};
    int n2 = 0;
    const int N = 100000;
    for (int s = 0; s < N; ++s) {
      const auto o = m.sample(positron, E, 0.0, rng);
      ASSERT_TRUE(o.K == 1 || o.K == 2);
      n2 += o.K == 2;
    }
    const double frac = double(n2) / N;
    const double want = positron ? 0.7 : 0.3;
    EXPECT_NEAR(frac, want, 5 * std::sqrt(want * (1 - want) / N)) << positron;
  }
}

// Replay of the first two draws: the hop picks the row, then the
// oscillator number bisects it.
TEST(InelasticSampling, HopThenOscillatorDrawOrder) {
  OneOsc m(0.0, 20, 30, 10, 50);
  auto& c = *m.comp;
  c.NOSC[1] = 2;
  c.F[1][2] = 1.0;
  c.WRI[1][2] = 30.0;
  c.KS[1][2] = 30;
  const int i = 120;
  const double E = std::exp(m.grid.EGLN[i] + 0.3 / m.grid.EGRCP);
  m.t->ein(1, i, 1) = m.t->ein(1, i + 1, 1) = 0.0;
  m.t->ein(1, i, 2) = 0.5;      // row i: either oscillator
  m.t->ein(1, i + 1, 2) = 1.0;  // row i+1: always oscillator 1
  engine::RngSeeds rng{11, 12};
  for (int s = 0; s < 2000; ++s) {
    engine::RngSeeds copy = rng;
    const double x1 = engine::UNIRAND(copy), x2 = engine::UNIRAND(copy);
    const int want = x1 < 0.3 ? 1 : (x2 > 0.5 ? 2 : 1);
    ASSERT_EQ(m.sample(false, E, 0.0, rng).K, want) << s;
  }
}

// Near threshold a bound shell's distant losses reach E for positrons and
// (E + U)/2 for electrons, with the triangle ending at E.
TEST(InelasticSampling, NearThresholdLossesReachTheShiftedLimits) {
  const double E = 1500, U = 532, W = 1521.4;  // E < 3W - 2U
  OneOsc m(U, W, 1, 50, 1e4);
  for (bool positron : {false, true}) {
    engine::RngSeeds rng{8, 9};
    double maxd = 0.0;
    for (int s = 0; s < 50000; ++s) {
      const auto o = m.sample(positron, E, 0.0, rng);
      if (kind_of(o, E) != Kind::Close) maxd = std::max(maxd, o.DE);
      ASSERT_LE(o.DE, positron ? E : 0.5 * (E + U) + 1e-9);
      ASSERT_GE(o.DE, U);
    }
    const double limit = positron ? E : 0.5 * (E + U);
    EXPECT_GT(maxd, limit - 0.02 * (limit - U)) << positron;
  }
}

}  // namespace
