// Initialisation: the console text of init for the runnable example
// (golden file), the CONFIG section's checks and messages, the seeds file,
// the restart header and times, the source check, and the whole program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "driver_support.h"
#include "physics_cache.h"
#include "platform/binstream.h"

namespace {

using driver_test::first_difference;
using driver_test::read_file;
using driver_test::write_file;

std::string golden_path(const std::string& name) {
  return (std::filesystem::path(VORLANE_TEST_DATA) / "driver" / name).string();
}

// A CONFIG section with the given value and file lines.
std::string config(const std::string& hist, const std::string& time, const std::string& update,
                   const std::string& seeds, const std::string& seedfile = "-",
                   const std::string& restart = "-", const std::string& dump = "-") {
  return "[SECTION CONFIG v.2012-06-02]\n" + hist + "\n" + time + "\n" + update + "\n" + seeds +
         "\n" + seedfile + "\n" + restart + "\n" + dump + "\n[END OF CONFIG SECTION]\n";
}

// The example's input after its CONFIG section.
std::string example_after_config() {
  const std::string in = driver_test::example_input();
  const std::string mark = "[END OF CONFIG SECTION]\n";
  return in.substr(in.find(mark) + mark.size());
}

using InitTest = driver_test::RunFixture;

TEST_F(InitTest, ExampleConsoleTextMatchesGolden) {
  start(driver_test::example_input());
  ASSERT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 0) << out();
  // VORLANE_UPDATE_GOLDEN=1 rewrites the golden file from this run.
  if (std::getenv("VORLANE_UPDATE_GOLDEN")) write_file(golden_path("init_basic.out"), out());
  const std::string want = read_file(golden_path("init_basic.out"));
  EXPECT_EQ(first_difference(want, out()), "");
  EXPECT_EQ(read_file("init.out"),
            "\n" + std::string(60, '>') + "\n\tVorlane: INITIALIZATION ENDED\n" +
                std::string(60, '>') + "\n");
  EXPECT_EQ(v->N, 0.0);
  EXPECT_EQ(v->seeds.Seed1, 12345);
  EXPECT_EQ(v->seeds.Seed2, 54321);
  EXPECT_EQ(v->run.requested_histories, 100000.0);
  EXPECT_EQ(v->run.time_limit, 1.0e30);
  EXPECT_EQ(v->run.update_interval, 5.0);
  EXPECT_EQ(v->run.dump_channel, -1);
  EXPECT_EQ(v->run.restart_channel, -1);
}

TEST_F(InitTest, ConfigErrors) {
  write_file("seeds0.txt", "0\n12\n");
  struct Case {
    const char* name;
    std::string input;
    std::string last;  // the last console line(s)
  };
  const std::string bad_seeds = "iniconfig:ERROR: Invalid RNG seeds.\n";
  const Case cases[] = {
      {"too many histories", config("1.1e15", "1", "1", "1 1"),
       "iniconfig:ERROR: No. of requested histories exceeds  1.00000E+15\n"},
      {"update interval above 50000", config("1", "1", "50000.5", "1 1"),
       "iniconfig:ERROR: update time must be < 50000\n"},
      {"seeds 0 and 5", config("1", "1", "1", "0 5"), bad_seeds},
      {"seeds -1 and 3", config("1", "1", "1", "-1 3"), bad_seeds},
      {"seeds -2 and -2", config("1", "1", "1", "-2 -2"), bad_seeds},
      {"seeds 3 and 0", config("1", "1", "1", "3 0"), bad_seeds},
      {"first seed zero modulo its modulus", config("1", "1", "1", "2147483563 5"), bad_seeds},
      {"second seed zero modulo its modulus", config("1", "1", "1", "5 2147483399"), bad_seeds},
      {"seeds file missing", config("1", "1", "1", "0 0", "nofile.txt"),
       "iniconfig:ERROR: unable to open seeds file. nofile.txt: No such file or directory\n"},
      {"seeds file holding 0 and 12", config("1", "1", "1", "0 0", "seeds0.txt"),
       "Random seeds:\n 0 12\n" + bad_seeds},
      {"restart file missing", config("1", "1", "1", "-1 -1", "-", "nofile.dmp"),
       "iniconfig:ERROR: unable to open restart file. nofile.dmp: No such file or directory\n"},
      {"wrong header", "[SECTION CONFIG v.2009-06-15]\n",
       "iniconfig:ERROR: incorrect section header;\n"
       "  expecting to find: [SECTION CONFIG v.2012-06-02]\n"
       "  found instead:     [SECTION CONFIG v.2009-06-15]" +
           std::string(51, ' ') + "\n"},
      {"end mark missing",
       "[SECTION CONFIG v.2012-06-02]\n1\n1\n1\n1 1\n-\n-\n-\n# comment\n",
       "iniconfig:ERROR: End-Of-Section mark not found\n"
       "  expecting to find: [END OF CONFIG SECTION]\n"
       "  found instead:     # comment" + std::string(71, ' ') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.input);
    EXPECT_EQ(guarded([](driver::Vorlane& r) { driver::iniconfig(r); }), 1);
    const std::string text = out();
    ASSERT_GE(text.size(), c.last.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.last.size()), c.last) << text;
  }
}

