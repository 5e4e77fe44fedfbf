// An output named like an input: the initialisation refuses a run whose
// phase-space-file tally or dump would write over a file the run reads
// (the phase-space-file source's file or pair, the seeds file, the restart
// file, the quadric geometry file, the voxel file, a material data file),
// however the two names are spelt, naming both sections and files, before
// anything is written over. A dump written over the restart file is how a
// run is continued, and stays allowed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver_support.h"
#include "phasespace/source_table.h"
#include "physics_cache.h"
#include "platform/binstream.h"

namespace {

namespace fs = std::filesystem;
using driver_test::read_file;
using driver_test::write_file;
using driver_test::Edits;
using driver_test::example_with;
using driver_test::operator+;


const std::string kTextPsf =
    "# [PHASE SPACE FILE FORMAT Vorlane v.2008-05-15]\n"
    "# KPAR : E : X : Y : Z : U : V : W : WGHT : DeltaN : ILB(1..5)\n"
    "2 1.0e6 0 0 -20 0 0 1 1 1 1 0 0 0 0\n"
    "1 2.0e6 0 0 -20 0 0 1 1 1 1 0 0 0 0\n";

// The phase-space-file source of `format` (0 text, 1 IAEA) reading `name`,
// in place of the box source.
Edits psf_source(int format, const std::string& name) {
  return {{"ON                       Source switch (ON or OFF)\n1                        Particle type",
           "OFF                      Source switch (ON or OFF)\n1                        Particle type"},
          {"[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\nOFF                      Source switch (ON or OFF)\n",
           "[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]\nON\n" + std::to_string(format) + " format\n" + name +
               "  file\n1 split\n0 0 0 Euler\n0 0 0 shift\n0 validation\n6.01e6 maximum energy\n"}};
}

// The phase-space-file tally of `format` writing `name` (material 1, the
// water, made to absorb everything).
Edits psf_tally(int format, const std::string& name) {
  return {{"1    water.mat 1.0e5    1.0e4    1.0e5", "1    water.mat 1.0e7    1.0e7    1.0e7"},
          {"[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\nOFF                      Tally switch (ON or OFF)\n",
           "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\nON\n" + std::to_string(format) +
               " format\n1 detection material\n" + name + "  file\n"}};
}

Edits dump(const std::string& name) { return {{" -                       Dump file", " " + name + "   Dump file"}}; }

Edits seeds_file(const std::string& name) {
  return {{"12345 54321             Random seeds", "0 0   Random seeds"},
          {" -                       Seeds file", " " + name + "   Seeds file"}};
}

Edits restart(const std::string& name) {
  return {{"12345 54321             Random seeds", "-1 -1   Random seeds"},
          {" -                       Restart file", " " + name + "   Restart file"}};
}

Edits voxels(const std::string& name) { return {{"-                        Voxel file", name + "   Voxel file"}}; }

// The restart file `name` for the example: the header (no history run),
// the spatial dose tally's 40 bins, the phase-space-file tally's block
// (nothing written) when `tally`, the times.
void write_restart(const std::string& name, bool tally) {
  platform::BinWriter w;
  w.f64(0.0);
  w.i32(1);
  w.i32(2);
  for (int i = 0; i < 80; ++i) w.f64(0.0);
  if (tally) {
    for (int i = 0; i < 4; ++i) w.i64(0);
  }
  w.f64(1.0);
  w.f64(1.0);
  ASSERT_TRUE(w.write_file_atomic(name).ok());
}

// An IAEA pair `name` of two photons, one history each.
void write_iaea_pair(const std::string& name) {
  phasespace::phsp_source_table t;
  std::ostringstream lib_out, lib_err;
  t.out = &lib_out;
  t.err = &lib_err;
  int id = -1, result = 0;
  phasespace::phsp_open_source(t, id, name, phasespace::PHSP_WRITE, result);
  ASSERT_GE(result, 0) << lib_out.str();
  const phasespace::extra_floats ef{};
  const phasespace::extra_longs el{};
  for (int i = 0; i < 2; ++i) {
    int mark = 1;
    ASSERT_TRUE(
        phasespace::phsp_write_next(t, id, mark, 1, 1.0f, 1.0f, 0.0f, 0.0f, -20.0f, 0.0f, 0.0f, 1.0f, ef, el).ok());
  }
  std::int64_t histories = 2;
  phasespace::phsp_set_orig_histories(t, id, histories);
  EXPECT_TRUE(phasespace::phsp_close_source(t, id, result).ok());
  ASSERT_EQ(result, 1);
}

// The refusal's line.
std::string refused(const std::string& output, const std::string& out_section, const std::string& input,
                    const std::string& in_section) {
  return "init:ERROR: " + output + " (" + out_section + " section) is " + input + " (" + in_section +
         " section), which this run reads; name another file for the output.";
}

// Every regular file of the folder, by name; without the outputs that
// every initialisation writes unless `all`.
std::map<std::string, std::string> folder_files(bool all = false) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (all || (name != "geomin.out" && name != "init.out"))) {
      files[name] = read_file(e.path());
    }
  }
  return files;
}

