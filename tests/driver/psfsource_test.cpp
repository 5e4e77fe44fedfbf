// The phase-space-file source: its section, the text file in both layouts,
// IAEA pairs written here with the phase-space library, the per-history
// delivery (history counting, rotation, shift, splitting, location), the
// end of the file, and the dump block with the restart skip-ahead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/sources/psfsource.h"
#include "driver/tally_mode.h"
#include "driver/vorlane.h"
#include "driver_support.h"
#include "phasespace/source_table.h"

namespace {

using driver::TallyMode;
using driver_test::write_file;

const std::string kSep(60, '>');
const std::string kHead = "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]";

std::string pad(const std::string& s, std::size_t n) {
  std::string r = s;
  r.resize(std::max(n, s.size()), ' ');
  return r;
}

// The section with its value lines (format, name, split, angles, shift,
// validation, maximum energy) and the end mark.
std::string section(int format, const std::string& name, const std::string& split = "1",
                    const std::string& euler = "0 0 0", const std::string& shift = "0 0 0",
                    int validate = 0, const std::string& emax = "7.0e6",
                    const std::string& endmark = "[END OF SPSF SECTION]") {
  return kHead + "\nON                Source switch\n" + std::to_string(format) +
         "                 Format\n" + name + "          PSF name\n" + split + "     split\n" + euler +
         "     Euler angles\n" + shift + "     shift\n" + std::to_string(validate) +
         "     validation\n" + emax + "     max energy\n" + endmark + "\n";
}

// The example's geometry section: a water sphere of radius 10 cm.
const std::string kGeometry =
    "[SECTION TALVORN+DUSKEL v.2009-06-15]\nbasic.geo\n-\n1\n2\n[END OF GEO SECTION]\n";

// A particle line of the 2008 layout.
std::string line2008(int kpar, double e, double x, double y, double z, double u, double v, double w,
                     double wght, int dn, const std::string& ilb = "1 0 0 0 0") {
  std::ostringstream s;
  s << kpar << ' ' << e << ' ' << x << ' ' << y << ' ' << z << ' ' << u << ' ' << v << ' ' << w << ' '
    << wght << ' ' << dn << ' ' << ilb << '\n';
  return s.str();
}

const std::string kTop2008 =
    "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
    "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n";

struct Event {
  int mode;
  double value;
};

struct PsfSourceTest : driver_test::RunFixture {
  std::vector<Event> events;

  PsfSourceTest() {
    for (const char* f : {"psf2008.dat", "psf_pre2008.dat"}) copy_fixture(f);
  }

  // The fixture file `name` of the phase-space tests, copied into the
  // test's folder.
  void copy_fixture(const std::string& name) {
    std::filesystem::copy_file(std::filesystem::path(VORLANE_TEST_DATA) / "driver" / "psf" / name, dir / name);
  }

  void begin(const std::string& input) {
    start(input);
    events.clear();
    seams->VDDscore = [this](driver::Vorlane&, int mode, double value) {
      events.push_back({mode, value});
    };
  }

  // Reads the section; returns the highest energy (eV).
  double init_source(double N = 0.0) {
    bool active = false;
    double emax = -1.0;
    driver::PSFinisrc(v->in, v->psfs, v->phsp, driver::restart_block(v->restart, v->run),
                      N, active, emax);
    EXPECT_TRUE(active);
    return emax;
  }

  // Without a geometry: the geometry step moves nothing, in vacuum.
  void no_geometry() {
    seams->geostep = [](driver::Vorlane& run, double, double& DSEF, int& NCROSS) {
      DSEF = 0.0;
      NCROSS = 1;
      run.p.MAT = 0;
    };
  }

  // Reads the section and delivers histories, without geometry, until the
  // source ends the run (requested_histories set to 0) or stops it; `each`
  // sees the run after every history. The exit status.
  int deliver_every_history(const std::function<void(driver::Vorlane&)>& each = {}) {
    no_geometry();
    v->run.requested_histories = 100.0;
    return guarded([&](driver::Vorlane& r) {
      bool active = false;
      double emax = 0.0;
      driver::PSFinisrc(r.in, r.psfs, r.phsp, driver::restart_block(r.restart, r.run), 0.0, active, emax);
      while (r.run.requested_histories > 0.0) {
        r.N += 1.0;
        r.stack.count = 0;
        seams->PSFsource(r, r.N);
        if (each) each(r);
      }
    });
  }

  // One history as the loop runs it up to the sources.
  void next_history() {
    v->N += 1.0;
    v->stack.count = 0;
    events.clear();
    seams->PSFsource(*v, v->N);
  }

  // Runs the reader on `input`, which must stop it; returns the text
  // written on stdout. The reader runs alone, on its own standard input,
  // source state and phase-space table, without a run around it (no
  // restart): a run's physics tables, tens of MB, are costly to make for
  // every case of a table.
  static std::string failure(const std::string& input, double N = 0.0) {
    const std::unique_ptr<platform::Io> alone = platform::Io::memory(input);
    sections::SectionInput in(*alone);
    driver::PsfSourceState s;
    driver::PhspLibrary lib(*alone);
    const int rc = platform::run_guarded(*alone, [&] {
      bool active = false;
      double emax = 0.0;
      driver::PSFinisrc(in, s, lib, nullptr, N, active, emax);
    });
    EXPECT_EQ(rc, 1);
    return alone->captured(platform::kStdout);
  }

