// The compose screen's forwarder: the keys that act around the screen
// (cancelling a grammar check, maximising, pasting), then the screen's own
// Update, then the draft autosave and the close request.
#include <algorithm>

#include "base/utf8.h"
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
  const tui::KeyMsg* k = msg.as<tui::KeyMsg>();
  auto& c = m.compose;
  if (k && c.grammarCancel) {
    const std::string name = k->String();
    const bool quitKey = name == "ctrl+c" || name == "ctrl+q";
    if (keyMatches(*k, m.keys.Cancel) || quitKey) {
      c.grammarCancel();
      c.grammarCancel = nullptr;
      c.busy = false;
      m.setComposeStatus("grammar check canceled", false);
      if (!quitKey) return {};
      // Quit through the usual question, coming back to compose on "no";
      // a draft save still running is waited for before the program ends.
      m.quitReturnOverlay = overlayCompose;
      tui::Cmd q = handleMainKey(m, tui::RunesKey("q"));
      if (m.overlay != overlayQuitConfirm) m.quitReturnOverlay = overlayNone;
      return q;
    }
  }
  if (k && keyMatches(*k, m.keys.MaximizeCompose)) {
    c.clearRoutedStatus();
    c.maximized = !c.maximized;
    return {};
  }
  tui::Msg forwarded = msg;
  size_t pasted = 0;
  const bool findActive = composeFindActive(m);
  if (k && k->paste && !findActive) {
    const std::string text = sanitizePaste(k->Text());
    pasted = RuneCount(text);
    tui::KeyMsg clean = tui::RunesKey(text);
    clean.paste = true;
    forwarded = clean;
  }
  bool done = false;
  tui::Cmd cmd = composeUpdate(m, forwarded, done);
  if (k && k->paste && !findActive) {
    m.setComposeStatus("pasted " + std::to_string(pasted) + " chars", false);
  }
  if (done) return discardComposeDraft(m);
  return cmd;
}

}  // namespace lp::ui
