#include "phasespace/iaea_header.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/atomic_file.h"

namespace phasespace {

namespace {

// Index 0 is empty, so a particle type code from 1 to NUM_PARTICLE_TYPES indexes its block name
// directly.
constexpr const char* kTypeName[NUM_PARTICLE_TYPES + 1] = {"", "PHOTONS", "ELECTRONS", "POSITRONS",
                                                          "NEUTRONS", "PROTONS"};
// Keys of the text blocks in the order of their indices into `text`; load_header reads entry 0 as
// mandatory and the rest as optional.
constexpr const char* kTextKey[NUM_TEXT_BLOCKS] = {
    "TRANSPORT_PARAMETERS",       "BEAM_NAME",         "FIELD_SIZE",
    "NOMINAL_SSD",                "VARIANCE_REDUCTION_TECHNIQUES",
    "INITIAL_SOURCE_DESCRIPTION", "MC_INPUT_FILENAME", "PUBLISHED_REFERENCE",
    "AUTHORS",                    "INSTITUTION",       "LINK_VALIDATION",
    "ADDITIONAL_NOTES"};

// printf-style append; the header's value formats are C formats.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& s, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf returns the length the full output needs, so a result of 1024 characters or more is
  // formatted a second time into a buffer of exactly n + 1 characters (n = 1500 gives 1501).
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // A negative result is an encoding error; nothing is appended.
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    s.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first pass consumed the argument list, so it is started again before the second pass.
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  s.append(big.data(), static_cast<std::size_t>(n));
}

// Integer from the start of a value line (leading blanks skipped), clamped
// to the 32-bit range; no digits reads as 0.
std::int32_t parse_int32(const std::string& s) {
  errno = 0;
  // strtoll skips leading blanks and stops at the first non-digit, so "  42   // note" reads 42.
  // On overflow it saturates at the long long limits, which the two tests below narrow to the
  // 32-bit range.
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

double parse_real(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// 64-bit count from the start of a value line: read as an integer, or as a
// real when the number carries a point or an exponent (e.g. "1e6", "2.0").
// A real out of the 64-bit range is clamped; NaN reads as 0.
std::int64_t parse_count(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // q passes an optional sign and the digits; the character after them decides between an integer
  // and a real reading.
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  while (*q >= '0' && *q <= '9') ++q;
  // A Fortran-style exponent letter is accepted: "2.5D3" becomes "2.5e3" and reads 2500.
  if (*q == '.' || *q == 'e' || *q == 'E' || *q == 'd' || *q == 'D') {
    std::string t(p);
    for (char& c : t) {
      if (c == 'd' || c == 'D') c = 'e';
    }
    const double d = std::strtod(t.c_str(), nullptr);
    if (std::isnan(d)) return 0;
    // The bound is 2^63. A double at or above it would overflow the conversion to int64, so it
    // saturates instead.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  errno = 0;
  return std::strtoll(p, nullptr, 10);  // saturates at the 64-bit limits
}

// Numbers of a statistics line: the blank-separated fields after a word that
// stands at the very start of the line (if any). Each value passes through a
// 32-bit real. Returns how many were read, at most `n`.
int parse_stat_numbers(const std::string& s, double* v, int n) {
  // The first field is skipped only when the line starts with a non-blank character. "PHOTONS 3 4"
  // reads 3 and 4, and " 3 4" reads both numbers, but "3 4" reads only 4.
  const char* p = s.c_str();
  while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
  int k = 0;
  while (k < n) {
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    // strtod leaves end at p when nothing more converts, which ends the list before n is reached.
    if (end == p) break;
    // The float rounding makes, for example, 0.1 read as about 0.10000000149.
    v[k++] = static_cast<double>(static_cast<float>(d));
    p = end;
  }
  return k;
}

void trim_right(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
}

// One raw line up to and including its line end, at most MAX_LINE
// characters. 0 read, 1 too long (the part read is in s), -1 end of file.
int raw_line(std::FILE* f, std::string& s) {
  s.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    s.push_back(static_cast<char>(c));
    // The line end is stored before the length check, so a line of MAX_LINE - 1 characters plus
    // its line end still reads whole. Only a line that reaches MAX_LINE characters without a line
    // end returns 1.
    if (c == '\n') break;
    if (s.size() >= static_cast<std::size_t>(MAX_LINE)) return 1;
  }
  // Only a read that yields no character at all means end of file; a last line without a line end
  // still returns 0.
  if (s.empty()) return -1;
  const std::size_t n = s.size();
  // A CR before the line end is removed, leaving the text followed by "\n". A final CR with no
  // line end after it is dropped as well.
  if (n >= 2 && s[n - 1] == '\n' && s[n - 2] == '\r') {
    s.erase(n - 2, 1);
  } else if (s[n - 1] == '\r') {
    s.pop_back();
  }
  return 0;
}

}  // namespace

platform::WriteResult phsp_header::close() { return close_file(file, path); }

int phsp_header::read_line(std::string& line, std::ostream& out) {
  // With no open stream, every read reports -1, the same result as end of file.
  if (file == nullptr) return -1;
  std::string raw;
  for (;;) {
    int rc = raw_line(file, raw);
    // An overlong line ends reading with -1, which callers handle as the end of the file or the
    // block.
    if (rc == 1) {
      out << "\nERROR: Input line too long";
      return -1;
    }
    if (rc < 0) return -1;
    // A line of fewer than two characters, such as an empty "\n", cannot hold a comment mark and
    // is returned as it stands, so a blank line counts as a value line.
    if (raw.size() < 2) {
      line = raw;
      return 0;
    }
    std::string kept;
    std::size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] == '/' && i + 1 < raw.size() && raw[i + 1] == '*') {
        std::size_t end = raw.find("*/", i + 2);
        while (end == std::string::npos) {
          // Inside a comment a long line is only searched, in pieces.
          if (raw_line(file, raw) < 0) {
            out << "\nERROR: Reading File, looking for end of comment */";
            return -1;
          }
          end = raw.find("*/");
        }
        i = end + 2;
      } else if (raw[i] == '/' && i + 1 < raw.size() && raw[i + 1] == '/') {
        // Text after // is dropped but the line end is kept, so "5 // x\n" yields "5 \n".
        kept.push_back('\n');
        break;
      } else {
        kept.push_back(raw[i++]);
      }
    }
    // A line that was only comment, so that nothing or just its line end remains, is skipped and
    // the next line is read.
    if (kept.empty() || kept == "\n") continue;
    line = std::move(kept);
    return 0;
  }
}

