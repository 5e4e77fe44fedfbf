// The quadric geometry reader: surfaces in their forms, value lines and
// parameters, bodies and modules, every "***" message with the record it
// echoes, list capacities, and the echo as a geometry file of its own.
#include "geometry/geomin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "geomin_testing.h"

namespace {

using namespace geotest;

// Returns the last n pieces of split(text), each ended by a newline, so it can be compared with
// lines(...); with fewer than n pieces it returns them all, e.g. n = 2 on five pieces keeps the
// fourth and fifth.
std::string tail(const std::string& text, std::size_t n) {
  std::vector<std::string> v = split(text);
  std::string out;
  for (std::size_t i = v.size() > n ? v.size() - n : 0; i < v.size(); ++i) out += v[i] + "\n";
  return out;
}

// The echo of an element's first line: text field of 56 columns.
std::string echo_elem(const std::string& key, int n, std::string text = ")") {
  // Pads the text with spaces, or cuts it, to exactly 56 characters; a bare ")" becomes ")" plus
  // 55 spaces, which is how the reader writes the element line back.
  text.resize(56, ' ');
  return elem(key, n, text);
}

// ---- Surfaces and value lines -------------------------------------------------

struct SurfaceCase {
  // Case label, streamed after each failed expectation so the failing case can be found.
  const char* what;
  // Indices line, value lines and closing zeros line; the loop wraps them in a title, a zeros
  // line, a SURFACE element and END.
  std::vector<std::string> body;  // lines after the element line
  // Parameter values passed to the reader with npinp; a value line whose index is positive and not
  // above npinp takes par[index-1].
  std::vector<double> par;
  int npinp;
  // The ten coefficients, compared member by member as AXX, AXY, AXZ, AYY, AYZ, AZZ, AX, AY, AZ,
  // A0; ignored in stop cases, which leave it empty.
  geometry::Quadric want;  // when no stop is expected
  // Expected plane flag of the surface read; the cases set 1 when the quadratic coefficients are
  // zero and 0 otherwise.
  int plane;
  // A non-empty value selects the stop branch of the loop and holds the echoed record followed by
  // its "***" message.
  std::string stop_tail;  // expected last lines when the reader stops ("" none)
  std::string echo_has;   // a line the echo must hold
};

TEST(GeominSurface, ReducedAndImplicitFormsAndValueLines) {
  const double d = 3.141592653589793 / 180.0;
  (void)d;
  // Worked values: scales of 5 give AXX = AYY = AZZ = 1/25 = 0.04 with A0 = -1; the shifted
  // cylinder is (x-1)^2 + y^2 - 1 = x^2 - 2x + y^2, hence AX = -2 and A0 = 0; the parameter case
  // takes par[2] = 2.0, so AXX = 1/4 while Y and Z keep 1; a repeated Z-SCALE keeps the later 2.0,
  // giving AZ = 0.5.
  const SurfaceCase cases[] = {
      {"sphere x2+y2+z2=25 from reduced indices and scales",
       {indices(1, 1, 1, 0, -1), value("X-SCALE=", "5.0"), value("Y-SCALE=", "5.0"), value("Z-SCALE=", "5.0"), Z},
       {0.0}, 1, {0.04, 0, 0, 0.04, 0, 0.04, 0, 0, 0, -1}, 0, "", "X-SCALE=( 5.000000000000000E+00,   0)       "},
      {"plane z=3: AZ=1/3, A0=-1, plane flag",
       {indices(0, 0, 0, 1, -1), value("Z-SCALE=", "3.0"), Z},
       {0.0}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1.0 / 3.0, -1}, 1, "", ""},
      {"reduced form shifted: cylinder (x-1)^2+y^2=1",
       {indices(1, 1, 0, 0, -1), value("X-SHIFT=", "1.0"), Z},
       {0.0}, 1, {1, 0, 0, 1, 0, 0, -2, 0, 0, 0}, 0, "", "X-SHIFT=( 1.000000000000000E+00,   0)       "},
      {"implicit form, coefficients as read, zeros line ends it",
       {indices(0, 0, 0, 0, 0), value("    AXX=", "2.0"), value("     AY=", "-1.5"), value("     A0=", "0.25"), Z},
       {0.0}, 1, {2, 0, 0, 0, 0, 0, 0, -1.5, 0, 0.25}, 0, "", "    AXX=( 2.000000000000000E+00,   0)       "},
      {"implicit form, ones line, then a shift",
       {indices(0, 0, 0, 0, 0), value("     AX=", "1.0"), O, value("X-SHIFT=", "2.0"), Z},
       {0.0}, 1, {0, 0, 0, 0, 0, 0, 1, 0, 0, -2}, 1, "", O},
      {"a repeated keyword overrides",
       {indices(0, 0, 0, 1, 0), value("Z-SCALE=", "4.0"), value("Z-SCALE=", "2.0"), Z},
       {0.0}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0}, 1, "", ""},
      {"parameter reference: index 3 of 5 takes PARINP(3), echoed as -3",
       {indices(1, 1, 1, 0, -1), value("X-SCALE=", "9.0", 3), value("Y-SCALE=", "1.0"), value("Z-SCALE=", "1.0"), Z},
       {7, 7, 2.0, 7, 7}, 5, {0.25, 0, 0, 1, 0, 1, 0, 0, 0, -1}, 0, "", "X-SCALE=( 2.000000000000000E+00,  -3)       "},
      {"negative index: value as read",
       {indices(0, 0, 0, 1, 0), value("Z-SCALE=", "2.0", -4), Z},
       {0.0}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0}, 1, "", "Z-SCALE=( 2.000000000000000E+00,  -4)       "},
      {"'5' without a decimal point reads 5e-15 (not below 1e-15: accepted)",
       {indices(0, 0, 0, 1, 0), value("Z-SCALE=", "5"), Z},
       {0.0}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1.0 / 5e-15, 0}, 1, "", "Z-SCALE=( 5.000000000000000E-15,   0)       "},
      {"scale below 1e-15 stops after its echo",
       {indices(0, 0, 0, 1, 0), value("Z-SCALE=", "5.0E-16"), Z},
       {0.0}, 1, {}, 0,
       "Z-SCALE=( 5.000000000000000E-16,   0)       \n*** Scale factor less than 1.0D-15.\n", ""},
      {"parameter index above NPINP (Vorlane: NPINP = 1)",
       {indices(0, 0, 0, 1, 0), value("Z-SCALE=", "2.0", 2), Z},
       {0.0}, 1, {}, 0,
       "Z-SCALE=( 2.000000000000000E+00,   2)       \n*** NPINP is too small (check PARINP).\n", ""},
      {"index of magnitude 2",
       {indices(0, 0, 0, 2, -1), Z},
       {0.0}, 1, {}, 0, "INDICES=( 0, 0, 0, 2,-1)\n*** Incorrect surface indices.\n", ""},
      {"wrong keyword on the indices line",
       {"INDICEZ=( 1, 1, 1, 0,-1)", Z},
       {0.0}, 1, {}, 0, "INDICEZ=( 1, 1, 1, 0,-1)\n*** Incorrect surface indices.\n", ""},
      {"wrong punctuation on the indices line",
       {"INDICES=( 1, 1, 1, 0,-1]", Z},
       {0.0}, 1, {}, 0, "INDICES=( 1, 1, 1, 0,-1)\n*** Incorrect format of surface indices.\n", ""},
      {"coefficient keyword in a reduced form",
       {indices(1, 1, 1, 0, -1), value("    AXX=", "1.0") + " note", Z},
       {0.0}, 1, {}, 0, value("    AXX=", "1.0") + " note\n*** What do you mean?\n", ""},
      {"ones line in a reduced form",
       {indices(1, 1, 1, 0, -1), O},
       {0.0}, 1, {}, 0, O + "\n*** What do you mean?\n", ""},
  };
  // Each case is a whole geometry file: title "t", the zeros line that ends the title, one surface
  // labelled 4, its body lines and END.
  for (const SurfaceCase& c : cases) {
    std::vector<std::string> ls = {"t", Z, elem("SURFACE ", 4, ") test surface")};
    ls.insert(ls.end(), c.body.begin(), c.body.end());
    ls.push_back(END);
    std::string file;
    for (const auto& l : ls) file += l + "\n";
    // The reader renumbers elements in reading order, so the single surface is surf[1] whatever
    // its label.
    GeoRun r = run_geomin(file, c.par, c.npinp);
    // No case may write to the console; every message goes to the report text in r.out.
    EXPECT_EQ(r.console, "") << c.what;
    if (!c.stop_tail.empty()) {
      // A stop with has_text unset means the reader wrote its own "***" message, as opposed to an
      // input error whose text is returned.
      EXPECT_TRUE(r.stopped && !r.has_text) << c.what;
      // The stop message follows the echo of the record that caused it, so the last two report
      // lines are that record and the message.
      EXPECT_EQ(tail(r.out, 2), c.stop_tail) << c.what;
      continue;
    }
    // ASSERT rather than EXPECT because reading surf[1] after a stop would check values that were
    // never set; the report is printed to show where it stopped.
    ASSERT_FALSE(r.stopped) << c.what << "\n" << r.out;
    const geometry::Surface& s = r.q.surf[1];
    const double got[10] = {s.AXX, s.AXY, s.AXZ, s.AYY, s.AYZ, s.AZZ, s.AX, s.AY, s.AZ, s.A0};
    const double want[10] = {c.want.AXX, c.want.AXY, c.want.AXZ, c.want.AYY, c.want.AYZ,
                             c.want.AZZ, c.want.AX, c.want.AY, c.want.AZ, c.want.A0};
    // The tolerance grows with the expected size: for AZ = 1/3 it is about 1.3e-14, for AZ =
    // 1/5e-15 = 2e14 it is about 2, which still asks for 14 digits.
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(got[k], want[k], 1e-14 * (1 + std::fabs(want[k]))) << c.what << " k=" << k;
    EXPECT_EQ(s.plane, c.plane) << c.what;
    if (!c.echo_has.empty()) {
      // The appended newline makes the match end exactly where the echoed line ends, so trailing
      // columns such as the unit field are checked too.
      EXPECT_NE(r.out.find(c.echo_has + "\n"), std::string::npos) << c.what << "\n" << r.out;
    }
  }
}

