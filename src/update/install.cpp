// Installation over the running executable, package ownership and the
// commands shown for a manual update.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__FreeBSD__)
#include <sys/types.h>
#include <sys/sysctl.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/fs.h"
#include "base/ignore.h"
#include "base/process.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "update/update.h"

namespace lp::update {

namespace {

// Runs a command with a limit of two seconds and 1 MiB of output, so a hanging package manager
// cannot hold up the caller for long. Output is returned only on success; a negative exit code is
// reported as a signal.
Result<std::string> DefaultRun(const std::vector<std::string>& argv) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(2));
  RunOptions opts;
  opts.MaxOutput = 1 << 20;
  LP_ASSIGN(RunResult r, RunCommand(ctx, argv, opts));
  if (!r.ok()) {
    return Fail(argv[0] + ": " + (r.ExitCode >= 0 ? "exit status " + std::to_string(r.ExitCode)
                                                   : "signal " + std::to_string(r.Signal)));
  }
  return std::move(r.Out);
}

}  // namespace

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
#if defined(__FreeBSD__)
  // The -1 stands for the calling process. The returned length includes the final NUL, so a length
  // of 1 would be an empty path.
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  size_t len = sizeof buf;
  if (::sysctl(mib, 4, buf, &len, nullptr, 0) != 0 || len <= 1) {
    return Fail(SysError("sysctl", "kern.proc.pathname", errno));
  }
  return std::string(buf);
#elif defined(__APPLE__)
  uint32_t size = sizeof buf;
  // When the buffer is too small the call stores the needed size, which the message then shows.
  if (::_NSGetExecutablePath(buf, &size) != 0) return Fail("executable path is longer than " + std::to_string(size));
  char real[PATH_MAX];
  // Resolves symbolic links; if that fails, the path as reported is still usable.
  if (::realpath(buf, real)) return std::string(real);
  return std::string(buf);
#else
  // readlink adds no final NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Fail(SysError("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
#endif
}

namespace {

Status DefaultRename(const std::string& from, const std::string& to) {
  // A rename replaces an existing target in one step but fails across file systems, which is why
  // Install stages the new binary next to the target.
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SysError("rename", from + " " + to, errno));
  return Ok();
}

// The absolute, cleaned form of a path.
Result<std::string> Abs(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  if (ec) return Fail(Error("abs " + p + ": " + ec.message()));
  // Purely textual, so symbolic links stay: "/opt/x/../y/" becomes "/opt/y/" and then "/opt/y".
  // The length test keeps "/" itself.
  std::string s = a.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A package manager's ownership query: the file's path is added after Args, and parse takes the
// package name from the output or gives nothing.
struct Manager {
  const char* Name;
  const char* Command;
  std::vector<std::string> Args;
  std::optional<std::string> (*parse)(const std::string&);
};

// The order counts, because the first manager that names a package for the path wins.
const std::vector<Manager>& Managers() {
  static const std::vector<Manager> m = {
      {"pacman", "pacman", {"-Qoq"}, parsePacmanOwner},
      {"dpkg", "dpkg-query", {"-S"}, parseDpkgOwner},
      {"rpm", "rpm", {"-qf", "--queryformat", "%{NAME}"}, parseRPMOwner},
  };
  return m;
}

// pacman's -Qm lists packages that are not in the sync databases, and with a name it answers for
// that one. A failed query counts as not foreign.
bool pacmanPackageIsForeign(const std::string& name, const System& sys) {
  auto out = sys.RunCommand({"pacman", "-Qmq", name});
  return out && firstLineField(*out) == name;
}

std::string aurFallbackCommand(const std::string& pkg) {
  // Joined with &&, so a failed clone does not lead to a build in the wrong directory.
  return "git clone " + std::string(kAURBaseURL) + pkg + ".git && cd " + pkg + " && makepkg -si";
}

std::optional<PackageOwner> probeOwningPackage(const std::string& path, const System& sys) {
  std::string p = TrimSpace(path);
  if (p.empty()) return std::nullopt;
  // If the path cannot be made absolute, the trimmed one is used as it is.
  if (auto a = Abs(p)) p = *a;
  // A user-writable install is never handed to a package manager.
  if (sys.DirWritable(DirName(p))) return std::nullopt;
  for (const auto& m : Managers()) {
    if (!sys.LookPath(m.Command)) continue;
    std::vector<std::string> argv{m.Command};
    argv.insert(argv.end(), m.Args.begin(), m.Args.end());
    argv.push_back(p);
    auto out = sys.RunCommand(argv);
    // A query that fails is the normal answer for a file the manager does not know, so the next
    // manager gets its turn, as it does when the output cannot be parsed.
    if (!out) continue;
    auto pkg = m.parse(*out);
    if (!pkg || pkg->empty()) continue;
    PackageOwner owner{m.Name, *pkg, false};
    // Decides in UpdateCommand between pacman itself and a helper or manual build.
    if (owner.Manager == "pacman") owner.Foreign = pacmanPackageIsForeign(*pkg, sys);
    return owner;
  }
  return std::nullopt;
}

std::mutex ownership_mu;  // guards ownership_cache; held across the probe
// The last path asked and its answer. The outer optional is empty when nothing has been asked; the
// inner one is empty when the path was probed and no package owns it, and that answer is kept too.
std::optional<std::pair<std::string, std::optional<PackageOwner>>> ownership_cache;

// On failure a partial file may remain at the destination; Install removes it.
Status copyExecutable(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(SysError("open", from, errno));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Fail(SysError("open", to, e));
  }
  // Keeps the first error. Later steps run or report only while it is still good, and both
  // descriptors are closed on each way out from here.
  Status st = Ok();
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = Fail(SysError("read", from, errno));
      break;
    }
    if (n == 0) break;
    std::string_view rest(buf, static_cast<size_t>(n));
    while (!rest.empty() && st) {
      ssize_t w = ::write(out, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) st = Fail(SysError("write", to, errno));
      else rest.remove_prefix(static_cast<size_t>(w));
    }
    if (!st) break;
  }
  ::close(in);
  // The mode given to open is cut by the umask and ignored for an existing file. With a umask of
  // 077 the copy would be 0700, so the mode is set explicitly.
  if (st && ::fchmod(out, 0755) != 0) st = Fail(SysError("chmod", to, errno));
  if (::close(out) != 0 && st) st = Fail(SysError("close", to, errno));
  return st;
}

