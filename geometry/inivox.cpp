/*
 * Reads the voxel lines of the geometry section and the voxel file they name into a VoxelGrid.
 * inivox takes the file name from the section: "-" means no voxels, and the two lines after it are
 * skipped so the section stays aligned. Otherwise readvox checks the file's header, grid counts,
 * sides, column numbers, blank-line flag and end mark. It then reads one line per voxel, x
 * fastest, then y, then z, into 1-based material and density arrays. inivox then reads the
 * transparent material and granularity, or, without quadrics, requires body 1 to be vacuum.
 */
#include "geometry/inivox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/format.h"
#include "platform/input.h"

namespace geometry {

using sections::fatal_report;
using sections::finduf;
using sections::first_word;
using sections::name_step;
using sections::SectionInput;

namespace {

// Length limit passed to read_record for every line of the voxel file.
constexpr std::size_t kVoxRecord = 500;
constexpr const char* kVoxHeader = "[SECTION VOXELS HEADER v.2008-04-13]";
constexpr const char* kVoxEnd = "[END OF VXH SECTION]";
// Sides below kMinSide and box edges above kMaxBox are refused by readvox.
constexpr double kMinSide = 1.0e-6;   // cm
constexpr double kMaxBox = 100000.0;  // cm
// Both column numbers must lie in 1..kMaxColumn, so at most 20 values are read from each voxel
// line.
constexpr int kMaxColumn = 20;

void out(platform::Io& io, std::string_view line) { io.write_record(platform::kStdout, line); }

bool contains(std::string_view rec, std::string_view text) { return rec.find(text) != std::string_view::npos; }

bool all_blank(std::string_view rec) {
  return std::all_of(rec.begin(), rec.end(), [](char c) { return c == ' '; });
}

// The voxel file being read: its channel and the number of physical lines
// read so far (comments included).
struct VoxFile {
  platform::Io& io;
  int unit;
  // Counts every physical line, including comment lines and blank separators, so error messages
  // and the final "lines processed" count give the position in the file.
  long long line_no = 0;
  std::string rec;

  VoxFile(platform::Io& io_, int unit_) : io(io_), unit(unit_) {}

