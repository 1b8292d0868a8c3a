// The client's whole screen state, one record owned by the event loop.
//
// The loop hands every message to Update, which changes the model in place
// and returns at most one command; View draws the whole screen from a const
// model. Commands capture copies or shared handles of what they need and
// never touch the model: they answer with one message. Shared fields (the
// overlay, the focus, the status bar, the configuration) live at the top;
// each feature keeps its state in its own sub-record.
#pragma once

#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "larkkit/picker.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/style/style.h"
#include "tui/widgets/spinner.h"
#include "tui/widgets/textinput.h"
#include "tui/widgets/viewport.h"
#include "ui/model/clock.h"
#include "ui/model/keymap.h"
#include "ui/model/part.h"
#include "ui/model/records.h"
#include "ui/panels/overlay_ids.h"
#include "ui/theme/styles.h"

namespace lp::db {
class DB;
struct Account;
struct Mailbox;
struct Message;
struct ListRow;
}  // namespace lp::db

namespace lp::imap {
class SessionPool;
}

namespace lp::auth {
class TokenCaches;
}

namespace lp::ui {

class Services;
struct ClientWiring;  // ui/model/wiring.h

// Each feature's state, defined in its own folder.
struct SidebarState;          // ui/sidebar/sidebar_state.h
struct SidebarRow;            // ui/sidebar/sidebar_state.h
struct SidebarSelection;      // ui/sidebar/sidebar_state.h
struct ListState;             // ui/list/list_record.h
struct SyncState;             // ui/sync/sync_state.h
struct ReaderState;           // ui/reader/reader_state.h
struct ComposeModel;          // ui/compose/compose_model.h
struct OutboxState;           // ui/compose/send_state.h
struct DraftingState;         // ui/compose/send_state.h
struct TriageState;           // ui/triage/triage_state.h
struct AccountManager;        // ui/accounts/account_manager.h
struct ContactManager;        // ui/contacts/contact_manager.h
struct FilterManager;         // ui/filters/filter_state.h
struct AIState;               // ui/filters/ai_state.h
struct Settings;              // ui/settings/settings_state.h
struct UpdateState;           // ui/settings/update_state.h
struct PluginUI;              // ui/plugins/plugin_ui.h
struct CatalogUI;             // ui/plugins/plugin_catalog.h
struct PgpState;              // ui/reader/pgp_state.h
struct ContextMenu;           // ui/input/context_menu.h
struct ColorPicker;           // ui/theme/color_picker.h
struct ComposeBackdropCache;  // ui/compose/backdrop.h
using ColorPickerState = ColorPicker;
using ListMessage = db::ListRow;  // ui/list/message_list.h

// Pane numbers of `focused`.
enum PaneNumber : int { paneAccounts = 0, paneMessages = 1, paneReader = 2 };

// Pill colours (fill, text).
inline constexpr const char* kPillWorkingFill = "#FCD05F";
inline constexpr const char* kPillWorkingText = "#6C5928";
inline constexpr const char* kPillErrorFill = "#DD6A6A";
inline constexpr const char* kPillErrorText = "#3D1D1D";
inline constexpr const char* kPillSuccessFill = "#70C68E";
inline constexpr const char* kPillSuccessText = "#2B4D37";

// The 4 s status clear. It carries the generation of the status it was
// started for, so an older timer leaves a newer status alone.
struct StatusClearMsg {
  uint64_t Generation = 0;
};
struct PillFadeTickMsg {
  uint64_t Generation = 0;
};
struct ReaderSelectionTick {
  uint64_t Generation = 0;
};

struct Model {
  // Defined where every feature's record is complete (model.cpp).
  Model();
  Model(const Model&);
  Model(Model&&);
  Model& operator=(const Model&);
  Model& operator=(Model&&);
  ~Model();

  // ---- Services, configuration and screen ----
  std::shared_ptr<db::DB> db;
  std::shared_ptr<imap::SessionPool> sessions;
  // The OAuth access tokens of this client's IMAP and SMTP sessions; a
  // rotated refresh token is stored in the keychain.
  std::shared_ptr<auth::TokenCaches> tokenCaches;
  // What reaches outside the client (AI, plugins, images, the desktop);
  // never null after NewModel.
  std::shared_ptr<Services> services;
  // The handlers, renderer, screens and routes the client was built with;
  // never null after NewModel.
  std::shared_ptr<const ClientWiring> wiring;
  config::Config cfg;
  std::string currentVersion;
  int width = 0;
  int height = 0;
  int focused = paneAccounts;

