// Wrapping logical lines into screen rows, position mapping and the viewport.
#include <algorithm>

#include "base/utf8.h"
#include "quill/internal/text.h"
#include "quill/quill.h"

namespace quill {

namespace {

// Splits the text into screen rows and translates between text indices and row and column
// positions. wrapLines walks the logical lines, appendWrapped cuts each into rows by character or
// by word, and the result is cached under the text revision, width and wrap mode. After an edit,
// rewrapAfterSplice can patch that cache in place of a full rebuild. The position lookups and the
// viewport code all read the same rows, which are half-open index ranges in rising order and leave
// out the newlines.
bool printableASCII(const char32_t* p, const char32_t* e) {
  bool ok = true;
  for (; p < e; ++p) ok &= (*p >= 0x20 && *p < 0x7F);
  return ok;
}

void appendCharWrapped(std::vector<VisualLine>& rows, const std::u32string& t, int64_t start, int64_t end,
                       int64_t w) {
  int64_t rs = start, rw = 0;
  for (int64_t i = start; i < end; ++i) {
    int64_t cw = runeCellWidth(t[static_cast<size_t>(i)]);
    // The i > rs test gives each row at least one character, even when a wide one exceeds the
    // width, so no empty row is pushed ahead of it.
    if (i > rs && rw + cw > w) {
      rows.push_back({rs, i});
      rs = i;
      rw = 0;
    }
    rw += cw;
  }
  rows.push_back({rs, end});
  // A full last row (or a wide character alone in a one-cell width) leaves
  // the cursor at the line's end on a row of its own.
  if (rw >= w) rows.push_back({end, end});
}

// Fills a row as far as it goes, then falls back to just after the last space that fitted, so the
// space stays on the upper row. "hello world" at width 8 fits up to index 8 and is cut at 6,
// giving [0, 6) and [6, 11).
void appendWordWrapped(std::vector<VisualLine>& rows, const std::u32string& t, int64_t start, int64_t end,
                       int64_t w) {
  int64_t rs = start;
  while (true) {
    int64_t rw = 0, i = rs, afterSpace = -1;
    while (i < end) {
      int64_t cw = runeCellWidth(t[static_cast<size_t>(i)]);
      if (i > rs && rw + cw > w) break;
      rw += cw;
      if (lp::IsSpaceRune(t[static_cast<size_t>(i)])) afterSpace = i + 1;
      ++i;
    }
    // A word longer than the row has no space to fall back to and is cut where the width ran out.
    // Text that reached the end needs no cut.
    int64_t re = (i < end && afterSpace > 0) ? afterSpace : i;
    rows.push_back({rs, re});
    if (re == end) {
      if (rw >= w) rows.push_back({end, end});
      return;
    }
    rs = re;
  }
}

}  // namespace

void appendWrapped(std::vector<VisualLine>& rows, const std::u32string& t, int64_t start, int64_t end, int64_t w,
                   WrapMode mode) {
  // An empty line still takes up one row, so the cursor has somewhere to stand.
  if (start == end) {
    rows.push_back({start, start});
    return;
  }
  const char32_t* base = t.data();
  if (printableASCII(base + start, base + end)) {
    // One cell per character: the rows follow from the length alone.
    int64_t len = end - start;
    if (len <= w) {
      rows.push_back({start, end});
      if (len == w) rows.push_back({end, end});
      return;
    }
    if (mode == WrapChar) {
      // With a width of 4, ten characters give [0, 4), [4, 8) and [8, 10); eight give two full
      // rows plus the empty row [8, 8) for the cursor.
      for (int64_t k = start; k < end; k += w) rows.push_back({k, std::min(k + w, end)});
      if (len % w == 0) rows.push_back({end, end});
      return;
    }
  }
  if (mode == WrapWord) {
    appendWordWrapped(rows, t, start, end, w);
  } else {
    appendCharWrapped(rows, t, start, end, w);
  }
}

// The returned reference points into the cache, so it must not be kept across an edit or a change
// of width or mode.
const std::vector<VisualLine>& Model::wrapLines() const {
  int64_t w = std::max<int64_t>(1, width);
  if (wrapCache && wrapCache->rev == rev && wrapCache->width == w && wrapCache->mode == wrapMode) {
    return wrapCache->rows;
  }
  auto c = std::make_shared<WrapCache>();
  c->rev = rev;
  c->width = w;
  c->mode = wrapMode;
  int64_t len = static_cast<int64_t>(text.size());
  int64_t start = 0;
  while (true) {
    size_t nl = text.find(U'\n', static_cast<size_t>(start));
    int64_t end = nl == std::u32string::npos ? len : static_cast<int64_t>(nl);
    appendWrapped(c->rows, text, start, end, w, wrapMode);
    // Text that ends in a newline goes round once more with start equal to its length, which adds
    // the empty last row: "a\n" gives [0, 1) and [2, 2).
    if (end >= len) break;
    start = end + 1;
  }
  wrapCache = std::move(c);
  return wrapCache->rows;
}

// After [start, end) of the text was replaced by `inserted` characters:
// rewraps only the logical lines the change touched and shifts the rows
// after them, when the rows of the previous text are at hand.
void Model::rewrapAfterSplice(uint64_t before, int64_t start, int64_t end, int64_t inserted) {
  int64_t w = std::max<int64_t>(1, width);
  // Without rows for exactly the previous revision there is nothing to patch; the stale cache
  // stays, and wrapLines rebuilds it when next asked.
  if (!wrapCache || wrapCache->rev != before || wrapCache->width != w || wrapCache->mode != wrapMode) return;
  // Another holder may share this cache, so it is copied before being changed in place.
  if (wrapCache.use_count() > 1) wrapCache = std::make_shared<WrapCache>(*wrapCache);
  auto& rows = wrapCache->rows;
  int64_t delta = inserted - (end - start);
  int64_t ls = lineStartOf(text, start);
  int64_t leNew = lineEndOf(text, start + inserted);
  // The rows still hold old positions, so the end of the touched lines is moved back by delta.
  // Inserting one character at 4 in "ab\ncd\nef" gives ls = 3, leNew = 6 and leOld = 5; the row
  // [3, 5) is replaced and [6, 8) becomes [7, 9).
  int64_t leOld = leNew - delta;
  auto first = std::lower_bound(rows.begin(), rows.end(), ls,
                                [](const VisualLine& r, int64_t v) { return r.start < v; });
  // Searching past leOld also catches an empty cursor row that starts exactly there; the next line
  // begins at leOld + 1 at the earliest.
  auto last = std::upper_bound(first, rows.end(), leOld, [](int64_t v, const VisualLine& r) { return v < r.start; });
  std::vector<VisualLine> fresh;
  int64_t lineStart = ls;
  while (true) {
    size_t nl = text.find(U'\n', static_cast<size_t>(lineStart));
    int64_t lineEnd = std::min<int64_t>(nl == std::u32string::npos ? static_cast<int64_t>(text.size()) : nl, leNew);
    appendWrapped(fresh, text, lineStart, lineEnd, w, wrapMode);
    if (lineEnd >= leNew) break;
    lineStart = lineEnd + 1;
  }
  // The shift has to come before the erase, which invalidates last.
  for (auto it = last; it != rows.end(); ++it) {
    it->start += delta;
    it->end += delta;
  }
  auto at = rows.erase(first, last);
  rows.insert(at, fresh.begin(), fresh.end());
  wrapCache->rev = rev;
}

int64_t Model::cellWidth(int64_t from, int64_t to) const {
  int64_t len = static_cast<int64_t>(text.size());
  from = std::max<int64_t>(from, 0);
  // The lower bound is capped at the length, because std::clamp needs its bounds in order; a start
  // past the end gives 0.
  to = std::clamp(to, std::min(from, len), len);
  int64_t sum = 0;
  for (int64_t i = from; i < to; ++i) sum += runeCellWidth(text[static_cast<size_t>(i)]);
  return sum;
}

std::pair<int64_t, int64_t> Model::visualPosition(int64_t index) const {
  const auto& rows = wrapLines();
  if (rows.empty()) return {0, 0};
  // Row starts rise strictly: the row is the last one starting at or before
  // the index (a soft wrap point belongs to the next row).
  auto it = std::upper_bound(rows.begin(), rows.end(), index,
                             [](int64_t i, const VisualLine& r) { return i < r.start; });
  if (it == rows.begin()) return {0, 0};
  --it;
  int64_t row = it - rows.begin();
  return {row, cellWidth(it->start, std::min(index, it->end))};
}

int64_t Model::indexAtLine(int64_t start, int64_t end, int64_t col) const {
  if (col < 0) col = 0;
  int64_t acc = 0;
  for (int64_t i = start; i < end; ++i) {
    int64_t w = runeCellWidth(text[static_cast<size_t>(i)]);
    // A column inside a wide character resolves to that character, and one beyond the text gives
    // end.
    if (acc + w > col) return i;
    acc += w;
  }
  return end;
}

int64_t Model::indexAtVisual(int64_t row, int64_t col) const {
  const auto& rows = wrapLines();
  if (rows.empty()) return 0;
  row = std::clamp<int64_t>(row, 0, static_cast<int64_t>(rows.size()) - 1);
  const VisualLine& r = rows[static_cast<size_t>(row)];
  int64_t idx = indexAtLine(r.start, r.end, col);
  // At a soft wrap the row's end index is the next row's start, and visualPosition would place it
  // there. Stepping back keeps the result on the row asked for: with rows [0, 6) and [6, 11), a
  // far column on row 0 gives 5.
  if (wrapMode == WrapWord && idx == r.end && r.end > r.start && row + 1 < static_cast<int64_t>(rows.size()) &&
      rows[static_cast<size_t>(row + 1)].start == r.end) {
    idx = r.end - 1;
  }
  return idx;
}

int64_t Model::searchRows() const {
  if (!search.active || search.external) return 0;
  // The second row is taken only if at least one row remains for the text.
  return (search.replacing && height > 2) ? 2 : 1;
}

int64_t Model::documentHeight() const { return std::max<int64_t>(1, height - searchRows()); }

// Scrolls just far enough: with 10 rows shown from 0, a cursor on row 12 moves the top to 3. The
// last limit avoids blank space below the text when there are enough rows to fill the view.
int64_t Model::cursorVisibleTop() const {
  int64_t row = visualPosition(cursor).first;
  int64_t dh = documentHeight();
  int64_t top = viewport;
  if (row < top) top = row;
  if (row >= top + dh) top = row - dh + 1;
  int64_t total = static_cast<int64_t>(wrapLines().size());
  top = std::min(top, std::max<int64_t>(0, total - dh));
  return std::max<int64_t>(top, 0);
}

void Model::ensureCursorVisible() {
  viewportDetached = false;
  viewport = cursorVisibleTop();
}

}  // namespace quill
