// The dump file and the block API of the sources and tallies.
//
// The dump is one raw little-endian stream with no record markers, no
// padding and no sizes:
//   header        N (f64, histories completed), Seed1, Seed2 (i32 each)
//   the block of every unit that is on, in the units' order (units.h:
//   the phase-space-file source, the voxel dose tally, the spatial dose
//   tally, the phase-space-file tally; the others keep none)
//   times         real time, CPU time of the run so far (f64 each, s)
//
// Writing, at every update and in the final report: dump_open writes the
// header, after the reports write_unit_blocks adds the units' blocks
// (dump_block), dump_close adds the times and puts the file in place. The
// stream is assembled in memory and written to a temporary file beside the dump
// that is renamed over it once complete, so an interrupted dump leaves the
// previous one intact.
//
// Reading, during init: restart_read_header right after the CONFIG
// section, each unit's section reader reads its block (unit_restart, which
// checks the order) while its section is read, restart_read_times at the
// end of init.
//
// The dump is one of the run's outputs (outputs.h): a dump that cannot be
// written is told with its name and the system's reason and noted there;
// the run goes on without it, and the next complete dump clears the note.
#pragma once

#include <cstdint>

#include "driver/outputs.h"
#include "driver/restart.h"
#include "driver/run_config.h"
#include "driver/timer.h"
#include "engine/rng.h"
#include "platform/binstream.h"
#include "platform/clock.h"
#include "platform/io.h"

namespace driver {

// The dump being assembled (between dump_open and dump_close).
struct DumpFile {
  platform::BinWriter data;
  bool open = false;
};

// The fixed blocks, as bytes.
void dump_write_header(platform::BinWriter& w, double N, std::int32_t seed1, std::int32_t seed2);
void dump_write_times(platform::BinWriter& w, double real, double cpu);
// The header and the times of a restart file. Fatal, with a message naming
// the file: a counter N that is not a whole number from 0 to 1e15, or times
// that are not finite and non-negative.
void restart_read_header(RestartFile& f, double& N, std::int32_t& seed1, std::int32_t& seed2);
void restart_read_times(RestartFile& f, double& real, double& cpu);

// Starts the dump `d` with history counter N (histories completed) and
// the current seeds. The dump channel and file name are the CONFIG
// section's (run). Dump channel -1: nothing. Otherwise takes a free channel
// number as the dump channel and checks that the file can be written beside
// the dump; when it cannot, prints "tallyreport:ERROR: unable to open dump
// file <name>: <reason>", notes the failure in `outputs`, sets the dump
// channel to -2 (the next update tries again) and the run goes on without
// a dump.
void dump_open(DumpFile& d, RunConfig& run, platform::Io& io, RunOutputs& outputs,
               const engine::RngSeeds& seeds, double N);
// The stream a report writer adds its block to; null when no dump is being
// written (no dump requested, or the open failed). A writer whose source or
// tally is on writes its fields here when this is not null.
platform::BinWriter* dump_block(DumpFile& d, const RunConfig& run);
// Ends the dump: the times block with fresh walltime and cputime (read
// only when a dump is being written), then the file is replaced whole,
// which clears a note of an earlier failure in `outputs`. A failed write
// prints "tallyreport:ERROR: unable to write dump file <name>: <reason>",
// notes the failure and sets the dump channel to -2; the previous dump
// stays.
void dump_close(DumpFile& d, RunConfig& run, platform::Io& io, RunOutputs& outputs,
                TimerState& timer, platform::Clock& clock);

// The restart file a section reader reads its block from; null when the
// run does not restart (no restart channel in run). Every read past its end
// stops the run (restart.h).
RestartFile* restart_block(RestartFile& f, const RunConfig& run);

}  // namespace driver
