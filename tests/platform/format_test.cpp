// Formatted output in edit-descriptor notation and free-format records.
// Expected texts follow the Fortran output rules for each descriptor; the
// exact binary values behind the rounding cases are noted where they matter.
#include "platform/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// Records are joined with a newline between them and none after the last, so zero records give ""
// and two empty records give "\n".
std::string run(std::string_view fmt, const std::vector<FmtArg>& args) {
  const std::vector<std::string> recs = format_records(fmt, args);
  std::string out;
  for (std::size_t i = 0; i < recs.size(); ++i) out += (i ? "\n" : "") + recs[i];
  return out;
}

// note is printed only when a case fails, to say which rule the case checks.
struct Case {
  const char* fmt;
  std::vector<FmtArg> args;
  const char* expected;
  const char* note;
};

// An array item supplies one element to each data descriptor, so kReals feeds three F descriptors
// in turn.
const std::vector<double> kReals{1.0, 2.0, 3.0};
const std::vector<float> kFloatData{0.5f, 0.25f};
const std::span<const float> kFloats(kFloatData);
const std::vector<int> kInts{4, 5};
const std::vector<int> kNoInts{};
// Built to match "(41X,I3,11X,I3,10X,I4)" with items 1, 2 and 3: 41 blanks, "  1", 11 blanks, "
// 2", 10 blanks, "   3", 72 columns in all.
const std::string k41X = std::string(41, ' ') + "  1" + std::string(11, ' ') + "  2" +
                         std::string(10, ' ') + "   3";
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Format, DescriptorTable) {
  // Ties are exact binary halves such as 20.125 and round away from zero. Values that only look
  // like ties, such as 2.675, round by their true binary value.
  const std::vector<Case> cases = {
      // The cases the record layouts of the system depend on.
      {"(1PE11.4)", {50.0}, " 5.0000E+01", "1P shifts one digit before the point"},
      {"(E12.5)", {0.99999 * 50.0}, " 0.50000E+02", "grid start 49.999500000000005 rounds up"},
      {"(E12.5)", {49.9995}, " 0.49999E+02", "literal 49.9995 is 49.99949999... in binary"},
      {"(ES12.5)", {1e9}, " 1.00000E+09", ""},
      {"(I2)", {100}, "**", "integer too wide"},
      {"(F18.0)", {1e10}, "      10000000000.", "F w.0 has a trailing point"},
      {"(ES12.5)", {1e-100}, " 1.00000-100", "three-digit exponent drops the letter"},
      {"(ES12.5)", {1e100}, " 1.00000+100", ""},
      {"(E12.5)", {1e-100}, " 0.10000E-99", "E form of 1e-100 still has two digits"},
      {"(E12.5)", {1.5e-101}, " 0.15000-100", ""},
      {"(F6.2)", {20.125}, " 20.13", "exact tie rounds away from zero"},
      {"(F6.2)", {-20.125}, "-20.13", "exact tie, negative"},
      {"(F5.2)", {0.125}, " 0.13", "exact tie below one"},
      {"(F3.0)", {2.5}, " 3.", "exact tie to an integer"},
      {"(F4.0)", {-0.5}, " -1.", ""},
      {"(ES8.1)", {2.25}, " 2.3E+00", "exact tie in E form"},
      {"(F5.2)", {2.675}, " 2.67", "2.675 is 2.67499999... in binary"},
      {"(I3.2)", {5}, " 05", ""},
      {"(A,3(1X,I0))", {"n", 1, 22, -3}, "n 1 22 -3", "group with a repeat count"},
      {"(ES12.5)", {9.999995}, " 1.00000E+01", "rounding reaches the next decade"},
      {"(F5.1)", {99.96}, "100.0", "rounding adds an integer digit"},
      {"(F4.1)", {99.96}, "****", "... which then does not fit"},
      // Integers.
      {"(I5)", {-123}, " -123", ""},
      {"(I3)", {-100}, "***", "the sign needs a column"},
      {"(I0)", {-42}, "-42", ""},
      {"(I0)", {0}, "0", ""},
      {"(I0)", {LLONG_MIN}, "-9223372036854775808", "most negative 64-bit integer"},
      {"(I3.2)", {-5}, "-05", ""},
      {"(I0.3)", {7}, "007", ""},
      {"(I4.0)", {0}, "    ", "Iw.0 of zero is all blanks"},
      {"(I3)", {7u}, "  7", "unsigned item"},
      // Fixed point.
      {"(F8.3)", {0.5}, "   0.500", "optional zero written when there is room"},
      {"(F4.3)", {0.5}, ".500", "optional zero dropped when narrow"},
      {"(F5.3)", {-0.5}, "-.500", ""},
      {"(F4.3)", {-0.5}, "****", ""},
      {"(F5.1)", {-0.0}, " -0.0", "negative zero keeps its sign"},
      {"(F5.2)", {-0.001}, "-0.00", "negative value rounding to zero keeps its sign"},
      {"(F5.2)", {0.0}, " 0.00", ""},
      {"(F2.0)", {0.4}, "0.", "the only digit is not optional"},
      {"(F12.9)", {0.1f}, " 0.100000001", "a float is formatted at its exact value"},
      {"(F0.2)", {-3.14159}, "-3.14", "F0.d: minimal width"},
      {"(1P,F8.3)", {1.5}, "  15.000", "kP multiplies F output by 10^k"},
      {"(-1P,F8.3)", {1.5}, "   0.150", ""},
      {"(F10.3)", {kInf}, "  Infinity", ""},
      {"(F4.1)", {-kInf}, "-Inf", ""},
      {"(F2.1)", {kInf}, "**", ""},
      {"(E12.5)", {kNaN}, "         NaN", ""},
      // Exponential forms.
      {"(E12.5)", {-0.5}, "-0.50000E+00", ""},
      {"(E11.5)", {-0.5}, "-.50000E+00", "optional zero dropped"},
      {"(E10.5)", {-0.5}, "**********", "too wide even without it"},
      {"(E12.5)", {0.0}, " 0.00000E+00", ""},
      {"(ES12.5)", {0.0}, " 0.00000E+00", ""},
      {"(ES12.5)", {-0.0}, "-0.00000E+00", ""},
      {"(1PE12.5)", {0.0}, " 0.00000E+00", ""},
      {"(1P,E12.5)", {123.456}, " 1.23456E+02", ""},
      {"(2P,E12.5)", {123.456}, " 12.3456E+01", "k digits before the point"},
      {"(-1P,E12.5)", {123.456}, " 0.01235E+04", "k leading zeros after the point"},
      {"(ES12.5)", {-123.456}, "-1.23456E+02", ""},
      {"(1P,ES12.5)", {123.456}, " 1.23456E+02", "ES ignores the scale factor"},
      {"(ES7.1)", {-0.5}, "*******", ""},
      {"(ES12.5E3)", {1e-5}, "1.00000E-005", "explicit exponent width"},
      {"(ES12.5E1)", {1e10}, "************", "exponent too wide for Ee"},
      {"(ES15.8)", {0.1f}, " 1.00000001E-01", "float at its exact value"},
      {"(ES12.5)", {4.9406564584124654e-324}, " 4.94066-324", "smallest subnormal, also under DAZ"},
      {"(ES12.5)", {2.2250738585072009e-308}, " 2.22507-308", "largest subnormal"},
      {"(E12.5)", {-1e-310}, "-0.10000-309", ""},
      {"(ES24.16)", {1.7976931348623157e308}, "  1.7976931348623157+308", "largest double"},
      // Texts.
      {"(A5)", {"ab"}, "   ab", "short text right-justified"},
      {"(A3)", {"abcdef"}, "abc", "long text: its first w characters"},
      {"(A)", {"xyz "}, "xyz ", "text as it stands, trailing blank kept"},
      {"('it''s',1X,\"say \"\"hi\"\"\")", {}, "it's say \"hi\"", "doubled quotes"},
      // Layouts of the system's records.
      {"(1X,I0,2(1X,ES12.5))", {3, 1.5, -2.0}, " 3  1.50000E+00 -2.00000E+00", ""},
      {"(I3,1P,E10.3,5E12.5)", {7, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0},
       "  7 1.000E+00 2.00000E+00 3.00000E+00 4.00000E+00 5.00000E+00 6.00000E+00",
       "scale factor persists; repeat without comma"},
      {"(1P,7(E12.5,1X))", {1.0, 2.0}, " 1.00000E+00  2.00000E+00 ", "trailing X written"},
      {"(1X,1PE12.5,A3)", {3.5, " eV"}, "  3.50000E+00 eV", ""},
      {"(2X,F18.0,1X,ES12.5)", {1e10, 2.5}, "        10000000000.  2.50000E+00", ""},
      {"(1X,ES12.5,1X,ES7.1)", {1.0, 0.5}, "  1.00000E+00 5.0E-01", ""},
      {"(41X,I3,11X,I3,10X,I4)", {1, 2, 3},
       k41X.c_str(), "I3 after 41 blanks etc."},
      {"(/,3X,'Energy',7X,60(A,7X))", {"a", "b"}, "\n   Energy       a       b       ",
       "output ends at the first A without an item"},
      {"(A,I0,A,ES12.5)", {"x=", 4, " y=", 0.25}, "x=4 y= 2.50000E-01", ""},
      {"(1x,i0,es12.5)", {1, 2.0}, " 1 2.00000E+00", "lower-case descriptors"},
      // Records and reversion.
      {"(I1,/,I1)", {1, 2}, "1\n2", "'/' ends a record"},
      {"(I1,2/I1)", {1, 2}, "1\n\n2", "repeated '/'"},
      {"(I0,2(1X,I0))", {1, 2, 3, 4, 5, 6}, "1 2 3\n 4 5\n 6 ",
       "reversion to the last top-level group; 1X before the next I0 written"},
      {"(I2,I2)", {1, 2, 3}, " 1 2\n 3", "reversion to the start"},
      {"('h',I1,2(1X,I1),' end')", {1, 2, 3, 4, 5, 6, 7}, "h1 2 3 end\n 4 5 end\n 6 7 end",
       "literal after the last item written"},
      {"(I1,' a',I1,' b')", {1}, "1 a", "literal up to the next data descriptor"},
      {"(I1,:,' after')", {1}, "1", "colon ends output without items"},
      {"(3F4.1)", {kReals}, " 1.0 2.0 3.0", "array item, one element per descriptor"},
      {"(2(1X,I0))", {kInts, 6}, " 4 5\n 6 ", "array then scalar"},
      {"(F5.2,1X,F5.2)", {kFloats}, " 0.50  0.25", "float array"},
      {"(I1)", {kNoInts, 9}, "9", "empty array gives no item"},
      {"(I5)", {}, "", "no items: one empty record"},
      {"()", {}, "", "empty format"},
  };
  // The format string and the note go into the failure message, so a failing case is identified
  // without its index.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.fmt, c.args), c.expected) << c.fmt << "  " << c.note;
  }
}

