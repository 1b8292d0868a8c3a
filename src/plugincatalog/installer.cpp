// The installer: download, unpack, check, swap into place; and removal.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/strings.h"
#include "plugin/manager.h"
#include "plugincatalog/catalog.h"

namespace lp::plugincatalog {

namespace {

// kAsidePrefix begins with kStagingPrefix, so the first name test in sweepStaging lets both kinds
// of directory through. The leading dot makes pluginDirInside refuse them as plugins.
constexpr std::string_view kStagingPrefix = ".install-";
constexpr std::string_view kAsidePrefix = ".install-old-";
constexpr const char* kAsideTargetFile = "target";  // the name the set-aside copy came from

// Markers that sink returns to stop the stream. download looks for kArchiveOverCap in the error it
// gets back; after kSinkFailed it reports the system error that sink saved.
const ErrorKind kArchiveOverCap{"body over its cap"};
const ErrorKind kSinkFailed{"writing the download failed"};

// Owns one descriptor; -1 means none. Copying is off because two owners would close the same
// number twice. Assign Fd directly only while it is -1, or the old descriptor leaks.
struct FD {
  int Fd = -1;
  FD() = default;
  explicit FD(int f) : Fd(f) {}
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  ~FD() { Close(); }
  // Gives close's result so that writers can report a late write error. Fd is reset even after a
  // failure, so a second call does nothing and gives 0.
  int Close() {
    int r = 0;
    if (Fd >= 0) r = ::close(Fd);
    Fd = -1;
    return r;
  }
};

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A new private directory in parent named prefix + a random number, held
// with an exclusive lock for as long as the object lives (so that a later
// sweep can tell it from one whose install was killed) and removed with
// its contents at the end.
class HeldDir {
 public:
  Status Make(const std::string& parent, std::string_view prefix) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint64_t n = (static_cast<uint64_t>(rd()) << 32) ^ rd();
      // The remainder has at most ten digits: 10000000042 becomes 42. Uniqueness rests on mkdir,
      // which fails with EEXIST on a taken name and sends the loop to a new number.
      std::string path = JoinPath(parent, fmt::format("{}{}", prefix, n % 10000000000ull));
      if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return Fail(SysError("mkdir", path, errno));
      }
      // The lock lasts as long as this open descriptor, so it also ends when the process is
      // killed. O_CLOEXEC keeps a program started meanwhile from holding it on.
      lock_.Fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (lock_.Fd < 0 || ::flock(lock_.Fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        removeAll(path);
        return Fail(SysError("lock", path, e));
      }
      // Set only once the directory is made and locked, so after a failed Make the destructor has
      // nothing to delete.
      path_ = path;
      return Ok();
    }
    return Fail(fmt::format("mkdir {}: no free name", JoinPath(parent, std::string(prefix) + "*")));
  }
  ~HeldDir() { Drop(); }
  // Deletes before unlocking, so a sweep running meanwhile finds the directory still held. A
  // second call does nothing, which lets Install drop early and the destructor run later.
  void Drop() {
    if (!path_.empty()) removeAll(path_);
    path_.clear();
    lock_.Close();
  }
  // Leaves the directory in place (its lock goes with the object).
  void Keep() { path_.clear(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  FD lock_;
};

bool existsNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// rename(2) that refuses to replace an existing target where the kernel
// can say so.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the kernel or file system lacks the flag. Another error, such as
  // EEXIST, is the real answer and reaches the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (existsNoFollow(to)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// The cleaned name of an archive entry: one leading "./" dropped, then
// "." and ".." resolved and repeated slashes collapsed.
std::string entryName(std::string_view stored) {
  if (stored.size() > 1 && stored.starts_with("./")) stored.remove_prefix(2);
  return CleanPath(stored);
}

Status copyEntry(struct archive* a, int fd, int64_t size) {
  char buf[64 * 1024];
  while (size > 0) {
    la_ssize_t n = archive_read_data(a, buf, static_cast<size_t>(std::min<int64_t>(size, sizeof buf)));
    if (n < 0) return Fail(archive_error_string(a) ? archive_error_string(a) : "read error");
    if (n == 0) return Fail("unexpected end of archive");
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(Error(ErrnoText(errno)));
      }
      off += w;
    }
    size -= n;
  }
  return Ok();
}

