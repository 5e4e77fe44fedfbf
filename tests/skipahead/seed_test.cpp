// Tests of the seed skip-ahead routine: against the C++ standard library's
// minimal-standard generators, single stepping, exact 128-bit arithmetic and
// the simulator's own generator, plus the handling of inputs outside the
// routine's intended range.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/rng.h"
#include "skipahead/kandrel.h"
#include "skipahead/seed.h"

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr std::int32_t kMersenne = 2147483647;  // 2^31 - 1, prime
constexpr std::int32_t kM1 = 2147483563;        // UNIRAND stream 1, prime
constexpr std::int32_t kM2 = 2147483399;        // UNIRAND stream 2, prime

// Exact reference: x * a^e mod m with 128-bit products; any a, x (reduced
// into 0..m-1 first).
std::int32_t exact(std::int64_t a, std::int64_t m, u64 e, std::int64_t x) {
  const auto mod = [m](std::int64_t v) { return static_cast<u64>(((v % m) + m) % m); };
  u128 r = 1 % static_cast<u128>(m);
  u128 b = mod(a);
  for (; e != 0; e >>= 1) {
    if (e & 1) r = r * b % static_cast<u128>(m);
    b = b * b % static_cast<u128>(m);
  }
  return static_cast<std::int32_t>(r * mod(x) % static_cast<u128>(m));
}

// Reference for mode 1 with any k: a^(10^k) by raising to the tenth power
// k times, exact for every a and m.
std::int32_t exact_pow10(std::int64_t a, std::int64_t m, int k, std::int64_t x) {
  std::int64_t b = ((a % m) + m) % m;
  for (int i = 0; i < k; ++i) b = exact(b, m, 10, 1);
  return exact(b, m, 1, x);
}

std::int32_t skip(std::int32_t a, std::int32_t m, std::int32_t mode, std::int32_t n, std::int32_t x) {
  skipahead::seed(a, m, mode, n, x);
  return x;
}

struct Generator {
  const char* name;
  std::int32_t a, m;
};
// The generators the property checks run over: minimal standard, its
// successor, the simulator's two streams, and a multiplier and states near
// the largest modulus.
const Generator kGenerators[] = {
    {"minstd_rand0", 16807, kMersenne},
    {"minstd_rand", 48271, kMersenne},
    {"UNIRAND stream 1", 40014, kM1},
    {"UNIRAND stream 2", 40692, kM2},
    {"a = m - 2", kMersenne - 2, kMersenne},
    {"small prime modulus", 3, 31},
};

// Reference: the C++ standard fixes the 10000th value of both generators
// seeded with 1 ([rand.predef]).
TEST(Seed, TenThousandStepsMatchTheStandardLibraryGenerators) {
  std::minstd_rand0 g0;  // 16807, default seed 1
  g0.discard(9999);
  const auto v0 = static_cast<std::int32_t>(g0());
  std::minstd_rand g1;  // 48271, default seed 1
  g1.discard(9999);
  const auto v1 = static_cast<std::int32_t>(g1());
  EXPECT_EQ(v0, 1043618065);
  EXPECT_EQ(v1, 399268537);

  EXPECT_EQ(skip(16807, kMersenne, 2, 10000, 1), v0);
  EXPECT_EQ(skip(16807, kMersenne, 1, 4, 1), v0);
  EXPECT_EQ(skip(48271, kMersenne, 0, 10000, 1), v1);
  EXPECT_EQ(skip(48271, kMersenne, 1, 4, 1), v1);

  std::int32_t x = 1;
  seed(48271, kMersenne, 1, -4, &x);  // through the C entry point
  EXPECT_EQ(x, v1);
}

