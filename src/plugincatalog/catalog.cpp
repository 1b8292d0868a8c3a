/*
 * Fetches the plugin catalog, decodes it and decides which URLs it may lead to. Fetch tests the
 * catalog's own location, streams the body under a size cap and hands it to parse, which decodes
 * the whole document and then passes each entry to validate. The URL rules of trusted and
 * downloadAllowed serve twice: validate applies them to the asset URLs, and checkHop, hooked into
 * the client that httpClient builds, applies them to redirects. The repository they compare with
 * is derived from catalogURL, so changing URL moves the permitted download area too.
 */
#include "plugincatalog/catalog.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "browser/browser.h"
#include "plugin/json.h"

namespace lp::plugincatalog {

namespace json = plugin::json;

namespace {

constexpr const char* kCatalogRepo = "larkpost-plugins";

// Aborts a streamed body once it passed its cap.
const ErrorKind kCatalogOverCap{"body over its cap"};

// The path of a URL without its query or fragment.
std::string urlPath(const http::UrlParts& u) {
  // Cut before any comparison, so that slashes or dots in a query take no part in the path checks.
  std::string p = u.Path;
  if (auto q = p.find_first_of("?#"); q != std::string::npos) p.resize(q);
  return p.empty() ? "/" : p;
}

// "/owner/repo/" of the catalog location: its first two path elements, or
// its directory when it has fewer.
std::string repositoryPrefix(const std::string& catalog_url) {
  auto u = http::ParseUrl(catalog_url);
  if (!u) return {};
  std::string p = urlPath(*u);
  std::vector<std::string> parts;
  size_t start = 1;
  // Only elements followed by a slash count, so the file name is never taken for a repository.
  // "/o/r/releases/catalog.json" gives "/o/r/"; "/plugins/catalog.json" has one such element and
  // falls through to its directory, "/plugins/".
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) break;
    parts.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.size() >= 2) return "/" + parts[0] + "/" + parts[1] + "/";
  return p.substr(0, p.rfind('/') + 1);
}

