// Run control on a fake clock: the end test by history count, real time and
// CPU time (with the day wrap and the restart offsets), the update test by
// history count and by real time, what an update does and in which order,
// the uncertainty goal, the final report's text, and whole runs of the
// example that stop on the history count, on the allotted time and on a
// "command.in" command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/command.h"
#include "driver/dump.h"
#include "driver/outputs.h"
#include "physics_cache.h"
#include "run_control_support.h"

namespace {

using driver_test::read_file;
using driver_test::write_file;
using runctl_test::advance;
using runctl_test::config;
using runctl_test::example_after_config;

// N in the form F18.0.
std::string f18(double x) { return platform::format("(F18.0)", {x}); }

struct RunControlTest : driver_test::RunFixture {
  std::vector<std::pair<bool, double>> updates;  // (final, N) of each VDDreport call

  RunControlTest() {
    seams->VDDreport = [this](driver::Vorlane&, bool final, double N, double) {
      updates.emplace_back(final, N);
      return driver::Uncertainty::OFF;
    };
  }

  // A run with these limits, its timers reset now.
  void limits(double histories, double time, double update) {
    v->run.requested_histories = histories;
    v->run.time_limit = time;
    v->run.update_interval = update;
    driver::treset(v->timer, clock, *io);
  }
};

TEST_F(RunControlTest, EndTest) {
  struct Case {
    const char* name;
    double histories, time, N;
    int real_s;         // seconds of real time after the reset
    float cpu;          // process CPU time at the test (1.5 at the reset)
    double real_offset, cpu_offset;
    bool end;
  };
  const Case cases[] = {
      {"history 9 of 10", 10, 1000, 9, 0, 1.5f, 0, 0, false},
      {"history 10 of 10", 10, 1000, 10, 0, 1.5f, 0, 0, true},
      {"history 10 of 10.7", 10.7, 1000, 10, 0, 1.5f, 0, 0, false},
      {"history 11 of 10.7", 10.7, 1000, 11, 0, 1.5f, 0, 0, true},
      {"real time 60 of 60", 1e9, 60, 1, 60, 1.5f, 0, 0, false},
      {"real time 61 of 60", 1e9, 60, 1, 61, 1.5f, 0, 0, true},
      {"real time counts the earlier run", 1e9, 60, 1, 31, 1.5f, 30, 0, true},
      {"real-time limit ignores CPU time", 1e9, 60, 1, 0, 1000.0f, 0, 0, false},
      {"CPU time 60 of 60", 1e9, -60, 1, 0, 61.5f, 0, 0, false},
      {"CPU time 60.5 of 60", 1e9, -60, 1, 0, 62.0f, 0, 0, true},
      {"CPU time counts the earlier run", 1e9, -60, 1, 0, 11.5f, 0, 50.5, true},
      {"CPU limit ignores real time", 1e9, -60, 1, 5000, 1.5f, 0, 0, false},
      {"limit 0, no CPU time used", 1e9, 0, 1, 100, 1.5f, 0, 0, false},
      {"limit 0, any CPU time used", 1e9, 0, 1, 0, 1.5001f, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("");
    updates.clear();
    seams->VDDreport = [this](driver::Vorlane&, bool final, double N, double) {
      updates.emplace_back(final, N);
      return driver::Uncertainty::OFF;
    };
    clock.time = {2013, 1, 4, 9, 5, 3, 250};
    clock.cpu = 1.5f;
    limits(c.histories, c.time, -1.0);  // an update would be due after every history
    v->timer.real_offset = c.real_offset;
    v->timer.cpu_offset = c.cpu_offset;
    advance(clock, c.real_s);
    clock.cpu = c.cpu;
    EXPECT_EQ(driver::tallyreport(*v, c.N, seams->reports_call()), c.end);
    // When the run ends, no update is made: the final report follows.
    EXPECT_EQ(updates.size(), c.end ? 0u : 1u);
  }
}

TEST_F(RunControlTest, RealTimeWrapsAtMidnightForLimitsAndUpdates) {
  clock.time = {2013, 1, 4, 23, 59, 30, 0};
  limits(1e9, 60, 40);
  clock.time = {2013, 1, 5, 0, 0, 5, 0};  // 35 s
  EXPECT_FALSE(driver::tallyreport(*v, 1, seams->reports_call()));
  EXPECT_TRUE(updates.empty());
  clock.time = {2013, 1, 5, 0, 0, 15, 0};  // 45 s: update
  EXPECT_FALSE(driver::tallyreport(*v, 2, seams->reports_call()));
  EXPECT_EQ(updates.size(), 1u);
  EXPECT_EQ(v->run.last_update_time, 45.0);
  clock.time = {2013, 1, 5, 0, 0, 31, 0};  // 61 s: the end
  EXPECT_TRUE(driver::tallyreport(*v, 3, seams->reports_call()));
  EXPECT_EQ(v->timer.day_offset, 86400.0);
}

TEST_F(RunControlTest, CpuTimeIsTakenIn32Bits) {
  clock.cpu = 1.1f;
  driver::treset(v->timer, clock, *io);
  v->timer.cpu_offset = 0.5;
  clock.cpu = 3.3f;
  EXPECT_EQ(driver::cputime(v->timer, clock, *io), static_cast<double>(3.3f - 1.1f) + 0.5);
  EXPECT_EQ(out(), "");
  clock.cpu = -1.0f;
  driver::cputime(v->timer, clock, *io);
  EXPECT_EQ(out(),
            " cputime:ERROR: intrinsic time routine failed\n"
            "          Timings will not be reliable.\n");
}

TEST_F(RunControlTest, UpdatesByHistoryCount) {
  struct Case {
    double interval;
    std::vector<double> at;
  };
  const Case cases[] = {
      {-1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {-5, {5, 10}},
      {-5.5, {6, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    updates.clear();
    limits(1000, 1.0e9, c.interval);
    v->run.update_counter = 0.0;
    std::vector<double> at;
    for (double N = 1; N <= 12; ++N) {
      EXPECT_FALSE(driver::tallyreport(*v, N, seams->reports_call()));
      advance(clock, 1000);  // real time does not count here
    }
    for (const auto& u : updates) {
      EXPECT_FALSE(u.first);
      at.push_back(u.second);
    }
    EXPECT_EQ(at, c.at);
  }
}

TEST_F(RunControlTest, UpdatesByRealTime) {
  // Ten seconds per history; an update after more than 30 s since the last.
  limits(1000, 1.0e6, 30);
  for (double N = 1; N <= 10; ++N) {
    advance(clock, 10);
    EXPECT_FALSE(driver::tallyreport(*v, N, seams->reports_call()));
  }
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].second, 4.0);  // 40 s
  EXPECT_EQ(updates[1].second, 8.0);  // 80 s
  EXPECT_EQ(v->run.last_update_time, 80.0);

  // On a restart the earlier run's real time counts for the first update.
  updates.clear();
  limits(1000, 1.0e6, 30);
  v->run.last_update_time = 0.0;
  v->timer.real_offset = 25.0;
  advance(clock, 5);
  EXPECT_FALSE(driver::tallyreport(*v, 1, seams->reports_call()));
  EXPECT_TRUE(updates.empty());  // 30 s: not more than 30
  advance(clock, 1);
  EXPECT_FALSE(driver::tallyreport(*v, 2, seams->reports_call()));
  EXPECT_EQ(updates.size(), 1u);
}

TEST_F(RunControlTest, AnUpdatePollsCommandsThenWritesDumpAndReportsInOrder) {
  write_file("command.in", "1\n500\n");
  limits(1000, 1000, -1);
  v->run.dump_channel = 1;
  v->run.dump_file = "upd.dmp";
  v->seeds = {7, 9};
  std::vector<std::string> log;
  clock.cpu = 5.5f;  // the update's CPU time: 4 s
  seams->PSFSreport = [&](driver::Vorlane& r, bool final) {
    log.push_back("PSFS " + std::to_string(final) + " " + std::to_string(r.run.requested_histories));
    clock.cpu += 1.0f;  // the writers take time; the dump's times are fresh
  };
  seams->VDDreport = [&](driver::Vorlane& r, bool final, double N, double t) {
    log.push_back("VDD " + std::to_string(final) + " " + std::to_string(N) + " " + std::to_string(t));
    driver::dump_block(r.dump, r.run)->f64(1.0);
    return driver::Uncertainty::OFF;
  };
  seams->SDDreport = [&](driver::Vorlane& r, bool, double, double t) {
    log.push_back("SDD " + std::to_string(t));
    driver::dump_block(r.dump, r.run)->f64(2.0);
    return driver::Uncertainty::OFF;
  };
  seams->PSFreport = [&](driver::Vorlane& r, bool, double, double t) {
    log.push_back("PSF " + std::to_string(t));
    driver::dump_block(r.dump, r.run)->i64(3);
  };
  EXPECT_FALSE(driver::tallyreport(*v, 12, seams->reports_call()));
  const std::vector<std::string> want = {"PSFS 0 500.000000", "VDD 0 12.000000 4.000000",
                                         "SDD 4.000000", "PSF 4.000000"};
  EXPECT_EQ(log, want);
  // Header, the blocks in the writers' order, the times after the writers.
  platform::BinReader r;
  ASSERT_TRUE(r.open("upd.dmp"));
  double N = 0, b1 = 0, b2 = 0, real = 0, cpu = 0;
  std::int32_t s1 = 0, s2 = 0;
  std::int64_t b3 = 0;
  ASSERT_TRUE(r.f64(N) && r.i32(s1) && r.i32(s2) && r.f64(b1) && r.f64(b2) && r.i64(b3) &&
              r.f64(real) && r.f64(cpu));
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(N, 12.0);
  EXPECT_EQ(s1, 7);
  EXPECT_EQ(s2, 9);
  EXPECT_EQ(b1, 1.0);
  EXPECT_EQ(b2, 2.0);
  EXPECT_EQ(b3, 3);
  EXPECT_EQ(real, 0.0);
  EXPECT_EQ(cpu, 5.0);
  EXPECT_GE(v->run.dump_channel, 0);
}

TEST_F(RunControlTest, UncertaintyStatuses) {
  struct Case {
    int s1, s2;
    bool ends;
    std::string line;  // between the two result lines of the final report
  };
  const std::string ok = "Results have been written to the corresponding DAT files.\n";
  const std::string sep = std::string(60, '>') + "\n";
  const Case cases[] = {
      {1, 1, false, ""},
      {2, 1, true, "The requested uncertainty has been reached.\n"},
      {1, 2, true, "The requested uncertainty has been reached.\n"},
      {2, 2, true, "The requested uncertainty has been reached.\n"},
      {0, 1, false, "The requested uncertainty has NOT been reached.\n"},
      {2, 0, false, "The requested uncertainty has NOT been reached.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s1) + " " + std::to_string(c.s2));
    start("");
    seams->VDDreport = [&](driver::Vorlane&, bool, double, double) { return c.s1; };
    seams->SDDreport = [&](driver::Vorlane&, bool, double, double) { return c.s2; };
    limits(1000, 1000, -1);
    EXPECT_EQ(driver::tallyreport(*v, 1, seams->reports_call()), c.ends);
    driver::report(*v, 1, seams->reports_call());
    EXPECT_NE(out().find(ok + c.line + sep), std::string::npos) << out();
  }
}

TEST_F(RunControlTest, FinalReportText) {
  limits(1000, 1000, -1);
  v->seeds = {7, 9};
  advance(clock, 100);
  clock.time.millisecond = 750;  // 100.5 s of real time
  clock.cpu = 11.5f;             // 10 s of CPU time
  seams->PSFreport = [&](driver::Vorlane&, bool final, double, double) {
    EXPECT_TRUE(final);
    clock.cpu += 0.25f;
  };
  driver::report(*v, 25, seams->reports_call());
  const std::string sep(60, '>');
  const std::string want =
      "\n\n" + sep +
      "\nreport: SIMULATION ENDED\n"
      "Results have been written to the corresponding DAT files.\n" +
      sep +
      "\n\nLast random seeds:\n 7 9\n"
      "Elapsed real time (s), excluding init:\n  1.00500E+02\n"
      "Elapsed CPU time (s), excluding init:\n  1.00000E+01\n"
      "Each report update took (in CPU s):\n  2.50000E-01\n"
      "No. of histories simulated:\n " + f18(25) + "\n"
      "CPU Speed (histories/s):\n  2.50000E+00\n"
      "\nProgram ended on  4 Jan 2013  09:06:43" +
      std::string(79, ' ') + "\n\nHave a nice day.\n";
  EXPECT_EQ(driver_test::first_difference(want, out()), "");
  EXPECT_EQ(out(), want);

  // Without CPU time there is no speed line.
  start("");
  limits(1000, 1000, -1);
  driver::report(*v, 3, seams->reports_call());
  EXPECT_EQ(out().find("CPU Speed"), std::string::npos);
  EXPECT_NE(out().find("No. of histories simulated:\n " + f18(3) + "\n\nProgram ended on "),
            std::string::npos);
}

// Particles dropped from the full secondary stack during the run: the
// closing block counts them with their summed energy, after the
// uncertainty line; a run without drops has no such line (above).
TEST_F(RunControlTest, FinalReportCountsTheParticlesDroppedFromTheStack) {
  const std::string sep(60, '>');
  for (const long long n : {1LL, 20000LL}) {
    start("");
    limits(1000, 1000, -1);
    v->stack.dropped = n;
    v->stack.dropped_energy = 1.2345678e9;
    driver::report(*v, 3, seams->reports_call());
    const std::string line =
        "report:WARNING: " + std::to_string(n) + (n == 1 ? " particle was" : " particles were") +
        " dropped from the full secondary stack (NMS = 100000), their energy summed: 1.23457E+09 eV.\n";
    EXPECT_NE(out().find("Results have been written to the corresponding DAT files.\n" + line + sep + "\n"),
              std::string::npos)
        << out();
  }
}

// Outputs left unwritten at the end: every writer and the dump are still
// called and written, the closing lines name each such file with its reason
// instead of claiming the results were written, the line that counts them
// comes before the end banner and the run ends with status 1. A file that failed at an update and
// was written complete later does not count; a failure that was never made
// good (a phase-space file's lost particles) does.
TEST_F(RunControlTest, FinalReportWithOutputsNotWritten) {
  limits(1000, 1000, -1);
  v->seeds = {7, 9};
  v->run.dump_channel = 1;
  v->run.dump_file = "end.dmp" + std::string(73, ' ');
  advance(clock, 100);
  clock.time.millisecond = 750;  // 100.5 s of real time
  clock.cpu = 11.5f;             // 10 s of CPU time
  const std::string vdd = "tallyVoxelDoseDistrib.dat", sdd = "tallySpatialDoseDistrib-3D.dat";
  // At the update the spatial dose report fails and the phase-space file
  // loses particles; at the end the voxel dose report fails, the spatial
  // dose report is written.
  std::vector<std::string> calls;
  seams->VDDreport = [&](driver::Vorlane& r, bool final, double, double) {
    calls.push_back(final ? "VDD final" : "VDD");
    if (final) driver::output_failed(r.outputs, r.io, "VDDreport", {vdd, "No space left on device"});
    return driver::Uncertainty::NOT_MET;
  };
  seams->SDDreport = [&](driver::Vorlane& r, bool final, double, double) {
    calls.push_back(final ? "SDD final" : "SDD");
    if (final) {
      r.outputs.note_written(sdd);
    } else {
      driver::output_failed(r.outputs, r.io, "SDDreport", {sdd, "Is a directory"});
    }
    return driver::Uncertainty::OFF;
  };
  seams->PSFreport = [&](driver::Vorlane& r, bool final, double, double) {
    calls.push_back(final ? "PSF final" : "PSF");
    if (!final) driver::output_failed(r.outputs, r.io, "PSFreport", {"target.psf", "Input/output error"});
  };
  EXPECT_FALSE(driver::tallyreport(*v, 25, seams->reports_call()));
  EXPECT_EQ(v->outputs.failed.size(), 2u);
  std::filesystem::remove("end.dmp");
  const std::size_t before = out().size();
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::report(r, 25, seams->reports_call()); }), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"VDD", "SDD", "PSF", "VDD final", "SDD final", "PSF final"}));
  EXPECT_EQ(read_file("end.dmp").size(), 32u);  // the dump is written after every writer
  const std::string sep(60, '>'), stars(45, '*');
  const std::string want = "\n" + stars + "\nVDDreport:ERROR: cannot write " + vdd + ": No space left on device\n" +
                           stars + "\n\n\n" + sep +
                           "\nreport: SIMULATION ENDED\n"
                           "report:ERROR: target.psf could not be written: Input/output error\n"
                           "report:ERROR: tallyVoxelDoseDistrib.dat could not be written: No space left on device\n"
                           "The requested uncertainty has NOT been reached.\n" +
                           sep +
                           "\n\nLast random seeds:\n 7 9\n"
                           "Elapsed real time (s), excluding init:\n  1.00500E+02\n"
                           "Elapsed CPU time (s), excluding init:\n  1.00000E+01\n"
                           "Each report update took (in CPU s):\n  0.00000E+00\n"
                           "No. of histories simulated:\n " +
                           f18(25) +
                           "\n"
                           "CPU Speed (histories/s):\n  2.50000E+00\n"
                           "report:ERROR: the results have NOT all been written (2 files could not be written, listed "
                           "above).\n"
                           "\nProgram ended on  4 Jan 2013  09:06:43" +
                           std::string(79, ' ') + "\n\nHave a nice day.\n";
  EXPECT_EQ(driver_test::first_difference(want, out().substr(before)), "");
}

