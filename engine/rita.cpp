#include "engine/rita.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

// One interval of the table under construction, before normalisation.
struct IntervalFit {
  double P = 0.0;  // unnormalised probability
  double A = 0.0;
  double B = 0.0;
  double C = 1.0;
  double E = 0.0;  // interpolation error, same units as P
};

// Density of the rational interpolation at cumulative fraction nu.
inline double rational_density(double P, double L, double A, double B, double C, double nu) {
  const double q = 1.0 + nu * (A + B * nu);
  return P * q * q / (L * C * (1.0 - B * nu * nu));
}

// Fits the rational inverse on [x0, x1]: 101 density values (51 nodes and
// their 50 midpoints), Simpson cumulative, end-point coefficients, error;
// an interval whose error exceeds 10% of its probability is made uniform.
IntervalFit fit_interval(const RealFunction& pdf, double x0, double x1) {
  constexpr int kSub = 50;
  constexpr double kFloor = 1e-46;
  const double L = x1 - x0;
  const double dx = L / kSub;

  std::array<double, kSub + 1> p{};
  std::array<double, kSub + 1> nu{};
  double pmax = 0.0;
  for (int j = 0; j <= kSub; ++j) {
    // The last node is the interval's end itself, not x0 + 50 dx rounded.
    const double x = (j == kSub) ? x1 : x0 + j * dx;
    p[j] = std::max(pdf(x), kFloor);
    pmax = std::max(pmax, p[j]);
  }
  std::array<double, kSub + 1> q{};
  q[0] = 0.0;
  for (int j = 0; j < kSub; ++j) {
    const double pm = std::max(pdf(x0 + j * dx + 0.5 * dx), kFloor);
    pmax = std::max(pmax, pm);
    q[j + 1] = q[j] + (dx / 6.0) * (p[j] + 4.0 * pm + p[j + 1]);
  }
  IntervalFit fit;
  fit.P = q[kSub];
  for (int j = 0; j <= kSub; ++j) nu[j] = q[j] / fit.P;

  // End densities that vanish are replaced so that the coefficients stay
  // finite.
  if (p[0] < 1e-45) p[0] = 1e-5 * pmax;
  if (p[kSub] < 1e-45) p[kSub] = 1e-5 * pmax;

  const double d0 = p[0] / fit.P;
  const double d1 = p[kSub] / fit.P;
  fit.B = 1.0 - 1.0 / (L * L * d0 * d1);
  fit.A = 1.0 / (L * d0) - 1.0 - fit.B;
  fit.C = 1.0 + fit.A + fit.B;
  if (fit.C < 1e-45) {
    fit.A = 0.0;
    fit.B = 0.0;
    fit.C = 1.0;
  }

  auto error = [&]() {
    double e = 0.0;
    for (int j = 0; j <= kSub; ++j) {
      const double w = (j == 0 || j == kSub) ? 0.5 : 1.0;
      e += w * std::abs(rational_density(fit.P, L, fit.A, fit.B, fit.C, nu[j]) - p[j]);
    }
    return dx * e;
  };
  fit.E = error();
  if (fit.E > 0.1 * fit.P) {
    fit.A = 0.0;
    fit.B = 0.0;
    fit.C = 1.0;
    fit.E = error();
  }
  return fit;
}

void store(RitaTable& T, int i, const IntervalFit& f) {
  T.F[i] = f.P;
  T.A[i] = f.A;
  T.B[i] = f.B;
  T.C[i] = f.C;
  T.ERR[i] = f.E;
}

}  // namespace

