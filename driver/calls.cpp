// The run's own routines that the loop calls once per history or only while
// a technique or tally is on.
#include "driver/calls.h"

#include "driver/splitting.h"

namespace driver {

namespace {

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
TransportView transport_view(Vorlane& v, RunCalls& calls) {
  return TransportView{v.p, v.stack, v.seeds, v.io, TallyCall(calls)};
}

}  // namespace

void OwnCalls::BIGSsource(double& N) {
  RunCalls calls{v_};
  driver::BIGSsource(v_.bigs, transport_view(v_, calls), geometry_view(v_), GeostepCall(calls), N);
}

void OwnCalls::PSFsource(double& N) {
  RunCalls calls{v_};
  driver::PSFsource(v_.psfs, v_.phsp, transport_view(v_, calls), geometry_view(v_), GeostepCall(calls),
                    N, v_.run.requested_histories);
}

void OwnCalls::splitting_on() {
  RunCalls calls{v_};
  driver::splitting(v_.split, transport_view(v_, calls));
}

void OwnCalls::SRscore_on(int mode) {
  RunCalls calls{v_};
  driver::SRscore(v_.sr, v_.phys->brems, transport_view(v_, calls), mode);
}

}  // namespace driver
