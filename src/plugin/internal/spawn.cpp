#include "plugin/internal/spawn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/fs.h"
#include "base/process.h"

namespace lp::plugin::internal {

namespace {

std::atomic<NetnsMode> netns_mode{NetnsMode::Auto};

// What the child reports on its status pipe before exec.
struct ChildReport {
  int Flags = 0;  // kReport*
  int NetErrno = 0;
  int SeccompErrno = 0;    // the probe's
  int SubreaperErrno = 0;  // the probe's
  int MountErrno = 0;      // the probe's
};
constexpr int kReportNoNewPrivs = 1;
constexpr int kReportNetns = 2;
constexpr int kReportUserns = 4;
constexpr int kReportNoCaps = 8;
constexpr int kReportLandlock = 16;
constexpr int kReportSockets = 32;
constexpr int kReportSeccomp = 64;
constexpr int kReportSubreaper = 128;
constexpr int kReportMountns = 256;
constexpr int kReportOwnRoot = 512;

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
  // Whether seccomp filters and child subreapers work here (this child is
  // thrown away, so are they).
  struct sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  struct sock_fprog prog = {1, &allow};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0) r.Flags |= kReportSeccomp;
  else r.SeccompErrno = errno;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) r.Flags |= kReportSubreaper;
  else r.SubreaperErrno = errno;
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
    // Whether a plugin joining these namespaces can make a mount
    // namespace and a tmpfs in it (this child's are thrown away).
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0) {
      r.Flags |= kReportMountns;
    } else {
      r.MountErrno = errno;
    }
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
  ns.Support.SocketFilter = SocketFilterSupported() && (rep.Flags & kReportSeccomp);
  if (!SocketFilterSupported()) {
    ns.Support.SocketReason = "socket filters are not available on this architecture";
  } else if (!ns.Support.SocketFilter) {
    ns.Support.SocketReason =
        fmt::format("socket filters are not available: {}", std::strerror(rep.SeccompErrno ? rep.SeccompErrno : EPERM));
  }
  ns.Support.PrivateRoot = rep.Flags & kReportMountns;
  if (!ns.Support.PrivateRoot) {
    ns.Support.RootReason = ns.Support.NetworkNamespace
                                ? fmt::format("mount namespaces are not available: {}",
                                              std::strerror(rep.MountErrno ? rep.MountErrno : EPERM))
                                : ns.Support.NetworkReason;
  }
  ns.Support.Subreaper = rep.Flags & kReportSubreaper;
  if (!ns.Support.Subreaper) {
    ns.Support.ProcessReason = fmt::format("child subreapers are not available: {}",
                                           std::strerror(rep.SubreaperErrno ? rep.SubreaperErrno : EPERM));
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What the helper tells the host, one record at a time.
struct HelperRecord {
  int Kind = 0;
  int Value = 0;  // started: whether it is the subreaper; fork failed: errno; exited: wait status
};
constexpr int kHelperStarted = 1;
constexpr int kHelperForkFailed = 2;
constexpr int kHelperExited = 3;
constexpr int kHelperOverMemory = 4;
constexpr int kHelperOverProcesses = 5;

// Everything the two children need, made before the first fork (they may
// not allocate).
struct ChildArgs {
  const SpawnSpec* Spec = nullptr;
  const Namespaces* NS = nullptr;
  const Prepared* Confine = nullptr;  // null: no confinement asked
  const RootPlan* Root = nullptr;     // null: the host's root
  long* Walk = nullptr;  // room for the helper's walk of the process tree
  size_t WalkCap = 0;
  long PageSize = 4096;
  char* const* Argv = nullptr;
  char* const* Envp = nullptr;
  int In = -1, Out = -1, Err = -1, Status = -1;
};


// Decimal text of v ending at end; gives its first character.
char* Digits(char* end, long v) {
  *--end = '\0';
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

void KillPid(long pid, int& n) {
  if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++n;
}

// The parent's pid in the text of /proc/<pid>/stat ("pid (comm) S ppid ..."),
// or -1.
long ParentInStat(const char* text, ssize_t len) {
  ssize_t close = -1;
  for (ssize_t i = 0; i < len; ++i) {
    if (text[i] == ')') close = i;
  }
  if (close < 0 || close + 4 >= len) return -1;
  long ppid = 0;
  for (ssize_t i = close + 4; i < len && text[i] >= '0' && text[i] <= '9'; ++i) ppid = ppid * 10 + (text[i] - '0');
  return ppid;
}

// Kills every child of this process. Gives how many, or -1 when the
// children cannot be found (no /proc). Async-signal-safe.
int KillChildren() {
  const pid_t self = ::getpid();
  char num[24];
  const char* self_text = Digits(num + sizeof num, self);
  char path[96] = "/proc/self/task/";
  size_t len = std::strlen(path);
  for (const char* c = self_text; *c; ++c) path[len++] = *c;
  std::memcpy(path + len, "/children", 10);
  int n = 0;
  char buf[4096];
  if (int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
    long pid = 0;
    for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) != 0;) {
      if (k < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < k; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
          pid = pid * 10 + (buf[i] - '0');
        } else {
          KillPid(pid, n);
          pid = 0;
        }
      }
    }
    KillPid(pid, n);
    ::close(fd);
    return n;
  }
  // Without the children file: every process whose parent we are.
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  alignas(8) char ents[8192];
  for (long k; (k = ::syscall(SYS_getdents64, dir, ents, sizeof ents)) > 0;) {
    for (long off = 0; off < k;) {
      unsigned short reclen;
      std::memcpy(&reclen, ents + off + 16, sizeof reclen);
      const char* name = ents + off + 19;  // after d_ino, d_off, d_reclen and d_type
      off += reclen;
      long pid = 0;
      const char* c = name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0) continue;
      char stat[64] = "/proc/";
      size_t l = 6;
      for (const char* d = name; *d && l < 40; ++d) stat[l++] = *d;
      std::memcpy(stat + l, "/stat", 6);
      int fd = ::open(stat, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t got = ::read(fd, buf, sizeof buf);
      ::close(fd);
      if (got > 0 && ParentInStat(buf, got) == self) KillPid(pid, n);
    }
  }
  ::close(dir);
  return n;
}

