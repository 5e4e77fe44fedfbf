// The descrambler, the steps shared by the head builders, and the Varian
// and Elekta head builders on the test model library: pieces chosen, the
// parameter entries, the collimator checks and messages, and the header of
// the head geometry file.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "linac_library.h"
#include "linacgen/defaults.h"
#include "linacgen/descramble.h"
#include "linacgen/elekta.h"
#include "linacgen/varian.h"

namespace {

using namespace linacgen_test;
using linacgen::HeadParameters;
using linacgen::JawPair;
using linacgen::LeafArray;
using linacgen::linac_parameters;
using linacgen::padded;
using linacgen::single;

// ---- Descrambler --------------------------------------------------------------

TEST(Descramble, SubstitutionIsPositionDependentAndInvertible) {
  // Enciphers lines that descrambleline must turn back into the same text, so each expectation
  // here is a round trip or a property of the cipher.
  const Encipher enc;
  std::string plain;
  // 13 and 95 share no factor, so the first 95 characters cover the printable range 32..126 once
  // each and the last 33 repeat it; i = 0 and i = 95 both give a blank, at positions 1 and 96.
  for (int i = 0; i < 128; ++i) plain += char(32 + (i * 13) % 95);
  const std::string cipher = enc.line(plain);
  // The round trip also shows the output keeps the 128-character record length of the input.
  EXPECT_EQ(linacgen::descrambleline(cipher), plain);
  // Every printable character is replaced, and the same character is
  // enciphered differently at different positions.
  for (std::size_t p = 0; p < plain.size(); ++p) EXPECT_NE(cipher[p], plain[p]) << p + 1;
  // An all-blank line shows position dependence most plainly: a substitution that ignored position
  // would give 64 equal bytes.
  const std::string blanks = enc.line(std::string(128, ' '));
  EXPECT_NE(blanks.substr(0, 64), std::string(64, blanks[0]));
  // A short line reads as padded with blanks; bytes outside the printable
  // range pass unchanged.
  EXPECT_EQ(linacgen::descrambleline(enc.line("ab").substr(0, 2)).substr(0, 2), "ab");
  // A tab lies outside 32..126 and so is passed through as it stands.
  EXPECT_EQ(linacgen::descrambleline("\t").substr(0, 1), "\t");
  // Even an empty line yields a full 128-character record.
  EXPECT_EQ(linacgen::descrambleline("").size(), 128u);
}

// descramblefile reads a piece record by record and writes the plain lines; lookup ignores case
// and accepts backslash separators.
TEST(Descramble, FileRecordByRecordCaseInsensitivePath) {
  WorkDir dir;
  // The piece is stored under mixed-case names and read back below through an all-lowercase path
  // with backslashes.
  write_piece("Lib/Geometry/Piece.COD", "first line\n\nthird line\n");
  // A memory Io captures the console output, which console() reads back through
  // captured(platform::kStdout).
  auto io = platform::Io::memory();
  linacgen::WorkFiles work;
  linacgen::descramblefile(*io, ".\\lib\\geometry\\piece.cod", ".\\plain.geo", work);
  // Three records in, three lines out: the empty middle record is kept as a line of 128 blanks,
  // not dropped.
  const std::vector<std::string> lines = split_lines(slurp("plain.geo"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], padded("first line", 128));
  EXPECT_EQ(lines[1], std::string(128, ' '));
  EXPECT_EQ(lines[2], padded("third line", 128));

  try {
    // The Stop names the path exactly as given and carries the system error text.
    linacgen::descramblefile(*io, "./lib/geometry/missing.cod", "./plain.geo", work);
    FAIL() << "a missing piece stops";
  } catch (const platform::Stop& s) {
    EXPECT_EQ(s.text, "Input error: ./lib/geometry/missing.cod: cannot open the file: No such file or directory");
  }

  // A full disk: the plain piece cannot be written.
  std::filesystem::remove("plain.geo");
  // Writes to /dev/full fail with ENOSPC, so a symlink named like the output file forces the write
  // failure without filling a disk.
  std::filesystem::create_symlink("/dev/full", "plain.geo");
  try {
    linacgen::descramblefile(*io, "./lib/geometry/piece.cod", "./plain.geo", work);
    FAIL() << "a full disk stops";
  } catch (const platform::Stop& s) {
    // A write failure gives an Output error that names the target path.
    EXPECT_EQ(s.text, "Output error: cannot write ./plain.geo: No space left on device");
  }
}

// ---- Builders -------------------------------------------------------------------

// A builder call on the library, with the Varian or Elekta defaults.
struct Head {
  // Declared first, so it is constructed before the other members and destroyed after them.
  WorkDir dir;
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  // Value-initialised, then filled by the Varian or Elekta defaults in the constructor body.
  linac_parameters lp{};
  // Receives the numbered parameter entries the builder computes; the expectations read it by
  // index.
  HeadParameters par;
  linacgen::WorkFiles work;
  std::string stop;  // "(silent)" or the stop text; "" when it returned
  // Zero-initialised leaf positions; a case sets only the leaves it needs before calling a
  // builder.
  LeafArray left{}, right{};

