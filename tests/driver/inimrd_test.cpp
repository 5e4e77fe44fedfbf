// The physics section reader: the material table with its defaults, the
// errors it refuses, and the hand-over to MRINIT.
#include "driver/inimrd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mrinit.h"
#include "engine/mrmatr.h"
#include "platform/io.h"
#include "platform/stop.h"

namespace {

namespace fs = std::filesystem;

const std::string kHead = "[SECTION MERIDANT v.2009-10-01]\nMAT# FILENAME (title, ignored)\n";
const std::string kEnd = "[END OF MRD SECTION]\n";
const std::string kColumns =
    "MAT#  FILENAME             EABS(e-)  EABS(ph)  EABS(e+)  C1        C2        WCC       WCR       DSMAX";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

struct State {
  engine::MaterialParams mp;
  engine::EnergyGrid grid;
  engine::MaterialComposition comp;
  engine::GaussTables gauss;
  engine::ParticleState p;
  engine::SecondaryStack stack;
  engine::EngineRefs refs{mp, grid, comp, gauss, p, stack};
};

// A temporary working folder with the reduced water file under the names
// the tables use.
struct InimrdTest : ::testing::Test {
  fs::path old_cwd = fs::current_path();
  fs::path dir;
  std::unique_ptr<platform::Io> io;
  std::unique_ptr<State> s;
  driver::MaterialFiles files;
  std::string stop;       // stop text ("" when none)
  bool stopped = false;

