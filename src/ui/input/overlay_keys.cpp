// Keys while an overlay is open: the few rules that act before the
// overlay's own handler, the table from overlay id to handler, and the
// overlays whose keys are answered here (the confirmations, help, update,
// find in message, the log viewer and the AI summary).
#include "base/utf8.h"
#include "ui/compose/compose_model.h"
#include "ui/filters/ai_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/internal.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/model/start_services.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/update_state.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

bool yes(const Model& m, const tui::KeyMsg& k) { return keyMatches(k, m.keys.Yes) || keyMatches(k, m.keys.Confirm); }
bool no(const Model& m, const tui::KeyMsg& k) { return keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Cancel); }

tui::Cmd quitConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) return quitProgram(m);
  if (no(m, k)) {
    m.overlay = m.quitReturnOverlay;
    m.quitReturnOverlay = overlayNone;
  }
  return {};
}

tui::Cmd saveDraftConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) return closeComposeSavingDraft(m);
  if (keyMatches(k, m.keys.DiscardDraft) || keyMatches(k, m.keys.No)) return discardComposeDraft(m);
  if (keyMatches(k, m.keys.Cancel)) m.overlay = overlayCompose;
  return {};
}

tui::Cmd deleteConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) {
    std::vector<db::Message> msgs = std::move(m.pendingBulkDelete);
    m.pendingBulkDelete.clear();
    m.overlay = overlayNone;
    m.list->selectedMessages.clear();
    ++m.composeDisplayRevision;
    return msgs.empty() ? tui::Cmd{} : scheduleDelete(m, std::move(msgs));
  }
  if (no(m, k)) {
    m.pendingBulkDelete.clear();
    m.overlay = overlayNone;
  }
  return {};
}

tui::Cmd unsubscribeConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) {
    m.overlay = overlayNone;
    db::Message msg = m.triage->pendingUnsubscribe;
    return performUnsubscribe(m, msg);
  }
  if (no(m, k)) {
    m.overlay = overlayNone;
    m.triage->pendingUnsubscribe = db::Message{};
  }
  return {};
}

tui::Cmd helpKey(Model& m, const tui::KeyMsg& k) {
  const KeyMap& km = m.keys;
  if (m.helpSearchActive) {
    if (keyMatches(k, km.Cancel)) {
      m.helpSearchActive = false;
      m.helpSearchInput.SetValue("");
      m.helpSearchInput.Blur();
      m.helpCat = 0;
      resetHelpVP(m);
      return {};
    }
    if (keyMatches(k, km.Confirm)) {
      m.helpSearchActive = false;
      m.helpSearchInput.Blur();
      return {};
    }
    tui::Cmd c = m.helpSearchInput.Update(k);
    m.helpCat = 0;
    resetHelpVP(m);
    return c;
  }
  if (keyMatches(k, km.Search)) {
    m.helpSearchActive = true;
    return m.helpSearchInput.Focus();
  }
  if (keyMatches(k, km.Back) || keyMatches(k, km.Help) || keyMatches(k, km.Quit)) {
    if (!m.helpSearchInput.Value().empty() && keyMatches(k, km.Back)) {
      m.helpSearchInput.SetValue("");
      m.helpCat = 0;
      resetHelpVP(m);
      return {};
    }
    m.overlay = overlayNone;
    m.helpSearchActive = false;
    m.helpSearchInput.SetValue("");
    return {};
  }
  if (keyMatches(k, km.Left) || k.String() == "shift+tab") {
    m.helpRight = false;
    return {};
  }
  if (keyMatches(k, km.Right) || keyMatches(k, km.Tab) || keyMatches(k, km.Enter)) {
    m.helpRight = true;
    return {};
  }
  if (m.helpRight) return m.helpVP.Update(k);
  if (keyMatches(k, km.Up)) {
    m.helpCat = std::max(m.helpCat - 1, 0);
    resetHelpVP(m);
    return {};
  }
  if (keyMatches(k, km.Down)) {
    const int n = static_cast<int>(helpSectionsFiltered(m).size());
    m.helpCat = std::min(m.helpCat + 1, std::max(n - 1, 0));
    resetHelpVP(m);
    return {};
  }
  return m.helpVP.Update(k);
}

tui::Cmd updateKey(Model& m, const tui::KeyMsg& k) {
  const KeyMap& km = m.keys;
  const int state = m.selfUpdate->updateState;
  if (state == 5) {
    if (keyMatches(k, km.Confirm)) return tui::QuitCmd();
    if (keyMatches(k, km.Cancel)) m.overlay = overlayNone;
    return {};
  }
  if (state == 6 || manualUpdateRequired(m)) {
    if (keyMatches(k, km.CopyText) || k.String() == "c") {
      std::string cmd = TrimSpace(updateManualCommand(m));
      return cmd.empty() ? tui::Cmd{} : copyToClipboardCmd(std::move(cmd));
    }
    if (keyMatches(k, km.Confirm) || keyMatches(k, km.Cancel)) m.overlay = overlayNone;
    return {};
  }
  if (state == 3 || state == 4) {
    if (m.selfUpdate->previewManualUpdateUI && (keyMatches(k, km.Cancel) || keyMatches(k, km.Quit))) {
      m.overlay = overlayNone;
      m.selfUpdate->updateState = 0;
    }
    return {};
  }
  if (keyMatches(k, km.Confirm)) {
    if (!m.selfUpdate->updateInfo.DownloadURL.empty()) return beginUpdateInstall(m);
    m.selfUpdate->pendingUpdateInstall = true;
    m.selfUpdate->updateState = 1;
    return checkForUpdatesCmd(m, true);
  }
  if (keyMatches(k, km.Cancel)) m.overlay = overlayNone;
  return {};
}

