// The main program and the history loop, over the run's calls (calls.h): a
// run makes them with its own calls (OwnCalls, in history.cpp), a test with
// calls of its own.
#pragma once

#include <array>
#include <cmath>
#include <span>
#include <string>

#include "driver/calls.h"
#include "driver/vorlane.h"
#include "platform/stop.h"

namespace driver {

namespace loop {

// The warning of a history counter past kMaxHistories.
void history_overflow_warning(platform::Io& io);

// The end of an absorbed particle: ABSORBED, the annihilation at rest of a
// positron that still has energy, and the warning for an energy of 1e9 eV
// or more. Kept out of the loop, which seldom comes here.
template <Calls C>
[[gnu::noinline]] void absorbed(Vorlane& v, C& calls) {
  const engine::ParticleState& p = v.p;
  calls.tally(TallyMode::ABSORBED, p.E);
  if (p.KPAR == 3 && p.E > 0.0) {
    calls.ANNIHREST();
    calls.tally(TallyMode::ANNIHILATED, engine::TWOMEC2);
  }
  if (p.E >= engine::EMAXABSORB) engine::absorb_warning(v.io, p.E);
}

// The absorption test before each free flight. Returns true when the
// particle is finished: killed (negative weight), in vacuum, or absorbed.
// The particle is read afresh after every tally call.
template <Calls C>
bool finished(Vorlane& v, C& calls) {
  const engine::ParticleState& p = v.p;
  if (p.WGHT < 0.0) {
    calls.tally(TallyMode::KILLED, 0.0);
    return true;
  }
  if (p.MAT == 0) return true;
  if (!engine::absorb(p, v.mat)) return false;
  absorbed(v, calls);
  return true;
}

// Whether the current particle is transported under interaction forcing.
inline bool forced_now(const Vorlane& v) {
  const engine::ParticleState& p = v.p;
  return v.forcing.on && p.MAT != 0 && p.WGHT >= v.forcing.min_weight &&
         !v.forcing.no_forcing[p.MAT][p.KPAR];
}

// Russian roulette on entering the roulette material. Draws one number when
// the game is played.
inline void roulette(Vorlane& v) {
  engine::ParticleState& p = v.p;
  if (!(v.roulette.on && p.MAT == v.roulette.material && p.WGHT <= v.roulette.weight_threshold))
    return;
  const double u = engine::UNIRAND(v.seeds);
  if (u > v.roulette.survival) {
    p.WGHT = -1.0;
  } else {
    p.WGHT /= v.roulette.survival;
  }
}

// The photon's soft-event flag after a forced flight: its stored
// probabilities stay valid only while its energy is unchanged.
inline int same_energy_flag(double E, double E0) { return std::fabs(E - E0) < 1.0 ? 1 : 0; }

// The interaction at the end of a flight. Returns the deposit to report
// (weighted under forcing) and the kind in ICOL. A forced interaction of a
// forced kind weights the deposit, the soft loss and the secondaries it
// pushed by r = natural / forced probability, and with probability 1 - r
// (one draw) gives the particle back its energy, direction and polarisation.
template <Calls C>
double interaction(Vorlane& v, C& calls, bool forced, int& ICOL) {
  engine::ParticleState& p = v.p;
  FlightState& f = v.flight;
  double DE = 0.0;
  if (!forced) {
    calls.INTERACT(DE, ICOL);
    return DE;
  }
  const double E0 = p.E, U0 = p.U, V0 = p.V, W0 = p.W;
  const std::array<double, 4> S0 = p.STOKES;
  const int POLSW0 = p.POLSW;
  const int count0 = v.stack.count;
  calls.INTERACT(DE, ICOL);
  if (f.FORCEDICOL[ICOL] == 0) {
    if (p.KPAR == 2) f.SOFTFLAG = same_energy_flag(p.E, E0);
    return DE;
  }
  const double r = f.PROBNAT[ICOL] / f.PICOL[ICOL];
  const double x = DE * r;
  f.SOFTDE *= r;
  if (v.stack.count > count0) {
    if (v.stack.warned != 0) v.stack.warned = 0;
    for (int i = count0 + 1; i <= v.stack.count; ++i) v.stack.WGHT[i] *= r;
  }
  const double u = engine::UNIRAND(v.seeds);
  if (u > r) {
    p.E = E0;
    p.U = U0;
    p.V = V0;
    p.W = W0;
    p.STOKES = S0;
    p.POLSW = POLSW0;
    if (p.KPAR == 2) f.SOFTFLAG = 1;
  } else if (p.KPAR == 2) {
    f.SOFTFLAG = same_energy_flag(p.E, E0);
  }
  return x;
}

// The transport of the particle on top of the stack, to its end.
template <Calls C>
void track_particle(Vorlane& v, C& calls) {
  engine::ParticleState& p = v.p;
  engine::pop(v.stack, p);
  calls.tally(TallyMode::POPPED, -p.E);
  if (finished(v, calls)) return;
  engine::START(v.io, p, v.grid, v.flight.SOFTFLAG);
  bool forced = forced_now(v);
  for (;;) {
    if (finished(v, calls)) return;
    double DS = 0.0;
    if (forced) {
      calls.FLIGHTF(v.mat.DSMAX[p.MAT], DS);
    } else {
      calls.FLIGHT(v.mat.DSMAX[p.MAT], DS);
    }
    double DSEF = 0.0;
    int NCROSS = 0;
    calls.geostep(DS, DSEF, NCROSS);
    if (NCROSS == 0) {
      calls.tally(TallyMode::FLIGHTEND, DS);
      int ICOL = 0;
      const double x = interaction(v, calls, forced, ICOL);
      calls.tally(-ICOL, x);
      continue;
    }
    calls.tally(TallyMode::CROSSED, DSEF);
    if (p.MAT == 0) return;
    engine::START(v.io, p, v.grid, v.flight.SOFTFLAG);
    forced = forced_now(v);
    roulette(v);
    calls.splitting();
  }
}

}  // namespace loop

// One history: N += 1, empty stack, HISTSTART, sources, every particle on
// the stack, HISTEND. (The update test is the caller's.)
template <Calls C>
void history(Vorlane& v, C& calls) {
  v.N += 1.0;
  if (v.N > kMaxHistories) {
    loop::history_overflow_warning(v.io);
    v.run.requested_histories = 0.0;
  }
  v.stack.count = 0;
  calls.tally(TallyMode::HISTSTART, v.N);
  calls.BIGSsource(v.N);
  calls.PSFsource(v.N);
  while (v.stack.count > 0) loop::track_particle(v, calls);
  calls.tally(TallyMode::HISTEND, v.N);
}

// The main program (vorlane_main of vorlane.h) over `calls`.
template <Calls C>
void vorlane_main(Vorlane& v, C& calls, std::span<const std::string> args = {}) {
  const std::string arrows(38, '>');
  v.io.write_record(platform::kStdout, arrows);
  v.io.write_record(platform::kStdout, ">>>> This is Vorlane v.2013-01-04 >>>>");
  v.io.write_record(platform::kStdout, arrows);
  // "vorlane basic.in" would otherwise wait for standard input in silence.
  // The usage line offers the argument as the input file, unless it is an
  // option ("--help") or empty, which no input file is called.
  if (!args.empty()) {
    const std::string& a = args.front();
    const bool file_like = !a.empty() && a.front() != '-';
    platform::stop(
        "vorlane:ERROR: Vorlane reads its input file from standard input and takes no "
        "arguments; run it as: vorlane < " +
        (file_like ? a : std::string("INPUT")));
  }
  init(v, calls.mrinit_call());
  // A run whose counter already meets the request (restarted from the dump
  // of a run that completed its histories) simulates no history.
  if (!histories_done(v.run, v.N)) {
    do {
      history(v, calls);
    } while (!tallyreport(v, v.N, calls.reports_call()));
  }
  report(v, v.N, calls.reports_call());
}

}  // namespace driver
