// Formatted output in Fortran edit-descriptor notation, so that code can
// carry a record layout exactly as it is written, e.g. "(1X,I0,2(1X,ES12.5))".
//
// Descriptors: nX, Iw, I0, Iw.m, Fw.d, Ew.d, ESw.d, kP scale factor (1P),
// A, Aw, quoted literals ('...' or "..."), / (end of record), repeat counts
// on descriptors (3I4, 2E12.5) and on groups n(...).
// Rules: the exact binary value is rounded to the nearest decimal, an exact
// tie away from zero; exponents are E+xx, a three-digit exponent drops the
// letter (" 1.00000-100"); a value too wide for its field prints as
// asterisks; -0.0 keeps its sign; F18.0 writes a trailing decimal point.
// Format reversion as in Fortran: when items remain at the closing
// parenthesis a new record begins at the last top-level group (or the
// start); output ends at the first data descriptor with no item left.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument of a formatted write: a single value or an array whose
// elements are consumed one per data descriptor.
class FmtArg {
 public:
  enum class Kind { Int, Real, Real32, Text, IntArray, RealArray, Real32Array };

  FmtArg(int v) : kind_(Kind::Int), i_(v) {}
  FmtArg(long v) : kind_(Kind::Int), i_(v) {}
  FmtArg(long long v) : kind_(Kind::Int), i_(v) {}
  FmtArg(unsigned v) : kind_(Kind::Int), i_(v) {}
  FmtArg(double v) : kind_(Kind::Real), r_(v) {}
  FmtArg(float v) : kind_(Kind::Real32), r_(v) {}
  FmtArg(const char* s) : kind_(Kind::Text), s_(s) {}
  FmtArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), s_(s) {}
  FmtArg(std::span<const int> v) : kind_(Kind::IntArray), ip_(v.data()), n_(v.size()) {}
  FmtArg(std::span<const double> v) : kind_(Kind::RealArray), rp_(v.data()), n_(v.size()) {}
  FmtArg(std::span<const float> v) : kind_(Kind::Real32Array), fp_(v.data()), n_(v.size()) {}
  FmtArg(const std::vector<int>& v) : FmtArg(std::span<const int>(v)) {}
  FmtArg(const std::vector<double>& v) : FmtArg(std::span<const double>(v)) {}

  Kind kind() const { return kind_; }
  long long int_value() const { return i_; }
  double real_value() const { return r_; }
  std::string_view text() const { return s_; }
  std::size_t count() const { return n_; }
  const int* ints() const { return ip_; }
  const double* reals() const { return rp_; }
  const float* reals32() const { return fp_; }

 private:
  Kind kind_;
  long long i_ = 0;
  double r_ = 0.0;
  std::string_view s_;
  const int* ip_ = nullptr;
  const double* rp_ = nullptr;
  const float* fp_ = nullptr;
  std::size_t n_ = 1;
};

// Formats the items under `fmt` (with its enclosing parentheses). Returns
// the records, at least one (an empty format gives one empty record).
// A malformed format or an item of the wrong kind for its descriptor is a
// programming error: it throws std::invalid_argument.
std::vector<std::string> format_records(std::string_view fmt, std::span<const FmtArg> args);

// The records joined with '\n' (no trailing newline).
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args = {});

// Free-format ("list-directed") output record: begins with one blank, items
// separated by one blank; integers in their shortest form; reals in the
// shortest form that reads back to the same value (of the item's own
// precision), always with a decimal point or an exponent: 3.0 -> "3.0",
// 1e30 -> "1.0E+30", 1.5e-7 -> "1.5E-07"; texts as they are.
std::string list_record(std::initializer_list<FmtArg> args);

// A single real in the free-format form above (no leading blank).
std::string list_real(double v);
std::string list_real32(float v);

}  // namespace platform
