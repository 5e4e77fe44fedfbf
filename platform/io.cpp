// The channel table: standard streams, files and in-memory test bindings,
// read and written one record (line) at a time.
#include "platform/io.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace platform {

// One channel. A channel is connected (open) to at most one of: a standard
// stream, a file opened for reading or for writing, or an input text bound
// by a test. Capturing is a property of the channel number, independent of
// the connection: it stays through open and close, and while it is on every
// record written goes to `cap` instead of a stream (no file is created).
struct Io::Channel {
  int unit = 0;
  std::string name;        // file name, or "standard input/output/error"
  bool open = false;
  bool reserved = false;   // Io::reserve: taken until opened, closed or released
  bool standard = false;   // on its standard stream (channels 5, 6, 0 only)
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::unique_ptr<std::istream> own_in;
  std::unique_ptr<std::ostream> own_out;
  bool capturing = false;
  std::string cap;
  bool holding = false;  // held (Io::hold): records kept in `held`
  std::string held;
  long long nread = 0;     // records read since the channel was connected
  std::string last;        // the last record read, without its line end
  bool hit_eof = false;    // the last read attempt found the end of file
  // ReplaceWhole: the file that the temporary being written replaces when
  // the channel is disconnected; empty otherwise.
  std::string replaces;
  // The system's reason for the first failure since the channel was last
  // opened (see Io::failure); empty while nothing failed. A write that
  // fails is only kept here: flush and close hand it to the writer.
  std::string failure;
  // A standard channel on its process stream (the console): the reason for
  // the first failed write or flush there, kept for the whole program (see
  // Io::console_result), and whether standard error has been told of it.
  std::string stream_failure;
  bool stream_told = false;

  // Keeps the first failure, with errno of the call that just failed.
  void failed(int err) {
    if (failure.empty()) failure = system_reason(err);
    if (standard && stream_failure.empty()) stream_failure = system_reason(err);
  }
  // The channel's failure so far, as the result of a write to its file.
  WriteResult result() const {
    return failure.empty() ? WriteResult{} : WriteResult{name, failure};
  }
  // Checks the output stream after a write or flush: a stream that went bad
  // met a failed write (a full disk shows here, at the latest at the flush).
  void check_out() {
    if (out && !*out) failed(errno);
  }
  void flush_out() {
    if (!out) return;
    errno = 0;
    out->flush();
    check_out();
  }

  // A file is flushed and closed, and a failure kept. A ReplaceWhole
  // temporary is renamed over its file when `commit` (a normal close) and
  // nothing failed, unless `place` is false (it then stays for the writer
  // to settle); otherwise it is removed and the previous file stays.
  void disconnect(bool commit = true, bool place = true) {
    flush_out();
    if (auto* f = dynamic_cast<std::ofstream*>(own_out.get())) {
      errno = 0;
      f->close();
      if (f->fail()) failed(errno);
    }
    if (!replaces.empty()) {
      if (!commit || !failure.empty()) {
        discard_temp(replaces);
      } else if (place) {
        failure = replace_with_temp(replaces).reason;
      }
      replaces.clear();
    }
    in = nullptr;
    out = nullptr;
    own_in.reset();
    own_out.reset();
    open = false;
    standard = false;
    nread = 0;
    last.clear();
    hit_eof = false;
  }

  // Connects a standard channel (5, 6 or 0) to its process stream.
  void connect_standard() {
    open = true;
    standard = true;
    switch (unit) {
      case kStdin:
        in = &std::cin;
        name = "standard input";
        break;
      case kStdout:
        out = &std::cout;
        name = "standard output";
        break;
      default:
        out = &std::cerr;
        name = "standard error";
        break;
    }
  }
};

