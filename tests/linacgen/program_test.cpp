// The whole program on the test model library: the record dialogue of each
// model family, the checks that end a run, and the output folder that run
// mode 2 and the phantom case clear and refill.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linac_library.h"
#include "linacgen/elekta.h"

namespace {

using namespace linacgen_test;
using linacgen::padded;
using linacgen::single;
using Files = std::vector<std::string>;

const std::string kBanner =
    "\n ***********  Welcome to VORLANELINAC  ************\n   MERIDANT Lane simulation of linacs with Vorlane \n\n";
const std::string kDone = "\n VorlaneLinac's job is done\n\n";

std::string tail(int run_mode, int advanced = 0) {
  return rec("RUNMOD", std::to_string(run_mode)) + rec("ADVANC", std::to_string(advanced));
}

// Leaf records (index, left, right), with a header record before them.
std::string leaves(int n, double left, double right) {
  std::string s = "LEAVES  left right\n";
  for (int k = 1; k <= n; ++k) s += std::to_string(k) + " " + std::to_string(left) + ", " + std::to_string(right) + "\n";
  return s;
}

std::string varian_photon(const std::string& model, int energy, const std::string& mlc, int run_mode,
                          int advanced = 0) {
  const bool beam = model != "600C" && model != "600CD";
  return rec("MODEL", model) + rec("TITLE", "A test run") + (beam ? rec("BEAM", "2") : "") +
         rec("ENERGY", std::to_string(energy)) + "JAWS1 -5.0 5.0\n" + "JAWS2 -10.0, 10.0\n" + rec("SPARE", "0") +
         mlc + tail(run_mode, advanced);
}

// `files` and the material files that the input file names, in the order
// of their names.
Files with_named(Files files) {
  files.insert(files.end(), kNamedMaterials.begin(), kNamedMaterials.end());
  std::sort(files.begin(), files.end());
  return files;
}

// A fresh working folder holding the library and an output folder.
struct Site {
  WorkDir dir;
  Site() {
    lay_out_library();
    std::filesystem::create_directories("output");
  }
};

// What a refused model record was read as, and the layout it needs.
std::string refused(const std::string& record, const std::string& label, const std::string& word,
                    const std::string& example) {
  return " The model record \"" + record + "\" gives the label \"" + label + "\" and the model word \"" + word +
         "\"; the record holds a 6-character label, a blank and the model word (columns 8 to 13), as in \"MODEL  " +
         example + "\".\n Choose one of supported MODELS: 600C, 600CD, 2100,2300, ELKS, ELKI\n";
}

TEST(Program, ModelWords) {
  struct Case {
    const char* word;
    int model;  // 0: rejected
  };
  // The model record's words; the comparison is exact (case included).
  const Case cases[] = {{"600C", 1}, {"KVX", 200}, {"2300", 4}, {"600c", 0}, {"ELK", 0}};
  for (const Case& c : cases) {
    Site site;
    auto r = run_program(varian_photon(c.word, 6, rec("MLCUSE", "0"), 1));
    if (c.model == 0) {
      EXPECT_EQ(r->status, 1) << c.word;
      EXPECT_EQ(r->console(), kBanner + padded(std::string(" Linac: ") + c.word, 14) + "\n" +
                                  refused(std::string("MODEL  ") + c.word, "MODEL", c.word, "2100"));
      EXPECT_FALSE(std::filesystem::exists("output/LaneLinac.in"));
    } else {
      EXPECT_EQ(r->status, 0) << c.word << r->console();
      EXPECT_EQ(r->state.lp.model, c.model) << c.word;
      EXPECT_EQ(r->console().substr(0, kBanner.size()), kBanner);
      EXPECT_TRUE(r->console().size() > kDone.size() &&
                  r->console().substr(r->console().size() - kDone.size()) == kDone);
      EXPECT_TRUE(std::filesystem::exists("output/LaneLinac.in"));
      EXPECT_TRUE(std::filesystem::exists("output/Fort.c99"));
    }
  }
}

// A model word typed alone (or indented) is read as the record's label, and
// one started a column early loses its first character to the column
// between label and word: the refusal shows what was read and a record
// that names the model the label holds.
TEST(Program, ModelWordInTheLabelField) {
  struct Case {
    const char* record;
    const char* label;
    const char* word;
    const char* example;
  };
  const Case cases[] = {{"2100", "2100", "", "2100"},
                        {" ELKI", " ELKI", "", "ELKI"},
                        {"MODEL 2300", "MODEL", "300", "2100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Site site;
    auto r = run_program(std::string(c.record) + "\n" + rec("TITLE", "A test run"));
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->console(), kBanner + padded(std::string(" Linac: ") + c.word, 14) + "\n" +
                                refused(c.record, c.label, c.word, c.example));
  }
}

// The shipped sample dialogue (examples/linac), as the README describes it,
// read from the tests' own copy (which CI compares with the shipped file),
// so that a user's edits of the example cannot change the test: without a
// model library it ends with the input error naming the first missing
// piece; in a folder holding the library it writes the input file, the
// head geometry and the materials into the output folder.
TEST(Program, ShippedSampleDialogue) {
  const std::string dialogue = slurp(std::string(VORLANE_TEST_DATA) + "/linacgen/example/varian2100-photon.in");
  ASSERT_FALSE(dialogue.empty());
  {
    WorkDir empty;
    auto r = run_program(dialogue);
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(r->console().ends_with(
        " Linac: 2100  \nInput error: ./varian-e/varian2100/photon/geometry/main/no-mlc.cod: cannot open the file: "
        "No such file or directory\n"))
        << r->console();
  }
  Site site;
  auto r = run_program(dialogue);
  EXPECT_EQ(r->status, 0) << r->console();
  EXPECT_EQ(r->state.lp.model, linacgen::kVarian2100);
  EXPECT_TRUE(std::filesystem::exists("output/LaneLinac.in"));
  EXPECT_TRUE(std::filesystem::exists("output/Fort.c99"));
  int materials = 0;
  for (const auto& e : std::filesystem::directory_iterator("output")) materials += e.path().extension() == ".mat";
  EXPECT_GT(materials, 0) << "run mode 2 copies the model's materials";
}

TEST(Program, Varian600EnergiesAndMessages) {
  {
    Site site;
    auto r = run_program(varian_photon("600CD", 4, rec("MLCUSE", "0"), 1));
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->console(), kBanner + " Linac: 600CD \n ERROR: Varian 600C/D can only operate at 6MV\n");
  }
  {
    Site site;
    auto r = run_program(varian_photon("600C", 10, rec("MLCUSE", "0"), 1));
    EXPECT_TRUE(contains(r->console(), " ERROR: Varian 600C can only operate at 4MV or 6MV\n"));
  }
  {
    Site site;  // an MLC type outside the list
    auto r = run_program(varian_photon("600C", 6, rec("MLCUSE", "1") + rec("MLCTYP", "200"), 1));
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(), " ERROR: Available MLCS are 52 and 120 leaves.\n"));
  }
  {
    Site site;  // MLC use 3: a warning, and no MLC records are read
    auto r = run_program(varian_photon("2100", 6, rec("MLCUSE", "3"), 1));
    EXPECT_EQ(r->status, 0) << r->console();
    EXPECT_TRUE(contains(r->console(), "\nWARNING:No MLC seleted. Setting MLCUSE=0.\n"));
    EXPECT_EQ(r->state.lp.mlc_use, 0);
    EXPECT_TRUE(contains(slurp("output/Fort.c99"), "C piece no-mlc "));
  }
}