// What the plugin's processes use together, counted from the helper down
// through every task's children. Async-signal-safe.
struct TreeUse {
  long Tasks = 0;     // processes and threads
  long RSSPages = 0;  // resident pages
  bool Overflow = false;  // more processes than the walk can hold
};

// Reads a small /proc file into buf; its length, or -1.
ssize_t ReadSmall(const char* path, char* buf, size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t k;
  do k = ::read(fd, buf, size - 1);
  while (k < 0 && errno == EINTR);
  ::close(fd);
  if (k >= 0) buf[k] = '\0';
  return k;
}

// Appends the decimal v to path at len; gives the new length.
size_t AppendNumber(char* path, size_t len, long v) {
  char num[24];
  for (const char* c = Digits(num + sizeof num, v); *c; ++c) path[len++] = *c;
  path[len] = '\0';
  return len;
}

size_t AppendText(char* path, size_t len, const char* text) {
  while (*text) path[len++] = *text++;
  path[len] = '\0';
  return len;
}

TreeUse MeasureTree(pid_t root, long* stack, size_t cap) {
  TreeUse use;
  size_t n = 0;
  stack[n++] = root;
  char path[128], buf[4096];
  alignas(8) char ents[4096];
  bool first = true;
  while (n > 0) {
    const long pid = stack[--n];
    if (!first) {
      // Field 20 is the number of threads, 24 the resident set in pages
      // (counted after the command's closing parenthesis).
      size_t len = AppendText(path, 0, "/proc/");
      len = AppendNumber(path, len, pid);
      AppendText(path, len, "/stat");
      ssize_t k = ReadSmall(path, buf, sizeof buf);
      if (k > 0) {
        ssize_t close = -1;
        for (ssize_t i = 0; i < k; ++i) {
          if (buf[i] == ')') close = i;
        }
        int field = 2;
        long value = 0;
        for (ssize_t i = close + 1; close >= 0 && i <= k; ++i) {
          if (i == k || buf[i] == ' ') {
            if (field == 20) use.Tasks += value;
            if (field == 24) use.RSSPages += value;
            ++field;
            value = 0;
          } else if ((field == 20 || field == 24) && buf[i] >= '0' && buf[i] <= '9' && value < (1L << 50)) {
            value = value * 10 + (buf[i] - '0');  // only the two fields read (others reach 2^64)
          }
        }
      }
    }
    first = false;
    // Children of every thread of the process.
    size_t len = AppendText(path, 0, "/proc/");
    len = AppendNumber(path, len, pid);
    len = AppendText(path, len, "/task");
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    for (long got; (got = ::syscall(SYS_getdents64, dir, ents, sizeof ents)) > 0;) {
      for (long off = 0; off < got;) {
        unsigned short reclen;
        std::memcpy(&reclen, ents + off + 16, sizeof reclen);
        const char* name = ents + off + 19;
        off += reclen;
        if (name[0] < '0' || name[0] > '9') continue;
        size_t l2 = AppendText(path, len, "/");
        l2 = AppendText(path, l2, name);
        AppendText(path, l2, "/children");
        ssize_t k = ReadSmall(path, buf, sizeof buf);
        long child = 0;
        for (ssize_t i = 0; i <= k; ++i) {
          if (i < k && buf[i] >= '0' && buf[i] <= '9') {
            child = child * 10 + (buf[i] - '0');
          } else if (child > 0) {
            if (n == cap) use.Overflow = true;
            else stack[n++] = child;
            child = 0;
          }
        }
      }
    }
    ::close(dir);
  }
  return use;
}

