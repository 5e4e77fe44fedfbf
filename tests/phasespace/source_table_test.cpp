// The source table and its operations, in the driver's calling orders:
// writing a tally file, reading a source file (hand-written pair), appending
// on a restart, the slot table and every failure path of an open.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "phasespace/source_table.h"
#include "phsp_test_util.h"

namespace phasespace {
namespace {

using phsp_test::Bytes;
using phsp_test::read_file;
using phsp_test::ScratchDir;
using phsp_test::write_file;
namespace fs = std::filesystem;

// A table whose messages are captured.
struct Table {
  phsp_source_table t;
  std::ostringstream out, err;
  Table() {
    t.out = &out;
    t.err = &err;
  }
};

struct Particle {
  int mark;
  std::int16_t type;
  float E, weight, x, y, z, u, v, w;
  extra_longs el;
};

// The tally's opening sequence: 0 extra floats, 6 extra longs of kinds
// 1, 0, 0, 0, 0, 3.
int open_for_tally(Table& T, const std::string& name, int access) {
  int id = -7, result = 0;
  phsp_open_source(T.t, id, name, access, result);
  EXPECT_GE(result, 0) << T.out.str();
  phsp_set_extra_counts(T.t, id, 0, 6);
  const int kinds[6] = {1, 0, 0, 0, 0, 3};
  for (int i = 0; i < 6; ++i) {
    int k = kinds[i];
    phsp_set_extralong_kind(T.t, id, i, k);
    EXPECT_EQ(k, kinds[i]);
  }
  return id;
}

void write(Table& T, int id, const Particle& p) {
  int mark = p.mark;
  const extra_floats ef{};
  EXPECT_TRUE(phsp_write_next(T.t, id, mark, p.type, p.E, p.weight, p.x, p.y, p.z, p.u, p.v, p.w, ef, p.el).ok());
  EXPECT_EQ(mark, p.mark);
}

struct Read {
  int mark = -9, type = -9;
  float E = 0, weight = 0, x = 0, y = 0, z = 0, u = 0, v = 0, w = 0;
  extra_floats ef{};
  extra_longs el{};
};

Read read(Table& T, int id) {
  Read r;
  phsp_read_next(T.t, id, r.mark, r.type, r.E, r.weight, r.x, r.y, r.z, r.u, r.v, r.w, r.ef, r.el);
  return r;
}

const Particle kThree[3] = {
    {1, 1, 1.5f, 1.0f, 0.5f, -1.0f, 2.0f, 0.0f, 0.6f, 0.8f, {1, 1, 0, 0, 0, 7}},
    {0, 2, 0.25f, 0.5f, -2.0f, 1.5f, 3.0f, 0.6f, 0.0f, -0.8f, {0, -1, 0, 0, 0, 7}},
    {2, 3, 0.75f, 2.0f, 1.0f, 0.0f, 4.0f, 0.0f, 0.0f, 1.0f, {2, 1, 0, 0, 0, 0x00020007}},
};

void write_three(Table& T, const std::string& name) {
  const int id = open_for_tally(T, name, PHSP_WRITE);
  for (const Particle& p : kThree) write(T, id, p);
  std::int64_t h = 3;
  phsp_set_orig_histories(T.t, id, h);
  int result = 0;
  EXPECT_TRUE(phsp_flush_header(T.t, id).ok());
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  EXPECT_EQ(result, 1);
}

TEST(SourceTable, TallyOutputMatchesTheGoldenHeaderAndTheRecordLayout) {
  ScratchDir dir;
  Table T;
  write_three(T, dir.path("out"));
  EXPECT_EQ(read_file(dir.path("out.IAEAheader")),
            read_file(phsp_test::data_file("three_particles.IAEAheader")));
  const std::string rec = read_file(dir.path("out.IAEAphsp"));
  ASSERT_EQ(rec.size(), 159u);
  // The second particle: an electron with w < 0 in the same history.
  EXPECT_EQ(rec.substr(53, 53), Bytes().i8(-2).f32(0.25f).f32(-2.0f).f32(1.5f).f32(3.0f)
                                    .f32(0.6f).f32(0.0f).f32(0.5f)
                                    .i32(0).i32(-1).i32(0).i32(0).i32(0).i32(7).b);
  EXPECT_EQ(T.err.str(), "");

  // Reading it back gives the particles as written; the history mark comes
  // from the incremental-history extra long.
  int id = -1, result = 0;
  phsp_open_source(T.t, id, dir.path("out"), PHSP_READ, result);
  ASSERT_EQ(result, 1000);
  std::string header, records;
  phsp_file_names(T.t, id, header, records);
  EXPECT_EQ(header, dir.path("out.IAEAheader"));
  EXPECT_EQ(records, dir.path("out.IAEAphsp"));
  for (const Particle& p : kThree) {
    const Read r = read(T, id);
    EXPECT_EQ(r.mark, p.mark);
    EXPECT_EQ(r.type, p.type);
    EXPECT_EQ(r.E, p.E);
    EXPECT_EQ(r.weight, p.weight);
    EXPECT_EQ(r.x, p.x);
    EXPECT_EQ(r.z, p.z);
    EXPECT_FLOAT_EQ(r.w, p.w);
    EXPECT_EQ(r.el, p.el);
  }
  std::int64_t n = 0;
  phsp_histories_read(T.t, id, n);
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());

  // An append that writes nothing rewrites the header byte for byte.
  id = open_for_tally(T, dir.path("out"), PHSP_APPEND);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_file(dir.path("out.IAEAheader")),
            read_file(phsp_test::data_file("three_particles.IAEAheader")));
}

// The hand-written header fixture with its three 21-byte records (x, y, z
// constant; u, v, weight stored; one extra long: the incremental history).
std::string handwritten_records() {
  return Bytes().i8(1).f32(-6.0f).f32(0.0f).f32(0.0f).f32(2.0f).i32(1).b +
         Bytes().i8(-2).f32(1.25f).f32(0.6f).f32(0.0f).f32(0.5f).i32(0).b +
         Bytes().i8(1).f32(-3.0f).f32(0.0f).f32(0.8f).f32(1.0f).i32(3).b;
}

