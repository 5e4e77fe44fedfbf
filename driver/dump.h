// The dump file and the block API of the sources and tallies; the report
// files' open and commit, with the failures of the run's outputs.
//
// The dump is one raw little-endian stream with no record markers, no
// padding and no sizes. Its blocks follow each other in a fixed order, and a
// block of a source or tally that is off is absent:
//   1 header      N (f64, histories completed), Seed1, Seed2 (i32 each)
//   2 phase-space-file source      (its report writer)
//   3 voxel dose tally             (its report writer)
//   4 spatial dose tally           (its report writer)
//   5 phase-space-file tally       (its report writer)
//   6 times       real time, CPU time of the run so far (f64 each, s)
//
// Writing, at every update and in the final report: dump_open writes the
// header, the report writers are called in the order above and each adds
// its own fields through dump_block, dump_close adds the times and puts the
// file in place. The stream is assembled in memory and written to a
// temporary file beside the dump that is renamed over it once complete, so
// an interrupted dump leaves the previous one intact.
//
// Reading, during init: restart_read_header right after the CONFIG
// section, each source's and tally's section reader reads its block through
// restart_block while its section is read (same order), restart_read_times
// at the end of init.
//
// An output that cannot be written (the dump, a report file, a phase-space
// file) is told on standard output with its name and the system's reason,
// and noted in the Io (note_output_failed); the run goes on, and a later
// complete write of a file replaced whole clears its note. The final report
// ends the run with an error while a note is left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// file <name>: <reason>", notes the failure, sets the dump channel to -2
// (the next update tries again) and the run goes on without a dump.
void dump_open(DumpFile& d, RunConfig& run, platform::Io& io, const engine::RngSeeds& seeds,
               double N);
// The stream a report writer adds its block to; null when no dump is being
// written (no dump requested, or the open failed). A writer whose source or
// tally is on writes its fields here when this is not null.
platform::BinWriter* dump_block(DumpFile& d, const RunConfig& run);
// Ends the dump: the times block with fresh walltime and cputime (read
// only when a dump is being written), then the file is replaced whole,
// which clears a note of an earlier failure. A failed write prints
// "tallyreport:ERROR: unable to write dump file <name>: <reason>", notes
// the failure and sets the dump channel to -2; the previous dump stays.
void dump_close(DumpFile& d, RunConfig& run, platform::Io& io, TimerState& timer,
                platform::Clock& clock);

// The restart file a section reader reads its block from; null when the
// run does not restart (no restart channel in run). Every read past its end
// stops the run (restart.h).
RestartFile* restart_block(RestartFile& f, const RunConfig& run);

// ---- Report files and failed outputs ---------------------------------------
// An output of the run that could not be written: prints on standard output
// a blank line, 45 "*", "<routine>:ERROR: cannot write <file>: <reason>"
// and 45 "*", and notes the failure in io.
void output_failed(platform::Io& io, std::string_view routine, const std::string& file,
                   const std::string& reason);
// Opens the report file `file` on a free channel, to be replaced whole at
// its close; returns the channel, or -1 when it cannot be opened (then
// output_failed has told why, in the name of `routine`).
int open_report(platform::Io& io, std::string_view routine, const std::string& file);
// Closes the report file on channel ch, which puts it in place. Returns
// true when it is complete and in place (a note of an earlier failure of
// the file is cleared); otherwise output_failed tells why, the previous
// file stays, and false is returned.
bool close_report(platform::Io& io, int ch, std::string_view routine, const std::string& file);

}  // namespace driver
