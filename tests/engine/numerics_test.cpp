// Numerical tools: moments of piecewise-linear and power-law tables,
// adaptive Gauss quadrature, natural cubic splines, HALTMSG.
#include "engine/numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/stop.h"

namespace {

using engine::HALTMSG;
using engine::RLMOM;
using engine::RMOMX;
using engine::SPLINE;
using engine::SUMGA;

// 1-based array from a list.
std::vector<double> one_based(std::initializer_list<double> v) {
  std::vector<double> a{0.0};
  a.insert(a.end(), v);
  return a;
}

// Reference integral by composite Simpson with many panels (independent of
// the routines under test).
double simpson(const std::function<double(double)>& f, double a, double b, int panels = 200000) {
  const double h = (b - a) / panels;
  double s = f(a) + f(b);
  for (int j = 1; j < panels; ++j) s += (j % 2 ? 4.0 : 2.0) * f(a + j * h);
  return s * h / 3.0;
}

// The stop text of `body`, or "<no stop>".
template <class Body>
platform::Stop stop_of(Body body) {
  try {
    body();
  } catch (const platform::Stop& s) {
    return s;
  }
  return platform::Stop("<no stop>");
}

// ---------------------------------------------------------------------------
// RLMOM

// Piecewise-linear F through (X(i), F(i)), evaluated directly.
double linear_interp(const std::vector<double>& X, const std::vector<double>& F, double x) {
  for (std::size_t i = 1; i + 1 < X.size(); ++i) {
    if (x <= X[i + 1]) return F[i] + (F[i + 1] - F[i]) * (x - X[i]) / (X[i + 1] - X[i]);
  }
  return F.back();
}

TEST(RLMOM, ExactOnPiecewiseLinearForEveryMoment) {
  const auto X = one_based({0.5, 1.0, 2.5, 4.0, 7.0});
  const auto F = one_based({1.0, 3.0, 2.0, 5.0, 0.5});
  // Upper limits: inside the first interval, at a knot, inside a later
  // interval, at the last knot and beyond it (clipped to X(N)).
  for (int mom : {-1, 0, 1}) {
    for (double xc : {0.8, 2.5, 3.1, 7.0, 20.0}) {
      const double upper = std::min(xc, 7.0);
      // Reference: Simpson piece by piece (exact for MOM 0 and 1, far
      // below the tolerance for MOM = -1).
      double piecewise = 0.0;
      for (int i = 1; i <= 4; ++i) {
        const double a = X[i];
        const double b = std::min(X[i + 1], upper);
        if (b <= a) break;
        piecewise += simpson([&](double x) { return std::pow(x, mom) * linear_interp(X, F, x); },
                             a, b, 2000);
      }
      EXPECT_NEAR(RLMOM(X, F, xc, 5, mom), piecewise, 1e-11 * std::abs(piecewise))
          << "MOM=" << mom << " XC=" << xc;
    }
  }
}

TEST(RLMOM, BelowFirstPointIsZeroAndStepsHaveNoWidth) {
  const auto X = one_based({1.0, 2.0, 2.0, 3.0});
  const auto F = one_based({1.0, 1.0, 5.0, 5.0});
  EXPECT_EQ(RLMOM(X, F, 0.5, 4, 0), 0.0);
  // 1 on [1,2], a jump at 2, 5 on [2,3].
  EXPECT_NEAR(RLMOM(X, F, 3.0, 4, 0), 6.0, 1e-14);
  EXPECT_NEAR(RLMOM(X, F, 3.0, 4, 1), 1.5 + 12.5, 1e-13);
  EXPECT_NEAR(RLMOM(X, F, 3.0, 4, -1), std::log(2.0) + 5.0 * std::log(1.5), 1e-14);
}

TEST(RLMOM, InvalidTablesStopWithTheirCode) {
  struct Case {
    std::vector<double> X;
    const char* text;
  };
  const std::vector<Case> cases = {
      {one_based({-1.0, 1.0, 2.0}), "RLMOM. Error code 2."},
      {one_based({0.0, -1.0, 2.0}), "RLMOM. Error code 3."},
      {one_based({0.0, 2.0, 1.0}), "RLMOM. Error code 4."},
  };
  const auto F = one_based({1.0, 1.0, 1.0});
  for (const auto& c : cases) {
    const platform::Stop s = stop_of([&] { RLMOM(c.X, F, 1.0, 3, 0); });
    EXPECT_EQ(s.text, c.text);
    EXPECT_TRUE(s.has_text);
  }
}

// ---------------------------------------------------------------------------
// SUMGA

struct SumgaCase {
  const char* name;
  std::function<double(double)> f;
  double xl, xu, exact, tol;
};

TEST(SUMGA, MeetsTheRequestedToleranceSilently) {
  const double pi = std::numbers::pi;
  const std::vector<SumgaCase> cases = {
      {"sin on [0,pi]", [](double x) { return std::sin(x); }, 0.0, pi, 2.0, 1e-12},
      {"sin on [0,pi], loose", [](double x) { return std::sin(x); }, 0.0, pi, 2.0, 1e-6},
      // The 20-point rule is exact for degree 39: the first level agrees.
      {"x^7 - 3x^2 on [-1,2]", [](double x) { return std::pow(x, 7) - 3.0 * x * x; }, -1.0,
       2.0, 255.0 / 8.0 - 9.0, 1e-13},
      {"x^38 on [0,1]", [](double x) { return std::pow(x, 38); }, 0.0, 1.0, 1.0 / 39.0, 1e-13},
      {"reversed limits", [](double x) { return std::exp(x); }, 1.0, 0.0, 1.0 - std::exp(1.0),
       1e-12},
      // Singular at the lower end: open subintervals shrink towards 0 and
      // the global test ends it.
      {"x^-1/2 on (0,1]", [](double x) { return 1.0 / std::sqrt(x); }, 0.0, 1.0, 2.0, 1e-10},
  };
  for (const auto& c : cases) {
    auto io = platform::Io::memory();
    int ierga = -1;
    const double v = SUMGA(c.f, c.xl, c.xu, c.tol, *io, ierga);
    const double err = std::min(std::max(c.tol, 1e-13), 1e-5);
    EXPECT_EQ(ierga, 0) << c.name;
    // A few ulps of slack on top of the relative tolerance for rounding.
    EXPECT_LE(std::abs(v - c.exact), err * std::abs(c.exact) + 1e-15) << c.name << " v=" << v;
    EXPECT_EQ(io->captured(platform::kStdout), "") << c.name;
  }
}

TEST(SUMGA, ConstantConvergesAtLevelOne) {
  auto io = platform::Io::memory();
  int calls = 0;
  auto one = [&](double) {
    ++calls;
    return 1.0;
  };
  int ierga = -1;
  EXPECT_NEAR(SUMGA(one, 0.0, 1.0, 1e-8, *io, ierga), 1.0, 1e-15);
  EXPECT_EQ(ierga, 0);
  EXPECT_EQ(calls, 60);  // level 0 (20) and the two halves of level 1 (40)
  EXPECT_EQ(io->captured(platform::kStdout), "");
}

TEST(SUMGA, SingularityFarFromZeroStopsSilentlyWithCodeOne) {
  // (x - 1e8)^-1/2 on [1e8, 1e8 + 1]: the subintervals next to the
  // singularity become too small relative to |w| (h < 1e-13 * 1e8) while
  // only a few are open; that is no error. The global test cannot have
  // ended it: the result is off by more than the tolerance.
  auto io = platform::Io::memory();
  int ierga = -1;
  const double base = 1e8;
  const double v =
      SUMGA([&](double x) { return 1.0 / std::sqrt(x - base); }, base, base + 1.0, 1e-5, *io, ierga);
  EXPECT_EQ(ierga, 0);
  EXPECT_EQ(io->captured(platform::kStdout), "");
  EXPECT_GT(std::abs(v - 2.0), 2.0 * 1e-5);
  EXPECT_LT(std::abs(v - 2.0), 1e-3);
}

TEST(SUMGA, TooSmallWithManyOpenSubintervalsWarns) {
  // The same kind of singularity at 1000 with a tighter tolerance keeps
  // more than ten subintervals open when they become too small: code 1,
  // IERGA = 2, with the warning block.
  auto io = platform::Io::memory();
  int ierga = -1;
  const double v = SUMGA([](double x) { return 1.0 / std::sqrt(x - 1000.0); }, 1000.0, 1001.0,
                         1e-6, *io, ierga);
  EXPECT_EQ(ierga, 2);
  EXPECT_NEAR(v, 2.0, 1e-5);
  const std::string out = io->captured(platform::kStdout);
  EXPECT_NE(out.find("  XL = 1.000000000000E+03,  XU = 1.001000000000E+03,  TOL = 1.0E-06\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(",  IERGA = 2\n"), std::string::npos) << out;
}

TEST(SUMGA, TooManyOpenSubintervalsWarnsAndReturnsTheEstimate) {
  // Hundreds of oscillations: no subinterval converges before 126 are open.
  auto io = platform::Io::memory();
  int ierga = -1;
  const double v =
      SUMGA([](double x) { return std::sin(x) * std::sin(x); }, 0.0, 1e4, 1e-10, *io, ierga);
  EXPECT_EQ(ierga, 3);
  EXPECT_TRUE(std::isfinite(v));
  // Every part still open is in the estimate, so it stays close to the
  // exact value 5000 - sin(2e4)/4 (an estimate missing open parts would be
  // off by thousands).
  EXPECT_NEAR(v, 5000.0 - std::sin(2e4) / 4.0, 50.0);

  const std::string out = io->captured(platform::kStdout);
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < out.size();) {
    const std::size_t e = out.find('\n', p);
    lines.push_back(out.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  >>> SUMGA. Gauss adaptive-bisection quadrature.");
  EXPECT_EQ(lines[2], "  XL = 0.000000000000E+00,  XU = 1.000000000000E+04,  TOL = 1.0E-10");
  EXPECT_EQ(lines[3].substr(0, 11), "  NCALLS = ");
  EXPECT_EQ(lines[3].substr(17, 10), ",  SUMGA =");
  EXPECT_EQ(lines[3].substr(47, 11), ",  RelErr =");
  EXPECT_EQ(lines[3].size(), 66u);
  EXPECT_EQ(lines[4].substr(0, 32), "  Number of open subintervals = ");
  EXPECT_EQ(lines[4].substr(36), ",  IERGA = 3");
  EXPECT_EQ(lines[5], "  WARNING: the required accuracy has not been attained.");
  EXPECT_EQ(lines[6], "");
}

// ---------------------------------------------------------------------------
// SPLINE

struct Cubic {
  double a, b, c, d;
  double s(double x) const { return a + x * (b + x * (c + x * d)); }
  double s1(double x) const { return b + x * (2.0 * c + 3.0 * x * d); }
  double s2(double x) const { return 2.0 * c + 6.0 * x * d; }
};

TEST(SPLINE, NaturalSplineInterpolatesWithContinuousSecondDerivative) {
  const auto X = one_based({0.2, 0.5, 1.3, 1.7, 2.6, 3.0, 4.4, 5.1});
  std::vector<double> Y(X.size());
  for (std::size_t i = 1; i < X.size(); ++i) Y[i] = std::sin(X[i]) + 0.3 * X[i];
  const int n = 8;
  std::vector<double> A(n + 1), B(n + 1), C(n + 1), D(n + 1);
  auto io = platform::Io::memory();
  SPLINE(X, Y, A, B, C, D, n, *io);
  auto piece = [&](int i) { return Cubic{A[i], B[i], C[i], D[i]}; };

  const double tol = 1e-12;
  for (int i = 1; i <= n - 1; ++i) {
    EXPECT_NEAR(piece(i).s(X[i]), Y[i], tol) << i;
    EXPECT_NEAR(piece(i).s(X[i + 1]), Y[i + 1], tol) << i;
  }
  for (int i = 2; i <= n - 1; ++i) {
    EXPECT_NEAR(piece(i - 1).s1(X[i]), piece(i).s1(X[i]), tol) << i;
    EXPECT_NEAR(piece(i - 1).s2(X[i]), piece(i).s2(X[i]), 1e-11) << i;
  }
  EXPECT_NEAR(piece(1).s2(X[1]), 0.0, 1e-11);
  EXPECT_NEAR(piece(n - 1).s2(X[n]), 0.0, 1e-11);
  // Beyond X(N): the tangent line of the last cubic.
  EXPECT_EQ(C[n], 0.0);
  EXPECT_EQ(D[n], 0.0);
  EXPECT_NEAR(piece(n).s(X[n]), Y[n], tol);
  EXPECT_NEAR(B[n], piece(n - 1).s1(X[n]), tol);
  EXPECT_EQ(io->captured(platform::kMessageLog), "");
}

TEST(SPLINE, ReproducesASmoothFunctionBetweenKnots) {
  // Natural spline of exp on a fine grid: interior error O(h^4), a
  // check that the right-hand side and elimination are the right system.
  const int n = 41;
  std::vector<double> X(n + 1), Y(n + 1), A(n + 1), B(n + 1), C(n + 1), D(n + 1);
  for (int i = 1; i <= n; ++i) {
    X[i] = (i - 1) * 0.05;
    Y[i] = std::exp(X[i]);
  }
  auto io = platform::Io::memory();
  SPLINE(X, Y, A, B, C, D, n, *io);
  for (int i = 10; i <= 30; ++i) {
    const double x = X[i] + 0.025;
    EXPECT_NEAR((Cubic{A[i], B[i], C[i], D[i]}).s(x), std::exp(x), 1e-7) << i;
  }
}

TEST(SPLINE, StraightLineHasNoCurvature) {
  const auto X = one_based({0.0, 1.0, 2.0, 4.0, 5.0});
  const auto Y = one_based({1.0, 3.0, 5.0, 9.0, 11.0});
  std::vector<double> A(6), B(6), C(6), D(6);
  auto io = platform::Io::memory();
  SPLINE(X, Y, A, B, C, D, 5, *io);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(C[i], 0.0) << i;
    EXPECT_EQ(D[i], 0.0) << i;
    EXPECT_DOUBLE_EQ(B[i], 2.0) << i;
    EXPECT_DOUBLE_EQ(A[i], 1.0) << i;
  }
}

TEST(SPLINE, InvalidInputWritesTheLogLineAndStops) {
  struct Case {
    std::vector<double> X;
    int n;
    const char* log;
    const char* text;
  };
  const std::vector<Case> cases = {
      {one_based({0.0, 1.0, 2.0}), 3,
       "     Spline interpolation cannot be performed with   3 points. Stop.\n",
       "SPLINE. N is less than 4."},
      {one_based({0.0, 1.0, 1.0 + 5e-14, 2.0}), 4,
       "     Spline X values not in increasing order. Stop.\n",
       "SPLINE. X values not in increasing order."},
      {one_based({0.0, 2.0, 1.0, 3.0}), 4, "     Spline X values not in increasing order. Stop.\n",
       "SPLINE. X values not in increasing order."},
  };
  for (const auto& c : cases) {
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    std::vector<double> Y(c.X.size(), 1.0), A(c.X.size()), B(c.X.size()), C(c.X.size()),
        D(c.X.size());
    const platform::Stop s = stop_of([&] { SPLINE(c.X, Y, A, B, C, D, c.n, *io); });
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(io->captured(platform::kMessageLog), c.log);
  }
}

// ---------------------------------------------------------------------------
// RMOMX

TEST(RMOMX, ExactOnPowerLaws) {
  // p(x) = k x^s on every interval: the log-log interpolation is exact, and
  // so is the integral of x^MOM p(x), whatever sub-range is asked for.
  const auto X = one_based({1.0, 2.0, 5.0, 10.0, 20.0});
  struct Law {
    double k, s;
  };
  for (const Law law : {Law{3.0, -2.5}, Law{0.7, 1.3}, Law{2.0, -1.0}}) {
    std::vector<double> P(X.size());
    for (std::size_t i = 1; i < X.size(); ++i) P[i] = law.k * std::pow(X[i], law.s);
    for (int mom : {0, 1, 2}) {
      struct Range {
        double lo, hi;
      };
      for (const Range r : {Range{0.0, 100.0}, Range{1.5, 1.8}, Range{1.5, 7.0}, Range{3.0, 20.0},
                            Range{2.0, 5.0}, Range{1.2, 15.0}}) {
        const double lo = std::max(r.lo, 1.0);
        const double hi = std::min(r.hi, 20.0);
        const double e = law.s + mom + 1.0;  // exponent of the antiderivative
        const double exact = std::abs(e) < 1e-12
                                 ? law.k * std::log(hi / lo)
                                 : law.k * (std::pow(hi, e) - std::pow(lo, e)) / e;
        auto io = platform::Io::memory();
        EXPECT_NEAR(RMOMX(X, P, r.lo, r.hi, 5, mom, *io), exact, 1e-12 * std::abs(exact))
            << "k=" << law.k << " s=" << law.s << " MOM=" << mom << " [" << r.lo << "," << r.hi
            << "]";
      }
    }
  }
}

TEST(RMOMX, EmptyRangeWarnsAndReturnsZero) {
  const auto X = one_based({1.0, 2.0, 5.0});
  const auto P = one_based({1.0, 0.5, 0.2});
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  EXPECT_EQ(RMOMX(X, P, 3.0, 2.0, 3, 0, *io), 0.0);
  EXPECT_EQ(io->captured(platform::kMessageLog),
            " WARNING: XLOW is greater than XUP in RMOMX.\n"
            " XLOW = 3.0 ,   XUP = 2.0\n");
}

TEST(RMOMX, InvalidTablesStopAfterTheirLogLine) {
  struct Case {
    std::vector<double> X, P;
    const char* log;
    const char* text;
  };
  const std::vector<Case> cases = {
      {one_based({-1.0, 2.0, 3.0}), one_based({1.0, 1.0, 1.0}), " X(1),PDF(1) = -1.0 1.0\n",
       "RMOMX. Error code 2."},
      {one_based({1.0, 2.0, 3.0}), one_based({1.0, -0.5, 1.0}), " I,X(I),PDF(I) = 2 2.0 -0.5\n",
       "RMOMX. Error code 3."},
      {one_based({1.0, 3.0, 2.0}), one_based({1.0, 1.0, 1.0}), "", "RMOMX. Error code 4."},
  };
  for (const auto& c : cases) {
    auto io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    const platform::Stop s = stop_of([&] { RMOMX(c.X, c.P, 0.0, 10.0, 3, 0, *io); });
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(io->captured(platform::kMessageLog), c.log);
  }
}

// ---------------------------------------------------------------------------
// HALTMSG

TEST(HALTMSG, WritesLogThenConsoleAndStopsWithoutText) {
  auto io = platform::Io::memory();
  io->capture(platform::kMessageLog);
  const platform::Stop s = stop_of([&] { HALTMSG(*io, "ELINIT. Corrupt table."); });
  EXPECT_FALSE(s.has_text);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(io->captured(platform::kMessageLog), " ELINIT. Corrupt table.\n");
  EXPECT_EQ(io->captured(platform::kStdout), " ELINIT. Corrupt table.\n");
}

}  // namespace
