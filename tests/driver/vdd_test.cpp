// The voxel dose tally: its section (echo, region clamps, every error
// message), the preparation of the voxel grid (masses, relative densities,
// with the tally on or off, with and without quadrics), the relocation of
// popped particles, history-by-history scoring, the report file byte for
// byte against hand-written fixtures, the uncertainty status and the
// dump/restart round trip.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/dump.h"
#include "driver/tallies/vdd.h"
#include "engine/particle.h"
#include "geometry/findbody.h"
#include "geometry/geostep.h"
#include "run_control_support.h"

namespace {

using driver::TallyMode;
using driver_test::first_difference;
using driver_test::read_file;

const std::string kGt(60, '>');
constexpr const char* kReport = "tallyVoxelDoseDistrib.dat";

std::string pad80(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(VORLANE_TEST_DATA) / "driver" / "dose" / name);
}

// The voxel dose section with the given switch word and value lines.
std::string section(const std::string& sw, const std::string& values) {
  return "[SECTION TALLY VOXEL DOSE v.2009-06-15]\n" + sw + "   tally switch\n" + values;
}

// ROI, policy, print mass, print coordinates, uncertainty, end mark.
std::string values(const std::string& roi_x, int policy, int mass, int coords, double unc) {
  return roi_x + "  x\n0 0  y\n0 0  z\n" + std::to_string(policy) + "\n" + std::to_string(mass) +
         "\n" + std::to_string(coords) + "\n" + std::to_string(unc) + "\n[END OF VDD SECTION]\n";
}

// The section reader on the run's input, geometry and restart file.
void init_section(driver::Vorlane& r) {
  driver::VDDinitally(r.in, r.vdd, driver::geometry_view(r), r.comp.RHO,
                      driver::restart_block(r.restart, r.run));
}

struct VddTest : driver_test::RunFixture {
  // A fresh run on `input` holding a 2 x 2 x 1 grid of 1 cm voxels in
  // body 1, without quadrics: voxels 1..4 of materials 1, 2, 1, -1
  // (overlapped) and densities 1, 2, 1, 1 g/cm^3; nominal densities 1 and
  // 2 g/cm^3 for materials 1 and 2. Masses as read: 1, 2, 1, 1 g.
  void run_on(const std::string& input) {
    start(input);
    v->seeds = {12345, 54321};
    geometry::VoxelGrid& g = v->vox;
    g.nx = g.ny = 2;
    g.nz = 1;
    g.nxy = 4;
    g.dx = g.dy = g.dz = 1.0;
    g.idx = g.idy = g.idz = 1.0;
    g.VBB = {2.0, 2.0, 1.0};
    g.transparent_body = 1;
    g.transparent_mat = 3;
    g.mat = {0, 1, 2, 1, -1};
    g.dens = {0.0f, 1.0f, 2.0f, 1.0f, 1.0f};
    g.idens = {0.0f, 1.0f, 0.5f, 1.0f, 1.0f};
    v->comp.RHO[1] = 1.0;
    v->comp.RHO[2] = 2.0;
  }

  void init_ok() { ASSERT_EQ(guarded(init_section), 0) << out(); }
  void dump_and_restart_round_trip(const std::string& input);

  // A particle standing at (x, y, z) in voxel cur of the grid.
  void at(double x, double y, double z, double w = 1.0) {
    v->p.X = x;
    v->p.Y = y;
    v->p.Z = z;
    v->p.WGHT = w;
    v->p.IBODY = 1;
    v->p.ILB[1] = 1;
    geometry::voxlocate(v->vox, v->p);
  }
  void deposit(double e, int mode = -3) { seams->tally(mode, e); }

  // Two histories: voxel 1 gets 4 + 2 eV, then 4 eV; voxel 2 gets 8 eV
  // twice (the second time as 16 eV at weight 0.5). Voxel 1: sum 10, sum
  // of squares 52; voxel 2: sum 16, squares 128.
  void two_histories() {
    seams->tally(TallyMode::HISTSTART, 1.0);
    at(0.5, 0.5, 0.5);
    deposit(4.0, -3);
    deposit(2.0, TallyMode::ABSORBED);
    at(1.5, 0.5, 0.5);
    deposit(8.0, -2);
    seams->tally(TallyMode::HISTEND, 1.0);
    seams->tally(TallyMode::HISTSTART, 2.0);
    at(0.5, 0.2, 0.9);
    deposit(4.0, -1);
    at(1.9, 0.1, 0.1, 0.5);
    deposit(16.0, TallyMode::SPLITCOPIES);
    seams->tally(TallyMode::HISTEND, 2.0);
  }
};