// Closes every descriptor from 3 on but keep1 and keep2.
void CloseAllBut(int keep1, int keep2) {
  const unsigned lo = static_cast<unsigned>(std::min(keep1, keep2)), hi = static_cast<unsigned>(std::max(keep1, keep2));
  auto range = [](unsigned from, unsigned to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, from, to, 0) == 0) return;
    struct rlimit rl {};
    unsigned last = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? static_cast<unsigned>(rl.rlim_cur) : 65536;
    for (unsigned fd = from; fd <= to && fd < last; ++fd) ::close(static_cast<int>(fd));
  };
  range(3, lo - 1);
  range(lo + 1, hi - 1);
  range(hi + 1, ~0U);
}

// The plugin's confinement, between its signals and its streams: what can
// be applied of the sandbox, then the report of what was.
void ConfinePlugin(const void* arg) {
  const ChildArgs& a = *static_cast<const ChildArgs*>(arg);
  if (a.Spec->Bounds) {
    const Limits& l = *a.Spec->Bounds;
    auto set = [](int which, rlim_t soft, rlim_t hard) {
      struct rlimit r {soft, hard};
      (void)::setrlimit(which, &r);
    };
    const rlim_t mib = 1 << 20;
    // The helper ends the tree at the limits themselves; the kernel's
    // per-process bounds, at twice as much, stop what grows faster than
    // the helper looks.
    const auto data = static_cast<rlim_t>(l.MemoryMB) * mib * 2, nproc = static_cast<rlim_t>(l.Processes) * 2;
    set(RLIMIT_DATA, data, data);
    set(RLIMIT_NPROC, nproc, nproc);
    // SIGXCPU first, SIGKILL a little later.
    set(RLIMIT_CPU, static_cast<rlim_t>(l.CPUSeconds), static_cast<rlim_t>(l.CPUSeconds) + 2);
    set(RLIMIT_FSIZE, static_cast<rlim_t>(l.FileSizeMB) * mib, static_cast<rlim_t>(l.FileSizeMB) * mib);
    set(RLIMIT_CORE, 0, 0);
  }
  ChildReport rep = EnterSandbox(a.Spec->IsolateNetwork, *a.NS);
  if (a.Root && (rep.Flags & kReportNetns) && ApplyRootPlan(*a.Root)) rep.Flags |= kReportOwnRoot;
  if (DropCapabilities()) rep.Flags |= kReportNoCaps;
  if (a.Confine) {
    if (ApplyLandlock(*a.Confine)) rep.Flags |= kReportLandlock;
    if (ApplySocketFilter(*a.Confine)) rep.Flags |= kReportSockets;
  }
  (void)WriteAll(a.Status, reinterpret_cast<const char*>(&rep), sizeof rep);
}

// The plugin: its own process group, held to what can be applied, nothing
// of the client's but the three streams, then exec.
[[noreturn]] void RunPlugin(const ChildArgs& a) {
  ExecChild({.Exe = a.Spec->Exe.c_str(),
             .Argv = a.Argv,
             .Envp = a.Envp,
             .Stdin = a.In,
             .Stdout = a.Out,
             .Stderr = a.Err,
             .ResetAllSignals = true,
             .CloseOthers = true,
             .Dir = &a.Spec->Dir,
             .Confine = ConfinePlugin,
             .ConfineArg = &a,
             .StatusW = a.Status});
}

