// The history loop's calls into the sources, the physics engine, the
// geometry, splitting and the tallies, in two forms with the same members:
//   OwnCalls   the run's own routines, called directly (the production
//              form; the seam table's defaults are these same routines);
//   SeamCalls  every call through the run's seam table (seams.h), which a
//              test may have changed to script a history.
// The history loop is written once over either form (history.cpp) and
// takes SeamCalls only while a member of the table has been replaced. Only
// the wiring (history.cpp, seams.cpp) includes this header.
#pragma once

#include "driver/vorlane.h"

namespace driver {

// The run's own routines. Each hands its component the component's own
// data area and the views of what it shares with the run, and does nothing
// for a tally that is off; the voxel dose hook relocates a popped particle
// whether its tally is on or not. The components' call backs (the
// splitting-roulette hook reports the copies it pushes) go through tally()
// of vorlane.h.
class OwnCalls {
 public:
  explicit OwnCalls(Vorlane& v) : v_(v) {}

  // The tally hooks, and the tally call: the hooks of the tallies that are
  // on, in their fixed order.
  void VDDscore(int mode, double value) {
    if (v_.vdd.on || mode == TallyMode::POPPED) driver::VDDscore(v_.vdd, v_.vox, v_.p, mode, value);
  }
  void SDDscore(int mode, double value) {
    if (v_.sdd.on) driver::SDDscore(v_.sdd, v_.p, mode, value);
  }
  void PSFscore(int mode, double value) {
    if (v_.psf_tally.on) driver::PSFscore(v_.psf_tally, v_.phsp, v_.io, v_.p, mode, value);
  }
  void SRscore(int mode, double) {
    if (v_.sr.on) SRscore_on(mode);
  }
  void tally(int mode, double value) {
    VDDscore(mode, value);
    SDDscore(mode, value);
    PSFscore(mode, value);
    SRscore(mode, value);
  }

 private:
  void SRscore_on(int mode);

  Vorlane& v_;
};

// Every call through the seam table.
class SeamCalls {
 public:
  explicit SeamCalls(Vorlane& v) : v_(v) {}

  void tally(int mode, double value) {
    v_.seams.VDDscore(v_, mode, value);
    v_.seams.SDDscore(v_, mode, value);
    v_.seams.PSFscore(v_, mode, value);
    v_.seams.SRscore(v_, mode, value);
  }

 private:
  Vorlane& v_;
};

// The run's tally call and geometry step, as the call backs of its sources
// and techniques: tally() of vorlane.h and the geostep seam.
struct RunCalls {
  Vorlane& v;
  void operator()(int mode, double value) const { driver::tally(v, mode, value); }
  void operator()(double DS, double& DSEF, int& NCROSS) const {
    v.seams.geostep(v, DS, DSEF, NCROSS);
  }
};

// What the sources and techniques share with the run, their call backs
// made from `calls` (which must outlive the view).
inline TransportView transport_view(Vorlane& v, RunCalls& calls) {
  return TransportView{v.p, v.stack, v.seeds, v.io, TallyCall(calls)};
}

}  // namespace driver
