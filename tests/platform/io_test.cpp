// The channel table: records, free-format reads over several records,
// input errors, files and default names, and the fatal-stop guard.
#include "platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using platform::InArg;
using platform::Io;
using platform::kStdin;
using platform::kStdout;
using platform_test::slurp;
using platform_test::spit;
using platform_test::TempDir;

// The text of the stop that `body` raises ("" when it does not stop).
template <class F>
std::string stop_text(F body) {
  try {
    body();
  } catch (const platform::Stop& s) {
    EXPECT_TRUE(s.has_text);
    return s.text;
  }
  ADD_FAILURE() << "expected a stop";
  return "";
}

TEST(Records, CarriageReturnsPaddingAndEndOfFile) {
  auto io = Io::memory("abc\r\ndef\r\nlong record here\n\nlast without newline");
  std::string rec;
  ASSERT_TRUE(io->read_record(kStdin, rec));
  EXPECT_EQ(rec, "abc");
  ASSERT_TRUE(io->read_record(kStdin, rec, 5));
  EXPECT_EQ(rec, "def  ");
  ASSERT_TRUE(io->read_record(kStdin, rec, 4));
  EXPECT_EQ(rec, "long");
  EXPECT_EQ(io->last_record(kStdin), "long record here") << "the record as read, before the cut";
  ASSERT_TRUE(io->read_record(kStdin, rec, 3));
  EXPECT_EQ(rec, "   ") << "an empty line is a record";
  ASSERT_TRUE(io->read_record(kStdin, rec));
  EXPECT_EQ(rec, "last without newline");
  EXPECT_EQ(io->records_read(kStdin), 5);
  EXPECT_FALSE(io->read_record(kStdin, rec));
  EXPECT_EQ(stop_text([&] { io->read_record_or_stop(kStdin); }),
            "Input error: standard input, record 6: end of file");
}

TEST(Records, FixedReadOfACrLfRecordAndItsError) {
  auto io = Io::memory("   12  2.5\r\n  x\r\n");
  int n = 0;
  double x = 0;
  io->read(kStdin, "(I5,F5.1)", {n, x});
  EXPECT_EQ(n, 12);
  EXPECT_DOUBLE_EQ(x, 2.5);
  EXPECT_EQ(stop_text([&] { io->read(kStdin, "(I5)", {n}); }), "Input error: standard input, record 2:   x");
  EXPECT_EQ(stop_text([&] { io->read(kStdin, "(I5)", {n}); }), "Input error: standard input, record 3: end of file");
}

TEST(Records, BoundInputIsNamedInErrors) {
  auto io = Io::memory();
  io->bind_input(3, "first\n 1.5 2\n", "water.mat");
  EXPECT_TRUE(io->is_open(3));
  EXPECT_EQ(io->name(3), "water.mat");
  io->read_record_or_stop(3);
  int a = 0, b = 0;
  EXPECT_EQ(stop_text([&] { io->read_list(3, {a, b}); }), "Input error: water.mat, record 2:  1.5 2");
}

TEST(ListFromChannel, ContinuesOntoFurtherRecords) {
  auto io = Io::memory("1 2\n\n3,\n4 rest of line ignored\nnext\n");
  std::vector<int> v(4, 0);
  const auto r = io->read_list(kStdin, {std::span<int>(v)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.items, 4);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(io->records_read(kStdin), 4) << "a blank record holds no value and is passed";
  EXPECT_EQ(io->read_record_or_stop(kStdin), "next") << "the rest of the last record is dropped";

  auto skip = Io::memory("skipped\nkept\n");
  EXPECT_TRUE(skip->read_list(kStdin, {}).ok) << "an empty list passes over one record";
  EXPECT_EQ(skip->read_record_or_stop(kStdin), "kept");
}

TEST(ListFromChannel, SeparatorsAtRecordBoundaries) {
  struct Case {
    std::string text;
    std::vector<double> want;
  } cases[] = {
      {"1\n,2 3\n", {1, 2, 3}},          // a record end is a blank: ", " separates
      {"1,\n2 3\n", {1, 2, 3}},
      {"1,\n,3\n", {1, -1, 3}},          // two commas around the record end: a null
      {",2\n3\n", {-1, 2, 3}},
      {"2*5\n7\n", {5, 5, 7}},
      {"1 2*\n", {1, -1, -1}},
      // A record holding only a comma after a value: the comma separates,
      // and a comma beginning the record after it is then a null.
      {"1\n,\n2 3\n", {1, 2, 3}},
      {"1\n , \n,\n3\n", {1, -1, 3}},
      {"1\n,\n\n,3\n", {1, -1, 3}},
  };
  for (const Case& c : cases) {
    auto io = Io::memory(c.text);
    double a = -1, b = -1, d = -1;
    const auto r = io->read_list(kStdin, {a, b, d});
    EXPECT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.items, 3) << c.text;
    EXPECT_EQ((std::vector<double>{a, b, d}), c.want) << c.text;
  }
}

