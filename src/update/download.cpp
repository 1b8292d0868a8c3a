// Download of a release archive: trusted hosts on every hop, a stall
// guard, the SHA256SUMS check and the extraction of the one executable.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "update/update.h"

namespace lp::update {

namespace {

// Returned by the checksum sink to stop a transfer on purpose. The caller recognises it with Is()
// and does not treat it as a failure.
inline const ErrorKind kEnough{"update: read enough"};
// Bounds both the text fetched and the text parsed, to 1 MiB.
constexpr size_t kMaxChecksumsBytes = 1 << 20;
constexpr size_t kMaxChecksumLine = 64 << 10;

void RemoveAll(const std::string& dir) {
  // The error_code overload reports failures without throwing a filesystem error, which matters
  // because this runs from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Every hop of a download must stay on https and a trusted host, not only
// the URL the feed gave.
http::RedirectCheck TrustedHops(const TrustedDomains& domains) {
  // The domains are captured by value, so the check does not depend on the lifetime of the
  // caller's list.
  return [domains](const std::string&, const std::string& to, int) -> Status {
    if (!TrustedAssetHost(to, domains)) return Fail("untrusted redirect target: " + to);
    return Ok();
  };
}

// A write may take only part of the bytes, so the loop drops what was taken and goes on; an
// interrupted call is repeated. The path serves the error text only.
Status WriteAll(int fd, std::string_view b, const std::string& path) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    b.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Error ArchiveError(struct archive* a) {
  // The library returns null when it has no message, and a string must not be built from a null
  // pointer.
  const char* s = archive_error_string(a);
  return Error(s ? s : "unknown archive error");
}

// Fetches the release's checksum list and compares its entry with the hash of the file on disk. It
// expects the archive to be complete and closed, and Download calls it before anything is
// unpacked.
Status verifyArchiveChecksum(const Updater& u, const std::string& archive, const ReleaseInfo& release,
                             const std::string& asset) {
  if (!TrustedAssetHost(release.ChecksumsURL, u.Trusted)) {
    return Fail("refusing to fetch checksums from untrusted host: " + release.ChecksumsURL);
  }
  LP_TRY_WRAP(http::ParseUrl(release.ChecksumsURL), "build checksums request");
  http::Client client = u.httpClient();
  client.options().CheckRedirect = TrustedHops(u.Trusted);
  std::string text;
  auto sink = [&](std::string_view chunk) -> Status {
    // The text never grows past the limit, so the subtraction cannot wrap. With 1,048,000 bytes
    // held, room is 576: a chunk of 1,000 bytes is cut to 576 and the transfer ends.
    size_t room = kMaxChecksumsBytes - text.size();
    text.append(chunk.substr(0, room));
    if (text.size() >= kMaxChecksumsBytes) return Fail(kEnough);
    return Ok();
  };
  auto resp = client.Stream(Context::Background(),
                            http::Request::Get(release.ChecksumsURL, {{"User-Agent", "lark-update-checksums"}}), sink);
  // Stopping at the limit is not an error: the text read so far is parsed. There is no response in
  // that case, which is why the status test below asks for resp first.
  if (!resp && !resp.error().Is(kEnough)) return FailWrap("download checksums", resp.error());
  if (resp && resp->Status != 200) return Fail("download checksums failed: HTTP " + std::to_string(resp->Status));

  const std::string name = asset + ".tar.gz";
  std::optional<std::string> want;
  // The parser gives each name at most once, so there is a single digest to find.
  for (const auto& [file, digest] : parseChecksums(text)) {
    if (file == name) want = digest;
  }
  if (!want) return Fail("SHA256SUMS does not list a checksum for " + name);
  LP_ASSIGN_WRAP(std::string got, sha256File(archive), "hash downloaded archive");
  if (!EqualFoldASCII(*want, got)) {
    return Fail("update checksum mismatch for " + name + ": expected " + *want + ", got " + got);
  }
  return Ok();
}

}  // namespace

// Gives name and digest pairs in the order in which the names first appear. Lines with fewer than
// two fields are skipped; an empty text gives an empty list.
std::vector<std::pair<std::string, std::string>> parseChecksums(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  if (text.size() > kMaxChecksumsBytes) text = text.substr(0, kMaxChecksumsBytes);
  auto set = [&](std::string name, std::string digest) {
    // A repeated name keeps its place and takes the later digest.
    for (auto& [n, d] : out) {
      if (n == name) {
        d = std::move(digest);
        return;
      }
    }
    out.emplace_back(std::move(name), std::move(digest));
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a newline the length is npos and the rest of the text is the line, so a last line
    // with no line end still counts.
    std::string_view line = text.substr(0, nl);
    if (line.size() > kMaxChecksumLine) break;  // an over-long line ends the list
    std::vector<std::string_view> fields;
    size_t i = 0;
    // Splits at runs of white space, so a carriage return at the line's end disappears too. The
    // casts are needed because isspace is undefined for negative char values.
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    // The digest is the first field and the name the last: "ABC1  *tool.tar.gz" is stored as
    // "tool.tar.gz" with "abc1". The star is the mark sha256sum puts before files read in binary
    // mode.
    if (fields.size() >= 2) {
      std::string name(fields.back());
      if (name.starts_with("*")) name.erase(0, 1);
      set(std::move(name), ToLowerASCII(fields.front()));
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Reads the file in blocks of 64 KiB, so its size does not matter for memory, and returns 64
// lower-case hex digits.
Result<std::string> sha256File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since freeing and closing may overwrite errno.
      int e = errno;
      EVP_MD_CTX_free(md);
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md, buf, static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Writes the first entry that matches to dir/asset and returns that path; later entries are not
// looked at. Once the output file is open, each failure closes and removes it, so no partial
// binary remains.
Result<std::string> extractTarGz(const std::string& archive_path, const std::string& dir, const std::string& asset,
                                 std::uint64_t max_bytes) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailWrap("open archive", SysError("open", archive_path, errno));
  struct archive* a = archive_read_new();
  // Frees the reader before closing the descriptor it reads from; archive_read_open_fd leaves the
  // closing to the caller.
  struct Closer {
    struct archive* a;
    int Fd;
    ~Closer() {
      archive_read_free(a);
      ::close(Fd);
    }
  } closer{a, fd};
  // gzip is required, not merely recognised: a bare tar is refused too.
  if (archive_read_append_filter(a, ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      archive_read_support_format_tar(a) != ARCHIVE_OK || archive_read_open_fd(a, fd, 1 << 16) != ARCHIVE_OK) {
    return FailWrap("open gzip stream", ArchiveError(a));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still leaves a usable header, so only real errors end the extraction.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return FailWrap("read archive", ArchiveError(a));
    const char* name = archive_entry_pathname(entry);
    // Only a plain regular file counts: no symbolic or hard link, no
    // device; and only its base name is used, so no entry can reach
    // outside the directory.
    if (!name || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
        archive_entry_symlink(entry) || BaseName(name) != asset || std::string_view(name).ends_with("/")) {
      continue;
    }
    // An early refusal by the declared size. A header may leave the size out, so the loop below
    // also counts the real bytes. A negative size turns into a huge number through the cast and is
    // refused here.
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes) {
      return FailWrap("extract binary", Error("binary is larger than " + std::to_string(max_bytes) + " bytes"));
    }
    std::string out_path = JoinPath(dir, asset);
    // O_NOFOLLOW makes the open fail when a symbolic link already stands at that name. The mode
    // has no execute bit; Download adds it afterwards.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return FailWrap("create extracted binary", SysError("open", out_path, errno));
    // Added up before the write, so the block that crosses the limit is not written. With a limit
    // of 100,000, a first block of 65,536 passes and a second one makes 131,072 and fails; exactly
    // 100,000 would pass.
    std::uint64_t total = 0;
    char buf[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n == 0) break;
      Status st = Ok();
      if (n < 0) {
        st = Fail(ArchiveError(a));
      } else if ((total += static_cast<std::uint64_t>(n)) > max_bytes) {
        st = Fail("binary is larger than " + std::to_string(max_bytes) + " bytes");
      } else {
        st = WriteAll(out, std::string_view(buf, static_cast<size_t>(n)), out_path);
      }
      if (!st) {
        ::close(out);
        ::unlink(out_path.c_str());
        return FailWrap("extract binary", st.error());
      }
    }
    // Closing can report a write error that was delayed until then, so the file counts as good
    // only after it.
    if (::close(out) != 0) {
      int e = errno;
      ::unlink(out_path.c_str());
      return FailWrap("close extracted binary", SysError("close", out_path, e));
    }
    return out_path;
  }
  return Fail("archive does not contain " + asset);
}

// Fetches the archive into a new temporary directory, checks it, and only then unpacks it. On
// success the directory passes to the caller through TempDir, and Install removes it unless a
// manual step still needs it.
Result<DownloadedAsset> Updater::Download(const ReleaseInfo& release) const {
  if (!TrustedAssetHost(release.DownloadURL, Trusted)) {
    return Fail("refusing to download update from untrusted host: " + release.DownloadURL);
  }
  // Refused before any transfer, since the archive could not be checked afterwards.
  if (release.ChecksumsURL.empty()) {
    return Fail("release " + release.Version + " has no SHA256SUMS asset; refusing to install unverified update");
  }
  std::string asset = release.AssetName;
  if (asset.empty()) {
    LP_ASSIGN(asset, assetName());
  }
  LP_TRY_WRAP(http::ParseUrl(release.DownloadURL), "build download request");

  // The download has no overall time-out: only the stall guard ends a slow
  // but steady transfer.
  http::Client client = httpClient();
  client.options().Timeout = std::chrono::milliseconds(0);
  client.options().StallTimeout = StallTimeout;
  client.options().MaxStreamBody = 0;
  client.options().CheckRedirect = TrustedHops(Trusted);

  // The directory and the archive file appear with the first byte of a
  // successful answer; from then on they go on every way out but success.
  std::string dir, archive;
  int fd = -1;
  // Holds a failure to create the directory or file. It would otherwise come back through Stream
  // and look like a download error, so it is tested before resp.
  std::optional<Error> local;
  bool done = false;
  // Holds references, so it sees the values at the time of leaving and not those at its
  // construction.
  struct Cleanup {
    std::string& Dir;
    int& Fd;
    bool& Done;
    ~Cleanup() {
      if (Fd >= 0) ::close(Fd);
      if (!Done && !Dir.empty()) RemoveAll(Dir);
    }
  } cleanup{dir, fd, done};
  auto open_archive = [&]() -> Status {
    // Makes repeated calls harmless: the sink calls this for each chunk, and it is called once
    // more after the transfer.
    if (fd >= 0) return Ok();
    // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
    // buffer.
    std::string tmpl = JoinPath(lp::TempDir(), "lark-update-XXXXXX");
    if (!::mkdtemp(tmpl.data())) {
      local = Error::Wrap("create update temp dir", SysError("mkdtemp", tmpl, errno));
      return Fail(*local);
    }
    // Set before the file is opened, so that the cleanup also removes the directory when that open
    // fails.
    dir = tmpl;
    archive = JoinPath(dir, asset + ".tar.gz");
    fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      local = Error::Wrap("create archive file", SysError("open", archive, errno));
      return Fail(*local);
    }
    return Ok();
  };
  auto sink = [&](std::string_view chunk) -> Status {
    LP_TRY(open_archive());
    return WriteAll(fd, chunk, archive);
  };
  auto resp = client.Stream(Context::Background(),
                            http::Request::Get(release.DownloadURL, {{"User-Agent", "lark-update-download"}}), sink);
  if (local) return Fail(*local);
  if (!resp) {
    Error cause = resp.error();
    if (cause.Is(http::kStalled)) cause = Error("download stalled: no data received for a while", cause);
    return FailWrap("download update " + release.Version, std::move(cause));
  }
  if (resp->Status != 200) {
    // A 2xx body went into the archive file, not into the response; an
    // error page may be empty: the status's reason phrase speaks then.
    std::string text = TrimSpace(std::string_view(resp->Body).substr(0, 1024));
    if (text.empty()) text = http::StatusText(resp->Status);
    return Fail(TrimSpace("download failed: HTTP " + std::to_string(resp->Status) + " " + text));
  }
  LP_TRY(open_archive());  // an empty body still gives an (empty) archive
  int rc = ::close(fd);
  // Reset even when the close failed, or the cleanup would close the same number a second time.
  fd = -1;
  if (rc != 0) return FailWrap("close archive file", SysError("close", archive, errno));

  // The order matters: the archive parser and the executable bit come only after the digest has
  // matched.
  LP_TRY(verifyArchiveChecksum(*this, archive, release, asset));
  LP_ASSIGN(std::string binary, extractTarGz(archive, dir, asset, MaxBinaryBytes));
  if (::chmod(binary.c_str(), 0755) != 0) {
    return FailWrap("mark update binary executable", SysError("chmod", binary, errno));
  }
  // From here the cleanup leaves the directory alone; each return above still deletes it.
  done = true;
  DownloadedAsset out;
  out.Release = release;
  out.ArchivePath = archive;
  out.BinaryPath = binary;
  out.TempDir = dir;
  return out;
}

}  // namespace lp::update
