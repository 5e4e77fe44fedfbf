// Fixed-field and free-format reads of single records.
#include "platform/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using platform::InArg;

std::string right(const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; }

// Reals read from one field; the expected values follow the fixed-field
// rules of Fortran input editing (blanks ignored, implied decimal point).
TEST(FixedField, RealFields) {
  struct Case {
    std::string rec, fmt;
    double want;
  } cases[] = {
      {right("5", 22), "(E22.15)", 5e-15},            // no point: divided by 10^15
      {std::string(22, ' '), "(E22.15)", 0.0},        // all blank
      {"", "(E22.15)", 0.0},                          // beyond the record: blanks
      {"     1.0D+06", "(E12.5)", 1.0e6},
      {"     1.0d+06", "(D12.5)", 1.0e6},
      {"      1.0-05", "(E12.5)", 1.0e-5},            // signed exponent, no letter
      {"      1.0+05", "(E12.5)", 1.0e5},
      {"  -1.5E 3   ", "(E12.5)", -1500.0},           // blank inside the exponent
      {" 1 2 3.5    ", "(F12.2)", 123.5},             // blanks inside the digits
      {"      1234", "(F10.2)", 12.34},
      {"       5E3", "(F10.2)", 50.0},                // exponent without point: still / 10^d
      {"       +.5", "(F10.3)", 0.5},
      {"   -0.0025", "(ES10.3)", -0.0025},
      {"  2.50E+01", "(1PE10.3)", 25.0},              // scale factor: read as written
      {"       2.5", "(1P,E10.3)", 2.5},
      {"  1.0E-400", "(E10.3)", 0.0},                 // below the smallest real: zero
      {"1.5", "(G10.3)", 1.5},
      // Cross-checked with gfortran's fixed-field input.
      {right("12-3", 20), "(F20.2)", 1.2e-4},         // implied point, then a letterless exponent
      {right("1E 5", 20), "(E20.2)", 1000.0},         // blank inside: "1E5" / 10^2
      {"   -   0 . 5        ", "(F20.5)", -0.5},
      {right("25", 10), "(1PE10.3)", 0.025},          // scale factor ignored, implied point kept
  };
  for (const Case& c : cases) {
    double v = -99.0;
    ASSERT_TRUE(platform::read_fixed(c.rec, c.fmt, {{InArg(v)}})) << c.fmt << " [" << c.rec << "]";
    EXPECT_DOUBLE_EQ(v, c.want) << c.fmt << " [" << c.rec << "]";
  }
}

TEST(FixedField, UnreadableFieldsAreRefused) {
  for (std::string rec : {"1.2.3", "abc", "1.0E", "--1", "1.0E+5x", "1.0E+400", ".", "e5", "1,0", "1.5+", "1.5D", "1.5E+"}) {
    double v = 7.0;
    EXPECT_FALSE(platform::read_fixed(right(rec, 12), "(E12.5)", {{InArg(v)}})) << rec;
  }
  for (std::string rec : {"1.5", "x", "1e3", "--2", "2147483648"}) {
    int i = 7;
    EXPECT_FALSE(platform::read_fixed(right(rec, 12), "(I12)", {{InArg(i)}})) << rec;
  }
  long long big = 0;
  ASSERT_TRUE(platform::read_fixed(" 2147483648", "(I11)", {{InArg(big)}}));
  EXPECT_EQ(big, 2147483648LL);
}

TEST(FixedField, IntegerFields) {
  struct Case {
    std::string field;
    long long want;
  } cases[] = {{"  12", 12}, {"1 2 ", 12}, {"    ", 0}, {"  -7", -7}, {" + 3", 3}};
  for (const Case& c : cases) {
    long long v = -1;
    ASSERT_TRUE(platform::parse_int_field(c.field, v)) << c.field;
    EXPECT_EQ(v, c.want) << c.field;
  }
}

TEST(FixedField, SinglePrecisionIsRoundedOnce) {
  float f = 0.0f;
  ASSERT_TRUE(platform::read_fixed("0.1", "(F3.1)", {{InArg(f)}}));
  EXPECT_EQ(f, 0.1f);
  // 1 + 2^-24 + 2^-60 rounds up to 1 + 2^-23 in single precision, but
  // through double it would first become the tie 1 + 2^-24 and round to 1.
  ASSERT_TRUE(platform::read_fixed("1.000000059604644776361645443", "(F29.0)", {{InArg(f)}}));
  EXPECT_EQ(f, 1.0f + 0x1p-23f);
}

