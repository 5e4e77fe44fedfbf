// RITA tables, Walker alias tables and the truncated Gaussian.
// Statistical checks use fixed seeds and thresholds at a significance of
// 0.001 or smaller, so they pass or fail deterministically.
#include "engine/rita.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/rng.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

using engine::GaussTables;
using engine::RitaTable;

template <class Body>
platform::Stop stop_of(Body body) {
  try {
    body();
  } catch (const platform::Stop& s) {
    return s;
  }
  return platform::Stop("<no stop>");
}

// Kolmogorov-Smirnov distance of the samples from `cdf`.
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
// Asymptotic critical value of the KS distance at alpha = 0.001.
double ks_critical_0001(std::size_t n) { return 1.94947 / std::sqrt(static_cast<double>(n)); }

// The structural invariants every table built by RITAI0 satisfies.
void expect_table_invariants(const RitaTable& T, int n, double xlow, double xhig) {
  ASSERT_EQ(T.NP, n);
  ASSERT_EQ(T.NPM1, n - 1);
  EXPECT_EQ(T.X[1], xlow);
  EXPECT_EQ(T.X[n], xhig);
  double fsum = 0.0;
  for (int i = 1; i <= n - 1; ++i) {
    EXPECT_LT(T.X[i], T.X[i + 1]) << i;
    EXPECT_GE(T.F[i], 0.0) << i;
    EXPECT_GE(T.ERR[i], 0.0) << i;
    EXPECT_DOUBLE_EQ(T.C[i], 1.0 + T.A[i] + T.B[i]) << i;
    EXPECT_NEAR(T.PAC[i + 1] - T.PAC[i], T.F[i], 1e-13) << i;
    fsum += T.F[i];
  }
  EXPECT_NEAR(fsum, 1.0, 1e-13);
  EXPECT_EQ(T.PAC[1], 0.0);
  EXPECT_EQ(T.PAC[n], 1.0);
  // The guide brackets every random number of its bin.
  const int npm1 = n - 1;
  for (int i = 1; i <= npm1; ++i) {
    EXPECT_LE(T.ITL[i], T.ITU[i]) << i;
    EXPECT_GE(T.ITL[i], 1) << i;
    EXPECT_LE(T.ITU[i], n) << i;
    EXPECT_LE(T.PAC[T.ITL[i]], static_cast<double>(i - 1) / npm1) << i;
    if (i < npm1) {
      EXPECT_GT(T.PAC[T.ITU[i]], static_cast<double>(i) / npm1) << i;
    }
  }
  EXPECT_EQ(T.ITU[npm1], n);
  EXPECT_EQ(T.ITL[n], npm1);
  EXPECT_EQ(T.ITU[n], n);
}

struct DensityCase {
  const char* name;
  std::function<double(double)> pdf;
  std::function<double(double)> cdf;  // normalised on [xlow, xhig]
  double xlow, xhig;
  int nu;
};

std::vector<DensityCase> density_cases() {
  const double e5 = 1.0 - std::exp(-5.0);
  return {
      {"exp(-x) on [0,5]", [](double x) { return std::exp(-x); },
       [=](double x) { return (1.0 - std::exp(-x)) / e5; }, 0.0, 5.0, 32},
      {"exp(-x) on [0,5], log grid", [](double x) { return std::exp(-x); },
       [=](double x) { return (1.0 - std::exp(-x)) / e5; }, 0.0, 5.0, -32},
      // Vanishes at the lower end: the end-density floor is used.
      {"x^2 on [0,2]", [](double x) { return x * x; }, [](double x) { return x * x * x / 8.0; },
       0.0, 2.0, 16},
  };
}

// ---------------------------------------------------------------------------
// RITAI0 and RITA sampling