namespace {

std::string default_name(int unit) { return "fort." + std::to_string(unit); }

bool is_standard_unit(int unit) { return unit == kStdin || unit == kStdout || unit == kStderr; }

std::string trim_right(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

}  // namespace

Io::Io() {
  for (int u : {kStdin, kStdout, kStderr}) channel(u);
}

Io::~Io() { flush_all(); }

Io::Channel& Io::channel(int unit) {
  auto it = channels_.find(unit);
  if (it != channels_.end()) return *it->second;
  auto ch = std::make_unique<Channel>();
  ch->unit = unit;
  if (is_standard_unit(unit)) {
    ch->connect_standard();
  } else {
    ch->name = default_name(unit);
  }
  return *channels_.emplace(unit, std::move(ch)).first->second;
}

const Io::Channel* Io::find(int unit) const {
  auto it = channels_.find(unit);
  return it == channels_.end() ? nullptr : it->second.get();
}

// ---- Test bindings ----------------------------------------------------------

void Io::bind_input(int unit, std::string text, std::string name) {
  Channel& ch = channel(unit);
  ch.disconnect();
  ch.own_in = std::make_unique<std::istringstream>(std::move(text));
  ch.in = ch.own_in.get();
  ch.open = true;
  if (!name.empty()) ch.name = std::move(name);
  else ch.name = unit == kStdin ? "standard input" : default_name(unit);
}

void Io::capture(int unit) { channel(unit).capturing = true; }

std::string Io::captured(int unit) const {
  const Channel* ch = find(unit);
  return ch ? ch->cap : std::string();
}

std::unique_ptr<Io> Io::memory(std::string stdin_text) {
  auto io = std::make_unique<Io>();
  io->bind_input(kStdin, std::move(stdin_text), "standard input");
  io->channel(kStdin).standard = true;  // the in-memory text is this Io's standard input
  io->capture(kStdout);
  io->capture(kStderr);
  return io;
}

// ---- Files --------------------------------------------------------------------

// Read: an existing regular file. Replace / Append / ReplaceWhole: created
// when missing; on a captured channel nothing is created and the records go
// to memory.
bool Io::open(int unit, const std::string& path, OpenMode mode) {
  Channel& ch = channel(unit);
  ch.disconnect();
  ch.reserved = false;
  ch.failure.clear();
  const std::string file = resolve_path(path);
  ch.name = file;
  if (mode == OpenMode::Read) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
      ch.failed(EISDIR);
      return false;
    }
    errno = 0;
    auto f = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*f) {
      ch.failed(errno);
      return false;
    }
    ch.own_in = std::move(f);
    ch.in = ch.own_in.get();
  } else if (!ch.capturing) {
    // A device or FIFO is written in place, never replaced.
    const bool whole = mode == OpenMode::ReplaceWhole && !written_in_place(file);
    // A folder of that name could not be renamed over: refused now, as a
    // direct open would refuse it, rather than at the close.
    std::error_code ec;
    if (mode == OpenMode::ReplaceWhole && std::filesystem::is_directory(file, ec)) {
      ch.failed(EISDIR);
      return false;
    }
    const auto flags = std::ios::binary | (mode == OpenMode::Append ? std::ios::app : std::ios::trunc);
    errno = 0;
    auto f = std::make_unique<std::ofstream>(whole ? temp_beside(file) : file, flags);
    if (!*f) {
      ch.failed(errno);
      return false;
    }
    ch.own_out = std::move(f);
    ch.out = ch.own_out.get();
    if (whole) ch.replaces = file;
  }
  ch.open = true;
  return true;
}

// Closing a standard channel on its own stream only flushes it; a standard
// channel connected to a file or a bound text goes back to its stream.
WriteResult Io::close(int unit) {
  auto it = channels_.find(unit);
  return it != channels_.end() ? close_channel(*it->second, true) : WriteResult{};
}

WriteResult Io::close_unplaced(int unit) {
  auto it = channels_.find(unit);
  return it != channels_.end() ? close_channel(*it->second, true, false) : WriteResult{};
}

void Io::release(int unit) {
  auto it = channels_.find(unit);
  if (it != channels_.end()) static_cast<void>(close_channel(*it->second, false));
}

WriteResult Io::close_channel(Channel& ch, bool commit, bool place) {
  ch.reserved = false;
  if (ch.standard) {
    flush_channel(ch);
    return {};
  }
  ch.disconnect(commit, place);
  WriteResult result = ch.result();
  if (is_standard_unit(ch.unit)) ch.connect_standard();
  else ch.name = default_name(ch.unit);
  return result;
}

