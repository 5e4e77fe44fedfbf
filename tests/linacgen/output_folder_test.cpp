// Run mode 2's folder commands when the file system refuses them: the
// staging folder in the output folder, the clear of the output folder, the
// copy of the model's material files and the removal of the working files
// at the end. Each refusal names the file and the system's reason and ends
// the run with status 1, without the closing line; no copy is left cut
// under its own name, and a refusal that can be foreseen (a folder where a
// file goes) comes before the output folder changes.
//
// The refusals are real ones, made in a child process so that nothing
// leaks into the test process or the machine: a file-size limit, and,
// inside a private mount namespace of the child, a small tmpfs (a full
// disk), a read-only bind mount and a file that is a mount point. Where the
// system grants no mount namespace the cases that need one are skipped.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../forked_child.h"
#include "linac_library.h"

namespace {

using namespace linacgen_test;
namespace fs = std::filesystem;

const std::string kMaterials = "varian-e/varian2100/photon/material/";
const std::string kDone = "VorlaneLinac's job is done";

// A Varian 2100 photon head without MLC in run mode 2.
std::string run_mode_two() {
  return rec("MODEL", "2100") + rec("TITLE", "t") + rec("BEAM", "2") + rec("ENERGY", "6") + "JAWS1 -5.0 5.0\n" +
         "JAWS2 -10.0 10.0\n" + rec("SPARE", "0") + rec("MLCUSE", "0") + rec("RUNMOD", "2") + rec("ADVANC", "0");
}

// The library, with a real material file (1,519,310 bytes) as "water.mat",
// beside the small placeholders "air.mat", "tungsten.mat" and "w2100x.mat"
// (which sort first and so are copied first).
struct Site {
  WorkDir dir;
  Site() {
    lay_out_library();
    fs::create_directories("output");
    fs::copy_file(std::string(VORLANE_TEST_DATA) + "/materials/water.mat", kMaterials + "water.mat",
                  fs::copy_options::overwrite_existing);
  }
};

// ---- A run in a child process ----------------------------------------------------

// What the child saw: the run's status and console and the output folder:
// each entry's bytes, a folder's name ending in "/".
struct ChildRun {
  std::string skipped;
  std::string error;
  int status = -1;
  std::string console;
  std::map<std::string, std::string> output;
};

// The child calls `prepare` (empty result: done, else why not) and runs the
// generator on `dialogue`.
ChildRun run_in_child(const std::function<std::string()>& prepare, const std::string& dialogue) {
  const vorlane_test::ChildReport c = vorlane_test::run_in_child(prepare, [&dialogue] {
    auto run = run_program(dialogue);
    std::vector<std::string> items = {std::to_string(run->status), run->console()};
    for (const std::string& f : files_in("output")) {
      const bool folder = fs::is_directory("output/" + f);
      items.push_back(folder ? f + "/" : f);
      items.push_back(folder ? "" : slurp("output/" + f));
    }
    return items;
  });
  ChildRun r;
  r.skipped = c.skipped;
  r.error = c.error;
  if (!r.skipped.empty() || !r.error.empty()) return r;
  if (c.items.size() < 2) {
    r.error = "the child sent too little";
    return r;
  }
  r.status = std::stoi(c.items[0]);
  r.console = c.items[1];
  for (std::size_t i = 2; i + 1 < c.items.size(); i += 2) r.output[c.items[i]] = c.items[i + 1];
  return r;
}

// ---- Refusals, set up in the child -------------------------------------------------

using vorlane_test::own_mount_namespace;
using vorlane_test::reason;

std::string absolute(const std::string& p) { return fs::absolute(p).string(); }

std::string folder_named_like_a_material() {
  fs::create_directories("output/water.mat");
  return "";
}

// Files may grow to 64 KiB: the write that would go beyond fails (EFBIG)
// instead of raising SIGXFSZ.
std::string file_size_limit() {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) return reason("getrlimit");
  lim.rlim_cur = 65536;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return reason("setrlimit");
  return "";
}

