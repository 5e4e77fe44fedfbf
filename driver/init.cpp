// Initialisation: the start banner, the CONFIG section, the restart header,
// the section readers (the units' in the list's order, units.h), the check
// of the run's files (run_files.h), then the outputs it holds back until
// that check (the geometry's echo, the message log) and the
// end-of-initialisation notice.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/command.h"
#include "driver/forcing.h"
#include "driver/run_files.h"
#include "driver/splitting.h"
#include "driver/units.h"
#include "driver/vorlane.h"
#include "engine/flight.h"
#include "engine/mrtables.h"
#include "geometry/inigeo.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

const std::string kSeparator(60, '>');

void out(Vorlane& v, std::string_view line) { v.io.write_record(kStdout, line); }

[[noreturn]] void invalid_seeds() { platform::stop("iniconfig:ERROR: Invalid RNG seeds."); }

// Reads the line naming a file and reduces it to its first word (the line
// buffer keeps the 80-character name field).
std::string read_name_line(Vorlane& v) {
  v.in.next();
  sections::name_step(v.in.line);
  return sections::first_word(v.in.line);
}

const std::string kNoticeError = "init:ERROR: unable to notify end of initialization ";

// The files the CONFIG section names: the seeds file (read), the restart
// file (read) and the dump (written); a run is continued by a dump over its
// restart file.
void config_files(const Vorlane& v, RunFiles& files) {
  files.read("the seeds file", "CONFIG", v.seeds_file);
  if (!v.restart.name.empty()) {
    files.read("the restart file", "CONFIG", v.restart.name);
    files.mark_continues();
  }
  if (v.run.dump_channel != -1) {
    files.written("the dump file", "CONFIG", sections::first_word(v.run.dump_file));
    files.mark_continues();
  }
}

// The files of the geometry section: the quadric geometry file and the
// files it includes, the voxel file (read), the geometry's echo and, without
// a quadric file, the empty geometry it writes (fixed names).
void geometry_files(const Vorlane& v, RunFiles& files) {
  const std::string section = "TALVORN+DUSKEL";
  if (v.quad.quadrics_present) files.read("the quadric geometry file", section, v.quad.file_name);
  for (const std::string& inc : v.quad.included_files)
    files.read("the file included by the quadric geometry file", section, inc);
  const std::string voxels = sections::first_word(v.vox.file_name);
  if (voxels != "-") files.read("the voxel file", section, voxels);
  if (v.geometry_read) {
    files.fixed("the geometry's echo", "geomin.out");
    if (!v.quad.quadrics_present)
      files.fixed("the empty quadric geometry", geometry::kDefaultGeometry);
  }
}

// Every file of the run known so far, in the units' order (run_files.h):
// the CONFIG section's, the sources', the geometry's, the material data
// files, the tallies', the command file, the end-of-initialisation notice
// and the message log.
RunFiles run_files(const Vorlane& v) {
  RunFiles files;
  config_files(v, files);
  for (const UnitEntry& e : kUnits)
    if (e.source) unit_files(v, e.unit, files);
  geometry_files(v, files);
  inimrd_files(v.matfiles, files);
  for (const UnitEntry& e : kUnits)
    if (!e.source) unit_files(v, e.unit, files);
  command_files(files);
  files.fixed("the end-of-initialisation notice", "init.out");
  files.fixed("the message log", v.io.name(platform::kMessageLog));
  return files;
}

// How the outputs written before the check of the run's files are settled:
// the geometry's echo and empty geometry (staged) and the message log
// (held).
enum class Settle {
  // The check has passed: each is put in place; a failure is told and
  // noted, and the run goes on.
  checked,
  // The geometry section stopped the run: its echo, which ends with the
  // error, and the message log are put in place, unless they are another
  // file of the run known by then.
  geometry_stopped,
  // The run stopped later: the echo and the empty geometry are dropped (the
  // previous ones stay); the message log, which may tell why, is written
  // unless it is another file of the run.
  stopped,
};