TEST(Program, VarianLeafScaleByDriver) {
  struct Case {
    const char* model;
    const char* type;
    int pairs;
    double scale;
    const char* piece;
  };
  // The type-400 leaves scale differently in the two drivers.
  const Case cases[] = {{"600C", "400", 60, single(0.5434f), "mlc120hd-ws"},
                        {"2100", "400", 60, single(0.5087f), "mlc120hd-ws"},
                        {"2100", "300", 60, single(0.5087f), "mlc120-ws"},
                        {"600C", "100", 26, single(0.5131476521f), "mlc52-ws"}};
  for (const Case& c : cases) {
    Site site;
    const std::string mlc = rec("MLCUSE", "1") + rec("MLCTYP", c.type) + rec("SKIN1", "0.5") + rec("SKIN2", "1.0") +
                            leaves(c.pairs, -2.0, 3.0);
    auto r = run_program(varian_photon(c.model, 6, mlc, 1));
    ASSERT_EQ(r->status, 0) << c.model << c.type << r->console();
    const linacgen::linac_parameters& lp = r->state.lp;
    EXPECT_EQ(lp.left_leaves[1], -2.0 * c.scale) << c.model << c.type;
    EXPECT_EQ(lp.right_leaves[c.pairs], 3.0 * c.scale);
    EXPECT_EQ(lp.left_leaves[0], lp.left_leaves[1]) << "position 0 copies 1";
    EXPECT_EQ(lp.right_leaves[c.pairs + 1], lp.right_leaves[c.pairs]) << "position n+1 copies n";
    EXPECT_EQ(lp.skin1, 0.5);
    EXPECT_EQ(lp.skin2, 1.0);
    const std::string g = slurp("output/Fort.c99");
    EXPECT_TRUE(contains(g, std::string("C piece ") + c.piece + " ")) << c.piece;
    EXPECT_TRUE(has_line(g, std::string("C MLC usage: ") + c.type));
    if (c.pairs == 60) {
      // The echo holds 16 significant digits.
      EXPECT_NEAR(echoed(g, 160), -2.0 * c.scale, 1e-14);
      EXPECT_NEAR(echoed(g, 260), 3.0 * c.scale, 1e-14);
    } else {
      EXPECT_NEAR(echoed(g, 26), -2.0 * c.scale * single(0.5131476521f) / 3.0, 1e-14);
      EXPECT_EQ(echoed(g, 200), 0.5);
    }
  }
}