  // Energy is passed to the defaults function only; the builder call is made separately and
  // receives its own energy argument.
  explicit Head(bool elekta = false, int energy = 6) {
    lay_out_library();
    std::filesystem::create_directories("output");
    if (elekta) linacgen::defaultselekta(lp, energy);
    else linacgen::defaultsvarian(lp, energy);
    // A fixed stamp keeps the header deterministic: 2031-12-25 23:59:08 prints as "File generated
    // on 25/12/31, at 23:59:08".
    lp.stamp = platform::LocalTime{2031, 12, 25, 23, 59, 8, 0};
    // The Varian main pieces include the MLC piece that the drivers make.
    linacgen::descramblefile(*io, "./varian-e/varian2100/photon/geometry/main/no-mlc.cod", "./mlc1.geo", work);
  }
  // Runs a builder and turns a platform::Stop into the stop string, so one case's failure does not
  // end the test; other exceptions still propagate.
  template <class F>
  void call(F&& f) {
    try {
      f();
    } catch (const platform::Stop& s) {
      // A Stop without text is recorded as "(silent)"; such stops come with an ERROR line on the
      // console, which the cases check separately.
      stop = s.has_text ? s.text : "(silent)";
    }
  }
  // Passes a fixed distance of 19.0; with the defaults, MLC use and type 0 mean no leaf or skin
  // entries are set.
  void photon(int model, int energy, JawPair x, JawPair y, int mlc_use = 0, int mlc_type = 0, double s1 = 0,
              double s2 = 0) {
    call([&] {
      linacgen::varianphoton(*io, lp, par, work, model, energy, x, y, 19.0, mlc_use, mlc_type, left, right, s1, s2);
    });
  }
  std::string console() const { return io->captured(platform::kStdout); }
  // The head geometry file the builder writes; reading it when absent is avoided by checking
  // h.stop first.
  std::string geometry() const { return slurp("output/Fort.c99"); }
};

TEST(VarianPhoton, HeadFileHeaderPiecesAndEntries) {
  Head h;
  // A 2100 at 6 MV with X jaws at ±5 and Y jaws at ±10; these feed the jaw lines of the header and
  // the angle entries below.
  h.photon(linacgen::kVarian2100, 6, {-5.0, 5.0}, {-10.0, 10.0});
  ASSERT_EQ(h.stop, "");
  const std::vector<std::string> lines = split_lines(h.geometry());
  // Eighteen header lines, each compared exactly, including trailing blanks; jaw openings are
  // printed with one decimal.
  const std::vector<std::string> header = {
      "C ",
      "C                            Vorlane          ",
      "C                 geometry file generated with",
      "C                         vorlaneLinac        ",
      "C                                             ",
      "C File generated on 25/12/31, at 23:59:08   ",
      "C                                             ",
      "C                                             ",
      "C VORLANELINAC INPUT PARAMETERS        ",
      "C Clinac Model:        Clinac series   ",
      "C Radiation quality:   OK                ",
      "C Nominal energy:      OK                     ",
      "C Left X-jaw:  -5.0;   Right X-Jaw:   5.0",
      "C Left Y-jaw: -10.0;   Right Y-Jaw:  10.0",
      "C MLC usage:   0",
      "C ",
      "C ",
      "C ",
  };
  ASSERT_GT(lines.size(), header.size());
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(lines[i], header[i]) << "header line " << i + 1;
  // Directly after the header comes the echo of the main piece, which for this model is varian-g.
  EXPECT_EQ(lines[header.size()].substr(0, 13), "main varian-g") << "the reader's echo follows the header";
  EXPECT_TRUE(contains(h.geometry(), "C piece target6 "));
  EXPECT_TRUE(contains(h.geometry(), "C piece ffilter6 "));
  EXPECT_TRUE(std::filesystem::exists("output/MAIN.GEO"));

  // Entries, by hand from the head's formulas (defaults: ROI 20 each at
  // d = 19, dose grid 81 x 81 x 80 over 40 cm, P17 = 100, P18 = 97.1).
  const HeadParameters& p = h.par;
  // Expectations wrapped in single() widen a float literal, so they match an entry that carries
  // float rounding exactly.
  EXPECT_DOUBLE_EQ(p[511], single(10.60008f));
  EXPECT_DOUBLE_EQ(p[512], single(12.8175f));
  EXPECT_DOUBLE_EQ(p[510], single(3.81f));
  EXPECT_EQ(p[750], 1.5);
  EXPECT_EQ(p[749], 0.0) << "KVX only";
  EXPECT_DOUBLE_EQ(p[513], single(0.6f) * 20.0);
  EXPECT_EQ(p[613], 0.0);
  // With r = 20·0.19 = 3.8 the outer radius is 0.57 + 3.8·√2 ≈ 5.944 and the inner one 3.8·√2 −
  // 0.57 ≈ 4.804.
  EXPECT_NEAR(p[515], 0.57 + 3.8 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(p[615], 3.8 * std::sqrt(2.0) - 0.57, 1e-12);
  // −5.710593 is atan(10/100) in degrees, negated; the ±10 Y pair is symmetric, so both entries
  // are equal.
  EXPECT_NEAR(p[501], -5.710593, 1e-6) << "Y1 <= 0: negated";
  EXPECT_NEAR(p[502], -5.710593, 1e-6) << "Y2 >= 0: negated";
  // 2.862405 is atan(5/100) in degrees; for the X pair the left entry is negative and the right
  // positive.
  EXPECT_NEAR(p[503], -2.862405, 1e-6);
  EXPECT_LT(p[504], 0.0);
  EXPECT_NEAR(p[506], 2.862405, 1e-6);
  EXPECT_GT(p[507], 0.0);
  // Both X-jaw corrections come from the same 0.05 slope, so 505 and 508 must agree.
  EXPECT_NEAR(p[505], (1.0 - std::cos(std::atan(0.05))) * single(36.7f), 1e-12);
  EXPECT_DOUBLE_EQ(p[505], p[508]);
  EXPECT_NEAR(p[450], 20.125 + 30.0 + single(0.2126f) * 40.0, 1e-12);
  EXPECT_EQ(p[454], -35.0);
  EXPECT_EQ(p[456], 135.0);
  // The default plane at 97.1 enters 500 and 400; 456 is 35 beyond the phantom at 100.
  EXPECT_EQ(p[500], -170.0);
  EXPECT_DOUBLE_EQ(p[400], single(97.1f) + single(0.05f));
  // The echo holds the values the pieces referred to.
  for (int idx : {500, 501, 511, 515, 999}) EXPECT_DOUBLE_EQ(echoed(h.geometry(), idx), p[idx]) << idx;

  // 4.80401153701776 is exactly 3.8·√2 − 0.57, the inner radius entry 615 printed at full
  // precision.
  EXPECT_TRUE(contains(h.console(), "\n Internal radius (with safety)  4.80401153701776"));
  EXPECT_TRUE(contains(h.console(), "\n   \n Water Phantom z-position:   100.00\n Phantom dimensions\n  XMax=    58.63\n"));
  EXPECT_TRUE(contains(h.console(), "  ZSize=    70.00\n"));
}

// Each model and energy pair selects its own target or upper piece and, outside the 600 family, a
// flattening filter piece.
TEST(VarianPhoton, PiecesByModelAndEnergy) {
  struct Case {
    int model, energy;
    const char* upper_or_target;
    const char* ffilter;  // "" for the 600 models
    // Expected entry 749, which only the KVX cases set.
    double p749;
  };
  // Piece table of the library; KVX has its own pieces at 6 and 10 MV only.
  const Case cases[] = {
      {linacgen::kVarian600C, 4, "600C4MV", "", 0.0},
      {linacgen::kVarian600C, 6, "600C6MV", "", 0.0},
      {linacgen::kVarian600CD, 6, "600CD6MV", "", 0.0},
      {linacgen::kVarian2300, 18, "target18", "ffilter18", 0.0},
      {linacgen::kVarianKVX, 6, "targettb6", "tb6", single(0.2463f)},
      {linacgen::kVarianKVX, 8, "target8", "ffilter8", single(0.508f)},
      {linacgen::kVarianKVX, 10, "targettb10", "tb10", single(0.508f)},
  };
  // A fresh Head per case, so no piece or output file from an earlier case can satisfy a later
  // one.
  for (const Case& c : cases) {
    Head h;
    h.photon(c.model, c.energy, {-5.0, 5.0}, {-5.0, 5.0});
    ASSERT_EQ(h.stop, "") << c.upper_or_target;
    const std::string g = h.geometry();
    EXPECT_TRUE(contains(g, std::string("C piece ") + c.upper_or_target + " ")) << c.upper_or_target;
    if (*c.ffilter) {
      EXPECT_TRUE(contains(g, std::string("C piece ") + c.ffilter + " ")) << c.ffilter;
    }
    EXPECT_DOUBLE_EQ(h.par[749], c.p749) << c.upper_or_target;
    // Model codes up to 2 are treated as the 600 family: they have no filter piece and leave 750
    // at 0.
    const bool is600 = c.model <= 2;
    // Model code 200 takes the varian-tb main piece; any other non-600 code takes varian-g.
    EXPECT_TRUE(contains(g, is600 ? "main varian600" : (c.model == 200 ? "main varian-tb" : "main varian-g")));
    EXPECT_EQ(h.par[750], is600 ? 0.0 : 1.5);
  }
  Head kvx;
  kvx.photon(linacgen::kVarianKVX, 10, {-5.0, 5.0}, {-5.0, 5.0});
  // KVX at 10 MV gives 12.2 and 12.45 for 511 and 512, unlike the 10.60008 and 12.8175 of the 2100
  // at 6 MV.
  EXPECT_DOUBLE_EQ(kvx.par[511], single(12.2f));
  EXPECT_DOUBLE_EQ(kvx.par[512], single(12.45f));

  Head wrong;
  // Energy 7 is not in the piece table for the 2100.
  wrong.photon(linacgen::kVarian2100, 7, {-5.0, 5.0}, {-5.0, 5.0});
  EXPECT_EQ(wrong.stop, "(silent)");
  // The whole console is this single line, so the energy is checked before anything else is
  // printed.
  EXPECT_EQ(wrong.console(), " ERROR: Wrong nominal energy\n");
}

// Each case passes or fails on the first broken rule; the message shows which rule the builder
// checks first.
TEST(VarianPhoton, JawChecksInOrder) {
  struct Case {
    JawPair x, y;
    const char* message;  // "" passes
  };
  // Limits of the Varian jaws: 24 cm each side, a closed pair allowed.
  const Case cases[] = {
      {{-5, 5}, {-24, 24}, ""},
      {{3, 3}, {-1, -1}, ""},
      {{-5, 5}, {-24.01, 5}, "ERROR: At least one of the Y-Jaws opens more than 24cm"},
      {{-30, 30}, {-5, 24.5}, "ERROR: At least one of the Y-Jaws opens more than 24cm"},
      {{-5, 24.5}, {-5, 5}, "ERROR: At least one of the X-Jaws opens more than 24cm"},
      {{5, -5}, {5, -5}, "ERROR: There is a collision between Y-Jaws"},
      {{2, 1.999}, {-5, 5}, "ERROR: There is a collision between X-Jaws"},
  };
  for (const Case& c : cases) {
    Head h;
    h.photon(linacgen::kVarian2100, 6, c.x, c.y);
    if (*c.message) {
      EXPECT_EQ(h.stop, "(silent)") << c.message;
      EXPECT_TRUE(contains(h.console(), std::string(" ") + c.message + "\n")) << c.message;
      // A failed check leaves no head file, so every check runs before the geometry is written.
      EXPECT_FALSE(std::filesystem::exists("output/Fort.c99"));
    } else {
      EXPECT_EQ(h.stop, "") << c.x[0] << " " << c.y[0];
    }
  }
}

// Unlike the jaw checks, the leaf checks report every fault and stop only after the last one.
TEST(VarianPhoton, Mlc52ListsEveryFaultyLeafThenStops) {
  Head h;
  // Leaves 0 to 27: −1 and 1 are accepted positions, so only the leaves set below can fail.
  for (int k = 0; k <= 27; ++k) {
    h.left[k] = -1.0;
    h.right[k] = 1.0;
  }
  h.left[3] = -17.5;   // too far
  h.right[5] = 18.0;   // too far
  h.left[9] = 2.0;     // collides with its right leaf
  h.right[9] = 1.0;
  h.left[27] = 20.0;   // collides, and too far
  // MLC use 1 with type 100; s1 = 0.5 and s2 = 1.0 are within limits, so only the leaf faults stop
  // the call.
  h.photon(linacgen::kVarian600C, 6, {-5, 5}, {-5, 5}, 1, 100, 0.5, 1.0);
  EXPECT_EQ(h.stop, "(silent)");
  const std::string c = h.console();
  // Right leaves are numbered k + 100; faults come in leaf order, and for leaf 27 the collision is
  // reported before the displacement.
  const std::string faults = " ERROR: Displacement of leaf 3 is too large\n"
                             " ERROR: Displacement of leaf 105 is too large\n"
                             " ERROR: Collision between leaves 9 and 109\n"
                             " ERROR: Collision between leaves 27 and 127\n"
                             " ERROR: Displacement of leaf 27 is too large\n";
  ASSERT_GE(c.size(), faults.size());
  // The faults are the last thing on the console, after whatever the builder printed before the
  // checks.
  EXPECT_EQ(c.substr(c.size() - faults.size()), faults);

  Head thick;
  // An s2 of 1.72 is rejected while 1.0 and 1.5 pass elsewhere, matching the message's 1.7 cm
  // limit.
  thick.photon(linacgen::kVarian600C, 6, {-5, 5}, {-5, 5}, 1, 100, 0.5, 1.72);
  EXPECT_EQ(thick.stop, "(silent)");
  EXPECT_TRUE(contains(thick.console(), " ERROR: Lower skin too thick.Must be smaller than 1.7 cm\n"));
}

TEST(VarianPhoton, MlcEntries) {
  Head h;
  for (int k = 0; k <= 27; ++k) {
    // Leaf k is set to −0.1k on the left and 0.2k on the right, so each entry shows which leaf it
    // came from.
    h.left[k] = -0.1 * k;
    h.right[k] = 0.2 * k;
  }
  h.photon(linacgen::kVarian600C, 6, {-5, 5}, {-5, 5}, 1, 100, 0.25, 1.5);
  ASSERT_EQ(h.stop, "");
  const double c = single(0.5131476521f);
  // Left leaf k goes to entry k and right leaf k to entry 100 + k, each scaled by c/3.
  EXPECT_DOUBLE_EQ(h.par[1], -0.1 * c / 3.0);
  EXPECT_DOUBLE_EQ(h.par[126], 0.2 * 26 * c / 3.0);
  // Entry 30 stays 0 while left leaf 27 lands in 31, and right leaf 27 in 131.
  EXPECT_EQ(h.par[30], 0.0);
  EXPECT_DOUBLE_EQ(h.par[31], -0.1 * 27 * c / 3.0);
  EXPECT_DOUBLE_EQ(h.par[131], 0.2 * 27 * c / 3.0);
  // s1 gives the pair ±0.25 in 200 and 201, and s2 enters 300 shifted by a constant.
  EXPECT_EQ(h.par[200], 0.25);
  EXPECT_EQ(h.par[201], -0.25);
  EXPECT_DOUBLE_EQ(h.par[300], 1.5 - single(54.37953f));
  // The header shows the MLC type, 100, in the usage line, not the use flag 1.
  EXPECT_TRUE(has_line(h.geometry(), "C MLC usage: 100"));
  EXPECT_TRUE(contains(h.geometry(), "C piece 600C6MV "));

  // 120 leaves: the positions as the driver holds them, no checks.
  Head m;
  // Leaves 1 to 60; −30 would fail the 52-leaf displacement check but is taken as it stands for
  // type 300.
  for (int k = 1; k <= 60; ++k) {
    m.left[k] = -30.0;
    m.right[k] = k;
  }
  m.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5}, 1, 300);
  ASSERT_EQ(m.stop, "");
  // Left leaf k goes to 100 + k and right leaf k to 200 + k, unscaled: 60 lands in 260.
  EXPECT_EQ(m.par[101], -30.0);
  EXPECT_EQ(m.par[260], 60.0);
  EXPECT_EQ(m.par[200], 0.0) << "no skins for type 300";
  EXPECT_EQ(echoed(m.geometry(), 260), 60.0);
}

