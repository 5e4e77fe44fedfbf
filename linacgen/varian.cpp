// Varian treatment heads, and the steps shared by every head builder.
#include "linacgen/varian.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "geometry/geomin.h"
#include "geometry/quadric.h"
#include "linacgen/descramble.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

using platform::Io;
using platform::kStdout;

// varianphoton picks the main piece by model: kVarian600Main for both 600 models, kVarianKvxMain
// for the KVX, and kVarian2100Main otherwise.
constexpr char kVarian600Main[] = "./varian-e/varian600/geometry/main/varian600.cod";
constexpr char kVarian2100Main[] = "./varian-e/varian2100/photon/geometry/main/varian-g.cod";
constexpr char kVarianKvxMain[] = "./varian-e/varian2100/photon/geometry/main/varian-tb.cod";
constexpr char kVarianElectronMain[] = "./varian-e/varian2100/electron/geometry/main/varian-e.cod";
// Piece folders to which a piece's file name is appended; their closing "/" is part of the
// constant.
constexpr char kTargetFolder[] = "./varian-e/varian2100/photon/geometry/target/";
constexpr char kFfilterFolder[] = "./varian-e/varian2100/photon/geometry/ffilter/";
constexpr char kSfoilFolder[] = "./varian-e/varian2100/electron/geometry/sfoil/";
constexpr char kApplicatorFolder[] = "./varian-e/varian2100/electron/geometry/applicator/";


// Target and flattening filter of the 2100 family by energy, with the
// flattening-filter pair of parameter entries 511 and 512.
struct PhotonPieces {
  int energy;
  bool kvx;
  const char* target;
  const char* ffilter;
  float p511, p512;
};

// Rows marked kvx are found only for the KVX. For a KVX energy without its own row the plain row
// is used, so KVX at 15 takes target15.cod and ffilter15.cod.
constexpr PhotonPieces kPhotonPieces[] = {
    {6, true, "targettb6.cod", "tb6.cod", 12.243f, 12.47f},
    {10, true, "targettb10.cod", "tb10.cod", 12.2f, 12.45f},
    {6, false, "target6.cod", "ffilter6.cod", 10.60008f, 12.8175f},
    {8, false, "target8.cod", "ffilter8.cod", 9.7442f, 12.8175f},
    {10, false, "target10.cod", "ffilter10.cod", 9.2869f, 13.57696f},
    {15, false, "target15.cod", "ffilter15.cod", 10.92784f, 12.8175f},
    {18, false, "target18.cod", "ffilter18.cod", 9.269728f, 13.676782f},
};

// Returns nullptr when no row fits the energy (4 for a 2100 model, say), which varianphoton
// refuses as a wrong nominal energy.
const PhotonPieces* photon_pieces(int energy, bool kvx) {
  // KVX has its own pieces at 6 and 10 MV and the plain ones otherwise.
  for (const PhotonPieces& p : kPhotonPieces) {
    if (p.energy == energy && p.kvx && kvx) return &p;
  }
  for (const PhotonPieces& p : kPhotonPieces) {
    if (p.energy == energy && !p.kvx) return &p;
  }
  return nullptr;
}

// 6 and 9 share one foil, and 20 and 22 share another. Any other energy gives nullptr, which
// varianelectron refuses as a wrong nominal energy.
const char* scattering_foil(int energy) {
  switch (energy) {
    case 6:
    case 9:
      return "sfoil6.cod";
    case 12:
      return "sfoil12.cod";
    case 15:
      return "sfoil15.cod";
    case 16:
      return "sfoil16.cod";
    case 18:
      return "sfoil18.cod";
    case 20:
    case 22:
      return "sfoil20.cod";
    default:
      return nullptr;
  }
}

enum class Applicator { k6x6, k10x6, k10x10, k15x15, k20x20, k25x25, kNone };