// The output folder on a file system of 64 KiB.
std::string full_disk() {
  std::string why = own_mount_namespace();
  if (why.empty() && ::mount("tmpfs", absolute("output").c_str(), "tmpfs", 0, "size=64k") != 0) why = reason("tmpfs");
  return why;
}

// A file left from an earlier run in an output folder that is read-only.
std::string read_only_output() {
  std::string why = own_mount_namespace();
  spit("output/junk.dat", "an earlier run's");
  const std::string out = absolute("output");
  if (why.empty() && (::mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                      ::mount(nullptr, out.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)) {
    why = reason("read-only bind mount");
  }
  return why;
}

// The working file "mlc1.geo" is a mount point: the run writes it (through
// the mount) and cannot remove it.
std::string busy_working_file() {
  std::string why = own_mount_namespace();
  spit("held", "");
  spit("mlc1.geo", "");
  if (why.empty() && ::mount(absolute("held").c_str(), absolute("mlc1.geo").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why = reason("bind mount");
  }
  return why;
}

TEST(OutputFolder, RefusalsNameTheFileAndEndTheRun) {
  struct Case {
    const char* what;
    std::function<std::string()> prepare;
    std::string message;  // the console's last line
    std::vector<std::string> output;
    std::vector<std::string> removed = {};  // working files that must be gone
  };
  const std::string copy = "Output error: cannot copy ./" + kMaterials + "water.mat to ./output/water.mat: ";
  const std::vector<std::string> small = {"air.mat", "tungsten.mat", "w2100x.mat"};
  const Case cases[] = {
      // Found before the folder is emptied: nothing is copied.
      {"a folder named water.mat in output", folder_named_like_a_material, copy + "Is a directory", {"water.mat/"}},
      {"a file-size limit", file_size_limit, copy + "File too large", small},
      {"a full disk", full_disk, copy + "No space left on device", small},
      // The staging folder cannot be made: nothing changes.
      {"a read-only output folder",
       read_only_output,
       "Output error: cannot create the folder ./output/.vorlanelinac-new: Read-only file system",
       {"junk.dat"}},
      {"a working file that cannot be removed",
       busy_working_file,
       "Output error: cannot remove the working file ./mlc1.geo: Device or resource busy",
       {"Fort.c99", "LaneLinac.in", "air.mat", "tungsten.mat", "w2100x.mat", "water.mat"},
       {"target.geo", "ffilter.geo"}},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    const ChildRun r = run_in_child(c.prepare, run_mode_two());
    ASSERT_EQ(r.error, "");
    if (!r.skipped.empty()) {
      skipped += std::string(c.what) + " (" + r.skipped + "); ";
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.console.ends_with("\n" + c.message + "\n")) << r.console;
    EXPECT_FALSE(contains(r.console, kDone)) << r.console;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : r.output) {
      names.push_back(name);
      // Whatever was copied is complete.
      if (name.ends_with(".mat")) {
        const std::string source = slurp(kMaterials + name);
        EXPECT_TRUE(bytes == source) << name << ": " << bytes.size() << " bytes of " << source.size();
      }
    }
    EXPECT_EQ(names, c.output);
    for (const std::string& f : c.removed) EXPECT_FALSE(fs::exists(f)) << f;
  }
  if (!skipped.empty()) GTEST_SKIP() << "not set up: " << skipped;
}

// The copies of a run that succeeds are the model's files byte for byte,
// and no temporary is left.
TEST(OutputFolder, CopiesAreComplete) {
  Site site;
  add_real_materials(kMaterials);
  auto r = run_program(run_mode_two());
  ASSERT_EQ(r->status, 0) << r->console();
  const std::vector<std::string> mats = {"air.mat", "tungsten.mat", "w2100x.mat", "water.mat"};
  EXPECT_EQ(files_in("output"), (std::vector<std::string>{"Fort.c99", "LaneLinac.in", "air.mat", "tungsten.mat",
                                                          "w2100x.mat", "water.mat"}));
  for (const std::string& m : mats) EXPECT_TRUE(slurp("output/" + m) == slurp(kMaterials + m)) << m;
}

}  // namespace
