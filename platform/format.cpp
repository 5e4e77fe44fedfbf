// Formatted output in Fortran edit-descriptor notation and the free-format
// (list-directed) writer. See format.h for the contract.
//
// Numbers are rounded from their exact decimal expansion: a finite double
// is m * 2^q, so its expansion ends at most -q digits after the point and
// std::to_chars with that precision produces it exactly. Rounding half up
// on the magnitude of the exact digits is then "nearest, ties away from
// zero" with no tie detection needed.
#include "platform/format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform {
namespace {

// ---------------------------------------------------------------- parsing

// One element of a parsed format list.
struct Node {
  enum class Type { Data, Literal, Blanks, Slash, Scale, Colon, Group };
  Type type = Type::Data;
  char desc = 0;    // Data: 'I', 'F', 'E', 'S' (ES), 'A'
  int w = -1;       // Data: field width; -1 for A without width
  int d = 0;        // Data: decimals (F, E, ES)
  int m = -1;       // Data I: minimum digits (-1 absent); E/ES: exponent digits (-1 absent)
  int repeat = 1;   // Data, Slash, Group: repeat count; Blanks: count; Scale: k
  std::string text; // Literal
  std::vector<Node> children;  // Group
};

[[noreturn]] void bad_format(std::string_view fmt, const char* why) {
  throw std::invalid_argument("format \"" + std::string(fmt) + "\": " + why);
}

// Recursive-descent parser over the format with blanks outside literals
// removed and letters outside literals upper-cased.
class Parser {
 public:
  Parser(std::string_view original) : original_(original) {
    char quote = 0;
    for (char c : original) {
      if (quote) {
        s_ += c;
        if (c == quote) quote = 0;  // a doubled quote reopens at once below
      } else if (c == '\'' || c == '"') {
        quote = c;
        s_ += c;
      } else if (c != ' ' && c != '\t') {
        s_ += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
  }

  std::vector<Node> parse() {
    if (peek() != '(') fail("must begin with '('");
    ++pos_;
    std::vector<Node> list = parse_list();
    if (pos_ != s_.size()) fail("text after the closing parenthesis");
    return list;
  }

 private:
  [[noreturn]] void fail(const char* why) const { bad_format(original_, why); }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  int number() {
    if (!is_digit(peek())) fail("number expected");
    long v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (s_[pos_++] - '0');
      if (v > 1000000) fail("number too large");
    }
    return static_cast<int>(v);
  }

  // Items up to and including the matching ')'. Commas between items are
  // optional (as after kP or around '/').
  std::vector<Node> parse_list() {
    std::vector<Node> list;
    for (;;) {
      const char c = peek();
      if (c == '\0') fail("missing ')'");
      if (c == ')') {
        ++pos_;
        return list;
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      list.push_back(parse_item());
    }
  }

  Node parse_item() {
    Node n;
    const char c = peek();
    if (c == '\'' || c == '"') {
      n.type = Node::Type::Literal;
      ++pos_;
      for (;;) {
        if (pos_ >= s_.size()) fail("unterminated literal");
        const char t = s_[pos_++];
        if (t == c) {
          if (peek() == c) {
            n.text += c;
            ++pos_;
            continue;
          }
          return n;
        }
        n.text += t;
      }
    }
    if (c == ':') {
      ++pos_;
      n.type = Node::Type::Colon;
      return n;
    }
    bool has_count = false;
    int sign = 1;
    int count = 1;
    if (c == '+' || c == '-') {
      sign = (c == '-') ? -1 : 1;
      ++pos_;
      count = number();
      if (peek() != 'P') fail("a sign is allowed only on a scale factor");
      has_count = true;
    } else if (is_digit(c)) {
      count = number();
      has_count = true;
    }
    const char k = peek();
    if (k == 'P') {
      if (!has_count) fail("scale factor without a value");
      ++pos_;
      n.type = Node::Type::Scale;
      n.repeat = sign * count;
      return n;
    }
    if (k == 'X') {
      ++pos_;
      n.type = Node::Type::Blanks;
      n.repeat = count;
      return n;
    }
    if (has_count && count == 0) fail("repeat count must be positive");
    n.repeat = count;
    if (k == '/') {
      ++pos_;
      n.type = Node::Type::Slash;
      return n;
    }
    if (k == '(') {
      ++pos_;
      n.type = Node::Type::Group;
      n.children = parse_list();
      return n;
    }
    n.type = Node::Type::Data;
    switch (k) {
      case 'I':
        ++pos_;
        n.desc = 'I';
        n.w = number();
        if (peek() == '.') {
          ++pos_;
          n.m = number();
        }
        return n;
      case 'F':
        ++pos_;
        n.desc = 'F';
        real_field(n);
        return n;
      case 'E':
        ++pos_;
        n.desc = 'E';
        if (peek() == 'S') {
          ++pos_;
          n.desc = 'S';
        }
        real_field(n);
        if (n.w == 0) fail("E and ES need a width");
        if (peek() == 'E' && pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1])) {
          ++pos_;
          n.m = number();
          if (n.m == 0) fail("exponent width must be positive");
        }
        return n;
      case 'A':
        ++pos_;
        n.desc = 'A';
        if (is_digit(peek())) n.w = number();
        return n;
      default:
        fail("unknown edit descriptor");
    }
  }

