// The dump and restart file: the header and times blocks byte by byte, the
// blocks of the report writers in their order, a dump that cannot be opened
// at one update and can at the next, an interrupted dump that leaves the
// previous one intact, 2N histories equal N, dump, restart and N more, and
// restart files too short or too long for the run, or whose counter or
// times are out of range.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "driver/dump.h"
#include "driver/dump_block.h"
#include "driver/units.h"
#include "physics_cache.h"
#include "run_control_support.h"

namespace {

using driver_test::read_file;
using driver_test::write_file;
using runctl_test::advance;
using runctl_test::config;
using runctl_test::example_after_config;
using runctl_test::file_bytes;
using Bytes = std::vector<unsigned char>;

// The example's dump: header, spatial dose block, times (bytes).
constexpr std::size_t kDumpSize = 16 + 640 + 16;

std::string f18(double x) { return platform::format("(F18.0)", {x}); }

struct DumpTest : driver_test::RunFixture {
  // A run that dumps to `name`, its timers reset now.
  void dumping(const std::string& name) {
    v->run.dump_channel = 1;
    v->run.dump_file = name + std::string(80 - name.size(), ' ');
    v->run.requested_histories = 1000;
    v->run.time_limit = 1000;
    v->run.update_interval = -1;  // an update after every history
    driver::treset(v->timer, clock, *io);
  }
};

TEST_F(DumpTest, HeaderAndTimesByteByByte) {
  dumping("run.dmp");
  v->seeds = {7, -9};
  advance(clock, 12);
  clock.time.millisecond = 750;  // 12.5 s of real time
  clock.cpu = 4.75f;             // 3.25 s of CPU time
  driver::report(*v, 41, seams->reports_call());
  const Bytes want = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x44, 0x40,  // N = 41.0
      0x07, 0x00, 0x00, 0x00,                          // Seed1 = 7
      0xF7, 0xFF, 0xFF, 0xFF,                          // Seed2 = -9
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x40,  // real time 12.5 s
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x40,  // CPU time 3.25 s
  };
  EXPECT_EQ(file_bytes("run.dmp"), want);
  EXPECT_FALSE(std::filesystem::exists("run.dmp.tmp"));
}

TEST_F(DumpTest, ReportWritersAddTheirBlocksBetweenHeaderAndTimes) {
  // A voxel dose block over 10 x 10 x 10 voxels: sums, then squares.
  dumping("vox.dmp");
  std::vector<double> sums(1000), squares(1000);
  for (int i = 0; i < 1000; ++i) {
    sums[i] = i + 0.5;
    squares[i] = -i;
  }
  bool saw_no_dump = false;
  seams->VDDreport = [&](driver::Vorlane& r, bool, double, double) {
    platform::BinWriter* d = driver::dump_block(r.dump, r.run);
    if (d == nullptr) {
      saw_no_dump = true;
    } else {
      d->f64s(sums);
      d->f64s(squares);
    }
    return driver::Uncertainty::NOT_MET;
  };
  EXPECT_FALSE(driver::tallyreport(*v, 3, seams->reports_call()));
  EXPECT_FALSE(saw_no_dump);
  ASSERT_EQ(file_bytes("vox.dmp").size(), 16u + 16000u + 16u);

  // Read back in the same order through the restart side of the API.
  v->restart.name = "vox.dmp";
  ASSERT_TRUE(v->restart.data.open("vox.dmp"));
  EXPECT_EQ(driver::restart_block(v->restart, v->run), nullptr);  // not a restarted run
  v->run.restart_channel = 3;
  double N = 0;
  std::int32_t s1 = 0, s2 = 0;
  driver::restart_read_header(v->restart, N, s1, s2);
  EXPECT_EQ(N, 3.0);
  std::vector<double> back(1000), back2(1000);
  driver::RestartFile* rf = driver::restart_block(v->restart, v->run);
  ASSERT_NE(rf, nullptr);
  driver::restart_f64s(*rf, back);
  driver::restart_f64s(*rf, back2);
  EXPECT_EQ(back, sums);
  EXPECT_EQ(back2, squares);
  double real = -1, cpu = -1;
  driver::restart_read_times(v->restart, real, cpu);
  driver::restart_check_end(v->restart);

  // No dump requested: the writers find no block to add to, no file.
  start("");
  v->run.dump_channel = -1;
  seams->VDDreport = [&](driver::Vorlane& r, bool, double, double) {
    saw_no_dump = driver::dump_block(r.dump, r.run) == nullptr;
    return driver::Uncertainty::OFF;
  };
  driver::report(*v, 1, seams->reports_call());
  EXPECT_TRUE(saw_no_dump);
  EXPECT_EQ(v->run.dump_channel, -1);
}

