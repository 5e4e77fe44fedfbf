// Vorlane's input file for one linac run: a comment box recording the
// generator's inputs, then the twelve sections in the order and with the
// literals that Vorlane's section readers expect.
#include "linacgen/writeinput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "engine/material_params.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/stop.h"

namespace linacgen {

namespace {

using platform::Io;
using platform::kStdout;

constexpr char kInputFileName[] = "LaneLinac.in";
constexpr char kMeridantFile[] = "Meridant.mrd";
constexpr std::size_t kMeridantLength = 120;

// pi in single precision, as the angle conversions of the generator use it.
constexpr double kPi = 3.1415927410125732;
// Degrees per radian with that pi.
constexpr double kDegPerRad = 57.29577791868205;

// 1e14 and 1e30 held in single precision: what a negative history count
// and a negative time limit are written as.
constexpr double kMaxHistories = single(1e14f);
constexpr double kMaxTime = single(1e30f);

// Status lines: the box source's are two blanks shorter than the other
// sections', and three sections use a form one blank longer still.
constexpr char kBigsOn[] = " ON                      STATUS (ON or OFF)";
constexpr char kBigsOff[] = " OFF                     STATUS (ON or OFF)";
constexpr char kOn[] = " ON                        STATUS (ON or OFF)";
constexpr char kOff[] = " OFF                       STATUS (ON or OFF)";
constexpr char kLongOn[] = " ON                         STATUS (ON or OFF)";
constexpr char kLongOff[] = " OFF                        STATUS (ON or OFF)";

// A value in its fixed field `edit` ("ES12.6", "I10", ...) when it fits
// there. Every value line of the input file is read free-format, so a value
// too wide for its field, which the field would show as asterisks, is
// written instead in its shortest free-format form after one blank, which
// keeps it apart from what stands before it.
std::string field(std::string_view edit, const platform::FmtArg& value) {
  std::string s = platform::format("(" + std::string(edit) + ")", {value});
  if (s.find('*') == std::string::npos) return s;
  return platform::list_record({value});
}

bool is_varian(int model) {
  return model == kVarian600C || model == kVarian600CD || model == kVarian2100 || model == kVarian2300 ||
         model == kVarianKVX;
}

// Writes the records of the input file.
class Writer {
 public:
  explicit Writer(Io& io) : io_(io) {}
  void line(std::string_view text) { io_.write_record(kInputFileUnit, text); }
  void lines(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) line(t);
  }
  void fmt(std::string_view format, std::initializer_list<platform::FmtArg> args) {
    io_.write(kInputFileUnit, format, args);
  }
  void status(int sw, const char* on, const char* off) { line(sw != 0 ? on : off); }
  // The first 30 characters of an 80-character name, then a comment (the
  // names of "VorlaneLinPlus.in" fit the field: readlinplus refuses the
  // others).
  void name(const std::string& name, std::string_view comment) {
    fmt("(1X,A30,A)", {std::string_view(name).substr(0, std::min(kNameField, name.size())), comment});
  }
  void end(std::string_view mark) { lines({mark, "#"}); }