bool phsp_header::find_block(const char* name, std::ostream& out) {
  if (file == nullptr) {
    out << "\n ERROR: Opening header file to Get Block \n";
    return false;
  }
  // Each lookup rewinds, so blocks may appear in any order and the first matching block in the
  // file wins.
  std::rewind(file);
  std::string line;
  const std::size_t len = std::strlen(name);
  while (read_line(line, out) == 0) {
    if (line.empty() || line[0] != '$') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The name must fill exactly the space between '$' and the colon. In "$CHECKSUM:" the colon
    // stands at 9, so only a name of length 8 matches.
    if (colon - 1 == len && line.compare(1, len, name) == 0) return true;
  }
  return false;
}

int phsp_header::value_line(std::string& line, std::ostream& out) {
  if (read_line(line, out) != 0) return -1;
  // 1 means the line starts the next block, which ends the current block's values.
  return (!line.empty() && line[0] == '$') ? 1 : 0;
}

int phsp_header::load_header(std::ostream& out) {
  if (file == nullptr) {
    out << "\n ERROR: Unable to open header file \n";
    return -1;
  }
  std::string line;
  // Each mandatory block that is absent prints this message and returns -1 at once. Fields read
  // before that point keep their new values.
  auto missing = [&](const char* key) {
    out << "\nMandatory keyword " << key << " is not defined in input\n";
    return -1;
  };
  // First value line of a block; false when the block is absent or empty.
  auto first = [&](const char* key) { return find_block(key, out) && value_line(line, out) == 0; };
  // A text block: its value lines without trailing blanks, joined by line
  // ends (at most MAX_TEXT_LINES), trailing blank lines dropped.
  auto text_block = [&](const char* key, std::string& dst) {
    if (!first(key)) return false;
    dst.clear();
    int lines = 0;
    // Lines past MAX_TEXT_LINES are still read but not kept, so reading always runs on to the next
    // block.
    do {
      if (lines++ < MAX_TEXT_LINES) {
        std::string t = line;
        trim_right(t);
        if (lines > 1) dst.push_back('\n');
        dst += t;
      }
    } while (value_line(line, out) == 0);
    trim_right(dst);
    return true;
  };

  // 1. File type, checksum, record length, byte order.
  if (!first("FILE_TYPE")) return missing("FILE_TYPE");
  // A value line with no digits, including a blank one, reads 0.
  file_type = parse_int32(line);
  if (!first("CHECKSUM")) return missing("CHECKSUM");
  checksum = parse_count(line);
  if (!first("RECORD_LENGTH")) return missing("RECORD_LENGTH");
  record_length = parse_int32(line);
  if (!first("BYTE_ORDER")) return missing("BYTE_ORDER");
  byte_order = parse_int32(line);

  // 2. Record contents: seven flags, the two extra counts, then the kinds.
  if (!first("RECORD_CONTENTS")) return missing("RECORD_CONTENTS");
  // All flags and counts are zeroed first, so a block that ends after fewer than nine lines leaves
  // the unread ones at 0.
  stored.fill(0);
  n_extra_float = 0;
  n_extra_long = 0;
  extrafloat_kind.fill(0);
  extralong_kind.fill(0);
  {
    std::int32_t* field[9] = {&stored[0], &stored[1], &stored[2], &stored[3], &stored[4],
                              &stored[5], &stored[6], &n_extra_float, &n_extra_long};
    bool ended = false;
    // The first value line came from first(), and each later field takes one more line. A new
    // block starting early stops all further reads in this block, including the kind lists.
    for (int i = 0; i < 9 && !ended; ++i) {
      if (i > 0) {
        const int rc = value_line(line, out);
        if (rc < 0) return -1;
        if (rc == 1) {
          ended = true;
          break;
        }
      }
      *field[i] = parse_int32(line);
    }
    // Kinds beyond NUM_EXTRA_FLOAT are read and discarded, so the lines consumed still match
    // n_extra_float.
    for (int i = 0; i < n_extra_float && !ended; ++i) {
      const int rc = value_line(line, out);
      if (rc < 0) return -1;
      if (rc == 1) ended = true;
      else if (i < NUM_EXTRA_FLOAT) extrafloat_kind[i] = parse_int32(line);
    }
    for (int i = 0; i < n_extra_long && !ended; ++i) {
      const int rc = value_line(line, out);
      if (rc < 0) return -1;
      if (rc == 1) ended = true;
      else if (i < NUM_EXTRA_LONG) extralong_kind[i] = parse_int32(line);
    }
  }

  // 3. Record constants, one line per variable that is not stored.
  if (!first("RECORD_CONSTANT")) return missing("RECORD_CONSTANT");
  // 32000 marks a constant that was not given. Constants are listed only for variables whose flag
  // is below 1, in variable order: with Z and W not stored, the first line is Z's constant and the
  // second W's.
  constant.fill(32000.0f);
  {
    bool have = true;  // the block's first value line is still unused
    for (int v = 0; v < NUM_VARIABLES; ++v) {
      if (stored[v] >= 1) continue;
      if (!have) {
        const int rc = value_line(line, out);
        if (rc < 0) return -1;
        if (rc == 1) break;
      }
      constant[v] = static_cast<float>(parse_real(line));
      have = false;
    }
  }

  // 4. to 6. Coordinate system; event-generator input or the counts.
  if (!text_block("COORDINATE_SYSTEM_DESCRIPTION", coordinate_system))
    return missing("COORDINATE_SYSTEM_DESCRIPTION");
  // For file type 1 the generator-input block must exist, but its text is not kept.
  if (file_type == 1) {
    std::string unused;
    if (!text_block("INPUT_FILE_FOR_EVENT_GENERATOR", unused))
      return missing("INPUT_FILE_FOR_EVENT_GENERATOR");
  }
  // History and particle counts are read only for a phase-space file (type 0).
  if (file_type == 0) {
    if (!first("ORIG_HISTORIES")) return missing("ORIG_HISTORIES");
    orig_histories = parse_count(line);
    if (orig_histories == 0)
      out << "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n";
    if (!first("PARTICLES")) return missing("PARTICLES");
    particles = parse_count(line);
    type_count.fill(0);
    for (int t = 1; t <= NUM_PARTICLE_TYPES; ++t) {
      // A type whose block is absent keeps a count of 0 and takes no line in the statistics block
      // below.
      if (first(kTypeName[t])) type_count[t] = parse_count(line);
    }
  }

  // 7. Index, mandatory texts and cutoffs.
  if (!first("IAEA_INDEX")) return missing("IAEA_INDEX");
  iaea_index = parse_int32(line);
  if (!text_block("TITLE", title)) return missing("TITLE");
  if (!text_block("MACHINE_TYPE", machine_type)) return missing("MACHINE_TYPE");
  if (!text_block("MONTE_CARLO_CODE_VERSION", mc_code_version))
    return missing("MONTE_CARLO_CODE_VERSION");
  if (!first("GLOBAL_PHOTON_ENERGY_CUTOFF")) return missing("GLOBAL_PHOTON_ENERGY_CUTOFF");
  photon_energy_cutoff = static_cast<float>(parse_real(line));
  if (!first("GLOBAL_PARTICLE_ENERGY_CUTOFF")) return missing("GLOBAL_PARTICLE_ENERGY_CUTOFF");
  particle_energy_cutoff = static_cast<float>(parse_real(line));
  if (!text_block("TRANSPORT_PARAMETERS", text[TRANSPORT_PARAMETERS]))
    return missing("TRANSPORT_PARAMETERS");

  // 8. Optional texts: a missing one only writes its line.
  static constexpr const char* kMissingText[NUM_TEXT_BLOCKS] = {
      "",
      "ERROR reading BEAM_NAME\n",
      "ERROR reading FIELD_SIZE\n",
      "ERROR reading NOMINAL_SSD\n",
      "VARIANCE_REDUCTION_TECHNIQUES\n",
      "INITIAL_SOURCE_DESCRIPTION:\n",
      "MC_INPUT_FILENAME\n",
      "PUBLISHED_REFERENCE\n",
      "AUTHORS\n",
      "INSTITUTION\n",
      "LINK_VALIDATION\n",
      "ADDITIONAL_NOTES\n"};
  // Index 0, TRANSPORT_PARAMETERS, was already read as mandatory, so the loop starts at BEAM_NAME.
  // A missing optional block leaves its text unchanged.
  for (int b = BEAM_NAME; b < NUM_TEXT_BLOCKS; ++b) {
    if (!text_block(kTextKey[b], text[b])) out << kMissingText[b];
  }

  // 9. Per-type statistics, one line per type present, in type order.
  // A block without any value line counts as missing.
  particle_statistics = first("STATISTICAL_INFORMATION_PARTICLES");
  if (particle_statistics) {
    bool have = true;  // the block's first value line is still unused
    for (int t = 1; t <= NUM_PARTICLE_TYPES; ++t) {
      // Lines are matched to the present types in type order. With photons and electrons present
      // and positrons absent, the first line goes to photons and the second to electrons.
      if (type_count[t] == 0) continue;
      if (!have) {
        const int rc = value_line(line, out);
        if (rc < 0) return -1;
        if (rc == 1) break;
      }
      have = false;
      double v[6];
      const int n = parse_stat_numbers(line, v, 6);
      double* dst[6] = {&sum_weight[t], &min_weight[t], &max_weight[t],
                        &sum_energy[t], &min_energy[t], &max_energy[t]};
      // Fields beyond the numbers actually read keep their previous values.
      for (int k = 0; k < n; ++k) *dst[k] = v[k];
    }
  }

  // 10. Extents of the stored coordinates.
  if (!first("STATISTICAL_INFORMATION_GEOMETRY")) return 0;
  min_pos.fill(32000.0);
  max_pos.fill(0.0);
  bool have = true;
  for (int c = 0; c < 3; ++c) {
    // One line is read per stored coordinate among X, Y and Z, in that order.
    if (stored[c] < 1) continue;
    if (!have) {
      const int rc = value_line(line, out);
      if (rc < 0) return -1;
      if (rc == 1) break;
    }
    have = false;
    double v[2];
    const int n = parse_stat_numbers(line, v, 2);
    if (n > 0) min_pos[c] = v[0];
    if (n > 1) max_pos[c] = v[1];
  }
  return 0;
}

