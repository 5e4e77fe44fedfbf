// Reading the restart file: a raw little-endian stream loaded whole when
// the CONFIG section opens it (block order: dump.h). Every read that would
// pass its end stops the run with a message naming the file, its size and
// the size this run reads; at the end of initialisation the file must have
// been read exactly to its end. Nothing is ever read past the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/binstream.h"

namespace driver {

struct RestartFile {
  std::string name;          // as named in the CONFIG section
  platform::BinReader data;  // the whole file
};

double restart_f64(RestartFile& f);
std::int32_t restart_i32(RestartFile& f);
std::int64_t restart_i64(RestartFile& f);
void restart_f64s(RestartFile& f, std::span<double> v);
// Stops when bytes remain unread (the file is longer than this run reads).
void restart_check_end(const RestartFile& f);

// Stops the run with "init:ERROR: restart file <name>" followed by `what`
// (which starts with its own blank).
[[noreturn]] void restart_fatal(const RestartFile& f, std::string_view what);

}  // namespace driver