TEST(ListFromChannel, SlashEndOfFileAndErrors) {
  {
    auto io = Io::memory("1\n/ 5\n6\n");
    int a = 0, b = -1;
    const auto r = io->read_list(kStdin, {a, b});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.items, 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(io->read_record_or_stop(kStdin), "6");
  }
  {  // a reader that accepts a partial list
    auto io = Io::memory("1 2\n");
    std::vector<double> v(3, 0.0);
    const auto r = io->read_list(kStdin, {std::span<double>(v)}, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(r.items, 2);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 0}));
  }
  {
    auto io = Io::memory("1 2\n");
    int a, b, c;
    EXPECT_EQ(stop_text([&] { io->read_list(kStdin, {a, b, c}); }),
              "Input error: standard input, record 2: end of file");
  }
  {
    auto io = Io::memory("10 1.5\n");
    int a = 0, b = 0;
    EXPECT_EQ(stop_text([&] { io->read_list(kStdin, {a, b}); }), "Input error: standard input, record 1: 10 1.5");
    auto io2 = Io::memory("10 1.5\n");
    const auto r = io2->read_list(kStdin, {a, b}, false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.eof);
    EXPECT_EQ(r.items, 1);
  }
}

TEST(Output, CaptureFormattedAndFreeFormat) {
  auto io = Io::memory();
  io->write_record(kStdout, "plain  ");
  io->write_record(kStdout, "");
  io->write(kStdout, "(1X,I0,A)", {42, "x"});
  io->write_list(platform::kStderr, {7});
  EXPECT_EQ(io->captured(kStdout), "plain  \n\n 42x\n");
  EXPECT_EQ(io->captured(platform::kStderr), " 7\n");
  EXPECT_EQ(io->captured(12), "");
}

TEST(Files, OpenModesCloseAndExistence) {
  TempDir dir;
  const std::string f = dir.path("out.txt");
  Io io;
  EXPECT_FALSE(io.is_open(7));
  EXPECT_FALSE(io.open(7, dir.path("missing.txt"), platform::OpenMode::Read));
  EXPECT_FALSE(io.is_open(7));
  EXPECT_FALSE(io.open(7, dir.path(), platform::OpenMode::Read)) << "a folder is not a file";
  EXPECT_FALSE(io.open(7, dir.path("no/such/folder/x"), platform::OpenMode::Replace));
  EXPECT_FALSE(Io::file_exists(f));

  ASSERT_TRUE(io.open(7, f, platform::OpenMode::Replace));
  EXPECT_TRUE(io.is_open(7));
  io.write_record(7, "one");
  EXPECT_TRUE(io.close(7).ok());
  EXPECT_FALSE(io.is_open(7));
  EXPECT_TRUE(Io::file_exists(f));
  ASSERT_TRUE(io.open(7, f, platform::OpenMode::Append));
  io.write_record(7, "two");
  EXPECT_TRUE(io.close(7).ok());
  EXPECT_EQ(slurp(f), "one\ntwo\n");
  ASSERT_TRUE(io.open(7, f, platform::OpenMode::Replace));
  io.write_record(7, "three");
  EXPECT_TRUE(io.close(7).ok());
  EXPECT_EQ(slurp(f), "three\n");

  ASSERT_TRUE(io.open(8, f, platform::OpenMode::Read));
  EXPECT_THROW(io.write_record(8, "x"), std::logic_error);
  EXPECT_EQ(io.read_record_or_stop(8), "three");
  EXPECT_EQ(stop_text([&] { io.read_record_or_stop(8); }), "Input error: " + f + ", record 2: end of file");
  // Reopening starts the record count again.
  ASSERT_TRUE(io.open(8, f, platform::OpenMode::Read));
  EXPECT_EQ(io.records_read(8), 0);
}