  void real_field(Node& n) {
    n.w = number();
    if (peek() != '.') fail("decimals expected");
    ++pos_;
    n.d = number();
  }

  std::string_view original_;
  std::string s_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- numbers

// A positive finite value as 0.D1D2...Dn * 10^exp10 with D1 != '0', exact.
struct Decimal {
  std::string digits;  // no leading or trailing zeros; empty for zero
  int exp10 = 0;
};

// Decimal digits of mant * 5^1074 (the digits of a subnormal m * 2^-1074),
// by multi-word multiplication in base 1e9. Used because std::to_chars
// reads a subnormal as zero under denormals-are-zero.
std::string subnormal_digits(std::uint64_t mant) {
  constexpr std::uint64_t kBase = 1000000000;
  std::vector<std::uint64_t> limbs{mant % kBase, mant / kBase};  // little-endian
  auto multiply = [&limbs](std::uint64_t f) {
    std::uint64_t carry = 0;
    for (std::uint64_t& l : limbs) {
      const std::uint64_t t = l * f + carry;
      l = t % kBase;
      carry = t / kBase;
    }
    while (carry) {
      limbs.push_back(carry % kBase);
      carry /= kBase;
    }
  };
  for (int i = 0; i < 1074 / 13; ++i) multiply(1220703125);  // 5^13
  std::uint64_t rest = 1;
  for (int i = 0; i < 1074 % 13; ++i) rest *= 5;
  multiply(rest);
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

// Exact decimal expansion of |v| (finite). Reads the bits, so it is not
// affected by denormals-are-zero.
Decimal exact_decimal(double v) {
  Decimal out;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
  int q;
  if (biased == 0) {
    q = -1074;
  } else {
    mant |= std::uint64_t{1} << 52;
    q = biased - 1075;
  }
  if (mant == 0) return out;
  if (biased == 0) {
    out.digits = subnormal_digits(mant);
    out.exp10 = static_cast<int>(out.digits.size()) - 1074;
    while (out.digits.back() == '0') out.digits.pop_back();
    return out;
  }
  q += std::countr_zero(mant);
  const int precision = q < 0 ? -q : 0;
  // Up to 309 integer digits, the point and 1074 decimals.
  std::array<char, 1500> buf;
  const double a = std::bit_cast<double>(bits);
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a,
                                 std::chars_format::fixed, precision);
  if (res.ec != std::errc{}) throw std::logic_error("exact_decimal: buffer too small");
  const char* p = buf.data();
  const char* end = res.ptr;
  const char* dot = end;
  for (const char* c = p; c != end; ++c)
    if (*c == '.') {
      dot = c;
      break;
    }
  // Leading zeros (integer part "0" and fraction zeros before the first digit).
  const char* c = p;
  int frac_zeros = 0;
  while (c != end && (*c == '0' || *c == '.')) {
    if (c > dot) ++frac_zeros;
    ++c;
  }
  out.exp10 = (c < dot) ? static_cast<int>(dot - c) : -frac_zeros;
  out.digits.reserve(static_cast<std::size_t>(end - c));
  for (; c != end; ++c)
    if (*c != '.') out.digits += *c;
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

// Adds one unit in the last place of a digit string; returns true when the
// carry runs out of the front (the string then reads 000...).
bool increment(std::string& s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] != '9') {
      ++s[i];
      return false;
    }
    s[i] = '0';
  }
  return true;
}