  // What the first history of a source left.
  struct FirstHistory {
    int rc = 0;        // the exit status: 1 when it stopped
    int pushed = 0;    // the particles on the stack then
    std::string text;  // standard output
  };
  // Opens the source of `input` and delivers the first history's
  // particles, without a geometry (the run's geometry step in vacuum). The
  // source runs alone, as in failure(); the particle and the stack are the
  // fixture run's (emptied first: a stack is 14 MB to make).
  FirstHistory first_history(const std::string& input) {
    const std::unique_ptr<platform::Io> alone = platform::Io::memory(input);
    sections::SectionInput in(*alone);
    driver::PsfSourceState s;
    driver::PhspLibrary lib(*alone);
    engine::ParticleState& p = v->p;
    engine::SecondaryStack& stack = v->stack;
    stack.count = 0;
    stack.warned = 0;
    engine::RngSeeds seeds;
    const geometry::QuadricGeometry quad;
    geometry::VoxelGrid vox;
    auto tally = [](int, double) {};
    auto geostep = [&p](double, double& DSEF, int& NCROSS) {
      DSEF = 0.0;
      NCROSS = 1;
      p.MAT = 0;
    };
    FirstHistory h;
    h.rc = platform::run_guarded(*alone, [&] {
      bool active = false;
      double emax = 0.0;
      driver::PSFinisrc(in, s, lib, nullptr, 0.0, active, emax);
      double N = 1.0, requested = 10.0;
      driver::PSFsource(s, lib, driver::TransportView{p, stack, seeds, *alone, driver::TallyCall(tally)},
                        driver::GeometryView{quad, nullptr, vox}, driver::GeostepCall(geostep), N,
                        requested);
    });
    h.pushed = stack.count;
    h.text = alone->captured(platform::kStdout);
    return h;
  }
};

// The runnable example's input with its box source off, ten histories and
// the phase-space-file source section `psf_section`.
std::string example_with_psf_source(const std::string& psf_section) {
  std::string in = driver_test::example_input();
  auto edit = [&](const std::string& from, const std::string& to, const std::string& by) {
    const std::size_t at = in.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    const std::size_t end = in.find(to, at);
    EXPECT_NE(end, std::string::npos) << to;
    if (at != std::string::npos && end != std::string::npos) in.replace(at, end + to.size() - at, by);
  };
  edit(" 100000 ", "\n", " 10\n");
  edit("[SECTION SOURCE BOX", "[END OF BIGS SECTION]\n",
       "[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]\nOFF\n[END OF BIGS SECTION]\n");
  edit(kHead, "[END OF SPSF SECTION]\n", psf_section);
  return in;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- Section and text layouts --------------------------------------------

TEST_F(PsfSourceTest, ValidatedTextSectionEchoAndStatistics) {
  begin(section(0, "psf2008.dat", "1", "0 0 0", "0 0 0", 1));
  const double emax = init_source();
  // The largest energy plus 2 mc^2: the file holds a positron.
  EXPECT_DOUBLE_EQ(emax, 5.0e6 + 1021997.836);
  const std::string want = "\n" + kSep + "\n" + kHead +
                           "\n"
                           "PSF format: standard Vorlane in ASCII.\n"
                           "PSF filename:\n " +
                           pad("psf2008.dat", 80) +
                           "\n"
                           "Splitting factor:\n 1\n"
                           "Euler angles (deg) to rotate position and direction vectors:\n"
                           "  0.00000E+00  0.00000E+00  0.00000E+00\n"
                           "Cartesian components of position shift (cm):\n"
                           "  0.00000E+00  0.00000E+00  0.00000E+00\n"
                           "Starting PSF validation...\n"
                           "PSF validation finished.\n"
                           "PSF statistics:\n"
                           "  No. electrons:\n   2\n"
                           "  No. photons:\n   2\n"
                           "  No. positrons:\n   1\n"
                           "  No. particles, total:\n   5\n"
                           "  No. top primary histories:\n   6\n"
                           "  Max energy(eV):\n    5.00000E+06\n"
                           " (max energy declared in input file ignored)\n"
                           ">>>> PSF source initialization finished >>>>\n";
  EXPECT_EQ(out(), want) << driver_test::first_difference(want, out());
  EXPECT_TRUE(v->psfs.layout2008);
  // First particle pending; its history starts at 3.
  EXPECT_EQ(v->psfs.particles_read, 1);
  EXPECT_EQ(v->psfs.lines_read, 3);
  EXPECT_EQ(v->psfs.pending.DeltaN, 3);
}

TEST_F(PsfSourceTest, UnvalidatedTextTakesEnergyFromInput) {
  begin(section(0, "psf2008.dat"));
  EXPECT_DOUBLE_EQ(init_source(), 7.0e6);
  EXPECT_NE(out().find("Cartesian components of position shift (cm):\n"
                       "  0.00000E+00  0.00000E+00  0.00000E+00\n"
                       "User opted not to pre-validate the PSF.\n"
                       "Max energy (eV) taken from input file:\n"
                       "  7.00000E+06\n"
                       ">>>> PSF source initialization finished >>>>\n"),
            std::string::npos)
      << out();
}

// A text file read without the validation pass whose section declares no
// maximum energy: VorlaneLinac writes every phase-space source section with
// " 0.000e0    MAX PSF ENERGY (eV)" and validation 0, and the physics
// set-up stopped such a second stage with "EMAX = 0.0000E+00 eV" and "The
// energy interval is too narrow.", naming neither the section nor the
// file. The maximum is taken from the file in one pass, with the IAEA
// source's warning: the largest energy a particle needs, a positron's with
// 2 mc^2 for its annihilation in flight (top.psf: a 5 MeV positron above a
// 4 MeV photon).
TEST_F(PsfSourceTest, UnvalidatedTextDeclaringNoMaximumTakesItFromTheFile) {
  write_file(dir / "top.psf", kTop2008 + line2008(2, 4.0e6, 0, 0, -20, 0, 0, 1, 1, 1) +
                                  line2008(3, 5.0e6, 0, 0, -20, 0, 0, 1, 1, 0) +
                                  line2008(1, 1.0e6, 0, 0, -20, 0, 0, 1, 1, 2));
  const struct {
    const char* file;
    const char* declared;
    double emax;
  } cases[] = {
      {"top.psf", "0.000e0", 5.0e6 + 1021997.836},
      {"top.psf", "0", 5.0e6 + 1021997.836},
      // The 3 MeV positron with 2 mc^2 stays below the 5 MeV electron.
      {"psf2008.dat", "0.000e0", 5.0e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", declared " + c.declared);
    begin(section(0, c.file, "1", "0 0 0", "0 0 0", 0, c.declared));
    EXPECT_DOUBLE_EQ(init_source(), c.emax);
    const std::string want = "User opted not to pre-validate the PSF.\n"
                             "PSFinisrc:WARNING: No Emax declared in input file: taking Emax from the records of " +
                             std::string(c.file) + " and continuing.\n" +
                             "Maximum energy in PSF (eV):\n" + platform::format("(1X,ES12.5)", {c.emax}) +
                             "\n>>>> PSF source initialization finished >>>>\n";
    EXPECT_TRUE(ends_with(out(), want)) << out();
    // The pass is not counted: the first particle is pending.
    EXPECT_EQ(v->psfs.particles_read, 1);
    EXPECT_EQ(v->psfs.lines_read, 3);
  }

  // The whole program, as the second stage of a generated linac run: the
  // physics set-up takes the file's maximum and every history runs.
  std::string in = example_with_psf_source(
      section(0, "top.psf", "1", "0 0 0", "0 0 0", 0, "0.000e0    MAX PSF ENERGY (eV) (ADD 1023 keV)"));
  start(in);
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
  EXPECT_DOUBLE_EQ(v->source_emax, 5.0e6 + 1021997.836);
  EXPECT_NE(out().find("No. of histories simulated:\n                 3.\n"), std::string::npos) << out();
}

// A particle that needs more energy than the physics tables reach for the
// maximum in use (1.01 times it) passed initialisation, and the run ended at
// it with " START. E out of range.", exit 1, no report, nothing named. It is
// refused where it is read, naming the file, the particle, its energy, the
// maximum and the remedy for where the maximum came from. A declared
// maximum holds kinetic energies: a text file shows nothing of its
// positrons until it is read, so a positron whose annihilation in flight
// needs more is refused alike. Within the tables' reach a particle above the
// declared maximum is delivered, as before.
TEST_F(PsfSourceTest, ParticlesBeyondTheMaximumInUseAreRefusedWhereTheyAreRead) {
  for (const char* ext : {".IAEAheader", ".IAEAphsp"}) copy_fixture(std::string("other_producer") + ext);
  const std::string declared_remedy =
      "  Run the PSF validation pass (validation 1), which takes the maximum from the file, or declare a "
      "maximum energy of at least ";
  const struct {
    const char* what;
    std::string file;  // the text file "high.psf"; empty: the IAEA pair other_producer
    std::string declared;
    std::string tail;  // empty: every particle is delivered
  } cases[] = {
      {"an electron of 7.04 MeV, 5 MeV declared",
       line2008(2, 1.0e6, 0, 0, -20, 0, 0, 1, 1, 1) + "# a comment line\n" +
           line2008(1, 7.04e6, 0, 0, -20, 0, 0, 1, 1, 1),
       "5.0e6",
       "getpar:ERROR: particle no. 2 (line 5) of PSF high.psf has energy 7.04000E+06 eV, above the maximum "
       "energy in use, 5.00000E+06 eV (the physics tables reach 1.01 times it).\n" +
           declared_remedy + "7.04000E+06 eV (0: taken from the file).\n"},
      {"the first particle, read ahead at initialisation", line2008(1, 7.04e6, 0, 0, -20, 0, 0, 1, 1, 1),
       "5.0e6",
       "getpar:ERROR: particle no. 1 (line 3) of PSF high.psf has energy 7.04000E+06 eV, above the maximum "
       "energy in use, 5.00000E+06 eV (the physics tables reach 1.01 times it).\n" +
           declared_remedy + "7.04000E+06 eV (0: taken from the file).\n"},
      {"a positron of the declared energy", line2008(3, 6.0e6, 0, 0, -20, 0, 0, 1, 1, 1), "6.0e6",
       "getpar:ERROR: particle no. 1 (line 3) of PSF high.psf has energy 6.00000E+06 eV (7.02200E+06 eV "
       "with the 2 mc^2 of its annihilation in flight), above the maximum energy in use, 6.00000E+06 eV "
       "(the physics tables reach 1.01 times it).\n" +
           declared_remedy + "7.02200E+06 eV (0: taken from the file).\n"},
      {"within the tables' reach", line2008(1, 5.05e6, 0, 0, -20, 0, 0, 1, 1, 1), "5.0e6", ""},
      // Declared 5 MeV, raised to 6.022 MeV for the positron the header
      // counts: the 6 MeV photon is delivered, the 5.5 MeV positron not.
      {"IAEA, a positron", "", "5.0e6",
       "getparIAEA:ERROR: particle no. 3 of PSF other_producer.IAEAphsp has energy 5.50000E+06 eV "
       "(6.52200E+06 eV with the 2 mc^2 of its annihilation in flight), above the maximum energy in use, "
       "6.02200E+06 eV (the physics tables reach 1.01 times it).\n" +
           declared_remedy + "6.52200E+06 eV (0: taken from the file).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool iaea = c.file.empty();
    if (!iaea) write_file(dir / "high.psf", kTop2008 + c.file);
    begin(section(iaea ? 1 : 0, iaea ? "other_producer" : "high.psf", "1", "0 0 0", "0 0 0", 0, c.declared));
    const int rc = deliver_every_history();
    EXPECT_EQ(rc, c.tail.empty() ? 0 : 1) << out();
    EXPECT_TRUE(ends_with(out(), c.tail.empty() ? "PSFsource: PSF exhausted, simulation stopped forcefully\n" : c.tail))
        << out();
  }
}

TEST_F(PsfSourceTest, OffSectionIsSkipped) {
  begin(kHead + "\nOFF\nanything\n[END OF SPSF SECTION]\n");
  bool active = true;
  double emax = 123.0;
  driver::PSFinisrc(v->in, v->psfs, v->phsp, driver::restart_block(v->restart, v->run),
                    0.0, active, emax);
  EXPECT_FALSE(active);
  EXPECT_EQ(emax, 123.0);
  EXPECT_EQ(out(), "\n" + kSep + "\n" + kHead + "\n>>>> Source Phase Space File is OFF >>>>\n");
  double N = 1.0;
  seams->PSFsource(*v, N);  // off: nothing
  EXPECT_EQ(N, 1.0);
  EXPECT_EQ(v->stack.count, 0);
}

TEST_F(PsfSourceTest, Pre2008LayoutWarnsAndDefaultsLabels) {
  begin(section(0, "psf_pre2008.dat"));
  init_source();
  EXPECT_NE(out().find("  0.00000E+00  0.00000E+00  0.00000E+00\n"
                       "\n"
                       "********************\n"
                       "checkFormat:WARNING: header for 2008-compliant format not found;\n"
                       "  assuming pre-2008 data format, which consists of:\n"
                       "  KPAR:E:X:Y:Z:U:V:W:WGHT:ILB(5):DeltaN\n"
                       "********************\n"
                       "\n"
                       "User opted not to pre-validate the PSF.\n"),
            std::string::npos)
      << out();
  EXPECT_FALSE(v->psfs.layout2008);
  const driver::PsfParticle& q = v->psfs.pending;
  EXPECT_EQ(q.KPAR, 2);
  EXPECT_EQ(q.DeltaN, 1);
  EXPECT_EQ(q.ILB, (std::array<int, 6>{0, 1, 0, 0, 0, 9}));
  next_history();
  // Second line: commas and extra blanks are accepted; ILB(5) 4, DeltaN 2.
  EXPECT_EQ(v->psfs.pending.E, 2.5e6);
  EXPECT_EQ(v->psfs.pending.WGHT, 0.25);
  EXPECT_EQ(v->psfs.pending.ILB, (std::array<int, 6>{0, 1, 0, 0, 0, 4}));
  EXPECT_EQ(v->psfs.pending.DeltaN, 2);
}

// ---- Delivery -------------------------------------------------------------

TEST_F(PsfSourceTest, DeliversHistoriesThroughTheGeometryUntilTheEnd) {
  begin(section(0, "psf2008.dat") + kGeometry);
  init_source();
  driver::geometry_section(*v);
  const engine::SecondaryStack& s = v->stack;

  // History 1: the first DeltaN is 3, so histories 1 and 2 are empty.
  next_history();
  EXPECT_EQ(v->N, 3.0);
  ASSERT_EQ(s.count, 2);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].mode, TallyMode::PSFHIST);
  EXPECT_EQ(events[0].value, 3.0);
  // Born at z = -20 outside the sphere: moved 10 cm onto it.
  EXPECT_EQ(events[1].mode, TallyMode::SRCMOVED);
  EXPECT_NEAR(events[1].value, 10.0, 1e-9);
  EXPECT_EQ(events[2].mode, TallyMode::SRCSTORED);
  EXPECT_EQ(events[2].value, 1.0e6);
  EXPECT_EQ(events[4].mode, TallyMode::SRCSTORED);
  EXPECT_EQ(events[4].value, 2.0e6);
  EXPECT_EQ(s.KPAR[1], 2);
  EXPECT_NEAR(s.Z[1], -10.0, 1e-9);
  EXPECT_EQ(s.W[1], 1.0);  // (0, 0, 2) renormalised
  EXPECT_EQ(s.MAT[1], 1);
  EXPECT_EQ(s.ILB[1], (std::array<int, 6>{0, -1, 0, 0, 0, 7}));
  EXPECT_EQ(s.KPAR[2], 1);
  EXPECT_EQ(s.WGHT[2], 0.5);
  EXPECT_EQ(s.ILB[2], (std::array<int, 6>{0, -2, 1, 0, 0, 8}));
  // The comment line counts among the lines, not the particles.
  EXPECT_EQ(v->psfs.particles_at_start, 2);
  EXPECT_EQ(v->psfs.lines_at_start, 4);
  EXPECT_EQ(v->psfs.particles_read, 3);
  EXPECT_EQ(v->psfs.lines_read, 6);

  next_history();  // DeltaN 1: history 4, the positron
  EXPECT_EQ(v->N, 4.0);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.KPAR[1], 3);

  v->run.requested_histories = 100.0;
  next_history();  // DeltaN 2: history 6, two particles, then the end of the file
  EXPECT_EQ(v->N, 6.0);
  ASSERT_EQ(s.count, 2);
  // The photon at x = 20 misses the sphere: pushed in vacuum after SRCMOVED.
  EXPECT_EQ(events[1].mode, TallyMode::SRCMOVED);
  EXPECT_EQ(s.MAT[1], 0);
  EXPECT_EQ(s.KPAR[2], 1);  // the last line (DeltaN 0) belongs to this history
  EXPECT_EQ(s.MAT[2], 1);
  EXPECT_EQ(v->run.requested_histories, 0.0);
  EXPECT_TRUE(ends_with(out(), "\nPSFsource: PSF exhausted, simulation stopped forcefully\n"));

