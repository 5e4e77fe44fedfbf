// The voxel dose tally: the dose (deposited energy over mass) in every
// voxel of the voxel grid inside a region of interest, with its statistical
// uncertainty, reported in "tallyVoxelDoseDistrib.dat". Its hook also
// locates every particle popped from the stack in the voxel grid, and its
// section reader prepares the grid for transport (voxel masses, densities
// relative to the nominal density of each voxel's material), both whether
// the tally is on or not.
//
// Also here: what the two dose tallies share, the per-history scores with
// their history stamps and the performance report of their report files.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "driver/dump_block.h"
#include "driver/restart.h"
#include "driver/run_files.h"
#include "driver/tally_mode.h"
#include "driver/views.h"
#include "engine/particle.h"
#include "geometry/voxel.h"
#include "platform/binstream.h"
#include "sections/section.h"

namespace driver {

// Scores of a dose tally, one entry per cell (voxel or bin), 1-based (slot
// 0 unused), all in eV. A history's score of a cell is collected in the
// pending score and stamped with that history's number plus 0.5; it moves
// into the sums when a later history first touches the cell, or at a
// report. So closing a history costs nothing and the squares are summed
// history by history.
struct DoseSums {
  std::vector<double> sum = std::vector<double>(1, 0.0);      // finished histories' scores
  std::vector<double> sum2 = std::vector<double>(1, 0.0);     // their squares
  std::vector<double> pending = std::vector<double>(1, 0.0);  // the last history's score
  std::vector<double> stamp = std::vector<double>(1, 0.0);    // its number + 0.5; 0: none

  // Cells 1..n, every entry 0.
  void reset(int n);
  // Number of cells (entries 1..n).
  int cells() const { return static_cast<int>(sum.size()) - 1; }

