// The generated input file "LaneLinac.in": golden files written from the
// file's layout for a Varian photon run and an Elekta MLCi run with every
// advanced option on, the model-dependent tables, the fan-splitting sector
// and the failures of the writer.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linacgen/defaults.h"
#include "linacgen/writeinput.h"
#include "linacgen_support.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/io.h"

namespace {

using linacgen::JawPair;
using linacgen::LeafArray;
using linacgen::linac_parameters;
using linacgen_test::data_path;
using linacgen_test::same_as_golden;
using linacgen_test::slurp;
using linacgen_test::WorkDir;

// Only the six date and time fields are set; any other field keeps the value of a
// default-constructed FakeClock. A fixed clock makes the header's generation stamp repeatable, so
// whole files can be compared with golden files.
platform::FakeClock clock_at(int year, int month, int day, int hour, int minute, int second) {
  platform::FakeClock c;
  c.time.year = year;
  c.time.month = month;
  c.time.day = day;
  c.time.hour = hour;
  c.time.minute = minute;
  c.time.second = second;
  return c;
}

// One call of the writer with the file captured in memory.
struct WriterRun {
  // Each run owns a fresh in-memory Io, so the file and console captured in one case of a loop
  // never carry over into the next.
  std::unique_ptr<platform::Io> io = platform::Io::memory();
  std::string stop;  // text of the stop, "" when the writer returned
  // Reads back the text of the input-file unit, which write() captures before it calls the writer.
  std::string file() const { return io->captured(linacgen::kInputFileUnit); }
  std::string console() const { return io->captured(platform::kStdout); }
};

// Writes the file for the head that lp describes.
void write(WriterRun& run, linac_parameters& lp, platform::Clock& clock) {
  // Capturing the unit before the call keeps the file in memory. WritesTheOutputFolderFile does no
  // capture, and there the writer creates ./output/LaneLinac.in on disk.
  run.io->capture(linacgen::kInputFileUnit);
  try {
    linacgen::writeinput(*run.io, clock, lp);
  } catch (const platform::Stop& s) {
    // A Stop without text is recorded as "(silent)", so tests can tell it apart from a normal
    // return, which leaves stop empty.
    run.stop = s.has_text ? s.text : "(silent)";
  }
}

// The same for head `model` with both jaw pairs set to `jaws`.
void write(WriterRun& run, linac_parameters& lp, int model, const JawPair& jaws, platform::Clock& clock) {
  // Both pairs are set alike so that a case varies only the model. The caller's lp is changed and
  // stays changed after the call.
  lp.model = model;
  lp.first_jaws = jaws;
  lp.second_jaws = jaws;
  write(run, lp, clock);
}

TEST(WriteInput, VarianPhotonDefaultsMatchGolden) {
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  linac_parameters lp{};
  linacgen::defaultsvarian(lp, 6);
  platform::FakeClock clock = clock_at(2024, 3, 7, 9, 5, 2);
  WriterRun run;
  // A Varian head: the header box shows the second pair as X.
  lp.model = linacgen::kVarian2100;
  lp.first_jaws = {-10.0, 10.0};
  lp.second_jaws = {-5.0, 5.0};
  write(run, lp, clock);
  ASSERT_EQ(run.stop, "");
  EXPECT_TRUE(same_as_golden(run.file(), slurp(data_path("varian2100_6mv.LaneLinac.in"))));
  EXPECT_EQ(run.console(), "\n External radius of CROI   5.874011537017761\n");
  // writeinput fills roi_distance, the stamp and the stored PSF name in lp itself, so lp is an
  // output of the call as well as its input. Every Varian case in the model table test also
  // expects 19.0.
  EXPECT_EQ(lp.roi_distance, 19.0);
  // The stamp takes its seconds from the fake clock, 2 here.
  EXPECT_EQ(lp.stamp.second, 2);
  EXPECT_EQ(lp.run.psf_source_file, linacgen::padded("IAEA001")) << "format 1 strips the stored name";
}

TEST(WriteInput, ElektaMlciAdvancedRunMatchesGolden) {
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  // The second fixture supplies the advanced options that readlinplus loads into lp before the
  // leaves and jaws are set.
  dir.fixture("elekta.VorlaneLinPlus.in", "VorlaneLinPlus.in");
  linac_parameters lp{};
  linacgen::defaultselekta(lp, 6);
  {
    auto io = platform::Io::memory();
    // The Io made for readlinplus exists only inside this block; what it loads stays in lp.
    linacgen::readlinplus(*io, lp);
  }
  // The leaves limit the fan-splitting field in y: -1.5 to 3.5.
  lp.mlc_use = 1;
  // Only positions 1 to 40 are set. Positions 41 and 42 keep 0 from lp{}, which cannot change the
  // extremes, because leafextremes takes the largest absolute value on each side.
  for (int k = 1; k <= 40; ++k) {
    lp.left_leaves[k] = -1.0;
    lp.right_leaves[k] = 3.0;
  }
  // These two leaves decide the extremes. The largest left magnitude, 1.5, gives the low limit
  // -1.5, and the largest right magnitude, 3.5, gives the high limit 3.5.
  lp.left_leaves[40] = -1.5;
  lp.right_leaves[1] = 3.5;
  platform::FakeClock clock = clock_at(2031, 12, 31, 23, 59, 58);
  WriterRun run;
  // An Elekta head: the header box shows the first pair as X.
  lp.model = linacgen::kElektaMLCi;
  lp.first_jaws = {-3.2, 7.5};
  lp.second_jaws = {-4.0, 4.0};
  write(run, lp, clock);
  ASSERT_EQ(run.stop, "");
  EXPECT_TRUE(same_as_golden(run.file(), slurp(data_path("elekta_mlci.LaneLinac.in"))));
  EXPECT_TRUE(same_as_golden(run.console(), slurp(data_path("elekta_mlci.console"))));
  // Elekta heads get an ROI distance of 25.8, the same value the model table test expects for
  // model 10.
  EXPECT_EQ(lp.roi_distance, 25.8);
}

TEST(WriteInput, WritesTheOutputFolderFile) {
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  linac_parameters lp{};
  linacgen::defaultsvarian(lp, 6);
  lp.model = linacgen::kVarian2100;
  lp.first_jaws = {-10.0, 10.0};
  lp.second_jaws = {-5.0, 5.0};
  platform::FakeClock clock = clock_at(2024, 3, 7, 9, 5, 2);
  {
    // No capture is set, so the writer writes the real file under ./output in the WorkDir. It
    // fails while that folder is missing.
    auto io = platform::Io::memory();
    try {
      linacgen::writeinput(*io, clock, lp);
      // This line is reached only if the writer returned. The expected path is the Stop caught
      // below.
      FAIL() << "no output folder: the file cannot be created";
    } catch (const platform::Stop& s) {
      EXPECT_EQ(s.text, "Output error: cannot create ./output/LaneLinac.in: No such file or directory");
    }
  }
  std::filesystem::create_directory("output");
  {
    auto io = platform::Io::memory();
    linacgen::writeinput(*io, clock, lp);
  }
  // The disk file must equal the golden file that the in-memory run matches, so both paths write
  // the same text.
  EXPECT_TRUE(same_as_golden(slurp("output/LaneLinac.in"), slurp(data_path("varian2100_6mv.LaneLinac.in"))));
  // A full disk: the file cannot be written, and the program says so
  // instead of ending with status 0 and a cut file.
  std::filesystem::remove("output/LaneLinac.in");
  // On Linux every write to /dev/full fails with ENOSPC. Opening the file succeeds but writing it
  // fails, which tests the write check apart from the create check above.
  std::filesystem::create_symlink("/dev/full", "output/LaneLinac.in");
  {
    auto io = platform::Io::memory();
    try {
      linacgen::writeinput(*io, clock, lp);
      FAIL() << "a full disk: the file cannot be written";
    } catch (const platform::Stop& s) {
      EXPECT_EQ(s.text, "Output error: cannot write ./output/LaneLinac.in: No space left on device");
    }
  }
}

// Lines of `text` between the first line containing `from` and the next
// line containing `to`, both included.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  // a is the start of the line holding `from`. rfind gives the newline before it; when `from` is
  // on the first line, rfind returns npos and the +1 wraps to 0. If `from` is missing, the search
  // starts at the end, and a falls just after the last newline.
  const std::size_t a = text.rfind('\n', text.find(from)) + 1;
  // The search for `to` starts at a, so a marker earlier in the text is not matched. b is the
  // newline that ends that line, and b + 1 - a keeps it. If `to` is missing, b is npos and the
  // length wraps: substr then returns the rest of the text from a, or nothing when a is 0.
  const std::size_t b = text.find('\n', text.find(to, a));
  return text.substr(a, b + 1 - a);
}