// `n` >= 1 significant digits of `x`, rounded half up on the exact digits.
// Returns the digits; `exp10` is updated when rounding reaches a new decade.
std::string round_significant(const Decimal& x, int n, int& exp10) {
  exp10 = x.exp10;
  const std::size_t un = static_cast<std::size_t>(n);
  std::string out = x.digits.substr(0, un);
  out.resize(un, '0');
  if (x.digits.empty()) return out;
  if (x.digits.size() > un && x.digits[un] >= '5' && increment(out)) {
    out[0] = '1';
    ++exp10;
  }
  return out;
}

// x * 10^d rounded half up to an integer, as a digit string without
// leading zeros ("" for zero).
std::string round_fixed(const Decimal& x, int d) {
  if (x.digits.empty()) return {};
  const long kept = static_cast<long>(x.exp10) + d;
  if (kept < 0) return {};
  if (kept == 0) return x.digits[0] >= '5' ? "1" : "";
  const std::size_t uk = static_cast<std::size_t>(kept);
  std::string out = x.digits.substr(0, uk);
  out.resize(uk, '0');
  if (x.digits.size() > uk && x.digits[uk] >= '5' && increment(out)) out.insert(out.begin(), '1');
  return out;
}

void put_field(std::string& rec, std::string_view s, int w) {
  if (w <= 0) {
    rec += s;
  } else if (static_cast<int>(s.size()) > w) {
    rec.append(static_cast<std::size_t>(w), '*');
  } else {
    rec.append(static_cast<std::size_t>(w) - s.size(), ' ');
    rec += s;
  }
}

// Infinity and NaN in a real field, right-justified, shortened to "Inf"
// when narrow, asterisks when narrower still.
void put_nonfinite(std::string& rec, double v, int w) {
  if (std::isnan(v)) {
    put_field(rec, "NaN", w);
    return;
  }
  const bool neg = std::signbit(v);
  const std::string_view longf = neg ? "-Infinity" : "Infinity";
  const std::string_view shortf = neg ? "-Inf" : "Inf";
  put_field(rec, (w <= 0 || static_cast<int>(longf.size()) <= w) ? longf : shortf, w);
}

