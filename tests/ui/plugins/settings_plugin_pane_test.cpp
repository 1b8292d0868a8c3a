// The Settings screen's PLUGINS pane, driven through the Settings overlay's
// own routing (Update) and read from View.
#include <gtest/gtest.h>

#include "fake_secrets.h"
#include "model_support.h"
#include "plugin_screen.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/model/config_save.h"
#include "ui/plugins/plugin_settings.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/settings_plugin_pane.h"
#include "ui/settings/settings_install.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

// The value typed for this setting ends up in the secret store under "one:token", the plugin ID
// and the key.
constexpr const char* kWithSecret = R"([[settings]]
key = "token"
label = "Token"
type = "secret"
)";

// A plugin screen with the configuration saver replaced by one that records each saved
// configuration in memory. The replaced saver is shared beyond this object, so the destructor has
// to put the old one back.
struct Pane {
  // Takes the current saver during member initialisation, before the constructor body overwrites
  // it.
  std::function<Status(config::Config&)> saver = configSaver();
  std::vector<config::Config> saved;
  SecretsGuard secrets;
  PluginScreen s;
  explicit Pane(int w = 100, int h = 30) : s(0, w, h) {
    ui::testing::wireClient(s.m);
    // The function holds a pointer to this object, so it must not stay installed after the object
    // is gone.
    configSaver() = [this](config::Config& c) -> Status {
      saved.push_back(c);
      return Ok();
    };
  }
  ~Pane() { configSaver() = saver; }
  void key(const std::string& name) { s.drain(s.m.Update(tui::KeyFromName(name)), 2); }
  // Opens the Settings screen and walks the section list to PLUGINS.
  void toPlugins(bool focusBody = true) {
    s.drain(openSettings(s.m, false));
    while (s.m.settings->activeSection != SettingsSection::kPlugins) key("down");
    // Without this step the focus stays on the section list, where up and down change sections
    // instead of moving through plugins.
    if (focusBody) key("right");
  }
  // The pane as the Settings screen draws it for this screen size.
  std::string view() {
    auto [w, h] = settingsPluginPaneSize(s.m);
    // The chrome is built from the screen width, capped at 96: a screen of 100 columns gives 100 -
    // 4 = 96.
    const ManagerChrome ch = newManagerChrome(std::min(s.m.width - 4, 96), false, s.m.styles.Theme);
    return Plain(renderSettingsPluginPane(s.m, ch, w, h));
  }
};

TEST(SettingsPluginPane, PreparedOncePerOpening) {
  Pane p;
  p.s.addPlugin("one", kWithSecret, "reply()");
  // One plugin can't have a cursor at 3, so finding 0 after the opening shows that the pane was
  // prepared.
  p.s.m.plugins->listCursor = 3;
  p.toPlugins(false);
  EXPECT_TRUE(p.s.m.settings->pluginDataLoaded);
  EXPECT_EQ(p.s.m.plugins->listCursor, 0);

  // The value 2 is again outside the one-entry list, so any new preparation would be noticed.
  p.s.m.plugins->listCursor = 2;  // stays through switching away and back
  p.key("down");
  p.key("up");
  EXPECT_EQ(p.s.m.settings->activeSection, SettingsSection::kPlugins);
  EXPECT_EQ(p.s.m.plugins->listCursor, 2);

  p.key("esc");  // leave; the next opening prepares again
  EXPECT_EQ(p.s.m.overlay, Overlay::kNone);
  p.toPlugins(false);
  EXPECT_EQ(p.s.m.plugins->listCursor, 0);
}

