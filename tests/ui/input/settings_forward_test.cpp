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
#include "ui/model/wiring.h"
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
  // The defaults describe a step in which the screen changes nothing, asks for nothing and stays
  // open.
  int themeIdx = -1;  // -1 keeps it
  SettingsRequest action = SettingsRequest::kNone;
  bool done = false, save = false;
  std::function<void(config::Config&)> edit;
};
// Read by the scripted functions when they are called, not when they are built, so a test can
// change the answer between steps. It is shared by all tests here, which is why SetUp resets it.
Script nextScript;

Script showTheme(int index) {
  Script s;
  s.themeIdx = index;
  return s;
}
Script request(SettingsRequest action) {
  Script s;
  s.action = action;
  return s;
}
// The edit stands for what the user changed in the form; it takes effect when the forwarder asks
// the screen to apply its values to a config.
Script leave(bool save = false, std::function<void(config::Config&)> edit = {}) {
  Script s;
  s.done = true;
  s.save = save;
  s.edit = std::move(edit);
  return s;
}

// The client's wiring with the stand-in screen.
std::shared_ptr<const ClientWiring> scriptedWiring() {
  SettingsScreenFns f;
  // The message and the key map are ignored, so the script alone decides the outcome. Action and
  // save flag are overwritten on every call, while the theme index changes only when the script
  // names one.
  f.update = [](Settings& s, const tui::Msg&, const KeyMap&) {
    if (nextScript.themeIdx >= 0) s.themeIdx = nextScript.themeIdx;
    s.action = nextScript.action;
    s.shouldSave = nextScript.save;
    return SettingsStep{{}, nextScript.done};
  };
  // The config comes in by value, so the edit works on a copy, and the caller's config changes
  // only if it takes over the result.
  f.applyTo = [](const Settings&, config::Config c) {
    if (nextScript.edit) nextScript.edit(c);
    return c;
  };
  // The shared wiring is const, so it is copied and only the settings screen is replaced; the rest
  // stays as in the full client.
  ClientWiring w = *testing::fullClientWiring();
  w.settingsScreen = std::make_shared<const SettingsScreenFns>(completeSettingsScreen(std::move(f)));
  return std::make_shared<const ClientWiring>(std::move(w));
}

struct SettingsForward : ::testing::Test {
  testing::Screen s;
  // Copied when the fixture is constructed, before SetUp puts its own saver in place, so TearDown
  // can put the old one back.
  std::function<Status(config::Config&)> oldSaver = configSaver();
  int saves = 0;
  void SetUp() override {
    s.m.wiring = scriptedWiring();
    nextScript = {};
    // Counts the call and reports success without writing a file. The function holds a pointer to
    // this fixture, so it must not stay installed after the test.
    configSaver() = [this](config::Config&) -> Status {
      ++saves;
      return {};
    };
    ASSERT_FALSE(openSettings(s.m, false));
    ASSERT_EQ(s.m.overlay, Overlay::kSettings);
  }
  void TearDown() override { configSaver() = oldSaver; }
  // Sets the answer first and then sends one message through the forwarder. An empty key is enough
  // because the scripted screen never looks at it.
  tui::Cmd step(Script next) {
    nextScript = std::move(next);
    return handleSettings(s.m, tui::KeyMsg{});
  }
};

int indexOf(const std::string& name) { return ThemeByName(name).second; }

TEST_F(SettingsForward, PreviewThenLeaveWithoutSaveRestoresTheConfiguredTheme) {
  // Both values are read before the first preview, so they describe the configured theme that
  // leaving has to bring back.
  const int configured = s.m.confirmedTheme;
  const std::string bg = s.m.styles.Theme.Bg;
  // Each preview replaces the one before, so the background compared after the loop is that of
  // "nord", the last name.
  for (const char* name : {"vt100", "vt52", "nord"}) {
    EXPECT_TRUE(step(showTheme(indexOf(name)))) << name;  // the terminal colours follow
    EXPECT_EQ(s.m.activeTheme, indexOf(name));
    EXPECT_EQ(s.m.overlay, Overlay::kSettings);
  }
  EXPECT_NE(s.m.styles.Theme.Bg, bg);
  // Going back to the configured theme changes the terminal colours again, so leaving returns a
  // command here, unlike in the test below where nothing was previewed.
  EXPECT_TRUE(step(leave()));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.activeTheme, configured);
  EXPECT_EQ(s.m.styles.Theme.Bg, bg);
  // A preview may change the styles but not the config, so this still equals a freshly made one.
  EXPECT_EQ(s.m.cfg.Theme, testing::Screen::config(true).Theme);
  EXPECT_EQ(saves, 0);
}