// ---------------------------------------------------------------------------
void RITAI0(RealFunction PDF, double XLOW, double XHIG, int N, int NU, double& ERRM, RitaTable& T,
            platform::Io& io) {
  constexpr int kStdout = platform::kStdout;
  if (N < 17) {
    io.write_record(kStdout, " Error in RITAI0: N must be larger than 16.");
    io.write(kStdout, "(' N=',I11)", {N});
    platform::stop("RITAI0: N must be larger than 16.");
  }
  if (N > RitaTable::NM) {
    io.write_record(kStdout, " Error in RITAI0: N must be less than NM=512.");
    io.write(kStdout, "(' N=',I11)", {N});
    platform::stop("RITAI0: N must be less than NM=512.");
  }
  // Also catches NaN limits.
  if (!(XLOW <= XHIG - 1e-10)) {
    io.write(kStdout, "(' XLOW=',ES13.6,', XHIG =',ES13.6)", {XLOW, XHIG});
    platform::stop_silent();
  }

  T = RitaTable{};
  int nstart = 0;
  if (NU >= 0) {
    nstart = std::min(N / 2, std::max(NU, 8));
    for (int i = 1; i <= nstart; ++i) T.X[i] = XLOW + (i - 1) * (XHIG - XLOW) / (nstart - 1);
  } else {
    nstart = std::min(N / 2, std::max(-NU, 8));
    if (XLOW < 0.0) {
      io.write_record(kStdout, " Error in RITAI0: XLOW and NU are negative.");
      io.write(kStdout, "(' XLOW=',ES14.7,',  NU=',I11)", {XLOW, NU});
      platform::stop("RITAI0: XLOW and NU are negative.");
    }
    T.X[1] = XLOW;
    int s = 1;
    if (XLOW < 1e-16) {
      T.X[2] = XLOW + 1e-6 * (XHIG - XLOW);
      s = 2;
    }
    const double ratio = std::exp(std::log(XHIG / T.X[s]) / (nstart - s));
    for (int i = s; i <= nstart - 1; ++i) T.X[i + 1] = T.X[i] * ratio;
  }
  T.X[nstart] = XHIG;

  int np = nstart;
  for (int i = 1; i <= np - 1; ++i) store(T, i, fit_interval(PDF, T.X[i], T.X[i + 1]));

  // Refinement: halve the interval of largest error (the first of equals).
  while (np < N) {
    int worst = 1;
    for (int i = 2; i <= np - 1; ++i) {
      if (T.ERR[i] > T.ERR[worst]) worst = i;
    }
    for (int i = np; i >= worst + 1; --i) T.X[i + 1] = T.X[i];
    for (int i = np - 1; i >= worst + 1; --i) {
      T.F[i + 1] = T.F[i];
      T.A[i + 1] = T.A[i];
      T.B[i + 1] = T.B[i];
      T.C[i + 1] = T.C[i];
      T.ERR[i + 1] = T.ERR[i];
    }
    T.X[worst + 1] = 0.5 * (T.X[worst] + T.X[worst + 2]);
    ++np;
    store(T, worst, fit_interval(PDF, T.X[worst], T.X[worst + 1]));
    store(T, worst + 1, fit_interval(PDF, T.X[worst + 1], T.X[worst + 2]));
  }

  T.NP = np;
  T.NPM1 = np - 1;
  const int npm1 = T.NPM1;

  double sum = 0.0;
  for (int i = 1; i <= npm1; ++i) sum += T.F[i];
  ERRM = 0.0;
  for (int i = 1; i <= npm1; ++i) {
    T.F[i] /= sum;
    T.ERR[i] /= sum;
    ERRM = std::max(ERRM, T.ERR[i]);
  }

  T.PAC[1] = 0.0;
  for (int i = 1; i <= npm1; ++i) T.PAC[i + 1] = T.PAC[i] + T.F[i];
  T.PAC[np] = 1.0;

  T.ITL[1] = 1;
  for (int i = 1; i <= npm1 - 1; ++i) {
    const double ptst = static_cast<double>(i) / npm1;
    int j = T.ITL[i];
    while (j < np && !(T.PAC[j] > ptst)) ++j;  // PAC(NP) = 1 > ptst ends it
    T.ITU[i] = j;
    T.ITL[i + 1] = j - 1;
  }
  T.ITU[npm1] = np;
  T.ITL[np] = npm1;
  T.ITU[np] = np;
}

// ---------------------------------------------------------------------------
double rita_sample(const RitaTable& T, double xi) { return rita_invert(T, xi); }

// ---------------------------------------------------------------------------
namespace {

// The density that interval i of the table represents at x:
// tau = (x - X(i))/L, nu the cumulative fraction at x, the root in [0, 1] of
// b tau nu^2 + (a tau - c) nu + tau = 0. With u = c - a tau that root is
// u (1 - sqrt(1 - 4 b tau^2/u^2)) / (2 b tau); it is evaluated in the
// equivalent form 2 tau / (u (1 + sqrt(...))), which has no cancellation
// for small b tau and becomes tau/u as b tau -> 0.
double density_in_interval(const RitaTable& T, int i, double x) {
  const double L = T.X[i + 1] - T.X[i];
  const double tau = (x - T.X[i]) / L;
  const double a = T.A[i];
  const double b = T.B[i];
  const double c = T.C[i];
  const double u = c - a * tau;
  const double disc = std::max(0.0, 1.0 - 4.0 * b * tau * tau / (u * u));
  const double nu = 2.0 * tau / (u * (1.0 + std::sqrt(disc)));
  const double q = 1.0 + nu * (a + b * nu);
  return T.F[i] * q * q / ((1.0 - b * nu * nu) * c * L);
}

}  // namespace

