// The registry inside the client: what a reload keeps and what it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "plugin_screen.h"
#include "plugin/protocol.h"
#include "ui/plugins/plugin_grants.h"
#include "ui/reader/pgp_reader.h"
#include "support/status.h"
#include "tui/style/text.h"
#include "ui/plugins/plugin_settings_source.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_state.h"

namespace lp::ui::test {
namespace {

constexpr const char* kMetaPerm = "[permissions]\nmessage_metadata = true\nannotations = true";

TEST(PluginRegistry, AReloadCancelsTheOldCallsAndKeepsOnlyTheCaches) {
  PluginScreen s;
  s.addPlugin("tagger", kMetaPerm, "reply({})");
  Context oldCtx = s.m.plugins->ctx;
  auto& pl = *s.m.plugins;
  pl.running = "tagger";
  pl.last = "tagger";
  pl.result = PluginResult{};
  pl.listCursor = 2;
  pl.resultOrigin = Overlay::kSettings;
  pl.annotations[7] = {db::PluginAnnotation{"tagger", 7, "category", "bills", std::nullopt, {}}};
  pl.overrides[7]["category"] = db::ClassificationOverride{7, "category", "work", {}};
  pl.counts["tagger"] = 4;
  pl.countsLoaded = true;

  s.reload();

  EXPECT_TRUE(oldCtx.Cancelled());
  EXPECT_FALSE(s.m.plugins->ctx.Cancelled());
  EXPECT_EQ(s.m.plugins->running, "");
  EXPECT_EQ(s.m.plugins->last, "");
  EXPECT_FALSE(s.m.plugins->result.has_value());
  EXPECT_EQ(s.m.plugins->listCursor, 0);
  EXPECT_EQ(s.m.plugins->resultOrigin, Overlay::kNone);
  EXPECT_EQ(s.m.plugins->annotations.size(), 1u);
  EXPECT_EQ(s.m.plugins->overrides.size(), 1u);
  EXPECT_EQ(s.m.plugins->counts.at("tagger"), 4);
  EXPECT_TRUE(s.m.plugins->countsLoaded);
}

TEST(PluginRegistry, TheRegistryReadsTheConfigurationsSettingsThroughAFreshSource) {
  PluginScreen s;
  s.m.cfg.SetPluginSetting("tagger", "mode", std::string("strict"));
  s.addPlugin("tagger", kMetaPerm, "reply({})");
  auto first = s.m.plugins->settingsSrc;
  ASSERT_TRUE(first);
  EXPECT_EQ(s.m.plugins->manager->Settings, first);
  auto stored = first->StoredSettings("tagger");
  ASSERT_EQ(stored.count("mode"), 1u);
  EXPECT_EQ(std::get<std::string>(stored.at("mode")), "strict");
  EXPECT_TRUE(first->StoredSettings("other").empty());

  s.reload();
  EXPECT_NE(s.m.plugins->settingsSrc, first);
}

TEST(PluginRegistry, PluginsAreVisibleForAPluginAFailedDirectoryOrADirectoryError) {
  {
    PluginScreen s;
    s.reload();  // missing directory: an empty registry, no error
    EXPECT_FALSE(pluginsVisible(s.m));
  }
  {
    PluginScreen s;
    s.addPlugin("tagger", kMetaPerm, "reply({})");
    EXPECT_TRUE(pluginsVisible(s.m));
  }
  {
    PluginScreen s;
    lp::test::WriteTextFile(s.pluginsDir + "/broken/plugin.toml", "id = \"Bad Id\"\n");
    s.reload();
    ASSERT_EQ(s.m.plugins->manager->Errors().size(), 1u);
    EXPECT_TRUE(pluginsVisible(s.m));
  }
  {
    PluginScreen s;
    SetPlugins(s.m, nullptr, "", Error("no configuration directory"));
    EXPECT_TRUE(pluginsVisible(s.m));
  }
}

TEST(PluginRegistry, ClosingCancelsTheContextOfRunningCalls) {
  PluginScreen s;
  s.addPlugin("tagger", kMetaPerm, "reply({})");
  Context ctx = s.m.plugins->ctx;
  closePlugins(s.m);
  EXPECT_TRUE(ctx.Cancelled());
}


// A manifest that later asks for more (the plugin cannot edit its own, but
// anyone else may) gains nothing until the user accepts it in the list.
TEST(PluginRegistry, AManifestThatAsksForMoreRunsOnlyAfterTheUserAccepts) {
  PluginScreen s;
  s.addPlugin("tagger", kMetaPerm, "reply({\"message\": \"pong\"})");
  auto grants = loadPluginGrants(*s.store);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].Accepted.Keys(), (std::vector<std::string>{"message_metadata", "annotations"}));
  EXPECT_OK(s.m.plugins->manager->Ping(s.m.plugins->ctx, "tagger"));

