// Shared helpers of the generator tests: a temporary working folder,
// fixture files, and a golden-file comparison that names the first
// differing line.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace linacgen_test {

inline std::string data_path(const std::string& name) { return std::string(VORLANE_TEST_DATA) + "/linacgen/" + name; }

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh folder that is the working folder for the test's duration.
class WorkDir {
 public:
  WorkDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vorlane-linac-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Copies a fixture of tests/data/linacgen into the folder under `as`.
  void fixture(const std::string& name, const std::string& as) const { spit(as, slurp(data_path(name))); }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Success when `actual` equals the golden text; otherwise the first line
// that differs, both versions shown between bars so trailing blanks show.
inline ::testing::AssertionResult same_as_golden(const std::string& actual, const std::string& golden) {
  if (actual == golden) return ::testing::AssertionSuccess();
  const std::vector<std::string> a = split_lines(actual);
  const std::vector<std::string> g = split_lines(golden);
  const std::size_t n = std::max(a.size(), g.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* ai = i < a.size() ? &a[i] : nullptr;
    const std::string* gi = i < g.size() ? &g[i] : nullptr;
    if (ai && gi && *ai == *gi) continue;
    return ::testing::AssertionFailure() << "first difference at line " << i + 1 << "\n  golden: "
                                         << (gi ? "|" + *gi + "|" : "(end of file)") << "\n  actual: "
                                         << (ai ? "|" + *ai + "|" : "(end of file)");
  }
  return ::testing::AssertionFailure() << "texts differ only in their final line end";
}

}  // namespace linacgen_test
