// The phase-space-file tally: section reader, hook, writers and report.
#include "driver/tallies/psftally.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "driver/outputs.h"
#include "driver/run_config.h"
#include "driver/tally_mode.h"
#include "platform/format.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/stop.h"
#include "platform/write_result.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

constexpr std::string_view kRoutine = "PSFinitally";
constexpr std::string_view kHeader = "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]";
constexpr std::string_view kEndMark = "[END OF PSF SECTION]";
constexpr std::size_t kNameField = 80;

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

// A history number as a 64-bit integer, rounded half away from zero; values
// beyond the 64-bit range are clamped (not a number: 0).
std::int64_t round_history(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return std::llround(value);
}

// The 80-character name field with a zero byte right after the last
// non-blank character (when that leaves room for it).
std::string name_field(std::string_view name, int length) {
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  std::string f(name.substr(0, std::min(name.size(), n)));
  f.resize(n, ' ');
  const std::size_t last = f.find_last_not_of(' ');
  const std::size_t end = last == std::string::npos ? 0 : last + 1;
  if (end < f.size()) f[end] = '\0';
  return f;
}

// What a restart finds in its text file when it keeps the first `keep`
// particle lines (is_particle_line); a line counts once complete, ended by
// its line end.
struct TextKept {
  std::int64_t found = 0;  // particle lines counted, at most keep
  // A particle line: its text (without line end), where it begins and
  // where the next line begins, its history number (the sum of the DeltaN
  // of every particle line up to it), and whether a restart's marker line
  // (kPsfRestartMarker) follows it directly.
  struct Line {
    std::string text;
    std::uintmax_t begin = 0, end = 0;
    std::int64_t history = 0;
    bool marked = false;
  };
  Line last, previous;          // the found-th and the (found - 1)-th particle lines
  std::uintmax_t first = 0;     // where the first particle line begins (none: the end)
  bool header_marked = false;   // a marker line comes before the first particle line
  std::uintmax_t marker_end = 0;  // where the last of those marker lines ends
  bool histories_known = true;  // every particle line counted read as a particle
};

// Scans the file f for TextKept; the history numbers only when `histories`.
// False when a read failed (ferror tells).
bool scan_text_file(std::FILE* f, std::int64_t keep, bool histories, TextKept& k) {
  // A line far longer than any particle line is kept no further (it does
  // not read as a particle).
  constexpr std::size_t kMaxKept = 1024;
  std::array<char, 65536> buf;
  std::uintmax_t pos = 0, line_begin = 0;
  bool line_start = true, particle = false, first_seen = false, after_particle = false;
  std::string text;
  std::int64_t history = 0;
  k = TextKept{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    for (std::size_t i = 0; i < n; ++i, ++pos) {
      const char c = buf[i];
      if (line_start) {
        line_begin = pos;
        particle = is_particle_line(std::string_view(&buf[i], c == '\n' ? 0 : 1));
        line_start = false;
        text.clear();
        if (particle && !first_seen) {
          first_seen = true;
          k.first = pos;
        }
        if (particle && k.found == keep) return true;
      }
      if (c != '\n') {
        if (text.size() < kMaxKept) text.push_back(c);
        continue;
      }
      line_start = true;
      if (!particle) {
        std::string_view t(text);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.remove_suffix(1);
        if (t == kPsfRestartMarker) {
          if (after_particle) k.last.marked = true;
          if (!first_seen) {
            k.header_marked = true;
            k.marker_end = pos + 1;
          }
        }
        after_particle = false;
        continue;
      }
      ++k.found;
      if (histories) {
        PsfParticle q;
        if (read_psf_particle(text, true, q)) {
          history += q.DeltaN;
        } else {
          k.histories_known = false;
        }
      }
      k.previous = std::move(k.last);
      k.last = TextKept::Line{text, line_begin, pos + 1, history, false};
      after_particle = true;
    }
  }
  if (!first_seen) k.first = pos;
  return std::ferror(f) == 0;
}