// ReplaceWhole: the records go to a temporary file beside the file, which
// the close renames over it; until then the previous file is intact (as it
// stays when the program is killed meanwhile).
TEST(Files, ReplaceWholeRenamesATemporaryOverTheFileAtTheClose) {
  TempDir dir;
  const std::string f = dir.path("report.dat");
  {
    std::ofstream old(f);
    old << "old\n";
  }
  Io io;
  ASSERT_TRUE(io.open(7, f, platform::OpenMode::ReplaceWhole));
  io.write_record(7, "new");
  EXPECT_TRUE(io.flush(7).ok());
  EXPECT_EQ(slurp(f), "old\n");
  EXPECT_EQ(slurp(f + ".tmp"), "new\n");
  EXPECT_EQ(io.name(7), f);
  EXPECT_TRUE(io.close(7).ok());
  EXPECT_EQ(slurp(f), "new\n");
  EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
  // A file that did not exist is created; a folder of that name is refused
  // at the open.
  const std::string g = dir.path("fresh.dat");
  ASSERT_TRUE(io.open(7, g, platform::OpenMode::ReplaceWhole));
  io.write_record(7, "x");
  EXPECT_TRUE(io.close(7).ok());
  EXPECT_EQ(slurp(g), "x\n");
  std::filesystem::create_directory(dir.path("folder"));
  EXPECT_FALSE(io.open(7, dir.path("folder"), platform::OpenMode::ReplaceWhole));
  EXPECT_FALSE(io.open(7, dir.path("no/such/folder/x"), platform::OpenMode::ReplaceWhole));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("folder")));
}

// Every way a file written through a channel can fail is kept with the
// system's reason (the close hands it over, naming the file; a failed open
// is told by failure()), and a file replaced whole then keeps its previous
// contents. A full disk is /dev/full (every write to it fails with ENOSPC),
// reached through a symbolic link in place of the file or its temporary;
// a rename refused is a folder made in place of the file while the channel
// is open. Both work as root, as plain permissions would not.
TEST(Files, FailedWritesCarryTheSystemsReasonAndKeepThePreviousFile) {
  struct Case {
    const char* what;
    platform::OpenMode mode;
    std::function<void(const std::string&f)> before_open, before_close;
    bool opens;
    std::string reason;
    std::string file_after;  // the file's contents afterwards ("" when none)
    bool before_close_makes_folder = false;
  };
  const auto full_disk = [](const std::string& path) { std::filesystem::create_symlink("/dev/full", path); };
  const auto nothing = [](const std::string&) {};
  const std::vector<Case> cases = {
      {"written and renamed", platform::OpenMode::ReplaceWhole, nothing, nothing, true, "", "new\n"},
      {"a folder of that name", platform::OpenMode::ReplaceWhole,
       [](const std::string& f) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
       },
       nothing, false, "Is a directory", ""},
      {"no such folder", platform::OpenMode::ReplaceWhole,
       [](const std::string& f) { std::filesystem::remove_all(std::filesystem::path(f).parent_path()); }, nothing,
       false, "No such file or directory", ""},
      {"full disk", platform::OpenMode::ReplaceWhole, [&](const std::string& f) { full_disk(f + ".tmp"); }, nothing,
       true, "No space left on device", "old\n"},
      {"rename refused", platform::OpenMode::ReplaceWhole, nothing,
       [](const std::string& f) {
         std::filesystem::remove(f);
         std::filesystem::create_directories(f + "/inside");
       },
       true, "Is a directory", "", true},
      {"full disk, written in place", platform::OpenMode::Replace,
       [&](const std::string& f) {
         std::filesystem::remove(f);
         full_disk(f);
       },
       nothing, true, "No space left on device", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    const std::string f = dir.path("sub/report.dat");
    spit(f, "old\n");
    c.before_open(f);
    Io io;
    ASSERT_EQ(io.open(7, f, c.mode), c.opens);
    if (c.opens) {
      io.write_record(7, "new");
      c.before_close(f);
      const platform::WriteResult closed = io.close(7);
      EXPECT_EQ(closed.reason, c.reason);
      EXPECT_EQ(closed.file, c.reason.empty() ? "" : f);
    }
    EXPECT_EQ(io.failure(7), c.reason);
    if (!c.file_after.empty()) {
      EXPECT_EQ(slurp(f), c.file_after);
    }
    if (c.mode == platform::OpenMode::ReplaceWhole) {
      EXPECT_FALSE(std::filesystem::is_regular_file(f + ".tmp"));
    }
    if (c.before_close_makes_folder) {
      EXPECT_TRUE(std::filesystem::exists(f + "/inside"));
    }
    // The next open of the channel starts afresh.
    ASSERT_TRUE(io.open(7, dir.path("other.dat"), platform::OpenMode::Replace));
    EXPECT_EQ(io.failure(7), "");
  }
}

