// Release feed, versions and the platform's asset name.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/timefmt.h"
#include "base/utf8_trim.h"
#include "base/utf8.h"
#include "browser/browser.h"
#include "update/update.h"

namespace lp::update {

namespace {

using json = nlohmann::json;

// A key that is absent or null leaves its string empty, so an asset may have a name without a URL.
struct GithubAsset {
  std::string Name;
  std::string DownloadURL;
};

// PublishedAt stays at the clock's epoch when the feed gives no date.
struct GithubRelease {
  std::string TagName;
  std::string Body;
  std::chrono::system_clock::time_point PublishedAt{};
  std::vector<GithubAsset> Assets;
};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string JsonMessage(const std::exception& e) {
  std::string s = e.what();
  if (s.starts_with("[json.exception.")) {
    // Cuts after the first "] " only, so brackets later in the message survive.
    if (auto p = s.find("] "); p != std::string::npos) s = s.substr(p + 2);
  }
  return s;
}

// RFC 3339: 2024-05-01T12:00:00Z, with optional fraction and a numeric zone.
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  // The lp:: qualifier is needed: unqualified, the name would find this function itself and
  // recurse.
  LP_ASSIGN(RFC3339Time t, lp::ParseRFC3339(s));
  auto tp = SystemTimeFromUnix(t.UnixSeconds, t.Nanos);
  if (!tp) return Fail(fmt::format("published_at {}: {}", Quote(s), tp.error().text()));
  return *tp;
}

// A string field that may be absent or null; another type is an error.
Status StringField(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // Leaves out untouched, so the caller's initial value stands for a missing field.
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(std::string("cannot unmarshal ") + it->type_name() + " into field " + key + " of type string");
  out = it->get<std::string>();
  return Ok();
}

// Turns the feed's JSON into a GithubRelease, or fails at the first field of the wrong type. Parse
// exceptions end here as errors, and keys that are not read are ignored.
Result<GithubRelease> DecodeRelease(const std::string& body) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const std::exception& e) {
    return Fail(JsonMessage(e));
  }
  if (!doc.is_object()) return Fail(std::string("cannot unmarshal ") + doc.type_name() + " into a release object");
  GithubRelease r;
  LP_TRY(StringField(doc, "tag_name", r.TagName));
  LP_TRY(StringField(doc, "body", r.Body));
  std::string published;
  LP_TRY(StringField(doc, "published_at", published));
  // Asks the document, not the string: published is empty both for a missing date and for "", but
  // only a missing or null one may be skipped. A present "" goes to the parser.
  if (doc.contains("published_at") && !doc["published_at"].is_null()) {
    LP_ASSIGN(r.PublishedAt, ParseRFC3339(published));
  }
  if (auto it = doc.find("assets"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(std::string("cannot unmarshal ") + it->type_name() + " into field assets of type array");
    for (const auto& a : *it) {
      if (a.is_null()) {
        // A null entry becomes an asset with an empty name, which can't match either name
        // checkAnswer looks for.
        r.Assets.push_back({});
        continue;
      }
      if (!a.is_object()) return Fail(std::string("cannot unmarshal ") + a.type_name() + " into an asset object");
      GithubAsset asset;
      LP_TRY(StringField(a, "name", asset.Name));
      LP_TRY(StringField(a, "browser_download_url", asset.DownloadURL));
      r.Assets.push_back(std::move(asset));
    }
  }
  return r;
}

}  // namespace

// Fixed when the program is compiled. Of these names assetName accepts only "amd64" and "arm64";
// the others end in its "unsupported architecture" error.
std::string BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string DefaultReleasesURL() {
  return std::string("https://") + kAPIHost + "/repos/" + kRepoOwner + "/" + kRepoName + "/releases/latest";
}

std::string InstallScriptURL() {
  return std::string("https://") + kRawContentHost + "/" + kRepoOwner + "/" + kRepoName + "/main/install.sh";
}

Updater New() {
  Updater u;
  u.ReleasesURL = DefaultReleasesURL();
  http::Options o;
  o.Timeout = std::chrono::seconds(15);
  u.HTTPClient = http::Client(o);
  return u;
}

std::string Updater::releasesURL() const { return ReleasesURL.empty() ? DefaultReleasesURL() : ReleasesURL; }

http::Client Updater::httpClient() const {
  if (HTTPClient) return *HTTPClient;
  http::Options o;
  o.Timeout = std::chrono::seconds(15);
  return http::Client(o);
}

