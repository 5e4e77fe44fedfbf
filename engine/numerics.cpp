/*
 * Integrates tabulated and analytic functions and fits splines for the table builders, all on
 * 1-based arrays whose element 0 is unused. The tabulated integrators validate the abscissas and
 * clip the range to the data. They then sum closed-form integrals of an interpolant per interval:
 * linear for RLMOM, log-log for RMOMX. SUMGA bisects adaptively with a 20-point Gauss rule, and
 * SPLINE's coefficients are polynomials in x itself, so callers evaluate A + x(B + x(C + xD))
 * directly. Bad data stop the run; a short array throws std::invalid_argument.
 */
#include "engine/numerics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/stop.h"

namespace engine {

namespace {

// A 1-based array argument must hold elements 1..n.
void require_size(std::size_t size, int n, const char* what) {
  // Index 0 is skipped, so n = 5 needs 6 elements; a negative count is rejected as well.
  if (n < 0 || size < static_cast<std::size_t>(n) + 1) {
    throw std::invalid_argument(std::string("engine numerics: array too short: ") + what);
  }
}

// Positive abscissas and weights of the 20-point Gauss-Legendre rule.
constexpr std::array<double, 10> kGaussX = {
    7.6526521133497333755e-02, 2.2778585114164507808e-01, 3.7370608871541956067e-01,
    5.1086700195082709800e-01, 6.3605368072651502545e-01, 7.4633190646015079261e-01,
    8.3911697182221882339e-01, 9.1223442825132590587e-01, 9.6397192727791379127e-01,
    9.9312859918509492479e-01};
constexpr std::array<double, 10> kGaussW = {
    1.5275338713072585070e-01, 1.4917298647260374679e-01, 1.4209610931838205133e-01,
    1.3168863844917662690e-01, 1.1819453196151841731e-01, 1.0193011981724043504e-01,
    8.3276741576704748725e-02, 6.2672048334109063570e-02, 4.0601429800386941331e-02,
    1.7614007139152118312e-02};

// 20-point Gauss-Legendre value of the integral of f over [a, a + 2h].
double gauss20(const RealFunction& f, double a, double h) {
  // c is the midpoint and h the half-width; e.g. a = 0 and h = 1 integrate over [0, 2].
  const double c = a + h;
  double s = 0.0;
  for (int k = 0; k < 10; ++k) {
    const double d = h * kGaussX[k];
    s += kGaussW[k] * (f(c - d) + f(c + d));
  }
  return s * h;
}

}  // namespace

// ---------------------------------------------------------------------------
double RLMOM(std::span<const double> X, std::span<const double> F, double XC, int N, int MOM) {
  require_size(X.size(), N, "RLMOM X");
  require_size(F.size(), N, "RLMOM F");
  // Abscissas must be nonnegative and nondecreasing; equal neighbours are allowed and their
  // segment adds nothing.
  if (X[1] < 0.0) platform::stop("RLMOM. Error code 2.");
  for (int i = 2; i <= N; ++i) {
    if (X[i] < 0.0) platform::stop("RLMOM. Error code 3.");
    if (X[i] < X[i - 1]) platform::stop("RLMOM. Error code 4.");
  }
  // A cut-off below the data gives zero; one above X[N] is clipped, so the integral never
  // extrapolates.
  if (XC < X[1]) return 0.0;
  const double xc = std::min(XC, X[N]);

  double sum = 0.0;
  for (int i = 1; i <= N - 1; ++i) {
    const double x1 = std::max(X[i], 1e-35);
    const double x2 = std::max(X[i + 1], 1e-35);
    const double y1 = F[i];
    const double y2 = F[i + 1];
    const double xu = std::min(xc, x2);
    double part;
    if (std::abs(x2 - x1) > 1e-14 * std::abs(y2 - y1)) {
      const double a = (y2 - y1) / (x2 - x1);
      const double b = y1 - a * x1;
      // MOM = -1 needs the logarithm because the power formula divides by MOM + 1. Example: X =
      // (1, 3), F = (2, 4), MOM = 0, XC = 2 gives a = b = 1 and part = 1.5 + 1 = 2.5.
      if (MOM == -1) {
        part = a * (xu - x1) + b * std::log(xu / x1);
      } else {
        part = a * (std::pow(xu, MOM + 2) - std::pow(x1, MOM + 2)) / (MOM + 2) +
               b * (std::pow(xu, MOM + 1) - std::pow(x1, MOM + 1)) / (MOM + 1);
      }
    } else {
      // Near-vertical segment: the trapezoid rule weighted by xu^MOM.
      part = std::pow(xu, MOM) * 0.5 * (y1 + y2) * (xu - x1);
    }
    sum += part;
    if (xc < x2) break;
  }
  return sum;
}

// ---------------------------------------------------------------------------
double SUMGA(RealFunction f, double XL, double XU, double TOL, platform::Io& io) {
  int ierga = 0;
  return SUMGA(f, XL, XU, TOL, io, ierga);
}

double SUMGA(RealFunction f, double XL, double XU, double TOL, platform::Io& io, int& IERGA) {
  constexpr int kListCap = 128;  // a list may never reach this many entries
  constexpr long kCallCap = 1000000;

  // The clamped value is also what the warning prints as TOL.
  const double err = std::min(std::max(TOL, 1e-13), 1e-5);
  IERGA = 0;

  // Open subintervals of the current level (left end, Gauss value) and the
  // list being built for the next level.
  std::array<double, kListCap> curW{}, curS{}, nxtW{}, nxtS{};
  double h = 0.5 * (XU - XL);
  int nCur = 1;
  curW[0] = XL;
  curS[0] = gauss20(f, XL, h);
  long ncalls = 20;
  double accepted = 0.0;
  double errint = err;

  for (;;) {
    h *= 0.5;
    // errint halves each level until it is at most 0.01 err; with err = 1e-5 it stops at err/128
    // after seven levels.
    if (errint > 0.01 * err) errint *= 0.5;
    int nNxt = 0;
    int code = 0;
    double pending = 0.0;  // halves split at this level but kept in no list
    int i = 0;
    for (; i < nCur; ++i) {  // i ends at the subinterval of a stop
      const double w = curW[i];
      const double s1 = gauss20(f, w, h);
      const double s2 = gauss20(f, w + 2.0 * h, h);
      ncalls += 40;
      const double s12 = s1 + s2;
      // Below this width bisection can no longer separate points in floating point, so the level
      // ends with code 1.
      if (1e-13 * std::max(std::abs(w), std::abs(w + 2.0 * h)) > std::abs(h)) {
        code = 1;
        pending = s12;
        break;
      }
      // Accepted when both halves together match the parent's Gauss value within errint; the 1e-35
      // floor lets a zero integrand pass.
      if (std::abs(s12 - curS[i]) < std::max(std::abs(s12) * errint, 1e-35)) {
        accepted += s12;
      } else {
        // Keeps every list at 126 entries or fewer.
        if (nNxt + 2 >= kListCap) {
          code = 2;
          pending = s12;
          break;
        }
        nxtW[nNxt] = w;
        nxtS[nNxt] = s1;
        nxtW[nNxt + 1] = w + 2.0 * h;
        nxtS[nNxt + 1] = s2;
        nNxt += 2;
      }
      if (ncalls > kCallCap) {
        code = 3;
        break;
      }
    }

    double open = 0.0;
    for (int j = 0; j < nNxt; ++j) open += nxtS[j];

    if (code != 0) {
      // Best estimate: every part not accepted, split or not. Subinterval
      // i itself is in `pending` (codes 1, 2) or already in a list (3).
      open += pending;
      for (int j = i + 1; j < nCur; ++j) open += curS[j];
      const double result = open + accepted;
      // Otherwise IERGA becomes 2, 3 or 4 for codes 1, 2 and 3, and the open total is reported as
      // the error estimate.
      if (code == 1 && nCur < 10) {
        IERGA = 0;  // an integrable singularity at a point: not an error
        return result;
      }
      IERGA = code + 1;
      io.write_record(platform::kStdout, "");
      io.write(platform::kStdout, "(2X,'>>> SUMGA. Gauss adaptive-bisection quadrature.')");
      io.write(platform::kStdout, "(2X,'XL =',ES19.12,',  XU =',ES19.12,',  TOL =',ES8.1)",
               {XL, XU, err});
      if (std::abs(result) > 1e-35) {
        io.write(platform::kStdout, "(2X,'NCALLS = ',I6,',  SUMGA =',ES20.13,',  RelErr =',ES8.1)",
                 {ncalls, result, std::abs(open) / std::abs(result)});
      } else {
        io.write(platform::kStdout, "(2X,'NCALLS = ',I6,',  SUMGA =',ES20.13,',  AbsErr =',ES8.1)",
                 {ncalls, result, std::abs(open)});
      }
      io.write(platform::kStdout, "(2X,'Number of open subintervals = ',I4,',  IERGA =',I2)",
               {nCur, IERGA});
      io.write(platform::kStdout, "(2X,'WARNING: the required accuracy has not been attained.')");
      io.write_record(platform::kStdout, "");
      return result;
    }

    // Converged when nothing stays open or the open parts are below err of the whole; otherwise
    // the split halves become the next level.
    if (nNxt == 0 || std::abs(open) < std::max(std::abs(open + accepted) * err, 1e-35)) {
      IERGA = 0;
      return open + accepted;
    }
    std::copy_n(nxtW.begin(), nNxt, curW.begin());
    std::copy_n(nxtS.begin(), nNxt, curS.begin());
    nCur = nNxt;
  }
}

// ---------------------------------------------------------------------------
void SPLINE(std::span<const double> X, std::span<const double> Y, std::span<double> A,
            std::span<double> B, std::span<double> C, std::span<double> D, int N,
            platform::Io& io) {
  // The count is checked before the sizes, so too few points stop with a message instead of
  // throwing.
  if (N < 4) {
    io.write(platform::kMessageLog,
             "(5X,'Spline interpolation cannot be performed with',I4,' points. Stop.')", {N});
    platform::stop("SPLINE. N is less than 4.");
  }
  require_size(X.size(), N, "SPLINE X");
  require_size(Y.size(), N, "SPLINE Y");
  require_size(A.size(), N, "SPLINE A");
  require_size(B.size(), N, "SPLINE B");
  require_size(C.size(), N, "SPLINE C");
  require_size(D.size(), N, "SPLINE D");
  for (int i = 1; i <= N - 1; ++i) {
    // Spacing under 1e-13 also counts as disorder, which rules out equal abscissas that would
    // divide by zero below.
    if (X[i + 1] - X[i] < 1e-13) {
      io.write_record(platform::kMessageLog, "     Spline X values not in increasing order. Stop.");
      platform::stop("SPLINE. X values not in increasing order.");
    }
  }

  // Second derivatives M(1..N) with M(1) = M(N) = 0 from the tridiagonal
  // system, i = 2..N-1:
  //   h(i-1) M(i-1) + 2 (h(i-1) + h(i)) M(i) + h(i) M(i+1)
  //     = 6 ((Y(i+1)-Y(i))/h(i) - (Y(i)-Y(i-1))/h(i-1)),
  // by forward elimination and back substitution (the matrix is strictly
  // diagonally dominant: no pivoting needed).
  std::vector<double> M(N + 1, 0.0), diag(N + 1, 0.0), rhs(N + 1, 0.0);
  // Building and forward elimination share one loop: row i is reduced by row i-1 at once, its
  // sub-diagonal h0 being row i-1's super-diagonal.
  for (int i = 2; i <= N - 1; ++i) {
    const double h0 = X[i] - X[i - 1];
    const double h1 = X[i + 1] - X[i];
    diag[i] = 2.0 * (h0 + h1);
    rhs[i] = 6.0 * ((Y[i + 1] - Y[i]) / h1 - (Y[i] - Y[i - 1]) / h0);
    if (i > 2) {
      const double m = h0 / diag[i - 1];
      diag[i] -= m * h0;
      rhs[i] -= m * rhs[i - 1];
    }
  }
  for (int i = N - 1; i >= 2; --i) {
    const double upper = (i < N - 1) ? (X[i + 1] - X[i]) * M[i + 1] : 0.0;
    M[i] = (rhs[i] - upper) / diag[i];
  }

  // Interval i as a cubic in t = x - X(i), y + b t + c t^2 + d t^3,
  // re-expanded in powers of x.
  double slopeN = 0.0;
  for (int i = 1; i <= N - 1; ++i) {
    const double h = X[i + 1] - X[i];
    const double c = 0.5 * M[i];
    const double d = (M[i + 1] - M[i]) / (6.0 * h);
    const double b = (Y[i + 1] - Y[i]) / h - h * (2.0 * M[i] + M[i + 1]) / 6.0;
    const double x0 = X[i];
    // Expansion of y + b t + c t^2 + d t^3 with t = x - x0; e.g. data on y = x give M = 0, b = 1,
    // c = d = 0, so A = 0 and B = 1 everywhere.
    A[i] = Y[i] + x0 * (-b + x0 * (c - x0 * d));
    B[i] = b + x0 * (-2.0 * c + 3.0 * d * x0);
    C[i] = c - 3.0 * d * x0;
    D[i] = d;
    // The derivative of the last cubic at X(N), so the tangent segment continues it smoothly.
    if (i == N - 1) slopeN = b + h * (2.0 * c + 3.0 * d * h);
  }
  // Beyond X(N): the tangent line of the last cubic.
  D[N] = 0.0;
  C[N] = 0.0;
  B[N] = slopeN;
  A[N] = Y[N] - X[N] * slopeN;
}

// ---------------------------------------------------------------------------
namespace {

// Density at x in [X(i), X(i+1)], linear in ln p against ln x.
double rmomx_density(std::span<const double> X, std::span<const double> PDF, int i, double x) {
  // Log-log interpolation; the 1e-35 floors keep zero abscissas or densities finite, and a
  // zero-width interval returns the left density.
  const double lx1 = std::log(std::max(X[i], 1e-35));
  const double lx2 = std::log(std::max(X[i + 1], 1e-35));
  const double p1 = std::max(PDF[i], 1e-35);
  if (std::abs(lx2 - lx1) < 1e-35) return p1;
  const double p2 = std::max(PDF[i + 1], 1e-35);
  const double lp1 = std::log(p1);
  const double slope = (std::log(p2) - lp1) / (lx2 - lx1);
  return std::exp(lp1 + slope * (std::log(x) - lx1));
}

// Integral over [x1, x2] of x^MOM p(x) for a power-law integrand through
// the end values p1 x1^MOM and p2 x2^MOM.
double rmomx_piece(double x1, double p1, double x2, double p2, int MOM) {
  // y = x^MOM p is taken as y1 (x/x1)^k with k = dy/dx, integral (y2 x2 - y1 x1)/(k + 1); e.g. MOM
  // = 0, p = x on [1, 2] gives (4 - 1)/2 = 1.5.
  const double y1 = std::max(p1 * std::pow(x1, MOM), 1e-35);
  const double y2 = std::max(p2 * std::pow(x2, MOM), 1e-35);
  const double dx = std::log(x2) - std::log(x1);
  const double dy = std::log(y2) - std::log(y1);
  if (std::abs(dx) > 1e-12 * std::abs(dy)) {
    const double b = dy / dx + 1.0;
    if (std::abs(b) > 1e-12) return (y2 * x2 - y1 * x1) / b;
    // k = -1: y is proportional to 1/x, integral y1 x1 ln(x2/x1).
    return dx * y1 * x1;
  }
  return (x2 - x1) * 0.5 * (y1 + y2);
}

}  // namespace

double RMOMX(std::span<const double> X, std::span<const double> PDF, double XLOW, double XUP,
             int N, int MOM, platform::Io& io) {
  require_size(X.size(), N, "RMOMX X");
  require_size(PDF.size(), N, "RMOMX PDF");
  if (X[1] < 0.0 || PDF[1] < 0.0) {
    io.write_list(platform::kMessageLog, {"X(1),PDF(1) =", X[1], PDF[1]});
    platform::stop("RMOMX. Error code 2.");
  }
  for (int i = 2; i <= N; ++i) {
    if (X[i] < 0.0 || PDF[i] < 0.0) {
      io.write_list(platform::kMessageLog, {"I,X(I),PDF(I) =", i, X[i], PDF[i]});
      platform::stop("RMOMX. Error code 3.");
    }
    if (X[i] < X[i - 1]) platform::stop("RMOMX. Error code 4.");
  }

  const double xl = std::max({X[1], XLOW, 1e-35});
  const double xu = std::min(X[N], XUP);
  // An empty clipped range, such as XLOW above X[N], warns and returns 0 instead of stopping.
  if (xl >= xu) {
    io.write_record(platform::kMessageLog, " WARNING: XLOW is greater than XUP in RMOMX.");
    io.write_list(platform::kMessageLog, {"XLOW =", xl, ",   XUP =", xu});
    return 0.0;
  }

  int il = 1;
  int iu = N - 1;
  // il and iu become the last intervals starting strictly below xl and xu, the intervals
  // containing them.
  for (int i = 1; i <= N - 1; ++i) {
    if (X[i] < xl) il = i;
  }
  for (int i = 1; i <= N - 1; ++i) {
    if (X[i] < xu) iu = i;
  }

  const double pl = rmomx_density(X, PDF, il, xl);
  const double pu = rmomx_density(X, PDF, iu, xu);
  // Otherwise a partial first piece, whole middle intervals and a partial last piece are summed.
  if (il == iu) return rmomx_piece(xl, pl, xu, pu, MOM);

  double sum = rmomx_piece(xl, pl, X[il + 1], std::max(PDF[il + 1], 1e-35), MOM);
  for (int i = il + 1; i <= iu - 1; ++i) {
    sum += rmomx_piece(X[i], std::max(PDF[i], 1e-35), X[i + 1], std::max(PDF[i + 1], 1e-35), MOM);
  }
  sum += rmomx_piece(X[iu], std::max(PDF[iu], 1e-35), xu, pu, MOM);
  return sum;
}

// ---------------------------------------------------------------------------
void HALTMSG(platform::Io& io, std::string_view text) {
  // The same blank-prefixed line goes to both channels before the silent stop.
  std::string line = " ";
  line += text;
  io.write_record(platform::kMessageLog, line);
  io.write_record(platform::kStdout, line);
  platform::stop_silent();
}

}  // namespace engine
