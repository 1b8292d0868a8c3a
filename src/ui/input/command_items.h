// Command entries shared by the command palette and the right-click menu,
// and the list logic both use: filtering by a typed query and moving the
// highlight.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lp::ui {

// One palette or context-menu entry. `id` is the fixed, lower-case,
// hyphenated key that executeCommand dispatches on; a disabled entry is
// listed (drawn dimmed) but cannot be run.
struct CommandItem {
  std::string id;
  std::string label;
  bool enabled = true;
  bool operator==(const CommandItem&) const = default;
};

// Which list the palette shows.
enum CommandPaletteContext : int {
  paletteMain = 0,
  paletteCompose = 1,
  paletteSummary = 2,
  paletteSaveAttach = 3,
};

// The items whose lower-cased label or id contains the query (trimmed and
// lower-cased), in list order; an empty query keeps every item.
std::vector<CommandItem> filterCommandItems(const std::vector<CommandItem>& items, std::string_view query);

// The cursor moved one row up (step -1) or down (+1) through n rows,
// wrapping at both ends; n = 0 keeps the cursor.
int wrapCursor(int cursor, int step, int n);

// The cursor kept inside 0 … max(n - 1, 0).
int clampCursor(int cursor, int n);

}  // namespace lp::ui
