// The phase-space-file tally: section reader echoes and errors, the
// particles written at pop and crossing (text file byte for byte, IAEA
// records read back through the library), the closing particle, the report
// file, the dump block and the restart.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tallies/psftally.h"
#include "driver/vorlane.h"
#include "driver_support.h"
#include "phasespace/source_table.h"
#include "physics_cache.h"

namespace {

using driver_test::read_file;
using driver_test::write_file;

const std::string kFixtures = std::string(VORLANE_TEST_DATA) + "/driver/psftally/";
const std::string kHeader = "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]";
const std::string kSep(60, '>');

std::string pad80(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

// The section with the given value lines (each becomes one input line).
std::string section(const std::vector<std::string>& lines) {
  std::string s = "# tally of the particles entering the detector\n" + kHeader + "\n";
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::string on_section(int format, int material, const std::string& file) {
  return section({"ON                       Tally switch", std::to_string(format) + "   format",
                  std::to_string(material) + "   detection material", file + "   file name",
                  "[END OF PSF SECTION]"});
}

using M = driver::TallyMode;

using driver_test::set_particle;

struct PsfTallyTest : driver_test::RunFixture {
  std::ostringstream lib_out, lib_err;
  // The whole initialisations of a test load the example's material once.
  driver_test::PhysicsCache physics;

  // The materials the physics section of the tests' runs defines.
  static constexpr int kDefined = 3;

  // A fresh run on `input`, material 2 (and 1) absorbing everything below
  // 1e7 eV; a restart when `restart` holds the tally's block.
  void begin(const std::string& input, const std::vector<std::int64_t>* restart = nullptr) {
    start(input);
    for (int k = 1; k <= 3; ++k) {
      v->mat.EABS[k][1] = 1.0e7;
      v->mat.EABS[k][2] = 1.0e7;
    }
    if (restart) {
      platform::BinWriter w;
      for (std::int64_t x : *restart) w.i64(x);
      v->restart.data = platform::BinReader(w.data());
      v->restart.name = "restart.dmp";
      v->run.restart_channel = 40;
    }
  }

  // Reads the section and opens the output, as init does once everything
  // else has been read; 1 when it stops. Not through guarded(): a program's
  // end closes every channel, and the tally's file must stay open.
  int init(double emax = 1.0e6, double N = 0.0) {
    try {
      driver::PSFinitally(v->in, v->psf_tally, v->phsp, v->mat, kDefined, driver::restart_block(v->restart, v->run),
                          N, emax);
      driver::PSFopen(v->psf_tally, v->phsp, *io);
    } catch (const platform::Stop&) {
      return 1;
    }
    return 0;
  }

  // The current particle: kind, energy, position, direction, weight, labels.
  void particle(int kpar, double e, std::array<double, 3> x, std::array<double, 3> u, double w,
                std::array<int, 6> ilb, int mat) {
    set_particle(v->p, kpar, e, x, u, w, ilb, mat);
  }

  void hook(int mode, double value) {
    driver::PSFscore(v->psf_tally, v->phsp, *io, v->p, mode, value);
  }

  // The runnable example's input with the tally on (material 1, water,
  // made to absorb everything), restarted from "run.dmp" when `restart`;
  // `edit` (what, by what) changes it further.
  static std::string example_with_tally(int format, const std::string& file, bool restart,
                                        const std::vector<std::pair<std::string, std::string>>& edits = {}) {
    driver_test::Edits all = {
        {"1    water.mat 1.0e5    1.0e4    1.0e5", "1    water.mat 1.0e7    1.0e7    1.0e7"},
        {kHeader + "\nOFF                      Tally switch (ON or OFF)\n[END OF PSF SECTION]\n",
         on_section(format, 1, file)}};
    if (restart) {
      all.push_back({"12345 54321             Random seeds", "-1 -1                   Random seeds"});
      all.push_back({" -                       Restart file", " run.dmp                 Restart file"});
    }
    all.insert(all.end(), edits.begin(), edits.end());
    return driver_test::example_with(all);
  }

  // The whole initialisation of `input`, as the program runs it; its exit
  // status.
  int whole_init(const std::string& input) {
    start(input);
    physics.serve(*seams);
    return guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); });
  }

