#include "ui/input/feature_calls.h"

#include <algorithm>

#include "browser/browser.h"
#include "clipboard/clipboard.h"
#include "ui/input/internal.h"
#include "ui/input/links.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/results.h"
#include "ui/sync/sync.h"

namespace lp::ui {

tui::Cmd notAvailable(Model& m, const std::string& what) {
  return m.statusAndClear(what + " is not available in this build", false);
}

namespace {
// The stand-in key handler of an overlay whose feature is not built: the
// overlay cannot be opened, and any key leaves it for `to`.
tui::Cmd leaveOverlay(Model& m, overlayMode to) {
  m.overlay = to;
  return {};
}
}  // namespace

// ---- Message list ----

tui::Cmd loadOlderMessagesCmd(Model&, int64_t) { return {}; }
tui::Cmd requestSyncAll(Model& m) {
  if (m.sync.mailboxes.empty()) return {};
  return notAvailable(m, "sync");
}
tui::Cmd virtualViewCmd(Model&) { return {}; }
tui::Cmd scheduleFolderSettle(Model& m) {
  cancelFolderSettle(m);
  return {};
}
void cancelFolderSettle(Model& m) {
  if (m.sync.folderSettleCancel) {
    m.sync.folderSettleCancel();
    m.sync.folderSettleCancel = nullptr;
  }
  m.sync.folderSettlePending = 0;
  ++m.sync.folderSettleSeq;
}

// ---- Accounts pane and folders ----

bool collapseOrJumpToParentFolder(Model&) { return false; }
bool setSelectedFolderCollapsed(Model&, std::optional<bool>) { return false; }
bool toggleSelectedAccount(Model&) { return false; }
bool toggleSelectedSection(Model&) { return false; }
tui::Cmd loadSelectedFolderCmd(Model&) { return {}; }
tui::Cmd handleSyncAllConfirmKey(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayNone); }

// ---- Reader ----

tui::Cmd openReaderLink(Model& m, const std::string& link) {
  switch (classifyReaderLink(link)) {
    case readerLinkKind::mailto:
      return m.statusAndClear("cannot compose: compose is not available in this build", true);
    case readerLinkKind::refused:
      return m.statusAndClear("not opened: only http and https links open in the browser", true);
    case readerLinkKind::web:
      break;
  }
  return [browser = m.cfg.Display.Browser, link]() -> tui::Msg {
    BrowserOpenedMsg out;
    if (auto st = browser::Open(browser, link); !st) out.Err = st.error();
    return out;
  };
}

std::string contentSelectionText(const Model& m, bool fallback) {
  const auto& r = m.reader;
  const int n = static_cast<int>(r.contentLines.size());
  auto trimRight = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.pop_back();
    return s;
  };
  if (r.contentSelectionActive && n > 0) {
    int from = 0, to = n - 1;
    if (!r.contentSelectionAll) {
      from = std::clamp(std::min(r.contentSelectionAnchor, r.contentFocusLine), 0, n - 1);
      to = std::clamp(std::max(r.contentSelectionAnchor, r.contentFocusLine), 0, n - 1);
    }
    std::string out;
    for (int i = from; i <= to; ++i) {
      if (i > from) out += '\n';
      out += trimRight(r.contentLines[static_cast<size_t>(i)]);
    }
    return trimRight(out);
  }
  if (!fallback || r.contentFocusLine < 0 || r.contentFocusLine >= n) return "";
  const size_t line = static_cast<size_t>(r.contentFocusLine);
  if (line < r.contentLineLinks.size() && !r.contentLineLinks[line].empty()) return r.contentLineLinks[line];
  return trimRight(r.contentLines[line]);
}

void clearContentLinkSelection(Model& m) {
  m.reader.contentLinkIdx = -1;
  m.reader.contentFocusedLink.clear();
}

bool selectContentLinkAt(Model& m, int line) {
  int found = -1;
  for (size_t i = 0; i < m.reader.contentLinkRows.size(); ++i) {
    if (m.reader.contentLinkRows[i] != line) continue;
    if (found >= 0) return false;
    found = static_cast<int>(i);
  }
  if (found < 0) return false;
  m.reader.contentLinkIdx = found;
  m.reader.contentFocusLine = line;
  return true;
}

