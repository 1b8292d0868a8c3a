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
  void at(int section, int field) {
    setActiveSection(s, section);
    setFocusedPane(s, 1);
    setFocusedField(s, field);
  }
  config::Config saved() const { return ApplyTo(s, config::DefaultConfig()); }
};

TEST(SettingsUpdate, LeavingAndSaving) {
  Screen t;
  t.at(settingsSectionDisplay, fieldBrowser);
  t.presses({"f", "q", "h"});  // letters of the bindings are typed in a text field
  EXPECT_EQ(t.s.browserInput.Value(), "fqh");
  SettingsStep r = t.press("ctrl+s");
  EXPECT_TRUE(r.done);
  EXPECT_TRUE(t.s.shouldSave);
  EXPECT_TRUE(t.s.shouldExit);
  EXPECT_EQ(t.saved().Display.Browser, "fqh");

  Screen u;
  u.at(settingsSectionDisplay, fieldBack);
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
  EXPECT_EQ(t.s.activeSection, settingsSectionAbout);
  EXPECT_TRUE(r.cmd);  // the About ticks
  r = t.press("down");
  EXPECT_EQ(t.s.activeSection, settingsSectionDisplay);
  EXPECT_FALSE(r.cmd);
  t.presses({"j", "j"});
  EXPECT_EQ(t.s.activeSection, settingsSectionCLI);

  config::Config cfg = config::DefaultConfig();
  cfg.AI.Provider = "gemini";
  Screen ai(cfg);
  setActiveSection(ai.s, settingsSectionAI);
  ai.press("right");
  EXPECT_EQ(ai.s.focusedField, fieldAIKey);
  EXPECT_TRUE(ai.s.geminiInput.Focused());
  cfg.AI.Provider = "ollama";
  Screen ollama(cfg);
  setActiveSection(ollama.s, settingsSectionAI);
  ollama.press("tab");
  EXPECT_EQ(ollama.s.focusedPane, 1);
  EXPECT_EQ(ollama.s.focusedField, fieldBack);
}

TEST(SettingsUpdate, TextFieldKeys) {
  Screen t;
  t.at(settingsSectionEditor, fieldSendDelay);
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
  u.at(settingsSectionEditor, fieldSendDelay);
  u.press("down");
  EXPECT_EQ(u.s.focusedField, fieldSendMaxAttempts);
  EXPECT_TRUE(u.s.sendMaxAttemptsInput.Focused());
  u.press("enter");  // the last row: stays
  EXPECT_EQ(u.s.focusedField, fieldSendMaxAttempts);
  u.press("up");
  EXPECT_EQ(u.s.focusedField, fieldSendDelay);
}

TEST(SettingsUpdate, RowMovesStopAtTheEnds) {
  Screen t;
  t.at(settingsSectionCLI, fieldCLISignature);
  t.press("tab");
  EXPECT_EQ(t.s.focusedField, fieldCLISignature);
  t.at(settingsSectionCLI, fieldBack);
  t.press("shift+tab");
  t.press("up");
  EXPECT_EQ(t.s.focusedField, fieldBack);
  t.press("down");
  EXPECT_EQ(t.s.focusedField, fieldCLIQuitAfterSend);
  EXPECT_EQ(t.s.sectionField[settingsSectionCLI], fieldCLIQuitAfterSend);
  t.at(settingsSectionDisplay, fieldMouseSupport);
  t.press("down");
  EXPECT_EQ(t.s.focusedField, fieldMouseSupport);
  t.at(settingsSectionDisplay, fieldTheme);
  t.press("up");
  EXPECT_EQ(t.s.focusedField, fieldBack);
  t.press("enter");  // the back link
  EXPECT_EQ(t.s.focusedPane, 0);
}

