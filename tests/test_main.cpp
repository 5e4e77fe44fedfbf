// Shared main of every test executable: the floating-point mode of the
// programs (flush-to-zero, denormals-are-zero) holds for the tests too.
#include <gtest/gtest.h>

#include "platform/fpmode.h"

int main(int argc, char** argv) {
  platform::set_flush_to_zero();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