TEST(Program, Varian2100ElectronDialogue) {
  const std::string head = rec("MODEL", "2300") + rec("TITLE", "electrons") + rec("BEAM", "1") + rec("ENERGY", "12");
  {
    Site site;  // standard applicator: its jaws
    auto r = run_program(head + "APPSW 0\n" + "APPSIZ 10 10\n" + rec("SPARE", "1") + "ESEL 7\n" + tail(1));
    ASSERT_EQ(r->status, 0) << r->console();
    EXPECT_EQ(r->state.lp.electron_selector, 1) << "out of range becomes 1";
    EXPECT_EQ(r->state.lp.first_jaws, (linacgen::JawPair{-10, 10}));
    EXPECT_TRUE(contains(r->console(), "\n Generating geometry and input files...\n"));
    const std::string g = slurp("output/Fort.c99");
    EXPECT_TRUE(contains(g, "C piece sfoil12 "));
    EXPECT_TRUE(contains(g, "C piece app1010 "));
    EXPECT_TRUE(has_line(g, "C Applicator:         10 X 10"));
  }
  {
    Site site;  // applicator and explicit jaws
    auto r = run_program(head + "APPSW 1\n" + "APPSIZ 15 15\n" + "JAWS1 -3 4\n" + "JAWS2 -2 1\n" + rec("SPARE", "1") +
                         "ESEL 2\n" + tail(1));
    ASSERT_EQ(r->status, 0) << r->console();
    EXPECT_EQ(r->state.lp.first_jaws, (linacgen::JawPair{-3, 4}));
    EXPECT_EQ(r->state.lp.second_jaws, (linacgen::JawPair{-2, 1}));
    EXPECT_EQ(r->state.lp.electron_selector, 2);
    // The input file's header box shows the second jaw record as X.
    EXPECT_TRUE(has_line(slurp("output/LaneLinac.in"), "# Left X-jaw:  -2.0;   Right X-Jaw:   1.0    #"));
  }
  {
    Site site;
    auto r = run_program(head + "APPSW 0\n" + "APPSIZ 10 0\n");
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(), " Linac: 2300  \n Applicator must be used in Patient Mode\n"));
  }
  {
    Site site;
    auto r = run_program(rec("MODEL", "2100") + rec("TITLE", "t") + rec("BEAM", "3") + rec("ENERGY", "6"));
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(), "\nERROR:Select one of the operation modes (1 or 2)\n"));
  }
}

