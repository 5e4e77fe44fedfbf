// MRINIT and the energy grid: the material report against a golden text
// written by hand from the report's line layouts, the clamps and their
// warnings, the stops, and the grid with its current-energy state.
#include "engine/mrinit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrmatr.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (ha != hb || la != lb) {
      return "first difference at line " + std::to_string(n) + ":\n  expected: [" + (ha ? la : "<end>") +
             "]\n  actual:   [" + (hb ? lb : "<end>") + "]";
    }
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// The engine's data areas, fresh.
struct State {
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  engine::MaterialComposition comp;
  engine::GaussTables gauss;
  engine::ParticleState p;
  engine::SecondaryStack stack;
  engine::EngineRefs refs{mp, grid, comp, gauss, p, stack};
};

// A temporary working folder holding the reduced material files (the
// material file names are 20-character fields, so they are opened by their
// bare names from the working folder).
struct MrinitTest : ::testing::Test {
  fs::path old_cwd = fs::current_path();
  fs::path dir;
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::unique_ptr<State> s = std::make_unique<State>();
  engine::MaterialReaders readers;
  std::vector<std::string> files = std::vector<std::string>(engine::MAXMAT + 2);

  MrinitTest() {
    std::string tmpl = (fs::temp_directory_path() / "vorlane-mrinit-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    for (const char* f : {"water_reduced.mat", "silica_reduced.mat"}) {
      fs::copy_file(fs::path(VORLANE_TEST_DATA) / "engine" / f, dir / f);
    }
    fs::current_path(dir);
    io->capture(platform::kMessageLog);
  }
  ~MrinitTest() override {
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }

  void set(int M, const std::string& file, double e1, double e2, double e3, double c1, double c2,
           double wcc, double wcr) {
    files[static_cast<std::size_t>(M)] = file;
    s->mp.EABS[1][M] = e1;
    s->mp.EABS[2][M] = e2;
    s->mp.EABS[3][M] = e3;
    s->mp.C1[M] = c1;
    s->mp.C2[M] = c2;
    s->mp.WCC[M] = wcc;
    s->mp.WCR[M] = wcr;
  }
  void run(double EMAX, int NMAT) { engine::MRINIT(*io, s->refs, readers, EMAX, NMAT, 6, 1, files); }
  // Runs and returns the stop text ("" when no stop).
  std::string run_stop(double EMAX, int NMAT) {
    try {
      run(EMAX, NMAT);
    } catch (const platform::Stop& e) {
      return e.text;
    }
    return "";
  }
  std::string out() const { return io->captured(platform::kStdout); }
  std::string log() const { return io->captured(platform::kMessageLog); }
};

// Material 1 carries every clamp: EABS(1) = EMAX lowered with its warning,
// EABS(2) below 50 eV raised, C1 < 0, WCC < 0, WCR < 0 (soft radiative
// losses off); material 2: C2 above 0.2, WCC above EABS(1), WCR above
// EABS(2).
TEST_F(MrinitTest, ReportOfTwoMaterialsMatchesGoldenText) {
  set(1, "water_reduced.mat", 1.0e6, 10.0, 1.0e3, -0.5, 0.05, -500.0, -1.0);
  set(2, "silica_reduced.mat", 1.0e4, 1.0e3, 1.0e4, 0.05, 0.3, 1.0e9, 2.0e3);
  s->p.POLSW = 1;
  s->p.STOKES = {0.0, 0.1, 0.2, 0.3};
  s->stack.warned = 1;
  run(1.0e6, 2);

  const std::string golden = read_file(fs::path(VORLANE_TEST_DATA) / "engine" / "mrinit_two_materials.out");
  EXPECT_EQ(first_difference(golden, out()), "");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(io->is_open(engine::kMaterialFileUnit));

  const engine::MaterialParams& mp = s->mp;
  // Lowered from EMAX: restored. Raised to 50 eV: stays raised.
  EXPECT_EQ(mp.EABS[1][1], 1.0e6);
  EXPECT_EQ(mp.EABS[2][1], 50.0);
  EXPECT_EQ(mp.EABS[3][1], 1.0e3);
  EXPECT_EQ(mp.C1[1], 0.2);
  EXPECT_EQ(mp.C2[1], 0.05);
  EXPECT_EQ(mp.WCC[1], 500.0);
  EXPECT_EQ(mp.C2[2], 0.2);
  EXPECT_EQ(mp.WCC[2], 1.0e4);
  // The working cut-off: 10 eV with soft radiative losses off, else as
  // clamped.
  EXPECT_EQ(mp.WCR[1], 10.0);
  EXPECT_EQ(s->comp.SOFTRAD[1], 0);
  EXPECT_EQ(mp.WCR[2], 1.0e3);
  EXPECT_EQ(s->comp.SOFTRAD[2], 1);
  // ERLXMIN from the clamped values (0.9999 EMAX and 50 eV for material 1).
  EXPECT_EQ(s->comp.ERLXMIN[1], 50.0);
  EXPECT_EQ(s->comp.ERLXMIN[2], 1.0e3);

  EXPECT_EQ(s->grid.EMIN, 50.0);
  EXPECT_EQ(s->grid.EGE[1], 0.99999 * 50.0);
  EXPECT_EQ(s->p.POLSW, 0);
  EXPECT_EQ(s->p.STOKES[1], 0.0);
  EXPECT_EQ(s->p.STOKES[3], 0.0);
  EXPECT_EQ(s->stack.warned, 0);
  EXPECT_EQ(s->gauss.NPM1, engine::GaussTables::NP - 1);  // RNDG30 ran
}