// The absolute form of a plugin directory that is a child of the plugins
// directory and not dot-named.
Result<std::string> pluginDirInside(const std::string& plugin_dir, const std::string& plugins_dir) {
  // Both paths are made absolute and cleaned as text, so relative and absolute spellings compare
  // equal; symlinks are not resolved. With plugins_dir /p, /p/tagger passes, while /p/tagger/sub,
  // /q/tagger and /p/.install-7 fail.
  std::error_code ec;
  auto abs_plugin = std::filesystem::absolute(plugin_dir, ec);
  if (ec) return Fail(SysError("abs", plugin_dir, ec.value()));
  auto abs_root = std::filesystem::absolute(plugins_dir, ec);
  if (ec) return Fail(SysError("abs", plugins_dir, ec.value()));
  const std::string dir = CleanPath(abs_plugin.string());
  const std::string root = CleanPath(abs_root.string());
  const std::string base = BaseName(dir);
  if (dir == root || DirName(dir) != root || base.empty() || base.starts_with(".")) {
    return Fail(fmt::format("{} is not a plugin directory inside {}", plugin_dir, plugins_dir));
  }
  return dir;
}

}  // namespace

// ---- download ---------------------------------------------------------

Status Client::download(const Context& ctx, const std::string& url, std::string_view expected,
                        const std::string& dest) const {
  FD out;
  std::optional<Error> create_err, write_err;
  uint64_t total = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail("download: sha256 unavailable");
  auto open_dest = [&]() -> Status {
    out.Fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.Fd < 0) return Fail(SysError("open", dest, errno));
    return Ok();
  };
  auto sink = [&](std::string_view chunk) -> Status {
    // Opened at the first chunk, so a request that fails before any data arrives leaves no file
    // behind.
    if (out.Fd < 0) {
      if (auto st = open_dest(); !st) {
        create_err = st.error();
        return Fail(kSinkFailed);
      }
    }
    // Lets through one byte more than the cap, enough to prove the excess. With a cap of 10 and
    // total at 8, a chunk of 5 is cut to 3; total becomes 11 and the stream is stopped.
    chunk = chunk.substr(0, static_cast<size_t>(std::min<uint64_t>(chunk.size(), kMaxArchiveBytes + 1 - total)));
    for (size_t off = 0; off < chunk.size();) {
      ssize_t w = ::write(out.Fd, chunk.data() + off, chunk.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        write_err = SysError("write", dest, errno);
        return Fail(kSinkFailed);
      }
      off += static_cast<size_t>(w);
    }
    EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
    total += chunk.size();
    if (total > kMaxArchiveBytes) return Fail(kArchiveOverCap);
    return Ok();
  };
  auto resp = httpClient(true).Stream(ctx, http::Request::Get(url, {{"User-Agent", "lark-plugin-install"}}), sink);
  if (!resp) {
    // The order picks the most specific cause: a file that could not be created, then the cap,
    // then a failed write, and last whatever stopped the transfer itself.
    if (create_err) return Fail(*create_err);
    if (resp.error().Is(kArchiveOverCap)) return Fail("the download is larger than a plugin should be");
    if (write_err) return FailWrap("download", *write_err);
    return FailWrap("download", resp.error());
  }
  if (resp->Status != 200) return Fail(fmt::format("download failed: HTTP {}", resp->Status));
  // An empty body may not have called sink at all. The file is made here so that it exists, and
  // the digest of no bytes is compared.
  if (out.Fd < 0) LP_TRY(open_dest());
  if (out.Close() != 0) return FailWrap("download", SysError("close", dest, errno));
  if (total > kMaxArchiveBytes) return Fail("the download is larger than a plugin should be");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  if (!EqualFoldASCII(hex, expected)) {
    return Fail(fmt::format("checksum mismatch: the download is {}, the catalog says {}", hex, expected));
  }
  return Ok();
}

