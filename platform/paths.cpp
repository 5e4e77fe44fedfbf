// File-name resolution: backslashes to forward slashes, and, on request, a
// case-insensitive lookup of each component of a path that does not exist
// as written.
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb) return false;
  }
  return true;
}

bool exists_noexcept(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::string normalize_path(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Each missing component is replaced by the entry of its folder that equals
// it ignoring ASCII case; when several do, the one that sorts first is
// taken, so that the result does not depend on the directory order.
std::string resolve_path(std::string_view name, bool case_insensitive) {
  std::string norm = normalize_path(name);
  if (!case_insensitive || norm.empty() || exists_noexcept(norm)) return norm;

  const bool absolute = norm.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= norm.size()) {
    const std::size_t slash = std::min(norm.find('/', start), norm.size());
    if (slash > start) parts.emplace_back(norm.substr(start, slash - start));
    start = slash + 1;
  }

  std::string built = absolute ? "/" : "";
  for (const std::string& part : parts) {
    const std::string folder = built.empty() ? "." : built;
    const std::string sep = (built.empty() || built.back() == '/') ? "" : "/";
    std::string next = built + sep + part;
    if (!exists_noexcept(next)) {
      std::error_code ec;
      std::vector<std::string> matches;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (iequal(entry, part)) matches.push_back(std::move(entry));
      }
      if (matches.empty()) return norm;
      std::sort(matches.begin(), matches.end());
      next = built + sep + matches.front();
    }
    built = std::move(next);
  }
  return built;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea || eb) return false;
  std::error_code ec1, ec2;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
  return !ec1 && !ec2 && pa == pb;
}

}  // namespace platform
