// Names of the client's state codes (ui/panels/state_names.h).
#include "ui/panels/state_names.h"

#include <ostream>
#include <string_view>

#include "ui/model/settings_screen.h"
#include "ui/panels/overlay_ids.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

namespace {

// "Type::kName", or "Type(n)" when the value has no name.
std::ostream& printCode(std::ostream& os, std::string_view type, std::string_view name, int value) {
  // An empty name is the signal that no case matched, so a case must not assign an empty string.
  // The number follows the stream's own settings: 26 prints as "Overlay(26)", but as "Overlay(1a)"
  // after std::hex.
  if (name.empty()) return os << type << '(' << value << ')';
  // The parts are inserted one by one, so a std::setw set by the caller pads the type name alone
  // and not the whole text.
  return os << type << "::" << name;
}

}  // namespace

// The switch turns the value into the text that follows "::", and printCode writes it. The
// operator stands outside the unnamed namespace so that other source files can link to it, while
// printCode stays private to this one.
std::ostream& operator<<(std::ostream& os, Overlay v) {
  // Stays empty through the switch when v holds a number with no case, such as one cast from an
  // int. Otherwise it points at a string literal, which lives as long as the program, so no text
  // is copied.
  std::string_view name;
  // There is no default on purpose to keep: compilers that warn about enumerators missing from a
  // switch can point at a gap here, and a default would silence them.
  switch (v) {
    // The string is typed by hand beside the enumerator and not derived from it, so a rename has
    // to change both. The break matters too: without it kNone would run on into the next case and
    // print as kQuitConfirm.
    case Overlay::kNone: name = "kNone"; break;
    case Overlay::kQuitConfirm: name = "kQuitConfirm"; break;
    case Overlay::kThemePicker: name = "kThemePicker"; break;
    case Overlay::kAccounts: name = "kAccounts"; break;
    case Overlay::kContacts: name = "kContacts"; break;
    case Overlay::kHelp: name = "kHelp"; break;
    case Overlay::kSettings: name = "kSettings"; break;
    case Overlay::kUpdate: name = "kUpdate"; break;
    case Overlay::kFind: name = "kFind"; break;
    case Overlay::kSummary: name = "kSummary"; break;
    case Overlay::kCompose: name = "kCompose"; break;
    case Overlay::kCommandPalette: name = "kCommandPalette"; break;
    case Overlay::kSaveAttachments: name = "kSaveAttachments"; break;
    case Overlay::kMovePicker: name = "kMovePicker"; break;
    case Overlay::kGrammarPreview: name = "kGrammarPreview"; break;
    case Overlay::kLogViewer: name = "kLogViewer"; break;
    case Overlay::kFilters: name = "kFilters"; break;
    case Overlay::kOutbox: name = "kOutbox"; break;
    case Overlay::kSaveDraftConfirm: name = "kSaveDraftConfirm"; break;
    case Overlay::kDeleteMessagesConfirm: name = "kDeleteMessagesConfirm"; break;
    case Overlay::kUnsubscribeConfirm: name = "kUnsubscribeConfirm"; break;
    case Overlay::kScheduleSend: name = "kScheduleSend"; break;
    case Overlay::kPlugins: name = "kPlugins"; break;
    case Overlay::kRunPlugin: name = "kRunPlugin"; break;
    case Overlay::kPluginResult: name = "kPluginResult"; break;
    case Overlay::kAnnotations: name = "kAnnotations"; break;
    case Overlay::kPluginConfirm: name = "kPluginConfirm"; break;
    case Overlay::kPluginSettings: name = "kPluginSettings"; break;
    case Overlay::kSnooze: name = "kSnooze"; break;
    // SettingsField has a kTagColors as well, and only the type in front tells the two apart in
    // the output.
    case Overlay::kTagColors: name = "kTagColors"; break;
    case Overlay::kColorPicker: name = "kColorPicker"; break;
    case Overlay::kClassification: name = "kClassification"; break;
    case Overlay::kMailTags: name = "kMailTags"; break;
    case Overlay::kSyncAllConfirm: name = "kSyncAllConfirm"; break;
    case Overlay::kDeleteFolderConfirm: name = "kDeleteFolderConfirm"; break;
    case Overlay::kContextMenu: name = "kContextMenu"; break;
    case Overlay::kDictionary: name = "kDictionary"; break;
    case Overlay::kCatalog: name = "kCatalog"; break;
    case Overlay::kSource: name = "kSource"; break;
  }
  // The number is passed even when a name was found, and printCode then leaves it out. As an int
  // it prints as digits, whatever the underlying type of the enum.
  return printCode(os, "Overlay", name, static_cast<int>(v));
}