bool is_finite_bits(double v) {
  return ((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7ff) != 0x7ff;
}

// Fw.d with scale factor k (the value written is v * 10^k).
void put_f(std::string& rec, double v, int w, int d, int k) {
  if (!is_finite_bits(v)) return put_nonfinite(rec, v, w);
  Decimal x = exact_decimal(v);
  if (!x.digits.empty()) x.exp10 += k;
  const std::string n = round_fixed(x, d);
  const std::size_t ud = static_cast<std::size_t>(d);
  std::string ip, fp;
  if (n.size() > ud) {
    ip = n.substr(0, n.size() - ud);
    fp = n.substr(n.size() - ud);
  } else {
    fp = std::string(ud - n.size(), '0') + n;
  }
  const std::string sign = std::signbit(v) ? "-" : "";
  if (!ip.empty()) return put_field(rec, sign + ip + "." + fp, w);
  // The zero before the point is optional unless it is the only digit.
  std::string with_zero = sign + "0." + fp;
  if (w <= 0 || static_cast<int>(with_zero.size()) <= w || d == 0) return put_field(rec, with_zero, w);
  put_field(rec, sign + "." + fp, w);
}

// The exponent part: E+xx, or +xxx for 100..999 when no exponent width is
// given; with Ee, E and e digits. Empty when the exponent does not fit.
std::string exponent_text(int ex, int e) {
  const int a = ex < 0 ? -ex : ex;
  const char sign = ex < 0 ? '-' : '+';
  int digits;
  std::string out;
  if (e < 0) {
    if (a <= 99) {
      out = "E";
      digits = 2;
    } else if (a <= 999) {
      digits = 3;
    } else {
      return {};
    }
  } else {
    int limit = 1;
    for (int i = 0; i < e && limit <= 1000000; ++i) limit *= 10;
    if (a >= limit) return {};
    out = "E";
    digits = e;
  }
  out += sign;
  std::string num = std::to_string(a);
  if (static_cast<int>(num.size()) < digits) out.append(static_cast<std::size_t>(digits) - num.size(), '0');
  out += num;
  return out;
}

// Ew.d[Ee] with scale factor k, or ESw.d[Ee] (scientific == true, k unused).
void put_e(std::string& rec, double v, int w, int d, int e, int k, bool scientific,
           std::string_view fmt) {
  if (!is_finite_bits(v)) return put_nonfinite(rec, v, w);
  if (scientific) k = 1;
  else if (!(-d < k && k < d + 2)) bad_format(fmt, "scale factor out of range for E editing");
  const int sig = k <= 0 ? d + k : d + 1;
  const Decimal x = exact_decimal(v);
  int exp10 = 0;
  const std::string digits = round_significant(x, sig, exp10);
  const int shown_exp = x.digits.empty() ? 0 : exp10 - k;
  const std::string exp = exponent_text(shown_exp, e);
  if (exp.empty()) {
    rec.append(static_cast<std::size_t>(w), '*');
    return;
  }
  const std::string sign = std::signbit(v) ? "-" : "";
  if (k > 0) {
    const std::size_t uk = static_cast<std::size_t>(k);
    return put_field(rec, sign + digits.substr(0, uk) + "." + digits.substr(uk) + exp, w);
  }
  const std::string frac = std::string(static_cast<std::size_t>(-k), '0') + digits;
  const std::string with_zero = sign + "0." + frac + exp;
  if (static_cast<int>(with_zero.size()) <= w) return put_field(rec, with_zero, w);
  put_field(rec, sign + "." + frac + exp, w);
}

// Iw / Iw.m / I0.
void put_i(std::string& rec, long long v, int w, int m) {
  const unsigned long long a =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::string digits = (a == 0 && m == 0) ? std::string() : std::to_string(a);
  if (m > 0 && static_cast<int>(digits.size()) < m)
    digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  if (v < 0) digits.insert(digits.begin(), '-');
  if (w == 0 && digits.empty()) digits = " ";  // I0.0 of zero: one blank
  put_field(rec, digits, w);
}

// A / Aw: a longer text gives its first w characters, a shorter one is
// right-justified.
void put_a(std::string& rec, std::string_view s, int w) {
  if (w < 0) {
    rec += s;
  } else if (static_cast<int>(s.size()) >= w) {
    rec += s.substr(0, static_cast<std::size_t>(w));
  } else {
    rec.append(static_cast<std::size_t>(w) - s.size(), ' ');
    rec += s;
  }
}

// ---------------------------------------------------------------- execution

// One item of the output list (array arguments give one per element).
struct Item {
  enum class Kind { Int, Real, Text } kind;
  long long i = 0;
  double r = 0.0;
  std::string_view s;
};

class Writer {
 public:
  Writer(std::string_view fmt, std::span<const FmtArg> args) : fmt_(fmt), args_(args) { skip_empty(); }

  std::vector<std::string> run(const std::vector<Node>& top) {
    // Reversion point: the last top-level group, or the start.
    std::size_t rev = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
      if (top[i].type == Node::Type::Group) rev = i;
    std::size_t start = 0;
    for (;;) {
      consumed_ = false;
      if (!run_list(top, start)) break;
      if (!has_item()) break;
      if (!consumed_) bad_format(fmt_, "items remain but the format has no data descriptor for them");
      new_record();
      start = rev;
    }
    records_.push_back(std::move(rec_));
    return std::move(records_);
  }

 private:
  bool has_item() const { return arg_ < args_.size(); }

  void skip_empty() {
    while (arg_ < args_.size() && elem_ >= args_[arg_].count()) {
      ++arg_;
      elem_ = 0;
    }
  }

  Item next_item() {
    const FmtArg& a = args_[arg_];
    Item it{Item::Kind::Int, 0, 0.0, {}};
    switch (a.kind()) {
      case FmtArg::Kind::Int: it.i = a.int_value(); break;
      case FmtArg::Kind::Real:
      case FmtArg::Kind::Real32: it.kind = Item::Kind::Real; it.r = a.real_value(); break;
      case FmtArg::Kind::Text: it.kind = Item::Kind::Text; it.s = a.text(); break;
      case FmtArg::Kind::IntArray: it.i = a.ints()[elem_]; break;
      case FmtArg::Kind::RealArray: it.kind = Item::Kind::Real; it.r = a.reals()[elem_]; break;
      case FmtArg::Kind::Real32Array:
        it.kind = Item::Kind::Real;
        it.r = static_cast<double>(a.reals32()[elem_]);
        break;
    }
    ++elem_;
    skip_empty();
    consumed_ = true;
    return it;
  }

  void new_record() {
    records_.push_back(std::move(rec_));
    rec_.clear();
  }

  void emit(const Node& n, const Item& it) {
    switch (n.desc) {
      case 'I':
        if (it.kind != Item::Kind::Int) bad_format(fmt_, "I needs an integer item");
        return put_i(rec_, it.i, n.w, n.m);
      case 'F':
        if (it.kind != Item::Kind::Real) bad_format(fmt_, "F needs a real item");
        return put_f(rec_, it.r, n.w, n.d, scale_);
      case 'E':
      case 'S':
        if (it.kind != Item::Kind::Real) bad_format(fmt_, "E and ES need a real item");
        return put_e(rec_, it.r, n.w, n.d, n.m, scale_, n.desc == 'S', fmt_);
      case 'A':
        if (it.kind != Item::Kind::Text) bad_format(fmt_, "A needs a text item");
        return put_a(rec_, it.s, n.w);
    }
  }

  // Runs list[start..]; false when output ended at a data descriptor (or
  // colon) with no item left.
  bool run_list(const std::vector<Node>& list, std::size_t start) {
    for (std::size_t i = start; i < list.size(); ++i) {
      const Node& n = list[i];
      switch (n.type) {
        case Node::Type::Data:
          for (int r = 0; r < n.repeat; ++r) {
            if (!has_item()) return false;
            emit(n, next_item());
          }
          break;
        case Node::Type::Literal: rec_ += n.text; break;
        case Node::Type::Blanks: rec_.append(static_cast<std::size_t>(n.repeat), ' '); break;
        case Node::Type::Slash:
          for (int r = 0; r < n.repeat; ++r) new_record();
          break;
        case Node::Type::Scale: scale_ = n.repeat; break;
        case Node::Type::Colon:
          if (!has_item()) return false;
          break;
        case Node::Type::Group:
          for (int r = 0; r < n.repeat; ++r)
            if (!run_list(n.children, 0)) return false;
          break;
      }
    }
    return true;
  }

  std::string_view fmt_;
  std::span<const FmtArg> args_;
  std::size_t arg_ = 0;
  std::size_t elem_ = 0;
  int scale_ = 0;
  bool consumed_ = false;
  std::string rec_;
  std::vector<std::string> records_;
};

// ---------------------------------------------------------------- free format

// The shortest round-trip text from std::to_chars (scientific form
// "d.ddde+XX") rewritten: fixed-point for 0.1 <= |x| < 1e15, else
// "d.dddE+XX" with at least two exponent digits; always a point.
std::string list_from_shortest(const char* p, const char* end) {
  std::string out;
  if (p != end && *p == '-') {
    out += '-';
    ++p;
  }
  std::string digits;
  const char* c = p;
  for (; c != end && *c != 'e'; ++c)
    if (*c != '.') digits += *c;
  int ex = 0;
  if (c != end) std::from_chars(c + 1 + (c[1] == '+' ? 1 : 0), end, ex);
  if (digits == "0") return out + "0.0";
  if (ex >= -1 && ex < 15) {
    if (ex == -1) return out + "0." + digits;
    const std::size_t ilen = static_cast<std::size_t>(ex) + 1;
    if (digits.size() <= ilen) return out + digits + std::string(ilen - digits.size(), '0') + ".0";
    return out + digits.substr(0, ilen) + "." + digits.substr(ilen);
  }
  out += digits[0];
  out += '.';
  out += digits.size() > 1 ? digits.substr(1) : "0";
  out += 'E';
  out += ex < 0 ? '-' : '+';
  const int a = ex < 0 ? -ex : ex;
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

// Shortest round-trip digits of a subnormal double in to_chars' scientific
// form, found from the exact expansion (17 digits always read back) and
// checked bit for bit, independent of denormals-are-zero.
std::string subnormal_shortest(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const Decimal x = exact_decimal(v);
  std::string text;
  for (int n = 1; n <= 17; ++n) {
    int exp10 = 0;
    const std::string digits = round_significant(x, n, exp10);
    text = std::signbit(v) ? "-" : "";
    text += digits[0];
    if (n > 1) text += "." + digits.substr(1);
    text += "e" + std::to_string(exp10 - 1);
    double back = 0.0;
    std::from_chars(text.data() + (text[0] == '-'), text.data() + text.size(), back);
    if ((std::bit_cast<std::uint64_t>(back) & ~(std::uint64_t{1} << 63)) == (bits & ~(std::uint64_t{1} << 63)))
      break;
  }
  return text;
}

template <class T>
std::string list_real_of(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return std::signbit(v) ? "-Infinity" : "Infinity";
  if constexpr (std::is_same_v<T, double>) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if ((bits >> 52 & 0x7ff) == 0 && (bits & ((std::uint64_t{1} << 52) - 1)) != 0) {
      const std::string s = subnormal_shortest(v);
      return list_from_shortest(s.data(), s.data() + s.size());
    }
  }
  std::array<char, 64> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  return list_from_shortest(buf.data(), res.ptr);
}

}  // namespace

