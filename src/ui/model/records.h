// The sub-records of the client's model: one per feature that owns a part
// of the screen state. The features' own folders take these over as they
// are built; until then the records of screens that are not built yet hold
// only the fields the main loop, the overlay renderer and the key routing
// read (see services.h for the behaviour behind them).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "conversation/conversation.h"
#include "db/annotations.h"
#include "db/drafts.h"
#include "db/needs_you.h"
#include "db/outbox.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "update/update.h"
#include "ui/reader/reader_state.h"
#include "tui/widgets/filepicker.h"
#include "tui/widgets/list.h"
#include "tui/widgets/spinner.h"
#include "ui/sync/sync_state.h"
#include "tui/widgets/textinput.h"
#include "tui/widgets/viewport.h"
#include "ui/compose/backdrop.h"
#include "ui/compose/compose_model.h"
#include "ui/filters/filter_state.h"
#include "ui/input/context_menu.h"
#include "ui/list/list_record.h"
#include "ui/panels/overlay_ids.h"
#include "ui/panels/render_cache.h"
#include "ui/sidebar/folder_state.h"
#include "ui/theme/color_picker.h"
#include "ui/triage/triage_state.h"
#include "ui/contacts/contact_manager.h"
#include "ui/accounts/account_manager.h"

namespace lp::imap {
class SessionPool;
}

namespace lp::ai {
class Summarizer;
}