TEST_F(VddTest, SectionEchoMassesAndRelativeDensities) {
  run_on(section("  ON", "0 0     x\n-3 9   y\n1 0   z\n1\n1\n0\n5.0\n[END OF VDD SECTION]\nNEXT\n"));
  v->vox.dens[3] = 0.5f;  // a lighter voxel of material 1
  init_ok();
  const std::string want = "\n" + kGt +
                           "\n[SECTION TALLY VOXEL DOSE v.2009-06-15]\n"
                           "Region Of Interest set to:\n"
                           "  x-voxel interval:   1  2\n"
                           "  y-voxel interval:   1  2\n"
                           "  z-voxel interval:   1  1\n"
                           "Partial volume policy:\n"
                           "  Voxels mass and doses INCLUDE overlapping quadrics.\n"
                           "Print voxels mass:\n yes\n"
                           "Print coordinates:\n no\n"
                           "Relative uncertainty (%) requested:\n 5.00000E+00\n"
                           "Computing voxel masses...\nDone.\n"
                           ">>>> VDD tally initialization finished >>>>\n";
  EXPECT_EQ(out(), want) << first_difference(want, out());
  const driver::VoxelDoseScores& d = v->vdd;
  EXPECT_TRUE(d.on);
  EXPECT_TRUE(v->vox.include_partial);
  EXPECT_EQ(d.print_mass, 1);
  EXPECT_EQ(d.print_coords, 0);
  EXPECT_EQ(d.requested, 5.0);
  EXPECT_EQ(d.mass.mass, (std::vector<double>{0.0, 1.0, 2.0, 0.5, 1.0}));
  // Relative to the nominal density of |material|; inverse of the stored value.
  EXPECT_EQ(v->vox.dens, (std::vector<float>{0.0f, 1.0f, 1.0f, 0.5f, 1.0f}));
  EXPECT_EQ(v->vox.idens, (std::vector<float>{0.0f, 1.0f, 1.0f, 2.0f, 1.0f}));
  EXPECT_EQ(d.sums.cells(), 4);
  // The section reader reads exactly its own lines.
  EXPECT_EQ(io->read_record_or_stop(platform::kStdin), "NEXT");
}

TEST_F(VddTest, RegionOfInterestBounds) {
  struct Case {
    const char* line;  // x line of the section (grid: 2 voxels along x)
    int first, last;
    const char* echo;
  } cases[] = {
      {"0 0", 1, 2, "  x-voxel interval:   1  2"},    // 0: up to the last voxel
      {"-4 7", 1, 2, "  x-voxel interval:   1  2"},   // raised to 1, lowered to nx
      {"2 2", 2, 2, "  x-voxel interval:   2  2"},
      {"2 1", 2, 1, "  x-voxel interval:   2  1"},    // empty
      {"1 -1", 1, -1, "  x-voxel interval:   1  -1"},  // empty
  };
  for (const Case& c : cases) {
    run_on(section("ON", values(c.line, 0, 0, 0, 1.0)));
    init_ok();
    EXPECT_EQ(v->vdd.x1, c.first) << c.line;
    EXPECT_EQ(v->vdd.x2, c.last) << c.line;
    EXPECT_NE(out().find(std::string("\n") + c.echo + "\n"), std::string::npos) << c.line << out();
  }
}