// This path needs an open stream. store_first_header skips that check and the zero-histories
// notice, and replace_whole opens the stream afterwards.
platform::WriteResult phsp_header::store_header(std::ostream& out) {
  if (file == nullptr) {
    out << "\n ERROR: Opening header file to write \n";
    return platform::WriteResult::failed(path, 0);
  }
  return write_header(out, true);
}

platform::WriteResult phsp_header::store_first_header(std::ostream& out) {
  return write_header(out, false);
}

platform::WriteResult phsp_header::write_header(std::ostream& out, bool notice_zero_histories) {
  // The checksum is recomputed before every write as record length × particles; a record length of
  // 33 and 1000 particles give 33000.
  checksum = static_cast<std::int64_t>(record_length) * particles;
  using ull = unsigned long long;
  std::string s;
  auto block = [&](const char* key) {
    s += '$';
    s += key;
    s += ":\n";
  };

  block("IAEA_INDEX");
  appendf(s, "%i   // Test header\n\n", iaea_index);
  block("TITLE");
  appendf(s, "%s \n\n", title.c_str());
  block("FILE_TYPE");
  // The file type is written as 0 whatever file_type holds.
  s += "0\n\n";
  block("CHECKSUM");
  appendf(s, "%llu \n\n", static_cast<ull>(checksum));

  block("RECORD_CONTENTS");
  static constexpr const char* kStoredLine[NUM_VARIABLES] = {
      "   %2i     // X is stored ?\n", "   %2i     // Y is stored ?\n",
      "   %2i     // Z is stored ?\n", "   %2i     // U is stored ?\n",
      "   %2i     // V is stored ?\n", "   %2i     // W is stored ?\n",
      "   %2i     // Weight is stored ?\n"};
  // The file gets one flag line per variable, then the two counts, then one line per extra
  // variable naming its kind.
  for (int v = 0; v < NUM_VARIABLES; ++v) appendf(s, kStoredLine[v], stored[v]);
  appendf(s, "   %2i     // Extra floats stored ?\n", n_extra_float);
  appendf(s, "   %2i     // Extra longs stored ?\n", n_extra_long);
  static constexpr const char* kFloatLine[4] = {
      "   %2i     // Generic float variable stored in the extrafloat array [%2i] \n",
      "   %2i     // XLAST variable stored in the extrafloat array [%2i] \n",
      "   %2i     // YLAST variable stored in the extrafloat array [%2i] \n",
      "   %2i     // ZLAST variable stored in the extrafloat array [%2i] \n"};
  static constexpr const char* kLongLine[4] = {
      "   %2i     // Generic integer variable stored in the extralong array [%2i] \n",
      "   %2i     // Incremental history number stored in the extralong array [%2i] \n",
      "   %2i     // LATCH EGS variable stored in the extralong array [%2i] \n",
      "   %2i     // ILB MERIDANT variable stored in the extralong array [%2i] \n"};
  // Beyond the ten kinds kept, and for kinds outside 0 to 3, the generic line.
  for (int i = 0; i < n_extra_float; ++i) {
    const int k = i < NUM_EXTRA_FLOAT ? extrafloat_kind[i] : 0;
    // The index is printed as the array position. A kind outside 0..3 gets the generic label but
    // prints its own number, so kind 7 at index 2 prints as 7 with "[ 2]".
    appendf(s, kFloatLine[(k >= 0 && k <= 3) ? k : 0], k, i);
  }
  for (int i = 0; i < n_extra_long; ++i) {
    const int k = i < NUM_EXTRA_LONG ? extralong_kind[i] : 0;
    appendf(s, kLongLine[(k >= 0 && k <= 3) ? k : 0], k, i);
  }
  s += "\n";

  block("RECORD_CONSTANT");
  static constexpr const char* kConstLine[NUM_VARIABLES] = {
      "   %8.4f     // Constant X\n", "   %8.4f     // Constant Y\n",
      "   %8.4f     // Constant Z\n", "   %8.5f     // Constant U\n",
      "   %8.5f     // Constant V\n", "   %8.5f     // Constant W\n",
      "   %8.4f     // Constant Weight\n"};
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    // Only unstored variables get a constant line, in the same order load_header reads them back.
    if (stored[v] < 1) appendf(s, kConstLine[v], static_cast<double>(constant[v]));
  }
  s += "\n";

  block("RECORD_LENGTH");
  appendf(s, "%i\n\n", record_length);
  block("BYTE_ORDER");
  // The byte order written is the host's, probed from memory, not the byte_order field read from a
  // file.
  appendf(s, "%i\n\n", host_byte_order(out));
  block("ORIG_HISTORIES");
  appendf(s, "%llu\n\n", static_cast<ull>(orig_histories));
  if (orig_histories == 0 && notice_zero_histories)
    out << "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n";
  block("PARTICLES");
  appendf(s, "%llu\n\n", static_cast<ull>(particles));
  for (int t = 1; t <= NUM_PARTICLE_TYPES; ++t) {
    // Types with a count of 0 get no block, and load_header then reads their counts as 0.
    if (type_count[t] > 0) {
      block(kTypeName[t]);
      appendf(s, "%llu\n\n", static_cast<ull>(type_count[t]));
    }
  }

  block("TRANSPORT_PARAMETERS");
  s += "\n";
  block("MACHINE_TYPE");
  s += "\n";
  block("MONTE_CARLO_CODE_VERSION");
  s += "\n";
  block("GLOBAL_PHOTON_ENERGY_CUTOFF");
  appendf(s, " %8.5f \n", static_cast<double>(photon_energy_cutoff));
  block("GLOBAL_PARTICLE_ENERGY_CUTOFF");
  appendf(s, " %8.5f \n", static_cast<double>(particle_energy_cutoff));
  block("COORDINATE_SYSTEM_DESCRIPTION");
  s += "\n";
  s += "//  OPTIONAL INFORMATION\n\n";
  for (const char* key : {"BEAM_NAME", "FIELD_SIZE", "NOMINAL_SSD", "MC_INPUT_FILENAME",
                          "VARIANCE_REDUCTION_TECHNIQUES", "INITIAL_SOURCE_DESCRIPTION",
                          "PUBLISHED_REFERENCE", "AUTHORS", "INSTITUTION", "LINK_VALIDATION"}) {
    block(key);
    s += "\n";
  }
  block("ADDITIONAL_NOTES");
  s += "This is IAEA header as defined in the technical \n";
  s += "report IAEA(NDS)-0484, Vienna, 2006\n";
  s += "\n";

  block("STATISTICAL_INFORMATION_PARTICLES");
  s += "//        Weight        Wmin       Wmax       <E>         Emin         Emax    Particle\n";
  static constexpr const char* kStatName[NUM_PARTICLE_TYPES + 1] = {
      "", " PHOTONS", " ELECTRONS", " POSITRONS", " NEUTRONS", " PROTONS"};
  for (int t = 1; t <= NUM_PARTICLE_TYPES; ++t) {
    if (type_count[t] == 0) continue;
    // sum_energy accumulates energy × weight, so this is the weight-averaged energy. Weights 1 and
    // 3 with energies 2 and 6 give 20 / 4 = 5, and a total weight of 0 prints 0.
    const double mean = sum_weight[t] > 0.0 ? sum_energy[t] / sum_weight[t] : 0.0;
    appendf(s, "  %15.6G %10.4G %10.4G %10.4G    %10.4G  %10.4G  %s\n", sum_weight[t],
            min_weight[t], max_weight[t], mean, min_energy[t], max_energy[t], kStatName[t]);
  }
  s += "\n";

  block("STATISTICAL_INFORMATION_GEOMETRY");
  // Geometry lines follow the stored coordinates, the same rule load_header uses when it reads
  // them.
  if (stored[VAR_X] >= 1) appendf(s, " %G  %G\n", min_pos[0], max_pos[0]);
  if (stored[VAR_Y] >= 1) appendf(s, " %G  %G\n", min_pos[1], max_pos[1]);
  if (stored[VAR_Z] >= 1) appendf(s, " %G  %G\n\n", min_pos[2], max_pos[2]);

  return replace_whole(s);
}

