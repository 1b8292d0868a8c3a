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
#include "ui/model/settings_screen.h"
#include "ui/model/start_services.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/update_state.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

// Confirm counts as yes and Cancel as no, so a confirmation can be answered with either pair of
// keys.
bool yes(const Model& m, const tui::KeyMsg& k) { return keyMatches(k, m.keys.Yes) || keyMatches(k, m.keys.Confirm); }
bool no(const Model& m, const tui::KeyMsg& k) { return keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Cancel); }

tui::Cmd quitConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) return quitProgram(m);
  if (no(m, k)) {
    // The question can be asked on top of another overlay, and a refusal goes back to it. The
    // field is then reset so that a later quit from the main screen does not return to an old
    // overlay. On yes it is left alone, because quitProgram reads it.
    m.overlay = m.quitReturnOverlay;
    m.quitReturnOverlay = Overlay::kNone;
  }
  return {};
}

// Has three outcomes: yes saves and closes, No or DiscardDraft throws the draft away, and Cancel
// returns to writing. The helper no() is not used because it also matches Cancel, which would then
// discard the draft.
tui::Cmd saveDraftConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) return closeComposeSavingDraft(m);
  if (keyMatches(k, m.keys.DiscardDraft) || keyMatches(k, m.keys.No)) return discardComposeDraft(m);
  if (keyMatches(k, m.keys.Cancel)) m.overlay = Overlay::kCompose;
  return {};
}

tui::Cmd deleteConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) {
    std::vector<db::Message> msgs = std::move(m.pendingBulkDelete);
    // The move leaves the vector in an unspecified state, so it is cleared to keep old messages
    // out of a later confirmation.
    m.pendingBulkDelete.clear();
    m.overlay = Overlay::kNone;
    // The selection is dropped only on yes; after a refusal the messages stay picked in the list.
    m.list->selectedMessages.clear();
    ++m.composeDisplayRevision;
    return msgs.empty() ? tui::Cmd{} : scheduleDelete(m, std::move(msgs));
  }
  if (no(m, k)) {
    m.pendingBulkDelete.clear();
    m.overlay = Overlay::kNone;
  }
  return {};
}

tui::Cmd unsubscribeConfirmKey(Model& m, const tui::KeyMsg& k) {
  if (yes(m, k)) {
    m.overlay = Overlay::kNone;
    // A copy, so the message being worked on does not change if pendingUnsubscribe does.
    db::Message msg = m.triage->pendingUnsubscribe;
    return performUnsubscribe(m, msg);
  }
  if (no(m, k)) {
    m.overlay = Overlay::kNone;
    m.triage->pendingUnsubscribe = db::Message{};
  }
  return {};
}

// Keys go through three stages: the search field while it is being typed in, then the keys that
// search, close or switch sides, and last the active side, where the right one scrolls text and
// the left one moves between categories.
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
      // Confirm keeps the filter text and only ends the typing, whereas Cancel above empties it.
      m.helpSearchActive = false;
      m.helpSearchInput.Blur();
      return {};
    }
    tui::Cmd c = m.helpSearchInput.Update(k);
    // An edit can change which sections match, so the category index starts again at 0 instead of
    // pointing past a shorter list.
    m.helpCat = 0;
    resetHelpVP(m);
    return c;
  }
  if (keyMatches(k, km.Search)) {
    m.helpSearchActive = true;
    return m.helpSearchInput.Focus();
  }
  if (keyMatches(k, km.Back) || keyMatches(k, km.Help) || keyMatches(k, km.Quit)) {
    // With a filter set, Back first clears it and leaves help open; the next press closes. Help
    // and Quit close at once.
    if (!m.helpSearchInput.Value().empty() && keyMatches(k, km.Back)) {
      m.helpSearchInput.SetValue("");
      m.helpCat = 0;
      resetHelpVP(m);
      return {};
    }
    m.overlay = Overlay::kNone;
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
  // Everything below belongs to the left side: Up and Down pick a category there, while on the
  // right they reach the viewport.
  if (m.helpRight) return m.helpVP.Update(k);
  if (keyMatches(k, km.Up)) {
    m.helpCat = std::max(m.helpCat - 1, 0);
    resetHelpVP(m);
    return {};
  }
  if (keyMatches(k, km.Down)) {
    const int n = static_cast<int>(helpSectionsFiltered(m).size());
    // The inner max covers a filter without matches, where n - 1 is -1 and the index must still be
    // 0. With 4 sections, an index of 3 stays at 3.
    m.helpCat = std::min(m.helpCat + 1, std::max(n - 1, 0));
    resetHelpVP(m);
    return {};
  }
  return m.helpVP.Update(k);
}