TEST(VarianPhoton, PhaseSpacePlaneAndPhantomPosition) {
  // Dose tally off, phase-space tally on: the phantom moves below the plane.
  Head h;
  // The dose tally is turned off and the phase-space tally on, starting from a phantom at 90.
  h.lp.run.dose_switch = 0;
  h.lp.run.psf_tally_switch = 1;
  h.lp.run.phantom_z = 90.0;
  h.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5});
  ASSERT_EQ(h.stop, "");
  // The phantom moves to 97.1 + 0.11, just below the default plane at 97.1, replacing the 90 set
  // above.
  EXPECT_DOUBLE_EQ(h.lp.run.phantom_z, single(97.1f) + single(0.11f));
  EXPECT_TRUE(contains(h.console(), " Phase space (at LINAC output) z-position:    97.10\n"));
  EXPECT_FALSE(contains(h.console(), "Phantom dimensions"));
  // Entry 456 follows the moved phantom, 35 beyond it, as 135 = 100 + 35 does by default.
  EXPECT_DOUBLE_EQ(h.par[456], h.lp.run.phantom_z + 35.0);

  // Dose tally on: the plane moves above the phantom.
  Head d;
  d.lp.run.phantom_z = 90.0;
  d.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5});
  // With the dose tally on (the default), the plane goes 0.11 above the phantom at 90 and the
  // phantom stays.
  EXPECT_DOUBLE_EQ(d.lp.run.psf_plane_z, 90.0 - single(0.11f));
  EXPECT_EQ(d.lp.run.phantom_z, 90.0);

  // Neither: both stay.
  Head n;
  n.lp.run.dose_switch = 0;
  n.lp.run.phantom_z = 90.0;
  n.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5});
  EXPECT_EQ(n.lp.run.phantom_z, 90.0);
  // With both tallies off the plane keeps its default 97.1.
  EXPECT_DOUBLE_EQ(n.lp.run.psf_plane_z, single(97.1f));
}

