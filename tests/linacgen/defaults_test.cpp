// Default run parameters of the Varian and Elekta families and the advanced
// file "VorlaneLinPlus.in".
#include <string>

#include <gtest/gtest.h>

#include "linacgen/defaults.h"
#include "linacgen_support.h"
#include "platform/io.h"

namespace {

using linacgen::linac_parameters;
using linacgen_test::WorkDir;

// Beam energy and its FWHM come from a table keyed by nominal energy. The energies 4 and 10 are
// not in it, so the zeros from value-initialisation remain.
TEST(Defaults, VarianBeamByNominalEnergy) {
  struct Case {
    int energy;
    double source_energy, fwhm;
  };
  // Beam table of the Varian family; energies outside it keep the values
  // of a program start (0).
  const Case cases[] = {{6, 6.85e6, 137000}, {9, 9.78e6, 195600},   {12, 1.337e7, 267400}, {15, 1.661e7, 332200},
                        {18, 1.997e7, 399700}, {20, 2.0e7, 400000}, {22, 2.2e7, 440000},   {4, 0, 0},
                        {10, 0, 0}};
  for (const Case& c : cases) {
    linac_parameters lp{};
    // model lies outside run and is set only to prove that the defaults call leaves it alone.
    lp.model = 3;
    linacgen::defaultsvarian(lp, c.energy);
    EXPECT_EQ(lp.run.source_energy, c.source_energy) << c.energy;
    EXPECT_EQ(lp.run.energy_fwhm, c.fwhm) << c.energy;
    // This family's spot FWHM is 0.05 at every energy, listed or not.
    EXPECT_EQ(lp.run.spot_fwhm, 0.05) << c.energy;
    EXPECT_EQ(lp.run.energy_spread, 1);
    EXPECT_EQ(lp.run.spot_flag, 1);
    EXPECT_EQ(lp.model, 3) << "dialogue fields are not touched";
  }
}

// Codes above 100 take the values of their leading digits: 106 and 108 act as 10, 156 and 158 as
// 15, 186 and 188 as 18, and 256 and 258 as 25, which itself shares the values of 20. The codes 7
// and 0 are not in the table.
TEST(Defaults, ElektaBeamByEnergyCode) {
  struct Case {
    int code;
    double source_energy, fwhm, spot;
  };
  const Case cases[] = {{4, 4.5e6, 5e5, 0.12},     {6, 6.5e6, 5e5, 0.11},     {8, 8.3e6, 3e5, 0.11},
                        {9, 9.3e6, 3e5, 0.11},     {10, 10.5e6, 3e5, 0.10},   {106, 10.5e6, 3e5, 0.10},
                        {108, 10.5e6, 3e5, 0.10},  {12, 12.5e6, 3e5, 0.10},   {15, 12.7e6, 4e5, 0.10},
                        {156, 12.7e6, 4e5, 0.10},  {158, 12.7e6, 4e5, 0.10},  {18, 15.3e6, 5e5, 0.075},
                        {186, 15.3e6, 5e5, 0.075}, {188, 15.3e6, 5e5, 0.075}, {20, 19.6e6, 8e5, 0.075},
                        {25, 19.6e6, 8e5, 0.075},  {256, 19.6e6, 8e5, 0.075}, {258, 19.6e6, 8e5, 0.075},
                        {7, 0, 0, 0},              {0, 0, 0, 0}};
  for (const Case& c : cases) {
    linac_parameters lp{};
    linacgen::defaultselekta(lp, c.code);
    EXPECT_EQ(lp.run.source_energy, c.source_energy) << c.code;
    EXPECT_EQ(lp.run.energy_fwhm, c.fwhm) << c.code;
    EXPECT_EQ(lp.run.spot_fwhm, c.spot) << c.code;
    EXPECT_EQ(lp.run.energy_spread, 1);
    EXPECT_EQ(lp.run.spot_flag, 1);
  }
}

// Exact equality with these doubles shows the constants are single-precision values widened to
// double: 0.1f becomes 0.10000000149011612 and 97.1f becomes 97.0999984741211.
TEST(Defaults, FamilyValuesAndSinglePrecisionConstants) {
  linac_parameters v{};
  linacgen::defaultsvarian(v, 6);
  EXPECT_EQ(v.run.time_limit, 1.0000000150474662e30);
  EXPECT_EQ(v.run.polar_aperture, 0.10000000149011612);
  EXPECT_EQ(v.run.phantom_z, 100.0);
  EXPECT_EQ(v.run.psf_plane_z, 97.0999984741211);
  EXPECT_EQ(v.run.splitting_weight, 9.999999747378752e-05);
  // Default file names are padded to 80 characters.
  EXPECT_EQ(v.run.dump_file, linacgen::padded("Vorlane.dmp"));
  EXPECT_EQ(v.run.dump_file.size(), 80u);
  EXPECT_EQ(v.run.geometry_file, linacgen::padded("Fort.c99"));
  EXPECT_EQ(v.run.nx, 81);
  EXPECT_EQ(v.run.nz, 80);
  EXPECT_EQ(v.run.splitting_mode, 2);
  EXPECT_EQ(v.run.roi_yr, 20.0);

  linac_parameters e{};
  linacgen::defaultselekta(e, 6);
  EXPECT_EQ(e.run.polar_aperture, 0.05000000074505806);
  EXPECT_EQ(e.run.phantom_z, 100.0009994506836);
  EXPECT_EQ(e.run.psf_plane_z, 99.9489974975586);
  // The time limit is the same in both families.
  EXPECT_EQ(e.run.time_limit, v.run.time_limit);
}

// The defaults call overwrites every run field it sets, whatever was there before; only the
// table-driven beam values survive when the energy or code is not listed.
TEST(Defaults, ResetEverythingButUntabledBeamValues) {
  linac_parameters lp{};
  lp.run.nx = 5;
  lp.run.splitting_switch = 1;
  lp.run.energy_spread = 0;
  lp.run.source_energy = 1.5e6;
  lp.run.energy_fwhm = 2e4;
  lp.run.spot_fwhm = 0.3;
  linacgen::defaultsvarian(lp, 4);  // no table entry
  EXPECT_EQ(lp.run.nx, 81);
  EXPECT_EQ(lp.run.splitting_switch, 0);
  EXPECT_EQ(lp.run.energy_spread, 1);
  EXPECT_EQ(lp.run.source_energy, 1.5e6);
  EXPECT_EQ(lp.run.energy_fwhm, 2e4);
  // For this family the spot FWHM is overwritten even when the energy is not in the table.
  EXPECT_EQ(lp.run.spot_fwhm, 0.05) << "the Varian spot does not depend on the energy";

  lp.run.spot_fwhm = 0.3;
  linacgen::defaultselekta(lp, 7);  // no table entry
  EXPECT_EQ(lp.run.source_energy, 1.5e6);
  // In the other family the spot width is tabled, so an unlisted code keeps the earlier 0.3.
  EXPECT_EQ(lp.run.spot_fwhm, 0.3);
  EXPECT_EQ(lp.run.polar_aperture, 0.05000000074505806);
}

// ---- "VorlaneLinPlus.in" ----------------------------------------------------

TEST(ReadLinPlus, FullFileOverridesAllRecords) {
  WorkDir dir;
  // The fixture is copied into the working directory under the name the reader opens.
  dir.fixture("elekta.VorlaneLinPlus.in", "VorlaneLinPlus.in");
  auto io = platform::Io::memory();
  linac_parameters lp{};
  // Defaults are loaded first; the file then overrides every record, as the checks below show.
  linacgen::defaultselekta(lp, 6);
  linacgen::readlinplus(*io, lp);
  const linacgen::RunParameters& r = lp.run;
  EXPECT_EQ(r.histories, -5.0);
  EXPECT_EQ(r.time_limit, -1.0);
  EXPECT_EQ(r.update_interval, 600.0);
  EXPECT_EQ(r.seed1, 12345);
  EXPECT_EQ(r.seed2, 678);
  EXPECT_EQ(r.dump_file, linacgen::padded("run7.dmp"));
  EXPECT_EQ(r.source_switch, 1);
  EXPECT_EQ(r.particle, 1);
  EXPECT_EQ(r.source_energy, 6.5e6);
  EXPECT_EQ(r.energy_fwhm, 0.0);
  // A width of 0 read from the file also clears the matching flag, which the defaults had set to
  // 1.
  EXPECT_EQ(r.energy_spread, 0) << "FWHM 0 clears the energy-spread flag";
  EXPECT_EQ(r.polar_aperture, 0.0);
  EXPECT_EQ(r.spot_fwhm, 0.0);
  EXPECT_EQ(r.spot_flag, 0) << "spot FWHM 0 clears the spot flag";
  EXPECT_EQ(r.psf_source_switch, 0);
  EXPECT_EQ(r.psf_source_file, linacgen::padded(".hidden"));
  EXPECT_EQ(r.psf_source_format, 1);
  EXPECT_EQ(r.dose_switch, 1);
  EXPECT_EQ(r.phantom_z, 100.001);
  EXPECT_EQ(r.psf_plane_z, 99.949);
  EXPECT_EQ(r.xmin, -10.5);
  EXPECT_EQ(r.xmax, 10.5);
  EXPECT_EQ(r.nx, 21);
  EXPECT_EQ(r.ymin, -10.5);
  EXPECT_EQ(r.ymax, 10.5);
  EXPECT_EQ(r.ny, 21);
  EXPECT_EQ(r.zmin, 0.0);
  EXPECT_EQ(r.zmax, 30.0);
  EXPECT_EQ(r.nz, 60);
  EXPECT_EQ(r.dose_uncertainty, 1.5);
  EXPECT_EQ(r.psf_tally_switch, 1);
  EXPECT_EQ(r.psf_tally_file, linacgen::padded("head.phsp"));
  EXPECT_EQ(r.detection_material, 20);
  EXPECT_EQ(r.psf_tally_format, 0);
  EXPECT_EQ(r.splitting_switch, 1);
  EXPECT_EQ(r.splitting_weight, 1e-4);
  EXPECT_EQ(r.splitting_material, 16);
  EXPECT_EQ(r.splitting_mode, 2);
  EXPECT_EQ(r.splitting_factor, 15);
  EXPECT_EQ(r.forcing_switch, 1);
  EXPECT_EQ(r.forcing_factor, 20.0);
  EXPECT_EQ(r.sr_switch, 1);
  EXPECT_EQ(r.roi_xl, 10.0);
  EXPECT_EQ(r.roi_xr, 20.0);
  EXPECT_EQ(r.roi_yl, 10.0);
  EXPECT_EQ(r.roi_yr, 20.0);
  // After a good read the file's channel is closed and nothing is printed.
  EXPECT_FALSE(io->is_open(linacgen::kLinPlusUnit));
  EXPECT_EQ(io->captured(platform::kStdout), "");
}

// Replaces the first record that begins with `label` by `record`.
std::string with_record(std::string text, const std::string& label, const std::string& record) {
  // Finds the first occurrence of label anywhere in the text, not only at a line start, and
  // replaces everything up to the newline but not the newline itself. The label must occur: with
  // npos as the position, replace throws std::out_of_range.
  const std::size_t at = text.find(label);
  const std::size_t end = text.find('\n', at);
  return text.replace(at, end - at, record);
}

TEST(ReadLinPlus, PositiveWidthsSetTheFlags) {
  WorkDir dir;
  std::string text = linacgen_test::slurp(linacgen_test::data_path("elekta.VorlaneLinPlus.in"));
  text = with_record(text, "EFWHM", "EFWHM 5e5");
  // The trailing comma after the spot width is accepted.
  text = with_record(text, "SPOTF", "SPOTF 0.11,");
  linacgen_test::spit("VorlaneLinPlus.in", text);
  auto io = platform::Io::memory();
  linac_parameters lp{};
  linacgen::readlinplus(*io, lp);
  EXPECT_EQ(lp.run.energy_fwhm, 5e5);
  EXPECT_EQ(lp.run.energy_spread, 1);
  EXPECT_EQ(lp.run.spot_fwhm, 0.11);
  EXPECT_EQ(lp.run.spot_flag, 1);
}

// Declared ahead so the tests above its definition can use it.
std::string stop_text(platform::Io& io, linac_parameters& lp);

// A file name stands in columns 7 to 36 of its record. One that does not
// fit is refused, naming the record and the limit, instead of being cut
// into a name that nobody gave (two names that differ after character 30
// would write one file); what follows a name that fits is kept as before.
TEST(ReadLinPlus, FileNamesThatDoNotFitTheirFieldAreRefused) {
  WorkDir dir;
  const std::string full = linacgen_test::slurp(linacgen_test::data_path("elekta.VorlaneLinPlus.in"));
  // Exactly the width of the name field, columns 7 to 36.
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz.dmp";
  ASSERT_EQ(thirty.size(), 30u);
  struct Fits {
    const char* label;
    std::string record;
    std::string stored;  // the name field as kept
  };
  // A leading blank is kept as part of the name. Text that falls inside the 30 columns is kept:
  // "src.psf    the source of stage" is exactly 30 characters. Words after a full 30-character
  // name are dropped.
  const Fits fits[] = {
      {"DUMPF", "DUMPF " + thirty, thirty},
      {"PSFTF", "PSFTF  head.phsp", " head.phsp"},
      {"PSFSF", "PSFSF src.psf    the source of stage 2", "src.psf    the source of stage"},
      {"DUMPF", "DUMPF " + thirty + " the dump", thirty},
  };
  for (const Fits& c : fits) {
    SCOPED_TRACE(c.record);
    linacgen_test::spit("VorlaneLinPlus.in", with_record(full, c.label, c.record));
    auto io = platform::Io::memory();
    linac_parameters lp{};
    EXPECT_EQ(stop_text(*io, lp), "(no stop)");
    // Picks the field that the record's label writes.
    const std::string& kept = std::string(c.label) == "DUMPF"   ? lp.run.dump_file
                              : std::string(c.label) == "PSFTF" ? lp.run.psf_tally_file
                                                                : lp.run.psf_source_file;
    EXPECT_EQ(kept, linacgen::padded(c.stored));
  }
  struct Refused {
    const char* label;
    int record;
    std::string value;  // from column 7 on
    std::string name;   // as the message shows it
  };
  // The record numbers are each label's position in the file: DUMPF is record 6, PSFSF 14 and
  // PSFTF 30.
  const Refused refused[] = {
      {"PSFTF", 30, "phase-space-below-the-jaws-at-97cm.psf", "phase-space-below-the-jaws-at-97cm.psf"},
      {"DUMPF", 6, "dump-of-the-head-run-for-the-review.dmp", "dump-of-the-head-run-for-the-review.dmp"},
      {"PSFSF", 14, thirty + "x", thirty + "x"},
      {"DUMPF", 6, " " + thirty, thirty},                           // pushed beyond column 36 by a blank
      {"DUMPF", 6, std::string(30, ' ') + "late.dmp", "late.dmp"},  // after the field
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.value);
    linacgen_test::spit("VorlaneLinPlus.in", with_record(full, c.label, std::string(c.label) + " " + c.value));
    auto io = platform::Io::memory();
    linac_parameters lp{};
    EXPECT_EQ(stop_text(*io, lp), "Input error: VorlaneLinPlus.in, record " + std::to_string(c.record) + " (" +
                                      c.label + "): the file name \"" + c.name +
                                      "\" does not fit its field, columns 7 to 36 (at most 30 characters)");
  }
  // A name begun in column 6 (a label one character too long) would lose
  // its first character.
  linacgen_test::spit("VorlaneLinPlus.in", with_record(full, "DUMPF", "DUMPF_run7.dmp"));
  // "DUMPF_run7.dmp" puts the name in column 6, so columns 7 on hold "run7.dmp" without its first
  // character; it is refused and the message quotes "_run7.dmp".
  auto io = platform::Io::memory();
  linac_parameters lp{};
  EXPECT_EQ(stop_text(*io, lp),
            "Input error: VorlaneLinPlus.in, record 6 (DUMPF): the file name \"_run7.dmp\" does "
            "not fit its field, columns 7 to 36 (at most 30 characters)");
}

