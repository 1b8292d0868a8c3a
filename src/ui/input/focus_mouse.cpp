// Pane focus, row selection and the mouse on the main screen.
#include <algorithm>

#include "ui/compose/send_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/input/pointer.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"

namespace lp::ui {

namespace {

// Called from focusPane when the focus leaves the reader; focusing the reader while it already has
// the focus keeps a selection.
void clearContentSelection(Model& m) {
  m.reader->contentSelectionActive = false;
  m.reader->contentSelectionAll = false;
  m.reader->contentSelectionAnchor = 0;
}

// Screen lines per list row. sidebarRowAt and messageRowAt both hit-test with it, so it has to
// agree with how the rows are drawn.
int lineStride(const Model& m) { return m.styles.Density == "compact" ? 1 : 2; }

bool doubleClick(Model& m, int pane, int idx) {
  ClickRecord r{m.lastClickAt, m.lastClickPane, m.lastClickIdx};
  const bool dbl = isDoubleClick(r, pane, idx, Clock::now());
  // The record is written back for a single click too, so the next press has something to be
  // compared with.
  m.lastClickAt = r.at;
  m.lastClickPane = r.pane;
  m.lastClickIdx = r.idx;
  return dbl;
}

// A press on a row selects it; the second press of a double click then
// acts as Enter on it, its command after the selection's.
tui::Cmd pressRow(Model& m, int pane, int row) {
  const bool dbl = doubleClick(m, pane, row);
  // The selection comes first: it moves the focus and the cursor, and the Enter below acts on what
  // they point at. On the second press the cursor is usually there already, so sel is empty.
  tui::Cmd sel = pane == paneAccounts ? selectSidebarRow(m, row) : selectMessageRow(m, row);
  if (!dbl) return sel;
  tui::Cmd enter = handleMainKey(m, tui::KeyFromName("enter"));
  return tui::Batch(sel, enter);
}

tui::Cmd handleSidebarClick(Model& m, int y) {
  const int row = sidebarRowAt(m, y);
  return row < 0 ? focusPane(m, paneAccounts) : pressRow(m, paneAccounts, row);
}

tui::Cmd handleMessagesClick(Model& m, int y) {
  // The search row sits on the first line below the header. With a header height of 1 it is y = 2,
  // and messageRowAt starts the messages at y = 3.
  if (m.searchMode && y == m.paneHeaderHeight() + 1) {
    tui::Cmd c = focusPane(m, paneMessages);
    m.searchEditing = true;
    m.searchInput.SetValue(m.list->searchQuery);
    return tui::Batch(c, m.searchInput.Focus());
  }
  const int row = messageRowAt(m, y);
  return row < 0 ? focusPane(m, paneMessages) : pressRow(m, paneMessages, row);
}

tui::Cmd handleContentClick(Model& m, int x, int y, int top) {
  clearContentLinkSelection(m);
  const int d = top + m.paneHeaderHeight();
  if (y < d + 1) return focusPane(m, paneReader);
  if (m.focused != paneReader) (void)focusPane(m, paneReader);
  const int line = y - d - 1 + m.reader->viewport.YOffset();
  if (line >= 0 && line < m.reader->contentLineCount && y < m.mainHeight() - 1) {
    m.reader->contentFocusLine = line;
    m.reader->contentFocusPending = false;
    // Strict bounds leave out the outermost columns: with a 30-cell sidebar on a 100-cell screen,
    // x may run from 31 to 98.
    if (x > m.feedsPaneWidth() && x < m.width - 1 && contentLinkTextHit(m, line, x)) selectContentLinkAt(m, line);
  }
  return {};
}

}  // namespace

// The returned command depends on the move: list to reader opens the current message or draft,
// another pane to the list reports the current message, and the remaining moves return an empty
// command.
tui::Cmd focusPane(Model& m, int pane) {
  const int from = m.focused;
  if (from == paneReader && pane != paneReader) clearContentSelection(m);
  m.focused = pane;
  if (from == paneMessages && pane == paneReader) {
    if (m.selectedDraftsMailbox() && !m.drafting->drafts.empty()) {
      // A draft opens in compose; the focus stays on the list.
      m.focused = paneMessages;
      const int n = static_cast<int>(m.drafting->drafts.size());
      const int idx = std::clamp(m.list->messageCursor, 0, n - 1);
      return openDraftInCompose(m, m.drafting->drafts[static_cast<size_t>(idx)]);
    }
    if (const ListMessage* msg = m.currentMessage()) return openedMessageCmd(m, db::MessageOf(*msg));
    return {};
  }
  if (from != paneMessages && pane == paneMessages) {
    if (const ListMessage* msg = m.currentMessage()) return focusedMessageChangedCmd(m, db::MessageOf(*msg));
  }
  return {};
}

tui::Cmd selectSidebarRow(Model& m, int row) {
  if (m.focused != paneAccounts) (void)focusPane(m, paneAccounts);
  // An unchanged row returns no command, so a click on the current folder or a wheel turn at the
  // end of the list doesn't load it again.
  if (row < 0 || row >= static_cast<int>(m.sidebar->sidebarRows.size()) || row == m.sidebar->sidebarCursor) return {};
  m.sidebar->sidebarCursor = row;
  m.clampSidebarOffset();
  return loadSelectedFolderCmd(m);
}

tui::Cmd selectMessageRow(Model& m, int row) {
  if (m.focused != paneMessages) (void)focusPane(m, paneMessages);
  const int n = m.messageListLength();
  if (row < 0 || row >= n || row == m.list->messageCursor) return {};
  m.list->messageCursor = row;
  // At least one row counts as visible. With offset 0, 10 visible rows and row 12, the offset
  // becomes 3 and row 12 is the last one shown.
  const int v = std::max(m.articleRowsVisible(), 1);
  if (row < m.list->listOffset) {
    m.list->listOffset = row;
  } else if (row >= m.list->listOffset + v) {
    m.list->listOffset = row - v + 1;
  }
  m.setViewportForCurrentRow();
  if (!m.selectedDraftsMailbox()) {
    if (const ListMessage* msg = rowMessage(m, row)) return focusedMessageChangedCmd(m, db::MessageOf(*msg));
  }
  return {};
}

tui::Cmd selectSidebarKeepFocus(Model& m, int row) {
  const int f = m.focused;
  tui::Cmd c = selectSidebarRow(m, row);
  // Assigned directly and not through focusPane, which on the way from list to reader would open
  // the message.
  m.focused = f;
  return c;
}

tui::Cmd selectMessageKeepFocus(Model& m, int row) {
  const int f = m.focused;
  tui::Cmd c = selectMessageRow(m, row);
  m.focused = f;
  return c;
}

PaneHit paneAt(const Model& m, int x, int y) {
  PaneHit h;
  if (y >= m.mainHeight() || y < 0 || x < 0) return h;
  h.inPane = true;
  h.row = y;
  if (x < m.feedsPaneWidth()) {
    h.pane = paneAccounts;
    return h;
  }
  // With a 30-cell sidebar and top 20, (40, 19) is in the message list and (40, 20) in the reader.
  const int top = m.articlesPaneOuterHeight();
  h.pane = y >= top ? paneReader : paneMessages;
  h.readerTop = top;
  return h;
}

int sidebarRowAt(const Model& m, int y) {
  // While the folder prompt is active, -1 turns a click into a plain focus change.
  if (m.sidebar->folderPrompt.active) return -1;
  return listRowAt(y, m.paneHeaderHeight() + 1, lineStride(m), m.sidebar->sidebarOffset,
                   static_cast<int>(m.sidebar->sidebarRows.size()));
}

int messageRowAt(const Model& m, int y) {
  const int top = m.paneHeaderHeight() + (m.searchMode ? 1 : 0) + 1;
  return listRowAt(y, top, lineStride(m), m.list->listOffset, m.messageListLength());
}

tui::Cmd handleMouse(Model& m, const tui::MouseMsg& e) {
  if (!m.cfg.Display.MouseSupport) return {};
  if (e.Action != tui::MouseAction::kPress) return {};
  if (e.IsWheel()) return handleMouseWheel(m, e);
  if (e.Button == tui::MouseButton::kLeft) return handleMouseClick(m, e);
  if (e.Button == tui::MouseButton::kRight) return handleMouseRightClick(m, e);
  return {};
}

tui::Cmd handleMouseClick(Model& m, const tui::MouseMsg& e) {
  if (m.overlay == Overlay::kContextMenu) return handleContextMenuClick(m, e);
  if (m.overlay != Overlay::kNone) return {};
  const PaneHit h = paneAt(m, e.X, e.Y);
  if (!h.inPane) return {};
  if (h.pane == paneAccounts) return handleSidebarClick(m, e.Y);
  if (h.pane == paneMessages) return handleMessagesClick(m, e.Y);
  return handleContentClick(m, e.X, e.Y, h.readerTop);
}

tui::Cmd handleMouseWheel(Model& m, const tui::MouseMsg& e) {
  if (m.overlay != Overlay::kNone) return {};
  const PaneHit h = paneAt(m, e.X, e.Y);
  if (!h.inPane) return {};
  if (h.pane == paneReader) clearContentLinkSelection(m);
  const int step = e.Button == tui::MouseButton::kWheelUp ? -1 : e.Button == tui::MouseButton::kWheelDown ? +1 : 0;
  if (step == 0) return {};
  if (h.pane == paneAccounts) {
    const int n = static_cast<int>(m.sidebar->sidebarRows.size());
    // The inner max keeps the upper bound at 0 for an empty list, since std::clamp needs low <=
    // high; selectSidebarRow then rejects row 0.
    return selectSidebarKeepFocus(m, std::clamp(m.sidebar->sidebarCursor + 3 * step, 0, std::max(n - 1, 0)));
  }
  if (h.pane == paneMessages) {
    const int n = m.messageListLength();
    return selectMessageKeepFocus(m, std::clamp(m.list->messageCursor + 3 * step, 0, std::max(n - 1, 0)));
  }
  if (step < 0) {
    m.reader->viewport.LineUp(3);
  } else {
    m.reader->viewport.LineDown(3);
  }
  reconcileContentFocus(m, step);
  return {};
}

tui::Cmd handleMouseRightClick(Model& m, const tui::MouseMsg& e) {
  // An open context menu is closed first, so a right click elsewhere replaces it; a different
  // overlay still stops the click below.
  if (m.overlay == Overlay::kContextMenu) closeContextMenu(m);
  if (m.overlay != Overlay::kNone) return {};
  const PaneHit h = paneAt(m, e.X, e.Y);
  if (!h.inPane) return {};
  tui::Cmd cmd;
  if (h.pane == paneMessages) {
    const int row = messageRowAt(m, e.Y);
    if (row >= 0) {
      cmd = selectMessageRow(m, row);
    } else {
      (void)focusPane(m, paneMessages);
    }
  } else if (h.pane == paneReader) {
    (void)focusPane(m, paneReader);
  } else {
    const int row = sidebarRowAt(m, e.Y);
    cmd = row >= 0 ? selectSidebarRow(m, row) : focusPane(m, paneAccounts);
  }
  // Clears the press time so that a left press before the menu and one after it don't count as a
  // double click.
  m.lastClickAt = TimePoint{};
  openContextMenu(m, e.X, e.Y, contextMenuItems(m, h.pane));
  return cmd;
}

void ensureContentFocusVisible(Model& m) {
  auto& r = *m.reader;
  if (r.contentLineCount <= 0 || r.contentFocusPending) return;
  const int f = r.contentFocusLine;
  const int y = r.viewport.YOffset();
  const int h = m.contentBodyHeight();
  if (f < y) {
    const bool focusableBefore =
        std::any_of(r.contentFocusable.begin(), r.contentFocusable.begin() + std::clamp<size_t>(f, 0, r.contentFocusable.size()),
                    [](bool b) { return b; });
    // With nothing focusable above the line, scroll to the very top so that the leading lines come
    // into view too.
    r.viewport.SetYOffset(focusableBefore ? f : 0);
  } else if (h >= 1 && y + h - 1 < f) {
    r.viewport.SetYOffset(f - h + 1);
  }
}

tui::Cmd openContentLinkCmd(Model& m, bool& opened) {
  opened = false;
  if (m.list->filteredMessages.empty() || m.focused != paneReader) return {};
  const auto& r = *m.reader;
  const int y = r.viewport.YOffset();
  const int h = m.contentBodyHeight();
  auto visible = [&](int line) { return line >= y && line < y + h; };
  const int n = static_cast<int>(r.contentLinks.size());
  // An explicitly selected link wins over the keyboard-focused one, but only while its row is on
  // screen; otherwise the focused line is tried.
  if (r.contentLinkIdx >= 0 && r.contentLinkIdx < n && r.contentLinkIdx < static_cast<int>(r.contentLinkRows.size()) &&
      visible(r.contentLinkRows[static_cast<size_t>(r.contentLinkIdx)])) {
    opened = true;
    return openReaderLink(m, r.contentLinks[static_cast<size_t>(r.contentLinkIdx)]);
  }
  // A stored link that no longer matches the one on the focused line is not opened, and opened
  // stays false.
  if (!r.contentFocusedLink.empty() && visible(r.contentFocusLine) && focusedLineLink(m) == r.contentFocusedLink) {
    opened = true;
    return openReaderLink(m, r.contentFocusedLink);
  }
  return {};
}

}  // namespace lp::ui