// Scale factors with F and E, narrow E fields and carries into a new
// decade, each checked against gfortran with round-compatible (RC) mode,
// which is decision 7's rounding. The values are the nearest doubles to
// the literals; where that double is not the tie it looks like, the note
// says which side it falls on.
TEST(Format, ScaleFactorsAndCarriesAgreeWithGfortranRoundCompatible) {
  // Values are the nearest doubles to their literals. A case carries a note where that double lies
  // on one side of the apparent tie, such as 99.995 lying above it and so carrying to 0.01000E+04.
  const std::vector<Case> cases = {
      {"(1PF10.3)", {0.125}, "     1.250", ""},
      {"(1PF10.3)", {0.0005}, "     0.005", "5.0000000000000001e-4"},
      {"(1PF10.3)", {-0.0}, "    -0.000", ""},
      {"(1PF10.3)", {9.999995e99}, "**********", ""},
      {"(-2PF12.4)", {-2.5}, "     -0.0250", ""},
      {"(-2PF12.4)", {-0.05}, "     -0.0005", "-0.05 is -0.050000000000000003, past the tie"},
      {"(-2PF12.4)", {9.9995}, "      0.1000", ""},
      {"(2PE12.5)", {0.125}, " 12.5000E-02", ""},
      {"(2PE12.5)", {-0.0}, "-00.0000E+00", "k zeros before the point"},
      {"(-1PE12.5)", {99.995}, " 0.01000E+04", "99.995 is 99.99500000000000455: carry"},
      {"(-1PE12.5)", {9.999995e99}, " 0.01000+102", "carry into a three-digit exponent"},
      {"(E9.2)", {9.999995e99}, " 0.10+101", ""},
      {"(E9.2)", {0.125}, " 0.13E+00", "tie"},
      {"(E9.2)", {999.5}, " 0.10E+04", "tie carries"},
      {"(ES8.1)", {9.999995e99}, " 1.0+100", ""},
      {"(ES8.1)", {1.25e-5}, " 1.3E-05", "1.25000000000000006e-5"},
      {"(E4.1)", {5.0}, "****", "the exponent alone needs four columns"},
      {"(F8.0)", {-2.5}, "     -3.", ""},
      {"(F8.0)", {-0.05}, "     -0.", "rounds to zero, keeps the sign"},
      {"(F8.0)", {0.95}, "      1.", ""},
      {"(F8.0)", {999.5}, "   1000.", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.fmt, c.args), c.expected) << c.fmt << "  " << c.note;
  }
}

