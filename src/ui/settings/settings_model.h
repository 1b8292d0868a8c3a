// The settings screen's record and what works on it: the sections and
// their rows, the fixed option lists, building the record from the
// configuration and writing it back, focus moves between the two panes and
// the rows, the focused text input, the tag appearance presets, the AI key
// format check and the animation ticks.
//
// The record (Settings, ui/settings/settings_state.h) is a plain value owned by the
// model while the overlay is open; nothing here touches the configuration.
//
//   Settings s = newSettings(cfg, snapshot);
//   setActiveSection(s, SettingsSection::kAI);
//   setFocusedPane(s, 1);             // lands on the API key with a cloud provider
//   cfg = ApplyTo(s, cfg);            // on ctrl+s
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "tui/runtime/msg.h"
#include "ui/model/records.h"
#include "ui/panels/state_names.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

// Sections, in the order the section list shows them.
enum class SettingsSection : int {
  kDisplay = 0,
  kEditor = 1,
  kCLI = 2,
  kUpdates = 3,
  kChangelog = 4,
  kAI = 5,
  kPlugins = 6,
  kAdvanced = 7,
  kSupport = 8,
  kAbout = 9,
};
inline constexpr int settingsSectionCount = 10;
// "DISPLAY", "EDITOR", ...; empty for a value outside the list.
std::string_view settingsSectionLabel(SettingsSection section);
// A section's place in the list (0 to settingsSectionCount - 1).
inline int sectionIndex(SettingsSection section) { return static_cast<int>(section); }

// Row ids. Every row that can take focus has one; kFirstSupport + 2j and
// kFirstSupport + 2j + 1 are the open and copy buttons of support link j
// (supportOpenField, supportCopyField).
enum class SettingsField : int {
  kIcons = 0, kPaneHeaders = 1, kNeedsYou = 2, kWaiting = 3, kDates = 4,
  kMarkReadOnOpen = 5, kMarkReadOnFocus = 6, kFocusLine = 7, kSupportReminder = 8,
  kShowSender = 9, kThreaded = 10, kDefaultUnreadOnly = 11, kUnreadFirst = 12,
  kStarredFirst = 13, kActionableLinks = 14, kFilterLinks = 15, kImages = 16,
  kReadingWidth = 17, kDensity = 18, kPaneCorners = 19, kShadow = 20, kTransparent = 21,
  kTagStyle = 22, kTagsInHeader = 23, kTagNames = 24, kTagColors = 25, kBrowser = 26,
  kMaxBody = 27, kCheckOnStartup = 28, kCheckNow = 29, kUpdateNow = 30, kIgnoreUpdate = 31,
  kRestartNow = 32, kAboutHeart = 33, kAboutSupport = 34, kRepository = 35, kIssues = 36,
  kViewLogs = 37, kProvider = 38, kAIKey = 39, kOllamaURL = 40, kOllamaModel = 41,
  kAITest = 42, kOpenAIModel = 43, kClaudeModel = 44, kGeminiModel = 45, kSavePath = 46,
  kMarkReadOnSummarize = 47, kManualCommand = 48, kRetroBg = 49, kRetroFg = 50,
  kRetroAccent = 51, kTheme = 52, kConfirmQuit = 53, kShowHeaders = 54, kNotifications = 55,
  kMouseSupport = 56, kComposeVim = 57, kComposeRegex = 58, kComposeWordWrap = 59,
  kComposeSpell = 60, kSpellLang = 61, kDictionary = 62, kSendDelay = 63,
  kSendMaxAttempts = 64, kCLIQuitAfterSend = 65, kCLISkipReview = 66, kCLISignature = 67,
  kBack = 68, kFirstSupport = 69,
};

// ---- Option lists ----

struct SettingsOption {
  std::string_view label, value;
};
const std::vector<SettingsOption>& dateFormatOptions();   // stored lower-cased
const std::vector<SettingsOption>& densityOptions();
const std::vector<SettingsOption>& paneCornerOptions();
const std::vector<SettingsOption>& imageOptions();
const std::vector<std::string_view>& tagStyleList();
const std::vector<std::string_view>& tagEndsList();
struct TagAppearance {
  std::string_view label, style, ends;
};
const std::vector<TagAppearance>& tagAppearances();
const std::vector<SettingsOption>& providerOptions();     // value "" for none
const std::vector<std::string_view>& openaiModels();
const std::vector<std::string_view>& claudeModels();
const std::vector<std::string_view>& geminiModels();
const std::vector<std::string_view>& ollamaModels();
const std::vector<SettingsOption>& settingsSpellLanguages();      // value: the language code

