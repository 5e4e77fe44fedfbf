// UNIRAND against a direct 64-bit evaluation of the two congruential
// streams (L'Ecuyer 1988: a1 = 40014, m1 = 2147483563; a2 = 40692,
// m2 = 2147483399).
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/rng.h"

namespace {

TEST(Unirand, FirstStepFromOneOne) {
  // The generator's own worked example.
  engine::RngSeeds s{1, 1};
  const double u = engine::UNIRAND(s);
  EXPECT_EQ(s.Seed1, 40014);
  EXPECT_EQ(s.Seed2, 40692);
  EXPECT_EQ(u, (-678 + 2147483562) * 4.656613057391769e-10);
  EXPECT_LT(u, 1.0);
}

TEST(Unirand, MatchesDirect64BitEvaluation) {
  const std::int64_t m1 = 2147483563, m2 = 2147483399;
  struct Start {
    std::int32_t s1, s2;
  };
  // Including the smallest and largest valid states, a first seed above
  // its modulus that reduces to a valid state (1), and the largest seeds the
  // input accepts (2^31 - 1, the largest products of a step).
  const Start starts[] = {{1, 1},          {2147483562, 2147483398}, {12345, 54321},          {1, 2147483398},
                          {2147483562, 1}, {2147483564, 777},        {2147483647, 2147483647}};
  for (const Start& st : starts) {
    engine::RngSeeds s{st.s1, st.s2};
    std::int64_t x1 = st.s1 % m1, x2 = st.s2 % m2;
    bool ok = true;
    for (int i = 0; i < 1000000 && ok; ++i) {
      const double u = engine::UNIRAND(s);
      x1 = 40014 * x1 % m1;
      x2 = 40692 * x2 % m2;
      std::int64_t z = x1 - x2;
      if (z < 1) z += 2147483562;
      ok = s.Seed1 == x1 && s.Seed2 == x2 && u == z * 4.656613057391769e-10 && u > 0.0 && u < 1.0;
      if (!ok) ADD_FAILURE() << "start " << st.s1 << "," << st.s2 << " differs at step " << i + 1;
    }
  }
}

}  // namespace