void copy_handwritten(const ScratchDir& dir, const std::string& base, const std::string& records,
                      const std::string& header_edit_from = "", const std::string& header_edit_to = "") {
  std::string header = read_file(phsp_test::data_file("handwritten.IAEAheader"));
  if (!header_edit_from.empty()) header.replace(header.find(header_edit_from), header_edit_from.size(), header_edit_to);
  write_file(dir.path(base + ".IAEAheader"), header);
  write_file(dir.path(base + ".IAEAphsp"), records);
}

TEST(SourceTable, ReadsAHandWrittenFilePairInTheDriversOrder) {
  ScratchDir dir;
  copy_handwritten(dir, "hand", handwritten_records());
  Table T;
  int id = -1, result = 0;
  phsp_open_source(T.t, id, dir.path("hand"), PHSP_READ, result);
  ASSERT_EQ(result, 42) << T.out.str();
  ASSERT_EQ(id, 0);

  std::int64_t n = 0;
  const std::pair<int, std::int64_t> counts[] = {{-1, 3}, {1, 2}, {2, 1}, {3, 0}, {0, 0}, {6, 0}};
  for (auto [type, want] : counts) {
    phsp_count_particles(T.t, id, type, n);
    EXPECT_EQ(n, want) << "type " << type;
  }
  phsp_get_orig_histories(T.t, id, n);
  EXPECT_EQ(n, 1000);
  const float want_const[3] = {1.5f, -2.0f, 100.0f};
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    float value = 99.0f;
    phsp_get_constant(T.t, id, v, value, result);
    if (v < 3) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(value, want_const[v]);
    } else {
      EXPECT_EQ(result, -3);
      EXPECT_EQ(value, 99.0f);  // untouched
    }
  }
  int nf = 0, nl = 0;
  phsp_get_extra_counts(T.t, id, nf, nl);
  EXPECT_EQ(nf, 0);
  EXPECT_EQ(nl, 1);
  std::array<int, 10> lk{}, fk{};
  lk.fill(-5);
  phsp_get_extra_kinds(T.t, id, result, lk, fk);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(lk[0], 1);
  EXPECT_EQ(lk[1], -5);  // only the declared ones are copied
  T.out.str("");
  phsp_check_size(T.t, id, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(T.out.str(), " phsp size = 63\n");
  float emax = 0;
  phsp_max_energy(T.t, id, emax);
  EXPECT_EQ(emax, 6.0f);
  // Per type, from the statistics block: photons 6 MeV, electrons 1.25,
  // no positron line; -1 outside the types.
  const std::pair<int, float> type_max[] = {{1, 6.0f}, {2, 1.25f}, {3, 0.0f}, {0, -1.0f}, {6, -1.0f}};
  for (auto [type, want] : type_max) {
    phsp_type_max_energy(T.t, id, type, emax);
    EXPECT_EQ(emax, want) << "type " << type;
  }
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  ASSERT_EQ(result, 1);

  // Reopened (same slot), then read to the end and beyond.
  phsp_open_source(T.t, id, dir.path("hand"), PHSP_READ, result);
  ASSERT_EQ(id, 0);
  Read r = read(T, id);
  EXPECT_EQ(r.mark, 1);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.E, 6.0f);
  EXPECT_EQ(r.x, 1.5f);
  EXPECT_EQ(r.y, -2.0f);
  EXPECT_EQ(r.z, 100.0f);
  EXPECT_EQ(r.w, 1.0f);
  EXPECT_EQ(r.weight, 2.0f);
  // The size check does not move the read position.
  phsp_check_size(T.t, id, result);
  EXPECT_EQ(result, 0);
  r = read(T, id);
  EXPECT_EQ(r.mark, 0);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.E, 1.25f);
  EXPECT_FLOAT_EQ(r.w, -0.8f);
  r = read(T, id);
  EXPECT_EQ(r.mark, 3);
  EXPECT_EQ(r.el[0], 3);
  EXPECT_EQ(T.err.str(), "");
  // Past the last record: a failed read first, then -2 with a rewind.
  r = read(T, id);
  EXPECT_EQ(r.mark, -1);
  EXPECT_EQ(T.err.str(), "\n ERROR: read_particle: Failed to read particle type\n");
  r = read(T, id);
  EXPECT_EQ(r.mark, -2);
  r = read(T, id);
  EXPECT_EQ(r.mark, 1);
  EXPECT_EQ(r.E, 6.0f);
  phsp_histories_read(T.t, id, n);
  EXPECT_EQ(n, 1 + 3 + 1);
  // Reading leaves the declared counts alone.
  phsp_count_particles(T.t, id, -1, n);
  EXPECT_EQ(n, 3);
  phsp_count_particles(T.t, id, 1, n);
  EXPECT_EQ(n, 2);
  // A source opened for reading leaves its header file unchanged; a rewrite
  // asked for is reported as failed.
  EXPECT_FALSE(phsp_flush_header(T.t, id).ok());
  phsp_release_source(T.t, id, result);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(T.t.is_open(id));
  EXPECT_EQ(read_file(dir.path("hand.IAEAheader")),
            read_file(phsp_test::data_file("handwritten.IAEAheader")));
  phsp_release_source(T.t, id, result);
  EXPECT_EQ(result, -1);

  // A source being written is closed, not released: its header is still
  // to be written.
  phsp_open_source(T.t, id, dir.path("new"), PHSP_WRITE, result);
  ASSERT_GE(result, 0);
  EXPECT_THROW(phsp_release_source(T.t, id, result), std::logic_error);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
}

