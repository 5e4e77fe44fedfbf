// The geometry section: default geometry, quadric file, "geomin.out", the
// voxel lines and the number of materials, with every console line.
#include "geometry/inigeo.h"

#include <gtest/gtest.h>

#include "geomin_testing.h"

namespace {

using namespace geotest;

// The header line that must open the section; the console echoes it after a row of 60 '>' signs,
// and a wrong header is reported against this exact text.
const std::string kHead = "[SECTION TALVORN+DUSKEL v.2009-06-15]";

// Builds the section as inigeo reads it: a comment line, the header, the quadric file line, the
// voxel line ("-" by default), two further lines, the end mark, then a line that lies past the
// section.
std::string section(const std::string& line1, const std::string& vox = "-") {
  return lines({"# geometry", kHead, line1, vox, "1", "2", "[END OF GEO SECTION]", "next"});
}

// Cuts or pads to 80 characters, the width in which the error messages show the line found
// instead.
std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// A blank, then the 80-character name field.
std::string field(const std::string& name) {
  // Gives 81 characters: a blank, then the name padded to 80 (a longer name is cut).
  std::string r(1, ' ');
  r.append(name);
  r.resize(81, ' ');
  return r;
}

struct SectionRun {
  int nmat = -1;
  bool stopped = false;
  std::string stop_text;  // the text of a stop that has one (an input error)
  std::string console;
  geometry::QuadricGeometry q;
  // Filled only when run_section uses the program's own voxel reader.
  geometry::VoxelGrid vox;
};

// Reads the section with the voxel reader `vox`, or with the program's own
// (inivox into r.vox) when none is given.
SectionRun run_section(const std::string& input, const geometry::VoxelSectionReader& vox = {}, int maxmat = 50) {
  // The section text is the in-memory input that SectionInput reads; everything printed on
  // standard output is captured as the console text.
  auto io = platform::Io::memory(input);
  sections::SectionInput in(*io);
  SectionRun r;
  try {
    // An empty reader (the default {}) picks the overload that reads the voxel lines into r.vox; a
    // non-empty one is called in its place.
    r.nmat = vox ? geometry::inigeo(in, r.q, vox, maxmat) : geometry::inigeo(in, r.q, r.vox, maxmat);
  } catch (const platform::Stop& s) {
    r.stopped = true;
    // A stop without text, such as "no geometry defined", leaves stop_text empty.
    if (s.has_text) r.stop_text = s.text;
  }
  r.console = io->captured(platform::kStdout);
  // Only a normal return must close its files; channels 7 to 17 are checked, while a stop may
  // leave them open.
  if (!r.stopped) {
    for (int u = 7; u <= 17; ++u) EXPECT_FALSE(io->is_open(u)) << "channel " << u << " left open";
  }
  return r;
}

// One surface bounds BODY 1 (material 1, side -1) and BODY 2 (material 3, side +1); MODULE 3
// (material 2) holds both, so three distinct materials are referenced.
const std::string kThree = lines({"three materials", Z, elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z,
                                  elem("BODY    ", 1), material(1), side(1, -1), Z,
                                  elem("BODY    ", 2), material(3), side(1, 1), Z,
                                  elem("MODULE  ", 3), material(2), ref("BODY    ", 1), ref("BODY    ", 2), Z, END});

TEST(Inigeo, QuadricFileNamedWithACommentGivesItsMaterials) {
  ScratchDir dir("inigeo_ok");
  dir.write("three.geo", kThree);
  // Only the first word after the leading blanks names the file; the console shows that name alone
  // in its 80-column field.
  SectionRun r = run_section(section("   three.geo   the rest is comment"));
  ASSERT_FALSE(r.stopped) << r.console;
  EXPECT_EQ(r.nmat, 3);
  EXPECT_TRUE(r.q.quadrics_present);
  EXPECT_EQ(r.console, lines({"", std::string(60, '>'), kHead, "", ">>>> Initializing quadric geometry >>>>",
                              "Opening quadric geometry file:", field("three.geo"), "Now calling TALVORN...", "",
                              "", ">>>> Quadric geometry initialization finished >>>>", "",
                              "No voxels file defined, using quadrics only.", "",
                              "No. of materials referenced in the geometry:", " 3", "",
                              ">>>> Geometry initialization finished >>>>"}));
  const std::string out = dir.read("geomin.out");
  EXPECT_TRUE(out.starts_with("three materials\n" + Z + "\n"));
  EXPECT_TRUE(out.ends_with("************  The end.\n"));
  // The default file is written only when the quadric line is "-".
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "default.tmp.geo"));

  // A second run in the same folder writes geomin.out over the first.
  dir.write("three.geo", lines({"other", Z, elem("BODY    ", 1), material(1), Z, END}));
  SectionRun again = run_section(section("three.geo"));
  EXPECT_EQ(again.nmat, 1);
  EXPECT_TRUE(dir.read("geomin.out").starts_with("other\n"));
}

