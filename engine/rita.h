// RITA tables (rational inverse transform with aliasing) of continuous
// densities, Walker alias tables of discrete distributions, and the
// truncated Gaussian sampled from its own RITA table.
//
// Tables are plain structs filled once at start-up and passed as const& to
// the samplers; samplers allocate nothing and draw their random numbers
// from UNIRAND in the order documented at each routine. Arrays are 1-based
// (element 0 unused).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/numerics.h"
#include "engine/rng.h"
#include "engine/search.h"

namespace platform {
class Io;
}

namespace engine {

// A RITA table of NP grid points (capacity NM). Interval i = 1..NPM1 spans
// [X(i), X(i+1)] with probability F(i) (normalised: the F sum to 1),
// rational-inverse coefficients A(i), B(i), C(i) = 1 + A(i) + B(i), and
// interpolation error ERR(i) (normalised like F). PAC(1..NP) are the
// cumulative probabilities (PAC(1) = 0, PAC(NP) = 1 exactly); for a random
// number in [(i-1)/NPM1, i/NPM1) bisection needs only the intervals
// ITL(i)..ITU(i).
struct RitaTable {
  static constexpr int NM = 512;
  int NP = 0;
  int NPM1 = 0;
  std::array<double, NM + 1> X{};
  std::array<double, NM + 1> A{};
  std::array<double, NM + 1> B{};
  std::array<double, NM + 1> C{};
  std::array<double, NM + 1> F{};
  std::array<double, NM + 1> ERR{};
  std::array<double, NM + 1> PAC{};
  std::array<std::int32_t, NM + 1> ITL{};
  std::array<std::int32_t, NM + 1> ITU{};
};

// RITAI0: builds in T the adaptive RITA table of the density PDF
// (unnormalised, non-negative) on [XLOW, XHIG] with N grid points
// (17..512). NU >= 0: starting grid of max(NU, 8) (at most N/2) evenly
// spaced points; NU < 0: logarithmic spacing of max(-NU, 8) points (XLOW
// must be >= 0). ERRM (out): the largest normalised interval error.
// Errors write their lines on the console (6) and stop: "RITAI0: N must be
// larger than 16.", "RITAI0: N must be less than NM=512.", "RITAI0: XLOW
// and NU are negative."; XLOW > XHIG - 1e-10 stops without text after
// writing the limits. PDF is evaluated 101 times per interval evaluated.
// (No dump files are ever written: no caller asks for them.)
void RITAI0(RealFunction PDF, double XLOW, double XHIG, int N, int NU, double& ERRM, RitaTable& T,
            platform::Io& io);

// Inverse of the RITA table at the uniform number xi in [0, 1] (the caller
// draws it): interval by the ITL/ITU guide and bisection on PAC, then the
// rational inverse within the interval. Draws nothing.
double rita_sample(const RitaTable& T, double xi);

// The guide bin (1..NP) of the uniform number xi on a RITA table of NP
// points: the bin of [(i-1)/NPM1, i/NPM1) holding xi; xi outside [0, 1]
// (or NaN) is held to the end bins.
inline int rita_guide_bin(double xi, int NPM1, int NP) {
  const double r = xi * NPM1;
  if (r >= NPM1) return NP;
  if (r > 0.0) return static_cast<int>(r) + 1;
  return 1;
}

// The rational inverse on the interval [X0, X1] of probability F and
// coefficients A, B, C at the probability nu above its lower end.
inline double rita_rational(double X0, double X1, double F, double A, double B, double C,
                            double nu) {
  return X0 + (X1 - X0) * C * F * nu / (F * F + (B * nu + A * F) * nu);
}

// The RITA interval of the uniform number xi on a table with RITA's fields
// (NP, NPM1, PAC, ITL, ITU): the guide bin of xi, then the i in
// ITL..ITU-1 of that bin with PAC(i) < xi <= PAC(i+1).
template <class Table>
inline int rita_interval(const Table& T, double xi) {
  const int i = rita_guide_bin(xi, T.NPM1, T.NP);
  return upper_closed_interval(T.PAC, T.ITL[i], T.ITU[i], xi);
}

// The rational inverse within interval i at the probability nu above PAC(i).
template <class Table>
inline double rita_rational_inverse(const Table& T, int i, double nu) {
  return rita_rational(T.X[i], T.X[i + 1], T.F[i], T.A[i], T.B[i], T.C[i], nu);
}

// The inversion of rita_sample on any table with RITA's fields.
template <class Table>
inline double rita_invert(const Table& T, double xi) {
  const int i = rita_interval(T, xi);
  return rita_rational_inverse(T, i, xi - T.PAC[i]);
}

// The same, but the lower point X(i) itself when the remainder
// nu = xi - PAC(i) is not above nu_min (nor when it is NaN).
template <class Table>
inline double rita_invert(const Table& T, double xi, double nu_min) {
  const int i = rita_interval(T, xi);
  const double nu = xi - T.PAC[i];
  return nu > nu_min ? rita_rational_inverse(T, i, nu) : T.X[i];
}

// The density that the table represents at x (0 outside [X(1), X(NP)]).
double rita_density(const RitaTable& T, double x);

// RITMOM: moments of order 0, 1, 2 of the table's density over
// [max(X(1), 0), min(XUP, X(NP))], by the 51-point composite Simpson rule
// on each interval.
void RITMOM(const RitaTable& T, double XUP, double& M0, double& M1, double& M2);

// IRND0: Walker alias table of the point probabilities F(1..n) (not
// necessarily normalised): cut-offs FA(1..n+1) and aliases IA(1..n+1),
// FA(n+1) = 1 and IA(n+1) = n. FA and IA need n+2 elements.
// Stops: "IRND0. Negative point probability."; "IRND0. All point
// probabilities are zero." (no table can be built).
void IRND0(std::span<const double> F, int n, std::span<double> FA, std::span<std::int32_t> IA);

// Alias sampling of one of n outcomes (1..n) from the table of IRND0 with
// the uniform number xi in [0, 1) drawn by the caller. Draws nothing.
inline int alias_sample(const double* FA, const std::int32_t* IA, int n, double xi) {
  double r = xi * n + 1.0;
  if (!(r >= 1.0)) r = 1.0;  // xi below 0 or NaN: never from UNIRAND
  if (r > n + 1.0) r = n + 1.0;
  int k = static_cast<int>(r);
  const double t = r - k;
  if (k > n) k = n;  // the sentinel entry n+1 is never an outcome
  return t < FA[k] ? k : IA[k];
}
inline int alias_sample(std::span<const double> FA, std::span<const std::int32_t> IA, int n,
                        double xi) {
  return alias_sample(FA.data(), IA.data(), n, xi);
}

// The truncated-Gaussian RITA table (127 intervals on [-3, 3]) with the
// alias table of its interval probabilities; built by RNDG30, read only by
// RNDGAUSS.
struct GaussTables {
  static constexpr int NP = 128;
  std::array<double, NP + 1> X{};
  std::array<double, NP> A{};
  std::array<double, NP> B{};
  std::array<double, NP + 1> FA{};
  std::array<std::int32_t, NP + 1> IA{};
  int NPM1 = 0;
};

// RNDG30: builds the tables of the Gaussian truncated to [-3, 3] with unit
// variance. Stops through HALTMSG with "RNDG30: initialisation error (1)."
// (wrong number of points) or "(2)." (RITA error above 1e-6).
void RNDG30(GaussTables& G, platform::Io& io);

// RNDGAUSS: a value of the truncated Gaussian in [-3, 3], unit variance.
// Draws one UNIRAND; a second one only in the rare case that the fraction
// within the chosen interval is at most 1e-12.
inline double RNDGAUSS(const GaussTables& G, RngSeeds& seeds) {
  const double r = UNIRAND(seeds) * G.NPM1 + 1.0;
  int k = static_cast<int>(r);
  double t = r - k;
  if (k > G.NPM1) k = G.NPM1;
  double f = G.FA[k];
  if (t >= f) {
    t -= f;
    f = 1.0 - f;
    k = G.IA[k];
  }
  const double x0 = G.X[k];
  const double len = G.X[k + 1] - x0;
  if (t > 1e-12) {
    const double a = G.A[k];
    const double b = G.B[k];
    return x0 + len * (1.0 + a + b) * f * t / (f * f + (b * t + a * f) * t);
  }
  return x0 + UNIRAND(seeds) * len;
}

}  // namespace engine
