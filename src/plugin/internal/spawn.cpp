#include "plugin/internal/spawn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/fs.h"
#include "base/process.h"
#include "base/utf8.h"

namespace lp::plugin::internal {

namespace {

// The child's step that failed before exec, beside ExecChild's own.
constexpr int kChildStepScope = 101;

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
  const char* Bwrap = nullptr;
  const std::string* Dir = nullptr;  // where bwrap starts ("/")
  long* Walk = nullptr;  // room for the helper's walk of the process tree
  size_t WalkCap = 0;
  long PageSize = 4096;
  long MemoryBytes = 0;  // what the tree may keep resident (the limit less the private /tmp)
  char* const* Argv = nullptr;
  char* const* Envp = nullptr;
  int In = -1, Out = -1, Err = -1, Status = -1;
  int Seccomp = -1;  // the filter bwrap reads; inherited by bwrap
  int Ruleset = -1;  // the Landlock domain, -1: none
  bool ScopeRequired = false;  // without the domain the plugin must not run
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

// The plugin's limits and, where asked, its Landlock domain, between its
// signals and its streams; then ExecChild execs bwrap.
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
    // gpg locks its secrets in memory; a little is enough.
    struct rlimit lock {};
    if (::getrlimit(RLIMIT_MEMLOCK, &lock) == 0 && lock.rlim_max > 8 * mib) set(RLIMIT_MEMLOCK, 8 * mib, 8 * mib);
  }
  if (a.Ruleset >= 0 && !ApplyRuleset(a.Ruleset) && a.ScopeRequired) {
    int failed[2] = {kChildStepScope, errno};
    (void)WriteAll(a.Status, reinterpret_cast<const char*>(failed), sizeof failed);
    ::_exit(127);
  }
}

