// The history loop's calls into the sources, the physics engine, the
// geometry, splitting and the tallies, in two forms with the same members:
//   OwnCalls   the run's own routines, called directly (the production
//              form; the seam table's defaults are these same routines);
//   SeamCalls  every call through the run's seam table (seams.h), which a
//              test may have changed to script a history.
// The history loop is written once over either form (history.cpp) and
// takes SeamCalls only while a member of the table has been replaced. The
// members are the seams of seams.h, without the run argument. Only the
// wiring (history.cpp, seams.cpp, calls.cpp) includes this header.
#pragma once

#include "driver/vorlane.h"
#include "engine/flight.h"
#include "engine/interact.h"
#include "geometry/geostep.h"

namespace driver {

// The run's own routines. Each hands its component the component's own
// data area and the views of what it shares with the run (the engine's
// view is made once, with the calls), and does nothing for a source, tally
// or technique that is off; the voxel dose hook relocates a popped particle
// whether its tally is on or not. The components' call backs (the sources'
// and techniques' tally calls and geometry steps) go through tally() of
// vorlane.h and the geostep seam. The hot ones are defined here, so that
// the loop calls the engine, the geometry and the hooks of the tallies
// that are on without an indirect call.
class OwnCalls {
 public:
  explicit OwnCalls(Vorlane& v)
      : v_(v), e_{*v.phys, v.comp, v.mat, v.gauss, v.grid, v.flight, v.p, v.stack, v.seeds, v.io} {}

  void BIGSsource(double& N);
  void PSFsource(double& N);
  void FLIGHT(double DSMAX, double& DS) { engine::FLIGHT(e_, DSMAX, DS); }
  void FLIGHTF(double DSMAX, double& DS) { engine::FLIGHTF(e_, v_.forcing.view(), DSMAX, DS); }
  void geostep(double DS, double& DSEF, int& NCROSS) {
    if (v_.track) {
      geometry::geostep(*v_.track, v_.vox, v_.p, DS, DSEF, NCROSS);
      return;
    }
    DSEF = 0.0;  // no geometry read: the particle leaves at once
    NCROSS = 1;
    v_.p.MAT = 0;
  }
  void INTERACT(double& DE, int& ICOL) { engine::INTERACT(e_, DE, ICOL); }
  void ANNIHREST() { engine::ANNIHREST(e_); }
  void splitting() {
    if (v_.split.on) splitting_on();
  }

  // The tally hooks, and the tally call: the hooks of the tallies that are
  // on, in their fixed order.
  void VDDscore(int mode, double value) {
    if (v_.vdd.on || mode == TallyMode::POPPED)
      driver::VDDscore(v_.vdd, v_.vox, v_.stack, v_.p, mode, value);
  }
  void SDDscore(int mode, double value) {
    if (v_.sdd.on) driver::SDDscore(v_.sdd, v_.p, mode, value);
  }
  void PSFscore(int mode, double value) {
    if (v_.psf_tally.on) driver::PSFscore(v_.psf_tally, v_.phsp, v_.io, v_.p, mode, value);
  }
  void SRscore(int mode, double) {
    if (v_.sr.on && sr_acts(mode)) SRscore_on(mode);
  }
  void tally(int mode, double value) {
    VDDscore(mode, value);
    SDDscore(mode, value);
    PSFscore(mode, value);
    SRscore(mode, value);
  }

 private:
  void splitting_on();
  void SRscore_on(int mode);

  Vorlane& v_;
  engine::EngineView e_;
};

// Every call through the seam table.
class SeamCalls {
 public:
  explicit SeamCalls(Vorlane& v) : v_(v) {}

  void BIGSsource(double& N) { v_.seams.BIGSsource(v_, N); }
  void PSFsource(double& N) { v_.seams.PSFsource(v_, N); }
  void FLIGHT(double DSMAX, double& DS) { v_.seams.FLIGHT(v_, DSMAX, DS); }
  void FLIGHTF(double DSMAX, double& DS) { v_.seams.FLIGHTF(v_, DSMAX, DS); }
  void geostep(double DS, double& DSEF, int& NCROSS) { v_.seams.geostep(v_, DS, DSEF, NCROSS); }
  void INTERACT(double& DE, int& ICOL) { v_.seams.INTERACT(v_, DE, ICOL); }
  void ANNIHREST() { v_.seams.ANNIHREST(v_); }
  void splitting() { v_.seams.splitting(v_); }
  void tally(int mode, double value) {
    v_.seams.VDDscore(v_, mode, value);
    v_.seams.SDDscore(v_, mode, value);
    v_.seams.PSFscore(v_, mode, value);
    v_.seams.SRscore(v_, mode, value);
  }

 private:
  Vorlane& v_;
};

}  // namespace driver