// The refusal of a restart whose file holds fewer particles than its
// restart file counts.
[[noreturn]] void too_few_particles(platform::Io& io, const std::string& lead, std::int64_t held,
                                    std::int64_t written) {
  sections::fatal_report(io, {lead + "it holds " + std::to_string(held) +
                              " particles, fewer than the " + std::to_string(written) +
                              " the restart file counts."});
}

// The start of a refusal to continue the text file: the file named.
std::string text_append_lead(const PsfTallyState& t) {
  return "PSFinitally:ERROR: Could not append PSF " + t.file + ": ";
}

// The refusal of a restart whose text file cannot be reopened: the file and
// the system's reason follow the fixed text.
[[noreturn]] void text_append_refused(platform::Io& io, const std::string& name,
                                      const std::string& reason) {
  sections::fatal_report(io, {"PSFinitally:ERROR: Could not append PSF; make sure the file exists "
                              "and it is readable. " +
                              name + ": " + reason});
}

// Why the text file `name` is not a file that can be read (it is missing,
// or a folder).
std::string missing_reason(const std::string& name) {
  std::error_code ec;
  const std::filesystem::file_status s = std::filesystem::status(platform::resolve_path(name), ec);
  if (std::filesystem::is_directory(s)) return platform::system_reason(EISDIR);
  return platform::system_reason(ec ? ec.value() : ENOENT);
}

// A restarted run continues the text file from the particles its restart
// file counts (t.written): what a run killed after that dump wrote past them
// (particles of histories this run simulates again, a line cut short) is
// cut off later, where continue_text_file says. Reads only; fatal, naming
// the file, when it is missing or cannot be read. The history numbers are
// summed when the dump's last particle is of its last history (a final
// report's closing particle may be among them).
TextKept check_text_file(platform::Io& io, const PsfTallyState& t) {
  if (!platform::Io::file_exists(t.file)) text_append_refused(io, t.file, missing_reason(t.file));
  const std::string path = platform::resolve_path(t.file);
  const std::string lead = text_append_lead(t);
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) sections::fatal_report(io, {lead + platform::system_reason(errno)});
  TextKept kept;
  errno = 0;
  const bool read = scan_text_file(f, t.written, t.last_history == t.current_history, kept);
  const std::string read_failure = read ? "" : platform::system_reason(errno);
  std::fclose(f);
  if (!read) sections::fatal_report(io, {lead + read_failure});
  return kept;
}

// Drops the dump's last particle, the closing particle of a final report
// (of kind kpar), from the tally's counts: the file goes on from the
// particle before it, `kept` (the preset photon when there is none), of
// history `history`, so that the next particle's DeltaN counts from the
// last particle scored, as in a run made in one go.
void drop_closing_particle(PsfTallyState& t, int kpar, const PsfParticle& kept,
                           std::int64_t history) {
  --t.written;
  t.opening.text_drops = true;
  t.last_history = history;
  if (kpar == 1) --t.electrons;
  if (kpar == 3) --t.positrons;
  t.last = kept;
}