// Builds the archive name without its extension: "linux" with "amd64" gives
// "larkpost-linux-x86_64". GOARCH must use the BuildArch spelling, since "x86_64" itself is
// rejected.
Result<std::string> Updater::assetName() const {
  std::string arch = GOARCH.empty() ? BuildArch() : GOARCH;
  if (arch == "amd64") {
    arch = "x86_64";
  } else if (arch == "arm64") {
    arch = "aarch64";
  } else {
    return Fail("unsupported architecture: " + arch);
  }
  std::string os = GOOS.empty() ? browser::RuntimeOS() : GOOS;
  if (os != "linux" && os != "darwin") return Fail("unsupported OS: " + os);
  return "larkpost-" + os + "-" + arch;
}

Result<CheckResult> Updater::Check(const std::string& current_version) const {
  std::string url = releasesURL();
  // The parsed value is dropped; parsing first gives a malformed ReleasesURL its own error before
  // a request is made.
  LP_TRY_WRAP(http::ParseUrl(url), "build update check request");
  auto req = http::Request::Get(url, {{"Accept", "application/vnd.github+json"}, {"User-Agent", "lark-update-check"}});
  LP_ASSIGN_WRAP(auto resp, httpClient().Do(Context::Background(), req), "check latest release");
  if (resp.Status != 200) {
    // At most 1024 bytes of the answer enter the error text, however long the body is.
    std::string text = TrimSpace(std::string_view(resp.Body).substr(0, 1024));
    return Fail("release check failed: HTTP " + std::to_string(resp.Status) + " " + text);
  }
  return checkAnswer(resp.Body, current_version);
}

// Needs no network, so the feed's handling can be exercised with a plain string. A missing archive
// for this platform is an error, even when the release is not newer; a missing SHA256SUMS only
// leaves ChecksumsURL empty.
Result<CheckResult> Updater::checkAnswer(const std::string& body, const std::string& current_version) const {
  LP_ASSIGN_WRAP(auto rel, DecodeRelease(body), "decode latest release");
  LP_ASSIGN(std::string asset, assetName());

  ReleaseInfo info;
  const std::string archive = asset + ".tar.gz";
  // Names must match exactly, and as the loop runs to the end, the last of two equal names wins.
  for (const auto& a : rel.Assets) {
    if (a.Name == archive) info.DownloadURL = a.DownloadURL;
    if (a.Name == "SHA256SUMS") info.ChecksumsURL = a.DownloadURL;
  }
  // Also reached when the archive is listed but has no URL.
  if (info.DownloadURL.empty()) {
    return Fail("latest release " + rel.TagName + " does not have asset " + asset + ".tar.gz");
  }
  info.Version = TrimSpace(rel.TagName);
  info.PublishedAt = rel.PublishedAt;
  info.Summary = summarizeReleaseNotes(rel.Body);
  info.Body = TrimSpace(rel.Body);
  info.AssetName = asset;

  CheckResult out;
  out.CurrentVersion = current_version;
  // Must come before info is moved into out. A version that does not parse, such as a current
  // "dev", makes Available false while the check still succeeds with Latest filled.
  out.Available = IsNewerVersion(info.Version, current_version);
  out.Latest = std::move(info);
  return out;
}

bool TrustedAssetHost(const std::string& url) { return TrustedAssetHost(url, TrustedDomains{}); }

// Only the configured domains are lower-cased here; the host is compared as ParseUrl returns it.
// An empty domain matches nothing.
bool TrustedAssetHost(const std::string& url, const TrustedDomains& d) {
  auto p = http::ParseUrl(url);
  if (!p || p->Scheme != "https" || p->Host.empty()) return false;
  std::string main = ToLowerASCII(d.Main), uc = ToLowerASCII(d.UserContent);
  if (!main.empty() && p->Host == main) return true;
  // The added dot keeps the match on a label boundary: "raw.githubusercontent.com" passes,
  // "xgithubusercontent.com" does not.
  if (!uc.empty() && (p->Host == uc || p->Host.ends_with("." + uc))) return true;
  return false;
}

namespace {

// Keeps empty pieces, so callers can reject them: "1..2" gives "1", "", "2", and an empty text
// gives one empty piece. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
std::optional<std::vector<std::string>> SplitIdentifiers(std::string_view s) {
  std::vector<std::string> out;
  for (auto part : SplitDots(s)) {
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return std::nullopt;
    }
    out.emplace_back(part);
  }
  return out;
}

}  // namespace

