// Settings of the CONFIG section with the run-control state that goes with
// them.
#pragma once

#include <string>

namespace driver {

// The largest number of histories a run may request or simulate.
inline constexpr double kMaxHistories = 1.0e15;

struct RunConfig {
  double requested_histories = 0.0;  // at most kMaxHistories; 0 ends the run after this history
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

// Whether the history counter N meets the requested histories: N within 0.5
// of them, so that 10.7 requested ends after history 11. Run control tests
// it after every history, the main program before the first as well.
inline bool histories_done(const RunConfig& run, double N) {
  return N - run.requested_histories > -0.5;
}

}  // namespace driver