// ---- extract ----------------------------------------------------------

Status extract(const std::string& archive_path, const std::string& dest) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  auto archiveError = [&]() { return Fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "archive error"); };
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) return archiveError();
  LP_TRY(EnsureDir(dest, 0755));
  FD dir(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.Fd < 0) return Fail(SysError("open", dest, errno));

  // files counts plain files and total their declared sizes; top_dirs counts repeats of the root
  // entry, so that these are bounded as well.
  int files = 0, top_dirs = 0;
  int64_t total = 0;
  for (;;) {
    struct archive_entry* ent = nullptr;
    int r = archive_read_next_header(a.get(), &ent);
    if (r == ARCHIVE_EOF) {
      if (files == 0) return Fail("the archive is empty");
      return Ok();
    }
    if (r < ARCHIVE_WARN) return archiveError();
    // Headers and padding count too: a stream that only grows without
    // files stops here.
    if (archive_filter_bytes(a.get(), 0) > static_cast<la_int64_t>(kMaxUnpackedBytes + (1u << 20))) {
      return Fail("unpacked size is too large");
    }
    const char* raw = archive_entry_pathname(ent);
    const std::string stored = raw ? raw : "";
    const std::string name = entryName(stored);
    const auto type = archive_entry_filetype(ent);
    // A tar hard link can carry the type of a plain file, so the link fields are tested besides
    // the type. Links end in the last branch.
    const bool link = archive_entry_hardlink(ent) != nullptr || archive_entry_symlink(ent) != nullptr;

    if (type == AE_IFREG && !link) {
      // Flat names only: "./main" has become "main" and passes, while "bin/main", "../x" and
      // ".hidden" fail.
      if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos || name.starts_with(".")) {
        return Fail(fmt::format("unsafe file name {}", Quote(stored)));
      }
      if (++files > kMaxArchiveFiles) return Fail("too many files");
      // A size that is not stated becomes -1 and is refused: copyEntry needs the length, and the
      // cap is checked before the entry is written.
      const int64_t size = archive_entry_size_is_set(ent) ? archive_entry_size(ent) : -1;
      if (size < 0 || total + size > static_cast<int64_t>(kMaxUnpackedBytes)) {
        return Fail("unpacked size is too large");
      }
      total += size;
      // Opened relative to dir, so the path to dest is not looked up again. O_EXCL makes a second
      // entry of the same name fail instead of overwriting the first.
      FD f(::openat(dir.Fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (f.Fd < 0) return Fail(SysError("open", JoinPath(dest, name), errno));
      // The umask may have cut openat's mode. This sets exactly 0644, whatever the archive stores;
      // markExecutable later raises the command alone.
      if (::fchmod(f.Fd, 0644) != 0) return Fail(SysError("chmod", JoinPath(dest, name), errno));
      LP_TRY(copyEntry(a.get(), f.Fd, size));
      if (f.Close() != 0) return Fail(SysError("close", JoinPath(dest, name), errno));
    } else if (type == AE_IFDIR && !link) {
      if (name != ".") return Fail(fmt::format("unexpected directory {}", Quote(stored)));
      if (++top_dirs > kMaxArchiveFiles) return Fail("too many files");
    } else {
      return Fail(fmt::format("{} is not a plain file", Quote(stored)));
    }
  }
}

// ---- checks -----------------------------------------------------------

Status markExecutable(const std::string& dir) {
  LP_ASSIGN_WRAP(plugin::Manifest m, plugin::LoadManifest(JoinPath(dir, std::string(plugin::kManifestName))),
                 "the downloaded plugin is not valid");
  // The archive holds top-level files only, so the command must be one of
  // them: a name that climbs or descends is no command of this plugin.
  const std::string name = CleanPath(m.Command);
  auto none = [&] { return Fail(fmt::format("the downloaded plugin has no command {}", Quote(m.Command))); };
  // "./tagger" has been cleaned to "tagger" and passes; "../x", "bin/x" and "/usr/bin/x" are
  // refused.
  if (name.find('/') != std::string::npos || name.starts_with(".")) return none();
  const std::string path = JoinPath(dir, name);
  struct stat st;
  // A symlink or directory of that name is no command. This must hold before chmod, which would
  // follow a link.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return none();
  if (::chmod(path.c_str(), 0755) != 0) return Fail(SysError("chmod", path, errno));
  return Ok();
}

