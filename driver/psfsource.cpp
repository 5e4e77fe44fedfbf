// The phase-space-file source: its section reader, the text phase-space
// file, the per-history delivery and its dump block.
#include "driver/psfsource.h"
#include "driver/splitting.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/dump.h"
#include "driver/tally_mode.h"
#include "driver/vorlane.h"
#include "engine/particle.h"
#include "geometry/geostep.h"
#include "geometry/section.h"
#include "platform/paths.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

// header_step requires this exact header; the ON path and the OFF path both end the section at
// kEndMark.
constexpr std::string_view kHeader = "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]";
constexpr std::string_view kEndMark = "[END OF SPSF SECTION]";
constexpr double kDegToRad = 0.017453292519943295;

void out(Vorlane& v, std::string_view line) { v.io.write_record(kStdout, line); }

// R = Rz(phi) Ry(theta) Rz(omega) (angles in radians), 1-based.
void euler_rotation(double omega, double theta, double phi, std::array<std::array<double, 4>, 4>& R) {
  // eulermatrix fills a 0-based 3x3 matrix. The copy shifts it into rows and columns 1..3 of R,
  // where PSFsource reads it, and leaves row and column 0 untouched.
  Matrix3 M;
  eulermatrix(omega, theta, phi, M);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) R[i][j] = M[i - 1][j - 1];
}

std::string trim_right(const std::string& s) {
  // Only spaces are stripped, not tabs. Example: "abc  " becomes "abc", and a line of spaces only
  // becomes empty.
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The text file opened as an existing file on a free channel, or -1.
int open_existing(Vorlane& v, const std::string& name) {
  const int ch = geometry::finduf(v.io);
  // Gives -1 without a message; each caller reports the failure in its own words.
  if (!v.io.open(ch, platform::normalize_path(name), platform::OpenMode::Read)) return -1;
  return ch;
}

// Reached when the histories counted up to the first particle to deliver do not exceed the last
// history the dump records; prints both counts and the position in the file, then stops.
[[noreturn]] void inconsistency(Vorlane& v, std::int64_t sum, double N) {
  const PsfSourceState& s = v.psfs;
  out(v, "PSFinisrc:ERROR: Inconsistency found in PSF incremental history no.");
  out(v, "Current particle and line nos.:");
  v.io.write(kStdout, "(2(1X,I0))", {static_cast<long long>(s.particles_read),
                                     static_cast<long long>(s.lines_read)});
  out(v, "Current history no. N according to sum(DeltaN) and last N simulated according to "
         "dump file:");
  v.io.write(kStdout, "(1X,I0,1X,F18.0)", {static_cast<long long>(sum), N + 0.1});
  out(v, "  (the former should be larger than the latter)");
  platform::stop_silent();
}

// Reads every particle of the text file once and reports the statistics;
// returns the largest energy plus 2 mc^2 when the file holds a positron.
double validate_text(Vorlane& v, const std::string& name) {
  PsfSourceState& s = v.psfs;
  out(v, "Starting PSF validation...");
  s.channel = open_existing(v, name);
  if (s.channel < 0) geometry::fatal_report(v.io, {"PSFinisrc:ERROR: cannot open the PSF"});
  s.particles_read = 0;
  s.lines_read = 0;
  // n is indexed by KPAR, which check_text_particle has already limited to 1..3, so n[0] stays 0.
  long long n[4] = {0, 0, 0, 0};
  long long sum = 0;
  double emax = 0.0;
  while (getpar(v)) {
    check_text_particle(v);
    const PsfParticle& q = s.pending;
    ++n[q.KPAR];
    emax = std::max(emax, q.E);
    // Each DeltaN counts the histories since the particle before, so the sum is the number of
    // histories in the file. Example: DeltaN 1, 0, 2 give 3.
    sum += q.DeltaN;
  }
  // The channel is closed and reset so that prepare_text reopens the file and reads it again from
  // the start.
  v.io.close(s.channel);
  s.channel = -1;
  out(v, "PSF validation finished.");
  out(v, "PSF statistics:");
  const char* labels[5] = {"  No. electrons:", "  No. photons:", "  No. positrons:",
                           "  No. particles, total:", "  No. top primary histories:"};
  const long long values[5] = {n[1], n[2], n[3], n[1] + n[2] + n[3], sum};
  for (int i = 0; i < 5; ++i) {
    out(v, labels[i]);
    v.io.write(kStdout, "(3X,I0)", {values[i]});
  }
  out(v, "  Max energy(eV):");
  v.io.write(kStdout, "(3X,ES12.5)", {emax});
  out(v, " (max energy declared in input file ignored)");
  // Added after the report, so the printed maximum is the file's own and only the returned value
  // includes the addition.
  if (n[3] > 0) emax += engine::TWOMEC2;
  return emax;
}

// Opens the text file for delivery, reads the restart counts, skips the
// particles a dumped run used and reads the first one ahead.
void prepare_text(Vorlane& v, double N, const std::string& name) {
  PsfSourceState& s = v.psfs;
  s.channel = open_existing(v, name);
  if (s.channel < 0) geometry::fatal_report(v.io, {"PSFinisrc:ERROR: cannot open the PSF"});
  s.particles_read = s.lines_read = 0;
  s.particles_at_start = s.lines_at_start = 0;
  s.restart_particles = s.restart_lines = 0;
  // Mode 0 reads the two counts from the dump; when restart_block gives none they stay 0 and
  // delivery starts at the first particle.
  PSFSrestart(v, 0);
  if (s.restart_particles != 0 || s.restart_lines != 0) {
    out(v, "Restarting simulation from dump file; no. of particles and file lines already "
           "read in previous simulation:");
    v.io.write(kStdout, "(2(1X,I0))", {static_cast<long long>(s.restart_particles),
                                       static_cast<long long>(s.restart_lines)});
  }
  std::int64_t sum = 0;
  // Reads restart_particles + 1 particles and leaves the last one pending as the next to deliver.
  // Example: restart_particles = 2 reads three, skipping two, and sum covers all three DeltaN
  // values.
  do {
    if (!getpar(v)) {
      geometry::fatal_report(
          v.io, {"PSFinisrc:ERROR: PSF end-of-file  reached, not enough particles to initialize."});
    }
    check_text_particle(v);
    sum += s.pending.DeltaN;
  } while (s.particles_read <= s.restart_particles);
  // The histories counted up to the pending particle must exceed N, the last one already
  // simulated. Example: N = 10 passes only with a sum of at least 11.
  if (N + 0.5 > static_cast<double>(sum)) inconsistency(v, sum, N);
}

}  // namespace