// True when a path climbs nowhere: no "." or ".." element, also not in a
// percent-encoded form.
bool plainPath(std::string_view p) {
  // Lower case first, so that one search finds both "%2E" and "%2e". Encoded and plain backslashes
  // count as slashes: "/o/r/%2E%2e/x" is judged as "/o/r/../x" and refused. Whole elements are
  // compared, so a name like "v1..2" passes.
  std::string lower = ToLowerASCII(p);
  for (size_t pos = 0; (pos = lower.find("%2e", pos)) != std::string::npos;) lower.replace(pos, 3, ".");
  for (size_t pos = 0; (pos = lower.find("%2f", pos)) != std::string::npos;) lower.replace(pos, 3, "/");
  for (size_t pos = 0; (pos = lower.find("%5c", pos)) != std::string::npos;) lower.replace(pos, 3, "/");
  std::replace(lower.begin(), lower.end(), '\\', '/');
  size_t start = 0;
  while (start <= lower.size()) {
    size_t slash = lower.find('/', start);
    std::string_view seg = std::string_view(lower).substr(start, slash == std::string::npos ? std::string::npos
                                                                                            : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// The cast keeps isxdigit defined for bytes above 127, which a plain char may hold as negative
// values.
bool isHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

Status decodePermissions(std::string_view raw, plugin::Permissions& p) {
  if (json::IsNull(raw)) return Ok();
  LP_ASSIGN(auto ms, json::ObjectMembers(raw));
  // Each row ties a catalog key to its field. A key without a row is passed over silently, so a
  // new permission needs one here; an absent key leaves its field as it was.
  const std::pair<const char*, bool plugin::Permissions::*> flags[] = {
      {"message_metadata", &plugin::Permissions::MessageMetadata},
      {"message_body", &plugin::Permissions::MessageBody},
      {"network", &plugin::Permissions::Network},
      {"annotations", &plugin::Permissions::Annotations},
      {"message_raw", &plugin::Permissions::MessageRaw},
      {"message_compose", &plugin::Permissions::MessageCompose},
      {"messages_query", &plugin::Permissions::MessagesQuery},
      {"threads_query", &plugin::Permissions::ThreadsQuery},
      {"annotations_query", &plugin::Permissions::AnnotationsQuery},
      {"analytics_read", &plugin::Permissions::AnalyticsRead},
  };
  for (const auto& [name, field] : flags) {
    if (const auto* m = json::FindMember(ms, name)) {
      LP_TRY(json::DecodeBool(m->Raw, std::string("Entry.permissions.") + name, p.*field));
    }
  }
  return Ok();
}

Result<Entry> decodeEntry(std::string_view raw) {
  Entry e;
  // A null element becomes an empty entry instead of a decoding error, and is left for validate to
  // judge.
  if (json::IsNull(raw)) return e;
  LP_ASSIGN(auto ms, json::ObjectMembers(raw));
  auto str = [&](const char* name, std::string& out) -> Status {
    if (const auto* m = json::FindMember(ms, name)) return json::DecodeString(m->Raw, std::string("Entry.") + name, out);
    return Ok();
  };
  LP_TRY(str("id", e.ID));
  LP_TRY(str("name", e.Name));
  LP_TRY(str("description", e.Description));
  LP_TRY(str("version", e.Version));
  LP_TRY(str("homepage", e.Homepage));
  // Without "api" the field stays 0, and parse then checks the entry but does not list it.
  if (const auto* m = json::FindMember(ms, "api")) LP_TRY(json::DecodeInt(m->Raw, "Entry.api", e.API));
  if (const auto* m = json::FindMember(ms, "permissions")) LP_TRY(decodePermissions(m->Raw, e.Permissions));
  if (const auto* m = json::FindMember(ms, "assets"); m && !json::IsNull(m->Raw)) {
    LP_ASSIGN(auto assets, json::ObjectMembers(m->Raw));
    for (const auto& a : assets) {
      Asset asset;
      // A null build keeps its platform key with an empty URL and digest; validate cannot pass it,
      // since an empty digest is not 64 digits.
      if (!json::IsNull(a.Raw)) {
        LP_ASSIGN(auto am, json::ObjectMembers(a.Raw));
        if (const auto* u = json::FindMember(am, "url")) LP_TRY(json::DecodeString(u->Raw, "Asset.url", asset.URL));
        if (const auto* s = json::FindMember(am, "sha256")) {
          LP_TRY(json::DecodeString(s->Raw, "Asset.sha256", asset.SHA256));
        }
      }
      e.Assets[a.Name] = std::move(asset);  // a repeated key: the last one wins
    }
  }
  return e;
}

}  // namespace

std::string_view PlatformKey() {
  // Static because the function returns a view into this string; it is built on the first call and
  // stays valid afterwards.
  static const std::string key = fmt::format("{}-{}", browser::RuntimeOS(), update::BuildArch());
  return key;
}

std::string DefaultCatalogURL() {
  return fmt::format("https://{}/{}/{}/releases/latest/download/catalog.json", update::kMainDomain, update::kRepoOwner,
                     kCatalogRepo);
}

bool Entry::Available() const { return Assets.contains(std::string(PlatformKey())); }

std::string Client::catalogURL() const { return URL.empty() ? DefaultCatalogURL() : URL; }

bool Client::trusted(const std::string& url) const {
  if (Trusted) return Trusted(url);
  return update::TrustedAssetHost(url, Domains);
}

// The prefix ends in a slash, so for "/o/r/" the path "/o/r2/x" does not match. "/o/r/../s/x" does
// match, which is why plainPath is asked as well. The bare prefix names no file and is refused by
// the size test. An empty prefix, from a catalog location that cannot be parsed, allows nothing.
bool Client::downloadAllowed(const std::string& url) const {
  if (!trusted(url)) return false;
  auto u = http::ParseUrl(url);
  if (!u) return false;
  std::string prefix = repositoryPrefix(catalogURL());
  std::string path = urlPath(*u);
  return !prefix.empty() && plainPath(path) && path.starts_with(prefix) && path.size() > prefix.size();
}

// Hops count from 1: with kMaxRedirects at 4, hop 4 may pass and hop 5 is refused. `download` is
// false for the catalog itself, whose redirects need only a trusted host.
Status Client::checkHop(const std::string& to, int hop, bool download) const {
  if (hop > kMaxRedirects) return Fail("too many redirects");
  auto u = http::ParseUrl(to);
  std::string host = u ? u->Host : std::string();
  if (!trusted(to)) return Fail(fmt::format("refusing redirect to untrusted host {}", host));
  if (download) {
    // On the catalog's own host a build stays inside the repository; the
    // asset-download domain serves signed paths of its own.
    auto cat = http::ParseUrl(catalogURL());
    if (cat && u && u->Host == cat->Host && !downloadAllowed(to)) {
      return Fail(fmt::format("refusing redirect outside the plugin repository: {}", to));
    }
  }
  return Ok();
}

http::Client Client::httpClient(bool download) const {
  // Works on a copy, so the options set below do not reach the caller's client. A timeout of zero
  // or less counts as unset and becomes 600 seconds.
  http::Client c = HTTP ? *HTTP : http::Client();
  auto& o = c.options();
  if (o.Timeout.count() <= 0) o.Timeout = std::chrono::seconds(600);
  o.MaxRedirects = kMaxRedirects + 1;  // the fifth hop reaches the check and is refused there
  // Taken before the hook is replaced. The caller's own check runs after checkHop, so it can
  // refuse further hops but cannot let through one refused here.
  auto inner = o.CheckRedirect;
  // The hook holds its own copy of this Client, so the returned client may outlive it. HTTP is
  // dropped from the copy because checkHop reads only the URL and trust settings.
  Client self = *this;
  self.HTTP.reset();
  o.CheckRedirect = [self, inner, download](const std::string& from, const std::string& to, int hop) -> Status {
    LP_TRY(self.checkHop(to, hop, download));
    if (inner) return inner(from, to, hop);
    return Ok();
  };
  return c;
}

// The messages are fragments; callers put the field's name in front. The limit counts code points,
// not bytes, so "é" counts as one.
Status plainText(std::string_view s, size_t max, bool required) {
  if (!ValidUTF8(s)) return Fail("not valid UTF-8");
  if (required && TrimSpace(s).empty()) return Fail("is required");
  if (RuneCount(s) > max) return Fail(fmt::format("longer than {} characters", max));
  for (std::string_view rest = s; !rest.empty();) {
    auto [cp, n] = DecodeRune(rest);
    if (cp < 32 || cp == 127 || (cp >= 128 && cp <= 159)) return Fail("contains control characters");
    // Needs no guard against a zero length, because the text was found to be valid UTF-8 above.
    rest.remove_prefix(n);
  }
  return Ok();
}

Status validate(const Entry& e, const Client& c) {
  LP_TRY(plugin::ValidateID(e.ID));
  LP_TRY_WRAP(plainText(e.Name, 80, true), "name");
  LP_TRY_WRAP(plainText(e.Description, 120, false), "description");
  if (!update::IsStableVersion(e.Version)) return Fail(fmt::format("version {} is not MAJOR.MINOR.PATCH", Quote(e.Version)));
  if (!e.Homepage.empty() &&
      (!e.Homepage.starts_with("https://") || e.Homepage.size() > 200 ||
       e.Homepage.find_first_of(" \t\r\n") != std::string::npos)) {
    return Fail("homepage must be an https:// URL");
  }
  // Builds for every platform are checked, not just this one's, so a catalog is accepted or
  // refused alike on all machines. An entry without builds passes. The host is tested on its own
  // first, though downloadAllowed repeats it, to give that failure its own message.
  for (const auto& [key, a] : e.Assets) {
    if (!c.trusted(a.URL)) return Fail(fmt::format("{}: download URL is not on a trusted host", key));
    if (!c.downloadAllowed(a.URL)) return Fail(fmt::format("{}: download URL is outside the plugin repository", key));
    if (!isHex64(a.SHA256)) return Fail(fmt::format("{}: sha256 is not 64 hex digits", key));
  }
  return Ok();
}

Result<Catalog> parse(std::string_view data, const Client& c) {
  auto invalid = [](const Error& e) { return FailWrap("the plugin catalog is not valid JSON", e); };
  auto doc = json::SingleValue(data, "invalid character after top-level value");
  if (!doc) return invalid(doc.error());
  Catalog cat;
  // Views into `data`, which must stay alive until the entries are decoded; the entries own their
  // strings.
  std::vector<std::string_view> entries;
  if (!json::IsNull(*doc)) {
    auto ms = json::ObjectMembers(*doc);
    if (!ms) return invalid(ms.error());
    if (const auto* m = json::FindMember(*ms, "schema")) {
      if (auto st = json::DecodeInt(m->Raw, "Catalog.schema", cat.Schema); !st) return invalid(st.error());
    }
    if (const auto* m = json::FindMember(*ms, "plugins"); m && !json::IsNull(m->Raw)) {
      auto els = json::ArrayElements(m->Raw);
      if (!els) return invalid(els.error());
      entries = std::move(*els);
    }
  }
  // The whole document decodes before any of it is judged.
  std::vector<Entry> decoded;
  decoded.reserve(entries.size());
  for (auto raw : entries) {
    auto e = decodeEntry(raw);
    if (!e) return invalid(e.error());
    decoded.push_back(std::move(*e));
  }
  // A null document or a missing "schema" leaves 0 and is refused here too. This precedes
  // validate, so a newer schema whose entries still decode gets the advice to update, not a
  // complaint about an entry.
  if (cat.Schema != kSchema) {
    return Fail(fmt::format("this LarkPost understands plugin catalog schema {}, not {}: update LarkPost", kSchema,
                            cat.Schema));
  }
  if (entries.size() > kMaxEntries) return Fail("the plugin catalog has too many entries");
  std::set<std::string, std::less<>> seen;
  for (auto& e : decoded) {
    if (auto st = validate(e, c); !st) return FailWrap(fmt::format("plugin {} in the catalog", Quote(e.ID)), st.error());
    // Entries of another API are validated and recorded as well, so an id listed once for API 1
    // and once for API 2 is still a duplicate. The id is copied into the set before the entry is
    // moved away.
    if (!seen.insert(e.ID).second) return Fail(fmt::format("plugin {} is listed twice in the catalog", Quote(e.ID)));
    if (e.API == 1) cat.Plugins.push_back(std::move(e));
  }
  std::stable_sort(cat.Plugins.begin(), cat.Plugins.end(), [](const Entry& a, const Entry& b) { return a.ID < b.ID; });
  return cat;
}

Result<Catalog> Client::Fetch(const Context& ctx) const {
  const std::string url = catalogURL();
  // The redirect hook sees only later hops, so the first location is tested here.
  if (!trusted(url)) return Fail(fmt::format("refusing to fetch the plugin catalog from {}", url));
  std::string body;
  // Set once a chunk arrives, to tell a failure while reading from one before any body came.
  bool reading = false;
  auto sink = [&](std::string_view chunk) -> Status {
    reading = true;
    // Room for one byte past the cap: a body of exactly 1048576 bytes is accepted, and the next
    // byte shows that it is too large. The body never grows beyond cap plus one, so the
    // subtraction cannot wrap.
    size_t room = kMaxCatalogBytes + 1 - body.size();
    body.append(chunk.substr(0, room));
    if (body.size() > kMaxCatalogBytes) return Fail(kCatalogOverCap);
    return Ok();
  };
  auto resp = httpClient(false).Stream(ctx, http::Request::Get(url, {{"User-Agent", "lark-plugin-catalog"}}), sink);
  if (!resp) {
    // Asked first, because `reading` is true in this case as well.
    if (resp.error().Is(kCatalogOverCap)) return Fail("the plugin catalog is too large");
    if (reading) return FailWrap("read the plugin catalog", resp.error());
    return FailWrap("fetch the plugin catalog", resp.error());
  }
  if (resp->Status != 200) {
    return Fail(fmt::format("fetch the plugin catalog: HTTP {} (no plugin release published yet?)", resp->Status));
  }
  return parse(body, *this);
}

}  // namespace lp::plugincatalog