  next_history();  // exhausted: nothing more
  EXPECT_EQ(s.count, 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(PsfSourceTest, RotatesShiftsAndSplits) {
  write_file(dir / "one.dat", kTop2008 + line2008(1, 1.0e6, 1, 2, 3, 0, 0, 2, 0.8, 1, "5 0 0 0 6"));
  // R = Rz(0) Ry(90) Rz(90): (x, y, z) -> (z, x, y); then the shift.
  begin(section(0, "one.dat", "4", "90 90 0", "10 20 30"));
  init_source();
  no_geometry();
  next_history();
  const engine::SecondaryStack& s = v->stack;
  ASSERT_EQ(s.count, 4);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(s.X[i], 13.0, 1e-12);
    EXPECT_NEAR(s.Y[i], 21.0, 1e-12);
    EXPECT_NEAR(s.Z[i], 32.0, 1e-12);
    EXPECT_NEAR(s.U[i], 1.0, 1e-15);
    EXPECT_NEAR(s.V[i], 0.0, 1e-15);
    EXPECT_NEAR(s.W[i], 0.0, 1e-15);
    EXPECT_EQ(s.WGHT[i], 0.2);
    EXPECT_EQ(s.E[i], 1.0e6);
    EXPECT_EQ(s.POLSW[i], 0);
    EXPECT_EQ(s.ILB[i], (std::array<int, 6>{0, -5, 0, 0, 0, 6}));
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].mode, TallyMode::SRCSTORED);
  EXPECT_EQ(events[2].value, 4.0e6);
}

// Directions whose plain squares overflow are delivered as the unit vector
// they point along, turned as any other (analytic: (3, 4, 0)/5; Rz(45 deg)
// of (1, 1, 0) is (0, sqrt 2, 0)), in the validation pass and in delivery.
TEST_F(PsfSourceTest, DeliversHugeDirectionsAsUnitVectors) {
  const struct {
    const char* what;
    std::string euler;
    double u, v, w;  // as written in the file
    double U, V, W;  // delivered
  } cases[] = {
      {"squares overflow", "0 0 0", 3e200, 4e200, 0.0, 0.6, 0.8, 0.0},
      {"the turn overflows", "45 0 0", 1.5e308, 1.5e308, 0.0, 0.0, 1.0, 0.0},
      {"negative components", "0 0 0", 0.0, -1e300, -1e300, 0.0, -std::sqrt(0.5), -std::sqrt(0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "big.dat", kTop2008 + line2008(2, 1.0e6, 0, 0, 0, c.u, c.v, c.w, 1, 1));
    begin(section(0, "big.dat", "1", c.euler, "0 0 0", 1));
    init_source();
    no_geometry();
    next_history();
    const engine::SecondaryStack& s = v->stack;
    ASSERT_EQ(s.count, 1);
    EXPECT_NEAR(s.U[1], c.U, 1e-15);
    EXPECT_NEAR(s.V[1], c.V, 1e-15);
    EXPECT_NEAR(s.W[1], c.W, 1e-15);
  }
}

// The checks made of every particle read, for both formats: the null test
// U^2 + V^2 + W^2 < 1e-30 (length 1e-15) decided for any finite
// components, and values that are not finite refused field by field.
TEST(PsfFault, EveryCheckInItsOrder) {
  using driver::PsfFault;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto particle = [](double u, double v, double w) {
    driver::PsfParticle q;
    q.KPAR = 2;
    q.E = 1.0e6;
    q.U = u;
    q.V = v;
    q.W = w;
    q.WGHT = 1.0;
    return q;
  };
  struct Case {
    const char* what;
    driver::PsfParticle q;
    PsfFault want;
  };
  std::vector<Case> cases = {
      {"ordinary", particle(0.0, 0.6, 0.8), PsfFault::none},
      {"squares overflow", particle(1e200, 0.0, 0.0), PsfFault::none},
      {"largest finite", particle(1.7e308, -1.7e308, 1.7e308), PsfFault::none},
      {"squares underflow", particle(1e-200, 1e-200, -1e-200), PsfFault::null_direction},
      {"just above 1e-30", particle(6e-16, 6e-16, 6e-16), PsfFault::none},   // 1.08e-30
      {"just below 1e-30", particle(5e-16, 5e-16, 5e-16), PsfFault::null_direction},  // 7.5e-31
      {"zero", particle(0.0, 0.0, 0.0), PsfFault::null_direction},
      {"U not a number", particle(nan, 0.0, 1.0), PsfFault::direction},
      {"W infinite", particle(0.0, 0.0, inf), PsfFault::direction},
      {"V infinite, others 0", particle(0.0, -inf, 0.0), PsfFault::direction},
  };
  auto with = [&](const char* what, auto set, PsfFault want) {
    driver::PsfParticle q = particle(0.0, 0.0, 1.0);
    set(q);
    cases.push_back({what, q, want});
  };
  with("X infinite", [&](driver::PsfParticle& q) { q.X = inf; }, PsfFault::position);
  with("Z not a number", [&](driver::PsfParticle& q) { q.Z = nan; }, PsfFault::position);
  with("weight not a number", [&](driver::PsfParticle& q) { q.WGHT = nan; }, PsfFault::weight);
  with("weight -infinite", [&](driver::PsfParticle& q) { q.WGHT = -inf; }, PsfFault::weight);
  // A negative weight marks a killed particle; one above the bound lets the
  // tallies' sums of squares overflow. 0 carries trailing histories.
  with("weight 0", [&](driver::PsfParticle& q) { q.WGHT = 0.0; }, PsfFault::none);
  with("weight -0", [&](driver::PsfParticle& q) { q.WGHT = -0.0; }, PsfFault::none);
  with("weight -1", [&](driver::PsfParticle& q) { q.WGHT = -1.0; }, PsfFault::weight);
  with("weight slightly negative", [&](driver::PsfParticle& q) { q.WGHT = -1e-300; }, PsfFault::weight);
  with("weight at the bound", [&](driver::PsfParticle& q) { q.WGHT = driver::kPsfMaxWeight; }, PsfFault::none);
  with("weight just above the bound",
       [&](driver::PsfParticle& q) { q.WGHT = std::nextafter(driver::kPsfMaxWeight, inf); }, PsfFault::weight);
  with("weight 1e300", [&](driver::PsfParticle& q) { q.WGHT = 1e300; }, PsfFault::weight);
  with("weight +infinite", [&](driver::PsfParticle& q) { q.WGHT = inf; }, PsfFault::weight);
  // DeltaN: 0 is a further particle of the same history; the history
  // number never moves back.
  with("DeltaN 0", [&](driver::PsfParticle& q) { q.DeltaN = 0; }, PsfFault::none);
  with("DeltaN -1", [&](driver::PsfParticle& q) { q.DeltaN = -1; }, PsfFault::history);
  with("DeltaN lowest", [&](driver::PsfParticle& q) { q.DeltaN = std::numeric_limits<int>::min(); },
       PsfFault::history);
  with("weight before DeltaN", [&](driver::PsfParticle& q) { q.DeltaN = -1; q.WGHT = -1.0; }, PsfFault::weight);
  with("kind first", [&](driver::PsfParticle& q) { q.KPAR = 4; q.WGHT = nan; }, PsfFault::kind);
  with("direction before position", [&](driver::PsfParticle& q) { q.U = nan; q.X = nan; },
       PsfFault::direction);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(driver::psf_fault(c.q, c.q.E), c.want);
  }
  const driver::PsfParticle q = particle(0.0, 0.0, 1.0);
  EXPECT_EQ(driver::psf_fault(q, nan), PsfFault::energy);  // the energy given is the one checked
}

// ---- Dump block and restart ------------------------------------------------

