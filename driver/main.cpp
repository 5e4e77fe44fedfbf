// Vorlane: reads its input file from standard input and runs the
// simulation it describes.
#include <memory>
#include <string>
#include <vector>

#include "driver/vorlane.h"
#include "platform/clock.h"
#include "platform/fpmode.h"
#include "platform/io.h"

int main(int argc, char** argv) {
  platform::set_flush_to_zero();
  platform::Io io;
  platform::SystemClock clock;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto run = std::make_unique<driver::Vorlane>(io, clock);
  return platform::run_guarded(io, [&] { driver::vorlane_main(*run, args); });
}