// The key prefixes the vendors document for their API keys.
inline constexpr std::string_view kOpenAIKeyPrefix = "sk-";
inline constexpr std::string_view kClaudeKeyPrefix = "sk-ant-";
inline constexpr std::string_view kGeminiKeyPrefix = "AIza";

// ---- Construction and write-back ----

Settings newSettings(const config::Config& cfg, const SettingsUpdateSnapshot& update);
config::Config ApplyTo(const Settings& s, config::Config cfg);
// The AI configuration as now edited (for the connection test), not merged
// with the stored one.
config::AIConfig draftAIConfig(const Settings& s);

// ---- Rows and focus ----

std::vector<SettingsField> sectionFields(const Settings& s, SettingsSection section);
std::vector<SettingsField> visibleFields(const Settings& s);
SettingsField nextField(const Settings& s);
SettingsField prevField(const Settings& s);
void setFocusedField(Settings& s, SettingsField field);
void setFocusedPane(Settings& s, int pane);
void setActiveSection(Settings& s, SettingsSection section);
void ensureSectionFieldVisible(Settings& s, SettingsSection section);
void applyFocus(Settings& s);
void syncMaskedEchoChars(Settings& s);
void clearAITestFeedback(Settings& s);
SettingsSection prevSection(SettingsSection section);
SettingsSection nextSection(SettingsSection section);

bool isTextField(SettingsField field);
// The focused field is a text field and the body has focus.
bool isTextInput(const Settings& s);
bool isPickerField(SettingsField field);
struct SupportFieldInfo {
  int link = 0;
  bool copy = false;
  bool ok = false;
};
SupportFieldInfo supportField(SettingsField field);
inline SettingsField supportOpenField(int link) {
  return static_cast<SettingsField>(static_cast<int>(SettingsField::kFirstSupport) + 2 * link);
}
inline SettingsField supportCopyField(int link) {
  return static_cast<SettingsField>(static_cast<int>(SettingsField::kFirstSupport) + 2 * link + 1);
}
bool updateInstallActionsVisible(const Settings& s);
bool updateNowActionVisible(const Settings& s);
bool retroThemeSelected(const Settings& s);

// ---- Text inputs ----

// The input of a field (for 39 by provider), or null.
tui::TextInput* fieldInput(Settings& s, SettingsField field);
const tui::TextInput* fieldInput(const Settings& s, SettingsField field);
tui::Cmd updateFocusedTextInput(Settings& s, const tui::Msg& msg);
int focusedTextInputCursorPosition(const Settings& s);

// ---- Tags, models and keys ----

int64_t tagAppearanceIndex(std::string_view style, std::string_view ends);
void applyTagAppearanceSelection(Settings& s);
int64_t claudeModelIndex(std::string_view name);

// "Claude", "Gemini", "OpenAI" or empty.
std::string selectedAIKeyFormat(std::string_view key);
std::string selectedAIKeyValue(const Settings& s);
struct AiKeyExpectation {
  std::string vendor;
  std::string_view prefix;
};
std::optional<AiKeyExpectation> selectedAIKeyExpectation(const Settings& s);
struct AiKeyVerdict {
  std::string message;
  bool ok = true;
};
AiKeyVerdict selectedAIKeyValidation(const Settings& s);

// ---- Animation ticks ----

// The theme draws with ASCII only (the "vt52" theme): slower ticks, plain pages.
bool themeUsesASCII(std::string_view name);

struct SettingsSupportPulseMsg {};
struct SettingsAboutPulseMsg {};
struct SettingsAboutWaveMsg {};
// One message of the kind after the period (support) or 120 ms (About
// pulse) or 100 ms (About wave).
tui::Cmd settingsSupportPulseCmd(std::chrono::milliseconds period);
tui::Cmd settingsAboutPulseCmd();
tui::Cmd settingsAboutWaveCmd();
std::chrono::milliseconds supportPulsePeriod(const Settings& s);
tui::Cmd aboutPulseCmd(const Settings& s);
tui::Cmd aboutWavePulseCmd(const Settings& s);
tui::Cmd supportPulseCmd(const Settings& s);
tui::Cmd decorativePulseCmd(const Settings& s);

}  // namespace lp::ui