  // The previous run's phase-space file: five particles of histories 2, 4,
  // 6, 7 and 9 (the text file as a run killed at once leaves it, the IAEA
  // pair closed by its final report). The files' contents, by name.
  std::vector<std::pair<std::string, std::string>> previous_file(int format, const std::string& name) {
    begin(on_section(format, 2, name));
    EXPECT_EQ(init(), 0) << out();
    for (int h : {2, 4, 6, 7, 9}) {
      hook(M::HISTSTART, h);
      particle(h % 3 == 0 ? 1 : 2, 1.0e5 * h, {0.5, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
      hook(M::POPPED, -1.0e5);
    }
    if (format == 1) seams->PSFreport(*v, true, 9.0, 1.0);
    io->flush_all();
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& f : format == 0 ? std::vector<std::string>{name}
                                            : std::vector<std::string>{name + ".IAEAheader", name + ".IAEAphsp"}) {
      files.emplace_back(f, read_file(f));
    }
    start("");  // the previous run's channels closed
    return files;
  }

  // ORIG_HISTORIES of the IAEA file pair `name`, read through a table of
  // its own; -1 when the pair cannot be opened.
  std::int64_t orig_histories(const std::string& name) {
    phasespace::phsp_source_table t;
    t.out = &lib_out;
    t.err = &lib_err;
    int id = -1, res = 0;
    phasespace::phsp_open_source(t, id, name, phasespace::PHSP_READ, res);
    if (res < 0) return -1;
    std::int64_t n = 0;
    phasespace::phsp_get_orig_histories(t, id, n);
    EXPECT_TRUE(phasespace::phsp_close_source(t, id, res).ok());
    return n;
  }
};


TEST_F(PsfTallyTest, SectionEchoesTextIaeaAndOff) {
  begin(on_section(0, 2, "out.psf"));
  ASSERT_EQ(init(), 0) << out();
  EXPECT_EQ(out(), "\n" + kSep + "\n" + kHeader +
                       "\nPSF format: standard Vorlane in ASCII.\nDetection material set to:\n 2\n"
                       "PSF filename:\n " + pad80("out.psf") +
                       "\nOpening PSF as unit:\n 7\n>>>> PSF tally initialization finished >>>>\n");
  EXPECT_TRUE(v->psf_tally.on);
  v->io.flush_all();
  EXPECT_EQ(read_file("out.psf"),
            "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
            "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n");

  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  EXPECT_NE(out().find("PSF format: IAEA, in binary.\nDetection material set to:\n 2\nPSF filename:\n " +
                       pad80("out") + "\n>>>> PSF tally initialization finished >>>>\n"),
            std::string::npos)
      << out();
  EXPECT_TRUE(std::filesystem::exists("out.IAEAheader"));

  // OFF: everything up to the end mark is skipped, nothing else is written.
  begin(section({"  OFF  tally off", "1", "99", "[SECTION CONFIG v.2012-06-02]",
                 "[END OF PSF SECTION]", "next"}));
  ASSERT_EQ(init(), 0) << out();
  EXPECT_EQ(out(), "\n" + kSep + "\n" + kHeader + "\n>>>> Tally Phase Space File is OFF >>>>\n");
  EXPECT_FALSE(v->psf_tally.on);
  EXPECT_EQ(v->io.read_record_or_stop(platform::kStdin), "next");
}

// A backslash in the file name is a slash, for both formats, as in every
// other file name of the programs: an IAEA tally named sub\out wrote
// "sub\out.IAEAheader" in the working folder.
TEST_F(PsfTallyTest, BackslashesInTheFileNameAreSlashes) {
  std::filesystem::create_directory("sub");
  begin(on_section(1, 2, "sub\\out"));
  ASSERT_EQ(init(), 0) << out();
  EXPECT_EQ(v->psf_tally.header_file, "sub/out.IAEAheader");
  EXPECT_EQ(v->psf_tally.file, "sub/out.IAEAphsp");
  EXPECT_TRUE(std::filesystem::exists("sub/out.IAEAheader"));
  EXPECT_TRUE(std::filesystem::exists("sub/out.IAEAphsp"));
  EXPECT_FALSE(std::filesystem::exists("sub\\out.IAEAheader"));
  EXPECT_FALSE(std::filesystem::exists("sub\\out.IAEAphsp"));

  begin(on_section(0, 2, "sub\\out.psf"));
  ASSERT_EQ(init(), 0) << out();
  EXPECT_TRUE(std::filesystem::exists("sub/out.psf"));
  EXPECT_FALSE(std::filesystem::exists("sub\\out.psf"));
}

TEST_F(PsfTallyTest, SectionErrorsStopWithTheirMessages) {
  const std::vector<std::int64_t> block{0, 0, 0, 0};
  struct Case {
    std::string name;
    std::string input;
    double emax;
    bool restart;
    std::string tail;  // the last lines on standard output
  };
  const std::string absorbent =
      "PSFinitally:ERROR: PSF detection material must be a perfect absorbent;increase absorption "
      "energies above the maximum source energy.\n";
  const std::vector<Case> cases = {
      {"header", "[SECTION TALLY VOXEL DOSE v.2009-06-15]\n", 1e6, false,
       "PSFinitally:ERROR: incorrect section header;\n  expecting to find: " + kHeader +
           "\n  found instead:     " + pad80("[SECTION TALLY VOXEL DOSE v.2009-06-15]") + "\n"},
      {"off without end mark", section({"OFF", "1"}), 1e6, false,
       "PSFinitally:ERROR: Unable to find End-Of-Section mark: [END OF PSF SECTION]\n"},
      {"switch word", section({"  On  comment"}), 1e6, false,
       "PSFinitally:ERROR: expecting to find ON or OFF\nfound instead:\n" + pad80("On") + "\n"},
      {"format", section({"ON", "2"}), 1e6, false,
       "PSFinitally:ERROR: PSF format must be 0 or 1.\n"},
      {"material 0", section({"ON", "0", "0"}), 1e6, false,
       "Detection material set to:\n 0\nPSFinitally:ERROR: detection material out of range: 1,50\n"},
      {"material 51", section({"ON", "0", "51"}), 1e6, false,
       " 51\nPSFinitally:ERROR: detection material out of range: 1,50\n"},
      {"not absorbent", section({"ON", "0", "2"}), 1.0e7 + 1.0, false, " 2\n" + absorbent},
      // A material the physics section does not define was called "not a
      // perfect absorbent" (its absorption energies are all 0).
      {"not defined", section({"ON", "0", "4"}), 1e6, false,
       " 4\nPSFinitally:ERROR: PSF detection material 4 is not defined: the physics section defines "
       "materials 1 to 3.\n"},
      {"append without file", on_section(0, 2, "missing.psf"), 1e6, true,
       "Opening PSF as unit:\n 7\nPSFinitally:ERROR: Could not append PSF; make sure the file exists "
       "and it is readable. missing.psf: No such file or directory\n"},
      {"end mark", section({"ON", "0", "2", "out.psf", "# end of section"}), 1e6, false,
       " PSFinitally:ERROR: End-Of-Section mark not found\n  expecting to find: "
       "[END OF PSF SECTION]\n  found instead:     " + pad80("# end of section") + "\n"},
      {"iaea open", on_section(1, 2, "no/such/folder/out"), 1e6, false,
       "IAEAiniwrite:ERROR: Unable to open PSF.\n"},
      {"iaea append", on_section(1, 2, "missing"), 1e6, true,
       "IAEAiniwrite:ERROR: Could not open PSF to append; make sure the file exists and it is "
       "accessible. missing.IAEAheader\n"},
  };
  for (const Case& c : cases) {
    begin(c.input, c.restart ? &block : nullptr);
    EXPECT_EQ(init(c.emax), 1) << c.name;
    const std::string o = out();
    ASSERT_GE(o.size(), c.tail.size()) << c.name << "\n" << o;
    EXPECT_EQ(o.substr(o.size() - c.tail.size()), c.tail) << c.name << "\n" << o;
  }
}

TEST_F(PsfTallyTest, DetectionMaterialMustAbsorbAtTheMaximumSourceEnergy) {
  // The smallest of the three absorption energies counts (here the photon's).
  begin(on_section(0, 2, "out.psf"));
  v->mat.EABS[2][2] = 2.0e6;
  EXPECT_EQ(init(2.0e6), 0) << out();
  begin(on_section(0, 2, "out.psf"));
  v->mat.EABS[2][2] = 2.0e6;
  EXPECT_EQ(init(2.0e6 + 1.0e-3), 1);
}

// The whole initialisation: the example's physics section defines water
// alone.
TEST_F(PsfTallyTest, DetectionMaterialThePhysicsSectionDoesNotDefineIsNamed) {
  const std::string in =
      example_with_tally(0, "out.psf", false, {{"1   detection material", "2   detection material"}});
  EXPECT_EQ(whole_init(in), 1);
  EXPECT_TRUE(out().ends_with("Detection material set to:\n 2\nPSFinitally:ERROR: PSF detection material 2 is "
                              "not defined: the physics section defines only material 1.\n"))
      << out();
  EXPECT_FALSE(std::filesystem::exists("out.psf"));
}

TEST_F(PsfTallyTest, IaeaExtraKindErrorsNameTheirResult) {
  EXPECT_EQ(driver::iaea_extra_kind_error(-1), "IAEAiniwrite:ERROR: Unable to set an extra variable.");
  EXPECT_EQ(driver::iaea_extra_kind_error(-2),
            "IAEAiniwrite:internalERROR: Extra variable index is out of range.");
  EXPECT_EQ(driver::iaea_extra_kind_error(-3),
            "IAEAiniwrite:internalERROR: Extra variable type is out of range.");
  EXPECT_EQ(driver::iaea_extra_kind_error(-7),
            "IAEAiniwrite:internalERROR: Undefined error while setting an extra variable.");
}

// A run's events: pops and crossings in and out of the detection material
// over several histories, then the final report. The file and the report
// are compared byte for byte with hand-written fixtures.
TEST_F(PsfTallyTest, TextFileRecordsEntriesOnceAndClosesWithWeightZeroCopy) {
  begin(on_section(0, 2, "out.psf"));
  ASSERT_EQ(init(), 0) << out();
  const int mark10 = 10 << 16;
  hook(M::HISTSTART, 3.0);
  // Popped inside the detector: written, DeltaN 3, low half of ILB(5) = 2.
  particle(1, 1.5e6, {0.25, -1.0, 10.0}, {0.0, 0.6, 0.8}, 1.0, {0, 1, 0, 0, 0, mark10 + 7}, 2);
  hook(M::POPPED, -1.5e6);
  EXPECT_EQ(v->p.ILB[5], mark10 + 2);
  // The same history: a photon crossing into it, DeltaN 0; ILB(5) untouched.
  particle(2, 123456.789, {1.0, 2.0, 3.0}, {-1.0, 0.0, 0.0}, 0.5, {0, 2, 1, 4, 29000001, 1}, 2);
  hook(M::CROSSED, 0.1);
  EXPECT_EQ(v->p.ILB[5], 1);
  // Elsewhere: not written; popped in material 1, so its label says 1.
  particle(3, 2.0e5, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 1.0, {0, 2, 1, 4, 0, 5}, 1);
  hook(M::POPPED, -2.0e5);
  EXPECT_EQ(v->p.ILB[5], 1);
  hook(M::CROSSED, 0.2);   // into material 1: nothing
  hook(M::FLIGHTEND, 0.3);  // other codes: nothing
  hook(M::ABSORBED, 2.0e5);
  // History 4.5 rounds to 5; a positron crossing in: DeltaN 2.
  hook(M::PSFHIST, 4.5);
  particle(3, 7.0e5, {-0.5, 0.5, 20.0}, {0.0, 0.0, -1.0}, 2.0, {0, 2, 1, 4, 0, 2}, 2);
  hook(M::CROSSED, 0.5);
  // Histories 6 to 9 record nothing.
  hook(M::HISTSTART, 9.0);
  v->seeds = {12345, 67890};
  seams->PSFreport(*v, true, 9.0, 2.0);

  EXPECT_EQ(v->psf_tally.written, 4);
  EXPECT_EQ(v->psf_tally.electrons, 1);
  EXPECT_EQ(v->psf_tally.positrons, 2);
  v->io.flush_all();
  const std::string file = read_file("out.psf");
  const std::string want = read_file(kFixtures + "text.psf");
  EXPECT_EQ(file, want) << driver_test::first_difference(want, file);
  const std::string report = read_file("tallyPhaseSpaceFile.dat");
  const std::string want_report = read_file(kFixtures + "report_text.dat");
  EXPECT_EQ(report, want_report) << driver_test::first_difference(want_report, report);
}

TEST_F(PsfTallyTest, ClosingParticleOnlyWhenTrailingHistoriesRecordedNothing) {
  // Nothing written in this run: the preset photon closes the file.
  begin(on_section(0, 2, "out.psf"));
  ASSERT_EQ(init(), 0) << out();
  hook(M::HISTSTART, 5.0);
  seams->PSFreport(*v, false, 5.0, 1.0);  // updates write no closing line
  seams->PSFreport(*v, true, 5.0, 1.0);
  seams->PSFreport(*v, true, 5.0, 1.0);  // now up to date: no second line
  v->io.flush_all();
  EXPECT_EQ(read_file("out.psf"),
            "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
            "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n"
            "2  1.0000000E+03  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00  "
            "0.0000000E+00  1.0000000E+00  0.0000000E+00 5 1 0 0 0 2\n");
  EXPECT_EQ(v->psf_tally.written, 1);

  // The last history recorded a particle: no closing line.
  begin(on_section(0, 2, "out.psf"));
  ASSERT_EQ(init(), 0) << out();
  hook(M::HISTSTART, 1.0);
  particle(1, 1.0e6, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
  hook(M::POPPED, -1.0e6);
  seams->PSFreport(*v, true, 1.0, 1.0);
  v->io.flush_all();
  EXPECT_EQ(v->psf_tally.written, 1);
  const std::string f = read_file("out.psf");
  EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 3);
}

// Restarted from the final dump of a run of 6 histories whose file accounts
// for all of them (last history written 6), and ending at once without a
// history: the text file gets no closing particle, and the IAEA header
// counts the 6 histories.
TEST_F(PsfTallyTest, RestartEndingWithoutAHistoryAccountsForTheRestartedHistories) {
  const std::vector<std::int64_t> block{6, 3, 1, 0};
  // The three particles the block counts, the last of history 6.
  const std::string three = "2 1.0E+05 0 0 0 0 0 1 1 2 1 0 0 0 2\n1 1.0E+05 0 0 0 0 0 1 1 0 1 0 0 0 2\n"
                            "2 1.0E+05 0 0 0 0 0 1 1 4 1 0 0 0 2\n";
  std::filesystem::remove("out.psf");
  write_file("out.psf", "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n" + three);
  begin(on_section(0, 2, "out.psf"), &block);
  ASSERT_EQ(init(1.0e6, 6.0), 0) << out();
  seams->PSFreport(*v, true, 6.0, 1.0);
  v->io.flush_all();
  EXPECT_EQ(read_file("out.psf"),
            "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n" + three +
            "# Restarting simulation, PSF continues...\n");
  EXPECT_EQ(v->psf_tally.written, 3);

  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  for (int h : {2, 2, 6}) {
    hook(M::HISTSTART, h);
    particle(h == 6 ? 2 : 1, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
    hook(M::POPPED, -1.0e5);
  }
  seams->PSFreport(*v, true, 6.0, 1.0);
  begin(on_section(1, 2, "out"), &block);
  ASSERT_EQ(init(1.0e6, 6.0), 0) << out();
  seams->PSFreport(*v, true, 6.0, 1.0);
  EXPECT_EQ(orig_histories("out"), 6);
}

TEST_F(PsfTallyTest, HookLeavesEverythingAloneWhileOff) {
  begin(section({"OFF", "[END OF PSF SECTION]"}));
  ASSERT_EQ(init(), 0);
  particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 77}, 2);
  hook(M::POPPED, -1.0e5);
  EXPECT_EQ(v->p.ILB[5], 77);
  seams->PSFreport(*v, true, 1.0, 1.0);
  EXPECT_FALSE(std::filesystem::exists("tallyPhaseSpaceFile.dat"));
}