// Only the listed pairs name an applicator. 6 by 10 is accepted in either order as k10x6; any
// other pair (10 by 15, say) is kNone, which takes noapp.cod.
Applicator applicator(int c1, int c2) {
  if (c1 == 6 && c2 == 6) return Applicator::k6x6;
  if ((c1 == 6 && c2 == 10) || (c1 == 10 && c2 == 6)) return Applicator::k10x6;
  if (c1 == 10 && c2 == 10) return Applicator::k10x10;
  if (c1 == 15 && c2 == 15) return Applicator::k15x15;
  if (c1 == 20 && c2 == 20) return Applicator::k20x20;
  if (c1 == 25 && c2 == 25) return Applicator::k25x25;
  return Applicator::kNone;
}

// Every enumerator is named in the switch; kNone, and any value outside the enum, leave it and
// take noapp.cod.
const char* applicator_piece(Applicator a) {
  switch (a) {
    case Applicator::k6x6:
      return "app66.cod";
    case Applicator::k10x6:
      return "app106.cod";
    case Applicator::k10x10:
      return "app1010.cod";
    case Applicator::k15x15:
      return "app1515.cod";
    case Applicator::k20x20:
      return "app2020.cod";
    case Applicator::k25x25:
      return "app2525.cod";
    case Applicator::kNone:
      break;
  }
  return "noapp.cod";
}

void set_pair(JawPair& p, double lo, double hi) {
  p[0] = lo;
  p[1] = hi;
}

// Only trailing blanks are removed and leading ones stay. An all-blank string becomes empty,
// because npos + 1 wraps to 0.
std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

// ---- Shared steps ------------------------------------------------------------

void linac_error(Io& io, std::string_view text) {
  // The message goes to standard output as a list-directed record, then stop_silent ends the run.
  io.write_list(kStdout, {text});
  platform::stop_silent();
}

// Each jaw edge must lie within 24 of the axis, and a pair collides when its upper edge lies below
// its lower one by more than the tolerance (lower 2 and upper 1.5 fail). The first failing check
// stops, in the order p opening, q opening, p collision, q collision.
void check_jaws(Io& io, const JawPair& p, char p_name, const JawPair& q, char q_name) {
  const auto opens = [&](char name) {
    return std::string("ERROR: At least one of the ") + name + "-Jaws opens more than 24cm";
  };
  const auto collides = [&](char name) { return std::string("ERROR: There is a collision between ") + name + "-Jaws"; };
  const double overlap = single(1e-16f);
  if (p[0] < -24.0 || p[1] > 24.0) linac_error(io, opens(p_name));
  if (q[0] < -24.0 || q[1] > 24.0) linac_error(io, opens(q_name));
  if (p[1] - p[0] < -overlap) linac_error(io, collides(p_name));
  if (q[1] - q[0] < -overlap) linac_error(io, collides(q_name));
}

// The wider ROI side, scaled by d/100 and capped at 40: an ROI 10 by 6 at d 50 gives 5.
double roi_circle(const RunParameters& run, double d) {
  const double w = std::max(std::fabs(run.roi_xl - run.roi_xr), std::fabs(run.roi_yl - run.roi_yr));
  return std::min(40.0, w * d / 100.0);
}

void splitting_radii(Io& io, const RunParameters& run, double d, double r, HeadParameters& par,
                     std::string_view internal_label, std::string_view external_label) {
  // The ROI centre is the half-sum of its limits scaled by d/100: xl -2 and xr 6 at d 100 give cx
  // 2. centre is its distance from the beam axis.
  const double cx = (run.roi_xl + run.roi_xr) * d / 200.0;
  const double cy = (run.roi_yl + run.roi_yr) * d / 200.0;
  const double centre = std::sqrt(cx * cx + cy * cy);
  const double safety = 3.0 * d / 100.0;
  const double tiny = single(2e-15f);
  // The external circle covers the field circle wherever its centre lies. With r 5, d 100 (safety
  // 3) and centre 2 it is 10, and internal falls to tiny because r is not below centre.
  const double external = r + safety + centre;
  // The internal circle exists only when the field circle leaves the beam
  // axis outside; it never shrinks to nothing.
  const double internal = r < centre ? std::max(centre - safety - r, tiny) : tiny;
  // Each radius fills both entries of its pair, then the two are echoed to standard output after a
  // blank record.
  par[515] = external;
  par[516] = external;
  par[615] = internal;
  par[616] = internal;
  io.write_record(kStdout, "");
  io.write_list(kStdout, {internal_label, internal});
  io.write_list(kStdout, {external_label, external});
}

