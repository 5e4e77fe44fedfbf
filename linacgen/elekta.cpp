// Elekta treatment heads: projections of jaws and leaves, head builders and
// the tag pass over the expanded geometry.
#include "linacgen/elekta.h"

#include <algorithm>
#include <cmath>

#include "linacgen/descramble.h"
#include "linacgen/writeinput.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

using platform::Io;
using platform::kStdout;

// Directory prefix that each piece name is appended to by plain concatenation, so it must keep its
// closing separator.
constexpr char kGeometryFolder[] = ".\\elekta-e\\geometry\\";
// Width that every line of the expansion is padded or cut to before the tag tests and the write.
constexpr std::size_t kTagLineLength = 80;

// Pairs an integer key with a geometry piece file name; the tables below are searched linearly by
// find_piece.
struct NamedPiece {
  int key;
  const char* name;
};

// Keyed by the photon energy code that elektaphoton receives; a code missing here stops the run
// with "Wrong nominal energy".
constexpr NamedPiece kPhotonUpper[] = {
    {4, "elkup4x.cod"},      {6, "elkup6x.cod"},      {8, "elkup8x.cod"},      {10, "elkup10x.cod"},
    {106, "elkup10x6.cod"},  {108, "elkup10x8.cod"},  {156, "elkup15x6.cod"},  {158, "elkup15x8.cod"},
    {186, "elkup18x6.cod"},  {188, "elkup18x8.cod"},  {256, "elkup25x6.cod"},  {258, "elkup25x8.cod"},
};

// Keyed by the electron energy code; like the photon table, an unlisted code stops the run.
constexpr NamedPiece kElectronUpper[] = {
    {4, "elkup4e.cod"},   {6, "elkup6e.cod"},   {8, "elkup8e.cod"},   {9, "elkup9e.cod"},   {10, "elkup10e.cod"},
    {12, "elkup12e.cod"}, {15, "elkup15e.cod"}, {18, "elkup18e.cod"}, {20, "elkup20e.cod"}, {22, "elkup22e.cod"},
};

// Lower pieces of the electron head by the product of the applicator sizes.
constexpr NamedPiece kElectronLower[] = {
    {0, "elklow-nomlc.cod"}, {36, "elke06x06.cod"},  {100, "elke10x10.cod"},
    {196, "elke14x14.cod"},  {400, "elke20x20.cod"}, {625, "elke25x25.cod"},
};
// Same keys as kElectronLower, used instead of it when mlc_use is 1.
constexpr NamedPiece kElectronLowerMlc[] = {
    {0, "elklow-mlc.cod"},      {36, "elke06x06mlc.cod"},  {100, "elke10x10mlc.cod"},
    {196, "elke14x14mlc.cod"},  {400, "elke20x20mlc.cod"}, {625, "elke25x25mlc.cod"},
};

// Returns the name of the first entry whose key matches, or nullptr; each caller treats nullptr as
// a stop.
template <std::size_t N>
const char* find_piece(const NamedPiece (&table)[N], int key) {
  for (const NamedPiece& p : table) {
    if (p.key == key) return p.name;
  }
  return nullptr;
}

// Angle in degrees subtended by a setting v at 100 cm; for example v = 100 gives 45.
double degrees_atan(double v) { return std::atan(v / 100.0) * 180.0 / kSinglePi; }

// Projection of a setting at 100 cm onto a plane at `height` (per cent of
// the distance) with the obliquity correction `depth` (cm).
double project(double v, double height, double depth) {
  // Worked example: v = 10, height 41.1, depth 7 gives g = 4.11 and h ≈ 0.0349, so 4.1449. v = -10
  // gives -4.1449, because cos is even and the sign test picks g - h.
  const double t = std::atan(v / 100.0);
  const double g = height * v / 100.0;
  const double h = (1.0 / std::cos(t) - 1.0) * depth;
  return g > 0.0 ? g + h : g - h;
}