// A restarted run continues the text file as the run made in one go would
// have. A final report that closed the file with a weight-0 copy of the
// last particle (its last histories recorded nothing) wrote its dump after
// that particle, and counts it. When this restart continues from such a
// dump (the last history written is its history counter), that particle is
// dropped with its counts and the file cut before it:
//   - the dump's last particle in the file is that copy of the one before
//     it (or, that one missing or written by another run, of the preset
//     photon), at the dump's last history;
//   - or an earlier restart from the same dump dropped it already (and was
//     killed before a dump of its own): the file holds the particles before
//     it and that restart's marker line, then nothing or particles of later
//     histories only.
// The last particle kept becomes the tally's last particle, which a
// closing particle of this run copies. Otherwise the file keeps the
// particles the dump counts; fewer is fatal. Sets where PSFopen cuts the
// file.
void continue_text_file(platform::Io& io, PsfTallyState& t, const TextKept& kept) {
  // Where the file goes on when it keeps no particle: after its header
  // lines, up to the last marker line (what follows a marker there is the
  // rest of a line that a restart killed while marking made a comment of,
  // mark_restart).
  const std::uintmax_t no_particle = kept.header_marked ? kept.marker_end : kept.first;
  if (t.written == 0) {
    t.opening.text_cut = no_particle;
    return;
  }
  const std::int64_t L = t.last_history;
  const bool final_dump = L == t.current_history;
  const bool known = final_dump && kept.histories_known;
  const auto kinds_allow = [&t](int kpar) {
    return (kpar != 1 || t.electrons > 0) && (kpar != 3 || t.positrons > 0);
  };
  const PsfParticle preset = psf_preset_particle();
  // The particle line before the dump's last (the preset when there is
  // none, or it does not read): where the file goes on when the closing
  // particle is dropped.
  const bool complete = kept.found == t.written;
  const TextKept::Line& before_line = complete ? kept.previous : kept.last;
  const bool has_before = t.written >= 2 && kept.found >= t.written - 1;
  PsfParticle before;
  if (!has_before || !read_psf_particle(before_line.text, true, before)) before = preset;
  const std::uintmax_t before_end = has_before ? before_line.end : no_particle;
  const std::int64_t before_history = has_before ? before_line.history : 0;

  // An earlier restart from this dump dropped the closing particle: its
  // marker line follows the particle before it, which is before the dump's
  // last history.
  const bool marked = has_before ? before_line.marked : kept.header_marked;
  const bool droppable = known && marked && before_history < L && kinds_allow(before.KPAR);
  if (complete) {
    PsfParticle last;
    const bool readable = read_psf_particle(kept.last.text, true, last);
    if (readable && final_dump && (!known || kept.last.history == L) && last.DeltaN <= L &&
        (closes_after(last, before, t.material) || closes_after(last, preset, t.material)) &&
        kinds_allow(last.KPAR)) {
      t.opening.text_cut = has_before ? before_end : kept.last.begin;
      drop_closing_particle(t, last.KPAR, before, L - last.DeltaN);
      return;
    }
    // ...and the dump's last particle in the file is past its last
    // history: a later run's.
    if (!(droppable && kept.last.history > L)) {
      t.opening.text_cut = kept.last.end;
      if (readable) copy_kept_fields(t.last, last);
      return;
    }
  } else if (!(droppable && kept.found == t.written - 1)) {
    // Not that file one particle short of the dump: a file that holds
    // fewer particles than the dump counts.
    too_few_particles(io, text_append_lead(t), kept.found, t.written);
  }
  t.opening.text_cut = before_end;
  drop_closing_particle(t, before.KPAR, before, before_history);
}

// Cuts the continued text file back at t.opening.text_cut and writes the
// restart's marker line there, at once, so that a restart from the same
// dump finds it (continue_text_file) even when this run is killed before
// its first update. Where the cut drops the particle that closed the file,
// a kill between the cut and the marker would leave a file that no dump
// matches (one particle short, unmarked): there the marker, and a "#" that
// makes a comment of whatever follows it, are first written over the file
// at the cut in one write, and the file is cut after the marker next;
// every moment of a kill then leaves either the file as it was or the
// marker after the particle kept. Elsewhere the file is cut first: a kill
// just after leaves the particles the dump counts.
void mark_restart(platform::Io& io, PsfTallyState& t) {
  const std::string path = platform::resolve_path(t.file);
  const std::uintmax_t cut = t.opening.text_cut;
  const std::string lead = text_append_lead(t);
  std::error_code ec;
  if (t.opening.text_drops) {
    const std::string over = std::string(kPsfRestartMarker) + "\n#";
    errno = 0;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (f) f.seekp(static_cast<std::streamoff>(cut));
    if (f) f.write(over.data(), static_cast<std::streamsize>(over.size()));
    if (f) f.flush();
    if (!f) sections::fatal_report(io, {lead + platform::system_reason(errno)});
    f.close();
    std::filesystem::resize_file(path, cut + over.size() - 1, ec);
    if (ec) sections::fatal_report(io, {lead + ec.message()});
    return;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && cut < size) std::filesystem::resize_file(path, cut, ec);
  if (ec) sections::fatal_report(io, {lead + ec.message()});
  io.write_record(t.channel, kPsfRestartMarker);
  // A failure stays with the channel and is told at the next report
  // (PSFreport).
  static_cast<void>(io.flush(t.channel));
}

