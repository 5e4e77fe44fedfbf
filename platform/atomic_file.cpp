#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

std::string temp_beside(const std::string& target) { return target + ".tmp"; }

bool written_in_place(const std::string& target) {
  std::error_code ec;
  const std::filesystem::file_status s = std::filesystem::status(target, ec);
  return !ec && std::filesystem::exists(s) && !std::filesystem::is_regular_file(s) &&
         !std::filesystem::is_directory(s);
}

std::string write_path(const std::string& target) {
  return written_in_place(target) ? target : temp_beside(target);
}

WriteResult create_temp(const std::string& target) {
  // Written in place: nothing to create (opening a FIFO here would wait for
  // its reader).
  if (written_in_place(target)) return {};
  errno = 0;
  std::FILE* f = std::fopen(temp_beside(target).c_str(), "wb");
  if (f == nullptr) return WriteResult::failed(target, errno);
  std::fclose(f);
  return {};
}

WriteResult replace_with_temp(const std::string& target) {
  if (written_in_place(target)) return {};
  const std::string tmp = temp_beside(target);
  errno = 0;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    WriteResult failure = WriteResult::failed(target, errno);
    discard_temp(target);
    return failure;
  }
  return {};
}

void discard_temp(const std::string& target) {
  if (!written_in_place(target)) std::remove(temp_beside(target).c_str());
}

WriteResult write_whole(const std::string& target, std::string_view bytes) {
  errno = 0;
  std::FILE* f = std::fopen(write_path(target).c_str(), "wb");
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
