// The channel table: integer file channels as the programs use them.
// 5 is standard input, 6 standard output, 0 standard error; any other
// number is a file. A channel written (or read) without being opened gets
// the default name "fort." followed by its number, created at its first
// write: this is how the message log, channel 26, comes to be "fort.26".
// Any channel can be bound to an in-memory buffer, so tests run whole
// programs in-process and read what each channel received.
//
// Records: one record per line. A record read is stripped of its line end
// and of a trailing carriage return, then padded with blanks or cut to the
// length the reader asks for (0: as it stands).
//
// There is no global instance: each program (and each test) owns one Io.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/input.h"
#include "platform/stop.h"
#include "platform/write_result.h"

namespace platform {

constexpr int kStdin = 5;
constexpr int kStdout = 6;
constexpr int kStderr = 0;
constexpr int kMessageLog = 26;

enum class OpenMode {
  Read,     // an existing file, positioned at its start
  Replace,  // create, or truncate an existing file
  Append,   // create, or position at the end of an existing file
  // Create or replace the file whole: the records go to a temporary file
  // beside it (atomic_file.h; a device or FIFO is written in place instead),
  // renamed over it when the channel is closed
  // (close, close_all), so an interrupted write leaves the previous file
  // intact. When that temporary cannot be written or renamed, or the
  // program stops before the close (abandon_all), the previous file stays.
  ReplaceWhole,
};

class Io {
 public:
  // Channels 5, 6 and 0 on the process's standard streams.
  Io();
  ~Io();
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // ---- Test bindings ------------------------------------------------------
  // The channel reads the given text (as if it were a file of that name).
  void bind_input(int unit, std::string text, std::string name = "");
  // Everything written to the channel from now on is kept in memory.
  void capture(int unit);
  // What a captured channel received (records joined with '\n', each
  // record followed by '\n').
  std::string captured(int unit) const;
  // Standard input, output and error all in memory; standard input holds
  // `stdin_text`.
  static std::unique_ptr<Io> memory(std::string stdin_text = "");

  // ---- Files ------------------------------------------------------------------
  // Opens `path` (resolved by resolve_path) on `unit`, closing what was
  // open there. Returns false when the file cannot be opened; failure(unit)
  // then tells why.
  bool open(int unit, const std::string& path, OpenMode mode);
  // Closes the channel. The result names its file with the first failure
  // on it since it was opened (the open, a write, the flush, the close or,
  // for ReplaceWhole, the rename of the temporary over the file, which then
  // is not made); success when nothing failed (always for a standard or a
  // captured channel).
  WriteResult close(int unit);
  // Closes a channel opened with ReplaceWhole without putting its file in
  // place: its temporary stays, complete, for replace_with_temp or
  // discard_temp (atomic_file.h) to settle later. The result is the first
  // failure on the channel, as for close; after a failure the temporary is
  // removed. A file written in place (a device, a FIFO) is complete here.
  [[nodiscard]] WriteResult close_unplaced(int unit);
  // Closes a channel that holds nothing to keep: one that was only read, or
  // one whose open failed (told already). Nothing written on it is put in
  // place: a file being replaced whole keeps its previous contents.
  void release(int unit);
  // Keeps `unit` taken for a file to be opened on it later: is_open is true
  // from now until the unit is opened, closed or released, so that another
  // writer's search for a free unit does not take it meanwhile.
  void reserve(int unit);
  // Whether the unit is open (or reserved).
  bool is_open(int unit) const;
  static bool file_exists(const std::string& path);
  // Standard input is read from the file `path` (resolved): the same file,
  // however named. False when standard input is a pipe, a terminal or held
  // in memory, or when `path` does not exist.
  bool standard_input_is(const std::string& path) const;
  // The name the channel is (or would be) bound to.
  std::string name(int unit) const;
  // The system's reason (platform::system_reason) for the first failure on
  // the channel since it was last opened, the open itself included; empty
  // while nothing failed. It stays after the close, until the channel is
  // opened again. A failed open is told here; the writes of a file reach
  // their writer as the result of flush and close.
  const std::string& failure(int unit) const;

  // ---- Held channels ----------------------------------------------------------
  // While a channel is held, the records written to it are kept in memory
  // and its file is neither created nor touched: a program holds an output
  // whose file it must first check (the message log, until the run knows
  // that fort.26 is none of its inputs). Holding a channel that is open
  // does nothing. release_held writes the records kept (the file is
  // created as at a first write; a failure is the result) when `write`, or
  // drops them. A channel still held at close_all or abandon_all has its
  // records written.
  void hold(int unit);
  [[nodiscard]] WriteResult release_held(int unit, bool write);
  bool held(int unit) const;