TEST_F(VddTest, EveryErrorMessage) {
  const std::string ok = values("0 0", 0, 0, 0, 1.0);
  struct Case {
    bool voxels;
    std::string input;
    std::string tail;  // the last lines on standard output
  } cases[] = {
      {true, "# comment\n\n[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\n",
       "VDDinitally:ERROR: incorrect section header;\n"
       "  expecting to find: [SECTION TALLY VOXEL DOSE v.2009-06-15]\n"
       "  found instead:     " + pad80("[SECTION TALLY PHASE SPACE FILE v.2009-06-15]") + "\n"},
      {true, section("  on", ok),
       "VDDinitally:ERROR: expecting to find ON or OFF\nfound instead:\n" + pad80("on") + "\n"},
      {true, section("ON", values("0 0", 2, 0, 0, 1.0)),
       "Partial volume policy:\nVDDinitally:ERROR: expecting 0 or 1.\n"},
      {true, section("ON", "0 0\n0 0\n0 0\n0\n0\n0\n1.0\n[END OF SDD SECTION]\n"),
       "inivox ERROR: End-Of-Section mark not found\n"
       "  expecting to find: [END OF VDD SECTION]\n"
       "  found instead:     " + pad80("[END OF SDD SECTION]") + "\n"},
      {true, section("OFF", "lines\n"),
       ">>>> Tally Voxel Dose Distribution is OFF >>>>\n"
       "VDDinitally:ERROR: Unable to find End-Of-Section mark: [END OF VDD SECTION]\n"},
      {false, section("ON", "0 0\n"),  // off without voxels: skipped to the end mark
       ">>>> Tally Voxel Dose Distribution is OFF >>>>\n"
       "VDDinitally:ERROR: Unable to find End-Of-Section mark: [END OF VDD SECTION]\n"},
  };
  for (const Case& c : cases) {
    run_on(c.input);
    if (!c.voxels) v->vox = geometry::VoxelGrid{};
    EXPECT_EQ(guarded(init_section), 1) << c.tail;
    const std::string o = out();
    ASSERT_GE(o.size(), c.tail.size()) << o;
    EXPECT_EQ(o.substr(o.size() - c.tail.size()), c.tail) << o;
  }
  // An unreadable value line is the record layer's input error.
  run_on(section("ON", "a b\n"));
  EXPECT_EQ(guarded(init_section), 1);
  EXPECT_EQ(out().find("Computing"), std::string::npos);
}

TEST_F(VddTest, SwitchOnWithoutVoxelsIsTurnedOff) {
  run_on(section("ON", values("0 0", 0, 0, 0, 1.0) + "NEXT\n"));
  v->vox = geometry::VoxelGrid{};
  init_ok();
  const std::string want = "\n" + kGt +
                           "\n[SECTION TALLY VOXEL DOSE v.2009-06-15]\n"
                           "Voxel Dose tally switch was ON but no voxels are defined\n"
                           "so the switch has been turned OFF automatically.\n"
                           ">>>> Tally Voxel Dose Distribution is OFF >>>>\n";
  EXPECT_EQ(out(), want) << first_difference(want, out());
  EXPECT_FALSE(v->vdd.on);
  EXPECT_EQ(io->read_record_or_stop(platform::kStdin), "NEXT");
  EXPECT_EQ(seams->VDDreport(*v, true, 1.0, 1.0), driver::Uncertainty::OFF);
  EXPECT_FALSE(std::filesystem::exists(kReport));
}

TEST_F(VddTest, OffWithVoxelsStillPreparesTheGrid) {
  run_on(section("OFF", "anything\n[END OF VDD SECTION]\nNEXT\n"));
  v->vox.include_partial = true;
  init_ok();
  const std::string want = "\n" + kGt +
                           "\n[SECTION TALLY VOXEL DOSE v.2009-06-15]\n"
                           "Computing voxel masses...\nDone.\n"
                           ">>>> Tally Voxel Dose Distribution is OFF >>>>\n";
  EXPECT_EQ(out(), want) << first_difference(want, out());
  EXPECT_FALSE(v->vox.include_partial);  // EXCLUDE
  EXPECT_EQ(v->vdd.mass.mass, (std::vector<double>{0.0, 1.0, 2.0, 1.0, 1.0}));
  EXPECT_EQ(v->vox.dens[2], 1.0f);
  EXPECT_EQ(io->read_record_or_stop(platform::kStdin), "NEXT");
  // The hook scores nothing and the report writes nothing.
  at(0.5, 0.5, 0.5);
  seams->tally(TallyMode::HISTSTART, 1.0);
  deposit(5.0);
  EXPECT_EQ(v->vdd.sums.cells(), 0);
  EXPECT_EQ(seams->VDDreport(*v, true, 1.0, 1.0), driver::Uncertainty::OFF);
  EXPECT_FALSE(std::filesystem::exists(kReport));
}

