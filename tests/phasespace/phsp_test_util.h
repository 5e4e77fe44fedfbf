// Helpers for the phase-space library tests: a scratch folder per test,
// whole-file reads and writes, and records assembled byte by byte in
// little-endian order independently of the library.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace phsp_test {

namespace fs = std::filesystem;

// A fresh, empty folder named after the running test; removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() /
           ("vorlane_phsp_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& file) const { return (dir_ / file).string(); }

 private:
  fs::path dir_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A record built from the format's own field list: little-endian bytes.
struct Bytes {
  std::string b;
  Bytes& i8(int v) {
    b.push_back(static_cast<char>(static_cast<signed char>(v)));
    return *this;
  }
  Bytes& i32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((u >> (8 * k)) & 0xFFu));
    return *this;
  }
  Bytes& f32(float v) { return i32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v))); }
};

inline std::string data_file(const std::string& name) {
  return std::string(VORLANE_TEST_DATA) + "/phasespace/" + name;
}

}  // namespace phsp_test
