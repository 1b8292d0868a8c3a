// The settings screen's forwarder: the screen handles the message, then its
// answer takes effect on the model (a theme preview, one of the screen's
// requests, leaving with or without save).
#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "ui/compose/compose_editor.h"
#include "ui/compose/dictionary.h"
#include "ui/filters/ai_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/internal.h"
#include "ui/list/list_record.h"
#include "ui/model/config_save.h"
#include "ui/model/hooks.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/settings_screen.h"
#include "ui/model/start_services.h"
#include "ui/model/terminal.h"
#include "ui/plugins/settings_plugin_pane.h"
#include "ui/reader/images.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/theme_merge.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/triage_state.h"
#include "update/update.h"

namespace lp::ui {

namespace {

// Density and corners come from m.cfg, so a preview changes the theme alone and not these two
// edited settings. The current row is set again so that its text takes on the new styles.
void installTheme(Model& m, const larkkit::Theme& theme) {
  m.setStyles(BuildStyles(theme, m.cfg.Display.Density, m.cfg.Display.PaneCorners));
  if (m.messageListLength() > 0) m.setViewportForCurrentRow();
}

// Reads the colors from m.styles, so it has to be called after the theme is installed.
tui::Cmd themeColors(const Model& m) { return termColorsCmd(m, m.styles.Theme.Fg, m.styles.Theme.Bg); }

// A request of the screen; its own command is not issued with it.
tui::Cmd runSettingsRequest(Model& m, SettingsRequest request) {
  auto& up = *m.selfUpdate;
  switch (request) {
    case SettingsRequest::kCheckUpdates:
      // The preview check returns before any update state is touched.
      if (up.previewManualUpdateUI) return m.statusAndClear("preview: check updates disabled", false);
      // A plain check must not lead to an install, so a wish left over from an earlier install
      // request is dropped.
      up.pendingUpdateInstall = false;
      up.updateState = UpdatePhase::kChecking;
      up.updateErr.clear();
      syncSettingsUpdateState(m);
      return checkForUpdatesCmd(m, true);
    case SettingsRequest::kInstallUpdate:
      if (up.previewManualUpdateUI) return m.statusAndClear("preview: install disabled", false);
      // Installs at once only if a download is known and its version is newer than the running
      // one; otherwise a check has to supply that knowledge first.
      if (!up.updateInfo.DownloadURL.empty() && update::IsNewerVersion(up.updateInfo.Version, m.currentVersion)) {
        up.pendingUpdateInstall = false;
        return beginUpdateInstall(m);
      }
      // The install follows the check.
      up.pendingUpdateInstall = true;
      up.updateState = UpdatePhase::kChecking;
      up.updateErr.clear();
      syncSettingsUpdateState(m);
      return checkForUpdatesCmd(m, true);
    case SettingsRequest::kIgnoreUpdate: return dismissAvailableUpdate(m);
    case SettingsRequest::kRestartIntoUpdate:
      // The path is stored before the quit command is returned. If the install is not restartable
      // or has no path, the program keeps running.
      if (up.updateInstall.Restartable && !up.updateInstall.ExecutablePath.empty()) {
        m.restartExecPath = up.updateInstall.ExecutablePath;
        return tui::QuitCmd();
      }
      return {};
    case SettingsRequest::kOpenRepository: return openBrowserCmd(m, kRepositoryURL);
    case SettingsRequest::kOpenIssues: return openBrowserCmd(m, kIssuesURL);
    case SettingsRequest::kShowLog: m.overlay = Overlay::kLogViewer; return {};
    case SettingsRequest::kOpenDictionary: return openSpellDictionary(m);
    case SettingsRequest::kCopyManualCommand: {
      std::string cmd = TrimSpace(m.settings->update.manualCommand);
      // A blank command is not copied, so the clipboard keeps what it holds.
      return cmd.empty() ? tui::Cmd() : copyToClipboardCmd(std::move(cmd));
    }
    case SettingsRequest::kEditTagColors:
      m.triage->tagColors.cursor = 0;
      // Records the settings screen as the place the tag color editor was opened from.
      m.triage->tagColors.origin = Overlay::kSettings;
      m.overlay = Overlay::kTagColors;
      return {};
    case SettingsRequest::kEditTagNames: openMailTagSettings(m); return {};
    case SettingsRequest::kOpenSupportLink:
    case SettingsRequest::kCopySupportLink: {
      const auto& links = supportLinks();
      const int i = m.settings->supportLinkIndex;
      // Guards the lookup for both link requests: an index outside the table does nothing.
      if (i < 0 || i >= static_cast<int>(links.size())) return {};
      return request == SettingsRequest::kOpenSupportLink ? openBrowserCmd(m, links[i].address)
                                                : copyToClipboardCmd(links[i].address);
    }
    default: return {};
  }
}

// Leaving with save: the edited configuration takes effect everywhere and
// is written; the accounts and lists load again from it.
// A write that fails keeps the screen open with the edit, and says why;
// nothing of the edit takes effect until it is saved.
tui::Cmd saveSettings(Model& m, bool mouseBefore) {
  // The edit is applied to a copy, and m.cfg is replaced only after the write succeeds.
  config::Config edited = settingsScreen(m).applyTo(m.settings, m.cfg);
  if (auto st = persistConfig(m, edited); !st) {
    // updateSettings saves when a step is done and shouldSave is set. A flag left over from this
    // failure could turn a later exit without save into a save.
    m.settings->shouldExit = false;
    m.settings->shouldSave = false;
    m.setStatus("couldn't save settings: " + st.error().text(), true);
    return {};
  }
  // The message is noted before the list is cleared further down, so that it can be selected again
  // after the reload.
  if (const ListMessage* cur = m.currentMessage()) m.sync->pendingSelectMessageID = cur->ID;
  // Taken under the old configuration; the check near the end needs to know which view was
  // selected before the change.
  const SidebarSelection before = m.currentSidebarSelection();
  m.cfg = std::move(edited);
  applyImageSetting(m);
  m.list->showUnreadOnly = m.cfg.Display.DefaultUnreadOnly;
  m.list->starredFirst = m.cfg.Display.StarredFirst;
  m.reader->contentShowHeaders = m.cfg.Display.ShowHeaders;
  applyEditorSettings(m.cfg.Display);
  std::vector<std::string> words;
  // Without a database, or when the read fails, the editor gets an empty word list and the save
  // goes on.
  if (m.db) {
    if (auto w = m.db->ListSpellWords()) words = std::move(*w);
  }
  setEditorSpell(m.cfg.Display.ComposeSpell, m.cfg.Display.ComposeSpellLang, words);
  auto [theme, index] = MergedThemeFromConfig(m.cfg);
  // Saving sets both indices, whereas a preview in updateSettings moves activeTheme alone.
  m.confirmedTheme = m.activeTheme = index;
  m.setStyles(BuildStyles(theme, m.cfg.Display.Density, m.cfg.Display.PaneCorners));
  // Needs the styles set above, because the spinner is chosen by the installed theme's name.
  m.sync->spinner = newSpinner(m.styles.Theme.Name);
  tui::Cmd watch = m.startOmarchyWatchIfNeeded();
  m.ai->summarizer = m.services->newSummarizer(m.cfg.AI);
  if (m.messageListLength() > 0) m.setViewportForCurrentRow();
  else m.clearViewportMessage();
  m.overlay = Overlay::kNone;
  m.clearMessages();
  std::vector<tui::Cmd> cmds;
  cmds.push_back(loadAccountsCmd(m.db, m.list->readVersion, m.cfg.Accounts));
  cmds.push_back(std::move(watch));
  cmds.push_back(themeColors(m));
  // The selected view may just have been switched off, for example Waiting with ShowWaiting now
  // false. The sidebar is then rebuilt, its cursor goes to the top row, and a virtual view command
  // joins the batch.
  if ((before.kind == SidebarRowKind::kNeedsYou && !m.cfg.Display.ShowNeedsYou) ||
      (before.kind == SidebarRowKind::kWaiting && !m.cfg.Display.ShowWaiting)) {
    m.rebuildSidebar();
    m.sidebar->sidebarCursor = 0;
    m.clampSidebarOffset();
    cmds.push_back(virtualViewCmd(m));
  }
  // By now m.cfg holds the new value, so the old one has to come in as a parameter. The terminal
  // is told only when the setting changed.
  if (m.cfg.Display.MouseSupport != mouseBefore)
    cmds.push_back(m.cfg.Display.MouseSupport ? tui::EnableMouseCellMotion() : tui::DisableMouse());
  return tui::Batch(std::move(cmds));
}

}  // namespace

// Lets the screen handle the message, then acts on what it left behind in this order: theme
// preview, request, leaving. The theme index and mouse setting are read before the screen runs,
// since they serve to detect a change.
tui::Cmd updateSettings(Model& m, const tui::Msg& msg) {
  const int themeBefore = m.settings->themeIdx;
  const bool mouseBefore = m.cfg.Display.MouseSupport;
  SettingsStep step = settingsScreen(m).update(m.settings, msg, m.keys);
  tui::Cmd cmd = std::move(step.cmd);
  const int configured = ThemeByName(m.cfg.Theme).second;
  const int shown = m.settings->themeIdx;
  // Moving from theme 2 to 3 installs 3 at once, without touching m.cfg. On a step that leaves,
  // the preview is skipped because the exit path below installs the theme that is to remain.
  if (shown != themeBefore && !step.done) {
    m.activeTheme = shown;
    installTheme(m, MergedBuiltinThemeAtIndex(shown, m.cfg));
    cmd = tui::Batch(std::move(cmd), themeColors(m));
  }
  const SettingsRequest request = m.settings->action;
  // Reset before the request runs, so one choice is carried out once and not again on the next
  // message.
  m.settings->action = SettingsRequest::kNone;
  if (request != SettingsRequest::kNone) return runSettingsRequest(m, request);
  if (step.done) {
    if (m.settings->shouldSave) return saveSettings(m, mouseBefore);
    m.overlay = Overlay::kNone;
    // The configured theme is already the one showing, so there is nothing to put back.
    if (configured == shown) return {};
    // A previewed theme is showing: the configured one comes back.
    auto [theme, index] = MergedThemeFromConfig(m.cfg);
    m.activeTheme = index;
    installTheme(m, theme);
    return themeColors(m);
  }
  // Only a successful check is announced here; the screen's own command goes along with it.
  if (const auto* v = msg.as<AIValidateDoneMsg>(); v && !v->Err)
    return tui::Batch(std::move(cmd), m.statusAndClear("AI provider connection OK", false));
  return cmd;
}

// Each message goes to one handler: the plugin pane while the PLUGINS section is active and pane 1
// has the focus, otherwise the screen itself.
tui::Cmd handleSettings(Model& m, const tui::Msg& msg) {
  std::vector<tui::Cmd> cmds;
  cmds.push_back(prepareSettingsPlugins(m));
  if (m.settings->activeSection == SettingsSection::kPlugins && m.settings->focusedPane == 1)
    cmds.push_back(handleSettingsPluginPane(m, msg));
  else
    cmds.push_back(updateSettings(m, msg));
  // Arriving at the PLUGINS section by any key prepares it at once.
  cmds.push_back(prepareSettingsPlugins(m));
  return tui::Batch(std::move(cmds));
}

// Builds a new settings state from m.cfg, so edits of an earlier visit do not carry over. With
// support set, it goes on to the support section, moves the focus into pane 1 and returns the
// pulse command.
tui::Cmd openSettings(Model& m, bool support) {
  if (!screenAvailable(m, Overlay::kSettings)) return notAvailable(m, "settings");
  const auto& screen = settingsScreen(m);
  m.settings = screen.make(m.cfg, settingsUpdateState(m));
  m.settings->pluginsAvailable = pluginsVisible(m);
  m.settings->imagesSupported = m.reader->images && m.reader->images->graphicsAvailable();
  m.overlay = Overlay::kSettings;
  if (!support) return {};
  screen.setActiveSection(m.settings, SettingsSection::kSupport);
  screen.setFocusedPane(m.settings, 1);
  // The first link can take the focus only if there is one.
  if (!supportLinks().empty()) screen.setFocusedField(m.settings, SettingsField::kFirstSupport);
  return screen.supportPulse(m.settings);
}

}  // namespace lp::ui