  InimrdTest() {
    std::string tmpl = (fs::temp_directory_path() / "vorlane-inimrd-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    const fs::path water = fs::path(VORLANE_TEST_DATA) / "engine" / "water_reduced.mat";
    for (const char* name : {"water_reduced.mat", "a_very_long_material", "exactly_twenty_c.mat"}) {
      fs::copy_file(water, dir / name);
    }
    fs::current_path(dir);
  }
  ~InimrdTest() override {
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }

  void run(const std::string& input, double emax, int nmat) {
    io = platform::Io::memory(input);
    io->capture(platform::kMessageLog);
    s = std::make_unique<State>();
    files = {};
    stop.clear();
    stopped = false;
    sections::SectionInput in(*io);
    // The physics set-up: MRINIT on this state, without block readers.
    const engine::MaterialReaders readers;
    auto mrinit = [&](double EMAX, int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE) {
      engine::MRINIT(*io, s->refs, readers, EMAX, NMAT, IWR, INFO, PMFILE);
    };
    try {
      driver::inimrd(in, emax, nmat, files, s->mp, driver::MrinitCall(mrinit));
    } catch (const platform::Stop& e) {
      stopped = true;
      stop = e.text;
    }
  }
  std::string out() const { return io->captured(platform::kStdout); }
};

TEST_F(InimrdTest, SectionWithDefaultsAndMrinitReport) {
  run("# a comment line\n\n" + kHead + "1 water_reduced.mat\n0\n" + kEnd, 6.0e6, 1);
  ASSERT_FALSE(stopped) << stop;
  const std::vector<std::string> l = lines_of(out());
  const std::vector<std::string> head = {
      "",
      std::string(60, '>'),
      "[SECTION MERIDANT v.2009-10-01]",
      "",
      kColumns,
      " 1    water_reduced.mat    6.000E+04 6.000E+03 6.000E+04 1.000E-01 1.000E-01 6.000E+04 6.000E+03 1.000E+30",
      "",
      "Now calling MRINIT...",
      "",
      "",
      " " + std::string(34, '*'),
  };
  ASSERT_GT(l.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(l[i], head[i]) << i;
  // MRINIT gets 1.01 x the highest source energy.
  EXPECT_NE(out().find("\n EMIN = 6.0000E+03 eV,  EMAX = 6.0600E+06 eV\n"), std::string::npos);
  EXPECT_EQ(s->grid.EGHI, 1.00001 * (1.01 * 6.0e6));
  const std::size_t n = l.size();
  EXPECT_EQ(l[n - 3], std::string(engine::kMaterialLastLine));
  EXPECT_EQ(l[n - 2], "");
  EXPECT_EQ(l[n - 1], ">>>> MERIDANT initialization finished >>>>");
  EXPECT_EQ(files.count, 1);
  EXPECT_EQ(files.PMFILE[1], "water_reduced.mat   ");
}

// The parameters as read or defaulted, as the material line prints them.
// Text after the name that is not read as the first parameter (a misspelt
// number, a comment) also gives the defaults, and the line after the
// material's names it; no text, "/" or a comment after all eight values
// warns of nothing.
TEST_F(InimrdTest, ParametersReadOrDefaulted) {
  const std::string defaults = "6.000E+04 6.000E+03 6.000E+04 1.000E-01 1.000E-01 6.000E+04 6.000E+03 1.000E+30";
  const auto warning = [](const std::string& text) {
    return "inimrd:WARNING: the parameters of MAT 1 (water_reduced.mat) could not be read from \"" + text +
           "\"; the defaults above are used.\n";
  };
  const struct {
    double emax;
    std::string rest;  // after "1 "
    std::string values;
    std::string warned;  // the line after the material's
  } cases[] = {
      {6.0e6, "water_reduced.mat", defaults, ""},
      {6.0e6, "water_reduced.mat  default please  ", defaults, warning("default please")},
      {6.0e6, "water_reduced.mat 1.0x5 1e4 1e5 0.1 0.1 1e5 1e4 1e30", defaults,
       warning("1.0x5 1e4 1e5 0.1 0.1 1e5 1e4 1e30")},
      {6.0e6, "water_reduced.mat /", defaults, ""},
      {1.0e3, "water_reduced.mat", "5.000E+01 5.000E+01 5.000E+01 1.000E-01 1.000E-01 1.000E+01 1.000E+00 1.000E+30",
       ""},
      {1.0e10, "water_reduced.mat", "1.000E+06 1.000E+06 1.000E+06 1.000E-01 1.000E-01 1.000E+06 1.000E+06 1.000E+30",
       ""},
      {6.0e6, "water_reduced.mat 1e5,2e4,3e5 0.05,0.06 1e3 2e3 0.5 trailing comment",
       "1.000E+05 2.000E+04 3.000E+05 5.000E-02 6.000E-02 1.000E+03 2.000E+03 5.000E-01", ""},
  };
  for (const auto& c : cases) {
    run(kHead + "1 " + c.rest + "\n0\n" + kEnd, c.emax, 1);
    ASSERT_FALSE(stopped) << c.rest << ": " << stop;
    EXPECT_NE(out().find("\n 1    water_reduced.mat    " + c.values + "\n" + c.warned + "\nNow calling MRINIT"),
              std::string::npos)
        << c.rest << "\n"
        << out().substr(0, 600);
  }
  EXPECT_EQ(s->mp.DSMAX[1], 0.5);
}

// The whole first word is the file name; the name field keeps its first
// 20 characters and the parameters follow the whole word.
TEST_F(InimrdTest, LongFileNames) {
  run(kHead + "1 a_very_long_material_file.mat 1e5 2e4 3e5 0.05 0.06 1e3 2e3 0.5\n" +
          "2 exactly_twenty_c.mat\n0\n" + kEnd,
      6.0e6, 2);
  ASSERT_FALSE(stopped) << stop;
  EXPECT_EQ(files.PMFILE[1], "a_very_long_material");
  EXPECT_EQ(files.PMFILE[2], "exactly_twenty_c.mat");
  EXPECT_NE(out().find("\n 1    a_very_long_material 1.000E+05 2.000E+04 3.000E+05 5.000E-02 6.000E-02 "
                       "1.000E+03 2.000E+03 5.000E-01\n"),
            std::string::npos);
  EXPECT_NE(out().find(" Material data file: a_very_long_material\n"), std::string::npos);
  EXPECT_EQ(s->mp.EABS[1][1], 1.0e5);
}

// With fifty materials the line after the fiftieth is the end mark.
TEST_F(InimrdTest, FiftyMaterialsNeedNoEndOfList) {
  std::string table;
  for (int M = 1; M <= 50; ++M) table += std::to_string(M) + " water_reduced.mat\n";
  run(kHead + table + kEnd, 6.0e6, 50);
  ASSERT_FALSE(stopped) << stop;
  EXPECT_EQ(files.count, 50);
  EXPECT_NE(out().find(" **  50th material   **"), std::string::npos);
}

// Each error: the lines that end the console output; every one stops
// without further text.
TEST_F(InimrdTest, Refusals) {
  const std::string mat1 = "1 water_reduced.mat\n";
  const std::string mat2 = "2 water_reduced.mat\n";
  const struct {
    const char* what;
    std::string input;
    int nmat;
    std::vector<std::string> tail;
  } cases[] = {
      {"incomplete parameters", kHead + "1 water_reduced.mat 1e4 1e3 1e4\n0\n" + kEnd, 1,
       {kColumns, "inimrd:ERROR: incomplete list of parameters for MAT 1"}},
      // A misspelt parameter after the first: the parameter and the text.
      {"misspelt DSMAX", kHead + "1 water_reduced.mat 1e5 2e4 3e5 0.05 0.06 1e3 2e3 1.0e3O\n0\n" + kEnd, 1,
       {kColumns, "inimrd:ERROR: incomplete list of parameters for MAT 1 (water_reduced.mat): DSMAX could not "
                  "be read from \"1e5 2e4 3e5 0.05 0.06 1e3 2e3 1.0e3O\""}},
      {"misspelt EABS(ph)", kHead + mat1 + "2 water_reduced.mat 1e5, 2.0.4 3e5 0.05 0.06 1e3 2e3 0.5  # C1\n0\n" + kEnd, 2,
       {" 1    water_reduced.mat    6.000E+04 6.000E+03 6.000E+04 1.000E-01 1.000E-01 6.000E+04 6.000E+03 1.000E+30",
        "inimrd:ERROR: incomplete list of parameters for MAT 2 (water_reduced.mat): EABS(ph) could not be read "
        "from \"1e5, 2.0.4 3e5 0.05 0.06 1e3 2e3 0.5  # C1\""}},
      {"index out of order", kHead + mat1 + mat2 + "4 water_reduced.mat\n0\n" + kEnd, 1,
       {"inimrd:ERROR: Invalid MAT index; found 4, should have been 3"}},
      {"geometry needs more", kHead + mat1 + mat2 + "0\n" + kEnd, 3,
       {" 2    water_reduced.mat    6.000E+04 6.000E+03 6.000E+04 1.000E-01 1.000E-01 6.000E+04 6.000E+03 1.000E+30",
        "inimrd:ERROR: There are more materials declared in the",
        "   geometry file than defined in the config file"}},
      {"no end mark", kHead + mat1 + "0\n[END OF GEO SECTION]\n", 1,
       {"inimrd:ERROR: End-Of-Section mark not found", "  expecting to find: [END OF MRD SECTION]",
        "  found instead:     [END OF GEO SECTION]" + std::string(60, ' ')}},
      {"wrong header", "[SECTION MERIDANT v.2011]\n", 1,
       {"inimrd:ERROR: incorrect section header;", "  expecting to find: [SECTION MERIDANT v.2009-10-01]",
        "  found instead:     [SECTION MERIDANT v.2011]" + std::string(55, ' ')}},
  };
  for (const auto& c : cases) {
    run(c.input, 6.0e6, c.nmat);
    ASSERT_TRUE(stopped) << c.what;
    EXPECT_EQ(stop, "") << c.what;
    const std::vector<std::string> l = lines_of(out());
    ASSERT_GE(l.size(), c.tail.size()) << c.what;
    for (std::size_t i = 0; i < c.tail.size(); ++i) {
      EXPECT_EQ(l[l.size() - c.tail.size() + i], c.tail[i]) << c.what;
    }
  }
}

// A blank line inside the table and an index that is not an integer are
// input errors naming the record.
TEST_F(InimrdTest, UnreadableIndex) {
  for (const std::string& bad : {std::string(""), std::string("x water_reduced.mat"), std::string("1.5 w.mat")}) {
    run(kHead + "1 water_reduced.mat\n" + bad + "\n0\n" + kEnd, 6.0e6, 1);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stop.rfind("Input error: ", 0), 0u) << stop;
    EXPECT_NE(stop.find("record 4"), std::string::npos) << stop;
  }
}

}  // namespace