TEST(WriteInput, ModelTablesOfHeaderRoiAndForcing) {
  struct Case {
    int model;
    const char* model_line;
    const char* roi_line;
    double roi;
    const char* material_line;
    const char* first_row;
    const char* forcing_rows;
  };
  // The four Varian models share ROI distance 19.0, ROI material 20 and forcing rows for materials
  // 17 and 18. Model 4 differs only in its first splitting row, which is material 4, F.FILTER, in
  // place of 17, TARGET. Model 10, the Elekta row, has 25.8, material 15 and forcing rows for
  // materials 2 and 3.
  const Case cases[] = {
      {1, "# Clinac Model:        Varian 600 C          #", "  19.0        ROI SSD (cm)", 19.0,
       "  20        ROI MATERIAL", "  17  20.0  0.6  90  3  0    TARGET", "  17  1  4   1.0\n  18  1  4   1.0\n"},
      {2, "# Clinac Model:        Varian 600 C/D        #", "  19.0        ROI SSD (cm)", 19.0,
       "  20        ROI MATERIAL", "  17  20.0  0.6  90  3  0    TARGET", "  17  1  4   1.0\n  18  1  4   1.0\n"},
      {4, "# Clinac Model:        Varian 21C,C/D,2300C/D#", "  19.0        ROI SSD (cm)", 19.0,
       "  20        ROI MATERIAL", "  4   20.0  0.6  90  3  0    F.FILTER", "  17  1  4   1.0\n  18  1  4   1.0\n"},
      {200, "# Clinac Model:        Varian OrleskaBeam    #", "  19.0        ROI SSD (cm)", 19.0,
       "  20        ROI MATERIAL", "  17  20.0  0.6  90  3  0    TARGET", "  17  1  4   1.0\n  18  1  4   1.0\n"},
      {10, "# Elekta model:        SL series no-MLC      #", "  25.8        ROI SSD (cm)", 25.8,
       "  15        ROI MATERIAL", "  2   20.0  0.6  90  3  0    TARGET", "  2  1  4   1.0\n  3  1  4   1.0\n"},
  };
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  for (const Case& c : cases) {
    linac_parameters lp{};
    // Varian defaults are used even for model 10, so every difference between the rows comes from
    // lp.model alone.
    linacgen::defaultsvarian(lp, 6);
    platform::FakeClock clock;
    WriterRun run;
    write(run, lp, c.model, {-5, 5}, clock);
    ASSERT_EQ(run.stop, "") << c.model;
    const auto lines = linacgen_test::split_lines(run.file());
    // Index 8 is the ninth line of the file, the model line inside the header box.
    EXPECT_EQ(lines[8], c.model_line) << c.model;
    const std::string sr = section(run.file(), "[SECTION SPLITTING-ROULETTE", "[END OF SR SECTION]");
    const auto sr_lines = linacgen_test::split_lines(sr);
    // Entries 2, 4 and 6 of the splitting-roulette section, counted from its header, are the ROI
    // distance, the ROI material and the first table row.
    EXPECT_EQ(sr_lines[2], c.roi_line) << c.model;
    EXPECT_EQ(sr_lines[4], c.material_line) << c.model;
    EXPECT_EQ(sr_lines[6], c.first_row) << c.model;
    EXPECT_EQ(lp.roi_distance, c.roi) << c.model;
    const std::string vrif = section(run.file(), "[SECTION INTERACTION FORCING", "[END OF VRIF SECTION]");
    // The forcing table must be the model's two rows followed directly by the closing zero row, so
    // an extra or a missing row makes the search fail.
    EXPECT_NE(vrif.find(std::string(" MAT  KPAR  ICOL  FORCING\n") + c.forcing_rows + " 0    0     0     1.0\n"),
              std::string::npos)
        << c.model << "\n" << vrif;
  }
}

