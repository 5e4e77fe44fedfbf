// Shared fixture of the driver tests: a fresh run on an in-memory Io and a
// fake clock, inside a temporary working folder (the run writes "init.out"
// and may write other files there).
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/vorlane.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "scripted_calls.h"

namespace driver_test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// For the check that a report file is replaced whole: makes `report` a
// second name (a hard link) of a file "previous.dat" that holds an old
// report. A writer that rewrote the report in place would change
// previous.dat as well, and a run killed meanwhile would leave a truncated
// report; one that writes a new file beside it and renames it over the
// report leaves previous.dat alone.
inline const std::string kOldReport = "an old report\n";
inline void link_old_report(const std::filesystem::path& report) {
  std::filesystem::remove(report);
  std::filesystem::remove("previous.dat");
  write_file("previous.dat", kOldReport);
  std::filesystem::create_hard_link("previous.dat", report);
}
// After the writer: the report was replaced by a new file, the old one is
// intact under its other name and no temporary file is left.
inline ::testing::AssertionResult replaced_whole(const std::filesystem::path& report) {
  if (read_file("previous.dat") != kOldReport) return ::testing::AssertionFailure() << "rewritten in place";
  if (read_file(report) == kOldReport) return ::testing::AssertionFailure() << "not written";
  if (std::filesystem::exists(report.string() + ".tmp")) return ::testing::AssertionFailure() << "temporary left";
  return ::testing::AssertionSuccess();
}

// A report writer whose file cannot be written: `write` calls the writer
// (of `routine`, whose report file is `file`), first with a folder in the
// file's place, then on a full disk (its temporary a symbolic link to
// /dev/full, where every write fails), after an old report. Each time the
// writer tells the file and the system's reason in its four lines, the
// failure is noted for the end of the run and the old report (if any)
// stays; a complete write afterwards clears the note.
inline void expect_unwritable_report(const platform::Io& io, const driver::RunOutputs& outputs,
                                     const std::string& routine, const std::string& file,
                                     const std::function<void()>& write) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder of that name",
       [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       "Is a directory"},
      {"full disk",
       [&] {
         write_file(file, kOldReport);
         std::filesystem::create_symlink("/dev/full", file + ".tmp");
       },
       "No space left on device"},
  };
  const std::string stars(45, '*');
  for (const Case& c : cases) {
    SCOPED_TRACE(routine + ", " + c.what);
    c.make();
    const std::size_t before = io.captured(platform::kStdout).size();
    write();
    EXPECT_EQ(io.captured(platform::kStdout).substr(before),
              "\n" + stars + "\n" + routine + ":ERROR: cannot write " + file + ": " + c.reason + "\n" + stars + "\n");
    ASSERT_EQ(outputs.failed.size(), 1u);
    EXPECT_EQ(outputs.failed[0].file, file);
    EXPECT_EQ(outputs.failed[0].reason, c.reason);
    if (std::filesystem::is_regular_file(file)) {
      EXPECT_EQ(read_file(file), kOldReport);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(file + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    std::filesystem::remove_all(file);
    write();
    EXPECT_TRUE(outputs.failed.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
  }
}

// Lets the process map at most `headroom` bytes more than it has mapped
// now, for the life of the object (the soft address-space limit; the
// previous limit comes back at the end), so that a large allocation fails.
struct AddressSpaceLimit {
  rlimit previous{};
  explicit AddressSpaceLimit(std::size_t headroom) {
    getrlimit(RLIMIT_AS, &previous);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit lowered = previous;
    lowered.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    setrlimit(RLIMIT_AS, &lowered);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &previous); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
};

// The first line at which two texts differ, shown with both versions.
inline std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (ha != hb || la != lb) {
      return "first difference at line " + std::to_string(n) + ":\n  expected: [" +
             (ha ? la : "<end>") + "]\n  actual:   [" + (hb ? lb : "<end>") + "]";
    }
  }
}

// The runnable example's files as the repository ships them (its input,
// geometry and material): the tests' own copies, never the files in
// examples/basic, which a user may edit or run in. The input and geometry
// are fixtures in tests/data/driver/example, the material is the test
// material of that name; .ci/run checks that examples/basic holds the same.
inline constexpr const char* kExampleFiles[] = {"basic.in", "basic.geo", "water.mat"};
inline std::filesystem::path example_file(const std::string& name) {
  const std::filesystem::path data(VORLANE_TEST_DATA);
  return name == "water.mat" ? data / "materials" / name : data / "driver" / "example" / name;
}