TEST_F(VddTest, VoxelMassesWithQuadrics) {
  // The example's water sphere (radius 10 cm) holds the whole grid.
  run_on(
      "[SECTION TALVORN+DUSKEL v.2009-06-15]\nbasic.geo\n-\n1\n2\n[END OF GEO SECTION]\n" +
      section("ON", values("0 0", 1, 1, 0, 1.0)));
  geometry::VoxelGrid saved = v->vox;
  ASSERT_EQ(guarded([](driver::Vorlane& r) { driver::geometry_section(r); }), 0) << out();
  engine::ParticleState probe;
  probe.X = probe.Y = probe.Z = 0.5;
  probe.W = 1.0;
  geometry::FINDBODY(*v->track, probe);
  ASSERT_EQ(probe.MAT, 1);
  saved.transparent_body = probe.IBODY;
  saved.transparent_mat = 1;
  saved.mat = {0, 1, 1, 1, 1};
  v->vox = saved;
  v->comp.RHO[1] = 2.0;
  const std::size_t before = out().size();
  init_ok();
  EXPECT_NE(out().find("Computing voxel masses...\nDone.\n", before), std::string::npos);
  const std::vector<double>& m = v->vdd.mass.mass;
  const double want[] = {0.0, 1.0, 2.0, 1.0, 1.0};  // densities as read x 1 cm^3
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(m[i], want[i], 1e-9) << i;
  EXPECT_EQ(v->vox.dens, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.5f}));
  two_histories();
  seams->VDDreport(*v, true, 2.0, 0.5);
  const std::string rep = read_file(kReport);
  EXPECT_NE(rep.find("\n# The granularity used to compute the voxels mass was:\n# 2\n"), std::string::npos)
      << rep;
}

// In the expected materials below: a particle relocated outside the box in
// the transparent body takes the transparent material.
constexpr int kT = -1000;

TEST_F(VddTest, PoppedParticlesAreRelocatedWhetherOnOrOff) {
  struct Case {
    const char* what;
    int mode, ibody, ilb1;
    double x, y;
    int mat, cur, ilb1_after;  // expected (MAT starts at 7, cur at 3; kT: the transparent material)
  } cases[] = {
      {"negated label in the grid", TallyMode::POPPED, 1, -1, 1.5, 1.5, 1, 4, 1},
      {"overlapped voxel: |material|", TallyMode::POPPED, 1, -2, 1.5, 1.9, 1, 4, 2},
      {"secondary in voxel 2", TallyMode::POPPED, 1, 2, 1.0, 0.0, 2, 2, 2},
      {"label 1 is left alone", TallyMode::POPPED, 1, 1, 0.5, 0.5, 7, 3, 1},
      {"outside the box", TallyMode::POPPED, 1, -1, 2.5, 0.5, kT, 0, 1},
      {"negative coordinate", TallyMode::POPPED, 1, 3, -0.5, 0.5, kT, 0, 3},
      {"upper face of the box", TallyMode::POPPED, 1, 3, 0.5, 2.0, kT, 0, 3},
      {"another body", TallyMode::POPPED, 2, -3, 0.5, 0.5, 7, 0, 3},
      {"not a pop", TallyMode::ABSORBED, 1, -1, 0.5, 0.5, 7, 3, -1},
  };
  for (bool on : {false, true}) {
    run_on(section(on ? "ON" : "OFF", values("0 0", 0, 0, 0, 1.0)));
    init_ok();
    for (const Case& c : cases) {
      v->p.IBODY = c.ibody;
      v->p.ILB[1] = c.ilb1;
      v->p.X = c.x;
      v->p.Y = c.y;
      v->p.Z = 0.5;
      v->p.MAT = 7;
      v->vox.cur = 3;
      seams->tally(c.mode, -1.0e6);
      EXPECT_EQ(v->p.MAT, c.mat == kT ? v->vox.transparent_mat : c.mat) << c.what << " on=" << on;
      EXPECT_EQ(v->vox.cur, c.cur) << c.what << " on=" << on;
      EXPECT_EQ(v->p.ILB[1], c.ilb1_after) << c.what << " on=" << on;
    }
  }
}

// A particle on a voxel wall (a split copy made where its parent crossed
// into a voxel) is located in the voxel its direction enters, the one the
// tracking held its parent in; its position is kept.
TEST_F(VddTest, PoppedParticleOnAWallGetsTheVoxelItEnters) {
  struct Case {
    const char* what;
    double x, y, u, v;
    int mat, cur;
  } cases[] = {
      {"wall x = 1 towards -x", 1.0, 0.5, -1.0, 0.0, 1, 1},
      {"wall x = 1 towards +x", 1.0, 0.5, 1.0, 0.0, 2, 2},
      {"wall x = 1 along it", 1.0, 0.5, 0.0, 1.0, 2, 2},
      {"upper face towards -y", 0.5, 2.0, 0.0, -1.0, 1, 3},
      {"upper face outwards", 0.5, 2.0, 0.0, 1.0, kT, 0},
  };
  run_on(section("OFF", "[END OF VDD SECTION]\n"));
  init_ok();
  for (const Case& c : cases) {
    engine::ParticleState& p = v->p;
    p.IBODY = 1;
    p.ILB[1] = -1;
    p.X = c.x;
    p.Y = c.y;
    p.Z = 0.5;
    p.U = c.u;
    p.V = c.v;
    p.W = 0.0;
    p.MAT = 7;
    seams->tally(TallyMode::POPPED, -1.0e6);
    EXPECT_EQ(p.MAT, c.mat == kT ? v->vox.transparent_mat : c.mat) << c.what;
    EXPECT_EQ(v->vox.cur, c.cur) << c.what;
    EXPECT_EQ(p.X, c.x) << c.what;
    EXPECT_EQ(p.Y, c.y) << c.what;
  }
}

