// The run's seam tables bound to its own routines: the sources, free flight,
// geometry step, interactions, splitting and tally hooks (the routines of
// OwnCalls, calls.h, one call at a time), and the report writers. Each
// hands its component the component's own data area and the views of what
// it shares with the run.
#include "driver/calls.h"
#include "driver/vorlane.h"

namespace driver {

Seams::Seams()
    : BIGSsource([](Vorlane& v, double& N) { OwnCalls(v).BIGSsource(N); }),
      PSFsource([](Vorlane& v, double& N) { OwnCalls(v).PSFsource(N); }),
      FLIGHT([](Vorlane& v, double DSMAX, double& DS) { OwnCalls(v).FLIGHT(DSMAX, DS); }),
      FLIGHTF([](Vorlane& v, double DSMAX, double& DS) { OwnCalls(v).FLIGHTF(DSMAX, DS); }),
      geostep([](Vorlane& v, double DS, double& DSEF, int& NCROSS) {
        OwnCalls(v).geostep(DS, DSEF, NCROSS);
      }),
      INTERACT([](Vorlane& v, double& DE, int& ICOL) { OwnCalls(v).INTERACT(DE, ICOL); }),
      ANNIHREST([](Vorlane& v) { OwnCalls(v).ANNIHREST(); }),
      splitting([](Vorlane& v) { OwnCalls(v).splitting(); }),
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
