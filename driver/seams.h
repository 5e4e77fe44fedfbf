// The run's two seam tables: the calls of the history loop into the sources,
// the physics engine, the geometry, splitting and the tallies (Seams), and
// the report writers that run control calls at every update and in the final
// report (ReportWriters).
//
// Both follow one convention. Each member is the routine behind one call,
// taking the run first and then the call's own arguments. A default-
// constructed table holds the run's own routines, all bound in seams.cpp:
// each hands the component its own state and the views of what it shares,
// and does nothing for a source, tally or technique that is off (the voxel
// dose hook still relocates a popped particle). Nothing else assigns them;
// a test replaces members to script a history or a report.
#pragma once

#include <functional>

namespace driver {

struct Vorlane;

struct Seams {
  // Sources, called once per history in this order; N by reference (the
  // phase-space-file source may move it). They push through STORES and
  // raise SRCSTORED, SRCMOVED and PSFHIST themselves.
  std::function<void(Vorlane&, double& N)> BIGSsource;
  std::function<void(Vorlane&, double& N)> PSFsource;
  // Free flight (FLIGHTF under forcing): DSMAX in (cm), DS out (cm); fill
  // the FlightState.
  std::function<void(Vorlane&, double DSMAX, double& DS)> FLIGHT;
  std::function<void(Vorlane&, double DSMAX, double& DS)> FLIGHTF;
  // Combined geometry step: DS in, DSEF out (distance travelled, cm),
  // NCROSS out (0: interaction point inside a body; else an interface was
  // reached). Moves the particle, updates IBODY and MAT (0: left). Before
  // the geometry section is read, every particle leaves at once.
  std::function<void(Vorlane&, double DS, double& DSEF, int& NCROSS)> geostep;
  // Interaction: DE out (eV deposited, secondaries pushed included), ICOL
  // out (1..8). May change the particle and push secondaries.
  std::function<void(Vorlane&, double& DE, int& ICOL)> INTERACT;
  // Pushes the two photons of a positron annihilating at rest.
  std::function<void(Vorlane&)> ANNIHREST;
  // Particle splitting after an interface crossing; decides itself.
  std::function<void(Vorlane&)> splitting;
  // The four tally hooks, called in this order by tally().
  std::function<void(Vorlane&, int mode, double value)> VDDscore;
  std::function<void(Vorlane&, int mode, double value)> SDDscore;
  std::function<void(Vorlane&, int mode, double value)> PSFscore;
  std::function<void(Vorlane&, int mode, double value)> SRscore;

  Seams();  // the run's own routines
};

// The report writers of the phase-space-file source and of the voxel dose,
// spatial dose and phase-space-file tallies, called in this order with
// final = false at an update and true in the final report, the history
// counter N and the CPU time t of the run (s). Each rewrites its report file
// (through a temporary file beside it, renamed over it once complete, so a
// run killed during an update leaves the previous report) and, when its
// source or tally is on, adds its block to the dump through dump_block
// (dump.h). The dose tallies return their uncertainty status (tally_mode.h).
// A writer whose
// source or tally is off writes no file and no block (status OFF).
struct ReportWriters {
  std::function<void(Vorlane&, bool final)> PSFSreport;
  std::function<int(Vorlane&, bool final, double N, double t)> VDDreport;
  std::function<int(Vorlane&, bool final, double N, double t)> SDDreport;
  std::function<void(Vorlane&, bool final, double N, double t)> PSFreport;

  ReportWriters();  // the run's own writers
};

}  // namespace driver