// Every file that the initialisation opens, when it cannot be opened (it is
// missing, a folder stands in its place, or its path runs through a file):
// the last console line is the routine's message, the file's name and the
// system's reason, and the run ends with status 1.
TEST_F(InitTest, UnopenableFilesNameTheFileAndTheReason) {
  std::filesystem::create_directory("folder");
  // The example with one of its lines changed.
  const auto example_with = [](const std::string& from, const std::string& to) {
    std::string in = driver_test::example_input();
    const std::size_t at = in.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return in.replace(at, from.size(), to);
  };
  const std::string after = example_after_config();
  const std::string missing = ": No such file or directory", folder = ": Is a directory";
  struct Case {
    const char* file;
    std::string input;
    std::string made;  // a folder made in the file's place
    std::string last;  // the last console line
  };
  const Case cases[] = {
      {"seeds file", config("1", "1", "1", "0 0", "nofile.txt") + after, "",
       "iniconfig:ERROR: unable to open seeds file. nofile.txt" + missing},
      {"seeds file", config("1", "1", "1", "0 0", "folder") + after, "",
       "iniconfig:ERROR: unable to open seeds file. folder" + folder},
      {"restart file", config("1", "1", "1", "-1 -1", "-", "no.dmp") + after, "",
       "iniconfig:ERROR: unable to open restart file. no.dmp" + missing},
      {"restart file", config("1", "1", "1", "-1 -1", "-", "basic.in/x.dmp") + after, "",
       "iniconfig:ERROR: unable to open restart file. basic.in/x.dmp: Not a directory"},
      {"quadric geometry file", example_with("basic.geo ", "nosuch.geo"), "",
       "inigeo:ERROR: unable to open quadrics file nosuch.geo" + missing},
      {"geomin.out", driver_test::example_input(), "geomin.out",
       "inigeo:ERROR: unable to open geomin output file geomin.out" + folder},
      {"default geometry", example_with("basic.geo ", "-         "), "default.tmp.geo",
       "writedefgeo:ERROR: unable to create file default.tmp.geo" + folder},
      {"voxel file", example_with("-                        Voxel", "nosuch.vox               Voxel"), "",
       "readvox:ERROR: unable to open voxels file nosuch.vox" + missing},
      {"material data file", example_with("water.mat ", "nosuch.mat "), "",
       "The material data file could not be opened nosuch.mat" + missing},
      {"material data file", example_with("water.mat ", "folder    "), "",
       "The material data file could not be opened folder" + folder},
      {"init.out", driver_test::example_input(), "init.out",
       "init:ERROR: unable to notify end of initialization init.out" + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.last);
    if (!c.made.empty()) std::filesystem::create_directory(c.made);
    start(c.input);
    EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 1);
    EXPECT_TRUE(out().ends_with("\n" + c.last + "\n")) << out().substr(out().size() - std::min<std::size_t>(300, out().size()));
    if (!c.made.empty()) std::filesystem::remove(c.made);
  }
}

