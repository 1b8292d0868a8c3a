#include "plugin/internal/spawn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/fs.h"

namespace lp::plugin::internal {

namespace {

std::atomic<NetnsMode> netns_mode{NetnsMode::Auto};

// What the child reports on its status pipe before exec.
struct ChildReport {
  int Flags = 0;  // kReportNoNewPrivs | kReportNetns
  int NetErrno = 0;
};
constexpr int kReportNoNewPrivs = 1;
constexpr int kReportNetns = 2;
constexpr int kReportUserns = 4;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Async-signal-safe: runs in the forked child.
bool WriteProcFile(const char* path, const char* text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text, std::strlen(text));
  ::close(fd);
  return ok;
}

// The texts a child writes into its own user namespace's maps (prepared
// before fork: the child may not allocate).
struct IdMaps {
  char UID[64];
  char Gid[64];
};

IdMaps MakeIdMaps() {
  IdMaps m{};
  std::snprintf(m.UID, sizeof m.UID, "%u %u 1\n", ::geteuid(), ::geteuid());
  std::snprintf(m.Gid, sizeof m.Gid, "%u %u 1\n", ::getegid(), ::getegid());
  return m;
}

// Brings the loopback interface of a fresh network namespace up.
void LoopbackUp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  struct ifreq ifr {};
  std::memcpy(ifr.ifr_name, "lo", 3);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    (void)::ioctl(s, SIOCSIFFLAGS, &ifr);
  }
  ::close(s);
}

// Makes the namespaces plugins without the network permission run in: a
// network namespace (inside a user namespace of our own when we lack the
// privilege), its loopback up. Runs in the probe's child. Async-signal-safe.
ChildReport MakeNamespaces(NetnsMode mode, const IdMaps& maps) {
  ChildReport r;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) r.Flags |= kReportNoNewPrivs;
  if (mode == NetnsMode::Unavailable) {
    r.NetErrno = EPERM;
    return r;
  }
  int err = 0;
  bool ok = false;
  if (mode == NetnsMode::Auto) {
    ok = ::unshare(CLONE_NEWNET) == 0;
    if (!ok) err = errno;
  }
  if (!ok) {
    // Unprivileged: a user namespace of our own gives the right to make a
    // network namespace; the maps keep our own user and group ids.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
      ok = true;  // in the namespaces now: the network is gone whatever the maps do
      r.Flags |= kReportUserns;
      (void)(WriteProcFile("/proc/self/setgroups", "deny") && WriteProcFile("/proc/self/uid_map", maps.UID) &&
             WriteProcFile("/proc/self/gid_map", maps.Gid));
    } else {
      err = errno;
    }
  }
  if (ok) {
    r.Flags |= kReportNetns;
    LoopbackUp();
  } else {
    r.NetErrno = err ? err : EPERM;
  }
  return r;
}

// The namespaces made once per process and held open by descriptor;
// joining them (setns) costs far less than making new ones per call.
struct Namespaces {
  SandboxSupport Support;
  int Userns = -1;  // set when the network namespace lives in a user namespace of ours
  int Netns = -1;
  int Err = EPERM;  // why there is none
};

// Holds the plugin child to what can be applied, before exec. Async-signal-safe.
ChildReport EnterSandbox(bool isolate_network, const Namespaces& ns) {
  ChildReport r;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) r.Flags |= kReportNoNewPrivs;
  if (!isolate_network) return r;
  if (ns.Netns < 0) {
    r.NetErrno = ns.Err;
  } else if ((ns.Userns >= 0 && ::setns(ns.Userns, CLONE_NEWUSER) != 0) || ::setns(ns.Netns, CLONE_NEWNET) != 0) {
    r.NetErrno = errno;
  } else {
    r.Flags |= kReportNetns;
  }
  return r;
}

std::optional<Namespaces> probed;  // guarded by probe_mu
std::mutex probe_mu;

