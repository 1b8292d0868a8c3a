/*
 * Checks the updater's self-contained rules: version grammar and ordering, the one-line summary of
 * release notes, which download URLs are accepted, asset names per platform and the parsing of
 * checksum lists. The larger sets of inputs sit in tables whose loops print the failing input, so
 * a new rule usually means one more row. No release site is started here.
 */
#include <gtest/gtest.h>

#include "update/update.h"
#include "update_support.h"

namespace lp::update {
namespace {

TEST(UpdateVersions, StableAndNewer) {
  // Accepted are three numbers with an optional lowercase v, surrounding blanks and build metadata
  // after a plus sign.
  for (const char* v : {"v1.2.3", "1.2.3", " v0.0.39 ", "10.20.30", "0.1.0+2d85617", "0.1.0+2d85617-dirty",
                        "1.0.0+build.5"}) {
    EXPECT_TRUE(IsStableVersion(v)) << v;
  }
  // Refused are pre-releases (even with build metadata), a wrong count of numbers, empty
  // identifiers, and a number that does not fit 64 bits.
  for (const char* v : {"1.2.3-rc1", "1.2.3-rc.1+abc", "V1.2.3", "1.2", "1.2.3.4", "", "dev", "vv1.2.3", "1..3",
                        "1.2.x", "1.+2.3", "1.-2.3", "1.2.3+", "1.2.3-", "1.2.3-rc..1", "1.2.3+a_b", "2d85617",
                        "2d85617-dirty", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(IsStableVersion(v)) << v;
  }
  struct Case {
    const char *cand, *cur;
    bool newer;
  };
  // Numbers compare by value, so 1.10.0 beats 1.9.9 and rc.10 beats rc.9. If either side does not
  // parse, the answer is false: a build that calls itself "dev" or a bare commit is offered
  // nothing. Build metadata does not count towards the order.
  const Case cases[] = {
      {"v1.10.0", "1.9.9", true},
      {"1.2.3", "1.2.3", false},
      {"1.2.4", "dev", false},
      {"v2.0.0", "v1.99.99", true},
      {"1.2.3", "1.2.4", false},
      {"", "1.0.0", false},
      {"1.0.1", "", false},
      {"0.0.40", "v0.0.39", true},
      // The running version carries its commit as build metadata.
      {"v0.1.1", "0.1.0+2d85617", true},
      {"v0.1.0", "0.1.0+2d85617-dirty", false},
      {"0.1.0+later", "0.1.0+2d85617", false},
      {"v0.0.9", "0.1.0+2d85617", false},
      {"v0.1.1", "2d85617", false},
      // A pre-release ranks below its release and above the one before.
      {"1.0.0-rc1", "0.9.0", true},
      {"1.0.0-rc1", "1.0.0", false},
      {"1.0.0", "1.0.0-rc1", true},
      {"1.0.0-rc.2", "1.0.0-rc.1", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-rc.1", "1.0.0-rc", true},
      {"1.0.0-beta", "1.0.0-alpha.5", true},
      {"1.0.0-alpha", "1.0.0-1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.cand, c.cur), c.newer) << c.cand << " vs " << c.cur;
}

TEST(UpdateNotes, Summary) {
  EXPECT_EQ(summarizeReleaseNotes(""), "New Lark release available.");
  EXPECT_EQ(summarizeReleaseNotes(" \n\n \t\n\n"), "New Lark release available.");
  // Only the first paragraph with text is used, and runs of blanks, tabs and line breaks in it
  // become one space.
  EXPECT_EQ(summarizeReleaseNotes("\n\n  Faster\n   sync   and\tfixes.\n\nMore text."), "Faster sync and fixes.");
  // 141 bytes is one over the limit, so 137 are kept and three dots bring it back to 140. Exactly
  // 140 bytes pass unchanged.
  std::string p141(141, 'a');
  auto s = summarizeReleaseNotes(p141 + "\n\nrest");
  EXPECT_EQ(s.size(), 140u);
  EXPECT_EQ(s, std::string(137, 'a') + "...");
  EXPECT_EQ(summarizeReleaseNotes(std::string(140, 'b')), std::string(140, 'b'));
  // A cut that would fall inside a character ends before it.
  std::string accents = std::string(136, 'c') + "\xC3\xA9\xC3\xA9\xC3\xA9";
  // The text is 142 bytes. A cut at 137 would keep the first byte of a two-byte character, so it
  // moves back to 136.
  EXPECT_EQ(summarizeReleaseNotes(accents), std::string(136, 'c') + "...");
}

TEST(UpdateHosts, TrustedAssetHost) {
  struct Case {
    const char* url;
    bool ok;
  };
  // The scheme must be https, while letter case and port do not matter. github.com matches only
  // exactly; githubusercontent.com also matches with subdomains, but only at a dot.
  const Case cases[] = {
      {"https://github.com/o/larkpost/releases/download/v1/x.tar.gz", true},
      {"https://GITHUB.COM:443/x", true},
      {"https://objects.githubusercontent.com/x", true},
      {"https://githubusercontent.com/x", true},
      {"https://A.B.GitHubUserContent.com:8443/x", true},
      {"https://api.github.com/x", false},
      {"https://evil.github.com/x", false},
      {"http://github.com/x", false},
      {"https://evilgithubusercontent.com/x", false},
      {"https://github.com.evil.example/x", false},
      {"https://github.com@evil.example/x", false},
      {"ftp://github.com/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TrustedAssetHost(c.url), c.ok) << c.url;
  // The first domain is matched exactly and the second with its subdomains, as with the built-in
  // pair.
  TrustedDomains d{"example.test", "usercontent.test"};
  EXPECT_TRUE(TrustedAssetHost("https://objects.usercontent.test:1234/x", d));
  EXPECT_FALSE(TrustedAssetHost("https://dl.example.test/x", d));
  EXPECT_EQ(DefaultReleasesURL(), "https://api.github.com/repos/larkpost/larkpost/releases/latest");
}

TEST(UpdateAsset, NamesByPlatform) {
  struct Case {
    const char *os, *arch, *want;
  };
  // The last row has both parts unsupported and expects the architecture to be the one reported.
  const Case cases[] = {
      {"linux", "amd64", "larkpost-linux-x86_64"},    {"darwin", "arm64", "larkpost-darwin-aarch64"},
      {"linux", "arm64", "larkpost-linux-aarch64"},   {"freebsd", "amd64", "unsupported OS: freebsd"},
      {"linux", "386", "unsupported architecture: 386"}, {"windows", "riscv64", "unsupported architecture: riscv64"},
  };
  for (const auto& c : cases) {
    Updater u;
    u.GOOS = c.os;
    u.GOARCH = c.arch;
    auto n = u.assetName();
    EXPECT_EQ(n ? *n : n.error().text(), c.want);
  }
}

TEST(UpdateChecksums, ParseList) {
  std::string upper(64, 'A');
  // A later line for the same name wins, digests become lowercase, and the star and carriage
  // return are dropped. A line with one field is skipped, and the name is the last field of its
  // line.
  auto list = parseChecksums("abc  first.tar.gz\n"
                             "short\n"
                             "\n" +
                             upper + " *larkpost-linux-x86_64.tar.gz\r\n"
                                     "def  first.tar.gz\n"
                                     "  0123\t dir/with  spaces.txt  \n");
  std::vector<std::pair<std::string, std::string>> want = {
      {"first.tar.gz", "def"}, {"larkpost-linux-x86_64.tar.gz", std::string(64, 'a')}, {"spaces.txt", "0123"}};
  EXPECT_EQ(list, want);
  // The 70,000-byte line ends the parsing: what came before it is kept, and the entry after it is
  // not read.
  auto cut = parseChecksums("aa one\n" + std::string(70000, 'x') + " two\nbb three\n");
  EXPECT_EQ(cut, (std::vector<std::pair<std::string, std::string>>{{"one", "aa"}}));
}

}  // namespace
}  // namespace lp::update