// ---- The echo -------------------------------------------------------------------

TEST(GeominEcho, RenumbersCommentsTitleAndMaterial) {
  // The title part runs to the first zeros line, so its "C" line is title text; labels 7, 3 and 9
  // are replaced in the echo by reading-order numbers, side references follow that renumbering,
  // and text after a side record is dropped.
  const std::string file = lines({
      "My title",
      "C not a comment in the title part",
      Z,
      "C a comment between elements",
      elem("SURFACE ", 7, ")  first, label 7"),
      "c lower-case comment inside an element",
      indices(1, 1, 1, 0, -1),
      "C",
      Z,
      elem("SURFACE ", 3, ") second"),
      indices(0, 0, 0, 1, 0),
      Z,
      elem("BODY    ", 9, ") vacuum, material -2"),
      material(-2),
      side(7, -1) + "   rest ignored",
      side(3, 1, "SURFACE*"),
      Z,
      END,
      "anything after END is not read",
  });
  // Only the parse result and the echo are checked; the line after END must not prevent a clean
  // finish.
  GeoRun r = run_geomin(file);
  ASSERT_FALSE(r.stopped) << r.out;
  const std::string want_echo = lines({
      "My title",
      "C not a comment in the title part",
      Z,
      "C a comment between elements",
      echo_elem("SURFACE ", 1, ")  first, label 7"),
      "c lower-case comment inside an element",
      indices(1, 1, 1, 0, -1),
      "C",
      Z,
      echo_elem("SURFACE ", 2, ") second"),
      indices(0, 0, 0, 1, 0),
      Z,
      echo_elem("BODY    ", 1, ") vacuum, material -2"),
      material(-2),
      side(1, -1),
      side(2, 1, "SURFACE*"),
      Z,
      END,
  });
  // Only the prefix is compared, so anything the reader writes after the echoed END does not
  // affect this check.
  EXPECT_EQ(r.out.substr(0, want_echo.size()), want_echo);
  // A negative material number is stored as 0, and with no other body nmat stays 0.
  EXPECT_EQ(r.q.body[1].MAT, 0);
  EXPECT_EQ(r.nmat, 0);
  // surf_label maps the reading-order number back to the label written in the file.
  EXPECT_EQ(r.q.surf_label[1], 7);
  EXPECT_EQ(r.console, "");
}