// The header is replaced whole, never rewritten in place: the text goes to
// a temporary file beside it, which is renamed over it (platform's
// write_whole), so a run killed during an update leaves the previous
// header, not a truncated one. The header's own stream is then (re)opened
// on the new file.
platform::WriteResult phsp_header::replace_whole(const std::string& text) {
  platform::WriteResult written = platform::write_whole(path, text);
  // On a failed write the current stream stays open and unchanged.
  if (!written.ok()) return written;
  // The stream only reads the header (writes replace it whole).
  static_cast<void>(close());
  errno = 0;
  // "r+b" opens without truncating. errno is cleared first, so the failure result carries the
  // error that fopen set.
  file = std::fopen(path.c_str(), "r+b");
  return file == nullptr ? platform::WriteResult::failed(path, errno) : platform::WriteResult{};
}

void phsp_header::show_header(std::ostream& out) const {
  std::string s;
  using ull = unsigned long long;
  // A checksum of 0 is shown as a file that has no data yet.
  if (checksum == 0) s += "\n NEW PHASE SPACE FILE WILL BE CREATED\n";
  appendf(s, "\n\nIAEA_INDEX: %i\n", iaea_index);
  appendf(s, "TITLE: %s \n", title.c_str());
  // Any file type other than 0 is shown as a generator.
  s += file_type == 0 ? "FILE TYPE: PHASESPACE \n" : "FILE TYPE: GENERATOR \n";
  appendf(s, "CHECKSUM: %llu\n", static_cast<ull>(checksum));
  appendf(s, "RECORD LENGTH: %i\n", record_length);
  appendf(s, "BYTE ORDER: %i\n", byte_order);
  static constexpr const char* kVar[NUM_VARIABLES] = {"X", "Y", "Z", "U", "V", "W", "Weight"};
  s += "RECORD CONTENTS:\n";
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    if (stored[v] >= 1) appendf(s, "   %s is stored\n", kVar[v]);
    else appendf(s, "   %s is constant: %g\n", kVar[v], static_cast<double>(constant[v]));
  }
  appendf(s, "   Extra floats: %i\n", n_extra_float);
  // Only the kinds kept in the arrays are listed, even when the count is larger.
  for (int i = 0; i < n_extra_float && i < NUM_EXTRA_FLOAT; ++i)
    appendf(s, "      extrafloat [%2i] kind %i\n", i, extrafloat_kind[i]);
  appendf(s, "   Extra longs: %i\n", n_extra_long);
  for (int i = 0; i < n_extra_long && i < NUM_EXTRA_LONG; ++i)
    appendf(s, "      extralong [%2i] kind %i\n", i, extralong_kind[i]);
  appendf(s, "ORIG_HISTORIES: %lld\n", static_cast<long long>(orig_histories));
  appendf(s, "PARTICLES: %lld\n", static_cast<long long>(particles));
  // Every type is listed here, including those with a count of 0; the statistics part below lists
  // only types with records.
  for (int t = 1; t <= NUM_PARTICLE_TYPES; ++t)
    appendf(s, "%s: %lld\n", kTypeName[t], static_cast<long long>(type_count[t]));
  appendf(s, "MACHINE_TYPE: %s\n", machine_type.c_str());
  appendf(s, "MONTE_CARLO_CODE_VERSION: %s\n", mc_code_version.c_str());
  appendf(s, "GLOBAL_PHOTON_ENERGY_CUTOFF: %g\n", static_cast<double>(photon_energy_cutoff));
  appendf(s, "GLOBAL_PARTICLE_ENERGY_CUTOFF: %g\n", static_cast<double>(particle_energy_cutoff));
  appendf(s, "COORDINATE_SYSTEM_DESCRIPTION: %s\n", coordinate_system.c_str());
  for (int b = 0; b < NUM_TEXT_BLOCKS; ++b) appendf(s, "%s: %s\n", kTextKey[b], text[b].c_str());

  s += "\n*****************************************\n";
  s += "           IAEA PHSP STATISTICS          \n";
  s += "*****************************************\n";
  appendf(s, " Number of primary particles: %lld\n", static_cast<long long>(orig_histories));
  appendf(s, " Number of histories read: %lld\n", static_cast<long long>(histories_read));
  appendf(s, " Total number of particles: %lld\n", static_cast<long long>(particles));
  for (int t = 1; t <= NUM_PARTICLE_TYPES; ++t) {
    if (type_count[t] == 0) continue;
    const double mean = sum_weight[t] > 0.0 ? sum_energy[t] / sum_weight[t] : 0.0;
    appendf(s, "\n %s: %lld\n", kTypeName[t], static_cast<long long>(type_count[t]));
    appendf(s, "   Mean energy: %G  Emin: %G  Emax: %G\n", mean, min_energy[t], max_energy[t]);
    appendf(s, "   Total weight: %G  Wmin: %G  Wmax: %G\n", sum_weight[t], min_weight[t],
            max_weight[t]);
  }
  for (int c = 0; c < 3; ++c) {
    // Each of X, Y and Z shows either its extent or its constant, depending on its stored flag.
    if (stored[c] >= 1) appendf(s, " %s: %G to %G\n", kVar[c], min_pos[c], max_pos[c]);
    else appendf(s, " %s constant: %G\n", kVar[c], static_cast<double>(constant[c]));
  }
  s += "*****************************************\n";
  out << s;
}

