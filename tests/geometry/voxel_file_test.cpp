// The voxel lines of the geometry section and the voxel file: the echo of
// a good file, what is stored per voxel, every error text, and the section
// reader with and without quadrics.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "geometry/inigeo.h"
#include "geometry/inivox.h"
#include "geomin_testing.h"

namespace {

using geotest::lines;
using geotest::ScratchDir;

// The exact header and end-mark lines the reader expects; the error cases build their expected
// console text from these two strings, so the two must match the reader's literals character for
// character.
const std::string kVoxHeader = "[SECTION VOXELS HEADER v.2008-04-13]";
const std::string kVoxEnd = "[END OF VXH SECTION]";

// Returns exactly n characters: a shorter string is filled with blanks on the right and a longer
// one is cut, e.g. pad("ab", 4) gives "ab  ". The tests use it to match fixed-width echoes: 500
// for a quoted file line, 80 for the stored file name and 31 for the echoed name.
std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Reads a file from the voxel test data tree whole and in binary mode, so its line ends and blank
// lines reach the reader unchanged.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VORLANE_TEST_DATA) + "/geometry/voxel/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Elements with the given materials (element e has mats[e-1]); only the
// materials and the quadrics-present flag matter to inivox.
geometry::QuadricGeometry elements(const std::vector<int>& mats, bool present = true) {
  // Body entries are 1-based and index 0 stays default, so n materials give n+1 entries; e.g. {2,
  // 1, 0} sets body[1].MAT = 2, body[2].MAT = 1 and body[3].MAT = 0.
  geometry::QuadricGeometry q;
  q.nbody = static_cast<int>(mats.size());
  q.body.resize(mats.size() + 1);
  for (std::size_t e = 0; e < mats.size(); ++e) q.body[e + 1].MAT = mats[e];
  q.quadrics_present = present;
  return q;
}

// Holds everything a test checks after one inivox call. nmat starts at -1, so a stop before inivox
// returns leaves the count visibly unset.
struct VoxRun {
  int nmat = -1;
  bool stopped = false;
  bool stop_text = false;  // the stop carried its own text (the record layer's input error)
  std::string console;
  std::string next_line;  // the section line read after inivox returned
  geometry::VoxelGrid g;
};

// Runs inivox on the three section lines (and a sentinel line after them).
VoxRun run_inivox(const std::string& name_line, const std::string& mat_line, const std::string& gran_line,
                  const geometry::QuadricGeometry& q) {
  // The sentinel after the three section lines lets a test check that inivox consumed exactly
  // three lines, no more and no fewer.
  auto io = platform::Io::memory(lines({name_line, mat_line, gran_line, "[END OF GEO SECTION]"}));
  sections::SectionInput in(*io);
  VoxRun r;
  try {
    r.nmat = geometry::inivox(in, q, r.g);
    const std::string& l = in.next();
    // Trailing blanks are stripped so the comparison does not depend on padding. For an all-blank
    // line find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an empty string.
    r.next_line = l.substr(0, l.find_last_not_of(' ') + 1);
  } catch (const platform::Stop& s) {
    // A Stop is how the reader ends the run on an error. has_text tells the record layer's own
    // input error apart from a reader message printed on the console.
    r.stopped = true;
    r.stop_text = s.has_text;
  }
  // The console is captured in both outcomes, so the error cases can match its tail.
  r.console = io->captured(platform::kStdout);
  if (!r.stopped) {
    // Channels 7 to 17 are checked only after a successful read: a good run must leave none of
    // them open. Nothing is checked about channels after a stop.
    for (int u = 7; u <= 17; ++u) EXPECT_FALSE(io->is_open(u)) << "channel " << u << " left open";
  }
  return r;
}

// The banner and notice that open every run with a voxel file; the expected echo is a blank line
// followed by these lines.
const std::vector<std::string> kNotice = {">>>> Initializing voxelized geometry >>>>",
                                          "NOTICE: when voxels are active, some tallies may not yield",
                                          "  correct values if evaluated inside the voxelized region",
                                          "  (e.g. fluence, cylindrical and spherical dose distrib).",
                                          "  Read supplied documentation for more info."};

// Every line gets a "\n", the last one included, which matches console output line for line.
std::string join(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\n";
  return s;
}

TEST(Inivox, HandWrittenFileIsEchoedAndStored) {
  ScratchDir dir("vox_good");
  dir.write("small.vox", fixture("small.vox"));
  // Only the first word of each section line is used and the rest is comment. elements({2, 1, 0})
  // puts the transparent material 1 in body 2 only, which is what the "found in body" line and
  // transparent_body == 2 check.
  VoxRun r = run_inivox("  small.vox   the rest is comment", "1   transparent material", "5 granularity",
                        elements({2, 1, 0}));
  ASSERT_FALSE(r.stopped) << r.console;
  std::vector<std::string> want = {""};
  want.insert(want.end(), kNotice.begin(), kNotice.end());
  for (const char* l : {"",
                        ">>>> Reading voxels file >>>>",
                        "Opening file:",
                        " small.vox                     ",
                        "No. of voxels in x,y,z and total:",
                        " 2 2 2 8",
                        "Voxel dimensions in x,y,z (cm):",
                        "  1.00000E+00  2.00000E+00  5.00000E-01",
                        "Voxels volume (cm^3):",
                        "  1.00000E+00",
                        "Size of voxels bounding box, VBB (cm):",
                        "  2.00000E+00  4.00000E+00  1.00000E+00",
                        "Material ID expected in column:",
                        " 3",
                        "Mass density expected in column:",
                        " 2",
                        "Expecting blank lines to separate y,z-cycles",
                        "Now loading mat and dens for each voxel...",
                        "Done. 22 lines processed.",
                        "Quadric material transparent to voxels:",
                        " 1",
                        "Searching for bodies containing the transparent material...",
                        "  found in body no. (TALVORN internal coding): 2",
                        "Voxel scan granularity:",
                        " 5",
                        "",
                        ">>>> Voxelized geometry initialization finished >>>>"}) {
    want.push_back(l);
  }
  // The whole console is compared exactly, so any change to the wording or number format of the
  // echo must be mirrored in want.
  EXPECT_EQ(r.console, join(want));
  EXPECT_EQ(r.next_line, "[END OF GEO SECTION]");
  // The count equals 3, the largest value stored in g.mat below.
  EXPECT_EQ(r.nmat, 3);

  const geometry::VoxelGrid& g = r.g;
  EXPECT_EQ(g.nx, 2);
  EXPECT_EQ(g.ny, 2);
  EXPECT_EQ(g.nz, 2);
  // nxy is nx * ny = 2 * 2 = 4, the stride of one z-layer.
  EXPECT_EQ(g.nxy, 4);
  EXPECT_EQ(g.nvox(), 8);
  EXPECT_EQ(g.dy, 2.0);
  // idz is the inverse side: the echo gives dz = 0.5, and 1 / 0.5 = 2.
  EXPECT_EQ(g.idz, 2.0);
  // The bounding box is count times side on each axis; for y that is 2 * 2.0 = 4.0, matching the
  // echoed VBB line.
  EXPECT_EQ(g.VBB[1], 4.0);
  EXPECT_EQ(g.transparent_body, 2);
  EXPECT_EQ(g.transparent_mat, 1);
  EXPECT_EQ(g.granularity, 5);
  EXPECT_EQ(g.cur, 0);
  EXPECT_EQ(g.walk.U, 2.0) << "the walk's saved direction is reset";
  // The stored name is the first word of the name line, padded to 80 characters.
  EXPECT_EQ(geotest::split(g.file_name)[0], pad("small.vox", 80));
  // Materials: the integer part of value + 0.1 (2.95 reads as 3).
  EXPECT_EQ(g.mat, (std::vector<int>{0, 1, 3, 1, 2, 1, 1, 1, 3}));
  // These vectors are 1-based like g.mat, whose index 0 holds 0. idens is 1 / dens, so idens[2] =
  // 2.0 means a density of 0.5.
  EXPECT_EQ(g.dens[3], 1.5f);
  EXPECT_EQ(g.idens[2], 2.0f);
  // Density 0 is stored as 1e-30 with inverse 1e30.
  EXPECT_EQ(g.dens[4], 1.0e-30f);
  // FLOAT_EQ is used here because the float inverse of 1e-30f need not come out exactly equal to
  // 1e30f.
  EXPECT_FLOAT_EQ(g.idens[4], 1.0e30f);
}

TEST(Inivox, BlankLineLayoutsAndSeparators) {
  ScratchDir dir("vox_layouts");
  dir.write("flat.vox", fixture("flat.vox"));
  dir.write("row.vox", fixture("row.vox"));
  // Blank lines on with one layer: single blanks between rows, none after the last.
  VoxRun flat = run_inivox("flat.vox", "1", "2", elements({1}));
  ASSERT_FALSE(flat.stopped) << flat.console;
  // The "Done" count covers every line read from the file, header and blank lines included, not
  // only the voxel rows.
  EXPECT_NE(flat.console.find("Done. 12 lines processed.\n"), std::string::npos) << flat.console;
  EXPECT_EQ(flat.g.mat, (std::vector<int>{0, 1, 2, 2, 1}));
  // Commas as separators, blank lines off.
  VoxRun row = run_inivox("row.vox", "1", "1000", elements({1}));
  ASSERT_FALSE(row.stopped) << row.console;
  EXPECT_NE(row.console.find("NOT expecting blank lines to separate y,z-cycles\n"), std::string::npos);
  // nmat is 5 even though the only element holds material 1, so the count reflects the voxel
  // materials.
  EXPECT_EQ(row.nmat, 5);
  EXPECT_EQ(row.g.dens[3], 0.9f);
  EXPECT_EQ(row.g.granularity, 1000);
}

// A voxel file built from its parts, for the error cases.
struct VoxText {
  // The defaults describe a valid 2 x 1 x 1 file without blank separators, so each error case
  // changes one part.
  std::string header = "[SECTION VOXELS HEADER v.2008-04-13]";
  std::string counts = "2 1 1";
  std::string sides = "1 1 1";
  std::string matcol = "1";
  std::string denscol = "2";
  std::string blanks = "0";
  std::string end = "[END OF VXH SECTION]";
  std::vector<std::string> data = {"1 1.0", "2 1.0"};
  std::string raw;  // when set, the whole file
  std::string str() const {
    if (!raw.empty()) return raw;
    std::string s = lines({"# comment", header, counts, sides, matcol, denscol, blanks, end});
    for (const auto& l : data) s += l + "\n";
    return s;
  }
};

TEST(Readvox, EveryErrorStopsWithItsText) {
  struct Case {
    const char* what;
    VoxText file;
    std::string tail;  // the end of the console output
  };
  // Builds a default file and lets the lambda change only what a case needs, so each case states
  // just its difference.
  auto with = [](auto f) {
    VoxText t;
    f(t);
    return t;
  };
  const std::vector<Case> cases = {
      {"wrong header", with([](VoxText& t) { t.header = "[SECTION VOXELS v.2008-04-13]"; }),
       "readvox:ERROR: incorrect section header;\n  expecting to find: " + kVoxHeader + "\n  found instead:     " +
           pad("[SECTION VOXELS v.2008-04-13]", 500) + "\n"},
      {"a count of 0", with([](VoxText& t) { t.counts = "2 0 1"; }),
       "No. of voxels in x,y,z and total:\nreadvox:ERROR: no. voxels must be >0.\n"},
      {"3000^3 voxels: total without integer overflow",
       with([](VoxText& t) { t.counts = "3000 3000 3000"; }),
       " 3000 3000 3000 27000000000\nreadvox:ERROR: Too many voxels, increase MAXVOX and recompile. The grid has "
       "27000000000 voxels; MAXVOX, the limit set in the program's source, is 10000000.\n"},
      {"largest counts", with([](VoxText& t) { t.counts = "2147483647 2147483647 1"; }),
       " 2147483647 2147483647 1 4611686014132420608\nreadvox:ERROR: Too many voxels, increase MAXVOX and "
       "recompile. The grid has 4611686014132420608 voxels; MAXVOX, the limit set in the program's source, is 10000000.\n"},
      {"one voxel past MAXVOX", with([](VoxText& t) { t.counts = "10000001 1 1"; }),
       " 10000001 1 1 10000001\nreadvox:ERROR: Too many voxels, increase MAXVOX and recompile. The grid has "
       "10000001 voxels; MAXVOX, the limit set in the program's source, is 10000000.\n"},
      {"side below 1e-6 cm", with([](VoxText& t) { t.sides = "1 1e-7 1"; }),
       "  1.00000E+00  1.00000E-07  1.00000E+00\nreadvox:ERROR: voxel side too small, tracking algorithm\n"
       "  requires voxel sides to be larger than (cm): 1.00000E-06\n"},
      {"box side above 1e5 cm", with([](VoxText& t) { t.sides = "60000 1 1"; }),
       "Size of voxels bounding box, VBB (cm):\n  1.20000E+05  1.00000E+00  1.00000E+00\n"
       "readvox:ERROR: VBB too large.\n"},
      {"material column 0", with([](VoxText& t) { t.matcol = "0"; }),
       "Mass density expected in column:\n 2\nreadvox:ERROR: column numbers must be between 1 and 20\n"},
      {"density column 21", with([](VoxText& t) { t.denscol = "21"; }),
       " 21\nreadvox:ERROR: column numbers must be between 1 and 20\n"},
      {"end mark missing", with([](VoxText& t) { t.end = "1 1.0"; }),
       "readvox ERROR: End-Of-Section mark not found\n  expecting to find: " + kVoxEnd +
           "\n  found instead:     " + pad("1 1.0", 500) + "\n"},
      {"material 0.85 reads as 0", with([](VoxText& t) { t.data = {"1 1.0", "0.85 1.0"}; }),
       "Now loading mat and dens for each voxel...\nreadvox:ERROR: invalid material or density at line 10\n"
       "  Line contents:\n" +
           pad("0.85 1.0", 500) + "\n"},
      {"negative density", with([](VoxText& t) { t.data = {"1 -0.5", "1 1"}; }),
       "readvox:ERROR: invalid material or density at line 9\n  Line contents:\n" + pad("1 -0.5", 500) + "\n"},
      {"too few numbers", with([](VoxText& t) { t.data = {"1", "1 1"}; }),
       "readvox:ERROR: invalid material or density at line 9\n  Line contents:\n" + pad("1", 500) + "\n"},
      {"unreadable number", with([](VoxText& t) { t.data = {"one 1.0", "1 1"}; }),
       "readvox:ERROR: invalid material or density at line 9\n  Line contents:\n" + pad("one 1.0", 500) + "\n"},
      {"material beyond the integer range", with([](VoxText& t) { t.data = {"1e12 1.0", "1 1"}; }),
       "readvox:ERROR: invalid material or density at line 9\n  Line contents:\n" + pad("1e12 1.0", 500) + "\n"},
      {"comments counted in the line number",
       with([](VoxText& t) { t.data = {"# c", "1 1.0", "# c", "# c", "-1 1.0"}; }),
       "readvox:ERROR: invalid material or density at line 13\n  Line contents:\n" + pad("-1 1.0", 500) + "\n"},
      {"file ends among the data", with([](VoxText& t) { t.data = {"1 1.0"}; }),
       "getvoxline:ERROR: unable to read vox file at line:\n10\n  bad.vox: the file ends before that line\n"},
      {"file ends in the header", with([](VoxText& t) { t.raw = lines({"# c", kVoxHeader, "2 1 1"}); }),
       "No. of voxels in x,y,z and total:\n 2 1 1 2\nVoxel dimensions in x,y,z (cm):\n"
       "getvoxline:ERROR: unable to read vox file at line:\n4\n  bad.vox: the file ends before that line\n"},
      {"file holds only comments", with([](VoxText& t) { t.raw = lines({"# c", "# d"}); }),
       "getvoxline:ERROR: unable to read vox file at line:\n3\n  bad.vox: the file ends before that line\n"},
      {"blank separator missing", with([](VoxText& t) {
         t.counts = "1 2 1";
         t.blanks = "1";
         t.data = {"1 1.0", "1 1.0"};
       }),
       "readvox:ERROR: Line should be blank, line 10\n"},
      {"only one blank between layers", with([](VoxText& t) {
         t.counts = "1 1 2";
         t.blanks = "1";
         t.data = {"1 1.0", "", "1 1.0"};
       }),
       "readvox:ERROR: Line should be blank, line 11\n"},
  };
  for (const Case& c : cases) {
    // Each case writes its own bad.vox in a fresh directory, and the end-of-file messages name
    // that file.
    ScratchDir dir("vox_err");
    dir.write("bad.vox", c.file.str());
    VoxRun r = run_inivox("bad.vox", "1", "2", elements({1}));
    EXPECT_TRUE(r.stopped) << c.what;
    // Every case here is an error the reader prints itself, so the stop carries no text of its
    // own.
    EXPECT_FALSE(r.stop_text) << c.what;
    // Only the tail is matched, because the echo before the error differs from case to case.
    EXPECT_TRUE(r.console.ends_with(c.tail)) << c.what << "\n" << r.console;
  }

  // Two blank lines between layers are accepted, comments among them too.
  ScratchDir dir("vox_two_blanks");
  // The accepted counterpart of the last error case: two blanks between layers, with a comment
  // line among them.
  VoxText ok;
  ok.counts = "1 1 2";
  ok.blanks = "1";
  ok.data = {"1 1.0", "", "# between layers", "", "1 1.0"};
  dir.write("ok.vox", ok.str());
  VoxRun r = run_inivox("ok.vox", "1", "2", elements({1}));
  EXPECT_FALSE(r.stopped) << r.console;
}

TEST(Readvox, UnopenableFileUnreadableHeaderAndLongName) {
  ScratchDir dir("vox_open");
  // No file is written, so the open fails and the message appends the system's reason.
  VoxRun missing = run_inivox("nosuch.vox", "1", "2", elements({1}));
  EXPECT_TRUE(missing.stopped);
  // The echoed name has a leading blank and is padded to 31 characters.
  EXPECT_TRUE(missing.console.ends_with("Opening file:\n" + pad(" nosuch.vox", 31) +
                                        "\nreadvox:ERROR: unable to open voxels file nosuch.vox: No such file or directory\n"))
      << missing.console;

  // A header value that cannot be read is the record layer's input error.
  VoxText bad;
  // A count that is not a number fails in the record layer, so the stop carries text, unlike the
  // reader's errors above.
  bad.counts = "two 1 1";
  dir.write("bad.vox", bad.str());
  VoxRun unreadable = run_inivox("bad.vox", "1", "2", elements({1}));
  EXPECT_TRUE(unreadable.stopped);
  EXPECT_TRUE(unreadable.stop_text);

  // A name longer than 30 characters is echoed cut to 30 but opened whole.
  const std::string name = "a_voxel_file_with_a_rather_long_name.vox";
  // The name is 40 characters long. The open succeeds, so the whole name reached it, while the
  // echo below shows only the first 30.
  dir.write(name, VoxText{}.str());
  VoxRun longname = run_inivox(name, "1", "2", elements({1}));
  EXPECT_FALSE(longname.stopped) << longname.console;
  EXPECT_NE(longname.console.find("Opening file:\n " + name.substr(0, 30) + "\n"), std::string::npos);
}

TEST(Inivox, SectionLinesWithAndWithoutQuadrics) {
  ScratchDir dir("vox_section");
  dir.write("v.vox", VoxText{}.str());

  // "-": no voxels; the two following lines are consumed unread.
  VoxRun none = run_inivox("-  no voxels", "not a number", "nor this", elements({1}));
  // "-" means no voxels: nmat is 0 and transparent_body is -1. The two lines that would not parse
  // are skipped unread, leaving the sentinel next.
  ASSERT_FALSE(none.stopped);
  EXPECT_EQ(none.nmat, 0);
  EXPECT_EQ(none.g.transparent_body, -1);
  EXPECT_EQ(none.console, "\nNo voxels file defined, using quadrics only.\n");
  EXPECT_EQ(none.next_line, "[END OF GEO SECTION]");

  struct Case {
    const char* what;
    std::vector<int> mats;
    std::string mat_line, gran_line;
    std::string tail;  // "" = accepted
  };
  // {1, 2} holds material 3 in no body, while {2, 1, 2} holds material 2 in bodies 1 and 3; either
  // way there must be exactly one such body. Granularity must lie within 2 to 1000.
  const std::vector<Case> cases = {
      {"transparent material 0", {1}, "0", "2", " 0\ninivox:ERROR: transparent mat must be >0.\n"},
      {"held by no element", {1, 2}, "3", "2",
       "Searching for bodies containing the transparent material...\n"
       "inivox:ERROR: there must be one and only one such body.\n"},
      {"held by two elements", {2, 1, 2}, "2", "2",
       "  found in body no. (TALVORN internal coding): 1\n  found in body no. (TALVORN internal coding): 3\n"
       "inivox:ERROR: there must be one and only one such body.\n"},
      {"granularity 1", {1}, "1", "1", "Voxel scan granularity:\n 1\ninivox:ERROR: granularity must be between 2 and 1000\n"},
      {"granularity 1001", {1}, "1", "1001", " 1001\ninivox:ERROR: granularity must be between 2 and 1000\n"},
      {"granularity 2", {1}, "1", "2  comment", ""},
  };
  for (const Case& c : cases) {
    // All cases reuse the valid v.vox written once above; only the element materials and the two
    // section lines vary.
    VoxRun r = run_inivox("v.vox", c.mat_line, c.gran_line, elements(c.mats));
    if (c.tail.empty()) {
      EXPECT_FALSE(r.stopped) << c.what << "\n" << r.console;
    } else {
      EXPECT_TRUE(r.stopped) << c.what;
      EXPECT_TRUE(r.console.ends_with(c.tail)) << c.what << "\n" << r.console;
    }
  }

  // Without quadrics the voxels lie in the vacuum body 1; both lines are ignored.
  VoxRun vac = run_inivox("v.vox", "7", "junk", elements({0, 0}, false));
  // With quadrics absent, both section lines are ignored: transparent body 1, material 0, and
  // granularity 2 whatever the line says.
  ASSERT_FALSE(vac.stopped) << vac.console;
  EXPECT_EQ(vac.g.transparent_body, 1);
  EXPECT_EQ(vac.g.transparent_mat, 0);
  EXPECT_EQ(vac.g.granularity, 2);
  // "10 lines" is the default file: eight header lines and two voxel rows.
  EXPECT_TRUE(vac.console.ends_with("Done. 10 lines processed.\nNo quadrics present, voxels assumed in vacuum.\n\n"
                                    ">>>> Voxelized geometry initialization finished >>>>\n"))
      << vac.console;
  // Without quadrics, body 1 must hold vacuum (material 0); material 3 there stops with an
  // internal-inconsistency error.
  VoxRun wrong = run_inivox("v.vox", "7", "junk", elements({3, 0}, false));
  EXPECT_TRUE(wrong.stopped);
  EXPECT_TRUE(wrong.console.ends_with("inivox:ERROR: internal inconsistency; expecting vacuum, found instead: 3\n"));
}

// The geometry section with the real voxel reader: the number of materials
// is the larger of the quadric and the voxel materials.
TEST(Inivox, GeometrySectionCombinesQuadricAndVoxelMaterials) {
  using geotest::elem;
  using geotest::END;
  using geotest::Z;
  ScratchDir dir("vox_inigeo");
  // The quadric file has bodies of materials 1 and 3 and a module of material 2, so its materials
  // go up to 3. Body 2 alone holds material 3.
  dir.write("three.geo", lines({"three materials", Z, elem("SURFACE ", 1), geotest::indices(1, 1, 1, 0, -1), Z,
                                elem("BODY    ", 1), geotest::material(1), geotest::side(1, -1), Z,
                                elem("BODY    ", 2), geotest::material(3), geotest::side(1, 1), Z,
                                elem("MODULE  ", 3), geotest::material(2), geotest::ref("BODY    ", 1),
                                geotest::ref("BODY    ", 2), Z, END}));
  dir.write("row.vox", fixture("row.vox"));
  const std::string head = "[SECTION TALVORN+DUSKEL v.2009-06-15]";
  struct Case {
    const char* what;
    std::string quad;
    int nmat;
    int tbody;
  };
  for (const Case& c : {Case{"quadrics 1..3, voxels up to 5", "three.geo", 5, 2},
                        Case{"default geometry: voxels in vacuum", "-", 5, 1}}) {
    // Section lines in order: header, quadric file, voxel file, transparent material 3,
    // granularity 4, end mark. With three.geo, material 3 picks body 2; with "-" the voxels lie in
    // vacuum body 1.
    auto io = platform::Io::memory(lines({head, c.quad, "row.vox", "3", "4", "[END OF GEO SECTION]"}));
    sections::SectionInput in(*io);
    geometry::QuadricGeometry q;
    geometry::VoxelGrid g;
    int nmat = -1;
    try {
      nmat = geometry::inigeo(in, q, g, 50);
    } catch (const platform::Stop&) {
      // ADD_FAILURE rather than an ASSERT, so the loop goes on to the other case.
      ADD_FAILURE() << c.what << "\n" << io->captured(platform::kStdout);
    }
    // 5 in both cases: the voxel materials reach 5, above the quadric file's 3.
    EXPECT_EQ(nmat, c.nmat) << c.what;
    EXPECT_EQ(g.transparent_body, c.tbody) << c.what;
    EXPECT_TRUE(io->captured(platform::kStdout).ends_with(
        ">>>> Voxelized geometry initialization finished >>>>\n\nNo. of materials referenced in the geometry:\n 5\n\n"
        ">>>> Geometry initialization finished >>>>\n"))
        << c.what;
  }
}

}  // namespace