 private:
  Io& io_;
};

void header_box(Writer& w, Io& io, const linac_parameters& lp) {
  const platform::LocalTime& t = lp.stamp;
  const int model = lp.model;
  w.lines({"#============================================#",
           "#                   Vorlane                  #",
           "#          input file generated with         #",
           "#                VorlaneLinac                #",
           "#                                            #"});
  w.fmt("('#   File generated on ',I2.2,'/',I2.2,'/',I2.2,', at ',I2.2,':',I2.2,':',I2.2,'  #')",
        {t.day, t.month, t.year % 100, t.hour, t.minute, t.second});
  w.lines({"#                                            #",
           "#        VorlaneLinac Input Parameters       #"});
  switch (model) {
    case kVarian600C:
      w.line("# Clinac Model:        Varian 600 C          #");
      break;
    case kVarian600CD:
      w.line("# Clinac Model:        Varian 600 C/D        #");
      break;
    case kVarian2100:
    case kVarian2300:
      w.line("# Clinac Model:        Varian 21C,C/D,2300C/D#");
      break;
    case kElektaSL:
      w.line("# Elekta model:        SL series no-MLC      #");
      break;
    case kElektaMLCi:
      w.line("# Elekta model:        MLCi                  #");
      break;
    case kVarianKVX:
      w.line("# Clinac Model:        Varian OrleskaBeam    #");
      break;
    default:
      io.write_list(kStdout, {"ERROR: Unknown linac model"});
      platform::stop_silent();
  }
  // A Varian head shows its second jaw pair as X, an Elekta head its first.
  const bool varian = is_varian(model);
  const JawPair& xpair = varian ? lp.second_jaws : lp.first_jaws;
  const JawPair& ypair = varian ? lp.first_jaws : lp.second_jaws;
  w.fmt("('# Left X-jaw: ',F5.1,';   Right X-Jaw: ',F5.1,'    #')", {xpair[0], xpair[1]});
  w.fmt("('# Left Y-jaw: ',F5.1,';   Right Y-Jaw: ',F5.1,'    #')", {ypair[0], ypair[1]});
  w.fmt("('# MLC usage: ',I3,29X,'#')", {lp.mlc_use == 1 ? 40 : 0});
  w.line("#============================================#");
}

void config_section(Writer& w, const RunParameters& run) {
  w.line("[SECTION CONFIG v.2012-06-02]");
  w.line(" " + field("F18.0", run.histories < 0.0 ? kMaxHistories : run.histories) +
         "           NO. OF HISTORIES (<1e15)");
  w.line(" " + field("ES14.8", run.time_limit < 0.0 ? kMaxTime : run.time_limit) + "            ALLOTTED TIME");
  w.line(" " + field("ES12.6", run.update_interval) + "        UPDATE INTERVAL");
  w.line(" " + field("I10", run.seed1) + " " + field("I10", run.seed2) + "      INITIAL RANDOM SEEDS");
  w.lines({" -             SEEDS FILE; SEEDS=0,0 TO APPLY", " -          RESTART FILE;SEEDS=-1,-1 TO APPLY"});
  w.name(run.dump_file, "  DUMP FILENAME");
  w.end("[END OF CONFIG SECTION]");
}

void box_source_section(Writer& w, const RunParameters& run) {
  w.line("[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]");
  w.status(run.source_switch, kBigsOn, kBigsOff);
  w.line(" " + field("I1", run.particle) + "      PARTICLE TYPE (1=EL, 2=PH, 3=PO)");
  w.lines({" 0           PHOTON POLARISATION (1=YES, 0=NO)", " 0 0 0     STOKES PARAMETERS (UNUSED IF POL=0)",
           "Energy(eV)  Probability"});
  // A one-line spectrum: the bin starts and ends at the source energy.
  w.line(" " + field("ES9.3", run.source_energy) + "    1.0");
  w.line(" " + field("ES9.3", run.source_energy) + "   -1");
  if (run.energy_spread != 0) {
    w.line(" " + field("ES9.3", run.energy_fwhm) + "     FWHM (eV)");
  } else {
    w.line(" 0.00e0 FWHM (eV) OF GAUSSIAN ENERGY DISTRIB");
  }
  w.line(" 0.0  0.0 -0.1      CENTER COORD BOX ENCL (cm)");
  w.fmt("(1X,F5.3,1X,F5.3,1X,F3.1,A)", {0.0, 0.0, 0.0, "            BOX SIDES (cm)"});
  if (run.spot_flag != 0) {
    const std::string spot = field("F5.3", run.spot_fwhm);
    w.line(" " + spot + " " + spot + "        FWHMs (cm) OF X,Y DISTRIBs");
  } else {
    w.line(" 0.0  0.0 FWHMs (cm) OF GAUSSIAN X,Y DIST");
  }
  w.lines({" 0.0  0.0  0.0      EULER ANGLES TO ROTATE BOX", " 0                    MATERIAL (0=DO NOT CARE)",
           " 0.0  0.0  1.0                DIRECTION VECTOR"});
  if (run.polar_aperture > 0.0) {
    w.line("   0.000 " + field("F7.3", run.polar_aperture) + "   POLAR ANGLE [0,180]");
    w.line(" 0.0 360.0  AZIMUTHAL ANGLE [PHI,DPHI]");
  } else {
    w.lines({" 0.0  0.0      POLAR ANGLE INTERVAL [0,180]", " 0.0  0.0        AZIMUTHAL ANGLE [PHI,DPHI]"});
  }
  w.end("[END OF BIGS SECTION]");
}

void psf_source_section(Writer& w, RunParameters& run) {
  w.line("[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]");
  w.status(run.psf_source_switch, kOn, kOff);
  w.line(" " + field("I1", run.psf_source_format) + "        PSF FORMAT (0=ASCII; 1=IAEA BINARY)");
  if (run.psf_source_format == 1) stripext(run.psf_source_file);
  w.name(run.psf_source_file, "  PSF FILENAME");
  w.lines({" 1                            SPLITTING FACTOR", " 0.0  0.0  0.0    EULER ANG TO ROT POS AND DIR",
           " 0.0  0.0  0.0   [DX,DY,DZ](cm) POSITION SHIFT", " 0    VALIDATE BEFORE SIMULATION (1=YES, 0=NO)",
           " 0.000e0    MAX PSF ENERGY (eV) (ADD 1023 keV)"});
  w.end("[END OF SPSF SECTION]");
}

void geometry_section(Writer& w, const RunParameters& run) {
  w.line("[SECTION TALVORN+DUSKEL v.2009-06-15]");
  w.name(run.geometry_file, "       QUADRICS");
  w.lines({" -                                      VOXELS", " 1                     TRANSPARENT QUADRIC MAT",
           " 10                 GRANULARITY TO SCAN VOXELS"});
  w.end("[END OF GEO SECTION]");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of a line as Vorlane's physics section splits it: separated by
// blanks and tabs.
std::string_view next_word(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && !is_blank(s[j])) ++j;
  const std::string_view word = s.substr(i, j - i);
  s.remove_prefix(j);
  return word;
}

// Follows the material lines of the physics section as Vorlane reads them
// (after its title line: the number M = 1, 2, ... and the file name, the
// word after the number, of which Vorlane keeps 20 characters), collecting
// the files named. A line that Vorlane would refuse or take as the end of
// the list ends the collection; Vorlane reports such a line itself.
class MaterialLines {
 public:
  explicit MaterialLines(std::vector<NamedMaterial>& out) : out_(out) { out_.clear(); }

