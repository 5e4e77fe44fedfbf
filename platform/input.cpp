// Reading values from text records: fixed fields under a Fortran-notation
// format, and free-format (list-directed) values.
#include "platform/input.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

namespace {

// ---- Destinations ---------------------------------------------------------

// Walks the items of a read element by element: a scalar is one element,
// an array one element per entry.
class Cursor {
 public:
  explicit Cursor(std::span<const InArg> args) : args_(args) { skip_empty(); }

  bool done() const { return a_ >= args_.size(); }
  // Kind of the current element (arrays give their element kind).
  InArg::Kind kind() const {
    switch (args_[a_].kind()) {
      case InArg::Kind::Int32Array: return InArg::Kind::Int32;
      case InArg::Kind::RealArray: return InArg::Kind::Real;
      default: return args_[a_].kind();
    }
  }
  void* ptr() const {
    switch (args_[a_].kind()) {
      case InArg::Kind::Int32Array: return static_cast<int*>(args_[a_].ptr()) + e_;
      case InArg::Kind::RealArray: return static_cast<double*>(args_[a_].ptr()) + e_;
      default: return args_[a_].ptr();
    }
  }
  // True when the current element is the last one of the whole read.
  bool last() const { return a_ + 1 == args_.size() && e_ + 1 == args_[a_].count(); }
  void next() {
    if (++e_ >= args_[a_].count()) {
      e_ = 0;
      ++a_;
      skip_empty();
    }
  }

 private:
  void skip_empty() {
    while (a_ < args_.size() && args_[a_].count() == 0) ++a_;
  }
  std::span<const InArg> args_;
  std::size_t a_ = 0, e_ = 0;
};

bool is_int_kind(InArg::Kind k) { return k == InArg::Kind::Int32 || k == InArg::Kind::Int64; }
bool is_real_kind(InArg::Kind k) { return k == InArg::Kind::Real || k == InArg::Kind::Real32; }

// Stores an integer, refusing values outside a 32-bit destination's range.
bool store_int(const Cursor& c, long long v) {
  if (c.kind() == InArg::Kind::Int32) {
    if (v < INT_MIN || v > INT_MAX) return false;
    *static_cast<int*>(c.ptr()) = static_cast<int>(v);
  } else {
    *static_cast<long long*>(c.ptr()) = v;
  }
  return true;
}

// ---- Numbers ----------------------------------------------------------------

// Integer text without blanks: optional sign, then at least one digit.
bool parse_int_text(std::string_view s, long long& v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  unsigned long long mag = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    if (mag > (static_cast<unsigned long long>(LLONG_MAX) + 1 - d) / 10) return false;
    mag = mag * 10 + d;
  }
  if (!neg && mag > static_cast<unsigned long long>(LLONG_MAX)) return false;
  v = neg ? static_cast<long long>(0 - mag) : static_cast<long long>(mag);
  return true;
}

// Rewrites a real written in Fortran form (no blanks) as a decimal that
// std::from_chars reads: [-]digits[.digits]e[-]N. Accepts an optional sign,
// digits with at most one point (at least one digit), then an optional
// exponent: a letter E/e/D/d with an optional sign, or a sign alone,
// followed by digits. Without a point the value is divided by 10^decimals.
// Also reports whether the decimal exponent is negative (for underflow).
bool normalize_real(std::string_view s, int decimals, std::string& out, bool& tiny) {
  std::size_t i = 0;
  out.clear();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out.push_back('-');
    ++i;
  }
  std::string ip, fp;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      (point ? fp : ip).push_back(c);
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (ip.empty() && fp.empty()) return false;
  long long exp = 0;
  if (i < s.size()) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (!point) exp -= decimals;
  out += ip.empty() ? "0" : ip;
  if (!fp.empty()) {
    out.push_back('.');
    out += fp;
  }
  out.push_back('e');
  out += std::to_string(exp);
  // The magnitude is below one when the exponent, counted from the first
  // digit, is negative; used to tell underflow from overflow.
  const std::size_t lead = ip.find_first_not_of('0');
  long long mag_exp = exp;
  if (lead != std::string::npos) {
    mag_exp += static_cast<long long>(ip.size() - lead) - 1;
  } else {
    const std::size_t f = fp.find_first_not_of('0');
    mag_exp = f == std::string::npos ? -1 : exp - static_cast<long long>(f) - 1;
  }
  tiny = mag_exp < 0;
  return true;
}