std::vector<std::string> format_records(std::string_view fmt, std::span<const FmtArg> args) {
  const std::vector<Node> top = Parser(fmt).parse();
  return Writer(fmt, args).run(top);
}

std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  const std::vector<std::string> recs = format_records(fmt, std::span<const FmtArg>(args.begin(), args.size()));
  std::string out;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i) out += '\n';
    out += recs[i];
  }
  return out;
}

std::string list_real(double v) { return list_real_of(v); }
std::string list_real32(float v) { return list_real_of(v); }

std::string list_record(std::initializer_list<FmtArg> args) {
  std::string out;
  auto item = [&out](const std::string& s) {
    out += ' ';
    out += s;
  };
  for (const FmtArg& a : args) {
    switch (a.kind()) {
      case FmtArg::Kind::Int: item(std::to_string(a.int_value())); break;
      case FmtArg::Kind::Real: item(list_real(a.real_value())); break;
      case FmtArg::Kind::Real32: item(list_real32(static_cast<float>(a.real_value()))); break;
      case FmtArg::Kind::Text:
        out += ' ';
        out += a.text();
        break;
      case FmtArg::Kind::IntArray:
        for (std::size_t i = 0; i < a.count(); ++i) item(std::to_string(a.ints()[i]));
        break;
      case FmtArg::Kind::RealArray:
        for (std::size_t i = 0; i < a.count(); ++i) item(list_real(a.reals()[i]));
        break;
      case FmtArg::Kind::Real32Array:
        for (std::size_t i = 0; i < a.count(); ++i) item(list_real32(a.reals32()[i]));
        break;
    }
  }
  return out;  // no items: an empty record, as an empty list-directed write
}

}  // namespace platform