// A key that moves between matches in a text filter: only keys that type
// nothing, so that every letter can be searched for ("junk", "ok").
bool filterStep(const Model& m, const tui::KeyMsg& k, int& step) {
  if (k.Type == tui::KeyType::kRunes || k.Type == tui::KeyType::kSpace) return false;
  const std::string name = k.String();
  if (keyMatches(k, m.keys.Up) || name == "ctrl+p") {
    step = -1;
    return true;
  }
  if (keyMatches(k, m.keys.Down) || name == "ctrl+n") {
    step = +1;
    return true;
  }
  return false;
}

tui::Cmd findKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel)) {
    clearContentSearch(m);
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) {
    cycleContentSearchMatch(m, +1);
    return {};
  }
  int step = 0;
  if (filterStep(m, k, step)) {
    cycleContentSearchMatch(m, step);
    return {};
  }
  tui::Cmd c = m.reader->contentSearchInput.Update(k);
  applyContentSearch(m);
  return c;
}

tui::Cmd logViewerKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = overlaySettings;
    return {};
  }
  return m.helpVP.Update(k);
}

}  // namespace

tui::Cmd quitProgram(Model& m) {
  const bool fromCompose = m.quitReturnOverlay == overlayCompose;
  m.quitReturnOverlay = overlayNone;
  if (fromCompose && m.compose->saving) {
    m.quitAfterDraftSave = true;
    m.overlay = overlayCompose;
    m.setComposeStatus("finishing draft save…", false);
    return {};
  }
  m.quitActivated = true;
  return tui::QuitCmd();
}

bool isFilterStepKey(const Model& m, const tui::KeyMsg& k, int& step) { return filterStep(m, k, step); }

tui::Cmd handleSummaryKey(Model& m, const tui::KeyMsg& k) {
  const KeyMap& km = m.keys;
  if (keyMatches(k, km.Back) || keyMatches(k, km.Summary)) {
    m.overlay = overlayNone;
    return {};
  }
  const bool ready = !m.ai->summaryGenerating && m.ai->summaryErr.empty() && !m.ai->summaryMessage.Summary.empty();
  // The hints name the keys in lower case: "c" and "m" work as well.
  if (keyMatches(k, km.CopyText) || k.String() == "c")
    return ready ? copyToClipboardCmd(m.ai->summaryMessage.Summary) : tui::Cmd{};
  if (keyMatches(k, km.SaveMD) || k.String() == "m") return ready ? saveSummaryMDCmd(m) : tui::Cmd{};
  return {};
}

tui::Cmd handleOverlayKey(Model& m, const tui::KeyMsg& k) {
  // Compose's find bar takes every key, the palette key included.
  if (m.overlay == overlayCompose && composeFindActive(m)) return handleCompose(m, k);
  const bool paletteKey = keyMatches(k, m.keys.Command) && !(m.overlay == overlayCompose && k.String() == ":");
  if (paletteKey) {
    if (m.overlay == overlaySummary) {
      openCommandPalette(m, overlaySummary, paletteSummary);
      return {};
    }
    if (m.overlay == overlayCompose && !m.compose->picker.active) {
      openCommandPalette(m, overlayCompose, paletteCompose);
      return {};
    }
    if (m.overlay == overlaySaveAttachments) {
      openCommandPalette(m, overlaySaveAttachments, paletteSaveAttach);
      return {};
    }
  }
  switch (m.overlay) {
    case overlayQuitConfirm: return quitConfirmKey(m, k);
    case overlayThemePicker: return handleThemePickerKey(m, k);
    case overlayAccounts: return handleAccountManager(m, k);
    case overlayContacts: return handleContactManager(m, k);
    case overlayHelp: return helpKey(m, k);
    case overlaySettings: return handleSettings(m, k);
    case overlayUpdate: return updateKey(m, k);
    case overlayFind: return findKey(m, k);
    case overlaySummary: return handleSummaryKey(m, k);
    case overlayCompose: return handleCompose(m, k);
    case overlayCommandPalette: return handleCommandPaletteKey(m, k);
    case overlaySaveAttachments: return handleSaveAttachPicker(m, k);
    case overlayMovePicker: return handleMovePicker(m, k);
    case overlayGrammarPreview: return handleGrammarPreviewKey(m, k);
    case overlayLogViewer: return logViewerKey(m, k);
    case overlayFilters: return handleFilterManager(m, k);
    case overlayOutbox: return handleOutboxKey(m, k);
    case overlaySaveDraftConfirm: return saveDraftConfirmKey(m, k);
    case overlayDeleteMessagesConfirm: return deleteConfirmKey(m, k);
    case overlayUnsubscribeConfirm: return unsubscribeConfirmKey(m, k);
    case overlayScheduleSend: return handleScheduleSend(m, k);
    case overlayPlugins:
    case overlayRunPlugin:
    case overlayPluginResult:
    case overlayAnnotations:
    case overlayPluginConfirm:
    case overlayPluginSettings: return handlePluginKey(m, k);
    case overlaySnooze:
    case overlayTagColors:
    case overlayClassification:
    case overlayMailTags: return handleTriageOverlayKey(m, k);
    case overlayColorPicker: return handleColorPickerKey(m, k);
    case overlaySyncAllConfirm: return handleSyncAllConfirmKey(m, k);
    case overlayDeleteFolderConfirm: return handleFolderDeleteConfirmKey(m, k);
    case overlayContextMenu: return handleContextMenuKey(m, k);
    case overlayDictionary: return handleSpellDictionaryKey(m, k);
    case overlayCatalog: return handleCatalogKey(m, k);
    case overlaySource: return handleSourceKey(m, k);
    default: return {};
  }
}

}  // namespace lp::ui