TEST(GeominEcho, EmptyTitleStartsWithZerosAndCallerLinesStay) {
  // A file whose first line is already the zeros line has an empty title.
  const std::string file = lines({Z, elem("BODY    ", 1), material(3), Z, END});
  // The fifth argument is a line already on the output channel before the reader runs; the echo
  // must be appended after it, not replace it.
  GeoRun r = run_geomin(file, {0.0}, 1, true, "caller header line");
  ASSERT_FALSE(r.stopped);
  // The prefix is 19 characters for "caller header line\n" plus 65 for the zeros line and its
  // newline, so the echo starts straight with the zeros line.
  EXPECT_EQ(r.out.substr(0, 19 + 65), "caller header line\n" + Z + "\n");
  // With a single body of material 3, nmat comes out as 3.
  EXPECT_EQ(r.nmat, 3);
}

TEST(GeominEcho, EndOfFileBeforeEndIsTheInputError) {
  // The file has four records, so the failed read is record 5 and the text names the file and
  // reports the end of the file.
  GeoRun r = run_geomin(lines({"t", Z, elem("SURFACE ", 1), indices(1, 1, 1, 0, -1)}));
  EXPECT_TRUE(r.stopped && r.has_text);
  EXPECT_EQ(r.text, "Input error: test.geo, record 5: end of file");
  // A material field that does not read as a number is an input error naming the record and
  // quoting it, not a "***" stop.
  GeoRun bad = run_geomin(lines({"t", Z, elem("BODY    ", 1), "MATERIAL(  x1)", Z, END}));
  EXPECT_TRUE(bad.stopped && bad.has_text);
  EXPECT_EQ(bad.text, "Input error: test.geo, record 4: MATERIAL(  x1)");
}

TEST(GeominEcho, SameChannelForInputAndOutputIsRefused) {
  // Input and capture are bound to one channel to trigger the check GEOMIN makes before reading
  // anything.
  auto io = platform::Io::memory();
  io->bind_input(kIrd, lines({"t", Z, END}));
  io->capture(kIrd);
  geometry::QuadricGeometry q;
  // The refusal is thrown as platform::Stop; the argument report is written to the output channel
  // first, as the capture shows.
  EXPECT_THROW(geometry::GEOMIN(*io, q, std::vector<double>{0.0}, 1, kIrd, kIrd), platform::Stop);
  EXPECT_EQ(io->captured(kIrd), lines({"SUBROUTINE GEOMIN. Input arguments.", "IRD =  15", ",  IWR =  15",
                                       "*** The input and output units must be different."}));
}

// ---- Every message of the reader, with the record it echoes ------------------------

const std::string kS1 = lines({elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z});
const std::string kS2 = lines({elem("SURFACE ", 2), indices(0, 0, 0, 1, 0), Z});
const std::string kB1 = lines({elem("BODY    ", 1), material(1), side(1, -1), Z});
// Module 5 with surface 1 and body 1 as daughter; in the echo it becomes element 2, because body 1
// is element 1.
const std::string kM5 = lines({elem("MODULE  ", 5), material(0), side(1, -1), ref("BODY    ", 1), Z});

// Each case appends its elements after a title and zeros line, ends with END, and expects the
// report to end with the given lines.
struct MessageCase {
  const char* message;
  std::string elements;  // after the title
  std::string tail;      // last lines of the report
};