TEST_F(PsfSourceTest, RestartSkipsWhatTheDumpRecordsAndDumpsTheHistoryStart) {
  // Twelve particles, one history each, a comment after the fifth.
  std::string text = kTop2008;
  for (int i = 1; i <= 12; ++i) {
    text += line2008(2, i * 1.0e5, 0, 0, -20, 0, 0, 1, 1, 1);
    if (i == 5) text += "# Restarting simulation, PSF continues...\n";
  }
  write_file(dir / "long.dat", text);
  auto restart_with = [&](std::int64_t particles, std::int64_t lines, double N) {
    begin(section(0, "long.dat"));
    platform::BinWriter w;
    w.i64(particles);
    w.i64(lines);
    ASSERT_TRUE(w.write_file_atomic((dir / "restart.bin").string()).ok());
    ASSERT_TRUE(v->restart.data.open((dir / "restart.bin").string()));
    v->run.restart_channel = 30;
    v->N = N;
    init_source(N);
  };

  // Ten particles and thirteen lines used: the eleventh is pending.
  restart_with(10, 13, 10.0);
  EXPECT_NE(out().find("Restarting simulation from dump file; no. of particles and file lines "
                       "already read in previous simulation:\n 10 13\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(v->psfs.pending.E, 11 * 1.0e5);
  EXPECT_EQ(v->psfs.particles_read, 11);
  EXPECT_EQ(v->psfs.lines_read, 14);
  EXPECT_TRUE(v->restart.data.at_end());

  next_history();
  EXPECT_EQ(v->N, 11.0);
  EXPECT_EQ(v->stack.E[1], 11 * 1.0e5);
  // A dump now holds the counters before the read-ahead of particle 12.
  v->dump.open = true;
  v->run.dump_channel = 1;
  seams->PSFSreport(*v, false);
  driver::write_unit_blocks(*v);
  platform::BinWriter want;
  want.i64(11);
  want.i64(14);
  EXPECT_EQ(v->dump.data.data(), want.data());

  // Restarting from that dump makes particle 12 pending again.
  restart_with(11, 14, 11.0);
  EXPECT_EQ(v->psfs.pending.E, 12 * 1.0e5);
}

TEST_F(PsfSourceTest, DumpBlockOnlyWhenOnAndDumping) {
  begin(section(0, "psf2008.dat"));
  init_source();
  driver::write_unit_blocks(*v);  // no dump being written
  EXPECT_EQ(v->dump.data.size(), 0u);
  v->psfs.on = false;
  v->dump.open = true;
  v->run.dump_channel = 1;
  driver::write_unit_blocks(*v);
  EXPECT_EQ(v->dump.data.size(), 0u);
}

// ---- Text errors ----------------------------------------------------------

TEST_F(PsfSourceTest, TextErrorMessages) {
  const std::string bad_kpar = kTop2008 + line2008(4, 1e6, 0, 0, 0, 0, 0, 1, 1, 1);
  const std::string bad_e = kTop2008 + line2008(2, -1.0, 0, 0, 0, 0, 0, 1, 1, 1);
  const std::string null_dir = kTop2008 + line2008(2, 1e6, 0, 0, 0, 0, 0, 0, 1, 1);
  const std::string first_zero = kTop2008 + line2008(2, 1e6, 0, 0, 0, 0, 0, 1, 1, 0);
  const std::string short_line = kTop2008 + "2 1.0e6 0 0\n";
  const std::string end_mark = "[END OF SPSF SECTION]";
  const std::string kEmptyFile = "<empty file>";
  struct Case {
    const char* what;
    std::string input;
    std::string file;  // written as "f.dat" when not empty
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"header", "[SECTION WRONG]\n", "",
       "PSFinisrc:ERROR: incorrect section header;\n  expecting to find: " + kHead +
           "\n  found instead:     " + pad("[SECTION WRONG]", 80) + "\n"},
      {"switch", kHead + "\nMAYBE\n", "",
       "PSFinisrc:ERROR: expecting to find ON or OFF\nfound instead:\n" + pad("MAYBE", 80) + "\n"},
      {"off without end mark", kHead + "\nOFF\n", "",
       "PSFinisrc:ERROR: Unable to find End-Of-Section mark: [END OF SPSF SECTION]\n"},
      {"format", section(2, "f.dat"), "", "PSFinisrc:ERROR: PSF format must be 0 or 1.\n"},
      {"split", section(0, "f.dat", "0"), "", "Splitting factor:\n 0\nPSFinisrc:ERROR: split < 1\n"},
      // More copies than the secondary stack holds.
      {"split beyond the stack", section(0, "f.dat", "100001"), "",
       "Splitting factor:\n 100001\nPSFinisrc:ERROR: splitting factor 100001 exceeds the capacity of the "
       "secondary stack, NMS = 100000\n"},
      {"invalid KPAR", section(0, "f.dat", "1", "0 0 0", "0 0 0", 1), bad_kpar,
       "PSFinisrc:ERROR: invalid KPAR: at line:\n 4 3\n"},
      {"invalid energy", section(0, "f.dat", "1", "0 0 0", "0 0 0", 1), bad_e,
       "PSFinisrc:ERROR: invalid energy(eV): at line:\n-1.00000E+00 3\n"},
      {"null direction", section(0, "f.dat", "1", "0 0 0", "0 0 0", 1), null_dir,
       "PSFinisrc:ERROR: null vector direction found at line:\n 3\n"},
      // Without the validation pass the particle read ahead is checked alike.
      {"invalid KPAR, not validated", section(0, "f.dat"), bad_kpar,
       "PSFinisrc:ERROR: invalid KPAR: at line:\n 4 3\n"},
      {"invalid energy, not validated", section(0, "f.dat"), bad_e,
       "PSFinisrc:ERROR: invalid energy(eV): at line:\n-1.00000E+00 3\n"},
      {"null direction, not validated", section(0, "f.dat"), null_dir,
       "PSFinisrc:ERROR: null vector direction found at line:\n 3\n"},
      // Squares that underflow: the length, about 1.7e-200, is below 1e-15.
      {"tiny direction, not validated", section(0, "f.dat"),
       kTop2008 + line2008(2, 1e6, 0, 0, 0, 1e-200, 1e-200, 1e-200, 1, 1),
       "PSFinisrc:ERROR: null vector direction found at line:\n 3\n"},
      {"end of file", section(0, "f.dat"), kTop2008 + "# only comments\n",
       "PSFinisrc:ERROR: PSF end-of-file  reached, not enough particles to initialize.\n"},
      {"inconsistency", section(0, "f.dat"), first_zero,
       "PSFinisrc:ERROR: Inconsistency found in PSF incremental history no.\n"
       "Current particle and line nos.:\n 1 3\n"
       "Current history no. N according to sum(DeltaN) and last N simulated according to dump "
       "file:\n 0" +
           std::string(17, ' ') +
           "0.\n"
           "  (the former should be larger than the latter)\n"},
      {"end mark", section(0, "f.dat", "1", "0 0 0", "0 0 0", 0, "7.0e6", "garbage"),
       kTop2008 + line2008(2, 1e6, 0, 0, 0, 0, 0, 1, 1, 1),
       "PSFinisrc:ERROR: End-Of-Section mark not found\n  expecting to find: " + end_mark +
           "\n  found instead:     " + pad("garbage", 80) + "\n"},
      {"checkFormat open", section(0, "missing.dat"), "",
       "checkFormat:ERROR: cannot open the PSF missing.dat: No such file or directory\n"},
      {"first line", section(0, "f.dat"), kEmptyFile, "ckeckFormat:ERROR: unable to read first PSF line.\n"},
      {"neither header", section(0, "f.dat"), "# some other file\n",
       "\ncheckFormat:ERROR: unable to identify PSF format;\n"
       "  expecting one of these two headers in first line of PSF:\n"
       "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
       "# kpar : e : x : y : z : u : v : w : wght : ilb(5) : DeltaN\n"
       "  (for 2008 and 2006 formats, respectively) but neither was found.\n"},
      {"missing datum", section(0, "f.dat"), short_line,
       "getpar:ERROR: invalid or missing datum in PSF line:\n3\n  line contents:\n" +
           pad("2 1.0e6 0 0", 256) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "f.dat");
    if (c.file == kEmptyFile) {
      write_file(dir / "f.dat", "");
    } else if (!c.file.empty()) {
      write_file(dir / "f.dat", c.file);
    }
    const std::string got = failure(c.input);
    EXPECT_TRUE(ends_with(got, c.tail)) << got;
  }
}

// A value that is not finite (too large for a double, or written as a
// number that is none) in any real field of a text particle: the reader
// refuses the line with its own message, in the validation pass and when
// the particle is read ahead for delivery. So no text particle reaches the
// particle checks with a direction or position that is not finite.
TEST_F(PsfSourceTest, TextValuesThatAreNotFiniteAreRefusedByTheReader) {
  const char* fields[] = {"E", "X", "Y", "Z", "U", "V", "W", "WGHT"};
  for (const char* value : {"1.0e400", "-2.5D+999", "NaN", "Inf", "-Infinity"}) {
    for (int f = 0; f < 8; ++f) {
      std::string values[8] = {"1.0e6", "0", "0", "0", "0", "0", "1", "1"};
      values[f] = value;
      std::string line = "2";
      for (const std::string& x : values) line += " " + x;
      line += " 1 1 0 0 0 0";
      for (const int validate : {1, 0}) {
        SCOPED_TRACE(std::string(fields[f]) + " = " + value + (validate ? ", validated" : ""));
        write_file(dir / "f.dat", kTop2008 + line + "\n");
        const std::string got = failure(section(0, "f.dat", "1", "0 0 0", "0 0 0", validate));
        EXPECT_TRUE(ends_with(got, "getpar:ERROR: invalid or missing datum in PSF line:\n3\n  line contents:\n" +
                                       pad(line, driver::kPsfLine) + "\n"))
            << got;
      }
    }
  }
}

// A file read without the validation pass: a particle that the pass would
// refuse stops the run when it is read ahead for delivery, with the pass's
// message and its line.
TEST_F(PsfSourceTest, UnvalidatedTextStopsAtAnInvalidParticleWhenReadAhead) {
  const std::string good = line2008(2, 1e6, 0, 0, -20, 0, 0, 1, 1, 1);
  const struct {
    std::string line, tail;
  } cases[] = {
      {line2008(2, 1e38, 0, 0, -20, 0, 0, 1, 1, 1),
       "PSFinisrc:ERROR: invalid energy(eV): at line:\n 1.00000E+38 5\n"},
      {line2008(0, 1e6, 0, 0, -20, 0, 0, 1, 1, 0), "PSFinisrc:ERROR: invalid KPAR: at line:\n 0 5\n"},
  };
  for (const auto& c : cases) {
    write_file(dir / "f.dat", kTop2008 + good + "# a comment\n" + c.line);
    const FirstHistory h = first_history(section(0, "f.dat"));
    EXPECT_EQ(h.rc, 1);
    EXPECT_EQ(h.pushed, 1);  // the first particle was delivered
    EXPECT_NE(h.text.find(c.tail), std::string::npos) << h.text;
  }
}

// A text file whose fourth line holds a particle of the given weight, after
// a good one: read by the validation pass (which stops at it), or without
// the pass, when the first history's delivery reads it ahead. Weights that
// are negative (the driver's mark of a killed particle: such particles
// were dropped without a word while their histories counted) or above the
// bound (sums of squares that overflow: doses of 1e305 with an uncertainty
// of 0) stop the run with the line's number; 0 (the tally's closing
// particle) and the bound itself are delivered.
TEST_F(PsfSourceTest, TextWeightsOutsideTheirRangeAreRefused) {
  const std::string message =
      "PSFinisrc:ERROR: invalid weight (negative, above 1.0E+30 or not a number) found at line:\n 4\n";
  const struct {
    const char* what;
    std::string weight;
    bool ok;
  } cases[] = {
      {"0, the tally's closing particle", "0.0000000E+00", true},
      {"-0", "-0.0", true},
      {"-1, the mark of a killed particle", "-1", false},
      {"slightly negative", "-1e-300", false},
      {"the bound", "1.0e30", true},
      {"just above the bound", "1.0000000000000002e30", false},
      {"1e300", "1e300", false},
  };
  for (const auto& c : cases) {
    for (int validate : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (validate == 1 ? ", validated" : ", at delivery"));
      write_file(dir / "f.dat", kTop2008 + line2008(2, 1e6, 0, 0, -20, 0, 0, 1, 1, 1) +
                                    "2 1.0e6 0 0 -20 0 0 1 " + c.weight + " 1 1 0 0 0 0\n");
      const FirstHistory h = first_history(section(0, "f.dat", "1", "0 0 0", "0 0 0", validate));
      EXPECT_EQ(h.rc, c.ok ? 0 : 1) << h.text;
      if (!c.ok) {
        EXPECT_TRUE(ends_with(h.text, message)) << h.text;
        // Validated: nothing delivered; otherwise the first particle was.
        EXPECT_EQ(h.pushed, validate == 1 ? 0 : 1);
      }
    }
  }
}

// A text file whose fourth line holds a particle with the given DeltaN,
// after a good one, read by the validation pass or, without it, when the
// first history's delivery reads it ahead. A negative DeltaN moved the
// history count back (DeltaN 1, -1, 1: three particles run, N = 1 reported,
// three times the dose per history; -5 gave N = 0 and a dose of 0): it stops
// the run with the line's number. 0 (the same history) is delivered; a
// fraction or a value beyond 32 bits is not an integer the reader takes.
TEST_F(PsfSourceTest, TextNegativeDeltaNIsRefused) {
  const std::string message = "PSFinisrc:ERROR: negative incremental history no. DeltaN found at line:\n 4\n";
  const std::string unreadable = "getpar:ERROR: invalid or missing datum in PSF line:\n4\n";
  const struct {
    std::string deltaN;
    std::string message;  // empty: delivered
  } cases[] = {
      {"1", ""}, {"0", ""}, {"-1", message}, {"-5", message}, {"-2147483648", message},
      {"1.5", unreadable}, {"4294967295", unreadable},
  };
  for (const auto& c : cases) {
    for (int validate : {1, 0}) {
      SCOPED_TRACE("DeltaN " + c.deltaN + (validate == 1 ? ", validated" : ", at delivery"));
      write_file(dir / "f.dat", kTop2008 + line2008(2, 1e6, 0, 0, -20, 0, 0, 1, 1, 1) +
                                    "2 1.0e6 0 0 -20 0 0 1 1 " + c.deltaN + " 1 0 0 0 0\n");
      const FirstHistory h = first_history(section(0, "f.dat", "1", "0 0 0", "0 0 0", validate));
      EXPECT_EQ(h.rc, c.message.empty() ? 0 : 1) << h.text;
      if (!c.message.empty()) {
        EXPECT_NE(h.text.find(c.message), std::string::npos) << h.text;
        EXPECT_EQ(h.pushed, validate == 1 ? 0 : 1);
      }
    }
  }
}

// ---- IAEA pairs -------------------------------------------------------------