TEST_F(SettingsForward, LeavingWithoutPreviewIssuesNothing) {
  EXPECT_FALSE(step(leave()));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
}

TEST_F(SettingsForward, RequestsAreOneShotAndActAtOnce) {
  // The command flag says whether the request hands back work to run. The test checks only that it
  // exists and does not run it.
  struct Case {
    SettingsRequest action;
    bool command;
    Overlay overlay;
  };
  const Case cases[] = {
      {SettingsRequest::kShowLog, false, Overlay::kLogViewer},
      {SettingsRequest::kEditTagColors, false, Overlay::kTagColors},
      {SettingsRequest::kOpenRepository, true, Overlay::kSettings},
      {SettingsRequest::kOpenIssues, true, Overlay::kSettings},
      {SettingsRequest::kCopyManualCommand, false, Overlay::kSettings},  // no manual command
      {SettingsRequest::kOpenSupportLink, true, Overlay::kSettings},
      {SettingsRequest::kCopySupportLink, true, Overlay::kSettings},
      {SettingsRequest::kRestartIntoUpdate, false, Overlay::kSettings},  // nothing installed
  };
  for (const auto& c : cases) {
    // The log viewer and the tag colours replace the overlay, so each case starts again from
    // settings.
    s.m.overlay = Overlay::kSettings;
    tui::Cmd cmd = step(request(c.action));
    EXPECT_EQ(static_cast<bool>(cmd), c.command) << c.action;
    EXPECT_EQ(s.m.overlay, c.overlay) << c.action;
    EXPECT_EQ(s.m.settings->action, SettingsRequest::kNone) << c.action;
  }
  // Left over from the second case: the tag colour screen remembers that it was opened from
  // settings.
  EXPECT_EQ(s.m.triage->tagColors.origin, Overlay::kSettings);

  s.m.overlay = Overlay::kSettings;
  // With this index neither support request returns a command, although both did in the table
  // above.
  s.m.settings->supportLinkIndex = 5;
  EXPECT_FALSE(step(request(SettingsRequest::kOpenSupportLink)));
  EXPECT_FALSE(step(request(SettingsRequest::kCopySupportLink)));

  // The same request did nothing in the table. With a restartable install and a path it returns a
  // command and keeps the path in restartExecPath.
  s.m.selfUpdate->updateInstall.Restartable = true;
  s.m.selfUpdate->updateInstall.ExecutablePath = "/opt/larkpost/bin/larkpost";
  EXPECT_TRUE(step(request(SettingsRequest::kRestartIntoUpdate)));
  EXPECT_EQ(s.m.restartExecPath, "/opt/larkpost/bin/larkpost");
}

TEST_F(SettingsForward, UpdateRequests) {
  EXPECT_TRUE(step(request(SettingsRequest::kCheckUpdates)));
  EXPECT_EQ(s.m.selfUpdate->updateState, UpdatePhase::kChecking);
  // The phase is held twice, in the client's update state and in the settings screen's copy, and
  // the two must agree.
  EXPECT_EQ(s.m.settings->update.state, UpdatePhase::kChecking);

  // Nothing known to install yet: the install follows a check.
  s.m.selfUpdate->updateState = UpdatePhase::kIdle;
  EXPECT_TRUE(step(request(SettingsRequest::kInstallUpdate)));
  // The wish to install is remembered in this flag while the check runs.
  EXPECT_TRUE(s.m.selfUpdate->pendingUpdateInstall);
  EXPECT_EQ(s.m.selfUpdate->updateState, UpdatePhase::kChecking);

  // With the preview flag set, both requests only report that they are disabled, and as a plain
  // status, not an error.
  s.m.selfUpdate->previewManualUpdateUI = true;
  step(request(SettingsRequest::kCheckUpdates));
  EXPECT_EQ(s.m.statusMsg, "preview: check updates disabled");
  EXPECT_FALSE(s.m.statusErr);
  step(request(SettingsRequest::kInstallUpdate));
  EXPECT_EQ(s.m.statusMsg, "preview: install disabled");
}