TEST(SourceTable, SizeAndByteOrderChecks) {
  ScratchDir dir;
  const std::string recs = handwritten_records();
  struct Case {
    const char* name;
    std::string records;
    bool big_endian;
    int result;
  };
  const Case cases[] = {
      {"consistent", recs, false, 0},
      {"size differs", recs.substr(0, 42), false, -3},
      {"big-endian declaration", recs, true, -4},
      {"both differ", recs + "x", true, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copy_handwritten(dir, "hand", c.records, c.big_endian ? "$BYTE_ORDER:\n1234" : "",
                     "$BYTE_ORDER:\n4321");
    Table T;
    int id = -1, result = 0;
    phsp_open_source(T.t, id, dir.path("hand"), PHSP_READ, result);
    ASSERT_EQ(result, 42);
    EXPECT_EQ(T.t.headers[id]->byte_order, c.big_endian ? 4321 : 1234);
    phsp_check_size(T.t, id, result);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  }
}

// A negative incremental history number is a damaged record, not a failed
// read: the mark is the record's own (its energy's sign), never -1 or -2,
// and the value comes back among the extra longs for the caller to refuse.
// (The mark was the value itself, so -1 read as a failed read, -2 as the
// end of the file.)
TEST(SourceTable, NegativeIncrementalHistoryNumberIsNoFailureMark) {
  ScratchDir dir;
  const struct {
    const char* what;
    float E;  // negative: the record starts a new history
    std::int32_t increment;
    int mark;
  } cases[] = {
      {"3, a new history", -6.0f, 3, 3},
      {"0, the same history", 6.0f, 0, 0},
      {"-1, new-history sign", -6.0f, -1, 1},
      {"-2, same-history sign", 6.0f, -2, 0},
      {"-5", -6.0f, -5, 1},
      {"lowest 32-bit value", -6.0f, std::numeric_limits<std::int32_t>::min(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    copy_handwritten(dir, "hand",
                     Bytes().i8(1).f32(c.E).f32(0.0f).f32(0.0f).f32(2.0f).i32(c.increment).b +
                         handwritten_records().substr(21));
    Table T;
    int id = -1, result = 0;
    phsp_open_source(T.t, id, dir.path("hand"), PHSP_READ, result);
    ASSERT_EQ(result, 42) << T.out.str();
    Read r = read(T, id);
    EXPECT_EQ(r.mark, c.mark);
    EXPECT_EQ(r.el[0], c.increment);
    EXPECT_EQ(r.E, 6.0f);
    EXPECT_EQ(T.err.str(), "");
    r = read(T, id);  // the next record reads as always
    EXPECT_EQ(r.mark, 0);
    EXPECT_EQ(r.E, 1.25f);
    EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  }
}

// The facts a message about a record file needs: its size, the header's
// CHECKSUM, record length and PARTICLES, and whether a read met the end.
TEST(SourceTable, FileFactsGiveTheSizesAndTheEnd) {
  ScratchDir dir;
  copy_handwritten(dir, "hand", handwritten_records().substr(0, 30), "$CHECKSUM:\n63", "$CHECKSUM:\n64");
  Table T;
  int id = -1, result = 0;
  phsp_file_facts f;
  phsp_get_file_facts(T.t, 0, f, result);
  EXPECT_EQ(result, -1);  // not open
  EXPECT_EQ(f.file_bytes, -1);
  phsp_open_source(T.t, id, dir.path("hand"), PHSP_READ, result);
  ASSERT_EQ(result, 42) << T.out.str();
  phsp_get_file_facts(T.t, id, f, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(f.file_bytes, 30);
  EXPECT_EQ(f.checksum, 64);
  EXPECT_EQ(f.record_length, 21);
  EXPECT_EQ(f.particles, 3);
  EXPECT_EQ(f.file_type, 0);
  EXPECT_FALSE(f.at_end);
  EXPECT_TRUE(f.particle_statistics);
  EXPECT_EQ(read(T, id).mark, 1);
  EXPECT_EQ(read(T, id).mark, -1);  // 9 of 21 bytes
  phsp_get_file_facts(T.t, id, f, result);
  EXPECT_TRUE(f.at_end);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());

  // Without its optional STATISTICAL_INFORMATION_PARTICLES block the header
  // gives no maximum energy: 0, and the facts say why.
  copy_handwritten(dir, "nostat", handwritten_records(), "$STATISTICAL_INFORMATION_PARTICLES:",
                   "$SOME_OTHER_BLOCK:");
  for (const char* name : {"hand", "nostat"}) {
    SCOPED_TRACE(name);
    const bool with = std::string(name) == "hand";
    phsp_open_source(T.t, id, dir.path(name), PHSP_READ, result);
    ASSERT_EQ(result, 42) << T.out.str();
    float emax = -1.0f;
    phsp_max_energy(T.t, id, emax);
    EXPECT_EQ(emax, with ? 6.0f : 0.0f);  // the photons' Emax of the block
    phsp_get_file_facts(T.t, id, f, result);
    EXPECT_EQ(f.particle_statistics, with);
    EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  }
}

TEST(SourceTable, SlotTableHandsOutTwentyNineSlots) {
  ScratchDir dir;
  Table T;
  int id = -1, result = 0;
  for (int k = 0; k < 29; ++k) {
    phsp_open_source(T.t, id, dir.path("s" + std::to_string(k)), PHSP_WRITE, result);
    ASSERT_EQ(result, 1000);
    ASSERT_EQ(id, k);
  }
  for (int again = 0; again < 3; ++again) {
    id = 5;
    phsp_open_source(T.t, id, dir.path("full"), PHSP_WRITE, result);
    EXPECT_EQ(result, -98);
    EXPECT_EQ(id, -1);
  }
  EXPECT_EQ(T.t.count, 29);
  EXPECT_FALSE(fs::exists(dir.path("full.IAEAheader")));
  EXPECT_TRUE(phsp_close_source(T.t, 17, result).ok());
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(phsp_close_source(T.t, 17, result).ok());
  EXPECT_EQ(result, -1);  // no longer open
  phsp_open_source(T.t, id, dir.path("again"), PHSP_WRITE, result);
  EXPECT_EQ(result, 1000);
  EXPECT_EQ(id, 17);
  for (int k = 0; k < 29; ++k) {
    EXPECT_TRUE(phsp_close_source(T.t, k, result).ok());
    EXPECT_EQ(result, 1);
  }
  EXPECT_FALSE(phsp_close_source(T.t, 29, result).ok());
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(phsp_close_source(T.t, 30, result).ok());
  EXPECT_EQ(result, -98);
  EXPECT_FALSE(phsp_close_source(T.t, -1, result).ok());
  EXPECT_EQ(result, -97);
}

TEST(SourceTable, EveryFailedOpenFreesItsSlot) {
  ScratchDir dir;
  write_file(dir.path("nohdr.IAEAphsp"), "");
  write_file(dir.path("norec.IAEAheader"), read_file(phsp_test::data_file("handwritten.IAEAheader")));
  write_file(dir.path("bad.IAEAheader"), "$TITLE:\nno layout\n");
  write_file(dir.path("bad.IAEAphsp"), "");
  fs::create_directories(dir.path("wdir.IAEAphsp"));  // a folder where the record file would go
  // Folders where the files of a pair to read are: opened for reading they
  // would open, and every read fail without its reason.
  fs::create_directories(dir.path("dirhdr.IAEAheader"));
  write_file(dir.path("dirhdr.IAEAphsp"), "");
  write_file(dir.path("dirrec.IAEAheader"), read_file(phsp_test::data_file("handwritten.IAEAheader")));
  fs::create_directories(dir.path("dirrec.IAEAphsp"));
  // A declared count whose record length does not fit 32 bits.
  std::string huge = read_file(phsp_test::data_file("handwritten.IAEAheader"));
  huge.replace(huge.find("1   // extra longs"), 1, "1073741824");
  write_file(dir.path("huge.IAEAheader"), huge);
  write_file(dir.path("huge.IAEAphsp"), "");
  struct Case {
    const char* name;
    std::string field;
    int access;
    int result;
    std::string message;  // on standard output: the file and the system's reason
  };
  const std::string missing = dir.path("nohdr");
  const Case cases[] = {
      {"header file missing", missing, PHSP_READ, -96,
       "\n ERROR OPENING FILE " + missing + ".IAEAheader (mode rb): No such file or directory"},
      {"header file missing (append)", missing, PHSP_APPEND, -96,
       "\n ERROR OPENING FILE " + missing + ".IAEAheader (mode r+b): No such file or directory"},
      {"empty name", std::string(80, ' '), PHSP_WRITE, -96, "\n ERROR OPENING FILE  (mode wb): no file name"},
      {"name of NUL and blanks", std::string("\0   ", 4), PHSP_READ, -96,
       "\n ERROR OPENING FILE  (mode rb): no file name"},
      {"record file missing", dir.path("norec"), PHSP_READ, -94,
       "\n ERROR OPENING FILE " + dir.path("norec") + ".IAEAphsp (mode rb): No such file or directory"},
      {"header file is a folder", dir.path("dirhdr"), PHSP_READ, -96,
       "\n ERROR OPENING FILE " + dir.path("dirhdr") + ".IAEAheader (mode rb): Is a directory"},
      {"header file is a folder (append)", dir.path("dirhdr"), PHSP_APPEND, -96,
       "\n ERROR OPENING FILE " + dir.path("dirhdr") + ".IAEAheader (mode r+b): Is a directory"},
      {"record file is a folder", dir.path("dirrec"), PHSP_READ, -94,
       "\n ERROR OPENING FILE " + dir.path("dirrec") + ".IAEAphsp (mode rb): Is a directory"},
      {"header unreadable", dir.path("bad"), PHSP_READ, -93, "\nMandatory keyword FILE_TYPE"},
      {"header unreadable (append)", dir.path("bad"), PHSP_APPEND, -93, "\nMandatory keyword FILE_TYPE"},
      {"folder missing", dir.path("nodir/x"), PHSP_WRITE, -96, ": No such file or directory"},
      {"record file cannot be created", dir.path("wdir"), PHSP_WRITE, -94,
       "\n ERROR OPENING FILE " + dir.path("wdir") + ".IAEAphsp (mode ab): Is a directory"},
      {"append without the record file", dir.path("norec"), PHSP_APPEND, -94,
       "\n ERROR OPENING FILE " + dir.path("norec") + ".IAEAphsp (mode a+b): No such file or directory"},
      {"record length beyond 32 bits", dir.path("huge"), PHSP_READ, -91,
       "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n"},
  };
  Table T;
  int id = -1, result = 0;
  phsp_open_source(T.t, id, dir.path("keep"), PHSP_WRITE, result);  // slot 0 stays in use
  ASSERT_EQ(id, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T.out.str("");
    id = 3;
    phsp_open_source(T.t, id, c.field, c.access, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(id, -1);
    EXPECT_NE(T.out.str().find(c.message), std::string::npos) << T.out.str();
    EXPECT_EQ(T.t.count, 2);  // slot 1 taken once, freed after each failure
    EXPECT_EQ(T.t.in_use[1], 0);
    EXPECT_EQ(T.t.headers[1], nullptr);
    EXPECT_EQ(T.t.records[1], nullptr);
  }
  // A refused append leaves the files as they were.
  EXPECT_FALSE(fs::exists(dir.path("norec.IAEAphsp")));
  phsp_open_source(T.t, id, dir.path("next"), PHSP_WRITE, result);
  EXPECT_EQ(id, 1);

  // Argument errors come before a slot is taken.
  const std::pair<int, std::string_view> args[] = {
      {105, std::string_view()},
      {-100, std::string_view(std::string(512, 'a'))},
      {-101, std::string_view("", 0)},
  };
  const std::string long_name(512, 'a');
  for (auto [code, field] : args) {
    id = 3;
    phsp_open_source(T.t, id, code == -100 ? std::string_view(long_name) : field, PHSP_READ, result);
    EXPECT_EQ(result, code);
    EXPECT_EQ(id, -1);
  }
  id = 3;
  phsp_open_source(T.t, id, "x", 4, result);
  EXPECT_EQ(result, -99);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(T.t.count, 2);
}

TEST(SourceTable, NamesAreTrimmedAndExtensionsAdded) {
  ScratchDir dir;
  Table T;
  int id = -1, result = 0;
  // An 80-character blank-padded field, as the tally passes it.
  std::string field = dir.path("padded");
  field.resize(80, ' ');
  const std::string before = field;
  phsp_open_source(T.t, id, field, PHSP_WRITE, result);
  ASSERT_EQ(result, 1000);
  EXPECT_EQ(field, before);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  EXPECT_TRUE(fs::exists(dir.path("padded.IAEAheader")));
  EXPECT_TRUE(fs::exists(dir.path("padded.IAEAphsp")));
  // An 81-character field holding the name, a NUL, then anything.
  std::string nul_field = dir.path("padded") + std::string(1, '\0');
  nul_field.resize(81, 'z');
  phsp_open_source(T.t, id, nul_field, PHSP_READ, result);
  EXPECT_EQ(result, 1000);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  // A name that already carries the header extension.
  phsp_open_source(T.t, id, dir.path("named.IAEAheader   "), PHSP_WRITE, result);
  ASSERT_EQ(result, 1000);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  EXPECT_TRUE(fs::exists(dir.path("named.IAEAheader")));
  EXPECT_TRUE(fs::exists(dir.path("named.IAEAheader.IAEAphsp")));
  EXPECT_FALSE(fs::exists(dir.path("named.IAEAheader.IAEAheader")));
  // Too long once the extension is added.
  phsp_open_source(T.t, id, std::string(505, 'n'), PHSP_WRITE, result);
  EXPECT_EQ(result, -96);
  EXPECT_NE(T.out.str().find(" Exceeds Maximum"), std::string::npos);
}

TEST(SourceTable, AppendContinuesCountsAndStatistics) {
  ScratchDir dir;
  Table T;
  const std::string name = dir.path("run");
  int result = 0;
  int id = open_for_tally(T, name, PHSP_WRITE);
  write(T, id, kThree[0]);
  write(T, id, kThree[1]);
  std::int64_t h = 1;
  phsp_set_orig_histories(T.t, id, h);
  // The header flush puts the records on disk first.
  EXPECT_TRUE(phsp_flush_header(T.t, id).ok());
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 106u);
  // A record written after the last header rewrite, then a stop: the header
  // does not count it and the restart must not keep it.
  write(T, id, kThree[2]);
  std::fflush(T.t.records[id]->file);
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 159u);
  static_cast<void>(T.t.headers[id]->close());  // as a kill leaves them
  static_cast<void>(T.t.records[id]->close());
  T.t = phsp_source_table{};
  T.t.out = &T.out;
  T.t.err = &T.err;

  // The append counts every whole record on file, the one the header does
  // not count too; a restart keeps those its dump counts (here 2).
  id = open_for_tally(T, name, PHSP_APPEND);
  ASSERT_GE(id, 0);
  EXPECT_EQ(T.t.headers[id]->particles, 3);
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 159u);
  EXPECT_TRUE(phsp_keep_records(T.t, id, 2, result).ok());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 106u);
  write(T, id, kThree[2]);
  write(T, id, {1, 1, 3.0f, 1.0f, 0.0f, 0.0f, 5.0f, 0.0f, 0.0f, 1.0f, {1, 0, 0, 0, 0, 0}});
  h = 3;
  phsp_set_orig_histories(T.t, id, h);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  ASSERT_EQ(result, 1);

  phsp_open_source(T.t, id, name, PHSP_READ, result);
  ASSERT_EQ(result, 1000);
  const phsp_header& hd = *T.t.headers[id];
  EXPECT_EQ(hd.particles, 4);
  EXPECT_EQ(hd.checksum, 4 * 53);
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 4u * 53u);
  EXPECT_EQ(hd.type_count[1], 2);
  EXPECT_EQ(hd.type_count[2], 1);
  EXPECT_EQ(hd.type_count[3], 1);
  EXPECT_EQ(hd.orig_histories, 3);
  EXPECT_EQ(hd.sum_weight[1], 2.0);
  EXPECT_EQ(hd.sum_energy[1], (1.5 + 3.0) / 2.0);  // the mean over both runs
  EXPECT_EQ(hd.max_energy[1], 3.0);
  EXPECT_EQ(hd.max_pos[2], 5.0);
  phsp_check_size(T.t, id, result);
  EXPECT_EQ(result, 0);
  const float energies[4] = {1.5f, 0.25f, 0.75f, 3.0f};
  for (float e : energies) EXPECT_EQ(read(T, id).E, e);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
}

