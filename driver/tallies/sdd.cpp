/*
 * Reads the spatial dose section, scores energy deposits into a regular grid of bins, and writes
 * the dose report, all through one SpatialDoseScores that lives for the run. SDDinitally fills the
 * axes with read_axis, rejects too many or zero bins, sets nyz, sizes the sums and inverse
 * densities, and stores each bin centre's inverse density with locate_bins. SDDdeposit turns a
 * position into the flat index k + (j-1) nz + (i-1) nyz and scores value x WGHT under the current
 * history. SDDreport flushes every bin, then turns the sums into doses: each mean is multiplied by
 * the inverse bin volume and the bin's inverse density.
 */
#include "driver/tallies/sdd.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/outputs.h"
#include "driver/tally_mode.h"
#include "geometry/findbody.h"
#include "platform/format.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

constexpr std::string_view kHeader = "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]";
constexpr std::string_view kEndMark = "[END OF SDD SECTION]";

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

// A free-format error line on standard output, then a stop.
[[noreturn]] void fatal_line(platform::Io& io, std::string_view text) {
  sections::fatal_report(io, {platform::list_record({text})});
}

// Reads records until one holds the end mark and leaves that record in in.line. Reaching the end
// of input first is fatal.
void skip_to_endmark(sections::SectionInput& in) {
  std::string rec;
  for (;;) {
    if (!in.io.read_record(kStdin, rec, sections::kSectionRecord)) {
      sections::fatal_report(in.io, {"SDDinitally:ERROR: Unable to find End-Of-Section mark: " +
                                     std::string(kEndMark)});
    }
    if (rec.find(kEndMark) != std::string::npos) {
      in.line = rec;
      return;
    }
  }
}

// One axis line: lower and upper bound (cm) and bin count; a count of 0
// leaves the axis unbinned (one bin, inverse width 0).
void read_axis(sections::SectionInput& in, SpatialDoseScores& d, int axis) {
  static constexpr const char* kName[] = {"", "x", "y", "z"};
  const std::string a = kName[axis];
  out(in.io, a + "min," + a + "max,n" + a + ":");
  double lo = 0.0, hi = 0.0;
  int n = 0;
  in.read_values({lo, hi, n});
  in.io.write(kStdout, "(2(1X,ES12.5),1X,I0)", {lo, hi, n});
  // lo == hi is accepted only with n = 0, which gives an unbinned axis of width 0. lo > hi or a
  // negative count stops the run.
  if (lo > hi || n < 0 || (lo == hi && n > 0)) {
    fatal_line(in.io, "SDDinitally:ERROR: " + a + "min >= " + a + "max  or  n" + a + " < 0");
  }
  d.lo[axis] = lo;
  // With inv 0, bin_index computes a = 1.0000000000001 for any coordinate, so every position falls
  // into bin 1; this is how an unbinned axis covers all space.
  if (n == 0) {
    d.n[axis] = 1;
    d.width[axis] = hi - lo;
    d.inv[axis] = 0.0;
  } else {
    d.n[axis] = n;
    d.width[axis] = (hi - lo) / n;
    d.inv[axis] = 1.0 / d.width[axis];
  }
}

// The bin index along one axis of coordinate c: the integer part of
// (c - lo) inv + 1.0000000000001 (a coordinate on an interior boundary
// falls into the upper bin), and whether it lies within 1..n. Range-checked
// before the conversion.
int bin_index(double c, double lo, double inv, int n, bool& in) {
  // Example: lo 0, inv 1, n 10. c = 3.0 gives a ≈ 4.0000000000001, which is bin 4. c = 10.0 gives
  // a ≈ 11 ≥ n + 1, so it is outside. c = -0.5 gives 0.5, also outside.
  const double a = (c - lo) * inv + 1.0000000000001;
  in = a >= 1.0 && a < static_cast<double>(n) + 1.0;
  return in ? static_cast<int>(a) : 0;
}