// Every unit's dump block, written by write_unit_blocks for the units that
// are on in the list's order, and read back through the same functions
// into a fresh run: each unit gets the state written, the dose sums with
// the last history's pending scores moved in, and the stream is read to its
// end. A unit's section read out of the list's place stops before any of
// its block is read.
TEST_F(DumpTest, EveryUnitsBlockReadBackGivesTheStateWritten) {
  auto set_up = [](driver::Vorlane& r) {
    r.bigs.on = true;  // no block
    r.sr.on = true;    // no block
    r.psfs.on = true;
    r.vdd.on = true;
    r.vox.nx = 2;
    r.vox.ny = 3;
    r.vox.nz = 2;
    r.vdd.sums.reset(12);
    r.sdd.on = true;
    r.sdd.n = {0, 4, 1, 5};
    r.sdd.sums.reset(20);
    r.psf_tally.on = true;
  };
  set_up(*v);
  v->psfs.particles_at_start = 123456789012;
  v->psfs.lines_at_start = 987654321;
  for (int k = 1; k <= 12; ++k) {
    v->vdd.sums.sum[k] = 1.5 * k;
    v->vdd.sums.sum2[k] = 0.25 * k * k;
  }
  v->vdd.sums.score(5, 7.0, 2.0);  // pending in history 7
  for (int k = 1; k <= 20; ++k) {
    v->sdd.sums.sum[k] = -0.125 * k;
    v->sdd.sums.sum2[k] = 3.0 * k;
  }
  v->psf_tally.last_history = 4000000001;
  v->psf_tally.written = 17;
  v->psf_tally.electrons = 5;
  v->psf_tally.positrons = 3;
  v->run.dump_channel = 41;
  v->dump = driver::DumpFile{};
  v->dump.open = true;
  driver::write_unit_blocks(*v);
  const std::vector<unsigned char> bytes = v->dump.data.data();
  EXPECT_EQ(bytes.size(), 16u + 12u * 16u + 20u * 16u + 32u);

  const driver::DoseSums vdd = v->vdd.sums, sdd = v->sdd.sums;  // with the pending score moved in
  start("");
  set_up(*v);
  driver::RestartFile f{"units.dmp", platform::BinReader(bytes)};
  driver::DumpBlock b(f);
  for (const driver::UnitEntry& e : driver::kUnits) driver::unit_block(*v, e.unit, b);
  driver::restart_check_end(f);
  EXPECT_EQ(v->psfs.restart_particles, 123456789012);
  EXPECT_EQ(v->psfs.restart_lines, 987654321);
  EXPECT_EQ(v->vdd.sums.sum, vdd.sum);
  EXPECT_EQ(v->vdd.sums.sum[5], 1.5 * 5 + 2.0);
  EXPECT_EQ(v->vdd.sums.sum2[5], 0.25 * 25 + 4.0);
  EXPECT_EQ(v->vdd.sums.sum2, vdd.sum2);
  EXPECT_EQ(v->sdd.sums.sum, sdd.sum);
  EXPECT_EQ(v->sdd.sums.sum2, sdd.sum2);
  EXPECT_EQ(v->psf_tally.last_history, 4000000001);
  EXPECT_EQ(v->psf_tally.written, 17);
  EXPECT_EQ(v->psf_tally.electrons, 5);
  EXPECT_EQ(v->psf_tally.positrons, 3);

  // Out of the list's place: the spatial dose tally's section read first.
  start("");
  v->run.restart_channel = 40;
  v->restart = driver::RestartFile{"units.dmp", platform::BinReader(bytes)};
  EXPECT_EQ(guarded([](driver::Vorlane& r) { driver::unit_restart(r, driver::Unit::SDD); }), 1);
  EXPECT_TRUE(
      out().ends_with("init:internalERROR: the spatial dose tally's section is read out of the units' "
                      "order (the box isotropic Gauss spectrum source's comes next); its restart block "
                      "would be read in another's place.\n"))
      << out();
  EXPECT_EQ(v->restart.data.pos(), 0u);
}

