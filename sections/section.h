// The steps that every reader of a section of Vorlane's input file shares:
// a free file channel, the opening separator, the header, the ON/OFF switch
// line and the end mark, with the fatal report of a mismatch. The readers
// read standard input one 80-character record at a time. The steps keep no
// state of their own; the line buffer is the caller's.
#pragma once

#include <string>
#include <string_view>

#include "platform/io.h"

namespace sections {

constexpr std::size_t kSectionRecord = 80;

// The shared input of the section readers: the channel they read (standard
// input) and the line buffer holding the record last read (or, after the
// name and switch steps, its first word), always 80 characters.
struct SectionInput {
  platform::Io& io;
  int unit = platform::kStdin;
  std::string line = std::string(kSectionRecord, ' ');

  explicit SectionInput(platform::Io& io_, int unit_ = platform::kStdin) : io(io_), unit(unit_) {}

  // Reads the next 80-character record into `line`; end of input is the
  // record layer's input error.
  const std::string& next();

  // Reads one free-format value line (the rest of the line is comment) into
  // args; an unreadable value or the end of the input is the record layer's
  // input error.
  void read_values(std::initializer_list<platform::InArg> args);

  // Reads one record, a table row, and list-reads args from it alone: a
  // value missing from the row is not taken from the next record (items
  // counts the values read; slash: "/" ended the row). End of input counts
  // as an unreadable row (error set). `line` is not changed.
  platform::ListReadResult read_row(std::initializer_list<platform::InArg> args);
};

// The lowest channel in 7..17 that is not open now (it is not opened here).
// All eleven open: a blank line and "finduf:ERROR: Unable to find a valid
// unit" on standard output, then a stop.
int finduf(platform::Io& io);

// A blank line, then 60 '>' characters, on standard output.
void section_open(platform::Io& io);

// Skips "#" lines and all-blank records, then requires `header` as a
// substring of the next record; echoes `header` on success. On a mismatch:
// "<routine>:ERROR: incorrect section header;", "  expecting to find: "
// header, "  found instead:     " record, and a stop.
void header_step(SectionInput& in, std::string_view routine, std::string_view header);

// Left-adjusts the 80-character buffer and blanks everything from its first
// blank on, so only the first word remains (still 80 characters).
void name_step(std::string& line);

// The first word of `line` without trailing blanks (after name_step).
std::string first_word(const std::string& line);

// Reads the switch line. "ON": writes on_line, returns true. "OFF": writes
// off_line, skips records up to the one containing `endmark`, returns false
// (end of input first: "<routine>:ERROR: Unable to find End-Of-Section
// mark: <endmark>" and a stop). Anything else: "<routine>:ERROR: expecting
// to find ON or OFF", "found instead:", the 80-character word, a stop.
bool switch_step(SectionInput& in, std::string_view routine, std::string_view endmark,
                 std::string_view on_line, std::string_view off_line);

// Reads exactly one record, which must contain `endmark`; otherwise
// "<routine>:ERROR: End-Of-Section mark not found", "  expecting to find: "
// endmark, "  found instead:     " record, and a stop. (The caller writes the
// blank line and its closing line.) `error_head` replaces "<routine>:ERROR: "
// for readers that spell it differently (e.g. "readvox ERROR: ").
void endmark_step(SectionInput& in, std::string_view routine, std::string_view endmark,
                  std::string_view error_head = {});

// Writes the lines on standard output and stops without further text.
[[noreturn]] void fatal_report(platform::Io& io, std::initializer_list<std::string_view> lines);

}  // namespace sections
