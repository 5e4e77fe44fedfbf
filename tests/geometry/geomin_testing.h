// Helpers shared by the quadric reader tests: running GEOMIN on an
// in-memory file, and writing geometry-file lines in their fixed columns.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/geomin.h"
#include "platform/format.h"
#include "platform/io.h"

namespace geotest {

constexpr int kIrd = 15;
constexpr int kIwr = 16;

struct GeoRun {
  std::string out;       // what GEOMIN wrote on its report channel
  bool stopped = false;  // it stopped
  bool has_text = false;  // ... with a console text (the record layer's input error)
  std::string text;
  int nmat = -1;
  geometry::QuadricGeometry q;
  std::string console;   // standard output (must stay empty)
};

// Runs GEOMIN on `file` (channel 15) with the echo captured on channel 16;
// `before` is written on channel 16 first (a caller's own header lines).
inline GeoRun run_geomin(const std::string& file, std::vector<double> par = {0.0}, int npinp = 1,
                         bool dedup = true, const std::string& before = "") {
  auto io = platform::Io::memory();
  io->bind_input(kIrd, file, "test.geo");
  io->capture(kIwr);
  if (!before.empty()) io->write_record(kIwr, before);
  GeoRun r;
  try {
    r.nmat = geometry::GEOMIN(*io, r.q, par, npinp, kIrd, kIwr, geometry::GeominBuild{dedup, false});
  } catch (const platform::Stop& s) {
    r.stopped = true;
    r.has_text = s.has_text;
    r.text = s.text;
  }
  r.out = io->captured(kIwr);
  r.console = io->captured(platform::kStdout);
  return r;
}

// ---- Lines in their columns ---------------------------------------------------
inline std::string lines(std::initializer_list<std::string> ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\n";
  return s;
}
inline const std::string Z = std::string(64, '0');
inline const std::string O = std::string(64, '1');
inline const std::string END = "END      " + std::string(55, '0');

// Element line: keyword (8), "(", label (I4), text from column 14.
inline std::string elem(const std::string& key, int label, const std::string& text = ")") {
  return platform::format("(A8,'(',I4,A)", {key, label, text});
}
inline std::string indices(int a, int b, int c, int d, int e) {
  return platform::format("('INDICES=(',I2,4(',',I2),')')", {a, b, c, d, e});
}
// Value line with the value written as given (right-aligned in columns 10-31).
inline std::string value(const std::string& key, const std::string& v, int index = 0,
                         const std::string& unit = ")") {
  return platform::format("(A8,'(',A22,',',I4,A)", {key, v, index, unit});
}
inline std::string side(int label, int sp, const std::string& key = "SURFACE ") {
  return platform::format("(A8,'(',I4,'), SIDE POINTER=(',I2,')')", {key, label, sp});
}
inline std::string ref(const std::string& key, int label) {
  return platform::format("(A8,'(',I4,')')", {key, label});
}
inline std::string material(int m) { return platform::format("('MATERIAL(',I4,')')", {m}); }

// The report split into lines.
inline std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Compares a text with a golden file, reporting the first differing line.
inline void expect_golden(const std::string& actual, const std::string& golden_name) {
  const std::string path = std::string(VORLANE_TEST_DATA) + "/geometry/" + golden_name;
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << "missing golden file " << path;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::vector<std::string> want = split(ss.str()), got = split(actual);
  const std::size_t n = std::max(want.size(), got.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string w = i < want.size() ? want[i] : "<end of file>";
    const std::string g = i < got.size() ? got[i] : "<end of output>";
    if (w != g) {
      ADD_FAILURE() << golden_name << ": first difference at line " << i + 1 << "\n  expected: ["
                    << w << "]\n  actual:   [" << g << "]";
      return;
    }
  }
  EXPECT_EQ(ss.str(), actual) << golden_name << ": line ends differ";
}

// A scratch folder made the working folder for the test's lifetime (the
// reader opens included files by their names relative to it).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("geo_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_, dir_;
};

}  // namespace geotest
