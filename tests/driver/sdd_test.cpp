// The spatial dose distribution tally: its section (echo, axes, every error
// message, the bin limit), the material at the bin centres, binning at the
// bin boundaries and on unbinned axes, history-by-history scoring, the
// report files byte for byte against hand-written fixtures, the uncertainty
// status and the dump/restart round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "driver/dump.h"
#include "driver/tallies/sdd.h"
#include "run_control_support.h"

namespace {

using driver::TallyMode;
using driver_test::first_difference;
using driver_test::read_file;

const std::string kGt(60, '>');

std::string pad80(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(VORLANE_TEST_DATA) / "driver" / "dose" / name);
}

// The example's geometry: a water sphere of radius 10 cm at the origin.
const std::string kGeometry =
    "[SECTION TALVORN+DUSKEL v.2009-06-15]\nbasic.geo\n-\n1\n2\n[END OF GEO SECTION]\n";

std::string section(const std::string& sw, const std::string& rest) {
  return "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\n" + sw + "  tally switch\n" + rest;
}

// Axis lines, print-coordinates switch, uncertainty and end mark.
std::string values(const std::string& x, const std::string& y, const std::string& z, int coords,
                   double unc) {
  return x + "  x\n" + y + "  y\n" + z + "  z\n" + std::to_string(coords) + "\n" +
         std::to_string(unc) + "\n[END OF SDD SECTION]\n";
}

struct SddTest : driver_test::RunFixture {
  std::size_t mark = 0;  // standard output before the section

  // A fresh run on the sphere geometry (material 1 at 2 g/cm^3) and then
  // `sdd` on standard input.
  void run_on(const std::string& sdd) {
    start(kGeometry + sdd);
    v->seeds = {12345, 54321};
    ASSERT_EQ(guarded([](driver::Vorlane& r) { driver::geometry_section(r); }), 0) << out();
    v->comp.RHO[1] = 2.0;
    mark = out().size();
  }
  int init() {
    return guarded([](driver::Vorlane& r) {
      driver::SDDinitally(r.in, r.sdd, r.track.get(), r.comp.RHO,
                          driver::restart_block(r.restart, r.run));
    });
  }
  void init_ok() { ASSERT_EQ(init(), 0) << out(); }
  std::string section_out() const { return out().substr(mark); }

  void deposit(double x, double y, double z, double e, double w = 1.0) {
    v->p.X = x;
    v->p.Y = y;
    v->p.Z = z;
    v->p.WGHT = w;
    seams->tally(-3, e);
  }
  void history(double n) { seams->tally(TallyMode::HISTSTART, n); }
};

// The 2D layout: x unbinned over [-1, 1]; y two 10 cm bins from -10; z two
// 10 cm bins from 0. Bins (j, k) with centres y = -5, 5 and z = 5, 15: the
// z = 15 bins lie outside the sphere (vacuum).
const std::string k2D = values("-1 1 0", "-10 10 2", "0 20 2", 0, 50.0);

// Two histories over the 2D layout: bin (1,1) 200 then 100 eV; bin (2,1)
// 400 (from x = -50: x is unbinned) then 200 eV; the vacuum bin (2,2) 500.
void two_histories(SddTest& t) {
  t.history(1.0);
  t.deposit(0.0, -5.0, 5.0, 100.0);
  t.deposit(0.5, -1.0, 1.0, 400.0, 0.25);
  t.deposit(-50.0, 5.0, 5.0, 400.0);
  t.deposit(0.0, 5.0, 15.0, 500.0);
  t.history(2.0);
  t.deposit(0.0, -5.0, 5.0, 100.0);
  t.deposit(0.0, 9.0, 9.0, 200.0);
}