// Particles pushed where their parent stands on (or within 1e-10 cm of) a
// voxel wall, each popped in the voxel it moves into: the energy scored
// for them at the push and the minus energy of their pops cancel in one
// voxel, so every voxel keeps only the parent's local deposit (10 eV), in
// the voxel the tracking holds the parent in. The grid's 2 x 2 voxels
// are of materials 1, 2, 1 and -1 (voxel 4 overlapped).
// An inner-shell ionisation reports the value 0 (the projectile keeps its
// energy) and pushes the products of the relaxation; the projectile then
// moves on into the next voxel and deposits there. The x ray's minus energy
// at its pop belongs to the voxel where it was made, not to the one of the
// projectile's next deposit.
TEST_F(VddTest, ProductsOfAnEventOfValueZeroRecordTheVoxelOfTheEvent) {
  run_on(section("ON", values("0 0", 0, 0, 0, 1.0)));
  init_ok();
  seams->tally(TallyMode::HISTSTART, 1.0);
  engine::ParticleState& p = v->p;
  p.U = 1.0;
  p.V = 0.0;
  p.W = 0.0;
  at(0.5, 0.5, 0.5);
  ASSERT_EQ(v->vox.cur, 1);
  std::array<int, 6> ilb{0, 2, 2, 5, 0, 0};
  engine::STORES(v->stack, p, v->io, {1000.0, p.X, p.Y, p.Z, -1.0, 0.0, 0.0, p.WGHT, 2, ilb, 0});
  deposit(0.0, -5);
  // The projectile crosses into voxel 2 and loses 10 eV there.
  at(1.5, 0.5, 0.5);
  ASSERT_EQ(v->vox.cur, 2);
  deposit(10.0, -1);
  engine::pop(v->stack, p);
  deposit(-p.E, TallyMode::POPPED);
  const driver::DoseSums& s = v->vdd.sums;
  EXPECT_EQ(s.pending[1], -1000.0);
  EXPECT_EQ(s.pending[2], 10.0);
}

