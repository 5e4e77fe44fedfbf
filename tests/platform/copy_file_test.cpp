// Copying a file whole through a temporary beside the target: complete
// copies, and failures that name the file with the system's reason and
// leave neither a cut copy nor a changed target.
#include "platform/copy_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "temp_dir.h"

namespace {

using platform::copy_whole;
using platform::CopyResult;
using platform_test::slurp;
using platform_test::spit;
using platform_test::TempDir;

// Bytes of every value, several times the copy's buffer and not a multiple
// of it, so that a lost or repeated block shows.
std::string sample_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

TEST(CopyFile, CopiesEveryByteAndReplacesTheTarget) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{300001}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string from = dir.path("water.mat");
    const std::string to = dir.path("copy.mat");
    spit(from, sample_bytes(size));
    spit(to, "an older, longer file that the copy replaces whole");
    const CopyResult r = copy_whole(from, to);
    EXPECT_TRUE(r.ok()) << r.failure.reason;
    EXPECT_EQ(r.failure.file, "");
    EXPECT_EQ(slurp(to), slurp(from));
    EXPECT_FALSE(std::filesystem::exists(platform::temp_beside(to)));
  }
}

// Each failure names the file that failed (the source when it cannot be
// read, else the target) with the system's reason; the target keeps what
// it held and no temporary stays. A full disk is /dev/full reached through
// a symbolic link in place of the temporary.
TEST(CopyFile, FailureNamesTheFileAndLeavesTheTarget) {
  struct Case {
    const char* what;
    std::function<void(const std::string& from, const std::string& to)> prepare;
    bool reading;
    int err;
    bool temp_stays;  // the temporary's name was taken before the copy
  };
  const Case cases[] = {
      {"full disk", [](const std::string&, const std::string& to) {
         std::filesystem::create_symlink("/dev/full", to + ".tmp");
       }, false, ENOSPC, false},
      {"the target is a folder", [](const std::string&, const std::string& to) {
         std::filesystem::remove(to);
         std::filesystem::create_directories(to + "/inside");
       }, false, EISDIR, false},
      {"the temporary's name is a folder", [](const std::string&, const std::string& to) {
         std::filesystem::create_directories(to + ".tmp/keep");
       }, false, EISDIR, true},
      {"the source is missing", [](const std::string& from, const std::string&) { std::filesystem::remove(from); },
       true, ENOENT, false},
      {"the source is a folder", [](const std::string& from, const std::string&) {
         std::filesystem::remove(from);
         std::filesystem::create_directory(from);
       }, true, EISDIR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string from = dir.path("water.mat");
    const std::string to = dir.path("out.mat");
    spit(from, sample_bytes(200000));
    spit(to, "previous copy");
    c.prepare(from, to);
    const bool target_was_file = std::filesystem::is_regular_file(to);
    const CopyResult r = copy_whole(from, to);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.reading, c.reading);
    EXPECT_EQ(r.failure.file, c.reading ? from : to);
    EXPECT_EQ(r.failure.reason, std::generic_category().message(c.err));
    if (target_was_file) {
      EXPECT_EQ(slurp(to), "previous copy");
    }
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(to + ".tmp")), c.temp_stays);
  }
}

}  // namespace