TEST(WriteInput, UnknownModelStopsAfterTheStartOfTheHeader) {
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  linac_parameters lp{};
  linacgen::defaultsvarian(lp, 6);
  platform::FakeClock clock;
  WriterRun run;
  // The writer does not know kWaterPhantom as a head, so it stops with exactly eight header lines
  // written. The clock is never set, so the stamp prints zeros.
  write(run, lp, linacgen::kWaterPhantom, {0, 0}, clock);
  EXPECT_EQ(run.stop, "(silent)");
  EXPECT_EQ(run.console(), " ERROR: Unknown linac model\n");
  const auto lines = linacgen_test::split_lines(run.file());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], "#   File generated on 00/00/00, at 00:00:00  #");
  EXPECT_EQ(lines[7], "#        VorlaneLinac Input Parameters       #");
}

TEST(WriteInput, MissingMeridantStopsWithTheFileIncomplete) {
  WorkDir dir;
  linac_parameters lp{};
  linacgen::defaultsvarian(lp, 6);
  platform::FakeClock clock;
  WriterRun run;
  // No Meridant.mrd fixture is placed, so the material file cannot be opened.
  write(run, lp, linacgen::kVarian600C, {0, 0}, clock);
  EXPECT_EQ(run.stop, "(silent)");
  EXPECT_EQ(run.console(), " ERROR: Simulation parameters/material file not found Meridant.mrd: No such file or directory\n");
  const std::string file = run.file();
  // The last 34 characters are the closing "#" line and the Meridant section header, so the file
  // ends right after that header, which is written before the open fails.
  EXPECT_EQ(file.substr(file.size() - 34), "#\n[SECTION MERIDANT v.2009-10-01]\n");
}

