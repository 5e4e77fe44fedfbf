// Run control after every history: the end test, the update test and the
// update (command file, dump, report writers); the final report.
#include <string>
#include <vector>

#include "driver/command.h"
#include "driver/dump.h"
#include "driver/vorlane.h"
#include "engine/particle.h"
#include "platform/stop.h"

namespace driver {

namespace {

using platform::kStdout;

// The final report's count of the particles dropped from the full
// secondary stack (never transported, their energy scored nowhere).
void stack_drops_line(platform::Io& io, const engine::SecondaryStack& st) {
  const long long n = st.dropped;
  io.write(kStdout, "('report:WARNING: ',I0,A,I0,'), their energy summed:',ES12.5,' eV.')",
           {n,
            n == 1 ? " particle was dropped from the full secondary stack (NMS = "
                   : " particles were dropped from the full secondary stack (NMS = ",
            engine::NMS, st.dropped_energy});
}

}  // namespace

void endbanner(Vorlane& v) {
  v.io.write_record(kStdout, "");
  v.io.write_record(kStdout, "Program ended on " + date_field(v.clock));
  v.io.write_record(kStdout, "");
  v.io.write_record(kStdout, "Have a nice day.");
}

// End test: the requested histories done (N within 0.5 of them, so 10.7
// requested ends after history 11), or the time used up (T > 0: real time;
// T <= 0: -T s of CPU time); then no update is made. Update test: U > 0,
// more than U s of real time since the last update; U <= 0, every -U
// histories (at least every history). The update polls "command.in",
// writes the dump and every report; it ends the run when the uncertainty
// goal is met (status product above 1).
bool tallyreport(Vorlane& v, double N, ReportsCall write_reports) {
  const double real = walltime(v.timer, v.clock);
  const double cpu = cputime(v.timer, v.clock, v.io);
  RunConfig& run = v.run;
  bool end = histories_done(run, N);
  if (run.time_limit > 0.0) {
    end = end || real > run.time_limit;
  } else {
    end = end || cpu > -run.time_limit;
  }
  if (end) return true;

  bool due = false;
  if (run.update_interval > 0.0) {
    due = real - run.last_update_time > run.update_interval;
    if (due) run.last_update_time = real;
  } else {
    const double c = run.update_counter + 1.0;
    due = c >= -run.update_interval;
    run.update_counter = due ? 0.0 : c;
  }
  if (!due) return false;

  comand(v.io, v.run, v.outputs, N);
  dump_open(v.dump, v.run, v.io, v.outputs, v.seeds, N);
  const int s = write_reports(false, N, cpu);
  dump_close(v.dump, v.run, v.io, v.outputs, v.timer, v.clock);
  return s > 1;
}

// Every report and the dump are written, also when some of them fail. When
// an output is left unwritten (noted in the run's outputs by its writer, at
// this report or, for a phase-space file, at any time before), the closing
// lines name each such file with its reason in place of the line saying
// that the results were written; the line that counts them comes before
// the end banner, and the run then stops with an error.
void report(Vorlane& v, double N, ReportsCall write_reports) {
  platform::Io& io = v.io;
  const double cpu = cputime(v.timer, v.clock, v.io);
  dump_open(v.dump, v.run, v.io, v.outputs, v.seeds, N);
  const int s = write_reports(true, N, cpu);
  dump_close(v.dump, v.run, v.io, v.outputs, v.timer, v.clock);
  const std::vector<platform::WriteResult>& failed = v.outputs.failed;

  const std::string sep(60, '>');
  io.write_record(kStdout, "");
  io.write_record(kStdout, "");
  io.write_record(kStdout, sep);
  io.write_record(kStdout, "report: SIMULATION ENDED");
  if (failed.empty()) {
    io.write_record(kStdout, "Results have been written to the corresponding DAT files.");
  }
  for (const platform::WriteResult& f : failed) {
    io.write_record(kStdout, "report:ERROR: " + f.file + " could not be written: " + f.reason);
  }
  if (s == 0) io.write_record(kStdout, "The requested uncertainty has NOT been reached.");
  if (s > 1) io.write_record(kStdout, "The requested uncertainty has been reached.");
  if (v.stack.dropped > 0) stack_drops_line(io, v.stack);
  io.write_record(kStdout, sep);
  io.write_record(kStdout, "");
  io.write_record(kStdout, "Last random seeds:");
  io.write(kStdout, "(2(1X,I0))", {v.seeds.Seed1, v.seeds.Seed2});
  io.write_record(kStdout, "Elapsed real time (s), excluding init:");
  io.write(kStdout, "(1X,ES12.5)", {walltime(v.timer, v.clock)});
  io.write_record(kStdout, "Elapsed CPU time (s), excluding init:");
  io.write(kStdout, "(1X,ES12.5)", {cpu});
  io.write_record(kStdout, "Each report update took (in CPU s):");
  io.write(kStdout, "(1X,ES12.5)", {cputime(v.timer, v.clock, v.io) - cpu});
  io.write_record(kStdout, "No. of histories simulated:");
  io.write(kStdout, "(1X,F18.0)", {N});
  if (cpu > 0.0) {
    io.write_record(kStdout, "CPU Speed (histories/s):");
    io.write(kStdout, "(1X,ES12.5)", {N / cpu});
  }
  if (!failed.empty()) {
    const std::size_t n = failed.size();
    io.write_record(kStdout, "report:ERROR: the results have NOT all been written (" +
                                 std::to_string(n) + (n == 1 ? " file" : " files") +
                                 " could not be written, listed above).");
  }
  endbanner(v);
  if (!failed.empty()) platform::stop_silent();
}

}  // namespace driver