void settle_staged(Vorlane& v, Settle how) {
  const RunFiles files = run_files(v);
  const bool stopping = how != Settle::checked;
  const auto clashes = [&](const std::string& what, const std::string& name,
                           const std::string& path) {
    return stopping && is_another_run_file(files, RunFile{what, "", name, path, true});
  };
  const auto settle = [&](const std::string& what, const std::string& name, std::string& target) {
    if (target.empty()) return;
    if (how == Settle::stopped || clashes(what, name, target)) {
      platform::discard_temp(target);
    } else if (const platform::WriteResult w = platform::replace_with_temp(target);
               !w.ok() && !stopping) {
      output_failed(v.outputs, v.io, "init", {name, w.reason});
    }
    target.clear();
  };
  settle("the empty quadric geometry", geometry::kDefaultGeometry, v.staged.default_geometry);
  settle("the geometry's echo", "geomin.out", v.staged.echo);
  const std::string log = v.io.name(platform::kMessageLog);
  const bool write = !clashes("the message log", log, platform::resolve_path(log));
  if (const platform::WriteResult w = v.io.release_held(platform::kMessageLog, write);
      !w.ok() && !stopping) {
    output_failed(v.outputs, v.io, "init", w);
  }
}

// Reads the section of source u into the run; whether it is on, and its
// highest energy (eV) when it is.
struct SourceFound {
  bool on = false;
  double emax = 0.0;
};
SourceFound read_source(Vorlane& v, Unit u) {
  RestartFile* restart = unit_restart(v, u);
  SourceFound f;
  switch (u) {
    case Unit::BIGS:
      BIGSinisrc(v.in, v.bigs, f.on, f.emax);
      break;
    case Unit::PSFS:
      PSFinisrc(v.in, v.psfs, v.phsp, restart, v.N, f.on, f.emax);
      break;
    default:
      break;
  }
  return f;
}

// Reads the section of tally u into the run; emax: the highest source
// energy, eV.
void read_tally(Vorlane& v, Unit u, double emax) {
  RestartFile* restart = unit_restart(v, u);
  switch (u) {
    case Unit::VDD: VDDinitally(v.in, v.vdd, geometry_view(v), v.comp.RHO, restart); break;
    case Unit::SDD: SDDinitally(v.in, v.sdd, v.track.get(), v.comp.RHO, restart); break;
    case Unit::PSF:
      PSFinitally(v.in, v.psf_tally, v.phsp, v.mat, v.matfiles.count, restart, v.N, emax);
      break;
    case Unit::SR: SRinitally(v.in, v.sr); break;
    default: break;
  }
}

}  // namespace

bool valid_seeds(long long s1, long long s2) {
  return s1 >= 1 && s2 >= 1 && s1 % 2147483563 != 0 && s2 % 2147483399 != 0;
}

void startbanner(Vorlane& v) {
  out(v, "");
  out(v, "Program started on " + date_field(v.clock));
}