// A restart from a dump that counts fewer records than the pair holds (a
// run killed after the dump, or a header rewritten at an update whose dump
// then failed): the records the dump counts are kept and the header is
// rewritten for them, byte for byte the header of a pair that only ever
// held them. The header is rewritten before the records are cut.
TEST(SourceTable, KeepRecordsGivesTheHeaderOfThePairThatHeldOnlyThem) {
  ScratchDir dir;
  Table T;
  const std::string name = dir.path("out");
  int result = 0;
  int id = open_for_tally(T, name, PHSP_WRITE);
  for (const Particle& p : kThree) write(T, id, p);
  write(T, id, {1, 1, 9.0f, 4.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f, 1.0f, {2, 0, 0, 0, 0, 0}});
  std::int64_t h = 5;
  phsp_set_orig_histories(T.t, id, h);
  ASSERT_TRUE(phsp_flush_header(T.t, id).ok());  // the header is one update ahead of the dump
  write(T, id, kThree[0]);  // and a record after it
  std::fflush(T.t.records[id]->file);
  T.t = phsp_source_table{};  // killed: nothing more reaches either file
  T.t.out = &T.out;
  T.t.err = &T.err;
  ASSERT_EQ(fs::file_size(name + ".IAEAphsp"), 5u * 53u);

  id = open_for_tally(T, name, PHSP_APPEND);
  ASSERT_GE(id, 0);
  EXPECT_EQ(T.t.headers[id]->particles, 5);
  const struct {
    std::int64_t count;
    int result;
  } refused[] = {{-1, -2}, {6, -3}};
  for (const auto& c : refused) {
    EXPECT_FALSE(phsp_keep_records(T.t, id, c.count, result).ok()) << c.count;
    EXPECT_EQ(result, c.result) << c.count;
  }
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 5u * 53u);
  h = 3;
  phsp_set_orig_histories(T.t, id, h);
  EXPECT_TRUE(phsp_keep_records(T.t, id, 3, result).ok());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_file(name + ".IAEAheader"), read_file(phsp_test::data_file("three_particles.IAEAheader")));
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 159u);
  // New records follow the kept ones.
  write(T, id, kThree[0]);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  ASSERT_EQ(result, 1);
  const std::string rec = read_file(name + ".IAEAphsp");
  ASSERT_EQ(rec.size(), 4u * 53u);
  EXPECT_EQ(rec.substr(159), rec.substr(0, 53));

  // Not for a source opened for reading.
  phsp_open_source(T.t, id, name, PHSP_READ, result);
  ASSERT_EQ(result, 1000);
  EXPECT_FALSE(phsp_keep_records(T.t, id, 1, result).ok());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 4u * 53u);
}