void moveContentFocusLine(Model& m, int step) { scrollContentWithoutFocus(m, step); }
void scrollContentWithoutFocus(Model& m, int step) {
  if (step < 0) m.reader.viewport.LineUp(-step);
  if (step > 0) m.reader.viewport.LineDown(step);
}
void revealContentLink(Model&) {}
void reconcileContentFocus(Model&, int) {}
bool contentLinkTextHit(const Model&, int, int) { return false; }
std::string focusedLineLink(const Model& m) {
  const int line = m.reader.contentFocusLine;
  if (line < 0 || line >= static_cast<int>(m.reader.contentLineLinks.size())) return "";
  return m.reader.contentLineLinks[static_cast<size_t>(line)];
}
std::string readerMouseText(const Model&) { return ""; }
tui::Cmd openSaveAttachPicker(Model& m) { return notAvailable(m, "saving attachments"); }
tui::Cmd handleSaveAttachPicker(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd saveAttachmentsToCurrentFolder(Model& m) { return notAvailable(m, "saving attachments"); }
void saveAttachPickerUpDir(Model&) {}
tui::Cmd openEmailInBrowser(Model& m, bool, const db::Message&) { return notAvailable(m, "view in browser"); }
tui::Cmd openSource(Model& m, const db::Message&) { return notAvailable(m, "message source"); }
tui::Cmd handleSourceKey(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayNone); }
void clearContentSearch(Model& m) {
  if (m.overlay == overlayFind) m.overlay = overlayNone;
  m.reader.contentSearchInput.SetValue("");
  m.reader.contentSearchInput.Blur();
  m.reader.contentSearchQuery.clear();
  m.reader.contentSearchMatches.clear();
  m.reader.contentSearchIdx = -1;
}
void cycleContentSearchMatch(Model& m, int step) {
  const int n = static_cast<int>(m.reader.contentSearchMatches.size());
  if (n == 0) return;
  m.reader.contentSearchIdx = ((m.reader.contentSearchIdx + step) % n + n) % n;
  m.reader.viewport.SetYOffset(m.reader.contentSearchMatches[static_cast<size_t>(m.reader.contentSearchIdx)]);
}
void applyContentSearch(Model& m) {
  auto& r = m.reader;
  std::string q = r.contentSearchInput.Value();
  std::transform(q.begin(), q.end(), q.begin(), [](unsigned char c) { return std::tolower(c); });
  r.contentSearchQuery = q;
  r.contentSearchMatches.clear();
  r.contentSearchIdx = -1;
  if (q.empty()) return;
  for (size_t i = 0; i < r.contentLines.size(); ++i) {
    std::string line = r.contentLines[i];
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    if (line.find(q) != std::string::npos) r.contentSearchMatches.push_back(static_cast<int>(i));
  }
  if (!r.contentSearchMatches.empty()) {
    r.contentSearchIdx = 0;
    r.viewport.SetYOffset(r.contentSearchMatches.front());
  }
}
tui::Cmd loadRemoteImages(Model&) { return {}; }

// ---- Compose and outbox ----

tui::Cmd copyToClipboardCmd(std::string text) {
  return [text = std::move(text)]() -> tui::Msg {
    ClipboardCopiedMsg out;
    if (auto st = clipboard::Copy(text); !st) out.Err = st.error();
    return out;
  };
}
tui::Cmd openCompose(Model& m, const std::string& kind, const db::Message*) {
  return notAvailable(m, kind == "compose" ? "compose" : kind);
}
tui::Cmd openDraftInCompose(Model& m, const db::Draft&) { return notAvailable(m, "editing drafts"); }
tui::Cmd loadDraftsCmd(Model&, int64_t) { return {}; }
tui::Cmd closeComposeSavingDraft(Model& m) {
  m.overlay = overlayNone;
  return {};
}
tui::Cmd discardComposeDraft(Model& m) {
  m.overlay = overlayNone;
  return {};
}
tui::Cmd handleGrammarPreviewKey(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayCompose); }
int composeAttachmentCount(const Model&) { return 0; }
int composeSenderCount(const Model& m) { return static_cast<int>(m.cfg.Accounts.size()); }
bool composeSpellChecking(const Model&) { return false; }
bool composeFindActive(const Model&) { return false; }
tui::Cmd composeUpdate(Model&, const tui::Msg&, bool& done) {
  done = false;
  return {};
}

