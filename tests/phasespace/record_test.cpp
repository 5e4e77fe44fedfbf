// The IAEA record: byte layouts written by hand from the format's field list
// (type byte, E, x, y, z, u, v, weight, extra floats, extra longs, all
// little-endian), written and read back through phsp_record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

#include "phasespace/iaea_record.h"
#include "phsp_test_util.h"

namespace phasespace {
namespace {

using phsp_test::Bytes;
using phsp_test::read_file;
using phsp_test::ScratchDir;

struct LayoutCase {
  const char* name;
  std::array<int, NUM_VARIABLES> stored;  // x y z u v w weight
  int n_float, n_long;
  int type, new_history;
  float E;
  std::array<float, NUM_VARIABLES> value;
  std::array<float, NUM_EXTRA_FLOAT> ef;
  std::array<std::int32_t, NUM_EXTRA_LONG> el;
  int length;
  std::string bytes;  // the record as the format lays it out
};

std::vector<LayoutCase> layout_cases() {
  std::vector<LayoutCase> c;
  // Photon, w < 0, new history, every variable stored, one extra long: the
  // type byte is -1 and E is negated (33 bytes).
  {
    const float u = 0.6f, v = 0.6244998f, w = -0.5f;
    c.push_back({"photon_33", {1, 1, 1, 1, 1, 1, 1}, 0, 1, 1, 1, 1.25f,
                 {0.5f, -1.5f, 10.0f, u, v, w, 0.75f}, {}, {7}, 33,
                 Bytes().i8(-1).f32(-1.25f).f32(0.5f).f32(-1.5f).f32(10.0f).f32(u).f32(v)
                     .f32(0.75f).i32(7).b});
  }
  // x, y, z constant, one extra long: 21 bytes, no new history.
  c.push_back({"constant_xyz_21", {0, 0, 0, 1, 1, 1, 1}, 0, 1, 2, 0, 3.5f,
               {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 1.0f, 1.0f}, {}, {-5}, 21,
               Bytes().i8(2).f32(3.5f).f32(0.0f).f32(0.0f).f32(1.0f).i32(-5).b});
  // Six extra longs as the driver's tally declares them: 53 bytes.
  c.push_back({"six_longs_53", {1, 1, 1, 1, 1, 1, 1}, 0, 6, 3, 4, 0.511f,
               {-3.0f, 4.0f, 5.5f, 0.0f, 0.8f, 0.6f, 2.0f}, {}, {4, 1, 0, 0, 0, 0x00050003}, 53,
               Bytes().i8(3).f32(-0.511f).f32(-3.0f).f32(4.0f).f32(5.5f).f32(0.0f).f32(0.8f)
                   .f32(2.0f).i32(4).i32(1).i32(0).i32(0).i32(0).i32(0x00050003).b});
  // Weight constant, two extra floats, no extra long: 1 + 4*(1+5+2) = 33.
  c.push_back({"extra_floats_33", {1, 1, 1, 1, 1, 1, 0}, 2, 0, 2, 0, 20.0f,
               {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f}, {9.5f, -0.25f}, {}, 33,
               Bytes().i8(2).f32(20.0f).f32(1.0f).f32(1.0f).f32(1.0f).f32(1.0f).f32(0.0f)
                   .f32(9.5f).f32(-0.25f).b});
  return c;
}

class RecordLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RecordLayout, WritesTheFormatsBytesAndReadsThemBack) {
  const LayoutCase& k = GetParam();
  ScratchDir dir;
  const std::string path = dir.path("r.IAEAphsp");
  std::ostringstream err;

  phsp_record w;
  w.file = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(w.prepare_record(err), 0);
  w.stored = k.stored;
  w.n_extra_float = k.n_float;
  w.n_extra_long = k.n_long;
  EXPECT_EQ(w.record_length(), k.length);
  w.type = static_cast<std::int16_t>(k.type);
  w.new_history = k.new_history;
  w.E = k.E;
  w.value = k.value;
  w.extrafloat = k.ef;
  w.extralong = k.el;
  ASSERT_TRUE(w.write_particle(err).ok());
  ASSERT_TRUE(w.close().ok());
  const std::string got = read_file(path);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(k.length));
  EXPECT_EQ(got, k.bytes);

