/*
 * Reads typed values from the restart file's in-memory reader. Each read asks the reader for a
 * fixed width, and when too few bytes remain it stops the run through restart_fatal. The message
 * names the file's size and the least size this run needs. restart_check_end closes the sequence
 * by rejecting a file with bytes left unread.
 */
#include "driver/restart.h"

#include "platform/stop.h"

namespace driver {

namespace {

// A read of `need` bytes at the position found fewer left.
[[noreturn]] void too_short(const RestartFile& f, std::size_t need) {
  // The size needed is the current position plus the width of the failed read, e.g. position 96
  // with an 8-byte read gives 104; it is "at least" because later reads would need more.
  restart_fatal(f, " ends before everything this run reads from it (it holds " +
                       std::to_string(f.data.size()) + " bytes; this run reads at least " +
                       std::to_string(f.data.pos() + need) + "); it does not match this run.");
}

}  // namespace

double restart_f64(RestartFile& f) {
  double v = 0.0;
  if (!f.data.f64(v)) too_short(f, 8);
  return v;
}

std::int32_t restart_i32(RestartFile& f) {
  std::int32_t v = 0;
  if (!f.data.i32(v)) too_short(f, 4);
  return v;
}

std::int64_t restart_i64(RestartFile& f) {
  std::int64_t v = 0;
  if (!f.data.i64(v)) too_short(f, 8);
  return v;
}

void restart_f64s(RestartFile& f, std::span<double> v) {
  // The width is 8 bytes per double, so a span of 3 values needs 24 bytes.
  if (!f.data.f64s(v)) too_short(f, 8 * v.size());
}

void restart_check_end(const RestartFile& f) {
  if (!f.data.at_end()) {
    restart_fatal(f, " is longer than what this run reads from it (it holds " +
                         std::to_string(f.data.size()) + " bytes; this run reads " +
                         std::to_string(f.data.pos()) + "); it does not match this run.");
  }
}

void restart_fatal(const RestartFile& f, std::string_view what) {
  std::string text = "init:ERROR: restart file " + f.name;
  text += what;
  platform::stop(text);
}

}  // namespace driver
