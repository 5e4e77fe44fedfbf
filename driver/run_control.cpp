// Run control after every history and the final report. The command file,
// the dump and the report writers of the tallies are not in place yet: an
// update changes only the update bookkeeping, and the final report writes
// the closing lines.
#include <string>

#include "driver/vorlane.h"

namespace driver {

namespace {

using platform::kStdout;

void endbanner(Vorlane& v) {
  v.io.write_record(kStdout, "");
  v.io.write_record(kStdout, "Program ended on " + date_field(v));
  v.io.write_record(kStdout, "");
  v.io.write_record(kStdout, "Have a nice day.");
}

}  // namespace

bool tallyreport(Vorlane& v, double N) {
  const double real = walltime(v);
  const double cpu = cputime(v);
  const RunConfig& run = v.run;
  bool end = N - run.requested_histories > -0.5;
  if (run.time_limit > 0.0) {
    end = end || real > run.time_limit;
  } else {
    end = end || cpu > -run.time_limit;
  }
  if (end) return true;

  bool due = false;
  if (run.update_interval > 0.0) {
    due = real - v.run.last_update_time > run.update_interval;
    if (due) v.run.last_update_time = real;
  } else {
    const double c = run.update_counter + 1.0;
    due = c >= -run.update_interval;
    v.run.update_counter = due ? 0.0 : c;
  }
  // An update has no report writer to call yet; no uncertainty goal can
  // be met.
  return false;
}

void report(Vorlane& v, double N) {
  const double cpu = cputime(v);
  // Uncertainty statuses of the dose tallies: 1 while they are not built.
  const int s1 = 1, s2 = 1;
  const int s = s1 * s2;
  const std::string sep(60, '>');
  platform::Io& io = v.io;
  io.write_record(kStdout, "");
  io.write_record(kStdout, "");
  io.write_record(kStdout, sep);
  io.write_record(kStdout, "report: SIMULATION ENDED");
  io.write_record(kStdout, "Results have been written to the corresponding DAT files.");
  if (s == 0) io.write_record(kStdout, "The requested uncertainty has NOT been reached.");
  if (s > 1) io.write_record(kStdout, "The requested uncertainty has been reached.");
  io.write_record(kStdout, sep);
  io.write_record(kStdout, "");
  io.write_record(kStdout, "Last random seeds:");
  io.write(kStdout, "(2(1X,I0))", {v.seeds.Seed1, v.seeds.Seed2});
  io.write_record(kStdout, "Elapsed real time (s), excluding init:");
  io.write(kStdout, "(1X,ES12.5)", {walltime(v)});
  io.write_record(kStdout, "Elapsed CPU time (s), excluding init:");
  io.write(kStdout, "(1X,ES12.5)", {cpu});
  io.write_record(kStdout, "Each report update took (in CPU s):");
  io.write(kStdout, "(1X,ES12.5)", {cputime(v) - cpu});
  io.write_record(kStdout, "No. of histories simulated:");
  io.write(kStdout, "(1X,F18.0)", {N});
  if (cpu > 0.0) {
    io.write_record(kStdout, "CPU Speed (histories/s):");
    io.write(kStdout, "(1X,ES12.5)", {N / cpu});
  }
  endbanner(v);
}

}  // namespace driver
