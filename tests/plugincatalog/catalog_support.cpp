/*
 * Builds tar.gz archives in memory and serves them over loopback HTTPS, so that catalog code can
 * be run against releases made on the spot. The archive bytes go two ways: a test puts them in the
 * server's route table, and EntryFor hashes the same bytes into the catalog entry. The client made
 * here trusts the test CA and resolves the test host names to this server's port. A route has to
 * be set before its path is requested, or the answer is 404.
 */
#include "plugincatalog/catalog_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/fs.h"

namespace lp::test {

std::string MakeArchive(const std::vector<TarItem>& items) {
  TempDir dir;
  const std::string path = dir.Join("a.tar.gz");
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // No time in the gzip header: an archive made twice is the same bytes,
  // so a digest taken of one copy fits the other.
  if (archive_write_set_filter_option(a, "gzip", "timestamp", nullptr) != ARCHIVE_OK) std::abort();
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
  for (const auto& it : items) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.Name.c_str());
    // A fixed time, as the current one would change the bytes, and so the digest, from one run to
    // the next.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (it.Kind) {
      case TarItem::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(it.Content.size()));
        break;
      case TarItem::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case TarItem::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, it.Content.c_str());
        break;
      case TarItem::kHardlink:
        // The link target set below makes this a hard link; no size is set, as no data follows.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, it.Content.c_str());
        break;
      case TarItem::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) std::abort();
    if (it.Kind == TarItem::kFile && !it.Content.empty()) {
      archive_write_data(a, it.Content.data(), it.Content.size());
    }
    archive_entry_free(e);
  }
  // Closing writes out the tar trailer and the rest of the gzip stream, so the file is read back
  // only after it.
  archive_write_close(a);
  archive_write_free(a);
  return ReadFile(path).value();
}

std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits with a leading zero: byte 10 gives "0a", and the 32 bytes give 64 characters.
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
  return hex;
}

// The permissions text goes in as it is under [permissions], so it must be whole TOML lines.
std::string PluginArchive(const std::string& id, const std::string& version, const std::string& permissions) {
  return MakeArchive({
      {TarItem::kDir, "./", ""},
      {TarItem::kFile, "./plugin.toml",
       fmt::format("id = \"{}\"\nname = \"Plugin {}\"\nversion = \"{}\"\napi = 1\ncommand = \"./run\"\n\n"
                   "[permissions]\n{}",
                   id, id, version, permissions)},
      {TarItem::kFile, "./run", "#!/bin/sh\necho " + version + "\n"},
  });
}

ReleaseServer::ReleaseServer() {
  const auto& ca = SharedTestCA();
  server_ = std::make_unique<HttpServer>(
      [this](const HttpRequest& req, HttpResponder& w) {
        Route r;
        {
          // The route is copied out and the lock dropped before replying, so a stalled response
          // holds up neither Set nor other requests.
          std::lock_guard lock(mu_);
          auto it = routes_.find(req.Path);
          if (it == routes_.end()) return w.Reply(404, "not found");
          r = it->second;
        }
        // A redirect takes precedence over StallHalf and Body, and sends the route's own Status,
        // which is 200 unless the test sets it.
        if (!r.Location.empty()) return w.Redirect(r.Status, r.Location);
        if (r.StallHalf) {
          // The full length is announced but half is sent: for a 5-byte body, 2 bytes, leaving the
          // client waiting for 3.
          w.WriteHead(r.Status, {{"Content-Length", std::to_string(r.Body.size())}});
          w.Write(r.Body.substr(0, r.Body.size() / 2));
          return w.Stall();
        }
        w.Reply(r.Status, r.Body);
      },
      HttpServerOptions{.CertFile = ca.CertFile, .KeyFile = ca.KeyFile});
}

void ReleaseServer::Set(const std::string& path, Route r) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(r);
}

std::string ReleaseServer::URL(const std::string& path, const std::string& host) const {
  return fmt::format("https://{}:{}{}", host, server_->port(), path);
}

plugincatalog::Client ReleaseServer::Client() const {
  http::Options o;
  o.ExtraCAFile = SharedTestCA().CAFile;
  for (const char* host : {"example.test", "objects.usercontent.test", "dl.example.test"}) {
    o.Resolve.push_back(fmt::format("{}:{}:127.0.0.1", host, server_->port()));
  }
  plugincatalog::Client c;
  c.HTTP = http::Client(o);
  c.URL = URL(kCatalogPath);
  c.Domains = {"example.test", "usercontent.test"};
  return c;
}

// Nothing is published here: the caller must also Set the archive at the same path, for id "x" and
// version "1.0.0" /acme/larkpost-plugins/releases/download/v1.0.0/x.tar.gz.
plugincatalog::Entry EntryFor(const ReleaseServer& s, const std::string& id, const std::string& archive,
                              const std::string& version) {
  plugincatalog::Entry e;
  e.ID = id;
  e.Name = "Plugin " + id;
  e.Version = version;
  e.API = 1;
  // Matches the default permissions PluginArchive writes into the manifest.
  e.Permissions.MessageMetadata = true;
  e.Assets[std::string(plugincatalog::PlatformKey())] = {
      s.URL(fmt::format("{}releases/download/v{}/{}.tar.gz", ReleaseServer::kRepo, version, id)), Sha256Hex(archive)};
  return e;
}

}  // namespace lp::test