// The helper between the host and the plugin: the subreaper of every
// process the plugin starts, which therefore all become its children when
// their parents end, whatever session or group they moved to. It reports
// the plugin's exit, and when the host ends the run (or goes away) it kills
// its children until none is left.
[[noreturn]] void RunHelper(int ctl, int hst, const ChildArgs& a) {
  ::setpgid(0, 0);
  ResetAllSignals();
  ::signal(SIGPIPE, SIG_IGN);  // the host may be gone; the tree must still end
  const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  // vfork: no copy of the address space and no fork handlers (the helper is
  // the child of a process that had other threads, whose locks those might
  // wait for); the helper waits until the plugin has exec'd or failed.
  // Sanitizer runtimes keep state of their own in the shared memory: fork.
  pid_t plugin = kSanitized ? ::fork() : ::vfork();
  if (plugin == 0) {
    ::close(ctl);
    ::close(hst);
    RunPlugin(a);
  }
  HelperRecord rec{plugin > 0 ? kHelperStarted : kHelperForkFailed, plugin > 0 ? subreaper : errno};
  (void)WriteAll(hst, reinterpret_cast<const char*>(&rec), sizeof rec);
  if (plugin < 0) ::_exit(1);
  ::setpgid(plugin, plugin);
  CloseAllBut(ctl, hst);
  int pidfd = OpenPidfd(plugin);
  bool reported = false;
  auto reap = [&](int flags) {
    int st = 0;
    pid_t r = ::waitpid(-1, &st, flags);
    if (r == plugin && !reported) {
      HelperRecord done{kHelperExited, st};
      (void)WriteAll(hst, reinterpret_cast<const char*>(&done), sizeof done);
      reported = true;
    }
    return r;
  };
  // With limits, the tree is measured every few milliseconds; going over
  // one ends the whole tree at once.
  const Limits* bounds = a.Spec->Bounds ? &*a.Spec->Bounds : nullptr;
  const int every = bounds ? 20 : -1;
  while (true) {
    struct pollfd fds[2] = {{ctl, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const bool watch = !reported && pidfd >= 0;
    int r = ::poll(fds, watch ? 2 : 1, !reported && pidfd < 0 ? 10 : every);
    while (reap(WNOHANG) > 0) {
    }
    if (r > 0 && fds[0].revents) break;  // the run ends
    if (bounds && a.Walk) {
      TreeUse use = MeasureTree(::getpid(), a.Walk, a.WalkCap);
      int over = 0;
      if (use.Overflow || use.Tasks > bounds->Processes) over = kHelperOverProcesses;
      else if (use.RSSPages * a.PageSize > bounds->MemoryMB * (1L << 20)) over = kHelperOverMemory;
      if (over) {
        HelperRecord rec{over, 0};
        (void)WriteAll(hst, reinterpret_cast<const char*>(&rec), sizeof rec);
        break;
      }
    }
  }
  // The plugin's group is still ours to signal while the plugin is unreaped.
  if (!reported) ::kill(-plugin, SIGKILL);
  while (true) {
    int killed = KillChildren();
    pid_t r = reap(killed < 0 ? WNOHANG : 0);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    break;  // no child left (or none to be found)
  }
  ::_exit(0);
}

// Reads one helper record; false at the end of the stream.
bool ReadRecord(int fd, HelperRecord& rec) {
  size_t got = 0;
  char* p = reinterpret_cast<char*>(&rec);
  while (got < sizeof rec) {
    ssize_t k = ::read(fd, p + got, sizeof rec - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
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
  Prepared confine;
  if (spec.Confine) LP_TRY(Prepare(*spec.Confine, confine));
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
  // out, err: the plugin's streams; status: its report and an exec failure;
  // ctl: closed by us to end the run; hst: the helper's records.
  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1}, ctl[2] = {-1, -1}, hst[2] = {-1, -1};
  auto close_all = [&] {
    CloseFd(in);
    for (int* p : {out, err, status, ctl, hst}) CloseFd(p[0]), CloseFd(p[1]);
  };
  for (int* p : {out, err, status, ctl, hst}) {
    if (::pipe2(p, O_CLOEXEC) != 0) {
      int e = errno;
      close_all();
      return Fail(SysError("pipe", "", e));
    }
  }

  std::vector<char*> argv = {const_cast<char*>(spec.Exe.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& e : spec.Env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ChildArgs args;
  args.Spec = &spec;
  args.NS = &ns;
  args.Confine = spec.Confine ? &confine : nullptr;
  args.Root = spec.Root ? &*spec.Root : nullptr;
  std::vector<long> walk;
  if (spec.Bounds) {
    walk.resize(static_cast<size_t>(spec.Bounds->Processes) + 64);
    args.Walk = walk.data();
    args.WalkCap = walk.size();
    args.PageSize = ::sysconf(_SC_PAGESIZE);
  }
  args.Argv = argv.data();
  args.Envp = envp.data();
  args.In = in;
  args.Out = out[1];
  args.Err = err[1];
  args.Status = status[1];
  pid_t helper = ::fork();
  if (helper < 0) {
    int e = errno;
    close_all();
    return Fail(SysError("fork", "", e));
  }
  if (helper == 0) RunHelper(ctl[0], hst[1], args);
  ::setpgid(helper, helper);  // from both sides, so that a kill never misses the group
  CloseFd(in);
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(status[1]);
  CloseFd(ctl[0]);
  CloseFd(hst[1]);
  // Ends the run: the helper kills the whole tree, then goes.
  auto finish = [&](int* wstatus, bool* reported) {
    CloseFd(ctl[1]);
    HelperRecord rec;
    while (hst[0] >= 0) {
      struct pollfd p = {hst[0], POLLIN, 0};
      int r = ::poll(&p, 1, 2000);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        ::kill(helper, SIGKILL);  // stuck: the helper goes at least
        break;
      }
      if (!ReadRecord(hst[0], rec)) break;
      if (rec.Kind == kHelperExited && wstatus) *wstatus = rec.Value, *reported = true;
      if (rec.Kind == kHelperOverMemory) res.LimitHit = SpawnResult::Over::Memory;
      if (rec.Kind == kHelperOverProcesses) res.LimitHit = SpawnResult::Over::Processes;
    }
    CloseFd(hst[0]);
    while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
  };

  HelperRecord started;
  if (!ReadRecord(hst[0], started) || started.Kind != kHelperStarted) {
    int e = started.Kind == kHelperForkFailed ? started.Value : EPIPE;
    finish(nullptr, nullptr);
    close_all();
    return Fail(SysError("fork", "", e));
  }
  res.TreeContained = started.Value != 0;

  // The plugin's report, then an errno when exec failed (the pipe closes on exec).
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
  res.CapsDropped = rep.Flags & kReportNoCaps;
  res.Landlocked = rep.Flags & kReportLandlock;
  res.SocketsFiltered = rep.Flags & kReportSockets;
  res.OwnRoot = rep.Flags & kReportOwnRoot;
  if (failed[0] != 0) {
    finish(nullptr, nullptr);
    close_all();
    if (failed[0] == kChildStepChdir) return Fail(SysError("chdir", spec.Dir, failed[1]));
    return Fail(SysError("fork/exec", spec.Exe, failed[1]));
  }

  int wake[2] = {-1, -1};
  (void)::pipe2(wake, O_CLOEXEC | O_NONBLOCK);
  auto token = ctx.OnCancel([w = wake[1]] {
    char c = 1;
    (void)!::write(w, &c, 1);
  });

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> grace_from;  // when the process ended or was killed
  bool exited = false, killed = false;
  int wstatus = 0;
  bool reported = false;  // wstatus holds the plugin's status
  char buf[65536];
  while (true) {
    if (!killed && ctx.Done()) {
      CloseFd(ctl[1]);  // the helper kills the tree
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

    struct pollfd fds[4];
    int n = 0, iout = -1, ierr = -1, ihst = -1;
    if (out[0] >= 0) iout = n, fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) ierr = n, fds[n++] = {err[0], POLLIN, 0};
    if (!exited) ihst = n, fds[n++] = {hst[0], POLLIN, 0};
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
    if (ihst >= 0 && (fds[ihst].revents & (POLLIN | POLLHUP | POLLERR))) {
      HelperRecord rec;
      // The end of the stream: the helper is gone, and the plugin with it.
      if (!ReadRecord(hst[0], rec)) exited = true;
      else if (rec.Kind == kHelperExited) exited = true, wstatus = rec.Value, reported = true;
      else if (rec.Kind == kHelperOverMemory) res.LimitHit = SpawnResult::Over::Memory;
      else if (rec.Kind == kHelperOverProcesses) res.LimitHit = SpawnResult::Over::Processes;
    }
  }
  ctx.RemoveOnCancel(token);
  CloseFd(wake[0]);
  CloseFd(wake[1]);
  // Whatever the plugin left running is part of this request: it ends here.
  finish(&wstatus, &reported);
  close_all();
  if (!reported) {
    res.Signal = SIGKILL;
  } else if (WIFEXITED(wstatus)) {
    res.ExitCode = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.Signal = WTERMSIG(wstatus);
  }
  return res;
}

}  // namespace lp::plugin::internal

namespace lp::plugin {

SandboxSupport ProbeSandbox() {
  SandboxSupport s;
  {
    std::lock_guard lock(internal::probe_mu);
    s = internal::ProbeLocked().Support;
  }
  internal::LandlockInfo ll = internal::ProbeLandlock();
  s.LandlockABI = ll.ABI;
  if (ll.ABI < 1) s.FileReason = fmt::format("Landlock is not available: {}", std::strerror(ll.Errno));
  return s;
}

}  // namespace lp::plugin