TEST(WriteInput, SplittingOnWithoutFanSectorAndOddSwitches) {
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  linac_parameters lp{};
  linacgen::defaultsvarian(lp, 18);
  lp.run.splitting_switch = 2;  // any value but 0 is on
  lp.run.splitting_mode = 1;
  lp.run.splitting_factor = 1234;
  lp.run.splitting_material = 7;
  lp.run.psf_tally_switch = 3;
  // stripext removes only the last extension, so the tally file is written as a.b.
  lp.run.psf_tally_file = linacgen::padded("a.b.IAEAphsp");
  // 1e15 is written in full, as 1000000000000000., within its field rather than in exponent form.
  lp.run.histories = 1e15;
  platform::FakeClock clock;
  WriterRun run;
  write(run, lp, linacgen::kVarian2300, {-1, 1}, clock);
  ASSERT_EQ(run.stop, "");
  const std::string vrs = section(run.file(), "[SECTION SPLITTING v.", "[END OF VRS SECTION]");
  // Mode 1 has no fan sector, so the sector line keeps the full circle, 0 to 360, and no FAN
  // report reaches the console.
  EXPECT_EQ(vrs,
            "[SECTION SPLITTING v.2009-06-15]\n"
            " ON                         STATUS (ON or OFF)\n"
            " .1E-03 DONT APPLY BELOW THIS STAT. WGHT\n"
            "  7                 SPLITTING MATERIAL\n"
            " 1    MODE (1=SIMPLE; 2=ROTATIONAL; 3=XY)\n"
            " 1234     SPLITTING FACTOR, IGNORED FOR MODE=3\n"
            " 0.0  0.0  0.0   EULER ANGLES, IGNORED MODE=1\n"
            " 0.0  0.0  0.0      SHIFT (cm), IGNORED MODE=1\n"
            " +  SIGN OF W (+, - OR 0=BOTH), IGNORED MODE=1\n"
            " 0.0  360.0  AZIMUTHAL SECTOR PHI,DPHI\n"
            "[END OF VRS SECTION]\n");
  const std::string psf = section(run.file(), "[SECTION TALLY PHASE SPACE FILE", "[END OF PSF SECTION]");
  EXPECT_NE(psf.find(" ON                        STATUS (ON or OFF)\n"), std::string::npos);
  EXPECT_NE(psf.find(" a.b                             PSF FILENAME\n"), std::string::npos) << psf;
  EXPECT_NE(run.file().find("\n  1000000000000000.           NO. OF HISTORIES (<1e15)\n"), std::string::npos);
  // The energy and FWHM lines come from the defaults for 18. They are checked as one block, so
  // their order is fixed as well.
  EXPECT_NE(run.file().find("\n 1.997E+07    1.0\n 1.997E+07   -1\n 3.997E+05     FWHM (eV)\n"), std::string::npos);
  EXPECT_EQ(run.console().find("FAN"), std::string::npos);
}