// A history counter that is not a whole number from 0 to 1e15, or times
// that are not finite and non-negative, make a restart file unusable: the
// run would never reach its history or time limits.
TEST_F(DumpTest, RestartCounterAndTimesOutOfRangeAreFatal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string counter =
      "init:ERROR: restart file r.dmp holds no valid history counter (a whole number from 0 to "
      "1.0E+15); it is damaged or not a dump file.";
  const std::string times =
      "init:ERROR: restart file r.dmp holds no valid elapsed times (finite and not negative); it "
      "is damaged or not a dump file.";
  struct Case {
    const char* what;
    double N, real, cpu;
    std::string message;  // empty: accepted
  } cases[] = {
      {"counter 0", 0.0, 0.0, 0.0, ""},
      {"counter 1e15", 1.0e15, 5.0, 2.0, ""},
      {"counter not a number", nan, 5.0, 2.0, counter},
      {"negative counter", -3.0, 5.0, 2.0, counter},
      {"counter with a fraction", 2.5, 5.0, 2.0, counter},
      {"counter above 1e15", 1.0e15 + 2.0, 5.0, 2.0, counter},
      {"real time not a number", 7.0, nan, 2.0, times},
      {"infinite real time", 7.0, inf, 2.0, times},
      {"negative CPU time", 7.0, 5.0, -1.0, times},
      {"CPU time not a number", 7.0, 5.0, nan, times},
  };
  for (const Case& c : cases) {
    platform::BinWriter w;
    driver::dump_write_header(w, c.N, 1, 2);
    driver::dump_write_times(w, c.real, c.cpu);
    v->restart.name = "r.dmp";
    v->restart.data = platform::BinReader(w.data());
    double N = -1, real = -1, cpu = -1;
    std::int32_t s1 = 0, s2 = 0;
    const int rc = guarded([&](driver::Vorlane& r) {
      driver::restart_read_header(r.restart, N, s1, s2);
      driver::restart_read_times(r.restart, real, cpu);
    });
    if (c.message.empty()) {
      EXPECT_EQ(rc, 0) << c.what << out();
      EXPECT_EQ(N, c.N) << c.what;
      EXPECT_EQ(cpu, c.cpu) << c.what;
    } else {
      EXPECT_EQ(rc, 1) << c.what;
      EXPECT_TRUE(out().ends_with(c.message + "\n")) << c.what << "\n" << out();
    }
  }
}