// The bin centres' materials, x outermost, z innermost, into d.idens (sized
// and 0 on entry). FINDBODY reads only the scratch particle's position and
// direction.
void locate_bins(SpatialDoseScores& d, geometry::QuadricTracker* track,
                 std::span<const double> RHO) {
  if (track == nullptr) return;  // no geometry: every bin in vacuum
  engine::ParticleState p;
  p.U = 0.0;
  p.V = 0.0;
  p.W = 1.0;
  for (int i = 1; i <= d.n[1]; ++i) {
    for (int j = 1; j <= d.n[2]; ++j) {
      for (int k = 1; k <= d.n[3]; ++k) {
        // Bin centres are at lo + (i - 0.5) width. On an unbinned axis (n 1, width hi - lo) this
        // is the midpoint of its bounds.
        p.X = d.lo[1] + (i - 0.5) * d.width[1];
        p.Y = d.lo[2] + (j - 0.5) * d.width[2];
        p.Z = d.lo[3] + (k - 0.5) * d.width[3];
        geometry::FINDBODY(*track, p);
        // A vacuum centre (MAT 0) leaves idens at 0. That bin's dose is then 0, and its factor of
        // 0 keeps it out of the uncertainty average.
        if (p.MAT != 0) {
          // Example: n = (2, 3, 4) gives nyz 12, and bin (2, 1, 3) gets flat index 3 + 0 + 12 =
          // 15. Indices run 1..24, and slot 0 stays unused.
          d.idens[k + (j - 1) * d.n[3] + (i - 1) * d.nyz] = 1.0 / RHO[static_cast<std::size_t>(p.MAT)];
        }
      }
    }
  }
}

// The data line of bin (i, j, k).
std::string data_line(const SpatialDoseScores& d, const std::array<int, 4>& idx, bool coords,
                      double dose, double sigma) {
  std::string line;
  for (int a = 1; a <= 3; ++a) {
    // Coordinates are written only for binned axes, and only when print_coords is 1.
    if (!(coords && d.binned(a))) continue;
    const double low = d.lo[a] + (idx[a] - 1) * d.width[a];
    line += platform::format("(1X,I5,2(1X,ES12.5))", {idx[a], low, low + 0.5 * d.width[a]});
  }
  // The uncertainty column holds 2 sigma, not sigma.
  line += platform::format("(1X,ES12.5,1X,ES7.1)", {dose, 2.0 * sigma});
  return line;
}

void write_header(platform::Io& io, const SpatialDoseScores& d, int ch, int unbinned) {
  static constexpr const char* kUnits[] = {"# Dose units are: eV/g per history",
                                           "# Dose units are: eV.cm/g per history",
                                           "# Dose units are: eV.cm^2/g per history"};
  const bool coords = d.print_coords == 1;
  io.write_record(ch, "#" + std::string(60, '>'));
  io.write_record(ch, "# [SECTION REPORT SPATIAL DOSE DISTRIB]");
  // The units line is chosen by the number of unbinned axes. Each unbinned axis leaves its length
  // out of the inverse volume, adding one cm to the unit. At most two axes can be unbinned,
  // because SDDinitally rejects a grid with none binned.
  io.write_record(ch, kUnits[unbinned]);
  io.write_record(ch, "# No. of bins in x,y,z directions:");
  // An unbinned axis is printed as 0 bins, although it holds one bin internally.
  io.write(ch, "(A,3(1X,I0))", {"# ", d.binned(1) ? d.n[1] : 0, d.binned(2) ? d.n[2] : 0,
                                d.binned(3) ? d.n[3] : 0});
  io.write_record(ch, "# Min values and bin widths for x,y,z(cm):");
  io.write(ch, "(A,3(2X,ES12.5,1X,ES12.5))",
           {"# ", d.lo[1], d.width[1], d.lo[2], d.width[2], d.lo[3], d.width[3]});
  io.write_record(ch, "#");
  io.write_record(ch, "# For plotting purposes, two values per bin coordinate are given, namely,");
  io.write_record(ch, "#   the low end and the middle point of each bin");
  io.write_record(ch, "#");
  std::string heads = "# ";
  static constexpr const char* kHeads[] = {"", "xBinIndex : xLow(cm) : xMiddle(cm) : ",
                                           "yBinIndex : yLow(cm) : yMiddle(cm) : ",
                                           "zBinIndex : zLow(cm) : zMiddle(cm) : "};
  for (int a = 1; a <= 3; ++a) {
    if (coords && d.binned(a)) heads += kHeads[a];
  }
  heads += "dose : +-2sigma";
  io.write_record(ch, heads);
}

}  // namespace

