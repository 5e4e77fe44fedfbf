// Runs that VorlaneLinac refuses, and what they leave: every check that can
// refuse a run (the dialogue and "VorlaneLinPlus.in", the pieces of the
// model library, "Meridant.mrd", the model's material files) comes before
// the output folder changes, so that a refused run leaves it byte for byte
// as it was (a previous Vorlane run's results in it included); each
// refusal names what it refuses: a file name that does not fit its field,
// the record that lacks a value, the piece (and its record) that holds a
// fault, the material file that is missing or cannot be copied.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linac_library.h"

namespace {

using namespace linacgen_test;
namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

const std::string kDone = "VorlaneLinac's job is done";
const std::string kMaterials = "varian-e/varian2100/photon/material";
const std::string kMain = "./varian-e/varian2100/photon/geometry/main/varian-g.cod";
const std::string kTarget = "./varian-e/varian2100/photon/geometry/target/target6.cod";

std::string varian(const std::string& jaws1, int run_mode, int advanced = 0) {
  return rec("MODEL", "2100") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "6") + jaws1 + "\n" +
         "JAWS2 -10.0 10.0\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + rec("RUNMOD", std::to_string(run_mode)) +
         rec("ADVANC", std::to_string(advanced));
}

// Every entry below `folder`, each file with its bytes, each folder as its
// name with a closing "/"; links as links.
Snapshot snapshot(const std::string& folder) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) s[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      s[name + "/"] = "";
    else
      s[name] = slurp(it->path().string());
  }
  return s;
}

// The library, and in the output folder what a previous run of the
// generator and then of Vorlane left there.
struct Site {
  WorkDir dir;
  Site() {
    lay_out_library();
    fs::create_directories("output/results");
    spit("output/LaneLinac.in", "the previous input file\n");
    spit("output/Fort.c99", "the previous head\n");
    spit("output/air.mat", "the previous air\n");
    spit("output/tallySpatialDoseDistrib-3D.dat", "the previous dose report\n");
    spit("output/Vorlane.dmp", "the previous dump\n");
    spit("output/results/notes.txt", "the user's notes\n");
  }
};