  void line(const std::string& rec, long long record) {
    if (title_) {
      title_ = false;
      return;
    }
    if (done_ || next_ > engine::MAXMAT) return;
    int index = 0;
    const platform::InArg arg(index);
    const platform::ListReadResult r = platform::read_list(rec, std::span<const platform::InArg>(&arg, 1));
    std::string_view rest = rec;
    next_word(rest);
    const std::string_view word = next_word(rest);
    if (r.error || r.items < 1 || r.slash || index != next_ || word.empty()) {
      done_ = true;
      return;
    }
    if (word.size() > kMaterialNameField) {
      platform::stop("Input error: " + std::string(kMeridantFile) + ", record " + std::to_string(record) +
                     ": the material file name \"" + std::string(word) + "\" is longer than the " +
                     std::to_string(kMaterialNameField) + " characters that Vorlane reads");
    }
    out_.push_back({index, std::string(word), record});
    ++next_;
  }

 private:
  // The name field of Vorlane's physics section.
  static constexpr std::size_t kMaterialNameField = 20;
  std::vector<NamedMaterial>& out_;
  bool title_ = true;
  bool done_ = false;
  int next_ = 1;
};

void physics_section(Writer& w, Io& io, std::vector<NamedMaterial>& materials) {
  w.line("[SECTION MERIDANT v.2009-10-01]");
  if (!io.open(kMeridantUnit, kMeridantFile, platform::OpenMode::Read)) {
    io.write_list(kStdout, {"ERROR: Simulation parameters/material file not found " + std::string(kMeridantFile) +
                            ": " + io.failure(kMeridantUnit)});
    platform::stop_silent();
  }
  int lines = 0;  // the title line, then one line per material
  {
    platform::ChannelCloser closer{io, kMeridantUnit};
    MaterialLines named(materials);
    std::string rec;
    int status = 0;
    for (;;) {
      nextline(io, kMeridantUnit, rec, status);
      if (status != 0) break;
      // The line is copied as a record of kMeridantLength characters: a
      // longer one would lose its end (a parameter, a name) without a word.
      const std::string& whole = io.last_record(kMeridantUnit);
      const std::size_t used = whole.find_last_not_of(' ') + 1;
      const long long record = io.records_read(kMeridantUnit);
      if (used > kMeridantLength) {
        platform::stop("Input error: " + std::string(kMeridantFile) + ", record " + std::to_string(record) +
                       ": the line holds " + std::to_string(used) + " characters; LaneLinac.in takes at most " +
                       std::to_string(kMeridantLength));
      }
      named.line(rec, record);
      w.line(rec);
      ++lines;
    }
  }
  // The physics section's reader stops after its 50th material and takes
  // the next line as the end mark, so a full list has no end line.
  if (lines - 1 < engine::MAXMAT) w.line(" 0  (SET MAT=0 TO END LIST)");
  w.end("[END OF MRD SECTION]");
}

void voxel_dose_section(Writer& w) {
  w.lines({"[SECTION TALLY VOXEL DOSE v.2009-06-15]", kLongOff,
           " 0  0 ROI MIN,MAX X-INDEX (0 0 FOR ALL VOXELS)", " 0  0 ROI MIN,MAX Y-INDEX (0 0 FOR ALL VOXELS)",
           " 0  0 ROI MIN,MAX Z-INDEX (0 0 FOR ALL VOXELS)", " 0      INCL QUAD CONTRIB TO VOXEL MASS & DOSE",
           " 0    PRINT VOXELS MASS IN REPORT (1=YES,0=NO)", " 0    PRINT COORDINATES IN REPORT (1=YES,0=NO)",
           " 0.0        RELATIVE UNCERTAINTY (%) REQUESTED"});
  w.end("[END OF VDD SECTION]");
}

void spatial_dose_section(Writer& w, const RunParameters& run) {
  w.line("[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]");
  w.status(run.dose_switch, kOn, kOff);
  const auto bins = [&](double lo, double hi, int n, std::string_view comment) {
    w.line(" " + field("F8.2", lo) + " " + field("F8.2", hi) + " " + field("I4", n) + std::string(comment));
  };
  bins(run.xmin, run.xmax, run.nx, "         XMIN,XMAX(cm),NXBIN");
  bins(run.ymin, run.ymax, run.ny, "         YMIN,YMAX(cm),NYBIN");
  // The dose grid's z range is given below the phantom surface.
  bins(run.zmin + run.phantom_z, run.zmax + run.phantom_z, run.nz, "         ZMIN,ZMAX(cm),NZBIN");
  w.line(" 1    PRINT COORDINATES IN REPORT (1=YES,0=NO)");
  w.line(" " + field("F6.2", run.dose_uncertainty) + "      RELATIVE UNCERTAINTY (%) REQUESTED");
  w.end("[END OF SDD SECTION]");
}

void psf_tally_section(Writer& w, RunParameters& run) {
  w.line("[SECTION TALLY PHASE SPACE FILE v.2009-06-15]");
  w.status(run.psf_tally_switch, kOn, kOff);
  w.line(" " + field("I1", run.psf_tally_format) + "        PSF FORMAT (0=ASCII; 1=IAEA BINARY)");
  w.line(" " + field("I2", run.detection_material) + "        DETECTION MATERIAL (NOT EQUAL 0)");
  if (run.psf_tally_format == 1) stripext(run.psf_tally_file);
  w.name(run.psf_tally_file, "  PSF FILENAME");
  w.end("[END OF PSF SECTION]");
}

// Sets lp.roi_distance, which the splitting section reads after it.
void splitting_roulette_section(Writer& w, Io& io, linac_parameters& lp) {
  const RunParameters& run = lp.run;
  const int model = lp.model;
  double& roi_distance = lp.roi_distance;
  w.line("[SECTION SPLITTING-ROULETTE v.2011-06-17]");
  w.status(run.sr_switch, kOn, kOff);
  const bool varian = is_varian(model);
  if (varian) {
    w.fmt("(1X,A)", {" 19.0        ROI SSD (cm)"});
    roi_distance = 19.0;
  } else {
    w.fmt("(1X,A)", {" 25.8        ROI SSD (cm)"});
    roi_distance = 25.8;
  }
  double radius = 0.0;
  croiradius(io, roi_distance, run.roi_xl, run.roi_xr, run.roi_yl, run.roi_yr, radius);
  w.line(" " + field("F12.5", radius) + "        ROI RADIUS (cm)");
  w.fmt("(1X,A)", {varian ? " 20        ROI MATERIAL" : " 15        ROI MATERIAL"});
  w.fmt("(1X,A)", {" MAT COFF PROB NSPL MOD KSEC"});
  static constexpr std::string_view kTargetRows[] = {
      " 17  20.0  0.6  90  3  0    TARGET",
      " 18  20.0  0.6  90  3  0    TARGET",
  };
  static constexpr std::string_view k2100Rows[] = {
      " 4   20.0  0.6  90  3  0    F.FILTER", " 8   20.0  0.6  90  3  0    F.FILTER",
      " 10  20.0  0.6  90  3  0    F.FILTER", " 15  20.0  0.6  90  3  0    F.F15MV",
      " 17  20.0  0.6  90  3  0    TARGET",   " 18  20.0  0.6  90  3  0    TARGET",
  };
  static constexpr std::string_view kElektaRows[] = {
      " 2   20.0  0.6  90  3  0    TARGET",   " 3   20.0  0.6  90  3  0    TARGET",
      " 5   20.0  0.6  90  3  0    F.FILTER", " 6   20.0  0.6  90  3  0    F.FILTER",
      " 13  20.0  0.6  90  3  0    P.COLL",   " 21  20.0  0.6  90  3  0    P.COLL",
  };
  std::span<const std::string_view> rows;
  if (model == kVarian600C || model == kVarian600CD || model == kVarianKVX) rows = kTargetRows;
  else if (model == kVarian2100 || model == kVarian2300) rows = k2100Rows;
  else rows = kElektaRows;
  for (std::string_view row : rows) w.fmt("(1X,A)", {row});
  w.fmt("(1X,A)", {" 0   20.0  0.6  90  3  0    MAT 0->END"});
  w.end("[END OF SR SECTION]");
}

void forcing_section(Writer& w, const RunParameters& run, int model) {
  w.line("[SECTION INTERACTION FORCING v.2009-06-15]");
  w.status(run.forcing_switch, kOn, kOff);
  w.lines({" 1.0", " MAT  KPAR  ICOL  FORCING"});
  // Bremsstrahlung (interaction 4) of electrons forced in the target
  // materials of the head.
  if (is_varian(model)) {
    w.line("  17  1  4" + field("F6.1", run.forcing_factor));
    w.line("  18  1  4" + field("F6.1", run.forcing_factor));
  } else if (model == kElektaSL || model == kElektaMLCi) {
    w.line("  2  1  4" + field("F6.1", run.forcing_factor));
    w.line("  3  1  4" + field("F6.1", run.forcing_factor));
  }
  w.line(" 0    0     0     1.0");
  w.end("[END OF VRIF SECTION]");
}

void splitting_section(Writer& w, Io& io, const linac_parameters& lp) {
  const RunParameters& run = lp.run;
  if (run.splitting_switch == 0) {
    w.lines({"[SECTION SPLITTING v.2009-06-15]", kLongOff, " 1.0  DO NOT APPLY BELOW THIS STATISTICAL WGHT",
             " 20                         SPLITTING MATERIAL", " 1         MODE (1=SIMPLE; 2=ROTATIONAL; 3=XY)",
             " 1        SPLITTING FACTOR, IGNORED FOR MODE=3", " 0.0  0.0  0.0    EULER ANGLES, IGNORED MODE=1",
             " 0.0  0.0  0.0      SHIFT (cm), IGNORED MODE=1", " +  SIGN OF W (+, - OR 0=BOTH), IGNORED MODE=1",
             " 0.0  360.0  AZIMUTHAL SECTOR PHI,DPHI. MODE=2"});
    w.end("[END OF VRS SECTION]");
    return;
  }
  // Any switch other than 0 turns splitting on, as for the other sections'
  // switches, so that the file always holds its twelve sections.
  const FanSector sector = fansector(io, lp);
  w.lines({"[SECTION SPLITTING v.2009-06-15]", kLongOn});
  w.line(" " + field("E6.1", run.splitting_weight) + " DONT APPLY BELOW THIS STAT. WGHT");
  w.line(" " + field("I2", run.splitting_material) + "                 SPLITTING MATERIAL");
  w.line(" " + field("I1", run.splitting_mode) + "    MODE (1=SIMPLE; 2=ROTATIONAL; 3=XY)");
  w.line(" " + field("I4", run.splitting_factor) + "     SPLITTING FACTOR, IGNORED FOR MODE=3");
  w.lines({" 0.0  0.0  0.0   EULER ANGLES, IGNORED MODE=1", " 0.0  0.0  0.0      SHIFT (cm), IGNORED MODE=1",
           " +  SIGN OF W (+, - OR 0=BOTH), IGNORED MODE=1"});
  if (sector.apply) {
    w.fmt("(1X,I3,2X,I3,1X,'   AZIMUTHAL SECTOR PHI,DPHI. MODE=2')", {sector.phi, sector.dphi});
  } else {
    w.line(" 0.0  360.0  AZIMUTHAL SECTOR PHI,DPHI");
  }
  w.end("[END OF VRS SECTION]");
}

void russian_roulette_section(Writer& w) {
  w.lines({"[SECTION RUSSIAN ROULETTE v.2009-06-15]", kLongOff, " 1.0       WMAX, DO NOT PLAY ABOVE THIS WEIGHT",
           " 1                   RUSSIAN ROULETTE MATERIAL", " 1.0                      SURVIVAL PROBABILITY"});
  w.end("[END OF VRRR SECTION]");
}

}  // namespace

