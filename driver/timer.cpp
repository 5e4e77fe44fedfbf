/*
 * Keeps real and CPU time since treset in a TimerState. treset stores the seconds since local
 * midnight and the process CPU time as references, and clears the day and restart offsets.
 * walltime and cputime subtract those references and add the offsets, so treset must come first.
 * walltime counts a midnight only when the hour drops between two of its readings. date_field
 * formats the clock's current local time for the banners.
 */
#include "driver/timer.h"

#include <cstdio>

namespace driver {

namespace {

// Reads the local date and time into the clock values; on a clock failure
// the previous values stay.
void read_clock(TimerState& s, platform::Clock& clock) {
  platform::LocalTime t;
  if (!clock.now(t)) return;
  // Index 3, minutes from UTC, is always stored as 0 here.
  s.clock = {t.year, t.month, t.day, 0, t.hour, t.minute, t.second, t.millisecond};
}

double seconds_of_day(const TimerState& s) {
  // Example: 13:05:07, millisecond 250, gives (13*60+5)*60+7+0.25 = 47107.25 s.
  return (s.clock[4] * 60.0 + s.clock[5]) * 60.0 + s.clock[6] + s.clock[7] * 0.001;
}

}  // namespace

void treset(TimerState& s, platform::Clock& clock, platform::Io& io) {
  read_clock(s, clock);
  // Seeding last_hour with the reset's hour keeps the first walltime call from counting a
  // midnight.
  s.last_hour = s.clock[4];
  s.reference_time = seconds_of_day(s);
  s.cpu_reference = clock.cpu_seconds();
  if (s.cpu_reference < 0.0f) {
    io.write_list(platform::kStdout, {"treset:ERROR: intrinsic time routine failed"});
    io.write_list(platform::kStdout, {"        Timings will not be reliable."});
  }
  s.day_offset = 0.0;
  s.real_offset = 0.0;
  s.cpu_offset = 0.0;
}

double walltime(TimerState& s, platform::Clock& clock) {
  read_clock(s, clock);
  const double h = s.clock[4];
  // The hour going backwards, e.g. 23 then 0, means a midnight passed, so one day of seconds is
  // added. Two midnights between two readings still add only one day.
  if (s.last_hour > h) s.day_offset += 86400.0;
  s.last_hour = h;
  return seconds_of_day(s) + s.day_offset - s.reference_time + s.real_offset;
}

double cputime(const TimerState& s, platform::Clock& clock, platform::Io& io) {
  const float t = clock.cpu_seconds();
  if (t < 0.0f) {
    io.write_list(platform::kStdout, {"cputime:ERROR: intrinsic time routine failed"});
    io.write_list(platform::kStdout, {"         Timings will not be reliable."});
  }
  // The difference is taken in float before it is widened, so it keeps only float's roughly seven
  // significant digits.
  const float d = t - s.cpu_reference;  // in 32-bit precision
  return static_cast<double>(d) + s.cpu_offset;
}

std::string date_field(platform::Clock& clock) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  platform::LocalTime t;
  clock.now(t);
  // A month outside 1..12 prints three blanks in place of a name.
  const char* month = (t.month >= 1 && t.month <= 12) ? kMonths[t.month - 1] : "   ";
  char buf[64];
  // The remainders cap each number at the digits its field shows, so the text fits the 64-byte
  // buffer.
  std::snprintf(buf, sizeof buf, "%2d %s %4d  %02d:%02d:%02d", t.day % 100, month, t.year % 10000,
                t.hour % 100, t.minute % 100, t.second % 100);
  std::string text(buf);
  // The text is padded with blanks to exactly 100 characters.
  text.resize(100, ' ');
  return text;
}

}  // namespace driver
