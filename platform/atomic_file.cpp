#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform {

namespace {

// The failure of the call that just returned: `err` is its errno, handed
// back as the reason and left in errno once the clean-up is done.
bool failed(int err, std::string* reason) {
  if (reason) *reason = system_reason(err);
  errno = err;
  return false;
}

}  // namespace

std::string system_reason(int err) {
  if (err == 0) return "no reason given by the system";
  return std::generic_category().message(err);
}

std::string temp_beside(const std::string& target) { return target + ".tmp"; }

bool replace_with_temp(const std::string& target, std::string* reason) {
  const std::string tmp = temp_beside(target);
  errno = 0;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    discard_temp(target);
    return failed(err, reason);
  }
  return true;
}

void discard_temp(const std::string& target) {
  const int err = errno;
  std::remove(temp_beside(target).c_str());
  errno = err;
}

bool write_whole(const std::string& target, std::string_view bytes, std::string* reason) {
  errno = 0;
  std::FILE* f = std::fopen(temp_beside(target).c_str(), "wb");
  if (f == nullptr) return failed(errno, reason);
  // The data reach the system at the flush; a full disk shows there or at
  // the close. (No bytes: no fwrite, whose buffer may not be null.)
  const bool short_write = !bytes.empty() &&
                           std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size();
  if (short_write || std::fflush(f) != 0) {
    const int err = errno;
    std::fclose(f);
    discard_temp(target);
    return failed(err, reason);
  }
  if (std::fclose(f) != 0) {
    const int err = errno;
    discard_temp(target);
    return failed(err, reason);
  }
  return replace_with_temp(target, reason);
}

}  // namespace platform
