/*
 * Wraps POSIX file calls so that failures come back as errors naming the operation, the path and
 * the system's reason. Both file writers open their file with O_EXCL and pass the descriptor to
 * one shared helper, which fills, syncs and closes it or removes the file. The atomic writer then
 * renames the result over the target. The path functions work on text alone, while the scratch
 * directory ties a directory's life to an object.
 */
#include "base/fs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lp {

namespace {
// The names need not be unique, since O_EXCL detects a clash and the caller tries again. The
// generator is per thread and so needs no lock.
std::string RandomToken() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000ULL);
}
}  // namespace

// Two leading capitals mark an acronym and are kept; otherwise "Permission denied" becomes
// "permission denied".
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// err comes by value, so building the text cannot disturb it. Only ENOENT gets a kind here; other
// kinds are up to the caller.
Error SysError(std::string_view op, std::string_view path, int err) {
  std::string t(op);
  if (!path.empty()) {
    t += ' ';
    t += path;
  }
  t += ": ";
  t += ErrnoText(err);
  Error e(t);
  if (err == ENOENT) e.WithKind(kNotExist);
  return e;
}

// "a" gives ".", "/a" gives "/", and "/a/b" gives "/a". A trailing slash counts as a separator, so
// "/a/" gives "/a" and its BaseName is empty.
std::string DirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string BaseName(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Puts one slash between the parts when each brings one or neither does: "/a/" and "/b" give
// "/a/b". An empty part returns the other unchanged.
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  if (b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

// stat follows links, so a dangling link counts as missing, as does a path that cannot be
// examined.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status EnsureDir(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Fail(SysError("mkdir", dir, ENOTDIR));
    return Ok();
  }
  std::string parent = DirName(dir);
  // Parents come first, since mkdir makes one level only. The recursion ends at an existing
  // directory, "." or "/".
  if (parent != dir && parent != "." && parent != "/") LP_TRY(EnsureDir(parent, mode));
  // EEXIST is no failure: another process may have made the directory meanwhile, or "a/b/" was
  // already made as its own parent "a/b". The stat below then checks that it really is a
  // directory.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dir, errno));
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(SysError("mkdir", dir, ENOTDIR));
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    // Reading up to end of file, not to a size asked beforehand, copes with files that grow or
    // report no size.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Gives the open file `name` exactly `mode` and all of data, flushed to
// disk, and closes it; on any failure the file is closed and removed.
Status FillAndClose(int fd, const std::string& name, std::string_view data, mode_t mode) {
  // Callers pass errno by value, so the close and unlink in here cannot change the error reported.
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(name.c_str());
    return Fail(SysError(op, name, err));
  };
  // The mode given to open is cut down by the umask; fchmod sets it exactly.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  size_t off = 0;
  while (off < data.size()) {
    // write may take only part of the data, so the loop goes on from off.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  // Does not use fail, which would close the descriptor a second time; that number may already
  // belong to another thread's file.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    return Fail(SysError("close", name, err));
  }
  return Ok();
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       std::string_view tmp_pattern) {
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string dir = DirName(path);
  std::string pattern = tmp_pattern.empty() ? "." + BaseName(path) + ".*.tmp" : std::string(tmp_pattern);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    std::string name = pattern;
    auto star = name.find('*');
    if (star != std::string::npos) name.replace(star, 1, RandomToken());
    else name += RandomToken();
    tmp = JoinPath(dir, name);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name clash is worth another attempt; other errors would just repeat.
    if (fd < 0 && errno != EEXIST) return Fail(SysError("create temp file", tmp, errno));
  }
  if (fd < 0) return Fail(SysError("create temp file", tmp, EEXIST));
  // On failure the helper has already closed fd and removed the temporary file. Its fsync comes
  // before the rename, so the new name is not given to data still unwritten.
  LP_TRY(FillAndClose(fd, tmp, data, mode));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("rename", path, err));
  }
  // The rename is a change to the directory, so the directory needs its own fsync to survive a
  // crash.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Status WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    // Kept because errno is needed again after SysError, whose calls may change it.
    const int err = errno;
    Error e = SysError("create", path, err);
    if (err == EEXIST) e.WithKind(kExist);
    return Fail(std::move(e));
  }
  // What was created is removed again on any failure: the path holds all
  // of the data or nothing.
  return FillAndClose(fd, path, data, mode);
}

// mkdtemp replaces the six X's in place, so tmpl then holds the real name. path_ is set only on
// success, leaving the destructor nothing to remove after a failure. Use one successful call per
// object, as path_ holds a single directory.
Status ScratchDir::Make(std::string_view parent, std::string_view prefix) {
  std::string tmpl = JoinPath(parent, std::string(prefix) + "XXXXXX");
  if (!::mkdtemp(tmpl.data())) return Fail(SysError("mkdtemp", tmpl, errno));
  path_ = std::move(tmpl);
  return Ok();
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // What was made in it may have been made unreadable (a directory of mode
  // 000): it is still ours to open and remove.
  ::chmod(path_.c_str(), 0700);
  // A directory is visited before the iterator descends into it, so the chmod comes in time.
  // Errors go to ec, as a destructor must not throw.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because chmod would follow them and change a directory outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string CleanPath(std::string_view p) {
  bool abs = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part == "..") {
      // ".." cancels the part before it. With none to cancel it is dropped at the root but kept in
      // a relative path: "/../a" gives "/a", "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace lp
