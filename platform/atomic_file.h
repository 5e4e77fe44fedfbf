// Replacing a file whole: the new contents go to a temporary file beside
// it, which is renamed over it once complete. An interrupted write (a
// crash, a kill) so leaves the previous file intact, since a rename within
// one folder replaces the name in one step. Used by the dump (BinWriter),
// by the IAEA header file (phasespace) and by the channels opened with
// OpenMode::ReplaceWhole (the report files).
//
// A target that is not a regular file (a device such as /dev/null, a FIFO,
// a socket; links followed) is written in place instead: a rename would put
// a regular file where the device was. Every call here then works on the
// target itself, and there is no temporary.
//
// Each call that writes returns its WriteResult: a failure names `target`
// and carries the system's reason, taken from errno at the call that
// failed.
#pragma once

#include <string>
#include <string_view>

#include "platform/write_result.h"

namespace platform {

// The temporary file that replaces `target` (a resolved path): the same
// name with ".tmp" appended, in the same folder.
std::string temp_beside(const std::string& target);

// Whether `target` (a resolved path) is written in place: it exists and is
// neither a regular file nor a folder.
bool written_in_place(const std::string& target);

// The file a write that replaces `target` goes to: target itself when it is
// written in place, else temp_beside(target).
std::string write_path(const std::string& target);

// Whether `target` can be replaced whole: creates temp_beside(target)
// empty (through a link in its place, as a write would), and leaves it for
// the write that follows or for discard_temp.
[[nodiscard]] WriteResult create_temp(const std::string& target);

// Renames temp_beside(target) over target. On failure the temporary is
// removed and target is left as it was.
[[nodiscard]] WriteResult replace_with_temp(const std::string& target);

// Removes temp_beside(target), after a write to it that failed.
void discard_temp(const std::string& target);

// Writes `bytes` to temp_beside(target), then renames it over target. On
// any failure (the temporary cannot be created, a short write, a failed
// flush or close, the rename) the temporary is removed (when this call
// created it) and target is left as it was.
[[nodiscard]] WriteResult write_whole(const std::string& target, std::string_view bytes);

}  // namespace platform