// Entries of the jaws and of the MLCi (step 5 of both builders).
void elekta_entries(HeadParameters& par, const JawPair& a, const JawPair& b, int mlc_use, int mlc_type,
                    const LeafArray& left, const LeafArray& right, double s1, double s2) {
  // Without the MLC, each jaw pair gets an angle entry and a position entry: B goes to 501..504
  // and A to 505..508. Each jaw of a pair is offset outward with the opposite sign.
  if (mlc_use != 1) {
    par[501] = degrees_atan(b[0]);
    par[502] = single(0.329f) * b[0] - 6.0;
    par[503] = degrees_atan(b[1]);
    par[504] = single(0.329f) * b[1] + 6.0;
    par[505] = degrees_atan(a[0]);
    par[506] = single(0.449f) * a[0] - single(6.8f);
    par[507] = degrees_atan(a[1]);
    par[508] = single(0.449f) * a[1] + single(6.8f);
    return;
  }
  // With the MLC in use but a type other than 1, the function returns without writing any jaw or
  // leaf entry.
  if (mlc_type != 1) return;  // no other MLC exists for these heads
  par[505] = degrees_atan(a[0]);
  par[506] = single(0.47f) * a[0] - 5.0;
  par[507] = degrees_atan(a[1]);
  par[508] = single(0.47f) * a[1] + 5.0;
  // With the MLCi, B is no longer a jaw pair. It becomes the 690..695 entries, built like the leaf
  // entries below, with offset 7 and distance 10.
  par[690] = b[1] + 7.0 + s1;
  par[691] = -10.0 - b[1];
  par[692] = b[1] + 7.0;
  par[693] = b[0] - 7.0 - s1;
  par[694] = 10.0 - b[0];
  par[695] = b[0] - 7.0;
  par[699] = -s2;
  const double edge = single(16.6f);
  // Only positions 1..40 are used. Each leaf gives three entries per bank: shifted by 15 plus S1,
  // mirrored from the 16.6 edge, and shifted by 15 alone. For example, right[1] = 5 and S1 = 0.2
  // give par[701] = 20.2, par[751] = -21.6 and par[801] = 20.
  for (int k = 1; k <= 40; ++k) {
    par[700 + k] = right[k] + 15.0 + s1;
    par[750 + k] = -edge - right[k];
    par[800 + k] = right[k] + 15.0;
    par[850 + k] = left[k] - 15.0 - s1;
    par[900 + k] = edge - left[k];
    par[950 + k] = left[k] - 15.0;
  }
}

// Steps 3 to 6 of both builders, between the pieces and the header.
void elekta_head_values(Io& io, linac_parameters& lp, HeadParameters& par, const JawPair& a, const JawPair& b,
                        double d, int mlc_use, int mlc_type, const LeafArray& left, const LeafArray& right,
                        double s1, double s2, std::string_view internal_label, std::string_view external_label) {
  RunParameters& run = lp.run;
  // The jaws are checked before anything is written into par.
  check_jaws(io, a, 'X', b, 'Y');
  splitting_radii(io, run, d, roi_circle(run, d), par, internal_label, external_label);
  elekta_entries(par, a, b, mlc_use, mlc_type, left, right, s1, s2);
  phantom_box(io, run, par);
  // Set last, from psf_plane_z as the steps before leave it; for example 97.1 gives -97.205.
  par[500] = -0.105 - run.psf_plane_z;
}

// The header lines after the quality line, shared by both heads.
void header_tail(Io& io, const JawPair& a, const JawPair& b, int mlc_use) {
  io.write(kGeoWriteUnit, "('C Left X-jaw: ',F5.1,';   Right X-Jaw: ',F5.1)", {b[0], b[1]});
  io.write(kGeoWriteUnit, "('C Left Y-jaw: ',F5.1,';   Right Y-Jaw: ',F5.1)", {a[0], a[1]});
  // Writes 40 when the MLC is in use and 0 otherwise.
  io.write(kGeoWriteUnit, "('C MLC usage: ',I3)", {mlc_use == 1 ? 40 : 0});
  for (int i = 0; i < 3; ++i) io.write_record(kGeoWriteUnit, "C ");
}