namespace lp::ui {

using Summarizer = ai::Summarizer;

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// ---- Sidebar (accounts pane) ----

enum SidebarRowKind : int {
  sidebarUnified = 0,
  sidebarAccount = 1,
  sidebarSystemSection = 2,
  sidebarLabelSection = 3,
  sidebarFolder = 4,
  sidebarOutbox = 5,
  sidebarNeedsYou = 6,
  sidebarWaiting = 7,
  sidebarSnoozed = 8,
};

// One row of the accounts pane (built in ui/sidebar/sidebar_rows.h).
struct SidebarRow {
  SidebarRowKind kind = sidebarUnified;
  int64_t accountID = 0;  // account and section rows
  int64_t mailboxID = 0;  // folder rows
  // Section rows: "System", "Label" or "Labels"; a nested folder: its path
  // below its parent row; empty otherwise.
  std::string label;
  int count = 0;  // section rows: folders in the section
  int depth = 0;  // nesting of a folder tree row
  bool hasChildren = false;
  bool collapsed = false;  // a folder row with children whose subtree is folded
  bool hidden = false;     // shown only while hidden folders are shown
  std::string sectionKey;
  bool operator==(const SidebarRow&) const = default;
};

// A (kind, id) pair that survives a rebuild of the rows; (4, 0) is none.
struct SidebarSelection {
  int kind = sidebarFolder;
  int64_t id = 0;
  bool operator==(const SidebarSelection&) const = default;
};

struct SidebarState {
  std::vector<SidebarRow> sidebarRows;
  int sidebarCursor = 0;
  int sidebarOffset = 0;
  std::set<int64_t> collapsedAccounts;
  std::set<std::string> collapsedSections;
  FolderPromptState folderPrompt;
  std::map<int64_t, std::map<std::string, db::MailboxPref>> mailboxPrefs;
  bool showHiddenFolders = false;
  int64_t pendingFolderDelete = 0;
  bool folderOpBusy = false;
  MovePickerState movePicker;
  // Drafts-folder badges; absent without a store.
  std::optional<std::map<int64_t, int64_t>> draftCounts;
};

// ---- Sync and message list ----

// SyncState: ui/sync/sync_state.h; ListState: ui/list/list_record.h

// ---- Reader ----

// The reader's lines as last drawn, kept while a mouse selection is dragged.
struct ReaderSelectionView {
  bool valid = false;
  int width = 0, height = 0, offset = 0;
  bool focused = false;
  std::vector<std::string> lines;
};

struct ReaderPoint {
  int row = 0, col = 0;
  bool operator==(const ReaderPoint&) const = default;
};

struct ReaderMouseSelection {
  ReaderPoint anchor, end;
  bool dragging = false, moved = false, pending = false;
  int x = 0, y = 0;
  uint64_t generation = 0;
  std::shared_ptr<ReaderSelectionView> view;
};

struct ReaderState {
  tui::Viewport viewport;
  // Shared with the cached render of the message shown.
  SharedList<std::string> contentLinks;
  std::shared_ptr<const std::map<std::string, std::string>> contentLinkLabels;
  SharedList<int> contentLinkRows;
  int contentLinkIdx = -1;
  std::string contentLinkContext;
  std::string contentFocusedLink;
  int64_t contentMessageID = 0;
  int64_t contentDraftID = 0;
  bool contentFocusPending = false;
  int contentFocusLine = 0;
  int contentLineCount = 0;
  SharedList<bool> contentFocusable;
  ReaderMouseSelection readerMouse;
  // Shared with the cached pane content.
  SharedList<std::string> contentLines;
  SharedList<std::string> contentLineLinks;
  tui::TextInput contentSearchInput;
  std::string contentSearchQuery;
  std::vector<int> contentSearchMatches;
  int contentSearchIdx = -1;
  bool contentSelectionActive = false;
  int contentSelectionAnchor = 0;
  bool contentSelectionAll = false;
  std::vector<db::Attachment> contentAttachments;
  bool contentQuotesCollapsed = false;
  bool contentShowHeaders = false;
  FilePicker saveAttachPicker;
  SourceState source;
  std::shared_ptr<MessageBodyCache> bodyCache;
  std::shared_ptr<ViewportContentCache> viewportCache;
  std::shared_ptr<UiImageStore> images;
  // The message shown, as loaded.
  std::optional<db::Message> shown;
};

// ---- Compose (ui/compose) ----

// ---- Triage: ui/triage/triage_state.h ----

// ---- Screens of other features (placeholders) ----

// The self-update status the settings screen's UPDATES section shows.
struct SettingsUpdateSnapshot {
  std::string currentVersion;
  int state = 0;  // as UpdateState::updateState (0-7)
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
  // One-shot request of the screen (1 to 13), read and reset after every
  // message it handles.
  int action = 0;
  int supportLinkIndex = 0;  // row of supportLinks() for requests 12 and 13
  int64_t providerIdx = 0, openaiModelIdx = 0, claudeModelIdx = 0, geminiModelIdx = 0, ollamaModelIdx = 0;
  tui::TextInput openaiInput, openaiModelInput, claudeInput, claudeModelInput, geminiInput, geminiModelInput,
      ollamaURLInput, ollamaModelInput, savePathInput;
  bool markReadOnSummarize = false;
  int activeSection = 0;  // 0-9; 6 plugins, 8 support
  int focusedPane = 0;    // 0 section list, 1 section body
  int detailHeight = 0;   // lines of the section body, written by the drawing
  std::array<int, 10> sectionField{};
  int focusedField = 0;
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

// What the PGP plugin made of a protected message (kept in memory only).
struct PgpView {
  std::string BodyText;
  std::string BodyHTML;
  bool Encrypted = false;
  std::string Status;  // "good", "bad", "expired", "unknown_key" or "none"
  std::string Signer;
  std::string Fingerprint;
  std::vector<std::string> AttachmentNames;  // parts inside the protected message
};

struct PgpEntry {
  bool pending = false;  // a decode runs
  std::string err;       // the last decode's failure
  std::optional<PgpView> view;
};

struct PgpState {
  std::map<int64_t, PgpEntry> entries;  // by message store id
};

// The colour picker's record (overlay 31).
using ColorPickerState = ColorPicker;

// ---- Self-update and AI ----

struct UpdateState {
  int updateState = 0;  // 0 idle, 1 checking, 2 available, 3 downloading, 4 installing, 5 installed, 6 manual
  update::ReleaseInfo updateInfo;
  bool updateInfoFresh = false;
  std::shared_ptr<update::DownloadedAsset> downloadedUpdate;
  update::InstallResult updateInstall;
  std::string updateErr;
  bool updateDismissed = false;
  bool pendingUpdateInstall = false;
  int updateProgress = 0;
  bool updateInstallReady = false;
  std::string updateInstallErr;
  bool previewManualUpdateUI = false;
  int64_t lastCheckedUnix = 0;
  std::string dismissedVersion;
  std::shared_ptr<update::Updater> updater;
};

struct AIState {
  std::shared_ptr<Summarizer> summarizer;
  db::Message summaryMessage;
  bool summaryGenerating = false;
  std::string summaryErr;
  std::string summaryText;
};

// The drawn accounts and messages panes, reused while only the reader
// changes.
struct ReaderPaneCache {
  std::string accounts;
  std::string messages;
  bool valid = false;
  bool navigationOnly = false;
};

struct LogEntry {
  TimePoint Time{};
  std::string Message;
  bool IsError = false;
};

struct AlertPill {
  std::string fill;
  std::string text;
};

}  // namespace lp::ui
