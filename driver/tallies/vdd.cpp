/*
 * Reads the voxel dose section, then prepares the voxel grid for transport, scores deposits per
 * voxel during histories and writes the dose report. VDDinitally must run first: it sets the
 * partial-volume policy, sizes the mass and score arrays and, on a restart, reads back the scores.
 * During transport the hook sets d.history from HISTSTART or PSFHIST, and VDDdeposit feeds
 * DoseSums, which stamps each voxel's pending score with that number. VDDreport flushes the region
 * of interest and turns sums into doses with the masses. The dose mean, sigma, memory-sizing and
 * performance-report helpers here are shared with the other dose tally.
 */
#include "driver/tallies/vdd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/outputs.h"
#include "driver/tally_mode.h"
#include "geometry/geostep.h"
#include "geometry/voxmass.h"
#include "platform/format.h"
#include "platform/stop.h"

namespace driver {

namespace {

using platform::kStdin;
using platform::kStdout;

// kHeader is checked by header_step; kEndMark closes the section both for endmark_step (tally on)
// and for skip_to_endmark (tally off).
constexpr std::string_view kHeader = "[SECTION TALLY VOXEL DOSE v.2009-06-15]";
constexpr std::string_view kEndMark = "[END OF VDD SECTION]";
constexpr std::string_view kReportFile = "tallyVoxelDoseDistrib.dat";

void out(platform::Io& io, std::string_view line) { io.write_record(kStdout, line); }

// Skips the records of a section that is off up to its end mark.
void skip_to_endmark(sections::SectionInput& in) {
  std::string rec;
  for (;;) {
    // Running out of input before any record holds the end mark stops the run.
    if (!in.io.read_record(kStdin, rec, sections::kSectionRecord)) {
      sections::fatal_report(in.io, {"VDDinitally:ERROR: Unable to find End-Of-Section mark: " +
                                     std::string(kEndMark)});
    }
    // The mark is matched as a substring, so it may sit anywhere in the record; the matching
    // record is left in in.line as the current line.
    if (rec.find(kEndMark) != std::string::npos) {
      in.line = rec;
      return;
    }
  }
}

// The voxel that a deposit of the particle counts in: the current voxel;
// outside every voxel (0), only under INCLUDE, the voxel that holds the
// particle by the grid's location rule when it lies in the region of
// interest (the region's bounds, within the grid, serve as the grid's
// bounds here; ix, iy, iz are stored in g, its index is left at 0); else 0.
int deposit_voxel(const VoxelDoseScores& d, geometry::VoxelGrid& g, const engine::ParticleState& p) {
  if (g.cur != 0) return g.cur;
  if (!g.include_partial) return 0;
  return geometry::voxel_within(g, p, {{d.x1, d.y1, d.z1}, {d.x2, d.y2, d.z2}});
}

// One axis of the region of interest: the first index raised to 1, the
// last lowered to the voxel count n (a last index of 0 means n).
void roi_axis(sections::SectionInput& in, const char* label, int n, int& first, int& last) {
  // Example with n = 10: reading 0 and 0 gives 1..10, and reading -3 and 15 also gives 1..10.
  // Reading 4 and 2 keeps 4..2, an empty interval. A first index above n is not lowered, so that
  // axis is empty too.
  in.read_values({first, last});
  if (first < 1) first = 1;
  if (last > n || last == 0) last = n;
  in.io.write(kStdout, "(A,2(2X,I0))", {label, first, last});
}

void read_switch_value(sections::SectionInput& in, const char* prompt, int& value) {
  // Any value other than 1 prints " no", but the value is stored as read.
  out(in.io, prompt);
  in.read_values({value});
  out(in.io, value == 1 ? " yes" : " no");
}

// Voxel masses and relative densities, whenever the geometry holds voxels.
void prepare_voxels(platform::Io& io, VoxelDoseScores& d, const GeometryView& geo,
                    std::span<const double> RHO) {
  geometry::VoxelGrid& g = geo.vox;
  out(io, "Computing voxel masses...");
  // Five arrays while the tally is on (the mass plus the four DoseSums vectors), one (the mass
  // only) while it is off. The lambda does the allocations so that size_dose_arrays can turn a
  // failed one into a stop.
  const DoseArrays arrays{"VDDinitally", "voxel dose tally", "voxels", g.nvox(), d.on ? 5 : 1};
  size_dose_arrays(arrays, [&] {
    d.mass.clear(g);
    if (d.on) d.sums.reset(g.nvox());
  });
  const bool quadrics = geo.quad.quadrics_present;
  // With quadrics the masses come from voxmass; without them, each mass is volume times the
  // absolute density, computed on the next lines.
  if (quadrics) geometry::voxmass(*geo.track, g, d.mass, RHO);
  const double volume = g.dx * g.dy * g.dz;
  for (int k = 1; k <= g.nz; ++k) {
    for (int j = 1; j <= g.ny; ++j) {
      for (int i = 1; i <= g.nx; ++i) {
        const int n = g.index(i, j, k);
        // This must come before the division below, which overwrites dens with the density
        // relative to the material's nominal one.
        if (!quadrics) d.mass.mass[n] = volume * g.dens[n];
        // The material index is taken as |mat|, because a negative mat marks a voxel overlapped by
        // quadrics (the report prints it as "-").
        g.dens[n] = static_cast<float>(g.dens[n] / RHO[static_cast<std::size_t>(std::abs(g.mat[n]))]);
        g.idens[n] = 1.0f / g.dens[n];
      }
    }
  }
  out(io, "Done.");
}

void write_header(platform::Io& io, const VoxelDoseScores& d, const GeometryView& geo, int ch) {
  const geometry::VoxelGrid& g = geo.vox;
  // The column heads follow print_coords and print_mass in the same order as the data lines of
  // VDDreport.
  io.write_record(ch, "#" + std::string(60, '>'));
  io.write_record(ch, "# [SECTION REPORT VOXEL DOSE DISTRIB]");
  io.write_record(ch, "# Deposited energy over voxel mass");
  io.write_record(ch, g.include_partial ? "#   (INCLUDING parts overlapped by quadrics)"
                                        : "#   (EXCLUDING parts overlapped by quadrics)");
  io.write_record(ch, "#");
  io.write_record(ch, "# Dose units are eV/g per primary history");
  io.write_record(ch, "# Number of voxels in x,y,z:");
  io.write(ch, "(A,3(1X,I0))", {"# ", g.nx, g.ny, g.nz});
  io.write_record(ch, "# Voxels size dx,dy,dz (cm):");
  io.write(ch, "(A,3(1X,ES12.5))", {"# ", g.dx, g.dy, g.dz});
  if (geo.quad.quadrics_present) {
    io.write_record(ch, "# The granularity used to compute the voxels mass was:");
    io.write(ch, "(A,I0)", {"# ", g.granularity});
  }
  if (d.print_coords == 1) {
    io.write_record(ch, "#");
    io.write_record(ch, "# For plotting purposes, two values per voxel coordinate are given, namely,");
    io.write_record(ch, "#   the low end and the middle point of each voxel");
    io.write_record(ch, "#");
  }
  std::string heads = "# ";
  if (d.print_coords == 1)
    heads += "xLow(cm) : xMiddle(cm) : yLow(cm) : yMiddle(cm) : zLow(cm) : zMiddle(cm) : ";
  heads += "dose (eV/g) : +-2sigma";
  if (d.print_mass == 1) heads += " : voxel mass (g) : Pure(+)/Overlapped(-)";
  io.write_record(ch, heads);
}

}  // namespace

// ---- Shared by the dose tallies --------------------------------------------

void DoseSums::reset(int n) {
  // One extra slot because cells are 1-based; a negative n leaves slot 0 only, so cells() is 0.
  const std::size_t size = static_cast<std::size_t>(std::max(n, 0)) + 1;
  sum.assign(size, 0.0);
  sum2.assign(size, 0.0);
  pending.assign(size, 0.0);
  stamp.assign(size, 0.0);
}

void DoseSums::block(DumpBlock& b, int n) {
  // n is clamped to the cells that exist, so a block never reaches past the arrays.
  const std::size_t m = static_cast<std::size_t>(std::clamp(n, 0, cells()));
  if (!b.reading()) {
    // Only a write flushes; a read overwrites sum and sum2 of cells 1..m and leaves pending and
    // stamp as they are.
    for (std::size_t k = 1; k <= m; ++k) flush(static_cast<int>(k));
  }
  b.f64s(std::span<double>(sum).subspan(1, m));
  b.f64s(std::span<double>(sum2).subspan(1, m));
}

void size_dose_arrays(const DoseArrays& a, const std::function<void()>& size) {
  try {
    size();
  } catch (const std::bad_alloc&) {
    // Example: 5 arrays of 1,000,000 cells give 8 x 5 x 1,000,001 = 40,000,040 bytes, reported as
    // about 40 MB.
    const double bytes = a.bytes();
    platform::stop(std::string(a.routine) + ":ERROR: not enough memory for the " +
                   std::string(a.tally) + ": its " + std::to_string(a.cells) + " " +
                   std::string(a.unit) + " need " + std::to_string(static_cast<long long>(bytes)) +
                   " bytes (about " + std::to_string(std::llround(bytes / 1.0e6)) + " MB).");
  }
}

double UncertaintyAverage::average() const {
  // Example: acc = 0.01 over 4 cells gives 200 x sqrt(0.0025) = 10%.
  return count > 0 ? 200.0 * std::sqrt(acc / static_cast<double>(count)) : 0.0;
}

int UncertaintyAverage::status(double requested, double N) const {
  // The comparison is strict, so a requested value equal to the average is NOT_MET.
  return count > 0 && N >= 2.0 && requested > average() ? Uncertainty::MET : Uncertainty::NOT_MET;
}

void dose_mean_sigma(double sum, double sum2, double N, double& q, double& sigma) {
  // Written as !(N > 0) so that a NaN N also yields zeros.
  if (!(N > 0.0)) {
    q = 0.0;
    sigma = 0.0;
    return;
  }
  q = sum / N;
  // Example: sum 10, sum2 30, N 5 give q = 2 and sigma = sqrt((6 - 4)/5) ≈ 0.632. The max keeps
  // rounding from producing a negative variance.
  sigma = std::sqrt(std::max(0.0, (sum2 / N - q * q) / N));
}

void dose_performance_report(const ReportView& r, int ch, std::string_view seed_format, double N,
                             double t, double uncert) {
  platform::Io& io = r.io;
  io.write_record(ch, " ");
  io.write_record(ch, "# Performance report");
  io.write_record(ch, "#   Random seeds:");
  io.write(ch, seed_format, {"#   ", r.seeds.Seed1});
  io.write(ch, seed_format, {"#   ", r.seeds.Seed2});
  io.write_record(ch, "#   No. of histories simulated [N]:");
  io.write(ch, "(A,F18.0)", {"#   ", N});
  io.write_record(ch, "#   CPU time [t] (s):");
  io.write(ch, "(A,ES12.5)", {"#   ", t});
  // The speed and efficiency lines below are written only when their denominators are positive.
  if (t > 0.0) {
    io.write_record(ch, "#   Speed (histories/s):");
    io.write(ch, "(A,ES12.5)", {"#   ", N / t});
  }
  io.write_record(ch, "#   Average uncertainty (above 1/2 max score) in % [uncert]:");
  io.write(ch, "(A,ES12.5)", {"#   ", uncert});
  const double u2 = uncert * uncert;
  if (N * u2 > 0.0) {
    io.write_record(ch, "#   Intrinsic efficiency [N*uncert^2]^-1:");
    io.write(ch, "(A,ES12.5)", {"#   ", 1.0 / (N * u2)});
  }
  if (t * u2 > 0.0) {
    io.write_record(ch, "#   Absolute efficiency [t*uncert^2]^-1:");
    io.write(ch, "(A,ES12.5)", {"#   ", 1.0 / (t * u2)});
  }
  io.write_record(ch, "#");
  io.write_record(ch, "# Have a nice day.");
}

// ---- The voxel dose tally -----------------------------------------------------

void VDDinitally(sections::SectionInput& in, VoxelDoseScores& d, const GeometryView& geo,
                 std::span<const double> RHO, RestartFile* restart) {
  platform::Io& io = in.io;
  geometry::VoxelGrid& g = geo.vox;

  sections::section_open(io);
  sections::header_step(in, "VDDinitally", kHeader);
  in.next();
  sections::name_step(in.line);
  const std::string word = sections::first_word(in.line);
  // The tally is off unless the word is ON and voxels exist. A word that is neither ON nor OFF is
  // fatal.
  d.on = false;
  if (word == "ON") {
    if (g.transparent_body == -1) {
      out(io, "Voxel Dose tally switch was ON but no voxels are defined");
      out(io, "so the switch has been turned OFF automatically.");
    } else {
      d.on = true;
    }
  } else if (word != "OFF") {
    sections::fatal_report(io, {"VDDinitally:ERROR: expecting to find ON or OFF", "found instead:",
                                in.line});
  }

  if (d.on) {
    out(io, "Region Of Interest set to:");
    roi_axis(in, "  x-voxel interval: ", g.nx, d.x1, d.x2);
    roi_axis(in, "  y-voxel interval: ", g.ny, d.y1, d.y2);
    roi_axis(in, "  z-voxel interval: ", g.nz, d.z1, d.z2);
    out(io, "Partial volume policy:");
    int policy = 0;
    in.read_values({policy});
    if (policy == 0) {
      g.include_partial = false;
      out(io, "  Voxels mass and doses EXCLUDE overlapping quadrics.");
    } else if (policy == 1) {
      g.include_partial = true;
      out(io, "  Voxels mass and doses INCLUDE overlapping quadrics.");
    } else {
      sections::fatal_report(io, {"VDDinitally:ERROR: expecting 0 or 1."});
    }
    read_switch_value(in, "Print voxels mass:", d.print_mass);
    read_switch_value(in, "Print coordinates:", d.print_coords);
    out(io, "Relative uncertainty (%) requested:");
    in.read_values({d.requested});
    io.write(kStdout, "(ES12.5)", {d.requested});
    sections::endmark_step(in, "VDDinitally", kEndMark, "inivox ERROR: ");
  } else {
    // With the tally off, the grid always uses the EXCLUDE policy.
    g.include_partial = false;
  }

  // Voxels are prepared even with the tally off, since transport uses the relative densities.
  if (g.transparent_body != -1) prepare_voxels(io, d, geo, RHO);

  if (d.on) {
    // The tally can only be on when voxels exist, so prepare_voxels has already sized the sums
    // before the block is read into them.
    if (restart) {
      DumpBlock b(*restart);
      VDDblock(d, g, b);
    }
    out(io, ">>>> VDD tally initialization finished >>>>");
  } else {
    out(io, ">>>> Tally Voxel Dose Distribution is OFF >>>>");
    // The settings of a section that is off are not read; its records are skipped up to the end
    // mark.
    skip_to_endmark(in);
  }
}

void VDDlocate(geometry::VoxelGrid& g, engine::ParticleState& p) {
  // Only ILB(1) equal to 1 skips relocation. Any other value, negative ones included, relocates
  // the particle and then loses its sign.
  if (p.ILB[1] == 1) return;
  geometry::voxrelocate(g, p);
  p.ILB[1] = std::abs(p.ILB[1]);
}

void VDDdeposit(VoxelDoseScores& d, geometry::VoxelGrid& g, engine::SecondaryStack& st,
                const engine::ParticleState& p, int mode, double value) {
  int k;
  // A pop uses the voxel its entry recorded when it was pushed, so its minus energy meets the plus
  // energy scored then.
  if (mode == TallyMode::POPPED && st.popped_scored_cell != engine::kNotRecorded) {
    k = st.popped_scored_cell;
  } else {
    k = deposit_voxel(d, g, p);
  }
  // The walk stops at the first recorded entry, so entries pushed by earlier events keep their
  // voxel. A result of 0 is recorded too.
  for (int i = st.count; i >= 1 && st.scored_cell[i] == engine::kNotRecorded; --i)
    st.scored_cell[i] = k;
  // The weight is applied here. Voxel 0 and a zero value score nothing, though the pushed entries
  // were still marked above.
  if (k != 0 && value != 0.0) d.sums.score(k, d.history, value * p.WGHT);
}

void VDDfiles(const VoxelDoseScores& d, RunFiles& files) {
  if (d.on) files.fixed("the voxel dose tally's report file", std::string(kReportFile));
}

void VDDblock(VoxelDoseScores& d, const geometry::VoxelGrid& g, DumpBlock& b) {
  d.sums.block(b, g.nx * g.ny * g.nz);
}

int VDDreport(VoxelDoseScores& d, const GeometryView& geo, const ReportView& r, bool final,
              double N, double t) {
  if (!d.on) return Uncertainty::OFF;
  platform::Io& io = r.io;
  const geometry::VoxelGrid& g = geo.vox;
  DoseSums& s = d.sums;

  double smax = 0.0;
  // Only region cells are flushed, and the largest sum is found in the same pass. Example: smax 8
  // gives a threshold of 4; only cells whose sum exceeds 4 enter the average uncertainty.
  for (int k = d.z1; k <= d.z2; ++k) {
    for (int j = d.y1; j <= d.y2; ++j) {
      for (int i = d.x1; i <= d.x2; ++i) {
        const int n = g.index(i, j, k);
        s.flush(n);
        smax = std::max(smax, s.sum[n]);
      }
    }
  }
  const double threshold = 0.5 * smax;

  const std::string file(kReportFile);
  // A file that cannot be opened is told and noted by open_report; the
  // pass over the voxels still gives the tally's uncertainty status.
  const int ch = open_report(r.outputs, io, "VDDreport", file);
  // Header and dose lines are written only at a final report to an opened file; otherwise the loop
  // only accumulates the average.
  const bool lines = final && ch >= 0;  // header and doses written
  if (lines) write_header(io, d, geo, ch);

  const bool coords = d.print_coords == 1;
  UncertaintyAverage avg;
  std::string line;
  for (int k = d.z1; k <= d.z2; ++k) {
    // Coordinates take the grid's low corner as 0. Example: dz = 0.5 and k = 3 give zlow 1.0 and
    // zmid 1.25.
    const double zlow = (k - 1) * g.dz, zmid = zlow + 0.5 * g.dz;
    if (lines) {
      if (coords) {
        io.write(ch, "(A,I0)", {"# zVoxIndex=", k});
      } else {
        io.write(ch, "(A,I0,A,ES12.5)", {"# zVoxIndex=", k, " zMiddle(cm)=", zmid});
      }
    }
    for (int j = d.y1; j <= d.y2; ++j) {
      const double ylow = (j - 1) * g.dy, ymid = ylow + 0.5 * g.dy;
      if (lines) {
        if (coords) {
          io.write(ch, "(A,I0)", {"# yVoxIndex=", j});
        } else {
          io.write(ch, "(A,I0,A,ES12.5)", {"# yVoxIndex=", j, " yMiddle(cm)=", ymid});
        }
      }
      for (int i = d.x1; i <= d.x2; ++i) {
        const int n = g.index(i, j, k);
        const double m = d.mass.mass[n];
        // A voxel without mass reports dose 0 and is left out of the average.
        const double inverse = m > 0.0 ? 1.0 / m : 0.0;
        double q = 0.0, sigma = 0.0;
        dose_mean_sigma(s.sum[n], s.sum2[n], N, q, sigma);
        const double dose = q * inverse;
        sigma *= inverse;
        if (lines) {
          line.clear();
          if (coords) {
            const double xlow = (i - 1) * g.dx, xmid = xlow + 0.5 * g.dx;
            line += platform::format("(6(1X,ES12.5))", {xlow, xmid, ylow, ymid, zlow, zmid});
          }
          line += platform::format("(1X,ES12.5,1X,ES7.1)", {dose, 2.0 * sigma});
          if (d.print_mass == 1)
            line += platform::format("(1X,ES12.5,1X,A1)", {m, g.mat[n] >= 0 ? "+" : "-"});
          io.write_record(ch, line);
        }
        if (s.sum[n] > threshold && inverse > 0.0) avg.add(dose, sigma);
      }
      // Blank separator lines appear only when the inner axis spans more than one voxel.
      if (lines && d.x2 > d.x1) io.write_record(ch, "");
    }
    if (lines && d.y2 > d.y1) io.write_record(ch, "");
  }

  const double uncert = avg.average();
  const int status = avg.status(d.requested, N);
  // The performance report is written whenever the file opened, final or not; the status is
  // returned either way.
  if (ch >= 0) {
    dose_performance_report(r, ch, "(A,I10)", N, t, uncert);
    close_report(r.outputs, io, ch, "VDDreport", file);
  }
  return status;
}

}  // namespace driver