void jaw_rotation(const JawPair& x, const JawPair& y, HeadParameters& par) {
  const double lever = single(36.7f);
  // |atan(v/100)|: the tilt of a jaw face towards the source, radians.
  const auto tilt = [](double v) { return std::fabs(std::atan(v / 100.0)); };
  // Converts radians to degrees through kSinglePi.
  const auto degrees = [](double rad) { return rad * 180.0 / kSinglePi; };

  // Y jaws get an angle only. A jaw on its own side of the axis gets a negative sign: y[0] = -10
  // gives atan(0.1), about -5.71 degrees, in 501, and y[1] = 10 gives about -5.71 in 502.
  double a = degrees(tilt(y[0]));
  par[501] = y[0] <= 0.0 ? -a : a;
  a = degrees(tilt(y[1]));
  par[502] = y[1] >= 0.0 ? -a : a;

  // X jaws also get offsets from the tilt: (tan - sin) and (1 - cos) times the lever. For x[0] =
  // -10, t is about 0.0997, so 503 is about -5.71, 504 about -0.018 and 505 about 0.18.
  double t = tilt(x[0]);
  a = degrees(t);
  double k = std::fabs((std::tan(t) - std::sin(t)) * lever);
  if (x[0] <= 0.0) {
    a = -a;
    k = -k;
  }
  par[503] = a;
  par[504] = k;
  par[505] = std::fabs((1.0 - std::cos(t)) * lever);

  t = tilt(x[1]);
  a = degrees(t);
  k = std::fabs((std::tan(t) - std::sin(t)) * lever);
  // For the right jaw the signs flip twice: x[1] >= 0 negates a and k, and 506 and 507 then store
  // their negatives, so x[1] = 10 gives 506 about +5.71 and 507 about +0.018.
  if (x[1] >= 0.0) {
    a = -a;
    k = -k;
  }
  par[506] = -a;
  par[507] = -k;
  par[508] = std::fabs((1.0 - std::cos(t)) * lever);
}

void phantom_box(Io& io, RunParameters& run, HeadParameters& par) {
  // A record of three blanks separates this echo from the previous one.
  io.write_record(kStdout, "   ");
  const double gap = single(0.11f);
  if (run.dose_switch != 0) {
    // The phase-space plane stays above the phantom surface.
    run.psf_plane_z = std::min(run.psf_plane_z, run.phantom_z - gap);
    io.write(kStdout, "(1X,A25,1X,F8.2)", {"Water Phantom z-position:", run.phantom_z});
  } else if (run.psf_tally_switch != 0) {
    run.phantom_z = std::max(run.phantom_z, run.psf_plane_z + gap);
    io.write(kStdout, "(1X,A41,1X,F8.2)", {"Phase space (at LINAC output) z-position:", run.psf_plane_z});
  }
  // The box reaches 30 + t beyond the ROI's x and y limits, t growing with the z extent. zmin 0
  // and zmax 10 give t 2.126 and h 40, so 454 is -20, 455 is 20 and ZSize echoes 40.
  const double t = single(0.2126f) * (run.zmax - run.zmin);
  par[450] = run.xmax + 30.0 + t;
  par[451] = run.xmin - 30.0 - t;
  par[452] = run.ymax + 30.0 + t;
  par[453] = run.ymin - 30.0 - t;
  const double h = std::fabs(run.zmax - run.zmin) + 30.0;
  par[454] = -h / 2.0;
  par[455] = h / 2.0;
  // Both 456 and 500 use |phantom_z|, so its sign does not matter: phantom_z -5 with h 40 gives
  // 456 = 25 and 500 = -45.
  par[456] = std::fabs(run.phantom_z) + h / 2.0;
  par[400] = std::fabs(run.psf_plane_z + single(0.05f));
  par[500] = -(std::fabs(run.phantom_z) + h);
  if (run.dose_switch != 0) {
    io.write(kStdout, "(1X,A18)", {"Phantom dimensions in the geometry"});
    io.write(kStdout, "(2X,A5,1X,F8.2)", {"XMax=", par[450]});
    io.write(kStdout, "(2X,A5,1X,F8.2)", {"XMin=", par[451]});
    io.write(kStdout, "(2X,A5,1X,F8.2)", {"YMax=", par[452]});
    io.write(kStdout, "(2X,A5,1X,F8.2)", {"YMin=", par[453]});
    io.write(kStdout, "(2X,A6,1X,F8.2)", {"ZSize=", par[455] - par[454]});
  }
}

