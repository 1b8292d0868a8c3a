// A loopback plugin release server and plugin archives made by the tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugincatalog/catalog.h"
#include "support/http_server.h"
#include "support/testsupport.h"

namespace lp::test {

struct TarItem {
  enum Kind { kFile, kDir, kSymlink, kHardlink, kFifo };
  TarItem::Kind Kind = kFile;
  std::string Name;
  std::string Content;  // file content or link target
};

// A gzip-compressed tar archive (pax format) of the items, in order.
std::string MakeArchive(const std::vector<TarItem>& items);

// The lower-case SHA-256 of data.
std::string Sha256Hex(std::string_view data);

// The archive of a valid plugin: plugin.toml and its command.
std::string PluginArchive(const std::string& id, const std::string& version = "1.0.0",
                          const std::string& permissions = "message_metadata = true\n");

// Serves paths from a table over HTTPS (private CA); names example.test
// (the code-hosting service's main host here) and objects.usercontent.test
// (its asset domain) and dl.example.test (not trusted) resolve to it.
class ReleaseServer {
 public:
  struct Route {
    int Status = 200;
    std::string Body;
    std::string Location{};  // a redirect when set
    bool StallHalf = false;  // send half the body, then stall
  };
  ReleaseServer();
  void Set(const std::string& path, Route r);
  // https://example.test:PORT + path
  std::string URL(const std::string& path, const std::string& host = "example.test") const;
  // A client of this server: the catalog at /acme/larkpost-plugins/...
  plugincatalog::Client Client() const;
  std::vector<HttpRequest> Requests() const { return server_->requests(); }
  int Port() const { return server_->port(); }

  static constexpr const char* kRepo = "/acme/larkpost-plugins/";
  static constexpr const char* kCatalogPath = "/acme/larkpost-plugins/releases/latest/download/catalog.json";

 private:
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::unique_ptr<HttpServer> server_;
};

// A catalog entry for the archive at the server's release path of id.
plugincatalog::Entry EntryFor(const ReleaseServer& s, const std::string& id, const std::string& archive,
                              const std::string& version = "1.0.0");

}  // namespace lp::test