// ---- Whole runs of the example ---------------------------------------------

struct ExampleRunTest : RunControlTest {
  int histories = 0;
  driver_test::PhysicsCache physics;
  // Runs vorlane_main on the example with this CONFIG section; each history
  // takes `real_s` seconds of real time and `cpu_s` of CPU time. The first
  // run loads the example's material, the runs after it are served its
  // tables (physics_cache.h): these tests read none of MRINIT's report
  // lines.
  int run(const std::string& cfg, int real_s = 0, float cpu_s = 0.0f) {
    start(cfg + example_after_config());
    physics.serve(*seams);
    histories = 0;
    seams->SRscore = [=, this](driver::Vorlane&, int m, double) {
      if (m != driver::TallyMode::HISTEND) return;
      ++histories;
      advance(clock, real_s);
      clock.cpu += cpu_s;
    };
    return guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); });
  }
  bool says(const std::string& text) const { return out().find(text) != std::string::npos; }
};

TEST_F(ExampleRunTest, StopsOnTheHistoryCountAndTheAllottedTimes) {
  struct Case {
    const char* name;
    std::string cfg;
    int real_s;
    float cpu_s;
    int histories;
  };
  const Case cases[] = {
      {"12 histories", config("12", "1000", "-5", "1 2"), 0, 0.0f, 12},
      {"60 s of real time, 7 s a history", config("1000", "60", "-5", "1 2"), 7, 0.0f, 9},
      {"5 s of CPU time, 1 s a history", config("1000", "-5", "-5", "1 2"), 0, 1.0f, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(c.cfg, c.real_s, c.cpu_s), 0) << out();
    EXPECT_EQ(histories, c.histories);
    EXPECT_TRUE(says("No. of histories simulated:\n " + f18(c.histories)))
        << out();
    EXPECT_TRUE(says("Have a nice day.\n"));
  }
}