TEST(FixedField, RecordLayouts) {
  // A dialogue record: a 6-character label, a blank, then the value.
  int n = 0;
  double x = 0;
  std::string label, rest;
  ASSERT_TRUE(platform::read_fixed("LABEL1 12 3.5  trailing", "(A6,1X,I2,F5.0,A)",
                                   {{InArg(label), InArg(n), InArg(x), InArg(rest)}}));
  EXPECT_EQ(label, "LABEL1");
  EXPECT_EQ(n, 12);
  EXPECT_DOUBLE_EQ(x, 3.5);
  EXPECT_EQ(rest, " trailing") << "A as the last item takes the rest of the record";

  // Repeat counts, groups and arrays: one element per descriptor.
  std::vector<int> ints(4);
  std::vector<double> reals(3);
  ASSERT_TRUE(platform::read_fixed("   1   2   3   4 1.5 2.5 3.5", "(4I4,3F4.1)",
                                   {{InArg(std::span<int>(ints)), InArg(std::span<double>(reals))}}));
  EXPECT_EQ(ints, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(reals, (std::vector<double>{1.5, 2.5, 3.5}));
  int a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(platform::read_fixed("1 2 3 4 ", "(2(I1,1X),2(I2))", {{InArg(a), InArg(b), InArg(c), InArg(d)}}));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3) << "' 3' read from columns 5-6";
  EXPECT_EQ(d, 4);

  // Aw keeps trailing blanks and pads past the record; A in the middle
  // reads its own length; columns beyond the record are blanks.
  std::string w8, own = "xyz", tail;
  int beyond = 5;
  ASSERT_TRUE(platform::read_fixed("ab  cdefg", "(A8,A,I3)", {{InArg(w8), InArg(own), InArg(beyond)}}));
  EXPECT_EQ(w8, "ab  cdef");
  EXPECT_EQ(own, "g  ");
  EXPECT_EQ(beyond, 0);

  // Items exhausted: the rest of the format is not needed.
  int only = 0;
  ASSERT_TRUE(platform::read_fixed("  9", "(I3,I3,F5.1)", {{InArg(only)}}));
  EXPECT_EQ(only, 9);
}

TEST(FixedField, MalformedFormatsAreProgrammingErrors) {
  int i = 0;
  double x = 0;
  std::string s;
  EXPECT_THROW(platform::read_fixed("1", "I5", {{InArg(i)}}), std::invalid_argument);
  EXPECT_THROW(platform::read_fixed("1", "(I5", {{InArg(i)}}), std::invalid_argument);
  EXPECT_THROW(platform::read_fixed("1", "(F5)", {{InArg(x)}}), std::invalid_argument);
  EXPECT_THROW(platform::read_fixed("1", "(I5,/,I5)", {{InArg(i)}}), std::invalid_argument);
  EXPECT_THROW(platform::read_fixed("1 2", "(I5)", {{InArg(i), InArg(x)}}), std::invalid_argument)
      << "items left when the format ends";
  EXPECT_THROW(platform::read_fixed("1", "(F5.1)", {{InArg(i)}}), std::invalid_argument);
  EXPECT_THROW(platform::read_fixed("1", "(I5)", {{InArg(s)}}), std::invalid_argument);
}

// ---- Free format ------------------------------------------------------------

