// VorlaneLinac's main program and model drivers: the record dialogue on
// standard input, the run-mode-2 preparation and clean-up of the output
// folder, and the calls of the defaults, the input-file writer and the head
// builders in their fixed order.
#pragma once

#include <string_view>

#include "linacgen/descramble.h"
#include "linacgen/linac_parameters.h"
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
void linac600(platform::Io& io, platform::Clock& clock, LinacRun& run, int& model);     // 1, 2
void linac2100(platform::Io& io, platform::Clock& clock, LinacRun& run, int& model);    // 3, 4, 200
void linacelekta(platform::Io& io, platform::Clock& clock, LinacRun& run, int& model);  // 10, 11
void phantomonly(platform::Io& io, platform::Clock& clock, LinacRun& run);              // 100

// ---- Folder operations (done directly, never through a command shell) -----

// Removes every file (not the folders) of `folder`. Stops, naming it with
// the system's reason, at a folder that cannot be listed (a missing one
// included) or a file that cannot be removed ("Output error: cannot list
// the folder <folder>: <reason>", "Output error: cannot remove <file>:
// <reason>"), so that new files are never mixed with stale ones unnoticed.
void clear_folder(std::string_view folder);

// Removes the named files, those that exist. Run mode 2 removes with it the
// working files that its run wrote, and only those. When a file that exists
// cannot be removed, the others are still removed, then the run stops
// naming the first such one: "Output error: cannot remove the working file
// <file>: <reason>".
void remove_files(const WorkFiles& files);

// Copies every file of `from` (resolved case-insensitively) into the folder
// `to`, replacing files of the same name, in the order of their names. Each
// copy is written to a temporary beside its target and renamed over it once
// complete. The first copy that fails stops the run, leaving no cut copy:
// "Input error: <source>: cannot read the file: <reason>" (or "...: cannot
// read the folder: <reason>" for `from` itself), or "Output error: cannot
// copy <source> to <target>: <reason>". A missing `from` is a folder that
// cannot be read.
void copy_files(std::string_view from, std::string_view to);

// Marks the files of `folder` hidden. POSIX file systems have no hidden
// attribute (a leading dot would rename the files Vorlane is to read), so
// this does nothing.
void hide_files(std::string_view folder);

}  // namespace linacgen