  // Adds s to cell k in history `history` (k in 1..cells()). No allocation.
  void score(int k, double history, double s) {
    if (history > stamp[k]) {
      sum[k] += pending[k];
      sum2[k] += pending[k] * pending[k];
      pending[k] = s;
      stamp[k] = history + 0.5;
    } else {
      pending[k] += s;
    }
  }
  // Moves a pending score of cell k into the sums.
  void flush(int k) {
    if (stamp[k] > 0.5) {
      sum[k] += pending[k];
      sum2[k] += pending[k] * pending[k];
      pending[k] = 0.0;
      stamp[k] = 0.0;
    }
  }
  // The dump block: sums of cells 1..n, then their squares (f64 each),
  // written or read back through b. The write flushes the cells it writes
  // first, so that the block holds every finished history, as the dump of
  // a run made in one go does, whatever cells a report flushed (a region
  // of interest flushes only its own).
  void block(DumpBlock& b, int n);
};

// The average relative uncertainty of a dose tally over its counted cells,
// and its uncertainty status against the requested one (both in percent).
struct UncertaintyAverage {
  double acc = 0.0;  // sum of (sigma/dose)^2
  long long count = 0;
  void add(double dose, double sigma) {
    const double r = sigma / dose;
    acc += r * r;
    ++count;
  }
  // 200 sqrt(acc/count) (two standard deviations, %); 0 with no cell.
  double average() const;
  // Uncertainty::MET when a cell was counted, at least two histories were
  // simulated (one history gives no estimate of the spread: its sigma is 0)
  // and `requested` exceeds the average; else NOT_MET.
  int status(double requested, double N) const;
};

// The performance report that closes both dose report files, on the open
// channel ch of r.io: the seeds in `seed_format` ("(A,I10)" or "(A,I0)"), N
// (histories simulated), t (CPU time, s) and the average uncertainty (%).
void dose_performance_report(const ReportView& r, int ch, std::string_view seed_format, double N,
                             double t, double uncert);

// q = sum/N and sigma = sqrt(max(0, (sum2/N - q^2)/N)), both before the
// mass or volume factor; 0 and 0 when N is not positive.
void dose_mean_sigma(double sum, double sum2, double N, double& q, double& sigma);

// What a dose tally asks for when it sizes its per-cell arrays: `arrays`
// arrays of 64-bit reals, each of cells + 1 entries (1-based).
struct DoseArrays {
  std::string_view routine;  // the section reader, for the message
  std::string_view tally;    // e.g. "spatial dose tally"
  std::string_view unit;     // what a cell is called, e.g. "bins"
  long long cells = 0;
  int arrays = 0;
  double bytes() const { return 8.0 * arrays * (static_cast<double>(cells) + 1.0); }
};
// Runs `size`, which sizes the arrays of `a`. When that memory cannot be
// had (std::bad_alloc), stops with "<routine>:ERROR: not enough memory for
// the <tally>: its <cells> <unit> need <bytes> bytes (about <n> MB).".
void size_dose_arrays(const DoseArrays& a, const std::function<void()>& size);

// VoxelDoseScores: the voxel dose tally's data area, for the whole run.
struct VoxelDoseScores {
  bool on = false;
  // Region of interest: first and last voxel index along x, y, z (1-based,
  // inclusive, within the grid; first > last: empty).
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  int print_mass = 0;        // 1: the report gives each voxel's mass
  int print_coords = 0;      // 1: the report gives each voxel's coordinates
  double requested = 0.0;    // relative uncertainty requested, %
  double history = 0.0;      // current history, from HISTSTART or PSFHIST
  DoseSums sums;             // per voxel, sized to the grid while the tally is on
  geometry::VoxelMass mass;  // per voxel, g; filled whenever voxels exist
};

// VDDinitally: reads the voxel dose section from `in` (console lines on
// standard output; every error writes its lines and stops without further
// text). Sets the tally's settings and the grid's partial-volume policy;
// with voxels (geo.vox), clears the scores and masses, fills VoxelMass
// (voxmass through geo.track when geo.quad holds quadrics, dx dy dz x
// density without) and makes the voxel densities relative to their
// material's nominal density RHO (per material, 1-based); with the tally
// on and a restart file (restart not null), reads the tally's block.
// Masses and scores that do not fit in memory stop the run with the memory
// asked for (size_dose_arrays).
void VDDinitally(sections::SectionInput& in, VoxelDoseScores& d, const GeometryView& geo,
                 std::span<const double> RHO, RestartFile* restart);

// VDDlocate: the relocation of a particle popped from the stack, unless
// ILB(1) is 1: geometry::voxrelocate (in the transparent body the voxel of
// the grid's location rule, the one the particle moves into when it sits
// on a wall: current voxel, ix, iy, iz and MAT, the transparent material
// outside the box; in any other body the current voxel becomes 0); then
// ILB(1) := |ILB(1)|. Reads p (X, Y, Z, U, V, W, IBODY, ILB(1)); writes
// p.MAT, p.ILB(1) and the current voxel of g.
void VDDlocate(geometry::VoxelGrid& g, engine::ParticleState& p);

// VDDdeposit: adds value x WGHT in the current history to the voxel of the
// event: the current voxel; outside every voxel, only under INCLUDE, the
// voxel that holds the particle by the grid's location rule when it lies
// in the region of interest (its ix, iy, iz are stored in g); else
// nowhere. The particles pushed since the last deposit (unrecorded entries
// on top of the stack), whose energies this event's value holds, record
// that voxel; the minus energy of a pop (mode POPPED) goes to the voxel
// its entry recorded, so that a particle's plus and minus energies always
// fall in one voxel, whichever voxel it is then tracked in. Reads p (X, Y,
// Z, U, V, W, WGHT).
void VDDdeposit(VoxelDoseScores& d, geometry::VoxelGrid& g, engine::SecondaryStack& st,
                const engine::ParticleState& p, int mode, double value);

// VDDscore: the first tally hook. mode: the TallyMode code; value: its
// value (eV for a deposit, the history number for HISTSTART and PSFHIST).
// At POPPED, whether the tally is on or not, the particle is relocated
// (VDDlocate). With the tally on, codes 1 and 2 set the current history
// and a deposit (code <= 0) goes to VDDdeposit when its value is not 0 or
// the event pushed particles (an inner-shell ionisation, of value 0, pushes
// the products of its relaxation). No random numbers, no allocation.
//
// Keep it small: the history loop runs it at every event of every particle,
// inlined through tally(), and most events score nothing here. Only the
// tests that let an event through belong in it; their work (relocation,
// deposit, the record of pushed entries) stays out of line in VDDlocate
// and VDDdeposit. It is forced inline, as tally() is, because the
// compiler's own choice once dropped the whole tally call out of the loop
// over one more condition here, and every event paid a call.
[[gnu::always_inline]] inline void VDDscore(VoxelDoseScores& d, geometry::VoxelGrid& g,
                                            engine::SecondaryStack& st, engine::ParticleState& p,
                                            int mode, double value) {
  if (mode == TallyMode::POPPED) VDDlocate(g, p);
  if (!d.on) return;
  if (mode > 0) {
    if (mode == TallyMode::HISTSTART || mode == TallyMode::PSFHIST) d.history = value;
    return;
  }
  // An event of value 0 scores nothing, but an inner-shell ionisation
  // (whose value is 0) may have pushed the products of its relaxation:
  // they record the voxel of the event all the same.
  if (value != 0.0 || (st.count > 0 && st.scored_cell[st.count] == engine::kNotRecorded))
    VDDdeposit(d, g, st, p, mode, value);
}

// VDDreport: flushes the pending scores of the region and rewrites
// "tallyVoxelDoseDistrib.dat" (header and doses when final; the
// performance report always). N: histories simulated; t: CPU time (s).
// Returns the uncertainty status (Uncertainty::OFF when the tally is off),
// also when the report file cannot be opened (open_report tells and notes
// the failure).
int VDDreport(VoxelDoseScores& d, const GeometryView& geo, const ReportView& r, bool final,
              double N, double t);

// VDDblock: the tally's dump block, written or read back through b: the
// sums, then the squares, of voxels 1..nx ny nz of g. The block exists
// while the tally is on.
void VDDblock(VoxelDoseScores& d, const geometry::VoxelGrid& g, DumpBlock& b);
// VDDfiles: the file the tally writes while it is on, its report file
// "tallyVoxelDoseDistrib.dat".
void VDDfiles(const VoxelDoseScores& d, RunFiles& files);

}  // namespace driver
