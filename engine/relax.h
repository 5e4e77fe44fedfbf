// Atomic relaxation: the per-element relaxation block of the material data
// file (RELAXR), the transition store with the alias tables of each
// shell's transitions, and the vacancy cascade (RELAXCASCADE) that turns
// an inner-shell vacancy into x rays and Auger electrons.
//
// Shells are numbered 1..30: 1 K, 2-4 L1-L3, 5-9 M1-M5, 10-16 N1-N7,
// 17-23 O1-O7, 24-28 P1-P5, 29 Q1, 30 outer shells. Only shells 1..16 hold
// vacancies that relax.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/material.h"
#include "engine/material_params.h"
#include "engine/particle.h"
#include "engine/rng.h"

namespace platform {
class Io;
}

namespace engine {

constexpr int NRX = 30000;    // entries of the transition store
constexpr int NTRAN = 2500;   // transitions of one element's block
constexpr int NZREL = 99;     // atomic numbers 1..NZREL
constexpr int NSHREL = 30;    // shells with an ionisation energy
constexpr int NVSHREL = 16;   // shells whose vacancies relax (K..N7)

// Two-character shell label of shell s (0..30; 0 is blank).
std::string_view shell_label(int s);

// Filled by RELAXR at start-up, read-only during transport. Indices are
// 1-based throughout (Z 1..99, shells 1..30 or 1..16, store 1..NRX).
struct RelaxationTables {
  // Ionisation energy U(Z, s) (eV) and the one-digit number read beside it.
  std::array<std::array<double, NSHREL + 1>, NZREL + 1> EB{};
  std::array<std::array<int, NSHREL + 1>, NZREL + 1> IKS{};
  // Shell records read for Z (0: not loaded).
  std::array<int, NZREL + 1> NSHT{};
  // First and last store index of the transitions of shell s of Z
  // (0 = Z not loaded).
  std::array<std::array<int, NVSHREL + 1>, NZREL + 1> IFIRST{};
  std::array<std::array<int, NVSHREL + 1>, NZREL + 1> ILAST{};
  // 1: the shell had no transition in the file and holds one placeholder.
  // A placeholder fills the vacancy without emitting anything and without
  // new vacancies (so the cascade of such a shell always ends).
  std::array<std::array<int, NVSHREL + 1>, NZREL + 1> NOTRANS{};
  // The transition store: raw probability, alias cut-off, alias (a store
  // index), shells S1 and S2 of the new vacancies (S2 = 0: radiative) and
  // the energy of the emitted particle (eV).
  std::vector<double> P = std::vector<double>(NRX + 1, 0.0);
  std::vector<double> F = std::vector<double>(NRX + 1, 0.0);
  std::vector<std::int32_t> KA = std::vector<std::int32_t>(NRX + 1, 0);
  std::vector<std::int32_t> IS1 = std::vector<std::int32_t>(NRX + 1, 0);
  std::vector<std::int32_t> IS2 = std::vector<std::int32_t>(NRX + 1, 0);
  std::vector<double> ET = std::vector<double>(NRX + 1, 0.0);
  int NCUR = 0;     // store entries used
  int NRELAX = 0;   // 1 once a relaxation block has been read
};

// The relaxation part of MRINIT's preset: every entry back to its empty
// value (as a fresh RelaxationTables{}), without reallocating.
void preset_relaxation(RelaxationTables& rt);

// RELAXR: reads the relaxation block of element IEL (1..NELEM(M),
// composition order) of material M from channel IRD, positioned at its
// header record; leaves the channel at the next record after the block.
// An element loaded by an earlier material is read and checked again but
// not stored again. IWR: report channel; INFO unused (no report lines).
// Stops (message log and console, then no further text):
// "RELAXR. Corrupt material data file." (the block's Z is not that of the
// element, or a shell number outside 1..30), "RELAXR. NTRAN needs to be
// increased." (more than NTRAN transitions), "RELAXR. Insufficient memory
// storage." (after two lines on IWR and the log: the store would exceed
// NRX), "RELAXR. Negative transition probability?" (a probability below
// 1e-35), "IRND0. Negative point probability.", "RELAXR. Rounding error is
// too large." (an alias table that does not reproduce its probabilities
// within 1e-12). No random numbers.
void RELAXR(platform::Io& io, RelaxationTables& rt, const MaterialComposition& comp, int M,
            int IEL, int IRD, int IWR, int INFO);

// Sets readers.RELAXR to RELAXR on rt and comp (captured by reference).
// The preset (preset_relaxation) is left to the caller to combine.
void bind_relax(MaterialReaders& readers, RelaxationTables& rt, const MaterialComposition& comp);

// Alias choice among the transitions of shell s of IZ (store indices
// IFIRST..ILAST). Draws one UNIRAND when the shell has more than one
// transition, none otherwise. Returns the store index.
inline int relax_transition(const RelaxationTables& rt, int IZ, int s, RngSeeds& seeds) {
  const int f = rt.IFIRST[IZ][s];
  const int l = rt.ILAST[IZ][s];
  if (l <= f) return f;
  const double r = UNIRAND(seeds) * (l - f + 1);
  int k = static_cast<int>(r);
  if (k > l - f) k = l - f;
  const double t = r - k;
  return t <= rt.F[f + k] ? f + k : rt.KA[f + k];
}

// What a cascade reports to a tracer, for tests and diagnostics: every
// transition taken (vacancy shell s, store index k, whether a particle was
// pushed) and every vacancy left unfilled at the end (shell). The default
// tracer does nothing and costs nothing.
struct RelaxNoTrace {
  void transition(int /*s*/, int /*k*/, bool /*emitted*/) {}
  void final_vacancy(int /*shell*/) {}
};

// Capacity of the vacancy list of one cascade. New vacancies always lie
// further out than the one filled, so the list stays far below this.
constexpr int kMaxVacancies = 64;

// The cascade of RELAXCASCADE with a tracer (see there).
template <class Trace>
void relax_cascade(const RelaxationTables& rt, const MaterialParams& mp,
                   const MaterialComposition& comp, const ParticleState& p, SecondaryStack& stack,
                   platform::Io& io, RngSeeds& seeds, int IZ, int IS, int ICOL, Trace& trace) {
  constexpr double TWOPI = 6.283185307179586;
  if (IZ <= 5 || IZ > NZREL || IS < 1 || IS > NVSHREL) return;
  const int M = p.MAT;
  const double ecut = comp.ERLXMIN[M];
  if (rt.EB[IZ][IS] < ecut || rt.IFIRST[IZ][IS] == 0) return;

  std::array<int, kMaxVacancies + 1> list{};
  int n = 1;
  list[1] = IS;
  // A new vacancy is kept when it relaxes (K..N7), lies further out than
  // the filled one and is bound above ERLXMIN; otherwise it stays empty.
  auto add = [&](int s, int snew) {
    if (snew > s && snew <= NVSHREL && rt.EB[IZ][snew] > ecut && n < kMaxVacancies) {
      list[++n] = snew;
    } else {
      trace.final_vacancy(snew);
    }
  };

  while (n > 0) {
    const int s = list[n];
    const int k = relax_transition(rt, IZ, s, seeds);
    --n;
    if (rt.NRELAX == 0) return;
    if (rt.NOTRANS[IZ][s] != 0) {
      trace.final_vacancy(s);
      trace.transition(s, k, false);
      continue;
    }
    const int s1 = rt.IS1[k];
    const int s2 = rt.IS2[k];
    int kpar = 2;
    add(s, s1);
    if (s2 != 0) {
      add(s, s2);
      kpar = 1;
    }
    const double e = rt.ET[k];
    const bool emit = e > mp.EABS[kpar][M];
    if (emit) {
      const double w = 2.0 * UNIRAND(seeds) - 1.0;
      const double phi = TWOPI * UNIRAND(seeds);
      const double sint = std::sqrt(1.0 - w * w);
      std::array<int, 6> ilb{};
      ilb[1] = p.ILB[1] + 1;
      ilb[2] = p.KPAR;
      ilb[3] = ICOL;
      ilb[4] = IZ * 1000000 + s * 10000 + s1 * 100 + s2;
      ilb[5] = p.ILB[5];
      const double u = sint * std::cos(phi), v = sint * std::sin(phi);
      STORES(stack, p, io, {e, p.X, p.Y, p.Z, u, v, w, p.WGHT, kpar, ilb, 0});
    }
    trace.transition(s, k, emit);
  }
}

// RELAXCASCADE: relaxation of a vacancy in shell IS (1-based) of the
// element of atomic number IZ, in material p.MAT at the position of the
// current particle p (not changed). Runs only when IZ > 5, IS <= 16 and
// U(IZ, IS) >= ERLXMIN(MAT). The last vacancy of the list is filled first
// (its transition chosen by relax_transition: one UNIRAND when the shell
// has several transitions); the new vacancies S1 then S2 join the list
// when they are K..N7 shells further out bound above ERLXMIN(MAT). The
// x ray (S2 = 0, KPAR 2) or electron (KPAR 1) is pushed with STORES when
// its energy exceeds EABS(KPAR, MAT): two more UNIRAND (cos theta = 2u-1,
// then phi = 2 pi u'), energy and direction isotropic at p's position and
// weight, unpolarised, ILB(1) = p.ILB(1)+1, ILB(2) = p.KPAR, ILB(3) = ICOL,
// ILB(4) = IZ*1000000 + s*10000 + S1*100 + S2, ILB(5) = p.ILB(5).
// Hot path: no allocation; I/O only through STORES's stack-full warning.
inline void RELAXCASCADE(const RelaxationTables& rt, const MaterialParams& mp,
                         const MaterialComposition& comp, const ParticleState& p,
                         SecondaryStack& stack, platform::Io& io, RngSeeds& seeds, int IZ, int IS,
                         int ICOL) {
  RelaxNoTrace none;
  relax_cascade(rt, mp, comp, p, stack, io, seeds, IZ, IS, ICOL, none);
}

}  // namespace engine
