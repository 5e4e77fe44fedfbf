// Default run parameters by model family and energy, and the advanced file
// "VorlaneLinPlus.in" that overrides all of them.
#include "linacgen/defaults.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "linacgen/records.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

// The beam's spot size of every Varian energy, cm.
constexpr double kVarianSpotFwhm = 0.05;

struct VarianBeam {
  int energy;
  double source_energy;  // eV
  double fwhm;           // eV
};

constexpr VarianBeam kVarianBeams[] = {
    {6, 6.85e6, 137000.0},   {9, 9.78e6, 195600.0},   {12, 1.337e7, 267400.0},
    {15, 1.661e7, 332200.0}, {18, 1.997e7, 399700.0}, {20, 2.0e7, 400000.0},
    {22, 2.2e7, 440000.0},
};

struct ElektaBeam {
  int codes[4];          // energy codes sharing the beam, 0 = unused slot
  double source_energy;  // eV
  double fwhm;           // eV
  double spot_fwhm;      // cm
};

constexpr ElektaBeam kElektaBeams[] = {
    {{4, 0, 0, 0}, 4.5e6, 5e5, 0.12},         {{6, 0, 0, 0}, 6.5e6, 5e5, 0.11},
    {{8, 0, 0, 0}, 8.3e6, 3e5, 0.11},         {{9, 0, 0, 0}, 9.3e6, 3e5, 0.11},
    {{10, 106, 108, 0}, 10.5e6, 3e5, 0.10},   {{12, 0, 0, 0}, 12.5e6, 3e5, 0.10},
    {{15, 156, 158, 0}, 12.7e6, 4e5, 0.10},   {{18, 186, 188, 0}, 15.3e6, 5e5, 0.075},
    {{20, 25, 256, 258}, 19.6e6, 8e5, 0.075},
};

// The family defaults start from a fresh set of run parameters; the
// energy-dependent beam values are carried over so that an energy without
// a table entry leaves them unchanged.
void reset_keeping_beam(RunParameters& run) {
  const double energy = run.source_energy;
  const double fwhm = run.energy_fwhm;
  const double spot = run.spot_fwhm;
  run = RunParameters{};
  run.source_energy = energy;
  run.energy_fwhm = fwhm;
  run.spot_fwhm = spot;
}

}  // namespace

void defaultsvarian(linac_parameters& lp, int nominal_energy) {
  RunParameters& run = lp.run;
  reset_keeping_beam(run);
  run.spot_fwhm = kVarianSpotFwhm;
  for (const VarianBeam& b : kVarianBeams) {
    if (b.energy == nominal_energy) {
      run.source_energy = b.source_energy;
      run.energy_fwhm = b.fwhm;
    }
  }
  run.energy_spread = 1;
  run.spot_flag = 1;
}

void defaultselekta(linac_parameters& lp, int energy_code) {
  RunParameters& run = lp.run;
  reset_keeping_beam(run);
  run.polar_aperture = single(0.05f);
  run.phantom_z = single(100.001f);
  run.psf_plane_z = single(99.949f);
  for (const ElektaBeam& b : kElektaBeams) {
    for (int code : b.codes) {
      if (code != 0 && code == energy_code) {
        run.source_energy = b.source_energy;
        run.energy_fwhm = b.fwhm;
        run.spot_fwhm = b.spot_fwhm;
      }
    }
  }
  run.energy_spread = 1;
  run.spot_flag = 1;
}

namespace {

// One record of "VorlaneLinPlus.in": a 5-character label, read and
// ignored, then the value.
class LinPlusReader {
 public:
  explicit LinPlusReader(platform::Io& io) : io_(io) {}