TEST_F(VddTest, ParticlesPushedOnAWallCancelWhereTheyWereScored) {
  const double c = std::sqrt(0.5);
  struct Dir {
    double u, v, w;
  };
  struct Case {
    const char* what;
    double x, y, z;
    Dir parent;
    std::vector<Dir> pushed;
    int mode;     // the event that reports the push
    int tracked;  // voxel the tracking holds the parent in
  };
  const std::vector<Case> cases = {
      {"Compton event on the wall x = 1, secondaries both ways",
       1.0,
       0.5,
       0.5,
       {1, 0, 0},
       {{-1, 0, 0}, {1, 0, 0}, {-c, c, 0}},
       -2,
       2},
      {"pencil beam on the edge x = y = 1, secondaries into all four columns",
       1.0,
       1.0,
       0.5,
       {0, 0, 1},
       {{-c, -c, 0}, {c, -c, 0}, {-c, c, 0}, {c, c, 0}},
       -2,
       4},
      {"1e-11 cm inside the first voxel, secondary towards the wall",
       1.0 - 1e-11,
       0.5,
       0.5,
       {0, 1, 0},
       {{1, 0, 0}},
       -3,
       1},
      {"fluorescence leaving through the lower face", 0.5, 0.5, 0.0, {0, 0, 1}, {{0, 0, -1}}, -3, 1},
      {"split copies where the parent crossed into the voxel below",
       1.0,
       0.5,
       0.5,
       {-1, 0, 0},
       {{-1, 0, 0}, {-1, 0, 0}},
       TallyMode::SPLITCOPIES,
       1},
  };
  for (const Case& k : cases) {
    run_on(section("ON", values("0 0", 0, 0, 0, 1.0)));
    init_ok();
    seams->tally(TallyMode::HISTSTART, 1.0);
    engine::ParticleState& p = v->p;
    p.U = k.parent.u;
    p.V = k.parent.v;
    p.W = k.parent.w;
    at(k.x, k.y, k.z);
    ASSERT_EQ(v->vox.cur, k.tracked) << k.what;
    const double local = 10.0;
    double pushed = 0.0;
    for (std::size_t i = 0; i < k.pushed.size(); ++i) {
      const double E = 100.0 * static_cast<double>(i + 1);
      std::array<int, 6> ilb{0, 2, 2, 2, 0, 0};
      engine::STORES(v->stack, p, v->io,
                     {E, p.X, p.Y, p.Z, k.pushed[i].u, k.pushed[i].v, k.pushed[i].w, p.WGHT, 1, ilb, 0});
      pushed += E;
    }
    deposit((k.mode == TallyMode::SPLITCOPIES ? 0.0 : local) + pushed, k.mode);
    while (v->stack.count > 0) {
      engine::pop(v->stack, p);
      deposit(-p.E, TallyMode::POPPED);
      // The popped particle is tracked in the voxel it moves into.
      const geometry::VoxelGrid& g = v->vox;
      if (g.cur != 0) {
        EXPECT_LE((g.ix - 1) * g.dx, p.X) << k.what;
        EXPECT_GE(g.ix * g.dx, p.X) << k.what;
        if (p.U < 0.0) {
          EXPECT_LT((g.ix - 1) * g.dx, p.X) << k.what;
        }
        if (p.U > 0.0) {
          EXPECT_GT(g.ix * g.dx, p.X) << k.what;
        }
      }
    }
    const driver::DoseSums& s = v->vdd.sums;
    for (int vox = 1; vox <= 4; ++vox) {
      const double want = k.mode == TallyMode::SPLITCOPIES || vox != k.tracked ? 0.0 : local;
      EXPECT_EQ(s.pending[vox], want) << k.what << ": voxel " << vox;
    }
  }
}

TEST_F(VddTest, ScoresAreCollectedHistoryByHistory) {
  run_on(section("ON", values("0 0", 0, 0, 0, 1.0)));
  init_ok();
  const driver::DoseSums& s = v->vdd.sums;
  seams->tally(TallyMode::HISTSTART, 1.0);
  at(0.5, 0.5, 0.5);
  deposit(4.0);
  deposit(2.0, TallyMode::POPPED);
  deposit(99.0, TallyMode::FLIGHTEND);  // positive codes score nothing
  deposit(0.0, -4);                     // nor does a zero deposit
  EXPECT_EQ(s.sum[1], 0.0);
  EXPECT_EQ(s.pending[1], 6.0);
  EXPECT_EQ(s.stamp[1], 1.5);
  // A later history (here given by PSFHIST) moves the first one's score
  // into the sums: two deposits make one term.
  seams->tally(TallyMode::PSFHIST, 4.0);
  at(0.9, 0.9, 0.9, 0.25);
  deposit(8.0);
  EXPECT_EQ(s.sum[1], 6.0);
  EXPECT_EQ(s.sum2[1], 36.0);
  EXPECT_EQ(s.pending[1], 2.0);
  EXPECT_EQ(s.stamp[1], 4.5);
  seams->tally(TallyMode::HISTSTART, 5.0);
  deposit(0.0);  // a zero deposit does not open history 5 in the voxel
  EXPECT_EQ(s.stamp[1], 4.5);
  // The report flushes what is pending.
  seams->VDDreport(*v, false, 5.0, 1.0);
  EXPECT_EQ(s.sum[1], 8.0);
  EXPECT_EQ(s.sum2[1], 40.0);
  EXPECT_EQ(s.stamp[1], 0.0);
  EXPECT_EQ(s.pending[1], 0.0);
}

TEST_F(VddTest, DepositsOutsideEveryVoxelUnderEachPolicy) {
  struct Case {
    int policy;
    const char* roi_x;
    double x;
    double want2;  // sum of voxel 2 after the report
  } cases[] = {
      {0, "0 0", 1.5, 0.0},  // EXCLUDE: lost
      {1, "0 0", 1.5, 3.0},  // INCLUDE: the voxel whose box holds the point
      {1, "1 1", 1.5, 0.0},  // INCLUDE, but outside the region of interest
      {1, "0 0", 2.5, 0.0},  // INCLUDE, outside the box
  };
  for (const Case& c : cases) {
    run_on(section("ON", values(c.roi_x, c.policy, 0, 0, 1.0)));
    init_ok();
    seams->tally(TallyMode::HISTSTART, 1.0);
    v->p = engine::ParticleState{};
    v->p.X = c.x;
    v->p.Y = 0.5;
    v->p.Z = 0.5;
    v->p.WGHT = 1.0;
    v->vox.cur = 0;  // tracked by the quadrics (an overlapping body)
    deposit(3.0);
    EXPECT_EQ(v->vox.cur, 0);
    v->vdd.x1 = 1;  // flush the whole grid
    v->vdd.x2 = 2;
    seams->VDDreport(*v, false, 1.0, 1.0);
    EXPECT_EQ(v->vdd.sums.sum[2], c.want2) << c.policy << " " << c.roi_x << " " << c.x;
  }
}