// The line of `text` that contains `marker`, searched from the line that
// contains `from`.
std::string line_with(const std::string& text, const std::string& from, const std::string& marker) {
  // If `from` is absent, find returns npos and the marker search from npos fails as well. The
  // function then returns an empty string rather than a line from somewhere else.
  const std::size_t at = text.find(marker, text.find(from));
  if (at == std::string::npos) return "";
  // a is one past the newline before the marker, or 0 when the marker is on the first line, since
  // npos + 1 wraps.
  const std::size_t a = text.rfind('\n', at) + 1;
  // When no newline follows, the length runs past the end, and substr stops at the end of the
  // text.
  return text.substr(a, text.find('\n', at) - a);
}

TEST(WriteInput, ValuesTooWideForTheirFieldAreWrittenFreeFormat) {
  struct Case {
    const char* what;
    // The captureless lambdas in the table convert to this plain function pointer. Each one
    // changes a single run value on top of the defaults.
    void (*set)(linacgen::RunParameters&);
    const char* from;    // the section (or line) to search from
    const char* marker;  // a text of the line
    int item;            // the value's position among the line's values
    double value;
    const char* line;    // the whole line, where given
  };
  // Each value needs more columns than its fixed field has (which would
  // print asterisks); Vorlane reads every one of these lines free-format,
  // as platform::read_list does.
  const Case cases[] = {
      {"negative update interval (ES12.6)", [](auto& r) { r.update_interval = -300.0; }, "[SECTION CONFIG",
       "UPDATE INTERVAL", 0, -300.0, "  -300.0        UPDATE INTERVAL"},
      {"large forcing factor (F6.1)", [](auto& r) { r.forcing_factor = 25000.5; }, "[SECTION INTERACTION",
       "  17  1  4", 3, 25000.5, "  17  1  4 25000.5"},
      {"negative splitting weight (E6.1)",
       [](auto& r) {
         // Splitting is switched on in simple mode, the same switches
         // SplittingOnWithoutFanSectorAndOddSwitches uses, before the weight is made negative.
         r.splitting_switch = 1;
         r.splitting_mode = 1;
         r.splitting_weight = -1e-4;
       },
       "[SECTION SPLITTING", "DONT APPLY", 0, -1e-4, "  -1.0E-04 DONT APPLY BELOW THIS STAT. WGHT"},
      {"large polar aperture (F7.3)", [](auto& r) { r.polar_aperture = 1234.5; }, "[SECTION SOURCE BOX",
       "POLAR ANGLE [0,180]", 1, 1234.5, "   0.000  1234.5   POLAR ANGLE [0,180]"},
      {"large spot (F5.3), first value", [](auto& r) { r.spot_fwhm = 12.5; }, "[SECTION SOURCE BOX",
       "FWHMs (cm) OF X,Y", 0, 12.5, "  12.5  12.5        FWHMs (cm) OF X,Y DISTRIBs"},
      {"large spot (F5.3), second value", [](auto& r) { r.spot_fwhm = 12.5; }, "[SECTION SOURCE BOX",
       "FWHMs (cm) OF X,Y", 1, 12.5, nullptr},
      {"histories (F18.0)", [](auto& r) { r.histories = 1e20; }, "[SECTION CONFIG", "NO. OF HISTORIES", 0, 1e20,
       "  1.0E+20           NO. OF HISTORIES (<1e15)"},
      {"ten-digit negative seed (I10)", [](auto& r) { r.seed1 = -1234567890; }, "[SECTION CONFIG",
       "INITIAL RANDOM SEEDS", 0, -1234567890.0, "  -1234567890          1      INITIAL RANDOM SEEDS"},
      {"negative source energy (ES9.3)", [](auto& r) { r.source_energy = -6.5e6; }, "Energy(eV)", "   -1", 0,
       -6.5e6, "  -6500000.0   -1"},
      {"dose grid (F8.2), the bin count stays", [](auto& r) { r.xmin = -123456.5; },
       "[SECTION TALLY SPATIAL", "XMIN,XMAX", 2, 81.0, "  -123456.5    20.13   81         XMIN,XMAX(cm),NXBIN"},
      {"dose uncertainty (F6.2)", [](auto& r) { r.dose_uncertainty = 1000.0; }, "[SECTION TALLY SPATIAL",
       "RELATIVE UNCERTAINTY", 0, 1000.0, "  1000.0      RELATIVE UNCERTAINTY (%) REQUESTED"},
      {"ROI radius (F12.5)", [](auto& r) { r.roi_xl = r.roi_xr = r.roi_yl = r.roi_yr = 1e7; },
       "[SECTION SPLITTING-ROULETTE", "ROI RADIUS", 0, std::sqrt(2.0) * 1.9e6 + 0.5, nullptr},
  };
  WorkDir dir;
  dir.fixture("Meridant.mrd", "Meridant.mrd");
  for (const Case& c : cases) {
    linac_parameters lp{};
    linacgen::defaultsvarian(lp, 6);
    // Defaults are set first, then the one changed value, so each case tests a single overflowing
    // field.
    c.set(lp.run);
    platform::FakeClock clock;
    WriterRun run;
    write(run, lp, linacgen::kVarian2100, {-5, 5}, clock);
    ASSERT_EQ(run.stop, "") << c.what;
    // The check covers the whole file, not just the changed line, so an overflow anywhere in it
    // fails the case.
    EXPECT_EQ(run.file().find('*'), std::string::npos) << c.what;
    const std::string line = line_with(run.file(), c.from, c.marker);
    // Cases without a full line (nullptr) are checked only through the read below. The ROI radius
    // case gives its expected value as a formula instead.
    if (c.line != nullptr) {
      EXPECT_EQ(line, c.line) << c.what;
    }
    // item + 1 slots make read_list fill positions 0 to item, so v.back() holds the value at
    // position item. For the second spot value, item 1, two slots read 12.5 and 12.5. v is sized
    // before args refer to it and never grows, so its elements do not move.
    std::vector<double> v(static_cast<std::size_t>(c.item) + 1, 0.0);
    std::vector<platform::InArg> args;
    for (double& x : v) args.emplace_back(x);
    const platform::ListReadResult r = platform::read_list(line, args);
    EXPECT_FALSE(r.error) << c.what << ": " << line;
    // The item count must equal the number of slots. In the dose grid case, the bin count 81 at
    // position 2 shows that the overflowing XMIN did not shift the later values.
    EXPECT_EQ(r.items, c.item + 1) << c.what << ": " << line;
    EXPECT_DOUBLE_EQ(v.back(), c.value) << c.what << ": " << line;
  }
}