// Reference: n single steps x := a*x mod m in 64-bit arithmetic.
TEST(Seed, SkipByNEqualsNSingleSteps) {
  std::mt19937 rng(20240612);
  for (const Generator& g : kGenerators) {
    SCOPED_TRACE(g.name);
    for (int trial = 0; trial < 20; ++trial) {
      const auto n = static_cast<std::int32_t>(rng() % 2000);
      const auto x0 = static_cast<std::int32_t>(1 + rng() % static_cast<u64>(g.m - 1));
      u64 v = static_cast<u64>(x0);
      for (std::int32_t i = 0; i < n; ++i) v = v * static_cast<u64>(g.a) % static_cast<u64>(g.m);
      EXPECT_EQ(skip(g.a, g.m, 2, n, x0), static_cast<std::int32_t>(v)) << "n=" << n << " x=" << x0;
      EXPECT_EQ(skip(g.a, g.m, 2, -n, x0), static_cast<std::int32_t>(v)) << "negative n=" << -n;
    }
  }
}

// Reference: the simulator's UNIRAND advances its two words by these very
// generators; n draws must equal one skip of n on each word.
TEST(Seed, SkipMatchesDrawsOfTheSimulatorsGenerator) {
  engine::RngSeeds s{};
  const engine::RngSeeds start = s;
  const std::int32_t n = 4321;
  for (std::int32_t i = 0; i < n; ++i) engine::UNIRAND(s);
  EXPECT_EQ(skip(40014, kM1, 2, n, start.Seed1), s.Seed1);
  EXPECT_EQ(skip(40692, kM2, 2, n, start.Seed2), s.Seed2);
}

// The routine's own edge cases: one step, no step, powers of ten, the
// thousandfold 10^9 skip, and a count of -n.
TEST(Seed, ModesAndCountsFromTheRoutinesDefinition) {
  const std::int32_t a = 40014, m = kM1, x = 123456789;
  const std::int32_t one_step = static_cast<std::int32_t>(static_cast<u64>(a) * x % m);
  EXPECT_EQ(skip(a, m, 2, 1, x), one_step);
  EXPECT_EQ(skip(a, m, -7, 1, x), one_step) << "any mode other than 1 counts steps";
  EXPECT_EQ(skip(a, m, 2, 0, x), x);
  EXPECT_EQ(skip(a, m, 1, 0, x), one_step) << "10^0 = 1 step";
  EXPECT_EQ(skip(a, m, 1, 3, x), skip(a, m, 2, 1000, x));
  EXPECT_EQ(skip(a, m, 1, -3, x), skip(a, m, 1, 3, x));

  std::int32_t thousand = x;
  for (int i = 0; i < 1000; ++i) skipahead::seed(a, m, 1, 9, thousand);
  EXPECT_EQ(skip(a, m, 1, 12, x), thousand) << "10^12 = 1000 * 10^9";
}

// Mode 1 with n is mode 0 with 10^n, for every 10^n that fits a count.
TEST(Seed, ModeOneEqualsStepCountTenToTheN) {
  std::int32_t p = 1;
  for (std::int32_t k = 0; k <= 9; ++k) {
    if (k > 0) p *= 10;
    for (const Generator& g : kGenerators) {
      EXPECT_EQ(skip(g.a, g.m, 1, k, 987654 % g.m + 1), skip(g.a, g.m, 0, p, 987654 % g.m + 1))
          << g.name << " k=" << k;
    }
  }
}

TEST(Seed, SkipsCompose) {
  std::mt19937 rng(7);
  for (const Generator& g : kGenerators) {
    SCOPED_TRACE(g.name);
    for (int trial = 0; trial < 20; ++trial) {
      const auto i = static_cast<std::int32_t>(rng() % 1000000000u);
      const auto j = static_cast<std::int32_t>(rng() % 1000000000u);
      const auto x0 = static_cast<std::int32_t>(1 + rng() % static_cast<u64>(g.m - 1));
      EXPECT_EQ(skip(g.a, g.m, 2, j, skip(g.a, g.m, 2, i, x0)), skip(g.a, g.m, 2, i + j, x0));
    }
    // 10^15 steps as 10^14 ten times.
    std::int32_t x = 17;
    for (int k = 0; k < 10; ++k) skipahead::seed(g.a, g.m, 1, 14, x);
    EXPECT_EQ(skip(g.a, g.m, 1, 15, 17), x);
  }
}