TEST_F(SettingsForward, SaveAppliesWritesAndReloads) {
  const auto& rows = s.m.sidebar->sidebarRows;
  // The row has to be there before the save, or its removal would prove nothing. The iterator is
  // turned into an index at once, because saving rebuilds the rows it points into.
  auto needsYou = std::find_if(rows.begin(), rows.end(), [](const SidebarRow& r) { return r.kind == SidebarRowKind::kNeedsYou; });
  ASSERT_NE(needsYou, rows.end());
  s.m.sidebar->sidebarCursor = static_cast<int>(needsYou - rows.begin());
  const bool mouse = s.m.cfg.Display.MouseSupport;
  // Four settings change in one save: the theme, the Needs You row, the unread filter and the
  // mouse. The checks below follow the first three into the running model.
  tui::Cmd cmd = step(leave(true, [&](config::Config& c) {
    c.Theme = "vt52";
    c.Display.ShowNeedsYou = false;
    c.Display.DefaultUnreadOnly = true;
    c.Display.MouseSupport = !mouse;
  }));
  EXPECT_TRUE(cmd);
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(s.m.cfg.Theme, "vt52");
  // The saved theme becomes the confirmed one, the theme that a later cancelled preview returns
  // to.
  EXPECT_EQ(s.m.confirmedTheme, indexOf("vt52"));
  EXPECT_EQ(s.m.styles.Theme.Name, "vt52");
  // The spinner follows the theme as well; under vt52 it has four frames.
  EXPECT_EQ(s.m.sync->spinner.spinner.Frames.size(), 4u);
  EXPECT_TRUE(s.m.list->showUnreadOnly);
  EXPECT_TRUE(s.m.list->messages.empty());  // reloaded from the accounts load
  // The cursor was on the row that the save removed, so it falls back to the first row.
  EXPECT_EQ(s.m.sidebar->sidebarCursor, 0);
  EXPECT_NE(s.m.currentSidebarSelection().kind, SidebarRowKind::kNeedsYou);
}

TEST_F(SettingsForward, KeyTestSuccessIsReported) {
  // Clears the script, so any status text comes from the forwarder's handling of the message.
  nextScript = {};
  handleSettings(s.m, AIValidateDoneMsg{});
  EXPECT_EQ(s.m.statusMsg, "AI provider connection OK");
  s.m.statusMsg.clear();
  // For a failed test the forwarder leaves the status line empty; only success is reported there.
  handleSettings(s.m, AIValidateDoneMsg{Error("401 unauthorized")});
  EXPECT_EQ(s.m.statusMsg, "");
}

TEST(SettingsScreen, NotOpenedWithoutTheScreen) {
  testing::Screen s;
  // The wiring is shared and const, so the screen is taken out of a copy, which then replaces the
  // model's pointer.
  ClientWiring without = *s.m.wiring;
  without.settingsScreen = nullptr;
  s.m.wiring = std::make_shared<const ClientWiring>(std::move(without));
  openSettings(s.m, false);
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.statusMsg, "settings is not available in this build");
  // Nor is it offered: no palette entry, no key hint.
  for (const auto& it : mainCommandItems(s.m))
    EXPECT_TRUE(it.id != "settings" && it.id != "support") << it.id;
  // Styles are stripped first, because colour codes inside the hint could split the word being
  // searched for.
  EXPECT_EQ(tui::Strip(s.m.statusBarKeyHintStrip()).find("settings"), std::string::npos);
}

// The counterpart of the test above: with a screen in the wiring, the palette lists the support
// entry and the overlay counts as available.
TEST_F(SettingsForward, AnInstalledScreenIsOffered) {
  auto items = mainCommandItems(s.m);
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const CommandItem& it) { return it.id == "support"; }));
  EXPECT_TRUE(screenAvailable(s.m, Overlay::kSettings));
}

}  // namespace
}  // namespace lp::ui