// A free-format record that lacks its value is named itself, not the record
// after it (whose label the read took for the value).
TEST(ReadLinPlus, ARecordWithoutItsValueIsNamed) {
  WorkDir dir;
  const std::string full = linacgen_test::slurp(linacgen_test::data_path("elekta.VorlaneLinPlus.in"));
  linacgen_test::spit("VorlaneLinPlus.in", with_record(full, "TIME", "TIME"));
  auto io = platform::Io::memory();
  linac_parameters lp{};
  // The message names record 2 and its label instead of the label of record 3, which the read took
  // as the value.
  EXPECT_EQ(stop_text(*io, lp),
            "Input error: VorlaneLinPlus.in, record 2: TIME: the record holds 0 of its 1 value after the label");
  // The channel is closed on this error path too.
  EXPECT_FALSE(io->is_open(linacgen::kLinPlusUnit));
}

// Returns the stop's text, or "(no stop)" when readlinplus returns, so a single comparison covers
// both outcomes.
std::string stop_text(platform::Io& io, linac_parameters& lp) {
  try {
    linacgen::readlinplus(io, lp);
  } catch (const platform::Stop& s) {
    return s.text;
  }
  return "(no stop)";
}

TEST(ReadLinPlus, MissingShortOrUnreadableFileIsAnInputError) {
  WorkDir dir;
  const std::string full = linacgen_test::slurp(linacgen_test::data_path("elekta.VorlaneLinPlus.in"));
  {
    auto io = platform::Io::memory();
    linac_parameters lp{};
    // With no file written, the open error appends the system's reason.
    EXPECT_EQ(stop_text(*io, lp), "Input error: VorlaneLinPlus.in: cannot open the file: No such file or directory");
  }
  {
    // 43 records: the last ROI value is missing.
    linacgen_test::spit("VorlaneLinPlus.in", full.substr(0, full.rfind("ROIYR")));
    auto io = platform::Io::memory();
    linac_parameters lp{};
    EXPECT_EQ(stop_text(*io, lp), "Input error: VorlaneLinPlus.in, record 44: end of file");
    EXPECT_FALSE(io->is_open(linacgen::kLinPlusUnit)) << "the channel is closed before the stop ends the run";
  }
  {
    // A four-digit field that does not hold an integer.
    linacgen_test::spit("VorlaneLinPlus.in", with_record(full, "NXBIN", "NXBIN  2x1"));
    auto io = platform::Io::memory();
    linac_parameters lp{};
    // A bad integer field is reported with the whole record quoted after its number.
    EXPECT_EQ(stop_text(*io, lp), "Input error: VorlaneLinPlus.in, record 21: NXBIN  2x1");
  }
  {
    // A free-format record whose value is text.
    linacgen_test::spit("VorlaneLinPlus.in", with_record(full, "SEED1", "SEED1 many"));
    auto io = platform::Io::memory();
    linac_parameters lp{};
    // A free-format value that is text is reported the same way, with the whole record quoted.
    EXPECT_EQ(stop_text(*io, lp), "Input error: VorlaneLinPlus.in, record 4: SEED1 many");
  }
}

}  // namespace
