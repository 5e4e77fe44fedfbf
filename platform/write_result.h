// The outcome of a write: success, or the file that could not be written
// with the system's reason. Every layer that writes a file returns one (the
// replacement of a file whole, the binary stream, a channel's flush and
// close, the phase-space library's writes), so that the reason travels up
// with the failure, from the call that failed to the message that tells it.
#pragma once

#include <string>
#include <utility>

namespace platform {

// The system's text for an errno value ("No space left on device"); for 0
// (a failure that set no errno), "no reason given by the system". The one
// place where an errno becomes text.
std::string system_reason(int err);

// Success is the default value (both strings empty, nothing allocated); a
// failure has a reason that is never empty. No caller can drop one unseen:
// a channel with nothing to keep is closed with Io::release, and the few
// places that must drop one (a destructor) say so with a cast.
struct [[nodiscard]] WriteResult {
  std::string file;    // the file not written, as the writer named it
  std::string reason;  // why it was not written

  bool ok() const { return reason.empty(); }

  // A failure of `file` with the system's reason for errno value `err`.
  static WriteResult failed(std::string file, int err) {
    return {std::move(file), system_reason(err)};
  }

  // The first failure of a sequence of writes: keeps this result when it is
  // a failure, otherwise takes `next`.
  void keep_first(WriteResult next) {
    if (ok()) *this = std::move(next);
  }
};

}  // namespace platform
