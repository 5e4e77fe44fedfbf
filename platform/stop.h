// The one fatal-stop mechanism of the system. A fatal condition throws
// platform::Stop; each program's main catches it (see run_guarded in io.h),
// flushes and closes every channel, prints the text as one line on standard
// output and exits with status 1. Tests catch it and inspect the channels.
#pragma once

#include <exception>
#include <string>

namespace platform {

struct Stop : std::exception {
  // Printed as one line on standard output. A stop without further text
  // may carry here the message it wrote elsewhere, for a caller to show.
  std::string text;
  bool has_text = true;   // false: "stops without further text"
  int status = 1;

  Stop(std::string t, bool with_text = true) : text(std::move(t)), has_text(with_text) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// Stop the program with `text` as its last console line.
[[noreturn]] void stop(std::string text);
// Stop the program without further text (the message lines are already out).
[[noreturn]] void stop_silent();

}  // namespace platform
