// Drawing the visible rows with cursor, selection, matches and host styles.
#include <algorithm>

#include "base/utf8.h"
#include "quill/internal/text.h"
#include "quill/quill.h"

namespace quill {

namespace {

// Newlines go between rows only, so the result has no trailing one.
std::string joinRows(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back('\n');
    out += rows[i];
  }
  return out;
}

}  // namespace

// Returns a half-open range and whether there is a selection. Visual mode includes the character
// at the far end: anchor 2 and cursor 5 give 2 to 6, in either direction, while an ordinary
// selection gives 2 to 5.
std::tuple<int64_t, int64_t, bool> Model::selectionForRender() const {
  if (inVisual()) {
    int64_t len = static_cast<int64_t>(text.size());
    if (len == 0) return {0, 0, false};
    // Without an anchor the cursor serves as both ends, which selects the one character under it.
    int64_t a = selAnchor >= 0 ? selAnchor : cursor;
    int64_t s = std::min(a, cursor), far = std::max(a, cursor);
    // At the end of the text there is no character to include, so the end must not pass len.
    if (vim.mode == vimVisual) return {s, far == len ? far : far + 1, true};
    auto [ls, le] = lineRangeSpanning(text, s, far);
    return {ls, le, true};
  }
  if (hasSelection()) return {std::min(selAnchor, cursor), std::max(selAnchor, cursor), true};
  return {0, 0, false};
}

std::string Model::View(const Options& o) const {
  int64_t len = static_cast<int64_t>(text.size());
  // Out-of-range state is repaired on a copy because this method is const. The recursion ends only
  // if clamp() makes every one of these tests false, so a new test here needs matching work there.
  if (width <= 0 || height <= 0 || cursor < 0 || cursor > len || selAnchor > len) {
    Model c = *this;
    c.clamp();
    return c.View(o);
  }
  // Must come before the bar and the options are built, as both depend on the current matches.
  if (search.active) refreshSearch();
  std::vector<std::string> bar = searchBarIfActive(static_cast<int>(width), o);
  Options opts = (search.active && !search.matches.empty()) ? searchRenderOptions(o) : o;
  int64_t top = viewportDetached ? viewport : cursorVisibleTop();
  int64_t docRows = height - searchRows();
  // No room for text, so the bar alone is drawn.
  if (docRows <= 0) return joinRows(bar);
  std::string out = viewDocument(opts, docRows, top);
  if (!bar.empty()) {
    int64_t room = height - docRows;
    // The bar may use only the rows the document gave up, which keeps the total within height.
    for (int64_t i = 0; i < static_cast<int64_t>(bar.size()) && i < room; ++i) {
      out.push_back('\n');
      out += bar[static_cast<size_t>(i)];
    }
  }
  return out;
}

std::string Model::viewDocument(const Options& o, int64_t nrows, int64_t top) const {
  std::string cursorText;
  // An empty cursorText tells the drawing code to show no cursor, hence the space when the host
  // sets none. During a search the document has no cursor.
  if (!blurred && !search.active) cursorText = o.Cursor.empty() ? " " : o.Cursor;
  if (text.empty() && !placeholder.empty()) return renderPlaceholder(cursorText, o, nrows);
  const auto& rows = wrapLines();
  int64_t n = static_cast<int64_t>(rows.size());
  // Keeps a stale scroll position on an existing row.
  top = std::clamp<int64_t>(top, 0, std::max<int64_t>(0, n - 1));
  int64_t cursorRow = visualPosition(cursor).first;
  std::string out;
  // Rows past the end of the text stay empty but still get their newline, so the output always has
  // nrows lines.
  for (int64_t r = 0; r < nrows; ++r) {
    if (r) out.push_back('\n');
    int64_t idx = top + r;
    if (idx < n) out += renderVisualLine(rows[static_cast<size_t>(idx)], idx == cursorRow ? cursorText : "", o);
  }
  return out;
}

