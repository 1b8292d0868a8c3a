// Mouse operations: the host translates its events into these calls with
// coordinates relative to the editor's first text cell.
#include <algorithm>

#include "base/utf8.h"
#include "quill/internal/text.h"
#include "quill/quill.h"

namespace quill {

// Maps a cell to a text index, paired with the end of its screen row. Rows outside the document
// area are pulled to its edge: with 20 rows showing and viewport 10, row 30 becomes 19 + 10 = 29.
// Below the last row both values are the text length, and with no room for the document there is
// no position, so the callers change nothing.
std::optional<std::pair<int64_t, int64_t>> Model::viewportPosition(int64_t row, int64_t col) {
  clamp();
  int64_t docRows = height - searchRows();
  if (docRows <= 0) return std::nullopt;
  row = std::clamp<int64_t>(row, 0, docRows - 1) + viewport;
  const auto& rows = wrapLines();
  int64_t len = static_cast<int64_t>(text.size());
  if (row >= static_cast<int64_t>(rows.size())) return std::make_pair(len, len);
  const VisualLine& r = rows[static_cast<size_t>(row)];
  return std::make_pair(indexAtLine(r.start, r.end, col), r.end);
}

// A click ends vim's visual and command modes but leaves INSERT alone. A half-typed count or
// operator is dropped, or it would apply to the next key from the new position.
void Model::preparePointerSelection() {
  if (inputMode != InputVim) return;
  if (vim.mode != vimInsert) {
    vim.mode = vimNormal;
    vim.cmdline.clear();
  }
  vim.pending = 0;
  vim.count = 0;
  vim.gPending = false;
}

void Model::PlaceCursor(int64_t row, int64_t col) {
  auto pos = viewportPosition(row, col);
  if (!pos) return;
  preparePointerSelection();
  selAnchor = -1;
  cursor = std::clamp<int64_t>(pos->first, 0, static_cast<int64_t>(text.size()));
  coalesceKind = editNone;
  goalCol = -1;
  ensureCursorVisible();
}

void Model::ExtendSelectionTo(int64_t row, int64_t col) {
  auto pos = viewportPosition(row, col);
  if (!pos) return;
  preparePointerSelection();
  if (selAnchor < 0) selAnchor = cursor;
  cursor = std::clamp<int64_t>(pos->first, 0, static_cast<int64_t>(text.size()));
  coalesceKind = editNone;
  goalCol = -1;
  // Detaching lets the view stay put during a drag; handleKey attaches it again.
  viewportDetached = true;
}

void Model::SelectWordAt(int64_t row, int64_t col) {
  auto pos = viewportPosition(row, col);
  if (!pos) return;
  preparePointerSelection();
  int64_t len = static_cast<int64_t>(text.size());
  auto [index, rowEnd] = *pos;
  selAnchor = -1;
  cursor = std::clamp<int64_t>(index, 0, len);
  coalesceKind = editNone;
  goalCol = -1;
  viewportDetached = true;
  // Beyond the row's text, or on a blank, only the cursor is placed.
  if (index >= rowEnd || index >= len) return;
  char32_t c = text[static_cast<size_t>(index)];
  if (lp::IsSpaceRune(c)) return;
  int64_t s = index, e = index + 1;
  // The word grows over the whole text, so one wrapped across rows is taken entire. In "foo, bar",
  // index 6 selects [5, 8), while the comma at 3 selects just [3, 4).
  if (isWordRune(c)) {
    while (s > 0 && isWordRune(text[static_cast<size_t>(s - 1)])) --s;
    while (e < len && isWordRune(text[static_cast<size_t>(e)])) ++e;
  }
  selAnchor = std::clamp<int64_t>(s, 0, len);
  cursor = std::clamp<int64_t>(e, 0, len);
  coalesceKind = editNone;
}

void Model::ScrollRows(int64_t n) {
  clamp();
  int64_t total = static_cast<int64_t>(wrapLines().size());
  int64_t page = std::max<int64_t>(1, height - searchRows());
  int64_t maxTop = std::max<int64_t>(0, total - page);
  // An outdated offset is brought into range before n is added. With maxTop 20 and viewport 25,
  // scrolling by -3 gives 17; a single clamp at the end would give 20 and lose the scroll.
  viewport = std::clamp<int64_t>(viewport, 0, maxTop);
  viewport = std::clamp<int64_t>(viewport + n, 0, maxTop);
  viewportDetached = true;
}

}  // namespace quill