struct RunFixture : ::testing::Test {
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::path dir;
  std::unique_ptr<platform::Io> io;
  platform::FakeClock clock;
  std::unique_ptr<driver::Vorlane> v;
  std::unique_ptr<ScriptedCalls> seams;  // the calls of run v

  RunFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlane-driver-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::filesystem::current_path(dir);
    // The files the example ships (input, geometry, material), so that its
    // input runs here; never the outputs a run made in the example's
    // folder has left there.
    for (const char* name : kExampleFiles) std::filesystem::copy_file(example_file(name), dir / name);
    clock.time = {2013, 1, 4, 9, 5, 3, 250};
    clock.cpu = 1.5f;
    start("");
  }
  ~RunFixture() override {
    seams.reset();
    v.reset();
    io.reset();
    std::filesystem::current_path(old_cwd);
    std::filesystem::remove_all(dir);
  }

  // A fresh run whose standard input holds `input`, with fresh calls.
  void start(const std::string& input) {
    seams.reset();
    v.reset();
    io = platform::Io::memory(input);
    io->capture(platform::kMessageLog);
    v = std::make_unique<driver::Vorlane>(*io, clock);
    seams = std::make_unique<ScriptedCalls>(*v);
  }

  // Runs `body` as the program's main does; returns the exit status.
  template <class F>
  int guarded(F body) {
    return platform::run_guarded(*io, [&] { body(*v); });
  }

  std::string out() const { return io->captured(platform::kStdout); }

  // What a source or technique shares with the run, for calling it directly:
  // the run's particle, stack, seeds and channels, and the tally call of
  // its calls.
  driver::TransportView transport() {
    return driver::TransportView{v->p, v->stack, v->seeds, *io, seams->tally_call()};
  }
};

// The runnable example's input file.
inline std::string example_input() { return read_file(example_file("basic.in")); }

// Particle p: kind, energy, position, direction, weight, labels, material.
inline void set_particle(engine::ParticleState& p, int kpar, double e, std::array<double, 3> x,
                         std::array<double, 3> u, double w, std::array<int, 6> ilb, int mat) {
  p.KPAR = kpar;
  p.E = e;
  p.X = x[0];
  p.Y = x[1];
  p.Z = x[2];
  p.U = u[0];
  p.V = u[1];
  p.W = u[2];
  p.WGHT = w;
  p.ILB = ilb;
  p.MAT = mat;
}

// Edits of an input: each (what, by what) replaces the first `what`.
using Edits = std::vector<std::pair<std::string, std::string>>;

inline Edits operator+(Edits a, const Edits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The example's input with each edit made in turn (a `what` not found is a
// failure of the test).
inline std::string example_with(const Edits& edits) {
  std::string in = example_input();
  for (const auto& [what, by] : edits) {
    const std::size_t at = in.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) in.replace(at, what.size(), by);
  }
  return in;
}

// The input's sections after the physics section for a run that scores the
// dose of every voxel (EXCLUDE policy, 1 % requested) and uses no other
// tally and no variance reduction.
inline const std::string kVoxelDoseOnly =
    "[SECTION TALLY VOXEL DOSE v.2009-06-15]\nON\n1 0\n1 0\n1 0\n0 EXCLUDE\n0\n0\n1.0\n"
    "[END OF VDD SECTION]\n"
    "[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]\nOFF\n[END OF SDD SECTION]\n"
    "[SECTION TALLY PHASE SPACE FILE v.2009-06-15]\nOFF\n[END OF PSF SECTION]\n"
    "[SECTION SPLITTING-ROULETTE v.2011-06-17]\nOFF\n[END OF SR SECTION]\n"
    "[SECTION INTERACTION FORCING v.2009-06-15]\nOFF\n[END OF VRIF SECTION]\n"
    "[SECTION SPLITTING v.2009-06-15]\nOFF\n[END OF VRS SECTION]\n"
    "[SECTION RUSSIAN ROULETTE v.2009-06-15]\nOFF\n[END OF VRRR SECTION]\n";

}  // namespace driver_test