// Opens the text phase-space file on its channel: appended to (after a
// marker line) on a restart, once it takes writes and has been cut back at
// t.opening.text_cut; created afresh with its two header lines otherwise.
void open_text_file(platform::Io& io, PsfTallyState& t) {
  if (t.opening.append) {
    if (!io.open(t.channel, t.file, platform::OpenMode::Append))
      text_append_refused(io, t.file, io.failure(t.channel));
    mark_restart(io, t);
    return;
  }
  if (!io.open(t.channel, t.file, platform::OpenMode::Replace)) {
    platform::stop("Output error: " + t.file + ": cannot open the file: " + io.failure(t.channel));
  }
  io.write_record(t.channel, kPsfHeader2008);
  io.write_record(t.channel, kPsfTitles2008);
}

// The refusal of an IAEA pair that cannot be opened to append (result: the
// library's code), naming the file at fault: the record file when it could
// not be opened or laid out (-94, -1), else the header file.
[[noreturn]] void iaea_append_refused(platform::Io& io, std::string_view field, int result) {
  const bool records = result == -94 || result == -1;
  sections::fatal_report(io,
                         {"IAEAiniwrite:ERROR: Could not open PSF to append; make sure the file "
                          "exists and it is accessible. " +
                          phasespace::phsp_file_name(field, !records)});
}

// A restarted run continues the IAEA pair from the records its restart
// file counts (t.written). Reads only: the pair is opened for reading and
// its whole records counted from the record file's size, as the append
// counts them; then closed again. Sets t.file and t.header_file. Fatal,
// naming the file, when the pair cannot be opened or holds fewer records.
void check_iaea_pair(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, std::string_view line) {
  phasespace::phsp_source_table& table = lib.table;
  const std::string field = name_field(line, static_cast<int>(kNameField));
  int id = -1, result = 0;
  phasespace::phsp_open_source(table, id, field, phasespace::PHSP_READ, result);
  lib.streams.flush();
  if (result < 0) iaea_append_refused(io, field, result);
  phasespace::phsp_file_names(table, id, t.header_file, t.file);
  phasespace::phsp_file_facts facts;
  phasespace::phsp_get_file_facts(table, id, facts, result);
  phasespace::phsp_release_source(table, id, result);
  lib.streams.flush();
  if (facts.file_type == 0 && (facts.file_bytes < 0 || facts.record_length <= 0))
    iaea_append_refused(io, field, -94);
  const std::int64_t held =
      facts.file_type == 0 ? facts.file_bytes / facts.record_length : facts.particles;
  if (held < t.written)
    too_few_particles(io, "IAEAiniwrite:ERROR: Could not append PSF " + t.file + ": ", held,
                      t.written);
}

// The report file; a failure to write it is told (output_failed).
void write_report_file(const ReportView& r, const PsfTallyState& t, double N, double time) {
  platform::Io& io = r.io;
  const std::string file(kPsfTallyReportFile);
  const int ch = open_report(r.outputs, io, "PSFreport", file);
  if (ch < 0) return;
  const long long photons = t.written - t.electrons - t.positrons;
  io.write_record(ch, "#" + std::string(60, '>'));
  io.write_record(ch, "# [SECTION REPORT PSF]");
  io.write_record(ch, "# No. of electrons/photons/positrons/total written to PSF:");
  io.write(ch, "(1X,I0)", {static_cast<long long>(t.electrons)});
  io.write(ch, "(1X,I0)", {photons});
  io.write(ch, "(1X,I0)", {static_cast<long long>(t.positrons)});
  io.write(ch, "(1X,I0)", {static_cast<long long>(t.written)});
  io.write_record(ch, "");
  io.write_record(ch, "# Performance report");
  io.write_record(ch, "#   Random seeds:");
  io.write(ch, "(A,I10)", {"#   ", r.seeds.Seed1});
  io.write(ch, "(A,I10)", {"#   ", r.seeds.Seed2});
  io.write_record(ch, "#   No. of histories simulated [N]:");
  io.write(ch, "(A,F18.0)", {"#   ", N});
  io.write_record(ch, "#   CPU time [t] (s):");
  io.write(ch, "(A,ES12.5)", {"#   ", time});
  if (time > 0.0) {
    io.write_record(ch, "#   Speed (histories/s):");
    io.write(ch, "(A,ES12.5)", {"#   ", N / time});
  }
  io.write_record(ch, "#");
  io.write_record(ch, "# Have a nice day.");
  close_report(r.outputs, io, ch, "PSFreport", file);
}