// The update phase decides what a key means, and the order of the tests matters: an installed or
// running update is dealt with before manualUpdateRequired is asked.
tui::Cmd updateKey(Model& m, const tui::KeyMsg& k) {
  const KeyMap& km = m.keys;
  const UpdatePhase state = m.selfUpdate->updateState;
  if (state == UpdatePhase::kInstalled) {
    if (keyMatches(k, km.Confirm)) return tui::QuitCmd();
    if (keyMatches(k, km.Cancel)) m.overlay = Overlay::kNone;
    return {};
  }
  // A running install is never a manual one, whatever the install location
  // says: it cannot be dismissed (but in the preview).
  if (state == UpdatePhase::kDownloading || state == UpdatePhase::kInstalling) {
    if (m.selfUpdate->previewManualUpdateUI && (keyMatches(k, km.Cancel) || keyMatches(k, km.Quit))) {
      m.overlay = Overlay::kNone;
      m.selfUpdate->updateState = UpdatePhase::kIdle;
      syncSettingsUpdateState(m);
    }
    return {};
  }
  if (state == UpdatePhase::kManual || manualUpdateRequired(m)) {
    if (keyMatches(k, km.CopyText) || k.String() == "c") {
      std::string cmd = TrimSpace(updateManualCommand(m));
      return cmd.empty() ? tui::Cmd{} : copyToClipboardCmd(std::move(cmd));
    }
    if (keyMatches(k, km.Confirm) || keyMatches(k, km.Cancel)) m.overlay = Overlay::kNone;
    return {};
  }
  if (keyMatches(k, km.Confirm)) {
    if (!m.selfUpdate->updateInfo.DownloadURL.empty()) return beginUpdateInstall(m);
    // Without a download address a check has to run first. The flag keeps the wish to install
    // while that check is under way.
    m.selfUpdate->pendingUpdateInstall = true;
    m.selfUpdate->updateState = UpdatePhase::kChecking;
    syncSettingsUpdateState(m);
    return checkForUpdatesCmd(m, true);
  }
  if (keyMatches(k, km.Cancel)) m.overlay = Overlay::kNone;
  return {};
}

// A key that moves between matches in a text filter: only keys that type
// nothing, so that every letter can be searched for ("junk", "ok").
bool filterStep(const Model& m, const tui::KeyMsg& k, int& step) {
  // Tested before the bindings, so a letter bound to Up or Down still types into the filter. step
  // is written only when the result is true.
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
    // Confirm goes to the next match and keeps the search open; Cancel is the key that clears it.
    cycleContentSearchMatch(m, +1);
    return {};
  }
  int step = 0;
  if (filterStep(m, k, step)) {
    cycleContentSearchMatch(m, step);
    return {};
  }
  tui::Cmd c = m.reader->contentSearchInput.Update(k);
  // Runs after the input has taken the key, so the matches belong to the new text.
  applyContentSearch(m);
  return c;
}

tui::Cmd logViewerKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    // Closing leads back to settings, not to the main screen. The log scrolls in helpVP, the same
    // viewport the help overlay uses.
    m.overlay = Overlay::kSettings;
    return {};
  }
  return m.helpVP.Update(k);
}

}  // namespace

// Quitting from compose while a draft is being saved is put off: quitAfterDraftSave records the
// request and compose is shown again with a status. In other cases the program quits at once. The
// return overlay must be read before it is reset, or the compose case would be lost.
tui::Cmd quitProgram(Model& m) {
  const bool fromCompose = m.quitReturnOverlay == Overlay::kCompose;
  m.quitReturnOverlay = Overlay::kNone;
  if (fromCompose && m.compose->saving) {
    m.quitAfterDraftSave = true;
    m.overlay = Overlay::kCompose;
    m.setComposeStatus("finishing draft save…", false);
    return {};
  }
  m.quitActivated = true;
  return tui::QuitCmd();
}

// Makes filterStep, which is local to this file, available to other text filters.
bool isFilterStepKey(const Model& m, const tui::KeyMsg& k, int& step) { return filterStep(m, k, step); }

