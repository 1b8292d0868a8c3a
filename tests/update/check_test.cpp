/*
 * Runs Updater::Check against a ReleaseSite that serves the latest-release feed, and compares the
 * result or the error text. Each test first puts a feed on the site and then takes an Updater from
 * it, so the site's request log also shows what the check sent. A good feed yields the version,
 * the summary and the asset addresses. A bad status, body, date, asset list or platform must come
 * back as an error with a fixed prefix.
 */
#include <gtest/gtest.h>

#include "support/status.h"
#include "update/update.h"
#include "update_support.h"

namespace lp::update {
namespace {

using test::ReleaseSite;

// Versions compare by number: v1.10.0 is newer than v1.9.9, although as plain text it would sort
// before it.
TEST(UpdateCheck, FindsReleaseAndAssets) {
  ReleaseSite site;
  site.Publish("v1.10.0", "#!/bin/sh\n");
  auto u = site.MakeUpdater();
  auto r = u.Check("v1.9.9");
  ASSERT_OK(r);
  EXPECT_TRUE(r->Available);
  EXPECT_EQ(r->CurrentVersion, "v1.9.9");
  EXPECT_EQ(r->Latest.Version, "v1.10.0");
  EXPECT_EQ(r->Latest.Summary, "Faster sync.");
  EXPECT_EQ(r->Latest.Body, "Faster sync.\n\nDetails follow.");
  EXPECT_EQ(r->Latest.AssetName, "larkpost-linux-x86_64");
  EXPECT_EQ(r->Latest.DownloadURL, site.URL("objects.usercontent.test", "/dl/v1.10.0/larkpost-linux-x86_64.tar.gz"));
  EXPECT_EQ(r->Latest.ChecksumsURL, site.URL("objects.usercontent.test", "/dl/v1.10.0/SHA256SUMS"));
  EXPECT_EQ(std::chrono::system_clock::to_time_t(r->Latest.PublishedAt), 1793615400);
  // Taken before the later checks add to the log. The single request shows that a check reads only
  // the feed and fetches neither the archive nor the checksums.
  auto reqs = site.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "lark-update-check");

  // The same version is no update. A build named "dev" is offered none either, and gets a result,
  // not an error.
  EXPECT_FALSE(u.Check("v1.10.0")->Available);
  EXPECT_FALSE(u.Check("dev")->Available);
}

// Missing checksums do not fail the check: ChecksumsURL stays empty, and Download is what refuses
// such a release. The spaces around the tag are trimmed, and an empty body gives the default
// summary.
TEST(UpdateCheck, ReleaseWithoutChecksumsStillChecks) {
  ReleaseSite site;
  site.Serve("/repos/o/larkpost/releases/latest",
             test::FeedJSON(" v2.0.0 ", "", {{"larkpost-linux-x86_64.tar.gz", site.URL("usercontent.test", "/a")},
                                             {"larkpost-linux-x86_64.tar.gz", site.URL("usercontent.test", "/b")}}));
  auto r = site.MakeUpdater().Check("1.0.0");
  ASSERT_OK(r);
  EXPECT_EQ(r->Latest.Version, "v2.0.0");
  EXPECT_EQ(r->Latest.DownloadURL, site.URL("usercontent.test", "/b"));  // the later match wins
  EXPECT_EQ(r->Latest.ChecksumsURL, "");
  EXPECT_EQ(r->Latest.Summary, "New Lark release available.");
}

TEST(UpdateCheck, Failures) {
  ReleaseSite site;
  auto u = site.MakeUpdater();
  const std::string feed = "/repos/o/larkpost/releases/latest";
  struct Case {
    std::string body;
    int status;
    std::string want;  // prefix of the error
  };
  // The years 2300 and 1600 are well-formed dates, but a signed 64-bit count of nanoseconds from
  // 1970 only spans about 1677 to 2262. They must give an error, not wrap round to a wrong date.
  const std::vector<Case> cases = {
      {"  rate limited \n", 403, "release check failed: HTTP 403 rate limited"},
      {"<!DOCTYPE html><html><body>Sign in</body></html>", 200, "decode latest release: "},
      {R"({"tag_name": 5})", 200, "decode latest release: cannot unmarshal number"},
      {R"({"tag_name":"v1.0.0","published_at":"yesterday"})", 200, "decode latest release: parsing time"},
      {R"({"tag_name":"v9.9.9","published_at":"2300-01-01T00:00:00Z","assets":[]})", 200,
       "decode latest release: published_at \"2300-01-01T00:00:00Z\": outside the years the clock can hold"},
      {R"({"tag_name":"v9.9.9","published_at":"1600-01-01T00:00:00+14:00"})", 200,
       "decode latest release: published_at \"1600-01-01T00:00:00+14:00\": outside the years"},
      {R"({"tag_name":"v1.0.0"} trailing)", 200, "decode latest release: "},
      {R"({"tag_name":"v3.0.0","assets":[{"name":"larkpost-darwin-aarch64.tar.gz","browser_download_url":"x"}]})", 200,
       "latest release v3.0.0 does not have asset larkpost-linux-x86_64.tar.gz"},
  };
  for (const auto& c : cases) {
    // Every case replaces the body at the same path, so one updater serves the whole table.
    site.Serve(feed, c.body, c.status);
    auto r = u.Check("1.0.0");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text().substr(0, c.want.size()), c.want) << r.error().text();
  }
  // The error quotes at most 1024 bytes of the body, so 5000 bytes of 'e' come back as 1024.
  site.Serve(feed, std::string(5000, 'e'), 500);
  auto big = u.Check("1.0.0");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "release check failed: HTTP 500 " + std::string(1024, 'e'));

  // A changed copy leaves u as it was for the steps below.
  Updater other = u;
  other.GOOS = "freebsd";
  site.Publish("v1.0.1", "x");
  EXPECT_EQ(other.Check("1.0.0").error().text(), "unsupported OS: freebsd");

  Updater dead = u;
  // A request that gets no HTTP answer has its own prefix, apart from "release check failed",
  // which reports a status.
  dead.ReleasesURL = "https://api.example.test:1/nothing";
  auto down = dead.Check("1.0.0");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text().rfind("check latest release: ", 0), 0u) << down.error().text();
}

}  // namespace
}  // namespace lp::update