// The geometry section reading quadric file `quadrics` ("-" for none).
Edits quadric_file(const std::string& quadrics) {
  return {{"basic.geo                Quadric geometry file", quadrics + "   Quadric geometry file"}};
}

const std::string kZeros(64, '0');

// A voxel file of 2x2x2 water voxels.
const std::string kVoxels =
    "[SECTION VOXELS HEADER v.2008-04-13]\n2 2 2   voxels\n1 1 1   sides\n1   material column\n"
    "2   density column\n0   no blank lines\n[END OF VXH SECTION]\n"
    "1 1.0\n1 1.0\n1 1.0\n1 1.0\n1 1.0\n1 1.0\n1 1.0\n1 1.0\n";

struct OutputsNotInputsTest : driver_test::RunFixture {
  driver_test::PhysicsCache physics;

  int whole_init(const std::string& input) {
    start(input);
    physics.serve(*seams);
    return guarded([this](driver::Vorlane& r) { driver::init(r, seams->mrinit_call()); });
  }
};

TEST_F(OutputsNotInputsTest, AnOutputOverAFileTheRunReadsIsRefusedAndTheFileKept) {
  write_file("in.psf", kTextPsf);
  write_file("x.IAEAheader", kTextPsf);  // a text file whose name an IAEA pair gives
  write_iaea_pair("in");
  write_file("seeds.txt", "5 7\n");
  write_file("grid.vox", kVoxels);
  write_restart("run.dmp", true);
  fs::create_hard_link("in.psf", "hard.psf");
  fs::create_symlink("in.psf", "sym.psf");
  fs::create_hard_link("in.IAEAphsp", "rec.IAEAphsp");  // no rec.IAEAheader

  const std::string tally = "TALLY PHASE SPACE FILE", source = "SOURCE PHASE SPACE FILE";
  struct Case {
    const char* what;
    Edits edits;
    std::string message;
  };
  const Case cases[] = {
      {"text tally, the source's name", psf_source(0, "in.psf") + psf_tally(0, "in.psf"),
       refused("the phase-space-file tally's file in.psf", tally, "the phase-space-file source's file in.psf", source)},
      {"text tally, another spelling", psf_source(0, "in.psf") + psf_tally(0, "./in.psf"),
       refused("the phase-space-file tally's file ./in.psf", tally, "the phase-space-file source's file in.psf",
               source)},
      {"text tally, a hard link", psf_source(0, "in.psf") + psf_tally(0, "hard.psf"),
       refused("the phase-space-file tally's file hard.psf", tally, "the phase-space-file source's file in.psf",
               source)},
      {"text tally, a symbolic link", psf_source(0, "in.psf") + psf_tally(0, "sym.psf"),
       refused("the phase-space-file tally's file sym.psf", tally, "the phase-space-file source's file in.psf",
               source)},
      {"IAEA tally, the source's pair", psf_source(1, "in") + psf_tally(1, "in"),
       refused("the phase-space-file tally's header file in.IAEAheader", tally,
               "the phase-space-file source's header file in.IAEAheader", source)},
      {"IAEA tally, the source's record file only", psf_source(1, "in") + psf_tally(1, "rec"),
       refused("the phase-space-file tally's record file rec.IAEAphsp", tally,
               "the phase-space-file source's record file in.IAEAphsp", source)},
      {"text tally, the IAEA source's record file", psf_source(1, "in") + psf_tally(0, "in.IAEAphsp"),
       refused("the phase-space-file tally's file in.IAEAphsp", tally,
               "the phase-space-file source's record file in.IAEAphsp", source)},
      {"IAEA tally, the text source's file", psf_source(0, "x.IAEAheader") + psf_tally(1, "x"),
       refused("the phase-space-file tally's header file x.IAEAheader", tally,
               "the phase-space-file source's file x.IAEAheader", source)},
      {"text tally, the restart file", restart("run.dmp") + psf_tally(0, "run.dmp"),
       refused("the phase-space-file tally's file run.dmp", tally, "the restart file run.dmp", "CONFIG")},
      {"dump, the phase-space-file source's file", psf_source(0, "in.psf") + dump("in.psf"),
       refused("the dump file in.psf", "CONFIG", "the phase-space-file source's file in.psf", source)},
      {"dump, a material data file", dump("water.mat"),
       refused("the dump file water.mat", "CONFIG", "the data file of material 1 water.mat", "MERIDANT")},
      {"dump, the seeds file", seeds_file("seeds.txt") + dump("./seeds.txt"),
       refused("the dump file ./seeds.txt", "CONFIG", "the seeds file seeds.txt", "CONFIG")},
      {"dump, the quadric geometry file", dump("basic.geo"),
       refused("the dump file basic.geo", "CONFIG", "the quadric geometry file basic.geo", "TALVORN+DUSKEL")},
      {"dump, the voxel file", voxels("grid.vox") + dump("grid.vox"),
       refused("the dump file grid.vox", "CONFIG", "the voxel file grid.vox", "TALVORN+DUSKEL")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = folder_files();
    EXPECT_EQ(whole_init(example_with(c.edits)), 1);
    EXPECT_TRUE(out().ends_with("\n" + c.message + "\n"))
        << out().substr(out().size() - std::min<std::size_t>(400, out().size()));
    EXPECT_EQ(folder_files(), before);
  }

  // Files of other names are written as before; and a dump over the
  // restart file, however spelt, continues the run.
  const Case accepted[] = {
      {"text source and tally", psf_source(0, "in.psf") + psf_tally(0, "out.psf"), ""},
      {"IAEA source and tally", psf_source(1, "in") + psf_tally(1, "out"), ""},
      {"dump over the restart file", restart("run0.dmp") + dump("run0.dmp"), ""},
      {"dump over the restart file, another spelling", restart("run0.dmp") + dump("./run0.dmp"), ""},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.what);
    write_restart("run0.dmp", false);
    EXPECT_EQ(whole_init(example_with(c.edits)), 0) << out();
  }
  EXPECT_EQ(read_file("in.psf"), kTextPsf);
}