// ---- Triage ----

std::optional<tui::Cmd> undoNeedsYouDismissal(Model&) { return std::nullopt; }
tui::Cmd setWaitingStoppedCmd(Model& m, std::vector<std::string>, bool) { return notAvailable(m, "waiting"); }
tui::Cmd dismissCurrent(Model& m) { return notAvailable(m, "dismiss"); }
tui::Cmd stopWaitingCurrent(Model& m) { return notAvailable(m, "stop waiting"); }
tui::Cmd handleSnoozeKeyPress(Model& m) { return notAvailable(m, "snooze"); }
tui::Cmd openClassificationEditor(Model& m) { return notAvailable(m, "tag editing"); }
tui::Cmd handleUnsubscribe(Model& m, const db::Message&) { return notAvailable(m, "unsubscribe"); }
tui::Cmd performUnsubscribe(Model& m, const db::Message&) {
  m.triage.pendingUnsubscribe = db::Message{};
  return notAvailable(m, "unsubscribe");
}
std::vector<commandItem> needsYouCommandItems(const Model&) { return {}; }
std::vector<commandItem> waitingCommandItems(const Model&) { return {}; }
std::vector<commandItem> snoozeCommandItems(const Model&) { return {}; }
tui::Cmd executeTriageCommand(Model& m, const std::string&) { return notAvailable(m, "triage"); }
tui::Cmd handleTriageOverlayKey(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayNone); }

// ---- AI, plugins, settings, updates, other screens ----

tui::Cmd openSummary(Model& m, const db::Message&) { return notAvailable(m, "AI summary"); }
tui::Cmd saveSummaryMDCmd(Model& m) { return notAvailable(m, "saving summaries"); }
bool pluginsVisible(const Model&) { return false; }
std::vector<commandItem> pluginCommandItems(const Model&, bool) { return {}; }
bool pgpPluginLoaded(const Model&) { return false; }
tui::Cmd executePluginCommand(Model& m, const std::string&) { return notAvailable(m, "plugins"); }
tui::Cmd startPGPDecode(Model& m, const db::Message&) {
  return m.statusAndClear("No PGP plugin installed (it must declare the message_raw permission)", true);
}
tui::Cmd handlePluginKey(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd openPluginCatalog(Model& m) { return notAvailable(m, "the plugin catalog"); }
tui::Cmd handleCatalogKey(Model& m, const tui::KeyMsg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd openSettings(Model& m, bool) { return notAvailable(m, "settings"); }
tui::Cmd handleSettings(Model& m, const tui::Msg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd openFilters(Model& m) { return notAvailable(m, "filters"); }
tui::Cmd handleFilterManager(Model& m, const tui::Msg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd openAccountManager(Model& m) { return notAvailable(m, "the account manager"); }
tui::Cmd handleAccountManager(Model& m, const tui::Msg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd openContactManager(Model& m) { return notAvailable(m, "the contact manager"); }
tui::Cmd handleContactManager(Model& m, const tui::Msg&) { return leaveOverlay(m, overlayNone); }
tui::Cmd openThemePicker(Model& m) { return m.openThemePicker(); }
tui::Cmd handleThemePickerKey(Model& m, const tui::KeyMsg& k) { return m.handleThemePickerKey(k); }
bool updateAvailable(const Model& m) {
  return m.selfUpdate.updateState == 2 && !m.selfUpdate.updateInfo.Version.empty() && !m.selfUpdate.updateDismissed;
}
tui::Cmd dismissAvailableUpdate(Model& m) { return notAvailable(m, "dismissing updates"); }
tui::Cmd beginUpdateInstall(Model& m) { return notAvailable(m, "installing updates"); }
tui::Cmd checkForUpdatesCmd(Model& m, bool) { return notAvailable(m, "update checks"); }

}  // namespace lp::ui