TEST_F(PsfTallyTest, ReportWithoutTimeHasNoSpeedAndUnopenableReportOnlyWarns) {
  begin(on_section(0, 2, "out.psf"));
  ASSERT_EQ(init(), 0) << out();
  v->seeds = {1, 2};
  driver_test::link_old_report("tallyPhaseSpaceFile.dat");
  seams->PSFreport(*v, false, 0.0, 0.0);  // the run's own writer
  EXPECT_TRUE(driver_test::replaced_whole("tallyPhaseSpaceFile.dat"));
  const std::string r = read_file("tallyPhaseSpaceFile.dat");
  EXPECT_NE(r.find("#   CPU time [t] (s):\n#    0.00000E+00\n#\n# Have a nice day.\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.find("Speed"), std::string::npos);

  // A report file that cannot be written only warns: the four lines name it
  // with the reason, the failure is noted, and the run goes on.
  driver_test::expect_unwritable_report(*io, v->outputs, "PSFreport", "tallyPhaseSpaceFile.dat",
                                        [&] { seams->PSFreport(*v, false, 1.0, 1.0); });
}

TEST_F(PsfTallyTest, DumpBlockAndRestartContinueTheHistoryNumbering) {
  begin(on_section(0, 2, "out.psf"));
  ASSERT_EQ(init(), 0) << out();
  hook(M::HISTSTART, 2.0);
  particle(3, 1.0e6, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
  hook(M::POPPED, -1.0e6);
  particle(1, 1.0e6, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
  hook(M::CROSSED, 1.0);
  hook(M::HISTSTART, 4.0);
  v->run.dump_channel = 41;
  v->dump.open = true;
  seams->PSFreport(*v, false, 4.0, 1.0);
  driver::write_unit_blocks(*v);
  platform::BinWriter want;
  for (std::int64_t x : {2, 2, 1, 1}) want.i64(x);
  EXPECT_EQ(v->dump.data.data(), want.data());
  v->io.flush_all();
  const std::string first = read_file("out.psf");

  // Restarted from that block: the file continues after a marker line and
  // the first DeltaN counts from the restored last history (2).
  const std::vector<std::int64_t> block{2, 2, 1, 1};
  begin(on_section(0, 2, "out.psf"), &block);
  ASSERT_EQ(init(1.0e6, 4.0), 0) << out();
  EXPECT_EQ(v->restart.data.remaining(), 0u);
  EXPECT_EQ(v->psf_tally.written, 2);
  hook(M::HISTSTART, 7.0);
  particle(2, 5.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
  hook(M::POPPED, -5.0e5);
  v->io.flush_all();
  EXPECT_EQ(read_file("out.psf"),
            first + "# Restarting simulation, PSF continues...\n"
                    "2  5.0000000E+05  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00  "
                    "0.0000000E+00  1.0000000E+00  1.0000000E+00 5 1 0 0 0 2\n");
  EXPECT_EQ(v->psf_tally.written, 3);
  EXPECT_EQ(v->psf_tally.electrons, 1);
  EXPECT_EQ(v->psf_tally.positrons, 1);
}

// A run killed after a dump: its phase-space file holds particles that the
// dump does not count, written after it, and for IAEA counted by a header
// rewritten at a later update whose dump then failed. The restart from that
// dump cuts them off before it appends, so that the restarted file equals
// the uninterrupted run's (the text format adds its marker line); the IAEA
// pair agrees with the restart file from the restart's start. (The file
// used to hold the histories after the dump twice.)
TEST_F(PsfTallyTest, RestartAfterAKillEqualsTheUninterruptedRun) {
  // Histories 3, 6 and 9 record nothing; the others a popped and a crossing
  // particle whose values depend on the history only.
  auto history = [&](int h) {
    hook(M::HISTSTART, h);
    if (h % 3 == 0) return;
    particle(h % 2 == 1 ? 1 : 3, 1.0e5 * h + 0.123, {0.1 * h, -0.2, 10.0}, {0.0, 0.6, 0.8}, 1.0 / h,
             {0, 1, 0, 0, 0, h}, 2);
    hook(M::POPPED, 0.0);
    particle(2, 3.3e5 / h, {1.0, 2.0, 3.0 + h}, {1.0, 0.0, 0.0}, 0.7, {0, 2, 1, 4, 0, 1}, 2);
    hook(M::CROSSED, 1.0);
  };
  // An update with a dump: the tally's block as the dump holds it.
  auto update = [&](int h) {
    v->run.dump_channel = 41;
    v->dump = driver::DumpFile{};
    v->dump.open = true;
    seams->PSFreport(*v, false, h, 1.0);
    driver::write_unit_blocks(*v);
    platform::BinReader r(v->dump.data.data());
    std::vector<std::int64_t> block(4);
    for (std::int64_t& x : block) EXPECT_TRUE(r.i64(x));
    v->dump.open = false;
    return block;
  };
  const struct {
    int format;
    std::string name;
    std::vector<std::string> files;
  } cases[] = {{0, "out.psf", {"out.psf"}}, {1, "out", {"out.IAEAheader", "out.IAEAphsp"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uninterrupted: updates after histories 4 and 7, the end after 9.
    begin(on_section(c.format, 2, c.name));
    ASSERT_EQ(init(), 0) << out();
    for (int h = 1; h <= 4; ++h) history(h);
    update(4);
    const std::string at_dump = read_file(c.files[0]);
    for (int h = 5; h <= 7; ++h) history(h);
    update(7);
    for (int h = 8; h <= 9; ++h) history(h);
    seams->PSFreport(*v, true, 9.0, 1.0);
    v->io.flush_all();
    std::vector<std::string> whole;
    for (const std::string& f : c.files) whole.push_back(read_file(f));

    // Killed: the dump after history 4 is the last one written; the update
    // after 7 rewrote the IAEA header, and history 8 wrote particles.
    begin(on_section(c.format, 2, c.name));
    ASSERT_EQ(init(), 0) << out();
    for (int h = 1; h <= 4; ++h) history(h);
    const std::vector<std::int64_t> dumped = update(4);
    for (int h = 5; h <= 7; ++h) history(h);
    update(7);
    history(8);
    begin(on_section(c.format, 2, c.name), &dumped);  // everything written reaches the files

    // Restarted from the dump after history 4, carried to the end.
    ASSERT_EQ(init(1.0e6, 4.0), 0) << out();
    if (c.format == 1) {
      // Header and records agree with the restart file from the start.
      EXPECT_EQ(orig_histories(c.name), 4);
      EXPECT_EQ(std::filesystem::file_size("out.IAEAphsp"), 53u * static_cast<std::uintmax_t>(dumped[1]));
    }
    for (int h = 5; h <= 7; ++h) history(h);
    update(7);
    for (int h = 8; h <= 9; ++h) history(h);
    seams->PSFreport(*v, true, 9.0, 1.0);
    v->io.flush_all();
    if (c.format == 0) {
      ASSERT_EQ(whole[0].compare(0, at_dump.size(), at_dump), 0);
      const std::string want =
          at_dump + "# Restarting simulation, PSF continues...\n" + whole[0].substr(at_dump.size());
      const std::string got = read_file("out.psf");
      EXPECT_EQ(got, want) << driver_test::first_difference(want, got);
    } else {
      EXPECT_EQ(read_file(c.files[0]), whole[0]) << driver_test::first_difference(whole[0], read_file(c.files[0]));
      EXPECT_EQ(read_file(c.files[1]), whole[1]);
    }
    EXPECT_EQ(v->psf_tally.written, c.format == 0 ? 13 : 12);  // the text file's closing particle
  }
}

// The tally alone, as a run drives it (its section read from standard
// input, its output opened, the hook, the reports and its dump block), on
// an in-memory Io and data areas of its own, without the rest of a run's
// tables: cheap enough for a test to start hundreds of runs. Destroying it
// is a kill: what the tally wrote reaches its files and nothing more is
// done (no closing particle, no IAEA header rewritten).
struct TallyRun {
  std::unique_ptr<platform::Io> io;
  sections::SectionInput in{*io};
  driver::PhspLibrary lib{*io};
  engine::MaterialParams mat;
  driver::PsfTallyState t;
  driver::RestartFile restart;
  engine::RngSeeds seeds;
  driver::RunOutputs outputs;
  engine::ParticleState p;

  // A run on `input`, material 2 absorbing everything below 1e7 eV.
  explicit TallyRun(std::string input) : io(platform::Io::memory(std::move(input))) {
    io->capture(platform::kMessageLog);
    for (int k = 1; k <= 3; ++k) mat.EABS[k][2] = 1.0e7;
  }
  // Reads the section and opens the output; a restart from the tally's
  // dump block `block` with history counter N when given. 1 when it stops.
  int init(const std::vector<std::int64_t>* block, double N) {
    if (block) {
      platform::BinWriter w;
      for (const std::int64_t x : *block) w.i64(x);
      restart.data = platform::BinReader(w.data());
      restart.name = "restart.dmp";
    }
    try {
      driver::PSFinitally(in, t, lib, mat, PsfTallyTest::kDefined, block ? &restart : nullptr, N, 1.0e6);
      driver::PSFopen(t, lib, *io);
    } catch (const platform::Stop&) {
      return 1;
    }
    return 0;
  }
  // The particle p, of kind kpar, enters the detection material (mode
  // POPPED or CROSSED).
  void enter(int mode, int kpar, double e, std::array<double, 3> x, std::array<double, 3> u, double w,
             std::array<int, 6> ilb) {
    set_particle(p, kpar, e, x, u, w, ilb, 2);
    hook(mode, 0.0);
  }
  void hook(int mode, double value) { driver::PSFscore(t, lib, *io, p, mode, value); }
  void report(bool final, double N) {
    driver::PSFreport(t, lib, driver::ReportView{*io, seeds, outputs}, final, N, 1.0);
  }
  // The tally's block of a dump written now.
  std::vector<std::int64_t> dump_block() {
    platform::BinWriter w;
    driver::DumpBlock b(w);
    driver::PSFblock(t, b);
    platform::BinReader r(w.data());
    std::vector<std::int64_t> block(4);
    for (std::int64_t& x : block) EXPECT_TRUE(r.i64(x));
    return block;
  }
};

// A finished run (final report and final dump written; for the text file
// its closing particle when the last histories recorded nothing) is
// extended by a restart from that final dump with more histories; the
// extension is killed at any moment (inside the opening of the continued
// text file, between its two steps; before its first history, after any
// history, before or after an update's report or dump, its file cut at any
// byte past its last flush), restarted from the dump written last (the
// first run's final dump while the extension wrote none), killed again in
// seeded chains, and carried to the end. The files and the report then
// equal the run made in one go's, the text file but for its markers: a
// restart keeping m particles cuts the file right after the m-th particle
// line (before the first when m is 0, the lines above it kept) and writes
// its marker there. (A restart from the first run's final dump used to
// write the closing particle twice, or was refused as holding one particle
// fewer than the restart file counts; a kill between the opening's cut of
// the closing particle and its marker left a file that no restart took.)
TEST_F(PsfTallyTest, ExtensionOfAFinishedRunKilledAnywhereRestartsToTheRunMadeInOneGo) {
  struct Scenario {
    const char* what;
    int first_end;      // the first run's last history
    std::string quiet;  // history h records nothing when quiet[h - 1] is '.'; its length: the last history
  };
  const Scenario scenarios[] = {
      {"the first run's last histories record nothing", 6, "xxx...xxxx.."},
      {"the first run's last history records", 3, "xxx...xxx"},
      {"the first run records nothing", 3, "....x.xx."},
  };
  const Scenario* sc = nullptr;
  std::unique_ptr<TallyRun> r;  // the run going on
  // A popped particle of every kind in turn, and in even histories an
  // electron crossing in; the values depend on the history only.
  auto history = [&](int h) {
    r->hook(M::HISTSTART, h);
    if (sc->quiet[static_cast<std::size_t>(h - 1)] == '.') return;
    r->enter(M::POPPED, h % 3 + 1, 1.0e5 * h + 0.123, {0.1 * h, -0.2, 10.0}, {0.0, 0.6, 0.8}, 1.0 / h,
             {0, 1, 0, 0, 0, h << 16});
    if (h % 2 == 1) return;
    r->enter(M::CROSSED, 1, 3.3e5 / h, {1.0, 2.0, 3.0 + h}, {1.0, 0.0, 0.0}, 0.7, {0, 2, 1, 4, 0, 1});
  };
  auto update_at = [](int h) { return h % 2 == 0; };  // an update and its dump after each even history

  struct Dump {
    std::vector<std::int64_t> block;  // the tally's block
    int N = 0;                        // the history counter
  };
  // A moment at which a run is killed: after history `after` (the run's
  // start: before its first history), before the update there (stage 0),
  // after the update's report but before its dump (1), or after the dump (2);
  // stage -1: at the start, inside the opening of the continued text file,
  // after its first step (cutting the file, or writing the marker over the
  // closing particle that the cut drops) and before its second.
  struct Moment {
    int after = 0, stage = 0;
  };
  int format = 0;
  // Every moment of a restarted run of histories s + 1 to E (at E, the
  // final report written and not its dump).
  auto moments = [&](int s, int E) {
    std::vector<Moment> m{{s, 0}};
    if (format == 0) m.push_back({s, -1});
    for (int h = s + 1; h <= E; ++h) {
      m.push_back({h, 0});
      if (h == E || update_at(h)) m.push_back({h, 1});
      if (h < E && update_at(h)) m.push_back({h, 2});
    }
    return m;
  };

  std::string name, cut_file;  // the section's file name; the file a kill leaves cut short
  std::string trail;           // the case so far, for messages
  // One run of histories from->N + 1 to E (1 to E without `from`: a new
  // run), restarted from `from`, with its updates and the final report and
  // dump at E. Killed at `kill` when given: what it wrote reaches its files
  // and, with `cut`, the text file or IAEA record file is cut at a byte
  // between its size at the run's last flush (its opening or last report)
  // and its size. `last`: the dump written last (`from` when none). With
  // `counts`, counts[h] := particles written after history h. False when
  // the restart is refused.
  auto run = [&](const Dump* from, int E, const Moment* kill, std::optional<std::uint32_t> cut, Dump& last,
                 std::vector<std::int64_t>* counts) {
    const int s = from ? from->N : 0;
    r = std::make_unique<TallyRun>(on_section(format, 2, name));
    const std::string before_open = from ? read_file(cut_file) : std::string();
    if (r->init(from ? &from->block : nullptr, s) != 0) {
      ADD_FAILURE() << trail << ": the restart is refused:\n" << r->io->captured(platform::kStdout);
      r.reset();
      return false;
    }
    if (from) last = *from;
    if (kill && kill->stage == -1) {
      // The file as the opening leaves it between its two steps.
      const std::string mark = std::string(driver::kPsfRestartMarker) + "\n";
      const std::string opened = read_file(cut_file);
      const std::size_t at = opened.size() - mark.size();
      std::string between = opened.substr(0, at);
      if (r->t.opening.text_drops) {
        between = before_open;
        between.resize(std::max(between.size(), at + mark.size() + 1));
        between.replace(at, mark.size() + 1, mark + "#");
      }
      r.reset();
      write_file(cut_file, between);
      return true;
    }
    std::uintmax_t flushed = std::filesystem::file_size(cut_file);
    auto killed = [&](int h, int stage) {
      if (kill == nullptr || kill->after != h || kill->stage != stage) return false;
      r.reset();
      const std::uintmax_t size = std::filesystem::file_size(cut_file);
      if (cut) {
        const std::uintmax_t at = flushed + *cut % (size - flushed + 1);
        std::filesystem::resize_file(cut_file, at);
        trail += ", cut at byte " + std::to_string(at) + " of " + std::to_string(flushed) + ".." + std::to_string(size);
      }
      return true;
    };
    if (killed(s, 0)) return true;
    for (int h = s + 1; h <= E; ++h) {
      history(h);
      if (counts) (*counts)[static_cast<std::size_t>(h)] = r->t.written;
      if (killed(h, 0)) return true;
      if (h < E && !update_at(h)) continue;
      r->report(h == E, h);
      flushed = std::filesystem::file_size(cut_file);
      if (killed(h, 1)) return true;
      last = Dump{r->dump_block(), h};
      if (killed(h, 2)) return true;
    }
    r.reset();
    return true;
  };

  const std::string marker(driver::kPsfRestartMarker);
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  std::mt19937 rng(20240611);
  for (const Scenario& scenario : scenarios) {
    for (const int f : {0, 1}) {
      sc = &scenario;
      format = f;
      name = f == 0 ? "out.psf" : "out";
      cut_file = f == 0 ? name : "out.IAEAphsp";
      const std::vector<std::string> files = f == 0 ? std::vector<std::string>{name}
                                                    : std::vector<std::string>{"out.IAEAheader", "out.IAEAphsp"};
      const int F = scenario.first_end, E = static_cast<int>(scenario.quiet.size());
      const std::string what = std::string(f == 0 ? "text" : "IAEA") + ", " + scenario.what;
      SCOPED_TRACE(what);

      // In one go.
      std::vector<std::int64_t> counts(static_cast<std::size_t>(E) + 1, 0);
      Dump last;
      ASSERT_TRUE(run(nullptr, E, nullptr, {}, last, &counts));
      std::vector<std::string> whole;
      for (const std::string& file : files) whole.push_back(read_file(file));
      const std::string whole_report = read_file("tallyPhaseSpaceFile.dat");
      const std::vector<std::string> whole_lines = lines_of(whole[0]);

      // The first run to F, ended with its final report and dump; its files
      // as it left them are put back for each case.
      Dump first_dump;
      ASSERT_TRUE(run(nullptr, F, nullptr, {}, first_dump, nullptr));
      std::vector<std::pair<std::string, std::string>> first_files;
      for (const std::string& file : files) first_files.emplace_back(file, read_file(file));
      first_files.emplace_back("tallyPhaseSpaceFile.dat", read_file("tallyPhaseSpaceFile.dat"));

      // The first run's files, then the extension and each restart from
      // the dump written last, killed where `next` says (given the
      // restart's history counter; false: carried to the end).
      auto extended = [&](const std::function<bool(int, Moment&, std::optional<std::uint32_t>&)>& next) {
        trail = "first run 1.." + std::to_string(F);
        for (const auto& [file, text] : first_files) write_file(file, text);
        Dump d = first_dump;
        std::vector<std::int64_t> markers;  // after how many particle lines each marker is
        for (;;) {
          // The restart keeps the particles of the histories up to its dump.
          const std::int64_t m = counts[static_cast<std::size_t>(d.N)];
          std::erase_if(markers, [m](std::int64_t at) { return at > m || (at == m && m > 0); });
          markers.push_back(m);
          Moment k;
          std::optional<std::uint32_t> cut;
          const bool kill = next(d.N, k, cut);
          trail += "; restarted from the dump at " + std::to_string(d.N) +
                   (kill ? ", killed after " + std::to_string(k.after) + " stage " + std::to_string(k.stage)
                         : std::string(", carried to the end"));
          if (!run(&d, E, kill ? &k : nullptr, cut, d, nullptr)) return;
          if (!kill) break;
        }
        SCOPED_TRACE(trail);
        if (f == 1) {
          for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_file(files[i]), whole[i]) << files[i];
        } else {
          const std::vector<std::string> got = lines_of(read_file(name));
          std::string stripped, marked;
          for (const std::string& l : got) {
            if (l != marker) stripped += l + "\n";
            marked += l + "\n";
          }
          EXPECT_EQ(stripped, whole[0]) << driver_test::first_difference(whole[0], stripped);
          std::string want = whole_lines[0] + "\n" + whole_lines[1] + "\n";
          for (std::size_t i = 2; i <= whole_lines.size(); ++i) {
            for (const std::int64_t at : markers) {
              if (at == static_cast<std::int64_t>(i - 2)) want += marker + "\n";
            }
            if (i < whole_lines.size()) want += whole_lines[i] + "\n";
          }
          EXPECT_EQ(marked, want) << driver_test::first_difference(want, marked);
        }
        const std::string report = read_file("tallyPhaseSpaceFile.dat");
        EXPECT_EQ(report, whole_report) << driver_test::first_difference(whole_report, report);
      };

      // Whether the extension, killed at k, wrote particles since its last
      // flush (so that its file can be cut short).
      auto unflushed = [&](const Moment& k) {
        if (k.stage != 0) return false;
        for (int h = k.after; h > F; --h) {
          if (h < k.after && update_at(h)) return false;
          if (scenario.quiet[static_cast<std::size_t>(h - 1)] != '.') return true;
        }
        return false;
      };
      // The extension killed at every moment, then carried to the end; its
      // file also cut where particles were not flushed.
      for (const Moment& k : moments(F, E)) {
        for (const bool cut_short : {false, true}) {
          if (cut_short && !unflushed(k)) continue;
          const std::uint32_t draw = static_cast<std::uint32_t>(rng());
          int kills = 0;
          extended([&](int, Moment& at, std::optional<std::uint32_t>& cut) {
            if (kills++ > 0) return false;
            at = k;
            if (cut_short) cut = draw;
            return true;
          });
          if (HasFailure()) return;
        }
      }
      // Chains of two or three kills at seeded moments.
      for (int chain = 0; chain < 10; ++chain) {
        const int wanted = 2 + static_cast<int>(rng() % 2);
        int kills = 0;
        extended([&](int s, Moment& at, std::optional<std::uint32_t>& cut) {
          if (kills++ == wanted) return false;
          const std::vector<Moment> all = moments(s, E);
          at = all[rng() % all.size()];
          if (rng() % 2 == 0) cut = static_cast<std::uint32_t>(rng());
          return true;
        });
        if (HasFailure()) return;
      }
    }
  }
}

// A restart file that counts more particles than the file holds (not the
// file its dump went with): refused before anything is appended, and the
// file is left byte for byte, also when its last particle is cut short (the
// IAEA record file used to lose that part record before the refusal).
TEST_F(PsfTallyTest, RestartFromADumpThatCountsMoreParticlesThanTheFileIsRefused) {
  const std::vector<std::int64_t> block{2, 2, 0, 0};
  const struct {
    int format;
    std::string name, file, cut_short, message;
  } cases[] = {
      {0, "out.psf", "out.psf", "2  1.0000000E+05  0.00",
       "PSFinitally:ERROR: Could not append PSF out.psf: it holds 1 particles, fewer than the 2 the restart "
       "file counts.\n"},
      {1, "out", "out.IAEAphsp", std::string(20, '\x01'),
       "IAEAiniwrite:ERROR: Could not append PSF out.IAEAphsp: it holds 1 particles, fewer than the 2 the "
       "restart file counts.\n"},
  };
  for (const auto& c : cases) {
    for (const bool partial : {false, true}) {
      SCOPED_TRACE(c.name + (partial ? ", last particle cut short" : ""));
      begin(on_section(c.format, 2, c.name));
      ASSERT_EQ(init(), 0) << out();
      hook(M::HISTSTART, 1.0);
      particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
      hook(M::POPPED, -1.0e5);
      seams->PSFreport(*v, true, 1.0, 1.0);
      v->io.flush_all();
      if (partial) write_file(c.file, read_file(c.file) + c.cut_short);
      const std::string before = read_file(c.file);
      begin(on_section(c.format, 2, c.name), &block);
      EXPECT_EQ(init(1.0e6, 2.0), 1);
      EXPECT_TRUE(out().ends_with(c.message)) << out();
      EXPECT_EQ(read_file(c.file), before);
    }
  }
}

// The restart file "run.dmp" for the example with the tally: history
// counter 9, seeds 1 and 2, the dose tally's block (40 bins, when `dose`),
// the tally's block, the times, then `extra` bytes more.
void write_run_dump(bool dose, const std::vector<std::int64_t>& block, int extra) {
  platform::BinWriter w;
  w.f64(9.0);
  w.i32(1);
  w.i32(2);
  if (dose) {
    for (int i = 0; i < 80; ++i) w.f64(0.0);
  }
  for (std::int64_t x : block) w.i64(x);
  w.f64(12.5);
  w.f64(3.25);
  for (int i = 0; i < extra / 4; ++i) w.i32(0);
  ASSERT_TRUE(w.write_file_atomic("run.dmp").ok());
}

// The whole initialisation of a restart whose restart file does not match
// the run, refused once the restart file has been read to its end: the
// previous phase-space file stays byte for byte. (It used to be cut back to
// the particles the restart file seemed to count, and marked, before the
// restart file's length was checked: a dose tally turned off by mistake
// lost the whole file.) A matching restart file continues it.
TEST_F(PsfTallyTest, RestartRefusedByTheRestartFileLeavesTheFileAsItWas) {
  const std::string refused = "init:ERROR: restart file run.dmp is longer than what this run reads from it";
  const std::pair<std::string, std::string> dose_off = {
      "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\nON", "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\nOFF"};
  struct Case {
    const char* what;
    bool dose_in_run;
    int extra;  // bytes after the restart file's end
    bool matches;
  };
  const Case cases[] = {
      {"eight bytes after a matching restart file", true, 8, false},
      {"the restart file's dose tally turned off in this run", false, 0, false},
      {"a matching restart file", true, 0, true},
  };
  for (const int format : {0, 1}) {
    const std::string name = format == 0 ? "out.psf" : "out";
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      const auto before = previous_file(format, name);
      write_run_dump(true, {6, 3, 1, 0}, c.extra);
      const std::string input =
          example_with_tally(format, name, true, c.dose_in_run ? std::vector<std::pair<std::string, std::string>>{}
                                                               : std::vector{dose_off});
      const int rc = whole_init(input);
      if (!c.matches) {
        EXPECT_EQ(rc, 1);
        EXPECT_NE(out().find(refused), std::string::npos) << out();
        for (const auto& [file, text] : before) EXPECT_EQ(read_file(file), text) << file;
        continue;
      }
      ASSERT_EQ(rc, 0) << out();
      io->flush_all();
      if (format == 0) {
        // The header lines and the first three particles, then the marker.
        const std::string& text = before[0].second;
        std::size_t end = 0;
        for (int line = 0; line < 5; ++line) end = text.find('\n', end) + 1;
        EXPECT_EQ(read_file(name), text.substr(0, end) + "# Restarting simulation, PSF continues...\n");
      } else {
        EXPECT_EQ(std::filesystem::file_size("out.IAEAphsp"), 3u * 53u);
        EXPECT_EQ(orig_histories("out"), 9);
      }
    }
  }
}

// An input error in a section read after the tally's (its own end mark
// misspelt, or a later section's header) stops the run before the output
// is opened: the previous text file and IAEA pair stay byte for byte (they
// used to be emptied). Without an error the run starts a new file, the text
// file on the unit that the console names.
TEST_F(PsfTallyTest, InputErrorAfterTheTallySectionLeavesThePreviousFileAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string message;
  };
  const Case cases[] = {
      {"the tally's end mark misspelt", {{"[END OF PSF SECTION]", "[END OF PSF SECTON]"}},
       " PSFinitally:ERROR: End-Of-Section mark not found"},
      {"a later section's header misspelt",
       {{"[SECTION SPLITTING-ROULETTE v.2011-06-17]", "[SECTION SPLITTING-ROULETE v.2011-06-17]"}},
       "ERROR: incorrect section header"},
      {"no error", {}, ""},
  };
  for (const int format : {0, 1}) {
    const std::string name = format == 0 ? "out.psf" : "out";
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      const auto before = previous_file(format, name);
      const int rc = whole_init(example_with_tally(format, name, false, c.edits));
      if (!c.message.empty()) {
        EXPECT_EQ(rc, 1);
        EXPECT_NE(out().find(c.message), std::string::npos) << out();
        for (const auto& [file, text] : before) EXPECT_EQ(read_file(file), text) << file;
        continue;
      }
      ASSERT_EQ(rc, 0) << out();
      io->flush_all();
      if (format == 0) {
        // The file is on the unit that the console names (init.out, opened
        // in between, used to take it).
        const std::string said = "Opening PSF as unit:\n ";
        const std::size_t at = out().find(said);
        ASSERT_NE(at, std::string::npos) << out();
        EXPECT_EQ(std::stoi(out().substr(at + said.size())), v->psf_tally.channel);
        EXPECT_EQ(read_file(name), "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
                                   "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n");
      } else {
        EXPECT_EQ(std::filesystem::file_size("out.IAEAphsp"), 0u);
      }
    }
  }
}

// A restart whose file cannot be reopened stops with a message that names
// the file at fault and, where the system gives one, the reason (the text
// tally's message named neither, the IAEA one no file).
TEST_F(PsfTallyTest, RestartThatCannotReopenItsFileNamesTheFile) {
  const std::vector<std::int64_t> block{0, 0, 0, 0};
  const std::string text_lead =
      "PSFinitally:ERROR: Could not append PSF; make sure the file exists and it is readable. ";
  const std::string iaea_lead =
      "IAEAiniwrite:ERROR: Could not open PSF to append; make sure the file exists and it is accessible. ";
  const struct {
    const char* what;
    int format;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"text file missing", 0, [] {}, text_lead + "out.psf: No such file or directory"},
      {"text file a folder", 0, [] { std::filesystem::create_directory("out.psf"); },
       text_lead + "out.psf: Is a directory"},
      {"IAEA header empty", 1, [] { write_file("out.IAEAheader", ""); }, iaea_lead + "out.IAEAheader"},
      {"IAEA header missing", 1, [] { std::filesystem::remove("out.IAEAheader"); }, iaea_lead + "out.IAEAheader"},
      {"IAEA record file missing", 1, [] { std::filesystem::remove("out.IAEAphsp"); },
       iaea_lead + "out.IAEAphsp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("out.psf");
    if (c.format == 1) previous_file(1, "out");
    c.make();
    begin(on_section(c.format, 2, c.format == 0 ? "out.psf" : "out"), &block);
    EXPECT_EQ(init(), 1);
    EXPECT_TRUE(out().ends_with(c.message + "\n")) << out();
  }
}

// The restart block's counters are checked before any use: out of range,
// a photon count (written - electrons - positrons) that would be negative,
// or a last history written after the restart's history counter stop the
// run with a message naming the file. Without the check a negative count
// reached the report, and extreme values overflowed in its arithmetic.
TEST_F(PsfTallyTest, RestartCountersOutOfRangeAreFatal) {
  const std::string message =
      "init:ERROR: restart file restart.dmp holds no valid phase-space-file tally counters (whole "
      "numbers from 0 to 1.0E+15, electrons and positrons together not more than the particles "
      "written, the last history written not after the history counter); it is damaged or not a "
      "dump file.";
  constexpr std::int64_t kMax = 1000000000000000, kHuge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::int64_t> block;  // last history, written, electrons, positrons
    double N;
    bool valid;
  };
  const Case cases[] = {
      {"nothing written", {0, 0, 0, 0}, 0.0, true},
      {"only electrons and positrons", {9, 5, 2, 3}, 9.0, true},
      {"every counter at its largest", {kMax, kMax, kMax, 0}, 1.0e15, true},
      {"negative particles written", {2, -1, 0, 0}, 4.0, false},
      {"negative electrons", {2, 3, -1, 0}, 4.0, false},
      {"negative positrons", {2, 3, 0, -2}, 4.0, false},
      {"negative last history", {-1, 0, 0, 0}, 4.0, false},
      {"particles written above 1e15", {2, kMax + 1, 0, 0}, 4.0, false},
      {"largest 64-bit counts", {2, kHuge, kHuge, kHuge}, 4.0, false},
      {"more electrons and positrons than written", {2, 3, 2, 2}, 4.0, false},
      {"last history after the history counter", {5, 3, 1, 1}, 4.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin(on_section(0, 2, "out.psf"), &c.block);
    // The particles the block counts, where a file can hold them.
    std::string file;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(c.block[1], 100); ++i) {
      file += "2 1.0E+05 0 0 0 0 0 1 1 1 1 0 0 0 2\n";
    }
    write_file("out.psf", file);
    const int rc = guarded([&](driver::Vorlane& r) {
      driver::PSFinitally(r.in, r.psf_tally, r.phsp, r.mat, kDefined, driver::restart_block(r.restart, r.run), c.N,
                          1.0e6);
    });
    if (c.valid && c.block[1] > 100) {
      // Accepted; then the file is found to hold fewer particles.
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(out().ends_with("it holds 100 particles, fewer than the " + std::to_string(c.block[1]) +
                                  " the restart file counts.\n"))
          << out();
    } else if (c.valid) {
      EXPECT_EQ(rc, 0) << out();
      EXPECT_EQ(v->psf_tally.written, c.block[1]);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(out().ends_with(message + "\n")) << out();
    }
  }
}

TEST_F(PsfTallyTest, IaeaRecordsReadBackThroughTheLibrary) {
  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  hook(M::HISTSTART, 2.0);
  particle(1, 1.0e6, {0.5, -0.25, 10.0}, {0.0, 0.6, 0.8}, 1.0, {0, 2, 1, 4, 13000001, 0}, 2);
  hook(M::POPPED, -1.0e6);
  particle(2, 3.0e5, {1.0, 2.0, 3.0}, {1.0, 0.0, 0.0}, 0.5, {0, 1, 0, 0, 0, 9 << 16}, 2);
  hook(M::CROSSED, 1.0);
  particle(3, 4.0e5, {1.0, 2.0, 3.0}, {1.0, 0.0, 0.0}, 0.5, {0, 3, 2, 6, 0, 1}, 2);
  hook(M::HISTSTART, 5.0);
  hook(M::CROSSED, 1.0);
  hook(M::HISTSTART, 8.0);  // trailing histories: no closing record in IAEA files
  seams->PSFreport(*v, false, 8.0, 1.0);
  EXPECT_EQ(orig_histories("out"), 8);  // the header is up to date at every update
  seams->PSFreport(*v, true, 8.0, 1.0);
  EXPECT_EQ(v->psf_tally.written, 3);

  phasespace::phsp_source_table t;
  t.out = &lib_out;
  t.err = &lib_err;
  int id = -1, res = 0;
  phasespace::phsp_open_source(t, id, "out", phasespace::PHSP_READ, res);
  ASSERT_GE(res, 0) << lib_out.str();
  std::int64_t n = 0;
  phasespace::phsp_count_particles(t, id, -1, n);
  EXPECT_EQ(n, 3);
  phasespace::phsp_get_orig_histories(t, id, n);
  EXPECT_EQ(n, 8);
  int nf = -1, nl = -1;
  phasespace::phsp_get_extra_counts(t, id, nf, nl);
  EXPECT_EQ(nf, 0);
  EXPECT_EQ(nl, 6);
  std::array<int, phasespace::NUM_EXTRA_LONG> lk{};
  std::array<int, phasespace::NUM_EXTRA_FLOAT> fk{};
  phasespace::phsp_get_extra_kinds(t, id, res, lk, fk);
  EXPECT_EQ((std::vector<int>(lk.begin(), lk.begin() + 6)), (std::vector<int>{1, 0, 0, 0, 0, 3}));

  struct Want {
    int type;
    float E;
    float w;
    float x;
    float u;
    std::vector<std::int32_t> longs;
  };
  const std::vector<Want> want = {
      {2, static_cast<float>(1.0e6) * 1.0e-6f, 1.0f, 0.5f, 0.0f, {2, 2, 1, 4, 13000001, 2}},
      {1, static_cast<float>(3.0e5) * 1.0e-6f, 0.5f, 1.0f, 1.0f, {0, 1, 0, 0, 0, 9 << 16}},
      {3, static_cast<float>(4.0e5) * 1.0e-6f, 0.5f, 1.0f, 1.0f, {3, 3, 2, 6, 0, 1}},
  };
  for (std::size_t k = 0; k < want.size(); ++k) {
    int mark = 0, type = 0;
    float E, w, x, y, z, u, vv, ww;
    phasespace::extra_floats ef{};
    phasespace::extra_longs el{};
    phasespace::phsp_read_next(t, id, mark, type, E, w, x, y, z, u, vv, ww, ef, el);
    EXPECT_GE(mark, 0) << k;
    EXPECT_EQ(type, want[k].type) << k;
    EXPECT_EQ(E, want[k].E) << k;
    EXPECT_EQ(w, want[k].w) << k;
    EXPECT_EQ(x, want[k].x) << k;
    EXPECT_EQ(u, want[k].u) << k;
    EXPECT_EQ((std::vector<std::int32_t>(el.begin(), el.begin() + 6)), want[k].longs) << k;
  }
  EXPECT_TRUE(phasespace::phsp_close_source(t, id, res).ok());
}

TEST_F(PsfTallyTest, IaeaWriteAndHistoriesErrorsStop) {
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"kpar", "IAEAwrite:ERROR: Invalid KPAR."},
      // The source is closed: the library refuses without a system error.
      {"write",
       "IAEAwrite:ERROR: Unable to write particle to out.IAEAphsp: no reason given by the "
       "system"},
      {"histories", "IAEAwriteReport:ERROR: unable to write no. of histories to header file."},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("other.IAEAheader");
    begin(on_section(1, 2, "out"));
    ASSERT_EQ(init(), 0) << out();
    hook(M::HISTSTART, 1.0);
    int status = 0;
    if (c.name == "kpar") {
      particle(4, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
      status = guarded([&](driver::Vorlane&) { hook(M::POPPED, -1.0e5); });
    } else {
      int res = 0;
      EXPECT_TRUE(phasespace::phsp_close_source(v->phsp.table, v->psf_tally.iaea_id, res).ok());
      particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
      status = guarded([&](driver::Vorlane& r) {
        if (c.name == "write") hook(M::POPPED, -1.0e5);
        seams->PSFreport(r, false, 1.0, 1.0);
      });
    }
    EXPECT_EQ(status, 1) << c.name;
    const std::string o = out();
    EXPECT_GE(o.size(), c.message.size() + 1) << c.name;
    EXPECT_EQ(o.substr(o.size() - c.message.size() - 1), c.message + "\n") << c.name << "\n" << o;
  }
}

// The IAEA pair is replaced only once both files take writes: an open
// that fails (the record file's name is a folder; the header's temporary
// on a full disk) stops the run and leaves the previous run's pair as it
// was, readable (the header used to be emptied first). A run killed
// before its first update leaves a header that reads, with the records'
// layout and no particle (it used to leave an empty header).
TEST_F(PsfTallyTest, IaeaPairIsReadableWhateverStopsTheRun) {
  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  hook(M::HISTSTART, 3.0);
  particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
  hook(M::POPPED, -1.0e5);
  seams->PSFreport(*v, true, 3.0, 1.0);
  const std::string header = read_file("out.IAEAheader"), records = read_file("out.IAEAphsp");
  ASSERT_EQ(records.size(), 53u);

  const struct {
    const char* what;
    std::function<void()> make, undo;
  } cases[] = {
      {"record file's name is a folder",
       [] {
         std::filesystem::rename("out.IAEAphsp", "saved");
         std::filesystem::create_directory("out.IAEAphsp");
       },
       [] {
         std::filesystem::remove("out.IAEAphsp");
         std::filesystem::rename("saved", "out.IAEAphsp");
       }},
      {"header's temporary on a full disk", [] { std::filesystem::create_symlink("/dev/full", "out.IAEAheader.tmp"); },
       [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    begin(on_section(1, 2, "out"));
    EXPECT_EQ(init(), 1);
    EXPECT_TRUE(out().ends_with("IAEAiniwrite:ERROR: Unable to open PSF.\n")) << out();
    EXPECT_EQ(read_file("out.IAEAheader"), header);
    c.undo();
    EXPECT_EQ(read_file("out.IAEAphsp"), records);
    EXPECT_EQ(orig_histories("out"), 3);  // the pair reads
  }

  // Killed before the first update: the header reads, and declares the
  // records' layout (six extra longs).
  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  hook(M::HISTSTART, 1.0);
  particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
  hook(M::POPPED, -1.0e5);
  begin("");
  EXPECT_EQ(orig_histories("out"), 0);
  EXPECT_NE(read_file("out.IAEAheader").find("$RECORD_LENGTH:\n53\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size("out.IAEAphsp"), 53u);
  EXPECT_EQ(out().find("is zero in the HEADER"), std::string::npos);
}

// A record file on a full disk (/dev/full behind a symbolic link): the
// writes fail during transport, once the records fill the output buffer,
// and the stop names the record file and the system's reason. The
// library's error message goes to a channel on a file, as standard error
// is in the program (a captured channel leaves errno alone; a real one
// does not).
TEST_F(PsfTallyTest, IaeaRecordWriteFailureDuringTransportNamesTheReason) {
  std::filesystem::create_symlink("/dev/full", "out.IAEAphsp");
  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  ASSERT_TRUE(io->open(99, "library-errors.txt", platform::OpenMode::Replace));
  driver::IoChannelBuf err_buf(*io, 99);
  std::ostream err(&err_buf);
  v->phsp.table.err = &err;
  const int status = guarded([&](driver::Vorlane&) {
    for (int h = 1; h <= 1000; ++h) {  // 53 kB of records: more than any buffer holds
      hook(M::HISTSTART, h);
      particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
      hook(M::POPPED, -1.0e5);
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out().ends_with(
      "IAEAwrite:ERROR: Unable to write particle to out.IAEAphsp: No space left on device\n"))
      << out();
  v->phsp.table.err = &v->phsp.streams.err;
}

// The phase-space file cannot be written (a full disk: /dev/full, where
// every write fails, reached through a symbolic link in the file's place
// or, for the IAEA header replaced whole, its temporary's). The report
// writer tells the file and the system's reason, the failure is noted for
// the end of the run and the run goes on; particles lost stay lost (told
// once, never cleared), a header written complete later clears its note.
TEST_F(PsfTallyTest, PhaseSpaceFileOnAFullDisk) {
  const std::string stars(45, '*');
  auto told = [&](const std::string& routine, const std::string& file) {
    return "\n" + stars + "\n" + routine + ":ERROR: cannot write " + file + ": No space left on device\n" + stars +
           "\n";
  };
  auto one_particle = [&](double history) {
    hook(M::HISTSTART, history);
    particle(2, 1.0e5, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 1, 0, 0, 0, 0}, 2);
    hook(M::POPPED, -1.0e5);
  };
  struct Case {
    int format;
    std::string name, lost, routine;
  };
  const Case cases[] = {{0, "out.psf", "out.psf", "PSFreport"}, {1, "out", "out.IAEAphsp", "IAEAwriteReport"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lost);
    std::filesystem::create_symlink("/dev/full", c.lost);
    begin(on_section(c.format, 2, c.name));
    ASSERT_EQ(init(), 0) << out();
    one_particle(1.0);
    std::size_t before = out().size();
    seams->PSFreport(*v, false, 1.0, 1.0);
    EXPECT_EQ(out().substr(before), told(c.routine, c.lost));
    ASSERT_EQ(v->outputs.failed.size(), 1u);
    EXPECT_EQ(v->outputs.failed[0].file, c.lost);
    EXPECT_TRUE(std::filesystem::exists("tallyPhaseSpaceFile.dat"));  // the report is written
    one_particle(2.0);
    before = out().size();
    seams->PSFreport(*v, true, 2.0, 1.0);
    EXPECT_EQ(out().substr(before), "") << "told once";
    ASSERT_EQ(v->outputs.failed.size(), 1u) << "lost particles stay lost";
    std::filesystem::remove(c.lost);
    io->flush_all();
  }

  // The IAEA header cannot be replaced at one update, can at the next.
  begin(on_section(1, 2, "out"));
  ASSERT_EQ(init(), 0) << out();
  one_particle(1.0);
  seams->PSFreport(*v, false, 1.0, 1.0);
  const std::string header = read_file("out.IAEAheader");
  one_particle(2.0);
  std::filesystem::create_symlink("/dev/full", "out.IAEAheader.tmp");
  std::size_t before = out().size();
  seams->PSFreport(*v, false, 2.0, 1.0);
  EXPECT_EQ(out().substr(before), told("IAEAwriteReport", "out.IAEAheader"));
  EXPECT_EQ(read_file("out.IAEAheader"), header);
  ASSERT_EQ(v->outputs.failed.size(), 1u);
  EXPECT_EQ(v->outputs.failed[0].file, "out.IAEAheader");
  EXPECT_FALSE(std::filesystem::is_symlink("out.IAEAheader.tmp"));
  before = out().size();
  seams->PSFreport(*v, true, 2.0, 1.0);
  EXPECT_EQ(out().substr(before), "");
  EXPECT_TRUE(v->outputs.failed.empty());
  EXPECT_NE(read_file("out.IAEAheader"), header);
}

// init.out cannot be written (a folder in its place; a full disk, through
// the temporary it is written to): the run stops naming it, and the
// previous phase-space file (a text file, an IAEA pair; for a new run and
// for a restart that cuts it back) and the previous init.out stay byte for
// byte. (The file used to be created afresh, or cut back, before init.out
// was written.)
TEST_F(PsfTallyTest, InitOutThatCannotBeWrittenLeavesThePreviousFileAsItWas) {
  const std::string old_notice = "an old notice\n";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"init.out a folder", [] { std::filesystem::create_directory("init.out"); }, "Is a directory"},
      {"a full disk",
       [&] {
         write_file("init.out", old_notice);
         std::filesystem::create_symlink("/dev/full", "init.out.tmp");
       },
       "No space left on device"},
  };
  for (const int format : {0, 1}) {
    const std::string name = format == 0 ? "out.psf" : "out";
    for (const bool restart : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(name + (restart ? ", restart, " : ", new run, ") + c.what);
        const auto before = previous_file(format, name);
        if (restart) write_run_dump(true, {6, 3, 1, 0}, 0);
        std::filesystem::remove_all("init.out");
        c.make();
        EXPECT_EQ(whole_init(example_with_tally(format, name, restart)), 1);
        EXPECT_TRUE(out().ends_with("init:ERROR: unable to notify end of initialization init.out: " + c.reason +
                                    "\n"))
            << out();
        for (const auto& [file, text] : before) EXPECT_EQ(read_file(file), text) << file;
        if (std::filesystem::is_regular_file("init.out")) {
          EXPECT_EQ(read_file("init.out"), old_notice);
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("init.out.tmp")));
        std::filesystem::remove_all("init.out");
      }
    }
  }
}

// A text tally's run extended by a restart from its final dump with more
// histories gives the file and the report of the run made in one go, but
// for the restart's marker line: the weight-0 particle that closed the
// first run's file (its last histories recorded nothing), which the final
// dump counts, is dropped, so that the next particle's DeltaN counts from
// the last particle scored; and a closing particle of the restarted run
// copies that particle, as in one go. (The closing particle used to stay in
// the middle of the file, with one particle too many in the report, and
// the restarted run's closing particle was the preset photon.)
TEST_F(PsfTallyTest, RestartWithMoreHistoriesContinuesAsTheRunMadeInOneGo) {
  // Histories 4 to 6, 11 and 12 record nothing; history 3 ends with an
  // electron crossing in.
  auto history = [&](int h) {
    hook(M::HISTSTART, h);
    if ((h >= 4 && h <= 6) || h >= 11) return;
    particle(h % 2 == 0 ? 3 : 2, 1.0e5 * h + 0.123, {0.1 * h, -0.2, 10.0}, {0.0, 0.6, 0.8}, 1.0 / h,
             {0, 1, 0, 0, 0, 7 << 16}, 2);
    hook(M::POPPED, 0.0);
    particle(1, 3.3e5 / h, {1.0, 2.0, 3.0 + h}, {1.0, 0.0, 0.0}, 0.7, {0, 2, 1, 4, 0, 1}, 2);
    hook(M::CROSSED, 1.0);
  };
  const std::string marker = "# Restarting simulation, PSF continues...\n";
  const struct {
    int first_end, end;
  } cases[] = {{6, 12}, {4, 6}, {3, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE("histories 1 to " + std::to_string(c.first_end) + ", then to " + std::to_string(c.end));
    // In one go.
    std::filesystem::remove("out.psf");
    begin(on_section(0, 2, "out.psf"));
    ASSERT_EQ(init(), 0) << out();
    for (int h = 1; h <= c.end; ++h) history(h);
    seams->PSFreport(*v, true, c.end, 1.0);
    v->io.flush_all();
    const std::string whole = read_file("out.psf"), whole_report = read_file("tallyPhaseSpaceFile.dat");

    // The first run, ended with its final report and dump.
    std::filesystem::remove("out.psf");
    begin(on_section(0, 2, "out.psf"));
    ASSERT_EQ(init(), 0) << out();
    for (int h = 1; h <= c.first_end; ++h) history(h);
    v->run.dump_channel = 41;
    v->dump.open = true;
    seams->PSFreport(*v, true, c.first_end, 1.0);
    driver::write_unit_blocks(*v);
    platform::BinReader r(v->dump.data.data());
    std::vector<std::int64_t> block(4);
    for (std::int64_t& x : block) EXPECT_TRUE(r.i64(x));
    v->io.flush_all();
    const std::string first = read_file("out.psf");

    // Continued.
    begin(on_section(0, 2, "out.psf"), &block);
    ASSERT_EQ(init(1.0e6, c.first_end), 0) << out();
    for (int h = c.first_end + 1; h <= c.end; ++h) history(h);
    seams->PSFreport(*v, true, c.end, 1.0);
    v->io.flush_all();
    // The first run's file without its closing particle (when it has one),
    // the marker, then what the run in one go wrote after it.
    const bool closed = c.first_end > 3;
    const std::string kept = closed ? first.substr(0, first.rfind('\n', first.size() - 2) + 1) : first;
    ASSERT_EQ(whole.compare(0, kept.size(), kept), 0);
    const std::string want = kept + marker + whole.substr(kept.size());
    const std::string got = read_file("out.psf");
    EXPECT_EQ(got, want) << driver_test::first_difference(want, got);
    const std::string report = read_file("tallyPhaseSpaceFile.dat");
    EXPECT_EQ(report, whole_report) << driver_test::first_difference(whole_report, report);
  }
}

// An IAEA restart whose header cannot be rewritten (its temporary on a
// full disk, or a folder in the temporary's place) is refused naming the
// header, and both files stay byte for byte, also when the record file
// ends in a record cut short. (The message named the record file, and the
// record cut short had been removed before the header was tried.)
TEST_F(PsfTallyTest, IaeaRestartWhoseHeaderCannotBeRewrittenLeavesThePair) {
  const std::vector<std::int64_t> block{4, 2, 0, 0};
  const std::string tmp = "out.IAEAheader.tmp";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"full disk", [&] { std::filesystem::create_symlink("/dev/full", tmp); }, "No space left on device"},
      {"a folder in the temporary's place", [&] { std::filesystem::create_directory(tmp); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    for (const bool cut_short : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (cut_short ? ", last record cut short" : ""));
      std::filesystem::remove_all(tmp);
      previous_file(1, "out");
      if (cut_short) write_file("out.IAEAphsp", read_file("out.IAEAphsp") + std::string(20, '\x01'));
      const std::string header = read_file("out.IAEAheader"), records = read_file("out.IAEAphsp");
      c.make();
      begin(on_section(1, 2, "out"), &block);
      EXPECT_EQ(init(1.0e6, 4.0), 1);
      // The library's line gives the reason where its open is refused.
      const std::string said = cut_short ? "\n ERROR OPENING FILE out.IAEAheader (mode r+b): " + c.reason +
                                               "\nIAEAiniwrite:ERROR: Could not open PSF to append; make sure "
                                               "the file exists and it is accessible. out.IAEAheader\n"
                                         : "IAEAiniwrite:ERROR: Could not append PSF out.IAEAheader: " + c.reason +
                                               "\n";
      EXPECT_TRUE(out().ends_with(said)) << out();
      EXPECT_EQ(read_file("out.IAEAheader"), header);
      EXPECT_EQ(read_file("out.IAEAphsp"), records);
      std::filesystem::remove_all(tmp);
    }
  }
}

}  // namespace
