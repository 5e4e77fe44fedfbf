// Raw little-endian binary stream for the dump and restart file: 32- and
// 64-bit integers and 64-bit reals, single values and whole arrays, written
// field by field with no record markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/write_result.h"

namespace platform {

class BinWriter {
 public:
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void i32s(std::span<const std::int32_t> v);
  void i64s(std::span<const std::int64_t> v);
  void f64s(std::span<const double> v);
  void bytes(std::span<const unsigned char> v);

  const std::vector<unsigned char>& data() const { return buf_; }
  std::size_t size() const { return buf_.size(); }
  void clear() { buf_.clear(); }

  // Writes the stream to `path` through a temporary file beside it that is
  // renamed over it once complete, so an interrupted write leaves the
  // previous file intact. A failure names `path` as given.
  [[nodiscard]] WriteResult write_file_atomic(const std::string& path) const;

 private:
  std::vector<unsigned char> buf_;
};

class BinReader {
 public:
  BinReader() = default;
  explicit BinReader(std::vector<unsigned char> bytes) : buf_(std::move(bytes)) {}
  // Loads the whole file; false when it cannot be opened.
  bool open(const std::string& path);

  // Each read returns false, leaving the value untouched and the position
  // unchanged, when fewer bytes remain than it needs.
  bool i32(std::int32_t& v);
  bool i64(std::int64_t& v);
  bool f64(double& v);
  bool i32s(std::span<std::int32_t> v);
  bool i64s(std::span<std::int64_t> v);
  bool f64s(std::span<double> v);

  std::size_t size() const { return buf_.size(); }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return buf_.size() - pos_; }
  bool at_end() const { return pos_ == buf_.size(); }

 private:
  bool take(void* dst, std::size_t n);
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0;
};

}  // namespace platform