TEST_F(DumpTest, UnopenableAtOneUpdateWrittenAtTheNext) {
  const std::string message = "tallyreport:ERROR: unable to open dump file later/run.dmp: No such file or directory\n";
  dumping("later/run.dmp");
  bool had_block = true;
  seams->PSFreport = [&](driver::Vorlane& r, bool, double, double) {
    had_block = driver::dump_block(r.dump, r.run) != nullptr;
  };
  EXPECT_FALSE(driver::tallyreport(*v, 1, seams->reports_call()));
  EXPECT_EQ(out(), message);
  EXPECT_EQ(v->run.dump_channel, -2);
  EXPECT_FALSE(had_block);  // the reports are still written, without blocks
  ASSERT_EQ(v->outputs.failed.size(), 1u);
  EXPECT_EQ(v->outputs.failed[0].file, "later/run.dmp");

  std::filesystem::create_directory("later");
  EXPECT_FALSE(driver::tallyreport(*v, 2, seams->reports_call()));
  EXPECT_TRUE(had_block);
  EXPECT_GE(v->run.dump_channel, 0);
  EXPECT_EQ(file_bytes("later/run.dmp").size(), 32u);
  EXPECT_EQ(out(), message);                  // once only
  EXPECT_TRUE(v->outputs.failed.empty());  // the dump in place is complete

  // The final report says the same when it cannot open it, writes the
  // rest, and ends the run with an error.
  std::filesystem::remove_all("later");
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::report(r, 2, seams->reports_call()); }), 1);
  EXPECT_EQ(out().substr(0, 2 * message.size()), message + message);
  EXPECT_NE(out().find("report:ERROR: later/run.dmp could not be written: No such file or directory\n"),
            std::string::npos)
      << out();
}

TEST_F(DumpTest, InterruptedDumpLeavesThePreviousIntact) {
  dumping("keep.dmp");
  EXPECT_FALSE(driver::tallyreport(*v, 1, seams->reports_call()));
  const std::string before = read_file("keep.dmp");
  ASSERT_EQ(before.size(), 32u);

  // A writer that fails half-way through the next dump ends the program.
  seams->SDDreport = [](driver::Vorlane& r, bool, double, double) -> int {
    driver::dump_block(r.dump, r.run)->f64(1.0);
    platform::stop("SDDreport:ERROR: simulated failure during the dump");
  };
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::tallyreport(r, 2, seams->reports_call()); }), 1);
  EXPECT_EQ(read_file("keep.dmp"), before);

  // The file beside it cannot be created: no dump, the previous one stays.
  start("");
  dumping("keep.dmp");
  std::filesystem::create_directory("keep.dmp.tmp");
  EXPECT_FALSE(driver::tallyreport(*v, 3, seams->reports_call()));
  EXPECT_EQ(out(), "tallyreport:ERROR: unable to open dump file keep.dmp: Is a directory\n");
  EXPECT_EQ(read_file("keep.dmp"), before);
}

// A dump that can be opened but not written (a full disk: its temporary is
// a symbolic link to /dev/full, made by a writer between the open and the
// write) is told with the system's reason, the previous dump stays, the
// failure is noted and the next update tries again.
TEST_F(DumpTest, FailedWriteTellsTheReasonAndKeepsThePreviousDump) {
  dumping("full.dmp");
  EXPECT_FALSE(driver::tallyreport(*v, 1, seams->reports_call()));
  const std::string before = read_file("full.dmp");
  ASSERT_EQ(before.size(), 32u);
  bool full = true;
  seams->SDDreport = [&](driver::Vorlane&, bool, double, double) {
    if (full) std::filesystem::create_symlink("/dev/full", "full.dmp.tmp");
    return driver::Uncertainty::OFF;
  };
  EXPECT_FALSE(driver::tallyreport(*v, 2, seams->reports_call()));
  EXPECT_EQ(out(), "tallyreport:ERROR: unable to write dump file full.dmp: No space left on device\n");
  EXPECT_EQ(v->run.dump_channel, -2);
  EXPECT_EQ(read_file("full.dmp"), before);
  EXPECT_FALSE(std::filesystem::is_symlink("full.dmp.tmp"));
  ASSERT_EQ(v->outputs.failed.size(), 1u);
  EXPECT_EQ(v->outputs.failed[0].reason, "No space left on device");

  full = false;
  EXPECT_FALSE(driver::tallyreport(*v, 3, seams->reports_call()));
  EXPECT_NE(read_file("full.dmp"), before);
  EXPECT_TRUE(v->outputs.failed.empty());
}

// ---- Whole runs of the example: dump and restart ------------------------------