// The year is taken modulo 100, so every field fits its two-digit I2.2 edit.
std::string date_line(const platform::LocalTime& t) {
  return platform::format("('C File generated on ',I2.2,'/',I2.2,'/',I2.2,', at ',I2.2,':',I2.2,':',I2.2,'   ')",
                          {t.day, t.month, t.year % 100, t.hour, t.minute, t.second});
}

// Writes the six opening comment records of the head geometry: a banner, the generator line, a
// blank comment and the date line. Callers add their own records after them.
void header_top(Io& io, int unit, const platform::LocalTime& t, std::string_view generator) {
  io.write_record(unit, "C ");
  io.write_record(unit, "C                            Vorlane          ");
  io.write_record(unit, "C                 geometry file generated with");
  io.write_record(unit, generator);
  io.write_record(unit, kBlankComment);
  io.write_record(unit, date_line(t));
}

// The output folder (the staging folder, with its "/") plus the run's geometry file name without
// trailing blanks.
std::string head_file(const linac_parameters& lp) {
  return platform::normalize_path(lp.output_folder + rtrim(lp.run.geometry_file));
}

std::string main_geo_file(const linac_parameters& lp) { return platform::normalize_path(lp.output_folder + kMainGeo); }

// The main piece is resolved without regard to case before it is opened. If creating the head file
// fails, the read channel is released before the stop.
void open_head_files(Io& io, const std::string& main_piece, const std::string& head_path) {
  const std::string in = platform::resolve_path(main_piece, true);
  if (!io.open(kGeoReadUnit, in, platform::OpenMode::Read)) {
    platform::stop("Input error: " + in + ": cannot open the file: " + io.failure(kGeoReadUnit));
  }
  const std::string out = platform::normalize_path(head_path);
  if (!io.open(kGeoWriteUnit, out, platform::OpenMode::Replace)) {
    const std::string reason = io.failure(kGeoWriteUnit);
    io.release(kGeoReadUnit);
    platform::stop("Output error: cannot create " + out + ": " + reason);
  }
}

// The head file is recorded as a working file with no piece, so piece_of skips it, and commit in
// run mode 2 leaves it out of the output folder.
void open_head_files(Io& io, const std::string& main_piece, const std::string& head_path, WorkFiles& work) {
  open_head_files(io, main_piece, head_path);
  work.push_back({platform::normalize_path(head_path), ""});
}

namespace {

// The model-library piece that `file` was descrambled from, `file` being a
// name as the expansion's reader gives it (the channel name of its main
// file, or an included file's name as its INCLUDE element writes it); ""
// when it is none of the run's descrambled working files. A working file
// written more than once holds the piece written last.
std::string piece_of(const std::string& file, const WorkFiles& work) {
  // Searches from the newest entry back, so a path written twice yields its last piece. Paths
  // match as text or as the same file on disk; an error from equivalent, such as a missing file,
  // counts as no match.
  const std::string path = platform::resolve_path(file, true);
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    const WorkFile& w = *it;
    if (w.piece.empty()) continue;
    std::error_code ec;
    if (w.path == path || std::filesystem::equivalent(w.path, path, ec)) return w.piece;
  }
  return "";
}

bool is_comment_line(const std::string& rec) {
  // A comment record starts with C or c followed by a blank.
  return rec.size() >= 2 && (rec[0] == 'C' || rec[0] == 'c') && rec[1] == ' ';
}

// The key (columns 1-8) of a record as the reader takes it.
std::string key_of(const std::string& rec) {
  // Short records are padded to 8 columns so they can be compared with 8-character keys: "END"
  // becomes "END     ".
  std::string k = rec.substr(0, std::min<std::size_t>(8, rec.size()));
  k.resize(8, ' ');
  return k;
}