std::string manualInstallCommand(const std::string& binary, const std::string& exe) {
  // Both paths are quoted because the user pastes this line into a shell.
  return "sudo install -m 0755 " + ShellQuote(binary) + " " + ShellQuote(exe);
}

std::string removeCommand(const std::string& path) { return "sudo rm -f " + ShellQuote(path); }

}  // namespace

// The defaults act on the real machine; callers can replace each function. The qualified names are
// needed because inside the class the plain ones mean the members.
System::System()
    : LookPath(lp::LookPath),
      RunCommand(DefaultRun),
      DirWritable(ensureDirWritable),
      UserHomeDir([] { return HomeDir(); }),
      ExecutablePath(update::ExecutablePath),
      RenameFile(DefaultRename) {}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Within single quotes only the quote itself is special. It is written as a closing quote, an
    // escaped quote and a new opening quote: it's becomes 'it'\''s'. An empty string becomes '',
    // which is still one argument.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

std::string firstLine(const std::string& out) {
  // Trimmed before the cut, so blank lines at the start do not hide the first real one.
  std::string s = TrimSpace(out);
  if (auto nl = s.find('\n'); nl != std::string::npos) s = s.substr(0, nl);
  return TrimSpace(s);
}

std::string firstLineField(const std::string& out) {
  std::string s = firstLine(out);
  // A package name has no blank, tab or slash. An answer such as "file /x is not owned by any
  // package" therefore gives an empty string and not a wrong name.
  if (s.find_first_of(" \t/") != std::string::npos) return {};
  return s;
}

