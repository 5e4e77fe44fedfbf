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
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// What the child tells: why it could not set up the refusal, or what went
// wrong in it (then nothing else), or the run's status and console and the
// output folder as the child saw it: each entry's bytes, a folder's name
// ending in "/".
struct ChildRun {
  std::string skipped;
  std::string error;
  int status = -1;
  std::string console;
  std::map<std::string, std::string> output;
};

void put(std::string& out, const std::string& s) { out += std::to_string(s.size()) + "\n" + s; }

std::string take(const std::string& in, std::size_t& pos) {
  const std::size_t nl = in.find('\n', pos);
  const std::size_t n = std::stoul(in.substr(pos, nl - pos));
  pos = nl + 1 + n;
  return in.substr(nl + 1, n);
}

// Forks; the child calls `prepare` (empty result: done, else why not), runs
// the generator on `dialogue` and sends back what it saw through a pipe.
ChildRun run_in_child(const std::function<std::string()>& prepare, const std::string& dialogue) {
  ChildRun r;
  int fds[2];
  if (::pipe(fds) != 0) {
    r.error = "no pipe";
    return r;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    r.error = "no fork";
    return r;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg;
    try {
      const std::string why = prepare();
      put(msg, why.empty() ? "ran" : "skipped");
      put(msg, why);
      if (why.empty()) {
        auto run = run_program(dialogue);
        put(msg, std::to_string(run->status));
        put(msg, run->console());
        for (const std::string& f : files_in("output")) {
          const bool folder = fs::is_directory("output/" + f);
          put(msg, folder ? f + "/" : f);
          put(msg, folder ? "" : slurp("output/" + f));
        }
      }
    } catch (const std::exception& e) {
      msg.clear();
      put(msg, "error");
      put(msg, e.what());
    }
    for (std::size_t done = 0; done < msg.size();) {
      const ssize_t n = ::write(fds[1], msg.data() + done, msg.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (in.empty()) {
    r.error = "the child sent nothing";
    return r;
  }
  std::size_t pos = 0;
  const std::string kind = take(in, pos);
  const std::string why = take(in, pos);
  if (kind == "skipped") r.skipped = why;
  if (kind == "error") r.error = why;
  if (kind != "ran") return r;
  r.status = std::stoi(take(in, pos));
  r.console = take(in, pos);
  while (pos < in.size()) {
    const std::string name = take(in, pos);
    r.output[name] = take(in, pos);
  }
  return r;
}

// ---- Refusals, set up in the child -------------------------------------------------

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_proc(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of the child's own, with every mount private, so that
// what the child mounts is seen by nobody else and vanishes with it:
// directly where the process may make one, else inside a new user
// namespace where the child's user is root.
std::string own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return reason("no mount namespace");
    if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + gid + " 1")) {
      return reason("no user mapping");
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return reason("no private mounts");
  return "";
}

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
