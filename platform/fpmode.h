// Floating-point mode of the whole run: flush-to-zero and
// denormals-are-zero, set once at the start of each program and test main.
#pragma once

namespace platform {
void set_flush_to_zero();
// True when both flags are set in the current thread's control register.
bool flush_to_zero_is_set();
}  // namespace platform
