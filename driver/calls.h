// The run's calls: every call that the wiring makes into a component. The
// history loop's calls into the sources, the physics engine, the geometry,
// splitting and the tally hooks; run control's calls of the report writers;
// init's physics set-up. The history loop and the main program (history.h)
// are templates over a calls type; a run makes them with OwnCalls, the
// run's own routines.
//
// Each routine hands its component the component's own data area and the
// views of what it shares with the run (views.h; the engine's view is made
// once, with the calls), and does nothing for a source, tally or technique
// that is off; the voxel dose hook relocates a popped particle whether its
// tally is on or not. The hot ones are inline, so that the loop calls the
// engine, the geometry and the hooks of the tallies that are on without an
// indirect call.
//
// Every call that the routines make back into the calls goes through Self,
// the calls type that derives from RunCalls: tally() calls the hooks and
// write_reports() the report writers, each list written here once, and
// the call backs of the sources and techniques (their tally calls and
// geometry steps) are made from Self. A calls type that replaces a member
// (the tests' scripted calls) sees it called from everywhere.
#pragma once

#include <concepts>
#include <span>
#include <string>

#include "driver/splitting.h"
#include "driver/units.h"
#include "driver/vorlane.h"
#include "engine/flight.h"
#include "engine/interact.h"
#include "engine/mrinit.h"
#include "geometry/geostep.h"

namespace driver {

template <class Self>
class RunCalls {
 public:
  explicit RunCalls(Vorlane& v)
      : v_(v), e_{*v.phys, v.comp, v.mat, v.gauss, v.grid, v.flight, v.p, v.stack, v.seeds, v.io} {}
  RunCalls(const RunCalls&) = delete;
  RunCalls& operator=(const RunCalls&) = delete;

  // ---- The history loop's calls ------------------------------------------
  // Sources, called once per history in this order; N by reference (the
  // phase-space-file source may move it). They push through STORES and
  // raise SRCSTORED, SRCMOVED and PSFHIST themselves.
  void BIGSsource(double& N) {
    driver::BIGSsource(v_.bigs, transport(), geometry_view(v_), geostep_call(), N);
  }
  void PSFsource(double& N) {
    driver::PSFsource(v_.psfs, v_.phsp, transport(), geometry_view(v_), geostep_call(), N,
                      v_.run.requested_histories);
  }
  // Free flight (FLIGHTF under forcing): DSMAX in (cm), DS out (cm); fill
  // the FlightState.
  void FLIGHT(double DSMAX, double& DS) { engine::FLIGHT(e_, DSMAX, DS); }
  void FLIGHTF(double DSMAX, double& DS) { engine::FLIGHTF(e_, v_.forcing.view(), DSMAX, DS); }
  // Combined geometry step: DS in, DSEF out (distance travelled, cm),
  // NCROSS out (0: interaction point inside a body; else an interface was
  // reached). Moves the particle, updates IBODY and MAT (0: left). Before
  // the geometry section is read, every particle leaves at once.
  void geostep(double DS, double& DSEF, int& NCROSS) {
    if (v_.track) {
      geometry::geostep(*v_.track, v_.vox, v_.p, DS, DSEF, NCROSS);
      return;
    }
    DSEF = 0.0;
    NCROSS = 1;
    v_.p.MAT = 0;
  }
  // Interaction: DE out (eV deposited, secondaries pushed included), ICOL
  // out (1..8). May change the particle and push secondaries.
  void INTERACT(double& DE, int& ICOL) { engine::INTERACT(e_, DE, ICOL); }
  // Pushes the two photons of a positron annihilating at rest.
  void ANNIHREST() { engine::ANNIHREST(e_); }
  // Particle splitting after an interface crossing; decides itself.
  void splitting() {
    if (v_.split.on) splitting_on();
  }

  // The tally hooks, and the tally call: the hooks in their fixed order.
  // A new tally adds its hook here and to tally(). Each hook tests cheaply
  // whether its tally acts on the event and calls its component out of
  // line only then; the hooks and tally() are forced inline, so that the
  // loop's events cost no call.
  [[gnu::always_inline]] void VDDscore(int mode, double value) {
    if (v_.vdd.on || mode == TallyMode::POPPED)
      driver::VDDscore(v_.vdd, v_.vox, v_.stack, v_.p, mode, value);
  }
  [[gnu::always_inline]] void SDDscore(int mode, double value) {
    if (v_.sdd.on) driver::SDDscore(v_.sdd, v_.p, mode, value);
  }
  [[gnu::always_inline]] void PSFscore(int mode, double value) {
    if (v_.psf_tally.on) driver::PSFscore(v_.psf_tally, v_.phsp, v_.io, v_.p, mode, value);
  }
  [[gnu::always_inline]] void SRscore(int mode, double) {
    if (v_.sr.on && sr_acts(mode)) SRscore_on(mode);
  }
  // Forced inline: the history loop calls it at every event, most of which
  // score nothing, and a call there costs every history about 1 % of its
  // instructions. The compiler's own choice drops it (at the interaction's
  // call, whose mode is not a constant) as soon as a hook grows a little.
  [[gnu::always_inline]] void tally(int mode, double value) {
    Self& s = self();
    s.VDDscore(mode, value);
    s.SDDscore(mode, value);
    s.PSFscore(mode, value);
    s.SRscore(mode, value);
  }