// ---- Message routing ------------------------------------------------------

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

// ---- Text file ------------------------------------------------------------

void check_text_particle(Vorlane& v) {
  const PsfParticle& q = v.psfs.pending;
  const long long line = v.psfs.lines_read;
  // KPAR must be 1, 2 or 3, the electron, photon and positron that validate_text counts.
  if (q.KPAR < 1 || q.KPAR > 3) {
    out(v, "PSFinisrc:ERROR: invalid KPAR: at line:");
    v.io.write(kStdout, "(2(1X,I0))", {q.KPAR, line});
    platform::stop_silent();
  }
  // Written so that an energy that is not a number is refused too.
  if (!(q.E >= 0.0 && q.E <= 1.0e9)) {
    out(v, "PSFinisrc:ERROR: invalid energy(eV): at line:");
    v.io.write(kStdout, "(ES12.5,1X,I0)", {q.E, line});
    platform::stop_silent();
  }
  // Only a near-zero or non-number length is refused. The direction need not have unit length,
  // because PSFsource normalises it after rotating it.
  if (!(q.U * q.U + q.V * q.V + q.W * q.W >= 1.0e-30)) {
    out(v, "PSFinisrc:ERROR: null vector direction found at line:");
    v.io.write(kStdout, "(1X,I0)", {line});
    platform::stop_silent();
  }
}