TEST(SettingsUpdate, TogglesAndActions) {
  Screen t;
  const bool icons = t.s.icons;
  t.at(settingsSectionDisplay, fieldIcons);
  t.press("right");  // nothing
  EXPECT_EQ(t.s.icons, icons);
  t.press(" ");
  EXPECT_EQ(t.s.icons, !icons);
  EXPECT_EQ(t.saved().Display.Icons, !icons);
  t.press("left");  // leaves for the list, the value stays
  EXPECT_EQ(t.s.focusedPane, 0);
  EXPECT_EQ(t.s.icons, !icons);

  struct Case {
    int section, field;
    const char* key;
    int action;
  };
  SettingsUpdateSnapshot u;
  u.currentVersion = "1.0.0";
  u.latestVersion = "2.0.0";
  u.manualCommand = "sudo apt install larkpost";
  u.restartable = true;
  const std::vector<Case> cases{
      {settingsSectionDisplay, fieldTagColors, " ", settingsEditTagColors},
      {settingsSectionDisplay, fieldTagNames, "enter", settingsEditTagNames},
      {settingsSectionEditor, fieldDictionary, "enter", settingsOpenDictionary},
      {settingsSectionUpdates, fieldCheckNow, " ", settingsCheckUpdates},
      {settingsSectionUpdates, fieldIgnoreUpdate, "enter", settingsIgnoreUpdate},
      {settingsSectionUpdates, fieldRestartNow, "enter", settingsRestartIntoUpdate},
      {settingsSectionUpdates, fieldManualCommand, "c", settingsCopyManualCommand},
      {settingsSectionUpdates, fieldManualCommand, "C", settingsCopyManualCommand},
      {settingsSectionUpdates, fieldManualCommand, " ", settingsCopyManualCommand},
      {settingsSectionAdvanced, fieldViewLogs, "enter", settingsShowLog},
      {settingsSectionAbout, fieldRepository, "enter", settingsOpenRepository},
      {settingsSectionAbout, fieldIssues, " ", settingsOpenIssues},
      {settingsSectionSupport, supportOpenField(0), " ", settingsOpenSupportLink},
      {settingsSectionSupport, supportCopyField(0), "enter", settingsCopySupportLink},
      {settingsSectionSupport, supportOpenField(0), "ctrl+c", settingsCopySupportLink},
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
  t.at(settingsSectionDisplay, fieldDates);
  t.press("left");
  EXPECT_EQ(t.s.dateFormatIdx, 2);  // Relative -> None
  t.press("enter");
  EXPECT_EQ(t.s.dateFormatIdx, 0);

  t.at(settingsSectionDisplay, fieldImages);
  const bool off = t.s.imagesOff;
  t.press("left");
  EXPECT_EQ(t.s.imagesOff, !off);

  t.at(settingsSectionDisplay, fieldTagStyle);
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

  t.at(settingsSectionAI, fieldProvider);
  t.press("left");  // none -> Ollama
  EXPECT_EQ(t.s.providerIdx, 4);
  t.press("down");
  t.press("down");
  EXPECT_EQ(t.s.focusedField, fieldOllamaModel);
  t.s.ollamaModelIdx = 4;
  t.press("l");
  EXPECT_EQ(t.s.ollamaModelIdx, 0);  // phi4 -> llama3.2

  t.at(settingsSectionEditor, fieldSpellLang);
  t.press(" ");
  EXPECT_EQ(t.saved().Display.ComposeSpellLang, "es");
}

TEST(SettingsUpdate, ThemeStepsAndRetroRows) {
  Screen t;
  t.at(settingsSectionDisplay, fieldTheme);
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
  EXPECT_NE(std::find(rows.begin(), rows.end(), fieldRetroBg), rows.end());
  // Remembering a VT row, then stepping away, falls back to the first row.
  setFocusedField(t.s, fieldRetroBg);
  setFocusedField(t.s, fieldTheme);
  t.s.sectionField[settingsSectionDisplay] = fieldRetroAccent;
  t.press("right");
  EXPECT_NE(t.s.themeName, "vt52");
  EXPECT_EQ(t.s.focusedField, fieldTheme);
  EXPECT_EQ(t.s.sectionField[settingsSectionDisplay], fieldTheme);
}

TEST(SettingsUpdate, AIKeyTest) {
  Screen t;
  t.at(settingsSectionAI, fieldAITest);
  EXPECT_FALSE(t.press("enter").cmd);
  EXPECT_EQ(t.s.aiTestError, "choose an AI provider first");

  t.at(settingsSectionAI, fieldProvider);
  t.press("right");  // OpenAI: the error is cleared at once
  EXPECT_EQ(t.s.aiTestError, "");
  setFocusedField(t.s, fieldAITest);
  t.s.openaiInput.SetValue("sk-ant-xyz");
  EXPECT_FALSE(t.press("enter").cmd);
  EXPECT_EQ(t.s.aiTestError, "Looks like Claude, but OpenAI is selected.");

  t.at(settingsSectionAI, fieldProvider);
  t.presses({"left", "left"});  // Ollama: no key check
  setFocusedField(t.s, fieldAITest);
  EXPECT_TRUE(t.press("enter").cmd);
  EXPECT_TRUE(t.s.aiValidatePending);
  EXPECT_FALSE(t.press(" ").cmd);  // one check at a time

  t.at(settingsSectionDisplay, fieldIcons);  // the answer lands wherever the screen is
  t.msg(AIValidateDoneMsg{Error("connection refused")});
  EXPECT_FALSE(t.s.aiValidatePending);
  EXPECT_EQ(t.s.aiTestError, "connection refused");
  t.msg(AIValidateDoneMsg{});
  EXPECT_TRUE(t.s.aiTestOk);
  EXPECT_EQ(t.s.aiTestError, "");
}

TEST(SettingsUpdate, AboutAndSupport) {
  Screen t;
  t.at(settingsSectionAbout, fieldAboutHeart);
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

  setFocusedField(t.s, fieldAboutSupport);
  SettingsStep r = t.press("enter");
  EXPECT_TRUE(r.cmd);
  EXPECT_EQ(t.s.activeSection, settingsSectionSupport);
  EXPECT_EQ(t.s.focusedPane, 1);
  EXPECT_EQ(t.s.focusedField, fieldFirstSupport);
  EXPECT_EQ(t.s.aboutWaveFrame, 0);

  EXPECT_TRUE(t.msg(SettingsSupportPulseMsg{}).cmd);
  EXPECT_EQ(t.s.supportPulseFrame, 1);
  setActiveSection(t.s, settingsSectionDisplay);
  EXPECT_FALSE(t.msg(SettingsSupportPulseMsg{}).cmd);
  EXPECT_FALSE(t.msg(SettingsAboutPulseMsg{}).cmd);
  EXPECT_EQ(t.s.aboutGradientFrame, 0);
}

TEST(SettingsUpdate, ChangelogScroll) {
  Screen t;
  t.at(settingsSectionChangelog, fieldBack);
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