TEST(WriteInput, FiftyMaterialsGetNoEndLine) {
  // The physics section's reader takes the line after its 50th material as
  // the end mark; with fewer materials it reads the index-0 line first.
  for (int n : {49, 50}) {
    WorkDir dir;
    std::string mrd = "MAT# FILENAME\n";
    // The file holds n materials numbered 1 to n, all named water.mat, under a one-line heading.
    for (int m = 1; m <= n; ++m) mrd += " " + std::to_string(m) + " water.mat\n";
    linacgen_test::spit("Meridant.mrd", mrd);
    linac_parameters lp{};
    linacgen::defaultsvarian(lp, 6);
    platform::FakeClock clock;
    WriterRun run;
    write(run, lp, linacgen::kVarian2100, {-5, 5}, clock);
    ASSERT_EQ(run.stop, "");
    const std::string mrd_section = section(run.file(), "[SECTION MERIDANT", "[END OF MRD SECTION]");
    // Material lines are padded to 120 columns, so the expected last line is padded the same way.
    const std::string last = linacgen::padded(" " + std::to_string(n) + " water.mat", 120) + "\n";
    // Below 50 materials, a zero line closes the list before the end mark. At exactly 50, the end
    // mark follows the last material directly.
    const std::string end = n < 50 ? " 0  (SET MAT=0 TO END LIST)\n[END OF MRD SECTION]\n" : "[END OF MRD SECTION]\n";
    // Comparing the section's tail with the last material line plus the expected ending also
    // proves that no extra line sits between them.
    EXPECT_EQ(mrd_section.substr(mrd_section.size() - last.size() - end.size()), last + end) << n;
  }
}

// ---- Fan-splitting sector ---------------------------------------------------

