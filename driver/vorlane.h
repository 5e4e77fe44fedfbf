// Vorlane's run: the context that holds every data area of one run, and the
// wiring that acts on it: the main program, initialisation, the history
// loop and run control. Only the wiring sees the run. The components (the
// sources, tallies, techniques and section readers) take their own data
// area and the views of what they share (views.h); the wiring makes those
// views and calls them through the run's calls (calls.h).
//
// A run (or a test) constructs one Vorlane on its Io and Clock; every data
// area starts as its fresh state, so any number of runs can be made in one
// process. The context is large (the secondary stack): allocate it on the
// heap.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "driver/dump.h"
#include "driver/flight_state.h"
#include "driver/inimrd.h"
#include "driver/outputs.h"
#include "driver/phsp_library.h"
#include "driver/restart.h"
#include "driver/run_config.h"
#include "driver/sources/bigs.h"
#include "driver/sources/psfsource.h"
#include "driver/tallies/psftally.h"
#include "driver/tallies/sdd.h"
#include "driver/tallies/srtally.h"
#include "driver/tallies/vdd.h"
#include "driver/tally_mode.h"
#include "driver/timer.h"
#include "driver/views.h"
#include "driver/vr_config.h"
#include "engine/energy_grid.h"
#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/particle.h"
#include "engine/physics.h"
#include "engine/rng.h"
#include "geometry/inigeo.h"
#include "geometry/quadric.h"
#include "geometry/step.h"
#include "geometry/voxel.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "sections/section.h"

namespace driver {

struct Vorlane {
  platform::Io& io;
  platform::Clock& clock;

  double N = 0.0;  // history counter: the number of the current history
  RunConfig run;
  TimerState timer;
  engine::RngSeeds seeds;
  engine::ParticleState p;
  engine::SecondaryStack stack;
  engine::MaterialParams mat;
  engine::EnergyGrid grid;
  engine::MaterialComposition comp;  // per-material composition (from MRINIT)
  engine::GaussTables gauss;         // truncated-Gaussian sampling table
  engine::MaterialReaders readers;   // the material data file's block readers
  MaterialFiles matfiles;            // the physics section's material table
  FlightState flight;
  ForcingConfig forcing;
  SplittingConfig split;
  RouletteConfig roulette;
  RestartFile restart;
  std::string seeds_file;  // the seeds file read by the CONFIG section (empty: none)
  DumpFile dump;  // the dump being written at an update or at the end
  RunOutputs outputs;  // the outputs not written (report files, dump, phase-space files)
  sections::SectionInput in;  // standard input and the readers' line buffer
  geometry::QuadricGeometry quad;  // the quadric geometry (from inigeo)
  geometry::VoxelGrid vox;         // the voxel grid (from inigeo; empty without voxels)
  // Tracking state over `quad`, made once the geometry section is read.
  std::unique_ptr<geometry::QuadricTracker> track;
  // The physics engine's tables, filled by the physics section.
  std::unique_ptr<engine::PhysicsTables> phys = std::make_unique<engine::PhysicsTables>();

  VoxelDoseScores vdd;        // the voxel dose tally (VDDinitally)
  SpatialDoseScores sdd;      // the spatial dose tally (SDDinitally)
  double source_emax = 0.0;   // highest source energy, eV (from inisource)
  int nmat = 0;               // materials used by the geometry (from inigeo)
  BigsSource bigs;            // box isotropic Gauss spectrum source (BIGSinisrc)
  PsfSourceState psfs;        // phase-space-file source (PSFinisrc)
  // The run's table of open IAEA phase-space files (source and tally),
  // its messages routed to channels 6 and 0.
  PhspLibrary phsp{io};
  PsfTallyState psf_tally;        // the phase-space-file tally (PSFinitally)
  SplittingRouletteConfig sr;     // the splitting-roulette technique (SRinitally)
  int units_read = 0;             // units whose sections have been read (unit_restart)
  // The geometry section's outputs, written before the check of the run's
  // files and put in place after it (init); the geometry section was read.
  geometry::GeometryOutputs staged;
  bool geometry_read = false;