int iniconfig(Vorlane& v) {
  platform::Io& io = v.io;
  RunConfig& run = v.run;
  sections::section_open(io);
  sections::header_step(v.in, "iniconfig", "[SECTION CONFIG v.2012-06-02]");

  out(v, "No. of histories requested: ");
  v.in.read_values({run.requested_histories});
  io.write(kStdout, "(ES12.5)", {run.requested_histories});
  if (run.requested_histories > kMaxHistories) {
    platform::stop(platform::format("('iniconfig:ERROR: No. of requested histories exceeds ',ES12.5)",
                                    {kMaxHistories}));
  }

  out(v, "Allotted time (s):");
  v.in.read_values({run.time_limit});
  io.write(kStdout, "(ES12.5)", {run.time_limit});

  out(v, "Update interval:");
  v.in.read_values({run.update_interval});
  io.write(kStdout, "(ES12.5)", {run.update_interval});
  if (run.update_interval > 50000.0) platform::stop("iniconfig:ERROR: update time must be < 50000");

  out(v, "Random seeds:");
  int s1 = 0, s2 = 0;
  v.in.read_values({s1, s2});
  io.write(kStdout, "(2(1X,I0))", {s1, s2});
  const bool from_file = s1 == 0 && s2 == 0;
  const bool restart = s1 == -1 && s2 == -1;
  if (!from_file && !restart && !valid_seeds(s1, s2)) invalid_seeds();

  // Seeds file line: always present, used only with seeds 0 and 0.
  v.in.next();
  if (from_file) {
    sections::name_step(v.in.line);
    const std::string name = sections::first_word(v.in.line);
    out(v, "Reading seeds from external file named:");
    out(v, " " + v.in.line);
    const int ch = sections::finduf(io);
    if (!io.open(ch, name, platform::OpenMode::Read))
      platform::stop("iniconfig:ERROR: unable to open seeds file. " + name + ": " + io.failure(ch));
    const platform::Io::ListRead r = io.read_list(ch, {s1, s2}, true);
    if (!r.ok) io.input_error(ch);
    io.release(ch);
    out(v, "Random seeds:");
    io.write(kStdout, "(2(1X,I0))", {s1, s2});
    if (!valid_seeds(s1, s2)) invalid_seeds();
    v.seeds_file = name;
  }
  if (!restart) {
    v.seeds.Seed1 = s1;
    v.seeds.Seed2 = s2;
  }

  // Restart file line: always present, used only with seeds -1 and -1.
  v.in.next();
  run.restart_channel = -1;
  if (restart) {
    out(v, "*** Restarting simulation from a previous run***");
    sections::name_step(v.in.line);
    const std::string name = sections::first_word(v.in.line);
    out(v, "Opening restart file:");
    out(v, " " + v.in.line);
    const int ch = sections::finduf(io);
    // The channel is held open while the file is read, so that the
    // readers that follow take other channels.
    const bool opened = io.open(ch, name, platform::OpenMode::Read);
    if (!opened || !v.restart.data.open(name)) {
      const std::string reason = opened ? "it could not be read" : io.failure(ch);
      io.release(ch);
      platform::stop("iniconfig:ERROR: unable to open restart file. " + name + ": " + reason);
    }
    v.restart.name = name;
    run.restart_channel = ch;
  }

  // Dump file line: "-" requests no dump.
  const std::string dump = read_name_line(v);
  run.dump_file = v.in.line;
  run.dump_channel = -1;
  if (dump != "-") {
    out(v, "Simulation dump requested. Dump file name:");
    out(v, " " + v.in.line);
    run.dump_channel = 1;
  }

  run.update_counter = 0.0;
  sections::endmark_step(v.in, "iniconfig", "[END OF CONFIG SECTION]");
  out(v, ">>>> Config initialization finished >>>>");
  return run.restart_channel;
}

int geometry_section(Vorlane& v) {
  int nmat = 0;
  try {
    nmat = geometry::inigeo(v.in, v.quad, v.vox, engine::MAXMAT, v.staged);
  } catch (const platform::Stop&) {
    v.geometry_read = true;
    settle_staged(v, Settle::geometry_stopped);
    throw;
  }
  v.geometry_read = true;
  v.track = std::make_unique<geometry::QuadricTracker>(v.quad, &v.io);
  return nmat;
}

double inisource(Vorlane& v) {
  int active = 0;
  double emax = 0.0;
  for (const UnitEntry& e : kUnits) {
    if (!e.source) continue;
    const SourceFound f = read_source(v, e.unit);
    if (!f.on) continue;
    ++active;
    emax = f.emax;
  }
  if (active > 1) {
    platform::stop(
        "inisource:ERROR: the PSF and other source models are incompatible; turn off PSF or the "
        "others.");
  }
  // With no source the highest energy, which sizes the physics tables,
  // would be undefined.
  if (active == 0) platform::stop("inisource:ERROR: no source is active.");
  return emax;
}

int initnotice(Vorlane& v) {
  const int ch = sections::finduf(v.io);
  if (!v.io.open(ch, "init.out", platform::OpenMode::ReplaceWhole))
    platform::stop(kNoticeError + "init.out: " + v.io.failure(ch));
  v.io.write_record(ch, "");
  v.io.write_record(ch, kSeparator);
  v.io.write_record(ch, "\tVorlane: INITIALIZATION ENDED");
  v.io.write_record(ch, kSeparator);
  // A full disk shows at the flush at the latest.
  if (const platform::WriteResult w = v.io.flush(ch); !w.ok())
    platform::stop(kNoticeError + w.file + ": " + w.reason);
  return ch;
}

void initnotice_commit(Vorlane& v, int ch) {
  if (const platform::WriteResult w = v.io.close(ch); !w.ok())
    output_failed(v.outputs, v.io, "init", {"init.out", w.reason});
}

