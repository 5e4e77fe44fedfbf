#include "driver/dump.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "driver/vorlane.h"
#include "sections/section.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace driver {

namespace {

void open_failed(Vorlane& v) {
  v.io.write_record(platform::kStdout, "tallyreport:ERROR: unable to open dump file.");
  v.run.dump_channel = -2;
  v.dump.data.clear();
  v.dump.open = false;
}

// Whether a file can be created beside the dump: the temporary file that
// the write goes through is created and removed again.
bool dump_writable(const std::string& name) {
  if (name.empty()) return false;
  const std::string tmp = platform::temp_beside(platform::resolve_path(name));
  {
    std::ofstream probe(tmp, std::ios::binary | std::ios::trunc);
    if (!probe) return false;
  }
  std::remove(tmp.c_str());
  return true;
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
  if (!(N >= 0.0 && N <= 1.0e15 && N == std::floor(N))) {
    platform::stop("init:ERROR: restart file " + f.name +
                   " holds no valid history counter (a whole number from 0 to 1.0E+15); it is "
                   "damaged or not a dump file.");
  }
  seed1 = restart_i32(f);
  seed2 = restart_i32(f);
}

void restart_read_times(RestartFile& f, double& real, double& cpu) {
  real = restart_f64(f);
  cpu = restart_f64(f);
  // Times that are not finite would keep every time limit from being met.
  if (!(std::isfinite(real) && real >= 0.0 && std::isfinite(cpu) && cpu >= 0.0)) {
    platform::stop("init:ERROR: restart file " + f.name +
                   " holds no valid elapsed times (finite and not negative); it is damaged or not "
                   "a dump file.");
  }
}

void dump_open(Vorlane& v, double N) {
  v.dump.data.clear();
  v.dump.open = false;
  if (v.run.dump_channel == -1) return;
  v.run.dump_channel = sections::finduf(v.io);
  if (!dump_writable(sections::first_word(v.run.dump_file))) {
    open_failed(v);
    return;
  }
  v.dump.open = true;
  dump_write_header(v.dump.data, N, v.seeds.Seed1, v.seeds.Seed2);
}

platform::BinWriter* dump_block(Vorlane& v) {
  return v.dump.open && v.run.dump_channel >= 0 ? &v.dump.data : nullptr;
}

void dump_close(Vorlane& v) {
  if (dump_block(v) == nullptr) return;
  const double real = walltime(v);
  const double cpu = cputime(v);
  dump_write_times(v.dump.data, real, cpu);
  if (!v.dump.data.write_file_atomic(sections::first_word(v.run.dump_file))) {
    open_failed(v);
    return;
  }
  v.dump.data.clear();
  v.dump.open = false;
}

RestartFile* restart_block(Vorlane& v) {
  return v.run.restart_channel >= 0 ? &v.restart : nullptr;
}

}  // namespace driver
