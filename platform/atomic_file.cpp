#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdio>

namespace platform {

std::string temp_beside(const std::string& target) { return target + ".tmp"; }

WriteResult create_temp(const std::string& target) {
  errno = 0;
  std::FILE* f = std::fopen(temp_beside(target).c_str(), "wb");
  if (f == nullptr) return WriteResult::failed(target, errno);
  std::fclose(f);
  return {};
}

WriteResult replace_with_temp(const std::string& target) {
  const std::string tmp = temp_beside(target);
  errno = 0;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    WriteResult failure = WriteResult::failed(target, errno);
    discard_temp(target);
    return failure;
  }
  return {};
}

void discard_temp(const std::string& target) { std::remove(temp_beside(target).c_str()); }

WriteResult write_whole(const std::string& target, std::string_view bytes) {
  errno = 0;
  std::FILE* f = std::fopen(temp_beside(target).c_str(), "wb");
  if (f == nullptr) return WriteResult::failed(target, errno);
  // The reason is taken before the clean-up, which may set errno again.
  auto failed = [&](std::FILE* still_open) {
    WriteResult failure = WriteResult::failed(target, errno);
    if (still_open != nullptr) std::fclose(still_open);
    discard_temp(target);
    return failure;
  };
  // The data reach the system at the flush; a full disk shows there or at
  // the close. (No bytes: no fwrite, whose buffer may not be null.)
  const bool short_write = !bytes.empty() &&
                           std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size();
  if (short_write || std::fflush(f) != 0) return failed(f);
  if (std::fclose(f) != 0) return failed(nullptr);
  return replace_with_temp(target);
}

}  // namespace platform