// Every file that the initialisation writes, on a full disk (the file a
// link to /dev/full; for init.out, written to a temporary beside it, that
// temporary): the run stops at once with the routine's message, the file's
// name and the system's reason, instead of going on with an empty or cut
// file and ending with status 0. The previous init.out stays.
TEST_F(InitTest, FilesThatCannotBeWrittenNameTheFileAndTheReason) {
  const auto example_with = [](const std::string& from, const std::string& to) {
    std::string in = driver_test::example_input();
    const std::size_t at = in.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return in.replace(at, from.size(), to);
  };
  const std::string full = ": No space left on device";
  struct Case {
    const char* file;  // the link to /dev/full
    std::string input;
    std::string last;  // the last console line
  };
  const Case cases[] = {
      {"geomin.out", driver_test::example_input(),
       "inigeo:ERROR: unable to write geomin output file geomin.out" + full},
      {"default.tmp.geo", example_with("basic.geo ", "-         "),
       "writedefgeo:ERROR: unable to write file default.tmp.geo" + full},
      {"init.out.tmp", driver_test::example_input(),
       "init:ERROR: unable to notify end of initialization init.out" + full},
  };
  const std::string old_notice = "an old notice\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file("init.out", old_notice);
    std::filesystem::create_symlink("/dev/full", c.file);
    start(c.input);
    EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 1);
    EXPECT_TRUE(out().ends_with("\n" + c.last + "\n")) << out().substr(out().size() - std::min<std::size_t>(300, out().size()));
    EXPECT_EQ(read_file("init.out"), old_notice);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("init.out.tmp")));
    std::filesystem::remove(c.file);
  }
}

