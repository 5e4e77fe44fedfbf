// Copying a file whole: the bytes go to the temporary file beside the
// target (atomic_file.h), which is renamed over the target once every write,
// the flush and the close have succeeded. A copy that fails (a full disk, a
// target that is a folder, a source that cannot be read) so leaves no cut
// file under the target's name, and a previous target as it was.
#pragma once

#include <string>

#include "platform/write_result.h"

namespace platform {

// The outcome of copy_whole: success, or the file that failed with the
// system's reason. `reading` tells which side failed: the source (opened or
// read) or the target (its temporary created, written, flushed, closed, or
// renamed over it; the failure then names the target).
struct CopyResult {
  WriteResult failure;
  bool reading = false;

  bool ok() const { return failure.ok(); }
};

// Copies the bytes of `source` to `target` (resolved paths) through
// temp_beside(target). On failure the temporary is removed (when this call
// created it) and target is left as it was.
[[nodiscard]] CopyResult copy_whole(const std::string& source, const std::string& target);

}  // namespace platform