// Reference: 128-bit modular exponentiation, for counts up to 2^31 - 1 and
// every power of ten up to 10^18, from random states and from states at the
// ends of the range.
TEST(Seed, FarSkipsAgreeWithExact128BitArithmetic) {
  std::mt19937 rng(99);
  for (const Generator& g : kGenerators) {
    SCOPED_TRACE(g.name);
    const std::int32_t states[] = {1, 2, g.m - 1, g.m - 2,
                                   static_cast<std::int32_t>(1 + rng() % static_cast<u64>(g.m - 1))};
    for (const std::int32_t x0 : states) {
      for (int trial = 0; trial < 10; ++trial) {
        const auto n = static_cast<std::int32_t>(rng() & 0x7fffffffu);
        EXPECT_EQ(skip(g.a, g.m, 2, n, x0), exact(g.a, g.m, static_cast<u64>(n), x0)) << "n=" << n;
      }
      EXPECT_EQ(skip(g.a, g.m, 2, INT_MAX, x0), exact(g.a, g.m, INT_MAX, x0));
      u64 p = 1;
      for (std::int32_t k = 0; k <= 18; ++k, p *= 10) {
        EXPECT_EQ(skip(g.a, g.m, 1, k, x0), exact(g.a, g.m, p, x0)) << "10^" << k;
      }
    }
  }
}

// multmod's halving loop and Schrage step against 128-bit products, at the
// 32768 boundary of the halved operand and at the largest modulus.
TEST(Multmod, AgreesWithExactProducts) {
  std::mt19937 rng(5);
  const std::int32_t moduli[] = {2, 3, 32768, 32769, 65537, kM2, kM1, kMersenne};
  for (const std::int32_t m : moduli) {
    std::vector<std::int32_t> values = {0, 1, 2, m - 1, m - 2, m / 2, 32767 % m, 32768 % m, 32769 % m};
    for (int i = 0; i < 30; ++i) values.push_back(static_cast<std::int32_t>(rng() % static_cast<u64>(m)));
    for (const std::int32_t s : values) {
      for (const std::int32_t t : values) {
        ASSERT_EQ(skipahead::multmod(s, t, m), exact(s, m, 1, t)) << "s=" << s << " t=" << t << " m=" << m;
      }
    }
  }
}

// ----- Inputs outside the intended range -----

TEST(SeedOutsideRange, StateOrBaseReducingToZeroGivesZero) {
  struct Case {
    const char* what;
    std::int32_t a, m, mode, n, x, want;
  };
  const Case cases[] = {
      {"state 0", 16807, kMersenne, 2, 5, 0, 0},
      {"state m", 16807, kMersenne, 2, 5, kMersenne, 0},
      {"state -m", 40014, kM1, 1, 3, -kM1, 0},
      {"state 0, no step", 16807, kMersenne, 2, 0, 0, 0},
      {"base 0", 0, kMersenne, 2, 5, 77, 0},
      {"base m", 31, 31, 1, 2, 5, 0},
      {"base 0, no step keeps x", 0, kMersenne, 2, 0, 77, 77},
      {"base 0, mode 1 beyond 18", 0, kM2, 1, 40, 77, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skip(c.a, c.m, c.mode, c.n, c.x), c.want) << c.what;
  }
}

TEST(SeedOutsideRange, ModulusBelowTwoLeavesStateUnchanged) {
  for (const std::int32_t m : {1, 0, -1, INT_MIN}) {
    EXPECT_EQ(skip(16807, m, 2, 10, 12345), 12345) << "m=" << m;
    EXPECT_EQ(skip(16807, m, 1, 30, -8), -8) << "m=" << m;
  }
}

