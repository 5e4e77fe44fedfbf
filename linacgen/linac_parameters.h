// VorlaneLinac's one parameter block: the dialogue fields filled by the
// model drivers and the run parameters that the generated input file and
// the head builders use. A fresh block is `linac_parameters{}`; the run
// parameters of a fresh block hold what a program start holds, and each
// driver then sets them with `defaultsvarian` or `defaultselekta`.
//
// Units: lengths in cm at the distance stated per field, energies in eV,
// times in s. Texts are blank-padded to their declared length. Leaf arrays
// are indexed by leaf position as the dialogue numbers them (position 0 and
// n+1 are the Varian copies of the end leaves).
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace linacgen {

// File channels of the generator (fixed: VorlaneLinac has no channel pool).
constexpr int kInputFileUnit = 10;  // ".\output\LaneLinac.in", written
constexpr int kMeridantUnit = 11;   // "Meridant.mrd", read
constexpr int kLinPlusUnit = 12;    // "VorlaneLinPlus.in", read

// Model codes.
constexpr int kVarian600C = 1;
constexpr int kVarian600CD = 2;
constexpr int kVarian2100 = 3;
constexpr int kVarian2300 = 4;
constexpr int kElektaSL = 10;    // ELKS, no MLC
constexpr int kElektaMLCi = 11;  // ELKI
constexpr int kWaterPhantom = 100;
constexpr int kVarianKVX = 200;

constexpr std::size_t kNameLength = 80;
// The file-name field of "VorlaneLinPlus.in" (columns 7 to 36) and of the
// name lines of LaneLinac.in.
constexpr std::size_t kNameField = 30;
constexpr std::size_t kTitleLength = 120;
// Leaf positions 0..61: the Varian arrays use 0..n+1 (n at most 60), the
// Elekta arrays 1..40; the input-file writer looks at 1..42.
constexpr std::size_t kLeafPositions = 62;

using LeafArray = std::array<double, kLeafPositions>;
using JawPair = std::array<double, 2>;

// `text` blank-padded (or cut) to `len` characters.
inline std::string padded(std::string_view text, std::size_t len = kNameLength) {
  std::string s(text.substr(0, std::min(text.size(), len)));
  s.resize(len, ' ');
  return s;
}

// Nearest 32-bit real of a decimal constant, used in 64-bit arithmetic.
constexpr double single(float v) { return static_cast<double>(v); }

// Leaf scale of the 52-leaf (type 100) Varian MLC, in single precision. The
// driver scales the leaf records by it and the photon head scales the leaf
// entries of the parameter array by it again.
constexpr double kMlc52Scale = single(0.5131476521f);

// The run parameters, in the record order of "VorlaneLinPlus.in" (1..44),
// then the fields the defaults alone set. Member initialisers are the
// Varian defaults, except the beam values that depend on the energy
// (source energy, energy FWHM, spot FWHM), which are 0 at program start.
struct RunParameters {
  double histories = 1e10;                  // 1
  double time_limit = single(1e30f);        // 2, s
  double update_interval = 300.0;           // 3, s
  int seed1 = 1;                            // 4
  int seed2 = 1;                            // 5
  std::string dump_file = padded("Vorlane.dmp");  // 6
  int source_switch = 1;                    // 7, box source on when not 0
  int particle = 1;                         // 8, 1 e-, 2 photon, 3 e+
  double source_energy = 0.0;               // 9, eV
  double energy_fwhm = 0.0;                 // 10, eV
  int energy_spread = 1;                    //     flag: 1 when FWHM > 0
  double polar_aperture = single(0.1f);     // 11, degrees
  double spot_fwhm = 0.0;                   // 12, cm
  int spot_flag = 1;                        //     flag: 1 when spot FWHM > 0
  int psf_source_switch = 0;                // 13
  std::string psf_source_file = padded("IAEA001.PSF");  // 14
  int psf_source_format = 1;                // 15, 0 text, 1 IAEA
  int dose_switch = 1;                      // 16
  double phantom_z = 100.0;                 // 17, P17, cm from the source
  double psf_plane_z = single(97.1f);       // 18, P18, cm from the source
  double xmin = -20.125, xmax = 20.125;     // 19, 20
  int nx = 81;                              // 21
  double ymin = -20.125, ymax = 20.125;     // 22, 23
  int ny = 81;                              // 24
  double zmin = 0.0, zmax = 40.0;           // 25, 26, cm below P17
  int nz = 80;                              // 27
  double dose_uncertainty = 2.0;            // 28, %
  int psf_tally_switch = 0;                 // 29
  std::string psf_tally_file = padded("IAEA001.PSF");  // 30
  int detection_material = 16;              // 31
  int psf_tally_format = 1;                 // 32, 0 text, 1 IAEA
  int splitting_switch = 0;                 // 33
  double splitting_weight = single(1e-4f);  // 34
  int splitting_material = 16;              // 35
  int splitting_mode = 2;                   // 36, 1 simple, 2 rotational, 3 XY
  int splitting_factor = 15;                // 37
  int forcing_switch = 0;                   // 38
  double forcing_factor = 1.0;              // 39
  int sr_switch = 0;                        // 40, splitting-roulette
  double roi_xl = 20.0, roi_xr = 20.0;      // 41, 42, field limits at 100 cm
  double roi_yl = 20.0, roi_yr = 20.0;      // 43, 44
  std::string geometry_file = padded("Fort.c99");  // set by the defaults only
};

// A material file that the input file names: its number in the physics
// section, the file name as Vorlane reads it (the word after the number)
// and the record of "Meridant.mrd" that holds it.
struct NamedMaterial {
  int index = 0;
  std::string file;
  long long record = 0;
};

struct linac_parameters {
  // ---- Dialogue fields (set by the model drivers) ----
  int model = 0;                  // model code, see the constants above
  std::string title = padded("", kTitleLength);
  int beam_mode = 0;              // 1 electrons, 2 photons
  int energy = 0;                 // Varian MV or MeV; Elekta energy code
  JawPair first_jaws{};           // first jaw record, cm at 100 cm
  JawPair second_jaws{};          // second jaw record, cm at 100 cm
  int spare = 0;                  // read, no effect
  int mlc_use = 0;                // 0 none, 1 MLC present
  int mlc_type = 0;               // Varian 100, 300, 400; Elekta 1
  double skin1 = 0.0, skin2 = 0.0;  // MLC upper and lower skin, cm
  double leaf_scale = 0.0;        // Varian only
  int leaf_pairs = 0;             // Varian only
  LeafArray left_leaves{};
  LeafArray right_leaves{};
  int applicator_switch = 0;      // electrons: 0 applicator, 1 applicator and jaws
  std::array<int, 2> applicator{};  // applicator field sizes
  int electron_selector = 0;      // read and validated, no effect
  int run_mode = 0;               // 2 prepares and cleans the output folder
  int advanced = 0;               // 1 reads "VorlaneLinPlus.in"
  double roi_distance = 0.0;      // cm: 19.0 Varian, 25.8 Elekta

  // ---- Run parameters ----
  RunParameters run;

  // ---- Files ----
  // The folder the input file and the head geometry are written into, with
  // its closing "/": the output folder, or, while a driver runs, the
  // staging folder inside it (OutputStage) from which the files are put in
  // place once the whole run has been generated.
  std::string output_folder = "./output/";
  // The material files that the input file's physics section names, as
  // Vorlane reads them (set by writeinput).
  std::vector<NamedMaterial> materials;

  // Local date and time of generation, taken by `writeinput` and reused by
  // the head geometry headers (one stamp per run).
  platform::LocalTime stamp{};
};

}  // namespace linacgen