// Converts a normalised decimal to T, correctly rounded to T's precision.
// A value too small for T reads as zero; a value too large is refused.
template <class T>
bool convert_real(const std::string& norm, bool tiny, T& v) {
  T x{};
  const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), x);
  if (r.ptr != norm.data() + norm.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (!tiny) return false;
    x = norm.front() == '-' ? -T(0) : T(0);
  } else if (r.ec != std::errc()) {
    return false;
  }
  v = x;
  return true;
}

// Stores a real written in Fortran form into a real destination.
bool store_real(const Cursor& c, std::string_view text, int decimals) {
  std::string norm;
  bool tiny = false;
  if (!normalize_real(text, decimals, norm, tiny)) return false;
  if (c.kind() == InArg::Kind::Real32) return convert_real(norm, tiny, *static_cast<float*>(c.ptr()));
  return convert_real(norm, tiny, *static_cast<double*>(c.ptr()));
}

std::string without_blanks(std::string_view field) {
  std::string s;
  s.reserve(field.size());
  for (char ch : field) {
    if (ch != ' ') s.push_back(ch);
  }
  return s;
}

// ---- Fixed-field formats -------------------------------------------------

struct Node {
  enum class Type { Group, Int, Real, Text, Skip, Tab, TabLeft, TabRight, Colon };
  Type type = Type::Skip;
  int repeat = 1;
  int w = -1;  // field width; -1: none given (A)
  int d = 0;   // decimals of a real field
  std::vector<Node> kids;
};

[[noreturn]] void bad_format(std::string_view fmt, const char* why) {
  throw std::invalid_argument("read format \"" + std::string(fmt) + "\": " + why);
}

class FormatParser {
 public:
  explicit FormatParser(std::string_view fmt) : f_(fmt) {}

  std::vector<Node> parse() {
    skip_blanks();
    if (i_ >= f_.size() || f_[i_] != '(') bad_format(f_, "must begin with '('");
    ++i_;
    std::vector<Node> list = parse_list();
    skip_blanks();
    if (i_ != f_.size()) bad_format(f_, "text after the closing parenthesis");
    return list;
  }

 private:
  void skip_blanks() {
    while (i_ < f_.size() && f_[i_] == ' ') ++i_;
  }
  char peek_upper() const { return i_ < f_.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(f_[i_]))) : '\0'; }
  bool digit() const { return i_ < f_.size() && f_[i_] >= '0' && f_[i_] <= '9'; }
  int number() {
    long long v = 0;
    while (digit()) {
      v = v * 10 + (f_[i_++] - '0');
      if (v > 1000000) bad_format(f_, "number too large");
    }
    return static_cast<int>(v);
  }
  int required_number() {
    skip_blanks();
    if (!digit()) bad_format(f_, "a width is missing");
    return number();
  }

  // The items up to the matching ')', which is consumed.
  std::vector<Node> parse_list() {
    std::vector<Node> list;
    for (;;) {
      skip_blanks();
      if (i_ >= f_.size()) bad_format(f_, "missing ')'");
      const char c = f_[i_];
      if (c == ')') {
        ++i_;
        return list;
      }
      if (c == ',') {
        ++i_;
        continue;
      }
      bool neg = false;
      bool have_n = false;
      int n = 1;
      if (c == '+' || c == '-') {
        neg = c == '-';
        ++i_;
      }
      if (digit()) {
        have_n = true;
        n = number();
        skip_blanks();
      }
      const char u = peek_upper();
      if (u == 'P') {  // scale factor: read as written, so it has no effect
        ++i_;
        continue;
      }
      if (neg) bad_format(f_, "a sign is only allowed before P");
      Node node;
      node.repeat = n;
      if (u == '(') {
        ++i_;
        node.type = Node::Type::Group;
        node.kids = parse_list();
      } else if (u == 'X') {
        ++i_;
        node.type = Node::Type::Skip;
        node.w = n;
        node.repeat = 1;
      } else if (u == ':') {
        ++i_;
        node.type = Node::Type::Colon;
      } else if (u == 'I') {
        ++i_;
        node.type = Node::Type::Int;
        node.w = required_number();
        if (peek_upper() == '.') {
          ++i_;
          required_number();
        }
      } else if (u == 'F' || u == 'E' || u == 'D' || u == 'G') {
        ++i_;
        if (u == 'E' && (peek_upper() == 'S' || peek_upper() == 'N')) ++i_;
        node.type = Node::Type::Real;
        node.w = required_number();
        if (peek_upper() != '.') bad_format(f_, "a real field needs .d");
        ++i_;
        node.d = required_number();
        if (u != 'F' && u != 'D' && peek_upper() == 'E') {  // exponent width: no effect on input
          ++i_;
          required_number();
        }
      } else if (u == 'A') {
        ++i_;
        node.type = Node::Type::Text;
        skip_blanks();
        if (digit()) node.w = number();
      } else if (u == 'T' && !have_n) {
        ++i_;
        node.type = Node::Type::Tab;
        if (peek_upper() == 'L') {
          ++i_;
          node.type = Node::Type::TabLeft;
        } else if (peek_upper() == 'R') {
          ++i_;
          node.type = Node::Type::TabRight;
        }
        node.w = required_number();
      } else if ((u == 'B' || u == 'S') && !have_n) {  // BN, BZ, S, SP, SS: no effect here
        ++i_;
        const char v = peek_upper();
        if (u == 'B' && v != 'N' && v != 'Z') bad_format(f_, "unknown descriptor");
        if (v == 'N' || v == 'Z' || v == 'P' || v == 'S') ++i_;
        continue;
      } else {
        bad_format(f_, "unsupported descriptor on input");
      }
      if (node.repeat < 1 && node.type != Node::Type::Skip) bad_format(f_, "zero repeat count");
      if ((node.type == Node::Type::Int || node.type == Node::Type::Real) && node.w < 1) {
        bad_format(f_, "zero field width");
      }
      list.push_back(std::move(node));
    }
  }

  std::string_view f_;
  std::size_t i_ = 0;
};

