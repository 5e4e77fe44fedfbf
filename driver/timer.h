// The run's timers: real and CPU time since the last reset, plus the times
// of the earlier run after a restart, and the date text of the start and end
// banners. The clock is the run's (a fake one in tests).
#pragma once

#include <array>
#include <string>

#include "platform/clock.h"
#include "platform/io.h"

namespace driver {

// The timer state behind walltime and cputime.
struct TimerState {
  // Last reading of the local date and time: year, month, day, minutes from
  // UTC, hour, minute, second, millisecond (indices 0..7).
  std::array<int, 8> clock{};
  double last_hour = 0.0;       // hour of the previous reading (midnight wrap)
  double day_offset = 0.0;      // 86400 s per midnight passed since the reset
  double reference_time = 0.0;  // s since local midnight at the reset
  float cpu_reference = 0.0f;   // process CPU time at the reset, s
  double real_offset = 0.0;     // real time of the earlier run (restart), s
  double cpu_offset = 0.0;      // CPU time of the earlier run (restart), s
};

// treset: takes the reference times from the clock and clears the day and
// restart offsets. A failed CPU clock: two error lines on standard output.
void treset(TimerState& s, platform::Clock& clock, platform::Io& io);
// Real time in s since the last treset, plus the restart offset; counts a
// midnight passed since the previous reading. A failed clock reading keeps
// the previous one.
double walltime(TimerState& s, platform::Clock& clock);
// CPU time in s since the last treset (in 32-bit precision), plus the
// restart offset. A failed CPU clock: two error lines on standard output.
double cputime(const TimerState& s, platform::Clock& clock, platform::Io& io);
// "dd Mon yyyy  hh:mm:ss" of the local time now, in a 100-character field.
std::string date_field(platform::Clock& clock);

}  // namespace driver