int phsp_header::take_record_layout(const phsp_record& rec, std::ostream& out) {
  // The layout starts cleared, and the value an unstored variable holds in the record becomes its
  // constant.
  stored.fill(0);
  n_extra_float = 0;
  n_extra_long = 0;
  constant.fill(32000.0f);
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    if (rec.stored[v] < 1) {
      constant[v] = rec.value[v];
    } else {
      stored[v] = 1;
    }
  }
  // A non-positive extra count in the record leaves 0.
  if (rec.n_extra_float > 0) n_extra_float = rec.n_extra_float;
  if (rec.n_extra_long > 0) n_extra_long = rec.n_extra_long;
  record_length = rec.record_length();
  // A non-positive length rejects the layout with -1, but the fields above have already been
  // replaced.
  if (record_length <= 0) {
    out << "\nRECORD LENGTH IS ZERO, CHECK HEADER BLOCK RECORD_CONTENTS\n";
    return -1;
  }
  return 0;
}

int phsp_header::give_record_layout(phsp_record& rec, std::ostream& out) {
  for (int v = 0; v < NUM_VARIABLES; ++v) {
    if (stored[v] >= 1) {
      rec.stored[v] = 1;
    } else {
      rec.stored[v] = 0;
      rec.value[v] = constant[v];
    }
  }
  // Negative header counts reach the record as 0.
  rec.n_extra_float = n_extra_float > 0 ? n_extra_float : 0;
  rec.n_extra_long = n_extra_long > 0 ? n_extra_long : 0;
  // The length is taken from the record after the copy, which keeps header and record in step.
  record_length = rec.record_length();
  if (record_length <= 0) {
    out << "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n";
    return -1;
  }
  return 0;
}