TEST(FanSector, SectorFromRoiValues) {
  struct Case {
    double d, xl, xr, yl, yr;
    int mode;
    bool apply;
    int phi, dphi;
    const char* why;
  };
  // Expected sectors worked out from the tangent construction by hand.
  const Case cases[] = {
      {19.0, -5, 5, 10, 20, 2, true, 315, 90, "label 5 sorts first: the sector passes through 0"},
      {19.0, -20, -10, 10, 20, 2, true, 250, 97, "label 5 between its neighbours"},
      {19.0, 10, 20, -20, -10, 2, true, 283, 154, "label 5 sorts last: the next angle is the first"},
      {19.0, -10, 10, -10, 10, 2, false, 0, 0, "the circle covers the beam axis"},
      {19.0, -5, 5, 10, 20, 1, false, 0, 0, "simple splitting has no sector"},
      {19.0, -5, 5, 10, 20, 3, true, 315, 90, "XY mode gets the sector as well"},
      {19.0, -1, -3, -1, -3, 2, false, 0, 0, "reversed limits put the tangent centre on the axis"},
  };
  // Each case gets a fresh lp and Io, and a Varian 2100 head, so the ROI limits are used as given
  // and not replaced by leaves.
  for (const Case& c : cases) {
    linac_parameters lp{};
    lp.run.splitting_mode = c.mode;
    lp.run.roi_xl = c.xl;
    lp.run.roi_xr = c.xr;
    lp.run.roi_yl = c.yl;
    lp.run.roi_yr = c.yr;
    auto io = platform::Io::memory();
    lp.model = linacgen::kVarian2100;
    lp.roi_distance = c.d;
    const linacgen::FanSector s = linacgen::fansector(*io, lp);
    EXPECT_EQ(s.apply, c.apply) << c.why;
    if (c.apply) {
      EXPECT_EQ(s.phi, c.phi) << c.why;
      EXPECT_EQ(s.dphi, c.dphi) << c.why;
    } else {
      // A sector that is not applied prints nothing. This includes the mode 1 case, whose ROI
      // gives a sector in mode 2.
      EXPECT_EQ(io->captured(platform::kStdout), "") << c.why;
    }
  }
}

// The input is the same as the first SectorFromRoiValues case, and the report's final 315 and 90
// are the phi and dphi that case expects. The centre (0.0, 2.85) is the middle of the ROI limits,
// (0, 15), times 19/100.
TEST(FanSector, ConsoleReportOfTheWorkedExample) {
  linac_parameters lp{};
  lp.run.roi_xl = -5;
  lp.run.roi_xr = 5;
  lp.run.roi_yl = 10;
  lp.run.roi_yr = 20;
  lp.model = linacgen::kVarian2100;
  lp.roi_distance = 19.0;
  auto io = platform::Io::memory();
  linacgen::fansector(*io, lp);
  EXPECT_EQ(io->captured(platform::kStdout),
            " FAN SPLITTING IS BEING APPLIED\n"
            " Centre circ over field (X0,Y0)  0.0 2.85\n"
            " Radius of circle covering field  1.9\n"
            " Angle of line (0,0)->(X0,Y0)  0.0\n"
            " Jaw pos. at 100 cm (XL,XR)  -5.0 5.0\n"
            " Jaw pos. at 100 cm (YL,YR)  10.0 20.0\n"
            " TANGENT LINES TO CIRCLE (Sol 5: (0,0)->(X0,Y0))\n"
            " BEFORE ORDERING\n"
            " 1 41.810313732300614\n"
            " 2 138.18968125874318\n"
            " 3 318.18968626769936\n"
            " 4 221.81031874125682\n"
            " 5 0.0\n"
            "\n"
            " AFTER ORDERING\n"
            " 5 0.0\n"
            " 1 41.810313732300614\n"
            " 2 138.18968125874318\n"
            " 4 221.81031874125682\n"
            " 3 318.18968626769936\n"
            "\n"
            " Initial angle, Delta (with safety)  315 90\n");
}

