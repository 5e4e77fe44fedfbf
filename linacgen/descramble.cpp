// Descrambling of the enciphered geometry pieces of the model library.
#include "linacgen/descramble.h"

#include <algorithm>

#include "geometry/geomin.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

constexpr int kFirst = 32;     // blank
constexpr int kPrintable = 95;  // blank to tilde

// The shift of the substitution at line position p (1..128), in 1..94, so
// that every printable character is replaced by another one.
int shift(int p) { return 1 + (7 * p * p + 29 * p + 11) % (kPrintable - 1); }

// Follows the plain lines of a piece as the quadric geometry reader reads
// them: the title up to the first zeros line, then elements up to END, with
// comment lines ("C " or "c " in columns 1-2) among them.
class PieceScan {
 public:
  // True when `line` is a value line whose parameter index (columns 33-36)
  // is 1000.
  bool index_1000(const std::string& line) {
    const std::string_view key = std::string_view(line).substr(0, 8);
    if (done_) return false;
    if (title_) {
      title_ = key != "00000000";
      return false;
    }
    if (key == "END     ") done_ = true;
    if ((line[0] == 'C' || line[0] == 'c') && line[1] == ' ') return false;
    long long index = 0;
    return geometry::is_value_keyword(key) && platform::parse_int_field(std::string_view(line).substr(32, 4), index) &&
           index == 1000;
  }

 private:
  bool title_ = true;
  bool done_ = false;
};

}  // namespace

std::string descrambleline(std::string_view line) {
  std::string out(line.substr(0, std::min(line.size(), kPieceLineLength)));
  out.resize(kPieceLineLength, ' ');
  for (std::size_t i = 0; i < kPieceLineLength; ++i) {
    const int c = static_cast<unsigned char>(out[i]);
    if (c < kFirst || c >= kFirst + kPrintable) continue;
    const int p = static_cast<int>(i) + 1;
    const int plain = (c - kFirst - shift(p) + kPrintable) % kPrintable;
    out[i] = static_cast<char>(kFirst + plain);
  }
  return out;
}

void descramblefile(platform::Io& io, const std::string& enciphered, const std::string& plain, WorkFiles& work) {
  const std::string from = platform::resolve_path(enciphered, true);
  if (!io.open(kCipherUnit, from, platform::OpenMode::Read)) {
    platform::stop("Input error: " + from + ": cannot open the file: " + io.failure(kCipherUnit));
  }
  platform::ChannelCloser close_in{io, kCipherUnit};
  const std::string to = platform::normalize_path(plain);
  if (!io.open(kPlainUnit, to, platform::OpenMode::Replace)) {
    platform::stop("Output error: cannot create " + to + ": " + io.failure(kPlainUnit));
  }
  work.push_back({to, from});
  platform::ChannelCloser close_out{io, kPlainUnit};
  std::string rec;
  PieceScan scan;
  while (io.read_record(kCipherUnit, rec, kPieceLineLength)) {
    const std::string line = descrambleline(rec);
    if (scan.index_1000(line)) {
      // The expansion echoes a used index negated in four columns, where
      // -1000 does not fit: Vorlane could not read the head geometry.
      io.write_list(platform::kStdout,
                    {"ERROR: Piece " + from + " uses parameter index 1000; a piece may use indices up to 999"});
      platform::stop_silent();
    }
    io.write_record(kPlainUnit, line);
  }
  platform::close_written(io, kPlainUnit, "Output error: cannot write ");
}

}  // namespace linacgen
