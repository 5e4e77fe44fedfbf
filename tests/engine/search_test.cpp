// The two interval searches: tie rule and end clamps on small tables with
// repeated points, guide brackets, and a seeded property check against the
// standard library's lower_bound/upper_bound.
#include "engine/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

using engine::continued_lower_interval;
using engine::continued_upper_interval;
using engine::lower_closed_interval;
using engine::upper_closed_interval;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* what;
  double x;
  int upper;  // i with x in (X(i), X(i+1)]
  int lower;  // i with x in [X(i), X(i+1))
};

TEST(IntervalSearch, TiesAndBothEndsOfAWholeTable) {
  // 1-based, element 0 unused; a triple point inside.
  const std::array<double, 7> X{-99.0, 1.0, 2.0, 2.0, 2.0, 3.0, 5.0};
  const Case cases[] = {
      {"below X(1)", 0.0, 1, 1},
      {"at X(1)", 1.0, 1, 1},
      {"inside the first interval", 1.5, 1, 1},
      {"at the triple point: below its first, above its last", 2.0, 1, 4},
      {"between the triple point and X(5)", 2.5, 4, 4},
      {"at a single inner point", 3.0, 4, 5},
      {"inside the last interval", 4.0, 5, 5},
      {"at X(N)", 5.0, 5, 5},
      {"above X(N)", 6.0, 5, 5},
      {"+infinity", std::numeric_limits<double>::infinity(), 5, 5},
      {"-infinity", -std::numeric_limits<double>::infinity(), 1, 1},
      {"NaN", kNaN, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upper_closed_interval(X, 1, 6, c.x), c.upper) << c.what;
    EXPECT_EQ(lower_closed_interval(X, 1, 6, c.x), c.lower) << c.what;
    // The same through a pointer and through an accessor.
    EXPECT_EQ(upper_closed_interval(X.data(), 1, 6, c.x), c.upper) << c.what;
    EXPECT_EQ(lower_closed_interval([&](int k) { return X[k]; }, 1, 6, c.x), c.lower) << c.what;
  }
}

TEST(IntervalSearch, RepeatedEndPointsStayInsideTheTable) {
  // Equal first two and last two points: the tie rule would point outside
  // the table; the end clamp keeps the first and the last interval.
  const std::vector<double> X{-99.0, 0.0, 0.0, 1.0, 2.0, 2.0};
  const Case cases[] = {
      {"below", -1.0, 1, 1},
      {"at the repeated first point", 0.0, 1, 2},
      {"inner point", 1.0, 2, 3},
      {"at the repeated last point", 2.0, 3, 4},
      {"above", 3.0, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upper_closed_interval(X, 1, 5, c.x), c.upper) << c.what;
    EXPECT_EQ(lower_closed_interval(X, 1, 5, c.x), c.lower) << c.what;
  }
}

TEST(IntervalSearch, GuideBracketAndDegenerateRanges) {
  const std::array<double, 9> X{-99.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
  // Searching X(3..6) only: values outside it give its first or last interval.
  EXPECT_EQ(upper_closed_interval(X, 3, 6, 0.0), 3);
  EXPECT_EQ(upper_closed_interval(X, 3, 6, 4.0), 3);
  EXPECT_EQ(upper_closed_interval(X, 3, 6, 4.5), 4);
  EXPECT_EQ(upper_closed_interval(X, 3, 6, 99.0), 5);
  EXPECT_EQ(lower_closed_interval(X, 3, 6, 0.0), 3);
  EXPECT_EQ(lower_closed_interval(X, 3, 6, 4.0), 4);
  EXPECT_EQ(lower_closed_interval(X, 3, 6, 5.0), 5);
  EXPECT_EQ(lower_closed_interval(X, 3, 6, 99.0), 5);
  // One interval, one point or an empty range: lo, and nothing is read.
  int reads = 0;
  auto counted = [&](int k) {
    ++reads;
    return X[k];
  };
  for (int hi : {2, 1, 0}) {
    EXPECT_EQ(upper_closed_interval(counted, 1, hi, 5.0), 1) << hi;
    EXPECT_EQ(lower_closed_interval(counted, 1, hi, 5.0), 1) << hi;
  }
  EXPECT_EQ(reads, 0);
}

TEST(IntervalSearch, ContinuedFormsGiveNBeyondTheLastPoint) {
  // N = 4 points, the last one repeated: above X(N) (upper-closed rule) or
  // at it (lower-closed rule) the interval is N itself; elsewhere the
  // searches of the whole table.
  const std::array<double, 5> X{-99.0, 1.0, 2.0, 3.0, 3.0};
  const Case cases[] = {
      {"-infinity", -std::numeric_limits<double>::infinity(), 1, 1},
      {"below X(1)", 0.0, 1, 1},
      {"at X(1)", 1.0, 1, 1},
      {"at an inner point", 2.0, 1, 2},
      {"inside the last interval", 2.5, 2, 2},
      {"at the repeated X(N)", 3.0, 2, 4},
      {"just above X(N)", std::nextafter(3.0, 4.0), 4, 4},
      {"+infinity", std::numeric_limits<double>::infinity(), 4, 4},
      {"NaN", kNaN, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(continued_upper_interval(X, 4, c.x), c.upper) << c.what;
    EXPECT_EQ(continued_lower_interval(X, 4, c.x), c.lower) << c.what;
    EXPECT_EQ(continued_upper_interval([&](int k) { return X[static_cast<std::size_t>(k)]; }, 4, c.x),
              c.upper)
        << c.what;
    EXPECT_EQ(continued_lower_interval(X.data(), 4, c.x), c.lower) << c.what;
  }
}

TEST(IntervalSearch, AgreesWithTheStandardBoundsOnRandomTablesWithTies) {
  // Reference: with k the first index of X(lo..hi) holding a point >= x
  // (std::lower_bound) or > x (std::upper_bound), the interval is k - 1,
  // clamped to lo..hi-1.
  std::mt19937_64 rng(20250118);
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = 2 + static_cast<int>(rng() % 40);
    std::vector<double> X(static_cast<std::size_t>(n) + 1, -1e300);
    // Few distinct values, so that runs of equal points are common.
    for (int i = 1; i <= n; ++i) X[static_cast<std::size_t>(i)] = static_cast<double>(rng() % 12);
    std::sort(X.begin() + 1, X.end());
    const int lo = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(n - 1));
    const int hi = lo + 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(n - lo));
    const std::span<const double> range(X.data() + lo, static_cast<std::size_t>(hi - lo + 1));
    for (int q = 0; q < 30; ++q) {
      // Table values, half-way values and values beyond both ends.
      const double x = static_cast<double>(rng() % 28) * 0.5 - 1.0;
      const auto clamp = [&](std::ptrdiff_t k) {
        return std::clamp(lo + static_cast<int>(k) - 1, lo, hi - 1);
      };
      const int want_upper = clamp(std::lower_bound(range.begin(), range.end(), x) - range.begin());
      const int want_lower = clamp(std::upper_bound(range.begin(), range.end(), x) - range.begin());
      ASSERT_EQ(upper_closed_interval(X, lo, hi, x), want_upper)
          << "n " << n << " lo " << lo << " hi " << hi << " x " << x;
      ASSERT_EQ(lower_closed_interval(X, lo, hi, x), want_lower)
          << "n " << n << " lo " << lo << " hi " << hi << " x " << x;
    }
  }
}

}  // namespace