// The counters of the restart block, before any use: each a whole number
// from 0 to 1e15 (so that the report's photon count, written - electrons -
// positrons, cannot overflow), electrons and positrons together not more
// than the particles written (no negative photon count), and the last
// history written not after the history counter N of the restart file (no
// negative history step in the next particle written). Fatal otherwise.
void check_restart_counters(const RestartFile& f, const PsfTallyState& t, double N) {
  constexpr auto kMax = static_cast<std::int64_t>(kMaxHistories);
  const auto in_range = [](std::int64_t x) { return x >= 0 && x <= kMax; };
  const bool valid = in_range(t.last_history) && in_range(t.written) && in_range(t.electrons) &&
                     in_range(t.positrons) && t.electrons + t.positrons <= t.written &&
                     static_cast<double>(t.last_history) <= N;
  if (!valid) {
    restart_fatal(f, " holds no valid phase-space-file tally counters (whole numbers from 0 to " +
                         platform::list_real(kMaxHistories) +
                         ", electrons and positrons together not more than the particles written, "
                         "the last history written not after the history counter); it is damaged "
                         "or not a dump file.");
  }
}

// Particles written that did not reach the phase-space file (`failure`
// says why): told once, under the file's name as the section gives it.
void psf_lost(RunOutputs& outputs, platform::Io& io, PsfTallyState& t, std::string_view routine,
              const platform::WriteResult& failure) {
  if (t.lost) return;
  t.lost = true;
  output_failed(outputs, io, routine, {t.file, failure.reason});
}

// DeltaN of the next particle written: the low 32 bits of current history
// - last history written, in unsigned arithmetic (no overflow).
std::int32_t history_step(const PsfTallyState& t) {
  const auto diff = static_cast<std::uint64_t>(t.current_history) -
                    static_cast<std::uint64_t>(t.last_history);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(diff));
}

// Counts a particle of kind kpar written in the current history.
void count_written(PsfTallyState& t, int kpar) {
  ++t.written;
  t.last_history = t.current_history;
  if (kpar == 1) ++t.electrons;
  if (kpar == 3) ++t.positrons;
}

// Writes q as the text file's next particle line and counts it; q becomes
// the last particle written.
void write_text_particle(PsfTallyState& t, platform::Io& io, const PsfParticle& q) {
  write_psf_particle(io, t.channel, q);
  t.last = q;
  count_written(t, q.KPAR);
}

}  // namespace

std::string_view iaea_extra_kind_error(int result) {
  switch (result) {
    case -1:
      return "IAEAiniwrite:ERROR: Unable to set an extra variable.";
    case -2:
      return "IAEAiniwrite:internalERROR: Extra variable index is out of range.";
    case -3:
      return "IAEAiniwrite:internalERROR: Extra variable type is out of range.";
    default:
      return "IAEAiniwrite:internalERROR: Undefined error while setting an extra variable.";
  }
}

