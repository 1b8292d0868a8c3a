#include "plugin/internal/confine.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fs.h"
#include "base/xdg.h"

// The kernel headers of the build may be older than the running kernel:
// Landlock's interface is spelled out here (it only grows).
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif

namespace lp::plugin::internal {

namespace {

constexpr uint32_t kCreateRulesetVersion = 1U << 0;
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ULL << 1;        // ABI 6

struct RulesetAttr {
  uint64_t HandledFs;
  uint64_t HandledNet;
  uint64_t Scoped;
};

std::mutex landlock_mu;
std::optional<LandlockInfo> landlock_probed;  // guarded by landlock_mu
bool landlock_disabled = false;               // guarded by landlock_mu

bool Exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// What ordinary programs (sh, coreutils, python3, gpg) call. Everything
// else fails with EPERM: mode and owner changes, extended attributes,
// memfd_create, keyrings, ptrace and process_vm_*, mounts and namespaces,
// bpf, perf_event_open, userfaultfd, io_uring, module and kexec calls,
// SysV shared memory, message queues and semaphores, POSIX message queues,
// memory locking, and every call this list does not know.
// clang-format off
constexpr const char* kAllowed[] = {
    // files and descriptors
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2",
    "close", "close_range", "lseek", "_llseek", "dup", "dup2", "dup3", "fcntl", "fcntl64", "flock", "fsync",
    "fdatasync", "sync_file_range", "syncfs", "truncate", "ftruncate", "fallocate", "fadvise64",
    "readahead", "sendfile", "sendfile64", "copy_file_range", "splice", "tee", "pipe", "pipe2",
    "stat", "fstat", "lstat", "newfstatat", "fstatat64", "statx", "statfs", "fstatfs", "access",
    "faccessat", "faccessat2", "getdents", "getdents64", "getcwd", "chdir", "fchdir", "rename",
    "renameat", "renameat2", "rmdir", "link", "linkat", "unlink", "unlinkat", "symlink", "symlinkat",
    "readlink", "readlinkat", "umask", "utime", "utimes", "utimensat", "futimesat", "getxattr",
    "lgetxattr", "fgetxattr", "listxattr", "llistxattr", "flistxattr", "inotify_init", "inotify_init1",
    "inotify_add_watch", "inotify_rm_watch", "poll", "ppoll", "select", "pselect6", "_newselect",
    "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait", "epoll_pwait2",
    "eventfd", "eventfd2", "signalfd", "signalfd4", "timerfd_create", "timerfd_settime",
    "timerfd_gettime",
    // memory
    "brk", "mmap", "mmap2", "munmap", "mremap", "mprotect", "madvise", "msync", "mincore",
    "get_mempolicy", "membarrier",
    // locked pages stay resident, so they count against the memory limit
    // (and RLIMIT_MEMLOCK bounds them): gpg keeps its secrets there
    "mlock", "mlock2", "munlock",
    // processes, threads and signals (inside the world's PID namespace)
    "fork", "vfork", "execve", "execveat", "exit", "exit_group", "wait4", "waitid", "kill", "tkill",
    "tgkill", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigpending", "rt_sigtimedwait",
    "rt_sigqueueinfo", "rt_tgsigqueueinfo", "rt_sigsuspend", "sigaltstack", "pause", "restart_syscall",
    "set_tid_address", "set_robust_list", "get_robust_list", "futex", "futex_waitv", "rseq",
    "arch_prctl", "prctl", "getpid", "getppid", "gettid", "getpgid", "setpgid", "getpgrp", "getsid",
    "setsid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid", "getgroups", "capget",
    "sched_yield", "sched_getaffinity", "sched_setaffinity", "sched_getparam", "sched_getscheduler",
    "sched_get_priority_max", "sched_get_priority_min", "sched_getattr", "getpriority", "setpriority",
    "ioprio_get", "getrlimit", "ugetrlimit", "setrlimit", "prlimit64", "getrusage", "times",
    "pidfd_open", "pidfd_send_signal", "uname", "sysinfo", "getcpu", "getrandom",
    "alarm", "getitimer", "setitimer", "timer_create", "timer_settime", "timer_gettime",
    "timer_getoverrun", "timer_delete", "nanosleep", "clock_nanosleep", "clock_gettime", "clock_getres",
    "gettimeofday", "time",
    // sockets (the families are checked below)
    "connect", "accept", "accept4", "bind", "listen", "getsockname", "getpeername", "sendto",
    "recvfrom", "sendmsg", "recvmsg", "sendmmsg", "recvmmsg", "shutdown", "setsockopt", "getsockopt",
};
// clang-format on

// Namespaces a plugin may not make, whatever call it tries.
constexpr uint64_t kNamespaceFlags = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWUTS |
                                     CLONE_NEWIPC | CLONE_NEWCGROUP;

int Resolve(const char* name) { return seccomp_syscall_resolve_name(name); }

// A comparison of argument n: op with a (and b: the value under mask a).
scmp_arg_cmp Arg(unsigned n, scmp_compare op, uint64_t a, uint64_t b = 0) { return scmp_arg_cmp{n, op, a, b}; }

// Builds the filter of one kind of world and exports it as raw BPF.
Result<std::string> BuildSeccomp(bool network, bool unix_sockets) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!ctx) return Fail("seccomp_init failed");
  struct Release {
    scmp_filter_ctx c;
    ~Release() { seccomp_release(c); }
  } release{ctx};
  // Calls of another architecture's ABI (i386, x32) are never allowed:
  // only the native one is in the filter, and a call of any other kills
  // the process.
  int rc = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  // bwrap sets no_new_privs itself.
  if (rc == 0) rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0);
  if (rc != 0) return Fail(SysError("seccomp_attr_set", "", -rc));
  auto add = [&](uint32_t action, int nr, std::vector<scmp_arg_cmp> args = {}) -> Status {
    if (nr == __NR_SCMP_ERROR || nr < 0) return Ok();  // not a call of this architecture
    int r = seccomp_rule_add_array(ctx, action, nr, static_cast<unsigned>(args.size()), args.data());
    if (r != 0) return Fail(SysError("seccomp_rule_add", std::to_string(nr), -r));
    return Ok();
  };
  for (const char* name : kAllowed) LP_TRY(add(SCMP_ACT_ALLOW, Resolve(name)));

  // New processes and threads without new namespaces; clone3's flags sit
  // in memory the filter cannot read, so glibc is told it has none and
  // falls back to clone.
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("clone"), {Arg(0, SCMP_CMP_MASKED_EQ, kNamespaceFlags, 0)}));
  LP_TRY(add(SCMP_ACT_ERRNO(ENOSYS), Resolve("clone3")));
  // openat2's flags and mode are in memory too: ENOSYS, and callers fall
  // back to openat.
  LP_TRY(add(SCMP_ACT_ERRNO(ENOSYS), Resolve("openat2")));

  // Files are made without set-user-id, set-group-id or sticky bits (the
  // data folder is a folder of the host: a set-id program there would be
  // one for every user of the machine); mknod makes no device.
  constexpr uint64_t kSpecial = S_ISUID | S_ISGID | S_ISVTX;
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("open"), {Arg(2, SCMP_CMP_MASKED_EQ, kSpecial, 0)}));
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("openat"), {Arg(3, SCMP_CMP_MASKED_EQ, kSpecial, 0)}));
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("creat"), {Arg(1, SCMP_CMP_MASKED_EQ, kSpecial, 0)}));
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("mkdir"), {Arg(1, SCMP_CMP_MASKED_EQ, kSpecial, 0)}));
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("mkdirat"), {Arg(2, SCMP_CMP_MASKED_EQ, kSpecial, 0)}));
  for (uint64_t type : {uint64_t{0}, uint64_t{S_IFREG}, uint64_t{S_IFIFO}, uint64_t{S_IFSOCK}}) {
    LP_TRY(add(SCMP_ACT_ALLOW, Resolve("mknod"), {Arg(1, SCMP_CMP_MASKED_EQ, S_IFMT | kSpecial, type)}));
    LP_TRY(add(SCMP_ACT_ALLOW, Resolve("mknodat"), {Arg(2, SCMP_CMP_MASKED_EQ, S_IFMT | kSpecial, type)}));
  }

  // Terminal control: no input pushed into a terminal (TIOCSTI) and no
  // console commands (TIOCLINUX), whatever the upper bits of the number.
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("ioctl")));
  LP_TRY(add(SCMP_ACT_ERRNO(EACCES), Resolve("ioctl"), {Arg(1, SCMP_CMP_MASKED_EQ, 0xffffffffULL, TIOCSTI)}));
  LP_TRY(add(SCMP_ACT_ERRNO(EACCES), Resolve("ioctl"), {Arg(1, SCMP_CMP_MASKED_EQ, 0xffffffffULL, TIOCLINUX)}));

  // Only a query of the execution domain, never a change.
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("personality"), {Arg(0, SCMP_CMP_EQ, 0xffffffffULL)}));

  // Sockets: the internet families (a world without the network has only
  // its own loopback), unix ones where allowed; socketpair gives a pair
  // that reaches nothing.
  std::vector<int> families = {AF_INET, AF_INET6};
  if (unix_sockets || !network) families.push_back(AF_UNIX);
  for (int f : families) {
    LP_TRY(add(SCMP_ACT_ALLOW, Resolve("socket"), {Arg(0, SCMP_CMP_EQ, static_cast<uint64_t>(f))}));
  }
  LP_TRY(add(SCMP_ACT_ALLOW, Resolve("socketpair"), {Arg(0, SCMP_CMP_EQ, AF_UNIX)}));

  int fd = ::memfd_create("seccomp", MFD_CLOEXEC);
  if (fd < 0) return Fail(SysError("memfd_create", "seccomp", errno));
  rc = seccomp_export_bpf(ctx, fd);
  std::string out;
  if (rc == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
    char buf[8192];
    for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  if (rc != 0) return Fail(SysError("seccomp_export_bpf", "", -rc));
  if (out.empty()) return Fail("seccomp_export_bpf wrote nothing");
  return out;
}

