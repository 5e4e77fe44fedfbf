/*
 * Turns an errno value into the text given as a write failure's reason.
 */
#include "platform/write_result.h"

#include <system_error>

namespace platform {

std::string system_reason(int err) {
  if (err == 0) return "no reason given by the system";
  return std::generic_category().message(err);
}

}  // namespace platform