TEST(VarianPhoton, InternalRadiusWhenTheFieldCoversTheAxis) {
  Head h;
  // An ROI of ±10 around the axis leaves no field-free region on the axis, so the inner radius
  // collapses.
  h.lp.run.roi_xl = -10.0;
  h.lp.run.roi_xr = 10.0;
  h.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5});
  // r = 20·0.19 = 3.8 is not below D = 3.8: the smallest radius.
  EXPECT_DOUBLE_EQ(h.par[615], single(2e-15f));
  // The outer radius becomes 3.8 + 0.57 + 3.8 = 8.17, not 0.57 + 3.8·√2.
  EXPECT_DOUBLE_EQ(h.par[515], 3.8 + 0.57 + 3.8);
}

TEST(VarianElectron, ApplicatorsFoilsAndJaws) {
  struct Case {
    int energy, sw, c1, c2;
    const char* foil;
    const char* app;
    JawPair x, y;  // jaws after the builder
  };
  // Applicator table of the 2100 electron head; (7, 7) has no applicator.
  const Case cases[] = {
      {6, 0, 7, 7, "sfoil6", "noapp", {0, 0}, {0, 0}},
      {9, 0, 6, 6, "sfoil6", "app66", {-10, 10}, {-10, 10}},
      {12, 0, 10, 6, "sfoil12", "app106", {-8, 8}, {-6.5, 6.5}},
      {16, 0, 6, 10, "sfoil16", "app106", {-8, 8}, {-6.5, 6.5}},
      {20, 0, 20, 20, "sfoil20", "app2020", {-12.5, 12.5}, {-12.5, 12.5}},
      {22, 0, 25, 25, "sfoil20", "app2525", {-15, 15}, {-15, 15}},
      {18, 1, 15, 15, "sfoil18", "app1515", {-3, 4}, {-2, 1}},
      {15, 2, 10, 10, "sfoil15", "app1010", {-3, 4}, {-2, 1}},
  };
  for (const Case& c : cases) {
    Head h;
    // The 6 MeV case without an applicator starts from closed jaws; every other case starts from
    // (−3, 4) and (−2, 1).
    JawPair x = c.sw == 0 && c.c1 == 7 ? JawPair{0, 0} : JawPair{-3, 4};
    JawPair y = c.sw == 0 && c.c1 == 7 ? JawPair{0, 0} : JawPair{-2, 1};
    // x and y are passed by reference, so the values checked below are the jaws after the builder
    // has run.
    h.call([&] { linacgen::varianelectron(*h.io, h.lp, h.par, h.work, c.energy, c.sw, c.c1, c.c2, x, y, 19.0); });
    ASSERT_EQ(h.stop, "") << c.app;
    const std::string g = h.geometry();
    EXPECT_TRUE(contains(g, std::string("C piece ") + c.foil + " ")) << c.foil;
    EXPECT_TRUE(contains(g, std::string("C piece ") + c.app + " ")) << c.app;
    EXPECT_EQ(x, c.x) << c.app;
    EXPECT_EQ(y, c.y) << c.app;
    EXPECT_EQ(h.par[513], 11.0);
    // 517 is 0.85 times the X opening, capped at 40: app2525 gives 30 → 25.5.
    EXPECT_DOUBLE_EQ(h.par[517], std::min(40.0, single(0.85f) * std::fabs(c.x[0] - c.x[1])));
    // 618 scales the sum of the Y jaws: a symmetric pair gives 0, and (−2, 1) gives −0.485525.
    EXPECT_DOUBLE_EQ(h.par[618], single(0.485525f) * (c.y[0] + c.y[1]));
    EXPECT_DOUBLE_EQ(echoed(g, 517), h.par[517]);
  }
}

