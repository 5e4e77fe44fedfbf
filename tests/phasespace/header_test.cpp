// The IAEA header: the line reader, load_header on hand-written headers and
// their variants, the byte-exact store_header golden file, and load-then-store
// stability.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "phasespace/iaea_header.h"
#include "phsp_test_util.h"

namespace phasespace {
namespace {

using phsp_test::ScratchDir;
using phsp_test::write_file;

// Opens `text` as a header file for reading.
struct LoadedHeader {
  // The header under test. Its file is left open after construction, so a test can read from it or
  // close it and point the header at another file.
  phsp_header h;
  std::ostringstream out;
  // load_header's result: 0 when the header was accepted, -1 when it was refused, as the cases
  // below check.
  int rc = 0;
  LoadedHeader(const ScratchDir& dir, const std::string& text) {
    const std::string path = dir.path("h.IAEAheader");
    write_file(path, text);
    h.path = path;
    h.file = std::fopen(path.c_str(), "rb");
    // The statistics are reset before the load, so a header without a geometry block leaves the
    // extents at their reset values (min 32000, max -32000), as checked further down.
    h.reset_statistics();
    rc = h.load_header(out);
  }
};

TEST(HeaderLineReader, CommentsBlankLinesAndLineEnds) {
  // Each input gives the listed lines and then the end of the file.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    // The exact text read_line writes to the stream over the whole case; empty when nothing is
    // reported.
    std::string messages;
  };
  const Case cases[] = {
      {"blank line kept", "\nA\n", {"\n", "A\n"}, ""},
      {"line comment cut to a bare line end", "12 // count\n", {"12 \n"}, ""},
      {"comment-only line skipped", "// note\nB\n", {"B\n"}, ""},
      {"block comment across lines", "a /* one\ntwo */ b\n", {"a  b\n"}, ""},
      {"comment-only block comment skipped", "/* x */\nC\n", {"C\n"}, ""},
      {"carriage return dropped", "$TITLE:\r\nD\r\n", {"$TITLE:\n", "D\n"}, ""},
      {"last line without line end", "E", {"E"}, ""},
      {"open comment at end of file", "F\n/* never closed\n", {"F\n"},
       "\nERROR: Reading File, looking for end of comment */"},
      {"line too long", std::string(600, 'x') + "\n", {}, "\nERROR: Input line too long"},
  };
  // One folder for every case: write_file truncates, so each case overwrites lines.txt and does
  // not extend it.
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("lines.txt");
    write_file(path, c.text);
    // A fresh header for each case, so no comment or line state carries over from the previous
    // input. Only its file is set.
    phsp_header h;
    h.file = std::fopen(path.c_str(), "rb");
    std::ostringstream out;
    std::string line;
    for (const std::string& want : c.lines) {
      ASSERT_EQ(h.read_line(line, out), 0);
      EXPECT_EQ(line, want);
    }
    // After the listed lines, read_line returns -1. This holds at a clean end of file and also
    // after an unclosed comment or an overlong line, neither of which yields a line.
    EXPECT_EQ(h.read_line(line, out), -1);
    EXPECT_EQ(out.str(), c.messages);
  }
}

