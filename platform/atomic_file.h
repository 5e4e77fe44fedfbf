// Replacing a file whole: the new contents go to a temporary file beside
// it, which is renamed over it once complete. An interrupted write (a
// crash, a kill) so leaves the previous file intact, since a rename within
// one folder replaces the name in one step. Used by the dump (BinWriter),
// by the IAEA header file (phasespace) and by the channels opened with
// OpenMode::ReplaceWhole (the report files).
//
// Every failure can be told with the system's reason, taken from errno at
// the call that failed: the functions below hand it back through `reason`
// (when not null), and leave errno as that call set it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The system's text for an errno value ("No space left on device"); for 0
// (a failure that set no errno), "no reason given by the system".
std::string system_reason(int err);

// The temporary file that replaces `target` (a resolved path): the same
// name with ".tmp" appended, in the same folder.
std::string temp_beside(const std::string& target);

// Renames temp_beside(target) over target. On failure the temporary is
// removed, target is left as it was and false is returned.
bool replace_with_temp(const std::string& target, std::string* reason = nullptr);

// Removes temp_beside(target), after a write to it that failed. errno is
// left as it was.
void discard_temp(const std::string& target);

// Writes `bytes` to temp_beside(target), then renames it over target. On
// any failure (the temporary cannot be created, a short write, a failed
// flush or close, the rename) the temporary is removed (when this call
// created it), target is left as it was and false is returned.
bool write_whole(const std::string& target, std::string_view bytes, std::string* reason = nullptr);

}  // namespace platform