// The append's header counts the whole records on file: fewer than the
// header said (records lost), or with a record cut short at the end (a run
// stopped inside a write), which is removed.
TEST(SourceTable, AppendCountsTheWholeRecordsOnFile) {
  ScratchDir dir;
  Table T;
  const std::string name = dir.path("out");
  int result = 0;
  write_three(T, name);
  const std::string records = read_file(name + ".IAEAphsp");
  const struct {
    const char* what;
    std::string bytes;
    std::int64_t particles;
  } cases[] = {
      {"one record lost", records.substr(0, 106), 2},
      {"a record cut short", records.substr(0, 130), 2},
      {"no record", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(name + ".IAEAphsp", c.bytes);
    const int id = open_for_tally(T, name, PHSP_APPEND);
    ASSERT_GE(id, 0);
    EXPECT_EQ(T.t.headers[id]->particles, c.particles);
    EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), static_cast<std::uintmax_t>(53 * c.particles));
    EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
    EXPECT_EQ(result, 1);
    int rid = -1;
    phsp_open_source(T.t, rid, name, PHSP_READ, result);
    ASSERT_EQ(result, 1000);
    std::int64_t n = -1;
    phsp_count_particles(T.t, rid, -1, n);
    EXPECT_EQ(n, c.particles);
    phsp_check_size(T.t, rid, result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(phsp_close_source(T.t, rid, result).ok());
  }
}