struct IaeaRecord {
  int type;  // 1 photon, 2 electron, 3 positron, 4 neutron
  float E;   // MeV
  float x, y, z, u, v;
  float weight;
  int mark;            // > 0 starts a history
  int deltaN = 0;      // extra long of kind 1 (tally-style files)
  int ilb5 = 0;        // extra long of kind 3 (tally-style files)
};

// Writes `base`.IAEAheader/.IAEAphsp with the library. Tally style: six
// extra longs DeltaN, ILB(1..5) of kinds 1, 0, 0, 0, 0, 3, as this system's
// phase-space tally writes them. Constants: (index, value) pairs.
void write_iaea(const std::string& base, bool tally_style, std::int64_t orig,
                const std::vector<IaeaRecord>& recs,
                const std::vector<std::pair<int, float>>& constants = {}) {
  phasespace::phsp_source_table t;
  std::ostringstream sink;
  t.out = &sink;
  t.err = &sink;
  int id = -1, result = 0;
  phasespace::phsp_open_source(t, id, base, phasespace::PHSP_WRITE, result);
  ASSERT_EQ(result, 1000) << sink.str();
  if (tally_style) {
    phasespace::phsp_set_extra_counts(t, id, 0, 6);
    int k1 = 1, k3 = 3;
    phasespace::phsp_set_extralong_kind(t, id, 0, k1);
    phasespace::phsp_set_extralong_kind(t, id, 5, k3);
  } else {
    phasespace::phsp_set_extra_counts(t, id, 0, 0);
  }
  for (auto [index, value] : constants) phasespace::phsp_set_constant(t, id, index, value);
  for (const IaeaRecord& r : recs) {
    phasespace::extra_floats ef{};
    phasespace::extra_longs el{};
    el[0] = r.deltaN;
    el[5] = r.ilb5;
    int mark = r.mark;
    const float w2 = 1.0f - r.u * r.u - r.v * r.v;
    ASSERT_TRUE(phasespace::phsp_write_next(t, id, mark, static_cast<std::int16_t>(r.type), r.E, r.weight,
                                            r.x, r.y, r.z, r.u, r.v, w2 > 0.0f ? std::sqrt(w2) : 0.0f, ef, el)
                    .ok())
        << sink.str();
    ASSERT_GE(mark, 0) << sink.str();
  }
  std::int64_t n = orig;
  phasespace::phsp_set_orig_histories(t, id, n);
  EXPECT_TRUE(phasespace::phsp_close_source(t, id, result).ok());
  ASSERT_EQ(result, 1) << sink.str();
}

// Photon 6 MeV (DeltaN 2), electron 1.5 MeV (same history), positron 5.5 MeV.
const std::vector<IaeaRecord> kTallyRecords = {
    {1, 6.0f, 0, 0, -20, 0, 0, 1.0f, 1, 2, 4},
    {2, 1.5f, 0, 0, -20, 0, 0, 0.5f, 0, 0, 5},
    {3, 5.5f, 0, 0, -20, 0, 0, 1.0f, 1, 1, 6},
};

TEST_F(PsfSourceTest, IaeaWithIncrementalHistoryNumbers) {
  write_iaea((dir / "tally").string(), true, 3, kTallyRecords);
  begin(section(1, "tally", "1", "0 0 0", "0 0 0", 1));
  const double emax = init_source();
  const std::string o = out();
  EXPECT_NE(o.find("PSF format: IAEA, in binary.\n"), std::string::npos);
  EXPECT_NE(o.find("Initializing PSF in IAEA format.\n"
                   "  PSF does not contain constant variables.\n"
                   "  No. of extra integers stored: 6\n"
                   "  No. of extra reals stored: 0\n"
                   "  PSF contains incremental history number.\n"
                   "  PSF contains user-defined int variable.\n"
                   "  PSF contains user-defined int variable.\n"
                   "  PSF contains user-defined int variable.\n"
                   "  PSF contains user-defined int variable.\n"
                   "  PSF contains MERIDANTs variable ILB(5).\n"
                   "Starting PSF validation...\n"),
            std::string::npos)
      << o;
  // The library's own size line arrives in order through channel 6.
  EXPECT_NE(o.find("Starting PSF validation...\n phsp size = "), std::string::npos) << o;
  EXPECT_NE(o.find("Validation of PSF in IAEA format finished.\n"
                   "PSF statistics:\n"
                   "  No. electrons:\n   1\n"
                   "  No. photons:\n   1\n"
                   "  No. positrons:\n   1\n"
                   "  No. particles, total:\n   3\n"
                   "  No. particles declared in header:\n   3\n"
                   "  No. primary histories declared in header:\n   3\n"
                   // 5.5 MeV + 2 mc^2 exceeds the library's 6 MeV.
                   "IAEAiniread:WARNING: Max energy reported by IAEA routines is less than max value in PSF.\n"
                   "  Emax_IAEA : Emax_PSF (eV):\n"
                   "  6.00000E+06  6.52200E+06\n"
                   "  Taking Emax directly from PSF and continuing.\n"
                   "Maximum energy in PSF (eV):\n"
                   "  6.52200E+06\n"
                   "IAEAiniread: Initialization finished.\n"
                   ">>>> PSF source initialization finished >>>>\n"),
            std::string::npos)
      << o;
  EXPECT_DOUBLE_EQ(emax, 5.5e6 + 1021997.836);
  EXPECT_TRUE(v->psfs.increments_known);

  next_history();
  EXPECT_EQ(v->N, 2.0);  // DeltaN 2
  const engine::SecondaryStack& s = v->stack;
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.KPAR[1], 2);
  EXPECT_EQ(s.E[1], 6.0e6);  // the 32-bit product 6.0 * 1e6
  EXPECT_EQ(s.ILB[1], (std::array<int, 6>{0, -1, 0, 0, 0, 4}));
  EXPECT_EQ(s.KPAR[2], 1);
  EXPECT_EQ(s.WGHT[2], 0.5);
  EXPECT_EQ(s.ILB[2], (std::array<int, 6>{0, -1, 0, 0, 0, 5}));
  v->run.requested_histories = 10.0;
  next_history();
  EXPECT_EQ(v->N, 3.0);
  EXPECT_EQ(s.KPAR[1], 3);
  EXPECT_EQ(v->run.requested_histories, 0.0);  // all three records delivered
  EXPECT_EQ(v->N, 3.0);                        // nint(ORIG_HISTORIES)

  // The final report closes the source.
  const int id = v->psfs.source_id;
  ASSERT_GE(id, 0);
  seams->PSFSreport(*v, true);
  EXPECT_FALSE(v->phsp.table.is_open(id));
  EXPECT_EQ(v->psfs.source_id, -1);
}