// Works as the operator for Overlay does. The type name handed to printCode at the end is a plain
// literal that nothing checks, so a copy of this function with the old literal would compile and
// label its values as the wrong enum.
std::ostream& operator<<(std::ostream& os, SidebarRowKind v) {
  std::string_view name;
  switch (v) {
    case SidebarRowKind::kUnified: name = "kUnified"; break;
    case SidebarRowKind::kAccount: name = "kAccount"; break;
    case SidebarRowKind::kSystemSection: name = "kSystemSection"; break;
    case SidebarRowKind::kLabelSection: name = "kLabelSection"; break;
    case SidebarRowKind::kFolder: name = "kFolder"; break;
    case SidebarRowKind::kOutbox: name = "kOutbox"; break;
    // kNeedsYou and kWaiting are names in SettingsField too, so a search through printed output
    // should include the type.
    case SidebarRowKind::kNeedsYou: name = "kNeedsYou"; break;
    case SidebarRowKind::kWaiting: name = "kWaiting"; break;
    case SidebarRowKind::kSnoozed: name = "kSnoozed"; break;
  }
  return printCode(os, "SidebarRowKind", name, static_cast<int>(v));
}

// A section added to the enum needs a case here. Until it has one it prints by number, for example
// "SettingsSection(42)", and nothing fails at run time.
std::ostream& operator<<(std::ostream& os, SettingsSection v) {
  std::string_view name;
  switch (v) {
    case SettingsSection::kDisplay: name = "kDisplay"; break;
    case SettingsSection::kEditor: name = "kEditor"; break;
    case SettingsSection::kCLI: name = "kCLI"; break;
    case SettingsSection::kUpdates: name = "kUpdates"; break;
    case SettingsSection::kChangelog: name = "kChangelog"; break;
    case SettingsSection::kAI: name = "kAI"; break;
    // Overlay has a kPlugins too; this one prints as "SettingsSection::kPlugins".
    case SettingsSection::kPlugins: name = "kPlugins"; break;
    case SettingsSection::kAdvanced: name = "kAdvanced"; break;
    case SettingsSection::kSupport: name = "kSupport"; break;
    case SettingsSection::kAbout: name = "kAbout"; break;
  }
  return printCode(os, "SettingsSection", name, static_cast<int>(v));
}

