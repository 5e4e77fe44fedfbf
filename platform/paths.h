// File-name resolution shared by every subsystem: a backslash becomes a
// forward slash; optionally, an existing path is matched case-insensitively,
// component by component (model-library paths written on Windows).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Backslashes to forward slashes; nothing else changes.
std::string normalize_path(std::string_view name);

// normalize_path, then, when case_insensitive is set and the path does not
// exist as written, each component is looked up case-insensitively in its
// folder; the first match is used. A path with no match is returned as
// normalised (the open then fails in the caller's own words).
std::string resolve_path(std::string_view name, bool case_insensitive = false);

// Whether the file names a and b (as resolve_path gives them) name one
// file: when both exist, the same device and inode (hard and symbolic
// links, FIFOs and devices included); otherwise the same absolute path once
// "." and ".." and the links among its existing folders are resolved (two
// spellings of a file still to be written).
bool same_file(const std::string& a, const std::string& b);

}  // namespace platform