TEST_F(InitTest, ConfigAcceptedLimitsAndFileLines) {
  write_file("myseeds", "  17,\n  23  extra\n");
  struct Case {
    const char* name;
    std::string input;
    int seed1, seed2, dump_channel;
    std::string echo;  // expected somewhere in the console text
  };
  const Case cases[] = {
      {"exact limits", config("1.0e15", "-60", "50000", "5 7"), 5, 7, -1,
       "No. of histories requested: \n 1.00000E+15\nAllotted time (s):\n-6.00000E+01\n"
       "Update interval:\n 5.00000E+04\nRandom seeds:\n 5 7\n>>>> Config initialization "
       "finished >>>>\n"},
      {"seed above its modulus reduces to a valid state", config("1", "1", "1", "2147483564 5"),
       2147483564, 5, -1, " 2147483564 5\n"},
      {"seeds from a file", config("1", "1", "1", "0 0", "  myseeds  the seeds"), 17, 23, -1,
       "Reading seeds from external file named:\n myseeds" + std::string(73, ' ') +
           "\nRandom seeds:\n 17 23\n"},
      {"dash with a comment: no dump", config("1", "1", "1", "1 2", "-", "-", "- no dump"), 1, 2,
       -1, "Random seeds:\n 1 2\n>>>>"},
      {"a name beginning with a dash is a dump file",
       config("1", "1", "1", "1 2", "-", "-", "-run.dmp here"), 1, 2, 1,
       "Simulation dump requested. Dump file name:\n -run.dmp" + std::string(72, ' ') + "\n"},
      {"header with text around it",
       "  [SECTION CONFIG v.2012-06-02] config\n1\n1\n1\n1 2\n-\n-\n-\n[END OF CONFIG SECTION]\n",
       1, 2, -1, "[SECTION CONFIG v.2012-06-02]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.input);
    int rc = 0;
    ASSERT_EQ(guarded([&](driver::Vorlane& r) { rc = driver::iniconfig(r); }), 0) << out();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(v->seeds.Seed1, c.seed1);
    EXPECT_EQ(v->seeds.Seed2, c.seed2);
    EXPECT_EQ(v->run.dump_channel, c.dump_channel);
    EXPECT_NE(out().find(c.echo), std::string::npos) << out();
  }
}

TEST_F(InitTest, UnreadableValueIsAnInputError) {
  start(config("ten", "1", "1", "1 1"));
  EXPECT_EQ(guarded([](driver::Vorlane& r) { driver::iniconfig(r); }), 1);
  EXPECT_NE(out().find("standard input"), std::string::npos) << out();
}

// The two source sections, complete, each switched on or off: the
// example's box source and a phase-space file of two particles written in
// the test folder.
std::string sources(bool bigs, bool psf) {
  write_file("two.psf",
             "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
             "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n"
             "2 1.0e6 0 0 -20 0 0 1 1 1 1 0 0 0 0\n"
             "1 2.0e6 0 0 -20 0 0 1 1 1 1 0 0 0 0\n");
  const std::string in = driver_test::example_input();
  const std::string head = "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]\n";
  const std::string mark = "[END OF BIGS SECTION]\n";
  const std::size_t from = in.find(head) + head.size();
  std::string box = in.substr(from, in.find(mark) + mark.size() - from);
  box.replace(0, 2, bigs ? "ON " : "OFF");  // the example's switch line starts "ON "
  return head + box + "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\n" +
         (psf ? "ON" : "OFF") +
         "     Source switch\n"
         "0                 Format (0: text)\n"
         "two.psf           PSF name\n"
         "1                 Splitting\n"
         "0 0 0             Euler angles\n"
         "0 0 0             Shift\n"
         "0                 Validation\n"
         "7.0e6             Maximum energy (eV)\n"
         "[END OF SPSF SECTION]\n";
}

TEST_F(InitTest, SourceCheckAfterBothSections) {
  start(sources(true, true));
  EXPECT_EQ(guarded([](driver::Vorlane& r) { driver::inisource(r); }), 1);
  const std::string both = out();
  EXPECT_NE(both.find("[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]"), std::string::npos);
  EXPECT_EQ(both.substr(both.rfind('\n', both.size() - 2) + 1),
            "inisource:ERROR: the PSF and other source models are incompatible; turn off PSF or "
            "the others.\n");
  start(sources(false, false));
  EXPECT_EQ(guarded([](driver::Vorlane& r) { driver::inisource(r); }), 1);
  EXPECT_EQ(out().substr(out().rfind('\n', out().size() - 2) + 1),
            "inisource:ERROR: no source is active.\n");
  // Either one alone: the highest energy is that source's.
  for (const bool bigs : {true, false}) {
    SCOPED_TRACE(bigs ? "box source" : "phase-space file");
    start(sources(bigs, !bigs));
    double emax = 0.0;
    EXPECT_EQ(guarded([&](driver::Vorlane& r) { emax = driver::inisource(r); }), 0) << out();
    EXPECT_EQ(emax, bigs ? 6.01e6 : 7.0e6);
  }
}

// A restart file for the example: header (N, Seed1, Seed2), the spatial
// dose tally's block (its 40 bins: sums, then sums of squares; the only
// source or tally of the example that keeps one), then the times.
struct RestartFileParts {
  bool dose = true, times = true, extra = false;
  double real = 12.5, cpu = 3.25;
};
void write_restart(const std::string& name, double n, int s1, int s2, RestartFileParts parts = {}) {
  platform::BinWriter w;
  w.f64(n);
  w.i32(s1);
  w.i32(s2);
  if (parts.dose) {
    for (int i = 1; i <= 40; ++i) w.f64(i == 21 ? 8.0e6 : 0.0);  // sums
    for (int i = 1; i <= 40; ++i) w.f64(i == 21 ? 4.0e12 : 0.0);  // sums of squares
  }
  if (parts.times) {
    w.f64(parts.real);
    w.f64(parts.cpu);
  }
  if (parts.extra) w.i32(0);
  ASSERT_TRUE(w.write_file_atomic(name).ok());
}

TEST_F(InitTest, RestartReplacesCounterSeedsAndTimes) {
  write_restart("run.dmp", 41.0, 7, 9);
  start(config("100", "1000", "-10", "-1 -1", "-", "run.dmp  from the last run") +
        example_after_config());
  clock.cpu = 2.0f;
  ASSERT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 0) << out();
  EXPECT_EQ(v->N, 41.0);
  EXPECT_EQ(v->seeds.Seed1, 7);
  EXPECT_EQ(v->seeds.Seed2, 9);
  EXPECT_EQ(v->timer.real_offset, 12.5);
  EXPECT_EQ(v->timer.cpu_offset, 3.25);
  EXPECT_FALSE(io->is_open(v->run.restart_channel));
  const std::string text = out();
  EXPECT_NE(text.find("*** Restarting simulation from a previous run***\nOpening restart file:\n"
                      " run.dmp" + std::string(73, ' ') + "\n"),
            std::string::npos);
  const std::string tail =
      "\nSimulation restarted with the following data from the previous run:\n"
      "  No. of histories:                41.\n"
      "  Seed1,Seed2: 7 9\n"
      "  RealTime(s),CPUtime(s):  1.25000E+01  3.25000E+00\n" +
      std::string(60, '>') + "\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The times of the earlier run count in the run's times.
  EXPECT_EQ(driver::walltime(v->timer, clock), 12.5);
  EXPECT_EQ(driver::cputime(v->timer, clock, *io), 3.25);
  // The dose block between header and times went to the spatial dose tally.
  EXPECT_EQ(v->sdd.sums.sum[21], 8.0e6);
  EXPECT_EQ(v->sdd.sums.sum2[21], 4.0e12);
  EXPECT_EQ(v->sdd.sums.sum[20], 0.0);
}