  // "(A5,1X,A30)": a file name in columns 7 to 36, kept blank-padded to 80.
  // Vorlane reads the first word of the line that LaneLinac.in writes the
  // field on; a first word that does not lie within the field (longer than
  // 30 characters, or begun in column 6 or after column 36) would be cut
  // into a name that nobody gave, so it is refused. What follows the name
  // in the field is written with it, as before; Vorlane does not read it.
  void name(std::string& v, std::string_view label) {
    std::string text;
    io_.read(kLinPlusUnit, "(A5,1X,A30)", {label_, text});
    const std::string& rec = io_.last_record(kLinPlusUnit);
    constexpr std::size_t kFirst = 6;  // column 7, 0-based
    constexpr std::size_t kEnd = kFirst + kNameField;
    const std::size_t start = rec.size() > kFirst - 1 ? rec.find_first_not_of(' ', kFirst - 1) : std::string::npos;
    if (start != std::string::npos) {
      const std::size_t after = std::min(rec.find(' ', start), rec.size());
      if (start < kFirst || after > kEnd) {
        platform::stop("Input error: VorlaneLinPlus.in, record " + std::to_string(io_.records_read(kLinPlusUnit)) +
                       " (" + std::string(label) + "): the file name \"" + rec.substr(start, after - start) +
                       "\" does not fit its field, columns 7 to 36 (at most " + std::to_string(kNameField) +
                       " characters)");
      }
    }
    v = padded(text);
  }
  // One-, two- or four-digit integers: "(A5,1X,I1)", "(A5,1X,I2)", "(A5,1X,I4)".
  void digits(int width, int& v) {
    const std::string fmt = "(A5,1X,I" + std::to_string(width) + ")";
    io_.read(kLinPlusUnit, fmt, {label_, v});
  }
  // Free-format: the label as the first word, then one value, both on the
  // record itself.
  void real(double& v) { read_record_values(io_, kLinPlusUnit, {label_, v}, 1); }
  void integer(int& v) { read_record_values(io_, kLinPlusUnit, {label_, v}, 1); }

 private:
  platform::Io& io_;
  std::string label_;
};

}  // namespace

void readlinplus(platform::Io& io, linac_parameters& lp) {
  static constexpr char kFile[] = "VorlaneLinPlus.in";
  if (!io.open(kLinPlusUnit, kFile, platform::OpenMode::Read)) {
    platform::stop(std::string("Input error: ") + kFile + ": cannot open the file: " + io.failure(kLinPlusUnit));
  }
  platform::ChannelCloser closer{io, kLinPlusUnit};
  LinPlusReader rd(io);
  RunParameters& run = lp.run;
  rd.real(run.histories);              // 1
  rd.real(run.time_limit);             // 2
  rd.real(run.update_interval);        // 3
  rd.integer(run.seed1);               // 4
  rd.integer(run.seed2);               // 5
  rd.name(run.dump_file, "DUMPF");     // 6
  rd.digits(1, run.source_switch);     // 7
  rd.digits(1, run.particle);          // 8
  rd.real(run.source_energy);          // 9
  rd.real(run.energy_fwhm);            // 10
  run.energy_spread = run.energy_fwhm > 0.0 ? 1 : 0;
  rd.real(run.polar_aperture);         // 11
  rd.real(run.spot_fwhm);              // 12
  run.spot_flag = run.spot_fwhm > 0.0 ? 1 : 0;
  rd.digits(1, run.psf_source_switch); // 13
  rd.name(run.psf_source_file, "PSFSF");  // 14
  rd.digits(1, run.psf_source_format); // 15
  rd.digits(1, run.dose_switch);       // 16
  rd.real(run.phantom_z);              // 17
  rd.real(run.psf_plane_z);            // 18
  rd.real(run.xmin);                   // 19
  rd.real(run.xmax);                   // 20
  rd.digits(4, run.nx);                // 21
  rd.real(run.ymin);                   // 22
  rd.real(run.ymax);                   // 23
  rd.digits(4, run.ny);                // 24
  rd.real(run.zmin);                   // 25
  rd.real(run.zmax);                   // 26
  rd.digits(4, run.nz);                // 27
  rd.real(run.dose_uncertainty);       // 28
  rd.digits(1, run.psf_tally_switch);  // 29
  rd.name(run.psf_tally_file, "PSFTF");  // 30
  rd.digits(2, run.detection_material);  // 31
  rd.digits(1, run.psf_tally_format);  // 32
  rd.digits(1, run.splitting_switch);  // 33
  rd.real(run.splitting_weight);       // 34
  rd.digits(2, run.splitting_material);  // 35
  rd.digits(1, run.splitting_mode);    // 36
  rd.digits(4, run.splitting_factor);  // 37
  rd.digits(1, run.forcing_switch);    // 38
  rd.real(run.forcing_factor);         // 39
  rd.digits(1, run.sr_switch);         // 40
  rd.real(run.roi_xl);                 // 41
  rd.real(run.roi_xr);                 // 42
  rd.real(run.roi_yl);                 // 43
  rd.real(run.roi_yr);                 // 44
}

}  // namespace linacgen