// "(/)" ends the first record and starts a second, so two empty records result. "(1X,I0)" reverts
// once per extra item, giving one record each. format returns a single record as one string.
TEST(Format, RecordsAreSeparate) {
  EXPECT_EQ(format_records("(/)", {}), (std::vector<std::string>{"", ""}));
  const std::vector<FmtArg> args{1, 2, 3};
  EXPECT_EQ(format_records("(1X,I0)", args), (std::vector<std::string>{" 1", " 2", " 3"}));
  EXPECT_EQ(format("(I1,1X,A)", {3, "x"}), "3 x");
}

TEST(Format, MalformedFormatsAndWrongItemsThrow) {
  // Each pair is either a malformed format (no parentheses, unbalanced, unknown letter, F without
  // d, zero repeat, P with no number, a scale outside the range E allows for its d) or an item
  // whose type does not match its descriptor.
  const std::vector<std::pair<const char*, std::vector<FmtArg>>> bad = {
      {"I3", {1}},          {"(I3", {1}},           {"(I3))", {1}},
      {"(Q3)", {1}},        {"(F5)", {1.0}},        {"(E0.3)", {1.0}},
      {"('abc)", {}},       {"(0I3)", {1}},         {"(P,E12.5)", {1.0}},
      {"(-2I3)", {1}},      {"(ES12.5)", {1}},      {"(F8.2)", {1}},
      {"(I3)", {1.0}},      {"(I3)", {"x"}},        {"(A)", {1}},
      {"(I3)", {1.0f}},     {"('x')", {1}},         {"(-5P,E12.2)", {1.0}},
      {"(6P,E12.4)", {1.0}}, {"(E12.0)", {1.0}},
  };
  // Every pair must throw std::invalid_argument, not merely return wrong text.
  for (const auto& [fmt, args] : bad) {
    EXPECT_THROW(run(fmt, args), std::invalid_argument) << fmt;
  }
}

