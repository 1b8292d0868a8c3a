// The plugin catalog and the installer.
//
// The catalog is one JSON document published as a release asset of the
// plugins repository; Fetch reads it (https, trusted hosts only, at most
// 1 MiB) and validates every entry, refusing the whole document for one bad
// entry. Install turns an entry into an installed plugin directory: the
// archive is downloaded from the catalog's own repository, compared with the
// catalog's SHA-256 digest, unpacked under strict rules into a private
// staging directory, loaded and compared with its entry, and only then
// moved into place (an installed copy is swapped out atomically). Remove
// deletes one installed plugin.
//
//   plugincatalog::Client c;                      // the real catalog
//   auto cat = c.Fetch(ctx.WithTimeout(30s));
//   auto p = c.Install(ctx, cat->Plugins[0], plugins_dir, "");
//
// A Client holds no state that a request changes, so one may serve a fetch
// and an install at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/http.h"
#include "plugin/manifest.h"
#include "update/update.h"

namespace lp::plugincatalog {

// The operating system and processor this program was built for, as the
// catalog names builds ("linux-amd64").
std::string_view PlatformKey();

// The asset catalog.json of the latest release of the maker's
// larkpost-plugins repository.
std::string DefaultCatalogURL();

inline constexpr int kSchema = 1;
inline constexpr size_t kMaxEntries = 200;
inline constexpr size_t kMaxCatalogBytes = 1048576;
inline constexpr uint64_t kMaxArchiveBytes = 67108864;
inline constexpr uint64_t kMaxUnpackedBytes = 134217728;
inline constexpr int kMaxArchiveFiles = 16;
inline constexpr int kMaxRedirects = 4;

inline const ErrorKind ErrNoBuild{"no build of this plugin for this platform"};

// One downloadable build.
struct Asset {
  std::string URL;
  std::string SHA256;  // 64 hexadecimal digits, either case
};

// One plugin of the catalog.
struct Entry {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Version;
  int64_t API = 0;
  std::string Homepage;
  plugin::Permissions Permissions;
  std::map<std::string, Asset> Assets;  // by platform key

  // True when there is a build for this platform.
  bool Available() const;
};

struct Catalog {
  int64_t Schema = 0;
  std::vector<Entry> Plugins;  // API 1 entries, sorted by id
};

// Says whether a URL may be fetched.
using TrustTest = std::function<bool(const std::string& url)>;

class Client {
 public:
  // The HTTP client to copy for each request; none: the default client.
  std::optional<http::Client> HTTP;
  // The catalog location; empty: DefaultCatalogURL().
  std::string URL;
  // Replaces the host test when set.
  TrustTest Trusted;
  // The hosts the default test accepts: the code-hosting service's main
  // host and its asset-download domain (with its subdomains).
  update::TrustedDomains Domains;

  Result<Catalog> Fetch(const Context& ctx) const;

  // Installs (installed_dir empty) or updates (installed_dir is the
  // installed copy, which becomes the target) the entry's build for this
  // platform inside plugins_dir, and gives the plugin loaded from its new
  // place.
  Result<plugin::Plugin> Install(const Context& ctx, const Entry& e, const std::string& plugins_dir,
                                 const std::string& installed_dir) const;

  // ---- the steps, for tests ----
  std::string catalogURL() const;
  // https on a trusted host (the `Trusted` test or the default one).
  bool trusted(const std::string& url) const;
  // Where a build may come from: trusted, and inside the catalog's own
  // repository (the first two path elements of the catalog location).
  bool downloadAllowed(const std::string& url) const;
  // A redirect hop of a download: trusted, and on the catalog's host only
  // inside its repository.
  Status checkHop(const std::string& to, int hop, bool download) const;
  http::Client httpClient(bool download) const;
  Status download(const Context& ctx, const std::string& url, std::string_view expected_sha256,
                  const std::string& dest) const;
};

// The document's entries checked and kept; trust decides asset URLs.
Result<Catalog> parse(std::string_view data, const Client& c);
Status validate(const Entry& e, const Client& c);
// Valid UTF-8, not blank when required, at most max code points, no C0 or
// C1 control character.
Status plainText(std::string_view s, size_t max, bool required);

// Unpacks a plugin archive (gzip tar) into dest: 1 to 16 regular files at
// the top level, no links, directories, absolute or dotted names.
Status extract(const std::string& archive, const std::string& dest);
// Checks plugin.toml and makes its command (a regular file at the top
// level) executable.
Status markExecutable(const std::string& dir);
// The downloaded manifest against its catalog entry.
Status agrees(const Entry& e, const plugin::Manifest& m);
// Moves staged to target; an existing target is replaced atomically and
// kept when the move fails.
Status swap(const std::string& staged, const std::string& target, const std::string& plugins_dir);

// Removes an installed plugin directory (a link is removed as a link).
Status Remove(const std::string& plugin_dir, const std::string& plugins_dir);

// Removes what an interrupted install left in plugins_dir (staging
// directories no running install holds; a copy set aside is put back when
// its place is empty).
void sweepStaging(const std::string& plugins_dir);

}  // namespace lp::plugincatalog
