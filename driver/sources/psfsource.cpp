// The phase-space-file source: its section reader, the text phase-space
// file, the per-history delivery and its dump block.
#include "driver/sources/psfsource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "driver/splitting.h"
#include "driver/tally_mode.h"
#include "engine/particle.h"
#include "geometry/geostep.h"
#include "platform/binstream.h"
#include "platform/format.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

constexpr std::string_view kHeader = "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]";
constexpr std::string_view kEndMark = "[END OF SPSF SECTION]";
constexpr double kDegToRad = 0.017453292519943295;

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

// R = Rz(phi) Ry(theta) Rz(omega) (angles in radians), 1-based.
void euler_rotation(double omega, double theta, double phi, std::array<std::array<double, 4>, 4>& R) {
  Matrix3 M;
  eulermatrix(omega, theta, phi, M);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) R[i][j] = M[i - 1][j - 1];
}

std::string trim_right(const std::string& s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Beyond these magnitudes of its largest component a direction is handled
// without forming the plain sum of squares, which could overflow or
// underflow; inside them the sum is exact to rounding and is used as is.
constexpr double kDirectionBig = 1.0e100;
constexpr double kDirectionSmall = 1.0e-100;

double largest_component(double u, double v, double w) {
  return std::max({std::abs(u), std::abs(v), std::abs(w)});
}

// U^2 + V^2 + W^2 < 1e-30 for finite components. A largest component m
// above kDirectionBig makes the length at least m, one below
// kDirectionSmall at most sqrt(3) m: neither is near the threshold.
bool is_null_direction(double u, double v, double w) {
  const double m = largest_component(u, v, w);
  if (m > kDirectionBig) return false;
  if (m < kDirectionSmall) return true;
  return u * u + v * v + w * w < 1.0e-30;
}

bool finite3(double x, double y, double z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// The pending particle's direction turned by R and made a unit vector
// (U, V, W) of p. An extreme direction is first divided by its largest
// component, so that neither the turn nor the squares overflow or
// underflow; the others take the plain sum, as always.
void turned_direction(const PsfSourceState& s, engine::ParticleState& p) {
  const PsfParticle& q = s.pending;
  double U = q.U, V = q.V, W = q.W;
  const double m = largest_component(U, V, W);
  if (m > kDirectionBig || (m < kDirectionSmall && m > 0.0)) {
    U /= m;
    V /= m;
    W /= m;
  }
  const auto& R = s.R;
  const double u = R[1][1] * U + R[1][2] * V + R[1][3] * W;
  const double w2 = R[2][1] * U + R[2][2] * V + R[2][3] * W;
  const double w3 = R[3][1] * U + R[3][2] * V + R[3][3] * W;
  const double len = std::sqrt(u * u + w2 * w2 + w3 * w3);
  p.U = u / len;
  p.V = w2 / len;
  p.W = w3 / len;
}

// Stops the run on the pending particle's first fault (psf_fault), with
// its line number. The free-format reader (getpar) refuses a value that is
// not finite, so a text particle has no direction or position that is not
// finite: of psf_fault's faults only these two cannot come from a text file.
void check_text_particle(const PsfSourceState& s, platform::Io& io) {
  const PsfParticle& q = s.pending;
  const long long line = s.lines_read;
  std::string lead;
  switch (psf_fault(q, q.E)) {
    case PsfFault::none:
    case PsfFault::direction:
    case PsfFault::position: return;
    case PsfFault::kind:
      out(io, "PSFinisrc:ERROR: invalid KPAR: at line:");
      io.write(kStdout, "(2(1X,I0))", {q.KPAR, line});
      platform::stop_silent();
    case PsfFault::energy:
      out(io, "PSFinisrc:ERROR: invalid energy(eV): at line:");
      io.write(kStdout, "(ES12.5,1X,I0)", {q.E, line});
      platform::stop_silent();
    case PsfFault::null_direction: lead = "PSFinisrc:ERROR: null vector direction found at line:"; break;
    case PsfFault::weight:
      lead = "PSFinisrc:ERROR: invalid weight " + psf_weight_rule() + " found at line:";
      break;
    case PsfFault::history:
      lead = "PSFinisrc:ERROR: negative incremental history no. DeltaN found at line:";
      break;
  }
  out(io, lead);
  io.write(kStdout, "(1X,I0)", {line});
  platform::stop_silent();
}

// The text file opened as an existing file on a free channel, or -1.
// Opens the phase-space file `name` for reading on a free channel; when it
// cannot be opened, the routine's message `what`, the file and the system's
// reason stop the run.
int open_existing(platform::Io& io, const std::string& name, const char* what) {
  const int ch = sections::finduf(io);
  const std::string path = platform::normalize_path(name);
  if (!io.open(ch, path, platform::OpenMode::Read)) {
    sections::fatal_report(io, {std::string(what) + " " + path + ": " + io.failure(ch)});
  }
  return ch;
}

[[noreturn]] void inconsistency(const PsfSourceState& s, platform::Io& io, std::int64_t sum,
                                double N) {
  out(io, "PSFinisrc:ERROR: Inconsistency found in PSF incremental history no.");
  out(io, "Current particle and line nos.:");
  io.write(kStdout, "(2(1X,I0))", {static_cast<long long>(s.particles_read),
                                   static_cast<long long>(s.lines_read)});
  out(io, "Current history no. N according to sum(DeltaN) and last N simulated according to "
      "dump file:");
  io.write(kStdout, "(1X,I0,1X,F18.0)", {static_cast<long long>(sum), N + 0.1});
  out(io, "  (the former should be larger than the latter)");
  platform::stop_silent();
}

// Reads every particle of the text file once and reports the statistics;
// returns the largest energy plus 2 mc^2 when the file holds a positron.
double validate_text(PsfSourceState& s, platform::Io& io, const std::string& name) {
  out(io, "Starting PSF validation...");
  s.channel = open_existing(io, name, "PSFinisrc:ERROR: cannot open the PSF");
  s.particles_read = 0;
  s.lines_read = 0;
  long long n[4] = {0, 0, 0, 0};
  long long sum = 0;
  double emax = 0.0;
  while (getpar(s, io)) {
    const PsfParticle& q = s.pending;
    ++n[q.KPAR];
    emax = std::max(emax, q.E);
    sum += q.DeltaN;
  }
  io.release(s.channel);
  s.channel = -1;
  out(io, "PSF validation finished.");
  out(io, "PSF statistics:");
  const char* labels[5] = {"  No. electrons:", "  No. photons:", "  No. positrons:",
                           "  No. particles, total:", "  No. top primary histories:"};
  const long long values[5] = {n[1], n[2], n[3], n[1] + n[2] + n[3], sum};
  for (int i = 0; i < 5; ++i) {
    out(io, labels[i]);
    io.write(kStdout, "(3X,I0)", {values[i]});
  }
  out(io, "  Max energy(eV):");
  io.write(kStdout, "(3X,ES12.5)", {emax});
  out(io, " (max energy declared in input file ignored)");
  if (n[3] > 0) emax += engine::TWOMEC2;
  return emax;
}

// One pass over the text file's particles, each checked as getpar checks
// it: the largest energy they need (psf_energy_needed), eV.
double scan_text(PsfSourceState& s, platform::Io& io, const std::string& name) {
  s.channel = open_existing(io, name, "PSFinisrc:ERROR: cannot open the PSF");
  s.particles_read = 0;
  s.lines_read = 0;
  double emax = 0.0;
  while (getpar(s, io)) emax = std::max(emax, psf_energy_needed(s.pending.KPAR, s.pending.E));
  io.release(s.channel);
  s.channel = -1;
  return emax;
}

// Opens the text file for delivery, reads the restart counts, skips the
// particles a dumped run used and reads the first one ahead.
void prepare_text(PsfSourceState& s, platform::Io& io, RestartFile* restart, double N,
                  const std::string& name) {
  s.channel = open_existing(io, name, "PSFinisrc:ERROR: cannot open the PSF");
  s.particles_read = s.lines_read = 0;
  s.particles_at_start = s.lines_at_start = 0;
  s.restart_particles = s.restart_lines = 0;
  PSFSrestart(s, restart);
  if (s.restart_particles != 0 || s.restart_lines != 0) {
    out(io, "Restarting simulation from dump file; no. of particles and file lines already "
        "read in previous simulation:");
    io.write(kStdout, "(2(1X,I0))", {static_cast<long long>(s.restart_particles),
                                     static_cast<long long>(s.restart_lines)});
  }
  std::int64_t sum = 0;
  do {
    if (!getpar(s, io)) {
      if (s.restart_particles > 0 && s.particles_read == s.restart_particles)
        psf_file_used_up(s, io, "PSFinisrc");
      sections::fatal_report(
          io, {"PSFinisrc:ERROR: PSF end-of-file  reached, not enough particles to initialize."});
    }
    sum += s.pending.DeltaN;
  } while (s.particles_read <= s.restart_particles);
  if (N + 0.5 > static_cast<double>(sum)) inconsistency(s, io, sum, N);
}

// At the end of an IAEA file the history count becomes the header's
// ORIG_HISTORIES, which also counts the histories after the last record
// that left no particle. A header that counts fewer than the N histories
// delivered would scale every result up: N is kept and the header named.
void iaea_end_histories(const PsfSourceState& s, platform::Io& io, double& N) {
  const double orig = static_cast<double>(s.ORIG_HISTORIES);
  if (orig >= N) {
    N = orig;
    return;
  }
  // N is a whole count; converted within the 64-bit range only.
  const long long delivered = N < 9.0e18 ? static_cast<long long>(N) : LLONG_MAX;
  io.write(kStdout, "(A,A,A,I0,A,I0,A,I0,A)",
           {"PSFsource:WARNING: the header of IAEA PSF ", s.name, " declares ",
            static_cast<long long>(s.ORIG_HISTORIES), " primary histories, fewer than the ", delivered,
            " delivered; the history count stays at ", delivered, "."});
}

// The maximum energy (eV) that the section's line declares for an IAEA
// pair: its first value when that is a number above 0, else 0. The line
// may hold anything else: for these pairs it was long read and not used.
double declared_energy(const std::string& line) {
  double e = 0.0;
  const platform::InArg args[] = {e};
  const platform::ListReadResult r = platform::read_list(line, args);
  return !r.error && r.items >= 1 ? psf_declared_emax(e) : 0.0;
}

// The refusal of a history whose pending particle would overfill the
// secondary stack (the particles before it of the same history on it,
// `first` the number of the history's first particle): the stack would
// drop particles of the history. An IAEA pair without incremental history
// numbers whose history began at its first record is told why: none of
// its records so far marks a new history.
[[noreturn]] void history_too_long(const PsfSourceState& s, platform::Io& io, std::int64_t first) {
  std::string where = "particle no. " + std::to_string(s.particles_read);
  if (!s.iaea) where += " (line " + std::to_string(s.lines_read) + ")";
  if (s.split > 1) where += ", split into " + std::to_string(s.split) + " copies,";
  const std::string what =
      "PSFsource:ERROR: the history that starts at particle no. " + std::to_string(first) +
      " of PSF " + s.file + " does not fit the secondary stack: its " + where +
      " would put more than NMS = " + std::to_string(engine::NMS) + " particles on it.";
  if (s.iaea && !s.increments_known && first == 1) {
    sections::fatal_report(
        io, {what,
             "  The PSF holds no incremental history numbers, and no record after the first, "
             "up to no. " +
                 std::to_string(s.particles_read) +
                 ", marks a new history (by a negative energy): all its records so far form "
                 "one history."});
  }
  sections::fatal_report(io, {what});
}

}  // namespace

// ---- Checks of every particle read ------------------------------------------

std::string psf_weight_rule() {
  return "(negative, above " + platform::list_real(kPsfMaxWeight) + " or not a number)";
}

double psf_emax_with_positrons(double stated, bool positrons, double positron_max) {
  if (!positrons) return stated;
  const double kinetic = positron_max > 0.0 ? positron_max : stated;
  return std::max(stated, kinetic + engine::TWOMEC2);
}

void psf_emax_from_file_notice(platform::Io& io, std::string_view lead, std::string_view file) {
  out(io, std::string(lead) + "No Emax declared in input file: taking Emax from the records of " +
              std::string(file) + " and continuing.");
}

void psf_energy_refused(const PsfSourceState& s, platform::Io& io, std::string_view routine) {
  const PsfParticle& q = s.pending;
  const auto eV = [](double e) { return platform::format("(ES11.5)", {e}) + " eV"; };
  const double needed = psf_energy_needed(q.KPAR, q.E);
  std::string what = std::string(routine) + ":ERROR: particle no. " +
                     std::to_string(s.particles_read);
  if (!s.iaea) what += " (line " + std::to_string(s.lines_read) + ")";
  what += " of PSF " + s.file + " has energy " + eV(q.E);
  if (q.KPAR == 3) what += " (" + eV(needed) + " with the 2 mc^2 of its annihilation in flight)";
  what += ", above the maximum energy in use, " + eV(s.emax) + " (the physics tables reach " +
          platform::list_real(kTableReach) + " times it).";
  std::string remedy;
  switch (s.emax_from) {
    case PsfEmaxFrom::declared:
      remedy =
          "  Run the PSF validation pass (validation 1), which takes the maximum from the file, "
          "or declare a maximum energy of at least " +
          eV(needed) + " (0: taken from the file).";
      break;
    case PsfEmaxFrom::header:
      remedy =
          "  The maximum is the IAEA header's: run the PSF validation pass (validation 1), which "
          "takes the maximum from the records.";
      break;
    case PsfEmaxFrom::file:
      remedy = "  The PSF has changed since its maximum energy was taken from it.";
      break;
  }
  sections::fatal_report(io, {what, remedy});
}

void psf_file_used_up(const PsfSourceState& s, platform::Io& io, std::string_view routine) {
  sections::fatal_report(io,
                         {std::string(routine) + ":ERROR: the previous run read the whole PSF " +
                          s.file + ": it holds " + std::to_string(s.particles_read) +
                          " particles, and the dump file counts them all read; none is left "
                          "to continue with."});
}

PsfFault psf_fault(const PsfParticle& q, double e) {
  if (q.KPAR < 1 || q.KPAR > 3) return PsfFault::kind;
  // Written so that an energy that is not a number is refused too.
  if (!(e >= 0.0 && e <= 1.0e9)) return PsfFault::energy;
  if (!finite3(q.U, q.V, q.W)) return PsfFault::direction;
  if (is_null_direction(q.U, q.V, q.W)) return PsfFault::null_direction;
  if (!finite3(q.X, q.Y, q.Z)) return PsfFault::position;
  // Written so that a weight that is not a number is refused too.
  if (!(q.WGHT >= 0.0 && q.WGHT <= kPsfMaxWeight)) return PsfFault::weight;
  if (q.DeltaN < 0) return PsfFault::history;
  return PsfFault::none;
}

// ---- Text file ------------------------------------------------------------

void checkFormat(PsfSourceState& s, platform::Io& io, const std::string& name) {
  const int ch = open_existing(io, name, "checkFormat:ERROR: cannot open the PSF");
  std::string first;
  if (!io.read_record(ch, first, kPsfLine)) {
    io.release(ch);
    sections::fatal_report(io, {"ckeckFormat:ERROR: unable to read first PSF line."});
  }
  io.release(ch);
  first = trim_right(first);
  if (first == kPsfHeader2008) {
    s.layout2008 = true;
    return;
  }
  if (first == kPsfHeaderPre2008) {
    s.layout2008 = false;
    out(io, "");
    out(io, "********************");
    out(io, "checkFormat:WARNING: header for 2008-compliant format not found;");
    out(io, "  assuming pre-2008 data format, which consists of:");
    out(io, "  KPAR:E:X:Y:Z:U:V:W:WGHT:ILB(5):DeltaN");
    out(io, "********************");
    out(io, "");
    return;
  }
  sections::fatal_report(io, {"", "checkFormat:ERROR: unable to identify PSF format;",
                              "  expecting one of these two headers in first line of PSF:",
                              kPsfHeader2008, kPsfHeaderPre2008,
                              "  (for 2008 and 2006 formats, respectively) but neither was found."});
}

bool getpar(PsfSourceState& s, platform::Io& io) {
  std::string rec;
  for (;;) {
    if (!io.read_record(s.channel, rec, kPsfLine)) return false;
    ++s.lines_read;
    if (is_particle_line(rec)) break;
  }
  ++s.particles_read;
  if (!read_psf_particle(rec, s.layout2008, s.pending)) {
    sections::fatal_report(io, {"getpar:ERROR: invalid or missing datum in PSF line:",
                                platform::format("(I0)", {static_cast<long long>(s.lines_read)}),
                                "  line contents:", rec});
  }
  check_text_particle(s, io);
  psf_check_energy(s, io, "getpar");
  return true;
}

// ---- Section reader -------------------------------------------------------

void PSFinisrc(sections::SectionInput& in, PsfSourceState& s, PhspLibrary& lib,
               RestartFile* restart, double N, bool& active, double& emax) {
  platform::Io& io = in.io;
  s = PsfSourceState{};
  sections::section_open(io);
  sections::header_step(in, "PSFinisrc", kHeader);

  in.next();
  sections::name_step(in.line);
  const std::string word = sections::first_word(in.line);
  if (word == "OFF") {
    active = false;
    out(io, ">>>> Source Phase Space File is OFF >>>>");
    std::string rec;
    for (;;) {
      if (!io.read_record(kStdin, rec, sections::kSectionRecord)) {
        sections::fatal_report(io, {"PSFinisrc:ERROR: Unable to find End-Of-Section mark: " +
                                    std::string(kEndMark)});
      }
      if (rec.find(kEndMark) != std::string::npos) {
        in.line = rec;
        return;
      }
    }
  }
  if (word != "ON") {
    sections::fatal_report(io, {"PSFinisrc:ERROR: expecting to find ON or OFF", "found instead:",
                                in.line});
  }
  active = true;
  s.on = true;

  int format = 0;
  in.read_values({format});
  if (format == 0) {
    out(io, "PSF format: standard Vorlane in ASCII.");
    s.iaea = false;
    s.increments_known = true;
  } else if (format == 1) {
    out(io, "PSF format: IAEA, in binary.");
    s.iaea = true;
    s.increments_known = false;
  } else {
    sections::fatal_report(io, {"PSFinisrc:ERROR: PSF format must be 0 or 1."});
  }

  out(io, "PSF filename:");
  in.next();
  sections::name_step(in.line);
  const std::string name = sections::first_word(in.line);
  s.name = name;
  out(io, " " + in.line);

  out(io, "Splitting factor:");
  in.read_values({s.split});
  io.write(kStdout, "(1X,I0)", {s.split});
  if (s.split < 1) sections::fatal_report(io, {"PSFinisrc:ERROR: split < 1"});
  engine::check_fits_stack(io, "PSFinisrc:ERROR: splitting factor ", s.split);

  out(io, "Euler angles (deg) to rotate position and direction vectors:");
  double omega = 0.0, theta = 0.0, phi = 0.0;
  in.read_values({omega, theta, phi});
  io.write(kStdout, "(3(1X,ES12.5))", {omega, theta, phi});
  euler_rotation(omega * kDegToRad, theta * kDegToRad, phi * kDegToRad, s.R);

  out(io, "Cartesian components of position shift (cm):");
  in.read_values({s.shift[1], s.shift[2], s.shift[3]});
  io.write(kStdout, "(3(1X,ES12.5))", {s.shift[1], s.shift[2], s.shift[3]});

  int validate = 0;
  in.read_values({validate});

  if (s.iaea) {
    // The maximum-energy line, used only where the header gives none.
    in.next();
    IAEAiniread(s, lib, io, restart, N, name, validate, declared_energy(in.line), emax);
  } else {
    checkFormat(s, io, name);
    s.file = platform::normalize_path(name);
    if (validate == 1) {
      s.emax = validate_text(s, io, name);
      in.next();  // the maximum-energy line, replaced by the file's own
    } else {
      out(io, "User opted not to pre-validate the PSF.");
      double declared = 0.0;
      in.read_values({declared});
      if (psf_declared_emax(declared) > 0.0) {
        out(io, "Max energy (eV) taken from input file:");
        io.write(kStdout, "(1X,ES12.5)", {declared});
        s.emax = declared;
        s.emax_from = PsfEmaxFrom::declared;
      } else {
        psf_emax_from_file_notice(io, "PSFinisrc:WARNING: ", s.file);
        s.emax = scan_text(s, io, name);
        out(io, "Maximum energy in PSF (eV):");
        io.write(kStdout, "(1X,ES12.5)", {s.emax});
      }
    }
    emax = s.emax;
    prepare_text(s, io, restart, N, name);
  }

  sections::endmark_step(in, "PSFinisrc", kEndMark);
  out(io, ">>>> PSF source initialization finished >>>>");
}

// ---- Delivery -------------------------------------------------------------

void PSFsource(PsfSourceState& s, PhspLibrary& lib, const TransportView& run,
               const GeometryView& geo, GeostepCall geostep, double& N,
               double& requested_histories) {
  platform::Io& io = run.io;
  if (!s.on || s.exhausted) return;
  if (s.increments_known) {
    N = N + s.pending.DeltaN - 1;
  } else {
    const double fraction = static_cast<double>(s.ORIG_HISTORIES) *
                            static_cast<double>(s.particles_read) / static_cast<double>(s.PARTICLES);
    N = std::max(1.0, std::round(fraction));  // std::round: halves away from zero
  }
  run.tally(TallyMode::PSFHIST, N);

  engine::ParticleState& p = run.p;
  const std::int64_t first = s.particles_read;  // the history's first particle
  for (;;) {
    if (run.stack.count > engine::NMS - s.split) history_too_long(s, io, first);
    const PsfParticle& q = s.pending;
    p.KPAR = q.KPAR;
    p.E = q.E;
    p.WGHT = q.WGHT / s.split;
    p.ILB = q.ILB;
    // Negative: the voxel dose hook locates the particle when it is popped.
    p.ILB[1] = -q.ILB[1];
    const auto& R = s.R;
    p.X = R[1][1] * q.X + R[1][2] * q.Y + R[1][3] * q.Z + s.shift[1];
    p.Y = R[2][1] * q.X + R[2][2] * q.Y + R[2][3] * q.Z + s.shift[2];
    p.Z = R[3][1] * q.X + R[3][2] * q.Y + R[3][3] * q.Z + s.shift[3];
    turned_direction(s, p);
    p.POLSW = 0;

    if (geo.track != nullptr) {
      geometry::geolocate(*geo.track, geo.vox, p);
    } else {
      p.MAT = 0;  // no geometry: nothing to locate in
    }
    if (p.MAT == 0) {
      double DSEF = 0.0;
      int NCROSS = 0;
      geostep(1.0e30, DSEF, NCROSS);
      run.tally(TallyMode::SRCMOVED, DSEF);
    }
    for (int i = 0; i < s.split; ++i) {
      engine::STORES(run.stack, p, io,
                     {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.WGHT, p.KPAR, p.ILB, 0});
    }
    run.tally(TallyMode::SRCSTORED, s.split * p.E);

    s.particles_at_start = s.particles_read;
    s.lines_at_start = s.lines_read;
    const bool more = s.iaea ? getparIAEA(s, lib, io) : getpar(s, io);
    if (!more) {
      if (s.iaea) iaea_end_histories(s, io, N);
      requested_histories = 0.0;
      s.exhausted = true;
      out(io, "");
      out(io, "PSFsource: PSF exhausted, simulation stopped forcefully");
      return;
    }
    if (s.pending.DeltaN != 0) return;
  }
}

// ---- Dump and restart -----------------------------------------------------

void PSFSrestart(PsfSourceState& s, RestartFile* restart) {
  if (!restart) return;
  DumpBlock b(*restart);
  PSFSblock(s, b);
}

void PSFSfiles(const PsfSourceState& s, RunFiles& files) {
  if (!s.on) return;
  const std::string section = "SOURCE PHASE SPACE FILE";
  if (s.iaea) {
    files.iaea_pair("the phase-space-file source's", section, s.name, false);
  } else {
    files.read("the phase-space-file source's file", section, s.name);
  }
}

void PSFSblock(PsfSourceState& s, DumpBlock& b) {
  std::int64_t particles = s.particles_at_start, lines = s.lines_at_start;
  b.i64(particles);
  b.i64(lines);
  if (b.reading()) {
    s.restart_particles = particles;
    s.restart_lines = lines;
  }
}

void PSFSreport(PsfSourceState& s, PhspLibrary& lib, const ReportView& r, bool final) {
  if (final && s.iaea && s.source_id >= 0) {
    int result = 0;
    phasespace::phsp_release_source(lib.table, s.source_id, result);
    lib.streams.flush();
    s.source_id = -1;
    if (result < 0) out(r.io, "PSFSreport:ERROR: unable to close PSF.");
  }
}

}  // namespace driver