// bwrap: its own process group, nothing of the client's but the three
// streams and the filter, then exec; bwrap makes the world and execs the
// plugin in it.
[[noreturn]] void RunPlugin(const ChildArgs& a) {
  ExecChild({.Exe = a.Bwrap,
             .Argv = a.Argv,
             .Envp = a.Envp,
             .Stdin = a.In,
             .Stdout = a.Out,
             .Stderr = a.Err,
             .ResetAllSignals = true,
             .CloseOthers = true,
             .Keep = a.Seccomp,
             .Dir = a.Dir,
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
  // wait for); the helper waits until bwrap has exec'd or failed.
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
      else if (use.RSSPages * a.PageSize > a.MemoryBytes) over = kHelperOverMemory;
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

// What the probe found, once per process.
struct ProbeOutcome {
  SandboxSupport Support;
  std::string Bwrap;
  bool ScopeTried = false;  // Support's scope fields hold the outcome
};
std::mutex probe_mu;
std::optional<ProbeOutcome> probed;  // guarded by probe_mu
std::string bwrap_override;    // guarded by probe_mu

Result<SpawnResult> SpawnIn(const Context& ctx, const SpawnSpec& spec, const std::string& bwrap);

// Makes one world the way plugins get theirs and runs true in it: bwrap,
// user namespaces, the mounts and the seccomp filter all work, or the
// reason why not.
std::string TryWorld(const std::string& bwrap, bool network, bool scope, bool* contained) {
  const char* program = nullptr;
  for (const char* p : {"/usr/bin/true", "/bin/true"}) {
    if (::access(p, X_OK) == 0) {
      program = p;
      break;
    }
  }
  if (!program) return "there is no /usr/bin/true to try a world with";
  SpawnSpec spec;
  spec.Exe = program;
  spec.World.Network = network;
  spec.World.UnixSockets = scope;
  spec.World.ScopeAbstract = scope;
  auto r = SpawnIn(Context::Background().WithTimeout(std::chrono::seconds(20)), spec, bwrap);
  if (!r) return r.error().text();
  if (contained) *contained = r->TreeContained;
  if (!r->WorldFailure.empty()) return r->WorldFailure;
  if (r->ContextEnded) return "bwrap did not finish within 20s";
  if (r->ExitCode != 0) {
    std::string err = TrimSpace(r->Err.Buf);
    return fmt::format("bwrap ended with {} {}{}", r->Signal ? "signal" : "exit status",
                       r->Signal ? r->Signal : r->ExitCode, err.empty() ? "" : ": " + err);
  }
  return "";
}

// The world is tried on first use; Landlock's scope (a second world) only
// when a plugin needs it.
const ProbeOutcome& ProbeLocked(bool scope) {
  if (!probed) {
    ProbeOutcome p;
    SandboxSupport& s = p.Support;
    if (!bwrap_override.empty()) p.Bwrap = bwrap_override;
    else if (::access("/usr/bin/bwrap", X_OK) == 0) p.Bwrap = "/usr/bin/bwrap";
    else if (auto found = LookPath("bwrap")) p.Bwrap = *found;
    if (p.Bwrap.empty() || ::access(p.Bwrap.c_str(), X_OK) != 0) {
      s.WorldReason = "bubblewrap (bwrap) is not installed";
    } else if (std::string why = TryWorld(p.Bwrap, false, false, &s.Subreaper); !why.empty()) {
      s.WorldReason = why;
    } else {
      s.World = true;
    }
    if (!s.Subreaper) s.ProcessReason = "child subreapers are not available";
    probed = p;
  }
  ProbeOutcome& p = *probed;
  if (scope && !p.ScopeTried) {
    SandboxSupport& s = p.Support;
    LandlockInfo ll = ProbeLandlock();
    if (!s.World) {
      s.ScopeReason = s.WorldReason;
    } else if (ll.ABI < kLandlockScopeABI) {
      s.ScopeReason = ll.ABI < 1 ? fmt::format("Landlock is not available: {}", std::strerror(ll.Errno))
                                 : fmt::format("Landlock has no abstract socket scope (ABI {}, {} wanted)", ll.ABI,
                                               kLandlockScopeABI);
    } else if (std::string why = TryWorld(p.Bwrap, true, true, nullptr); !why.empty()) {
      s.ScopeReason = "Landlock's abstract socket scope: " + why;
    } else {
      s.AbstractScope = true;
    }
    p.ScopeTried = true;
  }
  return p;
}

// Signal numbers come back from bwrap as exit statuses 128 + n.
void TakeStatus(int wstatus, bool reported, const std::string& exe, SpawnResult& res) {
  if (!reported) {
    res.Signal = SIGKILL;
  } else if (WIFEXITED(wstatus)) {
    res.ExitCode = WEXITSTATUS(wstatus);
    if (res.ExitCode > 128 && res.ExitCode < 128 + NSIG) res.Signal = res.ExitCode - 128, res.ExitCode = -1;
  } else if (WIFSIGNALED(wstatus)) {
    res.Signal = WTERMSIG(wstatus);
  }
  // bwrap's own failures (the world could not be made) end it with status
  // 1 and its words on standard error, before the plugin ran.
  if (res.ExitCode == 1 && res.Err.Buf.starts_with("bwrap: ")) {
    std::string_view err = res.Err.Buf;
    std::string line = TrimSpace(err.substr(0, err.find('\n')));
    // Its exec of the plugin: "bwrap: execvp <program>: <cause>".
    const std::string exec = "bwrap: execvp " + exe + ": ";
    if (line.starts_with(exec) && line.size() > exec.size()) {
      std::string cause = line.substr(exec.size());
      cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
      res.ExecFailure = "fork/exec " + exe + ": " + cause;
    } else {
      res.WorldFailure = line;
    }
  }
}

}  // namespace

void SetBwrapForTesting(const std::string& path) {
  std::lock_guard lock(probe_mu);
  bwrap_override = path;
  probed.reset();
}

void ResetSandboxProbeForTesting() {
  std::lock_guard lock(probe_mu);
  probed.reset();
}

SandboxSupport ProbeWorld(bool scope) {
  std::lock_guard lock(probe_mu);
  return ProbeLocked(scope).Support;
}

Result<SpawnResult> Spawn(const Context& ctx, const SpawnSpec& spec) {
  std::string bwrap;
  {
    std::lock_guard lock(probe_mu);
    const ProbeOutcome& p = ProbeLocked(spec.World.ScopeAbstract);
    if (!p.Support.World) return Fail("its sandbox cannot be made on this machine: " + p.Support.WorldReason);
    if (spec.World.ScopeAbstract && !p.Support.AbstractScope) {
      return Fail("its sandbox cannot be made on this machine: " + p.Support.ScopeReason);
    }
    bwrap = p.Bwrap;
  }
  return SpawnIn(ctx, spec, bwrap);
}

namespace {

Result<SpawnResult> SpawnIn(const Context& ctx, const SpawnSpec& spec, const std::string& bwrap) {
  // The filter bwrap reads (above the standard streams, whatever is open
  // here) and the Landlock domain.
  LP_ASSIGN(std::string program, SeccompProgram(spec.World.Network, spec.World.UnixSockets));
  int seccomp = -1, ruleset = -1;
  {
    int fd = ::memfd_create("plugin-seccomp", MFD_CLOEXEC);
    if (fd < 0) return Fail(SysError("memfd_create", "", errno));
    seccomp = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    if (seccomp < 0) return Fail(SysError("fcntl", "", errno));
  }
  struct Fds {
    int& a;
    int& b;
    ~Fds() {
      if (a >= 0) ::close(a);
      if (b >= 0) ::close(b);
    }
  } fds_guard{seccomp, ruleset};
  if (!WriteAll(seccomp, program.data(), program.size()) || ::lseek(seccomp, 0, SEEK_SET) != 0) {
    return Fail(SysError("write", "seccomp filter", errno));
  }
  if (ProbeLandlock().ABI >= kLandlockScopeABI) ruleset = ScopeRuleset();
  if (ruleset < 0 && spec.World.ScopeAbstract) {
    return Fail(SysError("landlock_create_ruleset", "", errno));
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

  std::vector<std::string> words = WorldArgs(spec.World, seccomp, spec.Exe);
  words.insert(words.begin(), "bwrap");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = {nullptr};  // bwrap needs none; the plugin's is in the arguments
  ChildArgs args;
  args.Spec = &spec;
  args.Bwrap = bwrap.c_str();
  const std::string start_dir = "/";
  args.Dir = &start_dir;
  args.Seccomp = seccomp;
  args.Ruleset = ruleset;
  args.ScopeRequired = spec.World.ScopeAbstract;
  std::vector<long> walk;
  if (spec.Bounds) {
    walk.resize(static_cast<size_t>(spec.Bounds->Processes) + 64);
    args.Walk = walk.data();
    args.WalkCap = walk.size();
    args.PageSize = ::sysconf(_SC_PAGESIZE);
    args.MemoryBytes = spec.Bounds->MemoryMB * (1L << 20) - static_cast<long>(spec.World.TmpBytes);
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

  // An errno when the child failed before or at exec (the pipe closes on exec).
  int failed[2] = {0, 0};
  {
    size_t got = 0;
    char* buf = reinterpret_cast<char*>(failed);
    while (got < sizeof failed) {
      ssize_t k = ::read(status[0], buf + got, sizeof failed - got);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    if (got != sizeof failed) failed[0] = 0;
    CloseFd(status[0]);
  }
  if (failed[0] != 0) {
    finish(nullptr, nullptr);
    close_all();
    if (failed[0] == kChildStepScope) {
      return Fail("its sandbox cannot be made: Landlock's abstract socket scope: " +
                  std::string(std::strerror(failed[1])));
    }
    return Fail(SysError("fork/exec", bwrap, failed[1]));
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
  TakeStatus(wstatus, reported, spec.Exe, res);
  return res;
}

}  // namespace

}  // namespace lp::plugin::internal

namespace lp::plugin {

SandboxSupport ProbeSandbox() {
  std::lock_guard lock(internal::probe_mu);
  return internal::ProbeLocked(true).Support;
}

}  // namespace lp::plugin
