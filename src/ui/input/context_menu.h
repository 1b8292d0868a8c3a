// The right-click menu: a small framed list of command entries placed at
// the pointer. This header holds its record and the geometry that needs no
// model: placement on the screen, moving the highlight over enabled
// entries, and which entry a click lands on.
#pragma once

#include <optional>
#include <vector>

#include "ui/input/command_items.h"

namespace lp::ui {

// The box spans columns x … x + w - 1 and rows y … y + items + 1; the top
// and bottom rows are borders, the entries sit on rows y + 1 onward.
struct ContextMenu {
  int x = 0;
  int y = 0;
  int w = 0;  // whole box, borders included
  std::vector<CommandItem> items;
  int cursor = 0;
  bool operator==(const ContextMenu&) const = default;
};

// The menu for the entries opened at pointer (px, py) on a screen of the
// given size: at least 18 inner cells (the widest label + 4 when wider),
// kept inside the screen, the cursor on the first enabled entry. None when
// there are no entries.
std::optional<ContextMenu> placeContextMenu(std::vector<CommandItem> items, int px, int py, int screenWidth,
                                            int screenHeight);

// The next (dir +1) or previous (-1) enabled entry after the cursor,
// wrapping; the cursor stays when no other entry is enabled.
int stepContextMenuCursor(const ContextMenu& menu, int dir);

// The entry under the cell (x, y), or -1 for a click on a border or
// outside the box.
int contextMenuEntryAt(const ContextMenu& menu, int x, int y);

}  // namespace lp::ui