  // ---- Overlay, input rows, palette, help, menu ----
  Overlay overlay = Overlay::kNone;
  tui::TextInput searchInput;
  bool searchMode = false;
  bool searchEditing = false;
  tui::TextInput commandInput;
  int commandCursor = 0;
  Overlay commandPaletteOrigin = Overlay::kNone;
  int CommandPaletteContext = 0;
  tui::Viewport helpVP;
  int helpCat = 0;
  bool helpRight = false;
  tui::TextInput helpSearchInput;
  bool helpSearchActive = false;
  Part<ContextMenu> ctxMenu;
  TimePoint lastClickAt{};
  int lastClickPane = 0;
  int lastClickIdx = 0;
  std::vector<db::Message> pendingBulkDelete;

  // ---- Each feature's state (its own folder defines it) ----
  Part<SidebarState> sidebar;
  Part<ListState> list;
  Part<SyncState> sync;
  Part<ReaderState> reader;
  Part<ComposeModel> compose;
  Part<OutboxState> outbox;
  Part<DraftingState> drafting;
  Part<TriageState> triage;
  Part<AccountManager> accountManager;
  Part<ContactManager> contactManager;
  Part<FilterManager> filterManager;
  Part<Settings> settings;
  Part<PluginUI> plugins;
  Part<PgpState> pgp;
  Part<CatalogUI> catalog;
  Part<UpdateState> selfUpdate;
  Part<AIState> ai;

  // ---- Themes and caches ----
  int confirmedTheme = 0;
  int activeTheme = 0;
  Styles styles;
  larkkit::ThemePicker themePicker;
  Part<ColorPickerState> ColorPicker;
  std::string omarchySig;
  uint64_t omarchyWatchGeneration = 1;
  std::shared_ptr<ComposeBackdropCache> composeBackdrop;
  uint64_t composeDisplayRevision = 0;
  std::shared_ptr<ReaderPaneCache> readerPanes;

  // ---- Status bar ----
  std::string statusMsg;
  bool statusErr = false;
  bool statusPill = false;
  uint64_t statusGeneration = 0;  // raised by every setStatus
  AlertPill pillFadeFrom;
  TimePoint pillFadeStart{};
  uint64_t pillFadeGeneration = 0;
  int64_t browserReopen = 0;
  std::vector<LogEntry> logBuffer;

  // ---- Keys, exit ----
  KeyMap keys;
  std::string restartExecPath;
  bool quitActivated = false;
  // Quitting asked from compose: the overlay the quit question returns to
  // on "no", and the quit waiting for a draft save to finish.
  Overlay quitReturnOverlay = Overlay::kNone;
  bool quitAfterDraftSave = false;

  // ---- Loop (update.cpp) ----
  tui::Cmd Init();
  // Update is the loop's entry (it also lets go of a held read mark);
  // handleUpdate does what every message needs around dispatch, which hands
  // the message to its handler.
  tui::Cmd Update(const tui::Msg& msg);
  tui::Cmd handleUpdate(const tui::Msg& msg);
  tui::Cmd dispatch(const tui::Msg& msg);
  std::string View() const;

  // ---- Exit (model.cpp) ----
  void CloseSessions();
  const std::string& RestartExecPath() const { return restartExecPath; }
  bool QuitActivated() const { return quitActivated; }

  // ---- Status bar (status.cpp) ----
  void setStatus(std::string text, bool isErr);
  void addToLog(std::string text, bool isErr);
  void setComposeStatus(std::string text, bool isErr);
  tui::Cmd clearStatusCmd() const;
  // setStatus followed by its clear, the common pair of result handlers.
  tui::Cmd statusAndClear(std::string text, bool isErr);
  tui::Cmd startPillFade(const std::string& fill, const std::string& text);
  tui::Cmd pillFadeTick(uint64_t generation);
  std::pair<std::string, std::string> fadedPill(const std::string& fill, const std::string& text,
                                                TimePoint now) const;
  std::string renderStatusBar() const;
  std::string pillTextWith(const std::string& text, const std::string& fill, const std::string& textColor) const;
  std::string gaugePillText(const std::string& text, std::chrono::milliseconds left) const;
  std::string outboxTroublePart() const;
  std::string statusUpdateInfoPart() const;
  std::string statusUpdateActionPart() const;
  bool statusMsgCoversUpdateState() const;
  std::string statusLine(std::string left, std::string right) const;
  std::string padRightWithStatusBarBG(const std::string& text, int width) const;
  std::string statusBarSpaceFill(int n) const;

