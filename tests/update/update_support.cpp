/*
 * Builds releases in memory and serves them over HTTPS to an updater under test. Publishing packs
 * an archive, hashes it and registers the archive, its checksum list and the feed as routes, which
 * the server's callback looks up by path. The updater made here resolves the test host names to
 * the loopback address and accepts the test CA, so feed and downloads reach the same server. The
 * route table is shared between the test and the callback, under one mutex.
 */
#include "update_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace lp::update::test {

// The archive library hands compressed blocks to the write callback, which appends them to the
// result string, so nothing touches the disk.
std::string MakeTarGz(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // Reporting the full count tells the library that no part of the block is left to write.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.Path.c_str());
    archive_entry_set_perm(en, e.Mode);
    // A hard link is stored as a regular file entry with a link target, and carries no data of its
    // own.
    switch (e.Kind) {
      case TarEntry::kFile:
        archive_entry_set_filetype(en, AE_IFREG);
        // The size must be set before the header is written, because the tar header states it
        // ahead of the data.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.Content.size()));
        break;
      case TarEntry::kDir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case TarEntry::kSymlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.Link.c_str());
        break;
      case TarEntry::kHardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.Link.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.Kind == TarEntry::kFile && !e.Content.empty()) archive_write_data(a, e.Content.data(), e.Content.size());
    archive_entry_free(en);
  }
  // Closing writes the end of the archive and the rest of the gzip stream into the string, so it
  // has to come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A xorshift generator with a fixed seed: the same length gives the same bytes on each run. The
// seed must not be zero, since a zero state would stay zero.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  // The high half of each byte comes first, so 0x3a becomes "3a".
  for (unsigned i = 0; i < n; ++i) s += hex[d[i] >> 4], s += hex[d[i] & 15];
  return s;
}

std::string FeedJSON(const std::string& tag, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& assets) {
  nlohmann::json j;
  j["tag_name"] = tag;
  j["body"] = body;
  j["published_at"] = "2026-11-02T10:30:00Z";
  j["html_url"] = "https://example.test/ignored";
  // Set explicitly so that a release without assets has an empty array instead of no key.
  j["assets"] = nlohmann::json::array();
  for (const auto& [name, url] : assets) j["assets"].push_back({{"name", name}, {"browser_download_url", url}, {"size", 1}});
  return j.dump();
}

ReleaseSite::ReleaseSite() {
  const auto& ca = lp::test::SharedTestCA();
  server_ = std::make_unique<lp::test::HttpServer>(
      [this](const lp::test::HttpRequest& r, lp::test::HttpResponder& w) {
        // The handler is copied under the lock and run after it is released. A handler may
        // therefore block, or register routes itself, without deadlocking on the mutex.
        lp::test::HttpHandler h;
        {
          std::lock_guard lk(mu_);
          if (auto it = routes_.find(r.Path); it != routes_.end()) h = it->second;
        }
        if (h) return h(r, w);
        w.Reply(404, "Not Found");
      },
      lp::test::HttpServerOptions{ca.CertFile, ca.KeyFile});
}

void ReleaseSite::Handle(const std::string& path, lp::test::HttpHandler h) {
  std::lock_guard lk(mu_);
  routes_[path] = std::move(h);
}

void ReleaseSite::Serve(const std::string& path, std::string body, int status) {
  // The route owns its copy of the body, so the caller's string may go away.
  Handle(path, [body = std::move(body), status](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.Reply(status, body);
  });
}

std::string ReleaseSite::URL(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(server_->port()) + path;
}

Updater ReleaseSite::MakeUpdater() const {
  Updater u;
  u.ReleasesURL = URL("api.example.test", "/repos/o/larkpost/releases/latest");
  u.GOOS = "linux";
  u.GOARCH = "amd64";
  u.Trusted = {"example.test", "usercontent.test"};
  // Short for the stall test, but well above the pauses of a loaded or
  // sanitizer-instrumented run.
  u.StallTimeout = std::chrono::seconds(5);
  http::Options o;
  o.Timeout = std::chrono::seconds(15);
  o.ExtraCAFile = lp::test::SharedTestCA().CAFile;
  std::string port = std::to_string(server_->port());
  // Each entry reads host:port:address and holds for this server's port only, so URLs must be
  // built with the same port.
  for (const char* h : lp::test::kTestCertHosts) o.Resolve.push_back(std::string(h) + ":" + port + ":127.0.0.1");
  u.HTTPClient = http::Client(o);
  return u;
}

// The digest is taken over the very bytes that are served. The directory, the README and the
// checksum line for another platform make the updater find its own entries by name, not by
// position.
std::string ReleaseSite::Publish(const std::string& tag, const std::string& binary) {
  std::string archive = MakeTarGz({TarEntry::Dir("dist"), TarEntry("dist/README", "read me", 0644),
                                   TarEntry(std::string("dist/") + kAsset, binary)});
  std::string sums = Sha256Hex("other") + "  larkpost-darwin-aarch64.tar.gz\n" + Sha256Hex(archive) + " *" + kAsset +
                     ".tar.gz\n";
  Serve("/dl/" + tag + "/" + kAsset + ".tar.gz", archive);
  Serve("/dl/" + tag + "/SHA256SUMS", sums);
  // The feed path is the same for each release, so the latest call replaces the feed, while the
  // download paths contain the tag and earlier ones stay served.
  Serve("/repos/o/larkpost/releases/latest",
        FeedJSON(tag, "Faster sync.\n\nDetails follow.",
                 {{std::string(kAsset) + ".tar.gz", URL("objects.usercontent.test", "/dl/" + tag + "/" + kAsset + ".tar.gz")},
                  {"SHA256SUMS", URL("objects.usercontent.test", "/dl/" + tag + "/SHA256SUMS")}}));
  return archive;
}

// Names come in directory order, unsorted. A directory that cannot be opened gives an empty list.
std::vector<std::string> PrivateTmp::Entries() const {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(Dir.path().c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

}  // namespace lp::update::test
