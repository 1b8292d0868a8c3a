#include "plugin/internal/confine.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <optional>

#include "base/fs.h"
#include "base/xdg.h"

// The kernel headers of the build may be older than the running kernel:
// Landlock's interface is spelled out here (it only grows).
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif
#ifndef __NR_io_uring_setup
#define __NR_io_uring_setup 425
#endif

namespace lp::plugin::internal {

namespace {

constexpr uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

enum : uint64_t {
  kFsExecute = 1ULL << 0,
  kFsWriteFile = 1ULL << 1,
  kFsReadFile = 1ULL << 2,
  kFsReadDir = 1ULL << 3,
  kFsRefer = 1ULL << 13,     // ABI 2
  kFsTruncate = 1ULL << 14,  // ABI 3
  kFsIoctlDev = 1ULL << 15,  // ABI 5
  kNetBindTCP = 1ULL << 0,     // ABI 4
  kNetConnectTCP = 1ULL << 1,  // ABI 4
  kScopeAbstractUnix = 1ULL << 0,  // ABI 6
  kScopeSignal = 1ULL << 1,        // ABI 6
};

struct RulesetAttr {
  uint64_t HandledFs;
  uint64_t HandledNet;
  uint64_t Scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  uint64_t Allowed;
  int32_t ParentFd;
};

// Every file right the ABI knows: all of them are handled, so that what a
// rule does not give is refused.
uint64_t FsRights(int abi) {
  uint64_t r = (1ULL << 13) - 1;  // ABI 1: execute .. make_sym
  if (abi >= 2) r |= kFsRefer;
  if (abi >= 3) r |= kFsTruncate;
  if (abi >= 5) r |= kFsIoctlDev;
  return r;
}

// The rights that make sense on a file (the others are for directories).
constexpr uint64_t kFileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

uint64_t Wanted(PathRule::Access a, uint64_t all) {
  switch (a) {
    case PathRule::Read: return kFsReadFile | kFsReadDir;
    case PathRule::ReadExec: return kFsReadFile | kFsReadDir | kFsExecute;
    case PathRule::Device: return kFsReadFile | kFsWriteFile | kFsTruncate | kFsIoctlDev;
    case PathRule::ReadWrite: return all;
  }
  return 0;
}

std::mutex landlock_mu;
std::optional<LandlockInfo> landlock_probed;  // guarded by landlock_mu
bool landlock_disabled = false;               // guarded by landlock_mu

// The path with symbolic links resolved when it exists, else cleaned.
std::string Canonical(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return CleanPath(p);
}

bool Within(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
constexpr uint32_t kX32Bit = 0x40000000;
constexpr uint32_t kCompatArch = AUDIT_ARCH_I386;
constexpr uint32_t kCompatSocket = 359, kCompatSocketcall = 102, kCompatIoUring = 425;
#define LP_SOCKET_FILTER 1
#elif defined(__aarch64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#define LP_SOCKET_FILTER 1
#endif

#ifdef LP_SOCKET_FILTER
// socket() only for the allowed families, io_uring (which makes sockets
// past the filter) not at all; on x86-64 the i386 calls alike and x32 none.
std::vector<sock_filter> SocketFilter(const std::vector<int>& families) {
  const uint32_t arch = offsetof(seccomp_data, arch), nr = offsetof(seccomp_data, nr),
                 arg0 = offsetof(seccomp_data, args[0]);
  // Jumps name their targets; the offsets are filled in at the end.
  enum Target { kNext, kCompat, kSock, kDeny, kNosys, kTargets };
  size_t at[kTargets] = {};
  std::vector<sock_filter> f;
  std::vector<std::pair<size_t, std::pair<Target, Target>>> jumps;
  auto stmt = [&](uint16_t code, uint32_t k) { f.push_back(BPF_STMT(code, k)); };
  auto jump = [&](uint16_t code, uint32_t k, Target jt, Target jf) {
    jumps.push_back({f.size(), {jt, jf}});
    f.push_back(BPF_JUMP(code, k, 0, 0));
  };
  auto ret = [&](uint32_t k) { stmt(BPF_RET | BPF_K, k); };
  stmt(BPF_LD | BPF_W | BPF_ABS, arch);
#if defined(__x86_64__)
  jump(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, kNext, kCompat);
  stmt(BPF_LD | BPF_W | BPF_ABS, nr);
  jump(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, kNosys, kNext);
#else
  jump(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, kNext, kNosys);
  stmt(BPF_LD | BPF_W | BPF_ABS, nr);
#endif
  jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, kSock, kNext);
  jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, kNosys, kNext);
  ret(SECCOMP_RET_ALLOW);
#if defined(__x86_64__)
  at[kCompat] = f.size();
  jump(BPF_JMP | BPF_JEQ | BPF_K, kCompatArch, kNext, kNosys);
  stmt(BPF_LD | BPF_W | BPF_ABS, nr);
  jump(BPF_JMP | BPF_JEQ | BPF_K, kCompatSocket, kSock, kNext);
  jump(BPF_JMP | BPF_JEQ | BPF_K, kCompatSocketcall, kDeny, kNext);
  jump(BPF_JMP | BPF_JEQ | BPF_K, kCompatIoUring, kNosys, kNext);
  ret(SECCOMP_RET_ALLOW);
#endif
  at[kSock] = f.size();
  stmt(BPF_LD | BPF_W | BPF_ABS, arg0);
  // Each allowed family jumps over the rest of the list and the two
  // refusals to the last allow.
  for (size_t i = 0; i < families.size(); ++i) {
    const auto over = static_cast<uint8_t>(families.size() - i - 1 + 2);
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(families[i]), over, 0));
  }
  at[kDeny] = f.size();
  ret(SECCOMP_RET_ERRNO | EACCES);
  at[kNosys] = f.size();
  ret(SECCOMP_RET_ERRNO | ENOSYS);
  ret(SECCOMP_RET_ALLOW);
  for (const auto& [from, targets] : jumps) {
    auto offset = [&, from = from](Target t) {
      return static_cast<uint8_t>(t == kNext ? 0 : at[t] - from - 1);
    };
    f[from].jt = offset(targets.first);
    f[from].jf = offset(targets.second);
  }
  return f;
}
#endif

}  // namespace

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