TEST(VarianElectron, HeaderRadiiAndFailures) {
  Head h;
  JawPair x{-5, 5}, y{-5, 5};
  h.call([&] { linacgen::varianelectron(*h.io, h.lp, h.par, h.work, 12, 1, 10, 10, x, y, 19.0); });
  ASSERT_EQ(h.stop, "");
  const std::vector<std::string> lines = split_lines(h.geometry());
  ASSERT_GT(lines.size(), 16u);
  EXPECT_EQ(lines[3], "C                         vorlaneLinac        ");
  EXPECT_EQ(lines[8], "C VORLANELINAC INPUT PARAMETERS        ");
  // The electron header is shorter than the photon one, so the main piece echo starts on the 17th
  // line.
  EXPECT_EQ(lines[9], "C Clinac Model:       Varian 2100C,C/D,2300C/D");
  EXPECT_EQ(lines[10], "C Radiation quality:  Electrons               ");
  EXPECT_EQ(lines[11], "C Nominal energy:     6 MeV                   ") << "fixed text, whatever the energy";
  // The applicator line prints c1 and c2 as given.
  EXPECT_EQ(lines[12], "C Applicator:         10 X 10");
  EXPECT_EQ(lines[13], "C ");
  EXPECT_EQ(lines[16].substr(0, 13), "main varian-e");
  // r = 0.19·max width, without the distance: 0 for the default ROI.
  EXPECT_NEAR(h.par[515], 0.57 + 3.8 * std::sqrt(2.0), 1e-12);

  Head e;
  e.call([&] { linacgen::varianelectron(*e.io, e.lp, e.par, e.work, 7, 0, 10, 10, x, y, 19.0); });
  // Energy 7 fails for electrons as well, and nothing else reaches the console first.
  EXPECT_EQ(e.stop, "(silent)");
  EXPECT_EQ(e.console(), " ERROR: Wrong nominal energy\n");

  Head j;
  JawPair wide{-25, 5};
  // Switch 1 runs the jaw checks, so −25 fails the 24 cm limit.
  j.call([&] { linacgen::varianelectron(*j.io, j.lp, j.par, j.work, 6, 1, 10, 10, wide, y, 19.0); });
  EXPECT_TRUE(contains(j.console(), " ERROR: At least one of the X-Jaws opens more than 24cm\n"));
  Head u;  // another switch: unchecked
  // With switch 5 the same −25 jaw passes, and the call returns normally.
  u.call([&] { linacgen::varianelectron(*u.io, u.lp, u.par, u.work, 6, 5, 10, 10, wide, y, 19.0); });
  EXPECT_EQ(u.stop, "");
}

// A main piece that cannot be opened gives a Stop carrying text rather than a silent one, naming
// the path with forward slashes.
TEST(VarianHead, MissingMainPieceIsAnOpenError) {
  Head h;
  std::filesystem::remove("varian-e/varian2100/photon/geometry/main/varian-g.cod");
  h.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5});
  EXPECT_EQ(h.stop, "Input error: ./varian-e/varian2100/photon/geometry/main/varian-g.cod: cannot open the file: No "
            "such file or directory");
}

TEST(VarianHead, ParameterIndex1000IsRefusedNamingThePiece) {
  // The expansion echoes a used index negated in four columns: -1000 does
  // not fit, and the head geometry would hold asterisks Vorlane cannot read.
  const std::string main = "varian-e/varian2100/photon/geometry/main/varian-g.cod";
  const std::string target = "varian-e/varian2100/photon/geometry/target/target6.cod";
  // A single value line that refers to index 1000, used both as a probe line and as stray text.
  const std::string index_1000 = value_line("Z-SHIFT=", 0.0, 1000) + "\n";
  // A valid main piece that already uses 999, so 999 itself is accepted.
  const std::string plain_main = main_piece("varian-g", {"target.geo", "ffilter.geo", "mlc1.geo"}, {1, 999});
  std::string in_title = plain_main;
  // Inserted after the first line, where it is read as title text and not as a value line.
  in_title.insert(in_title.find('\n') + 1, index_1000);
  struct Case {
    const char* what;
    std::string path;
    std::string text;
    bool refused;
  };
  // Index 1000 is refused in a probe of the main piece and in a surface of an included piece, but
  // ignored in the title and after END.
  const Case cases[] = {
      {"a probe of the main piece", main,
       main_piece("varian-g", {"target.geo", "ffilter.geo", "mlc1.geo"}, {1, 1000}), true},
      {"a surface of an included piece", target, piece("target6", kTargetSlab, z_plane(9, 0.0, 1000)), true},
      {"title text", main, in_title, false},
      {"after END", main, plain_main + index_1000, false},
  };
  for (const Case& c : cases) {
    Head h;
    write_piece(c.path, c.text);
    h.photon(linacgen::kVarian2100, 6, {-5, 5}, {-5, 5});
    if (c.refused) {
      EXPECT_EQ(h.stop, "(silent)") << c.what;
      const std::string message =
          " ERROR: Piece ./" + c.path + " uses parameter index 1000; a piece may use indices up to 999\n";
      EXPECT_TRUE(h.console().size() >= message.size() &&
                  h.console().substr(h.console().size() - message.size()) == message)
          << c.what << "\n" << h.console();
      EXPECT_FALSE(std::filesystem::exists("output/Fort.c99")) << c.what;
    } else {
      EXPECT_EQ(h.stop, "") << c.what;
      // An accepted piece leaves no asterisks in the echo, so the stray 1000 never reached it.
      EXPECT_FALSE(contains(h.geometry(), ",****)")) << c.what;
    }
  }
}