// The exact decimal expansion of x at `sig` significant digits is a tie
// when it has exactly sig + 1 digits ending in 5 (glibc's printf gives
// exact digits at any precision).
bool is_tie_at(double x, int sig) {
  // "%.800e" writes a sign, one digit, a point, 800 digits and an exponent, which fits comfortably
  // in 900 bytes.
  char buf[900];
  std::snprintf(buf, sizeof buf, "%.800e", x);
  // Only the mantissa, the text before 'e', is kept; its point is skipped by the digit filter.
  std::string m(buf, std::strchr(buf, 'e'));
  std::string digits;
  for (char c : m)
    if (c >= '0' && c <= '9') digits += c;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Example: 0.125 at sig 2 has digits "125", three digits ending in 5, so it is a tie. 2.675 has
  // a long binary expansion and is not.
  return static_cast<int>(digits.size()) == sig + 1 && digits.back() == '5';
}

// Away from exact ties, round-to-nearest is unique, so glibc's correctly
// rounded printf is an independent reference for every digit.
TEST(Format, AgreesWithCorrectlyRoundedPrintfAwayFromTies) {
  // A fixed seed makes the sample the same on every run.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> expo(-300.0, 300.0);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  int checked = 0;
  for (int n = 0; n < 20000; ++n) {
    // |x| lies in [1, 10) × 10^k with k an integer in [-300, 299], and the sign alternates with n.
    const double x = (n % 2 ? -1.0 : 1.0) * unit(rng) * std::pow(10.0, std::floor(expo(rng)));
    // ES20.12 shows 13 significant digits, one before the point and twelve after, the same count
    // as "%.12E".
    if (!is_tie_at(x, 13)) {
      char ref[64];
      std::snprintf(ref, sizeof ref, "%.12E", x);
      const std::string got = format("(ES20.12)", {x});
      // Compare mantissa and exponent value; the exponent notation differs.
      const std::string ref_s = ref;
      const std::size_t re = ref_s.find('E');
      // The exponent starts at 'E', or at its sign when a three-digit exponent drops the letter,
      // so the search starts after the point.
      const std::size_t ge = got.find_first_of("E+-", got.find('.'));
      // Leading blanks of the field are skipped before the mantissa is compared.
      ASSERT_EQ(got.substr(0, ge).substr(got.find_first_not_of(' ')), ref_s.substr(0, re)) << ref;
      // The 'E' is skipped when present, so atoi reads the signed exponent in both notations.
      const std::size_t gnum = got[ge] == 'E' ? ge + 1 : ge;
      ASSERT_EQ(std::atoi(got.c_str() + gnum), std::atoi(ref + re + 1)) << ref;
      ++checked;
    }
    // Fixed point on a narrower range that fits the field.
    const double y = (n % 2 ? -1.0 : 1.0) * unit(rng) * std::pow(10.0, std::floor(expo(rng) / 25.0));
    // Significant digits are the integer digits plus 7 decimals. For y = 0.05, floor(log10) = -2,
    // giving -2 + 1 + 7 = 6 digits, from 1e-2 down to 1e-7.
    if (!is_tie_at(y, static_cast<int>(std::floor(std::log10(std::fabs(y)))) + 1 + 7)) {
      char ref[64];
      std::snprintf(ref, sizeof ref, "%.7f", y);
      const std::string got = format("(F40.7)", {y});
      ASSERT_EQ(got.substr(got.find_first_not_of(' ')), ref);
    }
  }
  // Exact ties are rare among random doubles, so more than 19000 of the 20000 exponential cases
  // must have been compared.
  EXPECT_GT(checked, 19000);
}

