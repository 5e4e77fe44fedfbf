// Vorlane run to completion on what VorlaneLinac writes from the test model
// library: the input file, the head geometry assembled from the pieces and
// the material files copied by run mode 2. A head or an input line that
// Vorlane could not read, or a geometry it could not track, fails here.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "driver/vorlane.h"
#include "linac_library.h"
#include "platform/clock.h"
#include "platform/io.h"

namespace {

using namespace linacgen_test;
namespace fs = std::filesystem;

// "VorlaneLinPlus.in": 20 histories, an update every 10 histories (a
// negative interval, wider than the input file's fixed field), no dump, a
// coarse dose grid in the phantom, every variance reduction off; the beam
// of the given energy (eV) and FWHM.
std::string linplus(const std::string& energy, const std::string& fwhm) {
  return "NHIST 20\nTIME  1e30\nUPDT  -10\nSEED1 1\nSEED2 1\nDUMPF -\nSRCON 1\nKPART 1\nEBEAM " + energy +
         "\nEFWHM " + fwhm +
         "\nAPERT 0.1\nSPOTF 0.05\nPSFSO 0\nPSFSF IAEA001.PSF\nPSFSV 1\nDOSEO 1\nPHANZ 100.0\nPSFZ  97.1\n"
         "XMIN  -10.0\nXMAX  10.0\nNXBIN    5\nYMIN  -10.0\nYMAX  10.0\nNYBIN    5\nZMIN  0\nZMAX  40\n"
         "NZBIN    4\nUNCER 2\nPSFTO 0\nPSFTF IAEA001.PSF\nDETMT 16\nPSFTV 1\nSPLON 0\nSPLWT 1e-4\nSPLMT 16\n"
         "SPLMD 2\nSPLFC   15\nFORON 0\nFORFC 1.0\nSRON  0\nROIXL 20\nROIXR 20\nROIYL 20\nROIYR 20\n";
}

std::string tail() { return rec("RUNMOD", "2") + rec("ADVANC", "1"); }

const std::string kVarianPhotons = rec("MODEL", "2100") + rec("TITLE", "photons") + rec("BEAM", "2") +
                                   rec("ENERGY", "6") + "JAWS1 -5.0 5.0\n" + "JAWS2 -10.0, 10.0\n" +
                                   rec("SPARE", "0") + rec("MLCUSE", "0") + tail();
const std::string kVarianElectrons = rec("MODEL", "2300") + rec("TITLE", "electrons") + rec("BEAM", "1") +
                                     rec("ENERGY", "12") + "APPSW 0\n" + "APPSIZ 10 10\n" + rec("SPARE", "1") +
                                     "ESEL 1\n" + tail();
const std::string kElekta = rec("MODEL", "ELKS") + rec("TITLE", "elekta") + rec("BEAM", "2") + rec("ENERGY", "6") +
                            "JAWSA -6 8\n" + "JAWSB -10 12\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + tail();

// Generates the files for `dialogue` (run mode 2, with `advanced` as
// "VorlaneLinPlus.in" and the real material files in the model's material
// folder `materials`), then runs Vorlane in the output folder on the
// generated input file.
void generate_and_run(const std::string& dialogue, const char* materials, const std::string& advanced) {
  WorkDir dir;
  lay_out_library();
  add_real_materials(materials);
  spit("VorlaneLinPlus.in", advanced);
  auto gen = run_program(dialogue);
  ASSERT_EQ(gen->status, 0) << gen->console();
  const std::string input = slurp("output/LaneLinac.in");
  EXPECT_TRUE(has_line(input, "  -10.0        UPDATE INTERVAL"));

  fs::current_path("output");
  auto io = platform::Io::memory(input);
  io->capture(platform::kMessageLog);
  platform::FakeClock clock;
  clock.time = {2024, 3, 7, 9, 5, 2, 0};
  auto v = std::make_unique<driver::Vorlane>(*io, clock);
  const int status = platform::run_guarded(*io, [&] { driver::vorlane_main(*v); });
  const std::string console = io->captured(platform::kStdout);
  const std::string geomin = slurp("geomin.out");
  fs::current_path("..");
  ASSERT_EQ(status, 0) << console.substr(console.size() > 3000 ? console.size() - 3000 : 0);
  EXPECT_EQ(v->N, 20.0);
  EXPECT_NE(console.find("Have a nice day."), std::string::npos);
  // Every slab of the head and the phantom is a body of the geometry, and
  // the beam came through them into the phantom.
  EXPECT_NE(geomin.find("water phantom"), std::string::npos);
  double dose = 0.0;
  for (std::size_t b = 1; b < v->sdd.sums.sum.size(); ++b) dose += v->sdd.sums.sum[b];
  EXPECT_GT(dose, 0.0);
}

TEST(VorlaneOnGeneratedInput, Varian2100Photons) {
  generate_and_run(kVarianPhotons, "varian-e/varian2100/photon/material", linplus("6.85e6", "1.37e5"));
}

TEST(VorlaneOnGeneratedInput, Varian2300Electrons) {
  generate_and_run(kVarianElectrons, "varian-e/varian2100/electron/material", linplus("1.337e7", "2.674e5"));
}

TEST(VorlaneOnGeneratedInput, ElektaSlPhotons) {
  generate_and_run(kElekta, "elekta-e/material", linplus("6.5e6", "5e5"));
}

}  // namespace