TEST(ListRead, SeparatorsRepeatsNullsAndSlash) {
  struct Case {
    std::string rec;
    std::vector<double> want;  // values after the read (start: all -1)
    int items;
    bool slash;
  } cases[] = {
      {"1 2,3\t4", {1, 2, 3, 4}, 4, false},
      {"3*1.0 5", {1, 1, 1, 5}, 4, false},
      {"3*1.0", {1, 1, 1, -1}, 3, false},
      {"1,,3 4", {1, -1, 3, 4}, 4, false},          // empty between commas: null
      {"1, ,3 4", {1, -1, 3, 4}, 4, false},
      {",2 3 4", {-1, 2, 3, 4}, 4, false},          // leading comma: first is null
      {"2* 7 8", {-1, -1, 7, 8}, 4, false},         // r*: r nulls
      {"1 / 5 6", {1, -1, -1, -1}, 1, true},
      {"1,2/", {1, 2, -1, -1}, 2, true},
      {"1 2", {1, 2, -1, -1}, 2, false},            // short record: rest unchanged
      {"1 2 3 4 5 comment text", {1, 2, 3, 4}, 4, false},
      {"1.0d0 1.0-05 5 -2.5E+1", {1, 1e-5, 5, -25}, 4, false},
      {"9*2", {2, 2, 2, 2}, 4, false},              // repeat beyond the items
      {"", {-1, -1, -1, -1}, 0, false},
      // Cross-checked with gfortran's list-directed input.
      {"2*,3 4", {-1, -1, 3, 4}, 4, false},         // r* then a comma: one separator
      {"1 , , 3", {1, -1, 3, -1}, 3, false},        // blanks around commas
      {" , , , ,", {-1, -1, -1, -1}, 4, false},
      {"1*2 3", {2, 3, -1, -1}, 2, false},
      {"1 2 3\t,4", {1, 2, 3, 4}, 4, false},       // tab then comma: one separator
      {"1 2 3 4,", {1, 2, 3, 4}, 4, false},
  };
  for (const Case& c : cases) {
    std::vector<double> v(4, -1.0);
    const auto r = platform::read_list(c.rec, {{InArg(std::span<double>(v))}});
    EXPECT_FALSE(r.error) << c.rec;
    EXPECT_EQ(r.items, c.items) << c.rec;
    EXPECT_EQ(r.slash, c.slash) << c.rec;
    EXPECT_EQ(v, c.want) << c.rec;
  }
}

TEST(ListRead, IntegerItemRejectsFractionAndText) {
  for (std::string rec : {"3 1.5", "3 abc", "3 1e2", "3 '7'", "3 0*1", "3 5.", "3 7x", "3 2*3*4"}) {
    int a = -1, b = -1;
    const auto r = platform::read_list(rec, {{InArg(a), InArg(b)}});
    EXPECT_TRUE(r.error) << rec;
    EXPECT_EQ(r.items, 1) << rec;
    EXPECT_EQ(a, 3) << rec;
    EXPECT_EQ(b, -1) << rec;
  }
  int big = 0;
  EXPECT_TRUE(platform::read_list("3000000000", {{InArg(big)}}).error);
  double x = 0;
  EXPECT_TRUE(platform::read_list("1.0.0", {{InArg(x)}}).error);
}

TEST(ListRead, MixedKindsAndTexts) {
  int n = 0;
  long long m = 0;
  double x = 0;
  float f = 0;
  std::string s1, s2, s3;
  const auto r = platform::read_list("42, 9000000000 'a b' 2.5 'it''s' name.geo 0.1",
                                     {{InArg(n), InArg(m), InArg(s1), InArg(x), InArg(s2), InArg(s3), InArg(f)}});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.items, 7);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(m, 9000000000LL);
  EXPECT_EQ(s1, "a b");
  EXPECT_DOUBLE_EQ(x, 2.5);
  EXPECT_EQ(s2, "it's");
  EXPECT_EQ(s3, "name.geo");
  EXPECT_EQ(f, 0.1f);
  std::string t;
  EXPECT_TRUE(platform::read_list("'unterminated", {{InArg(t)}}).error);
  // Unquoted texts end at a blank, comma or slash.
  std::string u1, u2;
  EXPECT_FALSE(platform::read_list("abc,def ghi", {{InArg(u1), InArg(u2)}}).error);
  EXPECT_EQ(u1, "abc");
  EXPECT_EQ(u2, "def");
  const auto rs = platform::read_list("'it''s' x/y", {{InArg(u1), InArg(u2)}});
  EXPECT_EQ(u1, "it's");
  EXPECT_EQ(u2, "x");
  EXPECT_FALSE(rs.slash) << "both items were read before the slash";
  int p = 0, q = 5;
  EXPECT_FALSE(platform::read_list("+7 -0", {{InArg(p), InArg(q)}}).error);
  EXPECT_EQ(p, 7);
  EXPECT_EQ(q, 0);
}

}  // namespace