bool Io::is_open(int unit) const {
  if (is_standard_unit(unit)) return true;
  const Channel* ch = find(unit);
  return ch && (ch->open || ch->reserved);
}

void Io::reserve(int unit) { channel(unit).reserved = true; }

bool Io::file_exists(const std::string& path) {
  std::error_code ec;
  const std::string p = resolve_path(path);
  return std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec);
}

bool Io::standard_input_is(const std::string& path) const {
  const Channel* ch = find(kStdin);
  if (ch != nullptr && ch->in != &std::cin) return false;  // held in memory
  struct stat in{}, file{};
  if (::fstat(STDIN_FILENO, &in) != 0 || !S_ISREG(in.st_mode)) return false;
  if (::stat(resolve_path(path).c_str(), &file) != 0) return false;
  return in.st_dev == file.st_dev && in.st_ino == file.st_ino;
}

std::string Io::name(int unit) const {
  const Channel* ch = find(unit);
  return ch ? ch->name : default_name(unit);
}

const std::string& Io::failure(int unit) const {
  static const std::string kNone;
  const Channel* ch = find(unit);
  return ch ? ch->failure : kNone;
}

// ---- Records ----------------------------------------------------------------

// A channel read without being opened reads the file of its default name
// when one exists (and is then open); otherwise it is at its end of file.
bool Io::read_record(int unit, std::string& rec, std::size_t len) {
  Channel& ch = channel(unit);
  rec.clear();
  if (!ch.open) {
    const std::string file = default_name(unit);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      auto f = std::make_unique<std::ifstream>(file, std::ios::binary);
      if (*f) {
        ch.own_in = std::move(f);
        ch.in = ch.own_in.get();
        ch.open = true;
        ch.name = file;
      }
    }
  }
  if (ch.in == &std::cin) stdout_first();  // std::cin is tied to std::cout, too
  if (!ch.in || !std::getline(*ch.in, rec)) {
    rec.clear();
    if (len > 0) rec.assign(len, ' ');
    ch.hit_eof = true;
    return false;
  }
  if (!rec.empty() && rec.back() == '\r') rec.pop_back();
  ++ch.nread;
  ch.hit_eof = false;
  ch.last = rec;
  if (len > 0) rec.resize(len, ' ');
  return true;
}

std::string Io::read_record_or_stop(int unit, std::size_t len) {
  std::string rec;
  if (!read_record(unit, rec, len)) input_error(unit);
  return rec;
}

long long Io::records_read(int unit) const {
  const Channel* ch = find(unit);
  return ch ? ch->nread : 0;
}

const std::string& Io::last_record(int unit) const {
  static const std::string kNone;
  const Channel* ch = find(unit);
  return ch ? ch->last : kNone;
}

// A channel written without being opened is created under its default name
// at this first write. Writing to a channel open for reading is a
// programming error.
void Io::write_record(int unit, std::string_view rec) {
  Channel& ch = channel(unit);
  if (ch.capturing) {
    ch.cap.append(rec);
    ch.cap.push_back('\n');
    return;
  }
  if (ch.holding) {
    ch.held.append(rec);
    ch.held.push_back('\n');
    return;
  }
  if (ch.standard && unit == kStderr) stdout_first();
  if (!put(ch, rec, true)) stop("Unable to create file " + default_name(unit));
}

bool Io::put(Channel& ch, std::string_view text, bool line_end) {
  if (!ch.out) {
    if (ch.open)
      throw std::logic_error("channel " + std::to_string(ch.unit) + " is open for reading only");
    if (!open(ch.unit, default_name(ch.unit), OpenMode::Replace)) return false;
  }
  errno = 0;
  ch.out->write(text.data(), static_cast<std::streamsize>(text.size()));
  if (line_end) ch.out->put('\n');
  ch.check_out();
  watch_console(ch);
  return true;
}

// ---- Held channels --------------------------------------------------------------

void Io::hold(int unit) {
  Channel& ch = channel(unit);
  if (!ch.open && !ch.capturing) ch.holding = true;
}

