/*
 * Reads the geometry definition record by record from unit IRD and fills QuadricGeometry with
 * surfaces and elements (bodies and modules), writing a normalised echo to unit IWR. Reader holds
 * the current record, the label-to-number maps and the state of one include level. run reads the
 * title; read_elements then dispatches on the 8-column keyword to the surface, body, module, clone
 * and include readers, which number elements in the order they appear. Labels from plain included
 * files are shifted by a growing offset, and copies made by CLONE by a multiple of kCloneOffset.
 * Errors echo the offending line and stop through fail; GEOMIN then hands the result to
 * geomin_finish.
 */
#include "geometry/geomin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geometry/geomin_check.h"
#include "geometry/qtransf.h"
#include "platform/format.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace geometry {

namespace {

constexpr std::size_t kRecordWidth = 72;  // geometry files are read as 72-column records
// Added again to the include base for each plain INCLUDE. Example: in the second plain included
// file, label 5 becomes 20000005, so its labels stay apart from those of the main file and the
// first include.
constexpr long long kIncludeOffset = 10000000;
// Times the clone number k, added to the label of every copied element and surface except the
// cloned module itself. Example: the third CLONE turns surface label 12 into 60012.
constexpr long long kCloneOffset = 20000;
constexpr double kPi = 3.141592653589793;

const std::string kZerosLine(64, '0');
const std::string kOnesLine(64, '1');
constexpr std::string_view kZerosKey = "00000000";
constexpr std::string_view kOnesKey = "11111111";
// An angle is taken as radians only when columns 37-44 equal this exactly; any other unit text
// means degrees.
constexpr std::string_view kRadUnit = ") RAD   ";

// The keywords of value lines, in one table: scales, angles, shifts and the
// ten coefficients of the implicit form.
enum Key : int {
  // The ten coefficient keys must stay consecutive from kAXX to kA0: read_clone writes them as
  // kKeyword[kAXX + j].
  kXScale, kYScale, kZScale, kOmega, kTheta, kPhi, kXShift, kYShift, kZShift,
  kAXX, kAXY, kAXZ, kAYY, kAYZ, kAZZ, kAX, kAY, kAZ, kA0, kNumKeys
};
// Each keyword fills exactly 8 columns, leading blanks included, because it is compared with
// key(), the first 8 columns of the padded record.
constexpr std::array<std::string_view, kNumKeys> kKeyword = {
    "X-SCALE=", "Y-SCALE=", "Z-SCALE=", "  OMEGA=", "  THETA=", "    PHI=", "X-SHIFT=", "Y-SHIFT=",
    "Z-SHIFT=", "    AXX=", "    AXY=", "    AXZ=", "    AYY=", "    AYZ=", "    AZZ=", "     AX=",
    "     AY=", "     AZ=", "     A0="};

constexpr unsigned bit(int k) { return 1u << k; }
// Masks of the keywords allowed in each context, passed to read_values. A keyword outside the mask
// is rejected as if unknown.
constexpr unsigned kTransformKeys =
    bit(kOmega) | bit(kTheta) | bit(kPhi) | bit(kXShift) | bit(kYShift) | bit(kZShift);
constexpr unsigned kReducedKeys = kTransformKeys | bit(kXScale) | bit(kYScale) | bit(kZScale);
constexpr unsigned kCoefficientKeys = bit(kAXX) | bit(kAXY) | bit(kAXZ) | bit(kAYY) | bit(kAYZ) |
                                      bit(kAZZ) | bit(kAX) | bit(kAY) | bit(kAZ) | bit(kA0);

bool is_angle(int k) { return k == kOmega || k == kTheta || k == kPhi; }
bool is_scale(int k) { return k == kXScale || k == kYScale || k == kZScale; }

// Values of one value-line list; unset scales are 1, everything else 0.
struct Values {
  std::array<double, kNumKeys> v{};
  // With scales defaulting to 1, a reduced surface with no scale lines keeps its indices as
  // coefficients.
  Values() { v[kXScale] = v[kYScale] = v[kZScale] = 1.0; }
  void transform(Quadric& f) const {
    // The three angles (already in radians) and the three shifts go to QTRANSF, which changes f in
    // place.
    QTRANSF(v[kOmega], v[kTheta], v[kPhi], v[kXShift], v[kYShift], v[kZShift], f);
  }
};

// How a value list is echoed: surfaces and modules plainly, clones as
// comments. On the NPINP error a surface echoes the line in the value-line
// layout, modules and clones echo the record as read.
enum class ValueEcho { Surface, Module, Clone };

std::string rtrim(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  // An all-blank string gives an empty string.
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// One Reader per GEOMIN call. It owns the record buffers, the label maps and the include stream,
// and writes everything it reads into q_.
class Reader {
 public:
  Reader(platform::Io& io, QuadricGeometry& q, std::span<const double> parinp, int npinp, int ird,
         int iwr, bool case_insensitive_includes)
      : io_(io),
        q_(q),
        parinp_(parinp),
        npinp_(npinp),
        ird_(ird),
        iwr_(iwr),
        case_insensitive_includes_(case_insensitive_includes) {}

  void run() {
    // The echo is written while the input is still being read, so the two units must be distinct.
    if (ird_ == iwr_) {
      put("SUBROUTINE GEOMIN. Input arguments.");
      put(platform::format("('IRD =',I4)", {ird_}));
      put(platform::format("(',  IWR =',I4)", {iwr_}));
      fail({"*** The input and output units must be different."});
    }
    // Title: free text up to the first zeros line.
    for (;;) {
      next();
      if (key() == kZerosKey) break;
      put(raw_);
    }
    put(kZerosLine);
    read_elements();
  }

 private:
  // ---- Input ----------------------------------------------------------------
  // Reads the next record of the current file (the included file while one
  // is open) into raw_ (as it stands, cut at column 72) and rec_ (padded to
  // 72 columns). End of file is the record layer's input error.
  void next() {
    if (in_include_) {
      std::string line;
      if (!std::getline(include_, line)) {
        include_eof_ = true;
        include_error();
      }
      // Drops a carriage return left by CRLF line ends, so a record cannot keep a trailing CR.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++include_records_;
      include_last_ = line;
      raw_ = std::move(line);
    } else {
      raw_ = io_.read_record_or_stop(ird_);
    }
    // raw_ keeps the line's own length, which the echo uses. rec_ is blank-padded so that every
    // fixed-column index below is in range even for short lines.
    if (raw_.size() > kRecordWidth) raw_.resize(kRecordWidth);
    rec_ = raw_;
    rec_.resize(kRecordWidth, ' ');
  }

  [[noreturn]] void include_error() const {
    const std::string file = include_name_;
    // At end of file the failed read was not counted, so the record reported is one past the last
    // one read.
    if (include_eof_) {
      platform::stop("Input error: " + file + ", record " + std::to_string(include_records_ + 1) +
                     ": end of file");
    }
    platform::stop("Input error: " + file + ", record " + std::to_string(include_records_) + ": " +
                   rtrim(include_last_));
  }

  [[noreturn]] void input_error() const {
    // Errors inside an included file are reported against that file, not against unit IRD.
    if (in_include_) include_error();
    io_.input_error(ird_);
  }

  bool is_comment() const {
    // Because rec_ is padded, a line holding only "C" counts as a comment.
    return (rec_[0] == 'C' || rec_[0] == 'c') && (rec_[1] == ' ' || rec_[1] == '\r' || rec_[1] == '\n');
  }

  // Reads the next line that is not a comment; comment lines are echoed,
  // unchanged or (inside a clone) as "C " followed by the line.
  void next_element_line(bool clone_comments = false) {
    for (;;) {
      next();
      if (!is_comment()) return;
      if (clone_comments) put_comment(raw_);
      else put(raw_);
    }
  }

  // Short keywords such as END match "END     " because the padding supplies the blanks.
  std::string_view key() const { return std::string_view(rec_).substr(0, 8); }

  // Integer in columns col..col+width-1 (1-based).
  long long int_field(std::size_t col, std::size_t width) const {
    long long v = 0;
    // A field that does not parse as an integer stops the run through input_error.
    if (!platform::parse_int_field(std::string_view(rec_).substr(col - 1, width), v)) input_error();
    return v;
  }
  int int_field32(std::size_t col, std::size_t width) const {
    return static_cast<int>(int_field(col, width));  // at most 4 digits and a sign
  }

  // Columns 10-13 plus the offset of the current file: 0 in the main file and in starred includes.
  long long label_field() const { return int_field(10, 4) + offset_; }

  // ---- Output ---------------------------------------------------------------
  void put(std::string_view line) { io_.write_record(iwr_, line); }
  // "C " followed by a line as it stands (trailing blanks kept), cut at
  // column 72 so that the echo stays a 72-column file.
  void put_comment(std::string_view line) {
    std::string c = "C " + std::string(line);
    // Prefixing "C " makes the line two columns longer, so it is cut again to stay within 72
    // columns.
    if (c.size() > kRecordWidth) c.resize(kRecordWidth);
    put(c);
  }
  [[noreturn]] void fail(std::initializer_list<std::string_view> lines) {
    geomin_stop(io_, iwr_, lines);
  }
  // The offending record, then the message.
  [[noreturn]] void fail_echo(std::string_view message) { fail({raw_, message}); }

  static std::string value_line(std::string_view keyword, double value, long long index,
                                std::string_view unit) {
    // The numeric index is written back after the value, so an echoed value line has the layout of
    // an input line.
    return platform::format("(A8,'(',1PE22.15,',',I4,A8)",
                            {keyword, value, static_cast<long long>(index), unit});
  }
  static std::string element_line(std::string_view keyword, int number, std::string_view text) {
    return platform::format("(A8,'(',I4,A)", {keyword, number, text});
  }
  // Columns 14-64 of an echo record, written in the 56 columns of the text
  // field like every element line, so the echo reads back to itself.
  static std::string clone_text(const std::string& echo) {
    // Columns 14-64 of the stored echo, padded to 56. A short echo gives an all-blank text.
    std::string t = echo.size() > 13 ? echo.substr(13, 51) : std::string();
    t.resize(56, ' ');
    return t;
  }
  static std::string side_line(std::string_view keyword, long long number, int side) {
    return platform::format("(A8,'(',I4,'), SIDE POINTER=(',I2,')')", {keyword, number, side});
  }
  static std::string ref_line(std::string_view keyword, long long number) {
    return platform::format("(A8,'(',I4,')')", {keyword, number});
  }

  // ---- Lookups ----------------------------------------------------------------
  int find_surface(long long label) const {
    // Surface numbers start at 1, so 0 can mean "no such label".
    auto it = surf_by_label_.find(label);
    return it == surf_by_label_.end() ? 0 : it->second;
  }
  // The element bearing `label` among elements 1..below-1 (0: none).
  int find_element(long long label, int below) const {
    auto it = body_by_label_.find(label);
    // Only elements numbered below `below` are accepted, so a reference can only name an element
    // defined earlier.
    if (it == body_by_label_.end() || it->second >= below) return 0;
    return it->second;
  }

  static int position(const std::vector<int>& list, int value) {
    auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
  }

  // ---- Value lines ------------------------------------------------------------
  // Reads value lines with the allowed keywords up to a zeros line (or a
  // ones line when ones_ends). Returns true when a ones line ended it.
  bool read_values(unsigned allowed, bool ones_ends, ValueEcho mode, Values& out) {
    const bool clone = mode == ValueEcho::Clone;
    for (;;) {
      next_element_line(clone);
      if (key() == kZerosKey) return false;
      if (ones_ends && key() == kOnesKey) return true;
      int k = 0;
      while (k < kNumKeys && !(key() == kKeyword[k] && (allowed & bit(k)))) ++k;
      if (k == kNumKeys) fail_echo("*** What do you mean?");
      double value = 0.0;
      // Value in columns 10-31, index in columns 33-36, unit in columns 37-44.
      if (!platform::parse_real_field(std::string_view(rec_).substr(9, 22), 15, value)) input_error();
      long long index = int_field(33, 4);
      const std::string unit = rec_.substr(36, 8);
      // The index must address both the declared NPINP and the actual PARINP array. The line is
      // echoed before the error so the message follows it.
      if (index > npinp_ || index > static_cast<long long>(parinp_.size())) {
        if (mode == ValueEcho::Surface) put(value_line(key(), value, index, unit));
        else put(raw_);
        fail({"*** NPINP is too small (check PARINP)."});
      }
      // A positive index replaces the written value with PARINP(index). The index is echoed
      // negated so that the echo, read again, keeps the substituted value without another lookup.
      if (index > 0) {
        value = parinp_[static_cast<std::size_t>(index - 1)];
        index = -index;
      }
      std::string echo;
      if (is_angle(k)) {
        const bool rad = unit == kRadUnit;
        echo = value_line(key(), value, index, rad ? kRadUnit : ") DEG   ");
        // Degrees are converted after the echo, so the echo shows the value as given. Example: 90
        // DEG is echoed as 90 and stored as pi/2.
        if (!rad) value *= kPi / 180.0;
      } else {
        echo = value_line(key(), value, index, ")       ");
      }
      if (clone) put_comment(echo);
      else put(echo);
      // The check follows the echo, so the rejected value is shown. A scale of 0 would divide by
      // zero in read_surface.
      if (is_scale(k) && value < 1e-15) fail({"*** Scale factor less than 1.0D-15."});
      out.v[k] = value;
    }
  }

  // ---- Elements ---------------------------------------------------------------
  // Reads elements up to END (or an INCLUDE that ends the file like END).
  void read_elements() {
    for (;;) {
      // Comments between elements are echoed; an unknown keyword stops the run.
      next_element_line();
      const std::string_view k = key();
      if (k == "SURFACE " || k == "SURFACE*") {
        read_surface(k == "SURFACE*");
      } else if (k == "BODY    ") {
        read_body();
      } else if (k == "MODULE  ") {
        read_module();
      } else if (k == "CLONE   ") {
        read_clone();
      } else if (k == "INCLUDE " || k == "INCLUDE*") {
        // An INCLUDE whose FILE line is not followed by a zeros line ends reading just as END
        // does.
        if (!read_include(k == "INCLUDE*")) return;
      } else if (k == "END     ") {
        return;
      } else {
        fail_echo("*** What do you mean?");
      }
    }
  }

  // A new surface: number, echo of its first line, capacity check.
  int new_surface(long long label, std::string echo) {
    const int n = q_.nsurf + 1;
    // The echo comes before the capacity check so that the failing element is shown; the number is
    // taken only after the check passes.
    put(echo);
    if (n > NS) fail({"*** The parameter NS must be increased."});
    q_.nsurf = n;
    q_.surf.emplace_back();
    q_.surf_label.push_back(label);
    q_.surf_echo.push_back(std::move(echo));
    // surf and surf_label are indexed by surface number n, which requires exactly one entry per
    // surface, pushed in numbering order.
    surf_by_label_.emplace(label, n);
    return n;
  }

  void read_surface(bool starred) {
    const long long label = label_field();
    // Labels are checked before any numbering, with the file offset already applied.
    if (find_surface(label) != 0) fail_echo("*** Same label for two surfaces.");
    const int n = new_surface(label, element_line(key(), q_.nsurf + 1, rec_.substr(13, 56)));
    // A starred surface is marked fixed: transform_module and read_clone leave it where it is.
    if (starred) {
      q_.surf[n].fixed = 1;
      ++q_.nfixed;
    }

    next_element_line();
    int I[5];
    // Five two-digit indices in columns 10-11, 13-14, 16-17, 19-20 and 22-23. The punctuation
    // between them is checked after the echo.
    for (int i = 0; i < 5; ++i) I[i] = int_field32(10 + 3 * i, 2);
    put(platform::format("(A8,'(',I2,4(',',I2),')')", {key(), I[0], I[1], I[2], I[3], I[4]}));
    if (rec_[8] != '(' || rec_[11] != ',' || rec_[14] != ',' || rec_[17] != ',' || rec_[20] != ',' ||
        rec_[23] != ')') {
      fail({"*** Incorrect format of surface indices."});
    }
    // Any nonzero index selects the reduced form. All-zero indices mean the coefficients are given
    // explicitly.
    bool reduced = false;
    bool bad = key() != "INDICES=";
    for (int i : I) {
      if (std::abs(i) > 1) bad = true;
      if (i != 0) reduced = true;
    }
    if (bad) fail({"*** Incorrect surface indices."});

    Quadric f;
    Values val;
    if (reduced) {
      read_values(kReducedKeys, false, ValueEcho::Surface, val);
      const double xs = val.v[kXScale], ys = val.v[kYScale], zs = val.v[kZScale];
      // Example: indices (1, 1, 1, 0, -1) with all scales 2 give x^2/4 + y^2/4 + z^2/4 - 1, a
      // sphere of radius 2 before the transform.
      f.AXX = I[0] / (xs * xs);
      f.AYY = I[1] / (ys * ys);
      f.AZZ = I[2] / (zs * zs);
      f.AZ = I[3] / zs;
      f.A0 = I[4];
      val.transform(f);
    } else {
      // Explicit coefficients may be followed by a ones line and a transform block; a zeros line
      // ends them untransformed.
      const bool ones = read_values(kCoefficientKeys, true, ValueEcho::Surface, val);
      f.AXX = val.v[kAXX];
      f.AXY = val.v[kAXY];
      f.AXZ = val.v[kAXZ];
      f.AYY = val.v[kAYY];
      f.AYZ = val.v[kAYZ];
      f.AZZ = val.v[kAZZ];
      f.AX = val.v[kAX];
      f.AY = val.v[kAY];
      f.AZ = val.v[kAZ];
      f.A0 = val.v[kA0];
      if (ones) {
        put(kOnesLine);
        Values t;
        read_values(kTransformKeys, false, ValueEcho::Surface, t);
        t.transform(f);
      }
    }
    store(n, f);
    put(kZerosLine);
  }

  void store(int n, const Quadric& f) {
    Surface& s = q_.surf[n];
    // Only the quadric part of the Surface is overwritten; the fixed flag and other members stay.
    static_cast<Quadric&>(s) = f;
    // The plane flag is recomputed from the final coefficients, so it follows every transform.
    s.plane = is_plane(f) ? 1 : 0;
  }

  // A new element: same-label check done by the caller; number, echo of its
  // first line, capacity check.
  int new_element(long long label, int kbomo, std::string echo) {
    const int n = q_.nbody + 1;
    put(echo);
    if (n > NB) fail({"*** The parameter NB must be increased."});
    q_.nbody = n;
    q_.body.emplace_back();
    q_.body[n].KBOMO = kbomo;
    q_.body_label.push_back(label);
    q_.body_echo.push_back(std::move(echo));
    body_by_label_.emplace(label, n);
    return n;
  }

  // Appends a surface to an element's list; a count reaching NX is refused.
  void append_surface(int e, int s, int role, std::string_view message, bool echo_record) {
    Element& el = q_.body[e];
    // A list can hold at most NX-1 entries: the append is refused when the count would reach NX.
    if (static_cast<int>(el.KSURF.size()) + 1 >= NX) {
      if (echo_record) put(raw_);
      fail({message});
    }
    el.KSURF.push_back(s);
    el.KFLAG.push_back(role);
  }

  // Appends to KBODY or KDGHT; a count reaching NX is refused.
  void append_element(std::vector<int>& list, int e) {
    if (static_cast<int>(list.size()) + 1 >= NX) fail({"*** The parameter NX is too small."});
    list.push_back(e);
  }

  // A side-pointer line of element e for surface s (already echoed).
  void own_surface(int e, int s, int side, bool body) {
    Element& el = q_.body[e];
    // A surface already present through a limiting body or a daughter is promoted to a side role.
    // One already given a side role cannot be given another.
    int p = position(el.KSURF, s);
    if (p >= 0) {
      if (el.KFLAG[p] == kRoleInside || el.KFLAG[p] == kRoleOutside) {
        fail({"*** The last limiting surface has been defined twice."});
      }
    } else {
      // A new surface is appended with role 0 and receives its side role just below.
      append_surface(e, s, 0, "*** The number of limiting surfaces is too large.", false);
      p = static_cast<int>(q_.body[e].KSURF.size()) - 1;
    }
    // Side pointer -1 means inside, +1 outside; any other value stops the run.
    if (side == -1) {
      q_.body[e].KFLAG[p] = kRoleInside;
    } else if (side == 1) {
      q_.body[e].KFLAG[p] = kRoleOutside;
    } else {
      if (body) put(raw_);
      fail({"*** Check side pointer value."});
    }
  }

  // The material line of element e.
  void read_material(int e, bool body) {
    next_element_line();
    // For a body the keyword is checked before the echo, for a module after it; both stop on a
    // wrong keyword.
    if (body && key() != "MATERIAL") fail_echo("*** Incorrect material definition line.");
    const int m = int_field32(10, 4);
    put(platform::format("('MATERIAL(',I4,')')", {m}));
    if (key() != "MATERIAL") fail({"*** Incorrect material definition line."});
    // A negative material becomes 0. max_mat tracks the largest material, which GEOMIN returns.
    q_.body[e].MAT = std::max(m, 0);
    q_.max_mat = std::max(q_.max_mat, q_.body[e].MAT);
  }

  void read_body() {
    const long long label = label_field();
    // The label is checked against every element, bodies and modules alike, that exists so far.
    if (find_element(label, q_.nbody + 1) != 0) fail_echo("*** Same label for two bodies (or modules).");
    const int n = new_element(label, 0, element_line(key(), q_.nbody + 1, rec_.substr(13, 56)));
    read_material(n, true);
    for (;;) {
      next_element_line();
      const std::string_view k = key();
      if (k == kZerosKey) break;
      if (k == "SURFACE " || k == "SURFACE*") {
        const int s = find_surface(label_field());
        if (s == 0) fail_echo("*** Undefined surface label.");
        const int side = int_field32(31, 2);
        put(side_line(k, s, side));
        own_surface(n, s, side, true);
      } else if (k == "BODY    " || k == "MODULE  ") {
        const bool is_body_ref = k == "BODY    ";
        const int b = find_element(label_field(), n);
        if (b == 0) fail_echo("*** Undefined body label.");
        put(ref_line(k, b));
        // The type checks come after the echo, so the referenced line is shown with the error.
        if (is_body_ref && q_.body[b].KBOMO == 1) fail({"*** This body is a module."});
        if (!is_body_ref && q_.body[b].KBOMO == 0) fail({"*** This module is a body."});
        const Element& lim = q_.body[b];
        for (std::size_t i = 0; i < lim.KSURF.size(); ++i) {
          const int role = lim.KFLAG[i];
          // A limiting body passes on all its surfaces; a limiting module passes only its own
          // inside and outside surfaces. Surfaces already listed are skipped.
          if (!is_body_ref && role != kRoleInside && role != kRoleOutside) continue;
          const int s = lim.KSURF[i];
          if (position(q_.body[n].KSURF, s) >= 0) continue;
          append_surface(n, s, kRoleLimiting, "*** The number of limiting surfaces is too large.", true);
        }
        append_element(q_.body[n].KBODY, b);
      } else {
        fail_echo("*** What do you mean?");
      }
    }
    put(kZerosLine);
  }

  // Makes d a daughter of module m (listed once).
  void add_daughter(int m, int d) {
    std::vector<int>& list = q_.body[m].KDGHT;
    if (position(list, d) < 0) append_element(list, d);
  }

  void read_module() {
    const long long label = label_field();
    if (find_element(label, q_.nbody + 1) != 0) fail_echo("*** Same label for two bodies (or modules).");
    const int n = new_element(label, 1, element_line(key(), q_.nbody + 1, rec_.substr(13, 56)));
    // A module lists itself among its daughters. FINDBODY's search and the clone code rely on this
    // entry, which the clone echo skips.
    q_.body[n].KDGHT.push_back(n);
    read_material(n, false);
    bool ones = false;
    for (;;) {
      next_element_line();
      const std::string_view k = key();
      if (k == kZerosKey) break;
      if (k == kOnesKey) {
        ones = true;
        break;
      }
      if (k == "SURFACE " || k == "SURFACE*") {
        // The number as written is kept to echo an undefined label, since no element number exists
        // for it.
        const int written = int_field32(10, 4);
        const int side = int_field32(31, 2);
        const int s = find_surface(label_field());
        if (s == 0) {
          put(side_line(k, written, side));
          fail({"*** Undefined surface label."});
        }
        put(side_line(k, s, side));
        own_surface(n, s, side, false);
      } else if (k == "BODY    " || k == "MODULE  ") {
        const bool is_body_ref = k == "BODY    ";
        const int d = find_element(label_field(), n);
        if (d == 0) {
          put(ref_line(k, int_field32(10, 4)));
          fail({"*** Undefined body label."});
        }
        put(ref_line(k, d));
        if (is_body_ref && q_.body[d].KBOMO == 1) fail({"*** This body is a module."});
        if (!is_body_ref && q_.body[d].KBOMO == 0) fail({"*** This module is a body."});
        const int mother = q_.body[d].KMOTH;
        // A daughter may be listed again by the same module, but it may not have a second mother.
        if (mother != 0 && mother != n) {
          fail({is_body_ref ? "*** You are trying to assign two mothers to the last body."
                            : "*** You are trying to assign two mothers to the last module."});
        }
        q_.body[d].KMOTH = n;
        add_daughter(n, d);
        if (is_body_ref) {
          // The bodies that limit a daughter body become daughters of this module too, and take it
          // as their mother if they have none.
          const std::vector<int> limiting = q_.body[d].KBODY;
          for (int b : limiting) {
            if (q_.body[b].KMOTH == 0) q_.body[b].KMOTH = n;
            add_daughter(n, b);
          }
        }
        const Element& dau = q_.body[d];
        for (std::size_t i = 0; i < dau.KSURF.size(); ++i) {
          const int role = dau.KFLAG[i];
          // From a body every surface is taken except those it inherited as a daughter. From a
          // module only its own inside and outside surfaces are taken. They all enter this module
          // as daughter surfaces.
          const bool take = is_body_ref ? role != kRoleDaughter : (role == kRoleInside || role == kRoleOutside);
          if (!take) continue;
          const int s = dau.KSURF[i];
          if (position(q_.body[n].KSURF, s) >= 0) continue;
          append_surface(n, s, kRoleDaughter, "*** The number of limiting surfaces is too large.", false);
        }
      } else {
        fail_echo("*** What do you mean?");
      }
    }
    // Sorting puts the daughters, the module itself included, in increasing element number.
    std::sort(q_.body[n].KDGHT.begin(), q_.body[n].KDGHT.end());
    if (ones) {
      put(kOnesLine);
      Values t;
      read_values(kTransformKeys, false, ValueEcho::Module, t);
      transform_module(n, t);
    }
    put(kZerosLine);
  }

  // Moves every surface listed by module m or by an element whose chain of
  // mothers reaches m, once each; fixed surfaces stay.
  void transform_module(int m, const Values& t) {
    std::vector<char> moved(static_cast<std::size_t>(q_.nsurf) + 1, 0);
    // Elements above m do not exist yet. Each element's mother chain is followed up to m or to 0,
    // the root.
    for (int e = 1; e <= m; ++e) {
      int up = e;
      while (up != 0 && up != m) up = q_.body[up].KMOTH;
      if (up != m) continue;
      for (int s : q_.body[e].KSURF) {
        // A surface shared by several elements is moved only once; fixed surfaces never move.
        if (moved[s] || q_.surf[s].fixed) continue;
        moved[s] = 1;
        Quadric f = q_.surf[s];
        t.transform(f);
        store(s, f);
      }
    }
  }

  void read_clone() {
    // The clone number grows before any check, so it also sets the label shift of this clone's
    // copies.
    const int k = ++q_.nclone;
    const long long label = label_field();
    // The CLONE lines go to the echo as comments; the copies are written out below as plain
    // elements.
    put_comment(raw_);
    if (find_element(label, q_.nbody + 1) != 0) fail_echo("*** Same label for two bodies or modules.");

    next_element_line(true);
    const std::string keyword(key());
    const long long src_label = label_field();
    put(platform::format("('C ',A8,'(',I4,')')", {keyword, src_label}));
    if (keyword != "MODULE  ") fail_echo("*** The cloned object must be a module.");
    if (q_.nbody == 0) fail_echo("*** This module is not defined.");
    const int src = find_element(src_label, q_.nbody + 1);
    if (src != 0 && q_.body[src].KBOMO == 0) {
      fail({"*** The cloned object must be a module.", "*** The selected object is a body."});
    }
    if (src == 0) fail({"*** The label does not correspond to a module."});

    next_element_line(true);
    Values t;
    // An optional ones line brings the transform of the copy. A zeros line copies it in place.
    if (key() == kOnesKey) {
      read_values(kTransformKeys, false, ValueEcho::Clone, t);
    } else if (key() != kZerosKey) {
      fail_echo("*** What do you mean?");
    }

    // The module and everything inside it, in increasing order of number.
    std::vector<int> set{src};
    std::vector<char> in_set(static_cast<std::size_t>(q_.nbody) + 1, 0);
    in_set[src] = 1;
    for (std::size_t i = 0; i < set.size(); ++i) {
      const Element& el = q_.body[set[i]];
      const std::vector<int>& sub = el.KBOMO == 0 ? el.KBODY : el.KDGHT;
      for (int b : sub) {
        if (b == set[i] || in_set[b]) continue;
        in_set[b] = 1;
        set.push_back(b);
      }
    }
    // Sorting keeps the copies in the same relative order as the originals. Elements referenced by
    // another element therefore still get smaller numbers, which the check at the echo requires.
    std::sort(set.begin(), set.end());

    const long long shift = kCloneOffset * k;
    std::vector<int> new_body(static_cast<std::size_t>(q_.nbody) + 1, 0);
    std::vector<int> new_surf(static_cast<std::size_t>(q_.nsurf) + 1, 0);

    // First pass: numbers of the copies, and their surfaces.
    for (int e : set) {
      // The copy is numbered and recorded under its label here; its lists are filled in the second
      // pass, once every copy has a number.
      const int n = q_.nbody + 1;
      if (n > NB) fail({"*** The parameter NB must be increased."});
      q_.nbody = n;
      q_.body.emplace_back();
      q_.body[n].KBOMO = q_.body[e].KBOMO;
      q_.body[n].MAT = q_.body[e].MAT;
      const long long copy_label = e == src ? label : q_.body_label[e] + shift;
      q_.body_label.push_back(copy_label);
      q_.body_echo.push_back(q_.body_echo[e]);
      body_by_label_.emplace(copy_label, n);
      new_body[e] = n;

      for (std::size_t i = 0; i < q_.body[e].KSURF.size(); ++i) {
        const int role = q_.body[e].KFLAG[i];
        const int s = q_.body[e].KSURF[i];
        // Only inside and outside surfaces are copied; limiting and daughter entries are
        // renumbered through new_surf in the second pass. A fixed surface maps to itself and is
        // shared by the copy.
        if ((role != kRoleInside && role != kRoleOutside) || new_surf[s] != 0) continue;
        if (q_.surf[s].fixed) {
          new_surf[s] = s;
          continue;
        }
        const std::string src_echo = q_.surf_echo[s];
        const int ns = q_.nsurf + 1;
        if (ns > NS) fail({"*** The parameter NS must be increased."});
        // The new surface is echoed as explicit coefficients with all-zero indices, so the echo
        // reads back to the transformed quadric. Coefficients of magnitude up to 1e-20 are omitted
        // and read back as 0.
        put(element_line("SURFACE ", ns, clone_text(src_echo)));
        q_.nsurf = ns;
        q_.surf.emplace_back();
        q_.surf_label.push_back(q_.surf_label[s] + shift);
        q_.surf_echo.push_back(src_echo);
        surf_by_label_.emplace(q_.surf_label[ns], ns);
        Quadric f = q_.surf[s];
        t.transform(f);
        store(ns, f);
        new_surf[s] = ns;
        put("INDICES=( 0, 0, 0, 0, 0)");
        const double c[10] = {f.AXX, f.AXY, f.AXZ, f.AYY, f.AYZ, f.AZZ, f.AX, f.AY, f.AZ, f.A0};
        for (int j = 0; j < 10; ++j) {
          if (std::fabs(c[j]) > 1e-20) put(value_line(kKeyword[kAXX + j], c[j], 0, ")       "));
        }
        put(kZerosLine);
      }
    }
    for (int e : set) {
      const int m = q_.body[e].KMOTH;
      // Mothers inside the set map to their copies. The cloned module's mother is outside the set,
      // so the copy gets mother 0.
      q_.body[new_body[e]].KMOTH = m != 0 && m < static_cast<int>(new_body.size()) ? new_body[m] : 0;
    }

    // Second pass: the lists, renumbered, and the echo of each element.
    auto map_body = [&](int b) { return new_body[b] != 0 ? new_body[b] : b; };
    auto map_surf = [&](int s) { return s < static_cast<int>(new_surf.size()) && new_surf[s] != 0 ? new_surf[s] : s; };
    for (int e : set) {
      const int n = new_body[e];
      const Element& from = q_.body[e];
      Element& to = q_.body[n];
      to.KSURF.clear();
      for (int s : from.KSURF) to.KSURF.push_back(map_surf(s));
      // KFLAG is copied unchanged; it stays parallel to the renumbered KSURF.
      to.KFLAG = from.KFLAG;
      for (int b : from.KBODY) to.KBODY.push_back(map_body(b));
      for (int d : from.KDGHT) to.KDGHT.push_back(map_body(d));
      std::sort(to.KDGHT.begin(), to.KDGHT.end());

      put(element_line(to.KBOMO == 0 ? "BODY    " : "MODULE  ", n, clone_text(q_.body_echo[n])));
      put(platform::format("('MATERIAL(',I4,')')", {to.MAT}));
      for (std::size_t i = 0; i < to.KSURF.size(); ++i) {
        if (to.KFLAG[i] == kRoleInside) put(side_line("SURFACE ", to.KSURF[i], -1));
        if (to.KFLAG[i] == kRoleOutside) put(side_line("SURFACE ", to.KSURF[i], 1));
      }
      const std::vector<int>& refs = to.KBOMO == 0 ? to.KBODY : to.KDGHT;
      for (int b : refs) {
        // Skips the module's own entry among its daughters.
        if (b == n && to.KBOMO == 1) continue;
        if (b >= n) fail({"*** The limiting body or module is not yet defined"});
        put(ref_line(q_.body[b].KBOMO == 0 ? "BODY    " : "MODULE  ", b));
      }
      put(kZerosLine);
    }
  }

  // INCLUDE or INCLUDE*. Returns false when the element ends the file as
  // END would (its file line is not followed by a zeros line).
  bool read_include(bool starred) {
    next_element_line();
    // The file name is read from columns 10-21. If the next line is not a zeros line, the element
    // is taken as the end of input.
    if (key() != "   FILE=") fail_echo("*** What do you mean?");
    const std::string name = rec_.substr(9, 12);
    next_element_line();
    if (key() != kZerosKey) return false;
    // Only one include level is allowed; an INCLUDE inside an included file stops the run.
    if (in_include_) fail_echo("*** Too many include levels.");

    std::string path = rtrim(name);
    // Blanks on both sides of the name are removed before it is resolved.
    path.erase(0, std::min(path.find_first_not_of(' '), path.size()));
    const std::string resolved = platform::resolve_path(path, case_insensitive_includes_);
    std::error_code ec;
    include_.clear();
    // A directory is never opened, so it leads to the "Unable to open" message.
    if (!std::filesystem::is_directory(resolved, ec)) include_.open(resolved, std::ios::binary);
    if (!include_.is_open()) fail({"*** Unable to open the included file " + path + "."});
    q_.included_files.push_back(resolved);
    include_name_ = path;
    include_records_ = 0;
    include_eof_ = false;

    put("C ");
    put("C " + std::string(62, '>'));
    put("C ************  Included file:  " + name);
    if (starred) put("C The included elements keep their original labels");
    put("C ");
    // A starred include keeps its labels (offset 0). A plain one raises the base, so each plain
    // include gets a distinct offset.
    if (!starred) include_base_ += kIncludeOffset;
    offset_ = starred ? 0 : include_base_;
    in_include_ = true;

    // The title of the included file is echoed as comments up to its zeros line.
    for (;;) {
      next();
      if (key() == kZerosKey) break;
      put_comment(raw_);
    }
    // Elements are read up to the included file's END. Reaching end of file first stops the run
    // through include_error.
    read_elements();

    include_.close();
    in_include_ = false;
    // Back in the main file labels are read without offset; include_base_ keeps its value for the
    // next plain include.
    offset_ = 0;
    put("C ");
    put("C ************  End of included file");
    put("C " + std::string(62, '<'));
    put("C ");
    return true;
  }

  platform::Io& io_;
  QuadricGeometry& q_;
  std::span<const double> parinp_;
  long long npinp_;
  int ird_;
  int iwr_;
  bool case_insensitive_includes_;

  std::string raw_;  // the record as it stands, cut at column 72
  std::string rec_;  // the record padded to 72 columns

  // Included file (one level): private stream, its name and record count.
  bool in_include_ = false;
  std::ifstream include_;
  std::string include_name_;
  long long include_records_ = 0;
  std::string include_last_;
  bool include_eof_ = false;
  long long include_base_ = 0;  // raised by 10000000 for each plain include
  long long offset_ = 0;        // added to labels read from the current file

  // Map each label, offset included, to its surface or element number.
  std::unordered_map<long long, int> surf_by_label_;
  std::unordered_map<long long, int> body_by_label_;
};

}  // namespace

bool is_value_keyword(std::string_view key8) {
  // The match is exact over all 8 columns, blanks included.
  return std::find(kKeyword.begin(), kKeyword.end(), key8) != kKeyword.end();
}

int GEOMIN(platform::Io& io, QuadricGeometry& q, std::span<const double> PARINP, int NPINP, int IRD,
           int IWR, GeominBuild build) {
  // q is reset so that nothing is left from a previous call.
  q = QuadricGeometry{};
  Reader reader(io, q, PARINP, NPINP, IRD, IWR, build.case_insensitive_includes);
  reader.run();
  geomin_finish(io, q, IWR, build.remove_duplicates);
  // The largest material number named by any element, negatives counted as 0.
  return q.max_mat;
}

}  // namespace geometry
