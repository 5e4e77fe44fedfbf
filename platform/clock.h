// Clocks behind an interface that tests replace with a fake one.
#pragma once

namespace platform {

struct LocalTime {
  int year = 0, month = 0, day = 0;                      // calendar date
  int hour = 0, minute = 0, second = 0, millisecond = 0; // local time of day
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local date and time of day to the millisecond. Returns false when the
  // clock cannot be read (the callers only warn).
  virtual bool now(LocalTime& t) = 0;
  // CPU time used by the process, in seconds, as a 32-bit real.
  virtual float cpu_seconds() = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  bool now(LocalTime& t) override;
  float cpu_seconds() override;
};

// A clock that only moves when a test moves it.
class FakeClock final : public Clock {
 public:
  LocalTime time{};
  float cpu = 0.0f;
  bool fail = false;
  bool now(LocalTime& t) override {
    if (fail) return false;
    t = time;
    return true;
  }
  float cpu_seconds() override { return cpu; }
};

}  // namespace platform