void checkFormat(Vorlane& v, const std::string& name) {
  // The file is opened only to read its first line and is closed again; the layout found is stored
  // in psfs.layout2008, which getpar parses by.
  const int ch = open_existing(v, name);
  if (ch < 0) geometry::fatal_report(v.io, {"checkFormat:ERROR: cannot open the PSF"});
  std::string first;
  if (!v.io.read_record(ch, first, kPsfLine)) {
    v.io.close(ch);
    geometry::fatal_report(v.io, {"ckeckFormat:ERROR: unable to read first PSF line."});
  }
  v.io.close(ch);
  // Trailing spaces are dropped so a padded header still matches; any other extra text leaves the
  // line unrecognised.
  first = trim_right(first);
  if (first == kPsfHeader2008) {
    v.psfs.layout2008 = true;
    return;
  }
  if (first == kPsfHeaderPre2008) {
    v.psfs.layout2008 = false;
    out(v, "");
    out(v, "********************");
    out(v, "checkFormat:WARNING: header for 2008-compliant format not found;");
    out(v, "  assuming pre-2008 data format, which consists of:");
    out(v, "  KPAR:E:X:Y:Z:U:V:W:WGHT:ILB(5):DeltaN");
    out(v, "********************");
    out(v, "");
    return;
  }
  geometry::fatal_report(v.io, {"", "checkFormat:ERROR: unable to identify PSF format;",
                                "  expecting one of these two headers in first line of PSF:",
                                kPsfHeader2008, kPsfHeaderPre2008,
                                "  (for 2008 and 2006 formats, respectively) but neither was found."});
}

bool getpar(Vorlane& v) {
  PsfSourceState& s = v.psfs;
  std::string rec;
  for (;;) {
    // False at the end of the file or on a failed read; the callers take it as running out of
    // particles.
    if (!v.io.read_record(s.channel, rec, kPsfLine)) return false;
    ++s.lines_read;
    // "#" lines count in lines_read but not in particles_read, so the two counts differ by the
    // comment lines read; both are saved for a restart.
    if (rec[0] != '#') break;
  }
  ++s.particles_read;
  PsfParticle& q = s.pending;
  platform::ListReadResult r;
  int wanted = 15;
  // Parses by the same layout rule as read_psf_particle, including the fixed ILB(1..4) of the
  // pre-2008 layout.
  if (s.layout2008) {
    const platform::InArg args[] = {q.KPAR, q.E, q.X, q.Y, q.Z, q.U, q.V, q.W, q.WGHT, q.DeltaN,
                                    q.ILB[1], q.ILB[2], q.ILB[3], q.ILB[4], q.ILB[5]};
    r = platform::read_list(rec, args);
  } else {
    wanted = 11;
    const platform::InArg args[] = {q.KPAR, q.E, q.X, q.Y, q.Z, q.U, q.V, q.W, q.WGHT, q.ILB[5], q.DeltaN};
    r = platform::read_list(rec, args);
    q.ILB[1] = 1;
    q.ILB[2] = q.ILB[3] = q.ILB[4] = 0;
  }
  // A bad line stops the run here, with its line number and contents, so getpar never returns true
  // with a partly read particle.
  if (r.error || r.items < wanted) {
    geometry::fatal_report(v.io, {"getpar:ERROR: invalid or missing datum in PSF line:",
                                  platform::format("(I0)", {static_cast<long long>(s.lines_read)}),
                                  "  line contents:", rec});
  }
  return true;
}

// ---- Section reader -------------------------------------------------------