void SDDinitally(sections::SectionInput& in, SpatialDoseScores& d, geometry::QuadricTracker* track,
                 std::span<const double> RHO, RestartFile* restart) {
  platform::Io& io = in.io;

  sections::section_open(io);
  sections::header_step(in, "SDDinitally", kHeader);
  in.next();
  sections::name_step(in.line);
  const std::string word = sections::first_word(in.line);
  d.on = false;
  if (word == "OFF") {
    out(io, ">>>> Tally Spatial Dose Distrib is OFF >>>>");
    skip_to_endmark(in);
    return;
  }
  if (word != "ON") {
    sections::fatal_report(io, {"SDDinitally:ERROR: expecting to find ON or OFF", "found instead:",
                                in.line});
  }

  for (int a = 1; a <= 3; ++a) read_axis(in, d, a);
  // The product is taken in double so that large axis counts cannot overflow int before the limit
  // check; 3000 per axis already gives 2.7e10.
  const double bins = static_cast<double>(d.n[1]) * d.n[2] * d.n[3];
  if (bins > kSddMaxBins) {
    // Below 1e18 the count fits a long long and is printed as an integer. Larger counts are
    // printed as a real.
    const std::string asked = bins < 1.0e18 ? std::to_string(static_cast<long long>(bins))
                                            : platform::list_real(bins);
    fatal_line(io, "SDDinitally:ERROR: Too many bins; increase binmax. The axes ask for " + asked +
                       " bins; binmax, the limit set in the program's source, is " +
                       std::to_string(static_cast<long long>(kSddMaxBins)) + ".");
  }
  // Every inv being 0 means no axis is binned, so at least one binned axis is required.
  if (std::max({d.inv[1], d.inv[2], d.inv[3]}) == 0.0) {
    fatal_line(io, "SDDinitally:ERROR: Zero bins defined.");
  }
  // nyz must be set before locate_bins, SDDdeposit and SDDreport use it as the x stride.
  d.nyz = d.n[2] * d.n[3];

  out(io, "Print coordinates:");
  in.read_values({d.print_coords});
  out(io, d.print_coords == 1 ? " yes" : " no");
  out(io, "Relative uncertainty (%) requested:");
  in.read_values({d.requested});
  io.write(kStdout, "(1X,ES12.5)", {d.requested});

  // The scores and the inverse densities of the bins.
  size_dose_arrays({"SDDinitally", "spatial dose tally", "bins", d.bins(), 5}, [&] {
    d.sums.reset(d.bins());
    // The array has one slot more than the bins, for the 1-based index, and is zeroed before
    // locate_bins fills the non-vacuum bins.
    d.idens.assign(static_cast<std::size_t>(d.bins()) + 1, 0.0);
  });
  locate_bins(d, track, RHO);
  if (track == nullptr || !track->geo->quadrics_present) {
    // Voxels alone: every bin centre lies in the empty default geometry.
    out(io, "SDDinitally:WARNING: the geometry has no quadric bodies; this tally takes its densities "
        "from the quadric bodies, not from the voxels, and so scores 0 in every bin.");
  }

  sections::endmark_step(in, "SDDinitally", kEndMark, " SDDinitally:ERROR: ");
  // The tally is switched on only after the end mark is read, so a restart block is read only for
  // a section that was read completely.
  d.on = true;
  if (restart) {
    DumpBlock b(*restart);
    SDDblock(d, b);
  }
  out(io, ">>>> SDD tally initialization finished >>>>");
}

void SDDdeposit(SpatialDoseScores& d, const engine::ParticleState& p, double value) {
  bool in = false;
  const int i = bin_index(p.X, d.lo[1], d.inv[1], d.n[1], in);
  if (!in) return;
  const int j = bin_index(p.Y, d.lo[2], d.inv[2], d.n[2], in);
  if (!in) return;
  const int k = bin_index(p.Z, d.lo[3], d.inv[3], d.n[3], in);
  if (!in) return;
  // The deposit is weighted by WGHT and scored under d.history, which SDDscore sets on HISTSTART
  // or PSFHIST.
  d.sums.score(k + (j - 1) * d.n[3] + (i - 1) * d.nyz, d.history, value * p.WGHT);
}

void SDDblock(SpatialDoseScores& d, DumpBlock& b) { d.sums.block(b, d.bins()); }