// Cuts from the right: build metadata, then pre-release, then the three numbers. "v1.2.3-rc.1+b-5"
// gives Build "b-5", Pre {"rc", "1"} and 1, 2, 3. The "+" has to go first, or a "-" inside the
// metadata of a plain release would be read as the start of a pre-release.
std::optional<ParsedVersion> parseVersion(const std::string& v) {
  std::string_view s = TrimSpaceView(v);
  if (s.starts_with("v")) s.remove_prefix(1);
  ParsedVersion out;
  // Build metadata: after the first "+", checked but never compared.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    auto build = SplitIdentifiers(s.substr(plus + 1));
    if (!build) return std::nullopt;
    out.Build = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to an identifier, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    auto pre = SplitIdentifiers(s.substr(dash + 1));
    if (!pre) return std::nullopt;
    out.Pre = std::move(*pre);
    s = s.substr(0, dash);
  }
  auto core = SplitDots(s);
  // Short forms such as "1.2" are refused, not padded with zeros.
  if (core.size() != 3) return std::nullopt;
  long long* fields[3] = {&out.Major, &out.Minor, &out.Patch};
  for (int i = 0; i < 3; ++i) {
    std::string_view part = core[i];
    if (!IsDigits(part)) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    // A number too large for long long fails here and rejects the whole version. Leading zeros
    // pass, so "01.2.3" equals "1.2.3".
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  return out;
}

// Returns -1, 0 or 1. The first difference decides, in the order major, minor, patch, pre-release;
// Build takes no part, so versions that differ only there compare equal.
int compareParsedVersions(const ParsedVersion& a, const ParsedVersion& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.Major, b.Major)) return c;
  if (int c = cmp(a.Minor, b.Minor)) return c;
  if (int c = cmp(a.Patch, b.Patch)) return c;
  // A pre-release comes before its release.
  if (a.Pre.empty() || b.Pre.empty()) return cmp(a.Pre.empty(), b.Pre.empty());
  for (size_t i = 0; i < a.Pre.size() && i < b.Pre.size(); ++i) {
    const std::string &x = a.Pre[i], &y = b.Pre[i];
    bool xn = IsDigits(x), yn = IsDigits(y);
    if (xn && yn) {
      // Numeric identifiers by value: without leading zeros, longer is larger.
      std::string_view xs = x, ys = y;
      while (xs.size() > 1 && xs.front() == '0') xs.remove_prefix(1);
      while (ys.size() > 1 && ys.front() == '0') ys.remove_prefix(1);
      // Comparing lengths before text ranks "rc.9" below "rc.10", which plain text order would
      // reverse. Working on the digits also avoids overflow for identifiers of great length.
      if (int c = cmp(xs.size(), ys.size())) return c;
      if (int c = xs.compare(ys)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return cmp(a.Pre.size(), b.Pre.size());
}

bool IsStableVersion(const std::string& version) {
  auto v = parseVersion(version);
  return v && v->Pre.empty();
}

bool IsNewerVersion(const std::string& candidate, const std::string& current) {
  if (candidate.empty() || current.empty()) return false;
  auto a = parseVersion(candidate), b = parseVersion(current);
  // Equal versions compare as 0 and are not newer; a side that fails to parse also gives false.
  return a && b && compareParsedVersions(*a, *b) > 0;
}

// Returns the first paragraph that has visible text, on one line, or a fixed sentence when the
// notes are blank.
std::string summarizeReleaseNotes(const std::string& notes) {
  std::string trimmed = TrimSpace(notes);
  size_t start = 0;
  while (start <= trimmed.size()) {
    size_t sep = trimmed.find("\n\n", start);
    std::string_view part(trimmed.data() + start, (sep == std::string::npos ? trimmed.size() : sep) - start);
    std::string collapsed;
    bool space = false;
    for (char c : part) {
      if (IsSpaceASCII(c)) {
        space = true;
        continue;
      }
      // A run of white space is written as one blank, and only once another character follows, so
      // the result has none at either end.
      if (space && !collapsed.empty()) collapsed += ' ';
      space = false;
      collapsed += c;
    }
    if (!collapsed.empty()) {
      if (collapsed.size() <= 140) return collapsed;
      // The limit counts bytes: 137 plus the three dots makes at most 140.
      return std::string(TruncateBytes(collapsed, 137)) + "...";  // never half a character
    }
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return "New Lark release available.";
}

}  // namespace lp::update