  lp::test::WriteTextFile(s.pluginsDir + "/tagger/plugin.toml",
                          lp::test::ManifestText("tagger", std::string(kMetaPerm) + "\nnetwork = true\nmessage_body = true"));
  s.reload();
  auto ping = s.m.plugins->manager->Ping(s.m.plugins->ctx, "tagger");
  ASSERT_FALSE(ping);
  EXPECT_TRUE(ping.error().Is(plugin::ErrNotAccepted));
  EXPECT_EQ(ping.error().text(), "plugin \"tagger\" asks for permissions you have not accepted (body, network); "
                                 "review them in the plugin list");
  s.m.overlay = Overlay::kPlugins;
  auto text = [&] {
    std::string all;
    for (const auto& l : pluginListLines(s.m, 200).first) all += tui::Strip(l) + "\n";
    return all;
  };
  EXPECT_NE(text().find("Not run: it now asks for more than you accepted (body, network). Press g to accept."),
            std::string::npos)
      << text();
  auto hints = pluginListHintPairs(s.m);
  EXPECT_NE(std::find(hints.begin(), hints.end(), "accept permissions"), hints.end());

  s.key("g");
  EXPECT_OK(s.m.plugins->manager->Ping(s.m.plugins->ctx, "tagger"));
  EXPECT_EQ(text().find("Not run"), std::string::npos);
  ASSERT_EQ(loadPluginGrants(*s.store).size(), 1u);
  EXPECT_TRUE(loadPluginGrants(*s.store)[0].Accepted.Network);
  s.reload();  // the acceptance lasts
  EXPECT_OK(s.m.plugins->manager->Ping(s.m.plugins->ctx, "tagger"));
}

std::string listText(PluginScreen& s) {
  s.m.overlay = Overlay::kPlugins;
  std::string all;
  for (const auto& l : pluginListLines(s.m, 200).first) all += tui::Strip(l) + "\n";
  return all;
}

bool accepted(PluginScreen& s, const std::string& id) {
  auto ping = s.m.plugins->manager->Ping(s.m.plugins->ctx, id);
  EXPECT_TRUE(ping || ping.error().Is(plugin::ErrNotAccepted)) << ping.error().text();
  return ping.has_value();
}

constexpr const char* kPong = "reply({\"message\": \"pong\"})";
constexpr const char* kPGPNetwork = "[permissions]\nmessage_raw = true\nmessage_compose = true\nnetwork = true";

// A plugin dropped into the folder runs on message metadata at once, and
// with anything more only once the user accepted it: a start does not
// record it as accepted, nor does the reader take it for PGP.
TEST(PluginRegistry, ADroppedInPluginRunsOnlyOnMetadataUntilTheUserAccepts) {
  PluginScreen s;
  s.dropPlugin("meta", "[permissions]\nmessage_metadata = true", kPong);
  s.dropPlugin("gpg", kPGPNetwork, kPong);
  for (int start = 0; start < 2; ++start) {
    EXPECT_TRUE(accepted(s, "meta"));
    EXPECT_FALSE(accepted(s, "gpg"));
    EXPECT_EQ(pgpReaderPlugin(s.m), "");
    EXPECT_EQ(pgpComposePlugin(s.m), "");
    EXPECT_TRUE(loadPluginGrants(*s.store).empty());
    s.reload();
  }
  EXPECT_NE(listText(s).find("Not run until you accept what it asks for (network, raw message, compose). "
                             "Press g to accept."),
            std::string::npos)
      << listText(s);
  s.m.plugins->listCursor = 0;  // gpg, in name order
  s.key("g");
  EXPECT_TRUE(accepted(s, "gpg"));
  EXPECT_EQ(pgpReaderPlugin(s.m), "gpg");
  EXPECT_EQ(listText(s).find("Not run"), std::string::npos);
  s.reload();
  EXPECT_TRUE(accepted(s, "gpg"));
}

// An acceptance is of one plugin in one folder: the folder's plugin under
// another id, one made anew in the same place, or a plugin reusing the id
// in another folder after the first was removed inherits none of it; and
// the records of plugins that are gone are dropped.
TEST(PluginRegistry, AnAcceptanceDoesNotPassToAnotherPlugin) {
  const std::string tagger = std::string(kMetaPerm) + "\nnetwork = true";
  {
    // The same folder, its id changed and more asked for.
    PluginScreen s;
    s.addPlugin("tagger", tagger, kPong);
    EXPECT_TRUE(accepted(s, "tagger"));
    lp::test::WriteTextFile(s.pluginsDir + "/tagger/plugin.toml",
                            lp::test::ManifestText("tagger2", tagger + "\nmessage_raw = true"));
    s.reload();
    EXPECT_FALSE(accepted(s, "tagger2"));
    EXPECT_TRUE(loadPluginGrants(*s.store).empty());
    // Nor does the old id get back what it had.
    lp::test::WriteTextFile(s.pluginsDir + "/tagger/plugin.toml", lp::test::ManifestText("tagger", tagger));
    s.reload();
    EXPECT_FALSE(accepted(s, "tagger"));
  }
  {
    // Removed, then the id reused in another folder and in the same one.
    PluginScreen s;
    s.addPlugin("tagger", tagger, kPong);
    ASSERT_OK(s.store->SetSetting(kPGPPluginSetting, "tagger"));
    std::filesystem::remove_all(s.pluginsDir + "/tagger");
    s.reload();
    EXPECT_TRUE(loadPluginGrants(*s.store).empty());
    EXPECT_EQ(loadPGPChoice(*s.store), "");
    s.dropPlugin("other", tagger, kPong);
    lp::test::WriteTextFile(s.pluginsDir + "/other/plugin.toml", lp::test::ManifestText("tagger", tagger));
    s.reload();
    EXPECT_FALSE(accepted(s, "tagger"));
    std::filesystem::remove_all(s.pluginsDir + "/other");
    s.dropPlugin("tagger", tagger, kPong);
    EXPECT_FALSE(accepted(s, "tagger"));
  }
  {
    // The folder made anew while the client was not looking.
    PluginScreen s;
    s.addPlugin("tagger", tagger, kPong);
    std::filesystem::rename(s.pluginsDir + "/tagger", s.dir.Join("old-tagger"));
    s.dropPlugin("tagger", tagger, kPong);
    EXPECT_FALSE(accepted(s, "tagger"));
    EXPECT_TRUE(loadPluginGrants(*s.store).empty());
  }
}