TEST(RITAI0, TablesOfAnalyticDensitiesAreConsistentAndAccurate) {
  for (const auto& c : density_cases()) {
    SCOPED_TRACE(c.name);
    auto io = platform::Io::memory();
    RitaTable T;
    double errm = -1.0;
    engine::RITAI0(c.pdf, c.xlow, c.xhig, 128, c.nu, errm, T, *io);
    expect_table_invariants(T, 128, c.xlow, c.xhig);
    EXPECT_GE(errm, 0.0);
    EXPECT_LT(errm, 1e-6);  // the limit RNDG30 applies
    EXPECT_EQ(io->captured(platform::kStdout), "");
    // Interval probabilities are the analytic ones (Simpson on 50 panels).
    for (int i = 1; i <= T.NPM1; ++i) {
      EXPECT_NEAR(T.F[i], c.cdf(T.X[i + 1]) - c.cdf(T.X[i]), 1e-10) << i;
    }
    // The inverse maps the cumulative probabilities back to the grid and
    // inverts the analytic CDF everywhere to the table's accuracy.
    for (int i = 1; i <= T.NPM1; ++i) {
      EXPECT_NEAR(engine::rita_sample(T, T.PAC[i]), T.X[i], 1e-12 * (1.0 + std::abs(T.X[i])));
    }
    double prev = c.xlow;
    double worst = 0.0;
    for (int j = 0; j <= 20000; ++j) {
      const double xi = j / 20000.0;
      const double x = engine::rita_sample(T, xi);
      EXPECT_GE(x, prev - 1e-12);
      prev = x;
      worst = std::max(worst, std::abs(c.cdf(x) - xi));
    }
    EXPECT_LE(prev, c.xhig + 1e-12);
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(RITAI0, InversionWithARemainderFloorGivesTheLowerPointBelowIt) {
  auto io = platform::Io::memory();
  RitaTable T;
  double errm = 0.0;
  engine::RITAI0([](double x) { return std::exp(-x); }, 0.0, 5.0, 128, 32, errm, T, *io);
  constexpr double kFloor = 1e-16;
  int floored = 0;  // remainders in (0, kFloor]: the only place the two inversions part
  for (int i = 1; i <= T.NPM1; ++i) {
    for (double d : {0.0, 1e-17, 1e-16, 3e-16, 1e-3 * T.F[i]}) {
      const double xi = T.PAC[i] + d;
      const int k = engine::rita_interval(T, xi);
      const double nu = xi - T.PAC[k];
      const double x = engine::rita_invert(T, xi, kFloor);
      if (nu > kFloor) {
        EXPECT_EQ(x, engine::rita_invert(T, xi)) << i << " " << d;
      } else {
        EXPECT_EQ(x, T.X[k]) << i << " " << d;
        if (nu > 0.0 && engine::rita_invert(T, xi) != T.X[k]) ++floored;
      }
    }
  }
  EXPECT_GT(floored, 0);
}

TEST(RITAI0, SamplesPassKolmogorovSmirnovAgainstTheAnalyticCdf) {
  for (const auto& c : density_cases()) {
    SCOPED_TRACE(c.name);
    auto io = platform::Io::memory();
    RitaTable T;
    double errm = 0.0;
    engine::RITAI0(c.pdf, c.xlow, c.xhig, 128, c.nu, errm, T, *io);
    engine::RngSeeds seeds{1, 2};
    const std::size_t n = 200000;
    std::vector<double> v(n);
    for (auto& x : v) x = engine::rita_sample(T, engine::UNIRAND(seeds));
    EXPECT_LT(ks_distance(v, c.cdf), ks_critical_0001(n));
  }
}

TEST(RITAI0, DensityRepresentedByTheTableMatchesTheInput) {
  auto io = platform::Io::memory();
  RitaTable T;
  double errm = 0.0;
  engine::RITAI0([](double x) { return std::exp(-x); }, 0.0, 5.0, 128, 32, errm, T, *io);
  const double norm = 1.0 - std::exp(-5.0);
  for (double x : {0.0, 0.013, 0.5, 1.7, 2.2, 4.99, 5.0}) {
    EXPECT_NEAR(engine::rita_density(T, x), std::exp(-x) / norm, 1e-5) << x;
  }
  EXPECT_EQ(engine::rita_density(T, -0.1), 0.0);
  EXPECT_EQ(engine::rita_density(T, 5.1), 0.0);
}

TEST(RITAI0, ConstantDensityGivesUniformIntervals) {
  auto io = platform::Io::memory();
  RitaTable T;
  double errm = -1.0;
  engine::RITAI0([](double) { return 3.0; }, 2.0, 7.0, 40, 10, errm, T, *io);
  expect_table_invariants(T, 40, 2.0, 7.0);
  for (int i = 1; i <= T.NPM1; ++i) {
    EXPECT_NEAR(T.A[i], 0.0, 1e-12) << i;
    EXPECT_NEAR(T.B[i], 0.0, 1e-12) << i;
    EXPECT_NEAR(T.F[i], (T.X[i + 1] - T.X[i]) / 5.0, 1e-14) << i;
  }
  EXPECT_LT(errm, 1e-13);
}

TEST(RITAI0, LogarithmicStartingGridFromZero) {
  // NU = -32 from 0: X(2) = 1e-6 XHIG, then geometric up to XHIG. Later
  // refinement only inserts points, so the starting grid stays in the table.
  auto io = platform::Io::memory();
  RitaTable T;
  double errm = 0.0;
  engine::RITAI0([](double x) { return 1.0 / (1.0 + x); }, 0.0, 10.0, 128, -32, errm, T, *io);
  expect_table_invariants(T, 128, 0.0, 10.0);
  EXPECT_DOUBLE_EQ(T.X[2], 1e-5);
  const double ratio = std::exp(std::log(10.0 / 1e-5) / 30.0);
  auto on_grid = [&](double x) {
    for (int i = 1; i <= T.NP; ++i) {
      if (std::abs(T.X[i] - x) <= 1e-12 * x) return true;
    }
    return false;
  };
  for (int k = 0; k <= 30; ++k) EXPECT_TRUE(on_grid(1e-5 * std::pow(ratio, k))) << k;
}

TEST(RITAI0, AcceptsTheExtremeSizes) {
  for (int n : {17, 512}) {
    auto io = platform::Io::memory();
    RitaTable T;
    double errm = 0.0;
    engine::RITAI0([](double x) { return std::exp(-x); }, 0.0, 5.0, n, 0, errm, T, *io);
    expect_table_invariants(T, n, 0.0, 5.0);
  }
}

TEST(RITAI0, InvalidArgumentsWriteTheirLinesAndStop) {
  struct Case {
    const char* name;
    double xlow, xhig;
    int n, nu;
    const char* console;
    const char* text;  // "" for a stop without text
  };
  const std::vector<Case> cases = {
      {"N too small", 0.0, 1.0, 16, 0,
       " Error in RITAI0: N must be larger than 16.\n N=         16\n",
       "RITAI0: N must be larger than 16."},
      {"N too large", 0.0, 1.0, 513, 0,
       " Error in RITAI0: N must be less than NM=512.\n N=        513\n",
       "RITAI0: N must be less than NM=512."},
      {"empty range", 1.0, 1.0, 64, 0, " XLOW= 1.000000E+00, XHIG = 1.000000E+00\n", ""},
      {"range of 1e-11", 1.0, 1.0 + 1e-11, 64, 0, " XLOW= 1.000000E+00, XHIG = 1.000000E+00\n",
       ""},
      {"negative XLOW with log grid", -1.0, 1.0, 64, -32,
       " Error in RITAI0: XLOW and NU are negative.\n XLOW=-1.0000000E+00,  NU=        -32\n",
       "RITAI0: XLOW and NU are negative."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto io = platform::Io::memory();
    RitaTable T;
    double errm = 0.0;
    const platform::Stop s = stop_of([&] {
      engine::RITAI0([](double) { return 1.0; }, c.xlow, c.xhig, c.n, c.nu, errm, T, *io);
    });
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.has_text, std::string(c.text) != "");
    EXPECT_EQ(io->captured(platform::kStdout), c.console);
  }
}

// ---------------------------------------------------------------------------
// RITMOM

TEST(RITMOM, MomentsOfTheTableDensity) {
  auto io = platform::Io::memory();
  RitaTable T;
  double errm = 0.0;
  engine::RITAI0([](double x) { return std::exp(-x); }, 0.0, 5.0, 128, 32, errm, T, *io);
  const double e5 = std::exp(-5.0);
  const double norm = 1.0 - e5;
  double m0, m1, m2;
  engine::RITMOM(T, 100.0, m0, m1, m2);  // beyond the last point: whole table
  EXPECT_NEAR(m0, 1.0, 1e-6);
  EXPECT_NEAR(m1, (1.0 - 6.0 * e5) / norm, 1e-6);
  EXPECT_NEAR(m2, (2.0 - 37.0 * e5) / norm, 1e-6);
  engine::RITMOM(T, 2.0, m0, m1, m2);
  EXPECT_NEAR(m0, (1.0 - std::exp(-2.0)) / norm, 1e-6);
  EXPECT_NEAR(m1, (1.0 - 3.0 * std::exp(-2.0)) / norm, 1e-6);
}

TEST(RITMOM, OnlyNonNegativeAbscissasCount) {
  // The Gaussian table on [-3, 3]: RITMOM covers [0, 3], half of it.
  auto io = platform::Io::memory();
  RitaTable T;
  double errm = 0.0;
  engine::RITAI0([](double x) { return std::exp(-0.5 * x * x); }, -3.0, 3.0, 128, 32, errm, T,
                 *io);
  double m0, m1, m2;
  engine::RITMOM(T, 10.0, m0, m1, m2);
  EXPECT_NEAR(m0, 0.5, 1e-7);
  const double z = std::erf(3.0 / std::sqrt(2.0));  // normalisation on [-3, 3]
  EXPECT_NEAR(m1, (1.0 - std::exp(-4.5)) / std::sqrt(2.0 * M_PI) / z, 1e-6);
}

// ---------------------------------------------------------------------------
// IRND0 and alias sampling

// Probability of each outcome under the alias table, read off the table:
// entry j returns j with probability min(FA(j), 1), else IA(j).
std::vector<double> alias_probabilities(const std::vector<double>& FA,
                                        const std::vector<std::int32_t>& IA, int n) {
  std::vector<double> p(n + 1, 0.0);
  for (int j = 1; j <= n; ++j) {
    const double keep = std::clamp(FA[j], 0.0, 1.0);
    p[j] += keep / n;
    p[IA[j]] += (1.0 - keep) / n;
  }
  return p;
}

TEST(IRND0, KnownTables) {
  struct Case {
    const char* name;
    std::vector<double> F;  // 1-based
    std::vector<double> fa;
    std::vector<std::int32_t> ia;
  };
  const std::vector<Case> cases = {
      // Worked example of the method: 1 aliased to 3, then 2 to 3.
      {"(0.1, 0.2, 0.7)", {0.0, 0.1, 0.2, 0.7}, {0.3, 0.6, 1.0, 1.0}, {3, 3, 3, 3}},
      // Ties: the first of equal cut-offs is taken, on both sides; after
      // the first step FA(3) = 1 exactly and 4 becomes the large one.
      {"(1, 1, 4, 4) ties", {0.0, 1.0, 1.0, 4.0, 4.0}, {0.4, 0.4, 1.0, 1.0, 1.0}, {3, 4, 3, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.F.size()) - 1;
    std::vector<double> FA(n + 2);
    std::vector<std::int32_t> IA(n + 2);
    engine::IRND0(c.F, n, FA, IA);
    for (int i = 1; i <= n + 1; ++i) {
      EXPECT_NEAR(FA[i], c.fa[i - 1], 1e-15) << i;
      EXPECT_EQ(IA[i], c.ia[i - 1]) << i;
    }
  }
}

TEST(IRND0, EqualProbabilitiesNeedNoAliases) {
  for (int n : {1, 4, 10}) {
    std::vector<double> F(n + 1, 2.5), FA(n + 2);
    std::vector<std::int32_t> IA(n + 2);
    engine::IRND0(F, n, FA, IA);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(IA[i], i);
      EXPECT_EQ(FA[i], 1.0);
    }
    EXPECT_EQ(FA[n + 1], 1.0);
    EXPECT_EQ(IA[n + 1], n);
  }
}

TEST(IRND0, TableReproducesRandomDistributions) {
  // Seeded random vectors (some with zero entries, unnormalised): the alias
  // table gives each outcome exactly its probability, and the sampler,
  // swept over a fine grid of random numbers, returns it that often.
  engine::RngSeeds seeds{777, 999};
  for (int n : {1, 2, 3, 7, 50, 300}) {
    for (int rep = 0; rep < 5; ++rep) {
      std::vector<double> F(n + 1, 0.0);
      double sum = 0.0;
      for (int i = 1; i <= n; ++i) {
        const double u = engine::UNIRAND(seeds);
        F[i] = (u < 0.2 && n > 1 && i > 1) ? 0.0 : 10.0 * u * u * u;
        sum += F[i];
      }
      std::vector<double> FA(n + 2);
      std::vector<std::int32_t> IA(n + 2);
      engine::IRND0(F, n, FA, IA);
      EXPECT_EQ(FA[n + 1], 1.0);
      EXPECT_EQ(IA[n + 1], n);
      const auto p = alias_probabilities(FA, IA, n);
      for (int k = 1; k <= n; ++k) {
        EXPECT_NEAR(p[k], F[k] / sum, 1e-13) << "n=" << n << " k=" << k;
        EXPECT_GE(IA[k], 1);
        EXPECT_LE(IA[k], n);
      }
      const int grid = 200000;
      std::vector<int> count(n + 1, 0);
      for (int j = 0; j < grid; ++j) {
        const int k = engine::alias_sample(FA, IA, n, (j + 0.5) / grid);
        ASSERT_GE(k, 1);
        ASSERT_LE(k, n);
        ++count[k];
      }
      for (int k = 1; k <= n; ++k) {
        // Each table entry covers grid/n points; rounding at its two
        // boundaries misplaces at most a couple of points per entry.
        EXPECT_NEAR(static_cast<double>(count[k]) / grid, F[k] / sum, 2.0 * (n + 1) / grid)
            << "n=" << n << " k=" << k;
      }
    }
  }
}

TEST(IRND0, SamplerNeverReturnsTheSentinel) {
  const std::vector<double> F = {0.0, 0.5, 0.3, 0.2};
  std::vector<double> FA(5);
  std::vector<std::int32_t> IA(5);
  engine::IRND0(F, 3, FA, IA);
  for (double xi : {0.0, std::nextafter(1.0, 0.0), 1.0}) {
    const int k = engine::alias_sample(FA, IA, 3, xi);
    EXPECT_GE(k, 1);
    EXPECT_LE(k, 3);
  }
}

TEST(IRND0, InvalidProbabilitiesStop) {
  std::vector<double> FA(5);
  std::vector<std::int32_t> IA(5);
  const std::vector<double> negative = {0.0, 0.5, -0.1, 0.2};
  EXPECT_EQ(stop_of([&] { engine::IRND0(negative, 3, FA, IA); }).text,
            "IRND0. Negative point probability.");
  const std::vector<double> zeros = {0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(stop_of([&] { engine::IRND0(zeros, 3, FA, IA); }).text,
            "IRND0. All point probabilities are zero.");
}

// ---------------------------------------------------------------------------
// RNDG30 and RNDGAUSS

constexpr double kSigma2 = 1.0310107191535203;

// Moment of order k of the Gaussian truncated to [-3, 3] (fine Simpson).
double truncated_moment(int k) {
  const int panels = 20000;
  const double h = 6.0 / panels;
  double s = 0.0, z = 0.0;
  for (int j = 0; j <= panels; ++j) {
    const double x = -3.0 + j * h;
    const double w = (j == 0 || j == panels) ? 1.0 : (j % 2 ? 4.0 : 2.0);
    const double p = std::exp(-x * x / (2.0 * kSigma2));
    s += w * std::pow(x, k) * p;
    z += w * p;
  }
  return s / z;
}

double truncated_cdf(double x) {
  const double s = std::sqrt(2.0 * kSigma2);
  const double lo = std::erf(-3.0 / s);
  return (std::erf(x / s) - lo) / (std::erf(3.0 / s) - lo);
}

TEST(RNDG30, BuildsTheGaussianTablesQuietly) {
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  GaussTables G;
  engine::RNDG30(G, *io);  // its own ERRM <= 1e-6 check passes
  EXPECT_EQ(G.NPM1, 127);
  EXPECT_EQ(G.X[1], -3.0);
  EXPECT_EQ(G.X[128], 3.0);
  EXPECT_EQ(G.FA[128], 1.0);
  EXPECT_EQ(G.IA[128], 127);
  EXPECT_EQ(io->captured(platform::kStdout), "");
  EXPECT_EQ(io->captured(platform::kMessageLog), "");
  // The constant gives the truncated distribution unit variance (to 1e-8:
  // the analytic value is 1 - 8.76e-9).
  EXPECT_NEAR(truncated_moment(2), 1.0, 1e-8);
}

TEST(RNDGAUSS, SamplesHaveTheTruncatedNormalMoments) {
  auto io = platform::Io::memory();
  GaussTables G;
  engine::RNDG30(G, *io);
  engine::RngSeeds seeds{12345, 54321};
  const int n = 1000000;
  double s1 = 0.0, s2 = 0.0, s4 = 0.0;
  double lo = 0.0, hi = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = engine::RNDGAUSS(G, seeds);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    s1 += x;
    s2 += x * x;
    s4 += x * x * x * x;
  }
  EXPECT_GE(lo, -3.0);
  EXPECT_LE(hi, 3.0);
  // Five standard errors each (two-sided p < 1e-6).
  const double m4 = truncated_moment(4), m8 = truncated_moment(8);
  const double rn = std::sqrt(static_cast<double>(n));
  EXPECT_NEAR(s1 / n, 0.0, 5.0 * 1.0 / rn);
  EXPECT_NEAR(s2 / n, 1.0, 5.0 * std::sqrt(m4 - 1.0) / rn);
  EXPECT_NEAR(s4 / n, m4, 5.0 * std::sqrt(m8 - m4 * m4) / rn);
}

TEST(RNDGAUSS, PassesKolmogorovSmirnovAndDrawsOneNumberPerValue) {
  auto io = platform::Io::memory();
  GaussTables G;
  engine::RNDG30(G, *io);
  engine::RngSeeds seeds{4242, 2424};
  engine::RngSeeds shadow = seeds;
  const std::size_t n = 200000;
  std::vector<double> v(n);
  for (auto& x : v) {
    x = engine::RNDGAUSS(G, seeds);
    engine::UNIRAND(shadow);
    ASSERT_EQ(seeds.Seed1, shadow.Seed1);
    ASSERT_EQ(seeds.Seed2, shadow.Seed2);
  }
  EXPECT_LT(ks_distance(v, truncated_cdf), ks_critical_0001(n));
}

}  // namespace