TEST(SettingsPluginPane, ShowsTheListAndEscReturnsStepByStep) {
  Pane p;
  p.s.addPlugin("one", kWithSecret, "reply()");
  p.toPlugins();
  EXPECT_EQ(p.s.m.settings->focusedPane, 1);
  std::string v = p.view();
  EXPECT_NE(v.find("Plugins"), std::string::npos) << v;
  EXPECT_NE(v.find("Test one"), std::string::npos) << v;
  EXPECT_NE(v.find("esc sections"), std::string::npos) << v;

  // The plugin's settings open inside the pane. The overlay stays the Settings screen, and origin
  // records that it was opened from there.
  p.key("s");
  ASSERT_TRUE(p.s.m.settings->pluginEditing);
  EXPECT_EQ(p.s.m.overlay, Overlay::kSettings);
  EXPECT_EQ(p.s.m.plugins->settings.origin, Overlay::kSettings);
  v = p.view();
  EXPECT_NE(v.find("Test one  (one)"), std::string::npos) << v;
  EXPECT_NE(v.find("not set"), std::string::npos) << v;

  // Esc goes back one level at a time: from the plugin's settings to the list, then from the list
  // to the sections, with the Settings screen still open.
  p.key("esc");
  EXPECT_FALSE(p.s.m.settings->pluginEditing);
  EXPECT_EQ(p.s.m.settings->focusedPane, 1);
  p.key("esc");
  EXPECT_EQ(p.s.m.settings->focusedPane, 0);
  EXPECT_EQ(p.s.m.overlay, Overlay::kSettings);
  p.key("right");  // coming back shows the same view
  EXPECT_EQ(p.s.m.settings->focusedPane, 1);
}

TEST(SettingsPluginPane, WhileASecretIsTypedEveryKeyBelongsToTheInput) {
  Pane p;
  p.s.addPlugin("one", kWithSecret, "reply()");
  p.toPlugins();
  p.key("s");
  p.key("enter");
  ASSERT_TRUE(p.s.m.plugins->settings.editing);
  // Outside the input, tab changes the pane and ctrl+s saves and closes. While the secret is typed
  // they must do neither, nor end the editing.
  for (const char* k : {"tab", "ctrl+s", "shift+tab", "left"}) {
    p.key(k);
    EXPECT_EQ(p.s.m.settings->focusedPane, 1) << k;
    EXPECT_EQ(p.s.m.overlay, Overlay::kSettings) << k;
    EXPECT_TRUE(p.s.m.plugins->settings.editing) << k;
  }
  // The ctrl+s in the loop must not have reached the configuration saver.
  EXPECT_TRUE(p.saved.empty());
  // The whole text arrives as a single key event; enter then stores it and ends the editing.
  p.s.drain(p.s.m.Update(tui::RunesKey("value-123")));
  p.key("enter");
  EXPECT_FALSE(p.s.m.plugins->settings.editing);
  EXPECT_EQ(p.secrets.store->values.at("one:token"), "value-123");
  // The stored value must not appear in the pane, even after editing has ended.
  EXPECT_EQ(p.view().find("value-123"), std::string::npos);

  // Outside the input ctrl+s saves and leaves the Settings screen; tab
  // goes back to the section list.
  p.key("tab");
  EXPECT_EQ(p.s.m.settings->focusedPane, 0);
  p.key("right");
  p.key("ctrl+s");
  EXPECT_EQ(p.s.m.overlay, Overlay::kNone);
  EXPECT_EQ(p.saved.size(), 1u);
}