// The process's namespaces, made on first use.
Namespaces ProbeLocked() {
  if (probed) return *probed;
  Namespaces ns;
  IdMaps maps = MakeIdMaps();
  NetnsMode mode = netns_mode.load();
  int report[2], release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return ns;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(report[0]), ::close(report[1]);
    return ns;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);
    ChildReport rep = MakeNamespaces(mode, maps);
    (void)WriteAll(report[1], reinterpret_cast<const char*>(&rep), sizeof rep);
    // Stay until the parent holds the namespaces open.
    char c;
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  ChildReport rep;
  rep.NetErrno = EPERM;
  if (pid > 0) {
    ssize_t k;
    do k = ::read(report[0], &rep, sizeof rep);
    while (k < 0 && errno == EINTR);
    if (k != static_cast<ssize_t>(sizeof rep)) rep = ChildReport{0, EPERM};
    if (rep.Flags & kReportNetns) {
      std::string proc = "/proc/" + std::to_string(pid) + "/ns/";
      ns.Netns = ::open((proc + "net").c_str(), O_RDONLY | O_CLOEXEC);
      if (rep.Flags & kReportUserns) ns.Userns = ::open((proc + "user").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns.Netns < 0 || ((rep.Flags & kReportUserns) && ns.Userns < 0)) {
        rep.NetErrno = errno;
        rep.Flags &= ~kReportNetns;
        CloseFd(ns.Netns);
        CloseFd(ns.Userns);
      }
    }
  }
  ::close(release[1]);
  if (pid > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  ns.Support.NoNewPrivs = rep.Flags & kReportNoNewPrivs;
  ns.Support.NetworkNamespace = rep.Flags & kReportNetns;
  ns.Err = rep.NetErrno ? rep.NetErrno : EPERM;
  if (!ns.Support.NetworkNamespace) {
    ns.Support.NetworkReason = fmt::format("network namespaces are not available: {}", std::strerror(ns.Err));
  }
  probed = ns;
  return ns;
}

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// True when the process has ended (it stays a zombie until reaped, so its
// process group id cannot be reused while we still signal it).
bool Exited(pid_t pid) {
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  // ECHILD: someone else reaped it (a host that ignores SIGCHLD).
  return (r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD);
}

}  // namespace

void SetNetnsModeForTesting(NetnsMode m) {
  netns_mode = m;
  ResetSandboxProbeForTesting();
}

void ResetSandboxProbeForTesting() {
  std::lock_guard lock(probe_mu);
  if (probed) {
    CloseFd(probed->Netns);
    CloseFd(probed->Userns);
  }
  probed.reset();
}