// Writes to kGeoWriteUnit, so it must follow open_head_files. Callers then add the quality and
// energy lines, and header_tail ends the header.
void header_head(Io& io, const linac_parameters& lp, std::string_view parameters_line) {
  header_top(io, kGeoWriteUnit, lp.stamp, "C                         VorlaneLinac        ");
  io.write_record(kGeoWriteUnit, kBlankComment);
  io.write_record(kGeoWriteUnit, kBlankComment);
  io.write_record(kGeoWriteUnit, parameters_line);
  io.write_record(kGeoWriteUnit, "C Elekta Linac Model ");
}

}  // namespace

void elkjaw(double& v) {
  // Values below the threshold are left exactly as given.
  if (std::fabs(v) < single(1e-8f)) return;
  v = project(v, single(41.1f), 7.0);
}

void elkappjaws(int size, double& a1, double& a2, double& b1, double& b2) {
  double v = 0.0;
  switch (size) {
    case 6:
      v = -10.036496350364963;
      break;
    case 10:
      v = -13.86861313868613;
      break;
    case 14:
      v = -15.510948905109489;
      break;
    case 20:
      v = -17.335766423357665;
      break;
    case 25:
      v = -20.072992700729927;
      break;
    // Any size other than the five listed keeps A1 and mirrors it into the other three jaws.
    default:
      b1 = a1;
      a2 = -a1;
      b2 = -a1;
      return;
  }
  a1 = v;
  b1 = v;
  a2 = -v;
  b2 = -v;
}

void elkleaves(LeafArray& left, LeafArray& right, double low, double high) {
  const double tiny = single(1e-8f);
  const double height = single(33.49f);
  // Runs over positions 1..42 and clamps before projecting, so low and high are limits at 100 cm.
  // For example, left = -30 with low = -20 is clamped to -20 and projects to about -6.995.
  for (std::size_t i = 1; i <= 42; ++i) {
    left[i] = std::max(left[i], low);
    right[i] = std::min(right[i], high);
    if (std::fabs(left[i]) >= tiny) left[i] = project(left[i], height, 15.0);
    if (std::fabs(right[i]) >= tiny) right[i] = project(right[i], height, 15.0);
  }
}

void elektaphoton(Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int code, const JawPair& a,
                  const JawPair& b, double d, int mlc_use, int mlc_type, const LeafArray& left, const LeafArray& right,
                  double s1, double s2) {
  // Resets par, so entries left by an earlier head cannot remain in this one.
  par = HeadParameters{};
  const char* upper = find_piece(kPhotonUpper, code);
  if (upper == nullptr) linac_error(io, "ERROR: Wrong nominal energy");
  const std::string upper_path = std::string(kGeometryFolder) + upper;
  io.write_record(kStdout, padded(upper_path, 80));
  descramblefile(io, upper_path, kUpperPhotonTmp, work);
  // For photons, the lower piece depends only on whether the MLC is in use.
  descramblefile(io, std::string(kGeometryFolder) + (mlc_use == 1 ? "elklow-mlc.cod" : "elklow-nomlc.cod"), kLowerTmp,
                 work);

  elekta_head_values(io, lp, par, a, b, d, mlc_use, mlc_type, left, right, s1, s2,
                     "Internal radius (with safety) ", "External radius (with safety) ");

  // Opened only after both pieces are descrambled and par is filled. The expansion goes to
  // expanded_file, and elektatags then turns it into the head file.
  open_head_files(io, kUpperPhotonTmp, expanded_file(lp), work);
  header_head(io, lp, "C VORLANELINAC INPUT PARAMETERS               ");
  io.write_record(kGeoWriteUnit, "C Radiation quality:   Ok                ");
  io.write(kGeoWriteUnit, "(1X,'C Nominal energy:...Ok')");
  header_tail(io, a, b, mlc_use);
  expand_head(io, par, kParameterCount, work);
  elektatags(io, expanded_file(lp), head_file(lp));
}

