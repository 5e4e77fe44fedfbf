// The splitting-roulette technique: per material, photons that head for the
// region of interest (ROI, the disc of radius R about the +z axis in the
// plane z = Z_ROI) are split, electrons leaving the cone of half-angle COFF
// about +z play russian roulette, electrons set in motion by photons can be
// killed, and particles in the CROI material are kept near the weight
// 1/(largest NSPL). Bremsstrahlung photons of electrons in a mode-3
// material are split at their emission (SRsplit).
//
// SRinitally reads the section "[SECTION SPLITTING-ROULETTE v.2011-06-17]";
// SRscore is the fourth tally hook. Marks in the high 16 bits of ILB(5): 10 an electron that
// survived the cut-off roulette, 100 a photon already considered for
// splitting at its pop (the low half belongs to the phase-space-file tally).
#pragma once

#include <array>

#include "driver/tally_mode.h"
#include "driver/views.h"
#include "engine/brems.h"
#include "engine/particle.h"
#include "sections/section.h"

namespace driver {

inline constexpr int SR_ROWS = 32;          // table rows, the end row included
inline constexpr int SR_MARK_ELECTRON = 10;  // survived the cut-off roulette
inline constexpr int SR_MARK_PHOTON = 100;   // considered for splitting at its pop

// One table row; a row with MAT 0 ends the table.
struct SrRow {
  int MAT = 0;
  double COFF = 0.0;  // cosine of the cut-off angle (read in degrees)
  double PROB = 0.0;  // survival probability of the electron roulette
  int NSPL = 0;       // splitting number
  int MOD = 0;        // splitting mode 1, 2 or 3
  bool KSEC = false;  // kill electrons set in motion by photons
  double cos_step = 0.0, sin_step = 0.0;  // cos and sin of 2 pi / NSPL
};

struct SplittingRouletteConfig {
  bool on = false;
  double zroi = 0.0;    // z of the ROI plane, cm
  double rroi = 0.0;    // ROI radius, cm
  int croi = 0;         // CROI material
  int nspl_max = 0;     // largest NSPL of the table (0: empty table)
  std::array<SrRow, SR_ROWS + 1> rows{};  // rows[1..32] (element 0 unused)
};

// The high 16 bits of ILB(5), and ILB(5) with them replaced (low half kept).
int sr_mark(int ilb5);
int with_sr_mark(int ilb5, int mark);

// SRinitally: reads the section from `in` into c (console lines on standard
// output; every error writes its lines and stops without further text).
// Angles are read in degrees and kept as cosines; an NSPL beyond the
// secondary stack's capacity is refused (check_fits_stack).
void SRinitally(sections::SectionInput& in, SplittingRouletteConfig& c);

// True when the straight line of particle p (extended both ways) crosses
// the ROI plane inside the disc; false when W < 1e-8f. No random numbers.
bool aimROI(const SplittingRouletteConfig& c, const engine::ParticleState& p);

// The hook (mode: the TallyMode code; its value is not used); acts on
// CROSSED (4), the interaction codes -1..-8 and POPPED (-99), ignores every
// other code (SRCSTORED included). May change WGHT and the high half of
// ILB(5) of the current particle run.p and push copies through STORES, each
// group of copies with ILB(1) negated and reported with SPLITCOPIES (E times
// the copies) through run.tally. Random numbers: one per roulette played
// (CROI weight below 0.79, electron cut-off roulette), plus those of SRsplit.
void SRscore(const SplittingRouletteConfig& c, const engine::BremsTables& brems,
             const TransportView& run, int mode);

// The codes SRscore acts on (CROSSED, POPPED, -1..-8); inline, so that the
// history loop calls the hook for these only.
inline bool sr_acts(int mode) {
  return mode == TallyMode::CROSSED || mode == TallyMode::POPPED || (mode >= -8 && mode <= -1);
}

// Splits the bremsstrahlung photon on top of the stack that the current
// electron has just emitted into NSPL photons of weight WGHT/NSPL (1-based
// row of the table). Per photon: pushed when aimed at the ROI, else kept
// with probability 1/NSPL (one draw) at weight WGHT; then a new direction
// about the electron's (the draws of EBRANG, then one azimuth), also after
// the last photon. Nothing happens when the top is not a photon or NSPL < 1.
// The electron is restored afterwards (its polarisation fields are the
// photon's). Reports nothing.
void SRsplit(const SplittingRouletteConfig& c, const engine::BremsTables& brems,
             const TransportView& run, int row);

}  // namespace driver