TEST_F(InitTest, RestartFileThatDoesNotMatchIsFatal) {
  struct Case {
    const char* name;
    double n;
    int s1, s2;
    RestartFileParts parts;
    std::string message;
  };
  const Case cases[] = {
      {"header and dose block, times missing", 5.0, 1, 2, {true, false, false},
       "init:ERROR: restart file bad.dmp ends before everything this run reads from it (it holds "
       "656 bytes; this run reads at least 664)"},
      {"header and times, dose block missing", 5.0, 1, 2, {false, true, false},
       "init:ERROR: restart file bad.dmp ends before everything this run reads from it (it holds "
       "32 bytes; this run reads at least 336)"},
      {"longer than this run reads", 5.0, 1, 2, {true, true, true},
       "init:ERROR: restart file bad.dmp is longer than what this run reads from it (it holds 676 "
       "bytes; this run reads 672)"},
      {"seed below 1", 5.0, 0, 2, {}, "iniconfig:ERROR: Invalid RNG seeds."},
  };
  const std::string bad_counter =
      "init:ERROR: restart file bad.dmp holds no valid history counter (a whole number from 0 to "
      "1.0E+15); it is damaged or not a dump file.";
  const std::string bad_times =
      "init:ERROR: restart file bad.dmp holds no valid elapsed times (finite and not negative); it "
      "is damaged or not a dump file.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The runs that reach the physics section load the example's material once.
  driver_test::PhysicsCache physics;
  // (A times case runs the whole initialisation, the times coming last: one
  // here, the others with the reader alone in the dump tests.)
  const Case values[] = {
      {"counter not a number", nan, 1, 2, {}, bad_counter},
      {"negative counter", -1.0, 1, 2, {}, bad_counter},
      {"counter with a fraction", 2.5, 1, 2, {}, bad_counter},
      {"counter above 1e15", 2.0e15, 1, 2, {}, bad_counter},
      {"real time not a number", 5.0, 1, 2, {true, true, false, nan, 3.25}, bad_times},
  };
  for (const Case& c : values) {
    SCOPED_TRACE(c.name);
    write_restart("bad.dmp", c.n, c.s1, c.s2, c.parts);
    start(config("100", "1000", "-10", "-1 -1", "-", "bad.dmp") + example_after_config());
    physics.serve(*seams);
    EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 1);
    EXPECT_TRUE(out().ends_with(c.message + "\n")) << out();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_restart("bad.dmp", c.n, c.s1, c.s2, c.parts);
    start(config("100", "1000", "-10", "-1 -1", "-", "bad.dmp") + example_after_config());
    physics.serve(*seams);
    EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 1);
    EXPECT_NE(out().find(c.message), std::string::npos) << out();
  }
  // Too short for even the header.
  write_file("tiny.dmp", "abc");
  start(config("100", "1000", "-10", "-1 -1", "-", "tiny.dmp") + example_after_config());
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); }), 1);
  EXPECT_NE(out().find("init:ERROR: restart file tiny.dmp ends before"), std::string::npos);
}