TEST(GeominMessages, EachMessageWithTheRecordItEchoes) {
  // Some messages echo the record as read and others a rewritten one: a module's bad material line
  // is echoed as "MATERIAL(   1)", module references are echoed with reading-order numbers (module
  // 5 prints as 2), and clone errors are preceded by "C " comment lines; a body's zero side
  // pointer is echoed twice, rewritten then raw.
  const MessageCase cases[] = {
      {"What do you mean? (unknown keyword)", kS1 + lines({"SURFAXE (   2) typo"}),
       lines({"SURFAXE (   2) typo", "*** What do you mean?"})},
      {"What do you mean? (stray zeros line)", kS1 + lines({Z}), lines({Z, "*** What do you mean?"})},
      {"Same label for two surfaces", kS1 + lines({elem("SURFACE*", 1, ") again")}),
       lines({elem("SURFACE*", 1, ") again"), "*** Same label for two surfaces."})},
      {"Same label for two bodies (or modules)", kS1 + kB1 + lines({elem("MODULE  ", 1, ") m")}),
       lines({elem("MODULE  ", 1, ") m"), "*** Same label for two bodies (or modules)."})},
      {"Incorrect material definition line (body: record as read)",
       kS1 + lines({elem("BODY    ", 1), "MATERIAX(   1)  x"}),
       lines({"MATERIAX(   1)  x", "*** Incorrect material definition line."})},
      {"Incorrect material definition line (module: echoed first)",
       kS1 + lines({elem("MODULE  ", 1), "MATERIAX(   1)  x"}),
       lines({"MATERIAL(   1)", "*** Incorrect material definition line."})},
      {"Undefined surface label (body)", kS1 + lines({elem("BODY    ", 1), material(1), side(8, 1) + " c"}),
       lines({side(8, 1) + " c", "*** Undefined surface label."})},
      {"Undefined surface label (module)", kS1 + lines({elem("MODULE  ", 1), material(1), side(8, 1) + " c"}),
       lines({side(8, 1), "*** Undefined surface label."})},
      {"The last limiting surface has been defined twice",
       kS1 + lines({elem("BODY    ", 1), material(1), side(1, -1), side(1, 1)}),
       lines({side(1, 1), "*** The last limiting surface has been defined twice."})},
      {"Check side pointer value (body)", kS1 + lines({elem("BODY    ", 1), material(1), side(1, 0) + " c"}),
       lines({side(1, 0), side(1, 0) + " c", "*** Check side pointer value."})},
      {"Check side pointer value (module)", kS1 + lines({elem("MODULE  ", 1), material(1), side(1, 2) + " c"}),
       lines({side(1, 2), "*** Check side pointer value."})},
      {"Undefined body label (first element refers to itself)",
       kS1 + lines({elem("BODY    ", 1), material(1), ref("BODY    ", 1) + " c"}),
       lines({ref("BODY    ", 1) + " c", "*** Undefined body label."})},
      {"Undefined body label (module)", kS1 + kB1 + lines({elem("MODULE  ", 2), material(1), ref("MODULE  ", 7)}),
       lines({ref("MODULE  ", 7), "*** Undefined body label."})},
      {"This body is a module", kS1 + kB1 + kM5 + lines({elem("BODY    ", 2), material(1), ref("BODY    ", 5)}),
       lines({ref("BODY    ", 2), "*** This body is a module."})},
      {"This module is a body", kS1 + kB1 + lines({elem("MODULE  ", 2), material(1), ref("MODULE  ", 1)}),
       lines({ref("MODULE  ", 1), "*** This module is a body."})},
      {"Two mothers for a body", kS1 + kB1 + kM5 + lines({elem("MODULE  ", 6), material(0), ref("BODY    ", 1)}),
       lines({ref("BODY    ", 1), "*** You are trying to assign two mothers to the last body."})},
      {"Two mothers for a module",
       kS1 + kB1 + kM5 + lines({elem("MODULE  ", 6), material(0), ref("MODULE  ", 5), Z,
                                elem("MODULE  ", 7), material(0), ref("MODULE  ", 5)}),
       lines({ref("MODULE  ", 2), "*** You are trying to assign two mothers to the last module."})},
      {"NPINP too small in a module (record as read)",
       kS1 + kB1 + lines({elem("MODULE  ", 2), material(0), ref("BODY    ", 1), O, value("  OMEGA=", "1.0", 4)}),
       lines({value("  OMEGA=", "1.0", 4), "*** NPINP is too small (check PARINP)."})},
      {"What do you mean? (module transformation)",
       kS1 + kB1 + lines({elem("MODULE  ", 2), material(0), ref("BODY    ", 1), O, value("X-SCALE=", "1.0")}),
       lines({value("X-SCALE=", "1.0"), "*** What do you mean?"})},
      {"Same label for two bodies or modules (clone)",
       kS1 + kB1 + kM5 + lines({elem("CLONE   ", 5, ") copy")}),
       lines({"C " + elem("CLONE   ", 5, ") copy"), elem("CLONE   ", 5, ") copy"),
              "*** Same label for two bodies or modules."})},
      {"The cloned object must be a module (keyword)",
       kS1 + kB1 + kM5 + lines({elem("CLONE   ", 6), ref("BODY    ", 1) + " c"}),
       lines({"C BODY    (   1)", ref("BODY    ", 1) + " c", "*** The cloned object must be a module."})},
      {"This module is not defined", lines({elem("CLONE   ", 6), ref("MODULE  ", 1)}),
       lines({"C MODULE  (   1)", ref("MODULE  ", 1), "*** This module is not defined."})},
      {"The selected object is a body", kS1 + kB1 + kM5 + lines({elem("CLONE   ", 6), ref("MODULE  ", 1)}),
       lines({"C MODULE  (   1)", "*** The cloned object must be a module.", "*** The selected object is a body."})},
      {"The label does not correspond to a module", kS1 + kB1 + kM5 + lines({elem("CLONE   ", 6), ref("MODULE  ", 9)}),
       lines({"C MODULE  (   9)", "*** The label does not correspond to a module."})},
      {"What do you mean? (clone without zeros or ones line)",
       kS1 + kB1 + kM5 + lines({elem("CLONE   ", 6), ref("MODULE  ", 5), "X-SHIFT=( 1.0"}),
       lines({"X-SHIFT=( 1.0", "*** What do you mean?"})},
      {"NPINP too small in a clone (record as read)",
       kS1 + kB1 + kM5 + lines({elem("CLONE   ", 6), ref("MODULE  ", 5), O, value("X-SHIFT=", "1.0", 2)}),
       lines({value("X-SHIFT=", "1.0", 2), "*** NPINP is too small (check PARINP)."})},
      {"What do you mean? (INCLUDE without its file line)", kS1 + lines({"INCLUDE ", "   FILX=(a.geo"}),
       lines({"   FILX=(a.geo", "*** What do you mean?"})},
  };
  for (const MessageCase& c : cases) {
    // Every case is closed with END so that a missing stop would end the file normally instead of
    // failing as an input error.
    GeoRun r = run_geomin("title\n" + Z + "\n" + c.elements + END + "\n");
    EXPECT_TRUE(r.stopped && !r.has_text) << c.message << "\n" << r.out;
    // The number of expected lines sets how much of the report's end is compared.
    const std::size_t n = split(c.tail).size();
    EXPECT_EQ(tail(r.out, n), c.tail) << c.message;
    EXPECT_EQ(r.console, "") << c.message;
  }
}

// ---- Capacities ---------------------------------------------------------------------

TEST(GeominCapacity, LimitingSurfacesUpTo249) {
  // 249 is the largest list accepted; 250 checks that the refusal comes on the 250th side record.
  for (int count : {249, 250}) {
    std::string file = "t\n" + Z + "\n";
    // Each surface is a separate plane, so every side line adds one new entry to the body's list.
    for (int s = 1; s <= count; ++s) file += lines({elem("SURFACE ", s), indices(0, 0, 0, 1, 0), Z});
    file += lines({elem("BODY    ", 1), material(1)});
    // All sides use -1 here; the count, not the side, is what is tested.
    for (int s = 1; s <= count; ++s) file += side(s, -1) + "\n";
    // Inside a module that is the enclosure, so no sphere is added to the body.
    file += lines({Z, elem("MODULE  ", 2), material(0), ref("BODY    ", 1), Z, END});
    // The fourth argument is false in this capacity test; the expected results below are stated
    // for that setting.
    GeoRun r = run_geomin(file, {0.0}, 1, false);
    if (count == 249) {
      EXPECT_FALSE(r.stopped) << tail(r.out, 3);
      // The module holds no side records itself, yet ends with 249 entries taken from its daughter
      // body, so its list reaches the same limit.
      EXPECT_EQ(r.q.body[1].KSURF.size(), 249u);
      EXPECT_EQ(r.q.body[2].KSURF.size(), 249u);
    } else {
      EXPECT_TRUE(r.stopped);
      // The 250th side record is echoed before the message, so the limit is checked as each side
      // is read.
      EXPECT_EQ(tail(r.out, 2), side(250, -1) + "\n*** The number of limiting surfaces is too large.\n");
    }
  }
}

TEST(GeominCapacity, EnclosureRefusesAFullList) {
  std::string file = "t\n" + Z + "\n";
  for (int s = 1; s <= 249; ++s) file += lines({elem("SURFACE ", s), indices(0, 0, 0, 1, 0), Z});
  file += lines({elem("BODY    ", 1), material(1)});
  for (int s = 1; s <= 249; ++s) file += side(s, -1) + "\n";
  // Body 2 has no sides and neither body has a mother.
  file += lines({Z, elem("BODY    ", 2), material(1), Z, END});
  GeoRun r = run_geomin(file, {0.0}, 1, false);
  EXPECT_TRUE(r.stopped);
  // Body 1's 249 surfaces go to the enclosure too, which then has 250: refused.
  EXPECT_EQ(tail(r.out, 1), "*** The parameter NX is too small.\n");
}

