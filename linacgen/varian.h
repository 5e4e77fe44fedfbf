// The treatment heads of the Varian models, and the steps that every head
// builder shares: the parameter array handed to the quadric geometry
// reader, the jaw checks, the radii of the splitting region, the phase-space
// plane and phantom box, and the comment header of the head geometry file.
//
// Jaw pairs: X is the first jaw record of the dialogue, Y the second (cm at
// 100 cm from the source); the checks, messages and headers of the Varian
// heads use these names.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "linacgen/descramble.h"
#include "linacgen/linac_parameters.h"
#include "platform/clock.h"
#include "platform/io.h"

namespace linacgen {

// File channels of the head expansion: the assembled main piece (read) and
// the head geometry file (written).
constexpr int kGeoReadUnit = 30;
constexpr int kGeoWriteUnit = 31;

// The parameter array of the head builders: entries 1..1000 (0 unused),
// all 0 unless a builder sets them; the geometry pieces refer to them by
// index from their value lines.
constexpr int kParameterCount = 1000;
struct HeadParameters {
  std::array<double, kParameterCount + 1> value{};
  double& operator[](int k) { return value[static_cast<std::size_t>(k)]; }
  double operator[](int k) const { return value[static_cast<std::size_t>(k)]; }
  // Entries 1..n as the reader takes them (its index i reads element i-1).
  std::span<const double> entries(int n = kParameterCount) const {
    return std::span<const double>(value.data() + 1, static_cast<std::size_t>(n));
  }
};

// The working files of the Varian heads: the descrambled pieces in the
// working folder, which the main pieces include by these names, and the
// descrambled main piece in the output folder (lp.output_folder, under the
// name kMainGeo: main_geo_file). Run mode 2 deletes them again.
constexpr char kUpperGeo[] = "./upper.geo";
constexpr char kTargetGeo[] = "./target.geo";
constexpr char kFfilterGeo[] = "./ffilter.geo";
constexpr char kSfoilGeo[] = "./sfoil.geo";
constexpr char kAppliGeo[] = "./appli.geo";
constexpr char kMlcGeo[] = ".\\mlc1.geo";
constexpr char kMainGeo[] = "MAIN.GEO";

// pi in single precision, as the generator's angle conversions use it.
constexpr double kSinglePi = 3.1415927410125732;

// ---- Steps shared by every head builder ------------------------------------

// Prints `text` as a free-format console line and ends the program without
// further text (platform::stop_silent).
[[noreturn]] void linac_error(platform::Io& io, std::string_view text);

// The jaw checks, in this order, each ending the program with its message
// at the first failure: p opens beyond 24 cm (p[0] < -24 or p[1] > 24),
// q opens beyond 24 cm, p collides (p[1] - p[0] < -1e-16), q collides.
// p_name and q_name ('X' or 'Y') name the pairs in the messages.
void check_jaws(platform::Io& io, const JawPair& p, char p_name, const JawPair& q, char q_name);

// Radii of the splitting region around the ROI field: with d the ROI
// distance (cm) and XL..YR the ROI values of lp.run, the centre distance
// D = sqrt(((XL+XR)d/200)^2 + ((YL+YR)d/200)^2) and the safety m = 3d/100,
// external = r + m + D and internal = max(D - m - r, 2e-15) when r < D,
// else 2e-15. `r` is the builder's own radius of the field circle.
// Entries 515, 516 := external, 615, 616 := internal. Console: an empty
// line and the two free-format lines "<internal_label>" value and
// "<external_label>" value.
void splitting_radii(platform::Io& io, const RunParameters& run, double d, double r, HeadParameters& par,
                     std::string_view internal_label, std::string_view external_label);

// The ROI radius of the photon heads: min(40, max(|XL-XR|, |YL-YR|)·d/100).
double roi_circle(const RunParameters& run, double d);

// The Varian jaw rotations: entries 501..508 from Y1, Y2 (y) and X1, X2 (x).
void jaw_rotation(const JawPair& x, const JawPair& y, HeadParameters& par);

// Console line of three blanks, then the phase-space plane and the phantom
// box: with the spatial dose tally on P18 := min(P18, P17 - 0.11), else with
// the phase-space-file tally on P17 := max(P17, P18 + 0.11) (both kept in
// run); entries 400, 450..456 and 500; the console lines of the z position
// and (dose tally on) of the phantom dimensions.
void phantom_box(platform::Io& io, RunParameters& run, HeadParameters& par);

// "C File generated on dd/mm/yy, at hh:mm:ss   " of the stamp.
std::string date_line(const platform::LocalTime& t);

// The blank comment line of the head files' headers.
constexpr char kBlankComment[] = "C                                             ";

// Writes on `unit` the first six header lines of a generated geometry file,
// the fourth being `generator` (the line naming the generator), the sixth
// the date line.
void header_top(platform::Io& io, int unit, const platform::LocalTime& t, std::string_view generator);

// The head geometry file's name: lp.output_folder and the trimmed geometry
// file name of the run parameters ("./output/Fort.c99").
std::string head_file(const linac_parameters& lp);
// The descrambled main piece of a Varian head: lp.output_folder and
// kMainGeo ("./output/MAIN.GEO").
std::string main_geo_file(const linac_parameters& lp);

// Opens `main_piece` (resolved case-insensitively) on kGeoReadUnit and
// creates `head_path` on kGeoWriteUnit. The main piece is read unchanged:
// expand_head's reader matches the names of its included files. Stops:
// "Input error: <path>: cannot open the file: <reason>", "Output error:
// cannot create <path>: <reason>", with the system's reason.
void open_head_files(platform::Io& io, const std::string& main_piece, const std::string& head_path);
// The same for an expansion that is a working file (the Elekta expansion
// before its tag pass): `head_path` is recorded in `work`.
void open_head_files(platform::Io& io, const std::string& main_piece, const std::string& head_path, WorkFiles& work);

// Expands the geometry open on kGeoReadUnit with the quadric geometry reader
// in VorlaneLinac's build (geometry::kLinacBuild: duplicate removal off, the
// names of included files matched to existing files without regard to case,
// as every library path is) with parameters 1..npinp of par, into
// kGeoWriteUnit after what the caller wrote there, and closes both channels.
// Stops: an error of the geometry names the model-library piece that holds
// it, found through `work` (the main piece, or the included piece, that a
// working file was descrambled from; a file that is no descrambled working
// file, such as the phantom's plain geometry, is named itself), with the
// record where it is known (records are numbered alike in a piece and its
// descrambled copy), and shows the reader's message as one line:
// "Input error: <piece>, record <n>: end of file", "Input error: <piece>,
// record <n> (descrambled): <record>" for a value that cannot be read,
// "Input error: <piece>, record <n> (descrambled): <record> <message>" for
// an element the reader refuses ("... (descrambled)" only for a
// descrambled piece), "Input error: <piece>[, record <n> (descrambled)],
// included by <main piece>: ..." within an included piece, and "Input
// error: <main piece>, after its END (the geometry as a whole): <message>"
// for the checks of the whole geometry.
void expand_head(platform::Io& io, const HeadParameters& par, int npinp, const WorkFiles& work);

// ---- Varian heads ------------------------------------------------------------

// The photon head of models 1, 2 (600C, 600C/D), 3, 4 (2100, 2300) and 200
// (KVX). In: the nominal energy (MV), the jaw pairs (cm), the ROI distance d
// (cm), the MLC use and type, the leaf arrays as the driver holds them
// (scaled; positions 0..n+1), the skins S1, S2 (cm), lp.run and lp.stamp.
// Out: par (cleared, then filled as the head needs); lp.run's P17, P18 may
// be adjusted. Files: the energy's pieces descrambled into the working
// folder, the main piece into main_geo_file(lp) (these recorded in
// `work`), and the head geometry file head_file(lp) written. Console: the
// radii, the z position and phantom lines.
// Stops: "ERROR: Wrong nominal energy", the jaw messages, the MLC messages
// (type 100), a missing piece.
void varianphoton(platform::Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int model, int energy,
                  const JawPair& x, const JawPair& y, double d, int mlc_use, int mlc_type, const LeafArray& left,
                  const LeafArray& right, double s1, double s2);

// The electron head of models 3, 4 and 200. In: the nominal energy (MeV),
// the applicator switch and sizes c1, c2, the jaw pairs (overwritten by the
// standard applicators under switch 0), the ROI distance d; lp.run and
// lp.stamp. Out: par; lp.run's P17, P18 may be adjusted. Files: the
// scattering foil into "./sfoil.geo", the applicator into "./appli.geo",
// the main piece into main_geo_file(lp) (these recorded in `work`), the
// head geometry file head_file(lp).
// Stops: "ERROR: Wrong nominal energy", the jaw messages (switch 1).
void varianelectron(platform::Io& io, linac_parameters& lp, HeadParameters& par, WorkFiles& work, int energy, int sw,
                    int c1, int c2, JawPair& x, JawPair& y, double d);

// The MLC piece of a Varian driver, from the main-piece folder `folder`:
// MLC use other than 1 "no-mlc.cod", type 100 "mlc52-ws.cod", 300
// "mlc120-ws.cod", 400 "mlc120hd-ws.cod"; "" for another type.
std::string varian_mlc_piece(const std::string& folder, int mlc_use, int mlc_type);

}  // namespace linacgen