  Vorlane(platform::Io& io_, platform::Clock& clock_) : io(io_), clock(clock_), in(io_) {}
  Vorlane(const Vorlane&) = delete;
  Vorlane& operator=(const Vorlane&) = delete;
};

// ---- Views of the run that the wiring hands its components ---------------
inline GeometryView geometry_view(Vorlane& v) { return GeometryView{v.quad, v.track.get(), v.vox}; }
inline ReportView report_view(Vorlane& v) { return ReportView{v.io, v.seeds, v.outputs}; }

// ---- Main program and history loop ---------------------------------------
// The main program after the floating-point mode is set: banner, init,
// histories until tallyreport says stop, then report. `args` are the
// command-line arguments after the program name: the program takes none
// (its input file comes on standard input), so any argument ends it after
// the banner, before anything is read, with a line that shows how to run
// it: "vorlane:ERROR: Vorlane reads its input file from standard input and
// takes no arguments; run it as: vorlane < <first argument>", with INPUT in
// place of an argument that is empty or an option (starts with "-"). Runs
// with the run's own calls; the history loop is history() of history.h.
void vorlane_main(Vorlane& v, std::span<const std::string> args = {});

// ---- Initialisation ------------------------------------------------------
// Reads every section in order (sets N to 0 or the restart value) and
// announces the end of initialisation on the console and in "init.out".
// The physics section sets the engine up through `mrinit`. Every check
// that can stop the run (the input, the restart file, the run's files,
// init.out's temporary) comes before the first previous output is
// replaced: the phase-space file is opened last; the geometry's echo and
// init.out, written before, are put in place after it, and a failure to put
// them in place is told and noted (the run goes on and ends with an error).
void init(Vorlane& v, MrinitCall mrinit);
void startbanner(Vorlane& v);
// Reads the CONFIG section; returns the restart file's channel or -1.
int iniconfig(Vorlane& v);
// Reads both source sections; returns the highest source energy, eV.
double inisource(Vorlane& v);
// Reads the geometry section into the run's quadric geometry and voxel grid
// and makes the tracker over it; returns the number of materials used.
int geometry_section(Vorlane& v);
// The tally sections in the units' order (units.h): voxel dose, spatial
// dose, phase-space file, splitting-roulette. emax: the highest source
// energy, eV.
void inittallies(Vorlane& v, double emax);
// The variance-reduction sections in their fixed order: interaction forcing
// (with the engine's hard mean free paths), splitting, russian roulette.
void init_techniques(Vorlane& v);
// The end-of-initialisation notice "init.out" in two steps: initnotice
// writes its four lines to a temporary beside it and checks that they were
// written, then returns its channel, which initnotice_commit closes,
// putting the file in place. A failure of initnotice (a folder of that
// name, a full disk) stops the run with "init:ERROR: unable to notify end
// of initialization", the file and the system's reason; a close that cannot
// put the file in place (the rename refused) is told and noted as a failed
// output (outputs.h), since the phase-space file is open by then. Either
// leaves the previous init.out.
int initnotice(Vorlane& v);
void initnotice_commit(Vorlane& v, int ch);
// Every file the run writes (the outputs the input names and those under
// fixed names, run_files.h) is none of its other files: the first that is
// stops the run, naming both files and the sections that name them. A dump
// written over the restart file is allowed: that is how a run is continued.
void check_run_files(const Vorlane& v);
// The seed pair is a valid generator state (after reduction by the moduli).
bool valid_seeds(long long s1, long long s2);

// ---- Run control ---------------------------------------------------------
// The report writers, all of them in the units' order (write_reports of
// calls.h): final, the history counter N and the CPU time t (s) in; the
// product of the dose tallies' uncertainty statuses out.
using ReportsCall = Callback<int(bool final, double N, double t)>;
// After every history: true when the run must end. The update polls the
// command file, writes the dump and calls the report writers.
bool tallyreport(Vorlane& v, double N, ReportsCall write_reports);
// The final report and closing lines.
void report(Vorlane& v, double N, ReportsCall write_reports);
// "Program ended on " and the date field, then "Have a nice day.".
void endbanner(Vorlane& v);

}  // namespace driver
