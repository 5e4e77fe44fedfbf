// The run's calls for the tests: every member of the run's calls
// (driver/calls.h) as a seam that starts as the run's own routine and that
// a test replaces to script a history, a report or the physics set-up. The
// history loop and the main program run with them (driver/history.h); the
// hooks that tally() calls, the writers that write_reports() calls and the
// call backs of the sources and techniques are these seams, so a scripted
// hook also sees what the real sources and techniques report.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "driver/calls.h"
#include "driver/history.h"
#include "driver/vorlane.h"

namespace driver_test {

// One replaceable call: a routine that takes the run first, then the
// call's own arguments. The calls call it with the call's arguments only,
// and it gets the run of its calls; a test may call it with a run. A copy
// keeps the routine it was copied from, so that a replacement can call the
// routine it replaced.
template <class Signature>
class Seam;

template <class R, class... Args>
class Seam<R(driver::Vorlane&, Args...)> {
 public:
  using Routine = std::function<R(driver::Vorlane&, Args...)>;
  Seam(driver::Vorlane& v, Routine own) : v_(&v), call_(std::move(own)) {}

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Seam> &&
             std::is_invocable_r_v<R, F&, driver::Vorlane&, Args...>)
  Seam& operator=(F&& f) {
    call_ = std::forward<F>(f);
    return *this;
  }

  R operator()(Args... a) const { return call_(*v_, a...); }
  R operator()(driver::Vorlane& v, Args... a) const { return call_(v, a...); }

 private:
  driver::Vorlane* v_;
  Routine call_;
};

// The routine M of `calls`, as the routine of a seam (the run it is given
// is the calls' own).
template <class C, auto M>
struct OwnRoutine {
  C* calls;
  template <class... A>
  decltype(auto) operator()(driver::Vorlane&, A&&... a) const {
    return (calls->*M)(std::forward<A>(a)...);
  }
};

class ScriptedCalls : public driver::RunCalls<ScriptedCalls> {
  using Own = driver::RunCalls<ScriptedCalls>;
  using V = driver::Vorlane;

  // The run's own routine M of these calls, as the routine of a seam.
  template <auto M>
  OwnRoutine<Own, M> own() {
    return {this};
  }

 public:
  explicit ScriptedCalls(V& v) : Own(v) {}

  // The history loop's calls.
  Seam<void(V&, double& N)> BIGSsource{run(), own<&Own::BIGSsource>()};
  Seam<void(V&, double& N)> PSFsource{run(), own<&Own::PSFsource>()};
  Seam<void(V&, double DSMAX, double& DS)> FLIGHT{run(), own<&Own::FLIGHT>()};
  Seam<void(V&, double DSMAX, double& DS)> FLIGHTF{run(), own<&Own::FLIGHTF>()};
  Seam<void(V&, double DS, double& DSEF, int& NCROSS)> geostep{run(), own<&Own::geostep>()};
  Seam<void(V&, double& DE, int& ICOL)> INTERACT{run(), own<&Own::INTERACT>()};
  Seam<void(V&)> ANNIHREST{run(), own<&Own::ANNIHREST>()};
  Seam<void(V&)> splitting{run(), own<&Own::splitting>()};
  Seam<void(V&, int mode, double value)> VDDscore{run(), own<&Own::VDDscore>()};
  Seam<void(V&, int mode, double value)> SDDscore{run(), own<&Own::SDDscore>()};
  Seam<void(V&, int mode, double value)> PSFscore{run(), own<&Own::PSFscore>()};
  Seam<void(V&, int mode, double value)> SRscore{run(), own<&Own::SRscore>()};

  // Run control's report writers.
  Seam<void(V&, bool final)> PSFSreport{run(), own<&Own::PSFSreport>()};
  Seam<int(V&, bool final, double N, double t)> VDDreport{run(), own<&Own::VDDreport>()};
  Seam<int(V&, bool final, double N, double t)> SDDreport{run(), own<&Own::SDDreport>()};
  Seam<void(V&, bool final, double N, double t)> PSFreport{run(), own<&Own::PSFreport>()};

  // init's physics set-up.
  Seam<void(V&, double EMAX, int NMAT, int IWR, int INFO, std::span<const std::string> PMFILE)> MRINIT{
      run(), own<&Own::MRINIT>()};
};

}  // namespace driver_test