TEST_F(VddTest, ReportFilesByteForByte) {
  struct Case {
    int policy, mass, coords;
    const char* golden;
  } cases[] = {{0, 1, 0, "vdd_final_mass.dat"}, {1, 0, 1, "vdd_final_coords.dat"}};
  for (const Case& c : cases) {
    run_on(section("ON", values("0 0", c.policy, c.mass, c.coords, 25.0)));
    init_ok();
    two_histories();
    // An update: the performance report alone, replacing the previous
    // report whole.
    driver_test::link_old_report(kReport);
    EXPECT_EQ(seams->VDDreport(*v, false, 2.0, 0.5), driver::Uncertainty::MET);
    EXPECT_TRUE(driver_test::replaced_whole(kReport));
    const std::string upd = read_file(kReport), want_upd = fixture("vdd_update.dat");
    EXPECT_EQ(upd, want_upd) << first_difference(want_upd, upd);
    driver_test::link_old_report(kReport);
    EXPECT_EQ(seams->VDDreport(*v, true, 2.0, 0.5), driver::Uncertainty::MET);
    EXPECT_TRUE(driver_test::replaced_whole(kReport));
    const std::string fin = read_file(kReport), want_fin = fixture(c.golden);
    EXPECT_EQ(fin, want_fin) << c.golden << "\n" << first_difference(want_fin, fin);
  }
}

TEST_F(VddTest, UncertaintyStatus) {
  // The scripted histories give an average uncertainty of 20 %: voxel 2
  // (sum 16, exact) and voxel 1 (sum 10 > 16/2, 2 sigma/dose = 28.3 %).
  struct Case {
    double requested;
    bool score;
    int status;
  } cases[] = {
      {25.0, true, driver::Uncertainty::MET},
      {20.5, true, driver::Uncertainty::MET},
      {19.5, true, driver::Uncertainty::NOT_MET},
      {0.0, true, driver::Uncertainty::NOT_MET},     // 0 is never reached
      {25.0, false, driver::Uncertainty::NOT_MET},   // nothing scored: average 0, status 0
  };
  for (const Case& c : cases) {
    run_on(section("ON", values("0 0", 0, 0, 0, c.requested)));
    init_ok();
    if (c.score) two_histories();
    EXPECT_EQ(seams->VDDreport(*v, false, 2.0, 0.5), c.status) << c.requested;
    const std::string rep = read_file(kReport);
    const char* avg = c.score ? "[uncert]:\n#    2.00000E+01\n" : "[uncert]:\n#    0.00000E+00\n#\n";
    EXPECT_NE(rep.find(avg), std::string::npos) << rep;
  }
  // A report file that cannot be written: the four lines naming it with
  // the reason, the failure noted, and the run goes on. The status is the
  // tally's (goal met) whether the file cannot be opened or only its
  // writing fails.
  run_on(section("ON", values("0 0", 0, 0, 0, 25.0)));
  init_ok();
  two_histories();
  std::vector<int> statuses;
  driver_test::expect_unwritable_report(*io, v->outputs, "VDDreport", kReport,
                                        [&] { statuses.push_back(seams->VDDreport(*v, true, 2.0, 0.5)); });
  EXPECT_EQ(statuses, std::vector<int>(4, driver::Uncertainty::MET));
  EXPECT_FALSE(io->is_open(7));
}

// 2N histories in one run equal N histories, a dump, a restart from it and
// N more, for the sums, the dump and the report; with the whole grid as the
// region of interest and with a region that leaves voxels out (the dump
// holds every voxel, the ones outside the region with their last history).
TEST_F(VddTest, DumpAndRestartRoundTrip) {
  for (const char* roi : {"0 0", "1 1"}) {
    SCOPED_TRACE(std::string("x interval ") + roi);
    dump_and_restart_round_trip(section("ON", values(roi, 1, 1, 1, 0.0)));
  }
}

