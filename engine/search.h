// The interval search over an ascending 1-based table, in its two tie
// rules: upper_closed_interval finds the i with x in (X(i), X(i+1)],
// lower_closed_interval the i with x in [X(i), X(i+1)). Every table search
// of the code base is one of these two, so that ties and end clamps live
// here alone.
//
// Both search the points X(lo..hi) (hi > lo; lo = 1 and hi = N for a whole
// table of N points, or a guide's bracket) by bisection, and return an
// interval i in lo..hi-1. The ends are clamped to the first and the last
// interval: a value below the range, or NaN, gives lo; a value above it
// gives hi-1. hi <= lo + 1 returns lo without reading the table. The
// continued_ forms search a whole table X(1..N) with another end rule: a
// value above X(N) (or at it, for the lower-closed rule) gives N, the
// straight continuation of a spline beyond its last point.
//
// X is anything that yields the point of index i as X[i] (a pointer, span,
// array or vector holding element 0 unused) or as X(i) (an accessor into a
// larger table, e.g. [&](int k) { return t.cum(M, j, k); }). The helpers
// inline into the samplers; they allocate nothing and draw no random
// numbers.
#pragma once

#include <type_traits>

namespace engine {

// Point i of a table given as an array or as an accessor.
template <class Table>
constexpr double table_point(const Table& X, int i) {
  if constexpr (std::is_invocable_v<const Table&, int>) {
    return X(i);
  } else {
    return X[i];
  }
}

// The i in lo..hi-1 with X(i) < x <= X(i+1). Among equal points the
// interval below the first of them: x equal to the run X(j) = ... = X(k)
// gives j-1. x <= X(lo+1) gives lo, x > X(hi-1) gives hi-1.
template <class Table>
constexpr int upper_closed_interval(const Table& X, int lo, int hi, double x) {
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (x > table_point(X, mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The i in lo..hi-1 with X(i) <= x < X(i+1). Among equal points the
// interval above the last of them: x equal to the run X(j) = ... = X(k)
// gives k. x < X(lo+1) gives lo, x >= X(hi-1) gives hi-1.
template <class Table>
constexpr int lower_closed_interval(const Table& X, int lo, int hi, double x) {
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (x >= table_point(X, mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// upper_closed_interval on X(1..N), but N for x > X(N).
template <class Table>
constexpr int continued_upper_interval(const Table& X, int N, double x) {
  return x > table_point(X, N) ? N : upper_closed_interval(X, 1, N, x);
}

// lower_closed_interval on X(1..N), but N for x >= X(N).
template <class Table>
constexpr int continued_lower_interval(const Table& X, int N, double x) {
  return x >= table_point(X, N) ? N : lower_closed_interval(X, 1, N, x);
}

}  // namespace engine
