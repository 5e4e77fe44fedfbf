// Outputs that are not regular files: a device or a FIFO is written in
// place by every writer that replaces files whole (a write of a whole file,
// a channel opened to replace its file, a copy), never replaced by a rename
// that would put a regular file where it was. And one rule for whether two
// names are one file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/copy_file.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform_test::slurp;
using platform_test::spit;
using platform_test::TempDir;

// What arrived in the FIFO read on fd (opened before the write, so that
// the writer's open does not wait); read without waiting.
std::string drain(int fd) {
  std::string got;
  std::array<char, 256> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  return got;
}

TEST(InPlace, DevicesAndFifosAreWrittenInPlaceNeverReplaced) {
  TempDir dir;
  const std::string source = dir.path("source.dat");
  spit(source, "copied\n");
  // Each writer writes "<text>\n" whole to its target.
  const struct {
    const char* name;
    std::function<bool(const std::string&)> write;
    std::string text;
  } writers[] = {
      {"whole file", [](const std::string& t) { return platform::write_whole(t, "bytes\n").ok(); }, "bytes\n"},
      {"channel replaced whole",
       [](const std::string& t) {
         platform::Io io;
         if (!io.open(7, t, platform::OpenMode::ReplaceWhole)) return false;
         io.write_record(7, "record");
         return io.close(7).ok();
       },
       "record\n"},
      {"copy", [&source](const std::string& t) { return platform::copy_whole(source, t).ok(); }, "copied\n"},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    // A FIFO, read by this test: it stays a FIFO and receives the text.
    const std::string fifo = dir.path("fifo");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::written_in_place(fifo));
    EXPECT_TRUE(w.write(fifo));
    EXPECT_TRUE(fs::is_fifo(fifo)) << "replaced by a regular file";
    EXPECT_EQ(drain(fd), w.text);
    ::close(fd);
    EXPECT_FALSE(fs::exists(fifo + ".tmp"));
    // A link to /dev/null: the link stays, and so does the device.
    const std::string null = dir.path("null");
    fs::remove(null);
    fs::create_symlink("/dev/null", null);
    EXPECT_TRUE(w.write(null));
    EXPECT_TRUE(fs::is_symlink(null)) << "the link was replaced";
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_FALSE(fs::exists(null + ".tmp"));
  }
  // A regular file (and a link to one) keeps the temporary and rename.
  const std::string plain = dir.path("plain.dat");
  spit(plain, "old\n");
  EXPECT_FALSE(platform::written_in_place(plain));
  EXPECT_FALSE(platform::written_in_place(dir.path("missing.dat")));
  EXPECT_FALSE(platform::written_in_place(dir.path()));
  EXPECT_EQ(platform::write_path(plain), plain + ".tmp");
  EXPECT_TRUE(platform::write_whole(plain, "new\n").ok());
  EXPECT_EQ(slurp(plain), "new\n");
}

TEST(SameFile, IdentityWhereTheFilesExistPathWhereNot) {
  TempDir dir(true);
  spit("a.dat", "a\n");
  spit("b.dat", "b\n");
  fs::create_directory("sub");
  fs::create_hard_link("a.dat", "hard.dat");
  fs::create_symlink("a.dat", "soft.dat");
  fs::create_symlink("sub", "sublink");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_symlink("pipe", "pipelink");
  const struct {
    const char* a;
    const char* b;
    bool same;
    const char* why;
  } cases[] = {
      {"a.dat", "a.dat", true, "one name"},
      {"a.dat", "./a.dat", true, "spelt with ./"},
      {"a.dat", "sub/../a.dat", true, "through .."},
      {"a.dat", "hard.dat", true, "a hard link"},
      {"soft.dat", "a.dat", true, "a symbolic link"},
      {"pipe", "pipelink", true, "two names of one FIFO"},
      {"a.dat", "b.dat", false, "two files"},
      {"new.dat", "./new.dat", true, "a file still to be written, spelt twice"},
      {"sub/new.dat", "sublink/new.dat", true, "still to be written, through a linked folder"},
      {"new.dat", "other.dat", false, "two files still to be written"},
      {"a.dat", "new.dat", false, "one exists, the other not"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::same_file(c.a, c.b), c.same) << c.why << ": " << c.a << " " << c.b;
    EXPECT_EQ(platform::same_file(c.b, c.a), c.same) << c.why << " (swapped)";
  }
}

}  // namespace