void PSFinisrc(Vorlane& v, double N, bool& active, double& emax) {
  PsfSourceState& s = v.psfs;
  // Clears everything a previous read of the section left in psfs.
  s = PsfSourceState{};
  geometry::section_open(v.io);
  geometry::header_step(v.in, "PSFinisrc", kHeader);

  v.in.next();
  geometry::name_step(v.in.line);
  const std::string word = geometry::first_word(v.in.line);
  // OFF: every line up to the end mark is skipped unread, and emax is left as it was.
  if (word == "OFF") {
    active = false;
    out(v, ">>>> Source Phase Space File is OFF >>>>");
    std::string rec;
    for (;;) {
      if (!v.io.read_record(kStdin, rec, geometry::kSectionRecord)) {
        geometry::fatal_report(v.io, {"PSFinisrc:ERROR: Unable to find End-Of-Section mark: " +
                                      std::string(kEndMark)});
      }
      if (rec.find(kEndMark) != std::string::npos) {
        v.in.line = rec;
        return;
      }
    }
  }
  // Any first word other than ON or OFF is fatal, and the offending line is shown.
  if (word != "ON") {
    geometry::fatal_report(v.io, {"PSFinisrc:ERROR: expecting to find ON or OFF", "found instead:",
                                  v.in.line});
  }
  active = true;
  s.on = true;

  int format = 0;
  v.in.read_values({format});
  if (format == 0) {
    out(v, "PSF format: standard Vorlane in ASCII.");
    s.iaea = false;
    // The text file gives DeltaN for each particle, so PSFsource can advance N from it. For IAEA
    // files N is instead estimated from the fraction of the file's particles read.
    s.increments_known = true;
  } else if (format == 1) {
    out(v, "PSF format: IAEA, in binary.");
    s.iaea = true;
    s.increments_known = false;
  } else {
    geometry::fatal_report(v.io, {"PSFinisrc:ERROR: PSF format must be 0 or 1."});
  }

  out(v, "PSF filename:");
  v.in.next();
  geometry::name_step(v.in.line);
  const std::string name = geometry::first_word(v.in.line);
  out(v, " " + v.in.line);

  out(v, "Splitting factor:");
  v.in.read_values({s.split});
  v.io.write(kStdout, "(1X,I0)", {s.split});
  // Each particle is stored split times with its weight divided by split, so the total weight it
  // carries is kept.
  if (s.split < 1) geometry::fatal_report(v.io, {"PSFinisrc:ERROR: split < 1"});

  out(v, "Euler angles (deg) to rotate position and direction vectors:");
  double omega = 0.0, theta = 0.0, phi = 0.0;
  v.in.read_values({omega, theta, phi});
  v.io.write(kStdout, "(3(1X,ES12.5))", {omega, theta, phi});
  // The angles are read in degrees and converted before the matrix is built. R then rotates every
  // delivered particle's position and direction.
  euler_rotation(omega * kDegToRad, theta * kDegToRad, phi * kDegToRad, s.R);

  out(v, "Cartesian components of position shift (cm):");
  v.in.read_values({s.shift[1], s.shift[2], s.shift[3]});
  v.io.write(kStdout, "(3(1X,ES12.5))", {s.shift[1], s.shift[2], s.shift[3]});

  int validate = 0;
  v.in.read_values({validate});

  // Every branch consumes the input's maximum-energy line so that the end mark comes next. The
  // line is read into emax only when a text file is not validated.
  if (s.iaea) {
    IAEAiniread(v, N, name, validate, emax);
    v.in.next();  // the maximum-energy line, not used for IAEA files
  } else {
    // checkFormat has to come first, because getpar, used by both validation and delivery, parses
    // by the layout it records.
    checkFormat(v, name);
    if (validate == 1) {
      emax = validate_text(v, name);
      v.in.next();  // the maximum-energy line, replaced by the file's own
    } else {
      out(v, "User opted not to pre-validate the PSF.");
      out(v, "Max energy (eV) taken from input file:");
      v.in.read_values({emax});
      v.io.write(kStdout, "(1X,ES12.5)", {emax});
    }
    // Runs whether or not the file was validated, and reopens it to deliver from the particle
    // where a restarted run resumes.
    prepare_text(v, N, name);
  }

  geometry::endmark_step(v.in, "PSFinisrc", kEndMark);
  out(v, ">>>> PSF source initialization finished >>>>");
  // The report hook is installed only for an ON source, so an OFF source writes no dump block and
  // closes no file.
  v.reports.PSFSreport = [](Vorlane& run, bool final) { PSFSreport(run, final); };
}

// ---- Delivery -------------------------------------------------------------