// The checksum proves which bytes arrived; this proves that their manifest says the same as the
// catalog entry. Install calls it before swap puts anything in place.
Status agrees(const Entry& e, const plugin::Manifest& m) {
  if (m.ID != e.ID) return Fail(fmt::format("the download is plugin {}, not {}", Quote(m.ID), Quote(e.ID)));
  if (m.Version != e.Version) {
    return Fail(fmt::format("the download is version {}, but the catalog lists {}", m.Version, e.Version));
  }
  if (m.API != e.API) return Fail(fmt::format("the download speaks API {}, but the catalog lists {}", m.API, e.API));
  // Must be equal, not merely within bounds: a plugin that asks for fewer permissions than listed
  // is refused as well.
  if (!(m.Permissions == e.Permissions)) {
    return Fail("the download asks for different permissions than the catalog lists; not installing it");
  }
  return Ok();
}

// ---- swap -------------------------------------------------------------

Status swap(const std::string& staged, const std::string& target, const std::string& plugins_dir) {
  if (!existsNoFollow(target)) {
    if (renameNoReplace(staged, target) != 0) return FailWrap("install", SysError("rename", staged, errno));
    return Ok();
  }
  // One step where the kernel allows it: the new copy takes the target's
  // place and the old one the staged name, so no moment lacks a plugin.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the staged name holds the old copy, so this deletes the old version, not
    // the new one.
    removeAll(staged);
    return Ok();
  }
  if (errno != EINVAL && errno != ENOSYS) return FailWrap("install", SysError("rename", staged, errno));

  // Fallback in two moves: target to previous, then staged to target. On success the destructor of
  // aside deletes the old copy; if the second move fails, the old copy is first moved back out of
  // it.
  HeldDir aside;
  LP_TRY(aside.Make(plugins_dir, kAsidePrefix));
  const std::string previous = JoinPath(aside.path(), "previous");
  // Where the copy belongs, for a sweep after an install that was killed
  // between the two moves.
  if (auto st = WriteFileAtomic(JoinPath(aside.path(), kAsideTargetFile), BaseName(target), 0600); !st) {
    return Fail(st.error());
  }
  if (::rename(target.c_str(), previous.c_str()) != 0) {
    return FailWrap("move the installed copy aside", SysError("rename", target, errno));
  }
  if (::rename(staged.c_str(), target.c_str()) == 0) return Ok();
  Error moved = SysError("rename", staged, errno);
  if (::rename(previous.c_str(), target.c_str()) != 0) {
    // Nothing is deleted: the previous copy stays where it was put aside.
    Error back = SysError("rename", previous, errno);
    // Without this the destructor would delete the previous copy. The target note stays beside it,
    // so the next sweepStaging can try the move back again.
    aside.Keep();
    return Fail(Error(fmt::format("install: {}; the previous copy could not be put back ({}) and is kept in {}",
                                  moved.text(), back.text(), previous),
                      moved));
  }
  return FailWrap("install", moved);
}