// The first `n` records of a file, as the reader takes them (a trailing
// carriage return removed).
std::vector<std::string> first_records(const std::string& path, long long n) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // At most n records are read; a shorter file gives fewer and a file that cannot be opened gives
  // none.
  while (static_cast<long long>(out.size()) < n && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The number (1-based) of the one record of `path` that reads, cut to the
// reader's 72 columns, as `text`; 0 when none or more than one does.
long long record_holding(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  long long n = 0;
  long long found = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each line is cut to 72 columns and its trailing blanks before the comparison. A second match
    // returns 0, because the record can no longer be singled out.
    if (line.size() > 72) line.resize(72);
    if (rtrim(line) != text) continue;
    if (found != 0) return 0;
    found = n;
  }
  return found;
}

// The stop of an error found while the head geometry is expanded, told
// against the model-library piece that holds it rather than against the
// working file descrambled from it: the record layer's input errors
// ("Input error: <working file>, record <n>: ...", records numbered alike
// in both, since the descrambler writes one record for each record), and
// the errors of the geometry reader, which it writes into the echo only
// and which so become the stop's text.
[[noreturn]] void expansion_error(Io& io, const platform::Stop& s, const WorkFiles& work) {
  const std::string lead = "Input error: ";
  const std::string main_file = io.name(kGeoReadUnit);
  std::string main_piece = piece_of(main_file, work);
  const bool descrambled = !main_piece.empty();
  // When the main file is no descrambled working file, messages name the main file itself.
  if (!descrambled) main_piece = main_file;

  if (s.has_text) {
    const std::size_t at = s.text.rfind(lead, 0) == 0 ? s.text.find(", record ", lead.size()) : std::string::npos;
    if (at == std::string::npos) throw s;
    const std::string file = s.text.substr(lead.size(), at - lead.size());
    const std::string piece = file == main_file ? (descrambled ? main_piece : "") : piece_of(file, work);
    if (piece.empty()) throw s;
    std::string rest = s.text.substr(at);  // ", record <n>: <record>" or ", record <n>: end of file"
    // Record numbers agree with the piece's, but the record text shown is the descrambled one, so
    // it is marked: ", record 12: XYZ" becomes ", record 12 (descrambled): XYZ". An end of file
    // needs no mark.
    if (!rest.ends_with(": end of file")) rest.insert(rest.find(": "), " (descrambled)");
    platform::stop(lead + piece + rest);
  }

  // The reader's own error: its lines (the offending record, when it shows
  // it, then the message) joined into one.
  std::vector<std::string> lines;
  // The reader's text is split at newlines, each line trimmed, then joined with single blanks.
  for (std::size_t from = 0;;) {
    const std::size_t nl = s.text.find('\n', from);
    lines.push_back(rtrim(s.text.substr(from, nl == std::string::npos ? std::string::npos : nl - from)));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  std::string message;
  for (const std::string& l : lines) message += (message.empty() ? "" : " ") + l;

  // records_read tells how far the reader got in the main file. The last record read decides where
  // the error is placed.
  const long long n = io.records_read(kGeoReadUnit);
  const std::vector<std::string> main_records = first_records(main_file, n);
  const std::string shown = descrambled ? " (descrambled)" : "";
  // When the last record read is END, the error concerns the geometry as a whole.
  if (!main_records.empty() && key_of(main_records.back()) == "END     ") {
    platform::stop(lead + main_piece + ", after its END (the geometry as a whole): " + message);
  }
  // Within an included piece the main file stands at the zeros line that
  // follows the INCLUDE element's file line.
  if (!main_records.empty() && key_of(main_records.back()) == "00000000") {
    // Walks back from the zeros line past comment records to the "   FILE=" record and takes the
    // included name from columns 10 to 21, blanks trimmed. Any other record ends the walk, and the
    // main-file message below is used.
    for (std::size_t k = main_records.size() - 1; k-- > 0;) {
      const std::string& r = main_records[k];
      if (is_comment_line(r)) continue;
      if (key_of(r) != "   FILE=") break;
      std::string name = rtrim(r.size() > 9 ? r.substr(9, 12) : std::string());
      name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
      const std::string piece = piece_of(name, work);
      if (piece.empty()) {
        // The included file itself is the fault (it cannot be opened).
        platform::stop(lead + main_piece + ", record " + std::to_string(k + 1) + shown + ": " + message);
      }
      // The included piece's record is found by matching the first line of the reader's text. If
      // no single record matches, no record number is given.
      const long long at = record_holding(platform::resolve_path(name, true), lines.front());
      platform::stop(lead + piece + (at != 0 ? ", record " + std::to_string(at) + " (descrambled)" : "") +
                     ", included by " + main_piece + ": " + message);
    }
  }
  // By default the error is placed at the last record read of the main file.
  platform::stop(lead + main_piece + ", record " + std::to_string(n) + shown + ": " + message);
}

}  // namespace

