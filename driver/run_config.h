// Settings of the CONFIG section with the run-control state that goes with
// them, and the timer state behind walltime and cputime.
#pragma once

#include <array>
#include <string>

namespace driver {

struct RunConfig {
  double requested_histories = 0.0;  // at most 1.0e15; 0 ends the run after this history
  double time_limit = 0.0;           // s; > 0 real time, <= 0 minus the CPU time allowed
  double update_interval = 0.0;      // > 0 s of real time; <= 0 minus histories per update
  double update_counter = 0.0;       // histories since the last update
  double last_update_time = 0.0;     // real time of the last update, s
  // -1: no restart; otherwise the channel of the open restart file.
  int restart_channel = -1;
  // -1: no dump; 1: requested, not yet written; a channel once written;
  // -2: the last attempt to open the dump file failed.
  int dump_channel = -1;
  std::string dump_file = std::string(80, ' ');  // 80 characters, blank-filled
};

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

}  // namespace driver