// Without the validation pass the header's maximum is the largest kinetic
// energy, which does not allow for a positron's annihilation in flight
// (photons of up to E + 2 mc^2): a pair whose most energetic particles are
// positrons stopped the run at the first such photon with "START. E out of
// range.". Where the header counts positrons, the maximum in use is
// max(header maximum, largest positron energy + 2 mc^2).
TEST_F(PsfSourceTest, IaeaUnvalidatedRaisesTheHeaderMaximumForItsPositrons) {
  const std::string raised = "Maximum energy in use (eV), with 2 mc^2 for the annihilation in flight of the "
                             "header's positrons";
  const struct {
    const char* what;
    float positron;  // MeV; 0: no positron
    double emax;
    std::string tail;  // the console from the header's maximum on
  } cases[] = {
      {"a positron 0.5 MeV below the photon", 5.5f, 5.5e6 + 1021997.836,
       "Maximum energy in PSF (eV):\n  6.00000E+06\n" + raised + " (up to 5.50000E+06 eV):\n  6.52200E+06\n"
       "IAEAiniread: Initialization finished.\n"},
      {"the positron the most energetic", 7.0f, 7.0e6 + 1021997.836,
       "Maximum energy in PSF (eV):\n  7.00000E+06\n" + raised + " (up to 7.00000E+06 eV):\n  8.02200E+06\n"
       "IAEAiniread: Initialization finished.\n"},
      {"a positron far below the photon", 2.0f, 6.0e6,
       "Maximum energy in PSF (eV):\n  6.00000E+06\nIAEAiniread: Initialization finished.\n"},
      {"no positron", 0.0f, 6.0e6,
       "Maximum energy in PSF (eV):\n  6.00000E+06\nIAEAiniread: Initialization finished.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IaeaRecord> recs(kTallyRecords.begin(), kTallyRecords.begin() + 2);
    if (c.positron > 0.0f) recs.push_back({3, c.positron, 0, 0, -20, 0, 0, 1.0f, 1, 1, 6});
    write_iaea((dir / "tally").string(), true, 3, recs);
    begin(section(1, "tally") + kGeometry);
    EXPECT_DOUBLE_EQ(init_source(), c.emax);
    EXPECT_NE(out().find("User opted not to pre-validate IAEA PSF.\n" + c.tail), std::string::npos) << out();
    // Every record is delivered.
    driver::geometry_section(*v);
    v->run.requested_histories = 10.0;
    int delivered = 0;
    while (v->run.requested_histories > 0.0) {
      next_history();
      delivered += v->stack.count;
    }
    EXPECT_EQ(delivered, static_cast<int>(recs.size()));
  }
}

TEST_F(PsfSourceTest, IaeaWithoutIncrementsFollowsOrigHistories) {
  // Constant position (1, 2, -20): four records in three histories of eight.
  const std::vector<IaeaRecord> recs = {
      {1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}, {2, 2.0f, 0, 0, 0, 0, 0, 1.0f, 0},
      {1, 3.0f, 0, 0, 0, 0, 0, 1.0f, 1}, {1, 4.0f, 0, 0, 0, 0, 0, 1.0f, 1}};
  write_iaea((dir / "plain").string(), false, 8, recs, {{0, 1.0f}, {1, 2.0f}, {2, -20.0f}});
  begin(section(1, "plain", "1", "0 0 0", "0 0 5"));
  init_source();
  EXPECT_NE(out().find("  Variables stored as a constant:\n"
                       "      x =  1.00000E+00 cm\n"
                       "      y =  2.00000E+00 cm\n"
                       "      z = -2.00000E+01 cm\n"
                       "  No. of extra integers stored: 0\n"),
            std::string::npos)
      << out();
  EXPECT_FALSE(v->psfs.increments_known);

  next_history();  // N = nint(8 * 1 / 4)
  EXPECT_EQ(v->N, 2.0);
  ASSERT_EQ(v->stack.count, 2);
  // Every particle at the constant position, then shifted.
  EXPECT_EQ(v->stack.X[2], 1.0);
  EXPECT_EQ(v->stack.Y[2], 2.0);
  EXPECT_EQ(v->stack.Z[2], -15.0);
  EXPECT_EQ(v->stack.ILB[2], (std::array<int, 6>{0, -1, 0, 0, 0, 0}));
  next_history();  // nint(8 * 3 / 4)
  EXPECT_EQ(v->N, 6.0);
  v->run.requested_histories = 10.0;
  next_history();  // the end: N := ORIG_HISTORIES
  EXPECT_EQ(v->N, 8.0);
  EXPECT_EQ(v->run.requested_histories, 0.0);
}

// Without the validation pass (which refuses such a file), a header that
// counts fewer histories than the file holds: at the end of the file the
// history count stays at the histories delivered, with one warning naming
// the file, before the exhaustion message.
TEST_F(PsfSourceTest, IaeaEndKeepsTheHistoriesDeliveredAboveTheHeaderCount) {
  const struct {
    const char* what;
    bool tally_style;
    std::int64_t orig;
    std::vector<IaeaRecord> recs;
    double N;  // at the end
  } cases[] = {
      // DeltaN 2 and 1: three histories, the header says two.
      {"incremental history numbers", true, 2, kTallyRecords, 3.0},
      // Without increments N is at least 1; the header says none.
      {"without increments", false, 0, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_iaea((dir / "short").string(), c.tally_style, c.orig, c.recs);
    begin(section(1, "short"));
    init_source();
    no_geometry();
    v->run.requested_histories = 10.0;
    while (v->run.requested_histories > 0.0) next_history();
    EXPECT_EQ(v->N, c.N);
    const std::string n = std::to_string(static_cast<int>(c.N));
    const std::string warning = "PSFsource:WARNING: the header of IAEA PSF short declares " +
                                std::to_string(c.orig) + " primary histories, fewer than the " + n +
                                " delivered; the history count stays at " + n + ".\n";
    EXPECT_TRUE(ends_with(out(), warning + "\nPSFsource: PSF exhausted, simulation stopped forcefully\n"))
        << out();
    EXPECT_EQ(out().find(warning), out().rfind(warning));
  }
}

// A restart from the dump of a run that used up its file: the dump counts
// every particle read, and the restart said only "not enough particles to
// initialize". It now says that the previous run read the whole file, and
// how many particles the file holds; for a text file and an IAEA pair.
TEST_F(PsfSourceTest, RestartFromARunThatUsedUpTheFileSaysSo) {
  write_file(dir / "three.psf", kTop2008 + line2008(2, 1.0e5, 0, 0, -20, 0, 0, 1, 1, 1) +
                                    "# a comment line\n" + line2008(2, 2.0e5, 0, 0, -20, 0, 0, 1, 1, 1) +
                                    line2008(2, 3.0e5, 0, 0, -20, 0, 0, 1, 1, 1));
  write_iaea((dir / "tally").string(), true, 3, kTallyRecords);
  const struct {
    int format;
    const char* name;
    std::string tail;
  } cases[] = {
      {0, "three.psf",
       "PSFinisrc:ERROR: the previous run read the whole PSF three.psf: it holds 3 particles, and the dump "
       "file counts them all read; none is left to continue with.\n"},
      {1, "tally",
       "IAEAiniread:ERROR: the previous run read the whole PSF tally.IAEAphsp: it holds 3 particles, and "
       "the dump file counts them all read; none is left to continue with.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first run delivers every history, then dumps.
    begin(section(c.format, c.name));
    no_geometry();
    init_source();
    v->run.requested_histories = 100.0;
    while (v->run.requested_histories > 0.0) next_history();
    v->dump.open = true;
    v->run.dump_channel = 1;
    seams->PSFSreport(*v, true);
    driver::write_unit_blocks(*v);
    platform::BinWriter w;
    w.i64(3);  // every particle read
    w.i64(c.format == 0 ? 6 : 3);
    ASSERT_EQ(v->dump.data.data(), w.data());
    ASSERT_TRUE(w.write_file_atomic((dir / "restart.bin").string()).ok());
    const double N = v->N;

    // The restart from that dump.
    begin(section(c.format, c.name));
    ASSERT_TRUE(v->restart.data.open((dir / "restart.bin").string()));
    v->run.restart_channel = 30;
    const int rc = guarded([&](driver::Vorlane& r) {
      bool active = false;
      double emax = 0.0;
      driver::PSFinisrc(r.in, r.psfs, r.phsp, driver::restart_block(r.restart, r.run), N, active, emax);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(ends_with(out(), c.tail)) << out();
  }
  // A file that holds fewer particles than the dump counts is not the file
  // the dump's run used up: the message stays.
  platform::BinWriter w;
  w.i64(4);
  w.i64(7);
  ASSERT_TRUE(w.write_file_atomic((dir / "restart.bin").string()).ok());
  begin(section(0, "three.psf"));
  ASSERT_TRUE(v->restart.data.open((dir / "restart.bin").string()));
  v->run.restart_channel = 30;
  EXPECT_EQ(guarded([&](driver::Vorlane& r) {
              bool active = false;
              double emax = 0.0;
              driver::PSFinisrc(r.in, r.psfs, r.phsp, driver::restart_block(r.restart, r.run), 3.0, active,
                                emax);
            }),
            1);
  EXPECT_TRUE(ends_with(out(), "PSFinisrc:ERROR: PSF end-of-file  reached, not enough particles to initialize.\n"))
      << out();
}

TEST_F(PsfSourceTest, IaeaRestartSkipsRecords) {
  write_iaea((dir / "tally").string(), true, 3, kTallyRecords);
  begin(section(1, "tally"));
  platform::BinWriter w;
  w.i64(2);
  w.i64(2);
  ASSERT_TRUE(w.write_file_atomic((dir / "restart.bin").string()).ok());
  ASSERT_TRUE(v->restart.data.open((dir / "restart.bin").string()));
  v->run.restart_channel = 30;
  init_source(2.0);
  EXPECT_NE(out().find("Restarting simulation from dump file; no. of particles already read in "
                       "previous simulation:\n 2\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(v->psfs.pending.KPAR, 3);
  EXPECT_EQ(v->psfs.particles_read, 3);
}

TEST_F(PsfSourceTest, IaeaErrorMessages) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    bool tally_style;
    std::int64_t orig;
    std::vector<IaeaRecord> recs;
    std::vector<std::pair<int, float>> constants;
    int validate;
    int truncate_to;  // bytes kept of the record file; -1: all
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"neutron", false, 1, {{4, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 0, -1,
       "getparIAEA:ERROR: Invalid KPAR: 4 found at particle no.: 1\n"},
      {"no records", false, 1, {}, {}, 0, -1,
       "IAEAiniread:ERROR: PSF end-of-file reached, not enough particles to initialize.\n"},
      {"unreadable record", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 0, 0,
       "getparIAEA:ERROR: unable to read particle no.: 1 from err.IAEAphsp: end of file after 0 of 1 "
       "records (the file holds 0 bytes, records of 29 bytes)\n"},
      {"size check", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 1, 3,
       "IAEAiniread:ERROR: File size of err.IAEAphsp: 3 bytes\ninconsistent with header checksum.\n"
       "  header err.IAEAheader: CHECKSUM 29, RECORD_LENGTH 29 x PARTICLES 1 = 29\n"},
      {"energy", false, 1, {{1, 2000.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 1, -1,
       "IAEAiniread:ERROR: energy out of range found in particle no.: 1\n"},
      {"null direction", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {{3, 0.0f}, {4, 0.0f}, {5, 0.0f}}, 1, -1,
       "IAEAiniread:ERROR: null direction vector found in particle no.: 1\n"},
      // Without the validation pass the record read ahead is checked alike.
      {"energy, not validated", false, 1, {{1, 2000.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 0, -1,
       "IAEAiniread:ERROR: energy out of range found in particle no.: 1\n"},
      {"positron energy with 2 mc^2, not validated", false, 1, {{3, 999.5f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 0, -1,
       "IAEAiniread:ERROR: energy out of range found in particle no.: 1\n"},
      {"null direction, not validated", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}},
       {{3, 0.0f}, {4, 0.0f}, {5, 0.0f}}, 0, -1,
       "IAEAiniread:ERROR: null direction vector found in particle no.: 1\n"},
      // Values that are not finite, refused in the validation pass (1) and
      // when read ahead without it (0) alike.
      {"position not a number", false, 1, {{1, 1.0f, kNaN, 0, 0, 0, 0, 1.0f, 1}}, {}, 1, -1,
       "IAEAiniread:ERROR: invalid position found in particle no.: 1\n"},
      {"position infinite, not validated", false, 1, {{1, 1.0f, 0, 0, -kInf, 0, 0, 1.0f, 1}}, {}, 0, -1,
       "IAEAiniread:ERROR: invalid position found in particle no.: 1\n"},
      {"weight not a number, not validated", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, kNaN, 1}}, {}, 0, -1,
       "IAEAiniread:ERROR: invalid weight (negative, above 1.0E+30 or not a number) found in particle no.: 1\n"},
      {"weight infinite", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, kInf, 1}}, {}, 1, -1,
       "IAEAiniread:ERROR: invalid weight (negative, above 1.0E+30 or not a number) found in particle no.: 1\n"},
      {"direction infinite (constant w)", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {{5, kInf}}, 1, -1,
       "IAEAiniread:ERROR: invalid direction vector found in particle no.: 1\n"},
      {"direction not a number, not validated", false, 1, {{1, 1.0f, 0, 0, 0, kNaN, 0, 1.0f, 1}}, {}, 0, -1,
       "IAEAiniread:ERROR: invalid direction vector found in particle no.: 1\n"},
      {"histories", false, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}, {1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}}, {}, 1, -1,
       "IAEAiniread:ERROR: No. of histories inferred from PSF is greater than that stated in header file.\n"},
      {"inconsistency", true, 1, {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1, 0, 0}}, {}, 0, -1,
       "IAEAiniread:ERROR: Inconsistency found in PSF incremental history no.\n"
       "  Current particle no.:\n 1\n"
       "  Current history no. N according to sum(DeltaN) and last N simulated according to dump file:\n"
       " 0" + std::string(17, ' ') + "0.\n"
       "  (the former should be larger than the latter)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = (dir / "err").string();
    write_iaea(base, c.tally_style, c.orig, c.recs, c.constants);
    if (c.truncate_to >= 0) std::filesystem::resize_file(base + ".IAEAphsp", c.truncate_to);
    const std::string got = failure(section(1, "err", "1", "0 0 0", "0 0 0", c.validate));
    EXPECT_TRUE(ends_with(got, c.tail)) << got;
  }
  // A missing pair: the library names the file and the system's reason.
  const std::string got = failure(section(1, "nothing-here"));
  EXPECT_NE(got.find(" ERROR OPENING FILE nothing-here.IAEAheader (mode rb): No such file or directory"),
            std::string::npos)
      << got;
  EXPECT_TRUE(ends_with(got, "IAEAiniread:ERROR: unable to open PSF.\n")) << got;
}

// An IAEA pair read without the validation pass whose second record holds
// the energy a byte-swapped file gives (2e38 MeV, infinite in eV): the run
// stops when that record is read ahead, with the validation's message.
TEST_F(PsfSourceTest, UnvalidatedIaeaStopsAtAnInvalidRecordWhenReadAhead) {
  write_iaea((dir / "swapped").string(), false, 2,
             {{1, 1.0f, 0, 0, 0, 0, 0, 1.0f, 1}, {1, 2.0e38f, 0, 0, 0, 0, 0, 1.0f, 1}});
  const FirstHistory h = first_history(section(1, "swapped"));
  EXPECT_EQ(h.rc, 1);
  EXPECT_EQ(h.pushed, 1);
  EXPECT_TRUE(ends_with(h.text, "IAEAiniread:ERROR: energy out of range found in particle no.: 2\n")) << h.text;
}

// The second record of an IAEA pair holds the weight or the direction of
// the case: refused by the validation pass and, without it, when read ahead
// at the first history's delivery, with the record's number. Weights as for
// text files (the 32-bit weights either side of the bound); u^2 + v^2 above
// 1 by rounding is renormalised, beyond 1e-5 the record is damaged (u = 2
// was read as the direction (1, 0, 0) and the run went on).
TEST_F(PsfSourceTest, IaeaWeightsOutsideTheirRangeAndDamagedDirectionsAreRefused) {
  const std::string weight = "IAEAiniread:ERROR: invalid weight (negative, above 1.0E+30 or not a number) "
                             "found in particle no.: 2\n";
  const std::string direction = "IAEAiniread:ERROR: invalid direction vector found in particle no.: 2\n";
  const struct {
    const char* what;
    float weight, u, v;
    std::string message;  // empty: delivered
  } cases[] = {
      {"weight 0", 0.0f, 0.0f, 0.0f, ""},
      {"weight -1", -1.0f, 0.0f, 0.0f, weight},
      {"weight slightly negative", -1e-30f, 0.0f, 0.0f, weight},
      {"largest 32-bit weight not above the bound", std::nextafter(1e30f, 0.0f), 0.0f, 0.0f, ""},
      {"1e30 in 32 bits, just above the bound", 1e30f, 0.0f, 0.0f, weight},
      {"weight 3e38", 3e38f, 0.0f, 0.0f, weight},
      {"u^2 + v^2 above 1 by rounding", 1.0f, 0.6000001f, 0.8000001f, ""},
      {"u^2 + v^2 = 1.0121", 1.0f, 0.8f, 0.61f, direction},
      {"u = 2", 1.0f, 2.0f, 0.0f, direction},
  };
  for (const auto& c : cases) {
    for (int validate : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (validate == 1 ? ", validated" : ", at delivery"));
      write_iaea((dir / "pair").string(), false, 2,
                 {{1, 1.0f, 0, 0, -20, 0, 0, 1.0f, 1}, {1, 1.0f, 0, 0, -20, c.u, c.v, c.weight, 1}});
      const FirstHistory h = first_history(section(1, "pair", "1", "0 0 0", "0 0 0", validate));
      EXPECT_EQ(h.rc, c.message.empty() ? 0 : 1) << h.text;
      if (!c.message.empty()) {
        EXPECT_TRUE(ends_with(h.text, c.message)) << h.text;
        EXPECT_EQ(h.pushed, validate == 1 ? 0 : 1);
      }
    }
  }
}

// A tally-style pair whose second record carries the given incremental
// history number, read by the validation pass or when read ahead at the
// first history's delivery. A negative one stops the run with the record's
// number (it was reported as a failed read for -1, as the end of the file
// for -2, as an undefined error below); 0 is the same history.
TEST_F(PsfSourceTest, IaeaNegativeIncrementalHistoryNumberIsRefused) {
  const std::string message = "IAEAiniread:ERROR: negative incremental history no. found in particle no.: 2\n";
  const struct {
    int increment;
    int mark;  // the record's own new-history flag
    bool ok;
  } cases[] = {{1, 1, true}, {0, 0, true}, {-1, 1, false}, {-2, 0, false}, {-5, 1, false},
               {std::numeric_limits<int>::min(), 1, false}};
  for (const auto& c : cases) {
    for (int validate : {1, 0}) {
      SCOPED_TRACE(std::to_string(c.increment) + (validate == 1 ? ", validated" : ", at delivery"));
      write_iaea((dir / "pair").string(), true, 3,
                 {{1, 1.0f, 0, 0, -20, 0, 0, 1.0f, 1, 1, 0}, {1, 1.0f, 0, 0, -20, 0, 0, 1.0f, c.mark, c.increment, 0}});
      const FirstHistory h = first_history(section(1, "pair", "1", "0 0 0", "0 0 0", validate));
      EXPECT_EQ(h.rc, c.ok ? 0 : 1) << h.text;
      if (!c.ok) {
        EXPECT_TRUE(ends_with(h.text, message)) << h.text;
        EXPECT_EQ(h.pushed, validate == 1 ? 0 : 1);
      }
    }
  }
}

// A history with more particles than the secondary stack holds (NMS =
// 100000, split copies counted): the source pushed them all and the full
// stack dropped particles of the history, lowest energies first, told only
// as drops. The run stops at the first particle that does not fit, naming
// the file, the history's first particle and that one. An IAEA pair whose
// records carry no new-history mark (no incremental history numbers, no
// negative energy) is delivered as one history: the message says so. Small
// files split into many copies fill the stack; a pair of NMS + 1 records
// does without a split.
TEST_F(PsfSourceTest, HistoriesThatDoNotFitTheSecondaryStackStopTheRun) {
  const std::string no_marks =
      "  The PSF holds no incremental history numbers, and no record after the first, up to no. ";
  const struct {
    const char* what;
    int format;
    std::string split;
    int records;       // IAEA: records without new-history marks
    std::string tail;  // empty: delivered
  } cases[] = {
      {"text, two particles of 50001 copies", 0, "50001", 0,
       "PSFsource:ERROR: the history that starts at particle no. 1 of PSF one.psf does not fit the "
       "secondary stack: its particle no. 2 (line 4), split into 50001 copies, would put more than NMS = "
       "100000 particles on it.\n"},
      {"text, two particles of 50000 copies", 0, "50000", 0, ""},
      {"IAEA without marks, 50001 copies", 1, "50001", 2,
       "PSFsource:ERROR: the history that starts at particle no. 1 of PSF plain.IAEAphsp does not fit the "
       "secondary stack: its particle no. 2, split into 50001 copies, would put more than NMS = 100000 "
       "particles on it.\n" +
           no_marks + "2, marks a new history (by a negative energy): all its records so far form one history.\n"},
      {"IAEA without marks, NMS + 1 records", 1, "1", 100001,
       "PSFsource:ERROR: the history that starts at particle no. 1 of PSF plain.IAEAphsp does not fit the "
       "secondary stack: its particle no. 100001 would put more than NMS = 100000 particles on it.\n" +
           no_marks + "100001, marks a new history (by a negative energy): all its records so far form one "
           "history.\n"},
      {"IAEA without marks, NMS records", 1, "1", 100000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.format == 0) {
      // One history of two particles, then one of one.
      write_file(dir / "one.psf", kTop2008 + line2008(2, 1.0e6, 0, 0, -20, 0, 0, 1, 1, 1) +
                                      line2008(1, 2.0e6, 0, 0, -20, 0, 0, 1, 1, 0) +
                                      line2008(2, 3.0e6, 0, 0, -20, 0, 0, 1, 1, 1));
    } else {
      write_iaea((dir / "plain").string(), false, 1,
                 std::vector<IaeaRecord>(static_cast<std::size_t>(c.records),
                                         IaeaRecord{1, 1.0f, 0, 0, -20, 0, 0, 1.0f, 0}));
    }
    begin(section(c.format, c.format == 0 ? "one.psf" : "plain", c.split));
    int most = 0;  // the most particles a history put on the stack
    const int rc =
        deliver_every_history([&most](driver::Vorlane& r) { most = std::max(most, r.stack.count); });
    EXPECT_EQ(rc, c.tail.empty() ? 0 : 1) << out();
    EXPECT_EQ(v->stack.dropped, 0);
    if (c.tail.empty()) {
      EXPECT_EQ(most, c.format == 0 ? 100000 : c.records);
    } else {
      EXPECT_TRUE(ends_with(out(), c.tail)) << out().substr(out().size() > 2000 ? out().size() - 2000 : 0);
    }
  }
}

// Replaces the value line of block `key` in the header `base`.IAEAheader.
void set_header_value(const std::string& base, const std::string& key, const std::string& value) {
  const std::string path = base + ".IAEAheader";
  std::string h = driver_test::read_file(path);
  const std::string block = "$" + key + ":\n";
  const std::size_t at = h.find(block);
  ASSERT_NE(at, std::string::npos) << key;
  const std::size_t from = at + block.size();
  h.replace(from, h.find('\n', from) - from, value);
  write_file(path, h);
}

// Record files that do not hold what the header declares (ten records of
// 29 bytes written, 290 bytes), read with and without the validation pass.
// Each message names the file and the reason: where the record file ends,
// and the sizes that the header's CHECKSUM, RECORD_LENGTH and PARTICLES
// imply. A header whose CHECKSUM is not RECORD_LENGTH x PARTICLES is
// refused by the pass: claiming 5 records with CHECKSUM 290 it passed the
// size check and dropped five records without a word; claiming 20, it
// failed at record 11 as an unreadable particle.
TEST_F(PsfSourceTest, IaeaRecordFilesThatDoNotMatchTheHeaderNameTheFileAndTheReason) {
  const std::string checksum = "IAEAiniread:ERROR: Header checksum inconsistent with record length x particles.\n";
  const struct {
    const char* what;
    int truncate_to;  // bytes kept of the record file; -1: all
    std::string particles, checksum_value, byte_order;  // header values; empty: as written
    int validate;
    std::string tail;  // empty: runs
  } cases[] = {
      {"cut inside record 6", 160, "", "", "", 0,
       "getparIAEA:ERROR: unable to read particle no.: 6 from short.IAEAphsp: end of file after 5 of 10 "
       "records (the file holds 160 bytes, records of 29 bytes)\n"},
      {"cut inside record 6, validated", 160, "", "", "", 1,
       "IAEAiniread:ERROR: File size of short.IAEAphsp: 160 bytes\ninconsistent with header checksum.\n"
       "  header short.IAEAheader: CHECKSUM 290, RECORD_LENGTH 29 x PARTICLES 10 = 290\n"},
      {"header claims 20", -1, "20", "", "", 0,
       "getparIAEA:ERROR: unable to read particle no.: 11 from short.IAEAphsp: end of file after 10 of 20 "
       "records (the file holds 290 bytes, records of 29 bytes)\n"},
      {"header claims 20, validated", -1, "20", "", "", 1,
       checksum + "  header short.IAEAheader: CHECKSUM 290, RECORD_LENGTH 29 x PARTICLES 20 = 580\n"},
      {"header claims 20 with its checksum, validated", -1, "20", "580", "", 1,
       "IAEAiniread:ERROR: File size of short.IAEAphsp: 290 bytes\ninconsistent with header checksum.\n"
       "  header short.IAEAheader: CHECKSUM 580, RECORD_LENGTH 29 x PARTICLES 20 = 580\n"},
      {"header claims 5, validated", -1, "5", "", "", 1,
       checksum + "  header short.IAEAheader: CHECKSUM 290, RECORD_LENGTH 29 x PARTICLES 5 = 145\n"},
      {"header claims 5 with its checksum, validated", -1, "5", "145", "", 1,
       "IAEAiniread:ERROR: File size of short.IAEAphsp: 290 bytes\ninconsistent with header checksum.\n"
       "  header short.IAEAheader: CHECKSUM 145, RECORD_LENGTH 29 x PARTICLES 5 = 145\n"},
      {"size and byte order, validated", 160, "", "", "4321", 1,
       "IAEAiniread:ERROR: There is a file size and byte order mismatch.\n  short.IAEAphsp: 160 bytes\n"
       "  header short.IAEAheader: CHECKSUM 290, RECORD_LENGTH 29 x PARTICLES 10 = 290\n"},
      {"consistent, validated", -1, "", "", "", 1, ""},
  };
  std::vector<IaeaRecord> recs(10, IaeaRecord{1, 1.0f, 0, 0, -20, 0, 0, 1.0f, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = (dir / "short").string();
    write_iaea(base, false, 10, recs);
    if (c.truncate_to >= 0) std::filesystem::resize_file(base + ".IAEAphsp", c.truncate_to);
    if (!c.particles.empty()) set_header_value(base, "PARTICLES", c.particles);
    if (!c.checksum_value.empty()) set_header_value(base, "CHECKSUM", c.checksum_value);
    if (!c.byte_order.empty()) set_header_value(base, "BYTE_ORDER", c.byte_order);
    begin(section(1, "short", "1", "0 0 0", "0 0 0", c.validate));
    const int rc = deliver_every_history();
    EXPECT_EQ(rc, c.tail.empty() ? 0 : 1) << out();
    if (!c.tail.empty()) {
      EXPECT_TRUE(ends_with(out(), c.tail)) << out();
    }
  }
}

// A pair whose header has no STATISTICAL_INFORMATION_PARTICLES block
// (optional in the format), as another producer wrote it (fixture
// other_producer: a 6 MeV photon, a 1.5 MeV electron, a 5.5 MeV positron),
// read without the validation pass. The header gives no maximum energy
// (it was taken as 0 and the physics set-up stopped with "EMAX = 0.0000E+00
// eV" and "The energy interval is too narrow."): the energy the input
// declares is used, else the records' largest as the validation pass takes
// it (the positron's 5.5 MeV + 2 mc^2), with a warning that names the
// header and the block. The validation pass keeps its own rule.
TEST_F(PsfSourceTest, IaeaHeaderWithoutParticleStatisticsTakesTheDeclaredOrTheRecordsEnergy) {
  for (const char* ext : {".IAEAheader", ".IAEAphsp"}) copy_fixture(std::string("other_producer") + ext);
  const std::string warning =
      "IAEAiniread:WARNING: header file other_producer.IAEAheader has no "
      "STATISTICAL_INFORMATION_PARTICLES block: no max energy reported by IAEA routines.\n";
  const double records_max = 5.5e6 + 1021997.836;  // the 32-bit 5.5 MeV times 1e6 is exact
  const struct {
    const char* what;
    int validate;
    std::string declared;  // the section's maximum-energy line
    double emax;
    std::string report;  // from the line after the pass or its refusal
  } cases[] = {
      // The header counts a positron, whose energy it does not give: the
      // declared maximum, which holds kinetic energies, is raised for its
      // annihilation in flight.
      {"declared in the input", 0, "7.0e6", 7.0e6 + 1021997.836,
       "User opted not to pre-validate IAEA PSF.\n" + warning +
           "  Taking Emax declared in input file and continuing.\n"
           "Max energy (eV) taken from input file:\n  7.00000E+06\n"
           "Maximum energy in use (eV), with 2 mc^2 for the annihilation in flight of the header's "
           "positrons:\n  8.02200E+06\n"
           "IAEAiniread: Initialization finished.\n"},
      {"none declared (text)", 0, "-", records_max,
       "User opted not to pre-validate IAEA PSF.\n" + warning +
           "  No Emax declared in input file: taking Emax from the records of other_producer.IAEAphsp "
           "and continuing.\n"
           "Maximum energy in PSF (eV):\n  6.52200E+06\n"
           "IAEAiniread: Initialization finished.\n"},
      {"none declared (0)", 0, "0", records_max,
       "User opted not to pre-validate IAEA PSF.\n" + warning +
           "  No Emax declared in input file: taking Emax from the records of other_producer.IAEAphsp "
           "and continuing.\n"
           "Maximum energy in PSF (eV):\n  6.52200E+06\n"
           "IAEAiniread: Initialization finished.\n"},
      {"validated", 1, "7.0e6", records_max,
       "  No. primary histories declared in header:\n   2\n"
       "IAEAiniread:WARNING: Max energy reported by IAEA routines is less than max value in PSF.\n"
       "  Emax_IAEA : Emax_PSF (eV):\n  0.00000E+00  6.52200E+06\n"
       "  Taking Emax directly from PSF and continuing.\n"
       "Maximum energy in PSF (eV):\n  6.52200E+06\n"
       "IAEAiniread: Initialization finished.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    begin(section(1, "other_producer", "1", "0 0 0", "0 0 0", c.validate, c.declared));
    EXPECT_EQ(init_source(), c.emax);
    EXPECT_NE(out().find(c.report), std::string::npos) << out();
    EXPECT_EQ(out().find(warning), out().rfind(warning));
    // The records read for the energy are read again for delivery.
    EXPECT_EQ(v->psfs.particles_read, 1);
    EXPECT_EQ(v->psfs.pending.E, 6.0e6);
  }

  // A block that is there but gives no energy above 0 is named as such.
  const std::filesystem::path header = dir / "other_producer.IAEAheader";
  write_file(header, driver_test::read_file(header) +
                         "$STATISTICAL_INFORMATION_PARTICLES:\n"
                         "  1  1  1  0  0  0  PHOTONS\n  0.5  0.5  0.5  0  0  0  ELECTRONS\n"
                         "  1  1  1  0  0  0  POSITRONS\n");
  begin(section(1, "other_producer"));
  EXPECT_EQ(init_source(), 7.0e6 + 1021997.836);
  EXPECT_NE(out().find("IAEAiniread:WARNING: STATISTICAL_INFORMATION_PARTICLES block of header file "
                       "other_producer.IAEAheader gives no max energy above 0.\n"
                       "  Taking Emax declared in input file and continuing.\n"),
            std::string::npos)
      << out();
  std::filesystem::copy_file(std::filesystem::path(VORLANE_TEST_DATA) / "driver" / "psf" / "other_producer.IAEAheader",
                             header, std::filesystem::copy_options::overwrite_existing);

  // The whole program on such a pair: the physics set-up takes the declared
  // energy with 2 mc^2 for the positron, and the run delivers the pair's
  // two histories.
  start(example_with_psf_source(section(1, "other_producer")));
  EXPECT_EQ(guarded([this](driver::Vorlane& r) { driver::vorlane_main(r, *seams); }), 0) << out();
  EXPECT_EQ(v->source_emax, 7.0e6 + 1021997.836);
  EXPECT_NE(out().find(warning + "  Taking Emax declared in input file and continuing.\n"), std::string::npos)
      << out();
  EXPECT_NE(out().find("No. of histories simulated:\n                 2.\n"), std::string::npos) << out();
}

// Without the validation pass (whose size check refuses such a pair), a
// record file that holds more whole records than its header counts: ten
// records of 29 bytes, the header counting five (PARTICLES 433 beside 866
// records gave half the particles and half of every dose per history
// without a word). The pair stays usable as its header says, as a run
// killed between two header updates leaves it, with a warning that gives
// both counts and both files. Counts that agree, and a record cut short
// after the counted ones, add nothing.
TEST_F(PsfSourceTest, IaeaRecordFileHoldingMoreRecordsThanItsHeaderCountsIsWarnedOf) {
  const std::string warning =
      "IAEAiniread:WARNING: header file more.IAEAheader counts 5 particles, its record file "
      "more.IAEAphsp holds 10 records.\n"
      "  Reading the 5 particles the header counts and continuing.\n";
  const struct {
    const char* what;
    std::string particles, checksum;  // header values; empty: as written (10, 290)
    int extra_bytes;                   // appended to the record file
    int delivered;
    bool warned;
  } cases[] = {
      {"five of ten counted", "5", "145", 0, 5, true},
      {"counts agree", "", "", 0, 10, false},
      {"a record cut short after the ten counted", "", "", 7, 10, false},
  };
  std::vector<IaeaRecord> recs(10, IaeaRecord{1, 1.0f, 0, 0, -20, 0, 0, 1.0f, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = (dir / "more").string();
    write_iaea(base, false, 10, recs);
    if (!c.particles.empty()) set_header_value(base, "PARTICLES", c.particles);
    if (!c.checksum.empty()) set_header_value(base, "CHECKSUM", c.checksum);
    if (c.extra_bytes > 0) {
      std::filesystem::resize_file(base + ".IAEAphsp", 290 + c.extra_bytes);
    }
    begin(section(1, "more"));
    init_source();
    EXPECT_EQ(out().find("User opted not to pre-validate IAEA PSF.\n" + warning + "Maximum energy in PSF (eV):\n") !=
                  std::string::npos,
              c.warned)
        << out();
    EXPECT_EQ(out().find("WARNING") != std::string::npos, c.warned) << out();
    no_geometry();
    v->run.requested_histories = 100.0;
    int delivered = 0;
    while (v->run.requested_histories > 0.0) {
      next_history();
      delivered += v->stack.count;
    }
    EXPECT_EQ(delivered, c.delivered);
  }
}

// An IAEA header or record file that cannot be opened: a folder in its
// place (it opened, then gave "Mandatory keyword FILE_TYPE is not defined"
// for the header, "size unknown" or a read error for the records), a file
// that is missing or one that may not be read. The library's line names
// the file and the system's reason, and the source stops, with and without
// the validation pass.
TEST_F(PsfSourceTest, IaeaFilesThatCannotBeOpenedNameTheFileAndTheReason) {
  namespace fs = std::filesystem;
  const std::vector<IaeaRecord> one = {{1, 1.0f, 0, 0, -20, 0, 0, 1.0f, 1}};
  const struct {
    const char* what;
    const char* file;  // the file of the pair put in the state of the case
    int make;          // 0 a folder, 1 missing, 2 not readable
    const char* reason;
  } cases[] = {
      {"header is a folder", "pair.IAEAheader", 0, "Is a directory"},
      {"record file is a folder", "pair.IAEAphsp", 0, "Is a directory"},
      {"header missing", "pair.IAEAheader", 1, "No such file or directory"},
      {"record file missing", "pair.IAEAphsp", 1, "No such file or directory"},
      {"header not readable", "pair.IAEAheader", 2, "Permission denied"},
      {"record file not readable", "pair.IAEAphsp", 2, "Permission denied"},
  };
  for (const auto& c : cases) {
    // Permissions do not hold for the superuser.
    if (c.make == 2 && geteuid() == 0) continue;
    for (int validate : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (validate == 1 ? ", validated" : ""));
      fs::remove_all(dir / "pair.IAEAheader");
      fs::remove_all(dir / "pair.IAEAphsp");
      write_iaea((dir / "pair").string(), false, 1, one);
      const fs::path file = dir / c.file;
      if (c.make == 0) {
        fs::remove(file);
        fs::create_directory(file);
      } else if (c.make == 1) {
        fs::remove(file);
      } else {
        fs::permissions(file, fs::perms::none);
      }
      const std::string got = failure(section(1, "pair", "1", "0 0 0", "0 0 0", validate));
      EXPECT_TRUE(ends_with(got, "Initializing PSF in IAEA format.\n\n ERROR OPENING FILE " + std::string(c.file) +
                                     " (mode rb): " + c.reason + "\nIAEAiniread:ERROR: unable to open PSF.\n"))
          << got;
    }
  }
}

TEST_F(PsfSourceTest, IaeaNameWithBackslashes) {
  std::filesystem::create_directory(dir / "sub");
  write_iaea((dir / "sub" / "tally").string(), true, 3, kTallyRecords);
  begin(section(1, "sub\\tally"));
  init_source();
  EXPECT_EQ(v->psfs.pending.KPAR, 2);
}

}  // namespace