// A write that fails while the channel stays open (a full disk met when the
// buffer is written out) is seen at the flush, with its reason.
TEST(Files, FailureSeenAtTheFlushOfAnOpenChannel) {
  TempDir dir;
  const std::string f = dir.path("particles.psf");
  std::filesystem::create_symlink("/dev/full", f);
  Io io;
  ASSERT_TRUE(io.open(9, f, platform::OpenMode::Replace));
  io.write_record(9, "1 2 3");
  EXPECT_EQ(io.failure(9), "");  // still in the stream's buffer
  const platform::WriteResult flushed = io.flush(9);
  EXPECT_EQ(flushed.file, f);
  EXPECT_EQ(flushed.reason, "No space left on device");
  io.write_record(9, "4 5 6");
  EXPECT_EQ(io.flush(9).reason, "No space left on device");
  EXPECT_EQ(io.close(9).reason, "No space left on device");
}

TEST(Files, BackslashesInNames) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("sub"));
  spit(dir.path("sub/data.txt"), "x\n");
  std::string win = dir.path("sub\\data.txt");
  Io io;
  EXPECT_TRUE(Io::file_exists(win));
  ASSERT_TRUE(io.open(9, win, platform::OpenMode::Read));
  EXPECT_EQ(io.name(9), dir.path("sub/data.txt"));
  EXPECT_EQ(io.read_record_or_stop(9), "x");
}

TEST(DefaultNames, MessageLogIsCreatedAtItsFirstWriteOnly) {
  TempDir dir(true);
  {
    Io io;
    EXPECT_EQ(io.name(26), "fort.26");
    EXPECT_EQ(platform::run_guarded(io, [] {}), 0);
  }
  EXPECT_FALSE(std::filesystem::exists("fort.26")) << "a run that writes nothing leaves no file";
  spit("fort.26", "from an earlier run\n");
  {
    Io io;
    io.write_record(platform::kMessageLog, "MRMATR. warning");
    EXPECT_TRUE(io.is_open(26));
    io.flush_all();
    EXPECT_EQ(slurp("fort.26"), "MRMATR. warning\n") << "created empty at its first write";
  }
}