// Fifty materials are accepted; the heading puts the number right-aligned
// in two characters with "st", "nd", "rd" only for 1, 2, 3.
TEST_F(MrinitTest, FiftyMaterialsWithOrdinalHeadings) {
  for (int M = 1; M <= engine::MAXMAT; ++M) set(M, "water_reduced.mat", 1e3, 1e3, 1e3, 0.1, 0.1, 1e3, 1e3);
  run(1.0e6, engine::MAXMAT);
  std::vector<std::string> headings;
  for (const std::string& l : lines_of(out())) {
    if (l.find(" material   **") != std::string::npos) headings.push_back(l);
  }
  ASSERT_EQ(headings.size(), 50u);
  const struct {
    int M;
    const char* line;
  } cases[] = {{1, " **   1st material   **"},  {2, " **   2nd material   **"},
               {3, " **   3rd material   **"},  {4, " **   4th material   **"},
               {11, " **  11th material   **"}, {12, " **  12th material   **"},
               {13, " **  13th material   **"}, {21, " **  21th material   **"},
               {22, " **  22th material   **"}, {23, " **  23th material   **"},
               {50, " **  50th material   **"}};
  for (const auto& c : cases) EXPECT_EQ(headings[static_cast<std::size_t>(c.M - 1)], c.line) << c.M;
}

TEST_F(MrinitTest, MoreThanFiftyMaterialsStopsRightAfterTheBanner) {
  const std::string stop = run_stop(1.0e6, 51);
  EXPECT_EQ(stop, "MRINIT. Too many materials.");
  const std::string want = std::string("\n ") + std::string(34, '*') + "\n **   MERIDANT  (version 2011)   **\n " +
                           std::string(34, '*') + "\n\n *** MERIDANT cannot handle 51 different materials.\n" +
                           "     Edit the source file and change the parameter MAXMAT = 50 to MAXMAT = 51\n";
  EXPECT_EQ(out(), want);
}

// All absorption energies below 50 eV: EMIN is 50 eV, the grid starts at
// 49.9995 eV, and EMAX = EMIN + 10 eV is the narrowest interval accepted.
TEST_F(MrinitTest, EnergyIntervalLimit) {
  const struct {
    double EMAX;
    const char* stop;
  } cases[] = {{60.0, ""}, {59.9, "The energy interval is too narrow."}};
  for (const auto& c : cases) {
    io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    s = std::make_unique<State>();
    set(1, "water_reduced.mat", 10.0, 20.0, 30.0, 0.1, 0.1, 10.0, 10.0);
    EXPECT_EQ(run_stop(c.EMAX, 1), c.stop) << c.EMAX;
    EXPECT_NE(out().find(" EMIN = 5.0000E+01 eV"), std::string::npos);
    if (*c.stop != '\0') continue;
    EXPECT_DOUBLE_EQ(s->grid.EGLO, 49.9995);
    for (const char* kind : {"electron", "photon", "positron"}) {
      EXPECT_NE(out().find(std::string(" *** Warning: ") + kind + " absorption energy has been set to 50 eV"),
                std::string::npos);
    }
    for (int K = 1; K <= 3; ++K) EXPECT_EQ(s->mp.EABS[K][1], 50.0);
  }
}