TEST(SettingsPluginPane, AtTheEndsUpAndDownScrollTheBody) {
  // The low screen and three plugins make the content longer than its body, which the assertion on
  // maxScroll confirms.
  Pane p(100, 22);
  for (const char* id : {"a1", "b2", "c3"}) p.s.addPlugin(id, "[permissions]\nmessage_metadata = true\nnetwork = true", "reply()");
  p.toPlugins();
  auto [w, h] = settingsPluginPaneSize(p.s.m);
  const ManagerChrome ch = newManagerChrome(std::min(p.s.m.width - 4, 96), false, p.s.m.styles.Theme);
  const auto content = settingsPluginContent(p.s.m, ch, w);
  const int body = settingsPluginBodyHeight(w, h, content.hints, ch);
  // The furthest scroll is the number of content lines less the visible rows. The pane's own
  // sizing functions are used, so the test follows layout changes.
  const int maxScroll = static_cast<int>(content.lines.size()) - body;
  ASSERT_GT(maxScroll, 0) << "the content must be longer than the body";

  for (int i = 0; i < 2; ++i) p.key("down");
  EXPECT_EQ(p.s.m.plugins->listCursor, 2);
  // Moving the cursor may already have scrolled the body, so counting starts from the present
  // position.
  const int atLast = p.s.m.plugins->scroll;
  // With the cursor on the last plugin each press scrolls one line. Were atLast 2 and maxScroll 5,
  // three presses would give 3, 4 and 5.
  for (int i = 1; atLast + i <= maxScroll; ++i) {
    p.key("down");
    EXPECT_EQ(p.s.m.plugins->scroll, atLast + i);
  }
  // One press beyond the end changes neither the scroll nor the cursor.
  p.key("down");
  EXPECT_EQ(p.s.m.plugins->scroll, maxScroll);
  EXPECT_EQ(p.s.m.plugins->listCursor, 2);

  // Going up moves the cursor to the first plugin before the remaining scroll is taken back line
  // by line.
  for (int i = 0; i < 2; ++i) p.key("up");
  EXPECT_EQ(p.s.m.plugins->listCursor, 0);
  while (p.s.m.plugins->scroll > 0) {
    const int before = p.s.m.plugins->scroll;
    p.key("up");
    // This has to be a fatal check: if a press did not scroll, the loop would never end.
    ASSERT_EQ(p.s.m.plugins->scroll, before - 1);
  }
  p.key("up");
  EXPECT_EQ(p.s.m.plugins->scroll, 0);
  EXPECT_EQ(p.s.m.plugins->listCursor, 0);
}

TEST(SettingsPluginPane, NoPluginsNothingMoves) {
  Pane p;
  // Loads the plugins with none added, so the pane has an empty list to deal with.
  p.s.reload();
  p.toPlugins();
  const std::string before = p.view();
  p.key("down");
  p.key("up");
  EXPECT_EQ(p.s.m.plugins->listCursor, 0);
  EXPECT_EQ(p.s.m.plugins->scroll, 0);
  EXPECT_EQ(p.view(), before);
}

TEST(SettingsPluginPaneHints, PackedIntoRowsOfThePaneWidth) {
  const ManagerChrome ch = newManagerChrome(60, false, larkkit::Theme{});
  const std::vector<std::string> hints{"↑↓", "select", "enter", "report", "s", "settings", "esc", "sections"};
  struct Case {
    int width;
    int rows;
  };
  // "↑↓ select" 9, "enter report" 12, "s settings" 10, "esc sections" 12:
  // one row needs 2 + 9 + 3 + 12 + 3 + 10 + 3 + 12 = 54 cells.
  for (const Case& c : {Case{54, 1}, Case{53, 2}, Case{30, 2}, Case{26, 3}, Case{20, 4}}) {
    const std::string block = renderSettingsPluginHints(c.width, hints, ch);
    // Two pairs and the margin take 2 + 9 + 3 + 12 = 26 cells, and the other two take 27. Width 30
    // therefore needs two rows, 26 needs three, and 20 puts each pair on its own.
    EXPECT_EQ(tui::Height(block), c.rows) << c.width;
    // Short rows are padded, so every row fills the pane exactly.
    for (std::string_view line : tui::SplitLines(block)) EXPECT_EQ(tui::Width(line), c.width) << c.width;
  }
  // A pair wider than the pane is wrapped on its own row.
  const std::string wide = renderSettingsPluginHints(10, {"enter", "a very long label"}, ch);
  // The pair alone takes 5 + 1 + 17 = 23 cells, which can't fit in one row of 10.
  EXPECT_GE(tui::Height(wide), 2);
  for (std::string_view line : tui::SplitLines(wide)) EXPECT_EQ(tui::Width(line), 10);
}

}  // namespace
}  // namespace lp::ui::test