bool SocketFilterSupported() {
#ifdef LP_SOCKET_FILTER
  return true;
#else
  return false;
#endif
}

std::vector<std::string> ProtectedDirs() {
  std::vector<std::string> dirs = {HomeDir(),
                                   AppConfigDir(),
                                   AppDataDir(),
                                   JoinPath(StateHome(), "larkpost"),
                                   JoinPath(CacheHome(), "larkpost"),
                                   JoinPath(DataHome(), "keyrings")};
  if (auto rt = EnvNonEmpty("XDG_RUNTIME_DIR")) dirs.push_back(*rt);
  for (auto& d : dirs) d = Canonical(d);
  return dirs;
}

std::string GnuPGHome() {
  auto home = EnvNonEmpty("GNUPGHOME");
  return home ? *home : JoinPath(HomeDir(), ".gnupg");
}

ConfineSpec ConfinePolicy(const Permissions& granted, const std::string& plugin_dir, const std::string& data_dir,
                          const std::string& tmp_dir, bool own_root) {
  const std::vector<std::string> guarded = ProtectedDirs();
  ConfineSpec s;
  // A rule never covers a guarded directory; a search-path entry is not
  // taken from inside one either (a program in the home reads the home).
  auto add = [&](const std::string& path, PathRule::Access mode, bool inside_is_guarded = false) {
    if (path.empty() || path[0] != '/') return;
    std::string c = Canonical(path);
    for (const auto& g : guarded) {
      if (Within(g, c) || (inside_is_guarded && Within(c, g))) return;
    }
    s.Paths.push_back({c, mode});
  };
  for (const char* p : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/nix/store"}) {
    add(p, PathRule::ReadExec);
  }
  for (const char* p : {"/etc", "/proc", "/sys"}) add(p, PathRule::Read);
  for (const char* p : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}) {
    add(p, PathRule::Device);
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      add(std::string(rest.substr(0, colon)), PathRule::ReadExec, true);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (granted.Network) {
    // Where /etc/resolv.conf may lead.
    for (const char* p : {"/run/systemd/resolve", "/run/resolvconf", "/run/NetworkManager"}) add(p, PathRule::Read);
  }
  const bool pgp = granted.MessageRaw || granted.MessageCompose;
  if (pgp && own_root) {
    // The plugin's gpg writes (locks, the trust database, the random
    // seed) into a copy: no plugin changes how the user's own gpg and
    // agent behave.
    add(GnuPGHome(), PathRule::Read);
  } else if (pgp) {
    add(GnuPGHome(), PathRule::ReadWrite);
    if (auto rt = EnvNonEmpty("XDG_RUNTIME_DIR")) add(JoinPath(*rt, "gnupg"), PathRule::ReadWrite);
  }
  add(plugin_dir, PathRule::ReadExec);
  add(data_dir, PathRule::ReadWrite);
  add(tmp_dir, PathRule::ReadWrite);
  s.NoTCP = !granted.Network;
  s.ScopeAbstract = true;
  s.ScopeSignals = true;
  // Local sockets lead to the session bus, the keychain and other
  // programs of the user: only the GnuPG agent's is a PGP plugin's need;
  // the network permission gives the internet families and nothing else.
  s.FilterSockets = true;
  if (pgp) s.AllowFamilies.push_back(AF_UNIX);
  if (granted.Network) s.AllowFamilies.insert(s.AllowFamilies.end(), {AF_INET, AF_INET6});
  return s;
}

