/*
 * Section readers call these steps in turn: section_open, header_step, switch_step, their own
 * value reads, then endmark_step. Every mismatch ends in fatal_report, which writes its lines on
 * standard output and throws a silent Stop, so no step returns after an error. The only state is
 * the caller's SectionInput line.
 */
#include "sections/section.h"

#include <algorithm>

namespace sections {

namespace {

bool contains(std::string_view record, std::string_view text) {
  return record.find(text) != std::string_view::npos;
}

bool all_blank(std::string_view record) {
  return std::all_of(record.begin(), record.end(), [](char c) { return c == ' '; });
}

}  // namespace

const std::string& SectionInput::next() {
  line = io.read_record_or_stop(unit, kSectionRecord);
  return line;
}

void SectionInput::read_values(std::initializer_list<platform::InArg> args) {
  if (!io.read_list(unit, args, true).ok) io.input_error(unit);
}

platform::ListReadResult SectionInput::read_row(std::initializer_list<platform::InArg> args) {
  std::string rec;
  // A failed read gives an error row with no items instead of a stop, so the caller chooses what
  // to report.
  if (!io.read_record(unit, rec)) return {.items = 0, .error = true, .slash = false};
  return platform::read_list(rec, std::span<const platform::InArg>(args.begin(), args.size()));
}

int finduf(platform::Io& io) {
  // Opening the channel is the caller's job, so two calls with no open between them return the
  // same channel.
  for (int c = 7; c <= 17; ++c) {
    if (!io.is_open(c)) return c;
  }
  fatal_report(io, {"", "finduf:ERROR: Unable to find a valid unit"});
}

void section_open(platform::Io& io) {
  io.write_record(platform::kStdout, "");
  io.write_record(platform::kStdout, std::string(60, '>'));
}

void header_step(SectionInput& in, std::string_view routine, std::string_view header) {
  for (;;) {
    in.next();
    if (in.line[0] == '#' || all_blank(in.line)) continue;
    break;
  }
  if (!contains(in.line, header)) {
    fatal_report(in.io, {std::string(routine) + ":ERROR: incorrect section header;",
                         "  expecting to find: " + std::string(header),
                         "  found instead:     " + in.line});
  }
  // The expected header text is echoed, not the record read, so any comment after the header is
  // dropped.
  in.io.write_record(platform::kStdout, header);
}

void name_step(std::string& line) {
  const std::size_t width = line.size();
  const std::size_t first = line.find_first_not_of(' ');
  std::string adjusted = first == std::string::npos ? std::string() : line.substr(first);
  const std::size_t blank = adjusted.find(' ');
  if (blank != std::string::npos) adjusted.resize(blank);
  // adjusted is never longer than width, so this pads back to the original width; for example "
  // ON  comment" becomes "ON" followed by 78 blanks.
  adjusted.resize(std::max(width, adjusted.size()), ' ');
  line = std::move(adjusted);
}

std::string first_word(const std::string& line) {
  const std::size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

bool switch_step(SectionInput& in, std::string_view routine, std::string_view endmark,
                 std::string_view on_line, std::string_view off_line) {
  in.next();
  name_step(in.line);
  const std::string word = first_word(in.line);
  // The match is exact and case-sensitive, so "On" is rejected.
  if (word == "ON") {
    in.io.write_record(platform::kStdout, on_line);
    return true;
  }
  if (word == "OFF") {
    in.io.write_record(platform::kStdout, off_line);
    std::string record;
    for (;;) {
      // Uses read_record rather than next, so that running out of input gives this routine's own
      // message instead of the record layer's.
      if (!in.io.read_record(in.unit, record, kSectionRecord)) {
        fatal_report(in.io, {std::string(routine) + ":ERROR: Unable to find End-Of-Section mark: " +
                             std::string(endmark)});
      }
      if (contains(record, endmark)) {
        in.line = record;
        return false;
      }
    }
  }
  fatal_report(in.io, {std::string(routine) + ":ERROR: expecting to find ON or OFF", "found instead:",
                       in.line});
}

void endmark_step(SectionInput& in, std::string_view routine, std::string_view endmark,
                  std::string_view error_head) {
  in.next();
  // Only this one record is checked; a comment or blank line before the mark counts as a mismatch.
  if (contains(in.line, endmark)) return;
  const std::string head =
      error_head.empty() ? std::string(routine) + ":ERROR: " : std::string(error_head);
  fatal_report(in.io, {head + "End-Of-Section mark not found",
                       "  expecting to find: " + std::string(endmark),
                       "  found instead:     " + in.line});
}

void fatal_report(platform::Io& io, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) io.write_record(platform::kStdout, l);
  platform::stop_silent();
}

}  // namespace sections
