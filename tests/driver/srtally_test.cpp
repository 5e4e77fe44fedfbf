// The splitting-roulette technique: section echo and errors, the CROI
// weight window, photon splitting towards the ROI, the electron rules and
// the splitting of bremsstrahlung photons, with the exact random-number
// order of every game.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/tallies/srtally.h"
#include "driver/vorlane.h"
#include "driver_support.h"
#include "engine/brems.h"
#include "engine/rotate.h"

namespace {

const std::string kHeader = "[SECTION SPLITTING-ROULETTE v.2011-06-17]";
const std::string kSep(60, '>');
constexpr double kTwoPi = 6.283185307179586;
using M = driver::TallyMode;

std::string pad80(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

std::string section(const std::string& rows, const std::string& end = "[END OF SR SECTION]\n") {
  return kHeader + "\nON    switch\n100.0   ROI distance\n5.0   ROI radius\n3   CROI material\n"
                   "MAT COFF PROB NSPL MOD KSEC\n" +
         rows + end;
}

struct SrTest : driver_test::RunFixture {
  int init(const std::string& input) {
    start(input);
    try {
      driver::SRinitally(v->in, v->sr);
    } catch (const platform::Stop&) {
      return 1;
    }
    return 0;
  }

  // ROI at z = 100, radius 5; CROI material 3; largest NSPL 10 (row 3).
  // Row 1: material 1, cut-off 30 degrees, PROB 0.5, NSPL 4, mode 2, KSEC.
  // Row 2: material 2, no cut-off, NSPL 3, mode 1. Row 3: material 4,
  // NSPL 10, mode 3, no cut-off.
  void configure() {
    ASSERT_EQ(init(section("1 30 0.5 4 2 1\n2 0 0 3 1 0\n4 0 0 10 3 0\n0 0 0 0 0 0\n")), 0)
        << out();
  }

  void particle(int kpar, std::array<double, 3> x, std::array<double, 3> u, double w, int mat,
                std::array<int, 6> ilb = {0, 1, 0, 0, 0, 0}) {
    v->p = engine::ParticleState{};
    driver_test::set_particle(v->p, kpar, 1.0e6, x, u, w, ilb, mat);
  }

  void hook(int mode) { driver::SRscore(v->sr, v->phys->brems, transport(), mode); }
};

TEST_F(SrTest, SectionEchoAndTable) {
  ASSERT_EQ(init(section("1 30 0.5 4 2 1\n 2, 0, 0, 1, 1, -1  comment\n0 0 0 0 0 0\n")), 0) << out();
  EXPECT_EQ(out(), "\n" + kSep + "\n" + kHeader +
                       "\nROI located at a distance from the source:\n  1.00000E+02 cm\n"
                       "ROI radius set to:\n  5.00000E+00 cm\nCROI material set to:\n   3\n" +
                       pad80("MAT COFF PROB NSPL MOD KSEC") +
                       "\n   1 3.00E+01 5.00E-01    4    2    1\n"
                       "   2 0.00E+00 0.00E+00    1    1   -1\n"
                       "\n>>>> Splitting-Roulette VR   initialization finished >>>>\n");
  const driver::SplittingRouletteConfig& c = v->sr;
  EXPECT_TRUE(c.on);
  EXPECT_EQ(c.zroi, 100.0);
  EXPECT_EQ(c.rroi, 5.0);
  EXPECT_EQ(c.croi, 3);
  EXPECT_EQ(c.nspl_max, 4);
  EXPECT_EQ(c.rows[1].COFF, std::cos(30.0 * 0.017453292519943295));
  EXPECT_TRUE(c.rows[1].KSEC);
  EXPECT_FALSE(c.rows[2].KSEC);
  EXPECT_EQ(c.rows[1].cos_step, std::cos(kTwoPi / 4.0));
  EXPECT_EQ(c.rows[2].COFF, 1.0);
  EXPECT_EQ(c.rows[3].MAT, 0);

  ASSERT_EQ(init(kHeader + "\n  OFF\n1 2 3\n[SECTION CONFIG v.2012-06-02]\n[END OF SR SECTION]\nnext\n"), 0);
  EXPECT_EQ(out(), "\n" + kSep + "\n" + kHeader + "\n>>>> Tally Splitting-Roulette VR is OFF >>>>\n");
  EXPECT_FALSE(v->sr.on);
  EXPECT_EQ(v->io.read_record_or_stop(platform::kStdin), "next");
}

TEST_F(SrTest, TableOf31MaterialsIsAcceptedAnd32AreRefused) {
  std::string rows;
  for (int m = 1; m <= 31; ++m) rows += std::to_string(m) + " 0 0 2 1 0\n";
  ASSERT_EQ(init(section(rows + "0 0 0 0 0 0\n")), 0) << out();
  EXPECT_EQ(v->sr.rows[31].MAT, 31);
  EXPECT_EQ(init(section(rows + "32 0 0 2 1 0\n0 0 0 0 0 0\n")), 1);
  EXPECT_NE(out().find("  32 0.00E+00 0.00E+00    2    1    0\nSRinitally:ERROR: unable to read line\n"),
            std::string::npos)
      << out();
}

TEST_F(SrTest, SectionErrorsStopWithTheirMessages) {
  const std::string unreadable =
      "SRinitally:ERROR: unable to read line\n  Recall to use a line with MAT=0 to end the list.\n";
  struct Case {
    std::string name, input, tail;
  };
  const std::vector<Case> cases = {
      {"header", "[SECTION SPLITTING v.2009-06-15]\n",
       "TVRinitally:ERROR: incorrect section header;\n  expecting to find: " + kHeader +
           "\n  found instead:     " + pad80("[SECTION SPLITTING v.2009-06-15]") + "\n"},
      {"off without end mark", kHeader + "\nOFF\n1 2\n",
       "SRinitally:ERROR: Unable to find End-Of-Section mark: [END OF SR SECTION]\n"},
      {"switch word", kHeader + "\nONE more\n",
       "SRinitally:ERROR: expecting to find ON or OFF\nfound instead:\n" + pad80("ONE") + "\n"},
      {"unreadable row", section("1 thirty 0.5 4 2 1\n"), unreadable},
      // Each row is read from one line: the missing KSEC is not taken from
      // the next row.
      {"row with a missing value", section("1 30 0.5 4 2\n2 0 0 3 1 0\n0 0 0 0 0 0\n"), unreadable},
      {"end row of MAT alone", section("0\n"), unreadable},
      {"end of input in the table", section("1 30 0.5 4 2 1\n", ""), unreadable},
      {"negative MAT", section("-1 0 0 1 1 0\n"),
       "  -1 0.00E+00 0.00E+00    1    1    0\nSRinitally:ERROR: MAT must be positive\n"},
      {"cut-off above 180", section("1 190 0.5 4 1 0\n"),
       "SRinitally:ERROR: cut-off angle must be in [0,180]\n"
       "cut-off angle equal 0 meaning the method is off\n"},
      {"cut-off below 0", section("1 -1 0.5 4 1 0\n"),
       "SRinitally:ERROR: cut-off angle must be in [0,180]\n"
       "cut-off angle equal 0 meaning the method is off\n"},
      {"NSPL below 1/PROB", section("1 30 0.05 10 1 0\n"),
       "SRinitally:ERROR: splitting number is less than the inverse of survival probability\n"},
      {"mode", section("1 0 0 2 4 0\n"), "SRinitally:ERROR: wrong splitting mode\n"},
      // More copies than the secondary stack holds (NMS = 100000); the echo
      // of a number too wide for its field is asterisks.
      {"NSPL beyond the stack", section("1 0 0 100001 1 0\n"),
       "   1 0.00E+00 0.00E+00 ****    1    0\n"
       "SRinitally:ERROR: splitting number 100001 exceeds the capacity of the secondary stack, NMS = 100000\n"},
      {"NSPL 1e9 with a cut-off", section("1 30 0.5 1000000000 2 0\n"),
       "SRinitally:ERROR: splitting number 1000000000 exceeds the capacity of the secondary stack, NMS = 100000\n"},
      {"end mark", section("0 0 0 0 0 0\n", "# end\n"),
       " SRinitally:ERROR: End-Of-Section mark not found\n  expecting to find: [END OF SR SECTION]\n"
       "  found instead:     " + pad80("# end") + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(init(c.input), 1) << c.name;
    const std::string o = out();
    ASSERT_GE(o.size(), c.tail.size()) << c.name << "\n" << o;
    EXPECT_EQ(o.substr(o.size() - c.tail.size()), c.tail) << c.name << "\n" << o;
  }
  // As many copies as the secondary stack holds.
  EXPECT_EQ(init(section("1 0 0 100000 1 0\n0 0 0 0 0 0\n")), 0) << out();
  EXPECT_EQ(v->sr.nspl_max, 100000);
  // COFF 0 switches the roulette off and skips the PROB check.
  EXPECT_EQ(init(section("1 0 0.05 10 1 0\n0 0 0 0 0 0\n")), 0) << out();
  // A "/" ends a row's values, leaving the rest 0.
  EXPECT_EQ(init(section("1 0 0 2 1 /\n0 /\n")), 0) << out();
  EXPECT_EQ(v->sr.rows[1].NSPL, 2);
  EXPECT_FALSE(v->sr.rows[1].KSEC);
}

TEST_F(SrTest, AimRoiFollowsTheLineBothWays) {
  configure();
  struct Case {
    const char* name;
    std::array<double, 3> x, u;
    bool aimed;
  };
  const double s = std::sqrt(0.5);
  const std::vector<Case> cases = {
      {"along +z inside", {1, 1, 0}, {0, 0, 1}, true},
      {"on the rim", {3, 4, 0}, {0, 0, 1}, true},
      {"just outside", {3, 4.000001, 0}, {0, 0, 1}, false},
      {"slanted in", {-99, 0, 0}, {s, 0, s}, true},
      {"slanted out", {0, 0, 0}, {s, 0, s}, false},
      {"beyond the plane, line extended back", {1, 0, 150}, {0, 0, 1}, true},
      {"along -z", {0, 0, 0}, {0, 0, -1}, false},
      {"parallel to the plane", {0, 0, 100}, {1, 0, 0}, false},
      {"W below 1e-8f", {0, 0, 100}, {1, 0, 0.99e-8}, false},
  };
  for (const Case& c : cases) {
    particle(2, c.x, c.u, 1.0, 1);
    EXPECT_EQ(driver::aimROI(v->sr, v->p), c.aimed) << c.name;
  }
}

TEST_F(SrTest, CroiMaterialKeepsWeightsNearOneOverLargestNspl) {
  configure();  // largest NSPL 10
  // g = 1 and g = 1.5: left alone, no draw.
  for (double w : {0.1, 0.15}) {
    particle(2, {1, 0, 0}, {1, 0, 0}, w, 3);
    const engine::RngSeeds before = v->seeds;
    hook(M::CROSSED);
    EXPECT_EQ(v->p.WGHT, w);
    EXPECT_EQ(v->seeds.Seed1, before.Seed1);
    EXPECT_EQ(v->stack.count, 0);
  }
  // g = 0.5: one draw; survivors get weight 0.1. Both outcomes occur.
  int survived = 0, killed = 0;
  for (int k = 0; k < 40; ++k) {
    particle(1, {1, 0, 0}, {1, 0, 0}, 0.05, 3);
    engine::RngSeeds copy = v->seeds;
    const double u = engine::UNIRAND(copy);
    hook(M::POPPED);
    EXPECT_EQ(v->seeds.Seed1, copy.Seed1);
    EXPECT_EQ(v->seeds.Seed2, copy.Seed2);
    if (u > 0.5) {
      EXPECT_EQ(v->p.WGHT, -1.0);
      ++killed;
    } else {
      EXPECT_DOUBLE_EQ(v->p.WGHT, 0.1);
      ++survived;
    }
  }
  EXPECT_GT(survived, 5);
  EXPECT_GT(killed, 5);

  // g = 2.5: three particles of weight 0.25/3; the photon copies are turned
  // about z by 2 pi/2.5 and 4 pi/2.5, position and direction alike.
  particle(2, {1, 0, 7}, {0.6, 0, 0.8}, 0.25, 3);
  v->p.POLSW = 1;
  v->p.STOKES = {0, 0.1, 0.2, 0.3};
  hook(M::CROSSED);
  EXPECT_DOUBLE_EQ(v->p.WGHT, 0.25 / 3.0);
  ASSERT_EQ(v->stack.count, 2);
  for (int k = 1; k <= 2; ++k) {
    const double a = k * kTwoPi / 2.5;
    EXPECT_NEAR(v->stack.X[k], std::cos(a), 1e-12) << k;
    EXPECT_NEAR(v->stack.Y[k], std::sin(a), 1e-12) << k;
    EXPECT_EQ(v->stack.Z[k], 7.0);
    EXPECT_NEAR(v->stack.U[k], 0.6 * std::cos(a), 1e-12) << k;
    EXPECT_NEAR(v->stack.V[k], 0.6 * std::sin(a), 1e-12) << k;
    EXPECT_EQ(v->stack.W[k], 0.8);
    EXPECT_EQ(v->stack.WGHT[k], v->p.WGHT);
    EXPECT_EQ(v->stack.POLSW[k], 1);  // the current polarisation travels along
    EXPECT_EQ(v->stack.STOKES[k][2], 0.2);
  }
  // Electrons get identical copies; the CROI rule ignores the table.
  v->stack.count = 0;
  particle(1, {1, 0, 7}, {0.6, 0, 0.8}, 0.25, 3);
  hook(-3);
  ASSERT_EQ(v->stack.count, 2);
  EXPECT_EQ(v->stack.X[2], 1.0);
  EXPECT_EQ(v->stack.U[2], 0.6);
  EXPECT_EQ(v->stack.POLSW[2], 0);
}

// The hook acts on crossings, interactions and pops only, called directly
// or through the run's call path (which skips the other codes without a
// call): a CROI particle of weight 0.05 plays roulette, one draw, exactly
// on those codes.
TEST_F(SrTest, HookActsOnCrossingsInteractionsAndPopsOnly) {
  configure();  // largest NSPL 10
  for (int mode = -100; mode <= 10; ++mode) {
    const bool acts = mode == 4 || mode == -99 || (mode >= -8 && mode <= -1);
    EXPECT_EQ(driver::sr_acts(mode), acts) << mode;
    for (bool seam : {false, true}) {
      particle(1, {1, 0, 0}, {1, 0, 0}, 0.05, 3);
      const engine::RngSeeds before = v->seeds;
      if (seam) {
        seams->SRscore(*v, mode, 1.0);
      } else {
        hook(mode);
      }
      const bool drew = v->seeds.Seed1 != before.Seed1 || v->seeds.Seed2 != before.Seed2;
      EXPECT_EQ(drew, acts) << mode << (seam ? " through the seam" : "");
      EXPECT_EQ(v->p.WGHT != 0.05, acts) << mode;
    }
  }
}

TEST_F(SrTest, PhotonsAimedAtTheRoiAreSplitOnceAtTheirPop) {
  configure();
  // Mode 2, NSPL 4: weight 1/4 and three copies turned by 90, 180, 270 degrees.
  particle(2, {-74, 0, 0}, {0.6, 0, 0.8}, 1.0, 1, {0, 1, 0, 0, 0, 2});
  v->p.POLSW = 1;
  hook(M::POPPED);
  EXPECT_EQ(v->p.WGHT, 0.25);
  EXPECT_EQ(v->p.ILB[5], (100 << 16) + 2);
  ASSERT_EQ(v->stack.count, 3);
  const double want[4][4] = {{0, 0, 0, 0}, {0, -74, 0, 0.6}, {74, 0, -0.6, 0}, {0, 74, 0, -0.6}};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(v->stack.X[k], want[k][0], 1e-12) << k;
    EXPECT_NEAR(v->stack.Y[k], want[k][1], 1e-12) << k;
    EXPECT_NEAR(v->stack.U[k], want[k][2], 1e-15) << k;
    EXPECT_NEAR(v->stack.V[k], want[k][3], 1e-15) << k;
    EXPECT_EQ(v->stack.WGHT[k], 0.25);
    EXPECT_EQ(v->stack.POLSW[k], 0);
    EXPECT_EQ(v->stack.ILB[k][5], (100 << 16) + 2);
  }
  // A copy popped in turn carries the mark and is not split again.
  engine::pop(v->stack, v->p);
  v->p.WGHT = 1.0;
  hook(M::POPPED);
  EXPECT_EQ(v->p.WGHT, 1.0);
  EXPECT_EQ(v->stack.count, 2);

  // Mode 1 (material 2, NSPL 3): identical copies. After a Compton event
  // (-2) with the mark unchanged.
  v->stack.count = 0;
  particle(2, {1, -74, 0}, {0, 0.6, 0.8}, 1.0, 2, {0, 1, 0, 0, 0, 5});
  hook(-2);
  EXPECT_DOUBLE_EQ(v->p.WGHT, 1.0 / 3.0);
  EXPECT_EQ(v->p.ILB[5], 5);
  ASSERT_EQ(v->stack.count, 2);
  EXPECT_EQ(v->stack.X[2], 1.0);
  EXPECT_EQ(v->stack.Y[2], -74.0);
  EXPECT_EQ(v->stack.V[2], 0.6);

  // Not split: missing the ROI (marked all the same at the pop), weight
  // below 1, other interaction codes, SRCSTORED, a material without a row.
  struct Case {
    const char* name;
    std::array<double, 3> u;
    double w;
    int mode, mat, mark;
  };
  const std::vector<Case> cases = {
      {"missing the ROI", {0, 0, -1}, 1.0, M::POPPED, 1, 100},
      {"weight below 1", {0, 0, 1}, 0.99, M::POPPED, 1, 100},
      {"Rayleigh", {0, 0, 1}, 1.0, -1, 1, 0},
      {"crossing", {0, 0, 1}, 1.0, M::CROSSED, 1, 0},
      {"source stored", {0, 0, 1}, 1.0, M::SRCSTORED, 1, 0},
      {"no row", {0, 0, 1}, 1.0, M::POPPED, 7, 0},
  };
  for (const Case& c : cases) {
    v->stack.count = 0;
    particle(2, {0, 0, 0}, c.u, c.w, c.mat);
    hook(c.mode);
    EXPECT_EQ(v->p.WGHT, c.w) << c.name;
    EXPECT_EQ(v->stack.count, 0) << c.name;
    EXPECT_EQ(driver::sr_mark(v->p.ILB[5]), c.mark) << c.name;
  }
}

// Every group of copies is reported to the tallies with SPLITCOPIES (their
// pops take their energy off again), and the copies carry ILB(1) negated so
// that the voxel dose hook locates them when they are popped.
TEST_F(SrTest, CopiesAreReportedAndLocatedAgainWhenPopped) {
  configure();
  struct Case {
    const char* name;
    int kpar, mat, mode;
    double w;
    int copies;
  } cases[] = {
      {"CROI photon, g = 2.5", 2, 3, M::CROSSED, 0.25, 2},
      {"CROI electron, g = 4", 1, 3, M::POPPED, 0.4, 3},
      {"photon at its pop, mode 2", 2, 1, M::POPPED, 1.0, 3},
      {"photon after Compton, mode 1", 2, 2, -2, 1.0, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, double>> calls;
    seams->VDDscore = [&](driver::Vorlane& r, int m, double x) {
      calls.emplace_back(m, x);
      EXPECT_EQ(r.stack.count, c.copies) << c.name;  // reported after the pushes
    };
    v->stack.count = 0;
    particle(c.kpar, {1, 0, 7}, {0, 0, 1}, c.w, c.mat, {0, 1, 0, 0, 0, 0});
    hook(c.mode);
    ASSERT_EQ(v->stack.count, c.copies) << c.name;
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].first, M::SPLITCOPIES) << c.name;
    EXPECT_EQ(calls[0].second, c.copies * 1.0e6) << c.name;
    EXPECT_EQ(v->p.ILB[1], 1) << c.name;
    for (int k = 1; k <= c.copies; ++k) EXPECT_EQ(v->stack.ILB[k][1], -1) << c.name << " copy " << k;
  }
}

TEST_F(SrTest, ElectronRulesKillSecondariesOfPhotonsAndPlayCutOffRoulette) {
  configure();  // material 1: KSEC, cut-off 30 degrees, PROB 0.5
  // A secondary of a photon is killed; one of an electron is not.
  particle(1, {0, 0, 0}, {0, 0, 1}, 1.0, 1, {0, 2, 2, 2, 0, 0});
  hook(M::CROSSED);
  EXPECT_EQ(v->p.WGHT, -1.0);
  particle(1, {0, 0, 0}, {0, 0, 1}, 1.0, 1, {0, 2, 1, 3, 0, 0});
  hook(M::CROSSED);
  EXPECT_EQ(v->p.WGHT, 1.0);

  // Along +z (inside the cone): no roulette, no draw.
  const engine::RngSeeds before = v->seeds;
  hook(-1);
  EXPECT_EQ(v->seeds.Seed1, before.Seed1);
  EXPECT_EQ(v->p.WGHT, 1.0);

  // Outside the cone with weight 1: one draw; survivors get 1/PROB and the
  // mark 10, and are then left alone.
  int survived = 0, killed = 0;
  for (int k = 0; k < 40; ++k) {
    particle(1, {0, 0, 0}, {0.6, 0, 0.8}, 1.0, 1, {0, 1, 0, 0, 0, 3});
    engine::RngSeeds copy = v->seeds;
    const double u = engine::UNIRAND(copy);
    hook(M::POPPED);
    EXPECT_EQ(v->seeds.Seed2, copy.Seed2);
    if (u > 0.5) {
      EXPECT_EQ(v->p.WGHT, -1.0);
      EXPECT_EQ(v->p.ILB[5], 3);
      ++killed;
      continue;
    }
    ++survived;
    EXPECT_EQ(v->p.WGHT, 2.0);
    EXPECT_EQ(v->p.ILB[5], (10 << 16) + 3);
    v->p.WGHT = 1.0;  // even at weight 1 again, the mark keeps it out of the game
    hook(-3);
    EXPECT_EQ(v->seeds.Seed1, copy.Seed1);
    EXPECT_EQ(v->p.WGHT, 1.0);
  }
  EXPECT_GT(survived, 5);
  EXPECT_GT(killed, 5);
  // Weight above 1: no roulette. Positrons: left alone.
  particle(1, {0, 0, 0}, {0.6, 0, 0.8}, 1.5, 1);
  hook(-3);
  EXPECT_EQ(v->p.WGHT, 1.5);
  particle(3, {0, 0, 0}, {0.6, 0, 0.8}, 1.0, 1, {0, 2, 2, 2, 0, 0});
  hook(-3);
  EXPECT_EQ(v->p.WGHT, 1.0);
}

// Mode 3: the bremsstrahlung photon on top of the stack becomes NSPL photons.
// Each pass: the ROI test (or one roulette draw), then EBRANG's two draws
// (projectile above 500 keV) and one azimuth for the next direction.
TEST_F(SrTest, BremsstrahlungPhotonIsSplitWithExactDrawOrder) {
  configure();  // material 4: NSPL 10, mode 3
  auto setup = [&](double radius) {
    v->sr.rroi = radius;
    v->stack.count = 0;
    particle(1, {0.5, 0, 1}, {0, 0, 1}, 1.0, 4, {0, 1, 0, 0, 0, 4});
    v->p.E = 2.0e6;
    v->p.IBODY = 3;
    // The photon just emitted (E 1e5 eV), then the electron as it left it.
    engine::STORES(v->stack, v->p, v->io, {1.0e5, 0.5, 0, 1, 0, 0.6, 0.8, 1.0, 2, {0, 2, 1, 4, 0, 4}, 0});
    v->stack.scored_cell[1] = 7;  // where the voxel dose tally scored the photon's energy
    v->p.E = 1.9e6;
    v->p.POLSW = 0;
  };

  // Radius so large that every forward photon is aimed: no roulette draws.
  setup(1.0e9);
  engine::RngSeeds copy = v->seeds;
  hook(-4);
  ASSERT_EQ(v->stack.count, 10);
  double U = 0, V = 0.6, W = 0.8;
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(v->stack.U[k], U) << k;
    EXPECT_EQ(v->stack.V[k], V) << k;
    EXPECT_EQ(v->stack.W[k], W) << k;
    EXPECT_DOUBLE_EQ(v->stack.WGHT[k], 0.1);
    EXPECT_EQ(v->stack.E[k], 1.0e5);
    EXPECT_EQ(v->stack.ILB[k][5], (100 << 16) + 4);
    EXPECT_EQ(v->stack.MAT[k], 4);
    // Each copy's pop subtracts its energy where the photon's was scored.
    EXPECT_EQ(v->stack.scored_cell[k], 7) << k;
    U = 0, V = 0, W = 1;  // every next direction starts from the electron's
    const double cdt = engine::EBRANG(copy, v->phys->brems, 2.0e6, 1.0e5, 4);
    const double df = kTwoPi * engine::UNIRAND(copy);
    engine::ROTDIR(cdt, df, U, V, W);
    ASSERT_GT(W, 1e-8) << "a photon missed the ROI; the replay would need its roulette draw";
  }
  EXPECT_EQ(v->seeds.Seed1, copy.Seed1);
  EXPECT_EQ(v->seeds.Seed2, copy.Seed2);
  // The electron is back, untouched by the split.
  EXPECT_EQ(v->p.KPAR, 1);
  EXPECT_EQ(v->p.E, 1.9e6);
  EXPECT_EQ(v->p.X, 0.5);
  EXPECT_EQ(v->p.W, 1.0);
  EXPECT_EQ(v->p.WGHT, 1.0);
  EXPECT_EQ(v->p.IBODY, 3);
  EXPECT_EQ(v->p.ILB, (std::array<int, 6>{0, 1, 0, 0, 0, 4}));

