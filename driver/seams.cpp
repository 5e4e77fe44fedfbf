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
  VDDscore = driver::VDDscore;
  SDDscore = driver::SDDscore;
  PSFscore = driver::PSFscore;
  SRscore = driver::SRscore;
}

ReportWriters::ReportWriters() {
  PSFSreport = driver::PSFSreport;
  VDDreport = driver::VDDreport;
  SDDreport = driver::SDDreport;
  PSFreport = driver::PSFreport;
}

void inimrd(Vorlane& v, double emax, int nmat) {
  engine::bind_physics(v.readers, *v.phys, v.comp, v.grid, v.mat);
  inimrd(v.in, emax, nmat, v.matfiles,
         engine::EngineRefs{v.mat, v.grid, v.comp, v.gauss, v.p, v.stack}, v.readers);
}

void inittallies(Vorlane& v, double emax) {
  VDDinitally(v);
  SDDinitally(v);
  PSFinitally(v, emax);
  SRinitally(v);
}

}  // namespace driver