void check_run_files(const Vorlane& v) {
  if (const std::string conflict = run_files_conflict(run_files(v), v.io); !conflict.empty())
    platform::stop(conflict);
}

void inittallies(Vorlane& v, double emax) {
  for (const UnitEntry& e : kUnits)
    if (!e.source) read_tally(v, e.unit, emax);
}

void init_techniques(Vorlane& v) {
  const auto hardmfp = [&v](double E, int KPAR, int MAT, int ICOL) {
    return engine::HARDMFP(*v.phys, v.comp, v.grid, E, KPAR, MAT, ICOL);
  };
  iniforce(v.in, v.source_emax, v.quad, v.forcing, HardMfp(hardmfp));
  inisplit(v.in, v.bigs.POLSW, v.split);
  inirussia(v.in, v.roulette);
}

void init(Vorlane& v, MrinitCall mrinit) {
  startbanner(v);
  treset(v.timer, v.clock, v.io);
  // The message log is held, and the geometry's outputs are written to
  // temporaries, until every file of the run has been checked.
  v.io.hold(platform::kMessageLog);
  int rc = -1;
  double real = 0.0, cpu = 0.0;
  int notice = -1;
  try {
    rc = iniconfig(v);
    v.N = 0.0;
    if (rc >= 0) {
      // The dump's header: the histories completed and the seeds at the
      // time, which replace those of the CONFIG section.
      std::int32_t s1 = 0, s2 = 0;
      restart_read_header(v.restart, v.N, s1, s2);
      if (!valid_seeds(s1, s2)) invalid_seeds();
      v.seeds.Seed1 = s1;
      v.seeds.Seed2 = s2;
    }

    v.source_emax = inisource(v);
    v.nmat = geometry_section(v);
    engine::bind_physics(v.readers, *v.phys, v.comp, v.grid, v.mat);
    inimrd(v.in, v.source_emax, v.nmat, v.matfiles, v.mat, mrinit);
    inittallies(v, v.source_emax);
    init_techniques(v);

    if (rc >= 0) {
      // The dump's last block: the earlier run's times, which become the
      // offsets of the timer state; the file must end here.
      restart_read_times(v.restart, real, cpu);
      restart_check_end(v.restart);
      v.io.release(rc);
      v.restart.data = platform::BinReader{};
    }
    // Only now that the whole input and restart file have been read, every
    // file of the run is another file and init.out has been written (to its
    // temporary) is the phase-space file created, cut back or appended to:
    // a run refused before this point leaves every previous output as it
    // was (but for the geometry's echo of an error in the geometry section,
    // and the message log).
    check_run_files(v);
    notice = initnotice(v);
    PSFopen(v.psf_tally, v.phsp, v.io);
  } catch (const platform::Stop&) {
    settle_staged(v, Settle::stopped);
    throw;
  }
  // From here nothing stops the run: an output that cannot be put in place
  // is told and noted, and the run ends with an error.
  settle_staged(v, Settle::checked);

  out(v, "");
  out(v, "");
  out(v, kSeparator);
  out(v, "init: INITIALIZATION ENDED");
  v.io.write(kStdout, "('Elapsed real time:',F9.2,' s')", {walltime(v.timer, v.clock)});
  v.io.write(kStdout, "('Elapsed CPU time :',F9.2,' s')", {cputime(v.timer, v.clock, v.io)});
  initnotice_commit(v, notice);
  treset(v.timer, v.clock, v.io);

  if (rc >= 0) {
    v.timer.real_offset = real;
    v.timer.cpu_offset = cpu;
    out(v, "");
    out(v, "Simulation restarted with the following data from the previous run:");
    v.io.write(kStdout, "('  No. of histories: ',F18.0)", {v.N});
    v.io.write(kStdout, "('  Seed1,Seed2:',2(1X,I0))", {v.seeds.Seed1, v.seeds.Seed2});
    v.io.write(kStdout, "('  RealTime(s),CPUtime(s):',2(1X,ES12.5))", {real, cpu});
  }
  out(v, kSeparator);
  // A console written to a file shows the end of the initialisation at
  // once, not at the first update.
  v.io.flush_console();
}

}  // namespace driver
