// The right-click menu on the model: its entries for the pane under the
// pointer, its keys and clicks, and its drawing over the base view.
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/input/context_menu.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/clamp.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

// The entries follow the selected sidebar row, not the pointer position; with no row selected the
// list is empty and no menu opens.
std::vector<CommandItem> sidebarContextItems(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  if (!r) return {};
  const bool loaded = !m.sync->mailboxes.empty();
  switch (r->kind) {
    case SidebarRowKind::kAccount:
      return {{"new-folder", "New folder", true}, {"sync-all", "Sync all mailboxes", loaded},
              {"accounts", "Manage accounts", true}};
    case SidebarRowKind::kFolder: {
      // Stays false when the mailbox, its account or its name has no stored preference. It changes
      // only the label; the id is "hide-folder" both ways.
      bool hidden = false;
      if (const db::Mailbox* mb = m.mailboxByID(r->mailboxID)) {
        auto acc = m.sidebar->mailboxPrefs.find(mb->AccountID);
        if (acc != m.sidebar->mailboxPrefs.end()) {
          auto p = acc->second.find(mb->Name);
          hidden = p != acc->second.end() && p->second.Hidden;
        }
      }
      return {{"sync", "Sync folder", true},
              {"new-folder", "New folder", true},
              {"rename-folder", "Rename folder", true},
              {"hide-folder", hidden ? "Unhide folder" : "Hide folder", true},
              {"delete-folder", "Delete folder", true}};
    }
    case SidebarRowKind::kOutbox:
      return {{"outbox", "Open Outbox", true}};
    default:
      return {{"sync-all", "Sync all mailboxes", loaded}};
  }
}

// The read entry keeps one id and takes its label from the message's present state; the snooze
// entries are appended after the fixed ones.
std::vector<CommandItem> messageContextItems(const Model& m) {
  const ListMessage* msg = commandMessage(m);
  if (!msg) return {};
  std::vector<CommandItem> items = {
      {"reply", "Reply", true},     {"reply-all", "Reply all", true}, {"forward", "Forward", true},
      {"archive", "Archive", true}, {"move", "Move…", true},          {"delete", "Delete", true},
      {"toggle-read", msg->Read ? "Mark as unread" : "Mark as read", true},
  };
  for (auto& it : snoozeCommandItems(m)) items.push_back(std::move(it));
  return items;
}

}  // namespace

std::vector<CommandItem> contextMenuItems(const Model& m, int pane) {
  if (pane == paneAccounts) return sidebarContextItems(m);
  if (pane == paneMessages) return messageContextItems(m);
  // Any other pane is treated as the reader: its entries are offered only while the message it
  // shows is still in the filtered list, otherwise there is no menu.
  for (const auto& msg : m.list->filteredMessages) {
    if (msg.ID == m.reader->contentMessageID) {
      return {{"reply", "Reply", true}, {"reply-all", "Reply all", true}, {"forward", "Forward", true},
              {"archive", "Archive", true}, {"delete", "Delete", true}};
    }
  }
  return {};
}

// With no entries it returns false and leaves the model as it was, including an overlay that is
// already open.
bool openContextMenu(Model& m, int x, int y, std::vector<CommandItem> items) {
  auto menu = placeContextMenu(std::move(items), x, y, m.width, m.height);
  if (!menu) return false;
  m.ctxMenu = std::move(*menu);
  m.overlay = Overlay::kContextMenu;
  return true;
}

void closeContextMenu(Model& m) {
  m.ctxMenu = ContextMenu{};
  m.overlay = Overlay::kNone;
}

tui::Cmd runContextMenuItem(Model& m, int index) {
  if (index < 0 || index >= static_cast<int>(m.ctxMenu->items.size())) return {};
  // Taken as a copy because closeContextMenu replaces the menu, which would leave a reference into
  // its items dangling.
  const CommandItem it = m.ctxMenu->items[static_cast<size_t>(index)];
  // A disabled entry does nothing and the menu stays open.
  if (!it.enabled) return {};
  // Closing comes first: it sets the overlay to kNone, which after the command would wipe out an
  // overlay the command had just opened.
  closeContextMenu(m);
  return executeCommand(m, it.id);
}

// A key that matches none of these is swallowed with the menu left open. The highlight moves over
// enabled entries only, but Confirm still goes through runContextMenuItem, which checks the entry
// again, as the cursor rests on entry 0 when all are disabled.
tui::Cmd handleContextMenuKey(Model& m, const tui::KeyMsg& k) {
  if (keyMatches(k, m.keys.Cancel)) {
    closeContextMenu(m);
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    m.ctxMenu->cursor = stepContextMenuCursor(m.ctxMenu, -1);
    return {};
  }
  if (keyMatches(k, m.keys.Down) || keyMatches(k, m.keys.Tab)) {
    m.ctxMenu->cursor = stepContextMenuCursor(m.ctxMenu, +1);
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) return runContextMenuItem(m, m.ctxMenu->cursor);
  return {};
}

// Clicks on the border also give -1, so they close the menu just like clicks outside the box.
tui::Cmd handleContextMenuClick(Model& m, const tui::MouseMsg& e) {
  const int idx = contextMenuEntryAt(m.ctxMenu, e.X, e.Y);
  if (idx >= 0) return runContextMenuItem(m, idx);
  closeContextMenu(m);
  return {};
}

std::string renderContextMenu(const Model& m, const std::string& base) {
  const ContextMenu& menu = m.ctxMenu;
  // The chrome gets the inner width, which is the box without its two border columns.
  const ManagerChrome chrome = newManagerChrome(menu.w - 2, m.styles.PlainUI, m.styles.Theme);
  const tui::Style surface = tui::Style().Background(chrome.baseBg);
  std::string body;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const auto& it = menu.items[i];
    const bool sel = static_cast<int>(i) == menu.cursor;
    std::string rail = softRail(sel, chrome.baseBg, chrome);
    // The label and its leading space share menu.w - 4 cells, hence the cut at menu.w - 5: a box
    // 20 wide has 16 cells here, 15 of them for the label. placeContextMenu makes the box at least
    // six cells wider than the widest label, so its labels fit uncut.
    std::string text = padStyled(surface.Foreground(it.enabled ? chrome.text : chrome.muted)
                                     .Render(" " + truncate(it.label, std::max(menu.w - 5, 1))),
                                 menu.w - 4, chrome.baseBg);
    // The break goes between rows and not after the last, so the body has one line per entry, as
    // contextMenuEntryAt assumes when it turns a row into an index.
    if (i) body += '\n';
    body += rail + text;
  }
  const tui::Style box = tui::Style()
                             .Border(chrome.plainUI ? tui::ASCIIBorder() : tui::RoundedBorder())
                             .BorderForeground(chrome.border)
                             .BorderBackground(chrome.baseBg)
                             .Background(chrome.baseBg);
  // Drawn at the same x and y that hit testing uses, so a click lands on the entry seen under the
  // pointer.
  return overlayAt(base, box.Render(body), menu.x, menu.y, m.width, m.height, m.cfg.Display.Shadow,
                   m.styles.Theme.Bg);
}

}  // namespace lp::ui