TEST(Program, ElektaPhotonLeavesLastToFirst) {
  Site site;
  std::string recs = rec("MODEL", "ELKI") + rec("TITLE", "mlci") + rec("BEAM", "2") + rec("ENERGY", "6") +
                     "JAWSA -6 8\n" + "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "1") + rec("MLCTYP", "1") +
                     rec("SKIN1", "0.5") + rec("SKIN2", "0.5") + "LEAVES\n";
  for (int k = 1; k <= 40; ++k) recs += std::to_string(k) + " " + std::to_string(-0.5 * k) + " " + std::to_string(k) + "\n";
  auto r = run_program(recs + tail(1));
  ASSERT_EQ(r->status, 0) << r->console();
  const linacgen::linac_parameters& lp = r->state.lp;
  // The k-th record lands in position 41-k; the leaves are then clamped by
  // pair B as entered and projected.
  linacgen::LeafArray left{}, right{};
  for (int k = 1; k <= 40; ++k) {
    left[41 - k] = -0.5 * k;
    right[41 - k] = k;
  }
  linacgen::elkleaves(left, right, -10.0, 12.0);
  EXPECT_EQ(lp.left_leaves, left);
  EXPECT_EQ(lp.right_leaves, right);
  EXPECT_NE(lp.left_leaves[1], lp.left_leaves[40]);
  // Pair B is projected, pair A stays.
  double b1 = -10.0, b2 = 12.0;
  linacgen::elkjaw(b1);
  linacgen::elkjaw(b2);
  EXPECT_EQ(lp.second_jaws, (linacgen::JawPair{b1, b2}));
  EXPECT_EQ(lp.first_jaws, (linacgen::JawPair{-6, 8}));
  EXPECT_EQ(lp.roi_distance, 25.8);
  const std::string in = slurp("output/LaneLinac.in");
  EXPECT_TRUE(has_line(in, "# Elekta model:        MLCi                  #"));
  EXPECT_TRUE(has_line(in, "# Left X-jaw:  -6.0;   Right X-Jaw:   8.0    #")) << "A is the writer's X pair";
  EXPECT_TRUE(contains(slurp("output/Fort.c99"), padded("C MLC usage:  40", 80)));
}

TEST(Program, ElektaElectronJawOrderAndPresets) {
  const std::string head = rec("TITLE", "e") + rec("BEAM", "1") + rec("ENERGY", "9");
  {
    Site site;  // switch 1 reads pair B before pair A; no MLC, no projection
    auto r = run_program(rec("MODEL", "ELKS") + head + "APPSW 1\n" + "APPSIZ 10 10\n" + "JAWSB -3 3\n" +
                         "JAWSA -4 5\n" + rec("SPARE", "0") + rec("ESEL", "2") + tail(1));
    ASSERT_EQ(r->status, 0) << r->console();
    EXPECT_EQ(r->state.lp.second_jaws, (linacgen::JawPair{-3, 3}));
    EXPECT_EQ(r->state.lp.first_jaws, (linacgen::JawPair{-4, 5}));
    EXPECT_EQ(r->state.lp.electron_selector, 0);
    EXPECT_EQ(r->state.lp.mlc_use, 0);
    EXPECT_TRUE(contains(slurp("output/Fort.c99"), "C piece elke10x10 "));
  }
  {
    Site site;  // MLCi preset leaves and the applicator's jaws, B projected
    auto r = run_program(rec("MODEL", "ELKI") + head + "APPSW 0\n" + "APPSIZ 14 14\n" + rec("SPARE", "0") +
                         "ESEL 3\n" + tail(1));
    ASSERT_EQ(r->status, 0) << r->console();
    const linacgen::linac_parameters& lp = r->state.lp;
    EXPECT_EQ(lp.mlc_use, 1);
    EXPECT_EQ(lp.electron_selector, 3);
    EXPECT_EQ(lp.first_jaws, (linacgen::JawPair{-15.510948905109489, 15.510948905109489}));
    double b = -15.510948905109489;
    linacgen::elkjaw(b);
    EXPECT_EQ(lp.second_jaws[0], b);
    linacgen::LeafArray L{}, R{};
    L[1] = -20.0;
    R[1] = 20.0;
    linacgen::elkleaves(L, R, -15.510948905109489, 15.510948905109489);
    EXPECT_EQ(lp.left_leaves[1], L[1]);
    EXPECT_EQ(lp.right_leaves[40], R[1]);
    EXPECT_EQ(lp.left_leaves[41], 0.0);
    EXPECT_TRUE(contains(slurp("output/Fort.c99"), "C piece elke14x14mlc "));
  }
  {
    Site site;
    auto r = run_program(rec("MODEL", "ELKS") + head + "APPSW 0\n" + "APPSIZ 0 10\n");
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(), " Applicator must be used in Patient Mode\n"));
  }
}