TEST_F(SddTest, SectionEchoAndBinMaterials) {
  run_on(section("ON", values("-1 1 0", "-10 10 2", "0.0 20.0 2", 0, 5.0) + "NEXT\n"));
  init_ok();
  const std::string want = "\n" + kGt +
                           "\n[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\n"
                           "xmin,xmax,nx:\n -1.00000E+00  1.00000E+00 0\n"
                           "ymin,ymax,ny:\n -1.00000E+01  1.00000E+01 2\n"
                           "zmin,zmax,nz:\n  0.00000E+00  2.00000E+01 2\n"
                           "Print coordinates:\n no\n"
                           "Relative uncertainty (%) requested:\n  5.00000E+00\n"
                           ">>>> SDD tally initialization finished >>>>\n";
  EXPECT_EQ(section_out(), want) << first_difference(want, section_out());
  const driver::SpatialDoseScores& d = v->sdd;
  EXPECT_TRUE(d.on);
  EXPECT_EQ(d.n, (std::array<int, 4>{0, 1, 2, 2}));
  EXPECT_EQ(d.width, (std::array<double, 4>{0.0, 2.0, 10.0, 10.0}));
  EXPECT_EQ(d.inv, (std::array<double, 4>{0.0, 0.0, 0.1, 0.1}));
  EXPECT_EQ(d.nyz, 4);
  // Bin k + (j-1) nz: centres (y, z) = (-5, 5), (-5, 15), (5, 5), (5, 15).
  EXPECT_EQ(d.idens, (std::vector<double>{0.0, 0.5, 0.0, 0.5, 0.0}));
  EXPECT_EQ(io->read_record_or_stop(platform::kStdin), "NEXT");
  EXPECT_EQ(v->p.X, 0.0);  // the bin centres were located on a scratch particle
}

// The bin densities come from the quadric bodies. Voxels inside the water
// sphere (transparent material 1) give the sphere's density; voxels alone
// (quadric file "-") give none, and the section warns that every bin will
// score 0.
TEST_F(SddTest, VoxelsWithoutQuadricsWarnThatEveryBinScoresZero) {
  const std::string warning =
      "SDDinitally:WARNING: the geometry has no quadric bodies; this tally takes its densities from the "
      "quadric bodies, not from the voxels, and so scores 0 in every bin.\n";
  std::filesystem::copy_file(std::filesystem::path(VORLANE_TEST_DATA) / "geometry" / "voxel" / "small.vox",
                             dir / "small.vox");
  const struct {
    std::string quadrics;
    double idens;  // of every bin
    bool warned;
  } cases[] = {{"basic.geo", 0.5, false}, {"-", 0.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quadrics);
    start("[SECTION TALVORN+DUSKEL v.2009-06-15]\n" + c.quadrics + "\nsmall.vox\n1\n2\n[END OF GEO SECTION]\n" +
          section("ON", values("0 2 2", "0 4 2", "0 1 2", 0, 5.0)));
    ASSERT_EQ(guarded([](driver::Vorlane& r) { driver::geometry_section(r); }), 0) << out();
    v->comp.RHO[1] = 2.0;
    v->comp.RHO[2] = 4.0;
    mark = out().size();
    init_ok();
    std::vector<double> want(9, c.idens);
    want[0] = 0.0;  // slot 0 unused
    EXPECT_EQ(v->sdd.idens, want);
    const std::string tail = (c.warned ? warning : "") + ">>>> SDD tally initialization finished >>>>\n";
    EXPECT_TRUE(section_out().ends_with("Relative uncertainty (%) requested:\n  5.00000E+00\n" + tail))
        << section_out();
  }
}

