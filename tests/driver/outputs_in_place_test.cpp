// Outputs that cannot be replaced by a rename, in runs of the program
// itself (the built vorlane, on a copy of the runnable example in a
// temporary folder, its input on standard input).
//
// A device or a FIFO named as the dump is written in place: it stays what
// it was, receives the dump and nothing is left beside it. An init.out that
// is a mount point cannot be renamed over: the run goes on to its end,
// writes its phase-space file whole, names init.out with the system's
// reason and ends with status 1.
//
// The cases that mount run in a child process, in a private mount
// namespace, and are skipped with the reason where the system grants none.
// /dev there is a tmpfs holding only the machine's /dev/null, bind-mounted,
// so that a faulty writer cannot turn the machine's /dev/null into a
// regular file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../forked_child.h"
#include "driver_support.h"

namespace {

namespace fs = std::filesystem;
using driver_test::read_file;
using driver_test::write_file;
using driver_test::Edits;
using driver_test::example_with;
using driver_test::operator+;
using vorlane_test::own_mount_namespace;
using vorlane_test::reason;
using vorlane_test::run_in_child;

// 100 histories and no update before the end, so that the dump is written
// once, at the end.
const Edits kFewHistories = {{" 100000                  No. of histories", " 100                     No. of histories"},
                             {" 5                       Update interval", " -1000000                Update interval"}};

Edits dump(const std::string& name) { return {{" -                       Dump file", " " + name + "   Dump file"}}; }

// The phase-space-file tally, text format, writing `name` (material 1, the
// water, made to absorb everything, so that each history's primary is
// scored where it enters the water).
Edits psf_tally(const std::string& name) {
  return {{"1    water.mat 1.0e5    1.0e4    1.0e5", "1    water.mat 1.0e7    1.0e7    1.0e7"},
          {"[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\nOFF                      Tally switch (ON or OFF)\n",
           "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\nON\n0 format\n1 detection material\n" + name + "  file\n"}};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A temporary folder holding the files the example ships and `input` as
// "run.in"; run() runs the program there on it, its standard output going
// to "console.txt" and its standard error to "errors.txt".
struct RunFolder {
  fs::path dir;

  explicit RunFolder(const std::string& input) {
    std::string tmpl = (fs::temp_directory_path() / "vorlane-in-place-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = tmpl;
    for (const char* name : driver_test::kExampleFiles) fs::copy_file(driver_test::example_file(name), dir / name);
    write_file(dir / "run.in", input);
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  // The program's exit status; -1 when it could not be run or did not exit.
  int run() const {
    const std::string program = VORLANE_PROGRAM;
    const std::string folder = dir.string();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      // Only calls that are safe after a fork, up to the exec.
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      const int in = ::open("run.in", O_RDONLY);
      const int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  // What the program wrote: its standard output, then its standard error.
  std::string console() const { return read_file(dir / "console.txt") + read_file(dir / "errors.txt"); }
};

// The names in folder `path`, sorted, each followed by one blank.
std::string names_in(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

// In the child: /dev becomes a tmpfs whose only entry, "null", is the
// machine's /dev/null, bound there from `held` (a file to which it is bound
// first, before the tmpfs hides it).
std::string null_device_alone_in_dev(const std::string& held) {
  if (std::string why = own_mount_namespace(); !why.empty()) return why;
  write_file(held, "");
  if (::mount("/dev/null", held.c_str(), nullptr, MS_BIND, nullptr) != 0) return reason("bind mount of /dev/null");
  if (::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) return reason("tmpfs over /dev");
  const int fd = ::open("/dev/null", O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return reason("a mount point in /dev");
  ::close(fd);
  if (::mount(held.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0) return reason("bind mount onto /dev/null");
  return "";
}

// What a file is, by stat (links followed).
std::string kind_of(const char* path, struct stat& st) {
  if (::stat(path, &st) != 0) return "missing";
  if (S_ISCHR(st.st_mode)) return "character device";
  if (S_ISREG(st.st_mode)) return "regular file";
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  return "something else";
}

TEST(OutputsInPlace, NullDeviceAsTheDumpStaysTheDevice) {
  struct stat machine {};
  ASSERT_EQ(::stat("/dev/null", &machine), 0);
  ASSERT_TRUE(S_ISCHR(machine.st_mode));

  const RunFolder run(example_with(kFewHistories + dump("/dev/null")));
  const std::string held = (run.dir / "null.held").string();
  const vorlane_test::ChildReport c = run_in_child(
      [&] { return null_device_alone_in_dev(held); },
      [&] {
        const int status = run.run();
        struct stat after {};
        const std::string kind = kind_of("/dev/null", after);
        return std::vector<std::string>{std::to_string(status), kind, std::to_string(after.st_rdev), names_in("/dev")};
      });
  ASSERT_EQ(c.error, "");
  if (!c.skipped.empty()) GTEST_SKIP() << "not set up: " << c.skipped;
  ASSERT_EQ(c.items.size(), 4u);
  const std::string console = run.console();
  EXPECT_EQ(c.items[0], "0") << console;
  EXPECT_EQ(c.items[1], "character device");
  EXPECT_EQ(c.items[2], std::to_string(machine.st_rdev));
  EXPECT_EQ(c.items[3], "null ") << "left in /dev";
  // The run's other outputs, written as usual.
  EXPECT_TRUE(contains(console, "\nResults have been written to the corresponding DAT files.\n"));
  EXPECT_FALSE(contains(console, "ERROR"));
  for (const char* name : {"init.out", "geomin.out", "tallySpatialDoseDistrib-1D.dat"})
    EXPECT_GT(fs::file_size(run.dir / name), 0u) << name;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// What arrived in the FIFO read on `fd` (opened without waiting), read
// without waiting.
std::string drain(int fd) {
  std::string got;
  std::array<char, 4096> buf{};
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) got.append(buf.data(), static_cast<std::size_t>(n));
  return got;
}

TEST(OutputsInPlace, FifoAsTheDumpReceivesTheDumpAndStaysAFifo) {
  const RunFolder plain(example_with(kFewHistories + dump("run.dmp")));
  ASSERT_EQ(plain.run(), 0) << plain.console();
  const std::string want = read_file(plain.dir / "run.dmp");

  const RunFolder run(example_with(kFewHistories + dump("run.dmp")));
  const fs::path fifo = run.dir / "run.dmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the run, so that the program's open does not
  // wait; the dump (672 bytes) fits in the FIFO's buffer.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run.run(), 0) << run.console();
  const std::string got = drain(fd);
  ::close(fd);
  EXPECT_TRUE(fs::is_fifo(fifo)) << "replaced";
  EXPECT_FALSE(fs::exists(fifo.string() + ".tmp"));
  EXPECT_TRUE(contains(run.console(), "\nResults have been written to the corresponding DAT files.\n"));
  // The same dump as the one written to a regular file, but for its last
  // block: the elapsed real and CPU times, two 8-byte reals.
  ASSERT_EQ(got.size(), want.size());
  ASSERT_GT(want.size(), 16u);
  EXPECT_TRUE(got.substr(0, got.size() - 16) == want.substr(0, want.size() - 16));
}

// In the child: init.out is a mount point, the file `held` bound onto it,
// so that a rename over it fails (EBUSY).
std::string init_out_a_mount_point(const std::string& held, const std::string& notice) {
  if (std::string why = own_mount_namespace(); !why.empty()) return why;
  write_file(notice, "");
  if (::mount(held.c_str(), notice.c_str(), nullptr, MS_BIND, nullptr) != 0) return reason("bind mount");
  return "";
}

TEST(OutputsInPlace, InitOutThatCannotBePutInPlaceEndsTheRunWithAnError) {
  const std::string input = example_with(kFewHistories + psf_tally("run.psf"));
  const RunFolder plain(input);
  ASSERT_EQ(plain.run(), 0) << plain.console();
  const std::string psf = read_file(plain.dir / "run.psf");
  // The header's two lines and a particle per history.
  ASSERT_EQ(std::count(psf.begin(), psf.end(), '\n'), 102);

  const RunFolder run(input);
  const std::string kEarlier = "an earlier notice\n";
  const std::string held = (run.dir / "held").string();
  const std::string notice = (run.dir / "init.out").string();
  write_file(held, kEarlier);
  const vorlane_test::ChildReport c =
      run_in_child([&] { return init_out_a_mount_point(held, notice); },
                   [&] {
                     const int status = run.run();
                     return std::vector<std::string>{std::to_string(status), read_file(notice)};
                   });
  ASSERT_EQ(c.error, "");
  if (!c.skipped.empty()) GTEST_SKIP() << "not set up: " << c.skipped;
  ASSERT_EQ(c.items.size(), 2u);
  const std::string console = run.console();
  EXPECT_EQ(c.items[0], "1") << console;
  // The mount point still shows the file bound there, which is unchanged,
  // and no temporary is left.
  EXPECT_EQ(c.items[1], kEarlier);
  EXPECT_EQ(read_file(held), kEarlier);
  EXPECT_FALSE(fs::exists(notice + ".tmp"));

  const std::string stars(45, '*');
  const std::string busy = "Device or resource busy";
  for (const std::string& told : std::vector<std::string>{
           "\n" + stars + "\ninit:ERROR: cannot write init.out: " + busy + "\n" + stars + "\n",
           "\nreport:ERROR: init.out could not be written: " + busy + "\n",
           "\nNo. of histories simulated:\n               100.\n",
           "\nreport:ERROR: the results have NOT all been written (1 file could not be written, listed above).\n",
       }) {
    EXPECT_TRUE(contains(console, told)) << told;
  }
  EXPECT_FALSE(contains(console, "Results have been written"));
  EXPECT_TRUE(console.ends_with("Have a nice day.\n"));
  EXPECT_TRUE(read_file(run.dir / "run.psf") == psf) << "the phase-space file differs from an unhindered run's";
}

}  // namespace