  // ---- Screen composition (view.cpp) ----
  std::string renderPaneHeaderWithAccent(int pane, const std::string& label, bool focused, int width,
                                         const tui::Style& accent) const;
  std::string renderPaneHint(int pane) const;
  std::string keyHint(const tui::Binding& b) const;
  std::string statusBarJoin(const std::vector<std::string>& parts) const;
  std::string statusBarInlineText(const std::string& text, const tui::Style& style) const;
  std::string statusBarKeyHintStrip() const;
  std::string statusBarContextHintStrip() const;
  std::string renderAccountsPane() const;
  std::string renderMessagesPane() const;
  std::string renderContentPane() const;
  std::string messagesPaneTitle() const;

  // ---- Pane geometry (geometry.cpp) ----
  int mainHeight() const { return height > 1 ? height - 1 : 0; }
  int paneHeaderHeight() const { return cfg.Display.ShowPaneHeaders ? 1 : 0; }
  int effectiveAccountsPercent() const;
  int effectiveMessagesPercent() const;
  int feedsPaneWidth() const;
  int messagesPaneContentWidth() const;
  int contentPaneContentWidth() const { return messagesPaneContentWidth(); }
  int articlesPaneOuterHeight() const;
  int articleRowsVisible() const;
  int contentBodyHeight() const;
  int contentBodyWidth() const;
  int messageListLength() const;
  void clampMessageListViewport();
  void resizeAccountsPane(int step);
  void resizeMessagesPane(int step);
  void refreshContentAfterPaneResize();

  // ---- Sidebar rows and list state (sidebar.cpp) ----
  void rebuildSidebar();
  void refreshDraftCounts();
  void clampSidebarOffset();
  SidebarSelection currentSidebarSelection() const;
  void restoreSidebarSelection(SidebarSelection sel);
  std::optional<db::Account> defaultAccountRow() const;
  std::optional<int> defaultAccountSidebarRow() const;
  bool selectedUnifiedInbox() const;
  const db::Mailbox* selectedMailbox() const;
  const db::Mailbox* mailboxByID(int64_t id) const;
  const SidebarRow* selectedSidebarRow() const;
  bool selectedOutboxRow() const;
  bool threadingInEffect() const;
  bool selectedDraftsMailbox() const;
  void clearMessages();
  tui::Cmd exitSearchMode();
  tui::Cmd handleSearchCharacter(const std::string& text);
  int indexOfFilteredMessage(int64_t id);
  void rebuildMessageRows();
  void setStyles(Styles s);
  AccountManager newAccountManager() const;
  void clearSelection();
  // The message under the list cursor, if any.
  const ListMessage* currentMessage() const;
  // Reloads what the selected accounts-pane row shows.
  tui::Cmd visibleMessagesCmd() const;

  // ---- Reader (reader.cpp) ----
  void setViewportForCurrentRow();
  void clearViewportMessage();

  // ---- Configuration persistence (config_save.cpp) ----
  Status saveConfig();

  // ---- Theme picker and desktop theme watch (theme_picker.cpp) ----
  // Opens the picker on the theme in force; the command reads the desktop
  // palette off the loop.
  tui::Cmd openThemePicker();
  // A key while the picker is open: moves preview at once, enter keeps the
  // shown theme and saves it, esc puts the theme in force back.
  tui::Cmd handleThemePickerKey(const tui::KeyMsg& key);
  // Installs the pickable theme at index and redraws the reader in it.
  void previewTheme(int index);
  std::string renderThemePicker(int width, int height) const;
  // Starts a fresh chain of desktop-theme ticks when the configured theme
  // follows the desktop; a pending tick of an older chain goes stale.
  tui::Cmd startOmarchyWatchIfNeeded();
};

// The status spinner: four line frames with the vt52 theme, eight dots
// otherwise, 100 ms a frame.
tui::Spinner newSpinner(const std::string& themeName);

// Builds the model: the store may be absent; the configuration is taken by
// value (its accounts get ids). `services` null means the placeholders,
// `wiring` null the basic wiring. With previewManualUpdate no update check
// runs; the preview itself is applied by the entry once the plugins are
// loaded (ApplyManualUpdatePreview).
Model NewModel(std::shared_ptr<db::DB> store, std::string version, bool previewManualUpdate, config::Config cfg,
               std::shared_ptr<Services> services = nullptr, std::shared_ptr<const ClientWiring> wiring = nullptr);

}  // namespace lp::ui
