// VorlaneLinac: reads the linac model and its settings from standard input
// and writes Vorlane's input file, the treatment-head geometry and the
// model's materials into the output folder.
#include "linacgen/drivers.h"
#include "platform/clock.h"
#include "platform/fpmode.h"
#include "platform/io.h"

int main() {
  platform::set_flush_to_zero();
  platform::Io io;
  platform::SystemClock clock;
  return platform::run_guarded(io, [&] { linacgen::linacmain(io, clock); });
}