struct FixedState {
  std::string_view rec;
  std::string_view fmt;
  std::size_t pos = 0;
  Cursor items;
  bool finished = false;  // every item read
  bool failed = false;    // a field could not be read

  // The w columns at the position (beyond the record: blanks).
  std::string field(std::size_t w) {
    std::string s;
    if (pos < rec.size()) s.assign(rec.substr(pos, w));
    s.resize(w, ' ');
    pos += w;
    return s;
  }
};

void run_fixed(const std::vector<Node>& list, FixedState& st) {
  for (const Node& n : list) {
    for (int r = 0; r < n.repeat; ++r) {
      if (st.finished || st.failed) return;
      switch (n.type) {
        case Node::Type::Group:
          run_fixed(n.kids, st);
          break;
        case Node::Type::Skip:
          st.pos += static_cast<std::size_t>(n.w);
          break;
        case Node::Type::Tab:
          st.pos = n.w > 0 ? static_cast<std::size_t>(n.w - 1) : 0;
          break;
        case Node::Type::TabLeft:
          st.pos = st.pos > static_cast<std::size_t>(n.w) ? st.pos - n.w : 0;
          break;
        case Node::Type::TabRight:
          st.pos += static_cast<std::size_t>(n.w);
          break;
        case Node::Type::Colon:
          if (st.items.done()) st.finished = true;
          break;
        case Node::Type::Int:
        case Node::Type::Real:
        case Node::Type::Text: {
          if (st.items.done()) {
            st.finished = true;
            return;
          }
          const InArg::Kind k = st.items.kind();
          if (n.type == Node::Type::Int) {
            if (!is_int_kind(k)) bad_format(st.fmt, "I field for an item that is not an integer");
            long long v = 0;
            if (!parse_int_field(st.field(static_cast<std::size_t>(n.w)), v) || !store_int(st.items, v)) {
              st.failed = true;
              return;
            }
          } else if (n.type == Node::Type::Real) {
            if (!is_real_kind(k)) bad_format(st.fmt, "real field for an item that is not a real");
            const std::string text = without_blanks(st.field(static_cast<std::size_t>(n.w)));
            if (text.empty()) {
              if (k == InArg::Kind::Real32) *static_cast<float*>(st.items.ptr()) = 0.0f;
              else *static_cast<double*>(st.items.ptr()) = 0.0;
            } else if (!store_real(st.items, text, n.d)) {
              st.failed = true;
              return;
            }
          } else {
            if (k != InArg::Kind::Text) bad_format(st.fmt, "A field for an item that is not a text");
            auto& s = *static_cast<std::string*>(st.items.ptr());
            if (n.w >= 0) {
              s = st.field(static_cast<std::size_t>(n.w));
            } else if (st.items.last()) {
              s = st.pos < st.rec.size() ? std::string(st.rec.substr(st.pos)) : std::string();
              st.pos = std::max(st.pos, st.rec.size());
            } else {
              s = st.field(s.size());
            }
          }
          st.items.next();
          break;
        }
      }
    }
  }
}