void expand_head(Io& io, const HeadParameters& par, int npinp, const WorkFiles& work) {
  platform::ChannelCloser close_in{io, kGeoReadUnit};
  platform::ChannelCloser close_out{io, kGeoWriteUnit};
  auto q = std::make_unique<geometry::QuadricGeometry>();
  // The material and body counts are not needed: only the echo is kept.
  try {
    geometry::GEOMIN(io, *q, par.entries(npinp), npinp, kGeoReadUnit, kGeoWriteUnit, geometry::kLinacBuild);
  } catch (const platform::Stop& s) {
    // Every Stop thrown during the expansion is either retold against its model-library piece or
    // rethrown as it was.
    expansion_error(io, s, work);
  }
  // The head file's channel is closed through close_written only after the expansion succeeds.
  platform::close_written(io, kGeoWriteUnit, "Output error: cannot write ");
}

// ---- Varian heads ------------------------------------------------------------

std::string varian_mlc_piece(const std::string& folder, int mlc_use, int mlc_type) {
  // Without an MLC the no-mlc piece is used whatever the type. With an MLC, an unlisted type gives
  // an empty name.
  if (mlc_use != 1) return folder + "no-mlc.cod";
  switch (mlc_type) {
    case 100:
      return folder + "mlc52-ws.cod";
    case 300:
      return folder + "mlc120-ws.cod";
    case 400:
      return folder + "mlc120hd-ws.cod";
    default:
      return "";
  }
}

