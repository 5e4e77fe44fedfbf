// Reading numbers and texts from records: fixed-field reads in Fortran
// edit-descriptor notation and free-format (list-directed) reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One destination of a read.
class InArg {
 public:
  enum class Kind { Int32, Int64, Real, Real32, Text, Int32Array, RealArray };

  InArg(int& v) : kind_(Kind::Int32), p_(&v) {}
  InArg(long long& v) : kind_(Kind::Int64), p_(&v) {}
  InArg(long& v) : kind_(Kind::Int64), p_(&v) {}
  InArg(double& v) : kind_(Kind::Real), p_(&v) {}
  InArg(float& v) : kind_(Kind::Real32), p_(&v) {}
  InArg(std::string& v) : kind_(Kind::Text), p_(&v) {}
  InArg(std::span<int> v) : kind_(Kind::Int32Array), p_(v.data()), n_(v.size()) {}
  InArg(std::span<double> v) : kind_(Kind::RealArray), p_(v.data()), n_(v.size()) {}

  Kind kind() const { return kind_; }
  void* ptr() const { return p_; }
  std::size_t count() const { return n_; }

 private:
  Kind kind_;
  void* p_;
  std::size_t n_ = 1;
};

// ---- Fixed-field input --------------------------------------------------
// Reads the items of one record under `fmt` (Iw, Fw.d, Ew.d, ESw.d, Dw.d,
// Aw, A, nX, kP, repeat counts and groups; no '/').
// Rules: blanks inside a numeric field are ignored; an all-blank field reads
// as zero; exponent letters E, e, D, d and a signed exponent without a
// letter are accepted; a real written without a decimal point in a field
// with d decimals is divided by 10^d; with a scale factor in the format the
// values are read as written. Columns beyond the record read as blanks.
// An Aw item receives the w characters (trailing blanks kept); A receives
// the rest of the record when it is the last item, else its own length.
// Returns false when a field cannot be read as its item's kind.
bool read_fixed(std::string_view rec, std::string_view fmt, std::span<const InArg> args);

// Parsers of a single field's text (the w columns), same rules as above.
bool parse_int_field(std::string_view field, long long& v);
bool parse_real_field(std::string_view field, int decimals, double& v);

// ---- Free-format input --------------------------------------------------
// Values are separated by blanks, commas or tabs; "/" ends the read; repeat
// counts r*c and null values r* are accepted (a null leaves the item
// unchanged); quoted texts are one item. An integer item holding a fraction
// or text is an input error. Array items take one value per element.

// The state of a free-format read in progress, so a read from a channel can
// continue onto further records.
struct ListReadResult {
  int items = 0;       // items assigned or left null
  bool error = false;  // an unreadable value
  bool slash = false;  // the read was ended by "/"
};

// Reads from one record only: never continues onto another record. Items
// beyond what the record holds are left unchanged (items counts those read).
ListReadResult read_list(std::string_view rec, std::span<const InArg> args);

}  // namespace platform
