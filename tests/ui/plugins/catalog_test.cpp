// The catalog browser: its rows, texts, background work and results.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "model_support.h"
#include "plugincatalog/catalog_support.h"
#include "../../plugin/plugin_fixture.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_catalog.h"

namespace lp::ui::test {
namespace {

using lp::test::ReleaseServer;

void WritePlugin(const std::string& dir, const std::string& id, const std::string& version) {
  lp::test::WritePlugin(dir, id, lp::test::ManifestText(id, "version = \"" + version + "\""), "#!/bin/sh\n");
}

std::shared_ptr<plugin::Manager> Registry(const std::string& dir) {
  auto [mgr, st] = plugin::Discover(dir);
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(mgr->Errors().empty()) << (mgr->Errors().empty() ? "" : mgr->Errors()[0].Text());
  return mgr;
}

plugincatalog::Entry Entry(const std::string& id, const std::string& version, bool available = true) {
  plugincatalog::Entry e;
  e.ID = id;
  e.Name = "Plugin " + id;
  e.Version = version;
  e.API = 1;
  if (available) e.Assets[std::string(plugincatalog::PlatformKey())] = {"https://example.test/x.tar.gz", std::string(64, 'a')};
  return e;
}

TEST(CatalogRows, InstalledUpdateOfferedAndAvailability) {
  lp::test::TempDir home;
  const std::string dir = home.Join("plugins");
  WritePlugin(dir, "old", "1.0.0");
  WritePlugin(dir, "same", "2.0.0");
  WritePlugin(dir, "odd", "dev");
  auto reg = Registry(dir);
  const std::vector<plugincatalog::Entry> entries = {Entry("old", "1.2.0"), Entry("same", "2.0.0"),
                                                     Entry("odd", "3.0.0"), Entry("nobuild", "1.0.0", false),
                                                     Entry("old2", "1.2.0"), Entry("old", "1.3.0", false)};
  auto rows = catalogRows(entries, reg.get());
  ASSERT_EQ(rows.size(), entries.size());
  struct Want {
    bool installed, update;
    const char* ver;
  } want[] = {{true, true, "1.0.0"}, {true, false, "2.0.0"},  {true, false, "dev"},
              {false, false, ""},    {false, false, ""},      {true, false, "1.0.0"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].installed, want[i].installed) << i;
    EXPECT_EQ(rows[i].updateOffered, want[i].update) << i << ": newer, both MAJOR.MINOR.PATCH, with a build";
    EXPECT_EQ(rows[i].installedVer, want[i].ver) << i;
  }
  EXPECT_EQ(rows[0].installedDir, reg->PluginByID("old")->Dir);
  EXPECT_FALSE(catalogRows(entries, nullptr)[0].installed) << "no registry: nothing is installed";
}

TEST(CatalogTexts, ConfirmationTitles) {
  auto e = Entry("p", "1.2.0");
  e.Name = "Tag\nger";
  EXPECT_EQ(catalogConfirmTitle(catalogInstall, e), "Install Tag ger 1.2.0?");
  EXPECT_EQ(catalogConfirmTitle(catalogUpdate, e), "Update Tag ger to 1.2.0?");
  EXPECT_EQ(catalogConfirmTitle(catalogRemove, e), "Remove Tag ger?");
}

TEST(CatalogLoaded, KeepsEntriesOnFailureAndClampsTheCursor) {
  Fixture f({}, false);
  auto& c = f.m.catalog;
  c.loading = true;
  c.cursor = 5;
  f.m.Update(CatalogLoadedMsg{{Entry("a", "1.0.0"), Entry("b", "1.0.0")}, std::nullopt});
  EXPECT_FALSE(c.loading);
  EXPECT_TRUE(c.loaded);
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.cursor, 1);
  c.loading = true;
  f.m.Update(CatalogLoadedMsg{{}, Error("fetch catalog: status 503\nretry")});
  EXPECT_FALSE(c.loading);
  EXPECT_EQ(c.err, "fetch catalog: status 503 retry");
  EXPECT_EQ(c.entries.size(), 2u) << "a failed refresh keeps the rows";
  c.cursor = -3;
  f.m.Update(CatalogLoadedMsg{{}, std::nullopt});
  EXPECT_EQ(c.cursor, 0);
  EXPECT_TRUE(c.entries.empty());
}