void writeinput(Io& io, platform::Clock& clock, linac_parameters& lp) {
  // One stamp for the whole run; a clock that cannot be read leaves zeros.
  platform::LocalTime now{};
  if (clock.now(now)) lp.stamp = now;
  else lp.stamp = platform::LocalTime{};

  const std::string file = platform::normalize_path(lp.output_folder + kInputFileName);
  if (!io.open(kInputFileUnit, file, platform::OpenMode::Replace)) {
    platform::stop("Output error: cannot create " + file + ": " + io.failure(kInputFileUnit));
  }
  platform::ChannelCloser closer{io, kInputFileUnit};
  Writer w(io);
  RunParameters& run = lp.run;
  header_box(w, io, lp);
  config_section(w, run);
  box_source_section(w, run);
  psf_source_section(w, run);
  geometry_section(w, run);
  physics_section(w, io, lp.materials);
  voxel_dose_section(w);
  spatial_dose_section(w, run);
  psf_tally_section(w, run);
  splitting_roulette_section(w, io, lp);
  forcing_section(w, run, lp.model);
  splitting_section(w, io, lp);
  russian_roulette_section(w);
  platform::close_written(io, kInputFileUnit, "Output error: cannot write ");
}

void nextline(Io& io, int unit, std::string& line, int& status) {
  std::string rec;
  for (;;) {
    if (!io.read_record(unit, rec, kMeridantLength)) {
      line.assign(kMeridantLength, ' ');
      status = -1;
      return;
    }
    // Keep the record only when a free-format read finds a text item in it.
    std::string item;
    const platform::InArg arg(item);
    const platform::ListReadResult r = platform::read_list(rec, std::span<const platform::InArg>(&arg, 1));
    if (r.error || r.items == 0 || item.empty()) continue;
    line = rec;
    status = 0;
    return;
  }
}