void PSFinitally(sections::SectionInput& in, PsfTallyState& t, PhspLibrary& lib,
                 const engine::MaterialParams& mat, int nmat, RestartFile* restart, double N,
                 double emax) {
  platform::Io& io = in.io;
  t = PsfTallyState{};

  sections::section_open(io);
  sections::header_step(in, kRoutine, kHeader);

  in.next();
  sections::name_step(in.line);
  const std::string word = sections::first_word(in.line);
  if (word == "OFF") {
    out(io, ">>>> Tally Phase Space File is OFF >>>>");
    std::string rec;
    for (;;) {
      if (!io.read_record(kStdin, rec, sections::kSectionRecord)) {
        sections::fatal_report(io, {"PSFinitally:ERROR: Unable to find End-Of-Section mark: " +
                                    std::string(kEndMark)});
      }
      if (rec.find(kEndMark) != std::string::npos) {
        in.line = rec;
        return;
      }
    }
  }
  if (word != "ON") {
    sections::fatal_report(io, {"PSFinitally:ERROR: expecting to find ON or OFF", "found instead:",
                                in.line});
  }
  t.on = true;

  in.read_values({t.format});
  if (t.format == 0) {
    out(io, "PSF format: standard Vorlane in ASCII.");
  } else if (t.format == 1) {
    out(io, "PSF format: IAEA, in binary.");
  } else {
    sections::fatal_report(io, {"PSFinitally:ERROR: PSF format must be 0 or 1."});
  }

  out(io, "Detection material set to:");
  in.read_values({t.material});
  io.write(kStdout, "(1X,I0)", {t.material});
  if (t.material < 1 || t.material > engine::MAXMAT) {
    sections::fatal_report(
        io, {platform::format("(A,I0)", {"PSFinitally:ERROR: detection material out of range: 1,",
                                         engine::MAXMAT})});
  }
  // A material the physics section does not define has no absorption
  // energies to speak of.
  if (t.material > nmat) {
    const std::string defined = nmat > 1    ? "materials 1 to " + std::to_string(nmat)
                                : nmat == 1 ? std::string("only material 1")
                                            : std::string("no material");
    sections::fatal_report(io, {"PSFinitally:ERROR: PSF detection material " +
                                std::to_string(t.material) +
                                " is not defined: the physics section defines " + defined + "."});
  }
  const auto& eabs = mat.EABS;
  const double eabs_min =
      std::min({eabs[1][t.material], eabs[2][t.material], eabs[3][t.material]});
  if (emax > eabs_min) {
    sections::fatal_report(io, {"PSFinitally:ERROR: PSF detection material must be a perfect "
                                "absorbent;increase absorption energies above the maximum source "
                                "energy."});
  }

  out(io, "PSF filename:");
  in.next();
  sections::name_step(in.line);
  const std::string name = sections::first_word(in.line);
  out(io, " " + in.line);

  // A restarted run that simulates no history reports its counter as the
  // histories the file accounts for.
  t.current_history = round_history(N);
  // The restart block before the file is opened: the file is cut back to
  // the particles it counts.
  if (restart) {
    DumpBlock b(*restart);
    PSFblock(t, b);
    check_restart_counters(*restart, t, N);
  }

  // Nothing is written here: a run stopped before PSFopen (an error in a
  // later section, a restart file that does not match) leaves the previous
  // file as it was.
  t.opening.append = restart != nullptr;
  if (t.format == 1) {
    t.opening.field = in.line;
    if (restart) check_iaea_pair(t, lib, io, in.line);
  } else {
    t.file = name;
    // The unit stays the file's until PSFopen opens it there: the files
    // opened in between (init.out among them) take others.
    t.channel = sections::finduf(io);
    io.reserve(t.channel);
    out(io, "Opening PSF as unit:");
    io.write(kStdout, "(1X,I0)", {t.channel});
    if (restart) continue_text_file(io, t, check_text_file(io, t));
  }
  t.opening.due = true;

  sections::endmark_step(in, kRoutine, kEndMark, " PSFinitally:ERROR: ");
  out(io, ">>>> PSF tally initialization finished >>>>");
}

void PSFopen(PsfTallyState& t, PhspLibrary& lib, platform::Io& io) {
  if (!t.on || !t.opening.due) return;
  t.opening.due = false;
  if (t.format == 1) {
    IAEAiniwrite(t, lib, io, t.opening.append, t.opening.field, static_cast<int>(kNameField));
  } else {
    open_text_file(io, t);
  }
}