struct RestartRunTest : DumpTest {
  std::vector<double> starts;  // N at each HISTSTART
  driver_test::PhysicsCache physics;
  // The example with this CONFIG section, its real source, physics and
  // spatial dose tally; each history takes 2 s of real and 0.5 s of CPU
  // time. The dump holds the header (16 bytes), the spatial dose block (40
  // bins: sums and squares, 640 bytes) and the times (16 bytes). Every run
  // has the example's physics section: the first loads its material, the
  // others are served its tables (physics_cache.h), which none of these
  // tests reads MRINIT's report lines for.
  int run(const std::string& cfg) {
    start(cfg + example_after_config());
    physics.serve(*seams);
    starts.clear();
    seams->SRscore = [this](driver::Vorlane&, int m, double N) {
      if (m == driver::TallyMode::HISTSTART) starts.push_back(N);
      if (m != driver::TallyMode::HISTEND) return;
      advance(clock, 2);
      clock.cpu += 0.5f;
    };
    return guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); });
  }
  std::string last_seeds() const {
    const std::string o = out();
    const std::size_t at = o.find("Last random seeds:\n");
    return at == std::string::npos ? "" : o.substr(at, o.find('\n', at + 19) - at);
  }
};

TEST_F(RestartRunTest, TwiceNHistoriesEqualNDumpedAndRestartedForNMore) {
  ASSERT_EQ(run(config("20", "1000", "-5", "12345 54321", "-", "whole.dmp")), 0) << out();
  const std::string whole = read_file("whole.dmp");
  ASSERT_EQ(whole.size(), kDumpSize);
  EXPECT_NE(whole.substr(16, 640), std::string(640, '\0')) << "the beam scored no dose";
  const std::string whole_seeds = last_seeds();
  const engine::RngSeeds seeds = v->seeds;

  // First half: dumps at the update after history 5 and at the end.
  ASSERT_EQ(run(config("10", "1000", "-5", "12345 54321", "-", "half.dmp")), 0) << out();
  EXPECT_EQ(starts.back(), 10.0);
  const std::string half = read_file("half.dmp");
  ASSERT_EQ(half.size(), kDumpSize);

  // Second half: restarted from the dump, which it also rewrites.
  ASSERT_EQ(run(config("20", "1000", "-5", "-1 -1", "half.dmp", "half.dmp")), 0) << out();
  EXPECT_EQ(starts.front(), 11.0);
  EXPECT_EQ(starts.size(), 10u);
  EXPECT_NE(out().find("Simulation restarted with the following data from the previous run:\n"
                       "  No. of histories: " + f18(10) + "\n"),
            std::string::npos)
      << out();
  EXPECT_NE(out().find("  RealTime(s),CPUtime(s):  2.00000E+01  5.00000E+00\n"),
            std::string::npos);
  EXPECT_EQ(v->timer.real_offset, 20.0);
  EXPECT_EQ(v->timer.cpu_offset, 5.0);
  EXPECT_EQ(v->seeds.Seed1, seeds.Seed1);
  EXPECT_EQ(v->seeds.Seed2, seeds.Seed2);
  EXPECT_EQ(last_seeds(), whole_seeds);
  EXPECT_NE(out().find("No. of histories simulated:\n " + f18(20) + "\n"), std::string::npos);
  // Same counter, seeds, doses and times as the run made in one go.
  EXPECT_EQ(read_file("half.dmp"), whole);
}