// The example's spatial dose report on a full disk (its temporary a
// symbolic link to /dev/full, which fails every write once; the failed
// write removes the link) or with a folder in the place of that temporary.
// At the end: the run tells the file and the reason, does not claim its
// results were written but still says whether the tally reached its
// requested uncertainty, still writes the dump, keeps the previous report,
// says before the end banner that the results have not all been written and
// ends with status 1. At an update only: the final report writes the file
// complete and the run ends normally.
TEST_F(ExampleRunTest, ReportOnAFullDisk) {
  const std::string file = "tallySpatialDoseDistrib-1D.dat";
  const std::string stars(45, '*');
  const std::string results = "Results have been written to the corresponding DAT files.\n";
  struct Case {
    const char* what;
    std::string update;  // the update interval
    bool folder;         // a folder in the temporary's place, else /dev/full
    int status;
  };
  const Case cases[] = {{"at the end", "-1000", false, 1},
                        {"at the end, cannot be opened", "-1000", true, 1},
                        {"at an update", "-5", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reason = c.folder ? "Is a directory" : "No space left on device";
    const std::string told = "\n" + stars + "\nSDDreport:ERROR: cannot write " + file + ": " + reason + "\n" + stars +
                             "\n";
    std::filesystem::remove("full.dmp");
    write_file(file, "old report\n");
    if (c.folder) {
      std::filesystem::create_directory(file + ".tmp");
    } else {
      std::filesystem::create_symlink("/dev/full", file + ".tmp");
    }
    EXPECT_EQ(run(config("10", "1000", c.update, "1 2", "-", "full.dmp")), c.status) << out();
    EXPECT_EQ(histories, 10);
    EXPECT_TRUE(says(told)) << out();
    EXPECT_EQ(read_file("full.dmp").size(), 16u + 640u + 16u);
    if (c.folder) {
      std::filesystem::remove(file + ".tmp");
    } else {
      EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    }
    if (c.status == 1) {
      EXPECT_FALSE(says(results));
      EXPECT_TRUE(says("report: SIMULATION ENDED\nreport:ERROR: " + file + " could not be written: " + reason +
                       "\nThe requested uncertainty has NOT been reached.\n"))
          << out();
      EXPECT_TRUE(
          says("\nreport:ERROR: the results have NOT all been written (1 file could not be written, "
               "listed above).\n\nProgram ended on "))
          << out();
      EXPECT_TRUE(out().ends_with("\nHave a nice day.\n"));
      EXPECT_EQ(read_file(file), "old report\n");
    } else {
      EXPECT_TRUE(says("report: SIMULATION ENDED\n" + results)) << out();
      EXPECT_NE(read_file(file).find("No. of histories simulated"), std::string::npos);
    }
  }
}

TEST_F(ExampleRunTest, StopsOnACommandFromCommandIn) {
  // Polled at the update after history 5: 7 histories and updates every 2.
  write_file("command.in", "9\nhello from the user\n1\n7\n3\n-2\n0\n1\n99\n");
  ASSERT_EQ(run(config("1000", "1000", "-5", "1 2")), 0) << out();
  EXPECT_EQ(histories, 7);
  const std::string warn = "\ncomand:WARNING: command received when history number was: " + f18(5) + "\n";
  const std::string said = warn + "  message from command.in follows:\nhello from the user" +
                           std::string(61, ' ') + "\n" + warn +
                           "  max No. of histories reset to: " + f18(7) + "\n" + warn +
                           "  update interval reset to: -2.00000E+00\n";
  EXPECT_TRUE(says(said)) << out();
  EXPECT_EQ(v->run.update_interval, -2.0);
  // Code 0 ended the reading; the file holds the template again.
  EXPECT_FALSE(says("1000000"));
  std::string tmpl;
  for (std::string_view l : driver::kCommandTemplate) tmpl += std::string(l) + "\n";
  EXPECT_EQ(read_file("command.in"), tmpl);
}

TEST_F(ExampleRunTest, UncertaintyGoalEndsTheRunAtAnUpdate) {
  // The spatial dose tally (the example's only one; the voxel dose tally is
  // off, status OFF) reaches its goal at history 3; the update and the final
  // report each write the dump and the reports. Its real writer still writes
  // its block and file; only the status it returns is scripted.
  std::vector<std::pair<bool, double>> calls;
  std::vector<std::string> dumps;  // the dump file as each writer call found it
  start(config("1000", "1000", "-1", "1 2", "-", "goal.dmp") + example_after_config());
  seams->SDDreport = [&, real = seams->SDDreport](driver::Vorlane& r, bool final, double N,
                                                          double t) {
    calls.emplace_back(final, N);
    dumps.push_back(read_file("goal.dmp"));
    clock.cpu += 1.0f;
    real(r, final, N, t);
    return N >= 3 ? driver::Uncertainty::MET : driver::Uncertainty::NOT_MET;
  };
  ASSERT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
  const std::vector<std::pair<bool, double>> want = {{false, 1}, {false, 2}, {false, 3}, {true, 3}};
  EXPECT_EQ(calls, want);
  ASSERT_EQ(dumps.size(), 4u);
  EXPECT_EQ(dumps[0], "");  // no dump before the first update
  // The update's dump of history 3: header, the dose block (40 bins), times.
  const std::size_t size = 16 + 640 + 16;
  EXPECT_EQ(dumps[3].size(), size);
  const std::string last = read_file("goal.dmp");
  ASSERT_EQ(last.size(), size);
  EXPECT_EQ(last.substr(0, 656), dumps[3].substr(0, 656));  // same header and doses
  EXPECT_NE(last.substr(664), dumps[3].substr(664));        // CPU time of the final report
  EXPECT_TRUE(std::filesystem::exists("tallySpatialDoseDistrib-1D.dat"));
  EXPECT_TRUE(says("The requested uncertainty has been reached.\n")) << out();
  EXPECT_TRUE(says("No. of histories simulated:\n " + f18(3) + "\n"));
}

}  // namespace