tui::Cmd handleSummaryKey(Model& m, const tui::KeyMsg& k) {
  const KeyMap& km = m.keys;
  if (keyMatches(k, km.Back) || keyMatches(k, km.Summary)) {
    m.overlay = Overlay::kNone;
    return {};
  }
  // Copying and saving need a finished summary: not being generated, without an error and not
  // empty. Until then their keys are consumed without effect.
  const bool ready = !m.ai->summaryGenerating && m.ai->summaryErr.empty() && !m.ai->summaryMessage.Summary.empty();
  // The hints name the keys in lower case: "c" and "m" work as well.
  if (keyMatches(k, km.CopyText) || k.String() == "c")
    return ready ? copyToClipboardCmd(m.ai->summaryMessage.Summary) : tui::Cmd{};
  if (keyMatches(k, km.SaveMD) || k.String() == "m") return ready ? saveSummaryMDCmd(m) : tui::Cmd{};
  return {};
}

tui::Cmd handleOverlayKey(Model& m, const tui::KeyMsg& k) {
  // Compose's find bar takes every key, the palette key included.
  if (m.overlay == Overlay::kCompose && composeFindActive(m)) return handleCompose(m, k);
  // In compose ":" is a character to type, so it does not open the palette there; another key
  // bound to Command still does.
  const bool paletteKey = keyMatches(k, m.keys.Command) && !(m.overlay == Overlay::kCompose && k.String() == ":");
  if (paletteKey) {
    if (m.overlay == Overlay::kSummary) {
      openCommandPalette(m, Overlay::kSummary, paletteSummary);
      return {};
    }
    // While compose's picker is active the palette stays closed and the key reaches handleCompose
    // through the switch. Overlays without a palette of their own get the key in the same way.
    if (m.overlay == Overlay::kCompose && !m.compose->picker.active) {
      openCommandPalette(m, Overlay::kCompose, paletteCompose);
      return {};
    }
    if (m.overlay == Overlay::kSaveAttachments) {
      openCommandPalette(m, Overlay::kSaveAttachments, paletteSaveAttach);
      return {};
    }
  }
  switch (m.overlay) {
    case Overlay::kQuitConfirm: return quitConfirmKey(m, k);
    case Overlay::kThemePicker: return handleThemePickerKey(m, k);
    case Overlay::kAccounts: return handleAccountManager(m, k);
    case Overlay::kContacts: return handleContactManager(m, k);
    case Overlay::kHelp: return helpKey(m, k);
    case Overlay::kSettings: return handleSettings(m, k);
    case Overlay::kUpdate: return updateKey(m, k);
    case Overlay::kFind: return findKey(m, k);
    case Overlay::kSummary: return handleSummaryKey(m, k);
    case Overlay::kCompose: return handleCompose(m, k);
    case Overlay::kCommandPalette: return handleCommandPaletteKey(m, k);
    case Overlay::kSaveAttachments: return handleSaveAttachPicker(m, k);
    case Overlay::kMovePicker: return handleMovePicker(m, k);
    case Overlay::kGrammarPreview: return handleGrammarPreviewKey(m, k);
    case Overlay::kLogViewer: return logViewerKey(m, k);
    case Overlay::kFilters: return handleFilterManager(m, k);
    case Overlay::kOutbox: return handleOutboxKey(m, k);
    case Overlay::kSaveDraftConfirm: return saveDraftConfirmKey(m, k);
    case Overlay::kDeleteMessagesConfirm: return deleteConfirmKey(m, k);
    case Overlay::kUnsubscribeConfirm: return unsubscribeConfirmKey(m, k);
    case Overlay::kScheduleSend: return handleScheduleSend(m, k);
    case Overlay::kPlugins:
    case Overlay::kRunPlugin:
    case Overlay::kPluginResult:
    case Overlay::kAnnotations:
    case Overlay::kPluginConfirm:
    case Overlay::kPluginSettings: return handlePluginKey(m, k);
    case Overlay::kSnooze:
    case Overlay::kTagColors:
    case Overlay::kClassification:
    case Overlay::kMailTags: return handleTriageOverlayKey(m, k);
    case Overlay::kColorPicker: return handleColorPickerKey(m, k);
    case Overlay::kSyncAllConfirm: return handleSyncAllConfirmKey(m, k);
    case Overlay::kDeleteFolderConfirm: return handleFolderDeleteConfirmKey(m, k);
    case Overlay::kContextMenu: return handleContextMenuKey(m, k);
    case Overlay::kDictionary: return handleSpellDictionaryKey(m, k);
    case Overlay::kCatalog: return handleCatalogKey(m, k);
    case Overlay::kSource: return handleSourceKey(m, k);
    // An overlay without a case here ignores the key.
    default: return {};
  }
}

}  // namespace lp::ui