TEST(GeominCapacity, DaughterAndLimitingListsAreBounded) {
  // 249 daughters fit in KDGHT together with the module itself? No: the module
  // is its first entry, so 248 daughters fill it to 249; the 249th is refused.
  for (int daughters : {248, 249}) {
    std::string file = "t\n" + Z + "\n";
    // Bodies 1..daughters become elements 1..daughters, each with one material line and no sides.
    for (int b = 1; b <= daughters; ++b) file += lines({elem("BODY    ", b), material(1), Z});
    // Label 9000 keeps the module label clear of the body labels; the module is element daughters
    // + 1.
    file += lines({elem("MODULE  ", 9000), material(0)});
    for (int b = 1; b <= daughters; ++b) file += ref("BODY    ", b) + "\n";
    file += Z + "\n" + END + "\n";
    GeoRun r = run_geomin(file);
    if (daughters == 248) {
      ASSERT_FALSE(r.stopped) << tail(r.out, 3);
      // With 248 bodies the module is element 249, and its KDGHT holds itself plus the 248 bodies,
      // which is the full 249.
      EXPECT_EQ(r.q.body[249].KDGHT.size(), 249u);
    } else {
      EXPECT_TRUE(r.stopped);
      // The reference to body 249 is the one refused, and it is echoed before the message.
      EXPECT_EQ(tail(r.out, 2), ref("BODY    ", 249) + "\n*** The parameter NX is too small.\n");
    }
  }
  std::string file = "t\n" + Z + "\n";
  // A body, not a module, lists 250 other bodies as limiting; its list is refused on the 250th
  // reference with the same message.
  for (int b = 1; b <= 250; ++b) file += lines({elem("BODY    ", b), material(1), Z});
  file += lines({elem("BODY    ", 9000), material(0)});
  for (int b = 1; b <= 250; ++b) file += ref("BODY    ", b) + "\n";
  file += Z + "\n" + END + "\n";
  GeoRun r = run_geomin(file);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(tail(r.out, 2), ref("BODY    ", 250) + "\n*** The parameter NX is too small.\n");
}

TEST(GeominCapacity, SurfaceAndElementCounts) {
  {  // NS surfaces read; the enclosure sphere would be one too many.
    std::string file = "t\n" + Z + "\n";
    // Labels run from -999 upward, so NS distinct labels are read, including negative ones and
    // zero.
    for (int s = 0; s < geometry::NS; ++s) file += lines({elem("SURFACE ", s - 999), indices(0, 0, 0, 1, 0), Z});
    GeoRun full = run_geomin(file + END + "\n");
    // All NS surfaces fit, but the enclosure needs one more surface and the reader stops.
    EXPECT_TRUE(full.stopped);
    // The enclosure is added before the END line is written.
    EXPECT_EQ(tail(full.out, 2), Z + "\n*** The parameter NS must be increased.\n");
    // The surface labelled 9999 is read as number NS + 1, which the expected echo below prints in
    // four columns as 10001 overflowed.
    file += lines({elem("SURFACE ", 9999), indices(0, 0, 0, 1, 0), Z, END});
    GeoRun over = run_geomin(file);
    // Columns 9 to 12 of the element line hold the number; replacing them with "****" gives the
    // expected overflowed field.
    EXPECT_EQ(tail(over.out, 2), echo_elem("SURFACE ", 10001).replace(9, 4, "****") +
                                     "\n*** The parameter NS must be increased.\n")
        << "surface number 10001 prints as **** in its 4 columns";
    // A clone that copies a surface beyond NS stops before echoing the copy.
    file = "t\n" + Z + "\n";
    for (int s = 0; s < geometry::NS; ++s) file += lines({elem("SURFACE ", s - 999), indices(0, 0, 0, 1, 0), Z});
    // Surface -999 is not fixed, so cloning module 2 needs one more surface copy, which NS has no
    // room for.
    file += lines({elem("BODY    ", 1), material(1), side(-999, -1), Z, elem("MODULE  ", 2), material(0),
                   ref("BODY    ", 1), Z, elem("CLONE   ", 3), ref("MODULE  ", 2), Z, END});
    GeoRun clone = run_geomin(file);
    EXPECT_TRUE(clone.stopped && !clone.has_text);
    // The clone's element and module lines are echoed as comments before the copy is attempted;
    // the stop comes with no copy echoed.
    EXPECT_EQ(tail(clone.out, 3), lines({"C " + elem("CLONE   ", 3), "C MODULE  (   2)",
                                         "*** The parameter NS must be increased."}));
  }
  {
    std::string file = "t\n" + Z + "\n";
    // NB bodies with distinct labels from -999 up fill the body list; the enclosure needs one more
    // element.
    for (int b = 0; b < geometry::NB; ++b) file += lines({elem("BODY    ", b - 999), material(1), Z});
    GeoRun full = run_geomin(file + END + "\n");
    EXPECT_TRUE(full.stopped);
    EXPECT_EQ(tail(full.out, 1), "*** The parameter NB must be increased.\n");
    // A body beyond NB is refused with the same message as the missing enclosure slot.
    file += lines({elem("BODY    ", 9999), material(1), Z, END});
    GeoRun over = run_geomin(file);
    EXPECT_EQ(tail(over.out, 1), "*** The parameter NB must be increased.\n");
  }
}

// ---- Bodies and modules ------------------------------------------------------------

