// The interaction-forcing and russian-roulette section readers: their
// echoes, the forcing factors per body and kind, the no-forcing flags, the
// table of hard mean free paths, the warning for materials that no quadric
// body holds, the roulette settings and every error.
#include "driver/forcing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver_support.h"
#include "geometry/inigeo.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

// Reads the whole fixture file under the test data's driver/vr directory in binary mode, so the
// expected echo is compared byte for byte, line endings included.
std::string read_fixture(const std::string& name) {
  std::ifstream f(std::filesystem::path(VORLANE_TEST_DATA) / "driver" / "vr" / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Splits on '\n' with getline. A final newline adds no empty element, but a blank line inside the
// text does, as in the empty table of the warning test.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Pads with spaces or truncates to exactly 80 characters, the width at which the readers echo a
// line they did not expect.
std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// A geometry of five elements: bodies 1 (material 1), 2 and 3 (material
// 3), 4 (material 2) and the enclosure module 5 (vacuum).
geometry::QuadricGeometry small_geometry() {
  // Index 0 of body is never used, so five bodies need six slots; mats[0] and mats[5] leave the
  // unused slot and the enclosure body in material 0.
  geometry::QuadricGeometry g;
  g.nbody = 5;
  g.body.resize(6);
  const int mats[] = {0, 1, 3, 3, 2, 0};
  for (int b = 1; b <= 5; ++b) g.body[static_cast<std::size_t>(b)].MAT = mats[b];
  g.body[5].KBOMO = 1;
  return g;
}

// Keeps the in-memory Io alive after the run, so the captured standard output can still be read
// after a stop. The flag and text fields tell the readers' own errors (no text) from the record
// layer's input errors (with text).
struct SectionRun {
  std::unique_ptr<platform::Io> io;
  bool stopped = false;
  bool has_text = false;  // the stop carried its own text (an input error)
  std::string text;
  std::string out() const { return io->captured(platform::kStdout); }
  // The last `n` lines of standard output.
  std::vector<std::string> tail(std::size_t n) const {
    std::vector<std::string> l = lines_of(out());
    // With 7 lines and n = 5, the first 2 are erased. With n or fewer lines, all are kept.
    if (l.size() > n) l.erase(l.begin(), l.end() - static_cast<std::ptrdiff_t>(n));
    return l;
  }
};

// Runs the reader over an in-memory input and catches only platform::Stop, so any other exception
// still fails the test. The result always carries the Io, whether the body returned or stopped.
template <class F>
SectionRun run_section(const std::string& input, F body) {
  // The Io must exist before the SectionInput built on it, and it must outlive the SectionInput,
  // which holds a reference to it.
  SectionRun r;
  r.io = platform::Io::memory(input);
  sections::SectionInput in(*r.io);
  try {
    body(in);
  } catch (const platform::Stop& e) {
    r.stopped = true;
    r.has_text = e.has_text;
    r.text = e.text;
  }
  return r;
}

// gtest builds a fresh fixture for each test, so geo, f and calls start clean there. Tests that
// loop inside one fixture reset geo and f themselves.
struct ForcingTest : ::testing::Test {
  geometry::QuadricGeometry geo = small_geometry();
  driver::ForcingConfig f;
  std::vector<std::tuple<double, int, int, int>> calls;  // HARDMFP arguments
  // A stand-in mean free path that shows its arguments: MAT*100 + KPAR*10 + ICOL.
  std::function<double(double, int, int, int)> mfp = [this](double E, int KPAR, int MAT, int ICOL) {
    calls.emplace_back(E, KPAR, MAT, ICOL);
    // For example, MAT 3, KPAR 2, ICOL 4 gives 324, so each row of the echoed table shows which
    // arguments produced it.
    return MAT * 100.0 + KPAR * 10.0 + ICOL;
  };
  // hardmfp wraps the lambda, which captures this, so every lookup the reader makes lands in this
  // fixture's calls.
  driver::HardMfp hardmfp{mfp};

  SectionRun force(const std::string& input, double emax = 1.0e6) {
    // emax is the highest source energy. The table's lookups are expected at exactly this value.
    return run_section(input, [&](sections::SectionInput& in) { driver::iniforce(in, emax, geo, f, hardmfp); });
  }
};

const std::string kForceHead = "[SECTION INTERACTION FORCING v.2009-06-15]\n";
const std::string kForceEnd = "[END OF VRIF SECTION]\n";

TEST_F(ForcingTest, SectionEchoFactorsFlagsAndTable) {
  SectionRun r = force(read_fixture("forcing_on.in"));
  ASSERT_FALSE(r.stopped) << r.out();
  EXPECT_EQ(r.out(), read_fixture("forcing_on.out"));

  EXPECT_TRUE(f.on);
  EXPECT_EQ(f.min_weight, 1.0e-4);
  ASSERT_EQ(f.nbody, 5);
  // Per body, kind and ICOL: material 3 (bodies 2, 3) photons 10 in every
  // kind but Compton, overwritten to 50; material 1 (body 1) electrons
  // ICOL 4 exactly 1 and positrons ICOL 5 2.5; everything else 1.
  for (int b = 1; b <= 5; ++b) {
    for (int k = 1; k <= 3; ++k) {
      for (int i = 1; i <= 8; ++i) {
        // Traced: body 2, KPAR 2, ICOL 2 gives 50, and ICOL 3 gives 10. Body 1, KPAR 3, ICOL 5
        // gives 2.5. Body 4 and the enclosure body 5 stay at 1 everywhere.
        double want = 1.0;
        if ((b == 2 || b == 3) && k == 2) want = i == 2 ? 50.0 : 10.0;
        if (b == 1 && k == 3 && i == 5) want = 2.5;
        EXPECT_EQ(f.factor(b, k, i), want) << "body " << b << " KPAR " << k << " ICOL " << i;
      }
    }
  }
  // The flags: cleared for (1,1) (factor exactly 1 too), (1,3) and (3,2).
  for (int m = 1; m <= engine::MAXMAT; ++m) {
    for (int k = 1; k <= 3; ++k) {
      // A flag stays set unless the list named that material and kind. Material 2 is never named,
      // so all three of its kinds stay unforced.
      const bool cleared = (m == 1 && (k == 1 || k == 3)) || (m == 3 && k == 2);
      EXPECT_EQ(f.no_forcing[m][k], !cleared) << "MAT " << m << " KPAR " << k;
    }
  }
  // The table asks for each row at the highest source energy.
  ASSERT_EQ(calls.size(), 13u);
  for (const auto& c : calls) EXPECT_EQ(std::get<0>(c), 1.0e6);
  EXPECT_EQ(calls.front(), std::make_tuple(1.0e6, 1, 1, 2));
  EXPECT_EQ(calls.back(), std::make_tuple(1.0e6, 2, 3, 4));
}

TEST_F(ForcingTest, FlightViewReadsTheSameFactors) {
  ASSERT_FALSE(force(read_fixture("forcing_on.in")).stopped);
  // The view must give the same factor as the config for every body, kind and ICOL.
  const engine::ForcingView view = f.view();
  ASSERT_NE(view.data, nullptr);
  for (int b = 1; b <= 5; ++b)
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 8; ++i) EXPECT_EQ(view(b, k, i), f.factor(b, k, i));
  EXPECT_EQ(view(2, 2, 2), 50.0);
  // A body beyond the geometry, and an off section, force nothing.
  EXPECT_EQ(view(6, 2, 2), 1.0);
  // A default, off config has an empty table, and its view also gives 1.
  EXPECT_EQ(driver::ForcingConfig{}.view()(2, 2, 2), 1.0);
}

TEST_F(ForcingTest, EmptyListForcesNothingButWarns) {
  // The list holds only the terminator line with MAT = 0, and the minimum weight is 0.
  SectionRun r = force(kForceHead + "ON\n0.0\ntitle\n0 0 0 0\n" + kForceEnd);
  ASSERT_FALSE(r.stopped) << r.out();
  for (int m = 1; m <= engine::MAXMAT; ++m)
    for (int k = 1; k <= 3; ++k) EXPECT_TRUE(f.no_forcing[m][k]);
  EXPECT_TRUE(calls.empty());
  // The empty line is the table with no rows. The pulse-height warning is printed even though
  // nothing is forced.
  EXPECT_EQ(r.tail(5), (std::vector<std::string>{
                           "INFO: Unforced (analog) hard mean free paths at E(eV) = 1.00000E+06",
                           "MAT : KPAR : ICOL : HMFP(cm)", "",
                           "iniforce:WARNING: interaction forcing may bias pulse height spectra",
                           ">>>> Interaction forcing initialization finished >>>>"}));
}

// The lines between the pulse-height warning and the closing line.
std::vector<std::string> unheld_warnings(const std::string& out) {
  // Collects only lines strictly after the warning and before the closing line. If the warning
  // never appears, the result is empty.
  const std::vector<std::string> l = lines_of(out);
  std::vector<std::string> w;
  bool after = false;
  for (const std::string& line : l) {
    if (line == ">>>> Interaction forcing initialization finished >>>>") break;
    if (after) w.push_back(line);
    if (line == "iniforce:WARNING: interaction forcing may bias pulse height spectra") after = true;
  }
  return w;
}

// Builds the exact warning text expected for one material.
std::string unheld(int MAT) {
  return "iniforce:WARNING: no quadric body holds material " + std::to_string(MAT) +
         "; the forcing factors given for it have no effect (forcing acts per quadric body).";
}

TEST_F(ForcingTest, MaterialHeldByNoQuadricBodyIsWarnedOnce) {
  // Voxels alone: the geometry is one body of material 0 (the transparent
  // body), so a factor for any material applies nowhere. The small
  // geometry holds materials 1, 2 and 3 in its bodies.
  geometry::QuadricGeometry voxels_alone;
  // The single body keeps the default-constructed material, with slot 0 unused as before.
  voxels_alone.nbody = 1;
  voxels_alone.body.resize(2);
  // Each case gives the geometry, the list lines before the terminator, and the warnings expected
  // in order. In the second case, material 2 is named first and twice, yet the expected order is 1
  // then 2, each once.
  const struct Case {
    const char* name;
    bool voxels;
    std::string list;
    std::vector<std::string> warnings;
  } cases[] = {
      {"voxels alone, material 1", true, "1 2 0 10\n", {unheld(1)}},
      {"voxels alone, two materials, one twice", true, "2 1 3 5\n1 2 0 10\n2 2 2 5\n", {unheld(1), unheld(2)}},
      {"quadric body's material", false, "3 2 0 10\n1 1 4 1.0\n", {}},
      {"a material only voxels could hold", false, "3 2 0 10\n7 2 2 10\n", {unheld(7)}},
      {"empty list", true, "", {}},
  };
  for (const Case& c : cases) {
    // The fixture is shared across the loop, so the geometry and the forcing config are reset for
    // each case. Otherwise factors from an earlier case would carry over.
    geo = c.voxels ? voxels_alone : small_geometry();
    f = {};
    // The input holds the header, ON, a minimum weight of 0.0, a title, the case's list, the
    // terminator and the end mark.
    SectionRun r = force(kForceHead + "ON\n0.0\ntitle\n" + c.list + "0 0 0 0\n" + kForceEnd);
    ASSERT_FALSE(r.stopped) << c.name << "\n" << r.out();
    EXPECT_EQ(unheld_warnings(r.out()), c.warnings) << c.name << "\n" << r.out();
  }
}

// The same through the geometry section itself: a voxel file read without
// quadrics, and inside the water sphere of the example (body 1, material
// 1, transparent to the voxels of materials 1, 2 and 3).
struct VoxelForcingTest : driver_test::RunFixture {
  // The voxel file is copied with overwrite so that several calls in one test can reuse the same
  // run directory.
  std::vector<std::string> run(const std::string& quadrics, const std::string& list) {
    std::filesystem::copy_file(std::filesystem::path(VORLANE_TEST_DATA) / "geometry" / "voxel" / "small.vox",
                               dir / "small.vox", std::filesystem::copy_options::overwrite_existing);
    // The quadric name "-" reads the voxels without quadrics. basic.geo supplies the water sphere
    // described above.
    start("[SECTION TALVORN+DUSKEL v.2009-06-15]\n" + quadrics + "\nsmall.vox\n1\n2\n[END OF GEO SECTION]\n" +
          kForceHead + "ON\n0.0\ntitle\n" + list + "0 0 0 0\n" + kForceEnd);
    // guarded returns 0 when the body finishes without a stop. On failure, the output is printed
    // to help diagnosis.
    const int status = guarded([](driver::Vorlane& r) {
      geometry::inigeo(r.in, r.quad, r.vox, engine::MAXMAT);
      const auto mfp = [](double, int, int, int) { return 1.0; };
      driver::iniforce(r.in, 1.0e6, r.quad, r.forcing, driver::HardMfp(mfp));
    });
    EXPECT_EQ(status, 0) << out();
    return unheld_warnings(out());
  }
};

TEST_F(VoxelForcingTest, VoxelsAloneWarnQuadricBodiesDoNot) {
  // Under basic.geo, material 1 is held by body 1, but material 3 appears only in voxels. So the
  // third call warns for 3 alone.
  EXPECT_EQ(run("-", "1 2 0 10\n"), std::vector<std::string>{unheld(1)});
  EXPECT_EQ(run("basic.geo", "1 2 0 10\n"), std::vector<std::string>{});
  EXPECT_EQ(run("basic.geo", "1 2 0 10\n3 2 0 10\n"), std::vector<std::string>{unheld(3)});
}

TEST_F(ForcingTest, OffSkipsToTheEndMark) {
  // The switch line has leading spaces and a trailing comment. The line that looks like another
  // section's header must be skipped, not taken as the end mark.
  SectionRun r = force(kForceHead + "  OFF   comment\n1.0e-4\n[SECTION SPLITTING v.2009-06-15]\n" + kForceEnd +
                "next\n");
  ASSERT_FALSE(r.stopped) << r.out();
  EXPECT_FALSE(f.on);
  EXPECT_TRUE(f.F.empty());
  // The OFF branch echoes a blank line, a rule of 60 '>' characters and the header, then stops
  // printing.
  EXPECT_EQ(r.out(), "\n" + std::string(60, '>') + "\n" + kForceHead +
                         ">>>> Interaction Forcing is OFF >>>>\n");
  // Five records are read: the header, OFF, the weight, the skipped header line and the end mark.
  // The line after the end mark is left for the next section.
  EXPECT_EQ(r.io->records_read(platform::kStdin), 5);  // not the line after the end mark
}

struct RouletteTest : ::testing::Test {
  driver::RouletteConfig rr;
  SectionRun russia(const std::string& input) {
    return run_section(input, [&](sections::SectionInput& in) { driver::inirussia(in, rr); });
  }
};

const std::string kRussiaHead = "[SECTION RUSSIAN ROULETTE v.2009-06-15]\n";
const std::string kRussiaEnd = "[END OF VRRR SECTION]\n";

TEST_F(RouletteTest, SectionEchoAndSettings) {
  // The comment line before the header is not echoed. Each value line may carry trailing text
  // after its number.
  SectionRun r = russia("# roulette\n" + kRussiaHead + "ON\n0.5  Max weight\n  3 material\n0.25 prob\n" + kRussiaEnd);
  ASSERT_FALSE(r.stopped) << r.out();
  EXPECT_EQ(r.out(), "\n" + std::string(60, '>') + "\n" + kRussiaHead +
                         ">>>> Russian roulette is ON >>>>\n"
                         "Max weight to apply:\n  5.00000E-01\n"
                         "Russian material:\n 3\n"
                         "Survival probability:\n  2.50000E-01\n"
                         ">>>> Russian roulette initialization finished >>>>\n");
  EXPECT_TRUE(rr.on);
  EXPECT_EQ(rr.weight_threshold, 0.5);
  EXPECT_EQ(rr.material, 3);
  EXPECT_EQ(rr.survival, 0.25);
}

TEST_F(RouletteTest, SurvivalProbabilityBounds) {
  const struct {
    const char* p;
    bool accepted;
  } cases[] = {{"0", true}, {"1", true}, {"1.0", true}, {"1.01", false}, {"-0.01", false}};
  for (const auto& c : cases) {
    // The config is reset so an accepted value cannot hide a later case that leaves it unset.
    rr = {};
    SectionRun r = russia(kRussiaHead + "ON\n1.0\n1\n" + c.p + "\n" + kRussiaEnd);
    EXPECT_EQ(r.stopped, !c.accepted) << c.p;
    if (!c.accepted) {
      // Only the final output line is checked, which is the error message.
      EXPECT_EQ(r.tail(1)[0], "inirussia:ERROR: invalid survival prob.") << c.p;
    } else {
      EXPECT_EQ(rr.survival, std::stod(c.p));
    }
  }
}

TEST_F(RouletteTest, OffSkipsToTheEndMark) {
  // The threshold line after OFF is skipped without being checked.
  SectionRun r = russia(kRussiaHead + "OFF\n0.5\n" + kRussiaEnd);
  ASSERT_FALSE(r.stopped);
  EXPECT_FALSE(rr.on);
  EXPECT_EQ(r.tail(1)[0], ">>>> Russian roulette is OFF >>>>");
}

// Every error of both readers: the last lines on standard output and the
// stop without further text; unreadable value lines are the record layer's
// input error instead (a stop with its own text).
TEST(VrSectionErrors, EveryMessageOnce) {
  // The common forcing prefix is the header, ON, a minimum weight of 1.0 and a title, so each case
  // adds only its list lines.
  const std::string fon = kForceHead + "ON\n1.0\ntitle\n";
  const std::string ron = kRussiaHead + "ON\n";
  // In each case, tail lists the exact last lines of standard output, and its size decides how
  // many lines are compared.
  const struct Case {
    const char* name;
    bool forcing;  // iniforce, else inirussia
    std::string input;
    std::vector<std::string> tail;  // empty: an input error
  } cases[] = {
      {"force header", true, "[SECTION INTERACTION FORCING v.2009-06-16]\n",
       {"iniforce:ERROR: incorrect section header;",
        "  expecting to find: [SECTION INTERACTION FORCING v.2009-06-15]",
        "  found instead:     " + pad80("[SECTION INTERACTION FORCING v.2009-06-16]")}},
      {"force switch", true, kForceHead + "On  comment\n",
       {"iniforce:ERROR: expecting to find ON or OFF", "found instead:", pad80("On")}},
      {"force off without end", true, kForceHead + "OFF\n1.0\n",
       {"iniforce:ERROR: Unable to find End-Of-Section mark: [END OF VRIF SECTION]"}},
      {"force min weight", true, kForceHead + "ON\nabc\n", {}},
      {"force unreadable line", true, fon + "1 2 x 10\n",
       {"iniforce:ERROR: unable to read line containing:", "  MAT,KPAR,ICOL,forcing",
        "  Recall to use a line with MAT=0 to end the list."}},
      {"force list not ended", true, fon + "1 2 0 10\n",
       {"iniforce:ERROR: unable to read line containing:", "  MAT,KPAR,ICOL,forcing",
        "  Recall to use a line with MAT=0 to end the list."}},
      {"force MAT", true, fon + "-1 2 0 10\n",
       {"  -1   2   0  1.00000E+01", "iniforce:ERROR: MAT must be positive"}},
      {"force KPAR 0", true, fon + "1 0 0 10\n", {"   1   0   0  1.00000E+01", "iniforce:ERROR: KPAR must be in [1,3]"}},
      {"force KPAR 4", true, fon + "1 4 0 10\n", {"   1   4   0  1.00000E+01", "iniforce:ERROR: KPAR must be in [1,3]"}},
      {"force ICOL -1", true, fon + "1 2 -1 10\n", {"   1   2  -1  1.00000E+01", "iniforce:ERROR: ICOL must be in [0,8]"}},
      {"force ICOL 9", true, fon + "1 2 9 10\n", {"   1   2   9  1.00000E+01", "iniforce:ERROR: ICOL must be in [0,8]"}},
      {"force factor", true, fon + "1 2 0 0.99\n",
       {"   1   2   0  9.90000E-01", "iniforce:ERROR: FORCING must not be < 1"}},
      // Checks run in order: the KPAR error is reported before the factor.
      {"force order", true, fon + "1 5 0 0.5\n", {"   1   5   0  5.00000E-01", "iniforce:ERROR: KPAR must be in [1,3]"}},
      {"force MAT 51", true, fon + "51 2 0 10\n",
       {"  51   2   0  1.00000E+01", "iniforce:ERROR: MAT must not exceed 50"}},
      {"force end mark", true, fon + "0 0 0 0\n# comment\n" + kForceEnd,
       {"iniforce:ERROR: End-Of-Section mark not found", "  expecting to find: [END OF VRIF SECTION]",
        "  found instead:     " + pad80("# comment")}},
      {"russia header", false, "[SECTION RUSSIAN ROULETTE]\n",
       {"inirussia:ERROR: incorrect section header;",
        "  expecting to find: [SECTION RUSSIAN ROULETTE v.2009-06-15]",
        "  found instead:     " + pad80("[SECTION RUSSIAN ROULETTE]")}},
      {"russia switch", false, kRussiaHead + "ONE\n",
       {"inirussia:ERROR: expecting to find ON or OFF", "found instead:", pad80("ONE")}},
      {"russia off without end", false, kRussiaHead + "OFF\n",
       {"inirussia:ERROR: Unable to find End-Of-Section mark: [END OF VRRR SECTION]"}},
      {"russia threshold", false, ron + "x\n", {}},
      {"russia material", false, ron + "1.0\n1.5\n", {}},
      {"russia prob", false, ron + "1.0\n1\n2.0\n",
       {"Survival probability:", "  2.00000E+00", "inirussia:ERROR: invalid survival prob."}},
      {"russia end mark", false, ron + "1.0\n1\n0.5\n[END OF VRIF SECTION]\n",
       {"inirussia:ERROR: End-Of-Section mark not found", "  expecting to find: [END OF VRRR SECTION]",
        "  found instead:     " + pad80("[END OF VRIF SECTION]")}},
  };
  // Each case gets a fresh geometry and fresh configs, so a partial read in one case cannot affect
  // the next.
  for (const Case& c : cases) {
    geometry::QuadricGeometry geo = small_geometry();
    driver::ForcingConfig f;
    driver::RouletteConfig rr;
    SectionRun r = run_section(c.input, [&](sections::SectionInput& in) {
      if (c.forcing) {
        // The mean free path is a constant 1, since every forcing case stops before or at the
        // table.
        const auto mfp = [](double, int, int, int) { return 1.0; };
        driver::iniforce(in, 1.0e6, geo, f, driver::HardMfp(mfp));
      } else {
        driver::inirussia(in, rr);
      }
    });
    // Every case must end in a stop. A reader that returns normally fails here, and the case name
    // and output are printed.
    ASSERT_TRUE(r.stopped) << c.name << "\n" << r.out();
    if (c.tail.empty()) {
      EXPECT_TRUE(r.has_text) << c.name;
      // An input error raised by the record layer names standard input in its own text. The
      // readers' own errors carry no text.
      EXPECT_NE(r.text.find("standard input"), std::string::npos) << c.name << ": " << r.text;
    } else {
      EXPECT_FALSE(r.has_text) << c.name << ": " << r.text;
      EXPECT_EQ(r.tail(c.tail.size()), c.tail) << c.name << "\n" << r.out();
    }
  }
}

}  // namespace
