// The settings screen driven with key messages: leaving and saving, the
// section list, text fields, the rows' own keys and the animation ticks.
#include <gtest/gtest.h>

#include "ui/model/settings_screen.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/settings_update.h"
#include "ui/theme/themes.h"

namespace lp::ui {
namespace {

struct Screen {
  Settings s;
  explicit Screen(config::Config cfg = config::DefaultConfig(), SettingsUpdateSnapshot u = {})
      : s(newSettings(cfg, u)) {}
  SettingsStep press(std::string_view key) { return Update(s, tui::KeyFromName(key), defaultKeyMap()); }
  SettingsStep msg(const tui::Msg& m) { return Update(s, m, defaultKeyMap()); }
  void presses(std::initializer_list<std::string_view> keys) {
    for (auto k : keys) (void)press(k);
  }
  // The body of a section, on one of its rows.
  void at(SettingsSection section, SettingsField field) {
    setActiveSection(s, section);
    setFocusedPane(s, 1);
    setFocusedField(s, field);
  }
  config::Config saved() const { return ApplyTo(s, config::DefaultConfig()); }
};

TEST(SettingsUpdate, LeavingAndSaving) {
  Screen t;
  t.at(SettingsSection::kDisplay, SettingsField::kBrowser);
  t.presses({"f", "q", "h"});  // letters of the bindings are typed in a text field
  EXPECT_EQ(t.s.browserInput.Value(), "fqh");
  SettingsStep r = t.press("ctrl+s");
  EXPECT_TRUE(r.done);
  EXPECT_TRUE(t.s.shouldSave);
  EXPECT_TRUE(t.s.shouldExit);
  EXPECT_EQ(t.saved().Display.Browser, "fqh");

  Screen u;
  u.at(SettingsSection::kDisplay, SettingsField::kBack);
  EXPECT_FALSE(u.press("q").done);  // q on the back link does nothing
  EXPECT_EQ(u.s.focusedPane, 1);
  EXPECT_FALSE(u.press("esc").done);
  EXPECT_EQ(u.s.focusedPane, 0);
  r = u.press("esc");
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(u.s.shouldSave);

  Screen v;
  EXPECT_TRUE(v.press("q").done);
  EXPECT_FALSE(v.s.shouldSave);
}

TEST(SettingsUpdate, SectionList) {
  Screen t;
  SettingsStep r = t.press("up");
  EXPECT_EQ(t.s.activeSection, SettingsSection::kAbout);
  EXPECT_TRUE(r.cmd);  // the About ticks
  r = t.press("down");
  EXPECT_EQ(t.s.activeSection, SettingsSection::kDisplay);
  EXPECT_FALSE(r.cmd);
  t.presses({"j", "j"});
  EXPECT_EQ(t.s.activeSection, SettingsSection::kCLI);

  config::Config cfg = config::DefaultConfig();
  cfg.AI.Provider = "gemini";
  Screen ai(cfg);
  setActiveSection(ai.s, SettingsSection::kAI);
  ai.press("right");
  EXPECT_EQ(ai.s.focusedField, SettingsField::kAIKey);
  EXPECT_TRUE(ai.s.geminiInput.Focused());
  cfg.AI.Provider = "ollama";
  Screen ollama(cfg);
  setActiveSection(ollama.s, SettingsSection::kAI);
  ollama.press("tab");
  EXPECT_EQ(ollama.s.focusedPane, 1);
  EXPECT_EQ(ollama.s.focusedField, SettingsField::kBack);
}

TEST(SettingsUpdate, TextFieldKeys) {
  Screen t;
  t.at(SettingsSection::kEditor, SettingsField::kSendDelay);
  t.s.sendDelayInput.SetValue("12");
  t.s.sendDelayInput.CursorEnd();
  t.press("left");
  EXPECT_EQ(t.s.focusedPane, 1);
  EXPECT_EQ(t.s.sendDelayInput.Position(), 1);
  t.presses({"backspace", "7"});
  EXPECT_EQ(t.s.sendDelayInput.Value(), "72");
  t.press("home");
  t.press("left");  // at the start: back to the list
  EXPECT_EQ(t.s.focusedPane, 0);
  EXPECT_FALSE(t.s.sendDelayInput.Focused());

  Screen u;
  u.at(SettingsSection::kEditor, SettingsField::kSendDelay);
  u.press("down");
  EXPECT_EQ(u.s.focusedField, SettingsField::kSendMaxAttempts);
  EXPECT_TRUE(u.s.sendMaxAttemptsInput.Focused());
  u.press("enter");  // the last row: stays
  EXPECT_EQ(u.s.focusedField, SettingsField::kSendMaxAttempts);
  u.press("up");
  EXPECT_EQ(u.s.focusedField, SettingsField::kSendDelay);
}

TEST(SettingsUpdate, RowMovesStopAtTheEnds) {
  Screen t;
  t.at(SettingsSection::kCLI, SettingsField::kCLISignature);
  t.press("tab");
  EXPECT_EQ(t.s.focusedField, SettingsField::kCLISignature);
  t.at(SettingsSection::kCLI, SettingsField::kBack);
  t.press("shift+tab");
  t.press("up");
  EXPECT_EQ(t.s.focusedField, SettingsField::kBack);
  t.press("down");
  EXPECT_EQ(t.s.focusedField, SettingsField::kCLIQuitAfterSend);
  EXPECT_EQ(t.s.sectionField[SettingsSection::kCLI], SettingsField::kCLIQuitAfterSend);
  t.at(SettingsSection::kDisplay, SettingsField::kMouseSupport);
  t.press("down");
  EXPECT_EQ(t.s.focusedField, SettingsField::kMouseSupport);
  t.at(SettingsSection::kDisplay, SettingsField::kTheme);
  t.press("up");
  EXPECT_EQ(t.s.focusedField, SettingsField::kBack);
  t.press("enter");  // the back link
  EXPECT_EQ(t.s.focusedPane, 0);
}

TEST(SettingsUpdate, TogglesAndActions) {
  Screen t;
  const bool icons = t.s.icons;
  t.at(SettingsSection::kDisplay, SettingsField::kIcons);
  t.press("right");  // nothing
  EXPECT_EQ(t.s.icons, icons);
  t.press(" ");
  EXPECT_EQ(t.s.icons, !icons);
  EXPECT_EQ(t.saved().Display.Icons, !icons);
  t.press("left");  // leaves for the list, the value stays
  EXPECT_EQ(t.s.focusedPane, 0);
  EXPECT_EQ(t.s.icons, !icons);

  struct Case {
    SettingsSection section;
    SettingsField field;
    const char* key;
    SettingsRequest action;
  };
  SettingsUpdateSnapshot u;
  u.currentVersion = "1.0.0";
  u.latestVersion = "2.0.0";
  u.manualCommand = "sudo apt install larkpost";
  u.restartable = true;
  const std::vector<Case> cases{
      {SettingsSection::kDisplay, SettingsField::kTagColors, " ", SettingsRequest::kEditTagColors},
      {SettingsSection::kDisplay, SettingsField::kTagNames, "enter", SettingsRequest::kEditTagNames},
      {SettingsSection::kEditor, SettingsField::kDictionary, "enter", SettingsRequest::kOpenDictionary},
      {SettingsSection::kUpdates, SettingsField::kCheckNow, " ", SettingsRequest::kCheckUpdates},
      {SettingsSection::kUpdates, SettingsField::kIgnoreUpdate, "enter", SettingsRequest::kIgnoreUpdate},
      {SettingsSection::kUpdates, SettingsField::kRestartNow, "enter", SettingsRequest::kRestartIntoUpdate},
      {SettingsSection::kUpdates, SettingsField::kManualCommand, "c", SettingsRequest::kCopyManualCommand},
      {SettingsSection::kUpdates, SettingsField::kManualCommand, "C", SettingsRequest::kCopyManualCommand},
      {SettingsSection::kUpdates, SettingsField::kManualCommand, " ", SettingsRequest::kCopyManualCommand},
      {SettingsSection::kAdvanced, SettingsField::kViewLogs, "enter", SettingsRequest::kShowLog},
      {SettingsSection::kAbout, SettingsField::kRepository, "enter", SettingsRequest::kOpenRepository},
      {SettingsSection::kAbout, SettingsField::kIssues, " ", SettingsRequest::kOpenIssues},
      {SettingsSection::kSupport, supportOpenField(0), " ", SettingsRequest::kOpenSupportLink},
      {SettingsSection::kSupport, supportCopyField(0), "enter", SettingsRequest::kCopySupportLink},
      {SettingsSection::kSupport, supportOpenField(0), "ctrl+c", SettingsRequest::kCopySupportLink},
  };
  for (const auto& c : cases) {
    Screen a(config::DefaultConfig(), u);
    a.at(c.section, c.field);
    a.s.supportLinkIndex = -1;
    SettingsStep r = a.press(c.key);
    EXPECT_EQ(a.s.action, c.action) << c.field << " " << c.key;
    EXPECT_FALSE(r.done);
    if (supportField(c.field).ok) {
      EXPECT_EQ(a.s.supportLinkIndex, 0);
    }
  }
}

TEST(SettingsUpdate, PickersWrap) {
  Screen t;
  t.at(SettingsSection::kDisplay, SettingsField::kDates);
  t.press("left");
  EXPECT_EQ(t.s.dateFormatIdx, 2);  // Relative -> None
  t.press("enter");
  EXPECT_EQ(t.s.dateFormatIdx, 0);

  t.at(SettingsSection::kDisplay, SettingsField::kImages);
  const bool off = t.s.imagesOff;
  t.press("left");
  EXPECT_EQ(t.s.imagesOff, !off);

  t.at(SettingsSection::kDisplay, SettingsField::kTagStyle);
  t.s.tagPickerIdx = 6;
  t.press("right");
  EXPECT_EQ(t.s.tagPickerIdx, 0);
  EXPECT_EQ(t.saved().Display.TagStyle, "pills");
  EXPECT_EQ(t.saved().Display.TagEnds, "square");
  t.s.tagPickerIdx = 1;
  applyTagAppearanceSelection(t.s);
  t.press("right");
  t.press("right");  // Pills (None) -> Compact keeps the ends of Pills (None)
  EXPECT_EQ(t.saved().Display.TagStyle, "compact");
  EXPECT_EQ(t.saved().Display.TagEnds, "none");

  t.at(SettingsSection::kAI, SettingsField::kProvider);
  t.press("left");  // none -> Ollama
  EXPECT_EQ(t.s.providerIdx, 4);
  t.press("down");
  t.press("down");
  EXPECT_EQ(t.s.focusedField, SettingsField::kOllamaModel);
  t.s.ollamaModelIdx = 4;
  t.press("l");
  EXPECT_EQ(t.s.ollamaModelIdx, 0);  // phi4 -> llama3.2

  t.at(SettingsSection::kEditor, SettingsField::kSpellLang);
  t.press(" ");
  EXPECT_EQ(t.saved().Display.ComposeSpellLang, "es");
}

TEST(SettingsUpdate, ThemeStepsAndRetroRows) {
  Screen t;
  t.at(SettingsSection::kDisplay, SettingsField::kTheme);
  t.s.themeIdx = 0;
  t.press("left");
  EXPECT_EQ(t.s.themeName, "match-omarchy");
  t.press("right");
  EXPECT_EQ(t.s.themeIdx, 0);
  const auto themes = PickableThemes();
  auto vt52 = std::find_if(themes.begin(), themes.end(), [](auto& th) { return th.Name == "vt52"; });
  ASSERT_NE(vt52, themes.end());
  t.s.themeIdx = static_cast<int>(vt52 - themes.begin()) - 1;
  t.press("right");
  EXPECT_EQ(t.s.themeName, "vt52");
  EXPECT_EQ(t.s.openaiInput.echoCharacter, U'*');
  auto rows = visibleFields(t.s);
  EXPECT_NE(std::find(rows.begin(), rows.end(), SettingsField::kRetroBg), rows.end());
  // Remembering a VT row, then stepping away, falls back to the first row.
  setFocusedField(t.s, SettingsField::kRetroBg);
  setFocusedField(t.s, SettingsField::kTheme);
  t.s.sectionField[SettingsSection::kDisplay] = SettingsField::kRetroAccent;
  t.press("right");
  EXPECT_NE(t.s.themeName, "vt52");
  EXPECT_EQ(t.s.focusedField, SettingsField::kTheme);
  EXPECT_EQ(t.s.sectionField[SettingsSection::kDisplay], SettingsField::kTheme);
}

TEST(SettingsUpdate, AIKeyTest) {
  Screen t;
  t.at(SettingsSection::kAI, SettingsField::kAITest);
  EXPECT_FALSE(t.press("enter").cmd);
  EXPECT_EQ(t.s.aiTestError, "choose an AI provider first");

  t.at(SettingsSection::kAI, SettingsField::kProvider);
  t.press("right");  // OpenAI: the error is cleared at once
  EXPECT_EQ(t.s.aiTestError, "");
  setFocusedField(t.s, SettingsField::kAITest);
  t.s.openaiInput.SetValue("sk-ant-xyz");
  EXPECT_FALSE(t.press("enter").cmd);
  EXPECT_EQ(t.s.aiTestError, "Looks like Claude, but OpenAI is selected.");

  t.at(SettingsSection::kAI, SettingsField::kProvider);
  t.presses({"left", "left"});  // Ollama: no key check
  setFocusedField(t.s, SettingsField::kAITest);
  EXPECT_TRUE(t.press("enter").cmd);
  EXPECT_TRUE(t.s.aiValidatePending);
  EXPECT_FALSE(t.press(" ").cmd);  // one check at a time

  t.at(SettingsSection::kDisplay, SettingsField::kIcons);  // the answer lands wherever the screen is
  t.msg(AIValidateDoneMsg{Error("connection refused")});
  EXPECT_FALSE(t.s.aiValidatePending);
  EXPECT_EQ(t.s.aiTestError, "connection refused");
  t.msg(AIValidateDoneMsg{});
  EXPECT_TRUE(t.s.aiTestOk);
  EXPECT_EQ(t.s.aiTestError, "");
}

TEST(SettingsUpdate, AboutAndSupport) {
  Screen t;
  t.at(SettingsSection::kAbout, SettingsField::kAboutHeart);
  t.s.aboutRevealFrame = 12;
  t.press("alt+enter");
  EXPECT_TRUE(t.s.aboutRevealActive);
  EXPECT_EQ(t.s.aboutRevealFrame, 0);
  for (int i = 0; i < 39; ++i) EXPECT_TRUE(t.msg(SettingsAboutPulseMsg{}).cmd);
  EXPECT_TRUE(t.s.aboutRevealActive);
  t.msg(SettingsAboutPulseMsg{});
  EXPECT_FALSE(t.s.aboutRevealActive);
  EXPECT_EQ(t.s.aboutGradientFrame, 40);
  for (int i = 0; i < 399; ++i) EXPECT_TRUE(t.msg(SettingsAboutWaveMsg{}).cmd);
  EXPECT_FALSE(t.msg(SettingsAboutWaveMsg{}).cmd);
  EXPECT_EQ(t.s.aboutWaveFrame, 400);

  setFocusedField(t.s, SettingsField::kAboutSupport);
  SettingsStep r = t.press("enter");
  EXPECT_TRUE(r.cmd);
  EXPECT_EQ(t.s.activeSection, SettingsSection::kSupport);
  EXPECT_EQ(t.s.focusedPane, 1);
  EXPECT_EQ(t.s.focusedField, SettingsField::kFirstSupport);
  EXPECT_EQ(t.s.aboutWaveFrame, 0);

  EXPECT_TRUE(t.msg(SettingsSupportPulseMsg{}).cmd);
  EXPECT_EQ(t.s.supportPulseFrame, 1);
  setActiveSection(t.s, SettingsSection::kDisplay);
  EXPECT_FALSE(t.msg(SettingsSupportPulseMsg{}).cmd);
  EXPECT_FALSE(t.msg(SettingsAboutPulseMsg{}).cmd);
  EXPECT_EQ(t.s.aboutGradientFrame, 0);
}

TEST(SettingsUpdate, ChangelogScroll) {
  Screen t;
  t.at(SettingsSection::kChangelog, SettingsField::kBack);
  t.s.changelogPage = 10;
  t.press("k");
  EXPECT_EQ(t.s.changelogScroll, 0);
  t.press(" ");
  EXPECT_EQ(t.s.changelogScroll, 9);
  t.press("j");
  EXPECT_EQ(t.s.changelogScroll, 10);
  t.press("G");
  EXPECT_EQ(t.s.changelogScroll, 1 << 30);
  t.press("g");
  EXPECT_EQ(t.s.changelogScroll, 0);
  EXPECT_EQ(t.s.focusedPane, 1);
  t.press("enter");
  EXPECT_EQ(t.s.focusedPane, 0);
}

}  // namespace
}  // namespace lp::ui