void phsp_header::reset_statistics() {
  particles = 0;
  histories_read = 0;
  type_count.fill(0);
  sum_weight.fill(0.0);
  sum_energy.fill(0.0);
  max_energy.fill(0.0);
  max_weight.fill(0.0);
  // Minima start at 32000 and maxima at 0, or at -32000 for positions. The first record added
  // therefore replaces every extreme whose value lies within those bounds.
  min_energy.fill(32000.0);
  min_weight.fill(32000.0);
  min_pos.fill(32000.0);
  max_pos.fill(-32000.0);
}

void phsp_header::add_to_statistics(const phsp_record& rec) {
  // Positions count for every record, including one whose type lies outside 1..NUM_PARTICLE_TYPES;
  // such a record also counts in particles but in no per-type statistic.
  for (int c = 0; c < 3; ++c) {
    const double p = rec.value[c];
    if (p < min_pos[c]) min_pos[c] = p;
    if (p > max_pos[c]) max_pos[c] = p;
  }
  ++particles;
  // new_history adds its count of histories, and a value of 0 or below adds nothing.
  if (rec.new_history > 0) histories_read += rec.new_history;
  const int t = rec.type;
  if (t < 1 || t > NUM_PARTICLE_TYPES) return;
  const double wt = rec.value[VAR_WEIGHT];
  // Energy is taken by absolute value, so a negative E counts as its magnitude.
  const double e = std::fabs(static_cast<double>(rec.E));
  ++type_count[t];
  sum_weight[t] += wt;
  sum_energy[t] += e * wt;
  if (wt < min_weight[t]) min_weight[t] = wt;
  if (wt > max_weight[t]) max_weight[t] = wt;
  if (e < min_energy[t]) min_energy[t] = e;
  if (e > max_energy[t]) max_energy[t] = e;
}

std::int32_t phsp_header::host_byte_order(std::ostream& out) {
  const float one = 1.0f;
  unsigned char b[4];
  std::memcpy(b, &one, 4);
  // The IEEE single 1.0 has a zero low-order byte and a nonzero sign/exponent byte. Which end of
  // memory holds the zero gives 1234 for little-endian or 4321 for big-endian; any other pattern
  // prints the four bytes in hex and returns 0.
  if (b[0] == 0 && b[3] != 0) return 1234;
  if (b[0] != 0 && b[3] == 0) return 4321;
  char buf[64];
  std::snprintf(buf, sizeof buf, "\n \t %x %x %x %x", b[0], b[1], b[2], b[3]);
  out << "\n\n ERROR: indeterminate byte order" << buf;
  return 0;
}

}  // namespace phasespace
