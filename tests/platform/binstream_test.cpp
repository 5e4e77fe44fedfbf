// Binary stream: byte layout, round trip, refused reads past the end and
// the atomic replacement of a file.
#include "platform/binstream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "temp_dir.h"

namespace {

using platform::BinReader;
using platform::BinWriter;
using platform::WriteResult;
using platform_test::slurp;
using platform_test::spit;
using platform_test::TempDir;

using Bytes = std::vector<unsigned char>;

// Layout: little-endian two's-complement integers and IEEE-754 binary64,
// with no padding or record markers between fields.
TEST(BinStream, ByteLayout) {
  struct Case {
    const char* what;
    void (*put)(BinWriter&);
    Bytes want;
  } cases[] = {
      {"i32", [](BinWriter& w) { w.i32(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
      {"i32 -2", [](BinWriter& w) { w.i32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"i64", [](BinWriter& w) { w.i64(0x0102030405060708LL); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"f64 1.0", [](BinWriter& w) { w.f64(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"f64 -2.5", [](BinWriter& w) { w.f64(-2.5); }, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {"i32 then f64", [](BinWriter& w) { w.i32(1); w.f64(0.0); }, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"arrays", [](BinWriter& w) {
         const std::int32_t a[] = {1, -1};
         w.i32s(a);
         w.bytes(Bytes{0xAB});
       }, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB}},
  };
  for (const Case& c : cases) {
    BinWriter w;
    c.put(w);
    EXPECT_EQ(w.data(), c.want) << c.what;
  }
}

// Each value sits at an edge of its type: the integer extremes, negative zero, a subnormal,
// infinity and a NaN. A layout that lost a sign, an exponent or a low bit would show here.
TEST(BinStream, RoundTripKeepsEveryBit) {
  const std::vector<std::int32_t> i32s = {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()};
  const std::vector<std::int64_t> i64s = {std::numeric_limits<std::int64_t>::min(), 1234567890123LL};
  const std::vector<double> f64s = {-0.0, 0.1, 1e300, std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::denorm_min()};
  BinWriter w;
  w.i32(-7);
  w.i32s(i32s);
  w.i64s(i64s);
  w.f64s(f64s);
  w.f64(std::nan(""));
  w.i64(-3);
  // The expected size is 4 for the lone i32, then 5×4, 2×8 and 5×8 for the arrays, then 8 for the
  // NaN and 8 for the last i64, 96 bytes in all. Arrays therefore carry no length header.
  EXPECT_EQ(w.size(), 4u + 4 * 5 + 8 * 2 + 8 * 5 + 8 + 8);

  BinReader r(w.data());
  std::int32_t a = 0;
  // The read vectors are sized in advance to the counts written, because each array read fills
  // exactly as many elements as its vector holds.
  std::vector<std::int32_t> ri32(5);
  std::vector<std::int64_t> ri64(2);
  std::vector<double> rf64(5);
  double nan = 0;
  std::int64_t last = 0;
  ASSERT_TRUE(r.i32(a));
  ASSERT_TRUE(r.i32s(ri32));
  ASSERT_TRUE(r.i64s(ri64));
  ASSERT_TRUE(r.f64s(rf64));
  ASSERT_TRUE(r.f64(nan));
  ASSERT_TRUE(r.i64(last));
  // at_end shows that all 96 bytes were consumed and nothing trails the last field.
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(a, -7);
  EXPECT_EQ(ri32, i32s);
  EXPECT_EQ(ri64, i64s);
  for (std::size_t i = 0; i < f64s.size(); ++i) {
    // Bit patterns are compared instead of values because -0.0 == 0.0 would pass an ordinary
    // comparison and hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(rf64[i]), std::bit_cast<std::uint64_t>(f64s[i])) << i;
  }
  // A NaN never compares equal, so only that it is still a NaN is checked.
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_EQ(last, -3);
}

// Seven bytes hold one full i32 and leave 3, too few for another i32 (4) or for an f64 or i64 (8).
TEST(BinStream, ReadsPastTheEndAreRefusedWithoutMoving) {
  BinReader r(Bytes{1, 0, 0, 0, 2, 0, 0});
  std::int32_t v = 99;
  ASSERT_TRUE(r.i32(v));
  EXPECT_EQ(v, 1);
  // The sentinel is reset so that a refused read that wrote part of a value would show.
  v = 99;
  double d = 5.0;
  std::int64_t l = 5;
  EXPECT_FALSE(r.i32(v));
  EXPECT_FALSE(r.f64(d));
  EXPECT_FALSE(r.i64(l));
  EXPECT_EQ(v, 99);
  EXPECT_EQ(d, 5.0);
  EXPECT_EQ(l, 5);
  // The position stays at 4 after three refused reads, so a failed read does not advance.
  EXPECT_EQ(r.pos(), 4u);
  EXPECT_EQ(r.remaining(), 3u);

  // Twelve zero bytes: two doubles or four int32s need 16 and are refused, while three int32s need
  // exactly 12.
  BinReader arrays(Bytes(12, 0));
  std::vector<double> two(2, 7.0);
  EXPECT_FALSE(arrays.f64s(two)) << "12 bytes do not hold two reals";
  EXPECT_EQ(two, (std::vector<double>{7.0, 7.0})) << "nothing assigned";
  EXPECT_EQ(arrays.pos(), 0u);
  std::vector<std::int32_t> four(4, 7);
  EXPECT_FALSE(arrays.i32s(four));
  EXPECT_EQ(arrays.pos(), 0u);
  std::vector<std::int32_t> three(3);
  EXPECT_TRUE(arrays.i32s(three));
  EXPECT_TRUE(arrays.at_end());
  std::vector<std::int64_t> none;
  // A zero-length array read succeeds even at the end of the data.
  EXPECT_TRUE(arrays.i64s(none)) << "an empty array needs no bytes";
}

TEST(BinStream, AtomicWriteReplacesTheFileOrLeavesItIntact) {
  TempDir dir;
  const std::string f = dir.path("dump.bin");
  spit(f, "old dump");
  BinWriter w;
  // 0x41424344 is written little-endian as 44 43 42 41, which the file shows as the text "DCBA".
  w.i32(0x41424344);
  ASSERT_TRUE(w.write_file_atomic(f).ok());
  EXPECT_EQ(slurp(f), "DCBA");
  EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));

  BinReader r;
  ASSERT_TRUE(r.open(f));
  std::int32_t v = 0;
  ASSERT_TRUE(r.i32(v));
  EXPECT_EQ(v, 0x41424344);
  // Opening a file that does not exist returns false and reads nothing.
  EXPECT_FALSE(BinReader().open(dir.path("missing.bin")));

  // The temporary cannot be created (its name is taken by a folder): the
  // write fails and the previous dump is untouched.
  std::filesystem::create_directories(f + ".tmp/keep");
  BinWriter w2;
  w2.i32(1);
  EXPECT_FALSE(w2.write_file_atomic(f).ok());
  EXPECT_EQ(slurp(f), "DCBA");
  EXPECT_TRUE(std::filesystem::exists(f + ".tmp/keep")) << "what was there is not removed";

  // The rename cannot happen (the target is a folder): the temporary is
  // cleaned up and nothing else changes.
  const std::string folder = dir.path("taken");
  std::filesystem::create_directories(folder + "/inside");
  // The target itself is a folder, so the final rename cannot replace it.
  EXPECT_FALSE(w2.write_file_atomic(folder).ok());
  EXPECT_TRUE(std::filesystem::exists(folder + "/inside"));
  EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));
}

// A failed write names the file as given with the system's reason, taken
// at the call that failed; the previous file stays. A full disk is
// /dev/full reached through a symbolic link in place of the temporary.
TEST(BinStream, FailedAtomicWriteTellsTheSystemsReason) {
  // prepare breaks the path before the write; err is the errno whose standard message the result's
  // reason must equal.
  struct Case {
    const char* what;
    std::function<void(const std::string& f)> prepare;
    int err;
  };
  const Case cases[] = {
      {"full disk", [](const std::string& f) { std::filesystem::create_symlink("/dev/full", f + ".tmp"); }, ENOSPC},
      {"the temporary's name is a folder",
       [](const std::string& f) { std::filesystem::create_directories(f + ".tmp/keep"); }, EISDIR},
      {"the file's folder is missing",
       [](const std::string& f) { std::filesystem::remove_all(std::filesystem::path(f).parent_path()); }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    const std::string f = dir.path("sub/dump.bin");
    spit(f, "old dump");
    c.prepare(f);
    BinWriter w;
    // 5000 × 8 = 40000 bytes are written.
    w.f64s(std::vector<double>(5000, 1.5));  // more than one stream buffer
    const WriteResult r = w.write_file_atomic(f);
    EXPECT_FALSE(r.ok());
    // The failure names the path as given, not the temporary beside it.
    EXPECT_EQ(r.file, f);
    EXPECT_EQ(r.reason, std::generic_category().message(c.err));
    // Contents are checked only for the full disk: in the missing-folder case the old file was
    // removed with its folder, and in the folder case the test's own ".tmp" folder stays.
    if (c.err == ENOSPC) {
      EXPECT_EQ(slurp(f), "old dump");
      EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
    }
  }
  TempDir dir;
  // A writer with no data still writes successfully; on success both file and reason are empty.
  const WriteResult r = BinWriter().write_file_atomic(dir.path("empty.bin"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.file, "");
  EXPECT_EQ(r.reason, "");
}

}  // namespace