void IAEAiniwrite(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, bool append,
                  std::string_view name, int length) {
  phasespace::phsp_source_table& table = lib.table;
  const std::string field = name_field(name, length);
  int id = -1, result = 0;
  if (append) {
    phasespace::phsp_open_source(table, id, field, phasespace::PHSP_APPEND, result);
    lib.streams.flush();
    if (result < 0) iaea_append_refused(io, field, result);
  } else {
    phasespace::phsp_open_source(table, id, field, phasespace::PHSP_WRITE, result);
    lib.streams.flush();
    if (result < 0) sections::fatal_report(io, {"IAEAiniwrite:ERROR: Unable to open PSF."});
  }
  t.iaea_id = id;
  phasespace::phsp_file_names(table, id, t.header_file, t.file);

  phasespace::phsp_set_extra_counts(table, id, 0, 6);
  // Long 0: incremental history number; 1..4: ILB(1..4), user-defined;
  // 5: the ILB(5) variable of the physics engine.
  constexpr std::array<int, 6> kinds{1, 0, 0, 0, 0, 3};
  int worst = 0;
  for (int i = 0; i < 6; ++i) {
    int kind = kinds[static_cast<std::size_t>(i)];
    phasespace::phsp_set_extralong_kind(table, id, i, kind);
    worst = std::min(worst, kind);
  }
  lib.streams.flush();
  if (worst < 0) sections::fatal_report(io, {iaea_extra_kind_error(worst)});

  if (!append) {
    // The header on disk declares the records' layout from the start.
    const platform::WriteResult stored = phasespace::phsp_store_layout(table, id);
    lib.streams.flush();
    if (!stored.ok()) {
      sections::fatal_report(io, {"IAEAiniwrite:ERROR: Unable to write the header file " +
                                  t.header_file + ": " + stored.reason});
    }
    return;
  }
  // A restarted run continues the pair from the records its restart file
  // counts: those a run killed after that dump wrote past them, or counted
  // in a header rewritten at an update whose dump then failed, are cut off,
  // and the header is rewritten for the records kept and the histories of
  // the restart.
  std::int64_t held = 0;
  phasespace::phsp_count_particles(table, id, -1, held);
  const std::string lead = "IAEAiniwrite:ERROR: Could not append PSF " + t.file + ": ";
  if (held < t.written) too_few_particles(io, lead, held, t.written);
  std::int64_t histories = t.current_history;
  phasespace::phsp_set_orig_histories(table, id, histories);
  const platform::WriteResult kept = phasespace::phsp_keep_records(table, id, t.written, result);
  lib.streams.flush();
  // The file that could not be written: the header, rewritten first, or
  // the record file, cut after it.
  if (!kept.ok()) {
    sections::fatal_report(io, {"IAEAiniwrite:ERROR: Could not append PSF " +
                                (kept.file.empty() ? t.file : kept.file) + ": " + kept.reason});
  }
}

void IAEAwrite(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, const engine::ParticleState& p,
               std::int32_t deltaN) {
  std::int16_t type = 0;
  switch (p.KPAR) {
    case 1:
      type = 2;
      break;
    case 2:
      type = 1;
      break;
    case 3:
      type = 3;
      break;
    default:
      sections::fatal_report(io, {"IAEAwrite:ERROR: Invalid KPAR."});
  }
  const float E = static_cast<float>(p.E) * 1.0e-6f;  // MeV
  t.extra_longs[0] = deltaN;
  for (int i = 1; i <= 5; ++i) t.extra_longs[static_cast<std::size_t>(i)] = p.ILB[static_cast<std::size_t>(i)];
  int mark = deltaN;
  const platform::WriteResult written =
      phasespace::phsp_write_next(lib.table, t.iaea_id, mark, type, E, static_cast<float>(p.WGHT),
                                  static_cast<float>(p.X), static_cast<float>(p.Y),
                                  static_cast<float>(p.Z), static_cast<float>(p.U),
                                  static_cast<float>(p.V), static_cast<float>(p.W), t.extra_floats,
                                  t.extra_longs);
  lib.streams.flush();
  if (!written.ok()) {
    sections::fatal_report(io, {"IAEAwrite:ERROR: Unable to write particle to " + t.file + ": " +
                                written.reason});
  }
}