TEST(Heads, IncludedFileNamesMatchedWithoutRegardToCase) {
  {
    Head h;
    // Include names in other cases, UPPER.GEO and Mlc1.Geo, still resolve to the 600C6MV upper
    // piece and the no-mlc MLC piece.
    write_piece("varian-e/varian600/geometry/main/varian600.cod",
                main_piece("varian600", {"UPPER.GEO", "Mlc1.Geo"}, kVarianPhotonProbes));
    h.photon(linacgen::kVarian600C, 6, {-5, 5}, {-5, 5});
    ASSERT_EQ(h.stop, "") << h.console();
    EXPECT_TRUE(contains(h.geometry(), "C piece 600C6MV "));
    EXPECT_TRUE(contains(h.geometry(), "C piece no-mlc "));
  }
  {
    Head h(true, 6);
    // An Elekta include with a backslash path and upper-case name still finds the lower piece the
    // builder wrote.
    write_piece("elekta-e/geometry/elkup6x.cod", main_piece("elkup6x", {".\\LOW.TMP"}, kElektaProbes));
    h.call([&] {
      linacgen::elektaphoton(*h.io, h.lp, h.par, h.work, 6, {-6, 8}, {-4, 3}, 25.8, 0, 0, h.left, h.right, 0.0, 0.0);
    });
    ASSERT_EQ(h.stop, "") << h.console();
    EXPECT_TRUE(contains(h.geometry(), "C piece elklow-nomlc "));
  }
}

// ---- Elekta projections ----------------------------------------------------------

TEST(Elekta, JawProjection) {
  // elkjaw scales the value by 41.1/100 and adds (sec(atan(v/100)) − 1)·7 with its sign: 10 gives
  // 4.11 + 0.0349 ≈ 4.1449.
  double v = 10.0;
  linacgen::elkjaw(v);
  const double h = (1.0 / std::cos(std::atan(0.1)) - 1.0) * 7.0;
  EXPECT_NEAR(v, single(41.1f) * 0.1 + h, 1e-12);
  EXPECT_NEAR(v, 4.1449, 1e-4);
  v = -10.0;
  linacgen::elkjaw(v);
  EXPECT_NEAR(v, -4.1449, 1e-4);
  v = 0.0;
  linacgen::elkjaw(v);
  EXPECT_EQ(v, 0.0);
  // A value this close to 0 is returned untouched rather than projected.
  v = 5e-9;  // below the threshold: unchanged
  linacgen::elkjaw(v);
  EXPECT_EQ(v, 5e-9);
}

TEST(Elekta, ApplicatorJaws) {
  struct Case {
    int size;
    double v;
  };
  // Each listed size sets a1 and b1 to the same negative value and a2 and b2 to its negation.
  const Case cases[] = {{6, -10.036496350364963},
                        {10, -13.86861313868613},
                        {14, -15.510948905109489},
                        {20, -17.335766423357665},
                        {25, -20.072992700729927}};
  for (const Case& c : cases) {
    double a1 = 1, a2 = 2, b1 = 3, b2 = 4;
    linacgen::elkappjaws(c.size, a1, a2, b1, b2);
    EXPECT_EQ(a1, c.v);
    EXPECT_EQ(b1, c.v);
    EXPECT_EQ(a2, -c.v);
    EXPECT_EQ(b2, -c.v);
  }
  // Size 12 is not in the list: the result comes from the incoming a1, kept at −3 with a2 = 3, and
  // b1, b2 copy it, dropping 7 and 8.
  double a1 = -3, a2 = 2, b1 = 7, b2 = 8;
  linacgen::elkappjaws(12, a1, a2, b1, b2);
  EXPECT_EQ(a1, -3.0);
  EXPECT_EQ(b1, -3.0);
  EXPECT_EQ(a2, 3.0);
  EXPECT_EQ(b2, 3.0);
}

TEST(Elekta, LeavesClampedThenProjected) {
  LeafArray left{}, right{};
  left[1] = -25.0;
  right[1] = 5.0;
  left[2] = 3.0;
  right[2] = 30.0;
  // Each position is first clamped to [−10, 12] and then projected, so −25 and 30 give the
  // projections of −10 and 12.
  linacgen::elkleaves(left, right, -10.0, 12.0);
  const auto leaf = [](double v) {
    const double g = single(33.49f) * v / 100.0;
    const double h = (1.0 / std::cos(std::atan(v / 100.0)) - 1.0) * 15.0;
    // Projection: 33.49·v/100 plus (sec(atan(v/100)) − 1)·15 away from zero; v = 12 gives about
    // 4.019 + 0.108 ≈ 4.126.
    return g > 0 ? g + h : g - h;
  };
  EXPECT_DOUBLE_EQ(left[1], leaf(-10.0)) << "clamped to the low limit first";
  EXPECT_DOUBLE_EQ(right[1], leaf(5.0));
  EXPECT_DOUBLE_EQ(left[2], leaf(3.0));
  EXPECT_DOUBLE_EQ(right[2], leaf(12.0));
  // Positions 41, 42 hold 0 and stay 0 with limits around 0; position 43 is
  // not touched.
  EXPECT_EQ(left[41], 0.0);
  EXPECT_EQ(right[42], 0.0);
  LeafArray l2{}, r2{};
  l2[43] = -50.0;
  // −50 at index 43 would be clamped if processed; keeping −50 shows the loop stops before 43.
  linacgen::elkleaves(l2, r2, -10.0, 10.0);
  EXPECT_EQ(l2[43], -50.0);
}