  // getvoxline: the next physical line; end of file is fatal, naming the
  // file.
  const std::string& next() {
    if (!io.read_record(unit, rec, kVoxRecord)) {
      fatal_report(io, {"getvoxline:ERROR: unable to read vox file at line:", platform::format("(I0)", {line_no + 1}),
                        "  " + io.name(unit) + ": the file ends before that line"});
    }
    ++line_no;
    return rec;
  }
  // The next line that does not start with "#".
  const std::string& next_data() {
    // An empty line has rec[0] equal to the string's terminating null, so it counts as data rather
    // than as a comment.
    do {
      next();
    } while (rec[0] == '#');
    return rec;
  }
  // Free-format values from the line just read; too few or unreadable
  // values are the record layer's input error for that line.
  void values(std::span<const platform::InArg> args) {
    // Every requested value must be read; a line that supplies fewer is an input error, not a
    // default.
    const platform::ListReadResult r = platform::read_list(rec, args);
    if (r.error || r.items < static_cast<int>(args.size())) io.input_error(unit);
  }
};

// One integer from a section line (the rest of the line is comment).
int section_int(SectionInput& in) {
  in.next();
  int v = 0;
  const platform::InArg a[] = {v};
  const platform::ListReadResult r = platform::read_list(in.line, a);
  if (r.error || r.items < 1) in.io.input_error(in.unit);
  return v;
}

}  // namespace

int readvox(platform::Io& io, VoxelGrid& g) {
  out(io, "");
  out(io, ">>>> Reading voxels file >>>>");
  out(io, "Opening file:");
  // The echo cuts or pads the name to exactly 30 characters; the open uses only the first word of
  // the whole name.
  std::string shown = g.file_name.substr(0, std::min<std::size_t>(30, g.file_name.size()));
  shown.resize(30, ' ');
  out(io, " " + shown);
  const int unit = finduf(io);
  const std::string name = first_word(g.file_name);
  if (!io.open(unit, name, platform::OpenMode::Read)) {
    fatal_report(io,
                 {"readvox:ERROR: unable to open voxels file " + name + ": " + io.failure(unit)});
  }
  VoxFile f(io, unit);

  // The header only has to appear somewhere in the first non-comment line. The fields after it are
  // read with next, not next_data, so a comment line among them is taken as data and refused.
  f.next_data();
  if (!contains(f.rec, kVoxHeader)) {
    fatal_report(io, {"readvox:ERROR: incorrect section header;", std::string("  expecting to find: ") + kVoxHeader,
                      "  found instead:     " + f.rec});
  }

  out(io, "No. of voxels in x,y,z and total:");
  int nx = 0, ny = 0, nz = 0;
  f.next();
  f.values(std::array<platform::InArg, 3>{nx, ny, nz});
  if (std::min({nx, ny, nz}) < 1) fatal_report(io, {"readvox:ERROR: no. voxels must be >0."});
  // The total in 64-bit real arithmetic: no integer overflow for any counts.
  const double total = static_cast<double>(nx) * static_cast<double>(ny) * static_cast<double>(nz);
  char total_text[400];
  // %.0f prints the product as a whole number without exponent; 400 characters hold any finite
  // double printed this way.
  std::snprintf(total_text, sizeof total_text, "%.0f", total);
  out(io, platform::format("(3(1X,I0))", {nx, ny, nz}) + " " + total_text);
  if (total > static_cast<double>(MAXVOX)) {
    fatal_report(io, {"readvox:ERROR: Too many voxels, increase MAXVOX and recompile. The grid has " +
                          std::string(total_text) + " voxels; MAXVOX, the limit set in the program's source, is " +
                          std::to_string(MAXVOX) + "."});
  }

  out(io, "Voxel dimensions in x,y,z (cm):");
  double dx = 0.0, dy = 0.0, dz = 0.0;
  f.next();
  f.values(std::array<platform::InArg, 3>{dx, dy, dz});
  io.write(platform::kStdout, "(3(1X,ES12.5))", {dx, dy, dz});
  // Written so that a NaN side is refused too.
  if (!(std::min({dx, dy, dz}) >= kMinSide) || std::isnan(dx) || std::isnan(dy) || std::isnan(dz)) {
    fatal_report(io, {"readvox:ERROR: voxel side too small, tracking algorithm",
                      "  requires voxel sides to be larger than (cm):" + platform::format("(ES12.5)", {kMinSide})});
  }
  out(io, "Voxels volume (cm^3):");
  io.write(platform::kStdout, "(1X,ES12.5)", {dx * dy * dz});

  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  // nxy is the step in absolute index from one z-plane to the next, which voxwalk adds when it
  // crosses a z wall.
  g.nxy = nx * ny;  // at most MAXVOX here
  g.dx = dx;
  g.dy = dy;
  g.dz = dz;
  // Reciprocals of the sides are stored for voxel_along, so the location can multiply instead of
  // divide.
  g.idx = 1.0 / dx;
  g.idy = 1.0 / dy;
  g.idz = 1.0 / dz;
  // The box runs from 0 to n times the side on each axis; for example nx = 100 and dx = 0.2 give
  // VBB[0] = 20 cm.
  g.VBB = {nx * dx, ny * dy, nz * dz};
  out(io, "Size of voxels bounding box, VBB (cm):");
  io.write(platform::kStdout, "(3(1X,ES12.5))", {g.VBB[0], g.VBB[1], g.VBB[2]});
  // Written as a negated comparison so that a NaN edge is refused as well.
  if (!(std::max({g.VBB[0], g.VBB[1], g.VBB[2]}) <= kMaxBox)) fatal_report(io, {"readvox:ERROR: VBB too large."});

  int matcol = 0, denscol = 0, blanks = 0;
  f.next();
  f.values(std::array<platform::InArg, 1>{matcol});
  out(io, "Material ID expected in column:");
  io.write(platform::kStdout, "(1X,I0)", {matcol});
  f.next();
  f.values(std::array<platform::InArg, 1>{denscol});
  out(io, "Mass density expected in column:");
  io.write(platform::kStdout, "(1X,I0)", {denscol});
  if (std::min(matcol, denscol) < 1 || std::max(matcol, denscol) > kMaxColumn) {
    fatal_report(io, {"readvox:ERROR: column numbers must be between 1 and " + platform::format("(I0)", {kMaxColumn})});
  }
  f.next();
  f.values(std::array<platform::InArg, 1>{blanks});
  out(io, blanks == 1 ? "Expecting blank lines to separate y,z-cycles"
                      : "NOT expecting blank lines to separate y,z-cycles");

  f.next();
  if (!contains(f.rec, kVoxEnd)) {
    fatal_report(io, {"readvox ERROR: End-Of-Section mark not found", std::string("  expecting to find: ") + kVoxEnd,
                      "  found instead:     " + f.rec});
  }

  out(io, "Now loading mat and dens for each voxel...");
  // One slot more than the voxel count: indices run 1..nvox and slot 0 is unused, since a current
  // index of 0 means outside the box.
  const std::size_t nvox = static_cast<std::size_t>(total);
  g.dens.assign(nvox + 1, 0.0f);
  g.idens.assign(nvox + 1, 0.0f);
  g.mat.assign(nvox + 1, 0);
  // Every column up to the larger of the two is read as a float, so each voxel line must supply at
  // least that many values.
  const int ncol = std::max(matcol, denscol);
  std::vector<float> val(ncol);
  std::vector<platform::InArg> args;
  args.reserve(ncol);
  for (float& v : val) args.emplace_back(v);

  auto require_blank = [&] {
    f.next_data();
    if (!all_blank(f.rec)) {
      fatal_report(io, {"readvox:ERROR: Line should be blank, line " + platform::format("(I0)", {f.line_no})});
    }
  };

  int nmatvox = 0;
  int k = 0;
  for (int iz = 1; iz <= nz; ++iz) {
    for (int iy = 1; iy <= ny; ++iy) {
      for (int ix = 1; ix <= nx; ++ix) {
        f.next_data();
        // A value the line does not supply (null or missing) stays NaN and
        // so is refused below.
        std::fill(val.begin(), val.end(), std::numeric_limits<float>::quiet_NaN());
        const platform::ListReadResult r = platform::read_list(f.rec, args);
        // The 0.1 lets truncation give the intended integer for values written slightly below it;
        // for example 2.95 becomes 3.05 and then 3. The upper bound is the largest float below
        // 2^31, so the cast fits in an int.
        const float mval = val[matcol - 1] + 0.1f;
        const float dval = val[denscol - 1];
        // Range checks before the conversion to an integer; a density that
        // is not a finite number >= 0 is refused like a negative one.
        const bool ok = !r.error && r.items >= ncol && mval >= 1.0f && mval < 2147483520.0f &&
                        std::isfinite(dval) && dval >= 0.0f;
        if (!ok) {
          fatal_report(io, {"readvox:ERROR: invalid material or density at line " + platform::format("(I0)", {f.line_no}),
                            "  Line contents:", f.rec});
        }
        const int m = static_cast<int>(mval);
        // A density of 0 is raised to 1e-30, so the inverse density stays finite (1e30) for
        // voxwalk's rescaling of the path.
        const float d = std::max(dval, 1.0e-30f);
        // Because x varies fastest, k steps by 1 in x, by nx in y and by nxy in z, which are the
        // strides voxwalk uses.
        ++k;
        g.dens[k] = d;
        g.idens[k] = 1.0f / d;
        g.mat[k] = m;
        nmatvox = std::max(nmatvox, m);
      }
      // With blank lines on, one blank follows each x-row except the last. A second blank follows
      // the last row of each z-plane except the final one. For example, ny = 2 and nz = 2 need 1,
      // 2 and 1 blank lines in that order.
      if (blanks == 1) {
        const bool last_row = iy == ny && iz == nz;
        if (!last_row) require_blank();
        if (iy == ny && iz < nz) require_blank();
      }
    }
  }
  io.release(unit);
  out(io, "Done. " + platform::format("(I0)", {f.line_no}) + " lines processed.");
  return nmatvox;
}

int inivox(SectionInput& in, const QuadricGeometry& q, VoxelGrid& g) {
  platform::Io& io = in.io;
  in.next();
  name_step(in.line);
  g.file_name = in.line;
  out(io, "");
  // The transparent material and granularity lines are still consumed, and transparent_body -1
  // marks quadric-only tracking for geostep.
  if (first_word(in.line) == "-") {
    out(io, "No voxels file defined, using quadrics only.");
    in.next();
    in.next();
    g.transparent_body = -1;
    return 0;
  }

  out(io, ">>>> Initializing voxelized geometry >>>>");
  out(io, "NOTICE: when voxels are active, some tallies may not yield");
  out(io, "  correct values if evaluated inside the voxelized region");
  out(io, "  (e.g. fluence, cylindrical and spherical dose distrib).");
  out(io, "  Read supplied documentation for more info.");
  const int nmatvox = readvox(io, g);

  // The one body that holds the transparent material becomes transparent_body, the only body in
  // which geostep tracks voxels.
  if (q.quadrics_present) {
    out(io, "Quadric material transparent to voxels:");
    g.transparent_mat = section_int(in);
    io.write(platform::kStdout, "(1X,I0)", {g.transparent_mat});
    if (g.transparent_mat < 1) fatal_report(io, {"inivox:ERROR: transparent mat must be >0."});
    out(io, "Searching for bodies containing the transparent material...");
    int found = 0;
    // The scan is capped at NB, so bodies beyond the table size are never searched.
    for (int b = 1; b <= std::min(q.nbody, NB); ++b) {
      if (q.body[b].MAT == g.transparent_mat) {
        g.transparent_body = b;
        ++found;
        out(io, "  found in body no. (TALVORN internal coding): " + platform::format("(I0)", {b}));
      }
    }
    if (found != 1) fatal_report(io, {"inivox:ERROR: there must be one and only one such body."});
    out(io, "Voxel scan granularity:");
    g.granularity = section_int(in);
    io.write(platform::kStdout, "(1X,I0)", {g.granularity});
    if (g.granularity < 2 || g.granularity > MAXGRANUL) {
      fatal_report(io, {"inivox:ERROR: granularity must be between 2 and " + platform::format("(I0)", {MAXGRANUL})});
    }
  } else {
    out(io, "No quadrics present, voxels assumed in vacuum.");
    // Without quadrics, body 1 must be the vacuum body, which then plays the transparent body with
    // material 0. The section's two lines are read but their values are replaced.
    in.next();  // the transparent material line, ignored
    g.transparent_mat = 0;
    const int m1 = q.nbody >= 1 ? q.body[1].MAT : 0;
    if (m1 != 0) {
      fatal_report(io, {"inivox:ERROR: internal inconsistency; expecting vacuum, found instead: " +
                        platform::format("(I0)", {m1})});
    }
    g.transparent_body = 1;
    in.next();  // the granularity line, ignored
    g.granularity = 2;
  }

  // Reset only after the sides are set, because the cache's crossing lengths are derived from dx,
  // dy and dz.
  g.walk.reset();
  out(io, "");
  out(io, ">>>> Voxelized geometry initialization finished >>>>");
  return nmatvox;
}

}  // namespace geometry