TEST_F(SddTest, EveryErrorMessage) {
  struct Case {
    std::string input;
    std::string tail;
  } cases[] = {
      {"[SECTION TALLY VOXEL DOSE v.2009-06-15]\n",
       "SDDinitally:ERROR: incorrect section header;\n"
       "  expecting to find: [SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\n"
       "  found instead:     " +
           pad80("[SECTION TALLY VOXEL DOSE v.2009-06-15]") + "\n"},
      {section("YES", k2D), "SDDinitally:ERROR: expecting to find ON or OFF\nfound instead:\n" + pad80("YES") + "\n"},
      {section("OFF", "0 1 2\n"),
       ">>>> Tally Spatial Dose Distrib is OFF >>>>\n"
       "SDDinitally:ERROR: Unable to find End-Of-Section mark: [END OF SDD SECTION]\n"},
      {section("ON", values("2 1 4", "0 1 1", "0 1 1", 0, 1.0)),
       "  2.00000E+00  1.00000E+00 4\n SDDinitally:ERROR: xmin >= xmax  or  nx < 0\n"},
      {section("ON", values("0 1 1", "0 1 -1", "0 1 1", 0, 1.0)), " SDDinitally:ERROR: ymin >= ymax  or  ny < 0\n"},
      {section("ON", values("0 1 1", "0 1 1", "3 3 3", 0, 1.0)), " SDDinitally:ERROR: zmin >= zmax  or  nz < 0\n"},
      {section("ON", values("0 1 1000", "0 1 100", "0 1 101", 0, 1.0)),
       " SDDinitally:ERROR: Too many bins; increase binmax. The axes ask for 10100000 bins; binmax, the limit "
       "set in the program's source, is 10000000.\n"},
      {section("ON", values("0 1 2000000000", "0 1 2000000000", "0 1 2000000000", 0, 1.0)),
       " SDDinitally:ERROR: Too many bins; increase binmax. The axes ask for 8.0E+27 bins; binmax, the limit "
       "set in the program's source, is 10000000.\n"},
      {section("ON", values("0 1 0", "0 1 0", "3 3 0", 0, 1.0)), " SDDinitally:ERROR: Zero bins defined.\n"},
      {section("ON", "0 1 1\n0 1 1\n0 1 1\n0\n1.0\n[END OF VDD SECTION]\n"),
       " SDDinitally:ERROR: End-Of-Section mark not found\n"
       "  expecting to find: [END OF SDD SECTION]\n"
       "  found instead:     " +
           pad80("[END OF VDD SECTION]") + "\n"},
      {section("ON", "0 1 x\n"), ""},  // the record layer's input error
  };
  for (const Case& c : cases) {
    run_on(c.input);
    EXPECT_EQ(init(), 1) << c.tail;
    const std::string o = section_out();
    ASSERT_GE(o.size(), c.tail.size()) << o;
    EXPECT_EQ(o.substr(o.size() - c.tail.size()), c.tail) << o;
  }
}

TEST_F(SddTest, AcceptedAxesAndTheBinLimit) {
  // Equal bounds with no binning are accepted (width 0).
  run_on(section("ON", values("3 3 0", "0 1 0", "0 1 5", 1, 1.0)));
  init_ok();
  EXPECT_EQ(v->sdd.width[1], 0.0);
  EXPECT_EQ(v->sdd.n[1], 1);
  EXPECT_NE(section_out().find("Print coordinates:\n yes\n"), std::string::npos);
  // Exactly 10000000 bins (without a geometry: every bin in vacuum).
  start(section("OFF", "[END OF SDD SECTION]\n") +
        section("ON", values("0 1 1000", "0 1 100", "0 1 100", 0, 1.0)));
  init_ok();
  EXPECT_FALSE(v->sdd.on);
  EXPECT_EQ(seams->SDDreport(*v, true, 1.0, 1.0), driver::Uncertainty::OFF);
  init_ok();
  EXPECT_EQ(v->sdd.bins(), 10000000);
  EXPECT_EQ(v->sdd.sums.cells(), 10000000);
}

// A tally whose arrays do not fit in memory: the process may map only a
// little more memory than it holds, so the 400 MB of ten million bins
// cannot be had. The stop names the tally, its bins and the memory asked
// for, instead of an escaped std::bad_alloc. (The sanitizers' allocator
// ends the process instead of throwing, so the check needs a plain build.)
TEST_F(SddTest, BinsThatDoNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator does not throw std::bad_alloc";
#else
  start(section("ON", values("0 1 1000", "0 1 100", "0 1 100", 0, 1.0)));
  int status = 0;
  {
    const driver_test::AddressSpaceLimit limit(64u << 20);
    status = init();
  }
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(
      out().ends_with("\nSDDinitally:ERROR: not enough memory for the spatial dose tally: its 10000000 "
                      "bins need 400000040 bytes (about 400 MB).\n"))
      << out();
#endif
}