TEST(Elekta, TagLines) {
  WorkDir dir;
  std::filesystem::create_directories("output");
  // A TAG2 line before any TAG1, blank lines, a TAG1 line, the line after it, plain text and two
  // TAG2 lines.
  spit("output/elkx.tmp",
       "C #KELDATAG2# before any first tag\n"
       "\n"
       "C a #KELDATAG1# line\n"
       "C remembered line\n"
       "plain\n"
       "   \n"
       "C #KELDATAG2# one\n"
       "C #KELDATAG2# two " + std::string(80, 'x') + "\n");
  auto io = platform::Io::memory();
  // Output lines are padded to 80; blanks are dropped; TAG1 becomes a fixed marker, and the line
  // after it replaces each later TAG2 line.
  linacgen::elektatags(*io, "./output/elkx.tmp", "./output/Fort.c99");
  const std::string out = slurp("output/Fort.c99");
  // The good output is kept aside so the full-disk run below cannot touch it.
  std::filesystem::rename("output/Fort.c99", "output/Fort.kept");
  std::filesystem::create_symlink("/dev/full", "output/Fort.c99");
  try {
    linacgen::elektatags(*io, "./output/elkx.tmp", "./output/Fort.c99");
    // ADD_FAILURE, unlike FAIL, lets the comparison of the kept output below still run.
    ADD_FAILURE() << "a full disk stops";
  } catch (const platform::Stop& s) {
    EXPECT_EQ(s.text, "Output error: cannot write ./output/Fort.c99: No space left on device");
  }
  const std::string expected = padded("C #KELDATAG2# before any first tag", 80) + "\n" +
                               padded("C KELDA TAG1 DETECTED", 80) + "\n" + padded("C remembered line", 80) + "\n" +
                               padded("plain", 80) + "\n" + padded("C remembered line", 80) + "\n" +
                               padded("C remembered line", 80) + "\n";
  EXPECT_EQ(out, expected);
}

// ---- Elekta heads -------------------------------------------------------------------

TEST(ElektaPhoton, HeaderEntriesAndTags) {
  // Energy code 106 selects the upper piece elkup10x6.cod, whose path the builder prints padded to
  // 80.
  Head h(true, 106);
  const JawPair a{-6.0, 8.0}, b{-4.0, 3.0};
  h.call([&] { linacgen::elektaphoton(*h.io, h.lp, h.par, h.work, 106, a, b, 25.8, 0, 0, h.left, h.right, 0.0, 0.0); });
  ASSERT_EQ(h.stop, "");
  EXPECT_TRUE(contains(h.console(), padded(".\\elekta-e\\geometry\\elkup10x6.cod", 80) + "\n"));
  const std::string g = h.geometry();
  const std::vector<std::string> lines = split_lines(g);
  const std::vector<std::string> header = {
      "C ",
      "C                            Vorlane          ",
      "C                 geometry file generated with",
      "C                         VorlaneLinac        ",
      "C                                             ",
      "C File generated on 25/12/31, at 23:59:08   ",
      "C                                             ",
      "C                                             ",
      "C VORLANELINAC INPUT PARAMETERS               ",
      "C Elekta Linac Model ",
      "C Radiation quality:   Ok                ",
      " C Nominal energy:...Ok",
      "C Left X-jaw:  -4.0;   Right X-Jaw:   3.0",
      "C Left Y-jaw:  -6.0;   Right Y-Jaw:   8.0",
      "C MLC usage:   0",
      "C ",
      "C ",
      "C ",
  };
  ASSERT_GT(lines.size(), header.size());
  // The tag pass writes every line in 80 columns and drops blank lines.
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(lines[i], padded(header[i], 80)) << i + 1;
  // Every line of the file is exactly 80 characters once the tag pass has run.
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 80u);
  EXPECT_TRUE(contains(g, "C piece elklow-nomlc "));
  EXPECT_FALSE(contains(g, "#KELDATAG"));
  EXPECT_TRUE(contains(g, padded("C KELDA TAG1 DETECTED", 80)));
  // The lower piece's tag text takes the place of two TAG2 lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), padded("C tag text of the lower piece", 80)), 2);

  const HeadParameters& p = h.par;
  // −2.290610 is atan(−4/100) in degrees, from the left jaw of pair b, sign kept.
  EXPECT_NEAR(p[501], -2.290610, 1e-6);  // atan(-0.04) in degrees, signed
  EXPECT_DOUBLE_EQ(p[502], single(0.329f) * -4.0 - 6.0);
  EXPECT_DOUBLE_EQ(p[504], single(0.329f) * 3.0 + 6.0);
  EXPECT_DOUBLE_EQ(p[506], single(0.449f) * -6.0 - single(6.8f));
  EXPECT_DOUBLE_EQ(p[508], single(0.449f) * 8.0 + single(6.8f));
  EXPECT_EQ(p[690], 0.0);
  // P18 moved above the phantom surface first (dose tally on).
  EXPECT_DOUBLE_EQ(h.lp.run.psf_plane_z, single(100.001f) - single(0.11f));
  // 500 uses the plane after it has moved: −0.105 − (100.001 − 0.11).
  EXPECT_DOUBLE_EQ(p[500], -0.105 - h.lp.run.psf_plane_z);
  EXPECT_DOUBLE_EQ(echoed(g, 500), p[500]);
  // The inner radius is 0.03·25.8 + 0.258·20·√2, which uses the distance, unlike the electron
  // formula.
  EXPECT_NEAR(p[515], 0.03 * 25.8 + 0.258 * 20.0 * std::sqrt(2.0), 1e-12);
  EXPECT_FALSE(std::filesystem::exists("elkupe.tmp"));
  // The photon path leaves elkupx.tmp, low.tmp and output/elkx.tmp behind; elkupe.tmp belongs to
  // the electron path.
  EXPECT_TRUE(std::filesystem::exists("elkupx.tmp"));
  EXPECT_TRUE(std::filesystem::exists("low.tmp"));
  EXPECT_TRUE(std::filesystem::exists("output/elkx.tmp"));
}