void PSFwrite(PsfTallyState& t, PhspLibrary& lib, platform::Io& io,
              const engine::ParticleState& p) {
  if (t.format == 1) {
    IAEAwrite(t, lib, io, p, history_step(t));
    count_written(t, p.KPAR);
    return;
  }
  PsfParticle q;
  copy_kept_fields(q, p);
  q.WGHT = p.WGHT;
  q.DeltaN = history_step(t);
  write_text_particle(t, io, q);
}

void PSFscore(PsfTallyState& t, PhspLibrary& lib, platform::Io& io, engine::ParticleState& p,
              int mode, double value) {
  if (!t.on) return;
  switch (mode) {
    case TallyMode::HISTSTART:
    case TallyMode::PSFHIST:
      t.current_history = round_history(value);
      return;
    case TallyMode::POPPED:
      p.ILB[5] = with_low_half(p.ILB[5], p.MAT);
      if (p.MAT == t.material) PSFwrite(t, lib, io, p);
      return;
    case TallyMode::CROSSED:
      if (p.MAT == t.material) PSFwrite(t, lib, io, p);
      return;
    default:
      return;
  }
}

void IAEAwriteReport(PsfTallyState& t, PhspLibrary& lib, const ReportView& r, bool final) {
  platform::Io& io = r.io;
  io.flush_console();
  std::int64_t count = t.current_history;
  phasespace::phsp_set_orig_histories(lib.table, t.iaea_id, count);
  if (count < 0) {
    sections::fatal_report(io,
                           {"IAEAwriteReport:ERROR: unable to write no. of histories to header file."});
  }
  // The records reach their file before the header that counts them is
  // written. Their own flush comes first, so that a failure to write them
  // is told apart from a header that could not be replaced.
  const platform::WriteResult records = phasespace::phsp_flush_records(lib.table, t.iaea_id);
  if (!records.ok()) psf_lost(r.outputs, io, t, "IAEAwriteReport", records);
  platform::WriteResult header = phasespace::phsp_flush_header(lib.table, t.iaea_id);
  lib.streams.flush();
  if (final) {
    int result = 0;
    header.keep_first(phasespace::phsp_close_source(lib.table, t.iaea_id, result));
    lib.streams.flush();
  }
  // With the records lost the header's result says nothing more.
  if (t.lost) return;
  if (header.ok()) {
    r.outputs.note_written(t.header_file);
  } else {
    output_failed(r.outputs, io, "IAEAwriteReport", {t.header_file, header.reason});
  }
}

void PSFfiles(const PsfTallyState& t, RunFiles& files) {
  if (!t.on) return;
  const std::string section = "TALLY PHASE SPACE FILE";
  if (t.format == 1) {
    files.iaea_pair("the phase-space-file tally's", section, t.opening.field, true);
  } else {
    files.written("the phase-space-file tally's file", section, t.file);
  }
  files.fixed("the phase-space-file tally's report file", std::string(kPsfTallyReportFile));
}

void PSFblock(PsfTallyState& t, DumpBlock& b) {
  b.i64(t.last_history);
  b.i64(t.written);
  b.i64(t.electrons);
  b.i64(t.positrons);
}

void PSFreport(PsfTallyState& t, PhspLibrary& lib, const ReportView& r, bool final, double N,
               double time) {
  if (!t.on) return;
  // The trailing histories that recorded nothing are accounted for by a
  // weight-0 copy of the last particle written.
  if (final && t.format == 0 && t.current_history != t.last_history)
    write_text_particle(t, r.io, closing_particle(t.last, t.material, history_step(t)));
  if (t.format == 0) {
    // The file on disk holds every particle so far.
    const platform::WriteResult flushed = r.io.flush(t.channel);
    if (!flushed.ok()) psf_lost(r.outputs, r.io, t, "PSFreport", flushed);
  }
  write_report_file(r, t, N, time);
  // The IAEA header is kept up to date even when the report file could not
  // be written, so that the file pair stays consistent.
  if (t.format == 1) IAEAwriteReport(t, lib, r, final);
}

}  // namespace driver