void elektaelectron(Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int code, int c1, int c2,
                    const JawPair& a, const JawPair& b, double d, int mlc_use, int mlc_type, const LeafArray& left,
                    const LeafArray& right, double s1, double s2) {
  par = HeadParameters{};
  const char* upper = find_piece(kElectronUpper, code);
  if (upper == nullptr) linac_error(io, "ERROR: Wrong nominal energy");
  const std::string upper_path = std::string(kGeometryFolder) + upper;
  io.write_list(kStdout, {"Upper linac geometry file: ", upper_path});
  descramblefile(io, upper_path, kUpperElectronTmp, work);

  // The product is formed in long long so that large sizes cannot overflow int. A negative product
  // or one above 625 becomes -1, which no table holds, so the applicator error follows. For
  // example, 10 × 10 gives 100, which selects elke10x10.
  const long long product = static_cast<long long>(c1) * c2;
  const int key = product >= 0 && product <= 625 ? static_cast<int>(product) : -1;
  const char* lower = mlc_use == 1 ? find_piece(kElectronLowerMlc, key) : find_piece(kElectronLower, key);
  if (lower == nullptr) linac_error(io, "ERROR: Wrong electron applicator");
  const std::string lower_path = std::string(kGeometryFolder) + lower;
  io.write_list(kStdout, {"Patient dependent geometry file: ", lower_path});
  descramblefile(io, lower_path, kLowerTmp, work);

  elekta_head_values(io, lp, par, a, b, d, mlc_use, mlc_type, left, right, s1, s2,
                     "Internal radius (with safety): ", "External radius (with safety): ");

  open_head_files(io, kUpperElectronTmp, expanded_file(lp), work);
  header_head(io, lp, "C VORLANELINAC INPUT PARAMETERS        ");
  io.write_record(kGeoWriteUnit, "C Radiation quality:   Electrons              ");
  io.write(kGeoWriteUnit, "(1X,'C Nominal energy: ',I2,' MV')", {code});
  header_tail(io, a, b, mlc_use);
  expand_head(io, par, kParameterCount, work);
  elektatags(io, expanded_file(lp), head_file(lp));
}

std::string expanded_file(const linac_parameters& lp) {
  return platform::normalize_path(lp.output_folder + kExpandedTmp);
}

void elektatags(Io& io, const std::string& expanded, const std::string& head_path) {
  const std::string in = platform::normalize_path(expanded);
  if (!io.open(kGeoReadUnit, in, platform::OpenMode::Read)) {
    platform::stop("Input error: " + in + ": cannot open the file: " + io.failure(kGeoReadUnit));
  }
  // Closes the input channel whenever the function leaves, including after the output fails to
  // open.
  platform::ChannelCloser close_in{io, kGeoReadUnit};
  const std::string out = platform::normalize_path(head_path);
  if (!io.open(kGeoWriteUnit, out, platform::OpenMode::Replace)) {
    platform::stop("Output error: cannot create " + out + ": " + io.failure(kGeoWriteUnit));
  }
  platform::ChannelCloser close_out{io, kGeoWriteUnit};

  // The three variables after this one (remembered, kept, rec) are state carried across lines. A
  // TAG2 line seen before any TAG1 has remembered a line is written unchanged.
  bool after_tag1 = false;  // the previous line was a first tag line
  bool remembered = false;
  std::string kept;
  std::string rec;
  int status = 0;
  for (;;) {
    nextline(io, kGeoReadUnit, rec, status);
    if (status != 0) break;
    std::string line = padded(rec, kTagLineLength);
    // This runs before the TAG1 test, so the line kept is the one that follows a TAG1 line. Each
    // new TAG1 replaces the memory with its own successor.
    if (after_tag1) {
      kept = line;
      remembered = true;
      after_tag1 = false;
    }
    // The remembered line replaces the whole TAG2 line, not just the tag text.
    if (remembered && line.find("#KELDATAG2#") != std::string::npos) line = kept;
    if (line.find("#KELDATAG1#") != std::string::npos) {
      line = padded("C KELDA TAG1 DETECTED", kTagLineLength);
      after_tag1 = true;
    }
    io.write_record(kGeoWriteUnit, line);
  }
  platform::close_written(io, kGeoWriteUnit, "Output error: cannot write ");
}

}  // namespace linacgen
