// The one fatal-stop mechanism: both forms throw platform::Stop, which the
// program's main (run_guarded) or a test catches.
#include "platform/stop.h"

namespace platform {

// Throws a Stop whose text becomes the program's last console line.
void stop(std::string text) { throw Stop(std::move(text)); }

// Throws a Stop without text: the caller has already written its message.
void stop_silent() { throw Stop(std::string(), false); }

}  // namespace platform