// A restart from the final dump of a run that completed its histories,
// with the same request, simulates none and writes the same final report,
// dump and closing lines as that run (the fake clock does not move without
// histories, so even the times agree).
TEST_F(RestartRunTest, RestartFromTheFinalDumpSimulatesNoHistory) {
  const std::string report = "tallySpatialDoseDistrib-1D.dat";
  auto closing = [this] {
    const std::string o = out();
    return o.substr(o.find("report: SIMULATION ENDED"));
  };
  ASSERT_EQ(run(config("10", "1000", "-5", "12345 54321", "-", "fin.dmp")), 0) << out();
  ASSERT_EQ(starts.size(), 10u);
  const std::string dump = read_file("fin.dmp"), dose = read_file(report), end = closing();
  ASSERT_EQ(dump.size(), kDumpSize);

  ASSERT_EQ(run(config("10", "1000", "-5", "-1 -1", "fin.dmp", "fin.dmp")), 0) << out();
  EXPECT_TRUE(starts.empty()) << starts.size() << " histories simulated";
  EXPECT_EQ(read_file("fin.dmp"), dump);
  EXPECT_EQ(driver_test::first_difference(dose, read_file(report)), "");
  EXPECT_EQ(driver_test::first_difference(end, closing()), "");
  // Asked for fewer histories than the dump holds: none either.
  ASSERT_EQ(run(config("7", "1000", "-5", "-1 -1", "fin.dmp", "fin.dmp")), 0) << out();
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(read_file("fin.dmp"), dump);
}

TEST_F(RestartRunTest, DumpWrittenAtUpdatesAndAtTheEnd) {
  std::vector<std::size_t> seen;  // size of the dump at each history start
  start(config("12", "1000", "-5", "1 2", "-", "upd.dmp") + example_after_config());
  seams->SRscore = [&](driver::Vorlane&, int m, double) {
    if (m == driver::TallyMode::HISTSTART) seen.push_back(read_file("upd.dmp").size());
  };
  double dumped_at_end = 0;
  // The phase-space-file tally is off: its writer, the last one called, is
  // replaced (init leaves the writers as they are).
  seams->PSFreport = [&](driver::Vorlane& r, bool final, double N, double) {
    if (final) dumped_at_end = N;
    EXPECT_NE(driver::dump_block(r.dump, r.run), nullptr);
  };
  ASSERT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
  // None before history 6, then the update's after history 5 and 10.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i < 5 ? 0u : kDumpSize) << i;
  EXPECT_EQ(dumped_at_end, 12.0);
  platform::BinReader r;
  ASSERT_TRUE(r.open("upd.dmp"));
  double N = 0;
  ASSERT_TRUE(r.f64(N));
  EXPECT_EQ(N, 12.0);
}

TEST_F(RestartRunTest, RestartFileTooShortOrTooLongIsRefused) {
  ASSERT_EQ(run(config("4", "1000", "-5", "1 2", "-", "ok.dmp")), 0) << out();
  const std::string good = read_file("ok.dmp");
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  ASSERT_EQ(good.size(), kDumpSize);
  // Header 0-15, dose sums 16-335, their squares 336-655, times 656-671.
  const Case cases[] = {
      {"truncated in the times", good.substr(0, 668),
       "init:ERROR: restart file cut.dmp ends before everything this run reads from it (it holds "
       "668 bytes; this run reads at least 672); it does not match this run.\n"},
      {"truncated in the dose squares", good.substr(0, 400),
       "init:ERROR: restart file cut.dmp ends before everything this run reads from it (it holds "
       "400 bytes; this run reads at least 656); it does not match this run.\n"},
      {"without the dose block", good.substr(0, 16) + good.substr(656),
       "init:ERROR: restart file cut.dmp ends before everything this run reads from it (it holds "
       "32 bytes; this run reads at least 336); it does not match this run.\n"},
      {"truncated in the header", good.substr(0, 10),
       "init:ERROR: restart file cut.dmp ends before everything this run reads from it (it holds "
       "10 bytes; this run reads at least 12); it does not match this run.\n"},
      {"a block this run does not read", good.substr(0, 16) + std::string(16, '\0') + good.substr(16),
       "init:ERROR: restart file cut.dmp is longer than what this run reads from it (it holds 688 "
       "bytes; this run reads 672); it does not match this run.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cut.dmp", c.bytes);
    EXPECT_EQ(run(config("8", "1000", "-5", "-1 -1", "cut.dmp")), 1);
    EXPECT_TRUE(starts.empty());
    ASSERT_GE(out().size(), c.message.size());
    EXPECT_EQ(out().substr(out().size() - c.message.size()), c.message);
  }
}

}  // namespace
