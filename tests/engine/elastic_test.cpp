// Elastic scattering: the analytical model (EELa0) against moments of its
// own mixture density computed here, its sampler ELANG and the tabulated
// sampler against their densities (Kolmogorov-Smirnov, fixed seeds,
// thresholds at a significance of 0.001), the readers on the elastic
// blocks of the committed water and lead files (through MRINIT with
// stand-ins for the other blocks, and directly on a channel positioned at
// the blocks), and every stop text of the readers.
#include "engine/elastic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/rng.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;
using engine::ElasticTables;

constexpr double kAvogadro = 6.0221415e23;

template <class Body>
platform::Stop stop_of(Body body) {
  try {
    body();
  } catch (const platform::Stop& s) {
    return s;
  }
  return platform::Stop("<no stop>");
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

fs::path material_file(const char* name) { return fs::path(VORLANE_TEST_DATA) / "materials" / name; }

// 1-based number of the first line that begins with `prefix`.
long long line_of(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long long>(i) + 1;
  return 0;
}

// The elastic cross-section block and the TORVEX block of a material file
// (blocks 12 and 13), as the lines of one text.
std::vector<std::string> elastic_blocks(const char* name) {
  const std::vector<std::string> l = lines_of(read_file(material_file(name)));
  const long long a = line_of(l, " *** Electron and positron elastic");
  const long long b = line_of(l, " *** Electron impact ionisation");
  return {l.begin() + (a - 1), l.begin() + (b - 1)};
}

std::string joined(const std::vector<std::string>& l) {
  std::string s;
  for (const std::string& x : l) s += x + "\n";
  return s;
}

// Block 12 of a file as read: energies and the six cross sections.
struct Block12 {
  std::vector<double> E, xs[6];
};
Block12 block12(const std::vector<std::string>& blocks) {
  Block12 b;
  const int n = std::stoi(blocks[0].substr(60, 4));
  for (int i = 1; i <= n; ++i) {
    std::istringstream s(blocks[static_cast<std::size_t>(i)]);
    double e = 0.0;
    s >> e;
    b.E.push_back(e);
    for (auto& x : b.xs) {
      double v = 0.0;
      s >> v;
      x.push_back(v);
    }
  }
  return b;
}

// Piecewise log-log interpolation of tabulated data (the test's own
// reference for the readers' cubic splines).
double loglog(const std::vector<double>& X, const std::vector<double>& Y, double x) {
  std::size_t j = 0;
  while (j + 2 < X.size() && X[j + 1] < x) ++j;
  const double t = std::log(x / X[j]) / std::log(X[j + 1] / X[j]);
  return std::exp(std::log(Y[j]) + t * std::log(Y[j + 1] / Y[j]));
}

double ks_distance(std::vector<double> v, const std::function<double(double)>& cdf) {
  std::sort(v.begin(), v.end());
  const double n = static_cast<double>(v.size());
  double d = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double c = cdf(v[i]);
    d = std::max({d, (i + 1) / n - c, c - i / n});
  }
  return d;
}
// Critical KS distance at a significance of 0.001.
double ks_limit(std::size_t n) { return 1.95 / std::sqrt(static_cast<double>(n)); }

// ---- The analytical model's mixture density, computed independently --------
// Wentzel part W(mu) = A (1 + A)/(A + mu)^2 on [0, 1]: its mean and second
// moment in closed form.
double w_mean(double A) { return A * (1 + A) * std::log((1 + A) / A) - A; }
double w_second(double A) {
  return A * (1 + A) * (1 - 2 * A * std::log((1 + A) / A) + A / (1 + A));
}
// Integral of mu^k W(mu) over [0, mc] by Simpson's rule in t = ln(A + mu).
double w_partial(double A, double mc, int k) {
  const int n = 20000;
  const double t0 = std::log(A), t1 = std::log(A + mc), h = (t1 - t0) / n;
  double s = 0.0;
  for (int j = 0; j <= n; ++j) {
    const double mu = std::exp(t0 + j * h) - A;
    const double f = std::pow(mu, k) * A * (1 + A) / (A + mu);  // W dmu = W (A+mu) dt
    s += f * (j == 0 || j == n ? 1 : (j % 2 ? 4 : 2));
  }
  return s * h / 3;
}

struct Xs {
  double s0, s1, s2;
};
// B >= 0: (1 - B) W + B delta(mu - mean).
Xs xs_positive(double A, double B, double s0) {
  const double m1 = w_mean(A), m2 = (1 - B) * w_second(A) + B * m1 * m1;
  return {s0, 2 * s0 * m1, 6 * s0 * (m1 - m2)};
}
// B = -b < 0: (1 - b) W + b 4(2 mu - 1) on [1/2, 1].
Xs xs_negative(double A, double b, double s0) {
  const double m1 = (1 - b) * w_mean(A) + b * 5.0 / 6.0;
  const double m2 = (1 - b) * w_second(A) + b * 17.0 / 24.0;
  return {s0, 2 * s0 * m1, 6 * s0 * (m1 - m2)};
}

// ---- EELa0 ------------------------------------------------------------------