// A new pair replaces the files of its name only once both take writes; a
// failure leaves the previous pair as it was (a header used to be
// emptied at the open, before the record file was tried). From the open on
// the header on disk is readable, with the declared layout once stored.
TEST(SourceTable, NewPairReplacesNothingUntilBothFilesTakeWrites) {
  ScratchDir dir;
  Table T;
  const std::string name = dir.path("out");
  write_three(T, name);
  const std::string header = read_file(name + ".IAEAheader");
  const std::string records = read_file(name + ".IAEAphsp");
  const struct {
    const char* what;
    std::function<void()> make, undo;
    int result;
  } cases[] = {
      {"record file is a folder",
       [&] {
         fs::rename(name + ".IAEAphsp", name + ".saved");
         fs::create_directory(name + ".IAEAphsp");
       },
       [&] {
         fs::remove(name + ".IAEAphsp");
         fs::rename(name + ".saved", name + ".IAEAphsp");
       },
       -94},
      {"header's temporary on a full disk",
       [&] { fs::create_symlink("/dev/full", name + ".IAEAheader.tmp"); },
       [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".IAEAheader.tmp"))); }, -96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    int id = 3, result = 0;
    phsp_open_source(T.t, id, name, PHSP_WRITE, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(read_file(name + ".IAEAheader"), header);
    c.undo();
    EXPECT_EQ(read_file(name + ".IAEAphsp"), records);
    EXPECT_FALSE(fs::exists(name + ".IAEAheader.tmp"));
  }
  // A record file that a failed open created is removed again.
  fs::create_symlink("/dev/full", dir.path("new.IAEAheader.tmp"));
  int id = 3, result = 0;
  phsp_open_source(T.t, id, dir.path("new"), PHSP_WRITE, result);
  EXPECT_EQ(result, -96);
  EXPECT_FALSE(fs::exists(dir.path("new.IAEAphsp")));
  EXPECT_FALSE(fs::exists(dir.path("new.IAEAheader")));

  // Opened: the header is that of a pair without particles; once the
  // layout is declared and stored, with that layout.
  id = open_for_tally(T, name, PHSP_WRITE);
  EXPECT_EQ(fs::file_size(name + ".IAEAphsp"), 0u);
  const std::string first = read_file(name + ".IAEAheader");
  EXPECT_NE(first.find("$PARTICLES:\n0\n"), std::string::npos) << first;
  EXPECT_NE(first.find("$RECORD_LENGTH:\n33\n"), std::string::npos) << first;  // one extra long
  EXPECT_TRUE(phsp_store_layout(T.t, id).ok());
  const std::string stored = read_file(name + ".IAEAheader");
  EXPECT_NE(stored.find("$RECORD_LENGTH:\n53\n"), std::string::npos) << stored;
  EXPECT_EQ(T.out.str().find("is zero in the HEADER"), std::string::npos);  // no history yet
  {
    Table R;  // the pair reads as it stands
    int rid = -1;
    phsp_open_source(R.t, rid, name, PHSP_READ, result);
    EXPECT_EQ(result, 1000) << R.out.str();
    std::int64_t n = -1;
    phsp_count_particles(R.t, rid, -1, n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(phsp_close_source(R.t, rid, result).ok());
  }
  write(T, id, kThree[0]);
  EXPECT_FALSE(phsp_store_layout(T.t, id).ok());  // only before the first record
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
}

