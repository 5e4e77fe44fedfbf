// Numerical tools used while the physics tables are built: moments of a
// piecewise-linear table (RLMOM), adaptive Gauss quadrature (SUMGA),
// natural cubic splines (SPLINE), moments of a tabulated density with
// power-law interpolation (RMOMX), and the message-and-stop of fatal table
// errors (HALTMSG). None of them runs on the transport hot path.
//
// Arrays are 1-based as the tables number them: a table of N points is a
// span of at least N+1 elements whose element 0 is unused.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform {
class Io;
}

namespace engine {

// Non-owning reference to a callable double(double): lets the table
// builders take lambdas, function objects or plain functions without a
// template in every signature and without allocating. The referenced
// callable must outlive the call it is passed to.
class RealFunction {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, RealFunction> &&
             std::is_invocable_r_v<double, F&, double>)
  RealFunction(F&& f) noexcept {  // NOLINT: implicit by design
    if constexpr (std::is_convertible_v<F&&, double (*)(double)>) {
      fn_ = static_cast<double (*)(double)>(f);
      call_ = [](const RealFunction& self, double x) { return self.fn_(x); };
    } else {
      obj_ = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
      call_ = [](const RealFunction& self, double x) -> double {
        return (*static_cast<std::remove_reference_t<F>*>(self.obj_))(x);
      };
    }
  }
  double operator()(double x) const { return call_(*this, x); }

 private:
  void* obj_ = nullptr;
  double (*fn_)(double) = nullptr;
  double (*call_)(const RealFunction&, double) = nullptr;
};

// RLMOM: integral from X(1) to min(XC, X(N)) of x^MOM F(x) dx, with F linear
// between the points (a step where two abscissas coincide). MOM = -1 uses
// the logarithmic form; any MOM >= -1 is supported (callers use -1, 0, 1).
// X(1..N) non-negative and non-decreasing, else a stop:
// "RLMOM. Error code 2." (X(1) < 0), "... 3." (X(i) < 0), "... 4." (X(i) <
// X(i-1)). XC < X(1) gives 0. Draws no random numbers.
double RLMOM(std::span<const double> X, std::span<const double> F, double XC, int N, int MOM);

// SUMGA: integral of `f` from XL to XU by 20-point Gauss-Legendre with
// adaptive bisection, to the relative tolerance min(max(TOL, 1e-13), 1e-5).
// IERGA (out): 0 when the tolerance was met (or when the subintervals
// became too small while fewer than 10 were open, a singular end point);
// otherwise 1 + the stop code (1 subintervals too small, 2 more than 126
// open subintervals, 3 more than 1,000,000 integrand calls), in which case
// the best estimate is returned and a warning block is written on the
// console (channel 6). Allocates nothing.
double SUMGA(RealFunction f, double XL, double XU, double TOL, platform::Io& io, int& IERGA);
double SUMGA(RealFunction f, double XL, double XU, double TOL, platform::Io& io);

// SPLINE: coefficients of the natural cubic spline through (X(i), Y(i)),
// i = 1..N, stored as a power series in x itself: on [X(i), X(i+1)],
// S(x) = A(i) + x*(B(i) + x*(C(i) + x*D(i))), i = 1..N-1; index N holds the
// straight-line continuation beyond X(N) (C(N) = D(N) = 0). Outputs A, B, C,
// D need N+1 elements. Errors (line on the message log, then stop):
// N < 4 "SPLINE. N is less than 4."; X(i+1) - X(i) < 1e-13 "SPLINE. X
// values not in increasing order.".
void SPLINE(std::span<const double> X, std::span<const double> Y, std::span<double> A,
            std::span<double> B, std::span<double> C, std::span<double> D, int N,
            platform::Io& io);

// RMOMX: integral from XLOW to XUP (clipped to the table) of x^MOM p(x) dx,
// where p is the tabulated density PDF(1..N) at X(1..N), interpolated
// linearly in ln p against ln x. Invalid tables stop after a line on the
// message log ("RMOMX. Error code 2/3/4."); an empty range writes a warning
// on the message log and returns 0.
double RMOMX(std::span<const double> X, std::span<const double> PDF, double XLOW, double XUP,
             int N, int MOM, platform::Io& io);

// HALTMSG: writes `text` as a line beginning with a blank on the message
// log (26), then on the console (6), and stops without further text.
[[noreturn]] void HALTMSG(platform::Io& io, std::string_view text);

}  // namespace engine