TEST(HeaderLoad, HandWrittenHeaderIsReadAsWritten) {
  ScratchDir dir;
  LoadedHeader L(dir, phsp_test::read_file(phsp_test::data_file("handwritten.IAEAheader")));
  ASSERT_EQ(L.rc, 0) << L.out.str();
  const phsp_header& h = L.h;
  EXPECT_EQ(h.file_type, 0);
  EXPECT_EQ(h.checksum, 63);
  EXPECT_EQ(h.record_length, 21);
  EXPECT_EQ(h.byte_order, 1234);
  // The flags run x y z u v w weight; x, y and z are constant. With one extra long, a record is 1
  // + 4*4 + 4*1 = 21 bytes, which matches record_length.
  EXPECT_EQ(h.stored, (std::array<std::int32_t, 7>{0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(h.n_extra_float, 0);
  EXPECT_EQ(h.n_extra_long, 1);
  EXPECT_EQ(h.extralong_kind[0], 1);
  // x, y and z hold the header's constants. u is stored, and its slot holds 32000 here.
  EXPECT_EQ(h.constant[VAR_X], 1.5f);
  EXPECT_EQ(h.constant[VAR_Y], -2.0f);
  EXPECT_EQ(h.constant[VAR_Z], 100.0f);
  EXPECT_EQ(h.constant[VAR_U], 32000.0f);
  EXPECT_EQ(h.coordinate_system, "cartesian, cm");
  EXPECT_EQ(h.orig_histories, 1000);  // "1e3": a count written as a real
  EXPECT_EQ(h.particles, 3);
  EXPECT_EQ(h.type_count[1], 2);
  EXPECT_EQ(h.type_count[2], 1);
  EXPECT_EQ(h.type_count[3], 0);
  EXPECT_EQ(h.iaea_index, 42);
  // A title written on two lines comes back joined by a newline.
  EXPECT_EQ(h.title, "Hand written test file\nsecond line of the title");
  EXPECT_EQ(h.machine_type, "none");
  EXPECT_EQ(h.mc_code_version, "hand");
  EXPECT_EQ(h.photon_energy_cutoff, 0.01f);
  EXPECT_EQ(h.particle_energy_cutoff, 0.7f);
  EXPECT_EQ(h.text[TRANSPORT_PARAMETERS], "none");
  // Statistics, each number through a 32-bit real; the mean energy sits in
  // the weighted-energy-sum field.
  EXPECT_EQ(h.sum_weight[1], 3.0);
  EXPECT_EQ(h.min_weight[1], 1.0);
  EXPECT_EQ(h.max_weight[1], 2.0);
  EXPECT_EQ(h.sum_energy[1], 5.0);
  EXPECT_EQ(h.min_energy[1], 3.0);
  EXPECT_EQ(h.max_energy[1], 6.0);
  EXPECT_EQ(h.sum_weight[2], 0.5);
  EXPECT_EQ(h.sum_energy[2], 1.25);
  // No geometry block: the extents stay as reset.
  EXPECT_EQ(h.min_pos[0], 32000.0);
  EXPECT_EQ(h.max_pos[0], -32000.0);
  // Missing optional texts only write their lines.
  EXPECT_EQ(L.out.str(),
            "ERROR reading BEAM_NAME\nERROR reading FIELD_SIZE\nERROR reading NOMINAL_SSD\n"
            "VARIANCE_REDUCTION_TECHNIQUES\nINITIAL_SOURCE_DESCRIPTION:\nMC_INPUT_FILENAME\n"
            "PUBLISHED_REFERENCE\nAUTHORS\nINSTITUTION\nLINK_VALIDATION\nADDITIONAL_NOTES\n");
}

// A complete, minimal header written from the keyword list; variants replace
// one piece of text.
std::string minimal_header() {
  // RECORD_CONTENTS gives seven stored flags, then 0 extra floats, 1 extra long and that long's
  // kind 0. RECORD_LENGTH must therefore be 1 + 4*7 + 4*1 = 33.
  return "$IAEA_INDEX:\n7\n"
         "$TITLE:\nt\n"
         "$FILE_TYPE:\n0\n"
         "$CHECKSUM:\n0\n"
         "$RECORD_CONTENTS:\n1\n1\n1\n1\n1\n1\n1\n0\n1\n0\n"
         "$RECORD_CONSTANT:\n\n"
         "$RECORD_LENGTH:\n33\n"
         "$BYTE_ORDER:\n1234\n"
         "$ORIG_HISTORIES:\n5\n"
         "$PARTICLES:\n0\n"
         "$TRANSPORT_PARAMETERS:\n\n"
         "$MACHINE_TYPE:\n\n"
         "$MONTE_CARLO_CODE_VERSION:\n\n"
         "$GLOBAL_PHOTON_ENERGY_CUTOFF:\n0\n"
         "$GLOBAL_PARTICLE_ENERGY_CUTOFF:\n0\n"
         "$COORDINATE_SYSTEM_DESCRIPTION:\n\n"
         "$BEAM_NAME:\n\n$FIELD_SIZE:\n\n$NOMINAL_SSD:\n\n$MC_INPUT_FILENAME:\n\n"
         "$VARIANCE_REDUCTION_TECHNIQUES:\n\n$INITIAL_SOURCE_DESCRIPTION:\n\n"
         "$PUBLISHED_REFERENCE:\n\n$AUTHORS:\n\n$INSTITUTION:\n\n$LINK_VALIDATION:\n\n"
         "$ADDITIONAL_NOTES:\n\n";
}

// Replaces only the first occurrence. A piece that is not found fails the test but returns the
// text unchanged, so the case still runs.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

TEST(HeaderLoad, MandatoryKeywordsAndValueForms) {
  ScratchDir dir;
  {
    LoadedHeader L(dir, minimal_header());
    EXPECT_EQ(L.rc, 0);
    EXPECT_EQ(L.out.str(), "");  // empty blocks hold one blank line: a value line
  }
  struct Case {
    const char* name;
    std::string text;
    int rc;
    std::string message;
  };
  // Each case gives the expected result and the exact output. A zero history count only warns. A
  // FILE_TYPE of 1 requires INPUT_FILE_FOR_EVENT_GENERATOR in place of ORIG_HISTORIES and
  // PARTICLES. An empty statistics block at the end of the file is accepted, but a statistics line
  // without its type name is refused without a message.
  const Case cases[] = {
      {"missing keyword", replaced(minimal_header(), "$BYTE_ORDER:\n1234\n", ""), -1,
       "\nMandatory keyword BYTE_ORDER is not defined in input\n"},
      {"block with only a comment is missing",
       replaced(minimal_header(), "$IAEA_INDEX:\n7\n", "$IAEA_INDEX:\n// none\n"), -1,
       "\nMandatory keyword IAEA_INDEX is not defined in input\n"},
      {"block without value line is missing",
       replaced(minimal_header(), "$TITLE:\nt\n", "$TITLE:\n"), -1,
       "\nMandatory keyword TITLE is not defined in input\n"},
      {"zero histories only warns", replaced(minimal_header(), "$ORIG_HISTORIES:\n5\n",
                                             "$ORIG_HISTORIES:\n0\n"),
       0, "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n"},
      {"event generator needs its input file, not the counts",
       replaced(replaced(replaced(minimal_header(), "$FILE_TYPE:\n0\n", "$FILE_TYPE:\n1\n"),
                         "$ORIG_HISTORIES:\n5\n", ""),
                "$PARTICLES:\n0\n", ""),
       -1, "\nMandatory keyword INPUT_FILE_FOR_EVENT_GENERATOR is not defined in input\n"},
      {"event generator with its input file",
       replaced(replaced(replaced(minimal_header(), "$FILE_TYPE:\n0\n", "$FILE_TYPE:\n1\n"),
                         "$ORIG_HISTORIES:\n5\n", "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngen.in\n"),
                "$PARTICLES:\n0\n", ""),
       0, ""},
      {"statistics line missing at end of file",
       minimal_header() + "$PHOTONS:\n1\n$STATISTICAL_INFORMATION_PARTICLES:\n", 0, ""},
      {"statistics line cut by end of file",
       replaced(minimal_header(), "$PARTICLES:\n0\n", "$PARTICLES:\n2\n$PHOTONS:\n1\n$ELECTRONS:\n1\n") +
           "$STATISTICAL_INFORMATION_PARTICLES:\n 1 1 1 1 1 1\n",
       -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes h.IAEAheader again in the same folder and loads it into a new header.
    LoadedHeader L(dir, c.text);
    EXPECT_EQ(L.rc, c.rc);
    EXPECT_EQ(L.out.str(), c.message);
  }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold. Reading it exactly shows that the
// count is parsed as an integer.
TEST(HeaderLoad, CountsStatisticsAndExtents) {
  ScratchDir dir;
  // Counts beyond 2^53 read exactly; the statistics of a file holding only
  // electrons belong to type 2; extents read for the stored coordinates.
  const std::string text =
      replaced(replaced(minimal_header(), "$PARTICLES:\n0\n",
                        "$PARTICLES:\n9007199254740993\n$ELECTRONS:\n9007199254740993\n"),
               "$ORIG_HISTORIES:\n5\n", "$ORIG_HISTORIES:\n2.5E+06 // real form\n") +
      "$STATISTICAL_INFORMATION_PARTICLES:\n"
      "//  Weight Wmin Wmax <E> Emin Emax\n"
      "     4.5  0.1  2  0.3  0.01  1.5 ELECTRONS\n"
      "$STATISTICAL_INFORMATION_GEOMETRY:\n"
      " -3.5  3.5\n -1  2\n 0  10\n";
  LoadedHeader L(dir, text);
  ASSERT_EQ(L.rc, 0) << L.out.str();
  EXPECT_EQ(L.h.particles, 9007199254740993LL);
  EXPECT_EQ(L.h.type_count[2], 9007199254740993LL);
  EXPECT_EQ(L.h.orig_histories, 2500000);
  EXPECT_EQ(L.h.sum_weight[1], 0.0);
  EXPECT_EQ(L.h.sum_weight[2], 4.5);
  // Each statistic passes through a 32-bit real, so 0.1 compares as the float 0.1f widened to
  // double.
  EXPECT_EQ(L.h.min_weight[2], static_cast<double>(0.1f));
  EXPECT_EQ(L.h.sum_energy[2], static_cast<double>(0.3f));
  EXPECT_EQ(L.h.max_energy[2], 1.5);
  EXPECT_EQ(L.h.min_pos, (std::array<double, 3>{-3.5, -1.0, 0.0}));
  EXPECT_EQ(L.h.max_pos, (std::array<double, 3>{3.5, 2.0, 10.0}));
}

TEST(HeaderLoad, MoreThanTenExtraLongsKeepsTheDeclaredCount) {
  ScratchDir dir;
  std::string kinds;
  for (int i = 0; i < 12; ++i) kinds += (i == 11 ? "3\n" : "0\n");
  // The extra-long count becomes 12, followed by 12 kind lines: eleven 0s and a final 3.
  LoadedHeader L(dir, replaced(minimal_header(), "1\n1\n1\n1\n1\n1\n1\n0\n1\n0\n",
                               "1\n1\n1\n1\n1\n1\n1\n0\n12\n" + kinds));
  ASSERT_EQ(L.rc, 0);
  EXPECT_EQ(L.h.n_extra_long, 12);
  // None of the 12 declared kinds is kept. The ten kind slots stay zero even though the twelfth
  // kind was 3.
  EXPECT_EQ(L.h.extralong_kind, (std::array<std::int32_t, 10>{}));
  phsp_record r;
  EXPECT_EQ(L.h.give_record_layout(r, L.out), 0);
  EXPECT_EQ(r.n_extra_long, 12);
  // The length follows the declared count: 1 + 28 + 48 = 77 bytes.
  EXPECT_EQ(L.h.record_length, 1 + 4 * 7 + 4 * 12);
}

TEST(HeaderStore, LoadThenStoreReproducesTheGoldenFile) {
  ScratchDir dir;
  const std::string golden = phsp_test::read_file(phsp_test::data_file("three_particles.IAEAheader"));
  LoadedHeader L(dir, golden);
  ASSERT_EQ(L.rc, 0) << L.out.str();
  EXPECT_EQ(L.out.str(), "");
  // Mean energies back to sums, as an append does.
  for (int t = 1; t <= 5; ++t) L.h.sum_energy[t] *= L.h.sum_weight[t];
  // The file opened for reading is closed before the header is pointed at the copy.
  std::fclose(L.h.file);
  // The rewrite goes over a longer earlier text, which must not survive.
  const std::string path = dir.path("copy.IAEAheader");
  // Filler 500 bytes longer than the golden text. A store that overwrote in place without
  // truncating would leave a tail of '#' and fail the comparison.
  write_file(path, std::string(golden.size() + 500, '#'));
  L.h.path = path;
  L.h.file = std::fopen(path.c_str(), "r+b");
  std::ostringstream out;
  ASSERT_TRUE(L.h.store_header(out).ok());
  EXPECT_EQ(phsp_test::read_file(path), golden);
}

// A store replaces the header whole (a temporary renamed over it), so a run
// killed in the middle of an update leaves the previous header: a second
// name linked to the old file still holds the old text, the header's own
// name the new one, and the header stays open for the next store.
TEST(HeaderStore, StoreReplacesTheFileWholeAndKeepsItOpen) {
  ScratchDir dir;
  const std::string golden = phsp_test::read_file(phsp_test::data_file("three_particles.IAEAheader"));
  LoadedHeader L(dir, golden);
  ASSERT_EQ(L.rc, 0) << L.out.str();
  for (int t = 1; t <= 5; ++t) L.h.sum_energy[t] *= L.h.sum_weight[t];
  std::fclose(L.h.file);
  const std::string path = dir.path("copy.IAEAheader");
  const std::string old_text = "previous header\n";
  write_file(path, old_text);
  const std::string linked = dir.path("linked.IAEAheader");
  // The hard link names the same file as path. If the store rewrote that file in place, linked
  // would show the new text. A rename over path leaves linked holding old_text.
  std::filesystem::create_hard_link(path, linked);
  L.h.path = path;
  L.h.file = std::fopen(path.c_str(), "r+b");
  std::ostringstream out;
  ASSERT_TRUE(L.h.store_header(out).ok());
  EXPECT_EQ(phsp_test::read_file(path), golden);
  EXPECT_EQ(phsp_test::read_file(linked), old_text);
  // No temporary is left next to the header after the store.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  ASSERT_NE(L.h.file, nullptr);
  // The count is changed so the second store must produce different text, showing that it writes
  // through the handle it kept.
  L.h.particles += 1;
  ASSERT_TRUE(L.h.store_header(out).ok());
  EXPECT_NE(phsp_test::read_file(path), golden);
  // Neither store reported anything.
  EXPECT_EQ(out.str(), "");
}

TEST(Header, ByteOrderOfThisHost) {
  std::ostringstream out;
  const int order = phsp_header::host_byte_order(out);
  const std::uint32_t probe = 1;
  // A uint32 holding 1 has 1 as its first byte on a little-endian host (1234); otherwise the order
  // is 4321.
  EXPECT_EQ(order, *reinterpret_cast<const unsigned char*>(&probe) == 1 ? 1234 : 4321);
  EXPECT_EQ(out.str(), "");
}

TEST(Header, StoreWithoutFileAndStatisticsUpdate) {
  phsp_header h;
  std::ostringstream out;
  // A default header has no file. The store fails with a message instead of writing anywhere.
  EXPECT_FALSE(h.store_header(out).ok());
  EXPECT_EQ(out.str(), "\n ERROR: Opening header file to write \n");
  out.str("");
  // The load also refuses with no file, returning -1 with its own message.
  EXPECT_EQ(h.load_header(out), -1);
  EXPECT_EQ(out.str(), "\n ERROR: Unable to open header file \n");

  h.reset_statistics();
  phsp_record r;
  r.type = 3;
  r.E = -2.0f;  // |E| counts
  // new_history adds its value to histories_read: two records of 4 give 8.
  r.new_history = 4;
  // The value order is x y z u v w weight. That gives y = -2 (min_pos[1]), z = 3 (max_pos[2]) and
  // weight 0.5 (min_weight).
  r.value = {1.0f, -2.0f, 3.0f, 0.0f, 0.0f, 1.0f, 0.5f};
  h.add_to_statistics(r);
  r.type = 9;  // counted as a particle, not as a type
  h.add_to_statistics(r);
  // Both records count as particles, but only the type-3 record enters the type statistics.
  EXPECT_EQ(h.particles, 2);
  EXPECT_EQ(h.histories_read, 8);
  EXPECT_EQ(h.type_count[3], 1);
  // The energy sum is weighted: |E| * weight = 2 * 0.5 = 1.0. The maximum energy takes |E| = 2.
  EXPECT_EQ(h.sum_energy[3], 1.0);
  EXPECT_EQ(h.max_energy[3], 2.0);
  EXPECT_EQ(h.min_weight[3], 0.5);
  EXPECT_EQ(h.min_pos[1], -2.0);
  EXPECT_EQ(h.max_pos[2], 3.0);
}

}  // namespace
}  // namespace phasespace
