// The machine's clocks: local calendar time to the millisecond and the CPU
// time of the whole process.
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace platform {

// Local date and time of day. Out: t (month 1-12, day 1-31, hour 0-23,
// millisecond 0-999). False when the system clock cannot be converted.
bool SystemClock::now(LocalTime& t) {
  using namespace std::chrono;
  const auto tp = system_clock::now();
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long long frac = ms % 1000;
  if (frac < 0) {  // before 1970: floor the division
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return false;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(frac);
  return true;
}

// CPU time used by the process (all threads), in seconds.
float SystemClock::cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0) {
    return static_cast<float>(static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec));
  }
  return static_cast<float>(static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
}

}  // namespace platform
