// VorlaneLinac's main program and model drivers: the record dialogue on
// standard input, the run-mode-2 preparation and clean-up of the output
// folder, and the calls of the defaults, the input-file writer and the head
// builders in their fixed order.
#pragma once

#include <string_view>

#include "linacgen/descramble.h"
#include "linacgen/linac_parameters.h"
#include "linacgen/output_folder.h"
#include "linacgen/varian.h"
#include "platform/clock.h"
#include "platform/io.h"

namespace linacgen {

// What one run of the generator holds: the parameter block of the driver,
// the head builder's parameter array and the working files written so far.
// A fresh run is `LinacRun{}`.
struct LinacRun {
  linac_parameters lp;
  HeadParameters par;
  WorkFiles work;
};

// The program: banner, model word "(A6,1X,A6)" from standard input, one
// driver. An unknown word prints a line with the record as read, its label
// and word and the layout expected, then "Choose one of supported MODELS:
// ..." and stops. Console, files and stops: those of the driver. `run` receives the
// driver's state (tests inspect it).
void linacmain(platform::Io& io, platform::Clock& clock, LinacRun& run);
void linacmain(platform::Io& io, platform::Clock& clock);

// The drivers. Each reads the rest of standard input from where the main
// program left it, fills run.lp (model := model) and, through the head
// builder, run.par. The clock gives the one date/time stamp of the run.
// The files of the output folder are written into a staging folder
// (OutputStage; run.lp.output_folder names it while the driver runs) and
// put in place once the run has been generated, so that a run that stops
// leaves the output folder as it was; run mode 2 then empties it, copies
// the model's material files into it and removes its working files.
void linac600(platform::Io& io, platform::Clock& clock, LinacRun& run, int& model);     // 1, 2
void linac2100(platform::Io& io, platform::Clock& clock, LinacRun& run, int& model);    // 3, 4, 200
void linacelekta(platform::Io& io, platform::Clock& clock, LinacRun& run, int& model);  // 10, 11
void phantomonly(platform::Io& io, platform::Clock& clock, LinacRun& run);              // 100

// The folder operations of run mode 2 (clear_folder, remove_files,
// hide_files) and the staging of the output folder: linacgen/output_folder.h.

}  // namespace linacgen