std::optional<std::string> parsePacmanOwner(const std::string& out) {
  std::string s = firstLineField(out);
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> parseDpkgOwner(const std::string& out) {
  std::string s = firstLine(out);
  // Cuts at the first colon, which also drops an architecture: "libc6:amd64: /lib/x" gives
  // "libc6".
  auto colon = s.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string name = TrimSpace(std::string_view(s).substr(0, colon));
  if (name.empty()) return std::nullopt;
  return name;
}

// The query format prints just the package name, so the rule for a single word fits.
std::optional<std::string> parseRPMOwner(const std::string& out) { return parsePacmanOwner(out); }

// The result is empty for an unknown manager, and both callers then fall back to a command of
// their own. For a foreign pacman package the first helper found in the list's order is used.
std::string PackageOwner::UpdateCommand(const System& sys) const {
  if (Manager == "dpkg") return "sudo apt update && sudo apt install --only-upgrade " + Package;
  if (Manager == "pacman" && !Foreign) return "sudo pacman -Syu " + Package;
  if (Manager == "pacman") {
    for (const char* helper : {"yay", "paru", "pikaur", "trizen"}) {
      if (sys.LookPath(helper)) return std::string(helper) + " -S " + Package;
    }
    return aurFallbackCommand(Package);
  }
  if (Manager == "rpm") return "sudo dnf upgrade " + Package;
  return {};
}

std::optional<PackageOwner> owningPackage(const std::string& path, const System& sys) {
  // Held during the probe, so a second caller with the same path waits and takes the stored answer
  // instead of running the queries again. Asking for another path replaces the single entry.
  std::lock_guard lk(ownership_mu);
  if (ownership_cache && ownership_cache->first == path) return ownership_cache->second;
  auto owner = probeOwningPackage(path, sys);
  ownership_cache = std::make_pair(path, owner);
  return owner;
}

void resetOwnershipCache() {
  std::lock_guard lk(ownership_mu);
  ownership_cache.reset();
}

// Creates and removes a real file, which also notices read-only mounts and access lists that the
// mode bits do not show. If the removal fails, the directory counts as unusable.
Status ensureDirWritable(const std::string& dir) {
  std::string tmpl = JoinPath(dir, ".lark-update-write-XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail(SysError("create", tmpl, errno));
  int rc = ::close(fd);
  // Kept before the unlink below, which may change errno.
  int e = errno;
  if (rc != 0) {
    ::unlink(tmpl.c_str());
    return Fail(SysError("close", tmpl, e));
  }
  if (::unlink(tmpl.c_str()) != 0) return Fail(SysError("remove", tmpl, errno));
  return Ok();
}

// Chooses the executable's own path when its directory is writable, else larkpost in the user's
// .local/bin. With create the directory is made if needed; without it the answer is only a
// forecast and no directory is made.
Result<std::string> installTarget(const std::string& path, bool create, const System& sys) {
  std::string p = TrimSpace(path);
  if (p.empty()) return Fail("current executable path is empty");
  LP_ASSIGN(std::string abs, Abs(p));
  if (sys.DirWritable(DirName(abs))) return abs;
  std::string home = TrimSpace(sys.UserHomeDir());
  if (home.empty()) return Fail("home directory is empty");
  std::string target = JoinPath(JoinPath(JoinPath(home, ".local"), "bin"), "larkpost");
  std::string dir = DirName(target);
  if (create) {
    LP_TRY(EnsureDir(dir, 0755));
    LP_TRY(sys.DirWritable(dir));
    return target;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    Error lookup = SysError("stat", dir, errno);
    // The directory does not exist yet, so the place it would grow from is tested: for
    // /home/u/.local/bin, two steps up give /home/u.
    if (errno == ENOENT && sys.DirWritable(DirName(DirName(dir)))) return target;
    return Fail(lookup);
  }
  LP_TRY(sys.DirWritable(dir));
  return target;
}

// True when the running executable comes before the target in PATH, so that typing the command
// would still start the old one. With "/usr/bin:/home/u/.local/bin", running from /usr/bin and
// installed in .local/bin, the first entry sets seen_running and the second returns true. In the
// reverse order, or with the target not in PATH, it is false.
bool shadowedBy(const std::string& running, const std::string& target) {
  std::string r = TrimSpace(running), t = TrimSpace(target);
  if (r.empty() || t.empty()) return false;
  auto ra = Abs(r), ta = Abs(t);
  if (!ra || !ta || *ra == *ta) return false;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  bool seen_running = false;
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry means the current directory.
    if (dir.empty()) dir = ".";
    if (auto cand = Abs(JoinPath(dir, "larkpost"))) {
      if (*cand == *ta) return seen_running;
      if (*cand == *ra) seen_running = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// Puts the downloaded binary in place, or says how to do it by hand. A result with RequiresManual
// and no error is a regular outcome, not a failure.
std::pair<InstallResult, std::optional<Error>> Updater::Install(const DownloadedAsset& asset,
                                                                const std::string& executable_path) const {
  InstallResult res;
  res.Version = asset.Release.Version;
  res.ExecutablePath = executable_path;
  // Reads RequiresManual when leaving: a manual command may name the binary inside TempDir, so the
  // directory has to stay then. On the other ways out it is removed.
  struct Cleanup {
    const DownloadedAsset& Asset;
    InstallResult& Res;
    ~Cleanup() {
      if (!Res.RequiresManual && !Asset.TempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(Asset.TempDir, ec);
      }
    }
  } cleanup{asset, res};
  // Both helpers copy res at the moment of the call, so its fields have to be set before.
  auto fail = [&](Error e) { return std::make_pair(res, std::optional<Error>(std::move(e))); };
  auto ok = [&] { return std::make_pair(res, std::optional<Error>()); };

  if (asset.BinaryPath.empty()) return fail(Error("downloaded update has no binary path"));
  if (TrimSpace(executable_path).empty()) return fail(Error("current executable path is empty"));

  // A file that belongs to a package is left to its package manager, and nothing is written.
  if (auto owner = owningPackage(executable_path, Host)) {
    res.RequiresManual = true;
    res.ManualCommand = owner->UpdateCommand(Host);
    if (res.ManualCommand.empty()) res.ManualCommand = manualInstallCommand(asset.BinaryPath, executable_path);
    return ok();
  }
  auto target = installTarget(executable_path, true, Host);
  if (!target) {
    res.RequiresManual = true;
    res.ManualCommand = manualInstallCommand(asset.BinaryPath, executable_path);
    return ok();
  }
  res.ExecutablePath = *target;
  // Both stand beside the target, so the renames stay within one directory. Leftovers of an
  // earlier run are removed first.
  const std::string staged = *target + ".new", backup = *target + ".bak";
  ::unlink(staged.c_str());
  ::unlink(backup.c_str());

  // The new binary is written under another name and then renamed, since Linux refuses to open a
  // running program's file for writing, while renaming it works.
  if (auto st = copyExecutable(asset.BinaryPath, staged); !st) {
    ::unlink(staged.c_str());
    return fail(Error::Wrap("stage update binary", st.error()));
  }
  struct stat st;
  // No file at the target is normal for a first install in .local/bin; there is nothing to back up
  // then. Other stat errors end the installation.
  bool exists = ::stat(target->c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    Error e = SysError("stat", *target, errno);
    ::unlink(staged.c_str());
    return fail(Error::Wrap("stat current executable", e));
  }
  if (exists) {
    // Between this rename and the next the target name does not exist. That is why a failure of
    // the second one moves the backup back.
    if (auto r = Host.RenameFile(*target, backup); !r) {
      ::unlink(staged.c_str());
      return fail(Error::Wrap("backup current executable", r.error()));
    }
  }
  if (auto r = Host.RenameFile(staged, *target); !r) {
    if (exists) {
      LP_IGNORE(Host.RenameFile(backup, *target),
                "the failed install is reported; putting the old binary back is best effort");
    }
    ::unlink(staged.c_str());
    return fail(Error::Wrap("replace executable", r.error()));
  }
  // The old binary goes only after the new one has its name.
  if (exists) ::unlink(backup.c_str());
  res.Restartable = true;
  // Can only hold when the target differs from the running path. The install still counts as done;
  // the command for removing the old file is offered along with it.
  if (shadowedBy(executable_path, *target)) {
    res.ShadowedPath = executable_path;
    res.ShadowedCommand = removeCommand(executable_path);
  }
  return ok();
}

// An unknown executable path and a path without an owner both give an empty answer.
std::optional<PackageInstall> OwningPackageInstall(const System& sys) {
  auto exe = sys.ExecutablePath();
  if (!exe) return std::nullopt;
  auto owner = owningPackage(*exe, sys);
  if (!owner) return std::nullopt;
  return PackageInstall{owner->Manager, owner->Package, owner->Foreign};
}

// Only an unknown executable path is an error. An owned file or a missing destination is a plain
// false, and the check passes create as false so that asking makes no directories.
std::pair<bool, std::optional<Error>> InstallDestinationWritable(const System& sys) {
  auto exe = sys.ExecutablePath();
  if (!exe) return {false, exe.error()};
  if (owningPackage(*exe, sys)) return {false, std::nullopt};
  if (!installTarget(*exe, false, sys)) return {false, std::nullopt};
  return {true, std::nullopt};
}

// Prefers the owning package's own command; the install script is the answer when the path is
// unknown, no package owns it or its manager has no command.
std::string ManualUpdateCommand(const System& sys) {
  if (auto exe = sys.ExecutablePath()) {
    if (auto owner = owningPackage(*exe, sys)) {
      if (auto cmd = owner->UpdateCommand(sys); !cmd.empty()) return cmd;
    }
  }
  return "curl -fsSL " + InstallScriptURL() + " | sh";
}

}  // namespace lp::update