  phsp_record r;
  r.file = std::fopen(path.c_str(), "rb");
  ASSERT_EQ(r.prepare_record(err), 0);
  r.stored = k.stored;
  r.n_extra_float = k.n_float;
  r.n_extra_long = k.n_long;
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    if (k.stored[v] == 0) r.value[v] = k.value[v];  // the header's constants
  }
  ASSERT_EQ(r.read_particle(err), k.length);
  EXPECT_EQ(r.type, k.type);
  EXPECT_EQ(r.E, k.E);  // single precision round trip is exact
  EXPECT_EQ(r.new_history, k.new_history > 0 ? 1 : 0);
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    if (v == VAR_W) continue;
    EXPECT_EQ(r.value[v], k.value[v]) << "variable " << v;
  }
  const float u = k.value[VAR_U], vv = k.value[VAR_V];
  const float wexp = std::copysign(std::sqrt(1.0f - (u * u + vv * vv)), k.value[VAR_W]);
  EXPECT_FLOAT_EQ(r.value[VAR_W], wexp);
  for (int i = 0; i < k.n_float; ++i) EXPECT_EQ(r.extrafloat[i], k.ef[i]);
  for (int i = 0; i < k.n_long; ++i) EXPECT_EQ(r.extralong[i], k.el[i]);
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// u^2 + v^2 above 1 by rounding (a few 1e-7, at most 1e-5) is put back on
// the unit circle; beyond that the record is damaged: u and v stay as read
// and w is not a number, so that a reader's finiteness check refuses it
// (u = 2 was once read as the direction (1, 0, 0)).
TEST(Record, DirectionBeyondUnitCircleIsRenormalisedOnlyWithinRounding) {
  ScratchDir dir;
  const std::string path = dir.path("r.IAEAphsp");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    float u, v;
    bool rounded;  // within rounding: renormalised; else damaged
  } cases[] = {
      {"a few ulps above 1", 0.6000001f, 0.8000001f, true},   // s = 1 + 2.4e-7
      {"6.4e-6 above 1", 0.6f, 0.800004f, true},              // s = 1 + 6.4e-6
      {"1.6e-5 above 1", 0.6f, 0.80001f, false},              // s = 1 + 1.6e-5
      {"1.2e-2 above 1", 0.8f, 0.61f, false},                 // s = 1.0121
      {"u = 2", 2.0f, 0.0f, false},
      {"u not a number", nan, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    phsp_test::write_file(path, Bytes().i8(-1).f32(1.0f).f32(c.u).f32(c.v).i32(0).b);
    std::ostringstream err;
    phsp_record r;
    r.file = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(r.prepare_record(err), 0);
    r.stored = {0, 0, 0, 1, 1, 1, 0};
    r.value[VAR_WEIGHT] = 1.0f;
    ASSERT_EQ(r.read_particle(err), 1 + 4 * 3 + 4);
    EXPECT_EQ(err.str(), "");
    const float s = c.u * c.u + c.v * c.v;
    if (c.rounded) {
      ASSERT_GT(s, 1.0f);
      EXPECT_EQ(r.value[VAR_W], 0.0f);
      EXPECT_FLOAT_EQ(r.value[VAR_U], c.u / std::sqrt(s));
      EXPECT_FLOAT_EQ(r.value[VAR_V], c.v / std::sqrt(s));
    } else {
      EXPECT_TRUE(std::isnan(r.value[VAR_W]));
      EXPECT_EQ(std::isnan(r.value[VAR_U]), std::isnan(c.u));
      if (!std::isnan(c.u)) {
        EXPECT_EQ(r.value[VAR_U], c.u);
      }
      EXPECT_EQ(r.value[VAR_V], c.v);
    }
  }
}

