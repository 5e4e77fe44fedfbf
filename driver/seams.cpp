// The run's seam tables bound to its own routines: the sources, free flight,
// geometry step, interactions, splitting and tally hooks, and the report
// writers; and the physics section and the tally sections in their fixed
// order.
#include <string>

#include "driver/splitting.h"
#include "driver/vorlane.h"
#include "engine/flight.h"
#include "engine/interact.h"
#include "engine/mrtables.h"
#include "geometry/geostep.h"

namespace driver {

namespace {

// The engine's view of the run's particle, tables and random numbers.
engine::EngineView engine_view(Vorlane& v) {
  return engine::EngineView{*v.phys, v.comp,  v.mat,   v.gauss, v.grid,
                            v.flight, v.p,    v.stack, v.seeds, v.io};
}

}  // namespace

Seams::Seams() {
  BIGSsource = &driver::BIGSsource;
  PSFsource = &driver::PSFsource;
  FLIGHT = [](Vorlane& v, double DSMAX, double& DS) {
    engine::EngineView e = engine_view(v);
    engine::FLIGHT(e, DSMAX, DS);
  };
  FLIGHTF = [](Vorlane& v, double DSMAX, double& DS) {
    engine::EngineView e = engine_view(v);
    engine::FLIGHTF(e, v.forcing.view(), DSMAX, DS);
  };
  geostep = [](Vorlane& v, double DS, double& DSEF, int& NCROSS) {
    if (v.track) {
      geometry::geostep(*v.track, v.vox, v.p, DS, DSEF, NCROSS);
      return;
    }
    DSEF = 0.0;  // no geometry read: the particle leaves at once
    NCROSS = 1;
    v.p.MAT = 0;
  };
  INTERACT = [](Vorlane& v, double& DE, int& ICOL) {
    engine::EngineView e = engine_view(v);
    engine::INTERACT(e, DE, ICOL);
  };
  ANNIHREST = [](Vorlane& v) {
    engine::EngineView e = engine_view(v);
    engine::ANNIHREST(e);
  };
  splitting = &driver::splitting;
  VDDscore = [](Vorlane& v, int mode, double value) {
    driver::VDDscore(v.vdd, v.vox, v.p, mode, value);
  };
  SDDscore = [](Vorlane& v, int mode, double value) { driver::SDDscore(v.sdd, v.p, mode, value); };
  PSFscore = [](Vorlane& v, int mode, double value) {
    driver::PSFscore(v.psf_tally, v.phsp, v.io, v.p, mode, value);
  };
  SRscore = driver::SRscore;
}

ReportWriters::ReportWriters() {
  PSFSreport = driver::PSFSreport;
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

void inimrd(Vorlane& v, double emax, int nmat) {
  engine::bind_physics(v.readers, *v.phys, v.comp, v.grid, v.mat);
  inimrd(v.in, emax, nmat, v.matfiles,
         engine::EngineRefs{v.mat, v.grid, v.comp, v.gauss, v.p, v.stack}, v.readers);
}

}  // namespace driver
