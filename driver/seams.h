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
//
// The history loop calls the run's own routines directly (calls.h) as long
// as no member of Seams has been replaced; once a test has replaced one, it
// makes every call through the table.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace driver {

struct Vorlane;

// One member of the seam table: the routine behind one call. Made with the
// run's own routine; assigning any other callable replaces it and marks
// the seam replaced (a copy keeps the mark of what it was copied from).
template <class Signature>
class Seam;

template <class R, class... Args>
class Seam<R(Vorlane&, Args...)> {
 public:
  using Routine = R (*)(Vorlane&, Args...);
  explicit Seam(Routine own) : call_(own) {}

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Seam> &&
             std::is_invocable_r_v<R, F&, Vorlane&, Args...>)
  Seam& operator=(F&& f) {
    call_ = std::forward<F>(f);
    replaced_ = true;
    return *this;
  }

  R operator()(Vorlane& v, Args... a) const { return call_(v, a...); }
  bool replaced() const { return replaced_; }
  explicit operator bool() const { return static_cast<bool>(call_); }  // holds a routine

 private:
  std::function<R(Vorlane&, Args...)> call_;
  bool replaced_ = false;
};

struct Seams {
  // Sources, called once per history in this order; N by reference (the
  // phase-space-file source may move it). They push through STORES and
  // raise SRCSTORED, SRCMOVED and PSFHIST themselves.
  Seam<void(Vorlane&, double& N)> BIGSsource;
  Seam<void(Vorlane&, double& N)> PSFsource;
  // Free flight (FLIGHTF under forcing): DSMAX in (cm), DS out (cm); fill
  // the FlightState.
  Seam<void(Vorlane&, double DSMAX, double& DS)> FLIGHT;
  Seam<void(Vorlane&, double DSMAX, double& DS)> FLIGHTF;
  // Combined geometry step: DS in, DSEF out (distance travelled, cm),
  // NCROSS out (0: interaction point inside a body; else an interface was
  // reached). Moves the particle, updates IBODY and MAT (0: left). Before
  // the geometry section is read, every particle leaves at once.
  Seam<void(Vorlane&, double DS, double& DSEF, int& NCROSS)> geostep;
  // Interaction: DE out (eV deposited, secondaries pushed included), ICOL
  // out (1..8). May change the particle and push secondaries.
  Seam<void(Vorlane&, double& DE, int& ICOL)> INTERACT;
  // Pushes the two photons of a positron annihilating at rest.
  Seam<void(Vorlane&)> ANNIHREST;
  // Particle splitting after an interface crossing; decides itself.
  Seam<void(Vorlane&)> splitting;
  // The four tally hooks, called in this order by tally().
  Seam<void(Vorlane&, int mode, double value)> VDDscore;
  Seam<void(Vorlane&, int mode, double value)> SDDscore;
  Seam<void(Vorlane&, int mode, double value)> PSFscore;
  Seam<void(Vorlane&, int mode, double value)> SRscore;

  Seams();  // the run's own routines

  // Whether a test has replaced any member, or any of the four tally hooks.
  bool replaced() const;
  bool tally_replaced() const {
    return VDDscore.replaced() || SDDscore.replaced() || PSFscore.replaced() || SRscore.replaced();
  }
};

// The report writers of the phase-space-file source and of the voxel dose,
// spatial dose and phase-space-file tallies, called in this order with
// final = false at an update and true in the final report, the history
// counter N and the CPU time t of the run (s). A writer whose source or
// tally is on adds its block to the dump through dump_block (dump.h); each
// of the three tallies also rewrites its report file (through a temporary
// file beside it, renamed over it once complete, so a run killed during an
// update leaves the previous report). The source has no report file. A
// writer whose source or tally is off writes no file and no block. The dose
// tallies return their uncertainty status (tally_mode.h; OFF when off).
struct ReportWriters {
  std::function<void(Vorlane&, bool final)> PSFSreport;
  std::function<int(Vorlane&, bool final, double N, double t)> VDDreport;
  std::function<int(Vorlane&, bool final, double N, double t)> SDDreport;
  std::function<void(Vorlane&, bool final, double N, double t)> PSFreport;

  ReportWriters();  // the run's own writers
};

}  // namespace driver