void VddTest::dump_and_restart_round_trip(const std::string& input) {
  constexpr int kN = 3;
  auto play = [&](int from, int to) {
    for (int h = from; h <= to; ++h) {
      seams->tally(TallyMode::HISTSTART, h);
      for (int e = 0; e < 4; ++e) {
        at(0.3 + 0.4 * e, 0.7 * (h % 3), 0.5);
        deposit(0.1 * h + 0.37 * e);
        deposit(1.0 / h);
      }
      seams->tally(TallyMode::HISTEND, h);
    }
  };
  auto dump = [&](const std::string& name, double N) {
    v->run.dump_channel = 1;
    v->run.dump_file = name + std::string(80 - name.size(), ' ');
    driver::treset(v->timer, clock, *io);
    driver::dump_open(v->dump, v->run, *io, v->outputs, v->seeds, N);
    EXPECT_EQ(seams->VDDreport(*v, true, N, 0.5), driver::Uncertainty::NOT_MET);
    driver::write_unit_blocks(*v);
    driver::dump_close(v->dump, v->run, *io, v->outputs, v->timer, clock);
  };

  run_on(input);
  init_ok();
  play(1, 2 * kN);
  dump("whole.dmp", 2 * kN);
  const driver::DoseSums whole = v->vdd.sums;
  const std::string whole_report = read_file(kReport);
  const auto whole_dump = runctl_test::file_bytes("whole.dmp");
  ASSERT_EQ(whole_dump.size(), 16u + 16u * 4u + 16u);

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
  EXPECT_EQ(N, kN);
  init_ok();
  double real = 0.0, cpu = 0.0;
  driver::restart_read_times(v->restart, real, cpu);
  driver::restart_check_end(v->restart);  // the block is read exactly
  v->run.restart_channel = -1;
  play(kN + 1, 2 * kN);
  dump("resumed.dmp", 2 * kN);
  EXPECT_EQ(v->vdd.sums.sum, whole.sum);
  EXPECT_EQ(v->vdd.sums.sum2, whole.sum2);
  EXPECT_EQ(read_file(kReport), whole_report);
  const auto resumed_dump = runctl_test::file_bytes("resumed.dmp");
  ASSERT_EQ(resumed_dump.size(), whole_dump.size());
  // Header and voxel block equal; only the times differ.
  EXPECT_TRUE(std::equal(whole_dump.begin(), whole_dump.end() - 16, resumed_dump.begin()));
}

TEST_F(VddTest, DumpBlockIsAbsentWhenOff) {
  run_on(section("OFF", "[END OF VDD SECTION]\n"));
  init_ok();
  v->run.dump_channel = 1;
  v->run.dump_file = std::string("off.dmp") + std::string(73, ' ');
  driver::treset(v->timer, clock, *io);
  driver::dump_open(v->dump, v->run, *io, v->outputs, v->seeds, 1.0);
  seams->VDDreport(*v, true, 1.0, 0.5);
  driver::write_unit_blocks(*v);  // nothing either
  driver::dump_close(v->dump, v->run, *io, v->outputs, v->timer, clock);
  EXPECT_EQ(runctl_test::file_bytes("off.dmp").size(), 32u);
}

// Ten million voxels, whose masses and scores (400 MB) cannot be had when
// the process may map only a little more than it holds: the stop names the
// tally, its voxels and the memory asked for, instead of an escaped
// std::bad_alloc. (The sanitizers' allocator ends the process instead of
// throwing, so the check needs a plain build.)
TEST_F(VddTest, VoxelsThatDoNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator does not throw std::bad_alloc";
#else
  run_on(section("ON", values("0 0", 0, 0, 0, 1.0)));
  geometry::VoxelGrid& g = v->vox;
  g.nx = 1000;
  g.ny = g.nz = 100;
  g.nxy = 100000;
  const std::size_t n = 10000000 + 1;
  g.mat.assign(n, 1);
  g.dens.assign(n, 1.0f);
  g.idens.assign(n, 1.0f);
  int status = 0;
  {
    const driver_test::AddressSpaceLimit limit(64u << 20);
    status = guarded(init_section);
  }
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(
      out().ends_with("Computing voxel masses...\nVDDinitally:ERROR: not enough memory for the voxel "
                      "dose tally: its 10000000 voxels need 400000040 bytes (about 400 MB).\n"))
      << out();
#endif
}

}  // namespace
