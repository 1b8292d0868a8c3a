// The registry inside the client: what a reload keeps and what it ends.
#include <gtest/gtest.h>

#include <algorithm>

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


// What a plugin had when it first appeared is recorded in the store; a
// manifest that later asks for more (the plugin cannot edit its own, but
// anyone else may) gains nothing until the user accepts it in the list.
TEST(PluginRegistry, AManifestThatAsksForMoreRunsOnlyAfterTheUserAccepts) {
  PluginScreen s;
  s.addPlugin("tagger", kMetaPerm, "reply({\"message\": \"pong\"})");
  auto grants = loadPluginGrants(*s.store);
  ASSERT_EQ(grants.count("tagger"), 1u);
  EXPECT_EQ(grants.at("tagger").Keys(), (std::vector<std::string>{"message_metadata", "annotations"}));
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
  EXPECT_TRUE(loadPluginGrants(*s.store).at("tagger").Network);
  s.reload();  // the acceptance lasts
  EXPECT_OK(s.m.plugins->manager->Ping(s.m.plugins->ctx, "tagger"));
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