double rita_density(const RitaTable& T, double x) {
  if (T.NP < 2 || !(x >= T.X[1] && x <= T.X[T.NP])) return 0.0;
  // The last interval i with X(i) <= x (the last interval at X(NP)).
  return density_in_interval(T, lower_closed_interval(T.X, 1, T.NP, x), x);
}

// ---------------------------------------------------------------------------
void RITMOM(const RitaTable& T, double XUP, double& M0, double& M1, double& M2) {
  M0 = 0.0;
  M1 = 0.0;
  M2 = 0.0;
  constexpr int kSub = 50;
  for (int i = 1; i <= T.NPM1; ++i) {
    if (T.X[i + 1] < 0.0 || T.X[i] > XUP) continue;
    const double a = std::max(T.X[i], 0.0);
    const double b = std::min(T.X[i + 1], XUP);
    const double h = (b - a) / kSub;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int j = 0; j <= kSub; ++j) {
      const double x = (j == kSub) ? b : a + j * h;
      // Interval i's own density, also at the ends it shares.
      const double p = density_in_interval(T, i, std::clamp(x, T.X[i], T.X[i + 1]));
      const double w = (j == 0 || j == kSub) ? 1.0 : ((j % 2 == 1) ? 4.0 : 2.0);
      s0 += w * p;
      s1 += w * x * p;
      s2 += w * x * x * p;
    }
    M0 += s0 * h / 3.0;
    M1 += s1 * h / 3.0;
    M2 += s2 * h / 3.0;
  }
}

// ---------------------------------------------------------------------------
void IRND0(std::span<const double> F, int n, std::span<double> FA, std::span<std::int32_t> IA) {
  if (n < 1 || F.size() < static_cast<std::size_t>(n) + 1 ||
      FA.size() < static_cast<std::size_t>(n) + 2 || IA.size() < static_cast<std::size_t>(n) + 2) {
    throw std::invalid_argument("IRND0: arrays too short");
  }
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (F[i] < 0.0) platform::stop("IRND0. Negative point probability.");
    sum += F[i];
  }
  if (!(sum > 0.0)) platform::stop("IRND0. All point probabilities are zero.");

  for (int i = 1; i <= n; ++i) {
    IA[i] = i;
    FA[i] = F[i] * n / sum;
  }
  for (int iter = 1; iter <= n - 1; ++iter) {
    int small = 0;
    int large = 0;
    double fmin = 1.0;
    double fmax = 1.0;
    for (int i = 1; i <= n; ++i) {
      if (IA[i] != i) continue;
      if (FA[i] < fmin) {
        fmin = FA[i];
        small = i;
      }
      if (FA[i] > fmax) {
        fmax = FA[i];
        large = i;
      }
    }
    if (small == 0 || large == 0) break;
    IA[small] = large;
    FA[large] = FA[large] - (1.0 - FA[small]);
  }
  FA[n + 1] = 1.0;
  IA[n + 1] = n;
}

// ---------------------------------------------------------------------------
void RNDG30(GaussTables& G, platform::Io& io) {
  // 1.0310107191535203 gives the Gaussian truncated to [-3, 3] a variance
  // of 1; the cut at 3.00001 keeps the end points inside.
  auto density = [](double x) {
    return std::abs(x) < 3.00001 ? std::exp(-x * x / (2.0 * 1.0310107191535203)) : 0.0;
  };
  RitaTable T;
  double errm = 0.0;
  RITAI0(density, -3.0, 3.0, GaussTables::NP, 32, errm, T, io);

  G = GaussTables{};
  for (int i = 1; i <= GaussTables::NP; ++i) G.X[i] = T.X[i];
  for (int i = 1; i <= GaussTables::NP - 1; ++i) {
    G.A[i] = T.A[i];
    G.B[i] = T.B[i];
  }
  IRND0(T.F, GaussTables::NP - 1, G.FA, G.IA);
  G.NPM1 = GaussTables::NP - 1;

  if (T.NP != GaussTables::NP) HALTMSG(io, "RNDG30: initialisation error (1).");
  if (errm > 1e-6) HALTMSG(io, "RNDG30: initialisation error (2).");
}

}  // namespace engine