// Collects neighbouring characters with the same style key and selection state into one run, so
// the host's callbacks are called per run. With a selection from 2 to 4, "abcdef" is drawn as
// "ab", "cd", "ef".
std::string Model::renderVisualLine(const VisualLine& row, const std::string& cursorText, const Options& o) const {
  auto [ss, se, has] = selectionForRender();
  std::string out, run, runKey;
  bool runSel = false, open = false;
  auto close = [&] {
    if (!open) return;
    std::string t = o.Style ? o.Style(runKey, run) : run;
    // Selection goes over the result of Style, so Selected receives text that is already styled.
    if (runSel && o.Selected) t = o.Selected(t);
    out += t;
    run.clear();
    open = false;
  };
  // Goes one step past the last character, so that a cursor at the end of the row is drawn too.
  for (int64_t i = row.start; i <= row.end; ++i) {
    if (!cursorText.empty() && i == cursor) {
      // The pending run must be written out first, or the cursor would land ahead of the text
      // before it.
      close();
      if (o.CursorRune) {
        // At the row's end or on a newline there is no visible character, so a space carries the
        // cursor.
        bool blank = i >= row.end || text[static_cast<size_t>(i)] == U'\n';
        out += o.CursorRune(blank ? std::string(" ") : lp::EncodeRune(text[static_cast<size_t>(i)]));
      } else {
        out += cursorText;
      }
      continue;
    }
    if (i == row.end) break;
    bool sel = has && i >= ss && i < se;
    std::string key = o.StyleKey ? o.StyleKey(i) : std::string();
    if (open && (sel != runSel || key != runKey)) close();
    if (!open) {
      open = true;
      runSel = sel;
      runKey = std::move(key);
    }
    lp::AppendRune(run, text[static_cast<size_t>(i)]);
  }
  close();
  return out;
}

std::string Model::renderPlaceholder(const std::string& cursorText, const Options& o, int64_t nrows) const {
  std::u32string p = toRunes(placeholder);
  int64_t w = std::max<int64_t>(1, width);
  std::vector<VisualLine> rows;
  // Word wrap keeps the placeholder's line breaks: each line is wrapped separately, and a trailing
  // newline yields an empty last row.
  if (wrapMode == WrapWord) {
    int64_t start = 0, len = static_cast<int64_t>(p.size());
    while (true) {
      size_t nl = p.find(U'\n', static_cast<size_t>(start));
      int64_t end = nl == std::u32string::npos ? len : static_cast<int64_t>(nl);
      appendWrapped(rows, p, start, end, w, WrapWord);
      if (end >= len) break;
      start = end + 1;
    }
  } else {
    for (char32_t& c : p) {
      // Replaced one for one, so the row offsets still index p correctly.
      if (c == U'\n') c = U' ';
    }
    appendWrapped(rows, p, 0, static_cast<int64_t>(p.size()), w, WrapChar);
  }
  auto style = [&](std::u32string_view r) {
    std::string t = toUTF8(r);
    return o.Placeholder ? o.Placeholder(t) : t;
  };
  std::string out;
  for (int64_t r = 0; r < nrows; ++r) {
    if (r) out.push_back('\n');
    std::u32string_view rowText;
    if (r < static_cast<int64_t>(rows.size())) {
      const VisualLine& v = rows[static_cast<size_t>(r)];
      rowText = std::u32string_view(p).substr(static_cast<size_t>(v.start), static_cast<size_t>(v.end - v.start));
    }
    // With no text the cursor can only be at the start, so it takes the first cell and the rest of
    // the row follows from the second character.
    if (r == 0 && !cursorText.empty()) {
      // A cursor that draws the character under it shows the placeholder's first one.
      if (o.CursorRune) {
        out += o.CursorRune(rowText.empty() ? std::string(" ") : toUTF8(rowText.substr(0, 1)));
      } else {
        out += cursorText;
      }
      if (rowText.size() > 1) out += style(rowText.substr(1));
    } else if (!rowText.empty()) {
      out += style(rowText);
    }
  }
  return out;
}

}  // namespace quill
