/*
 * Small calls that key routing and menus make into other features: some forward to the model's own
 * methods, some only read its state, and the clipboard copy is a command that reports back by
 * message.
 */
#include "ui/input/feature_calls.h"

#include <algorithm>

#include "browser/browser.h"
#include "clipboard/clipboard.h"
#include "ui/input/internal.h"
#include "ui/input/links.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/results.h"
#include "ui/settings/update_state.h"
#include "ui/sync/sync.h"

namespace lp::ui {

tui::Cmd notAvailable(Model& m, const std::string& what) {
  return m.statusAndClear(what + " is not available in this build", false);
}

// ---- Message list ----


// ---- Reader ----


// ---- Compose and outbox ----


tui::Cmd copyToClipboardCmd(std::string text) {
  // The command owns the text, so the caller's string may be gone by the time it runs. Err is set
  // only when the copy fails.
  return [text = std::move(text)]() -> tui::Msg {
    ClipboardCopiedMsg out;
    if (auto st = clipboard::Copy(text); !st) out.Err = st.error();
    return out;
  };
}
int composeSenderCount(const Model& m) { return static_cast<int>(m.cfg.Accounts.size()); }

// ---- Triage ----


// ---- AI, plugins, settings, updates, other screens ----

tui::Cmd openThemePicker(Model& m) { return m.openThemePicker(); }
tui::Cmd handleThemePickerKey(Model& m, const tui::KeyMsg& k) { return m.handleThemePickerKey(k); }
// An available update without a version string, or one the user dismissed, counts as none.
bool updateAvailable(const Model& m) {
  return m.selfUpdate->updateState == UpdatePhase::kAvailable && !m.selfUpdate->updateInfo.Version.empty() && !m.selfUpdate->updateDismissed;
}

}  // namespace lp::ui
