// The run's phase-space library: the table of open IAEA phase-space files
// that the phase-space-file source and tally share, with its messages routed
// to the run's channels.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "phasespace/source_table.h"
#include "platform/io.h"

namespace driver {

// A stream buffer that turns what is written into records of an Io
// channel: every '\n' ends a record; sync() writes the partial line that is
// left as a record of its own. The phase-space library writes its messages
// through std::ostream; routing them here keeps them in order with the
// driver's own output and visible to in-memory tests.
class IoChannelBuf : public std::streambuf {
 public:
  IoChannelBuf(platform::Io& io, int unit) : io_(io), unit_(unit) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  platform::Io& io_;
  int unit_;
  std::string line_;
};

// Points the phase-space table at channel 6 (header and file-naming
// messages) and channel 0 (record errors) for the lifetime of the run.
struct PhspStreams {
  IoChannelBuf out_buf;
  IoChannelBuf err_buf;
  std::ostream out;
  std::ostream err;
  PhspStreams(platform::Io& io, phasespace::phsp_source_table& t);
  PhspStreams(const PhspStreams&) = delete;
  PhspStreams& operator=(const PhspStreams&) = delete;
  // Writes any partial line of either stream; called after each library call.
  void flush();
};

// The table and its streams, for the whole run.
struct PhspLibrary {
  phasespace::phsp_source_table table;
  PhspStreams streams;

  explicit PhspLibrary(platform::Io& io) : streams(io, table) {}
};

}  // namespace driver