// The order of the cases has no effect on the result, because the labels are distinct and each
// case ends in a break. A new field can therefore go beside its relatives, wherever they stand in
// the enum.
std::ostream& operator<<(std::ostream& os, SettingsField v) {
  std::string_view name;
  switch (v) {
    case SettingsField::kIcons: name = "kIcons"; break;
    case SettingsField::kPaneHeaders: name = "kPaneHeaders"; break;
    case SettingsField::kNeedsYou: name = "kNeedsYou"; break;
    case SettingsField::kWaiting: name = "kWaiting"; break;
    case SettingsField::kDates: name = "kDates"; break;
    case SettingsField::kMarkReadOnOpen: name = "kMarkReadOnOpen"; break;
    case SettingsField::kMarkReadOnFocus: name = "kMarkReadOnFocus"; break;
    case SettingsField::kFocusLine: name = "kFocusLine"; break;
    case SettingsField::kSupportReminder: name = "kSupportReminder"; break;
    case SettingsField::kShowSender: name = "kShowSender"; break;
    case SettingsField::kThreaded: name = "kThreaded"; break;
    case SettingsField::kDefaultUnreadOnly: name = "kDefaultUnreadOnly"; break;
    case SettingsField::kUnreadFirst: name = "kUnreadFirst"; break;
    case SettingsField::kStarredFirst: name = "kStarredFirst"; break;
    case SettingsField::kActionableLinks: name = "kActionableLinks"; break;
    case SettingsField::kFilterLinks: name = "kFilterLinks"; break;
    case SettingsField::kImages: name = "kImages"; break;
    case SettingsField::kReadingWidth: name = "kReadingWidth"; break;
    case SettingsField::kDensity: name = "kDensity"; break;
    case SettingsField::kPaneCorners: name = "kPaneCorners"; break;
    case SettingsField::kShadow: name = "kShadow"; break;
    case SettingsField::kTransparent: name = "kTransparent"; break;
    case SettingsField::kTagStyle: name = "kTagStyle"; break;
    case SettingsField::kTagsInHeader: name = "kTagsInHeader"; break;
    case SettingsField::kTagNames: name = "kTagNames"; break;
    case SettingsField::kTagColors: name = "kTagColors"; break;
    case SettingsField::kBrowser: name = "kBrowser"; break;
    case SettingsField::kMaxBody: name = "kMaxBody"; break;
    case SettingsField::kCheckOnStartup: name = "kCheckOnStartup"; break;
    case SettingsField::kCheckNow: name = "kCheckNow"; break;
    case SettingsField::kUpdateNow: name = "kUpdateNow"; break;
    // The request enum below has the same name for one of its values, so "kIgnoreUpdate" alone
    // does not say whether a field or a request was printed.
    case SettingsField::kIgnoreUpdate: name = "kIgnoreUpdate"; break;
    case SettingsField::kRestartNow: name = "kRestartNow"; break;
    case SettingsField::kAboutHeart: name = "kAboutHeart"; break;
    case SettingsField::kAboutSupport: name = "kAboutSupport"; break;
    case SettingsField::kRepository: name = "kRepository"; break;
    case SettingsField::kIssues: name = "kIssues"; break;
    case SettingsField::kViewLogs: name = "kViewLogs"; break;
    case SettingsField::kProvider: name = "kProvider"; break;
    case SettingsField::kAIKey: name = "kAIKey"; break;
    case SettingsField::kOllamaURL: name = "kOllamaURL"; break;
    case SettingsField::kOllamaModel: name = "kOllamaModel"; break;
    case SettingsField::kAITest: name = "kAITest"; break;
    case SettingsField::kOpenAIModel: name = "kOpenAIModel"; break;
    case SettingsField::kClaudeModel: name = "kClaudeModel"; break;
    case SettingsField::kGeminiModel: name = "kGeminiModel"; break;
    case SettingsField::kSavePath: name = "kSavePath"; break;
    case SettingsField::kMarkReadOnSummarize: name = "kMarkReadOnSummarize"; break;
    case SettingsField::kManualCommand: name = "kManualCommand"; break;
    case SettingsField::kRetroBg: name = "kRetroBg"; break;
    case SettingsField::kRetroFg: name = "kRetroFg"; break;
    case SettingsField::kRetroAccent: name = "kRetroAccent"; break;
    case SettingsField::kTheme: name = "kTheme"; break;
    case SettingsField::kConfirmQuit: name = "kConfirmQuit"; break;
    case SettingsField::kShowHeaders: name = "kShowHeaders"; break;
    case SettingsField::kNotifications: name = "kNotifications"; break;
    case SettingsField::kMouseSupport: name = "kMouseSupport"; break;
    case SettingsField::kComposeVim: name = "kComposeVim"; break;
    case SettingsField::kComposeRegex: name = "kComposeRegex"; break;
    case SettingsField::kComposeWordWrap: name = "kComposeWordWrap"; break;
    case SettingsField::kComposeSpell: name = "kComposeSpell"; break;
    case SettingsField::kSpellLang: name = "kSpellLang"; break;
    case SettingsField::kDictionary: name = "kDictionary"; break;
    case SettingsField::kSendDelay: name = "kSendDelay"; break;
    case SettingsField::kSendMaxAttempts: name = "kSendMaxAttempts"; break;
    case SettingsField::kCLIQuitAfterSend: name = "kCLIQuitAfterSend"; break;
    case SettingsField::kCLISkipReview: name = "kCLISkipReview"; break;
    case SettingsField::kCLISignature: name = "kCLISignature"; break;
    case SettingsField::kBack: name = "kBack"; break;
    // Case labels in one switch must differ in value, so this compiles only while kFirstSupport
    // shares its number with no field listed above. A number beyond it without a case of its own
    // prints as "SettingsField(n)".
    case SettingsField::kFirstSupport: name = "kFirstSupport"; break;
  }
  return printCode(os, "SettingsField", name, static_cast<int>(v));
}