std::string sdd_report_file(const SpatialDoseScores& d) {
  // The number of binned axes, 1 to 3 once SDDinitally has accepted the axes, picks the file name.
  const int binned = (d.binned(1) ? 1 : 0) + (d.binned(2) ? 1 : 0) + (d.binned(3) ? 1 : 0);
  return "tallySpatialDoseDistrib-" + std::to_string(binned) + "D.dat";
}

void SDDfiles(const SpatialDoseScores& d, RunFiles& files) {
  if (d.on) files.fixed("the spatial dose tally's report file", sdd_report_file(d));
}

int SDDreport(SpatialDoseScores& d, const ReportView& r, bool final, double N, double t) {
  if (!d.on) return Uncertainty::OFF;
  platform::Io& io = r.io;
  DoseSums& s = d.sums;

  const int nbins = d.bins();
  double smax = 0.0;
  for (int b = 1; b <= nbins; ++b) {
    // Each bin is flushed before its sum is read, so that smax and the doses include the scores
    // still pending.
    s.flush(b);
    smax = std::max(smax, s.sum[b]);
  }
  // Only bins whose sum exceeds half the largest enter the average uncertainty. With smax 10, that
  // means bins with sums above 5.
  const double threshold = 0.5 * smax;

  int unbinned = 0;
  double inverse_volume = 1.0;
  for (int a = 1; a <= 3; ++a) {
    if (d.binned(a)) {
      inverse_volume *= d.inv[a];
    } else {
      ++unbinned;
    }
  }
  const std::string file = sdd_report_file(d);
  // A file that cannot be opened is told and noted by open_report; the
  // pass over the bins still gives the tally's uncertainty status.
  const int ch = open_report(r.outputs, io, "SDDreport", file);
  // Non-final reports write no header or dose lines, but they still run the bin loop to obtain the
  // uncertainty status.
  const bool lines = final && ch >= 0;  // header and doses written
  if (lines) write_header(io, d, ch, unbinned);

  const bool coords = d.print_coords == 1;
  UncertaintyAverage avg;
  std::array<int, 4> idx{};
  // The loops run z outermost and x innermost. A blank line follows each run of x bins when n[1] >
  // 1, and each y block when n[2] > 1.
  for (int k = 1; k <= d.n[3]; ++k) {
    idx[3] = k;
    // Without coordinate columns, the z and y positions of the following block are given as
    // comment lines instead.
    if (lines && d.binned(3) && !coords) {
      const double mid = d.lo[3] + (k - 0.5) * d.width[3];
      io.write(ch, "(A,I0,A,ES12.5)", {"# zBinIndex=", k, " zMiddle(cm)=", mid});
    }
    for (int j = 1; j <= d.n[2]; ++j) {
      idx[2] = j;
      if (lines && d.binned(2) && !coords) {
        const double mid = d.lo[2] + (j - 0.5) * d.width[2];
        io.write(ch, "(A,I0,A,ES12.5)", {"# yBinIndex=", j, " yMiddle(cm)=", mid});
      }
      for (int i = 1; i <= d.n[1]; ++i) {
        idx[1] = i;
        const int b = k + (j - 1) * d.n[3] + (i - 1) * d.nyz;
        double q = 0.0, sigma = 0.0;
        dose_mean_sigma(s.sum[b], s.sum2[b], N, q, sigma);
        // The factor is 0 for a vacuum bin, and also for every bin when no geometry was located.
        const double factor = inverse_volume * d.idens[b];
        const double dose = q * factor;
        sigma *= factor;
        if (lines) io.write_record(ch, data_line(d, idx, coords, dose, sigma));
        if (s.sum[b] > threshold && factor > 0.0) avg.add(dose, sigma);
      }
      if (lines && d.n[1] > 1) io.write_record(ch, "");
    }
    if (lines && d.n[2] > 1) io.write_record(ch, "");
  }

  const double uncert = avg.average();
  const int status = avg.status(d.requested, N);
  // The performance report is written and the file closed only when open_report succeeded; the
  // status is returned either way.
  if (ch >= 0) {
    dose_performance_report(r, ch, "(A,I0)", N, t, uncert);
    close_report(r.outputs, io, ch, "SDDreport", file);
  }
  return status;
}

}  // namespace driver
