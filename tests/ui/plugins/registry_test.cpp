// The registry inside the client: what a reload keeps and what it ends.
#include <gtest/gtest.h>

#include "plugin_screen.h"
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

}  // namespace
}  // namespace lp::ui::test
