#include "platform/atomic_file.h"

#include <cstdio>
#include <fstream>

namespace platform {

std::string temp_beside(const std::string& target) { return target + ".tmp"; }

bool replace_with_temp(const std::string& target) {
  const std::string tmp = temp_beside(target);
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void discard_temp(const std::string& target) { std::remove(temp_beside(target).c_str()); }

bool write_whole(const std::string& target, std::string_view bytes) {
  {
    std::ofstream out(temp_beside(target), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      discard_temp(target);
      return false;
    }
  }
  return replace_with_temp(target);
}

}  // namespace platform