Prepared::~Prepared() {
  if (Ruleset >= 0) ::close(Ruleset);
}

Status Prepare(const ConfineSpec& spec, Prepared& out) {
  LandlockInfo ll = ProbeLandlock();
  if (ll.ABI >= 1) {
    RulesetAttr attr{FsRights(ll.ABI), 0, 0};
    if (spec.NoTCP && ll.ABI >= 4) attr.HandledNet = kNetBindTCP | kNetConnectTCP;
    if (ll.ABI >= 6) {
      if (spec.ScopeAbstract) attr.Scoped |= kScopeAbstractUnix;
      if (spec.ScopeSignals) attr.Scoped |= kScopeSignal;
    }
    size_t size = ll.ABI >= 6 ? sizeof attr : ll.ABI >= 4 ? offsetof(RulesetAttr, Scoped) : sizeof attr.HandledFs;
    long fd = ::syscall(__NR_landlock_create_ruleset, &attr, size, 0);
    if (fd < 0) return Fail(SysError("landlock_create_ruleset", "", errno));
    out.Ruleset = static_cast<int>(fd);
    for (const auto& rule : spec.Paths) {
      int dir = ::open(rule.Path.c_str(), O_PATH | O_CLOEXEC);
      if (dir < 0) continue;  // not on this system
      struct stat st {};
      uint64_t allowed = Wanted(rule.Mode, attr.HandledFs) & attr.HandledFs;
      if (::fstat(dir, &st) == 0 && !S_ISDIR(st.st_mode)) allowed &= kFileRights;
      PathBeneathAttr pb{allowed, dir};
      long r = allowed ? ::syscall(__NR_landlock_add_rule, out.Ruleset, kRulePathBeneath, &pb, 0) : 0;
      int err = errno;
      ::close(dir);
      if (r != 0) return Fail(SysError("landlock_add_rule", rule.Path, err));
    }
  }
#ifdef LP_SOCKET_FILTER
  if (spec.FilterSockets) {
    out.Filter = SocketFilter(spec.AllowFamilies);
    out.Program.len = static_cast<unsigned short>(out.Filter.size());
    out.Program.filter = out.Filter.data();
  }
#endif
  return Ok();
}