// The model's soft moments: the lowest Pc of the probability, from the
// mixture density integrated here.
TEST(ElasticEELa0, RecoversTheMixtureAndItsSoftMoments) {
  auto io = platform::Io::memory();
  struct Case {
    const char* what;
    double A, B, pc;
  };
  const double s0 = 2.0e-18;
  // A = 0.01: mean 0.0367, Wentzel share below the mean P0 = (1 - B) A1
  // mean/(A + mean) ~ 0.79 (1 - B).
  const Case cases[] = {
      {"cut-off in the Wentzel part below the mean", 0.01, 0.3, 0.2},
      {"cut-off inside the delta at the mean", 0.01, 0.3, 0.65},
      {"cut-off in the Wentzel part above the mean", 0.01, 0.3, 0.95},
      {"small A", 1.0e-5, 0.05, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Xs x = xs_positive(c.A, c.B, s0);
    double xsh = s0 * (1 - c.pc), A = 0, B = 0, pc = 0, s1s = 0, s2s = 0;
    engine::EELa0(*io, x.s0, x.s1, x.s2, xsh, A, B, pc, s1s, s2s);
    EXPECT_NEAR(A / c.A, 1.0, 1e-9);
    EXPECT_NEAR(B, c.B, 1e-8);
    EXPECT_NEAR(pc, c.pc, 1e-14);
    EXPECT_DOUBLE_EQ(xsh, s0 * (1 - c.pc));
    // Soft part: Wentzel up to mc plus the share of the delta below pc.
    const double mean = w_mean(c.A), P0 = (1 - c.B) * (1 + c.A) * mean / (c.A + mean);
    double L1 = 0, L2 = 0;
    auto wmc = [&](double p) { return p * c.A / ((1 - c.B) * (1 + c.A) - p); };
    if (c.pc < P0) {
      L1 = (1 - c.B) * w_partial(c.A, wmc(c.pc), 1);
      L2 = (1 - c.B) * w_partial(c.A, wmc(c.pc), 2);
    } else if (c.pc < P0 + c.B) {
      L1 = (1 - c.B) * w_partial(c.A, mean, 1) + (c.pc - P0) * mean;
      L2 = (1 - c.B) * w_partial(c.A, mean, 2) + (c.pc - P0) * mean * mean;
    } else {
      L1 = (1 - c.B) * w_partial(c.A, wmc(c.pc - c.B), 1) + c.B * mean;
      L2 = (1 - c.B) * w_partial(c.A, wmc(c.pc - c.B), 2) + c.B * mean * mean;
    }
    EXPECT_NEAR(s1s / (2 * s0 * L1), 1.0, 1e-7);
    EXPECT_NEAR(s2s / (6 * s0 * (L1 - L2)), 1.0, 1e-7);
  }
}

TEST(ElasticEELa0, NegativeBRecoversTheMixtureAndCapsTheCutOff) {
  auto io = platform::Io::memory();
  const double s0 = 1.0e-19, A = 0.2, b = 0.15;
  const Xs x = xs_negative(A, b, s0);
  const double pmax = 0.5 * (1 + A) * (1 - b) / (0.5 + A);
  {
    SCOPED_TRACE("cut-off below the cap");
    double xsh = s0 * 0.6, a = 0, B = 0, pc = 0, s1s = 0, s2s = 0;
    engine::EELa0(*io, x.s0, x.s1, x.s2, xsh, a, B, pc, s1s, s2s);
    EXPECT_NEAR(a / A, 1.0, 1e-9);
    EXPECT_NEAR(B, -b, 1e-9);
    EXPECT_NEAR(pc, 0.4, 1e-14);
    const double mc = 0.4 * A / ((1 + A) * (1 - b) - 0.4);
    const double L1 = (1 - b) * w_partial(A, mc, 1), L2 = (1 - b) * w_partial(A, mc, 2);
    EXPECT_NEAR(s1s / (2 * s0 * L1), 1.0, 1e-7);
    EXPECT_NEAR(s2s / (6 * s0 * (L1 - L2)), 1.0, 1e-7);
  }
  {
    SCOPED_TRACE("cut-off above the cap: capped, hard cross section raised");
    double xsh = s0 * 0.05, a = 0, B = 0, pc = 0, s1s = 0, s2s = 0;
    engine::EELa0(*io, x.s0, x.s1, x.s2, xsh, a, B, pc, s1s, s2s);
    EXPECT_NEAR(pc, pmax, 1e-12);
    EXPECT_NEAR(xsh, (1 - pmax) * s0, 1e-12 * s0);
    const double L1 = (1 - b) * w_partial(A, 0.5, 1);  // the whole Wentzel part below 1/2
    EXPECT_NEAR(s1s / (2 * s0 * L1), 1.0, 1e-6);
  }
}

TEST(ElasticEELa0, EdgeCases) {
  auto io = platform::Io::memory();
  const double s0 = 1.0e-18;
  {
    SCOPED_TRACE("B > 0, hard cross section within 1e-6 of the total: all hard");
    const Xs x = xs_positive(0.01, 0.3, s0);
    double xsh = s0 * (1 - 5e-7), A = 0, B = 0, pc = 1, s1s = 1, s2s = 1;
    engine::EELa0(*io, x.s0, x.s1, x.s2, xsh, A, B, pc, s1s, s2s);
    EXPECT_EQ(xsh, s0);
    EXPECT_EQ(pc, 0.0);
    EXPECT_EQ(s1s, 0.0);
    EXPECT_EQ(s2s, 0.0);
  }
  {
    SCOPED_TRACE("second moment equal to the first squared: B = 1");
    const double m1 = 0.1;
    double xsh = 0.25 * s0, A = 0, B = 0, pc = 0, s1s = 0, s2s = 0;
    const double s1 = 2 * s0 * m1, s2 = 6 * s0 * (m1 - m1 * m1);
    engine::EELa0(*io, s0, s1, s2, xsh, A, B, pc, s1s, s2s);
    EXPECT_EQ(B, 1.0);
    EXPECT_NEAR(w_mean(A), m1, 1e-14);
    EXPECT_DOUBLE_EQ(pc, 0.75);
    EXPECT_DOUBLE_EQ(s1s, s1 * 0.75);
    EXPECT_DOUBLE_EQ(s2s, s2 * 0.75);
  }
  {
    SCOPED_TRACE("mean at its cap 0.48: the bisection ends");
    double xsh = 0.5 * s0, A = 0, B = 0, pc = 0, s1s = 0, s2s = 0;
    engine::EELa0(*io, s0, 2 * s0 * 0.49, 6 * s0 * (0.49 - 0.2401), xsh, A, B, pc, s1s, s2s);
    EXPECT_NEAR(w_mean(A), 0.48, 1e-13);
  }
}

TEST(ElasticEELa0, StopsWithTheirTexts) {
  struct Case {
    const char* what;
    double s0, s1, s2;
    std::string log;
  };
  const Case cases[] = {
      {"negative total", -1e-18, 1e-19, 1e-19, " EELa0. Negative total cross section.\n"},
      {"negative first moment", 1e-18, -1e-19, 1e-19,
       "*** The arguments in subroutine EELa0 are inconsistent.\n"
       "XS0 =  1.0000000E-18, XS1 = -1.0000000E-19\n EELa0. Inconsistent arguments.\n"},
      {"second moment above the first", 1e-18, 2e-19, -1e-17,
       "*** The arguments in subroutine EELa0 are inconsistent.\n"
       "XS0 =  1.0000000E-18, XS1 =  2.0000000E-19\n EELa0. Inconsistent arguments.\n"},
      {"zero total (moments not numbers)", 0.0, 0.0, 0.0,
       "*** The arguments in subroutine EELa0 are inconsistent.\n"
       "XS0 =  0.0000000E+00, XS1 =  0.0000000E+00\n EELa0. Inconsistent arguments.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    double xsh = 1e-19, A, B, pc, s1s, s2s;
    const platform::Stop s =
        stop_of([&] { engine::EELa0(*io, c.s0, c.s1, c.s2, xsh, A, B, pc, s1s, s2s); });
    EXPECT_FALSE(s.has_text);
    EXPECT_EQ(io->captured(platform::kMessageLog), c.log);
    const std::string last = lines_of(c.log).back();
    EXPECT_EQ(io->captured(platform::kStdout), last + "\n");
  }
}

// ---- ELANG ----------------------------------------------------------------------

TEST(ElasticELANG, SamplesTheTruncatedMixture) {
  const std::size_t n = 200000;
  {
    SCOPED_TRACE("B > 0: atom at the mean, Wentzel elsewhere");
    const double A = 0.01, B = 0.3, pc = 0.2;
    const double mean = w_mean(A);
    engine::RngSeeds seeds{};
    std::vector<double> cont;
    std::size_t atoms = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double mu = engine::ELANG(A, B, pc, seeds);
      if (mu == mean) {
        ++atoms;
      } else {
        cont.push_back(mu);
      }
    }
    const double p_atom = B / (1 - pc);
    EXPECT_NEAR(static_cast<double>(atoms) / n, p_atom, 5 * std::sqrt(p_atom * (1 - p_atom) / n));
    // Continuous part: Wentzel cumulative (1 - B) A1 mu/(A + mu) above pc,
    // the atom's share removed.
    auto G = [&](double mu) {
      const double w = (1 - B) * (1 + A) * mu / (A + mu);
      return w;
    };
    const double wlo = pc, wtot = (1 - B);  // Wentzel probability above the cut: (1-B) - pc
    auto cdf = [&](double mu) { return (G(mu) - wlo) / (wtot - wlo); };
    EXPECT_LT(ks_distance(cont, cdf), ks_limit(cont.size()));
  }
  {
    SCOPED_TRACE("B < 0: Wentzel and 4(2 mu - 1) on [1/2, 1]");
    const double A = 0.2, b = 0.15, pc = 0.3;
    engine::RngSeeds seeds{};
    std::vector<double> v(n);
    for (double& mu : v) mu = engine::ELANG(A, -b, pc, seeds);
    auto G = [&](double mu) {
      return (1 - b) * (1 + A) * mu / (A + mu) + (mu > 0.5 ? b * (2 * mu - 1) * (2 * mu - 1) : 0.0);
    };
    auto cdf = [&](double mu) { return (G(mu) - pc) / (1 - pc); };
    EXPECT_LT(ks_distance(v, cdf), ks_limit(n));
  }
  {
    SCOPED_TRACE("B = 1: always the mean");
    engine::RngSeeds seeds{};
    for (int k = 0; k < 100; ++k) EXPECT_EQ(engine::ELANG(0.05, 1.0, 0.3, seeds), w_mean(0.05));
  }
}

TEST(ElasticELANG, DrawsOneNumberForBNotNegativeAndTwoOtherwise) {
  struct Case {
    double B;
    int draws;
  };
  for (const Case c : {Case{0.4, 1}, Case{0.0, 1}, Case{-0.1, 2}}) {
    for (std::int32_t s1 : {1, 777, 2147483562}) {
      engine::RngSeeds a{s1, 54321}, b = a;
      engine::ELANG(0.1, c.B, 0.2, a);
      for (int k = 0; k < c.draws; ++k) engine::UNIRAND(b);
      EXPECT_EQ(a.Seed1, b.Seed1);
      EXPECT_EQ(a.Seed2, b.Seed2);
    }
  }
}

// ---- Database grids --------------------------------------------------------------

TEST(ElasticDatabase, FixedGrids) {
  auto db = std::make_unique<engine::ElasticDatabase>();
  engine::elastic_database_grids(*db);
  const double e[] = {50, 60, 70, 80, 90, 100, 125, 150};
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(db->ET[k], e[k - 1]);
  EXPECT_EQ(db->ET[21], 1000.0);
  EXPECT_EQ(db->ET[96], 1.0e8);
  for (int k = 2; k <= 96; ++k) EXPECT_GT(db->ET[k], db->ET[k - 1]);
  EXPECT_EQ(db->XMU[1], 1e-35);
  EXPECT_DOUBLE_EQ(db->XMUL[1], -80.590478254791606);
  EXPECT_EQ(db->TH[2], 1e-4);
  EXPECT_NEAR(db->TH[38], 1e-3, 1e-12);   // 36 steps of 2.5e-5
  EXPECT_NEAR(db->TH[146], 1.0, 1e-9);    // then 36 each of the next three steps
  EXPECT_NEAR(db->TH[236], 10.0, 1e-9);   // 90 steps of 0.1
  EXPECT_NEAR(db->TH[296], 25.0, 1e-9);   // 60 steps of 0.25
  EXPECT_EQ(db->TH[606], 180.0);
  EXPECT_EQ(db->XMU[606], 1.0);
  for (int l = 2; l <= 606; ++l) EXPECT_GT(db->XMU[l], db->XMU[l - 1]);
}

// ---- Readers on the committed files ------------------------------------------------

// Runs the readers on material `name`, through MRINIT with stand-ins that
// skip the blocks other mechanisms read and supply the stopping powers.
struct Loaded {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  engine::MaterialComposition comp;
  engine::GaussTables gauss;
  engine::ParticleState p;
  engine::SecondaryStack stack;
  engine::ElasticInputs in;
  std::unique_ptr<ElasticTables> t = std::make_unique<ElasticTables>();
};

struct LoadOptions {
  double EMAX = 1.0e9;
  double C1 = 0.05, C2 = 0.05;
  bool stopping = true;  // false: stopping powers negligible (C1 rules)
  bool tabulated = true;  // false: EELdR skips its block unread
  int INFO = 1;
};

std::unique_ptr<Loaded> load(const char* name, const LoadOptions& o) {
  auto L = std::make_unique<Loaded>();
  const fs::path old = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "vorlane-elastic-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  fs::create_symlink(material_file(name), dir / name);
  fs::current_path(dir);
  const std::vector<std::string> lines = lines_of(read_file(material_file(name)));
  const long long stp = line_of(lines, " *** Stopping powers");
  const long long ion = line_of(lines, " *** Electron impact ionisation");
  const long long cmp = line_of(lines, " *** Compton, pair and triplet");
  const long long last = line_of(lines, " MERIDANT (v. 2011)  End");
  L->mp.EABS[1][1] = L->mp.EABS[2][1] = L->mp.EABS[3][1] = 50.0;
  L->mp.C1[1] = o.C1;
  L->mp.C2[1] = o.C2;
  L->mp.WCC[1] = 1e3;
  L->mp.WCR[1] = 1e3;
  engine::MaterialReaders r;
  engine::bind_elastic(r, *L->t, L->in, L->comp, L->grid, L->mp);
  auto skip_to = [](platform::Io& io, int unit, long long line) {
    while (io.records_read(unit) < line - 1) io.read_record_or_stop(unit);
  };
  r.EBRR = [&](platform::Io& io, int, int IRD, int, int) { skip_to(io, IRD, stp); };
  Loaded* Lp = L.get();
  const bool with_stp = o.stopping;
  r.stopping_tables = [Lp, with_stp](platform::Io&, int M, int, const engine::StoppingPowerData& sp) {
    std::vector<double> E, se, sp3;
    for (int i = 1; i <= sp.N; ++i) {
      E.push_back(sp.E[i]);
      se.push_back(sp.ECOL[i] + sp.ERAD[i]);
      sp3.push_back(sp.PCOL[i] + sp.PRAD[i]);
    }
    const double f = Lp->comp.RHO[M] * 1e6;
    for (int i = 1; i <= engine::NEGP; ++i) {
      const double e = Lp->grid.EGE[i];
      Lp->in.electron.STP[i] = with_stp ? f * loglog(E, se, e) : 1e-30;
      Lp->in.positron.STP[i] = with_stp ? f * loglog(E, sp3, e) : 1e-30;
    }
  };
  if (!o.tabulated) r.EELdR = [&](platform::Io& io, int, int IRD, int, int) { skip_to(io, IRD, ion); };
  r.ESIaR = [&](platform::Io& io, int, int IRD, int, int) { skip_to(io, IRD, cmp); };
  r.GPHaR = [&](platform::Io& io, int, int IRD, int, int) { skip_to(io, IRD, last); };
  std::vector<std::string> files = {"", name};
  try {
    engine::MRINIT(*L->io, {L->mp, L->grid, L->comp, L->gauss, L->p, L->stack}, r, o.EMAX, 1, 6,
                   o.INFO, files);
  } catch (...) {
    fs::current_path(old);
    fs::remove_all(dir);
    throw;
  }
  fs::current_path(old);
  fs::remove_all(dir);
  return L;
}

// With C1 = C2 = 0 every collision is hard: the hard inverse mean free path
// is n sigma0, at the analytical energies from block 12, at the tabulated
// ones from the TORVEX headers; soft deflection is absent.
TEST(ElasticReaders, AllHardGivesTheTotalCrossSection) {
  for (const char* name : {"water.mat", "lead.mat"}) {
    SCOPED_TRACE(name);
    LoadOptions o;
    o.C1 = 0.0;
    o.C2 = 0.0;
    auto L = load(name, o);
    const Block12 b = block12(elastic_blocks(name));
    const double n = L->comp.VMOL[1];
    for (int kind : {1, 3}) {
      const auto& k = engine::elastic_kind(*L->t, kind);
      const auto& xs0 = b.xs[kind == 1 ? 0 : 3];
      for (int i = 1; i <= engine::NEGP; i += 7) {
        const double e = L->grid.EGE[i];
        // 1%: the reference is piecewise log-log, the readers' splines cubic.
        EXPECT_NEAR(std::exp(k.hard_imfp_ln[1][i]) / (n * loglog(b.E, xs0, e)), 1.0, 1e-2) << i;
        EXPECT_EQ(k.soft_t1_ln[1][i], -100.0);
        EXPECT_EQ(k.soft_t2_ln[1][i], -100.0);
        if (i <= k.nlast[1]) {
          EXPECT_EQ(k.pd[1][i], 0.0);
        }
      }
    }
  }
}

// C1 = 0.2 with negligible stopping powers: where sigma1/C1 < sigma0 the
// hard cross section is sigma1/C1, so the tables carry the transport cross
// section, from the RITA moments of the TORVEX distribution up to 1e8 eV
// and from block 12 above.
TEST(ElasticReaders, TransportCrossSectionFromBothBlocks) {
  for (const char* name : {"water.mat", "lead.mat"}) {
    SCOPED_TRACE(name);
    LoadOptions o;
    o.C1 = 0.2;
    o.stopping = false;
    auto L = load(name, o);
    const Block12 b = block12(elastic_blocks(name));
    const double n = L->comp.VMOL[1];
    int checked = 0;
    for (int kind : {1, 3}) {
      const auto& k = engine::elastic_kind(*L->t, kind);
      const auto& xs0 = b.xs[kind == 1 ? 0 : 3];
      const auto& xs1 = b.xs[kind == 1 ? 1 : 4];
      for (int i = 1; i <= engine::NEGP; ++i) {
        const double e = L->grid.EGE[i], s0 = loglog(b.E, xs0, e), s1 = loglog(b.E, xs1, e);
        if (s1 / 0.2 > 0.9 * s0) continue;
        ++checked;
        EXPECT_NEAR(std::exp(k.hard_imfp_ln[1][i]) * 0.2 / (n * s1), 1.0, 1e-2) << i << " E=" << e;
        EXPECT_GT(k.soft_t1_ln[1][i], -100.0);
      }
    }
    EXPECT_GT(checked, 200);
  }
}

TEST(ElasticReaders, LimitAndAnalyticalValuesAboveTheDatabase) {
  auto tab = load("water.mat", LoadOptions{});
  LoadOptions o;
  o.tabulated = false;
  auto ana = load("water.mat", o);
  for (int kind : {1, 3}) {
    const auto& k = engine::elastic_kind(*tab->t, kind);
    const auto& a = engine::elastic_kind(*ana->t, kind);
    const int nl = k.nlast[1];
    ASSERT_GT(nl, 1);
    ASSERT_LT(nl, engine::NEGP);
    EXPECT_LE(tab->grid.EGE[nl], 9.99999e7);
    EXPECT_GT(tab->grid.EGE[nl + 1], 9.99999e7);
    EXPECT_EQ(k.elim[1], tab->grid.EGE[nl] - 1.0);
    EXPECT_EQ(k.rita[1][static_cast<std::size_t>(nl)].NP, engine::NPEL);
    EXPECT_EQ(k.rita[1][static_cast<std::size_t>(nl + 1)].NP, 0);
    for (int i = nl + 1; i <= engine::NEGP; ++i) {
      EXPECT_EQ(k.hard_imfp_ln[1][i], a.hard_imfp_ln[1][i]);
      EXPECT_EQ(k.soft_t1_ln[1][i], a.soft_t1_ln[1][i]);
      EXPECT_EQ(k.soft_t2_ln[1][i], a.soft_t2_ln[1][i]);
    }
    // Analytical-model parameters everywhere, from EELXS alone.
    for (int i = 1; i <= engine::NEGP; ++i) {
      EXPECT_EQ(k.ln_a[1][i], a.ln_a[1][i]);
      EXPECT_EQ(k.b[1][i], a.b[1][i]);
      EXPECT_EQ(k.pc[1][i], a.pc[1][i]);
    }
    // Where both exist the two models agree on the hard mean free path
    // within a few percent (same physics, different routes).
    for (int i = 20; i <= nl; i += 20)
      EXPECT_NEAR(k.hard_imfp_ln[1][i], a.hard_imfp_ln[1][i], 0.05) << i;
  }
  // Grid within the database: every grid energy gets a table.
  LoadOptions low;
  low.EMAX = 5.0e7;
  auto L = load("lead.mat", low);
  EXPECT_EQ(L->t->electron.nlast[1], engine::NEGP);
  EXPECT_EQ(L->t->positron.elim[1], L->grid.EGE[engine::NEGP] - 1.0);
}

// ---- Readers on a positioned channel --------------------------------------------

// Material 1 with the given grid; channel 3 holds `text`.
struct Direct {
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  engine::MaterialComposition comp;
  engine::ElasticInputs in;
  std::unique_ptr<ElasticTables> t = std::make_unique<ElasticTables>();
  Direct(const std::string& text, double EMIN, double EMAX) {
    io->capture(platform::kMessageLog);
    io->bind_input(3, text, "test.mat");
    engine::EGRID(grid, EMIN, EMAX);
    comp.RHO[1] = 1.0;
    comp.VMOL[1] = kAvogadro / 18.0148;
    mp.C1[1] = 0.05;
    mp.C2[1] = 0.05;
    for (int i = 1; i <= engine::NEGP; ++i) in.electron.STP[i] = in.positron.STP[i] = 1e-30;
  }
  void run(int INFO = 1) {
    engine::EELXS(*io, *t, comp, grid, mp, in, 1, 3, 6, INFO);
    engine::EELdR(*io, *t, comp, grid, mp, in, 1, 3, 6, INFO);
  }
  std::string out() const { return io->captured(platform::kStdout); }
  std::string log() const { return io->captured(platform::kMessageLog); }
};

// Every committed file passes the readers' checks (its TORVEX headers are
// the moments of its own values).
TEST(ElasticReaders, EveryCommittedFilePassesTheChecks) {
  for (const char* name : {"water.mat", "air.mat", "aluminium.mat", "copper.mat", "tungsten.mat", "lead.mat"}) {
    SCOPED_TRACE(name);
    Direct d(joined(elastic_blocks(name)), 5.0e7, 1.0e9);
    EXPECT_NO_THROW(d.run());
    EXPECT_EQ(d.log(), "");
    EXPECT_GT(d.t->electron.nlast[1], 0);
    EXPECT_GT(d.t->positron.nlast[1], 0);
  }
}

// The DCS of one group of the file's TORVEX block (electrons or positrons)
// at database energy ek.
std::vector<double> group_values(const std::vector<std::string>& blocks, bool positron, double ek) {
  const std::string title = positron ? " *** Positron elastic" : " *** Electron elastic";
  std::size_t l = static_cast<std::size_t>(line_of(blocks, title));
  for (;; l += 62) {
    if (std::fabs(std::stod(blocks[l].substr(3, 10)) - ek) < 1.0) break;
  }
  std::vector<double> v;
  for (std::size_t r = l + 1; r <= l + 61; ++r) {
    std::istringstream s(blocks[r]);
    for (double x; s >> x;) v.push_back(x);
  }
  return v;
}

// Sampling at a grid energy that is a database energy (1 MeV, grid
// position exactly 1): the hard deflections follow the file's own
// distribution there above the cut-off cumulative pd. The readers make
// the tables of both kinds at once: one run per file.
TEST(ElasticSampling, TabulatedHardDeflectionsFollowTheFileDistribution) {
  for (const char* name : {"water.mat", "lead.mat"}) {
    const std::vector<std::string> blocks = elastic_blocks(name);
    Direct d(joined(blocks), 1.0e6 / 0.99999, 1.0e8);
    d.run();
    for (bool positron : {false, true}) {
      SCOPED_TRACE(std::string(name) + (positron ? " positrons" : " electrons"));
      const int KPAR = positron ? 3 : 1;
      const auto& k = engine::elastic_kind(*d.t, KPAR);
      engine::set_current_energy(d.grid, d.grid.EGE[1]);
      ASSERT_EQ(d.grid.ECBIN, 1);
      ASSERT_EQ(d.grid.ECFRAC, 0.0);
      ASSERT_LT(d.grid.EGE[1], k.elim[1]);
      const double pd = k.pd[1][1];
      ASSERT_GT(pd, 0.5);
      // Reference: the 606 values, power-law in mu between the angles.
      auto db = std::make_unique<engine::ElasticDatabase>();
      engine::elastic_database_grids(*db);
      const std::vector<double> p = group_values(blocks, positron, 1.0e6);
      ASSERT_EQ(p.size(), 606u);
      std::vector<double> cum(607, 0.0);
      auto piece = [&](int l, double x) {  // integral over [mu_l, x]
        const double x0 = db->XMU[l], x1 = db->XMU[l + 1];
        const double s = std::log(p[l] / p[l - 1]) / std::log(x1 / x0);
        const double r = x / x0;
        return std::fabs(s + 1) < 1e-12 ? p[l - 1] * x0 * std::log(r)
                                        : p[l - 1] * x0 * (std::pow(r, s + 1) - 1) / (s + 1);
      };
      for (int l = 1; l < 606; ++l) cum[l + 1] = cum[l] + piece(l, db->XMU[l + 1]);
      auto cdf0 = [&](double mu) {
        const auto it = std::lower_bound(db->XMU.begin() + 2, db->XMU.begin() + 606, mu);
        const int l = static_cast<int>(it - db->XMU.begin()) - 1;
        return (cum[l] + piece(l, mu)) / cum[606];
      };
      auto cdf = [&](double mu) { return (cdf0(mu) - pd) / (1 - pd); };
      // Soft transport coefficients (no inelastic part here): n 2 sigma0
      // <mu> and n 6 sigma0 <mu - mu^2> over the soft part below mu_c,
      // by the midpoint rule on the reference density.
      double lo = 0.0, hi = 1.0;
      for (int it = 0; it < 200; ++it) ((cdf0(0.5 * (lo + hi)) < pd) ? lo : hi) = 0.5 * (lo + hi);
      const double muc = 0.5 * (lo + hi);
      double y1 = 0.0, y2 = 0.0;
      const int steps = 200000;
      for (int j = 0; j < steps; ++j) {
        // Geometric steps resolve the forward peak.
        const double a = muc * std::pow(1e-12, 1.0 - double(j) / steps);
        const double b = muc * std::pow(1e-12, 1.0 - double(j + 1) / steps);
        const double m = 0.5 * (a + b), w = cdf0(b) - cdf0(a);
        y1 += m * w;
        y2 += m * m * w;
      }
      const double cs0 = std::stod(blocks[static_cast<std::size_t>(
          line_of(blocks, positron ? " *** Positron elastic" : " *** Electron elastic") + 62 * 65)].substr(13, 12));
      const double n = d.comp.VMOL[1];
      EXPECT_NEAR(std::exp(k.soft_t1_ln[1][1]) / (n * 2 * cs0 * y1), 1.0, 5e-3);
      EXPECT_NEAR(std::exp(k.soft_t2_ln[1][1]) / (n * 6 * cs0 * (y1 - y2)), 1.0, 5e-3);
      EXPECT_NEAR(std::exp(k.hard_imfp_ln[1][1]) / (n * cs0 * (1 - pd)), 1.0, 1e-4);
      engine::RngSeeds seeds{};
      std::vector<double> v(100000);
      for (double& mu : v) mu = engine::sample_hard_elastic(*d.t, d.grid, KPAR, 1, d.grid.EGE[1], seeds);
      EXPECT_LT(ks_distance(v, cdf), ks_limit(v.size()));
    }
  }
}

// The angular table inverts exactly as the RITA table it was made from: at
// the guide-bin edges, at every cumulative probability of the table, just
// beside them, at the ends and at random numbers.
TEST(ElasticSampling, AngularTableInvertsAsItsRitaTable) {
  auto io = platform::Io::memory();
  const std::function<double(double)> densities[] = {
      [](double mu) { return 1.0 / ((mu + 1e-3) * (mu + 1e-3)); },  // forward peak
      [](double) { return 1.0; },
      [](double mu) { return mu < 0.5 ? 1.0 + mu : 0.2; },  // a step
  };
  for (const auto& pdf : densities) {
    engine::RitaTable T;
    double errm = 0.0;
    engine::RITAI0(pdf, 0.0, 1.0, engine::NPEL, 32, errm, T, *io);
    engine::ElasticRita R;
    engine::elastic_rita_from(T, R);
    ASSERT_EQ(R.NP, T.NP);
    ASSERT_EQ(R.NPM1, T.NPM1);
    std::vector<double> xi = {0.0, 1.0, 1e-300, std::nextafter(1.0, 0.0)};
    for (int k = 1; k <= T.NP; ++k) {
      const double g = static_cast<double>(k - 1) / T.NPM1;
      for (double x : {g, T.PAC[k]}) {
        xi.push_back(x);
        xi.push_back(std::nextafter(x, 0.0));
        xi.push_back(std::nextafter(x, 1.0));
      }
    }
    engine::RngSeeds seeds;
    for (int n = 0; n < 20000; ++n) xi.push_back(engine::UNIRAND(seeds));
    for (double x : xi) {
      ASSERT_EQ(engine::elastic_rita_sample(R, x), engine::rita_sample(T, x)) << x;
    }
  }
}

TEST(ElasticSampling, DrawCountsAndBranches) {
  const std::vector<std::string> blocks = elastic_blocks("water.mat");
  Direct d(joined(blocks), 50.0, 1.0e9);
  d.run();
  const auto& k = d.t->electron;
  struct Case {
    const char* what;
    double E;
    int draws;
  };
  const double above = 2.0e8;
  engine::set_current_energy(d.grid, above);
  const int i = d.grid.ECBIN;
  const double f = d.grid.ECFRAC;
  const double B = k.b[1][i] + f * (k.b[1][i + 1] - k.b[1][i]);
  const Case cases[] = {{"tabulated", 1.234e5, 2}, {"analytical", above, B >= 0 ? 1 : 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::set_current_energy(d.grid, c.E);
    engine::RngSeeds a{}, b{};
    const double mu = engine::sample_hard_elastic(*d.t, d.grid, 1, 1, c.E, a);
    EXPECT_GE(mu, 0.0);
    EXPECT_LE(mu, 1.0);
    for (int n = 0; n < c.draws; ++n) engine::UNIRAND(b);
    EXPECT_EQ(a.Seed1, b.Seed1);
    EXPECT_EQ(a.Seed2, b.Seed2);
  }
  {
    SCOPED_TRACE("analytical branch is ELANG at the interpolated parameters");
    engine::set_current_energy(d.grid, above);
    engine::RngSeeds a{}, b{};
    const double A = std::exp(k.ln_a[1][i] + f * (k.ln_a[1][i + 1] - k.ln_a[1][i]));
    const double pc = k.pc[1][i] + f * (k.pc[1][i + 1] - k.pc[1][i]);
    EXPECT_EQ(engine::sample_hard_elastic(*d.t, d.grid, 1, 1, above, a), engine::ELANG(A, B, pc, b));
  }
  {
    SCOPED_TRACE("tabulated branch: upper grid energy when the first number is below ECFRAC");
    const double E = 1.234e5;
    engine::set_current_energy(d.grid, E);
    const int j = d.grid.ECBIN;
    const double g = d.grid.ECFRAC;
    engine::RngSeeds a{}, b{};
    const double u1 = engine::UNIRAND(b), u2 = engine::UNIRAND(b);
    const double c = k.pd[1][j] + g * (k.pd[1][j + 1] - k.pd[1][j]);
    const auto& T = k.rita[1][static_cast<std::size_t>(u1 < g ? j + 1 : j)];
    EXPECT_EQ(engine::sample_hard_elastic(*d.t, d.grid, 1, 1, E, a),
              engine::elastic_rita_sample(T, c + u2 * (1 - c)));
  }
}

// The data echo at INFO 4 repeats the file's TORVEX records; INFO 3 the
// table headings; INFO 1 writes nothing.
TEST(ElasticReaders, ReportLines) {
  const std::vector<std::string> blocks = elastic_blocks("water.mat");
  {
    Direct d(joined(blocks), 50.0, 1.0e9);
    d.run(1);
    EXPECT_EQ(d.out(), "");
  }
  Direct d(joined(blocks), 50.0, 1.0e9);
  d.run(4);
  const std::vector<std::string> out = lines_of(d.out());
  const long long h = line_of(out, "***  Electron elastic differential cross sections");
  ASSERT_GT(h, 0);
  // The first group: header (its first 49 columns) and the 61 value records.
  const long long g = line_of(blocks, " *** Electron elastic");
  EXPECT_EQ(out[static_cast<std::size_t>(h)], blocks[static_cast<std::size_t>(g)].substr(0, 49));
  for (std::size_t r = 1; r <= 61; ++r)
    EXPECT_EQ(out[static_cast<std::size_t>(h) + r], blocks[static_cast<std::size_t>(g) + r]);
  for (const char* s : {"***  Electron and positron elastic cross sections,  NDATA =  89",
                        "***  Positron elastic differential cross sections",
                        "MERIDANT >>>  Elastic scattering of electrons",
                        "MERIDANT >>>  Elastic scattering of positrons",
                        "MERIDANT >>>  Elastic scattering of electrons (TORVEX database)",
                        "MERIDANT >>>  Elastic scattering of positrons (TORVEX database)"})
    EXPECT_GT(line_of(out, s), 0) << s;
  // Echo of the first block-12 record in (1P,7E12.5).
  const long long x = line_of(out, "***  Electron and positron elastic");
  const Block12 b12 = block12(blocks);
  EXPECT_EQ(out[static_cast<std::size_t>(x) + 3],
            platform::format("(1P,7E12.5)", {b12.E[0], b12.xs[0][0], b12.xs[1][0], b12.xs[2][0],
                                             b12.xs[3][0], b12.xs[4][0], b12.xs[5][0]}));
  EXPECT_EQ(out[static_cast<std::size_t>(x) + 2], std::string(84, '-'));
}

// Every stop of the readers, on the water blocks with one record altered.
TEST(ElasticReaders, StopsWithTheirTexts) {
  const std::vector<std::string> base = elastic_blocks("water.mat");
  const std::size_t el = static_cast<std::size_t>(line_of(base, " *** Electron elastic"));
  const std::size_t po = static_cast<std::size_t>(line_of(base, " *** Positron elastic"));
  // Header record (0-based line) of group k (1-based) of a kind.
  auto header = [](std::size_t title, int k) { return title + 62 * static_cast<std::size_t>(k - 1); };
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> edit;
    std::string iwr, text;  // last line on IWR; HALTMSG text ("" for a stop with text)
    std::string stop;
  };
  auto set_cols = [](std::string& s, std::size_t at, const std::string& v) { s.replace(at, v.size(), v); };
  const Case cases[] = {
      {"electron kind flag", [&](auto& b) { set_cols(b[header(el, 5)], 0, "  1"); },
       " Error reading electron elastic DCS data.", "EELdR. Error reading electron elastic DCS data.", ""},
      {"electron energy 0.2 eV off", [&](auto& b) { set_cols(b[header(el, 1)], 3, " 5.020E+01"); },
       " Error reading electron elastic DCS data.", "EELdR. Error reading electron elastic DCS data.", ""},
      {"electron value corrupt", [&](auto& b) { set_cols(b[header(el, 3) + 50], 0, " 1.00000E-10"); },
       " Electron cross section data are corrupt.", "EELdR. Electron cross section data are corrupt.", ""},
      {"positron kind flag", [&](auto& b) { set_cols(b[header(po, 96)], 0, " -1"); },
       " Error reading positron elastic DCS data.", "EELdR. Error reading positron elastic DCS data.", ""},
      {"positron value corrupt", [&](auto& b) { set_cols(b[header(po, 40) + 30], 12, " 1.00000E-10"); },
       " Positron cross section data are corrupt.", "EELdR. Positron cross section data are corrupt.", ""},
      {"too many cross-section points", [&](auto& b) { set_cols(b[0], 60, " 201"); }, "", "",
       "EELXS. Too many data points."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> b = base;
    c.edit(b);
    Direct d(joined(b), 50.0, 1.0e9);
    const platform::Stop s = stop_of([&] { d.run(); });
    if (c.stop.empty()) {
      EXPECT_FALSE(s.has_text);
      const std::vector<std::string> out = lines_of(d.out());
      ASSERT_GE(out.size(), 2u);
      EXPECT_EQ(out[out.size() - 2], c.iwr);
      EXPECT_EQ(out.back(), " " + c.text);
      EXPECT_EQ(d.log(), " " + c.text + "\n");
    } else {
      EXPECT_EQ(s.text, c.stop);
    }
  }
  {
    SCOPED_TRACE("the corrupt group's energy line precedes the message");
    std::vector<std::string> b = base;
    set_cols(b[header(el, 3) + 50], 0, " 1.00000E-10");
    Direct d(joined(b), 50.0, 1.0e9);
    stop_of([&] { d.run(); });
    const std::vector<std::string> out = lines_of(d.out());
    EXPECT_EQ(out[out.size() - 3], " E= 7.00000E+01");
  }
}

TEST(ElasticDCSEL, EnergyRangeAndInterpolation) {
  const std::vector<std::string> blocks = elastic_blocks("lead.mat");
  Direct d(joined(blocks), 50.0, 1.0e9);
  auto db = std::make_unique<engine::ElasticDatabase>();
  engine::elastic_database_grids(*db);
  // Fill the electron part from the file's groups and fit the splines.
  const long long t = line_of(blocks, " *** Electron elastic");
  for (int k = 1; k <= engine::NEDB; ++k) {
    const std::vector<double> v = group_values(blocks, false, db->ET[k]);
    for (int l = 1; l <= engine::NADB; ++l) db->electron.DCS[k * (engine::NADB + 1) + l] = v[l - 1];
    db->electron.CS0[k] = std::stod(blocks[static_cast<std::size_t>(t + 62 * (k - 1))].substr(13, 12));
  }
  engine::elastic_database_splines(*d.io, *db, -1);
  {
    SCOPED_TRACE("at a database energy the values are the file's");
    engine::DCSEL(*d.io, *db, 2.0e4, -1);
    const std::vector<double> v = group_values(blocks, false, 2.0e4);
    for (int l = 1; l <= 606; l += 55) EXPECT_NEAR(db->DCSI[l] / v[l - 1], 1.0, 1e-12);
    EXPECT_NEAR(std::log(db->DCSI[300]), db->DCSIL[300], 1e-15);
    // DCSPDF at an angle of the grid and at mu = 0 (taken as 1e-35).
    EXPECT_NEAR(engine::DCSPDF(*db, db->XMU[400]) / v[399], 1.0, 1e-12);
    EXPECT_NEAR(engine::DCSPDF(*db, 0.0) / v[0], 1.0, 1e-12);
    EXPECT_NEAR(engine::DCSPDF(*db, 1.0) / v[605], 1.0, 1e-9);
  }
  {
    SCOPED_TRACE("between database energies: between the neighbours");
    engine::DCSEL(*d.io, *db, 2.2e4, -1);
    const std::vector<double> a = group_values(blocks, false, 2.0e4), b = group_values(blocks, false, 2.5e4);
    for (int l = 1; l <= 606; l += 55)
      EXPECT_LE(db->DCSI[l], std::max(a[l - 1], b[l - 1]) * 1.02) << l;
  }
  for (double E : {49.99, 1.0002e8, std::nan("")}) {
    SCOPED_TRACE(E);
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    const platform::Stop s = stop_of([&] { engine::DCSEL(*io, *db, E, -1); });
    EXPECT_FALSE(s.has_text);
    EXPECT_EQ(io->captured(platform::kMessageLog),
              " Error in DCSEL0: Energy out of range.\n DCSEL. Energy out of range.\n");
    EXPECT_EQ(io->captured(platform::kStdout), " DCSEL. Energy out of range.\n");
  }
  for (double E : {49.999, 1.0001e8}) EXPECT_NO_THROW(engine::DCSEL(*d.io, *db, E, -1));
}

}  // namespace