// The run ended with status 1 and `message` as its last console line.
::testing::AssertionResult refused_with(const ProgramRun& r, const std::string& message) {
  const std::string c = r.console();
  if (r.status == 1 && c.ends_with("\n" + message + "\n") && !contains(c, kDone)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "status " << r.status << ", console:\n" << c;
}

// ---- The output folder of a refused run ---------------------------------------

TEST(RefusedRun, JawsBeyondTheirLimitLeaveTheOutputFolderAsItWas) {
  for (int mode : {2, 1}) {
    SCOPED_TRACE(mode);
    Site site;
    const Snapshot before = snapshot("output");
    auto r = run_program(varian("JAWS1 -25.0 5.0", mode));
    EXPECT_TRUE(refused_with(*r, " ERROR: At least one of the X-Jaws opens more than 24cm"));
    EXPECT_EQ(snapshot("output"), before);
  }
  // Without an output folder, none is left behind.
  WorkDir dir;
  lay_out_library();
  auto r = run_program(varian("JAWS1 -25.0 5.0", 2));
  EXPECT_EQ(r->status, 1);
  EXPECT_FALSE(fs::exists("output"));
}

TEST(RefusedRun, EveryLaterRefusalLeavesTheOutputFolderAsItWas) {
  struct Case {
    const char* what;
    std::string dialogue;
    std::function<void()> prepare;
  };
  const std::string ok = "JAWS1 -5.0 5.0";
  const Case cases[] = {
      {"a missing piece", varian(ok, 2),
       [] { fs::remove("varian-e/varian2100/photon/geometry/ffilter/ffilter6.cod"); }},
      {"an empty main piece", varian(ok, 2), [] { spit(kMain, ""); }},
      {"no Meridant.mrd", varian(ok, 2), [] { fs::remove("Meridant.mrd"); }},
      {"a missing material", varian(ok, 2), [] { fs::remove(kMaterials + "/air.mat"); }},
      {"a file name too long", varian(ok, 2, 1),
       [] {
         spit("VorlaneLinPlus.in",
              slurp(std::string(VORLANE_TEST_DATA) + "/../../tools/reference/linac/VorlaneLinPlus.in"));
         std::string t = slurp("VorlaneLinPlus.in");
         t.replace(t.find("DUMPF run.dump"), 14, "DUMPF dump-of-the-head-run-for-the-review.dmp");
         spit("VorlaneLinPlus.in", t);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    c.prepare();
    const Snapshot before = snapshot("output");
    auto r = run_program(c.dialogue);
    EXPECT_EQ(r->status, 1) << r->console();
    EXPECT_FALSE(contains(r->console(), kDone));
    EXPECT_EQ(snapshot("output"), before);
  }
}

// The names: one line, naming the record and the limit, then stop.
TEST(RefusedRun, AFileNameThatDoesNotFitItsFieldStopsTheDialogue) {
  Site site;
  std::string t = slurp(std::string(VORLANE_TEST_DATA) + "/../../tools/reference/linac/VorlaneLinPlus.in");
  t.replace(t.find("PSFTF IAEA001.PSF"), 17, "PSFTF phase-space-below-the-jaws-at-97cm.psf");
  spit("VorlaneLinPlus.in", t);
  const Snapshot before = snapshot("output");
  auto r = run_program(varian("JAWS1 -5.0 5.0", 2, 1));
  EXPECT_TRUE(refused_with(*r,
                           "Input error: VorlaneLinPlus.in, record 30 (PSFTF): the file name "
                           "\"phase-space-below-the-jaws-at-97cm.psf\" does not fit its field, columns 7 to 36 "
                           "(at most 30 characters)"));
  EXPECT_EQ(r->console(),
            "\n ***********  Welcome to VORLANELINAC  ************\n   MERIDANT Lane simulation of linacs with "
            "Vorlane \n\n Linac: 2100  \nInput error: VorlaneLinPlus.in, record 30 (PSFTF): the file name "
            "\"phase-space-below-the-jaws-at-97cm.psf\" does not fit its field, columns 7 to 36 (at most 30 "
            "characters)\n");
  EXPECT_EQ(snapshot("output"), before);
}

// ---- Run mode 2's material files ----------------------------------------------

TEST(RefusedRun, AMaterialThatCannotBeCopiedIsNamedBeforeTheFolderIsEmptied) {
  const std::string folder = "./" + kMaterials;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string message;
  };
  const Case cases[] = {
      {"a missing material", [] { fs::remove(kMaterials + "/air.mat"); },
       "Input error: the model's material folder " + folder +
           " holds no file air.mat, which LaneLinac.in names as material 3 (Meridant.mrd, record 7)"},
      {"a material spelt in another case", [] { fs::rename(kMaterials + "/air.mat", kMaterials + "/Air.mat"); },
       "Input error: the model's material folder " + folder +
           " holds no file air.mat, which LaneLinac.in names as material 3 (Meridant.mrd, record 7); it holds "
           "Air.mat, and Vorlane opens the name as written"},
      {"a dangling link",
       [] {
         fs::remove(kMaterials + "/air.mat");
         fs::create_symlink("gone.mat", kMaterials + "/air.mat");
       },
       "Input error: " + folder +
           "/air.mat: cannot copy it into the output folder: it is a link to gone.mat, "
           "which does not exist"},
      {"a folder", [] { fs::create_directory(kMaterials + "/old"); },
       "Input error: " + folder + "/old: cannot copy it into the output folder: it is a folder"},
      {"a FIFO",
       [] {
         fs::remove(kMaterials + "/water.mat");
         ASSERT_EQ(::mkfifo((kMaterials + "/water.mat").c_str(), 0600), 0);
       },
       "Input error: " + folder + "/water.mat: cannot copy it into the output folder: it is a FIFO"},
      {"a material named like a file that the run writes",
       [] {
         std::string m = slurp("Meridant.mrd");
         m.replace(m.find(" 3 air.mat"), 10, " 3 Fort.c99");
         spit("Meridant.mrd", m);
       },
       "Input error: LaneLinac.in names as material 3 (Meridant.mrd, record 7) the file Fort.c99, which "
       "VorlaneLinac writes into the output folder itself"},
      {"a folder in the output folder where a material goes",
       [] {
         fs::remove("output/air.mat");
         fs::create_directory("output/air.mat");
       },
       "Output error: cannot copy " + folder + "/air.mat to ./output/air.mat: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    c.prepare();
    const Snapshot before = snapshot("output");
    auto r = run_program(varian("JAWS1 -5.0 5.0", 2));
    EXPECT_TRUE(refused_with(*r, c.message));
    EXPECT_EQ(snapshot("output"), before);
  }
}

// What the input file names is in the output folder when the run ends.
TEST(RefusedRun, EveryMaterialTheInputFileNamesIsInTheOutputFolder) {
  Site site;
  auto r = run_program(varian("JAWS1 -5.0 5.0", 2));
  ASSERT_EQ(r->status, 0) << r->console();
  ASSERT_EQ(r->state.lp.materials.size(), 3u);
  for (const linacgen::NamedMaterial& m : r->state.lp.materials) {
    EXPECT_EQ(slurp("output/" + m.file), slurp(kMaterials + "/" + m.file)) << m.file;
  }
  EXPECT_EQ(files_in("output"), (std::vector<std::string>{"Fort.c99", "LaneLinac.in", "air.mat", "results",
                                                          "tungsten.mat", "w2100x.mat", "water.mat"}));
  EXPECT_EQ(slurp("output/results/notes.txt"), "the user's notes\n");
}

// ---- Pair records ---------------------------------------------------------------

TEST(RefusedRun, APairRecordWithOneValueIsNamedItself) {
  struct Case {
    std::string dialogue;
    std::string message;
  };
  const std::string head = rec("MODEL", "2100") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "6");
  const std::string rest = rec("SPARE", "0") + rec("MLCUSE", "0") + rec("RUNMOD", "2") + rec("ADVANC", "0");
  const std::string mlc = rec("MLCUSE", "1") + rec("MLCTYP", "100") + rec("SKIN1", "0.5") + rec("SKIN2", "1.0") +
                          "LEAVES left right\n1 -2.0 3.0\n2 -2.0\n";
  const std::string electrons = rec("MODEL", "2300") + rec("TITLE", "e") + rec("BEAM", "1") + rec("ENERGY", "12");
  const Case cases[] = {
      {head + "JAWS1 -5.0\nJAWS2 -10.0 10.0\n" + rest,
       "Input error: standard input, record 5: JAWS1 -5.0: the record holds 1 of its 2 values after the label"},
      {head + "JAWS1 -5.0 5.0\nJAWS2 -10.0,\n" + rest,
       "Input error: standard input, record 6: JAWS2 -10.0,: the record holds 1 of its 2 values after the label"},
      {head + "JAWS1 -5.0 5.0\nJAWS2 -10.0 10.0\n" + rec("SPARE", "0") + mlc,
       "Input error: standard input, record 14: 2 -2.0: the record holds 2 of its 3 values"},
      {electrons + "APPSW\nAPPSIZ 10 10\n",
       "Input error: standard input, record 5: APPSW: the record holds 0 of its 1 value after the label"},
      {electrons + "APPSW 0\nAPPSIZ 10\n" + rec("SPARE", "1") + "ESEL 1\n",
       "Input error: standard input, record 6: APPSIZ 10: the record holds 1 of its 2 values after the label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Site site;
    const Snapshot before = snapshot("output");
    auto r = run_program(c.dialogue);
    EXPECT_TRUE(refused_with(*r, c.message));
    EXPECT_EQ(snapshot("output"), before);
  }
}

// ---- Damaged pieces of the model library --------------------------------------

TEST(RefusedRun, ADamagedPieceIsNamedWithItsRecord) {
  const std::string plain_main = main_piece("varian-g", {"target.geo", "ffilter.geo", "mlc1.geo"}, {1, 999});
  const std::vector<std::string> main_lines = split_lines(plain_main);
  std::string cut_main;  // the main piece cut after its 18th record, within a body
  for (std::size_t i = 0; i < 18; ++i) cut_main += main_lines[i] + "\n";
  std::string bad_main = plain_main;  // an element that is none, in record 3
  bad_main.insert(bad_main.find('\n', bad_main.find('\n') + 1) + 1, "NONSENSE\n");
  std::string bad_number = plain_main;  // a value that cannot be read, in record 14
  {
    std::vector<std::string> l = split_lines(plain_main);
    l[13] = "Z-SHIFT=(" + linacgen::padded(" 1.0E+00abc", 22) + ",   0)";
    bad_number.clear();
    for (const std::string& x : l) bad_number += x + "\n";
  }
  struct Case {
    const char* what;
    std::string path;  // the piece written, as the library lays it out
    std::string plain;
    std::string message;
  };
  const std::string included = ", included by " + kMain + ": ";
  const Case cases[] = {
      {"an empty main piece", kMain, "", "Input error: " + kMain + ", record 1: end of file"},
      {"a main piece cut short", kMain, cut_main, "Input error: " + kMain + ", record 19: end of file"},
      {"an element that is none", kMain, bad_main,
       "Input error: " + kMain + ", record 3 (descrambled): NONSENSE *** What do you mean?"},
      {"a number that cannot be read", kMain, bad_number,
       "Input error: " + kMain + ", record 14 (descrambled): Z-SHIFT=(" + linacgen::padded(" 1.0E+00abc", 22) +
           ",   0)"},
      {"an empty included piece", kTarget, "", "Input error: " + kTarget + ", record 1: end of file"},
      {"an element that is none in an included piece", kTarget, "piece target6\n" + kZeros + "\nNONSENSE\n" + kEnd,
       "Input error: " + kTarget + ", record 3 (descrambled)" + included + "NONSENSE *** What do you mean?"},
      {"an included piece that ends early", kTarget, "piece target6\n" + kZeros + "\n" + z_plane(1, 1.0, 0),
       "Input error: " + kTarget + ", record 7: end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    if (c.plain.empty()) spit(c.path, "");
    else
      write_piece(c.path, c.plain);
    const Snapshot before = snapshot("output");
    auto r = run_program(varian("JAWS1 -5.0 5.0", 1));
    EXPECT_TRUE(refused_with(*r, c.message));
    EXPECT_EQ(snapshot("output"), before);
  }
}

TEST(RefusedRun, ADamagedElektaLowerPieceIsNamed) {
  Site site;
  spit("elekta-e/geometry/elklow-nomlc.cod", "");
  auto r = run_program(rec("MODEL", "ELKS") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "10") +
                       "JAWSA -6 8\n" + "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + rec("RUNMOD", "2") +
                       rec("ADVANC", "0"));
  EXPECT_TRUE(refused_with(*r, "Input error: ./elekta-e/geometry/elklow-nomlc.cod, record 1: end of file"));
}

// ---- "Meridant.mrd" ----------------------------------------------------------------

TEST(RefusedRun, AMeridantLineOrNameThatWouldBeCutIsRefused) {
  struct Case {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {" 3 air.mat" + std::string(110, ' ') + "1.0e30",
       "Input error: Meridant.mrd, record 7: the line holds 126 characters; LaneLinac.in takes at most 120"},
      {" 3 a-long-name-of-air.mat",
       "Input error: Meridant.mrd, record 7: the material file name \"a-long-name-of-air.mat\" is longer than the "
       "20 characters that Vorlane reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Site site;
    std::string m = slurp("Meridant.mrd");
    m.replace(m.find(" 3 air.mat"), 10, c.line);
    spit("Meridant.mrd", m);
    const Snapshot before = snapshot("output");
    auto r = run_program(varian("JAWS1 -5.0 5.0", 1));
    EXPECT_TRUE(refused_with(*r, c.message));
    EXPECT_EQ(snapshot("output"), before);
  }
}

}  // namespace
