// Initialisation: the start banner, the CONFIG section, the restart header,
// the section readers in their fixed order and the end-of-initialisation
// notice.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/forcing.h"
#include "driver/splitting.h"
#include "driver/vorlane.h"
#include "engine/flight.h"
#include "engine/mrtables.h"
#include "geometry/inigeo.h"
#include "phasespace/source_table.h"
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

// A file that the run reads or writes, as the check of outputs against
// inputs sees it.
struct RunFile {
  std::string what;     // e.g. "the seeds file"
  std::string section;  // the section that names it, e.g. "CONFIG"
  std::string name;     // as the section names it
  std::string path;     // as the run opens it
  // The restart file (an input) and the dump file (an output): a dump
  // written over the restart file is how a run is continued.
  bool restart_or_dump = false;
};

// Both files exist and are one file (whatever the spelling: ./x, a link).
// A file that does not exist yet is no input.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (!std::filesystem::exists(a, ec) || !std::filesystem::exists(b, ec)) return false;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The files of an IAEA pair named by `field`, as the library opens them.
void add_pair(std::vector<RunFile>& files, const std::string& owner, const std::string& section,
              const std::string& field) {
  for (const bool header : {true, false}) {
    const std::string f = phasespace::phsp_file_name(field, header);
    files.push_back({owner + (header ? " header file" : " record file"), section, f, f});
  }
}

// Every file the run reads whose name the input gives: the seeds file, the
// restart file, the phase-space-file source's file (or pair), the quadric
// geometry file, the voxel file and the material data files.
std::vector<RunFile> run_inputs(const Vorlane& v) {
  std::vector<RunFile> in;
  const auto add = [&in](std::string what, std::string section, const std::string& name) {
    in.push_back({std::move(what), std::move(section), name, platform::resolve_path(name)});
  };
  if (!v.seeds_file.empty()) add("the seeds file", "CONFIG", v.seeds_file);
  if (!v.restart.name.empty()) {
    add("the restart file", "CONFIG", v.restart.name);
    in.back().restart_or_dump = true;
  }
  if (v.psfs.on && v.psfs.iaea) {
    add_pair(in, "the phase-space-file source's", "SOURCE PHASE SPACE FILE",
             platform::normalize_path(v.psfs.name));
  } else if (v.psfs.on) {
    add("the phase-space-file source's file", "SOURCE PHASE SPACE FILE", v.psfs.name);
  }
  if (v.quad.quadrics_present) add("the quadric geometry file", "TALVORN+DUSKEL", v.quad.file_name);
  const std::string voxels = sections::first_word(v.vox.file_name);
  if (!voxels.empty() && voxels != "-") add("the voxel file", "TALVORN+DUSKEL", voxels);
  for (int M = 1; M <= v.matfiles.count; ++M) {
    const std::string name = sections::first_word(v.matfiles.PMFILE[static_cast<std::size_t>(M)]);
    if (!name.empty()) add("the data file of material " + std::to_string(M), "MERIDANT", name);
  }
  return in;
}

// Every file the run writes whose name the input gives: the
// phase-space-file tally's file (or pair) and the dump file.
std::vector<RunFile> run_outputs(const Vorlane& v) {
  std::vector<RunFile> out;
  const PsfTallyState& t = v.psf_tally;
  if (t.on && t.format == 1) {
    add_pair(out, "the phase-space-file tally's", "TALLY PHASE SPACE FILE", t.opening.field);
  } else if (t.on) {
    out.push_back({"the phase-space-file tally's file", "TALLY PHASE SPACE FILE", t.file,
                   platform::resolve_path(t.file)});
  }
  if (v.run.dump_channel == 1) {
    const std::string dump = sections::first_word(v.run.dump_file);
    out.push_back({"the dump file", "CONFIG", dump, platform::resolve_path(dump), true});
  }
  return out;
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
  const int nmat = geometry::inigeo(v.in, v.quad, v.vox, engine::MAXMAT);
  v.track = std::make_unique<geometry::QuadricTracker>(v.quad, &v.io);
  return nmat;
}

double inisource(Vorlane& v) {
  bool bigs_on = false, psf_on = false;
  double bigs_emax = 0.0, psf_emax = 0.0;
  BIGSinisrc(v.in, v.bigs, bigs_on, bigs_emax);
  PSFinisrc(v.in, v.psfs, v.phsp, restart_block(v.restart, v.run), v.N, psf_on, psf_emax);
  if (bigs_on && psf_on) {
    platform::stop(
        "inisource:ERROR: the PSF and other source models are incompatible; turn off PSF or the "
        "others.");
  }
  // With no source the highest energy, which sizes the physics tables,
  // would be undefined.
  if (!bigs_on && !psf_on) platform::stop("inisource:ERROR: no source is active.");
  return bigs_on ? bigs_emax : psf_emax;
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

void initnotice_commit(Vorlane& v, int ch) { platform::close_written(v.io, ch, kNoticeError); }

void check_outputs_not_inputs(const Vorlane& v) {
  const std::vector<RunFile> inputs = run_inputs(v);
  for (const RunFile& o : run_outputs(v)) {
    // The input file itself, read on standard input.
    if (v.io.standard_input_is(o.path)) {
      platform::stop("init:ERROR: " + o.what + " " + o.name + " (" + o.section +
                     " section) is the input file, read on standard input; name another file "
                     "for the output.");
    }
    for (const RunFile& i : inputs) {
      if (o.restart_or_dump && i.restart_or_dump) continue;
      if (!same_file(o.path, i.path)) continue;
      platform::stop("init:ERROR: " + o.what + " " + o.name + " (" + o.section + " section) is " +
                     i.what + " " + i.name + " (" + i.section +
                     " section), which this run reads; name another file for the output.");
    }
  }
}

void inittallies(Vorlane& v, double emax) {
  RestartFile* restart = restart_block(v.restart, v.run);
  VDDinitally(v.in, v.vdd, geometry_view(v), v.comp.RHO, restart);
  SDDinitally(v.in, v.sdd, v.track.get(), v.comp.RHO, restart);
  PSFinitally(v.in, v.psf_tally, v.phsp, v.mat, restart, v.N, emax);
  SRinitally(v.in, v.sr);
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
  const int rc = iniconfig(v);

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

  double real = 0.0, cpu = 0.0;
  if (rc >= 0) {
    // The dump's last block: the earlier run's times, which become the
    // offsets of the timer state; the file must end here.
    restart_read_times(v.restart, real, cpu);
    restart_check_end(v.restart);
    v.io.release(rc);
    v.restart.data = platform::BinReader{};
  }
  // Only now that the whole input and restart file have been read, no
  // output is found to be an input and init.out has been written (to its
  // temporary) is the phase-space file created, cut back or appended to; a
  // run refused before this point leaves the previous files as they were.
  // init.out is put in place once the phase-space file is open.
  check_outputs_not_inputs(v);
  const int notice = initnotice(v);
  PSFopen(v.psf_tally, v.phsp, v.io);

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
}

}  // namespace driver