TEST(SourceTable, LayoutOperations) {
  ScratchDir dir;
  Table T;
  int id = -1, result = 0;
  phsp_open_source(T.t, id, dir.path("lay"), PHSP_WRITE, result);
  ASSERT_EQ(result, 1000);
  EXPECT_EQ(T.t.headers[id]->record_length, 33);  // every variable, one extra long
  // Kind errors: the kind argument carries the code; nothing is stored.
  const std::array<std::pair<int, int>, 4> bad = {{{10, 0}, {-1, 0}, {0, 4}, {0, -1}}};
  const int want[4] = {-2, -2, -3, -3};
  for (int k = 0; k < 4; ++k) {
    int kind = bad[k].second;
    phsp_set_extralong_kind(T.t, id, bad[k].first, kind);
    EXPECT_EQ(kind, want[k]);
    kind = bad[k].second;
    phsp_set_extrafloat_kind(T.t, id, bad[k].first, kind);
    EXPECT_EQ(kind, want[k]);
  }
  EXPECT_EQ(T.t.headers[id]->extralong_kind, (std::array<std::int32_t, 10>{}));
  // x, y, z constant: 21 bytes per record; the constants come back.
  for (int v = 0; v < 3; ++v) {
    float c = 1.0f + static_cast<float>(v);
    phsp_set_constant(T.t, id, v, c);
  }
  EXPECT_EQ(T.t.headers[id]->record_length, 21);
  float c = 5.0f;
  phsp_set_constant(T.t, id, 7, c);
  EXPECT_EQ(c, -2.0f);
  phsp_get_constant(T.t, id, 2, c, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c, 3.0f);
  phsp_get_constant(T.t, id, -1, c, result);
  EXPECT_EQ(result, -2);
  // More than ten extra longs: kept as declared, records refused.
  phsp_set_extra_counts(T.t, id, 0, 11);
  int nf = 0, nl = 0;
  phsp_get_extra_counts(T.t, id, nf, nl);
  EXPECT_EQ(nl, 11);
  int mark = 1;
  const platform::WriteResult refused =
      phsp_write_next(T.t, id, mark, 1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, extra_floats{}, extra_longs{});
  EXPECT_EQ(mark, -1);
  EXPECT_EQ(refused.file, dir.path("lay.IAEAphsp"));
  EXPECT_EQ(refused.reason, "no reason given by the system");
  phsp_set_extra_counts(T.t, id, 0, 1);
  for (int k = 0; k < 3; ++k) {
    mark = 1;
    EXPECT_TRUE(phsp_write_next(T.t, id, mark, 2, 1.0f + k, 1.0f, 9, 9, 9, 0, 0, 1, extra_floats{},
                                extra_longs{k})
                    .ok());
    EXPECT_EQ(mark, 1);
  }
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
  EXPECT_EQ(fs::file_size(dir.path("lay.IAEAphsp")), 63u);

  // Seeks on the file just written.
  phsp_open_source(T.t, id, dir.path("lay"), PHSP_READ, result);
  ASSERT_EQ(result, 1000);
  phsp_seek_record(T.t, id, 3, result);
  EXPECT_EQ(result, 0);
  Read r = read(T, id);
  EXPECT_EQ(r.E, 3.0f);
  EXPECT_EQ(r.x, 1.0f);  // the constant, not the 9 passed in
  const std::pair<std::int64_t, int> recs[] = {{0, -2}, {4, 0}, {5, -3}};
  for (auto [rno, code] : recs) {
    phsp_seek_record(T.t, id, rno, result);
    EXPECT_EQ(result, code) << "record " << rno;
  }
  phsp_seek_chunk(T.t, id, 0, 2, 3, result);  // chunk 2 of 3: record 2
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read(T, id).E, 2.0f);
  const std::array<std::pair<int, int>, 3> chunks = {{{1, 0}, {0, 3}, {4, 3}}};
  const int chunk_codes[3] = {-2, -3, -3};
  for (int k = 0; k < 3; ++k) {
    phsp_seek_chunk(T.t, id, 0, chunks[k].first, chunks[k].second, result);
    EXPECT_EQ(result, chunk_codes[k]);
  }
  EXPECT_TRUE(phsp_close_source(T.t, id, result).ok());
}

