// The run's outputs: report files opened and put in place, the outputs not
// written told and noted.
#include "driver/outputs.h"

#include "sections/section.h"

namespace driver {

// A second failure of the same file only takes the new reason and keeps its place, so the final
// report names each file once, in the order they first failed.
void RunOutputs::note_failed(const platform::WriteResult& failure) {
  for (platform::WriteResult& f : failed) {
    if (f.file == failure.file) {
      f.reason = failure.reason;
      return;
    }
  }
  failed.push_back(failure);
}

// Removes every note of the file; a file never noted leaves the list as it is.
void RunOutputs::note_written(const std::string& file) {
  std::erase_if(failed, [&file](const platform::WriteResult& f) { return f.file == file; });
}

void output_failed(RunOutputs& o, platform::Io& io, std::string_view routine,
                   const platform::WriteResult& failure) {
  const std::string stars(45, '*');
  io.write_record(platform::kStdout, "");
  io.write_record(platform::kStdout, stars);
  io.write_record(platform::kStdout, std::string(routine) + ":ERROR: cannot write " + failure.file +
                                         ": " + failure.reason);
  io.write_record(platform::kStdout, stars);
  o.note_failed(failure);
}

int open_report(RunOutputs& o, platform::Io& io, std::string_view routine,
                const std::string& file) {
  const int ch = sections::finduf(io);
  if (io.open(ch, file, platform::OpenMode::ReplaceWhole)) return ch;
  output_failed(o, io, routine, {file, io.failure(ch)});
  // The channel found for the failed open is released again, so it stays free for later outputs.
  io.release(ch);
  return -1;
}

bool close_report(RunOutputs& o, platform::Io& io, int ch, std::string_view routine,
                  const std::string& file) {
  if (const platform::WriteResult w = io.close(ch); !w.ok()) {
    output_failed(o, io, routine, {file, w.reason});
    return false;
  }
  // The note is cleared only after a successful close, because the close is what puts the file in
  // place.
  o.note_written(file);
  return true;
}

}  // namespace driver