// Prints which request it is and nothing more; any data that goes with a request has to be written
// by the caller.
std::ostream& operator<<(std::ostream& os, SettingsRequest v) {
  std::string_view name;
  switch (v) {
    // kNone has a case like the rest, so it prints by name. Without the case it would look like an
    // unknown number.
    case SettingsRequest::kNone: name = "kNone"; break;
    case SettingsRequest::kCheckUpdates: name = "kCheckUpdates"; break;
    case SettingsRequest::kInstallUpdate: name = "kInstallUpdate"; break;
    case SettingsRequest::kIgnoreUpdate: name = "kIgnoreUpdate"; break;
    case SettingsRequest::kRestartIntoUpdate: name = "kRestartIntoUpdate"; break;
    case SettingsRequest::kOpenRepository: name = "kOpenRepository"; break;
    case SettingsRequest::kOpenIssues: name = "kOpenIssues"; break;
    case SettingsRequest::kShowLog: name = "kShowLog"; break;
    case SettingsRequest::kOpenDictionary: name = "kOpenDictionary"; break;
    case SettingsRequest::kCopyManualCommand: name = "kCopyManualCommand"; break;
    case SettingsRequest::kEditTagColors: name = "kEditTagColors"; break;
    case SettingsRequest::kEditTagNames: name = "kEditTagNames"; break;
    // The open and copy requests for the support link have separate names, so the output shows
    // which of the two was made.
    case SettingsRequest::kOpenSupportLink: name = "kOpenSupportLink"; break;
    case SettingsRequest::kCopySupportLink: name = "kCopySupportLink"; break;
  }
  return printCode(os, "SettingsRequest", name, static_cast<int>(v));
}

// Takes the phase by value and reads nothing else, so it can be called at any point of an update
// without touching its state. A failed phase prints its name only, with no reason.
std::ostream& operator<<(std::ostream& os, UpdatePhase v) {
  std::string_view name;
  switch (v) {
    case UpdatePhase::kIdle: name = "kIdle"; break;
    case UpdatePhase::kChecking: name = "kChecking"; break;
    case UpdatePhase::kAvailable: name = "kAvailable"; break;
    case UpdatePhase::kDownloading: name = "kDownloading"; break;
    // This name and the next differ only in their endings, so a filter on the output should match
    // the whole word and not just "kInstall".
    case UpdatePhase::kInstalling: name = "kInstalling"; break;
    case UpdatePhase::kInstalled: name = "kInstalled"; break;
    case UpdatePhase::kManual: name = "kManual"; break;
    case UpdatePhase::kFailed: name = "kFailed"; break;
  }
  // No case returns early, so named and unnamed phases alike leave through this call and share one
  // format.
  return printCode(os, "UpdatePhase", name, static_cast<int>(v));
}

}  // namespace lp::ui
