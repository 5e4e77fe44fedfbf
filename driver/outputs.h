// The run's outputs: its report files, its dump, its phase-space files and
// the files that initialisation puts in place once the run's files have
// been checked (the geometry's echo and empty geometry, init.out), as far as
// the run must know whether they were written. The run owns one RunOutputs;
// the report writers reach it through their ReportView (views.h), the dump
// through dump_open and dump_close (dump.h).
//
// A report file is opened here on a free channel, to be replaced whole, and
// put in place at its close (a device or FIFO of that name is written in
// place, never renamed over). An output that cannot be written is told on
// standard output with its name and the system's reason (output_failed;
// the dump tells it in its own words) and noted; the run goes on, and a
// later complete write of a file replaced whole clears its note. The final
// report names every note left and then ends the run with an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/io.h"
#include "platform/write_result.h"

namespace driver {

struct RunOutputs {
  // The outputs not written, each a failure (the file as the run names it,
  // the system's reason), in the order they first failed.
  std::vector<platform::WriteResult> failed;

  // Notes `failure`; a later note of the same file replaces its reason.
  void note_failed(const platform::WriteResult& failure);
  // Clears the note of `file`, if any: the file is in place, complete.
  void note_written(const std::string& file);
};

// An output of the run that could not be written: prints on standard output
// a blank line, 45 "*", "<routine>:ERROR: cannot write <file>: <reason>"
// and 45 "*", and notes the failure.
void output_failed(RunOutputs& o, platform::Io& io, std::string_view routine,
                   const platform::WriteResult& failure);

// Opens the report file `file` on a free channel, to be replaced whole at
// its close; returns the channel, or -1 when it cannot be opened (then
// output_failed has told why, in the name of `routine`).
int open_report(RunOutputs& o, platform::Io& io, std::string_view routine, const std::string& file);
// Closes the report file on channel ch, which puts it in place. Returns
// true when it is complete and in place (a note of an earlier failure of
// the file is cleared); otherwise output_failed tells why, the previous
// file stays, and false is returned.
bool close_report(RunOutputs& o, platform::Io& io, int ch, std::string_view routine,
                  const std::string& file);

}  // namespace driver