TEST(SourceTable, OperationsOnASourceThatIsNotOpen) {
  Table T;
  for (int id : {-1, 0, 29, 30}) {
    SCOPED_TRACE(id);
    std::int64_t n = 0;
    phsp_count_particles(T.t, id, -1, n);
    EXPECT_EQ(n, -1);
    phsp_histories_read(T.t, id, n);
    EXPECT_EQ(n, -1);
    phsp_get_orig_histories(T.t, id, n);
    EXPECT_EQ(n, -1);
    n = 5;
    phsp_set_orig_histories(T.t, id, n);
    EXPECT_EQ(n, -1);
    std::string header = "h", records = "r";
    phsp_file_names(T.t, id, header, records);
    EXPECT_EQ(header, "");
    EXPECT_EQ(records, "");
    float e = 0;
    phsp_max_energy(T.t, id, e);
    EXPECT_EQ(e, -1.0f);
    e = 0;
    phsp_type_max_energy(T.t, id, 1, e);
    EXPECT_EQ(e, -1.0f);
    int a = 0, b = 0, result = 0;
    phsp_get_extra_counts(T.t, id, a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    a = 1;
    phsp_set_extralong_kind(T.t, id, 0, a);
    EXPECT_EQ(a, -1);
    a = 1;
    phsp_set_extrafloat_kind(T.t, id, 0, a);
    EXPECT_EQ(a, -1);
    e = 2.0f;
    phsp_set_constant(T.t, id, 0, e);
    EXPECT_EQ(e, -1.0f);
    const std::function<void(int&)> ops[] = {
        [&](int& r) { phsp_get_constant(T.t, id, 0, e, r); },
        [&](int& r) { phsp_seek_chunk(T.t, id, 0, 1, 1, r); },
        [&](int& r) { phsp_seek_record(T.t, id, 1, r); },
        [&](int& r) { phsp_check_size(T.t, id, r); },
        [&](int& r) { phsp_show_header(T.t, id, r); },
        [&](int& r) { phsp_clone_header(T.t, id, id, r); },
        [&](int& r) { r = phsp_flush_header(T.t, id).ok() ? 1 : -1; },
        [&](int& r) { r = phsp_flush_records(T.t, id).ok() ? 1 : -1; },
        [&](int& r) { r = phsp_store_layout(T.t, id).ok() ? 1 : -1; },
        [&](int& r) {
          std::array<int, 10> k{};
          phsp_get_extra_kinds(T.t, id, r, k, k);
        },
        [&](int& r) {
          Read x = read(T, id);
          r = x.mark;
        },
        [&](int& r) {
          r = 1;
          EXPECT_FALSE(phsp_write_next(T.t, id, r, 1, 1, 1, 0, 0, 0, 0, 0, 1, extra_floats{}, extra_longs{}).ok());
        },
    };
    for (const auto& op : ops) {
      result = 0;
      op(result);
      EXPECT_EQ(result, -1);
    }
  }
  EXPECT_EQ(T.out.str(), "");
  EXPECT_EQ(T.err.str(), "");
}

TEST(SourceTable, CloneAndShowHeader) {
  ScratchDir dir;
  copy_handwritten(dir, "hand", handwritten_records());
  Table T;
  int src = -1, dst = -1, result = 0;
  phsp_open_source(T.t, src, dir.path("hand"), PHSP_READ, result);
  phsp_open_source(T.t, dst, dir.path("copy"), PHSP_WRITE, result);
  ASSERT_EQ(dst, 1);
  phsp_clone_header(T.t, src, dst, result);
  EXPECT_EQ(result, 1);
  const phsp_header& d = *T.t.headers[dst];
  EXPECT_EQ(d.orig_histories, 1000);
  EXPECT_EQ(d.machine_type, "none");
  EXPECT_EQ(d.coordinate_system, "cartesian, cm");
  EXPECT_EQ(d.photon_energy_cutoff, 0.01f);
  EXPECT_EQ(d.text[TRANSPORT_PARAMETERS], "none");
  EXPECT_EQ(d.title, "PHASESPACE in IAEA format");  // the title is not copied
  T.out.str("");
  phsp_show_header(T.t, src, result);
  EXPECT_EQ(result, 1);
  const std::string shown = T.out.str();
  EXPECT_EQ(shown.rfind("\n\nIAEA_INDEX: 42\nTITLE: Hand written", 0), 0u) << shown;
  EXPECT_NE(shown.find("           IAEA PHSP STATISTICS          \n"), std::string::npos);
  EXPECT_TRUE(phsp_close_source(T.t, src, result).ok());
  EXPECT_TRUE(phsp_close_source(T.t, dst, result).ok());
}

}  // namespace
}  // namespace phasespace

// The names a field stands for, as the open gives them, without a file.
TEST(SourceTable, FileNameOfAFieldWithoutOpening) {
  struct Case {
    std::string field;
    bool header;
    const char* want;
  };
  const Case cases[] = {
      {"out", true, "out.IAEAheader"},
      {"out", false, "out.IAEAphsp"},
      {"out.IAEAheader   ", true, "out.IAEAheader"},
      {"out.IAEAheader", false, "out.IAEAheader.IAEAphsp"},
      {std::string("dir/out.IAEAphsp\0tail", 21), false, "dir/out.IAEAphsp"},
      {".IAEAphsp", false, ".IAEAphsp.IAEAphsp"},
      // A backslash is a slash, as in every file name of the programs.
      {"sub\\out", true, "sub/out.IAEAheader"},
      {"a\\b\\out.IAEAphsp", false, "a/b/out.IAEAphsp"},
  };
  for (const Case& c : cases) EXPECT_EQ(phasespace::phsp_file_name(c.field, c.header), c.want) << c.field;
}

// A pair named with backslashes was written as "sub\out.IAEAheader" in the
// working folder; it is written into the folder sub, and read from there.
TEST(SourceTable, NamesWithBackslashesNameFilesInFolders) {
  phsp_test::ScratchDir dir;
  std::filesystem::create_directory(dir.path("sub"));
  const std::string windows = dir.path("sub") + "\\out";  // .../sub\out
  phasespace::phsp_source_table t;
  std::ostringstream sink;
  t.out = &sink;
  t.err = &sink;
  int id = -1, result = 0;
  phasespace::phsp_open_source(t, id, windows, phasespace::PHSP_WRITE, result);
  ASSERT_EQ(result, 1000) << sink.str();
  std::string header, records;
  phasespace::phsp_file_names(t, id, header, records);
  EXPECT_EQ(header, dir.path("sub/out.IAEAheader"));
  EXPECT_EQ(records, dir.path("sub/out.IAEAphsp"));
  EXPECT_TRUE(phasespace::phsp_close_source(t, id, result).ok());
  EXPECT_TRUE(std::filesystem::exists(dir.path("sub/out.IAEAheader")));
  EXPECT_TRUE(std::filesystem::exists(dir.path("sub/out.IAEAphsp")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("sub\\out.IAEAheader")));
  phasespace::phsp_open_source(t, id, windows, phasespace::PHSP_READ, result);
  EXPECT_GE(result, 0) << sink.str();
  EXPECT_TRUE(phasespace::phsp_close_source(t, id, result).ok());
}