  // Radius 0: nothing is aimed; each photon survives a draw u <= 1/10 and
  // then carries the full weight 1.
  setup(0.0);
  copy = v->seeds;
  int survivors = 0;
  for (int k = 0; k < 10; ++k) {
    if (engine::UNIRAND(copy) <= 0.1) ++survivors;
    engine::EBRANG(copy, v->phys->brems, 2.0e6, 1.0e5, 4);
    engine::UNIRAND(copy);
  }
  hook(-4);
  EXPECT_EQ(v->stack.count, survivors);
  for (int k = 1; k <= v->stack.count; ++k) EXPECT_DOUBLE_EQ(v->stack.WGHT[k], 1.0);
  EXPECT_EQ(v->seeds.Seed1, copy.Seed1);

  // No split: another event than bremsstrahlung, weight below 1, or no
  // photon on top of the stack.
  for (int c = 0; c < 3; ++c) {
    setup(1.0e9);
    if (c == 2) v->stack.KPAR[1] = 1;
    const engine::RngSeeds before = v->seeds;
    if (c == 1) v->p.WGHT = 0.5;
    hook(c == 0 ? -3 : -4);
    EXPECT_EQ(v->stack.count, 1) << c;
    EXPECT_EQ(v->stack.WGHT[1], 1.0) << c;
    EXPECT_EQ(v->seeds.Seed1, before.Seed1) << c;
  }
}

}  // namespace