void varianphoton(Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int model, int energy,
                  const JawPair& x, const JawPair& y, double d, int mlc_use, int mlc_type, const LeafArray& left,
                  const LeafArray& right, double s1, double s2) {
  // Resetting par gives every entry not set below the HeadParameters default for each run.
  par = HeadParameters{};
  RunParameters& run = lp.run;

  // 1-2. The energy's pieces.
  if (model == kVarian600C || model == kVarian600CD) {
    const char* upper = nullptr;
    if (energy == 4) upper = "./varian-e/varian600/geometry/upper/600C4MV.cod";
    else if (energy == 6 && model == kVarian600C) upper = "./varian-e/varian600/geometry/upper/600C6MV.cod";
    else if (energy == 6) upper = "./varian-e/varian600/geometry/upper/600CD6MV.cod";
    else linac_error(io, "ERROR: Wrong nominal energy");
    descramblefile(io, upper, kUpperGeo, work);
  } else {
    const bool kvx = model == kVarianKVX;
    const PhotonPieces* p = photon_pieces(energy, kvx);
    // linac_error stops the run, so p is never dereferenced as nullptr.
    if (p == nullptr) linac_error(io, "ERROR: Wrong nominal energy");
    descramblefile(io, std::string(kTargetFolder) + p->target, kTargetGeo, work);
    descramblefile(io, std::string(kFfilterFolder) + p->ffilter, kFfilterGeo, work);
    par[511] = single(p->p511);
    par[512] = single(p->p512);
    // Only the KVX sets 749: 6 MV takes one value and every other energy the other.
    if (kvx) par[749] = energy == 6 ? single(0.2463f) : single(0.508f);
    par[750] = 1.5;
    par[510] = single(3.81f);
  }

  // 3-4. Jaws.
  check_jaws(io, y, 'Y', x, 'X');
  // 613 and 614 follow the field centre: x = -5 and 7 give 0.327 × 2 = 0.654.
  par[613] = single(0.327f) * (x[0] + x[1]);
  par[614] = single(0.327f) * (y[0] + y[1]);
  // 0.6 times the larger jaw span, capped at 40: spans 10 and 20 give 12.
  const double opening = std::min(40.0, single(0.6f) * std::max(std::fabs(y[0] - y[1]), std::fabs(x[0] - x[1])));
  par[513] = opening;
  par[514] = opening;

  // 5-6. Splitting region and jaw rotations.
  splitting_radii(io, run, d, roi_circle(run, d), par, "Internal radius (with safety) ",
                  "External radius (with safety) ");
  jaw_rotation(x, y, par);

  // 7. Multileaf collimator.
  if (mlc_use == 1 && mlc_type == 100) {
    par[200] = s1;
    par[201] = -s1;
    par[300] = s2 - single(54.37953f);
    if (s2 > single(1.71f)) linac_error(io, "ERROR: Lower skin too thick.Must be smaller than 1.7 cm");
    // Every faulty leaf is listed before the program ends.
    bool fault = false;
    // A right leaf below its left partner collides: left 3 and right 2 at k 5 report leaves 5 and
    // 105.
    for (int k = 0; k <= 27; ++k) {
      if (right[k] < left[k]) {
        io.write_list(kStdout, {"ERROR: Collision between leaves", k, "and", 100 + k});
        fault = true;
      }
      if (std::fabs(left[k]) > 17.0) {
        io.write_list(kStdout, {"ERROR: Displacement of leaf", k, "is too large"});
        fault = true;
      }
      if (std::fabs(right[k]) > 17.0) {
        io.write_list(kStdout, {"ERROR: Displacement of leaf", 100 + k, "is too large"});
        fault = true;
      }
    }
    if (fault) platform::stop_silent();
    const double c = kMlc52Scale;
    // Leaves 1 to 26 go to entries 1-26 and 101-126, and the end leaves 0 and 27 to 30/130 and
    // 31/131, each scaled by kMlc52Scale / 3.
    for (int k = 1; k <= 26; ++k) {
      par[k] = left[k] * c / 3.0;
      par[100 + k] = right[k] * c / 3.0;
    }
    par[30] = left[0] * c / 3.0;
    par[130] = right[0] * c / 3.0;
    par[31] = left[27] * c / 3.0;
    par[131] = right[27] * c / 3.0;
  } else if (mlc_use == 1 && (mlc_type == 300 || mlc_type == 400)) {
    // The 120-leaf types copy leaves 1 to 60 unscaled into 101-160 and 201-260; index 0 is not
    // read.
    for (int k = 1; k <= 60; ++k) {
      par[100 + k] = left[k];
      par[200 + k] = right[k];
    }
  }

  // 8-9. Phase-space plane and phantom.
  phantom_box(io, run, par);

  // 10-11. Main piece, header, expansion.
  const char* main_piece = kVarian2100Main;
  if (model == kVarian600C || model == kVarian600CD) main_piece = kVarian600Main;
  else if (model == kVarianKVX) main_piece = kVarianKvxMain;
  // The main piece is descrambled into the staging folder's main geometry file, which is then
  // opened as the reader's input.
  descramblefile(io, main_piece, main_geo_file(lp), work);
  open_head_files(io, main_geo_file(lp), head_file(lp));
  header_top(io, kGeoWriteUnit, lp.stamp, "C                         vorlaneLinac        ");
  io.write_record(kGeoWriteUnit, kBlankComment);
  io.write_record(kGeoWriteUnit, kBlankComment);
  io.write_record(kGeoWriteUnit, "C VORLANELINAC INPUT PARAMETERS        ");
  io.write_record(kGeoWriteUnit, "C Clinac Model:        Clinac series   ");
  io.write_record(kGeoWriteUnit, "C Radiation quality:   OK                ");
  io.write_record(kGeoWriteUnit, "C Nominal energy:      OK                     ");
  io.write(kGeoWriteUnit, "('C Left X-jaw: ',F5.1,';   Right X-Jaw: ',F5.1)", {x[0], x[1]});
  io.write(kGeoWriteUnit, "('C Left Y-jaw: ',F5.1,';   Right Y-Jaw: ',F5.1)", {y[0], y[1]});
  // The MLC type is printed, or 0 when no MLC is used.
  io.write(kGeoWriteUnit, "('C MLC usage: ',I3)", {mlc_use == 1 ? mlc_type : 0});
  for (int i = 0; i < 3; ++i) io.write_record(kGeoWriteUnit, "C ");
  expand_head(io, par, kParameterCount, work);
}