TEST(SeedOutsideRange, MultiplierAndStateAreTakenModuloM) {
  // The same generator as (16807, 2^31 - 1) written with a and x shifted by
  // multiples of m, or negative, gives the exact residue.
  struct Case {
    std::int64_t a, x;
  };
  const Case cases[] = {{-kMersenne + 16807, 1}, {16807, -kMersenne + 1}, {-2, -3}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(skip(static_cast<std::int32_t>(c.a), kM1, 2, 1000, static_cast<std::int32_t>(c.x)),
              exact(c.a, kM1, 1000, c.x))
        << "a=" << c.a << " x=" << c.x;
  }
}

TEST(SeedOutsideRange, MostNegativeCountIsTwoToThe31) {
  for (const Generator& g : kGenerators) {
    EXPECT_EQ(skip(g.a, g.m, 2, INT_MIN, 3), exact(g.a, g.m, u64{1} << 31, 3)) << g.name;
  }
  // Mode 1 with |n| = 2^31: for a prime modulus Fermat gives
  // a^(10^k) = a^(10^k mod (m - 1)).
  const u64 k = u64{1} << 31;
  const std::int32_t e = exact(10, kMersenne - 1, k, 1);
  EXPECT_EQ(skip(16807, kMersenne, 1, INT_MIN, 3), exact(16807, kMersenne, static_cast<u64>(e), 3));
}

// Mode 1 beyond 10^18 is computed exactly, also for composite moduli and
// multipliers sharing a factor with m, where no inverse exists.
TEST(SeedOutsideRange, ModeOneBeyondEighteenIsExact) {
  struct Case {
    const char* what;
    std::int32_t a, m;
  };
  const Case cases[] = {
      {"minstd_rand", 48271, kMersenne},
      {"UNIRAND stream 1", 40014, kM1},
      {"UNIRAND stream 2", 40692, kM2},
      {"composite m, coprime a", 7, 1000000},
      {"composite m, a shares 2 and 5", 10, 1000000},
      {"m = 2^31 - 2, a even", 4, kMersenne - 1},
      {"m = 2^30", 6, 1 << 30},
      {"m = 2", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int32_t x0 = 3 % c.m == 0 ? 1 : 3;
    EXPECT_EQ(skip(c.a, c.m, 1, 19, x0), exact(c.a, c.m, 10000000000000000000ull, x0)) << "10^19 fits 64 bits";
    for (const int k : {19, 20, 25, 37, 64}) {
      EXPECT_EQ(skip(c.a, c.m, 1, k, x0), exact_pow10(c.a, c.m, k, x0)) << "10^" << k;
      EXPECT_EQ(skip(c.a, c.m, 1, -k, x0), exact_pow10(c.a, c.m, k, x0)) << "10^" << k;
    }
    // The reduced exponent agrees with the two-stage path where both apply.
    std::int32_t x = x0;
    for (int i = 0; i < 10; ++i) skipahead::seed(c.a, c.m, 1, 18, x);
    EXPECT_EQ(skip(c.a, c.m, 1, 19, x0), x);
  }
}

TEST(Totient, KnownValues) {
  struct Case {
    std::int32_t m, phi;
  };
  // Reference: phi(p) = p - 1 for the primes; 10^6 = 2^6 5^6;
  // 2^31 - 2 = 2 * 3^2 * 7 * 11 * 31 * 151 * 331.
  const Case cases[] = {{1, 1},          {2, 1},          {12, 4},           {1 << 30, 1 << 29}, {1000000, 400000},
                        {kM1, kM1 - 1}, {kM2, kM2 - 1}, {kMersenne, kMersenne - 1}, {kMersenne - 1, 534600000}};
  for (const Case& c : cases) EXPECT_EQ(skipahead::totient(c.m), c.phi) << "m=" << c.m;
}

TEST(SeedCEntry, NullStateIsIgnoredAndResultsMatch) {
  seed(16807, kMersenne, 2, 10, nullptr);  // must not crash
  std::int32_t x = 42;
  seed(40692, kM2, 1, 7, &x);
  EXPECT_EQ(x, skip(40692, kM2, 1, 7, 42));
}

}  // namespace