TEST(FanSector, LeavesReplaceTheYLimitsOnlyForMlci) {
  linac_parameters lp{};
  for (int k = 1; k <= 40; ++k) {
    lp.left_leaves[k] = -1.0;
    lp.right_leaves[k] = 3.0;
  }
  lp.left_leaves[40] = -1.5;
  lp.right_leaves[1] = 3.5;
  lp.run.roi_xl = 10;
  lp.run.roi_xr = 20;
  lp.run.roi_yl = 10;
  lp.run.roi_yr = 20;
  // One Io serves all three calls, so its console output piles up. Only the returned sectors are
  // checked.
  auto io = platform::Io::memory();
  // Head, MLC use and ROI distance of one call.
  const auto sector = [&](int model, int mlc_use, double d) {
    lp.model = model;
    lp.mlc_use = mlc_use;
    lp.roi_distance = d;
    return linacgen::fansector(*io, lp);
  };
  // For MLCi with the MLC in use, the leaf extremes -1.5 and 3.5 take the place of the ROI y
  // limits 10 and 20, and the distance is 25.8.
  const auto mlci = sector(linacgen::kElektaMLCi, 1, 25.8);
  EXPECT_EQ(mlci.phi, 229);
  EXPECT_EQ(mlci.dphi, 262);
  // Without the MLC, or for ELKS, the ROI values stand.
  const auto no_mlc = sector(linacgen::kElektaMLCi, 0, 19.0);
  const auto elks = sector(linacgen::kElektaSL, 1, 19.0);
  EXPECT_EQ(no_mlc.phi, 283);
  EXPECT_EQ(no_mlc.dphi, 154);
  EXPECT_EQ(elks.phi, 283);
  EXPECT_EQ(elks.dphi, 154);
}

// ---- Helpers ------------------------------------------------------------------

TEST(WriterHelpers, StripExtension) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The last dot starts the extension: a.b.c loses only .c, and x. loses just its dot. .PSF, a dot
  // with nothing before it, stays whole.
  const Case cases[] = {{"IAEA001.PSF", "IAEA001"}, {".PSF", ".PSF"},  {"a.b.c", "a.b"},
                        {"noext", "noext"},         {"x.", "x"},        {"", ""}};
  for (const Case& c : cases) {
    // Names are stored padded, so stripext has to find the dot with the trailing padding in place.
    std::string name = linacgen::padded(c.in);
    linacgen::stripext(name);
    EXPECT_EQ(name, linacgen::padded(c.out)) << c.in;
  }
}

TEST(WriterHelpers, LeafExtremesOverPositions1To42) {
  LeafArray left{};
  LeafArray right{};
  left[0] = -9.0;   // outside the range looked at
  right[43] = 9.0;  // likewise
  left[42] = 2.5;   // absolute values count
  left[3] = -1.0;
  right[41] = -4.0;
  right[2] = 3.0;
  double low = 0.0;
  double high = 0.0;
  // low is minus the largest absolute left value over positions 1 to 42, here 2.5 from left[42].
  // high is the largest absolute right value, here 4 from right[41] = -4.
  linacgen::leafextremes(left, right, low, high);
  EXPECT_EQ(low, -2.5);
  EXPECT_EQ(high, 4.0);
}

TEST(WriterHelpers, NextLineSkipsLinesWithoutText) {
  auto io = platform::Io::memory();
  const std::string longline(130, 'x');
  // Unit 33 gets a CRLF line, a blank line, a whitespace-only line, a slash line and a line of
  // only two quotes, then a real line and a 130-character line.
  io->bind_input(33,
                 "first\r\n"
                 "\n"
                 "  \t \n"
                 "/ a slash ends the read before any item\n"
                 "''\n"
                 " 2 water.mat\n" +
                     longline + "\n");
  std::string line;
  // status starts at 9, so the test shows that nextline writes 0 on each success.
  int status = 9;
  linacgen::nextline(*io, 33, line, status);
  EXPECT_EQ(status, 0);
  // The carriage return is dropped and the text is padded to 120 columns.
  EXPECT_EQ(line, linacgen::padded("first", 120));
  linacgen::nextline(*io, 33, line, status);
  EXPECT_EQ(status, 0);
  // The four lines without text are all skipped within this one call.
  EXPECT_EQ(line, linacgen::padded(" 2 water.mat", 120));
  linacgen::nextline(*io, 33, line, status);
  EXPECT_EQ(status, 0);
  // The 130-character line is cut to its first 120 characters.
  EXPECT_EQ(line, std::string(120, 'x'));
  linacgen::nextline(*io, 33, line, status);
  // At the end of the input, status becomes -1.
  EXPECT_EQ(status, -1);
}

}  // namespace