  // ---- Run control's calls -----------------------------------------------
  // The report writers of the phase-space-file source and of the voxel
  // dose, spatial dose and phase-space-file tallies, with final = false at
  // an update and true in the final report, the history counter N and the
  // CPU time t of the run (s). Each of the three tallies rewrites its
  // report file (through a temporary file beside it, renamed over it once
  // complete, so a run killed during an update leaves the previous
  // report). The source has no report file. A writer whose source or tally
  // is off writes nothing. The dose tallies return their uncertainty status
  // (tally_mode.h; OFF when off).
  void PSFSreport(bool final) { driver::PSFSreport(v_.psfs, v_.phsp, report_view(v_), final); }
  int VDDreport(bool final, double N, double t) {
    return driver::VDDreport(v_.vdd, geometry_view(v_), report_view(v_), final, N, t);
  }
  int SDDreport(bool final, double N, double t) {
    return driver::SDDreport(v_.sdd, report_view(v_), final, N, t);
  }
  void PSFreport(bool final, double N, double t) {
    driver::PSFreport(v_.psf_tally, v_.phsp, report_view(v_), final, N, t);
  }
  // The report writer of unit u (units.h); its uncertainty status, OFF
  // for a unit that has none. A new report writer adds itself here.
  int report(Unit u, bool final, double N, double t) {
    Self& s = self();
    switch (u) {
      case Unit::PSFS:
        s.PSFSreport(final);
        break;
      case Unit::VDD:
        return s.VDDreport(final, N, t);
      case Unit::SDD:
        return s.SDDreport(final, N, t);
      case Unit::PSF:
        s.PSFreport(final, N, t);
        break;
      case Unit::BIGS:
      case Unit::SR:
        break;  // no report
    }
    return Uncertainty::OFF;
  }
  // The report writers in the units' order, then the units' blocks of the
  // dump being written in the same order (write_unit_blocks). Returns the
  // product of the uncertainty statuses.
  int write_reports(bool final, double N, double t) {
    int status = Uncertainty::OFF;
    for (const UnitEntry& e : kUnits) status *= self().report(e.unit, final, N, t);
    write_unit_blocks(v_);
    return status;
  }

  // ---- init's call ---------------------------------------------------------
  // The physics engine's set-up for the physics section (MrinitCall,
  // inimrd.h): MRINIT on the run's engine data areas and material data
  // file readers.
  void MRINIT(double EMAX, int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE) {
    engine::MRINIT(v_.io, engine::EngineRefs{v_.mat, v_.grid, v_.comp, v_.gauss, v_.p, v_.stack},
                   v_.readers, EMAX, NMAT, IWR, INFO, PMFILE);
  }

  // ---- The calls as call backs (views.h), for the code that is not a
  // template over them ------------------------------------------------------
  TallyCall tally_call() { return TallyCall::to<&RunCalls::tally>(*this); }
  GeostepCall geostep_call() { return GeostepCall::to<&RunCalls::self_geostep>(*this); }
  ReportsCall reports_call() { return ReportsCall::to<&RunCalls::write_reports>(*this); }
  MrinitCall mrinit_call() { return MrinitCall::to<&RunCalls::self_MRINIT>(*this); }

 protected:
  Vorlane& run() const { return v_; }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  void self_geostep(double DS, double& DSEF, int& NCROSS) { self().geostep(DS, DSEF, NCROSS); }
  void self_MRINIT(double EMAX, int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE) {
    self().MRINIT(EMAX, NMAT, IWR, INFO, PMFILE);
  }

  // What the sources and techniques share with the run, their tally call
  // made from Self.
  TransportView transport() { return TransportView{v_.p, v_.stack, v_.seeds, v_.io, tally_call()}; }

  // Kept out of the loop, which calls the hooks at every event.
  [[gnu::noinline]] void splitting_on() { driver::splitting(v_.split, transport()); }
  [[gnu::noinline]] void SRscore_on(int mode) {
    driver::SRscore(v_.sr, v_.phys->brems, transport(), mode);
  }

  Vorlane& v_;
  engine::EngineView e_;
};

// A calls type: RunCalls over itself.
template <class C>
concept Calls = std::derived_from<C, RunCalls<C>>;

// The run's own calls.
class OwnCalls final : public RunCalls<OwnCalls> {
 public:
  using RunCalls::RunCalls;
};

}  // namespace driver
