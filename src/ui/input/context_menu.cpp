/*
 * Geometry of the right-click menu, free of the model: placement fixes the box and first
 * highlight, and stepping and hit testing then work from that record.
 */
#include "ui/input/context_menu.h"

#include <algorithm>

#include "tui/style/text.h"

namespace lp::ui {

std::optional<ContextMenu> placeContextMenu(std::vector<CommandItem> items, int px, int py, int screenWidth,
                                            int screenHeight) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return std::nullopt;
  int widest = 0;
  for (const auto& it : items) widest = std::max(widest, tui::Width(it.label));
  const int inner = std::max(18, widest + 4);
  ContextMenu m;
  m.w = inner + 2;
  // Leaves room for the whole box: with 18 inner cells on 80 columns, a pointer at 75 puts the
  // left border at 60.
  m.x = std::clamp(px, 0, std::max(0, screenWidth - inner - 2));
  m.y = std::clamp(py, 0, std::max(0, screenHeight - n - 2));
  auto first = std::find_if(items.begin(), items.end(), [](const CommandItem& it) { return it.enabled; });
  m.cursor = first == items.end() ? 0 : static_cast<int>(first - items.begin());
  m.items = std::move(items);
  return m;
}

int stepContextMenuCursor(const ContextMenu& menu, int dir) {
  const int n = static_cast<int>(menu.items.size());
  if (n == 0) return menu.cursor;
  // The last round, i = n, comes back to the cursor's own entry, so a sole enabled entry keeps the
  // highlight.
  for (int i = 1; i <= n; ++i) {
    int idx = ((menu.cursor + dir * i) % n + n) % n;
    if (menu.items[idx].enabled) return idx;
  }
  return menu.cursor;
}

int contextMenuEntryAt(const ContextMenu& menu, int x, int y) {
  const int n = static_cast<int>(menu.items.size());
  const int row = y - menu.y - 1;
  if (x > menu.x && x < menu.x + menu.w - 1 && row >= 0 && row < n) return row;
  return -1;
}

}  // namespace lp::ui
