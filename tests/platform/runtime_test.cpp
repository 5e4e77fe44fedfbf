// Floating-point mode and the clocks.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fpmode.h"

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
// Built only for x86-64 and AArch64, where the mode is observed through a subnormal product.
TEST(FpMode, FlushToZeroHoldsInTheTestMain) {
  platform::set_flush_to_zero();
  EXPECT_TRUE(platform::flush_to_zero_is_set());
  volatile double small = 1e-300;
  // 1e-300 * 1e-10 is 1e-310, below the smallest normal double (about 2.2e-308), so with
  // flush-to-zero it becomes 0; volatile stops the compiler folding it at build time.
  volatile double product = small * 1e-10;  // would be a denormal
  EXPECT_EQ(product, 0.0);
}
#endif

TEST(SystemClock, DateAndTimeInRange) {
  platform::SystemClock clock;
  platform::LocalTime t;
  ASSERT_TRUE(clock.now(t));
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  // Up to 60 allows a leap second.
  EXPECT_LE(t.second, 60);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LE(t.millisecond, 999);
}

TEST(SystemClock, CpuTimeNeverGoesBack) {
  platform::SystemClock clock;
  const float a = clock.cpu_seconds();
  volatile double sink = 0;
  // The volatile sink keeps the loop from being optimised away so some CPU time passes; b >= a
  // still holds if the clock does not tick.
  for (int i = 0; i < 1000000; ++i) sink = sink + i * 0.5;
  const float b = clock.cpu_seconds();
  EXPECT_GE(a, 0.0f);
  EXPECT_GE(b, a);
}

}  // namespace
