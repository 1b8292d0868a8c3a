#include "cliform/attachment.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/fs.h"
#include "base/xdg.h"
#include "config/config.h"

namespace lp::cliform {

namespace {

const char kNotRegular[] = "choose a readable regular file";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The path with its symbolic links resolved, or nullopt.
std::optional<std::string> Resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return JoinPath(buf, path);
}

// Opens and reads a regular file: (content, absolute path).
Result<std::pair<std::string, std::string>> ReadChecked(const std::string& path, const LoadLimits& limits,
                                                        const char* openText, const char* readText) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(kNotRegular);
  Fd f;
  // O_NONBLOCK: a file swapped for a pipe after the check does not hang the open.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) return Fail(openText);
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(kNotRegular);
  if (limits.allow) {
    // The opened file's own path, so that a link swapped in after a check
    // cannot point the read somewhere else.
    auto where = Resolved("/proc/self/fd/" + std::to_string(f.fd));
    if (!where) where = Resolved(path);
    if (!where) return Fail(kNotRegular);
    if (auto ok = limits.allow(*where, st); !ok) return Fail(Error(kFileRefused, ok.error().text()));
  }
  if (limits.MaxBytes > 0 && st.st_size > limits.MaxBytes) return Fail(kFileTooLarge);
  std::string data;
  // Read into its final size at once: grown by doubling, a large file
  // would take up to twice its size.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(std::min<off_t>(st.st_size, off_t{1} << 30)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(readText);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (limits.MaxBytes > 0 && static_cast<int64_t>(data.size()) > limits.MaxBytes) {
      return Fail(kFileTooLarge);
    }
  }
  return std::pair{std::move(data), Absolute(path)};
}

bool Inside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (path == dir) return true;
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  return path.starts_with(prefix);
}

}  // namespace

Result<db::DraftAttachment> LoadAttachment(const std::string& path, const LoadLimits& limits) {
  LP_ASSIGN(auto read, ReadChecked(path, limits, "cannot open attachment", "cannot read attachment"));
  db::DraftAttachment a;
  a.Filename = BaseName(path);
  a.Path = read.second;
  a.Data = std::move(read.first);
  a.Size = static_cast<int64_t>(a.Data.size());
  return a;
}

Result<std::string> ReadRegularFile(const std::string& path, const LoadLimits& limits) {
  LP_ASSIGN(auto read, ReadChecked(path, limits, "cannot open file", "cannot read file"));
  return std::move(read.first);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::string ra = Resolved(a).value_or(Absolute(a));
  std::string rb = Resolved(b).value_or(Absolute(b));
  return ra == rb;
}

std::vector<std::string> ProtectedFolders() {
  std::vector<std::string> dirs = {AppConfigDir(), AppDataDir(), JoinPath(DataHome(), "keyrings"),
                                   JoinPath(DataHome(), "kwalletd"), JoinPath(HomeDir(), ".gnupg")};
  if (auto p = config::configPath()) dirs.push_back(DirName(*p));
  // GnuPG's home wherever the user keeps it: its private keys are no
  // agent's to mail.
  if (const char* g = std::getenv("GNUPGHOME"); g && *g) dirs.push_back(Absolute(g));
  std::vector<std::string> out;
  for (const auto& d : dirs) {
    out.push_back(d);
    if (auto r = Resolved(d); r && *r != d) out.push_back(*r);
  }
  return out;
}

namespace {

// True when a file below dir (at most `depth` folders down, symbolic links
// not followed) is the file (dev, ino).
bool HoldsFile(const std::string& dir, dev_t dev, ino_t ino, int depth, int& budget) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (!found && budget > 0) {
    struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    --budget;
    std::string path = JoinPath(dir, std::string(name));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) found = st.st_dev == dev && st.st_ino == ino;
    else if (S_ISDIR(st.st_mode) && depth > 0) found = HoldsFile(path, dev, ino, depth - 1, budget);
  }
  ::closedir(d);
  return found;
}

}  // namespace

Status OutsideProtectedFolders(const std::string& resolved, const struct stat& opened) {
  const Error refused("files in LarkPost's configuration, data or keychain folders cannot be used");
  const auto folders = ProtectedFolders();
  for (const auto& d : folders) {
    if (Inside(resolved, d)) return Fail(refused);
  }
  // The same file under a name outside them: compared by identity. The
  // walk is bounded (a plugin folder may be large); the files that matter
  // (config.toml, mail.db, the keyring files) sit at the top.
  for (const auto& d : folders) {
    int budget = 20000;
    if (HoldsFile(d, opened.st_dev, opened.st_ino, 3, budget)) return Fail(refused);
  }
  return Ok();
}

}  // namespace lp::cliform