void croiradius(Io& io, double d, double xl, double xr, double yl, double yr, double& radius) {
  const double ax = d * std::max(std::fabs(xl), std::fabs(xr)) / 100.0;
  const double ay = d * std::max(std::fabs(yl), std::fabs(yr)) / 100.0;
  radius = std::sqrt(ax * ax + ay * ay) + 0.5;
  io.write_record(kStdout, "");
  io.write_list(kStdout, {"External radius of CROI  ", radius});
}

void stripext(std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return;  // none, or at position 1
  const std::size_t len = name.size();
  name.resize(dot);
  name.resize(len, ' ');
}

void leafextremes(const LeafArray& left, const LeafArray& right, double& low, double& high) {
  double l = 0.0;
  double h = 0.0;
  for (std::size_t k = 1; k <= 42; ++k) {
    l = std::max(l, std::fabs(left[k]));
    h = std::max(h, std::fabs(right[k]));
  }
  low = -l;
  high = h;
}

FanSector fansector(Io& io, const linac_parameters& lp) {
  const RunParameters& run = lp.run;
  const double d = lp.roi_distance;
  FanSector out;
  if (run.splitting_mode == 1) return out;
  const double xl = run.roi_xl;
  const double xr = run.roi_xr;
  double yl = run.roi_yl;
  double yr = run.roi_yr;
  // The MLCi field is limited in y by its leaves.
  if (lp.model == kElektaMLCi && lp.mlc_use >= 1) leafextremes(lp.left_leaves, lp.right_leaves, yl, yr);

  const double wx = std::fabs(xl - xr);
  const double wy = std::fabs(yl - yr);
  const double r = std::min(40.0, std::max(wx, wy) * d / 100.0);
  const double cx = (xl + xr) * d / 200.0;
  const double cy = (yl + yr) * d / 200.0;
  if (r >= std::sqrt(cx * cx + cy * cy)) return out;  // the circle covers the beam axis

  // The tangents from the axis to the circle around (X0, Y0), and the line
  // from the axis to the centre (label 5).
  const double x0 = d * (xl + wx / 2.0) / 100.0;
  const double y0 = d * (yl + wy / 2.0) / 100.0;
  const double d2 = x0 * x0 + y0 * y0;
  const double s = y0 * std::sqrt(d2 - r * r);
  const double a5 = std::atan(x0 / y0) * kDegPerRad;
  struct Angle {
    int label;
    double deg;
  };
  std::array<Angle, 5> a{{{1, std::acos((-x0 * r + s) / d2) * 180.0 / kPi},
                          {2, std::acos((-x0 * r - s) / d2) * 180.0 / kPi},
                          {3, 0.0},
                          {4, 0.0},
                          {5, a5}}};
  a[2].deg = -a[0].deg;
  a[3].deg = -a[1].deg;
  for (Angle& e : a) {
    if (e.deg < 0.0) e.deg += 360.0;
  }
  // With the ROI limits given in reverse order the centre used for the
  // tangents can fall inside the circle (or on the axis): no tangents exist
  // and the full circle is kept.
  for (const Angle& e : a) {
    if (!std::isfinite(e.deg)) return out;
  }

  io.write_list(kStdout, {"FAN SPLITTING IS BEING APPLIED"});
  io.write_list(kStdout, {"Centre circ over field (X0,Y0) ", x0, y0});
  io.write_list(kStdout, {"Radius of circle covering field ", r});
  io.write_list(kStdout, {"Angle of line (0,0)->(X0,Y0) ", a5});
  io.write_list(kStdout, {"Jaw pos. at 100 cm (XL,XR) ", xl, xr});
  io.write_list(kStdout, {"Jaw pos. at 100 cm (YL,YR) ", yl, yr});
  io.write_list(kStdout, {"TANGENT LINES TO CIRCLE (Sol 5: (0,0)->(X0,Y0))"});
  io.write_list(kStdout, {"BEFORE ORDERING"});
  for (const Angle& e : a) io.write_list(kStdout, {e.label, e.deg});
  // Ascending; equal angles keep their order.
  std::stable_sort(a.begin(), a.end(), [](const Angle& p, const Angle& q) { return p.deg < q.deg; });
  io.write_record(kStdout, "");
  io.write_list(kStdout, {"AFTER ORDERING"});
  for (const Angle& e : a) io.write_list(kStdout, {e.label, e.deg});

  std::size_t i5 = 0;
  while (a[i5].label != 5) ++i5;
  const double prev = a[(i5 + 4) % 5].deg;
  const double next = a[(i5 + 1) % 5].deg;
  const int phi0 = static_cast<int>(prev);  // angles lie in [0, 360)
  const int phi1 = static_cast<int>(next) + 1;
  int dphi = phi1 - phi0;
  if (next < prev) dphi += 360;  // the sector passes through 0 degrees

  out.apply = true;
  out.phi = phi0 - 3;
  out.dphi = dphi + 6;
  io.write_record(kStdout, "");
  io.write_list(kStdout, {"Initial angle, Delta (with safety) ", out.phi, out.dphi});
  return out;
}

}  // namespace linacgen