TEST(Record, FailuresReportOnStandardError) {
  ScratchDir dir;
  const std::string path = dir.path("r.IAEAphsp");
  std::ostringstream err;

  // Nothing to read, a record cut inside its reals, a record cut in its longs.
  struct Cut {
    std::string bytes;
    const char* message;
  };
  const Cut cuts[] = {
      {"", "\n ERROR: read_particle: Failed to read particle type\n"},
      {Bytes().i8(1).f32(1.0f).f32(0.5f).b, "\n ERROR: read_particle: Failed to read FLOATs \n"},
      {Bytes().i8(1).f32(1.0f).f32(0.0f).f32(0.0f).f32(1.0f).i8(0).b,
       "\n ERROR: read_particle: Failed to read LONGS\n"},
  };
  for (const Cut& c : cuts) {
    phsp_test::write_file(path, c.bytes);
    phsp_record r;
    r.file = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(r.prepare_record(err), 0);
    r.stored = {0, 0, 0, 1, 1, 1, 1};
    err.str("");
    EXPECT_EQ(r.read_particle(err), -1);
    EXPECT_EQ(err.str(), c.message);
  }

  phsp_record none;
  EXPECT_EQ(none.prepare_record(err), -1);
  EXPECT_NE(err.str().find("\n ERROR: Failed to open Phase Space file \n"), std::string::npos);
}

TEST(Record, WriteFailuresReportOnStandardError) {
  // A file with room for `room` bytes, unbuffered so that each block write
  // meets the limit itself: every variable stored and one extra long.
  struct Cut {
    std::size_t room;
    const char* message;
  };
  const Cut cuts[] = {
      {1, "\n ERROR: write_particle: Failed to write FLOAT phsp data\n"},
      {1 + 4 * 7, "\n ERROR: write_particle: Failed to write LONG phsp data\n"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.room);
    std::vector<char> mem(c.room);
    std::ostringstream err;
    phsp_record w;
    w.file = fmemopen(mem.data(), mem.size(), "wb");
    ASSERT_NE(w.file, nullptr);
    std::setvbuf(w.file, nullptr, _IONBF, 0);
    ASSERT_EQ(w.prepare_record(err), 0);
    w.type = 1;
    w.E = 1.0f;
    EXPECT_FALSE(w.write_particle(err).ok());
    EXPECT_EQ(err.str(), c.message);
  }
  ScratchDir dir;
  const std::string path = dir.path("ro.IAEAphsp");
  phsp_test::write_file(path, "");
  std::ostringstream err;
  phsp_record w;
  w.path = path;
  w.file = std::fopen(path.c_str(), "rb");
  ASSERT_EQ(w.prepare_record(err), 0);
  // The failure names the file with the reason of the write that failed.
  const platform::WriteResult failed = w.write_particle(err);
  EXPECT_EQ(failed.file, path);
  EXPECT_EQ(failed.reason, "Bad file descriptor");
  EXPECT_EQ(err.str(), "\n ERROR: write_particle: Failed to write particle type\n");
}

TEST(Record, MoreThanTenExtrasRefusesWithoutMovingTheFile) {
  ScratchDir dir;
  const std::string path = dir.path("r.IAEAphsp");
  phsp_test::write_file(path, Bytes().i8(1).f32(1.0f).b);
  std::ostringstream err;
  phsp_record r;
  r.file = std::fopen(path.c_str(), "r+b");
  ASSERT_EQ(r.prepare_record(err), 0);
  r.n_extra_long = 11;
  EXPECT_EQ(r.record_length(), 1 + 4 * 7 + 44);  // the declared count is kept
  r.n_extra_long = 0x7FFFFFFF;
  EXPECT_EQ(r.record_length(), -1);  // beyond the 32-bit range: no valid length
  r.n_extra_long = 11;
  EXPECT_EQ(r.read_particle(err), -1);
  EXPECT_FALSE(r.write_particle(err).ok());
  EXPECT_EQ(std::ftell(r.file), 0);
  r.n_extra_long = 1;
  r.n_extra_float = 11;
  EXPECT_EQ(r.read_particle(err), -1);
  EXPECT_FALSE(r.write_particle(err).ok());
  EXPECT_EQ(std::ftell(r.file), 0);
}

}  // namespace
}  // namespace phasespace
