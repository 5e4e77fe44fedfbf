// Completion and check of the geometry after END: the enclosure, duplicate
// surfaces, the tree report, side pointers against the mother and the
// adequacy rating, with golden "geomin.out" files written from the format.
#include "geometry/geomin_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "geomin_testing.h"

namespace {

using namespace geotest;

// Reads the whole file from the test data's geometry directory in binary mode, so its line ends
// reach run_geomin unchanged. If the file cannot be opened, nothing is streamed and the result is
// empty.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VORLANE_TEST_DATA) + "/geometry/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The default geometry completes to two bodies over a single surface. Its AXX and A0 are compared
// exactly, because they are set, not computed.
TEST(GeominGolden, DefaultGeometry) {
  GeoRun r = run_geomin(fixture("default.tmp.geo"));
  ASSERT_FALSE(r.stopped) << r.out;
  expect_golden(r.out, "default.geomin.out");
  EXPECT_EQ(r.q.nbody, 2);
  EXPECT_EQ(r.q.nsurf, 1);
  EXPECT_EQ(r.q.surf[1].AXX, 1.0);
  EXPECT_EQ(r.q.surf[1].A0, -1e14);
  EXPECT_EQ(r.nmat, 0);
}

// Two bodies with no mother get a root of their own: the root is element 3, after the file's two
// bodies. The two materials are counted in nmat.
TEST(GeominGolden, TwoMotherlessBodies) {
  GeoRun r = run_geomin(fixture("two_bodies.geo"));
  ASSERT_FALSE(r.stopped) << r.out;
  expect_golden(r.out, "two_bodies.geomin.out");
  EXPECT_EQ(r.q.root(), 3);
  EXPECT_EQ(r.nmat, 2);
}

// ---- Duplicated surfaces -----------------------------------------------------------

std::string plane_x(int label, const std::string& ax, const std::string& a0) {
  // A plane AX x + A0 = 0, given by its coefficients alone, with all five indices zero. AX and A0
  // are passed as text so that a value such as 1.000000000000005 reaches the reader digit for
  // digit.
  return lines({elem("SURFACE ", label), indices(0, 0, 0, 0, 0), value("     AX=", ax), value("     A0=", a0), Z});
}

// The title, then both planes, then body 1 of material 1 and END. The body always takes side2 of
// surface 2. It takes side1 of surface 1 only when use_first is set; otherwise side1 is ignored.
std::string two_planes_body(const std::string& p1, const std::string& p2, int side1, int side2, bool use_first) {
  std::string body = lines({elem("BODY    ", 1), material(1)});
  if (use_first) body += side(1, side1) + "\n";
  body += side(2, side2) + "\n" + Z + "\n";
  return lines({"dups", Z}) + p1 + p2 + body + END + "\n";
}

TEST(GeominDuplicates, SameOppositeAndDistinctSurfaces) {
  {  // x-1 and 2x-2: one surface, same orientation; no detail lines (TST = 0).
    // Only surface 2 is used by the body; after the merge, the body's first entry is surface 1 in
    // its place, with flag 1.
    GeoRun r = run_geomin(two_planes_body(plane_x(1, "1.0", "-1.0"), plane_x(2, "2.0", "-2.0"), 0, -1, false));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_TRUE(has(r.out, lines({"", "************  Removal of duplicated user-defined surfaces.", "",
                                  "SURFACE (   2) is replaced by SURFACE (   1)", "", "", "************  Genealogical tree. "})))
        << r.out;
    EXPECT_EQ(r.q.body[1].KSURF, (std::vector<int>{1, 3}));
    EXPECT_EQ(r.q.body[1].KFLAG, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.q.surf[2].AX, 1.0) << "the replaced surface takes the first one's coefficients";
  }
  {  // x-2 and -x+2: one surface, opposite orientation: side +1 on the second is role 1 on the first.
    // The second plane is the first multiplied by -1, so side +1 of surface 2 (-x+2 > 0) is side
    // -1 of surface 1 (x < 2). The body therefore lists surface 1 with the same flag as in the
    // case above.
    GeoRun r = run_geomin(two_planes_body(plane_x(1, "1.0", "-2.0"), plane_x(2, "-1.0", "2.0"), 0, 1, false));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_TRUE(has(r.out, "SURFACE (   2) is replaced by SURFACE (   1)\n"));
    EXPECT_EQ(r.q.body[1].KSURF, (std::vector<int>{1, 3}));
    EXPECT_EQ(r.q.body[1].KFLAG, (std::vector<int>{1, 1}));
    // The enclosure listed both with role 4: merged into one entry with role 4.
    EXPECT_EQ(r.q.body[2].KSURF, (std::vector<int>{3, 1}));
    EXPECT_EQ(r.q.body[2].KFLAG, (std::vector<int>{1, 4}));
  }
  {  // x-1 and -x+1 are not taken for duplicates (F = FP = +1, TST = 2).
    // The two sides chosen, x > 1 on surface 1 and -x+1 < 0 on surface 2, describe the same half
    // space. Even so, no removal is reported.
    GeoRun r = run_geomin(two_planes_body(plane_x(1, "1.0", "-1.0"), plane_x(2, "-1.0", "1.0"), 1, -1, true));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_FALSE(has(r.out, "Removal of duplicated"));
  }
  {  // Opposite sides of one surface in one body: the body would be empty.
    // Side -1 of x-2 and side -1 of -x+2 ask for x < 2 and x > 2 at once. The run stops after the
    // replacement line with the error text as the output's tail.
    GeoRun r = run_geomin(two_planes_body(plane_x(1, "1.0", "-2.0"), plane_x(2, "-1.0", "2.0"), -1, -1, true));
    EXPECT_TRUE(r.stopped && !r.has_text);
    const std::string want = lines({"SURFACE (   2) is replaced by SURFACE (   1)",
                                    "*** ERROR: BODY(   1) is limited by two equivalent surfaces. Probably, ",
                                    "           this body cannot be resolved because it is small and located",
                                    "           far from the origin."});
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
  }
  {  // With removal off nothing is removed (VorlaneLinac's expansion).
    // Here the last argument of run_geomin turns removal off. Surface 2 keeps AX = -1, and the
    // body keeps all three of its entries.
    GeoRun r = run_geomin(two_planes_body(plane_x(1, "1.0", "-2.0"), plane_x(2, "-1.0", "2.0"), -1, -1, true),
                          {0.0}, 1, false);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_FALSE(has(r.out, "Removal of duplicated"));
    EXPECT_EQ(r.q.body[1].KSURF, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.q.surf[2].AX, -1.0);
  }
}

// 1.000000000000005 against 1.0 gives the 5e-15 that lies between the two thresholds. So the
// replacement is reported with its detail block.
TEST(GeominDuplicates, NearDuplicateShowsItsDetailLines) {
  // Relative difference 5e-15: duplicates (TST < 1e-14) but not exact (TST > 1e-15).
  GeoRun r = run_geomin(two_planes_body(plane_x(1, "1.0", "-1.0"), plane_x(2, "1.000000000000005", "-1.0"), 0, -1, false));
  ASSERT_FALSE(r.stopped) << r.out;
  const std::vector<std::string> out = split(r.out);
  auto it = std::find(out.begin(), out.end(), "SURFACE (   2) is replaced by SURFACE (   1)");
  ASSERT_NE(it, out.end()) << r.out;
  // The detail block is it[1] through it[12]: the F line, ten coefficient lines and a closing
  // line.
  ASSERT_GT(out.end() - it, 13);
  EXPECT_EQ(it[1].substr(0, 16), "F,FP,F/FP,TST = ");
  // The F line is a 15-character label followed by four 15-character fields: F, FP, F/FP and TST.
  EXPECT_EQ(it[1].size(), 15u + 4 * 15);
  const char* labels[] = {"AXX,AXXP,DIFF =", "AXY,AXYP,DIFF =", "AXZ,AXZP,DIFF =", "AYY,AYYP,DIFF =", "AYZ,AYZP,DIFF =",
                          "AZZ,AZZP,DIFF =", "AX,AXP,DIFF   =", "AY,AYP,DIFF   =", "AZ,AZP,DIFF   =", "A0,A0P,DIFF   ="};
  // The coefficient lines come in the fixed order AXX to A0, so AX is it[2 + 6] = it[8].
  for (int k = 0; k < 10; ++k) EXPECT_EQ(it[2 + k].substr(0, 15), labels[k]);
  // Printed to eight significant digits, 1.0 and 1.000000000000005 look the same.
  EXPECT_EQ(it[8], "AX,AXP,DIFF   =  1.0000000E+00  1.0000000E+00  0.0000000E+00");
  EXPECT_EQ(it[12], " ");
}

// A clone without transformation duplicates its module's surfaces; the
// duplicates are removed again.
TEST(GeominDuplicates, UntransformedCloneIsMergedBack) {
  // Module 2 holds body 1 and is limited by side -1 of surface 1. Clone 3 copies the module
  // without a transformation. The copy of surface 1 becomes surface 2, which the duplicate check
  // then replaces by surface 1.
  GeoRun r = run_geomin(lines({"t", Z, elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z,
                               elem("BODY    ", 1), material(1), side(1, -1), Z,
                               elem("MODULE  ", 2), material(0), side(1, -1), ref("BODY    ", 1), Z,
                               elem("CLONE   ", 3), ref("MODULE  ", 2), Z, END}));
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_TRUE(has(r.out, "SURFACE (   2) is replaced by SURFACE (   1)\n"));
  EXPECT_EQ(r.q.body[3].KSURF[0], 1);
}

// ---- Tree, side pointers, fixed surfaces ------------------------------------------------

TEST(GeominReport, GivenEnclosureFixedWarningAndLongLists) {
  // The starred surface 99 is read first and becomes surface 1. The sixteen planes x = 1/s become
  // surfaces 2 to 17. That is why nsurf is 17 even though the module uses none of surface 99.
  std::string file = "t\n" + Z + "\n" + lines({elem("SURFACE*", 99), indices(0, 0, 0, 1, -1), Z});
  for (int s = 1; s <= 16; ++s) file += lines({elem("SURFACE ", s), indices(0, 0, 0, 0, 0), value("     AX=", std::to_string(s) + ".0"), value("     A0=", "-1.0"), Z});
  file += lines({elem("MODULE  ", 1), material(0)});
  for (int s = 1; s <= 16; ++s) file += side(s, -1) + "\n";
  file += Z + "\n" + END + "\n";
  GeoRun r = run_geomin(file);
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_TRUE(has(r.out, lines({"*****************************************", "",
                                "", "WARNING: The system contains fixed (starred) surfaces, which are",
                                "         not affected by translations and rotations. Hence, any",
                                "         translation or rotation that does not leave these",
                                "         surfaces invariant will distort the system.", ""})));
  // A list wraps after 15 entries onto a continuation line, so KSURF and KFLAG each take two
  // lines. With no other element, the module itself is reported as the enclosure.
  EXPECT_TRUE(has(r.out, lines({"*** MODULE =    1,  KMOTH =    0,  MAT =  0", "KDGHT =    1",
                                "KSURF =    2    3    4    5    6    7    8    9   10   11   12   13   14   15   16",
                                "          17",
                                "KFLAG =    1    1    1    1    1    1    1    1    1    1    1    1    1    1    1",
                                "           1", "", "The module    1 is the enclosure.", ""})))
      << r.out;
  EXPECT_EQ(r.q.nbody, 1);
  EXPECT_EQ(r.q.nsurf, 17);
}

TEST(GeominReport, InconsistentSidePointersAgainstTheMother) {
  struct Case {
    std::string inner;  // the daughter element
    std::string ref;
    std::string first;
  } cases[] = {
      {lines({elem("BODY    ", 1), material(1), side(1, -1), Z}), ref("BODY    ", 1),
       "*** ERROR: the SURFACE (   1), which limits BODY (   1) and MODULE (   2),"},
      {lines({elem("MODULE  ", 1), material(1), side(1, -1), Z}), ref("MODULE  ", 1),
       "*** ERROR: the SURFACE (   1), which limits MODULE (   1) and MODULE (   2),"},
  };
  for (const Case& c : cases) {
    // The daughter takes side -1 of surface 1 while its mother, module 2, takes side +1 of it. The
    // two cases differ only in whether the daughter is a body or a module.
    GeoRun r = run_geomin(lines({"t", Z, elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z}) + c.inner +
                          lines({elem("MODULE  ", 2), material(0), side(1, 1), c.ref, Z, END}));
    EXPECT_TRUE(r.stopped && !r.has_text);
    const std::string want = lines({"", "", c.first, "           has inconsistent side pointers."});
    // This guard keeps the substr below from running on an output shorter than the expected tail.
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.out;
    EXPECT_TRUE(has(r.out, "************  Genealogical tree. ")) << "the tree is written before the check";
  }
}

// ---- Adequacy ----------------------------------------------------------------------------

// nmod modules of g bodies, each body limited by its own plane; with one
// module it is the enclosure, otherwise an enclosure is added.
std::string grouped(int g, int nmod) {
  // Surface s is the plane z = s (AZ = 1, A0 = -s). Body b lies on its side -1. Module 1000 + m
  // takes bodies m g + 1 to m g + g, so each body is in exactly one module.
  std::string file = "t\n" + Z + "\n";
  const int n = g * nmod;
  for (int s = 1; s <= n; ++s) {
    file += lines({elem("SURFACE ", s), indices(0, 0, 0, 0, 0), value("     AZ=", "1.0"),
                   value("     A0=", std::to_string(-s) + ".0"), Z});
  }
  for (int b = 1; b <= n; ++b) file += lines({elem("BODY    ", b), material(1), side(b, -1), Z});
  for (int m = 0; m < nmod; ++m) {
    file += lines({elem("MODULE  ", 1000 + m), material(0)});
    for (int b = 1; b <= g; ++b) file += ref("BODY    ", m * g + b) + "\n";
    file += Z + "\n";
  }
  return file + END + "\n";
}

// fast and fast6 differ only in the indent of their second line, five or six spaces. Which one is
// printed depends on the case.
TEST(GeominAdequacy, RatingsAtTheirThresholds) {
  const std::string fast = "The simulation of this geometry will be relatively fast,\n     no further";
  const std::string fast6 = "The simulation of this geometry will be relatively fast,\n      no further";
  const std::string slow = "The simulation of this geometry is expected to be slow,\n";
  const std::string very = "The simulation of this geometry will be very slow, you should\n";
  const std::string extreme = "Simulating this geometry will be extremely slow.\n";
  struct Case {
    int g, nmod, B, S;
    std::string rating;
  } cases[] = {
      {13, 1, 14, 13, fast},    // 14 elements, 13 surfaces: fast whatever B
      {14, 1, 15, 14, very},    // 15 elements
      {8, 2, 9, 9, fast6},      // B = S = 9
      {9, 2, 10, 10, slow},     // B = 10: a module with 9 daughters
      {13, 2, 14, 14, slow},    // B = S = 14
      {14, 2, 15, 15, very},
      {23, 2, 24, 24, very},
      {24, 2, 25, 25, extreme},
  };
  for (const Case& c : cases) {
    GeoRun r = run_geomin(grouped(c.g, c.nmod));
    ASSERT_FALSE(r.stopped) << r.out;
    // B and S are matched as printed with I4, right-aligned in four columns after the dotted
    // label. For example, g = 13 with one module gives B = 14 and S = 13, while with two modules
    // both are g + 1.
    EXPECT_TRUE(has(r.out, platform::format("('     bodies limiting a single body is ............ ',I4)", {c.B})))
        << c.g << " " << c.nmod;
    EXPECT_TRUE(has(r.out, platform::format("('     a single body or module is .................. ',I4)", {c.S})))
        << c.g << " " << c.nmod;
    // The rating is matched only when it follows a blank line, so a rating text appearing
    // elsewhere in the output does not count.
    EXPECT_TRUE(has(r.out, "\n\n" + c.rating)) << c.g << " " << c.nmod << "\n" << r.out.substr(r.out.size() - 400);
    // The run must also complete its report, ending on its closing line.
    EXPECT_TRUE(r.out.ends_with("\n************  The end.\n"));
  }
}

}  // namespace