// WCC is limited by |WCC|, EABS(1) and EMAX; C1 and C2 by |C| and 0.2.
TEST_F(MrinitTest, ParameterClamps) {
  const struct {
    double eabs1, c1, wcc;
    double want_c1, want_wcc;
  } cases[] = {
      {1000.0, -0.5, -500.0, 0.2, 500.0},
      {1000.0, 0.05, 1.0e9, 0.05, 1000.0},
      {1000.0, 0.2, 999.0, 0.2, 999.0},
  };
  for (const auto& c : cases) {
    io = platform::Io::memory();
    io->capture(platform::kMessageLog);
    s = std::make_unique<State>();
    set(1, "water_reduced.mat", c.eabs1, 1e3, 1e3, c.c1, 0.1, c.wcc, 100.0);
    run(1.0e6, 1);
    EXPECT_EQ(s->mp.C1[1], c.want_c1);
    EXPECT_EQ(s->mp.WCC[1], c.want_wcc);
  }
}

// The file of material 2 is missing: material 1 is loaded and reported,
// then the log line and the stop.
TEST_F(MrinitTest, MissingMaterialFile) {
  set(1, "water_reduced.mat", 1e3, 1e3, 1e3, 0.1, 0.1, 1e3, 1e3);
  set(2, "no_such_file.mat", 1e3, 1e3, 1e3, 0.1, 0.1, 1e3, 1e3);
  EXPECT_EQ(run_stop(1.0e6, 2),
            "The material data file could not be opened no_such_file.mat: No such file or directory");
  EXPECT_EQ(log(), "File no_such_file.mat     could not be opened.\n");
  const std::vector<std::string> l = lines_of(out());
  EXPECT_EQ(l.back(), " Material data file: no_such_file.mat    ");
  EXPECT_NE(out().find(std::string(engine::kMaterialLastLine)), std::string::npos);
}

// The calls into the per-element stores and the readers, in their order,
// with the working WCR in place before EBRR.
TEST_F(MrinitTest, PresetsBeforeTheFirstMaterial) {
  set(1, "water_reduced.mat", 1e3, 1e3, 1e3, 0.1, 0.1, 1e3, 1e3);
  set(2, "silica_reduced.mat", 1e3, 1e3, 1e3, 0.1, 0.1, 1e3, 1e3);
  std::vector<std::string> calls;
  readers.preset_element_tables = [&] {
    calls.push_back("preset");
    EXPECT_EQ(s->grid.EGLO, 0.99999 * 1e3);  // after EGRID
  };
  readers.EBRR = [&](platform::Io&, int M, int IRD, int IWR, int INFO) {
    calls.push_back("EBRR " + std::to_string(M));
    EXPECT_EQ(IRD, 3);
    EXPECT_EQ(IWR, 6);
    EXPECT_EQ(INFO, 1);
  };
  run(1.0e6, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"preset", "EBRR 1", "EBRR 2"}));
}

// Whatever was interpolated before the tables were built is dropped.
TEST_F(MrinitTest, EmptiesTheEnergyCache) {
  set(1, "water_reduced.mat", 1e3, 1e3, 1e3, 0.1, 0.1, 1e3, 1e3);
  s->grid.cache.have = engine::EnergyCache::kGridState;
  readers.EBRR = [&](platform::Io&, int, int, int, int) {
    EXPECT_EQ(s->grid.cache.have, 0u);  // by EGRID
    s->grid.cache.have = engine::EnergyCache::kGridState;
  };
  run(1.0e6, 1);
  EXPECT_EQ(s->grid.cache.have, 0u);
}

// ---- EGRID and the current-energy state ----------------------------------