// A held message log: nothing of an earlier run's file changes until the
// hold is released; a release that writes creates the file with every
// record kept, one that drops leaves the earlier file; a log still held at
// the end is written.
TEST(HeldChannels, KeepTheirRecordsUntilReleased) {
  TempDir dir(true);
  const std::string earlier = "from an earlier run\n";
  const struct {
    const char* name;
    int release;  // 1 write, 0 drop, -1 none (the program's end)
    std::string want;
  } cases[] = {{"written", 1, "first\nsecond\nthird\n"},
               {"dropped", 0, earlier},
               {"held to the end", -1, "first\nsecond\nthird\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit("fort.26", earlier);
    Io io;
    io.hold(platform::kMessageLog);
    EXPECT_TRUE(io.held(platform::kMessageLog));
    io.write_record(platform::kMessageLog, "first");
    io.write_record(platform::kMessageLog, "second");
    EXPECT_TRUE(io.flush(platform::kMessageLog).ok());
    EXPECT_EQ(slurp("fort.26"), earlier) << "untouched while held";
    if (c.release >= 0) {
      EXPECT_TRUE(io.release_held(platform::kMessageLog, c.release == 1).ok());
      EXPECT_FALSE(io.held(platform::kMessageLog));
    }
    if (c.release != 0) io.write_record(platform::kMessageLog, "third");
    EXPECT_EQ(platform::run_guarded(io, [] {}), 0);
    EXPECT_EQ(slurp("fort.26"), c.want);
  }
  // Nothing written while held: the release creates no file.
  std::filesystem::remove("fort.26");
  Io io;
  io.hold(platform::kMessageLog);
  EXPECT_TRUE(io.release_held(platform::kMessageLog, true).ok());
  EXPECT_EQ(platform::run_guarded(io, [] {}), 0);
  EXPECT_FALSE(std::filesystem::exists("fort.26"));
}

TEST(DefaultNames, UnopenedChannelsReadTheirDefaultFile) {
  TempDir dir(true);
  spit("fort.3", "a\r\nb\n");
  Io io;
  EXPECT_EQ(io.read_record_or_stop(3), "a");
  EXPECT_TRUE(io.is_open(3));
  EXPECT_EQ(io.name(3), "fort.3");
  EXPECT_EQ(io.read_record_or_stop(3), "b");
  std::string rec;
  EXPECT_FALSE(io.read_record(4, rec)) << "no fort.4: end of file at once";
  EXPECT_FALSE(std::filesystem::exists("fort.4")) << "reading creates nothing";
  EXPECT_EQ(stop_text([&] { io.read_record_or_stop(4); }), "Input error: fort.4, record 1: end of file");
}

TEST(DefaultNames, CapturedChannelsCreateNoFile) {
  TempDir dir(true);
  auto io = Io::memory();
  io->capture(26);
  io->write_record(26, "warning one");
  ASSERT_TRUE(io->open(26, "report.dat", platform::OpenMode::Replace));
  io->write_record(26, "after open");
  EXPECT_TRUE(io->close_all().ok());
  EXPECT_EQ(io->captured(26), "warning one\nafter open\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Guard, StopFlushesClosesAndPrintsItsText) {
  TempDir dir(true);
  auto io = Io::memory();
  ASSERT_TRUE(io->open(11, "report.dat", platform::OpenMode::Replace));
  const int status = platform::run_guarded(*io, [&] {
    io->write_record(11, "partial report");
    io->write_record(platform::kMessageLog, "MRMATR. Corrupt material data file.");
    io->write_record(kStdout, "before");
    platform::stop("MRMATR. Corrupt material data file.");
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(io->captured(kStdout), "before\nMRMATR. Corrupt material data file.\n");
  EXPECT_FALSE(io->is_open(11));
  EXPECT_FALSE(io->is_open(26));
  EXPECT_EQ(slurp("report.dat"), "partial report\n");
  EXPECT_EQ(slurp("fort.26"), "MRMATR. Corrupt material data file.\n");
}

// A file being replaced whole when the program stops (or fails) keeps its
// previous contents and the temporary is removed; at the normal end the
// channels still open are committed.
TEST(Guard, ReplaceWholeKeepsThePreviousFileWhenTheProgramStops) {
  struct Case {
    const char* what;
    std::function<void()> ending;
    std::string file;
  } cases[] = {
      {"normal end", [] {}, "new\n"},
      {"stop", [] { platform::stop("Done."); }, "old\n"},
      {"silent stop", [] { platform::stop_silent(); }, "old\n"},
      {"escaped exception", [] { throw std::runtime_error("boom"); }, "old\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string f = dir.path("report.dat");
    spit(f, "old\n");
    auto io = Io::memory();
    platform::run_guarded(*io, [&] {
      ASSERT_TRUE(io->open(7, f, platform::OpenMode::ReplaceWhole));
      io->write_record(7, "new");
      c.ending();
    });
    EXPECT_FALSE(io->is_open(7)) << c.what;
    EXPECT_EQ(slurp(f), c.file) << c.what;
    EXPECT_FALSE(std::filesystem::exists(f + ".tmp")) << c.what;
  }
}

// A file still open at the normal end that cannot be written (the message
// log on a full disk, a report whose temporary is on /dev/full) ends the
// program with status 1 and a line naming it with the system's reason, the
// previous file kept; a failure told to its writer before, on a channel
// already closed or released, does not count again.
TEST(Guard, FileThatCannotBeWrittenAtTheNormalEndIsAnError) {
  TempDir dir(true);
  struct Case {
    const char* what;
    std::function<void(Io&)> body;
    int status;
    std::string last;
  } cases[] = {
      {"message log on a full disk",
       [](Io& io) {
         std::filesystem::create_symlink("/dev/full", "fort.26");
         io.write_record(platform::kMessageLog, "MRMATR. warning");
       },
       1, "Output error: cannot write fort.26: No space left on device"},
      {"report replaced whole on a full disk",
       [](Io& io) {
         std::filesystem::create_symlink("/dev/full", "report.dat.tmp");
         ASSERT_TRUE(io.open(7, "report.dat", platform::OpenMode::ReplaceWhole));
         io.write_record(7, "new");
       },
       1, "Output error: cannot write report.dat: No space left on device"},
      {"failure told and closed before",
       [](Io& io) {
         std::filesystem::create_symlink("/dev/full", "report.dat.tmp");
         ASSERT_TRUE(io.open(7, "report.dat", platform::OpenMode::ReplaceWhole));
         io.write_record(7, "new");
         EXPECT_FALSE(io.close(7).ok());
         EXPECT_FALSE(io.open(8, ".", platform::OpenMode::Read));
         io.release(8);
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("fort.26");
    std::filesystem::remove("report.dat.tmp");
    spit("report.dat", "old\n");
    auto io = Io::memory();
    io->write_record(kStdout, "x");
    EXPECT_EQ(platform::run_guarded(*io, [&] { c.body(*io); }), c.status);
    EXPECT_EQ(io->captured(kStdout), c.status == 0 ? "x\n" : "x\n" + c.last + "\n");
    EXPECT_EQ(slurp("report.dat"), "old\n");
    EXPECT_FALSE(std::filesystem::exists("report.dat.tmp") && !std::filesystem::is_symlink("report.dat.tmp"));
  }
}

// A released channel puts nothing in place: a file being replaced whole
// keeps its previous contents.
TEST(Files, ReleaseCommitsNothing) {
  TempDir dir(true);
  spit("report.dat", "old\n");
  Io io;
  ASSERT_TRUE(io.open(7, "report.dat", platform::OpenMode::ReplaceWhole));
  io.write_record(7, "new");
  io.release(7);
  EXPECT_FALSE(io.is_open(7));
  EXPECT_EQ(slurp("report.dat"), "old\n");
  EXPECT_FALSE(std::filesystem::exists("report.dat.tmp"));
  ASSERT_TRUE(io.open(7, "report.dat", platform::OpenMode::Read));
  EXPECT_EQ(io.read_record_or_stop(7), "old");
  io.release(7);
  EXPECT_FALSE(io.is_open(7));
}

// A reserved unit counts as open, so that a search for a free unit passes
// it, until a file is opened on it, or it is closed or released.
TEST(Files, ReservedUnitIsTakenUntilOpenedOrReleased) {
  TempDir dir(true);
  Io io;
  io.reserve(7);
  EXPECT_TRUE(io.is_open(7));
  io.release(7);
  EXPECT_FALSE(io.is_open(7));
  io.reserve(7);
  ASSERT_TRUE(io.open(7, "file.dat", platform::OpenMode::Replace));
  EXPECT_TRUE(io.is_open(7));
  EXPECT_TRUE(io.close(7).ok());
  EXPECT_FALSE(io.is_open(7)) << "the open ended the reservation";
}

TEST(Guard, StatusAndLastLineOfEachEnding) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int status;
    std::string out;
  } cases[] = {
      {"normal end", [] {}, 0, "x\n"},
      {"silent stop", [] { platform::stop_silent(); }, 1, "x\n"},
      {"stop with text", [] { platform::stop("Done."); }, 1, "x\nDone.\n"},
      {"escaped exception", [] { throw std::runtime_error("boom"); }, 1, "x\nInternal error: boom\n"},
  };
  for (const Case& c : cases) {
    auto io = Io::memory();
    io->write_record(kStdout, "x");
    EXPECT_EQ(platform::run_guarded(*io, c.body), c.status) << c.what;
    EXPECT_EQ(io->captured(kStdout), c.out) << c.what;
  }
}

// A program's main (run_guarded over a real Io) in a child process whose
// standard output is `console` and whose standard error is the file
// "stderr.txt"; the child ends with the status that run_guarded returns.
[[noreturn]] void guarded_child(const char* console, const std::function<void(Io&)>& body) {
  const int out = ::open(console, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) std::_Exit(99);
  Io io;
  std::_Exit(platform::run_guarded(io, [&] { body(io); }));
}

// Standard output that cannot be written (/dev/full, where every write
// fails with ENOSPC): the failure shows when the stream's buffer is written,
// in the middle of the console text or only at the final flush. The program
// goes on and commits its files, tells the failure once on standard error
// and ends with status 1; a stop's line, lost on standard output, is told
// on standard error too. The same programs with a console that works end
// as before.
TEST(Guard, ConsoleThatCannotBeWrittenEndsWithStatusOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full to fail the console on";
  TempDir dir(true);
  const auto long_console = [](Io& io) {
    for (int i = 0; i < 20000; ++i) io.write_record(kStdout, "a line of the console report " + std::to_string(i));
  };
  const auto report = [](Io& io) {
    ASSERT_TRUE(io.open(7, "report.dat", platform::OpenMode::ReplaceWhole));
    io.write_record(7, "new");
  };
  const std::string lost = "Output error: cannot write standard output: No space left on device\n";
  struct Case {
    const char* what;
    const char* console;
    std::function<void(Io&)> body;
    int status;
    std::string err;
    std::string report;
  } cases[] = {
      {"long console on a full disk", "/dev/full",
       [&](Io& io) {
         long_console(io);
         report(io);
       },
       1, lost, "new\n"},
      {"short console, failing at the final flush", "/dev/full",
       [&](Io& io) {
         io.write_record(kStdout, "x");
         report(io);
       },
       1, lost, "new\n"},
      {"stop on a full disk", "/dev/full",
       [&](Io& io) {
         long_console(io);
         report(io);
         platform::stop("Done.");
       },
       1, lost + "Done.\n", "old\n"},
      {"long console in a file", "console.txt",
       [&](Io& io) {
         long_console(io);
         report(io);
       },
       0, "", "new\n"},
      {"stop, console in a file", "console.txt",
       [&](Io& io) {
         report(io);
         platform::stop("Done.");
       },
       1, "", "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit("report.dat", "old\n");
    EXPECT_EXIT(guarded_child(c.console, c.body), ::testing::ExitedWithCode(c.status), "");
    EXPECT_EQ(slurp("stderr.txt"), c.err);
    EXPECT_EQ(slurp("report.dat"), c.report);
  }
  EXPECT_EQ(slurp("console.txt"), "Done.\n");
}

TEST(Guard, StopIsCatchableWithItsText) {
  try {
    platform::stop("iniconfig:ERROR: Invalid RNG seeds.");
    FAIL();
  } catch (const platform::Stop& s) {
    EXPECT_EQ(s.text, "iniconfig:ERROR: Invalid RNG seeds.");
    EXPECT_TRUE(s.has_text);
    EXPECT_EQ(s.status, 1);
  }
  try {
    platform::stop_silent();
    FAIL();
  } catch (const platform::Stop& s) {
    EXPECT_FALSE(s.has_text);
  }
}

}  // namespace
