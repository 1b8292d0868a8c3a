/*
 * Checks how a plugin catalog is parsed, which addresses a client accepts and how the document is
 * fetched. The parse tests build JSON texts with Doc and EntryJSON and pass them to parse together
 * with the Offline client, whose settings decide which download URLs are acceptable. The
 * CatalogFetch tests place such a document on a local ReleaseServer, call Fetch, and compare the
 * result, the error text or the server's request log. An answer must be set on the server before
 * the Fetch that should see it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "plugincatalog/catalog.h"
#include "plugincatalog/catalog_support.h"
#include "support/status.h"

namespace lp::plugincatalog {
namespace {

using test::ReleaseServer;

// A catalog document around entries given as JSON texts.
std::string Doc(const std::vector<std::string>& entries, const std::string& schema = "\"schema\": 1, ") {
  // `schema` is pasted in with its own trailing comma, so a test can pass another number, or an
  // empty text to leave the member out; parse then reports schema 0.
  std::string out = "{" + schema + "\"plugins\": [";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

// Digits of the right kind and number are enough here, because these tests never download the file
// the digest would belong to.
const std::string kSha(64, 'a');

// One entry; `extra` members are appended (later members win).
std::string EntryJSON(const std::string& id, const std::string& extra = "", const std::string& url = "") {
  // The default lies under the same host and /acme/larkpost-plugins/ path as the Offline client's
  // catalog URL, so an entry passes the download checks unless `url` says otherwise.
  std::string asset_url =
      url.empty() ? "https://example.test/acme/larkpost-plugins/releases/download/v1/" + id + ".tar.gz" : url;
  // `extra` must begin with a comma, as it lands directly behind the closing brace of `assets`.
  return fmt::format(R"({{"id": "{}", "name": "Plugin {}", "version": "1.0.0", "api": 1,
      "assets": {{"{}": {{"url": "{}", "sha256": "{}"}}}}{}}})",
                     id, id, PlatformKey(), asset_url, kSha, extra);
}

Client Offline() {
  Client c;
  c.URL = "https://example.test/acme/larkpost-plugins/releases/latest/download/catalog.json";
  c.Domains = {"example.test", "usercontent.test"};
  return c;
}

TEST(CatalogParse, KeepsAPIOneEntriesSortedById) {
  // zeta comes before alpha to make the sorting visible, and the api 2 entry is dropped without an
  // error. The alpha entry shows what is tolerated: member names in other letter case, an unknown
  // member, a version with spaces and a leading v, upper-case hex digits, and white space after
  // the document.
  auto cat = parse(Doc({EntryJSON("zeta"), EntryJSON("old", R"(, "api": 2)"),
                        R"({"ID": "alpha", "NAME": "Alpha", "Version": " v1.2.3 ", "api": 1, "colour": "red",
                            "homepage": "https://alpha.example", "permissions": {"network": true, "Annotations": true},
                            "assets": {"plan9-mips": {"url": "https://example.test/acme/larkpost-plugins/x", "sha256": ")" +
                            std::string(64, 'F') + R"("}}})"}) +
                       "  \n",
                   Offline());
  ASSERT_OK(cat);
  EXPECT_EQ(cat->Schema, 1);
  ASSERT_EQ(cat->Plugins.size(), 2u);
  EXPECT_EQ(cat->Plugins[0].ID, "alpha");
  EXPECT_EQ(cat->Plugins[0].Name, "Alpha");
  EXPECT_TRUE(cat->Plugins[0].Permissions.Network);
  EXPECT_TRUE(cat->Plugins[0].Permissions.Annotations);
  EXPECT_FALSE(cat->Plugins[0].Available()) << "no build for this platform, still listed";
  EXPECT_EQ(cat->Plugins[1].ID, "zeta");
  EXPECT_TRUE(cat->Plugins[1].Available());
}

TEST(CatalogParse, RefusesTheWholeDocumentForOneBadEntry) {
  std::vector<std::string> many;
  // Odd numbers give 100 entries with api 2 and even ones 101 with api 1; the list of 201 is
  // refused, not shortened.
  for (int i = 0; i < 201; ++i) many.push_back(EntryJSON(fmt::format("p{}", i), i % 2 ? R"(, "api": 2)" : ""));
  struct Case {
    // An empty `err` means the document must parse. That case pins the name limit to characters
    // rather than bytes: "café", a space and 75 times n make 80 characters but 81 bytes in UTF-8.
    // The digest cases separate length from content: 63 digits, then 63 digits plus a g. In the
    // last case the second "a" has api 2, so a duplicate is refused even when one of the pair
    // would be dropped.
    std::string doc, err;
  } cases[] = {
      {"{", "the plugin catalog is not valid JSON: "},
      {Doc({EntryJSON("a")}) + " x", "the plugin catalog is not valid JSON: "},
      {Doc({R"({"id": "a", "name": 5})"}), "the plugin catalog is not valid JSON: "},
      {Doc({EntryJSON("a")}, "\"schema\": 2, "), "this LarkPost understands plugin catalog schema 1, not 2: update LarkPost"},
      {Doc({EntryJSON("a")}, ""), "this LarkPost understands plugin catalog schema 1, not 0: update LarkPost"},
      {Doc(many), "the plugin catalog has too many entries"},
      {Doc({EntryJSON("Bad")}), "plugin \"Bad\" in the catalog: plugin id \"Bad\" must be 1-64 characters"},
      {Doc({EntryJSON("a", R"(, "name": "  ")")}), "plugin \"a\" in the catalog: name: is required"},
      {Doc({EntryJSON("a", R"(, "name": ")" + std::string(81, 'n') + "\"")}),
       "plugin \"a\" in the catalog: name: longer than 80 characters"},
      {Doc({EntryJSON("a", R"(, "name": "caf\u00e9 )" + std::string(75, 'n') + "\"")}), ""},
      {Doc({EntryJSON("a", R"(, "description": "tab\there")")}),
       "plugin \"a\" in the catalog: description: contains control characters"},
      {Doc({EntryJSON("a", R"(, "description": "c1\u0085")")}),
       "plugin \"a\" in the catalog: description: contains control characters"},
      {Doc({EntryJSON("a", R"(, "version": "1.2")")}), "plugin \"a\" in the catalog: version \"1.2\" is not MAJOR.MINOR.PATCH"},
      {Doc({EntryJSON("a", R"(, "version": "1.2.3-beta")")}),
       "plugin \"a\" in the catalog: version \"1.2.3-beta\" is not MAJOR.MINOR.PATCH"},
      {Doc({EntryJSON("a", R"(, "homepage": "http://a.example")")}), "plugin \"a\" in the catalog: homepage must be an https:// URL"},
      {Doc({EntryJSON("a", R"(, "homepage": "https://a.example/x y")")}),
       "plugin \"a\" in the catalog: homepage must be an https:// URL"},
      {Doc({EntryJSON("a", "", "https://dl.example.test/acme/larkpost-plugins/a.tar.gz")}),
       fmt::format("plugin \"a\" in the catalog: {}: download URL is not on a trusted host", PlatformKey())},
      {Doc({EntryJSON("a", "", "http://example.test/acme/larkpost-plugins/a.tar.gz")}),
       fmt::format("plugin \"a\" in the catalog: {}: download URL is not on a trusted host", PlatformKey())},
      {Doc({EntryJSON("a", "", "https://example.test/mallory/larkpost-plugins/a.tar.gz")}),
       fmt::format("plugin \"a\" in the catalog: {}: download URL is outside the plugin repository", PlatformKey())},
      {Doc({EntryJSON("a", "", "https://example.test/acme/larkpost-plugins/../../mallory/x/a.tar.gz")}),
       fmt::format("plugin \"a\" in the catalog: {}: download URL is outside the plugin repository", PlatformKey())},
      {Doc({EntryJSON("a", "", "https://example.test/acme/larkpost-plugins/%2e%2E/x/a.tar.gz")}),
       fmt::format("plugin \"a\" in the catalog: {}: download URL is outside the plugin repository", PlatformKey())},
      {Doc({EntryJSON("a", fmt::format(R"(, "assets": {{"k": {{"url": "https://example.test/acme/larkpost-plugins/x", "sha256": "{}"}}}})", std::string(63, 'a')))}),
       "plugin \"a\" in the catalog: k: sha256 is not 64 hex digits"},
      {Doc({EntryJSON("a", fmt::format(R"(, "assets": {{"k": {{"url": "https://example.test/acme/larkpost-plugins/x", "sha256": "{}g"}}}})", std::string(63, 'a')))}),
       "plugin \"a\" in the catalog: k: sha256 is not 64 hex digits"},
      {Doc({EntryJSON("a"), EntryJSON("a", R"(, "api": 2)")}), "plugin \"a\" is listed twice in the catalog"},
  };
  for (const auto& c : cases) {
    auto cat = parse(c.doc, Offline());
    if (c.err.empty()) {
      EXPECT_OK(cat);
      continue;
    }
    ASSERT_FALSE(cat) << c.err;
    // Only the start is compared, because the JSON errors continue after the colon with details of
    // the parse failure.
    EXPECT_TRUE(cat.error().text().starts_with(c.err)) << cat.error().text();
  }
}

TEST(CatalogParse, DefaultTrustIsTheRealHostingService) {
  Client c;
  EXPECT_EQ(c.catalogURL(), "https://github.com/larkpost/larkpost-plugins/releases/latest/download/catalog.json");
  EXPECT_TRUE(c.trusted("https://GitHub.com:443/x"));
  EXPECT_TRUE(c.trusted("https://objects.githubusercontent.com/x"));
  // A sub-domain of github.com is refused, while hosts below githubusercontent.com are accepted.
  // The name has to end in the domain: one that merely begins with githubusercontent.com belongs
  // to somebody else.
  EXPECT_FALSE(c.trusted("https://evil.github.com/x"));
  EXPECT_FALSE(c.trusted("http://github.com/x"));
  EXPECT_FALSE(c.trusted("https://githubusercontent.com.evil.example/x"));
  EXPECT_TRUE(c.downloadAllowed("https://github.com/larkpost/larkpost-plugins/releases/download/v1/a.tar.gz"));
  // The host is the trusted one and only the owner in the path differs, so downloadAllowed asks
  // for more than trusted does.
  EXPECT_FALSE(c.downloadAllowed("https://github.com/someone/larkpost-plugins/releases/download/v1/a.tar.gz"));
  // A custom predicate replaces the built-in host rule instead of widening it, so github.com is
  // refused once it is set.
  c.Trusted = [](const std::string& u) { return u.starts_with("https://mirror.example/"); };
  EXPECT_TRUE(c.trusted("https://mirror.example/a"));
  EXPECT_FALSE(c.trusted("https://github.com/a"));
  EXPECT_EQ(PlatformKey().find('-') != std::string_view::npos, true);
}

class CatalogFetch : public ::testing::Test {
 protected:
  // The server must be declared before the client: members are initialised in declaration order,
  // and the client is made from the running server.
  ReleaseServer srv;
  Client client = srv.Client();
};

TEST_F(CatalogFetch, FetchesAndValidates) {
  srv.Set(ReleaseServer::kCatalogPath, {200, Doc({EntryJSON("one")})});
  auto cat = client.Fetch(Context::Background());
  ASSERT_OK(cat);
  ASSERT_EQ(cat->Plugins.size(), 1u);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("User-Agent"), "lark-plugin-catalog");
}

TEST_F(CatalogFetch, RefusesUntrustedLocationsWithoutAsking) {
  for (std::string url : {srv.URL(ReleaseServer::kCatalogPath, "dl.example.test"),
                          "http://example.test:" + std::to_string(srv.Port()) + ReleaseServer::kCatalogPath}) {
    client.URL = url;
    auto cat = client.Fetch(Context::Background());
    ASSERT_FALSE(cat);
    EXPECT_EQ(cat.error().text(), "refusing to fetch the plugin catalog from " + url);
  }
  // An empty log proves that the refusal comes before a request is sent, not after the answer.
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(CatalogFetch, StatusAndSizeLimits) {
  // Nothing is set on the catalog path yet, so the server answers 404.
  auto cat = client.Fetch(Context::Background());
  ASSERT_FALSE(cat);
  EXPECT_EQ(cat.error().text(), "fetch the plugin catalog: HTTP 404 (no plugin release published yet?)");

  std::string doc = Doc({EntryJSON("one")});
  // Trailing spaces keep the JSON valid, so size alone decides: exactly kMaxCatalogBytes passes
  // and one byte more fails.
  srv.Set(ReleaseServer::kCatalogPath, {200, doc + std::string(kMaxCatalogBytes - doc.size(), ' ')});
  cat = client.Fetch(Context::Background());
  EXPECT_OK(cat);
  srv.Set(ReleaseServer::kCatalogPath, {200, doc + std::string(kMaxCatalogBytes + 1 - doc.size(), ' ')});
  cat = client.Fetch(Context::Background());
  ASSERT_FALSE(cat);
  EXPECT_EQ(cat.error().text(), "the plugin catalog is too large");
}

TEST_F(CatalogFetch, RedirectsArePolicedHopByHop) {
  // catalog -> h1 -> h2 -> h3 -> objects.usercontent.test/final: four hops.
  srv.Set(ReleaseServer::kCatalogPath, {302, "", srv.URL("/acme/larkpost-plugins/h1")});
  srv.Set("/acme/larkpost-plugins/h1", {302, "", srv.URL("/acme/larkpost-plugins/h2")});
  srv.Set("/acme/larkpost-plugins/h2", {302, "", srv.URL("/acme/larkpost-plugins/h3")});
  srv.Set("/acme/larkpost-plugins/h3", {302, "", srv.URL("/final", "objects.usercontent.test")});
  srv.Set("/final", {200, Doc({EntryJSON("one")})});
  auto cat = client.Fetch(Context::Background());
  ASSERT_OK(cat);

  // Turning /final into another redirect adds a fifth hop to the chain of four that just passed.
  // Its host was accepted a moment ago, so the count causes the refusal.
  srv.Set("/final", {302, "", srv.URL("/final2", "objects.usercontent.test")});
  srv.Set("/final2", {200, Doc({EntryJSON("one")})});
  cat = client.Fetch(Context::Background());
  ASSERT_FALSE(cat);
  EXPECT_TRUE(cat.error().text().starts_with("fetch the plugin catalog: ")) << cat.error().text();
  EXPECT_NE(cat.error().text().find("too many redirects"), std::string::npos) << cat.error().text();

  srv.Set(ReleaseServer::kCatalogPath, {302, "", srv.URL("/x", "dl.example.test")});
  cat = client.Fetch(Context::Background());
  ASSERT_FALSE(cat);
  EXPECT_NE(cat.error().text().find("refusing redirect to untrusted host dl.example.test"), std::string::npos)
      << cat.error().text();
  for (const auto& r : srv.Requests()) EXPECT_NE(r.Path, "/x") << "the untrusted hop is never asked";
}

}  // namespace
}  // namespace lp::plugincatalog
