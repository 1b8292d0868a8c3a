/*
 * Passes keys, mouse events, overlay drawing and unrouted messages to the functions in the model's
 * wiring, and supplies what happens when one is not set. Keys and overlays then fall back to a
 * small built-in handler and renderer, while mouse events and forwarded messages do nothing. The
 * built-in key handler lets an open overlay take the key first, then tries quitting, pane changes,
 * movement, opening and going back. It changes the model directly and returns a command only for
 * loading messages or quitting.
 */
#include "ui/model/hooks.h"

#include <algorithm>

#include "ui/list/list_record.h"
#include "ui/model/clamp.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"

namespace lp::ui {

// Every caller shares one constant instance, built on the first call.
std::shared_ptr<const ClientWiring> basicWiring() {
  static const std::shared_ptr<const ClientWiring> basic = std::make_shared<const ClientWiring>();
  return basic;
}

tui::Cmd routeKey(Model& m, const tui::KeyMsg& k) {
  const auto& key = m.wiring->key;
  return key ? key(m, k) : basicKeyHandler(m, k);
}
tui::Cmd routeMouse(Model& m, const tui::MouseMsg& mm) {
  const auto& mouse = m.wiring->mouse;
  return mouse ? mouse(m, mm) : tui::Cmd();
}
std::string drawOverlay(const Model& m, const std::string& base) {
  const auto& overlay = m.wiring->overlay;
  return overlay ? overlay(m, base) : basicOverlayRenderer(m, base);
}
tui::Cmd forwardToScreen(Model& m, const tui::Msg& msg) {
  const auto& forward = m.wiring->forward;
  return forward ? forward(m, msg) : tui::Cmd();
}

// An overlay id not listed here counts as absent, so a new screen has to be added before hints may
// lead to it. Settings depends on the wiring holding its screen.
bool screenAvailable(const Model& m, Overlay overlay) {
  switch (overlay) {
    case Overlay::kQuitConfirm:
    case Overlay::kThemePicker:
    case Overlay::kHelp:
    case Overlay::kFind:
    case Overlay::kCommandPalette:
    case Overlay::kLogViewer:
    case Overlay::kSaveDraftConfirm:
    case Overlay::kDeleteMessagesConfirm:
    case Overlay::kUnsubscribeConfirm:
    case Overlay::kSyncAllConfirm:
    case Overlay::kDeleteFolderConfirm:
    case Overlay::kContextMenu:
    case Overlay::kFilters:
    case Overlay::kAccounts:
    case Overlay::kSummary:
    case Overlay::kPlugins:
    case Overlay::kRunPlugin:
    case Overlay::kPluginResult:
    case Overlay::kAnnotations:
    case Overlay::kPluginConfirm:
    case Overlay::kCatalog: return true;
    case Overlay::kSettings: return m.wiring->settingsScreen != nullptr;
    default: return false;
  }
}

// ---- Defaults ----

namespace {

tui::Cmd quitNow(Model& m) {
  m.quitActivated = true;
  return tui::QuitCmd();
}

// The old rows go first, so they do not stand under the newly selected row while the load runs. A
// row that is neither the unified inbox nor a mailbox leaves the list empty.
tui::Cmd openSidebarRow(Model& m) {
  m.clearMessages();
  if (m.selectedUnifiedInbox()) return loadMailboxMessagesCmd(m.db, 0, m.cfg.Display.UnreadFirst, m.list->readVersion);
  if (const db::Mailbox* mb = m.selectedMailbox())
    return loadMailboxMessagesCmd(m.db, mb->ID, m.cfg.Display.UnreadFirst, m.list->readVersion);
  return {};
}

// The step may lead past either end; the clamp brings the cursor back before the reader is set to
// the current row.
void moveListCursor(Model& m, int step) {
  m.list->messageCursor += step;
  m.clampMessageListViewport();
  m.setViewportForCurrentRow();
}

}  // namespace

tui::Cmd basicKeyHandler(Model& m, const tui::KeyMsg& k) {
  std::string name = k.String();
  const KeyMap& keys = m.keys;
  // The quit question is handled ahead of the general overlay case, because there a yes or confirm
  // key must quit and not just be swallowed.
  if (m.overlay == Overlay::kQuitConfirm) {
    if (keyMatches(k, keys.Yes) || keyMatches(k, keys.Confirm)) return quitNow(m);
    if (keyMatches(k, keys.No) || keyMatches(k, keys.Cancel)) m.overlay = Overlay::kNone;
    return {};
  }
  // Returns for every key, so nothing typed over an overlay reaches the panes below.
  if (m.overlay != Overlay::kNone) {
    if (keyMatches(k, keys.Cancel) || name == "q") m.overlay = Overlay::kNone;
    return {};
  }
  if (name == "ctrl+c") return quitNow(m);
  if (keyMatches(k, keys.Quit)) {
    if (m.cfg.Display.ConfirmQuit) {
      m.overlay = Overlay::kQuitConfirm;
      return {};
    }
    return quitNow(m);
  }
  if (keyMatches(k, keys.NextPane)) {
    m.focused = (m.focused + 1) % 3;
    return {};
  }
  if (keyMatches(k, keys.PrevPane)) {
    // Adding 2 modulo 3 steps back by one without going negative: 0 becomes 2, 2 becomes 1.
    m.focused = (m.focused + 2) % 3;
    return {};
  }
  bool up = keyMatches(k, keys.Up), down = keyMatches(k, keys.Down);
  if (up || down) {
    int step = down ? 1 : -1;
    switch (m.focused) {
      case paneAccounts: {
        int n = static_cast<int>(m.sidebar->sidebarRows.size());
        // The inner max keeps the upper bound at 0 for an empty sidebar, as clamp needs a low
        // bound no greater than the high one.
        m.sidebar->sidebarCursor = std::clamp(m.sidebar->sidebarCursor + step, 0, std::max(n - 1, 0));
        m.clampSidebarOffset();
        return openSidebarRow(m);
      }
      case paneMessages: moveListCursor(m, step); return {};
      // Any other focus is the reader, where the keys scroll the text by a line.
      default:
        if (down) {
          m.reader->viewport.LineDown(1);
        } else {
          m.reader->viewport.LineUp(1);
        }
        return {};
    }
  }
  if (keyMatches(k, keys.Enter)) {
    if (m.focused == paneAccounts) {
      m.focused = paneMessages;
      return openSidebarRow(m);
    }
    // Focus moves to the reader only if there is a current message to show.
    if (m.focused == paneMessages && m.currentMessage()) {
      m.setViewportForCurrentRow();
      m.focused = paneReader;
    }
    return {};
  }
  // Relies on the pane numbers running from accounts through messages to reader, so one less is
  // the pane before; in accounts the key does nothing.
  if (keyMatches(k, keys.Back) && m.focused > paneAccounts) --m.focused;
  return {};
}

// Draws the quit question only; with any other overlay the base screen is returned unchanged.
std::string basicOverlayRenderer(const Model& m, const std::string& base) {
  if (m.overlay != Overlay::kQuitConfirm) return base;
  std::string body = "quit lark?\n\n" + m.keyHint(m.keys.Yes) + " yes  " + m.keyHint(m.keys.No) + " no";
  std::string panel = m.styles.Overlay.Border(m.styles.PlainUI ? tui::ASCIIBorder() : tui::RoundedBorder())
                          .Padding(0, 1)
                          .Width(38)
                          .Render(body);
  return overlayOnBase(base, panel, m.width, m.height, m.styles.Theme.Bg, m.cfg.Display.Shadow);
}

}  // namespace lp::ui
