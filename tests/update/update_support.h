// A release site for the updater's tests: one HTTPS server with the test CA
// that answers for the feed host and the download hosts, and archives
// built entry by entry.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/testsupport.h"
#include "update/update.h"

namespace lp::update::test {

struct TarEntry {
  enum Kind { kFile, kDir, kSymlink, kHardlink };
  TarEntry(std::string p, std::string c, int m = 0755) : Path(std::move(p)), Content(std::move(c)), Mode(m) {}
  static TarEntry Dir(std::string p) { return Make(std::move(p), kDir, ""); }
  static TarEntry Symlink(std::string p, std::string target) { return Make(std::move(p), kSymlink, std::move(target)); }
  static TarEntry Hardlink(std::string p, std::string target) { return Make(std::move(p), kHardlink, std::move(target)); }

  std::string Path;
  std::string Content;
  int Mode = 0755;
  TarEntry::Kind Kind = kFile;
  std::string Link;  // target of a link

 private:
  static TarEntry Make(std::string p, enum Kind k, std::string link) {
    TarEntry e(std::move(p), "");
    e.Kind = k;
    e.Link = std::move(link);
    return e;
  }
};

// Bytes that do not compress (a fixed pseudo-random sequence).
std::string Noise(size_t n);

// A .tar.gz of the entries, as bytes.
std::string MakeTarGz(const std::vector<TarEntry>& entries);
std::string Sha256Hex(const std::string& bytes);

// The feed JSON for a release with the given assets (name -> URL).
std::string FeedJSON(const std::string& tag, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& assets);

class ReleaseSite {
 public:
  ReleaseSite();
  // Serve a path (any host) with a handler; later calls replace earlier ones.
  void Handle(const std::string& path, lp::test::HttpHandler h);
  void Serve(const std::string& path, std::string body, int status = 200);
  // "https://<host>:<port><path>"
  std::string URL(const std::string& host, const std::string& path) const;
  // An updater pointed at this site: feed on api.example.test, trusted
  // domains example.test (exact) and usercontent.test (with subdomains).
  Updater MakeUpdater() const;
  // Publishes a release whose archive holds `binary` as the asset, with a
  // matching SHA256SUMS; returns the archive bytes.
  std::string Publish(const std::string& tag, const std::string& binary);
  std::vector<lp::test::HttpRequest> requests() const { return server_->requests(); }

  static constexpr const char* kAsset = "larkpost-linux-x86_64";

 private:
  mutable std::mutex mu_;  // guards routes_
  std::map<std::string, lp::test::HttpHandler> routes_;
  std::unique_ptr<lp::test::HttpServer> server_;
};

// TMPDIR pointed at a fresh directory, so tests can see what a download
// leaves behind.
struct PrivateTmp {
  lp::test::TempDir Dir;
  lp::test::ScopedEnv Env{"TMPDIR", Dir.path()};
  std::vector<std::string> Entries() const;
};

}  // namespace lp::update::test