TEST(ElektaPhoton, MlcEntriesAndJawChecks) {
  Head h(true, 6);
  // Leaves 1 to 40 at −0.1k and 0.2k, so every entry shows its leaf.
  for (int k = 1; k <= 40; ++k) {
    h.left[k] = -k * 0.1;
    h.right[k] = k * 0.2;
  }
  const JawPair a{-6.0, 8.0}, b{-4.0, 3.0};
  h.call([&] { linacgen::elektaphoton(*h.io, h.lp, h.par, h.work, 6, a, b, 25.8, 1, 1, h.left, h.right, 0.5, 0.25); });
  ASSERT_EQ(h.stop, "");
  const HeadParameters& p = h.par;
  EXPECT_EQ(p[501], 0.0) << "the MLC branch sets no B-jaw entries";
  // With the MLC, the A-jaw slope and offset change from 0.449 and 6.8 to 0.47 and 5.
  EXPECT_DOUBLE_EQ(p[506], single(0.47f) * -6.0 - 5.0);
  // 690 = 3 + 7 + 0.5 from b's right jaw and s1; 693 mirrors it on −4: −11.5.
  EXPECT_EQ(p[690], 3.0 + 7.0 + 0.5);
  EXPECT_EQ(p[691], -13.0);
  EXPECT_EQ(p[693], -4.0 - 7.0 - 0.5);
  EXPECT_EQ(p[694], 14.0);
  EXPECT_EQ(p[699], -0.25);
  // Right leaf 1 enters 701 as 0.2 + 15 + s1 = 15.7; left leaf 40 enters 990 as −4 − 15 = −19.
  EXPECT_DOUBLE_EQ(p[701], 0.2 + 15.0 + 0.5);
  EXPECT_DOUBLE_EQ(p[790], -single(16.6f) - 8.0);
  EXPECT_DOUBLE_EQ(p[950 + 40], -4.0 - 15.0);
  EXPECT_TRUE(contains(h.geometry(), "C piece elklow-mlc "));
  EXPECT_TRUE(has_line(h.geometry(), padded("C MLC usage:  40", 80)));

  // MLC use 1 with another type: no jaw or leaf entries at all.
  Head o(true, 6);
  // MLC use 1 with type 2 sets neither the jaw entries nor the leaf entries.
  o.call([&] { linacgen::elektaphoton(*o.io, o.lp, o.par, o.work, 6, a, b, 25.8, 1, 2, o.left, o.right, 0.5, 0.25); });
  EXPECT_EQ(o.par[505], 0.0);
  EXPECT_EQ(o.par[690], 0.0);

  struct Case {
    JawPair a, b;
    const char* message;
  };
  // The Elekta checks test pair A (called X) first.
  const Case cases[] = {
      {{-25, 5}, {-30, 5}, "ERROR: At least one of the X-Jaws opens more than 24cm"},
      {{-5, 5}, {-5, 24.1}, "ERROR: At least one of the Y-Jaws opens more than 24cm"},
      {{5, 4}, {5, 4}, "ERROR: There is a collision between X-Jaws"},
      {{-5, 5}, {5, 4}, "ERROR: There is a collision between Y-Jaws"},
  };
  for (const Case& c : cases) {
    Head e(true, 6);
    e.call([&] { linacgen::elektaphoton(*e.io, e.lp, e.par, e.work, 6, c.a, c.b, 25.8, 0, 0, e.left, e.right, 0, 0); });
    EXPECT_EQ(e.stop, "(silent)");
    EXPECT_TRUE(contains(e.console(), std::string(" ") + c.message + "\n")) << c.message;
  }
  Head w(true, 7);
  w.call([&] { linacgen::elektaphoton(*w.io, w.lp, w.par, w.work, 7, a, b, 25.8, 0, 0, w.left, w.right, 0, 0); });
  // Energy 7 is rejected before anything else is printed.
  EXPECT_EQ(w.console(), " ERROR: Wrong nominal energy\n");
}

TEST(ElektaElectron, PiecesByEnergyAndApplicator) {
  struct Case {
    int code, c1, c2, mlc_use;
    const char* upper;
    const char* lower;  // nullptr: wrong applicator
  };
  // Lower pieces by the product of the applicator sizes.
  const Case cases[] = {
      {6, 4, 25, 0, "elkup6e", "elke10x10"},   {22, 6, 6, 1, "elkup22e", "elke06x06mlc"},
      {9, 0, 0, 0, "elkup9e", "elklow-nomlc"}, {12, 14, 14, 1, "elkup12e", "elke14x14mlc"},
      {4, 5, 10, 0, "elkup4e", nullptr},
  };
  for (const Case& c : cases) {
    Head h(true, c.code);
    const JawPair a{-6.0, 6.0}, b{-5.0, 5.0};
    h.call([&] {
      // mlc_use is passed both as MLC use and as MLC type.
      linacgen::elektaelectron(*h.io, h.lp, h.par, h.work, c.code, c.c1, c.c2, a, b, 25.8, c.mlc_use, c.mlc_use, h.left,
                               h.right, 0.5, 0.5);
    });
    const std::string con = h.console();
    // The upper piece path is printed before the applicator is checked, so even the failing case
    // shows it.
    EXPECT_TRUE(contains(con, std::string(" Upper linac geometry file:  .\\elekta-e\\geometry\\") + c.upper + ".cod\n"))
        << con;
    if (c.lower == nullptr) {
      EXPECT_EQ(h.stop, "(silent)");
      EXPECT_TRUE(contains(con, " ERROR: Wrong electron applicator\n"));
      continue;
    }
    ASSERT_EQ(h.stop, "") << c.lower;
    EXPECT_TRUE(contains(con, std::string(" Patient dependent geometry file:  .\\elekta-e\\geometry\\") + c.lower +
                                  ".cod\n"));
    EXPECT_TRUE(contains(con, "\n Internal radius (with safety):  "));
    const std::string g = h.geometry();
    EXPECT_TRUE(contains(g, std::string("main ") + c.upper + " "));
    EXPECT_TRUE(contains(g, std::string("C piece ") + c.lower + " "));
    EXPECT_TRUE(std::filesystem::exists("elkupe.tmp"));
  }
  Head r(true, 106);
  const JawPair a{-6.0, 6.0}, b{-5.0, 5.0};
  r.call([&] {
    linacgen::elektaelectron(*r.io, r.lp, r.par, r.work, 106, 10, 10, a, b, 25.8, 0, 0, r.left, r.right, 0, 0);
  });
  // The console holds only the error, so the energy is checked before the upper piece is chosen or
  // printed.
  EXPECT_EQ(r.console(), " ERROR: Wrong nominal energy\n") << "106 is a photon code only";
}

TEST(ElektaElectron, Header) {
  Head h(true, 8);
  const JawPair a{-6.0, 6.0}, b{-5.0, 5.0};
  h.call([&] {
    linacgen::elektaelectron(*h.io, h.lp, h.par, h.work, 8, 10, 10, a, b, 25.8, 0, 0, h.left, h.right, 0, 0);
  });
  ASSERT_EQ(h.stop, "");
  const std::vector<std::string> lines = split_lines(h.geometry());
  ASSERT_GT(lines.size(), 15u);
  EXPECT_EQ(lines[8], padded("C VORLANELINAC INPUT PARAMETERS", 80));
  EXPECT_EQ(lines[9], padded("C Elekta Linac Model", 80));
  EXPECT_EQ(lines[10], padded("C Radiation quality:   Electrons", 80));
  // The nominal energy line prints the electron code, 8, followed by MV.
  EXPECT_EQ(lines[11], padded(" C Nominal energy:  8 MV", 80));
  EXPECT_EQ(lines[12], padded("C Left X-jaw:  -5.0;   Right X-Jaw:   5.0", 80));
}

}  // namespace
