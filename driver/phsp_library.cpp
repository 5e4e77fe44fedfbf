/*
 * Turns the phase-space table's message streams into Io records. PhspStreams builds one
 * IoChannelBuf for standard output and one for standard error, and points the table's out and err
 * at streams over them. Each buffer gathers characters into a line until a newline, or a flush
 * through sync, writes that line as one record.
 */
#include "driver/phsp_library.h"

namespace driver {

IoChannelBuf::int_type IoChannelBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  if (ch == '\n') {
    io_.write_record(unit_, line_);
    line_.clear();
  } else {
    line_.push_back(ch);
  }
  return c;
}

std::streamsize IoChannelBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
  return n;
}

int IoChannelBuf::sync() {
  if (!line_.empty()) {
    io_.write_record(unit_, line_);
    line_.clear();
  }
  return 0;
}

PhspStreams::PhspStreams(platform::Io& io, phasespace::phsp_source_table& t)
    : out_buf(io, platform::kStdout), err_buf(io, platform::kStderr), out(&out_buf), err(&err_buf) {
  t.out = &out;
  t.err = &err;
}

void PhspStreams::flush() {
  out.flush();
  err.flush();
}

}  // namespace driver
