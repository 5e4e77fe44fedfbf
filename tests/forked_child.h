// A test's case run in a forked child process, so that what it sets up (a
// private mount namespace and its mounts, a resource limit) leaks neither
// into the test process nor into the machine, and vanishes with the child.
// The child reports back through a pipe; a case that needs a mount
// namespace where the system grants none is told as skipped, with why.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vorlane_test {

// `what` and the system's reason for the call that just failed.
inline std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

inline bool write_proc(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Makes a mount namespace of the calling process's own, with every mount
// private, so that what it mounts is seen by nobody else and vanishes with
// it: directly where the process may make one, else inside a new user
// namespace where the process's user is root. Empty when done, else why
// not. Call it in a child only.
inline std::string own_mount_namespace() {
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

// What the child told: why it could not set up its case, or what went
// wrong in it (then nothing else), or the items its body sent, in order.
struct ChildReport {
  std::string skipped;
  std::string error;
  std::vector<std::string> items;
};

namespace detail {

inline void put(std::string& out, const std::string& s) { out += std::to_string(s.size()) + "\n" + s; }

inline std::string take(const std::string& in, std::size_t& pos) {
  const std::size_t nl = in.find('\n', pos);
  const std::size_t n = std::stoul(in.substr(pos, nl - pos));
  pos = nl + 1 + n;
  return in.substr(nl + 1, n);
}

}  // namespace detail

// Forks; the child calls `prepare` (empty result: done, else why not), then
// `body`, and sends what the body returns back through a pipe. The child
// runs no test assertion: its body reports what it saw and the caller
// checks it.
inline ChildReport run_in_child(const std::function<std::string()>& prepare,
                                const std::function<std::vector<std::string>()>& body) {
  using detail::put;
  using detail::take;
  ChildReport r;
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
        for (const std::string& item : body()) put(msg, item);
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
  while (pos < in.size()) r.items.push_back(take(in, pos));
  return r;
}

}  // namespace vorlane_test