TEST_F(SddTest, BinBoundariesAndUnbinnedAxes) {
  run_on(section("ON", values("-1 1 0", "0 1 0", "0 10 10", 0, 1.0)));
  init_ok();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, z;
    int bin;  // 0: not scored
  } cases[] = {
      {0.0, 0.0, 1},     // the lower bound: bin 1
      {-50.0, 0.5, 1},   // x unbinned: all space along x
      {1.0e30, 3.0, 4},  // an interior boundary: the upper bin
      {0.0, 9.999, 10},
      {0.0, 10.0, 0},    // the upper bound of the last bin
      {0.0, -1.0e-9, 0},
      {0.0, 1.0e300, 0},
      {0.0, nan, 0},
  };
  double h = 0.0;
  for (const Case& c : cases) {
    history(++h);
    deposit(c.x, 7.0, c.z, 1.0);
    int found = 0;  // the bin that history h opened
    for (int b = 1; b <= 10; ++b) {
      if (v->sdd.sums.stamp[b] == h + 0.5) found = b;
    }
    EXPECT_EQ(found, c.bin) << c.x << " " << c.z;
  }
}

TEST_F(SddTest, ScoresAreCollectedHistoryByHistory) {
  run_on(section("ON", k2D));
  init_ok();
  two_histories(*this);
  const driver::DoseSums& s = v->sdd.sums;
  // Bin (1,1) = 1: history 1's two deposits (100 and 400 x 0.25) are one term.
  EXPECT_EQ(s.sum[1], 200.0);
  EXPECT_EQ(s.sum2[1], 40000.0);
  EXPECT_EQ(s.pending[1], 100.0);
  seams->tally(TallyMode::FLIGHTEND, 5.0);  // positive codes score nothing
  deposit(0.0, -5.0, 5.0, 0.0);                  // nor does a zero deposit
  seams->tally(TallyMode::PSFHIST, 7.0);
  deposit(0.0, -5.0, 5.0, 30.0);
  EXPECT_EQ(s.sum[1], 300.0);
  EXPECT_EQ(s.sum2[1], 50000.0);
  EXPECT_EQ(s.stamp[1], 7.5);
  seams->SDDreport(*v, false, 7.0, 1.0);
  EXPECT_EQ(s.sum[1], 330.0);
  EXPECT_EQ(s.sum[3], 600.0);
  EXPECT_EQ(s.sum2[3], 200000.0);
  EXPECT_EQ(s.sum[4], 500.0);
}

TEST_F(SddTest, ReportFilesByteForByte) {
  // 2D: the layout above, coordinates not printed.
  run_on(section("ON", k2D));
  init_ok();
  two_histories(*this);
  EXPECT_EQ(seams->SDDreport(*v, false, 2.0, 0.5), driver::Uncertainty::MET);
  const char* file2 = "tallySpatialDoseDistrib-2D.dat";
  std::string got = read_file(file2), want = fixture("sdd_update.dat");
  EXPECT_EQ(got, want) << first_difference(want, got);
  EXPECT_EQ(seams->SDDreport(*v, true, 2.0, 0.5), driver::Uncertainty::MET);
  got = read_file(file2);
  want = fixture("sdd_final_2d.dat");
  EXPECT_EQ(got, want) << first_difference(want, got);

  // 1D with coordinates: three 10 cm z bins from 0, only the first inside
  // the sphere; it gets 200 then 100 eV.
  run_on(section("ON", values("-1 1 0", "-1 1 0", "0 30 3", 1, 50.0)));
  init_ok();
  history(1.0);
  deposit(0.0, 0.0, 5.0, 200.0);
  history(2.0);
  deposit(0.0, 0.0, 5.0, 100.0);
  EXPECT_EQ(seams->SDDreport(*v, true, 2.0, 0.5), driver::Uncertainty::MET);
  got = read_file("tallySpatialDoseDistrib-1D.dat");
  want = fixture("sdd_final_1d.dat");
  EXPECT_EQ(got, want) << first_difference(want, got);
}