// Two files that the run writes on one file: every pair refused, naming
// both and the sections that name them (or the fixed name), before any
// file changes; also where neither exists yet, for a file the quadric
// geometry includes, and for a FIFO that two names reach. (One of the two
// outputs used to be lost with exit 0: the dump over the phase-space file
// or a report, the phase-space file under init.out's or command.in's
// name; a quadric file named geomin.out was cut to 0 bytes.)
TEST_F(OutputsNotInputsTest, TwoFilesTheRunWritesOnOneFileAreRefusedAndEveryFileKept) {
  write_file("init.out", "the previous run's notice\n");
  // The previous run's echo, a geometry that a quadric file named
  // geomin.out would read, and a message log that seeds could be read from.
  write_file("geomin.out", read_file("basic.geo"));
  write_file("fort.26", "5 7\n");
  write_file("tallySpatialDoseDistrib-1D.dat", "the previous run's dose\n");
  write_file("prev.psf", kTextPsf);
  write_file("sphere.inc", read_file("basic.geo"));
  write_file("inc.geo", "A sphere included.\n" + kZeros + "\nINCLUDE*\n   FILE=(sphere.inc  )\n" + kZeros +
                            "\nEND      " + std::string(55, '0') + "\n");
  write_file("default.tmp.geo", kVoxels);

  const std::string tally = "TALLY PHASE SPACE FILE";
  const auto writes_too = [](const std::string& output, const std::string& out_section, const std::string& other,
                             const std::string& other_section) {
    return "init:ERROR: " + output + " (" + out_section + " section) is " + other + " (" + other_section +
           "), which this run writes too; name another file for the output.";
  };
  struct Case {
    const char* what;
    Edits edits;
    std::string message;
  };
  const Case cases[] = {
      {"dump, the text tally's file", psf_tally(0, "prev.psf") + dump("prev.psf"),
       writes_too("the dump file prev.psf", "CONFIG", "the phase-space-file tally's file prev.psf",
                  tally + " section")},
      {"dump, the IAEA tally's header file", psf_tally(1, "pair") + dump("pair.IAEAheader"),
       writes_too("the dump file pair.IAEAheader", "CONFIG", "the phase-space-file tally's header file pair.IAEAheader",
                  tally + " section")},
      {"dump, the IAEA tally's record file", psf_tally(1, "pair") + dump("./pair.IAEAphsp"),
       writes_too("the dump file ./pair.IAEAphsp", "CONFIG", "the phase-space-file tally's record file pair.IAEAphsp",
                  tally + " section")},
      {"dump, the spatial dose report", dump("tallySpatialDoseDistrib-1D.dat"),
       writes_too("the dump file tallySpatialDoseDistrib-1D.dat", "CONFIG",
                  "the spatial dose tally's report file tallySpatialDoseDistrib-1D.dat", "a fixed name")},
      {"dump, the phase-space tally's report", psf_tally(0, "out.psf") + dump("tallyPhaseSpaceFile.dat"),
       writes_too("the dump file tallyPhaseSpaceFile.dat", "CONFIG",
                  "the phase-space-file tally's report file tallyPhaseSpaceFile.dat", "a fixed name")},
      {"text tally, init.out", psf_tally(0, "init.out"),
       writes_too("the phase-space-file tally's file init.out", tally, "the end-of-initialisation notice init.out",
                  "a fixed name")},
      {"text tally, command.in", psf_tally(0, "./command.in"),
       writes_too("the phase-space-file tally's file ./command.in", tally, "the command file command.in",
                  "a fixed name")},
      {"text tally, a report file", psf_tally(0, "tallySpatialDoseDistrib-1D.dat"),
       writes_too("the phase-space-file tally's file tallySpatialDoseDistrib-1D.dat", tally,
                  "the spatial dose tally's report file tallySpatialDoseDistrib-1D.dat", "a fixed name")},
      {"text tally, the geometry's echo", psf_tally(0, "geomin.out"),
       writes_too("the phase-space-file tally's file geomin.out", tally, "the geometry's echo geomin.out",
                  "a fixed name")},
      {"neither exists yet", psf_tally(0, "new.psf") + dump("./new.psf"),
       writes_too("the dump file ./new.psf", "CONFIG", "the phase-space-file tally's file new.psf",
                  tally + " section")},
      {"dump, a file the quadric geometry includes", quadric_file("inc.geo") + dump("sphere.inc"),
       refused("the dump file sphere.inc", "CONFIG", "the file included by the quadric geometry file sphere.inc",
               "TALVORN+DUSKEL")},
      {"the quadric geometry file named geomin.out", quadric_file("geomin.out"),
       "init:ERROR: the geometry's echo geomin.out (a fixed name) is the quadric geometry file geomin.out "
       "(TALVORN+DUSKEL section), which this run reads; the run writes geomin.out under that fixed name: name "
       "another file for the input."},
      {"the seeds file named fort.26", seeds_file("fort.26"),
       "init:ERROR: the message log fort.26 (a fixed name) is the seeds file fort.26 (CONFIG section), which this "
       "run reads; the run writes fort.26 under that fixed name: name another file for the input."},
      {"a voxel file named default.tmp.geo, no quadric file", quadric_file("-") + voxels("default.tmp.geo"),
       "init:ERROR: the empty quadric geometry default.tmp.geo (a fixed name) is the voxel file default.tmp.geo "
       "(TALVORN+DUSKEL section), which this run reads; the run writes default.tmp.geo under that fixed name: name "
       "another file for the input."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = folder_files(true);
    EXPECT_EQ(whole_init(example_with(c.edits)), 1);
    EXPECT_TRUE(out().ends_with("\n" + c.message + "\n"))
        << out().substr(out().size() - std::min<std::size_t>(400, out().size()));
    start("");  // the run's channels closed
    EXPECT_EQ(folder_files(true), before);
    EXPECT_FALSE(fs::exists("new.psf"));
  }
  // The geometry read through the included file runs.
  EXPECT_EQ(whole_init(example_with(quadric_file("inc.geo"))), 0) << out();

  // A FIFO that the seeds are read from, and a hard link to it as the dump:
  // refused, and still a FIFO. A writer gives the seeds once the run opens
  // the FIFO to read them.
  ASSERT_EQ(::mkfifo("seeds.fifo", 0600), 0);
  fs::create_hard_link("seeds.fifo", "dump.fifo");
  std::thread writer([] {
    for (int tries = 0; tries < 2000; ++tries) {
      const int fd = ::open("seeds.fifo", O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const char seeds[] = "5 7\n";
        EXPECT_EQ(::write(fd, seeds, sizeof seeds - 1), static_cast<ssize_t>(sizeof seeds - 1));
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the run did not open the FIFO";
  });
  const auto before = folder_files(true);
  EXPECT_EQ(whole_init(example_with(seeds_file("seeds.fifo") + dump("dump.fifo"))), 1);
  writer.join();
  EXPECT_TRUE(out().ends_with(
      "\n" + refused("the dump file dump.fifo", "CONFIG", "the seeds file seeds.fifo", "CONFIG") + "\n"))
      << out().substr(out().size() - std::min<std::size_t>(400, out().size()));
  start("");
  EXPECT_EQ(folder_files(true), before);
  struct stat st {};
  ASSERT_EQ(::stat("dump.fifo", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
