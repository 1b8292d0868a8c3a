// The settings screen's forwarder, driven with a stand-in screen whose
// answers each test scripts: theme previews, the thirteen requests, leaving
// with and without save.
#include <gtest/gtest.h>

#include <algorithm>

#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/list/list_record.h"
#include "ui/model/config_save.h"
#include "ui/model/services.h"
#include "ui/model/settings_screen.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/theme_merge.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {
namespace {

// What the stand-in screen does with the next message.
struct Script {
  int themeIdx = -1;  // -1 keeps it
  int action = 0;
  bool done = false, save = false;
  std::function<void(config::Config&)> edit;
};
Script nextScript;

Script showTheme(int index) {
  Script s;
  s.themeIdx = index;
  return s;
}
Script request(int action) {
  Script s;
  s.action = action;
  return s;
}
Script leave(bool save = false, std::function<void(config::Config&)> edit = {}) {
  Script s;
  s.done = true;
  s.save = save;
  s.edit = std::move(edit);
  return s;
}

void installScriptedScreen() {
  SettingsScreenFns f;
  f.update = [](Settings& s, const tui::Msg&, const KeyMap&) {
    if (nextScript.themeIdx >= 0) s.themeIdx = nextScript.themeIdx;
    s.action = nextScript.action;
    s.shouldSave = nextScript.save;
    return SettingsStep{{}, nextScript.done};
  };
  f.applyTo = [](const Settings&, config::Config c) {
    if (nextScript.edit) nextScript.edit(c);
    return c;
  };
  setSettingsScreen(f);
}

struct SettingsForward : ::testing::Test {
  testing::Screen s;
  std::function<Status(config::Config&)> oldSaver = configSaver();
  int saves = 0;
  void SetUp() override {
    installScriptedScreen();
    nextScript = {};
    configSaver() = [this](config::Config&) -> Status {
      ++saves;
      return {};
    };
    ASSERT_FALSE(openSettings(s.m, false));
    ASSERT_EQ(s.m.overlay, overlaySettings);
  }
  void TearDown() override { configSaver() = oldSaver; }
  tui::Cmd step(Script next) {
    nextScript = std::move(next);
    return handleSettings(s.m, tui::KeyMsg{});
  }
};

int indexOf(const std::string& name) { return ThemeByName(name).second; }

TEST_F(SettingsForward, PreviewThenLeaveWithoutSaveRestoresTheConfiguredTheme) {
  const int configured = s.m.confirmedTheme;
  const std::string bg = s.m.styles.Theme.Bg;
  for (const char* name : {"vt100", "vt52", "nord"}) {
    EXPECT_TRUE(step(showTheme(indexOf(name)))) << name;  // the terminal colours follow
    EXPECT_EQ(s.m.activeTheme, indexOf(name));
    EXPECT_EQ(s.m.overlay, overlaySettings);
  }
  EXPECT_NE(s.m.styles.Theme.Bg, bg);
  EXPECT_TRUE(step(leave()));
  EXPECT_EQ(s.m.overlay, overlayNone);
  EXPECT_EQ(s.m.activeTheme, configured);
  EXPECT_EQ(s.m.styles.Theme.Bg, bg);
  EXPECT_EQ(s.m.cfg.Theme, testing::Screen::config(true).Theme);
  EXPECT_EQ(saves, 0);
}

TEST_F(SettingsForward, LeavingWithoutPreviewIssuesNothing) {
  EXPECT_FALSE(step(leave()));
  EXPECT_EQ(s.m.overlay, overlayNone);
}

TEST_F(SettingsForward, RequestsAreOneShotAndActAtOnce) {
  struct Case {
    int action;
    bool command;
    OverlayMode overlay;
  };
  const Case cases[] = {
      {settingsShowLog, false, overlayLogViewer},
      {settingsEditTagColors, false, overlayTagColors},
      {settingsOpenRepository, true, overlaySettings},
      {settingsOpenIssues, true, overlaySettings},
      {settingsCopyManualCommand, false, overlaySettings},  // no manual command
      {settingsOpenSupportLink, true, overlaySettings},
      {settingsCopySupportLink, true, overlaySettings},
      {settingsRestartIntoUpdate, false, overlaySettings},  // nothing installed
  };
  for (const auto& c : cases) {
    s.m.overlay = overlaySettings;
    tui::Cmd cmd = step(request(c.action));
    EXPECT_EQ(static_cast<bool>(cmd), c.command) << c.action;
    EXPECT_EQ(s.m.overlay, c.overlay) << c.action;
    EXPECT_EQ(s.m.settings->action, 0) << c.action;
  }
  EXPECT_EQ(s.m.triage->tagColors.origin, overlaySettings);

  s.m.overlay = overlaySettings;
  s.m.settings->supportLinkIndex = 5;
  EXPECT_FALSE(step(request(settingsOpenSupportLink)));
  EXPECT_FALSE(step(request(settingsCopySupportLink)));

  s.m.selfUpdate->updateInstall.Restartable = true;
  s.m.selfUpdate->updateInstall.ExecutablePath = "/opt/larkpost/bin/larkpost";
  EXPECT_TRUE(step(request(settingsRestartIntoUpdate)));
  EXPECT_EQ(s.m.restartExecPath, "/opt/larkpost/bin/larkpost");
}

TEST_F(SettingsForward, UpdateRequests) {
  EXPECT_TRUE(step(request(settingsCheckUpdates)));
  EXPECT_EQ(s.m.selfUpdate->updateState, 1);
  EXPECT_EQ(s.m.settings->update.state, 1);

  // Nothing known to install yet: the install follows a check.
  s.m.selfUpdate->updateState = 0;
  EXPECT_TRUE(step(request(settingsInstallUpdate)));
  EXPECT_TRUE(s.m.selfUpdate->pendingUpdateInstall);
  EXPECT_EQ(s.m.selfUpdate->updateState, 1);

  s.m.selfUpdate->previewManualUpdateUI = true;
  step(request(settingsCheckUpdates));
  EXPECT_EQ(s.m.statusMsg, "preview: check updates disabled");
  EXPECT_FALSE(s.m.statusErr);
  step(request(settingsInstallUpdate));
  EXPECT_EQ(s.m.statusMsg, "preview: install disabled");
}

TEST_F(SettingsForward, SaveAppliesWritesAndReloads) {
  const auto& rows = s.m.sidebar->sidebarRows;
  auto needsYou = std::find_if(rows.begin(), rows.end(), [](const SidebarRow& r) { return r.kind == sidebarNeedsYou; });
  ASSERT_NE(needsYou, rows.end());
  s.m.sidebar->sidebarCursor = static_cast<int>(needsYou - rows.begin());
  const bool mouse = s.m.cfg.Display.MouseSupport;
  tui::Cmd cmd = step(leave(true, [&](config::Config& c) {
    c.Theme = "vt52";
    c.Display.ShowNeedsYou = false;
    c.Display.DefaultUnreadOnly = true;
    c.Display.MouseSupport = !mouse;
  }));
  EXPECT_TRUE(cmd);
  EXPECT_EQ(s.m.overlay, overlayNone);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(s.m.cfg.Theme, "vt52");
  EXPECT_EQ(s.m.confirmedTheme, indexOf("vt52"));
  EXPECT_EQ(s.m.styles.Theme.Name, "vt52");
  EXPECT_EQ(s.m.sync->spinner.spinner.Frames.size(), 4u);
  EXPECT_TRUE(s.m.list->showUnreadOnly);
  EXPECT_TRUE(s.m.list->messages.empty());  // reloaded from the accounts load
  EXPECT_EQ(s.m.sidebar->sidebarCursor, 0);
  EXPECT_NE(s.m.currentSidebarSelection().kind, sidebarNeedsYou);
}

TEST_F(SettingsForward, KeyTestSuccessIsReported) {
  nextScript = {};
  handleSettings(s.m, AIValidateDoneMsg{});
  EXPECT_EQ(s.m.statusMsg, "AI provider connection OK");
  s.m.statusMsg.clear();
  handleSettings(s.m, AIValidateDoneMsg{Error("401 unauthorized")});
  EXPECT_EQ(s.m.statusMsg, "");
}

TEST(SettingsScreen, NotOpenedWhileTheScreenIsNotBuilt) {
  if (settingsScreenBuilt()) GTEST_SKIP() << "a settings screen is installed in this process";
  testing::Screen s;
  openSettings(s.m, false);
  EXPECT_EQ(s.m.overlay, overlayNone);
  EXPECT_EQ(s.m.statusMsg, "settings is not available in this build");
  // Nor is it offered: no palette entry, no key hint.
  for (const auto& it : mainCommandItems(s.m))
    EXPECT_TRUE(it.id != "settings" && it.id != "support") << it.id;
  EXPECT_EQ(tui::Strip(s.m.statusBarKeyHintStrip()).find("settings"), std::string::npos);
}

TEST_F(SettingsForward, AnInstalledScreenIsOffered) {
  auto items = mainCommandItems(s.m);
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const CommandItem& it) { return it.id == "support"; }));
  EXPECT_TRUE(s.m.services->screenAvailable(overlaySettings));
}

}  // namespace
}  // namespace lp::ui