void PSFsource(Vorlane& v, double& N) {
  PsfSourceState& s = v.psfs;
  // Once the file is exhausted, later calls deliver nothing and leave N unchanged.
  if (!s.on || s.exhausted) return;
  if (s.increments_known) {
    // Example: N = 5 and a pending DeltaN of 3 give N = 7.
    N = N + s.pending.DeltaN - 1;
  } else {
    // Example: ORIG_HISTORIES = 1000, PARTICLES = 400 and particles_read = 1 give 2.5, rounded to
    // 3; the max keeps N at least 1.
    const double fraction = static_cast<double>(s.ORIG_HISTORIES) *
                            static_cast<double>(s.particles_read) / static_cast<double>(s.PARTICLES);
    N = std::max(1.0, std::round(fraction));  // std::round: halves away from zero
  }
  tally(v, TallyMode::PSFHIST, N);

  engine::ParticleState& p = v.p;
  // One pass per particle of the history: it stores the pending particle and then reads the next
  // one. It stops when the new particle has a non-zero DeltaN, which marks a later history, and
  // leaves that particle pending for the next call.
  for (;;) {
    const PsfParticle& q = s.pending;
    p.KPAR = q.KPAR;
    p.E = q.E;
    p.WGHT = q.WGHT / s.split;
    p.ILB = q.ILB;
    // Negative: the voxel dose hook locates the particle when it is popped.
    p.ILB[1] = -q.ILB[1];
    // The position is rotated, then shifted. The direction is only rotated, then divided by its
    // length, so any non-zero file direction becomes a unit vector.
    const auto& R = s.R;
    p.X = R[1][1] * q.X + R[1][2] * q.Y + R[1][3] * q.Z + s.shift[1];
    p.Y = R[2][1] * q.X + R[2][2] * q.Y + R[2][3] * q.Z + s.shift[2];
    p.Z = R[3][1] * q.X + R[3][2] * q.Y + R[3][3] * q.Z + s.shift[3];
    const double u = R[1][1] * q.U + R[1][2] * q.V + R[1][3] * q.W;
    const double w2 = R[2][1] * q.U + R[2][2] * q.V + R[2][3] * q.W;
    const double w3 = R[3][1] * q.U + R[3][2] * q.V + R[3][3] * q.W;
    const double len = std::sqrt(u * u + w2 * w2 + w3 * w3);
    p.U = u / len;
    p.V = w2 / len;
    p.W = w3 / len;
    p.POLSW = 0;

    if (v.track) {
      geometry::geolocate(*v.track, v.vox, p);
    } else {
      p.MAT = 0;  // no geometry: nothing to locate in
    }
    // A particle located outside every material is handed to geostep with a 1e30 step, and the
    // distance that geostep reports is tallied as SRCMOVED.
    if (p.MAT == 0) {
      double DSEF = 0.0;
      int NCROSS = 0;
      v.seams.geostep(v, 1.0e30, DSEF, NCROSS);
      tally(v, TallyMode::SRCMOVED, DSEF);
    }
    for (int i = 0; i < s.split; ++i) {
      engine::STORES(v.stack, p, v.io,
                     {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.WGHT, p.KPAR, p.ILB, 0});
    }
    // The energy tallied is that of all split copies together. Example: split = 4 with E = 1e6 eV
    // gives 4e6.
    tally(v, TallyMode::SRCSTORED, s.split * p.E);

    // These counts include the particle just stored, so a restart skips exactly the delivered
    // particles and resumes with the one that was pending.
    s.particles_at_start = s.particles_read;
    s.lines_at_start = s.lines_read;
    const bool more = s.iaea ? getparIAEA(v) : getpar(v);
    if (!more) {
      // An IAEA source sets N to the file's original history count when it runs out.
      if (s.iaea) N = static_cast<double>(s.ORIG_HISTORIES);
      v.run.requested_histories = 0.0;
      s.exhausted = true;
      out(v, "");
      out(v, "PSFsource: PSF exhausted, simulation stopped forcefully");
      return;
    }
    // Checked as the validation pass checks every particle, which a file
    // read without that pass has not had.
    if (s.iaea) {
      check_iaea_particle(v);
    } else {
      check_text_particle(v);
    }
    // DeltaN 0 means the new pending particle belongs to the same history, so the loop stores it
    // too.
    if (s.pending.DeltaN != 0) return;
  }
}

// ---- Dump and restart -----------------------------------------------------

void PSFSrestart(Vorlane& v, int mode) {
  PsfSourceState& s = v.psfs;
  // Mode 1 writes the two start counts into the dump; any other mode reads them back, in the same
  // order.
  if (mode == 1) {
    if (!s.on) return;
    if (platform::BinWriter* w = dump_block(v)) {
      w->i64(s.particles_at_start);
      w->i64(s.lines_at_start);
    }
    return;
  }
  if (RestartFile* f = restart_block(v)) {
    s.restart_particles = restart_i64(*f);
    s.restart_lines = restart_i64(*f);
  }
}

void PSFSreport(Vorlane& v, bool final) {
  PSFSrestart(v, 1);
  PsfSourceState& s = v.psfs;
  // The IAEA file is closed only at the final report. source_id is reset so that a later call does
  // not close it again.
  if (final && s.iaea && s.source_id >= 0) {
    int result = 0;
    phasespace::phsp_close_source(v.psf_table, s.source_id, result);
    // Flushed so the library's own messages are written before this routine's error line.
    v.psf_streams.flush();
    s.source_id = -1;
    if (result < 0) out(v, "PSFSreport:ERROR: unable to close PSF.");
  }
}

}  // namespace driver
