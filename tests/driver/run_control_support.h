// Helpers of the run-control, dump and command-file tests: inputs built from
// the runnable example with a CONFIG section of the test's own, a fake clock
// that moves by whole seconds, and bytes of a little-endian stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/tally_mode.h"
#include "driver_support.h"

namespace runctl_test {

// A CONFIG section with the given value and file lines.
inline std::string config(const std::string& hist, const std::string& time,
                          const std::string& update, const std::string& seeds,
                          const std::string& restart = "-", const std::string& dump = "-") {
  return "[SECTION CONFIG v.2012-06-02]\n" + hist + "\n" + time + "\n" + update + "\n" + seeds +
         "\n-\n" + restart + "\n" + dump + "\n[END OF CONFIG SECTION]\n";
}

// The example's input after its CONFIG section.
inline std::string example_after_config() {
  const std::string in = driver_test::example_input();
  const std::string mark = "[END OF CONFIG SECTION]\n";
  return in.substr(in.find(mark) + mark.size());
}

// Moves the fake local time forward by `s` whole seconds (across midnight:
// the date is not used by the timers and is left alone).
inline void advance(platform::FakeClock& c, int s) {
  long long t = (c.time.hour * 60LL + c.time.minute) * 60LL + c.time.second + s;
  t %= 86400;
  c.time.hour = static_cast<int>(t / 3600);
  c.time.minute = static_cast<int>(t / 60 % 60);
  c.time.second = static_cast<int>(t % 60);
}

// Little-endian bytes of the values, as the dump holds them.
inline void put_f64(std::vector<unsigned char>& b, double x) {
  std::uint64_t u = 0;
  std::memcpy(&u, &x, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}
inline void put_i32(std::vector<unsigned char>& b, std::int32_t x) {
  const auto u = static_cast<std::uint32_t>(x);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

inline std::vector<unsigned char> file_bytes(const std::string& name) {
  const std::string s = driver_test::read_file(name);
  return {s.begin(), s.end()};
}

}  // namespace runctl_test
