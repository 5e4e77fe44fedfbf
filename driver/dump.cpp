// The dump: its fixed blocks, its open and its write through a temporary
// beside it, and the header and times read back from a restart file.
#include "driver/dump.h"

#include <cmath>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "sections/section.h"

namespace driver {

namespace {

// The dump could not be opened (what = "open") or written ("write"): the
// message names it with the system's reason, the failure is noted for the
// end of the run, and the run goes on without this dump.
void dump_failed(DumpFile& d, RunConfig& run, platform::Io& io, RunOutputs& outputs,
                 std::string_view what, const platform::WriteResult& failure) {
  io.write_record(platform::kStdout, "tallyreport:ERROR: unable to " + std::string(what) +
                                         " dump file " + failure.file + ": " + failure.reason);
  outputs.note_failed(failure);
  run.dump_channel = -2;
  d.data.clear();
  d.open = false;
}

// Whether a file can be created beside the dump: the temporary that the
// write goes through is created and removed again.
platform::WriteResult dump_writable(const std::string& name) {
  if (name.empty()) return {name, "no file name given"};
  const std::string target = platform::resolve_path(name);
  const platform::WriteResult created = platform::create_temp(target);
  if (!created.ok()) return {name, created.reason};
  platform::discard_temp(target);
  return {};
}

}  // namespace

void dump_write_header(platform::BinWriter& w, double N, std::int32_t seed1, std::int32_t seed2) {
  w.f64(N);
  w.i32(seed1);
  w.i32(seed2);
}

void dump_write_times(platform::BinWriter& w, double real, double cpu) {
  w.f64(real);
  w.f64(cpu);
}

void restart_read_header(RestartFile& f, double& N, std::int32_t& seed1, std::int32_t& seed2) {
  N = restart_f64(f);
  // A counter that is not a whole number in range (NaN, negative) would
  // never reach the run's history limit.
  if (!(N >= 0.0 && N <= kMaxHistories && N == std::floor(N))) {
    restart_fatal(f, " holds no valid history counter (a whole number from 0 to " +
                         platform::list_real(kMaxHistories) + "); it is damaged or not a dump file.");
  }
  seed1 = restart_i32(f);
  seed2 = restart_i32(f);
}

void restart_read_times(RestartFile& f, double& real, double& cpu) {
  real = restart_f64(f);
  cpu = restart_f64(f);
  // Times that are not finite would keep every time limit from being met.
  if (!(std::isfinite(real) && real >= 0.0 && std::isfinite(cpu) && cpu >= 0.0)) {
    restart_fatal(f, " holds no valid elapsed times (finite and not negative); it is damaged or not a "
                     "dump file.");
  }
}

void dump_open(DumpFile& d, RunConfig& run, platform::Io& io, RunOutputs& outputs,
               const engine::RngSeeds& seeds, double N) {
  d.data.clear();
  d.open = false;
  if (run.dump_channel == -1) return;
  run.dump_channel = sections::finduf(io);
  const std::string name = sections::first_word(run.dump_file);
  if (const platform::WriteResult w = dump_writable(name); !w.ok()) {
    dump_failed(d, run, io, outputs, "open", w);
    return;
  }
  d.open = true;
  dump_write_header(d.data, N, seeds.Seed1, seeds.Seed2);
}

platform::BinWriter* dump_block(DumpFile& d, const RunConfig& run) {
  return d.open && run.dump_channel >= 0 ? &d.data : nullptr;
}

void dump_close(DumpFile& d, RunConfig& run, platform::Io& io, RunOutputs& outputs,
                TimerState& timer, platform::Clock& clock) {
  if (dump_block(d, run) == nullptr) return;
  const double real = walltime(timer, clock);
  const double cpu = cputime(timer, clock, io);
  dump_write_times(d.data, real, cpu);
  const std::string name = sections::first_word(run.dump_file);
  if (const platform::WriteResult w = d.data.write_file_atomic(name); !w.ok()) {
    dump_failed(d, run, io, outputs, "write", w);
    return;
  }
  outputs.note_written(name);
  d.data.clear();
  d.open = false;
}

RestartFile* restart_block(RestartFile& f, const RunConfig& run) {
  return run.restart_channel >= 0 ? &f : nullptr;
}

}  // namespace driver