// An older client's record (plugin id -> permissions, no folder) holds for
// a plugin of that id that asks for no more than it held; the rest go, and
// the record is written anew bound to the folders.
TEST(PluginRegistry, AnOlderRecordHoldsOnlyForPluginsThatAskForNoMore) {
  PluginScreen s;
  ASSERT_OK(s.store->SetSetting(kPluginGrantsSetting,
                                R"({"same": ["message_metadata", "annotations", "network"],
                                    "fewer": ["message_metadata", "network", "message_raw"],
                                    "grown": ["message_metadata"],
                                    "gone": ["network"]})"));
  for (const auto& [id, perms] : std::vector<std::pair<std::string, std::string>>{
           {"same", std::string(kMetaPerm) + "\nnetwork = true"},
           {"fewer", "[permissions]\nnetwork = true"},
           {"grown", "[permissions]\nnetwork = true"}}) {
    lp::test::WritePlugin(s.pluginsDir, id, lp::test::ManifestText(id, perms), lp::test::PyScript(kPong));
  }
  s.reload();
  EXPECT_TRUE(accepted(s, "same"));
  EXPECT_TRUE(accepted(s, "fewer"));
  EXPECT_FALSE(accepted(s, "grown"));
  bool legacy = true;
  auto grants = loadPluginGrants(*s.store, &legacy);
  EXPECT_FALSE(legacy);
  std::vector<std::string> ids;
  for (const auto& g : grants) {
    ids.push_back(g.ID);
    EXPECT_EQ(g.Dir, s.m.plugins->manager->PluginByID(g.ID)->Dir);
    EXPECT_FALSE(g.Folder.empty());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"fewer", "same"}));
  s.reload();
  EXPECT_TRUE(accepted(s, "same"));
  EXPECT_FALSE(accepted(s, "grown"));
}

// Without a store nothing can be accepted: every plugin is held to
// message metadata.
TEST(PluginRegistry, WithoutAStoreAPluginIsHeldToMetadata) {
  PluginScreen s;
  s.addPlugin("tagger", std::string(kMetaPerm) + "\nnetwork = true", kPong);
  s.dropPlugin("meta", "[permissions]\nmessage_metadata = true", kPong);
  auto store = s.m.db;
  s.m.db = nullptr;
  s.reload();
  EXPECT_FALSE(accepted(s, "tagger"));
  EXPECT_TRUE(accepted(s, "meta"));
  s.m.plugins->listCursor = 1;
  s.key("g");
  EXPECT_FALSE(accepted(s, "tagger"));
  s.m.db = store;
}

// With two plugins able to do PGP, the list offers the choice; the choice
// is kept in the store and names the plugin in the list.
TEST(PluginRegistry, TheChosenPGPPluginIsKept) {
  PluginScreen s;
  s.addPlugin("agpg", "[permissions]\nmessage_raw = true", "reply({})");
  s.addPlugin("bgpg", "[permissions]\nmessage_raw = true\nmessage_compose = true", "reply({})");
  EXPECT_EQ(pgpReaderPlugin(s.m), "");
  s.m.overlay = Overlay::kPlugins;
  s.m.plugins->listCursor = 1;
  auto hints = pluginListHintPairs(s.m);
  EXPECT_NE(std::find(hints.begin(), hints.end(), "use for PGP"), hints.end());
  s.key("p");
  s.reload();
  EXPECT_EQ(pgpReaderPlugin(s.m), "bgpg");
  EXPECT_EQ(pgpComposePlugin(s.m), "bgpg");
  std::string all;
  for (const auto& l : pluginListLines(s.m, 200).first) all += tui::Strip(l) + "\n";
  EXPECT_NE(all.find("Does PGP for your mail"), std::string::npos) << all;
  EXPECT_NE(all.find("Could do PGP for your mail: press p to choose it"), std::string::npos) << all;
  // Each by its folder and id, as PGP verdicts name them.
  EXPECT_NE(all.find("Test bgpg\n    Folder \"bgpg\", id bgpg\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace lp::ui::test