TEST(EnergyGrid, EndsAndConstantRatio) {
  for (const double emin : {50.0, 100.0, 1234.5}) {
    for (const double emax : {60.0, 1.0e6, 6.06e6, 1.0e9}) {
      if (emin + 10.0 > emax) continue;
      engine::EnergyGrid g;
      engine::EGRID(g, emin, emax);
      EXPECT_EQ(g.EMIN, emin);
      EXPECT_EQ(g.EGLO, 0.99999 * emin);
      EXPECT_EQ(g.EGHI, 1.00001 * emax);
      EXPECT_EQ(g.EGE[1], g.EGLO);
      EXPECT_EQ(g.EGLNLO, std::log(g.EGLO));
      EXPECT_NEAR(g.EGE[engine::NEGP] / g.EGHI, 1.0, 1e-12);
      const double ratio = std::pow(g.EGHI / g.EGLO, 1.0 / 199.0);
      for (int i = 1; i < engine::NEGP; ++i) {
        ASSERT_NEAR(g.EGE[i + 1] / g.EGE[i], ratio, 1e-12) << emin << " " << emax << " " << i;
        ASSERT_NEAR(g.EGLN[i + 1] - g.EGLN[i], 1.0 / g.EGRCP, 1e-12);
      }
    }
  }
}

TEST(EnergyGrid, CurrentEnergyExactAtGridPoints) {
  for (const double emax : {1.0e6, 6.06e6, 1.0e9}) {
    engine::EnergyGrid g;
    engine::EGRID(g, 100.0, emax);
    for (int i = 1; i < engine::NEGP; ++i) {
      engine::set_current_energy(g, g.EGE[i]);
      ASSERT_EQ(g.ECBIN, i) << emax;
      ASSERT_EQ(g.ECFRAC, 0.0) << i;
      // Half-way in ln E: the middle of the bin.
      engine::set_current_energy(g, std::sqrt(g.EGE[i] * g.EGE[i + 1]));
      ASSERT_EQ(g.ECBIN, i);
      ASSERT_NEAR(g.ECFRAC, 0.5, 1e-9);
    }
  }
}

// The grid's floor is std::floor, bit for bit, on both sides of every
// boundary of its integer path and off it.
TEST(EnergyGrid, FloorIsStdFloor) {
  const double big = 2147483647.0;
  std::vector<double> xs = {0.0,    -0.0,  0.5,   1.0,   1.5,  2.0,  200.5, big - 1.0, big,
                            2 * big, 1e300, -0.5, -1.0, -1.5, 4.9e-324, HUGE_VAL, -HUGE_VAL,
                            std::nan("")};
  for (double x : {1.0, 200.0, big - 1.0, big, 2 * big}) {
    xs.push_back(std::nextafter(x, 0.0));
    xs.push_back(std::nextafter(x, HUGE_VAL));
  }
  for (double x = 0.75; x < 250.0; x += 0.0625) xs.push_back(x);
  for (double x : xs) {
    const double a = engine::grid_floor(x), b = std::floor(x);
    EXPECT_EQ(std::signbit(a), std::signbit(b)) << x;
    if (std::isnan(b)) {
      EXPECT_TRUE(std::isnan(a)) << x;
    } else {
      EXPECT_EQ(a, b) << x;
    }
  }
}

// Out-of-grid positions never index outside 1..200.
TEST(EnergyGrid, CurrentEnergyClampedToTheGrid) {
  engine::EnergyGrid g;
  engine::EGRID(g, 50.0, 1.0e6);
  const struct {
    double E;
    int bin;
    double frac;
  } cases[] = {{40.0, 1, 0.0}, {g.EGLO, 1, 0.0},       {std::nan(""), 1, 0.0}, {0.0, 1, 0.0},
               {g.EGHI, 199, 1.0}, {2.0 * g.EGHI, 199, 1.0}, {1e300, 199, 1.0}};
  for (const auto& c : cases) {
    engine::set_current_energy(g, c.E);
    EXPECT_EQ(g.ECBIN, c.bin) << c.E;
    EXPECT_NEAR(g.ECFRAC, c.frac, 1e-9) << c.E;
  }
}

}  // namespace