void varianelectron(Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int energy, int sw, int c1,
                    int c2, JawPair& x, JawPair& y, double d) {
  par = HeadParameters{};
  RunParameters& run = lp.run;

  // 1-2. Scattering foil and applicator.
  const char* foil = scattering_foil(energy);
  if (foil == nullptr) linac_error(io, "ERROR: Wrong nominal energy");
  descramblefile(io, std::string(kSfoilFolder) + foil, kSfoilGeo, work);
  // A pair that names no standard applicator is no error: kNone takes noapp.cod.
  const Applicator app = applicator(c1, c2);
  descramblefile(io, std::string(kApplicatorFolder) + applicator_piece(app), kAppliGeo, work);

  // 3. Jaws: the standard applicators set them; explicit jaws are checked.
  if (sw == 0) {
    switch (app) {
      case Applicator::k6x6:
      case Applicator::k10x10:
      case Applicator::k15x15:
        set_pair(y, -10.0, 10.0);
        set_pair(x, -10.0, 10.0);
        break;
      case Applicator::k10x6:
        set_pair(y, -6.5, 6.5);
        set_pair(x, -8.0, 8.0);
        break;
      case Applicator::k20x20:
        set_pair(y, -12.5, 12.5);
        set_pair(x, -12.5, 12.5);
        break;
      case Applicator::k25x25:
        set_pair(y, -15.0, 15.0);
        set_pair(x, -15.0, 15.0);
        break;
      case Applicator::kNone:
        break;
    }
  } else if (sw == 1) {
    check_jaws(io, y, 'Y', x, 'X');
  }

  // 4-5. Splitting region, jaw rotations, openings.
  const double r = std::min(40.0, single(0.19f) * std::max(std::fabs(run.roi_xl - run.roi_xr),
                                                            std::fabs(run.roi_yl - run.roi_yr)));
  splitting_radii(io, run, d, r, par, "Internal radius (with safety) ", "External radius (with safety) ");
  jaw_rotation(x, y, par);
  // Electrons take fixed openings and zero centre offsets here. 517 and 518 are 0.85 times each
  // jaw span, so x from -10 to 10 gives 17.
  par[513] = 11.0;
  par[514] = 11.0;
  par[613] = 0.0;
  par[614] = 0.0;
  par[517] = std::min(40.0, single(0.85f) * std::fabs(x[0] - x[1]));
  par[518] = std::min(40.0, single(0.85f) * std::fabs(y[0] - y[1]));
  // 617 and 618 follow the jaw centre, so symmetric jaws give 0.
  par[617] = single(0.485525f) * (x[0] + x[1]);
  par[618] = single(0.485525f) * (y[0] + y[1]);

  // 6. Phase-space plane and phantom.
  phantom_box(io, run, par);

  // 7. Main piece, header, expansion.
  descramblefile(io, kVarianElectronMain, main_geo_file(lp), work);
  open_head_files(io, main_geo_file(lp), head_file(lp));
  header_top(io, kGeoWriteUnit, lp.stamp, "C                         vorlaneLinac        ");
  io.write_record(kGeoWriteUnit, kBlankComment);
  io.write_record(kGeoWriteUnit, kBlankComment);
  io.write_record(kGeoWriteUnit, "C VORLANELINAC INPUT PARAMETERS        ");
  io.write_record(kGeoWriteUnit, "C Clinac Model:       Varian 2100C,C/D,2300C/D");
  io.write_record(kGeoWriteUnit, "C Radiation quality:  Electrons               ");
  io.write_record(kGeoWriteUnit, "C Nominal energy:     6 MeV                   ");
  // The applicator's sides are printed as given, even when they name no standard applicator.
  io.write(kGeoWriteUnit, "('C Applicator:        ',I3,' X',I3)", {c1, c2});
  for (int i = 0; i < 3; ++i) io.write_record(kGeoWriteUnit, "C ");
  expand_head(io, par, kParameterCount, work);
}

}  // namespace linacgen
