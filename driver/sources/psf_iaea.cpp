// IAEA input of the phase-space-file source: the preparation of an IAEA
// file pair (header report, optional validation, maximum energy, restart
// skip, first particle read ahead) and the reading of one record into the
// source's pending particle, through the run's phase-space table.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "driver/sources/psfsource.h"
#include "engine/particle.h"
#include "platform/format.h"
#include "platform/stop.h"

namespace driver {

namespace {

using platform::kStdout;

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

[[noreturn]] void fail(platform::Io& io, std::string_view line) {
  sections::fatal_report(io, {line});
}

// The name field the library takes: the name, a NUL, blanks to 81
// characters (the library cuts it at the NUL, reads backslashes as slashes
// and adds the extensions).
std::string name_field(const std::string& name) {
  std::string field = name;
  field.push_back('\0');
  if (field.size() < 81) field.resize(81, ' ');
  return field;
}

void open_source(PsfSourceState& s, PhspLibrary& lib, platform::Io& io, const std::string& field) {
  int result = 0;
  phasespace::phsp_open_source(lib.table, s.source_id, field, phasespace::PHSP_READ, result);
  lib.streams.flush();
  if (result < 0) fail(io, "IAEAiniread:ERROR: unable to open PSF.");
}

void close_source(PsfSourceState& s, PhspLibrary& lib, platform::Io& io) {
  int result = 0;
  phasespace::phsp_release_source(lib.table, s.source_id, result);
  lib.streams.flush();
  s.source_id = -1;
  if (result < 0) fail(io, "IAEAiniread:ERROR: unable to close PSF.");
}

phasespace::phsp_file_facts file_facts(const PsfSourceState& s, PhspLibrary& lib) {
  phasespace::phsp_file_facts facts;
  int result = 0;
  phasespace::phsp_get_file_facts(lib.table, s.source_id, facts, result);
  return facts;
}

// The header's file and the three numbers its CHECKSUM should agree with:
// "header F: CHECKSUM c, RECORD_LENGTH l x PARTICLES p = l*p" (the product
// left out where it would overflow).
std::string header_sizes(const PsfSourceState& s, PhspLibrary& lib,
                         const phasespace::phsp_file_facts& f) {
  std::string header, records;
  phasespace::phsp_file_names(lib.table, s.source_id, header, records);
  std::string text = "  header " + header + ": CHECKSUM " + std::to_string(f.checksum) +
                     ", RECORD_LENGTH " + std::to_string(f.record_length) + " x PARTICLES " +
                     std::to_string(f.particles);
  if (f.record_length > 0 && f.particles >= 0 &&
      f.particles <= std::numeric_limits<std::int64_t>::max() / f.record_length) {
    text += " = " + std::to_string(f.particles * f.record_length);
  }
  return text;
}

// The record file and its size: "F: n bytes" (or "size unknown").
std::string record_file_size(const PsfSourceState& s, PhspLibrary& lib,
                             const phasespace::phsp_file_facts& f) {
  std::string header, records;
  phasespace::phsp_file_names(lib.table, s.source_id, header, records);
  return records + ": " +
         (f.file_bytes >= 0 ? std::to_string(f.file_bytes) + " bytes"
                            : std::string("size unknown"));
}

// Why a record could not be read, to follow the message's particle number:
// " from F: " and, when the record file ended, after how many of the
// header's records and its sizes; else a read error.
std::string read_failure(const PsfSourceState& s, PhspLibrary& lib) {
  const phasespace::phsp_file_facts f = file_facts(s, lib);
  std::string header, records;
  phasespace::phsp_file_names(lib.table, s.source_id, header, records);
  std::string why = " from " + records + ": ";
  if (f.at_end && f.file_bytes >= 0 && f.record_length > 0) {
    why += "end of file after " + std::to_string(f.file_bytes / f.record_length) + " of " +
           std::to_string(f.particles) + " records (the file holds " +
           std::to_string(f.file_bytes) + " bytes, records of " + std::to_string(f.record_length) +
           " bytes)";
  } else if (f.at_end) {
    why += "end of file";
  } else {
    why += "read error";
  }
  return why;
}

// Header counts, constants and extra variables, with their report.
void read_header(PsfSourceState& s, PhspLibrary& lib, platform::Io& io) {
  phasespace::phsp_source_table& t = lib.table;
  phasespace::phsp_count_particles(t, s.source_id, -1, s.PARTICLES);
  if (s.PARTICLES < 0) fail(io, "IAEAiniread:ERROR: Unable to get the total number of particles.");
  phasespace::phsp_get_orig_histories(t, s.source_id, s.ORIG_HISTORIES);
  if (s.ORIG_HISTORIES < 0) fail(io, "IAEAiniread:ERROR: Unable to get the total number of histories.");

  bool any = false;
  for (int i = 0; i < 7; ++i) {
    float value = 0.0f;
    int result = 0;
    phasespace::phsp_get_constant(t, s.source_id, i, value, result);
    if (result == -1) fail(io, "IAEAiniread:ERROR: Unable to get constant variables.");
    if (result == -2) fail(io, "IAEAiniread:ERROR: Variable constant index out of range.");
    s.is_constant[i] = result == 0;
    if (s.is_constant[i]) {
      s.constant_value[i] = value;
      any = true;
    }
  }
  if (!any) {
    out(io, "  PSF does not contain constant variables.");
  } else {
    out(io, "  Variables stored as a constant:");
    static constexpr const char* kLabel[7] = {"    x = ", "    y = ", "    z = ",     "    u = ",
                                              "    v = ", "    w = ", "    weight = "};
    for (int i = 0; i < 7; ++i) {
      if (!s.is_constant[i]) continue;
      if (i < 3) {
        io.write(kStdout, "(2X,A,ES12.5,A)", {kLabel[i], s.constant_value[i], " cm"});
      } else {
        io.write(kStdout, "(2X,A,ES12.5)", {kLabel[i], s.constant_value[i]});
      }
    }
  }

  int n_float = 0, n_long = 0;
  phasespace::phsp_get_extra_counts(t, s.source_id, n_float, n_long);
  io.write(kStdout, "(A,I0)", {"  No. of extra integers stored: ", n_long});
  io.write(kStdout, "(A,I0)", {"  No. of extra reals stored: ", n_float});
  if (n_long > 10 || n_float > 10) {
    fail(io, platform::format("(A,I0,A)", {"IAEAiniread:ERROR: More than ", 10,
                                           " extra int or real variables in PSF; increase array dims "
                                           "or notify authors."}));
  }

  int result = 0;
  std::array<int, phasespace::NUM_EXTRA_LONG> long_kinds{};
  std::array<int, phasespace::NUM_EXTRA_FLOAT> float_kinds{};
  phasespace::phsp_get_extra_kinds(t, s.source_id, result, long_kinds, float_kinds);
  lib.streams.flush();
  static constexpr const char* kFloatText[4] = {
      "  PSF contains user-defined real variable.", "  PSF contains EGSs XLAST variable.",
      "  PSF contains EGSs YLAST variable.", "  PSF contains EGSs ZLAST variable."};
  for (int i = 0; i < n_float; ++i) {
    const int k = float_kinds[i];
    out(io, k >= 0 && k <= 3 ? kFloatText[k] : "  PSF contains unidentified variable type.");
  }
  static constexpr const char* kLongText[8] = {
      "  PSF contains user-defined int variable.",   "  PSF contains incremental history number.",
      "  PSF contains EGSs variable LATCH.",         "  PSF contains MERIDANTs variable ILB(5).",
      "  PSF contains MERIDANTs variable ILB(4).",   "  PSF contains MERIDANTs variable ILB(3).",
      "  PSF contains MERIDANTs variable ILB(2).",   "  PSF contains MERIDANTs variable ILB(1)."};
  s.kind_present.fill(false);
  s.kind_position.fill(0);
  for (int i = 0; i < n_long; ++i) {
    const int k = long_kinds[i];
    if (k < 0 || k > 7) {
      out(io, "  PSF contains unidentified int variable.");
      continue;
    }
    out(io, kLongText[k]);
    if (k >= 1) {  // a later extra long of the same kind replaces the earlier one
      s.kind_present[k] = true;
      s.kind_position[k] = i;
    }
  }
  s.increments_known = s.kind_present[1];
}

// Stops the run on the pending particle's first fault (psf_fault), a
// positron's energy taken with 2 mc^2 added, with the particle number.
void check_iaea_particle(const PsfSourceState& s, platform::Io& io) {
  const PsfParticle& q = s.pending;
  std::string lead;
  switch (psf_fault(q, psf_energy_needed(q.KPAR, q.E))) {
    case PsfFault::none: return;
    case PsfFault::kind: fail(io, "IAEAiniread:internalERROR: invalid KPAR.");
    case PsfFault::energy: lead = "IAEAiniread:ERROR: energy out of range found in particle no.: "; break;
    case PsfFault::direction: lead = "IAEAiniread:ERROR: invalid direction vector found in particle no.: "; break;
    case PsfFault::null_direction: lead = "IAEAiniread:ERROR: null direction vector found in particle no.: "; break;
    case PsfFault::position: lead = "IAEAiniread:ERROR: invalid position found in particle no.: "; break;
    case PsfFault::weight:
      lead = "IAEAiniread:ERROR: invalid weight " + psf_weight_rule() + " found in particle no.: ";
      break;
    case PsfFault::history:
      lead = "IAEAiniread:ERROR: negative incremental history no. found in particle no.: ";
      break;
  }
  fail(io, platform::format("(A,I0)", {lead, static_cast<long long>(s.particles_read)}));
}

// What one pass over the records finds: every record read with
// getparIAEA (which stops the run at a faulty one), from the source's
// current position to the last of the header's PARTICLES.
struct RecordScan {
  long long n[4] = {0, 0, 0, 0};  // records per KPAR
  long long sum = 0;               // of DeltaN
  double emax = 0.0;               // the largest energy, a positron's with 2 mc^2 added
};

RecordScan scan_records(PsfSourceState& s, PhspLibrary& lib, platform::Io& io) {
  RecordScan r;
  while (getparIAEA(s, lib, io)) {
    const PsfParticle& q = s.pending;
    ++r.n[q.KPAR];
    r.emax = std::max(r.emax, psf_energy_needed(q.KPAR, q.E));
    r.sum += q.DeltaN;
  }
  return r;
}

// Reads every record once, checks it and reports the statistics; returns
// the largest energy considered (a positron's with 2 mc^2 added).
double validate_iaea(PsfSourceState& s, PhspLibrary& lib, platform::Io& io) {
  out(io, "Starting PSF validation...");
  int result = 0;
  phasespace::phsp_check_size(lib.table, s.source_id, result);
  lib.streams.flush();
  const phasespace::phsp_file_facts facts = file_facts(s, lib);
  switch (result) {
    case -1: fail(io, "IAEAiniread:ERROR: Unable to check file size and byte order of the PSF.");
    case -2: fail(io, "IAEAiniread:ERROR: The function fseek fails.");
    case -3:
      sections::fatal_report(io,
                             {"IAEAiniread:ERROR: File size of " + record_file_size(s, lib, facts),
                              "inconsistent with header checksum.", header_sizes(s, lib, facts)});
    case -4: fail(io, "IAEAiniread:ERROR: There is a byte order mismatch.");
    case -5:
      sections::fatal_report(io,
                             {"IAEAiniread:ERROR: There is a file size and byte order mismatch.",
                              "  " + record_file_size(s, lib, facts), header_sizes(s, lib, facts)});
    default:
      if (result < 0) fail(io, "IAEAiniread:ERROR: Unidentified error code.");
  }
  // CHECKSUM is RECORD_LENGTH x PARTICLES. A header that breaks this
  // cannot say which of its counts is right: a record file of CHECKSUM
  // bytes but more than PARTICLES records would pass the size check and
  // lose its last records without a word.
  if (facts.file_type == 0 && (facts.record_length <= 0 || facts.particles < 0 ||
                               facts.particles > facts.checksum / facts.record_length ||
                               facts.particles * facts.record_length != facts.checksum)) {
    sections::fatal_report(io,
                           {"IAEAiniread:ERROR: Header checksum inconsistent with record length x "
                            "particles.",
                            header_sizes(s, lib, facts)});
  }
  const RecordScan scan = scan_records(s, lib, io);
  const long long* n = scan.n;
  const long long total = n[1] + n[2] + n[3];
  out(io, "Validation of PSF in IAEA format finished.");
  out(io, "PSF statistics:");
  const char* labels[6] = {"  No. electrons:", "  No. photons:", "  No. positrons:",
                           "  No. particles, total:", "  No. particles declared in header:",
                           "  No. primary histories declared in header:"};
  const long long values[6] = {n[1], n[2], n[3], total, static_cast<long long>(s.PARTICLES),
                               static_cast<long long>(s.ORIG_HISTORIES)};
  for (int i = 0; i < 6; ++i) {
    out(io, labels[i]);
    io.write(kStdout, "(3X,I0)", {values[i]});
  }
  if (total != s.PARTICLES) {
    fail(io, "IAEAiniread:ERROR: No. of particles inferred from PSF differs from that stated in header "
         "file.");
  }
  if (scan.sum > s.ORIG_HISTORIES) {
    fail(io, "IAEAiniread:ERROR: No. of histories inferred from PSF is greater than that stated in "
         "header file.");
  }
  return scan.emax;
}

// Without the validation pass (which refuses such a pair): a record file
// that holds more whole records than the header's PARTICLES, as a run
// killed between two updates of its header leaves it, is read up to
// PARTICLES, as the header says; a warning gives both counts and the files.
void warn_records_beyond_header(const PsfSourceState& s, PhspLibrary& lib, platform::Io& io) {
  const phasespace::phsp_file_facts f = file_facts(s, lib);
  if (f.file_type != 0 || f.file_bytes < 0 || f.record_length <= 0) return;
  const std::int64_t whole = f.file_bytes / f.record_length;
  if (whole <= f.particles) return;
  std::string header, records;
  phasespace::phsp_file_names(lib.table, s.source_id, header, records);
  out(io, "IAEAiniread:WARNING: header file " + header + " counts " + std::to_string(f.particles) +
              " particles, its record file " + records + " holds " + std::to_string(whole) +
              " records.");
  out(io, "  Reading the " + std::to_string(f.particles) +
              " particles the header counts and continuing.");
}

// A maximum energy `stated` (eV) taken from the header or declared,
// raised for the positrons the header counts (psf_emax_with_positrons;
// positron_max: the header's largest positron energy, eV, 0 when it gives
// none). When that raises it, the maximum in use and why, on the console.
double with_positrons(const PsfSourceState& s, PhspLibrary& lib, platform::Io& io, double stated,
                      double positron_max) {
  std::int64_t positrons = 0;
  phasespace::phsp_count_particles(lib.table, s.source_id, 3, positrons);
  const double emax = psf_emax_with_positrons(stated, positrons > 0, positron_max);
  if (emax > stated) {
    const std::string known =
        positron_max > 0.0 ? " (up to " + platform::format("(ES11.5)", {positron_max}) + " eV)"
                           : std::string();
    out(io,
        "Maximum energy in use (eV), with 2 mc^2 for the annihilation in flight of the header's "
        "positrons" +
            known + ":");
    io.write(kStdout, "(1X,ES12.5)", {emax});
  }
  return emax;
}

// The maximum energy of a pair whose header gives none (phsp_max_energy 0:
// the optional STATISTICAL_INFORMATION_PARTICLES block is missing, or
// gives no energy above 0) when no validation pass read the records: the
// energy the input declares (`declared`, eV, when above 0; raised for the
// positrons the header counts), else the records' largest from one pass
// over them, as the validation pass takes it. A warning names the header
// and the missing block and says which was taken; then the energy's line.
// Returns it (eV) and sets s.emax_from.
double emax_without_header(PsfSourceState& s, PhspLibrary& lib, platform::Io& io, double declared) {
  const phasespace::phsp_file_facts f = file_facts(s, lib);
  std::string header, records;
  phasespace::phsp_file_names(lib.table, s.source_id, header, records);
  out(io, f.particle_statistics
              ? "IAEAiniread:WARNING: STATISTICAL_INFORMATION_PARTICLES block of header file " + header +
                    " gives no max energy above 0."
              : "IAEAiniread:WARNING: header file " + header +
                    " has no STATISTICAL_INFORMATION_PARTICLES block: no max energy reported by IAEA "
                    "routines.");
  if (declared > 0.0) {
    out(io, "  Taking Emax declared in input file and continuing.");
    out(io, "Max energy (eV) taken from input file:");
    io.write(kStdout, "(1X,ES12.5)", {declared});
    s.emax_from = PsfEmaxFrom::declared;
    return with_positrons(s, lib, io, declared, 0.0);
  }
  psf_emax_from_file_notice(io, "  ", records);
  s.emax_from = PsfEmaxFrom::file;
  const double emax = scan_records(s, lib, io).emax;
  out(io, "Maximum energy in PSF (eV):");
  io.write(kStdout, "(1X,ES12.5)", {emax});
  return emax;
}

}  // namespace

void IAEAiniread(PsfSourceState& s, PhspLibrary& lib, platform::Io& io, RestartFile* restart,
                 double N, const std::string& name, int validate, double declared_emax,
                 double& emax) {
  const std::string field = name_field(name);
  out(io, "Initializing PSF in IAEA format.");
  open_source(s, lib, io, field);
  s.particles_read = s.lines_read = 0;
  std::string header_file;
  phasespace::phsp_file_names(lib.table, s.source_id, header_file, s.file);
  read_header(s, lib, io);

  double file_max = 0.0;
  if (validate == 1) {
    file_max = validate_iaea(s, lib, io);
  } else {
    out(io, "User opted not to pre-validate IAEA PSF.");
    warn_records_beyond_header(s, lib, io);
  }

  float lib_max = 0.0f;
  phasespace::phsp_max_energy(lib.table, s.source_id, lib_max);
  lib.streams.flush();
  if (lib_max < 0.0f) fail(io, "IAEAiniread:ERROR: Unable to get maximum energy.");
  emax = static_cast<double>(lib_max) * 1.0e6;
  if (validate != 1 && lib_max == 0.0f) {
    emax = emax_without_header(s, lib, io, declared_emax);
  } else {
    // Validated: every record lies within the larger of the two.
    s.emax_from = validate == 1 ? PsfEmaxFrom::file : PsfEmaxFrom::header;
    if (file_max > emax) {
      out(io, "IAEAiniread:WARNING: Max energy reported by IAEA routines is less than max value in PSF.");
      out(io, "  Emax_IAEA : Emax_PSF (eV):");
      io.write(kStdout, "(2(1X,ES12.5))", {emax, file_max});
      out(io, "  Taking Emax directly from PSF and continuing.");
      emax = file_max;
    }
    out(io, "Maximum energy in PSF (eV):");
    io.write(kStdout, "(1X,ES12.5)", {emax});
    if (validate != 1) {
      float positron_max = 0.0f;
      phasespace::phsp_type_max_energy(lib.table, s.source_id, 3, positron_max);
      emax = with_positrons(s, lib, io, emax,
                            std::max(0.0, static_cast<double>(positron_max) * 1.0e6));
    }
  }
  s.emax = emax;

  close_source(s, lib, io);
  open_source(s, lib, io, field);
  s.particles_read = s.lines_read = 0;
  s.particles_at_start = s.lines_at_start = 0;
  s.restart_particles = s.restart_lines = 0;
  PSFSrestart(s, restart);
  if (s.restart_particles != 0 || s.restart_lines != 0) {
    out(io, "Restarting simulation from dump file; no. of particles already read in previous "
        "simulation:");
    io.write(kStdout, "(1X,I0)", {static_cast<long long>(s.restart_particles)});
  }
  std::int64_t sum = 0;
  do {
    if (!getparIAEA(s, lib, io)) {
      if (s.restart_particles > 0 && s.particles_read == s.restart_particles)
        psf_file_used_up(s, io, "IAEAiniread");
      fail(io, "IAEAiniread:ERROR: PSF end-of-file reached, not enough particles to initialize.");
    }
    sum += s.pending.DeltaN;
  } while (s.particles_read <= s.restart_particles);
  if (s.increments_known && N + 0.5 > static_cast<double>(sum)) {
    out(io, "IAEAiniread:ERROR: Inconsistency found in PSF incremental history no.");
    out(io, "  Current particle no.:");
    io.write(kStdout, "(1X,I0)", {static_cast<long long>(s.particles_read)});
    out(io, "  Current history no. N according to sum(DeltaN) and last N simulated according to "
        "dump file:");
    io.write(kStdout, "(1X,I0,1X,F18.0)", {static_cast<long long>(sum), N + 0.1});
    out(io, "  (the former should be larger than the latter)");
    platform::stop_silent();
  }
  out(io, "IAEAiniread: Initialization finished.");
}

bool getparIAEA(PsfSourceState& s, PhspLibrary& lib, platform::Io& io) {
  if (s.particles_read >= s.PARTICLES) return false;
  int mark = 0, type = 0;
  float E = 0.0f, weight = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f, u = 0.0f, vv = 0.0f, w = 0.0f;
  phasespace::phsp_read_next(lib.table, s.source_id, mark, type, E, weight, x, y, z, u, vv, w,
                             s.extra_floats, s.extra_longs);
  lib.streams.flush();
  ++s.lines_read;
  ++s.particles_read;
  const long long number = s.particles_read;
  if (mark == -1) {
    fail(io,
         platform::format("(A,I0)", {"getparIAEA:ERROR: unable to read particle no.: ", number}) +
             read_failure(s, lib));
  }
  if (mark == -2) {
    fail(io,
         platform::format("(A,I0)",
                          {"getparIAEA:ERROR: EOF reached when attempting to read particle no.: ",
                           number}) +
             read_failure(s, lib));
  }
  if (mark < 0) {
    fail(io, platform::format(
                 "(A,I0)", {"getparIAEA:ERROR: undefined error while attempting to read particle no.: ", number}));
  }
  PsfParticle& q = s.pending;
  switch (type) {
    case 1: q.KPAR = 2; break;
    case 2: q.KPAR = 1; break;
    case 3: q.KPAR = 3; break;
    default:
      fail(io, platform::format("(A,I0,A,I0)",
                                {"getparIAEA:ERROR: Invalid KPAR: ", type, " found at particle no.: ", number}));
  }
  const float e_ev = E * 1.0e6f;  // the product in 32-bit reals
  q.E = e_ev;
  q.X = x;
  q.Y = y;
  q.Z = z;
  q.U = u;
  q.V = vv;
  q.W = w;
  q.WGHT = weight;
  auto extra = [&](int kind, int absent) {
    return s.kind_present[kind] ? s.extra_longs[s.kind_position[kind]] : absent;
  };
  q.ILB[1] = extra(7, 1);
  q.ILB[2] = extra(6, 0);
  q.ILB[3] = extra(5, 0);
  q.ILB[4] = extra(4, 0);
  q.ILB[5] = extra(3, 0);
  q.DeltaN = s.kind_present[1] ? s.extra_longs[s.kind_position[1]] : (mark >= 1 ? 1 : 0);
  check_iaea_particle(s, io);
  psf_check_energy(s, io, "getparIAEA");
  return true;
}

}  // namespace driver