Result<SpawnResult> Spawn(const Context& ctx, const SpawnSpec& spec) {
  Namespaces ns;
  if (spec.IsolateNetwork) {
    std::lock_guard lock(probe_mu);
    ns = ProbeLocked();
  }
  SpawnResult res;
  res.Out.Max = spec.MaxOut;
  res.Err.Max = spec.MaxErr;

  int in = ::memfd_create("plugin-request", MFD_CLOEXEC);
  if (in < 0) return Fail(SysError("memfd_create", "", errno));
  if (!WriteAll(in, spec.StdinData.data(), spec.StdinData.size()) || ::lseek(in, 0, SEEK_SET) != 0) {
    int e = errno;
    ::close(in);
    return Fail(SysError("write", "request", e));
  }
  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  auto close_all = [&] {
    CloseFd(in);
    for (int* p : {out, err, status}) CloseFd(p[0]), CloseFd(p[1]);
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return Fail(SysError("pipe", "", e));
  }

  std::vector<char*> argv = {const_cast<char*>(spec.Exe.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& e : spec.Env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    return Fail(SysError("fork", "", e));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ChildReport rep = EnterSandbox(spec.IsolateNetwork, ns);
    (void)WriteAll(status[1], reinterpret_cast<const char*>(&rep), sizeof rep);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int failed[2] = {1, 0};  // stage (1 chdir, 2 exec), errno
    if (::chdir(spec.Dir.c_str()) == 0) {
      failed[0] = 2;
      ::execve(spec.Exe.c_str(), argv.data(), envp.data());
    }
    failed[1] = errno;
    (void)WriteAll(status[1], reinterpret_cast<const char*>(failed), sizeof failed);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // from both sides, so that a kill never misses the group
  CloseFd(in);
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(status[1]);

  // The child's report, then an errno when exec failed (the pipe closes on exec).
  ChildReport rep;
  int failed[2] = {0, 0};
  {
    char buf[sizeof rep + sizeof failed];
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t k = ::read(status[0], buf + got, sizeof buf - got);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    if (got >= sizeof rep) std::memcpy(&rep, buf, sizeof rep);
    if (got == sizeof buf) std::memcpy(failed, buf + sizeof rep, sizeof failed);
    CloseFd(status[0]);
  }
  res.NoNewPrivs = rep.Flags & kReportNoNewPrivs;
  res.NetIsolated = rep.Flags & kReportNetns;
  res.NetErrno = rep.NetErrno;
  if (failed[0] != 0) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_all();
    if (failed[0] == 1) return Fail(SysError("chdir", spec.Dir, failed[1]));
    return Fail(SysError("fork/exec", spec.Exe, failed[1]));
  }

  int wake[2] = {-1, -1};
  (void)::pipe2(wake, O_CLOEXEC | O_NONBLOCK);
  auto token = ctx.OnCancel([w = wake[1]] {
    char c = 1;
    (void)!::write(w, &c, 1);
  });
  int pidfd = OpenPidfd(pid);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> grace_from;  // when the process ended or was killed
  bool exited = false, killed = false;
  char buf[65536];
  while (true) {
    if (!exited && Exited(pid)) exited = true;
    if (!killed && ctx.Done()) {
      ::kill(-pid, SIGKILL);
      killed = true;
      res.ContextEnded = true;
    }
    if ((exited || killed) && !grace_from) grace_from = Clock::now();
    if (exited && out[0] < 0 && err[0] < 0) break;
    int timeout = -1;
    if (grace_from) {
      auto left = *grace_from + spec.Grace - Clock::now();
      if (left <= Clock::duration::zero()) {
        res.GraceExpired = true;
        break;
      }
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    if (!killed) {
      if (auto rem = ctx.Remaining()) {
        int r = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*rem).count());
        timeout = timeout < 0 ? r : std::min(timeout, r);
      }
    }
    if (!exited && pidfd < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);

    struct pollfd fds[4];
    int n = 0, iout = -1, ierr = -1;
    if (out[0] >= 0) iout = n, fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) ierr = n, fds[n++] = {err[0], POLLIN, 0};
    if (!exited && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    if (wake[0] >= 0 && !killed) fds[n++] = {wake[0], POLLIN, 0};
    int r = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    auto drain = [&](int idx, int& fd, CappedBuffer& dst) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) return;
      if (k <= 0) {
        CloseFd(fd);
        return;
      }
      dst.Write(std::string_view(buf, static_cast<size_t>(k)));
    };
    drain(iout, out[0], res.Out);
    drain(ierr, err[0], res.Err);
  }
  ctx.RemoveOnCancel(token);
  CloseFd(wake[0]);
  CloseFd(wake[1]);
  CloseFd(pidfd);
  // Whatever the plugin left running is part of this request: the group goes
  // with it, killed while the leader is still unreaped.
  ::kill(-pid, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  close_all();
  if (WIFEXITED(wstatus)) {
    res.ExitCode = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.Signal = WTERMSIG(wstatus);
  }
  return res;
}

}  // namespace lp::plugin::internal

namespace lp::plugin {

SandboxSupport ProbeSandbox() {
  std::lock_guard lock(internal::probe_mu);
  return internal::ProbeLocked().Support;
}

}  // namespace lp::plugin