TEST(ListFormat, Reals) {
  // The cases show the switch between forms: values from 0.1 to just below 1e15 are fixed, while
  // smaller or larger ones take E form. Each uses the shortest digits that read back, so the
  // smallest subnormal gives 5.0E-324.
  const std::vector<std::pair<double, const char*>> cases = {
      {3.0, "3.0"},
      {1e30, "1.0E+30"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.5e-7, "1.5E-07"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1.0E+15"},
      {0.09, "9.0E-02"},
      {1e-300, "1.0E-300"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
      {4.9406564584124654e-324, "5.0E-324"},
      {-2.2250738585072009e-308, "-2.225073858507201E-308"},
      {1e-310, "1.0E-310"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(list_real(v), want) << want;
  EXPECT_EQ(list_real32(0.1f), "0.1");
  EXPECT_EQ(list_real32(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(list_real32(3e38f), "3.0E+38");
  // 16777216 is 2^24, written in full with ".0" rather than in E form.
  EXPECT_EQ(list_real32(16777216.0f), "16777216.0");
}

TEST(ListFormat, RealsReadBackExactly) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> expo(-300.0, 300.0);
  std::uniform_real_distribution<double> unit(-10.0, 10.0);
  for (int n = 0; n < 5000; ++n) {
    const double x = unit(rng) * std::pow(10.0, std::floor(expo(rng)));
    const std::string s = list_real(x);
    // A decimal point is always present, so the text reads back as a real and not as an integer.
    ASSERT_NE(s.find('.'), std::string::npos) << s;
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
    // The float is x divided by 10^(k/10) with k in [-300, 299]. Results that overflowed or fall
    // below 1e-37, near the float's smallest normal, are skipped.
    const float f = static_cast<float>(x / std::pow(10.0, std::floor(expo(rng)) / 10.0));
    if (std::isfinite(f) && std::fabs(f) > 1e-37f) {
      const std::string t = list_real32(f);
      ASSERT_EQ(std::strtof(t.c_str(), nullptr), f) << t;
    }
  }
}

TEST(ListFormat, Records) {
  // Each item is preceded by one blank. Integers stay integers, while doubles and floats use the
  // list forms checked above.
  EXPECT_EQ(list_record({1, 2.5, "abc", -7, 1e30, 0.5f}), " 1 2.5 abc -7 1.0E+30 0.5");
  // Arrays expand into their elements, each with its own leading blank.
  EXPECT_EQ(list_record({kInts, kReals, kFloats}), " 4 5 1.0 2.0 3.0 0.5 0.25");
  // A text item is written as it stands, its inner blanks and points included.
  EXPECT_EQ(list_record({"START. E out of range."}), " START. E out of range.");
  // No items give an empty string, not a lone blank.
  EXPECT_EQ(list_record({}), "");
}

}  // namespace
}  // namespace platform
