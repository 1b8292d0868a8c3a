// The mouse in the compose body: the wheel scrolls, a click places the
// cursor, a double click selects a word, a drag extends the selection.
#include <algorithm>

#include "ui/compose/compose_model.h"
#include "ui/compose/compose_view.h"
#include "ui/input/keys.h"
#include "ui/model/model.h"

namespace lp::ui {

// Turns mouse events over the open compose modal into editor actions, after working out where the
// body sits on the screen. The rectangle is recomputed for an event from the same layout and view
// code that draws the modal, so hits follow the rows now shown. Presses, motion and release share
// bodyMouse: a single click starts a drag that motion extends until the release.
ComposeRect composeBodyRect(const Model& m) {
  const ComposeModel& c = m.compose;
  ComposeRect r;
  if (c.picker.active || c.tmplOpen) return r;
  int w = 0, h = 0;
  if (!composePanelSize(m.width, m.height, c.maximized, w, h)) return r;
  const auto lay = c.composeLayout(w, h, m.styles);
  const int top = c.viewWithBodyTop(w, h, m.styles).second;
  if (top < 0) return r;
  const int left = c.maximized ? 0 : std::max((m.width - w - 2) / 2, 0);
  const int up = c.maximized ? 0 : std::max((m.height - h - 2) / 2, 0);
  // One frame column plus the two-column edge the view draws beside the body: a screen 100 wide
  // with w = 80 gives left 9 and x 12.
  r.x = left + 3;
  r.y = top + up + 1;
  r.w = lay.bodyWidth;
  r.h = lay.bodyHeight;
  r.ok = true;
  return r;
}

void handleComposeMouse(Model& m, const tui::MouseMsg& e, std::chrono::system_clock::time_point now) {
  ComposeModel& c = m.compose;
  if (c.senderPickerOpen) return;
  const ComposeRect rect = composeBodyRect(m);
  if (!rect.ok) return;
  const int row = e.Y - rect.y, col = e.X - rect.x;
  const bool inside = row >= 0 && row < rect.h && col >= 0 && col < rect.w;
  auto& ed = c.bodyInput.ed;
  auto& mouse = c.bodyMouse;
  if (e.IsWheel()) {
    if (!inside || e.Action != tui::MouseAction::kPress) return;
    if (e.Button == tui::MouseButton::kWheelUp) ed.ScrollRows(-3);
    if (e.Button == tui::MouseButton::kWheelDown) ed.ScrollRows(3);
    return;
  }
  if (e.Action == tui::MouseAction::kPress && e.Button == tui::MouseButton::kLeft) {
    mouse.dragging = false;
    if (!inside) return;
    c.focusBodyField();
    const bool doubleClick = mouse.clickAt != std::chrono::system_clock::time_point{} &&
                             now - mouse.clickAt <= std::chrono::milliseconds(400) && e.X == mouse.clickX &&
                             e.Y == mouse.clickY;
    if (doubleClick) {
      ed.SelectWordAt(row, col);
      // Clearing the time makes a third quick click a plain one. dragging is still false here, so
      // motion can't change the selected word.
      mouse.clickAt = {};
      return;
    }
    ed.PlaceCursor(row, col);
    mouse = {true, now, e.X, e.Y};
    return;
  }
  if (e.Action == tui::MouseAction::kMotion && mouse.dragging) {
    if (row < 0) ed.ScrollRows(-1);
    if (row >= rect.h) ed.ScrollRows(1);
    // The pointer may be outside the body: at row -2 the text scrolls by one row and the selection
    // goes to row 0.
    ed.ExtendSelectionTo(std::clamp(row, 0, rect.h - 1), std::clamp(col, 0, rect.w - 1));
    return;
  }
  if (e.Action == tui::MouseAction::kRelease) mouse.dragging = false;
}

}  // namespace lp::ui