void sweepStaging(const std::string& plugins_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(plugins_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kStagingPrefix)) continue;
    const std::string path = it->path().string();
    FD held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.Fd < 0 || ::flock(held.Fd, LOCK_EX | LOCK_NB) != 0) continue;  // gone, not ours, or in use
    if (name.starts_with(kAsidePrefix)) {
      // Restores what swap set aside. If the note says "tagger" and plugins_dir has no tagger,
      // previous is renamed to it and the directory around it is then deleted.
      auto back = ReadFile(JoinPath(path, kAsideTargetFile));
      const std::string previous = JoinPath(path, "previous");
      // The name comes from disk and is joined to plugins_dir, so it must be one plain name: a
      // slash or leading dot could lead elsewhere.
      if (back && !back->empty() && back->find('/') == std::string::npos && !back->starts_with(".") &&
          existsNoFollow(previous)) {
        const std::string target = JoinPath(plugins_dir, *back);
        if (!existsNoFollow(target) && ::rename(previous.c_str(), target.c_str()) != 0) continue;
        if (existsNoFollow(previous)) continue;  // its place is taken: keep it for the user
      }
    }
    removeAll(path);
  }
}

// ---- install and remove -----------------------------------------------

Result<plugin::Plugin> Client::Install(const Context& ctx, const Entry& e, const std::string& plugins_dir,
                                       const std::string& installed_dir) const {
  auto asset = e.Assets.find(std::string(PlatformKey()));
  if (asset == e.Assets.end()) {
    return Fail(Error(fmt::format("{} ({})", ErrNoBuild.Text, PlatformKey()), Error(ErrNoBuild)));
  }
  const std::string& url = asset->second.URL;
  if (!downloadAllowed(url)) return Fail(fmt::format("refusing to download from {}", url));
  // Must come before the ID is joined into a path.
  LP_TRY(plugin::ValidateID(e.ID));
  std::string target = installed_dir.empty() ? JoinPath(plugins_dir, e.ID) : installed_dir;
  if (!installed_dir.empty()) LP_TRY(pluginDirInside(installed_dir, plugins_dir));

  LP_TRY(EnsureDir(plugins_dir, 0755));
  // Runs first, so that a plugin left aside by a killed install can be back in place before target
  // is examined.
  sweepStaging(plugins_dir);
  HeldDir staging;
  LP_TRY_WRAP(staging.Make(plugins_dir, kStagingPrefix), "create staging directory");
  const std::string archive = JoinPath(staging.path(), "download.tar.gz");
  const std::string staged = JoinPath(staging.path(), "plugin");

  // The order matters: download checks the digest before extract parses the archive, and the
  // manifest is checked before swap. Until then the new files lie in staging, so an early return
  // leaves the installed copy alone and the destructor clears up.
  LP_TRY(download(ctx, url, asset->second.SHA256, archive));
  LP_TRY_WRAP(extract(archive, staged), fmt::format("unpack {}", e.ID));
  LP_TRY(markExecutable(staged));
  LP_ASSIGN_WRAP(plugin::Plugin loaded, plugin::LoadPlugin(staged), "the downloaded plugin is not valid");
  LP_TRY(agrees(e, loaded.Manifest));
  // An empty installed_dir means a first install, so whatever holds the name is not replaced. An
  // update does replace it, in swap.
  if (installed_dir.empty() && existsNoFollow(target)) {
    return Fail(fmt::format("{} already exists and is not a plugin LarkPost loaded; move it away first", target));
  }
  // The last look at cancellation: once swap starts, it is carried through.
  if (auto ce = ctx.Err()) return Fail(*ce);
  LP_TRY(swap(staged, target, plugins_dir));
  staging.Drop();
  // Loaded again from target, because loaded was read from the staging path, which is gone.
  return plugin::LoadPlugin(target);
}

Status Remove(const std::string& plugin_dir, const std::string& plugins_dir) {
  LP_ASSIGN(std::string dir, pluginDirInside(plugin_dir, plugins_dir));
  std::error_code ec;
  struct stat st;
  // Makes a missing directory an error; remove_all would count it as success.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(SysError("lstat", dir, errno));
  if (S_ISLNK(st.st_mode)) {
    // Removes the link and leaves the directory it points to.
    if (::unlink(dir.c_str()) != 0) return Fail(SysError("remove", dir, errno));
    return Ok();
  }
  std::filesystem::remove_all(dir, ec);
  if (ec) return Fail(SysError("remove", dir, ec.value()));
  return Ok();
}

}  // namespace lp::plugincatalog
