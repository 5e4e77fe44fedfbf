// The main program over the run's own calls, and the history loop's cold
// warning.
#include "driver/history.h"

#include <string>

namespace driver {

namespace loop {

void history_overflow_warning(platform::Io& io) {
  const std::string stars = std::string(41, '*') + " ";
  io.write_record(platform::kStdout, "");
  io.write_record(platform::kStdout, stars);
  io.write_record(platform::kStdout, "noverflow:WARNING: No. of histories too large for");
  io.write_record(platform::kStdout, "  Vorlane real*8 counters to handle.");
  io.write_record(platform::kStdout, "  Forcing the simulation to stop after current history.");
  io.write_record(platform::kStdout, stars);
  io.write_record(platform::kStdout, "");
}

}  // namespace loop

void vorlane_main(Vorlane& v, std::span<const std::string> args) {
  OwnCalls calls(v);
  vorlane_main(v, calls, args);
}

}  // namespace driver
