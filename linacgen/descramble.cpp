// Descrambling of the enciphered geometry pieces of the model library.
#include "linacgen/descramble.h"

#include "platform/paths.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

constexpr int kFirst = 32;     // blank
constexpr int kPrintable = 95;  // blank to tilde

// The shift of the substitution at line position p (1..128), in 1..94, so
// that every printable character is replaced by another one.
int shift(int p) { return 1 + (7 * p * p + 29 * p + 11) % (kPrintable - 1); }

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

void descramblefile(platform::Io& io, const std::string& enciphered, const std::string& plain) {
  const std::string from = platform::resolve_path(enciphered, true);
  if (!io.open(kCipherUnit, from, platform::OpenMode::Read)) {
    platform::stop("Input error: " + from + ": cannot open the file");
  }
  platform::ChannelCloser close_in{io, kCipherUnit};
  const std::string to = platform::normalize_path(plain);
  if (!io.open(kPlainUnit, to, platform::OpenMode::Replace)) {
    platform::stop("Output error: cannot create " + to);
  }
  platform::ChannelCloser close_out{io, kPlainUnit};
  std::string rec;
  while (io.read_record(kCipherUnit, rec, kPieceLineLength)) {
    io.write_record(kPlainUnit, descrambleline(rec));
  }
}

}  // namespace linacgen
