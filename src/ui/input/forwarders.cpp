// The compose screen's forwarder: the keys that act around the screen
// (cancelling a grammar check, maximising, pasting), then the screen's own
// Update, then the draft autosave and the close request.
#include <algorithm>

#include "base/utf8.h"
#include "clipboard/clipboard.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/grammar.h"
#include "ui/compose/pgp_compose.h"
#include "ui/compose/spell_panel.h"
#include "ui/input/feature_calls.h"
#include "ui/input/internal.h"
#include "ui/input/keys.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"

namespace lp::ui {

bool composePanelSize(int width, int height, bool maximized, int& w, int& h) {
  if (width <= 0 || height <= 0) return false;
  if (maximized) {
    w = std::max(width - 2, 1);
    h = std::max(height - 2, 1);
  } else {
    w = std::max(std::min(width - 4, 110), 1);
    h = std::max(std::min(height - 4, 48), 1);
  }
  return true;
}

tui::Cmd handleCompose(Model& m, const tui::Msg& msg) {
  if (const auto* r = msg.as<ComposeClipboardMsg>()) return pasteIntoCompose(m, *r);
  const tui::KeyMsg* k = msg.as<tui::KeyMsg>();
  auto& c = *m.compose;
  if (k && c.grammarCancel) {
    const std::string name = k->String();
    const bool quitKey = name == "ctrl+c" || name == "ctrl+q";
    if (keyMatches(*k, m.keys.Cancel) || quitKey) {
      c.grammarCancel();
      c.grammarCancel = nullptr;
      // The cancelled check still answers (with the context's error): it is
      // no longer the one running.
      c.grammarRequest = 0;
      c.busy = false;
      m.setComposeStatus("grammar check canceled", false);
      if (!quitKey) return {};
      // Quit through the usual question, coming back to compose on "no";
      // a draft save still running is waited for before the program ends.
      m.quitReturnOverlay = Overlay::kCompose;
      tui::Cmd q = handleMainKey(m, tui::RunesKey("q"));
      if (m.overlay != Overlay::kQuitConfirm) m.quitReturnOverlay = Overlay::kNone;
      return q;
    }
  }
  if (k && keyMatches(*k, m.keys.MaximizeCompose)) {
    c.clearRoutedStatus();
    c.maximized = !c.maximized;
    return {};
  }
  const bool findActive = composeFindActive(m);
  if (k && !findActive) {
    if (keyMatches(*k, m.keys.GrammarCheck) && !c.busy) return startGrammarCheck(m);
    if (keyMatches(*k, m.keys.PasteText) && !c.picker.active && !c.busy) return readClipboardForCompose();
  }
  tui::Msg forwarded = msg;
  size_t pasted = 0;
  if (k && k->Paste && !findActive) {
    const std::string text = sanitizePaste(k->Text());
    pasted = RuneCount(text);
    tui::KeyMsg clean = tui::RunesKey(text);
    clean.Paste = true;
    forwarded = clean;
  }
  c.pgpAvailable = composePGPAvailable(m);
  bool done = false, changed = false;
  tui::Cmd cmd = composeUpdate(m, forwarded, done, &changed);
  persistSpellWords(m);
  if (k && k->Paste && !findActive) {
    m.setComposeStatus("pasted " + std::to_string(pasted) + " chars", false);
    m.compose->dirty = true;
  }
  if (changed) {
    if (c.hasContent() || c.draftID != 0 || c.saving) return tui::Batch(std::move(cmd), saveDraftCmd(m));
    return cmd;
  }
  if (done) {
    if (c.hasContent()) {
      m.overlay = Overlay::kSaveDraftConfirm;
      return cmd;
    }
    return tui::Batch(std::move(cmd), discardComposeDraft(m));
  }
  return cmd;
}

tui::Cmd readClipboardForCompose() {
  return []() -> tui::Msg {
    ComposeClipboardMsg out;
    if (auto text = clipboard::Read()) {
      out.Text = std::move(*text);
    } else {
      out.Err = text.error();
    }
    return out;
  };
}

tui::Cmd pasteIntoCompose(Model& m, const ComposeClipboardMsg& r) {
  if (m.overlay != Overlay::kCompose || m.compose->busy || m.compose->picker.active) return {};
  if (r.Err) {
    m.setComposeStatus("paste failed: " + r.Err->text(), true);
    return {};
  }
  if (r.Text.empty()) return {};
  tui::KeyMsg k = tui::RunesKey(r.Text);
  k.Paste = true;
  return handleCompose(m, k);
}

}  // namespace lp::ui
