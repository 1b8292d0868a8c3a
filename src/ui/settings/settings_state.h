// The settings screen's part of the model (overlay 7).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tui/widgets/textinput.h"
#include "ui/model/clock.h"
#include "ui/panels/state_names.h"

namespace lp::ui {

// The self-update status the settings screen's UPDATES section shows.
struct SettingsUpdateSnapshot {
  std::string currentVersion;
  UpdatePhase state{};  // as UpdateState::updateState
  std::string latestVersion;
  bool latestIsFresh = false;  // the latest release was read in this run
  TimePoint publishedAt{};
  std::string summary;
  int64_t lastChecked = 0;  // Unix seconds, 0 never
  std::string err;
  bool dismissed = false;
  // A shell command the user must run when the install cannot be done in
  // place, else empty.
  std::string manualCommand;
  bool restartable = false;
  std::string installedVersion;
};

// The field each of the ten sections last focused, indexed by section.
struct SectionFocus {
  std::array<SettingsField, 10> fields{};
  SettingsField& operator[](SettingsSection section) { return fields[static_cast<size_t>(section)]; }
  const SettingsField& operator[](SettingsSection section) const { return fields[static_cast<size_t>(section)]; }
  void setAll(SettingsField field) { fields.fill(field); }
};

// The settings screen's record (overlay 7). Its operations are in
// ui/settings/settings_model.h; the model reaches them through
// ui/model/settings_screen.h.
struct Settings {
  bool pluginsAvailable = false;
  bool pluginDataLoaded = false;  // the PLUGINS section's data were asked for
  bool pluginEditing = false;     // a plugin's settings are open in the PLUGINS pane
  int pluginCursor = 0, pluginScroll = 0;
  bool icons = false, showPaneHeaders = false, showMessageTagsInHeader = false, showNeedsYou = false,
       showWaiting = false;
  int64_t dateFormatIdx = 0;
  bool markReadOnOpen = false, markReadOnFocus = false, focusLine = false, supportReminder = false, shadow = false,
       transparent = false, showSender = false, threadedConversations = false, defaultUnreadOnly = false,
       unreadFirst = false, starredFirst = false, actionableLinks = false;
  bool imagesOff = false;
  bool imagesSupported = false;  // the terminal can show inline images
  bool filterLinks = false, confirmQuit = false, showHeaders = false, notifications = false, mouseSupport = false,
       composeVim = false, composeSearchRegex = false, composeWordWrap = false, composeSpell = false;
  int64_t spellLangIdx = 0;
  bool cliQuitAfterSend = false, cliSkipReview = false, cliSignature = false;
  int64_t layoutDensityIdx = 0, paneCornersIdx = 0, tagStyleIdx = 0, tagEndsIdx = 0, tagPickerIdx = 0;
  tui::TextInput readingWidthInput, sendMaxAttemptsInput, sendDelayInput, browserInput, feedMaxBodyInput;
  bool updateCheckOnStartup = false;
  SettingsUpdateSnapshot update;
  // One-shot request of the screen, read and reset after every message it
  // handles; value-initialized, it is SettingsRequest::kNone.
  SettingsRequest action{};
  int supportLinkIndex = 0;  // row of supportLinks() for the support link requests
  int64_t providerIdx = 0, openaiModelIdx = 0, claudeModelIdx = 0, geminiModelIdx = 0, ollamaModelIdx = 0;
  tui::TextInput openaiInput, openaiModelInput, claudeInput, claudeModelInput, geminiInput, geminiModelInput,
      ollamaURLInput, ollamaModelInput, savePathInput;
  bool markReadOnSummarize = false;
  SettingsSection activeSection{};  // starts on the first, kDisplay
  int focusedPane = 0;               // 0 section list, 1 section body
  int detailHeight = 0;              // lines of the section body, written by the drawing
  SectionFocus sectionField;
  SettingsField focusedField{};
  int aboutGradientFrame = 0;
  int changelogScroll = 0;
  int changelogPage = 1;  // written by the drawing, at least 1
  int aboutRevealFrame = 0;
  bool aboutRevealActive = false;
  int aboutWaveFrame = 0;
  int supportPulseFrame = 0;
  bool aiValidatePending = false;
  std::string aiTestError;
  bool aiTestOk = false;
  bool shouldSave = false;  // with "done": leave with save
  bool shouldExit = false;
  std::string themeName;
  int themeIdx = 0;
  tui::TextInput retroBgInput, retroFgInput, retroAccentInput;
};

// The plugin state (PluginUI) lives in ui/plugins/plugin_ui.h.

}  // namespace lp::ui