RootPlan MakeRootPlan(const std::string& mountpoint, const std::vector<std::pair<std::string, std::string>>& binds) {
  RootPlan plan;
  plan.Mountpoint = mountpoint;
  std::vector<std::string> made;
  auto made_already = [&](const std::string& p) { return std::find(made.begin(), made.end(), p) != made.end(); };
  // The system's top-level links (/bin -> usr/bin on merged systems).
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat st {};
    char link[PATH_MAX];
    if (::lstat(top, &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    ssize_t n = ::readlink(top, link, sizeof link - 1);
    if (n <= 0) continue;
    plan.Ops.push_back({RootOp::Symlink, mountpoint + top, std::string(link, static_cast<size_t>(n)), 0});
    made.emplace_back(top);
  }
  auto mkdirs = [&](const std::string& dir) {
    // Every ancestor, top down, with the host's mode where there is one.
    for (size_t at = 1; at <= dir.size(); ++at) {
      if (at != dir.size() && dir[at] != '/') continue;
      std::string part = dir.substr(0, at);
      if (made_already(part)) continue;
      struct stat st {};
      unsigned mode = ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : 0755;
      plan.Ops.push_back({RootOp::Mkdir, mountpoint + part, "", mode});
      made.push_back(std::move(part));
    }
  };
  for (const auto& [source, target] : binds) {
    struct stat st {};
    if (target.empty() || target[0] != '/' || ::stat(source.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      mkdirs(target);
    } else {
      mkdirs(DirName(target));
      plan.Ops.push_back({RootOp::Touch, mountpoint + target, "", 0600});
    }
    plan.Ops.push_back({RootOp::Bind, mountpoint + target, source, 0});
  }
  plan.Ops.push_back({RootOp::Mkdir, mountpoint + "/.old", "", 0700});
  return plan;
}

bool ApplyRootPlan(const RootPlan& plan) {
  const char* mp = plan.Mountpoint.c_str();
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing done here reaches the host's mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", mp, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m") != 0) return false;
  for (const auto& op : plan.Ops) {
    const char* t = op.Target.c_str();
    switch (op.Op) {
      case RootOp::Mkdir:
        if (::mkdir(t, op.Mode) != 0 && errno != EEXIST) return false;
        (void)::chmod(t, op.Mode);  // past the umask
        break;
      case RootOp::Touch: {
        int fd = ::open(t, O_WRONLY | O_CREAT | O_CLOEXEC, op.Mode);
        if (fd < 0) return false;
        ::close(fd);
        break;
      }
      case RootOp::Symlink:
        if (::symlink(op.Source.c_str(), t) != 0) return false;
        break;
      case RootOp::Bind:
        if (::mount(op.Source.c_str(), t, nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
        break;
      case RootOp::Tmpfs:
        if (::mount("tmpfs", t, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=1m") != 0) return false;
        break;
    }
  }
  if (::chdir(mp) != 0 || ::syscall(SYS_pivot_root, ".", ".old") != 0 || ::chdir("/") != 0) return false;
  if (::umount2("/.old", MNT_DETACH) != 0) return false;
  (void)::rmdir("/.old");
  return true;
}

bool DropCapabilities() {
  // Root keeps no special standing (needs CAP_SETPCAP; harmless without).
  (void)::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                       SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                                       SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED);
  bool bounding = true;
  for (int cap = 0; cap < 64; ++cap) {
    int held = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) break;  // past the last capability
    if (held == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) bounding = false;
  }
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  // Without privilege the bounding set cannot be changed, and needs not be:
  // no_new_privs keeps exec from adding anything.
  return bounding || ::geteuid() != 0;
}

bool ApplyLandlock(const Prepared& p) {
  if (p.Ruleset < 0) return false;
  return ::syscall(__NR_landlock_restrict_self, p.Ruleset, 0) == 0;
}

bool ApplySocketFilter(const Prepared& p) {
  if (p.Program.len == 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &p.Program, 0, 0) == 0;
}

}  // namespace lp::plugin::internal
