#include "platform/copy_file.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/atomic_file.h"

namespace platform {

namespace {

// Closes the file when the copy leaves, whatever the way out.
struct FileCloser {
  std::FILE* f = nullptr;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

CopyResult copy_whole(const std::string& source, const std::string& target) {
  errno = 0;
  FileCloser in{std::fopen(source.c_str(), "rb")};
  if (in.f == nullptr) return {WriteResult::failed(source, errno), true};
  errno = 0;
  FileCloser out{std::fopen(write_path(target).c_str(), "wb")};
  if (out.f == nullptr) return {WriteResult::failed(target, errno), false};
  // The reason is taken before the clean-up, which may set errno again.
  auto failed = [&](const std::string& file, bool reading) {
    CopyResult failure{WriteResult::failed(file, errno), reading};
    std::fclose(out.f);
    out.f = nullptr;
    discard_temp(target);
    return failure;
  };

  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.f);
    if (n < buffer.size() && std::ferror(in.f)) return failed(source, true);
    errno = 0;
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out.f) != n) return failed(target, false);
    if (n < buffer.size()) break;  // end of the source
  }
  // The data reach the system at the flush; a full disk shows there or at
  // the close.
  errno = 0;
  if (std::fflush(out.f) != 0) return failed(target, false);
  errno = 0;
  const int closed = std::fclose(out.f);
  out.f = nullptr;
  if (closed != 0) {
    CopyResult failure{WriteResult::failed(target, errno), false};
    discard_temp(target);
    return failure;
  }
  return {replace_with_temp(target), false};
}

}  // namespace platform