  // ---- Records ------------------------------------------------------------
  // Reads the next record. Returns false at end of file (rec is then
  // empty). len > 0: padded with blanks or cut to len characters.
  bool read_record(int unit, std::string& rec, std::size_t len = 0);
  // The same, but end of file is the record layer's input error (a stop
  // that names the file or standard input and the record number).
  std::string read_record_or_stop(int unit, std::size_t len = 0);
  // Number of records read so far on the channel, and the last one.
  long long records_read(int unit) const;
  const std::string& last_record(int unit) const;

  void write_record(int unit, std::string_view rec);
  // Formatted write: each record of `fmt` becomes one output record.
  void write(int unit, std::string_view fmt, std::initializer_list<FmtArg> args = {});
  // Free-format write (one record beginning with a blank).
  void write_list(int unit, std::initializer_list<FmtArg> args);

  // Fixed-field read of one record; an unreadable field, or end of file,
  // is the record layer's input error.
  void read(int unit, std::string_view fmt, std::initializer_list<InArg> args, std::size_t len = 0);
  // Free-format read from the channel: continues onto further records until
  // every item is assigned or "/" ends it. End of file before that is the
  // input error when `eof_is_error`; otherwise the result tells how many
  // items were read (ok = false on end of file or an unreadable value).
  struct ListRead {
    bool ok = true;
    bool eof = false;
    int items = 0;
  };
  ListRead read_list(int unit, std::initializer_list<InArg> args, bool eof_is_error = true);

  // Input error of decision 10 for the record last read on `unit`:
  // stops with a text naming the file (or standard input), the record
  // number and the record.
  [[noreturn]] void input_error(int unit) const;

  // ---- Whole-program ------------------------------------------------------
  // Flushes the channel; the result is the first failure of its file so
  // far (as for close), the flush included.
  WriteResult flush(int unit);
  // Flushes standard output and standard error, so that what another
  // writer then puts on the process's streams comes after them.
  void flush_console();
  // The console: the first write or flush of standard output or standard
  // error on the process's streams that failed (a full disk, a closed pipe,
  // /dev/full), named "standard output" or "standard error" with the
  // system's reason; success while none failed (always when captured).
  // Standard output's failure is told at once, once, on standard error:
  // "Output error: cannot write standard output: <reason>". The program
  // goes on; run_guarded ends it with status 1.
  WriteResult console_result() const;
  void flush_all();
  // Closes every channel open on a file (and flushes the standard ones);
  // the result is the first failure among the files that were open (as for
  // close), so that a normal end cannot drop one.
  WriteResult close_all();
  // Closes every channel after an abnormal end: as close_all, except that
  // a file being replaced whole keeps its previous contents (the temporary
  // is removed).
  void abandon_all();

 private:
  struct Channel;
  Channel& channel(int unit);
  WriteResult close_channel(Channel& ch, bool commit, bool place = true);
  // Writes `text` (a record, with a line end after it when `line_end`, or
  // records with their line ends) to the channel's file, creating it at a
  // first write; false when it cannot be created.
  bool put(Channel& ch, std::string_view text, bool line_end);
  const Channel* find(int unit) const;
  void flush_channel(Channel& ch);
  void stdout_first();
  void watch_console(Channel& ch);
  std::map<int, std::unique_ptr<Channel>> channels_;
};

// Closes a channel that a file was written on; when any write of the file
// failed (the open, a record, the flush or the close), stops the program
// with `lead` followed by the file and the system's reason, e.g.
// "inigeo:ERROR: unable to write geomin output file geomin.out: No space
// left on device".
void close_written(Io& io, int unit, std::string_view lead);

// Closes a channel when it goes out of scope, also when a stop unwinds
// through it, so that what was written before the stop reaches the file.
struct ChannelCloser {
  Io& io;
  int unit;
  // A destructor cannot report: the writer closes the channel itself and
  // looks at the result; this close only takes what is left at a stop.
  ~ChannelCloser() { static_cast<void>(io.close(unit)); }
};

// Runs `body` as a program's main: a platform::Stop is caught, every
// channel is flushed and closed (abandon_all: files being replaced whole
// keep their previous contents), the stop text (if any) is printed as one
// line on standard output (channel 6) and 1 is returned; otherwise every
// channel is flushed and closed (close_all) and 0 is returned, unless a file
// still open then could not be written: its name and the system's reason
// are printed, "Output error: cannot write <file>: <reason>", and 1 is
// returned. A console that could not be written (console_result) makes a
// normal end return 1 as well, and the last line of an abnormal end is
// then printed on standard error too.
int run_guarded(Io& io, const std::function<void()>& body);

}  // namespace platform