TEST(Inigeo, DashWritesTheDefaultGeometryAndFindsNoMaterial) {
  ScratchDir dir("inigeo_dash");
  // A longer file already in place: equality with the golden file below shows it is rewritten from
  // its start and cut to the new length.
  dir.write("default.tmp.geo", std::string(5000, 'x'));  // written over from its start
  SectionRun r = run_section(section("-"));
  // No quadric file gives 0 materials, which stops with "no geometry defined" after the count is
  // printed.
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.q.quadrics_present);
  std::ifstream f(std::string(VORLANE_TEST_DATA) + "/geometry/default.tmp.geo", std::ios::binary);
  std::stringstream want;
  want << f.rdbuf();
  EXPECT_EQ(dir.read("default.tmp.geo"), want.str());
  EXPECT_EQ(r.console,
            lines({"", std::string(60, '>'), kHead, "", ">>>> Initializing quadric geometry >>>>",
                   "(No quadrics; an empty quadric geometry will be automatically created in file default.tmp.geo)",
                   "Now calling TALVORN...", "", "", ">>>> Quadric geometry initialization finished >>>>", "",
                   "No voxels file defined, using quadrics only.", "", "No. of materials referenced in the geometry:",
                   " 0", "inigeo:ERROR: no geometry defined."}));
  expect_golden(dir.read("geomin.out"), "default.geomin.out");
}

TEST(Inigeo, VoxelMaterialsCountAndTooManyMaterialsAreRefused) {
  ScratchDir dir("inigeo_vox");
  dir.write("three.geo", kThree);
  int seen_body_mat = -1;
  // Records the material of body[2] (3 in kThree), which proves the quadric geometry is read
  // before the voxel reader runs, then consumes three lines.
  auto vox5 = [&](sections::SectionInput& in, const geometry::QuadricGeometry& q) {
    seen_body_mat = q.body[2].MAT;
    in.next();
    in.next();
    in.next();
    // This count, not the 3 quadric materials, becomes inigeo's result.
    return 5;
  };
  SectionRun r = run_section(section("three.geo", "vox.dat"), vox5);
  EXPECT_FALSE(r.stopped) << r.console;
  EXPECT_EQ(r.nmat, 5);
  EXPECT_EQ(seen_body_mat, 3) << "the voxel reader sees the quadric geometry";

  // A MAXMAT of 2 is below the 3 materials, so the count " 3" is printed and then the run stops.
  SectionRun over = run_section(section("three.geo"), {}, 2);
  EXPECT_TRUE(over.stopped);
  EXPECT_TRUE(over.console.ends_with(" 3\ninigeo:ERROR: too many materials; enlarge MAXMAT in the program's source "
                                     "and rebuild it\n"))
      << over.console;
}