WriteResult Io::release_held(int unit, bool write) {
  auto it = channels_.find(unit);
  if (it == channels_.end() || !it->second->holding) return {};
  Channel& ch = *it->second;
  ch.holding = false;
  const std::string text = std::move(ch.held);
  ch.held.clear();
  if (!write || text.empty()) return {};
  if (!put(ch, text, false)) return {default_name(unit), ch.failure};
  return {};
}

bool Io::held(int unit) const {
  const Channel* ch = find(unit);
  return ch && ch->holding;
}

void Io::write(int unit, std::string_view fmt, std::initializer_list<FmtArg> args) {
  for (const std::string& rec : format_records(fmt, std::span<const FmtArg>(args.begin(), args.size()))) {
    write_record(unit, rec);
  }
}

void Io::write_list(int unit, std::initializer_list<FmtArg> args) { write_record(unit, list_record(args)); }

void Io::read(int unit, std::string_view fmt, std::initializer_list<InArg> args, std::size_t len) {
  const std::string rec = read_record_or_stop(unit, len);
  if (!read_fixed(rec, fmt, std::span<const InArg>(args.begin(), args.size()))) input_error(unit);
}

// Reads record after record, handing each the items still unassigned (an
// array partly filled continues at its next element). A comma that begins a
// record right after a value on the previous record separates, it is not a
// null value, since a record end counts as a blank.
Io::ListRead Io::read_list(int unit, std::initializer_list<InArg> args, bool eof_is_error) {
  std::vector<InArg> rest(args.begin(), args.end());
  std::size_t total = 0;
  for (const InArg& a : rest) total += a.count();
  ListRead out;
  bool after_value = false;
  std::string rec;
  if (total == 0) {  // an empty list still passes over one record
    if (!read_record(unit, rec)) {
      if (eof_is_error) input_error(unit);
      out.ok = false;
      out.eof = true;
    }
    return out;
  }
  while (static_cast<std::size_t>(out.items) < total) {
    if (!read_record(unit, rec)) {
      if (eof_is_error) input_error(unit);
      out.ok = false;
      out.eof = true;
      return out;
    }
    const std::size_t first = rec.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (after_value && rec[first] == ',') rec[first] = ' ';
    const ListReadResult r = platform::read_list(rec, rest);
    out.items += r.items;
    if (r.error) {
      if (eof_is_error) input_error(unit);
      out.ok = false;
      return out;
    }
    if (r.slash) return out;
    // A record left blank (a lone comma that separated) ends after a
    // separator, so a comma beginning the next record is a null value.
    const std::size_t last = rec.find_last_not_of(" \t");
    after_value = last != std::string::npos && rec[last] != ',';
    // Drop the values assigned from the front of the item list.
    std::size_t skip = static_cast<std::size_t>(r.items);
    std::vector<InArg> next;
    for (const InArg& a : rest) {
      if (skip >= a.count()) {
        skip -= a.count();
        continue;
      }
      if (skip > 0 && a.kind() == InArg::Kind::Int32Array) {
        next.emplace_back(std::span<int>(static_cast<int*>(a.ptr()) + skip, a.count() - skip));
      } else if (skip > 0 && a.kind() == InArg::Kind::RealArray) {
        next.emplace_back(std::span<double>(static_cast<double*>(a.ptr()) + skip, a.count() - skip));
      } else {
        next.push_back(a);
      }
      skip = 0;
    }
    rest = std::move(next);
  }
  return out;
}

// The record layer's input error (see io.h), e.g.
// "Input error: standard input, record 12: 1.5 x" or
// "Input error: fort.3, record 40: end of file".
void Io::input_error(int unit) const {
  const Channel* ch = find(unit);
  const std::string file = ch ? ch->name : name(unit);
  if (!ch || ch->hit_eof) {
    const long long n = (ch ? ch->nread : 0) + 1;
    stop("Input error: " + file + ", record " + std::to_string(n) + ": end of file");
  }
  stop("Input error: " + file + ", record " + std::to_string(ch->nread) + ": " + trim_right(ch->last));
}

// ---- Whole-program ------------------------------------------------------------

WriteResult Io::flush(int unit) {
  auto it = channels_.find(unit);
  if (it == channels_.end()) return {};
  flush_channel(*it->second);
  return it->second->result();
}