TEST_F(InitTest, TimerResetWarnsOnAFailingCpuClock) {
  clock.cpu = -1.0f;
  driver::treset(v->timer, clock, *io);
  EXPECT_EQ(out(),
            " treset:ERROR: intrinsic time routine failed\n"
            "         Timings will not be reliable.\n");
}

TEST_F(InitTest, RealTimeWrapsAtMidnight) {
  clock.time = {2013, 1, 4, 23, 59, 59, 500};
  driver::treset(v->timer, clock, *io);
  clock.time = {2013, 1, 5, 0, 0, 1, 0};
  EXPECT_DOUBLE_EQ(driver::walltime(v->timer, clock), 1.5);
  clock.time = {2013, 1, 5, 0, 0, 2, 0};
  EXPECT_DOUBLE_EQ(driver::walltime(v->timer, clock), 2.5);
}

TEST_F(InitTest, WholeProgramOnTheExample) {
  // Banner, init, the requested histories, the final report; exit status 0.
  // The example's sections with a CONFIG section of 10 histories (the
  // example itself asks for 100000, about ten seconds).
  start(config("10", "60", "-5", "12345 54321") + example_after_config());
  int histories = 0;
  seams->SRscore = [&](driver::Vorlane&, int m, double) {
    if (m == driver::TallyMode::HISTSTART) ++histories;
  };
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
  EXPECT_EQ(histories, 10);
  const std::string text = out();
  EXPECT_EQ(text.substr(0, 117), std::string(38, '>') + "\n>>>> This is Vorlane v.2013-01-04 >>>>\n" +
                                     std::string(38, '>') + "\n");
  EXPECT_NE(text.find("No. of histories simulated:\n                10.\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 17), "Have a nice day.\n");
}

// "vorlane basic.in": the program takes no arguments. After the banner it
// shows how to run it and ends with status 1, reading nothing from
// standard input (where a terminal would otherwise wait in silence).
// An option or an empty argument is not offered as the input file.
TEST_F(InitTest, ArgumentsAreRefusedWithHowToRunTheProgram) {
  const struct {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"basic.in", "more"}, "basic.in"},
      {{"run/x.in"}, "run/x.in"},
      {{"--help"}, "INPUT"},
      {{"-h", "basic.in"}, "INPUT"},
      {{"-"}, "INPUT"},
      {{""}, "INPUT"},
  };
  const std::string arrows(38, '>');
  for (const auto& c : cases) {
    start(driver_test::example_input());
    EXPECT_EQ(guarded([&](driver::Vorlane& r) { driver::vorlane_main(r, c.args); }), 1);
    EXPECT_EQ(out(), arrows + "\n>>>> This is Vorlane v.2013-01-04 >>>>\n" + arrows +
                         "\nvorlane:ERROR: Vorlane reads its input file from standard input and takes "
                         "no arguments; run it as: vorlane < " +
                         c.shown + "\n")
        << c.args.front();
    EXPECT_EQ(io->records_read(platform::kStdin), 0);
  }
}

TEST_F(InitTest, ZeroHistoriesRequestedSimulatesNone) {
  // The end test on the history counter comes before the first history
  // too; the final report follows at once.
  start(config("0", "1000", "-10", "1 2") + example_after_config());
  int histories = 0;
  seams->SRscore = [&](driver::Vorlane&, int m, double) {
    if (m == driver::TallyMode::HISTEND) ++histories;
  };
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
  EXPECT_EQ(histories, 0);
  EXPECT_NE(out().find("No. of histories simulated:\n " + platform::format("(F18.0)", {0.0})), std::string::npos);
}

TEST_F(InitTest, WrongSectionHeaderEndsTheProgramWithStatusOne) {
  std::string in = driver_test::example_input();
  const std::string h = "[SECTION TALVORN+DUSKEL v.2009-06-15]";
  in.replace(in.find(h), h.size(), "[SECTION TALVORN v.2009]");
  start(in);
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 1);
  const std::string tail = "inigeo:ERROR: incorrect section header;\n"
                           "  expecting to find: [SECTION TALVORN+DUSKEL v.2009-06-15]\n"
                           "  found instead:     [SECTION TALVORN v.2009]" +
                           std::string(56, ' ') + "\n";
  EXPECT_EQ(out().substr(out().size() - tail.size()), tail);
}

}  // namespace