TEST(Program, RunModeTwoClearsAndRefillsTheOutputFolder) {
  struct Case {
    std::string dialogue;
    Files output;  // output folder after the run
  };
  const std::string elekta = rec("MODEL", "ELKS") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "10") +
                             "JAWSA -6 8\n" + "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "0");
  const Case cases[] = {
      {varian_photon("2100", 6, rec("MLCUSE", "0"), 2), with_named({"Fort.c99", "LaneLinac.in", "w2100x.mat"})},
      {varian_photon("600C", 4, rec("MLCUSE", "0"), 2), with_named({"Fort.c99", "LaneLinac.in", "w600.mat"})},
      {elekta + tail(2), with_named({"Fort.c99", "LaneLinac.in", "elekta.mat"})},
  };
  for (const Case& c : cases) {
    Site site;
    spit("output/junk.dat", "old");
    spit("output/OLD.GEO", "old");
    // The user's own files in the working folder, some with the extensions
    // of the generator's working files, one named like a working file that
    // none of these runs writes: the clean-up removes only what the run
    // wrote.
    const Files users = {"Meridant.mrd", "keep.txt", "old.rep", "old.tmp", "sfoil.geo", "stale.GEO"};
    for (const std::string& f : users) {
      if (f != "Meridant.mrd") spit(f, "the user's");
    }
    std::filesystem::create_directories("output/sub");
    auto r = run_program(c.dialogue);
    ASSERT_EQ(r->status, 0) << r->console();
    Files out = c.output;
    out.push_back("sub");  // folders are not deleted
    std::sort(out.begin(), out.end());
    EXPECT_EQ(files_in("output"), out) << c.dialogue;
    Files work;
    for (const std::string& f : files_in(".")) {
      if (!std::filesystem::is_directory(f)) work.push_back(f);
    }
    EXPECT_EQ(work, users) << c.dialogue;
    EXPECT_EQ(slurp("sfoil.geo"), "the user's");
  }
}

TEST(Program, OtherRunModesLeaveTheFoldersAlone) {
  for (int mode : {0, 1, 5}) {
    Site site;
    spit("output/junk.dat", "old");
    auto r = run_program(varian_photon("2100", 6, rec("MLCUSE", "0"), mode));
    ASSERT_EQ(r->status, 0) << r->console();
    EXPECT_EQ(files_in("output"), (Files{"Fort.c99", "LaneLinac.in", "MAIN.GEO", "junk.dat"})) << mode;
    for (const char* f : {"target.geo", "ffilter.geo", "mlc1.geo"}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
  Site site;  // Elekta: the working files stay too
  auto r = run_program(rec("MODEL", "ELKS") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "10") +
                       "JAWSA -6 8\n" + "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + tail(1));
  ASSERT_EQ(r->status, 0) << r->console();
  EXPECT_EQ(files_in("output"), (Files{"Fort.c99", "LaneLinac.in", "elkx.tmp"}));
  EXPECT_TRUE(std::filesystem::exists("elkupx.tmp"));
  EXPECT_TRUE(std::filesystem::exists("low.tmp"));
}

TEST(Program, EveryRunModeCreatesAMissingOutputFolder) {
  struct Case {
    std::string dialogue;
    Files output;
  };
  const Case cases[] = {
      {varian_photon("2100", 6, rec("MLCUSE", "0"), 2), with_named({"Fort.c99", "LaneLinac.in", "w2100x.mat"})},
      {varian_photon("2100", 6, rec("MLCUSE", "0"), 1), {"Fort.c99", "LaneLinac.in", "MAIN.GEO"}},
      {rec("MODEL", "ELKS") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "10") + "JAWSA -6 8\n" +
           "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + tail(0),
       {"Fort.c99", "LaneLinac.in", "elkx.tmp"}},
      {rec("MODEL", "WPHA") + rec("PSIZE", "1.5") + rec("QSIZE", "2.0"), {"phantom.geo", "water.mat"}},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    lay_out_library();
    auto r = run_program(c.dialogue);
    ASSERT_EQ(r->status, 0) << c.dialogue << r->console();
    EXPECT_EQ(files_in("output"), c.output) << c.dialogue;
  }
}

TEST(Program, MissingMaterialFolderIsAnInputErrorBeforeAnythingIsDeleted) {
  struct Case {
    std::string dialogue;
    const char* folder;  // as the message names it
  };
  const std::string electrons = rec("MODEL", "2300") + rec("TITLE", "e") + rec("BEAM", "1") + rec("ENERGY", "12") +
                                "APPSW 0\n" + "APPSIZ 10 10\n" + rec("SPARE", "1") + "ESEL 1\n" + tail(2);
  const Case cases[] = {
      {varian_photon("600C", 6, rec("MLCUSE", "0"), 2), "./varian-e/varian600/material"},
      {varian_photon("2100", 6, rec("MLCUSE", "0"), 2), "./varian-e/varian2100/photon/material"},
      {electrons, "./varian-e/varian2100/electron/material"},
      {rec("MODEL", "ELKI") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "6") + "JAWSA -6 8\n" +
           "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + tail(2),
       "./elekta-e/material"},
      {rec("MODEL", "WPHA") + rec("PSIZE", "1.5") + rec("QSIZE", "2.0"), "./Phantom/material"},
  };
  for (const Case& c : cases) {
    Site site;
    spit("output/junk.dat", "old");
    std::filesystem::remove_all(c.folder);
    auto r = run_program(c.dialogue);
    EXPECT_EQ(r->status, 1) << c.folder;
    const std::string message = std::string("Input error: ") + c.folder + ": cannot open the folder\n";
    EXPECT_TRUE(r->console().size() > message.size() &&
                r->console().substr(r->console().size() - message.size()) == message)
        << r->console();
    EXPECT_EQ(files_in("output"), (Files{"junk.dat"})) << c.folder;
  }
}

