/*
 * Drives Updater::Download and extractTarGz with archives and checksum lists served by a
 * ReleaseSite. Download fetches the archive and SHA256SUMS, compares the digest and unpacks one
 * executable into a new directory under the temporary directory. PrivateTmp gives a test a
 * temporary directory of its own, so an empty listing proves that a failed download cleaned up
 * after itself. The site's request log shows which addresses were really reached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "support/status.h"
#include "update/update.h"
#include "update_support.h"

using lp::test::FailsWith;

namespace lp::update {
namespace {

using test::ReleaseSite;
using test::TarEntry;
using namespace std::chrono_literals;

// The executable's name inside the archive. The archive's file name and its line in SHA256SUMS add
// ".tar.gz".
constexpr const char* kAsset = ReleaseSite::kAsset;

// Builds by hand what Check would return, so that a test can point the archive and the checksums
// at any path. An empty sums_path stands for a release without checksums.
ReleaseInfo Release(const ReleaseSite& site, const std::string& archive_path, const std::string& sums_path) {
  ReleaseInfo r;
  r.Version = "v9.9.9";
  r.AssetName = kAsset;
  r.DownloadURL = site.URL("objects.usercontent.test", archive_path);
  r.ChecksumsURL = sums_path.empty() ? "" : site.URL("objects.usercontent.test", sums_path);
  return r;
}

TEST(UpdateDownload, VerifiesAndExtractsTheExecutable) {
  ReleaseSite site;
  test::PrivateTmp tmp;
  site.Publish("v9.9.9", "#!/bin/sh\necho new\n");
  auto u = site.MakeUpdater();
  auto check = u.Check("v9.9.8");
  ASSERT_OK(check);
  auto got = u.Download(check->Latest);
  ASSERT_OK(got);
  EXPECT_EQ(DirName(got->TempDir), tmp.Dir.path());
  EXPECT_EQ(BaseName(got->TempDir).rfind("lark-update-", 0), 0u);
  EXPECT_EQ(got->ArchivePath, JoinPath(got->TempDir, std::string(kAsset) + ".tar.gz"));
  EXPECT_EQ(got->BinaryPath, JoinPath(got->TempDir, kAsset));  // from dist/, to the top
  EXPECT_EQ(ReadFile(got->BinaryPath).value(), "#!/bin/sh\necho new\n");
  struct stat st;
  ASSERT_EQ(::stat(got->BinaryPath.c_str(), &st), 0);
  // The mask drops the file type bits; the rest must be exactly 0755, since the file is to be run.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(FileExists(JoinPath(got->TempDir, "README")));
  EXPECT_EQ(got->Release.Version, "v9.9.9");
  // The log also holds the feed request made by Check, which neither branch matches.
  for (const auto& r : site.requests()) {
    if (r.Path.ends_with(".tar.gz")) {
      EXPECT_EQ(r.Header("User-Agent"), "lark-update-download");
    } else if (r.Path.ends_with("SHA256SUMS")) {
      EXPECT_EQ(r.Header("User-Agent"), "lark-update-checksums");
    }
  }
}

// Both refusals are decided from the ReleaseInfo alone, so the request log and the temporary
// directory must stay empty.
TEST(UpdateDownload, RefusedBeforeAnyRequest) {
  ReleaseSite site;
  test::PrivateTmp tmp;
  auto u = site.MakeUpdater();
  auto no_sums = Release(site, "/a.tar.gz", "");
  EXPECT_EQ(u.Download(no_sums).error().text(),
            "release v9.9.9 has no SHA256SUMS asset; refusing to install unverified update");
  for (const std::string& url : {site.URL("dl.example.test", "/a.tar.gz"),
                                "http://objects.usercontent.test:" + site.URL("", "").substr(9) + "/a.tar.gz"}) {
    auto r = Release(site, "/a.tar.gz", "/SHA256SUMS");
    r.DownloadURL = url;
    EXPECT_EQ(u.Download(r).error().text(), "refusing to download update from untrusted host: " + url);
  }
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(tmp.Entries().empty());
}

// Each case serves an archive and a checksum list and expects an error
// that starts with `want`; nothing may be left in the temporary directory.
TEST(UpdateDownload, BadArchivesAndChecksums) {
  ReleaseSite site;
  test::PrivateTmp tmp;
  auto u = site.MakeUpdater();
  // A limit of 1 MiB keeps the "too large" case small: its entry is 1048577 bytes, one over.
  u.MaxBinaryBytes = 1 << 20;
  const std::string good = test::MakeTarGz({{kAsset, "binary"}});
  // Noise hardly shrinks under gzip, so half of this archive ends in the middle of the entry's
  // data.
  const std::string noisy = test::MakeTarGz({{kAsset, test::Noise(200000)}});
  // One line in the form sha256sum prints: the digest, two spaces and the file name.
  auto sums_for = [](const std::string& archive) {
    return test::Sha256Hex(archive) + "  " + std::string(kAsset) + ".tar.gz\n";
  };
  struct Case {
    std::string name, archive, sums;
    std::string want;
  };
  // The cases follow the order of the work: checksum, gzip, tar, size. "gzip of junk" keeps the 10
  // bytes of a gzip header and breaks only what follows. A link or directory with the asset's name
  // does not count as the executable; only a regular file does.
  std::vector<Case> cases = {
      {"mismatch", good, std::string(64, '0') + "  " + kAsset + ".tar.gz\n",
       "update checksum mismatch for larkpost-linux-x86_64.tar.gz: expected " + std::string(64, '0') + ", got " +
           test::Sha256Hex(good)},
      {"unlisted", good, test::Sha256Hex(good) + "  other.tar.gz\n",
       "SHA256SUMS does not list a checksum for larkpost-linux-x86_64.tar.gz"},
      {"truncated", noisy.substr(0, noisy.size() / 2), "", "extract binary: "},
      {"not gzip", "plain text, not an archive", "", "open gzip stream: "},
      {"gzip of junk", test::MakeTarGz({}).substr(0, 10) + std::string(300, 'j'), "", "open gzip stream: "},
      {"no entry", test::MakeTarGz({{"larkpost", "x"}, {std::string(kAsset) + ".sig", "x"}}), "",
       "archive does not contain larkpost-linux-x86_64"},
      {"symlink named like the asset", test::MakeTarGz({TarEntry::Symlink(kAsset, "/etc/passwd")}), "",
       "archive does not contain larkpost-linux-x86_64"},
      {"hard link named like the asset",
       test::MakeTarGz({{"other", "x"}, TarEntry::Hardlink(kAsset, "other")}), "",
       "archive does not contain larkpost-linux-x86_64"},
      {"directory named like the asset", test::MakeTarGz({TarEntry::Dir(kAsset)}), "",
       "archive does not contain larkpost-linux-x86_64"},
      {"too large", test::MakeTarGz({{kAsset, std::string((1 << 20) + 1, 'b')}}), "",
       "extract binary: binary is larger than 1048576 bytes"},
  };
  for (auto& c : cases) {
    // Empty sums ask for the right digest of this archive, so that the case passes the checksum
    // and fails at unpacking.
    if (c.sums.empty()) c.sums = sums_for(c.archive);
    site.Serve("/c.tar.gz", c.archive);
    site.Serve("/SHA256SUMS", c.sums);
    auto r = u.Download(Release(site, "/c.tar.gz", "/SHA256SUMS"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text().substr(0, c.want.size()), c.want) << c.name << ": " << r.error().text();
    EXPECT_TRUE(tmp.Entries().empty()) << c.name;
  }
}

// Calls extractTarGz directly, with no checksum step before it. Entries are matched by the last
// part of their path, and that part alone names the output file, so "../../" and "/abs/" cannot
// move it out of the given directory.
TEST(UpdateDownload, ExtractionStaysInsideTheDirectory) {
  test::PrivateTmp tmp;
  lp::test::TempDir dir;
  std::string archive = dir.Join("a.tar.gz");
  lp::test::WriteTextFile(archive, test::MakeTarGz({{"../../" + std::string(kAsset), "up"},
                                                    {"/abs/" + std::string(kAsset), "abs"}}));
  ::mkdir(dir.Join("out").c_str(), 0700);
  auto r = extractTarGz(archive, dir.Join("out"), kAsset, 1 << 20);
  ASSERT_OK(r);
  EXPECT_EQ(*r, dir.Join("out/") + kAsset);
  EXPECT_EQ(ReadFile(*r).value(), "up");  // the first match only
  EXPECT_FALSE(FileExists(dir.Join(kAsset)));
  EXPECT_EQ(extractTarGz(dir.Join("missing"), dir.path(), kAsset, 10).error().text().rfind("open archive: ", 0), 0u);
}

// Covers errors of status, transfer and redirect for both the archive and the checksum list.
// Handlers are set up once and each case picks a pair of paths.
TEST(UpdateDownload, HttpFailuresLeaveNothing) {
  ReleaseSite site;
  test::PrivateTmp tmp;
  auto u = site.MakeUpdater();
  const std::string archive = test::MakeTarGz({{kAsset, "bin"}});
  site.Serve("/ok.tar.gz", archive);
  site.Serve("/SHA256SUMS", test::Sha256Hex(archive) + "  " + kAsset + ".tar.gz\n");
  // The error text quotes the body with its outer spaces trimmed. For /blank404.tar.gz, which has
  // no body, it names the standard reason "Not Found" instead.
  site.Serve("/gone.tar.gz", "  no such asset  ", 404);
  site.Serve("/nosums", "missing", 404);
  // The body is the whole archive, so the refusal rests on the status 206 alone.
  site.Serve("/partial.tar.gz", archive, 206);
  site.Serve("/blank404.tar.gz", "", 404);
  // Promises the full length, sends 10 bytes and then keeps the connection open in silence. Only a
  // limit on idle time can end this download.
  site.Handle("/stall.tar.gz", [&](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.WriteHead(200, {{"Content-Length", std::to_string(archive.size())}});
    w.Write(archive.substr(0, 10));
    w.Stall();
  });
  // The same 10 bytes, but the connection closes. A body shorter than its Content-Length must be
  // an error and not a short file.
  site.Handle("/cut.tar.gz", [&](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.WriteHead(200, {{"Content-Length", std::to_string(archive.size())}});
    w.Write(archive.substr(0, 10));
    w.Close();
  });
  site.Handle("/hop-bad.tar.gz", [&](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.Redirect(302, site.URL("dl.example.test", "/ok.tar.gz"));
  });
  // The target host is allowed here; the step down from https to http is what must be refused.
  site.Handle("/hop-plain.tar.gz", [&](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.Redirect(302, "http://usercontent.test/ok.tar.gz");
  });
  site.Handle("/hop-good.tar.gz", [&](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.Redirect(302, site.URL("usercontent.test", "/ok.tar.gz"));
  });
  // The target begins with "example.test" but belongs to another domain, so a host check that
  // compared only the start of the name would let it pass.
  site.Handle("/sums-hop", [&](const lp::test::HttpRequest&, lp::test::HttpResponder& w) {
    w.Redirect(307, site.URL("example.test.evil", "/SHA256SUMS"));
  });

  // Shows that redirects as such are followed. The directory is removed by hand because the loop
  // below expects an empty temporary directory after each case.
  auto good = u.Download(Release(site, "/hop-good.tar.gz", "/SHA256SUMS"));
  ASSERT_OK(good);
  std::filesystem::remove_all(good->TempDir);

  struct Case {
    std::string archive, sums, want;
  };
  const std::vector<Case> cases = {
      {"/gone.tar.gz", "/SHA256SUMS", "download failed: HTTP 404 no such asset"},
      {"/partial.tar.gz", "/SHA256SUMS", "download failed: HTTP 206 Partial Content"},
      {"/blank404.tar.gz", "/SHA256SUMS", "download failed: HTTP 404 Not Found"},
      {"/ok.tar.gz", "/nosums", "download checksums failed: HTTP 404"},
      {"/stall.tar.gz", "/SHA256SUMS", "download update v9.9.9: download stalled: no data received for a while"},
      {"/cut.tar.gz", "/SHA256SUMS", "download update v9.9.9: Get "},
      {"/hop-bad.tar.gz", "/SHA256SUMS", "download update v9.9.9: Get "},
      {"/hop-plain.tar.gz", "/SHA256SUMS", "download update v9.9.9: Get "},
      {"/ok.tar.gz", "/sums-hop", "download checksums: Get "},
  };
  for (const auto& c : cases) {
    auto r = u.Download(Release(site, c.archive, c.sums));
    ASSERT_FALSE(r) << c.archive;
    EXPECT_EQ(r.error().text().substr(0, c.want.size()), c.want) << r.error().text();
    if (c.archive.starts_with("/stall")) {
      EXPECT_THAT(r, FailsWith(http::kStalled));
    }
    // The text "Get " is the same for a cut connection, so the error's kind is checked to prove
    // that the redirect was refused.
    if (c.archive.starts_with("/hop") || c.sums == "/sums-hop") {
      EXPECT_THAT(r, FailsWith(http::kRedirectRefused));
    }
    EXPECT_TRUE(tmp.Entries().empty()) << c.archive;
  }
  // The refused hops never reached their targets.
  int ok_fetches = 0;
  // Following /hop-bad.tar.gz would make this 4. The two checksum cases count because the archive
  // is fetched even when its checksum list then fails.
  for (const auto& r : site.requests()) ok_fetches += r.Path == "/ok.tar.gz";
  EXPECT_EQ(ok_fetches, 3);  // the good hop, and the /nosums and /sums-hop cases
}

}  // namespace
}  // namespace lp::update
