// The spatial dose distribution tally: the dose on a regular grid of bins
// laid over the geometry, independent of the voxels. Along each of x, y, z
// either a number of equal bins between two bounds or no binning (one bin
// over all space). Reported with its uncertainty per bin in
// "tallySpatialDoseDistrib-1D.dat", "-2D.dat" or "-3D.dat" by the number of
// binned axes.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "driver/restart.h"
#include "driver/tallies/vdd.h"
#include "driver/tally_mode.h"
#include "driver/views.h"
#include "engine/particle.h"
#include "geometry/step.h"
#include "sections/section.h"

namespace driver {

// Largest number of bins accepted (named in the section reader's message).
constexpr double kSddMaxBins = 10000000.0;

// SpatialDoseScores: the tally's data area, for the whole run. Per-axis
// entries are indexed 1 (x), 2 (y), 3 (z); slot 0 unused.
struct SpatialDoseScores {
  bool on = false;
  std::array<double, 4> lo{};     // lower bound, cm
  std::array<double, 4> width{};  // bin width, cm (unbinned: upper - lower bound)
  std::array<double, 4> inv{};    // 1/width; 0 for an unbinned axis
  std::array<int, 4> n{};         // bin count as read; an unbinned axis holds 1
  int nyz = 0;                    // ny nz, stride of the x index
  int print_coords = 0;           // 1: data lines give bin indices and coordinates
  double requested = 0.0;         // relative uncertainty requested, %
  double history = 0.0;           // current history, from HISTSTART or PSFHIST
  // Per bin k + (j-1) nz + (i-1) ny nz (1-based): the scores, and the
  // inverse mass density (cm^3/g) of the material at the bin's centre in
  // the quadric geometry (0: vacuum).
  DoseSums sums;
  std::vector<double> idens = std::vector<double>(1, 0.0);

  int bins() const { return n[1] * n[2] * n[3]; }
  bool binned(int axis) const { return inv[axis] != 0.0; }
};

// SDDinitally: reads the spatial dose section from `in` (console lines on
// standard output; every error writes its lines and stops without further
// text). With the tally on: the axes, the print switch and the requested
// uncertainty; clears the scores; finds the material at every bin centre
// with FINDBODY through `track` (on a scratch particle; no tracker: every
// bin in vacuum) and stores its inverse density from RHO (per material,
// 1-based), warning when the geometry has no quadric bodies (every bin then
// scores 0: voxels give no densities here); with a restart file (restart
// not null), reads the tally's block. More bins than kSddMaxBins, or bins
// whose arrays do not fit in memory, stop with the bins asked for and the
// limit, or the memory asked for (size_dose_arrays).
void SDDinitally(sections::SectionInput& in, SpatialDoseScores& d, geometry::QuadricTracker* track,
                 std::span<const double> RHO, RestartFile* restart);

// SDDdeposit: adds value x WGHT to the bin that holds (X, Y, Z) in the
// current history; a position outside the binned range is not scored (an
// unbinned axis takes all space). Reads p (X, Y, Z, WGHT).
void SDDdeposit(SpatialDoseScores& d, const engine::ParticleState& p, double value);

// SDDscore: the second tally hook. Codes 1 and 2 set the current history;
// a deposit (code <= 0, value not 0) is scored by SDDdeposit. Nothing while
// the tally is off. No random numbers, no allocation. Inline, so that the
// history loop skips the events that score nothing without a call.
inline void SDDscore(SpatialDoseScores& d, const engine::ParticleState& p, int mode, double value) {
  if (!d.on) return;
  if (mode > 0) {
    if (mode == TallyMode::HISTSTART || mode == TallyMode::PSFHIST) d.history = value;
    return;
  }
  if (value != 0.0) SDDdeposit(d, p, value);
}

// SDDreport: flushes every bin and rewrites the report file (header and doses
// when final; the performance report always). N: histories simulated; t:
// CPU time (s). Returns the uncertainty status (Uncertainty::OFF when the
// tally is off), also when the report file cannot be opened (open_report
// tells and notes it; nothing is written then).
int SDDreport(SpatialDoseScores& d, const ReportView& r, bool final, double N, double t);
// SDDblock: the tally's dump block, written or read back through b: the
// sums, then the squares, of every bin. The block exists while the tally
// is on.
void SDDblock(SpatialDoseScores& d, DumpBlock& b);
// The report file of the tally: "tallySpatialDoseDistrib-1D.dat", -2D or
// -3D by the number of binned axes.
std::string sdd_report_file(const SpatialDoseScores& d);
// SDDfiles: the file the tally writes while it is on, its report file.
void SDDfiles(const SpatialDoseScores& d, RunFiles& files);

}  // namespace driver