void Io::flush_console() {
  for (const int unit : {kStdout, kStderr}) {
    auto it = channels_.find(unit);
    if (it != channels_.end()) flush_channel(*it->second);
  }
}

void Io::flush_all() {
  for (auto& [unit, ch] : channels_) flush_channel(*ch);
}

void Io::flush_channel(Channel& ch) {
  if (ch.standard && ch.unit == kStderr) stdout_first();
  ch.flush_out();
  watch_console(ch);
}

// Standard error is tied to standard output (std::cerr to std::cout, so
// that their lines keep their order when both go to one file): every write
// or flush of it flushes standard output first, as every read of standard
// input does. Standard output is flushed here before that, through its
// channel, so that its failure is seen with the system's reason, not lost
// in that hidden flush.
void Io::stdout_first() {
  auto it = channels_.find(kStdout);
  if (it == channels_.end() || !it->second->standard) return;
  it->second->flush_out();
  watch_console(*it->second);
}

WriteResult Io::console_result() const {
  for (const int unit : {kStdout, kStderr}) {
    const Channel* ch = find(unit);
    if (ch && !ch->stream_failure.empty()) return {ch->name, ch->stream_failure};
  }
  return {};
}

// Standard output that fails is told once, at once, on standard error, so
// that a run that goes on without its console says so while it runs. A
// failure of standard error itself cannot be told; it is kept for the exit
// status.
void Io::watch_console(Channel& ch) {
  if (ch.stream_failure.empty() || ch.stream_told) return;
  ch.stream_told = true;
  if (ch.unit == kStdout)
    write_record(kStderr, "Output error: cannot write " + ch.name + ": " + ch.stream_failure);
}

WriteResult Io::close_all() {
  WriteResult first;
  for (auto& [unit, ch] : channels_) first.keep_first(release_held(unit, true));
  for (auto& [unit, ch] : channels_) {
    // A channel closed before keeps the failure its writer was told of.
    const bool file = ch->open && !ch->standard;
    WriteResult w = close_channel(*ch, true);
    if (file) first.keep_first(std::move(w));
  }
  return first;
}

void Io::abandon_all() {
  for (auto& [unit, ch] : channels_) static_cast<void>(release_held(unit, true));
  for (auto& [unit, ch] : channels_) static_cast<void>(close_channel(*ch, false));
}

void close_written(Io& io, int unit, std::string_view lead) {
  const WriteResult w = io.close(unit);
  if (!w.ok()) stop(std::string(lead) + w.file + ": " + w.reason);
}

// Decision: besides platform::Stop, any std::exception that escapes the
// program body ends it the same way, with "Internal error: " and its text
// as the last line on standard output, so no failure ends with status 0.
// Only the normal end commits the files still being replaced whole.
// A console that fails does not stop the program: its files are the
// results, and they are written as if nothing had failed; the failure was
// told on standard error when it happened (Io::watch_console), and the
// program ends with status 1.
int run_guarded(Io& io, const std::function<void()>& body) {
  // An abnormal end: every channel flushed and closed without committing
  // a file being replaced whole, then the line that tells why, also on
  // standard error when standard output has failed, so that it is not lost.
  auto fail = [&io](const std::string* line, int status) {
    io.flush_all();
    io.abandon_all();
    if (line) io.write_record(kStdout, *line);
    io.flush_console();
    if (line && !io.console_result().ok()) io.write_record(kStderr, *line);
    io.flush_console();
    return status;
  };
  try {
    body();
  } catch (const Stop& s) {
    return fail(s.has_text ? &s.text : nullptr, s.status);
  } catch (const std::exception& e) {
    const std::string line = std::string("Internal error: ") + e.what();
    return fail(&line, 1);
  }
  // A normal end commits the files still open; one that cannot be written
  // then ends the program with an error all the same.
  io.flush_all();
  if (const WriteResult w = io.close_all(); !w.ok()) {
    const std::string line = "Output error: cannot write " + w.file + ": " + w.reason;
    return fail(&line, 1);
  }
  io.flush_console();
  return io.console_result().ok() ? 0 : 1;
}

}  // namespace platform