std::mutex seccomp_mu;
std::map<std::pair<bool, bool>, std::string> seccomp_made;  // guarded by seccomp_mu

}  // namespace

std::string GnuPGHome() {
  auto home = EnvNonEmpty("GNUPGHOME");
  return home ? *home : JoinPath(HomeDir(), ".gnupg");
}

std::string Canonical(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return CleanPath(p);
}

Result<std::string> SeccompProgram(bool network, bool unix_sockets) {
  std::lock_guard lock(seccomp_mu);
  const auto key = std::make_pair(network, unix_sockets || !network);
  if (auto it = seccomp_made.find(key); it != seccomp_made.end()) return it->second;
  LP_ASSIGN(std::string prog, BuildSeccomp(network, unix_sockets));
  seccomp_made[key] = prog;
  return prog;
}

std::vector<std::string> WorldArgs(const WorldSpec& w, int seccomp_fd, const std::string& exe) {
  std::vector<std::string> a = {"--unshare-user", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                                "--unshare-cgroup-try"};
  if (!w.Network) a.push_back("--unshare-net");
  a.insert(a.end(), {"--disable-userns", "--new-session", "--die-with-parent", "--cap-drop", "ALL", "--clearenv"});
  for (const auto& e : w.Env) {
    size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    a.insert(a.end(), {"--setenv", e.substr(0, eq), e.substr(eq + 1)});
  }
  auto ro = [&](const std::string& src, const std::string& dst) { a.insert(a.end(), {"--ro-bind", src, dst}); };
  // The system's programs and libraries, and the top-level links to them
  // that merged systems have.
  ro("/usr", "/usr");
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat st{};
    if (::lstat(top, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char link[PATH_MAX];
      ssize_t n = ::readlink(top, link, sizeof link - 1);
      if (n > 0) a.insert(a.end(), {"--symlink", std::string(link, static_cast<size_t>(n)), top});
    } else if (S_ISDIR(st.st_mode)) {
      ro(top, top);
    }
  }
  // Of /etc, what a program needs to start, find users and names, tell
  // the time and trust certificates: never its secrets (/etc/ssl/private,
  // shadow) nor the rest of the machine's configuration.
  std::vector<std::string> etc = {"ld.so.cache", "ld.so.conf", "ld.so.conf.d", "passwd", "group",
                                  "nsswitch.conf", "localtime", "timezone", "alternatives", "ssl/certs",
                                  "ssl/openssl.cnf", "ca-certificates", "ca-certificates.conf", "mime.types"};
  if (w.Network) etc.insert(etc.end(), {"resolv.conf", "hosts", "host.conf", "gai.conf", "services", "protocols"});
  if (DIR* d = ::opendir("/etc")) {
    while (struct dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with("python3")) etc.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  for (const auto& name : etc) {
    const std::string path = "/etc/" + name;
    if (Exists(path)) a.insert(a.end(), {"--ro-bind-try", path, path});
  }
  a.insert(a.end(), {"--proc", "/proc"});
  for (const char* dev : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}) {
    a.insert(a.end(), {"--dev-bind", dev, dev});
  }
  a.insert(a.end(), {"--symlink", "/proc/self/fd", "/dev/fd", "--symlink", "/proc/self/fd/0", "/dev/stdin",
                     "--symlink", "/proc/self/fd/1", "/dev/stdout", "--symlink", "/proc/self/fd/2", "/dev/stderr"});
  a.insert(a.end(), {"--size", std::to_string(w.TmpBytes), "--perms", "1777", "--tmpfs", "/tmp"});
  if (!w.PluginDir.empty()) ro(w.PluginDir, w.PluginDir);
  if (!w.DataDir.empty()) a.insert(a.end(), {"--bind", w.DataDir, w.DataDir});
  for (const auto& b : w.Binds) a.insert(a.end(), {b.Writable ? "--bind" : "--ro-bind", b.Source, b.Target});
  // The root itself is no writable memory: nothing is made in it from here on.
  a.insert(a.end(), {"--remount-ro", "/", "--chdir", w.Workdir.empty() ? "/" : w.Workdir, "--seccomp",
                     std::to_string(seccomp_fd), "--", exe});
  return a;
}

LandlockInfo ProbeLandlock() {
  std::lock_guard lock(landlock_mu);
  if (landlock_disabled) return {0, EOPNOTSUPP};
  if (!landlock_probed) {
    long v = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    landlock_probed = v > 0 ? LandlockInfo{static_cast<int>(v), 0} : LandlockInfo{0, v < 0 ? errno : ENOSYS};
  }
  return *landlock_probed;
}

void SetLandlockForTesting(bool available) {
  std::lock_guard lock(landlock_mu);
  landlock_disabled = !available;
  landlock_probed.reset();
}

int ScopeRuleset() {
  if (ProbeLandlock().ABI < kLandlockScopeABI) {
    errno = EOPNOTSUPP;
    return -1;
  }
  RulesetAttr attr{0, 0, kScopeAbstractUnix | kScopeSignal};
  long fd = ::syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (fd >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

bool ApplyRuleset(int ruleset) {
  if (ruleset < 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
}

}  // namespace lp::plugin::internal
