/*
 * List helpers that depend on their arguments alone: entries are matched by a plain substring of
 * label or id, and a cursor is brought into range by wrapping or by clamping.
 */
#include "ui/input/command_items.h"

#include <algorithm>

#include "base/utf8.h"

namespace lp::ui {

std::vector<CommandItem> filterCommandItems(const std::vector<CommandItem>& items, std::string_view query) {
  const std::string q = ToLowerUnicode(TrimSpace(query));
  if (q.empty()) return items;
  std::vector<CommandItem> out;
  for (const auto& it : items) {
    if (ToLowerUnicode(it.label).find(q) != std::string::npos || ToLowerUnicode(it.id).find(q) != std::string::npos) {
      out.push_back(it);
    }
  }
  return out;
}

int wrapCursor(int cursor, int step, int n) {
  if (n <= 0) return cursor;
  // The remainder of a negative number is negative in C++, hence the added n: cursor 0, step -1, n
  // 5 gives -1, then 4.
  return ((cursor + step) % n + n) % n;
}

int clampCursor(int cursor, int n) { return std::clamp(cursor, 0, std::max(n - 1, 0)); }

}  // namespace lp::ui