TEST_F(SddTest, FileAndUnitsByTheUnbinnedAxes) {
  struct Case {
    const char *x, *y;
    const char* file;
    const char* units;
  } cases[] = {
      {"-1 1 2", "-1 1 2", "tallySpatialDoseDistrib-3D.dat", "# Dose units are: eV/g per history"},
      {"0 10 0", "-1 1 2", "tallySpatialDoseDistrib-2D.dat", "# Dose units are: eV.cm/g per history"},
      {"0 10 0", "-1 1 0", "tallySpatialDoseDistrib-1D.dat", "# Dose units are: eV.cm^2/g per history"},
  };
  for (const Case& c : cases) {
    run_on(section("ON", values(c.x, c.y, "-1 1 2", 1, 1.0)));
    init_ok();
    history(1.0);
    deposit(-0.5, -0.5, -0.5, 8.0);
    driver_test::link_old_report(c.file);
    seams->SDDreport(*v, true, 1.0, 0.0);
    EXPECT_TRUE(driver_test::replaced_whole(c.file)) << c.file;
    const std::string rep = read_file(c.file);
    EXPECT_NE(rep.find(std::string("\n") + c.units + "\n"), std::string::npos) << c.file << rep;
    // No speed or absolute efficiency lines at t = 0.
    EXPECT_EQ(rep.find("Speed"), std::string::npos);
    EXPECT_EQ(rep.find("Absolute"), std::string::npos);
    std::filesystem::remove(c.file);
  }
  // 3D with coordinates: every data line begins with the three axes.
  run_on(section("ON", values("-1 1 2", "-1 1 2", "-1 1 2", 1, 1.0)));
  init_ok();
  seams->SDDreport(*v, true, 1.0, 0.0);
  const std::string rep = read_file("tallySpatialDoseDistrib-3D.dat");
  EXPECT_NE(rep.find("\n# xBinIndex : xLow(cm) : xMiddle(cm) : yBinIndex : yLow(cm) : yMiddle(cm) : "
                     "zBinIndex : zLow(cm) : zMiddle(cm) : dose : +-2sigma\n"
                     "     1 -1.00000E+00 -5.00000E-01     1 -1.00000E+00 -5.00000E-01     1 "
                     "-1.00000E+00 -5.00000E-01  0.00000E+00 0.0E+00\n"
                     "     2  0.00000E+00  5.00000E-01     1 -1.00000E+00 -5.00000E-01     1 "
                     "-1.00000E+00 -5.00000E-01  0.00000E+00 0.0E+00\n\n"),
            std::string::npos)
      << rep;
  EXPECT_EQ(rep.find("BinIndex="), std::string::npos);
}

TEST_F(SddTest, UncertaintyStatus) {
  // The scripted histories give 47.14 %: bin (2,1) alone counts (bin (1,1)
  // holds exactly half the largest sum; the vacuum bin has no dose).
  struct Case {
    double requested;
    int status;
  } cases[] = {{50.0, driver::Uncertainty::MET},
               {47.0, driver::Uncertainty::NOT_MET},
               {0.0, driver::Uncertainty::NOT_MET}};
  for (const Case& c : cases) {
    run_on(section("ON", values("-1 1 0", "-10 10 2", "0 20 2", 0, c.requested)));
    init_ok();
    two_histories(*this);
    EXPECT_EQ(seams->SDDreport(*v, false, 2.0, 0.5), c.status) << c.requested;
  }
  // One history: every sigma is 0, which estimates nothing; the goal is
  // not met however large the requested uncertainty.
  run_on(section("ON", values("-1 1 0", "-10 10 2", "0 20 2", 0, 50.0)));
  init_ok();
  history(1.0);
  deposit(0.0, -5.0, 5.0, 100.0);
  deposit(0.0, 9.0, 9.0, 200.0);
  EXPECT_EQ(seams->SDDreport(*v, false, 1.0, 0.5), driver::Uncertainty::NOT_MET);
  // Only a vacuum bin scored: nothing counts, average 0, status 0.
  run_on(section("ON", k2D));
  init_ok();
  history(1.0);
  deposit(0.0, 5.0, 15.0, 500.0);
  EXPECT_EQ(seams->SDDreport(*v, false, 1.0, 0.5), driver::Uncertainty::NOT_MET);
  EXPECT_NE(read_file("tallySpatialDoseDistrib-2D.dat").find("[uncert]:\n#    0.00000E+00\n#\n"),
            std::string::npos);
  // Off: status 1, no file.
  run_on(section("OFF", "[END OF SDD SECTION]\n"));
  init_ok();
  EXPECT_EQ(section_out(), "\n" + kGt +
                               "\n[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\n"
                               ">>>> Tally Spatial Dose Distrib is OFF >>>>\n");
  deposit(0.0, 0.0, 0.0, 1.0);
  EXPECT_EQ(v->sdd.sums.cells(), 0);
  std::filesystem::remove("tallySpatialDoseDistrib-2D.dat");
  EXPECT_EQ(seams->SDDreport(*v, true, 1.0, 0.5), driver::Uncertainty::OFF);
  EXPECT_FALSE(std::filesystem::exists("tallySpatialDoseDistrib-2D.dat"));
  // A report file that cannot be written: the four lines naming it with
  // the reason and the failure noted; the status is the tally's (goal met)
  // whether the file cannot be opened or only its writing fails.
  run_on(section("ON", k2D));
  init_ok();
  two_histories(*this);
  std::vector<int> statuses;
  driver_test::expect_unwritable_report(*io, v->outputs, "SDDreport", "tallySpatialDoseDistrib-2D.dat",
                                        [&] { statuses.push_back(seams->SDDreport(*v, true, 2.0, 0.5)); });
  EXPECT_EQ(statuses, std::vector<int>(4, driver::Uncertainty::MET));
}

