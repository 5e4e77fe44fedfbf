// The run's seam tables bound to its own routines: the sources, free flight,
// geometry step, interactions, splitting and tally hooks, and the report
// writers. Each binding hands its component the component's own data area
// and the views of what it shares with the run.
#include "driver/calls.h"
#include "driver/splitting.h"
#include "driver/vorlane.h"
#include "engine/flight.h"
#include "engine/interact.h"
#include "geometry/geostep.h"

namespace driver {

namespace {

// The engine's view of the run's particle, tables and random numbers.
engine::EngineView engine_view(Vorlane& v) {
  return engine::EngineView{*v.phys, v.comp,  v.mat,   v.gauss, v.grid,
                            v.flight, v.p,    v.stack, v.seeds, v.io};
}

}  // namespace

Seams::Seams()
    : BIGSsource([](Vorlane& v, double& N) {
        RunCalls calls{v};
        driver::BIGSsource(v.bigs, transport_view(v, calls), geometry_view(v), GeostepCall(calls), N);
      }),
      PSFsource([](Vorlane& v, double& N) {
        RunCalls calls{v};
        driver::PSFsource(v.psfs, v.phsp, transport_view(v, calls), geometry_view(v), GeostepCall(calls),
                          N, v.run.requested_histories);
      }),
      FLIGHT([](Vorlane& v, double DSMAX, double& DS) {
        engine::EngineView e = engine_view(v);
        engine::FLIGHT(e, DSMAX, DS);
      }),
      FLIGHTF([](Vorlane& v, double DSMAX, double& DS) {
        engine::EngineView e = engine_view(v);
        engine::FLIGHTF(e, v.forcing.view(), DSMAX, DS);
      }),
      geostep([](Vorlane& v, double DS, double& DSEF, int& NCROSS) {
        if (v.track) {
          geometry::geostep(*v.track, v.vox, v.p, DS, DSEF, NCROSS);
          return;
        }
        DSEF = 0.0;  // no geometry read: the particle leaves at once
        NCROSS = 1;
        v.p.MAT = 0;
      }),
      INTERACT([](Vorlane& v, double& DE, int& ICOL) {
        engine::EngineView e = engine_view(v);
        engine::INTERACT(e, DE, ICOL);
      }),
      ANNIHREST([](Vorlane& v) {
        engine::EngineView e = engine_view(v);
        engine::ANNIHREST(e);
      }),
      // Splitting is called at every crossing; its binding returns at once
      // while the technique is off, without making its views.
      splitting([](Vorlane& v) {
        if (!v.split.on) return;
        RunCalls calls{v};
        driver::splitting(v.split, transport_view(v, calls));
      }),
      VDDscore([](Vorlane& v, int mode, double value) { OwnCalls(v).VDDscore(mode, value); }),
      SDDscore([](Vorlane& v, int mode, double value) { OwnCalls(v).SDDscore(mode, value); }),
      PSFscore([](Vorlane& v, int mode, double value) { OwnCalls(v).PSFscore(mode, value); }),
      SRscore([](Vorlane& v, int mode, double value) { OwnCalls(v).SRscore(mode, value); }) {}

bool Seams::replaced() const {
  return BIGSsource.replaced() || PSFsource.replaced() || FLIGHT.replaced() || FLIGHTF.replaced() ||
         geostep.replaced() || INTERACT.replaced() || ANNIHREST.replaced() || splitting.replaced() ||
         tally_replaced();
}

ReportWriters::ReportWriters() {
  PSFSreport = [](Vorlane& v, bool final) { driver::PSFSreport(v.psfs, v.phsp, report_view(v), final); };
  VDDreport = [](Vorlane& v, bool final, double N, double t) {
    return driver::VDDreport(v.vdd, geometry_view(v), report_view(v), final, N, t);
  };
  SDDreport = [](Vorlane& v, bool final, double N, double t) {
    return driver::SDDreport(v.sdd, report_view(v), final, N, t);
  };
  PSFreport = [](Vorlane& v, bool final, double N, double t) {
    driver::PSFreport(v.psf_tally, v.phsp, report_view(v), final, N, t);
  };
}

}  // namespace driver
