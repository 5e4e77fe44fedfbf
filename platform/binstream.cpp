// Little-endian binary stream, assembled byte by byte so that the layout is
// the same on every host.
#include "platform/binstream.h"

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Stores the lowest byte first, e.g. v = 0x01020304 with nbytes 4 appends 04 03 02 01.
void put_le(std::vector<unsigned char>& buf, std::uint64_t v, int nbytes) {
  for (int i = 0; i < nbytes; ++i) buf.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFFu));
}

// Inverse of put_le: p[0] is the lowest byte, and the caller guarantees nbytes are readable.
std::uint64_t get_le(const unsigned char* p, int nbytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < nbytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

// The cast to uint32 keeps the two's-complement bits without sign extension, so -1 is written as
// FF FF FF FF.
void BinWriter::i32(std::int32_t v) { put_le(buf_, static_cast<std::uint32_t>(v), 4); }
void BinWriter::i64(std::int64_t v) { put_le(buf_, static_cast<std::uint64_t>(v), 8); }
// The raw IEEE bits are written, so -0.0 and NaN payloads come back unchanged.
void BinWriter::f64(double v) { put_le(buf_, std::bit_cast<std::uint64_t>(v), 8); }

void BinWriter::i32s(std::span<const std::int32_t> v) {
  for (std::int32_t x : v) i32(x);
}
void BinWriter::i64s(std::span<const std::int64_t> v) {
  for (std::int64_t x : v) i64(x);
}
void BinWriter::f64s(std::span<const double> v) {
  for (double x : v) f64(x);
}
void BinWriter::bytes(std::span<const unsigned char> v) { buf_.insert(buf_.end(), v.begin(), v.end()); }

// write_whole works on the resolved path, while a failure is renamed to report the path the caller
// gave.
WriteResult BinWriter::write_file_atomic(const std::string& path) const {
  WriteResult r =
      write_whole(resolve_path(path),
                  std::string_view(reinterpret_cast<const char*>(buf_.data()), buf_.size()));
  if (!r.ok()) r.file = path;
  return r;
}

bool BinReader::open(const std::string& path) {
  const std::string p = resolve_path(path);
  std::error_code ec;
  // If the folder check errs, it counts as not a folder, and the open below decides.
  if (std::filesystem::is_directory(p, ec)) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a read error fails here, since end of file is expected; buf_ and pos_ change only on
  // success, so a failed open keeps the earlier contents.
  if (in.bad()) return false;
  buf_ = std::move(bytes);
  pos_ = 0;
  return true;
}

// Copies n bytes at the position into dst and advances; refuses (false,
// nothing moved) when fewer than n remain.
bool BinReader::take(void* dst, std::size_t n) {
  if (remaining() < n) return false;
  auto* d = static_cast<unsigned char*>(dst);
  for (std::size_t i = 0; i < n; ++i) d[i] = buf_[pos_ + i];
  pos_ += n;
  return true;
}

bool BinReader::i32(std::int32_t& v) {
  unsigned char b[4];
  if (!take(b, 4)) return false;
  // Goes through uint32 to reinterpret the bits, so 0xFFFFFFFF reads as -1.
  v = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(b, 4)));
  return true;
}

bool BinReader::i64(std::int64_t& v) {
  unsigned char b[8];
  if (!take(b, 8)) return false;
  v = static_cast<std::int64_t>(get_le(b, 8));
  return true;
}

bool BinReader::f64(double& v) {
  unsigned char b[8];
  if (!take(b, 8)) return false;
  v = std::bit_cast<double>(get_le(b, 8));
  return true;
}

// Arrays are read whole or not at all.
bool BinReader::i32s(std::span<std::int32_t> v) {
  // Dividing instead of multiplying v.size() cannot overflow; once it passes, no element read can
  // fail, so their results are ignored.
  if (remaining() / 4 < v.size()) return false;
  for (std::int32_t& x : v) i32(x);
  return true;
}

bool BinReader::i64s(std::span<std::int64_t> v) {
  if (remaining() / 8 < v.size()) return false;
  for (std::int64_t& x : v) i64(x);
  return true;
}

bool BinReader::f64s(std::span<double> v) {
  if (remaining() / 8 < v.size()) return false;
  for (double& x : v) f64(x);
  return true;
}

}  // namespace platform