TEST(Inigeo, UnopenableFilesAndGeometryErrors) {
  ScratchDir dir("inigeo_err");
  // The name is echoed in its field before the open fails; the message carries the system's error
  // text.
  SectionRun missing = run_section(section("nosuch.geo"));
  EXPECT_TRUE(missing.stopped);
  EXPECT_TRUE(missing.console.ends_with(field("nosuch.geo").append(
      "\ninigeo:ERROR: unable to open quadrics file nosuch.geo: No such file or directory\n")));

  dir.write("three.geo", kThree);
  // A folder named geomin.out makes the output file unopenable; it is removed afterwards so later
  // runs in this folder can write the file.
  std::filesystem::create_directory(dir.path() / "geomin.out");
  SectionRun noout = run_section(section("three.geo"));
  EXPECT_TRUE(noout.stopped);
  EXPECT_TRUE(noout.console.ends_with("Now calling TALVORN...\n\ninigeo:ERROR: unable to open geomin output file "
                                         "geomin.out: Is a directory\n"))
      << noout.console;
  std::filesystem::remove(dir.path() / "geomin.out");

  // The input holds only the wrong header; the found line is shown padded to 80 columns.
  SectionRun header = run_section("[SECTION TALVORN v.2009]\n");
  EXPECT_TRUE(header.stopped);
  EXPECT_TRUE(header.console.ends_with("inigeo:ERROR: incorrect section header;\n"
                                       "  expecting to find: [SECTION TALVORN+DUSKEL v.2009-06-15]\n"
                                       "  found instead:     " + pad80("[SECTION TALVORN v.2009]") + "\n"));

  // The line where "[END OF GEO SECTION]" should be is a comment, so the end-mark check fails.
  SectionRun endmark = run_section(lines({kHead, "three.geo", "-", "1", "2", "# not the end mark"}));
  EXPECT_TRUE(endmark.stopped);
  EXPECT_TRUE(endmark.console.ends_with("inigeo:ERROR: End-Of-Section mark not found\n"
                                        "  expecting to find: [END OF GEO SECTION]\n"
                                        "  found instead:     " + pad80("# not the end mark") + "\n"));
}

// An error inside the geometry file: geomin.out ends with GEOMIN's message
// after the echo so far, as it always did; the console names the file, says
// that geomin.out holds the details and repeats the message (without its
// blank lines and trailing blanks), read while the file is read (with the
// offending record) or after END (several lines).
TEST(Inigeo, GeometryFileErrorIsToldOnTheConsole) {
  ScratchDir dir("inigeo_geoerr");
  struct Case {
    const char* what;
    std::string file;
    std::string geomin_end;  // how geomin.out ends
    std::string console;     // the console lines after "Now calling TALVORN..." and its blank line
  };
  // The console's first line for any error found by GEOMIN; the cases append the repeated message.
  const std::string told = "inigeo:ERROR: the quadric geometry file bad.geo has an error (geomin.out holds the details):\n";
  const Case cases[] = {
      {"unknown keyword", lines({"t", Z, "BOGUS   (   1)  a comment", END}),
       "BOGUS   (   1)  a comment\n*** What do you mean?\n", told + "BOGUS   (   1)  a comment\n*** What do you mean?\n"},
      {"error found after END",
       lines({"t", Z, elem("SURFACE ", 1), indices(1, 1, 1, 0, -1), Z, elem("BODY    ", 1), material(1), side(1, -1),
              Z, elem("MODULE  ", 2), material(0), side(1, 1), ref("BODY    ", 1), Z, END}),
       "\n\n*** ERROR: the SURFACE (   1), which limits BODY (   1) and MODULE (   2),\n"
       "           has inconsistent side pointers.\n",
       told + "*** ERROR: the SURFACE (   1), which limits BODY (   1) and MODULE (   2),\n"
              "           has inconsistent side pointers.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("bad.geo", c.file);
    // The file name is followed by a comment, as in the first test.
    SectionRun bad = run_section(section("bad.geo   the file"));
    EXPECT_TRUE(bad.stopped);
    EXPECT_TRUE(bad.console.ends_with("Now calling TALVORN...\n\n" + c.console)) << bad.console;
    // geomin.out ends with GEOMIN's own message, blank lines included.
    EXPECT_TRUE(dir.read("geomin.out").ends_with(c.geomin_end)) << dir.read("geomin.out");
  }
  // An unreadable number is the record layer's input error, which names
  // the file itself.
  dir.write("bad.geo", lines({"t", Z, elem("SURFACE ", 1), "INDICES=( x, 1, 1, 0,-1)", Z, END}));
  // Record 4 is the INDICES line: "t" is 1, Z is 2, the SURFACE line is 3.
  SectionRun input = run_section(section("bad.geo"));
  EXPECT_TRUE(input.stopped);
  // inigeo adds no line of its own here; the message travels in the stop's text instead.
  EXPECT_TRUE(input.console.ends_with("Now calling TALVORN...\n\n")) << input.console;
  EXPECT_EQ(input.stop_text, "Input error: bad.geo, record 4: INDICES=( x, 1, 1, 0,-1)");
}

}  // namespace
