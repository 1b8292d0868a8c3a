/*
 * Checks the way of a plugin from a catalog entry to its directory, and back out again. The first
 * tests call single steps directly: unpacking, marking the command executable and comparing the
 * manifest with the entry. The Installer tests run client.Install against a local ReleaseServer,
 * where Publish serves an archive and returns the matching entry; an empty last argument asks for
 * a fresh install, a path for an update. Work in progress lives in ".install-" directories beside
 * the plugins, so many tests end by checking that Leftovers is empty. One test starts this same
 * binary again and kills it during a download.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "plugincatalog/catalog.h"
#include "plugincatalog/catalog_support.h"
#include "support/status.h"

using lp::test::FailsWith;

// POSIX leaves this declaration to the program. It has to stand outside the namespace to name the
// C library's variable.
extern char** environ;

namespace lp::plugincatalog {
namespace {

using test::ReleaseServer;
using test::TarItem;
using namespace std::chrono_literals;

// The command is written with a leading "./", so it also checks that such a name is matched to the
// unpacked file my-plugin.
const std::string kToml = "id = \"p\"\nname = \"P\"\nversion = \"1.0.0\"\napi = 1\ncommand = \"./my-plugin\"\n";

// Names in the plugins directory that start with ".install-".
std::vector<std::string> Leftovers(const std::string& dir) {
  // With the error code given, a directory that cannot be opened yields no entries, so a missing
  // plugins directory counts as having no leftovers.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(".install-")) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(Extract, AcceptsOnlyTopLevelRegularFiles) {
  std::vector<TarItem> seventeen;
  // Seventeen valid, distinct names, so that nothing but their number can be the reason for the
  // refusal.
  for (int i = 0; i < 17; ++i) seventeen.push_back({TarItem::kFile, fmt::format("f{}", i), "x"});
  struct Case {
    const char* what;
    // Names are judged after cleaning: "x/../plugin.toml" ends up as plugin.toml and is accepted,
    // while "../x" still climbs out and is refused. The entry "./" stands for the target directory
    // itself, so it is allowed but does not count as content; an archive holding nothing else is
    // empty. In the backslash case the message shows the name quoted, with the backslash doubled.
    std::vector<TarItem> items;
    std::string err;  // empty: unpacks
  } cases[] = {
      {"dotted names", {{TarItem::kDir, "./", ""}, {TarItem::kFile, "./plugin.toml", kToml}, {TarItem::kFile, "./my-plugin", "#!/bin/sh\n"}}, ""},
      {"cleaned name", {{TarItem::kFile, "x/../plugin.toml", kToml}}, ""},
      {"sub-directory file", {{TarItem::kFile, "bin/run", "x"}}, "unsafe file name \"bin/run\""},
      {"dot file", {{TarItem::kFile, ".env", "x"}}, "unsafe file name \".env\""},
      {"absolute", {{TarItem::kFile, "/etc/cron.d/x", "x"}}, "unsafe file name \"/etc/cron.d/x\""},
      {"climbing", {{TarItem::kFile, "../x", "x"}}, "unsafe file name \"../x\""},
      {"backslash", {{TarItem::kFile, "a\\b", "x"}}, "unsafe file name \"a\\\\b\""},
      {"directory", {{TarItem::kDir, "bin/", ""}}, "unexpected directory \"bin/\""},
      {"symlink", {{TarItem::kSymlink, "run", "/bin/sh"}}, "\"run\" is not a plain file"},
      {"hard link", {{TarItem::kFile, "a", "x"}, {TarItem::kHardlink, "b", "/etc/passwd"}}, "\"b\" is not a plain file"},
      {"fifo", {{TarItem::kFifo, "pipe", ""}}, "\"pipe\" is not a plain file"},
      {"too many", seventeen, "too many files"},
      {"empty", {{TarItem::kDir, "./", ""}}, "the archive is empty"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps files unpacked by one case from colliding with those of
    // the next.
    test::TempDir dir;
    test::WriteTextFile(dir.Join("a.tar.gz"), test::MakeArchive(c.items));
    auto st = extract(dir.Join("a.tar.gz"), dir.Join("out"));
    if (c.err.empty()) {
      EXPECT_OK(st) << c.what << ": ";
      EXPECT_TRUE(FileExists(dir.Join("out/plugin.toml"))) << c.what;
      struct stat sb;
      ASSERT_EQ(::stat(dir.Join("out/plugin.toml").c_str(), &sb), 0);
      // Unpacked files are not executable at first; markExecutable grants that to the command
      // alone, in a later step.
      EXPECT_EQ(sb.st_mode & 0777, 0644u);
    } else {
      ASSERT_FALSE(st) << c.what;
      EXPECT_EQ(st.error().text(), c.err) << c.what;
    }
    // Checked on the real file system because an absolute name, if it were followed, would be
    // written outside the temporary directory.
    EXPECT_FALSE(FileExists("/etc/cron.d/x"));
  }
}

TEST(Extract, RepeatedNamesAndBrokenArchivesFail) {
  test::TempDir dir;
  // Both names clean to "a". The second must fail instead of overwriting, which is why the file
  // still holds "1" afterwards.
  test::WriteTextFile(dir.Join("dup.tar.gz"), test::MakeArchive({{TarItem::kFile, "a", "1"}, {TarItem::kFile, "./a", "2"}}));
  auto st = extract(dir.Join("dup.tar.gz"), dir.Join("dup"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("exists"), std::string::npos) << st.error().text();
  EXPECT_EQ(ReadFile(dir.Join("dup/a")).value_or(""), "1");

  // Half of the compressed stream still starts like a proper archive, so the failure has to come
  // from noticing the early end. The junk file below fails from its first bytes.
  std::string whole = test::MakeArchive({{TarItem::kFile, "a", std::string(100000, 'z')}});
  test::WriteTextFile(dir.Join("cut.tar.gz"), whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(extract(dir.Join("cut.tar.gz"), dir.Join("cut")));
  test::WriteTextFile(dir.Join("junk.tar.gz"), "not an archive");
  EXPECT_FALSE(extract(dir.Join("junk.tar.gz"), dir.Join("junk")));
}

TEST(MarkExecutable, CommandMustBeAnUnpackedFile) {
  test::TempDir dir;
  // Only the manifest is written, so the command it names does not exist yet.
  test::WriteTextFile(dir.Join("p/plugin.toml"), kToml);
  auto st = markExecutable(dir.Join("p"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the downloaded plugin has no command \"./my-plugin\"");

  // Only a top-level file of the archive can be the command.
  test::WriteTextFile(dir.Join("q/bin/run"), "x");
  test::WriteTextFile(dir.Join("q/plugin.toml"),
                      "id = \"q\"\nname = \"Q\"\nversion = \"1.0.0\"\napi = 1\ncommand = \"bin/run\"\n");
  st = markExecutable(dir.Join("q"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the downloaded plugin has no command \"bin/run\"");
  // The refusal must also leave the nested file's mode untouched: no execute bit may have been set
  // on the way to the error.
  struct stat sb;
  ASSERT_EQ(::stat(dir.Join("q/bin/run").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0111, 0u);
  // Here the path climbs into a neighbouring directory where the file does exist. The manifest
  // itself is rejected, hence the different message.
  test::WriteTextFile(dir.Join("r/plugin.toml"),
                      "id = \"r\"\nname = \"R\"\nversion = \"1.0.0\"\napi = 1\ncommand = \"../q/bin/run\"\n");
  st = markExecutable(dir.Join("r"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("the downloaded plugin is not valid: ")) << st.error().text();

  // The same directory that was refused at the start passes once the file is there, and the
  // command gets mode 0755.
  test::WriteTextFile(dir.Join("p/my-plugin"), "#!/bin/sh\n");
  ASSERT_OK(markExecutable(dir.Join("p")));
  ASSERT_EQ(::stat(dir.Join("p/my-plugin").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
}

TEST(Agrees, ComparesIdVersionApiAndPermissions) {
  Entry e;
  e.ID = "p";
  e.Version = "1.0.0";
  e.API = 1;
  plugin::Manifest m;
  m.ID = "p";
  m.Version = "1.0.0";
  m.API = 1;
  EXPECT_OK(agrees(e, m));
  // Changes one field in a copy of the matching manifest and returns the error text, or an empty
  // string if agrees accepts it. Working on a copy keeps the cases independent of each other.
  auto with = [&](auto change) {
    plugin::Manifest c = m;
    change(c);
    auto st = agrees(e, c);
    return st ? std::string() : st.error().text();
  };
  EXPECT_EQ(with([](auto& c) { c.ID = "q"; }), "the download is plugin \"q\", not \"p\"");
  EXPECT_EQ(with([](auto& c) { c.Version = "1.0.1"; }), "the download is version 1.0.1, but the catalog lists 1.0.0");
  // Versions are compared as text: the leading v that the catalog parser tolerates is a mismatch
  // here.
  EXPECT_EQ(with([](auto& c) { c.Version = "v1.0.0"; }), "the download is version v1.0.0, but the catalog lists 1.0.0");
  EXPECT_EQ(with([](auto& c) { c.API = 2; }), "the download speaks API 2, but the catalog lists 1");
  EXPECT_EQ(with([](auto& c) { c.Permissions.Network = true; }),
            "the download asks for different permissions than the catalog lists; not installing it");
}

class Installer : public ::testing::Test {
 protected:
  // The order of these members matters: the client is made from the server, and the plugins path
  // from the temporary home.
  ReleaseServer srv;
  Client client = srv.Client();
  test::TempDir home;
  std::string plugins = home.Join("config/larkpost/plugins");

  // Serves an archive and returns the entry for it. The path contains the version, so publishing
  // 1.1.0 leaves 1.0.0 available. It must be the same path that EntryFor puts in the entry's URL,
  // otherwise the download would end in a 404.
  Entry Publish(const std::string& id, const std::string& version = "1.0.0",
                const std::string& perms = "message_metadata = true\n") {
    std::string archive = test::PluginArchive(id, version, perms);
    Entry e = test::EntryFor(srv, id, archive, version);
    srv.Set(fmt::format("{}releases/download/v{}/{}.tar.gz", ReleaseServer::kRepo, version, id), {200, archive});
    return e;
  }
};

TEST_F(Installer, InstallsUpdatesAndRemovesFromTheCatalog) {
  Entry v1 = Publish("tagger");
  // The catalog is written out by hand from the published entry, so the entry given to Install has
  // passed through Fetch and its validation.
  srv.Set(ReleaseServer::kCatalogPath,
          {200, fmt::format(R"({{"schema": 1, "plugins": [{{"id": "tagger", "name": "Tagger", "version": "1.0.0",
              "api": 1, "permissions": {{"message_metadata": true}},
              "assets": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}}]}})",
                            PlatformKey(), v1.Assets.begin()->second.URL, v1.Assets.begin()->second.SHA256)});
  auto cat = client.Fetch(Context::Background());
  ASSERT_OK(cat);
  auto p = client.Install(Context::Background(), cat->Plugins[0], plugins, "");
  ASSERT_OK(p);
  EXPECT_EQ(p->Manifest.Version, "1.0.0");
  EXPECT_EQ(p->Dir, plugins + "/tagger");
  EXPECT_EQ(ReadFile(plugins + "/tagger/run").value_or(""), "#!/bin/sh\necho 1.0.0\n");
  // Nothing in the test creates the plugins directory; the first install does, with mode 0755.
  struct stat sb;
  ASSERT_EQ(::stat(plugins.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  auto downloads = srv.Requests();
  // The archive was requested last, after the catalog, and under a different agent name than the
  // one used for catalogs.
  EXPECT_EQ(downloads.back().Header("User-Agent"), "lark-plugin-install");

  Entry v2 = Publish("tagger", "1.1.0");
  // Passing the installed directory is what permits replacing it. The next call gives an empty
  // path for the same plugin and is refused.
  p = client.Install(Context::Background(), v2, plugins, plugins + "/tagger");
  ASSERT_OK(p);
  EXPECT_EQ(p->Manifest.Version, "1.1.0");
  EXPECT_EQ(ReadFile(plugins + "/tagger/run").value_or(""), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_TRUE(Leftovers(plugins).empty());

  // A fresh install never replaces what is there.
  auto again = client.Install(Context::Background(), v2, plugins, "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            plugins + "/tagger already exists and is not a plugin LarkPost loaded; move it away first");
  EXPECT_EQ(ReadFile(plugins + "/tagger/run").value_or(""), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_TRUE(Leftovers(plugins).empty());

  ASSERT_OK(Remove(plugins + "/tagger", plugins));
  EXPECT_FALSE(FileExists(plugins + "/tagger"));
}

TEST_F(Installer, FailuresLeaveThePluginsDirectoryAsItWas) {
  Entry good = Publish("p");
  // Version 1.0.0 is the state that has to survive each failing update below.
  ASSERT_TRUE(client.Install(Context::Background(), good, plugins, ""));
  const std::string installed = plugins + "/p";

  struct Case {
    const char* what;
    // Edits a copy of the valid 1.1.0 entry, so each case has a single defect. For the digest
    // case, flipping the lowest bit of one character is enough: '4' becomes '5', and whatever
    // stood there, the text no longer equals the digest of the download.
    std::function<void(Entry&)> change;
    std::string err;
  } cases[] = {
      {"no build", [](Entry& e) { e.Assets.clear(); }, fmt::format("no build of this plugin for this platform ({})", PlatformKey())},
      {"untrusted host",
       [&](Entry& e) { e.Assets.begin()->second.URL = srv.URL("/acme/larkpost-plugins/p.tar.gz", "dl.example.test"); },
       "refusing to download from " + srv.URL("/acme/larkpost-plugins/p.tar.gz", "dl.example.test")},
      {"other repository",
       [&](Entry& e) { e.Assets.begin()->second.URL = srv.URL("/mallory/larkpost-plugins/p.tar.gz"); },
       "refusing to download from " + srv.URL("/mallory/larkpost-plugins/p.tar.gz")},
      {"404", [&](Entry& e) { e.Assets.begin()->second.URL = srv.URL("/acme/larkpost-plugins/gone.tar.gz"); },
       "download failed: HTTP 404"},
      {"digest", [](Entry& e) { e.Assets.begin()->second.SHA256[5] ^= 1; }, "checksum mismatch: the download is "},
      {"version", [](Entry& e) { e.Version = "0.9.0"; }, "the download is version 1.1.0, but the catalog lists 0.9.0"},
      {"permissions", [](Entry& e) { e.Permissions.Network = true; },
       "the download asks for different permissions than the catalog lists; not installing it"},
  };
  Entry next = Publish("p", "1.1.0");
  for (const auto& c : cases) {
    Entry e = next;
    c.change(e);
    auto r = client.Install(Context::Background(), e, plugins, installed);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().text().starts_with(c.err)) << c.what << ": " << r.error().text();
    // The script prints its own version, so its text tells which version is in place.
    EXPECT_EQ(ReadFile(installed + "/run").value_or(""), "#!/bin/sh\necho 1.0.0\n") << c.what;
    EXPECT_TRUE(Leftovers(plugins).empty()) << c.what;
  }
  Entry none = next;
  none.Assets.clear();
  // A missing build can be recognised by its error value as well as by its text.
  EXPECT_THAT(client.Install(Context::Background(), none, plugins, installed), FailsWith(ErrNoBuild));

  // An archive that breaks the rules is reported with the plugin's id.
  std::string bad = test::MakeArchive({{TarItem::kFile, "plugin.toml", kToml}, {TarItem::kSymlink, "my-plugin", "/bin/sh"}});
  // The entry is made from the bad archive itself, so the download is accepted and the failure
  // arises in unpacking, as the message shows.
  Entry e = test::EntryFor(srv, "p", bad, "2.0.0");
  srv.Set(std::string(ReleaseServer::kRepo) + "releases/download/v2.0.0/p.tar.gz", {200, bad});
  auto r = client.Install(Context::Background(), e, plugins, installed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unpack p: \"my-plugin\" is not a plain file");

  // An update target must be a plugin directory of this plugins directory.
  r = client.Install(Context::Background(), next, plugins, home.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), home.path() + " is not a plugin directory inside " + plugins);
}

TEST_F(Installer, DownloadSizeAndDigest) {
  test::TempDir dir;
  // The largest body still allowed; one more byte is refused further down.
  std::string exact(kMaxArchiveBytes, 'x');
  srv.Set("/acme/larkpost-plugins/big", {200, exact});
  std::string upper = test::Sha256Hex(exact);
  // An upper-case digest must match too, since the catalog accepts both letter cases. toupper
  // needs the cast, as a negative char value would be undefined behaviour.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto st = client.download(Context::Background(), srv.URL("/acme/larkpost-plugins/big"), upper, dir.Join("a"));
  EXPECT_OK(st);
  struct stat sb;
  ASSERT_EQ(::stat(dir.Join("a").c_str(), &sb), 0);
  // The archive is readable by its owner only.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  srv.Set("/acme/larkpost-plugins/big", {200, exact + "y"});
  // `upper` no longer matches the longer body either, yet the error names the size: the limit is
  // reported ahead of the digest.
  st = client.download(Context::Background(), srv.URL("/acme/larkpost-plugins/big"), upper, dir.Join("b"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the download is larger than a plugin should be");

  srv.Set("/acme/larkpost-plugins/small", {200, "abc"});
  // The digest of a different text, well formed but wrong. The message must quote the computed
  // value first and the expected one second.
  std::string want = test::Sha256Hex("abd");
  st = client.download(Context::Background(), srv.URL("/acme/larkpost-plugins/small"), want, dir.Join("c"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            fmt::format("checksum mismatch: the download is {}, the catalog says {}", test::Sha256Hex("abc"), want));

  // The digest is right this time. The call still fails because the previous one, although it
  // ended in a mismatch, left its file at "c"; a retry therefore needs a new path or a cleared
  // directory.
  st = client.download(Context::Background(), srv.URL("/acme/larkpost-plugins/small"), test::Sha256Hex("abc"), dir.Join("c"));
  ASSERT_FALSE(st) << "the destination is created exclusively";
}

TEST_F(Installer, DownloadRedirectsStayOnTrustedPaths) {
  std::string archive = test::PluginArchive("r");
  Entry e = test::EntryFor(srv, "r", archive);
  const std::string path = std::string(ReleaseServer::kRepo) + "releases/download/v1.0.0/r.tar.gz";
  // Leaving the repository path is allowed when the redirect goes to the usercontent.test host.
  srv.Set(path, {302, "", srv.URL("/signed/r", "objects.usercontent.test")});
  srv.Set("/signed/r", {200, archive});
  auto p = client.Install(Context::Background(), e, plugins, "");
  ASSERT_OK(p);
  // Clears the way for the fresh installs below, which would otherwise fail because the directory
  // exists, and for the final check that "r" is absent.
  ASSERT_OK(Remove(p->Dir, plugins));

  // Same host as the repository but another owner's path: the path rule applies to redirects as
  // well as to the first address.
  srv.Set(path, {302, "", srv.URL("/mallory/evil/r.tar.gz")});
  auto r = client.Install(Context::Background(), e, plugins, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("download: ")) << r.error().text();
  EXPECT_NE(r.error().text().find("refusing redirect outside the plugin repository"), std::string::npos) << r.error().text();

  srv.Set(path, {302, "", srv.URL("/x", "dl.example.test")});
  r = client.Install(Context::Background(), e, plugins, "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("refusing redirect to untrusted host dl.example.test"), std::string::npos);
  EXPECT_TRUE(Leftovers(plugins).empty());
  EXPECT_FALSE(FileExists(plugins + "/r"));
}

TEST_F(Installer, UpdatingALinkedCopyLeavesItsTargetAlone) {
  test::TempDir src;
  test::WriteTextFile(src.Join("dev/plugin.toml"), "id = \"dev\"\nname = \"Dev\"\nversion = \"0.0.1\"\napi = 1\ncommand = \"run\"\n");
  test::WriteTextFile(src.Join("dev/run"), "#!/bin/sh\n", 0755);
  // symlink does not create parent directories, so the plugins directory has to exist first.
  ASSERT_OK(EnsureDir(plugins, 0755));
  ASSERT_EQ(::symlink(src.Join("dev").c_str(), (plugins + "/dev").c_str()), 0);
  Entry e = Publish("dev");
  auto p = client.Install(Context::Background(), e, plugins, plugins + "/dev");
  ASSERT_OK(p);
  struct stat sb;
  // lstat looks at the entry itself. stat would follow a remaining link and report a directory
  // even if nothing had been replaced.
  ASSERT_EQ(::lstat((plugins + "/dev").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_TRUE(FileExists(src.Join("dev/run"))) << "the linked source is not deleted";
}

TEST(Swap, AFailedMoveKeepsTheInstalledCopy) {
  test::TempDir dir;
  test::WriteTextFile(dir.Join("p/plugin.toml"), "installed");
  // The source directory does not exist, so the move into place must fail. The installed copy has
  // to be at its old path afterwards, with no set-aside directory left over.
  auto st = swap(dir.Join(".install-1/plugin"), dir.Join("p"), dir.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("install: ")) << st.error().text();
  EXPECT_EQ(ReadFile(dir.Join("p/plugin.toml")).value_or(""), "installed");
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(Sweep, RemovesAbandonedStagingAndPutsBackACopySetAside) {
  test::TempDir dir;
  test::WriteTextFile(dir.Join(".install-123/download.tar.gz"), "partial");
  // A copy set aside during an update sits in `previous`, and `target` holds the directory name it
  // came from. Since no "tagger" exists, the sweep moves this one back and then removes its
  // holder.
  test::WriteTextFile(dir.Join(".install-old-77/previous/plugin.toml"), "old");
  test::WriteTextFile(dir.Join(".install-old-77/target"), "tagger");
  // This copy belongs to "kept", which exists again. Moving it back would overwrite the current
  // version, and deleting it would lose data, so it remains where it is.
  test::WriteTextFile(dir.Join(".install-old-78/previous/plugin.toml"), "other");
  test::WriteTextFile(dir.Join(".install-old-78/target"), "kept");
  test::WriteTextFile(dir.Join("kept/plugin.toml"), "current");
  // A dot name without the ".install-" prefix must be left alone.
  test::WriteTextFile(dir.Join(".hidden/x"), "not ours");
  sweepStaging(dir.path());
  EXPECT_EQ(ReadFile(dir.Join("tagger/plugin.toml")).value_or(""), "old");
  EXPECT_EQ(ReadFile(dir.Join("kept/plugin.toml")).value_or(""), "current");
  EXPECT_EQ(ReadFile(dir.Join(".install-old-78/previous/plugin.toml")).value_or(""), "other")
      << "a copy whose place is taken stays for the user";
  EXPECT_FALSE(FileExists(dir.Join(".install-123")));
  EXPECT_FALSE(FileExists(dir.Join(".install-old-77")));
  EXPECT_TRUE(FileExists(dir.Join(".hidden/x")));
}

TEST(Remove, OnlyChildrenOfThePluginsDirectory) {
  test::TempDir dir;
  const std::string root = dir.Join("plugins");
  test::WriteTextFile(root + "/a/plugin.toml", "x");
  test::WriteTextFile(root + "/a/deep/x", "x");
  test::WriteTextFile(root + "/.install-1/x", "x");
  // Both the link and the "/../elsewhere" path lead here, so this file shows whether a removal
  // ever reached outside the plugins directory.
  test::WriteTextFile(dir.Join("elsewhere/keep"), "x");
  ASSERT_EQ(::symlink(dir.Join("elsewhere").c_str(), (root + "/linked").c_str()), 0);
  // In turn: the root itself, something deeper than a direct child, a staging directory, and a
  // path that begins with the root but climbs out of it.
  for (std::string bad : {root, root + "/a/deep", root + "/.install-1", root + "/../elsewhere"}) {
    auto st = Remove(bad, root);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text(), bad + " is not a plugin directory inside " + root);
  }
  EXPECT_FALSE(Remove(root + "/missing", root));
  // Removing a linked plugin deletes the link and not the directory it points to.
  ASSERT_OK(Remove(root + "/linked", root));
  EXPECT_TRUE(FileExists(dir.Join("elsewhere/keep")));
  EXPECT_FALSE(FileExists(root + "/linked"));
  // A trailing slash does not stop the path from counting as a direct child.
  ASSERT_OK(Remove(root + "/a/", root));
  EXPECT_FALSE(FileExists(root + "/a"));
}

// Run in a child process by KilledInstall: installs from the server named
// in the environment until the parent kills it.
TEST(InstallChild, Run) {
  // The variable doubles as the switch: in an ordinary run it is unset and the test skips itself.
  const char* port = std::getenv("LP_TEST_INSTALL_PORT");
  if (!port) GTEST_SKIP() << "started by Installer.KilledMidInstallLeavesThePreviousVersion";
  http::Options o;
  o.ExtraCAFile = std::getenv("LP_TEST_INSTALL_CA");
  // Sends the name example.test to the local server, so the host rules and the certificate check
  // see the same name as in the parent.
  o.Resolve.push_back(fmt::format("example.test:{}:127.0.0.1", port));
  Client c;
  c.HTTP = http::Client(o);
  c.URL = fmt::format("https://example.test:{}{}", port, ReleaseServer::kCatalogPath);
  c.Domains = {"example.test", "usercontent.test"};
  Entry e;
  e.ID = "p";
  e.Name = "P";
  e.Version = "1.1.0";
  e.API = 1;
  e.Permissions.MessageMetadata = true;
  // This digest need not match, because the process is meant to die before the download is
  // complete.
  e.Assets[std::string(PlatformKey())] = {
      fmt::format("https://example.test:{}{}releases/download/v1.1.0/p.tar.gz", port, ReleaseServer::kRepo),
      std::string(64, 'a')};
  // The parent passes this variable together with the port; building a string from a null pointer
  // would be undefined behaviour.
  const std::string plugins = std::getenv("LP_TEST_INSTALL_DIR");
  (void)c.Install(Context::Background(), e, plugins, plugins + "/p");  // killed before it returns
}

TEST_F(Installer, KilledMidInstallLeavesThePreviousVersion) {
  Entry v1 = Publish("p");
  ASSERT_TRUE(client.Install(Context::Background(), v1, plugins, ""));
  Entry v2 = Publish("p", "1.1.0");
  // These bytes have to equal those Publish used for v2, since the last install checks them
  // against v2's digest.
  std::string archive = test::PluginArchive("p", "1.1.0");
  // This padded answer is for the child only. The plain archive is put back before the install
  // that has to succeed.
  srv.Set(std::string(ReleaseServer::kRepo) + "releases/download/v1.1.0/p.tar.gz", {200, archive + std::string(200000, '\0'), "", true});

  // Runs the same executable again, with a filter that selects just the child test.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe, "--gtest_filter=InstallChild.Run"};
  std::vector<std::string> env = {"LP_TEST_INSTALL_PORT=" + std::to_string(srv.Port()),
                                  "LP_TEST_INSTALL_CA=" + test::SharedTestCA().CAFile,
                                  "LP_TEST_INSTALL_DIR=" + plugins};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // The pointers refer to the strings in `args` and `env`, so neither vector may change from here
  // until the spawn. Both lists must end in a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so zero means success.
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  // Wait until the child is in the middle of its download.
  auto until = std::chrono::steady_clock::now() + 20s;
  bool downloading = false;
  while (!downloading && std::chrono::steady_clock::now() < until) {
    for (const auto& name : Leftovers(plugins)) {
      // The staged archive appears once the child has begun its download, which is the moment to
      // strike.
      downloading |= FileExists(plugins + "/" + name + "/download.tar.gz");
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it ensures it
  // has stopped before its files are examined, and leaves no zombie behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Asserted only after the child has been killed and reaped, so a failure here does not leave it
  // running.
  ASSERT_TRUE(downloading) << "the child never started its download";
  EXPECT_EQ(ReadFile(plugins + "/p/run").value_or(""), "#!/bin/sh\necho 1.0.0\n");

  // The next install clears what the killed one left.
  srv.Set(std::string(ReleaseServer::kRepo) + "releases/download/v1.1.0/p.tar.gz", {200, archive});
  auto p = client.Install(Context::Background(), v2, plugins, plugins + "/p");
  ASSERT_OK(p);
  EXPECT_EQ(ReadFile(plugins + "/p/run").value_or(""), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_TRUE(Leftovers(plugins).empty());
}

}  // namespace
}  // namespace lp::plugincatalog