// ---- Free format ----------------------------------------------------------

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

// A quoted text starting at rec[i] (the quote); a doubled quote stands for
// one. On success i is past the closing quote.
bool quoted(std::string_view rec, std::size_t& i, std::string& out) {
  const char q = rec[i++];
  out.clear();
  while (i < rec.size()) {
    if (rec[i] == q) {
      if (i + 1 < rec.size() && rec[i + 1] == q) {
        out.push_back(q);
        i += 2;
        continue;
      }
      ++i;
      return true;
    }
    out.push_back(rec[i++]);
  }
  return false;
}

// Stores one free-format value into the current element.
bool store_list_value(const Cursor& c, const std::string& text, bool was_quoted) {
  const InArg::Kind k = c.kind();
  if (k == InArg::Kind::Text) {
    *static_cast<std::string*>(c.ptr()) = text;
    return true;
  }
  if (was_quoted) return false;
  if (is_int_kind(k)) {
    long long v = 0;
    return parse_int_text(text, v) && store_int(c, v);
  }
  return store_real(c, text, 0);
}

}  // namespace

bool parse_int_field(std::string_view field, long long& v) {
  const std::string s = without_blanks(field);
  if (s.empty()) {
    v = 0;
    return true;
  }
  return parse_int_text(s, v);
}

bool parse_real_field(std::string_view field, int decimals, double& v) {
  const std::string s = without_blanks(field);
  if (s.empty()) {
    v = 0.0;
    return true;
  }
  std::string norm;
  bool tiny = false;
  return normalize_real(s, decimals, norm, tiny) && convert_real(norm, tiny, v);
}

// Fixed-field read of one record. A malformed format, a descriptor of the
// wrong kind for its item, or items left over when the format ends are
// programming errors (std::invalid_argument).
bool read_fixed(std::string_view rec, std::string_view fmt, std::span<const InArg> args) {
  const std::vector<Node> list = FormatParser(fmt).parse();
  FixedState st{rec, fmt, 0, Cursor(args)};
  run_fixed(list, st);
  if (st.failed) return false;
  if (!st.items.done()) bad_format(fmt, "more items than the format reads from one record");
  return true;
}

// Free-format read from one record. items counts values (one per array
// element) assigned or left null, in order.
ListReadResult read_list(std::string_view rec, std::span<const InArg> args) {
  ListReadResult res;
  Cursor cur(args);
  std::size_t i = 0;
  const std::size_t n = rec.size();
  bool value_since_comma = false;  // a comma now separates rather than nulls
  std::string text;
  while (!cur.done()) {
    while (i < n && (rec[i] == ' ' || rec[i] == '\t')) ++i;
    if (i >= n) break;
    const char c = rec[i];
    if (c == ',') {
      if (!value_since_comma) {  // empty between separators: a null value
        cur.next();
        ++res.items;
      }
      value_since_comma = false;
      ++i;
      continue;
    }
    if (c == '/') {
      res.slash = true;
      break;
    }
    // A value, possibly with a repeat count r* in front.
    long long repeat = 1;
    bool null = false;
    bool was_quoted = false;
    std::size_t j = i;
    while (j < n && rec[j] >= '0' && rec[j] <= '9') ++j;
    if (j > i && j < n && rec[j] == '*') {
      long long r = 0;
      if (!parse_int_text(rec.substr(i, j - i), r) || r < 1) {
        res.error = true;
        return res;
      }
      repeat = r;
      i = j + 1;
      null = i >= n || is_sep(rec[i]);
    }
    if (!null) {
      if (rec[i] == '\'' || rec[i] == '"') {
        was_quoted = true;
        if (!quoted(rec, i, text) || (i < n && !is_sep(rec[i]))) {
          res.error = true;
          return res;
        }
      } else {
        const std::size_t start = i;
        while (i < n && !is_sep(rec[i])) ++i;
        text.assign(rec.substr(start, i - start));
      }
    }
    for (long long k = 0; k < repeat && !cur.done(); ++k) {
      if (!null && !store_list_value(cur, text, was_quoted)) {
        res.error = true;
        return res;
      }
      cur.next();
      ++res.items;
    }
    value_since_comma = true;
  }
  return res;
}

}  // namespace platform