// 2N histories in one run equal N histories, a dump, a restart from it and
// N more, for the sums, the dump and the report.
TEST_F(SddTest, DumpAndRestartRoundTrip) {
  const std::string input = section("ON", values("-1 1 0", "-10 10 3", "0 20 2", 1, 0.0));
  constexpr int kN = 4;
  auto play = [&](int from, int to) {
    for (int h = from; h <= to; ++h) {
      history(h);
      for (int e = 0; e < 5; ++e) deposit(0.0, -9.0 + 4.1 * e, 1.0 + 3.7 * (h % 5), 0.1 * h + e, 0.3);
    }
  };
  auto dump = [&](const std::string& name, double N) {
    v->run.dump_channel = 1;
    v->run.dump_file = name + std::string(80 - name.size(), ' ');
    driver::treset(v->timer, clock, *io);
    driver::dump_open(v->dump, v->run, *io, v->outputs, v->seeds, N);
    seams->SDDreport(*v, true, N, 0.5);
    driver::write_unit_blocks(*v);
    driver::dump_close(v->dump, v->run, *io, v->outputs, v->timer, clock);
  };

  run_on(input);
  init_ok();
  play(1, 2 * kN);
  dump("whole.dmp", 2 * kN);
  const driver::DoseSums whole = v->sdd.sums;
  const std::string whole_report = read_file("tallySpatialDoseDistrib-2D.dat");
  const auto whole_dump = runctl_test::file_bytes("whole.dmp");
  ASSERT_EQ(whole_dump.size(), 16u + 16u * 6u + 16u);

  run_on(input);
  init_ok();
  play(1, kN);
  dump("half.dmp", kN);

  run_on(input);
  v->run.restart_channel = 9;
  v->restart.name = "half.dmp";
  ASSERT_TRUE(v->restart.data.open("half.dmp"));
  double N = 0.0;
  std::int32_t s1 = 0, s2 = 0;
  driver::restart_read_header(v->restart, N, s1, s2);
  init_ok();
  double real = 0.0, cpu = 0.0;
  driver::restart_read_times(v->restart, real, cpu);
  driver::restart_check_end(v->restart);
  v->run.restart_channel = -1;
  play(kN + 1, 2 * kN);
  dump("resumed.dmp", 2 * kN);
  EXPECT_EQ(v->sdd.sums.sum, whole.sum);
  EXPECT_EQ(v->sdd.sums.sum2, whole.sum2);
  EXPECT_EQ(read_file("tallySpatialDoseDistrib-2D.dat"), whole_report);
  const auto resumed_dump = runctl_test::file_bytes("resumed.dmp");
  ASSERT_EQ(resumed_dump.size(), whole_dump.size());
  EXPECT_TRUE(std::equal(whole_dump.begin(), whole_dump.end() - 16, resumed_dump.begin()));
}

}  // namespace