// The background work against a loopback release server.
struct CatalogServer : ::testing::Test {
  ReleaseServer srv;
  plugincatalog::Client client = srv.Client();
  lp::test::TempDir home;
  std::string plugins = home.Join("plugins");
  plugincatalog::Entry Publish(const std::string& id, const std::string& version) {
    std::string archive = lp::test::PluginArchive(id, version);
    auto e = lp::test::EntryFor(srv, id, archive, version);
    srv.Set(fmt::format("{}releases/download/v{}/{}.tar.gz", ReleaseServer::kRepo, version, id), ReleaseServer::Route{200, archive, "", false});
    return e;
  }
  template <class T>
  T Answer(const tui::Cmd& c) {
    auto msgs = Fixture::Run(c);
    EXPECT_EQ(msgs.size(), 1u);
    const T* r = msgs.empty() ? nullptr : msgs[0].as<T>();
    EXPECT_TRUE(r);
    return r ? *r : T{};
  }
};

TEST_F(CatalogServer, FetchAnswersTheEntriesOrTheError) {
  auto e = Publish("tagger", "1.0.0");
  srv.Set(ReleaseServer::kCatalogPath,
          ReleaseServer::Route{200, fmt::format(R"({{"schema": 1, "plugins": [{{"id": "tagger", "name": "Tagger", "version": "1.0.0",
              "api": 1, "assets": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}}]}})",
                            plugincatalog::PlatformKey(), e.Assets.begin()->second.URL, e.Assets.begin()->second.SHA256), "", false});
  auto ok = Answer<CatalogLoadedMsg>(fetchCatalogCmd(client));
  EXPECT_FALSE(ok.Err) << ok.Err->text();
  ASSERT_EQ(ok.Entries.size(), 1u);
  EXPECT_EQ(ok.Entries[0].Name, "Tagger");

  srv.Set(ReleaseServer::kCatalogPath, ReleaseServer::Route{503, "down", "", false});
  auto bad = Answer<CatalogLoadedMsg>(fetchCatalogCmd(client));
  EXPECT_TRUE(bad.Err);
  EXPECT_TRUE(bad.Entries.empty());
}

TEST_F(CatalogServer, InstallUpdateAndRemoveThroughTheCheckedInstaller) {
  auto v1 = Publish("tagger", "1.0.0");
  auto installed = Answer<CatalogChangedMsg>(catalogChangeCmd(v1, catalogInstall, "", plugins, client));
  EXPECT_FALSE(installed.Err) << installed.Err->text();
  EXPECT_EQ(installed.ID, "tagger");
  EXPECT_EQ(installed.Name, "Plugin tagger");
  EXPECT_EQ(installed.Action, "install");
  auto reg = Registry(plugins);
  ASSERT_TRUE(reg->PluginByID("tagger"));
  EXPECT_EQ(reg->PluginByID("tagger")->Manifest.Version, "1.0.0");
  const std::string dir = reg->PluginByID("tagger")->Dir;

  auto v2 = Publish("tagger", "1.1.0");
  auto updated = Answer<CatalogChangedMsg>(catalogChangeCmd(v2, catalogUpdate, dir, plugins, client));
  EXPECT_FALSE(updated.Err) << updated.Err->text();
  EXPECT_EQ(updated.Action, "update");
  EXPECT_EQ(Registry(plugins)->PluginByID("tagger")->Manifest.Version, "1.1.0");

  // A build whose digest does not match is refused and the copy stays.
  auto forged = Publish("tagger", "1.2.0");
  forged.Assets.begin()->second.SHA256 = std::string(64, 'b');
  auto refused = Answer<CatalogChangedMsg>(catalogChangeCmd(forged, catalogUpdate, dir, plugins, client));
  EXPECT_TRUE(refused.Err);
  EXPECT_EQ(Registry(plugins)->PluginByID("tagger")->Manifest.Version, "1.1.0");

  auto removed = Answer<CatalogChangedMsg>(catalogChangeCmd(v2, catalogRemove, dir, plugins, client));
  EXPECT_FALSE(removed.Err) << removed.Err->text();
  EXPECT_EQ(removed.Action, "remove");
  EXPECT_FALSE(Registry(plugins)->PluginByID("tagger"));
}

TEST_F(CatalogServer, RemovingWhatIsNotInstalledOrOutsideThePluginsDirectoryFails) {
  ::mkdir(plugins.c_str(), 0755);
  auto unknown = Answer<CatalogChangedMsg>(catalogChangeCmd(Entry("x", "1.0.0"), catalogRemove, "", plugins, client));
  EXPECT_TRUE(unknown.Err) << "the registry does not know it: an empty directory reaches the remover";
  const std::string outside = home.Join("elsewhere");
  ::mkdir(outside.c_str(), 0755);
  auto escaped = Answer<CatalogChangedMsg>(catalogChangeCmd(Entry("x", "1.0.0"), catalogRemove, outside, plugins, client));
  EXPECT_TRUE(escaped.Err);
  EXPECT_TRUE(IsDir(outside));
}

}  // namespace
}  // namespace lp::ui::test