TEST(Program, WaterPhantom) {
  Site site;
  spit("output/junk.dat", "old");
  // No run mode record is read: what follows the two values is left alone.
  auto r = run_program(rec("MODEL", "WPHA") + rec("PSIZE", "1.5") + rec("QSIZE", "2.0") + "not read\n", 9);
  ASSERT_EQ(r->status, 0) << r->console();
  EXPECT_EQ(r->console(), kBanner + " Linac: WPHA  \n Generating geometry and input files...\n -1.5\n -3.5\n\n" +
                              " Input, geometry and material files are located\n" +
                              " in directory \"output\"  below current directory\n\n Have a nice day\n\n");
  EXPECT_EQ(files_in("output"), (Files{"phantom.geo", "water.mat"}));
  EXPECT_EQ(r->state.par[92], -1.5);
  EXPECT_EQ(r->state.par[93], -3.5);
  const std::string g = slurp("output/phantom.geo");
  const std::vector<std::string> lines = split_lines(g);
  const std::vector<std::string> header = {
      "C ",
      "C                            Vorlane          ",
      "C                 geometry file generated with",
      "C                         VorlaneLinac        ",
      "C                                             ",
      "C File generated on 09/03/24, at 09:05:02   ",
      "phantom",
  };
  ASSERT_GT(lines.size(), header.size());
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(lines[i], header[i]) << i + 1;
  EXPECT_EQ(echoed(g, 92), -1.5);
  EXPECT_EQ(echoed(g, 93), -3.5);
}

TEST(Program, PhantomParameterArrayHoldsOneHundredEntries) {
  Site site;
  spit("output/phantom.geo", "the previous phantom");
  write_file("Phantom/geometry/phantom.geo", "phantom\n" + kZeros + "\n" + z_plane(1, 0.0, 101) + kEnd);
  auto r = run_program(rec("MODEL", "WPHA") + rec("PSIZE", "1.5") + rec("QSIZE", "2.0"));
  EXPECT_EQ(r->status, 1);
  // The reader's message on the console, naming the file and its record
  // (the plain geometry is named itself), and the output folder untouched.
  EXPECT_TRUE(r->console().ends_with(
      "\nInput error: ./Phantom/geometry/phantom.geo, record 5: *** NPINP is too small (check PARINP).\n"))
      << r->console();
  EXPECT_EQ(files_in("output"), (Files{"phantom.geo"}));
  EXPECT_EQ(slurp("output/phantom.geo"), "the previous phantom");
}

TEST(Program, InputErrors) {
  {
    Site site;  // the dialogue ends early
    auto r = run_program(rec("MODEL", "2100") + rec("TITLE", "t") + rec("BEAM", "2"));
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(), "standard input")) << r->console();
  }
  {
    Site site;  // the advanced file is asked for and missing
    auto r = run_program(varian_photon("2100", 6, rec("MLCUSE", "0"), 1, 1));
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(), "Input error: VorlaneLinPlus.in: cannot open the file: No such file or directory\n"));
  }
  {
    Site site;  // a missing piece of the library
    std::filesystem::remove_all("varian-e/varian2100/photon/geometry/target");
    auto r = run_program(varian_photon("2100", 6, rec("MLCUSE", "0"), 1));
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(contains(r->console(),
                         "Input error: ./varian-e/varian2100/photon/geometry/target/target6.cod: cannot open the "
                         "file: No such file or directory\n"));
  }
}

}  // namespace