TEST(GeominTree, LimitingBodiesDaughtersAndRoles) {
  const std::string file = lines({
      "t", Z,
      elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z,
      elem("SURFACE ", 2), indices(0, 0, 0, 1, 0), Z,
      elem("SURFACE ", 3), indices(0, 0, 0, 1, -1), Z,
      elem("BODY    ", 10), material(1), side(1, -1), side(2, 1), Z,
      // Body 2 is limited by body 1: its surfaces come with role 3; listing
      // surface 2 explicitly then gives it its own side.
      elem("BODY    ", 20), material(2), side(3, -1), ref("BODY    ", 10), side(2, -1), Z,
      elem("MODULE  ", 30), material(0), side(3, -1), ref("BODY    ", 20), ref("BODY    ", 20), Z,
      END,
  });
  GeoRun r = run_geomin(file);
  ASSERT_FALSE(r.stopped) << r.out;
  const geometry::Element& b2 = r.q.body[2];
  // Body 2's own surface 3 comes first, then surfaces 1 and 2 from limiting body 1 with role 3;
  // the explicit side for surface 2 turns its flag to 1 without adding a second entry.
  EXPECT_EQ(b2.KSURF, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(b2.KFLAG, (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(b2.KBODY, (std::vector<int>{1}));
  const geometry::Element& m = r.q.body[3];
  // The second reference to body 20 is not added again.
  EXPECT_EQ(m.KDGHT, (std::vector<int>{1, 2, 3})) << "body 1 joins through body 2's KBODY; body 2 listed once";
  EXPECT_EQ(r.q.body[1].KMOTH, 3);
  EXPECT_EQ(r.q.body[2].KMOTH, 3);
  EXPECT_EQ(m.KSURF, (std::vector<int>{3, 1, 2}));
  // The module's own surface 3 keeps flag 1, while surfaces 1 and 2, reached through its
  // daughters, get flag 4.
  EXPECT_EQ(m.KFLAG, (std::vector<int>{1, 4, 4}));
  // Three elements only: a single motherless module needs no added enclosure.
  EXPECT_EQ(r.q.nbody, 3) << "one motherless module is the enclosure";
  // Materials 1 and 2 are used, and nmat comes out as 2.
  EXPECT_EQ(r.nmat, 2);
}

TEST(GeominTree, ModuleTransformationMovesDescendantsButNotFixedSurfaces) {
  const std::string file = lines({
      "t", Z,
      elem("SURFACE ", 1), indices(0, 0, 0, 0, 0), value("     AX=", "1.0"), Z,       // x = 0
      elem("SURFACE*", 2), indices(0, 0, 0, 0, 0), value("     AX=", "1.0"), value("     A0=", "-5.0"), Z,
      elem("SURFACE ", 3), indices(0, 0, 0, 0, 0), value("     AZ=", "1.0"), Z,
      elem("BODY    ", 1), material(1), side(1, -1), side(2, -1), Z,
      elem("MODULE  ", 2), material(0), ref("BODY    ", 1), side(3, 1), O,
      value("  OMEGA=", "90.0"), value("Y-SHIFT=", "2.0"), Z,
      END,
  });
  GeoRun r = run_geomin(file);
  ASSERT_FALSE(r.stopped) << r.out;
  // Surface 1 is x = 0; the module's OMEGA of 90 degrees turns it into y = 0 and the Y-SHIFT of 2
  // gives y - 2 = 0, so AX = 0, AY = 1 and A0 = -2.
  EXPECT_EQ(r.q.surf[1].AX, 0.0);
  EXPECT_EQ(r.q.surf[1].AY, 1.0);
  EXPECT_EQ(r.q.surf[1].A0, -2.0) << "x = 0 turned into y = 0, then shifted to y = 2";
  // SURFACE* marks surface 2 as fixed: x - 5 = 0 is left untouched although body 1 lies in the
  // moved module.
  EXPECT_EQ(r.q.surf[2].AX, 1.0);
  EXPECT_EQ(r.q.surf[2].A0, -5.0) << "fixed surface stays";
  // Surface 3 is z = 0: the rotation leaves z alone and the shift is along y, so AZ stays 1 and A0
  // stays 0.
  EXPECT_EQ(r.q.surf[3].AZ, 1.0);
  EXPECT_EQ(r.q.surf[3].A0, 0.0) << "moved once although listed by body and module";
  EXPECT_EQ(r.q.nfixed, 1);
  // OMEGA is echoed with the DEG unit field, and the transformation lines keep their order between
  // the ones line and the zeros line.
  EXPECT_NE(r.out.find(lines({O, "  OMEGA=( 9.000000000000000E+01,   0) DEG   ",
                              "Y-SHIFT=( 2.000000000000000E+00,   0)       ", Z})),
            std::string::npos);
}

// ---- Included files and clones ----------------------------------------------------

TEST(GeominInclude, LabelOffsetsKindsAndEchoComments) {
  ScratchDir dir("include");
  // The same file included twice: labels 10000001 and 20000001, no clash.
  dir.write("part.geo", lines({"Part title", Z, elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z,
                               elem("BODY    ", 1), material(2), side(1, -1), Z, END}));
  // Star.geo is read through INCLUDE*, so its surface and module keep label 50.
  dir.write("star.geo", lines({"Star title", Z, elem("SURFACE ", 50), indices(0, 0, 0, 1, 0), Z,
                               elem("MODULE  ", 50), material(0), side(50, -1), Z, END}));
  const std::string file = lines({
      "main", Z,
      elem("SURFACE ", 1), indices(0, 0, 0, 1, -1), Z,
      "INCLUDE ", "   FILE=(part.geo    )", Z,
      "INCLUDE ", "C between", "   FILE=(part.geo    )", Z,
      "INCLUDE*", "   FILE=(star.geo    )", Z,
      // The starred include's module keeps label 50: it can be referred to.
      elem("MODULE  ", 60), material(0), ref("MODULE  ", 50), Z,
      END,
  });
  // Element numbers follow reading order across files: the two part.geo bodies are 1 and 2, the
  // star module 3 and module 60 is 4.
  GeoRun r = run_geomin(file);
  ASSERT_FALSE(r.stopped) << r.out;
  // The first inclusion turns label 1 into 10000001, the second into 20000001, so including the
  // same file twice raises no label clash.
  EXPECT_EQ(r.q.surf_label[2], 10000001);
  EXPECT_EQ(r.q.surf_label[3], 20000001);
  EXPECT_EQ(r.q.body_label[1], 10000001);
  EXPECT_EQ(r.q.body_label[2], 20000001);
  EXPECT_EQ(r.q.body_label[3], 50);
  // Module 60 lists module 50 by its kept label; its KDGHT holds element 3 and itself, element 4.
  EXPECT_EQ(r.q.body[4].KDGHT, (std::vector<int>{3, 4}));
  // Each INCLUDE block is echoed as comment banners around the included elements, with the
  // included title as a "C" line and surfaces renumbered in the whole file's order; a comment
  // inside the INCLUDE block is echoed between the two banners.
  const std::string first = lines({
      "C ", "C " + std::string(62, '>'), "C ************  Included file:  part.geo    ", "C ",
      "C Part title",
      echo_elem("SURFACE ", 2), indices(1, 1, 1, 0, -1), Z,
      echo_elem("BODY    ", 1), material(2), side(2, -1), Z,
      "C ", "C ************  End of included file", "C " + std::string(62, '<'), "C ",
      "C between",
      "C ", "C " + std::string(62, '>'), "C ************  Included file:  part.geo    ", "C ",
  });
  EXPECT_NE(r.out.find(first), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(lines({"C ************  Included file:  star.geo    ",
                              "C The included elements keep their original labels", "C ", "C Star title"})),
            std::string::npos);
}

TEST(GeominInclude, NestedMissingAndEndingIncludes) {
  ScratchDir dir("nested");
  dir.write("inner.geo", lines({"i", Z, END}));
  dir.write("outer.geo", lines({"o", Z, "INCLUDE ", "   FILE=(inner.geo   )", Z, END}));
  // Main includes outer, which includes inner; the stop comes after the zeros line ending outer's
  // include, so an include inside an included file is refused here.
  GeoRun nested = run_geomin(lines({"m", Z, "INCLUDE ", "   FILE=(outer.geo   )", Z, END}));
  EXPECT_TRUE(nested.stopped && !nested.has_text);
  EXPECT_EQ(tail(nested.out, 2), Z + "\n*** Too many include levels.\n");

  GeoRun missing = run_geomin(lines({"m", Z, "INCLUDE ", "   FILE=(nosuch.geo  )", Z, END}));
  EXPECT_TRUE(missing.stopped && !missing.has_text);
  EXPECT_EQ(tail(missing.out, 1), "*** Unable to open the included file nosuch.geo.\n");
  // The check also shows the open attempt does not create the missing file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nosuch.geo")) << "a missing file is not created";

  // A file line not followed by a zeros line ends the definition like END.
  GeoRun ends = run_geomin(lines({"m", Z, elem("BODY    ", 1), material(1), Z, "INCLUDE ",
                                  "   FILE=(inner.geo   )", elem("BODY    ", 2), material(1), Z, END}));
  ASSERT_FALSE(ends.stopped) << ends.out;
  // The definition ends at the file line, so only body 1 is read, and the enclosure added for it
  // makes nbody 2.
  EXPECT_EQ(ends.q.nbody, 2) << "body 1 and the enclosure; body 2 is never read";

  // A backslash in the name is a folder separator.
  std::filesystem::create_directory(dir.path() / "sub");
  dir.write("sub/in.geo", lines({"i", Z, elem("BODY    ", 4), material(6), Z, END}));
  // The name is written with a backslash; the file is found under sub on this platform as well.
  GeoRun slash = run_geomin(lines({"m", Z, "INCLUDE*", "   FILE=(sub\\in.geo  )", Z, END}));
  ASSERT_FALSE(slash.stopped) << slash.out;
  // Its body has material 6, so reading it sets nmat to 6.
  EXPECT_EQ(slash.nmat, 6);

  // An included file that ends before its END: the input error names it.
  dir.write("short.geo", lines({"s", Z, elem("BODY    ", 1), material(1)}));
  // short.geo has four records and no END, so the fifth read fails.
  GeoRun shortf = run_geomin(lines({"m", Z, "INCLUDE ", "   FILE=(short.geo   )", Z, END}));
  EXPECT_TRUE(shortf.stopped && shortf.has_text);
  // The input error names the included file and its own record count, not the main file's.
  EXPECT_EQ(shortf.text, "Input error: short.geo, record 5: end of file");
}

TEST(GeominClone, CopiesSubtreeWithOffsetsAndSharesFixedSurfaces) {
  const std::string file = lines({
      "t", Z,
      elem("SURFACE*", 1, ") fixed plane"), indices(0, 0, 0, 1, 0), Z,
      elem("SURFACE ", 2, ") sphere a"), indices(1, 1, 1, 0, -1), Z,
      elem("SURFACE ", 3, ") sphere b"), indices(1, 1, 1, 0, -1), value("X-SHIFT=", "3.0"), Z,
      elem("SURFACE ", 4, ") box"), indices(1, 1, 1, 0, -1), value("X-SCALE=", "10.0"), Z,
      elem("BODY    ", 1, ") a"), material(1), side(2, -1), side(1, -1), Z,
      elem("BODY    ", 2, ") b"), material(2), side(3, -1), side(1, -1), Z,
      elem("MODULE  ", 3, ") m"), material(3), side(4, -1), ref("BODY    ", 1), ref("BODY    ", 2), Z,
      elem("CLONE   ", 7, ") the copy"), ref("MODULE  ", 3), O, value("Z-SHIFT=", "100.0"), Z,
      elem("MODULE  ", 8), material(0), ref("MODULE  ", 3), ref("MODULE  ", 7), Z,
      END,
  });
  GeoRun r = run_geomin(file);
  ASSERT_FALSE(r.stopped) << r.out;
  // Surfaces 2, 3 and 4 are copied to 5, 6 and 7; fixed surface 1 is shared, so 7 surfaces in all.
  EXPECT_EQ(r.q.nsurf, 7) << "three surfaces copied, the fixed one shared";
  EXPECT_EQ(r.q.nbody, 7);
  EXPECT_EQ(r.q.nclone, 1);
  // The copy of body 1 uses copied sphere 5 and the shared fixed plane 1.
  EXPECT_EQ(r.q.body[4].KSURF, (std::vector<int>{5, 1}));
  EXPECT_EQ(r.q.body[5].KSURF, (std::vector<int>{6, 1}));
  // The copied module is element 6, with the copied bodies 4 and 5 and itself; module 8, element
  // 7, is its mother.
  EXPECT_EQ(r.q.body[6].KDGHT, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(r.q.body[6].KMOTH, 7);
  EXPECT_EQ(r.q.body[4].KMOTH, 6);
  // The copied body 1 gets label 20001 and the copied surface 2 gets 20002, while the copied
  // module takes the clone's own label 7.
  EXPECT_EQ(r.q.body_label[4], 20001);
  EXPECT_EQ(r.q.body_label[6], 7);
  EXPECT_EQ(r.q.surf_label[5], 20002);
  // Sphere x^2 + y^2 + z^2 - 1 shifted by 100 in z gives z^2 - 200z + 10000 - 1, so AZ = -200 and
  // A0 = 9999.
  EXPECT_EQ(r.q.surf[5].A0, 100.0 * 100.0 - 1.0);
  EXPECT_EQ(r.q.surf[5].AZ, -200.0);
  // The clone is echoed as comment lines, and each copied surface is written in implicit form with
  // all-zero indices and its final coefficients, so it reads back without the transformation.
  const std::string want = lines({
      "C " + elem("CLONE   ", 7, ") the copy"),
      "C MODULE  (   3)",
      "C Z-SHIFT=( 1.000000000000000E+02,   0)       ",
      echo_elem("SURFACE ", 5, ") sphere a"), "INDICES=( 0, 0, 0, 0, 0)",
      "    AXX=( 1.000000000000000E+00,   0)       ", "    AYY=( 1.000000000000000E+00,   0)       ",
      "    AZZ=( 1.000000000000000E+00,   0)       ", "     AZ=(-2.000000000000000E+02,   0)       ",
      "     A0=( 9.999000000000000E+03,   0)       ", Z,
  });
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  // The copied bodies and module are echoed as ordinary elements with their new numbers and copied
  // surfaces, followed by module 8 as element 7.
  const std::string bodies = lines({
      echo_elem("BODY    ", 4, ") a"), material(1), side(5, -1), side(1, -1), Z,
      echo_elem("BODY    ", 5, ") b"), material(2), side(6, -1), side(1, -1), Z,
      echo_elem("MODULE  ", 6, ") m"), material(3), side(7, -1), ref("BODY    ", 4), ref("BODY    ", 5), Z,
      echo_elem("MODULE  ", 7), material(0),
  });
  EXPECT_NE(r.out.find(bodies), std::string::npos) << r.out;
}

// The echo is a geometry file: read again, it gives the same geometry and
// the same text, for a file with includes, clones, transformed modules and
// fixed surfaces.
TEST(GeominRoundTrip, EchoReadsBackToItself) {
  ScratchDir dir("roundtrip");
  dir.write("lens.geo", lines({"Lens part", "  second title line", Z,
                               elem("SURFACE ", 1, ") front"), indices(1, 1, 1, 0, -1), value("Z-SHIFT=", "-1.5"), Z,
                               elem("SURFACE ", 2, ") back"), indices(1, 1, 1, 0, -1), value("Z-SHIFT=", "1.5"), Z,
                               elem("BODY    ", 1, ") lens"), material(2), side(1, -1), side(2, -1), Z, END}));
  const std::string file = lines({
      "Round trip", Z,
      elem("SURFACE*", 1, ") floor, fixed"), indices(0, 0, 0, 1, 0), value("Z-SHIFT=", "2.0", 1), Z,
      elem("SURFACE ", 2, ") cylinder"), indices(1, 1, 0, 0, -1), value("X-SCALE=", "4.0"),
      value("Y-SCALE=", "4.0"), value("  OMEGA=", "30.0"), Z,
      elem("SURFACE ", 3, ") top"), indices(0, 0, 0, 1, -1), value("Z-SCALE=", "8.0"), Z,
      "INCLUDE ", "   FILE=(lens.geo    )", Z,
      elem("BODY    ", 4, ") tube"), material(1), side(2, -1), side(1, 1), side(3, -1), Z,
      elem("MODULE  ", 5, ") holder"), material(3), side(2, -1), side(1, 1), side(3, -1),
      ref("BODY    ", 4), O, value("X-SHIFT=", "10.0"), value("    PHI=", "3.141592653589793", 0, ") RAD   "), Z,
      elem("CLONE   ", 6, ") second holder"), ref("MODULE  ", 5), O, value("Y-SHIFT=", "20.0"), Z,
      elem("SURFACE ", 9, ") big box"), indices(1, 1, 1, 0, -1), value("X-SCALE=", "100.0"),
      value("Y-SCALE=", "100.0"), value("Z-SCALE=", "100.0"), Z,
      elem("MODULE  ", 7, ") world"), material(0), side(9, -1), ref("MODULE  ", 5), ref("MODULE  ", 6), Z,
      END,
  });
  GeoRun first = run_geomin(file, {0.0}, 1);
  ASSERT_FALSE(first.stopped) << first.out;
  // Reading the echo with the default parameters must work, since resolved parameter values are
  // echoed with negative indices.
  GeoRun second = run_geomin(first.out);
  ASSERT_FALSE(second.stopped) << second.out;
  // Equal text means the echo of the echo is unchanged: clones and includes already appear as
  // comments and plain elements.
  EXPECT_EQ(first.out, second.out);
  // Setting GEO_DUMP prints the first echo for inspection; the test itself does not depend on it.
  if (std::getenv("GEO_DUMP")) std::cout << first.out;
  ASSERT_EQ(first.q.nsurf, second.q.nsurf);
  ASSERT_EQ(first.q.nbody, second.q.nbody);
  // Surfaces and elements are compared by number, which relies on both readings numbering them in
  // the same order.
  for (int s = 1; s <= first.q.nsurf; ++s) {
    const geometry::Surface &a = first.q.surf[s], &b = second.q.surf[s];
    const double x[10] = {a.AXX, a.AXY, a.AXZ, a.AYY, a.AYZ, a.AZZ, a.AX, a.AY, a.AZ, a.A0};
    const double y[10] = {b.AXX, b.AXY, b.AXZ, b.AYY, b.AYZ, b.AZZ, b.AX, b.AY, b.AZ, b.A0};
    // Coefficients are compared with a relative tolerance, since printed values may differ in the
    // last digits from the computed ones.
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(x[k], y[k], 1e-14 * (1 + std::fabs(x[k]))) << s << " " << k;
    EXPECT_EQ(a.plane, b.plane);
    EXPECT_EQ(a.fixed, b.fixed) << s;
  }
  for (int e = 1; e <= first.q.nbody; ++e) {
    const geometry::Element &a = first.q.body[e], &b = second.q.body[e];
    EXPECT_EQ(a.KBOMO, b.KBOMO);
    EXPECT_EQ(a.MAT, b.MAT);
    EXPECT_EQ(a.KMOTH, b.KMOTH);
    EXPECT_EQ(a.KSURF, b.KSURF) << e;
    EXPECT_EQ(a.KFLAG, b.KFLAG) << e;
    EXPECT_EQ(a.KBODY, b.KBODY);
    EXPECT_EQ(a.KDGHT, b.KDGHT);
  }
  // The fixed surface and the clone are still counted once, so the comparison above covered them.
  EXPECT_EQ(first.q.nfixed, 1);
  EXPECT_EQ(first.q.nclone, 1);
}

}  // namespace
