/*
 * Keeps the reader's focus line, line selection, LINKS entry and find matches in step with the
 * viewport, and draws them over the visible rows. Positions are indexes into the content lines,
 * not screen rows; the viewport's offset converts between the two. A movement first drops the
 * selected LINKS entry, then moves or scrolls, then settles the focus and selects the entry on the
 * new line if there is one. A focus can also be pending: the window then held no focusable line,
 * and the stored line number is just a parking place until a later movement finds one.
 */
#include "ui/reader/navigation.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "richmail/links.h"
#include "richmail/markdown_render.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/reader/content.h"
#include "ui/reader/reader_state.h"
#include "ui/reader/render.h"

namespace lp::ui {

namespace {

// A line outside the list counts as not focusable, so callers may probe without checking the range
// first.
bool focusableAt(const ReaderState& r, int line) {
  return line >= 0 && line < static_cast<int>(r.contentFocusable.size()) && r.contentFocusable[static_cast<size_t>(line)];
}

// The selected entry's row, -1 when it has none.
int selectedLinkRow(const ReaderState& r) {
  // The index is checked against both lists because syncContentLinks replaces contentLinks without
  // touching contentLinkRows, so their lengths can differ for a while.
  const int i = r.contentLinkIdx;
  if (i < 0 || i >= static_cast<int>(r.contentLinks.size()) || i >= static_cast<int>(r.contentLinkRows.size())) return -1;
  return r.contentLinkRows[static_cast<size_t>(i)];
}

void recordFocusedLink(Model& m) { m.reader->contentFocusedLink = focusedLineLink(m); }

std::string trimRightBlanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

int contentLinkAtLine(const Model& m, int line) {
  const auto& r = *m.reader;
  int found = -1;
  const size_t n = std::min(r.contentLinks.size(), r.contentLinkRows.size());
  for (size_t k = 0; k < n; ++k) {
    if (r.contentLinkRows[k] != line) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(k);
  }
  return found;
}

bool contentLineSelected(const Model& m, int line) {
  const auto& r = *m.reader;
  const int n = static_cast<int>(r.contentLines.size());
  if (!r.contentSelectionActive || n == 0) return false;
  if (r.contentSelectionAll) return line >= 0 && line < n;
  const int a = std::clamp(r.contentSelectionAnchor, 0, n - 1);
  const int f = std::clamp(r.contentFocusLine, 0, n - 1);
  return line >= std::min(a, f) && line <= std::max(a, f);
}

// ---- LINKS selection ----

void clearContentLinkSelection(Model& m) {
  // Puts the unselected text back into the entry's row before forgetting the index, since the
  // index is what finds the row.
  auto& r = *m.reader;
  const int row = selectedLinkRow(r);
  if (row >= 0 && row < static_cast<int>(r.contentLines.size())) {
    std::vector<std::string> copy = r.contentLines;
    // The leading blank takes one column of the body, so the text gets the width less one, but at
    // least 1.
    copy[static_cast<size_t>(row)] = " " + contentLinkTextAt(m, r.contentLinkIdx, std::max(m.contentBodyWidth() - 1, 1), false);
    r.contentLines = std::move(copy);
  }
  r.contentLinkIdx = -1;
  r.contentFocusedLink.clear();
}

// Returns false and changes nothing when the line has no single entry, so callers can fall back to
// recordFocusedLink.
bool selectContentLinkAt(Model& m, int line) {
  const int k = contentLinkAtLine(m, line);
  if (k < 0) return false;
  // This must come before the new index is stored: it redraws the row of the entry that
  // contentLinkIdx still names.
  clearContentLinkSelection(m);
  auto& r = *m.reader;
  r.contentLinkIdx = k;
  r.contentFocusPending = false;
  r.contentFocusLine = line;
  updateContentLinkLine(m);
  return true;
}

void revealContentLink(Model& m) {
  auto& r = *m.reader;
  const int row = selectedLinkRow(r);
  if (row < 0) return;
  r.contentFocusPending = false;
  // The visibility call takes no line of its own, so the focus is moved onto the entry's row
  // first.
  r.contentFocusLine = row;
  ensureContentFocusVisible(m);
}

void syncContentLinks(Model& m, const db::Message& msg) {
  auto& r = *m.reader;
  if (m.cfg.Display.ActionableLinks) {
    const auto res = renderMessageForDisplay(m, msg, m.contentBodyWidth());
    // Shared with the cached result, not copied.
    r.contentLinkLabels = std::shared_ptr<const std::map<std::string, std::string>>(res, &res->linkLabels);
    if (!res->links.empty()) {
      int idx = -1;
      // The selection is carried over by link text, not by position. If entry 2 of {A, B, C} was
      // selected and the new list is {C, D}, the index becomes 0; a link that is gone gives -1.
      // The old list is read here, so it has to be replaced afterwards.
      if (r.contentLinkIdx >= 0 && r.contentLinkIdx < static_cast<int>(r.contentLinks.size())) {
        const std::string& was = r.contentLinks[static_cast<size_t>(r.contentLinkIdx)];
        auto it = std::find(res->links.begin(), res->links.end(), was);
        if (it != res->links.end()) idx = static_cast<int>(it - res->links.begin());
      }
      r.contentLinkIdx = idx;
      // The pointer shares ownership of the whole render result while pointing at its links, so
      // the result lives as long as this list uses it.
      r.contentLinks = SharedList<std::string>(std::shared_ptr<const std::vector<std::string>>(res, &res->links));
      return;
    }
  } else {
    r.contentLinkLabels.reset();
  }
  // Reached with actionable links switched off and also for a message without links; in the second
  // case the labels set above stay.
  r.contentLinks.clear();
  r.contentLinkIdx = -1;
}

bool contentLinkTextHit(const Model& m, int line, int x) {
  const auto& r = *m.reader;
  const int y = r.viewport.YOffset();
  // An entry scrolled out of the body can't be hit, whatever the column.
  if (line < y || line >= y + m.contentBodyHeight()) return false;
  const int k = contentLinkAtLine(m, line);
  if (k < 0) return false;
  // Turns the screen column into a column of the pane text: with a feeds pane 30 wide, x 40
  // becomes column 8. Columns 0 and 1, and those past the trimmed text, are no hit.
  const int c = x - m.feedsPaneWidth() - 2;
  const int w = std::max(m.contentBodyWidth() - 1, 1);
  const std::string text = trimRightBlanks(contentLinkTextAt(m, k, w, false));
  if (c < 2 || c >= tui::Width(text) || c >= w) return false;
  // The cell at column c: cut the text there and look at what follows.
  std::string rest = tui::Strip(tui::TruncateLeft(text, c));
  // A blank between words is not part of the link text, so a click there is no hit either.
  return !rest.empty() && rest[0] != ' ' && rest[0] != '\t';
}

std::string focusedLineLink(const Model& m) {
  const auto& r = *m.reader;
  // Sources are tried in order: the LINKS entry on the line, a link found in the line's own text,
  // then the target recorded for the line. A pending focus has no link, as its line number is only
  // a parking place.
  if (r.contentFocusPending) return "";
  const int line = r.contentFocusLine;
  if (line < 0 || line >= static_cast<int>(r.contentLines.size())) return "";
  if (int k = contentLinkAtLine(m, line); k >= 0) return r.contentLinks[static_cast<size_t>(k)];
  auto found = richmail::extractActionableLinks(r.contentLines[static_cast<size_t>(line)]);
  if (!found.empty()) return found.front();
  if (line < static_cast<int>(r.contentLineLinks.size())) {
    const std::string& target = r.contentLineLinks[static_cast<size_t>(line)];
    if (!target.empty()) return richmail::cleanDetectedURL(target);
  }
  return "";
}

// ---- Focus line ----

void reconcileContentFocus(Model& m, int direction) {
  auto& r = *m.reader;
  const int y = r.viewport.YOffset();
  // Does nothing while a settled focus is inside the window; otherwise looks for the focusable
  // line nearest the side it comes from. With offset 10 and height 20, a focus on 5 is searched
  // from 10 downwards, one on 35 from 29 upwards.
  const int h = std::max(m.contentBodyHeight(), 1);
  const int n = r.contentLineCount;
  if (!r.contentFocusPending && r.contentFocusLine >= y && r.contentFocusLine < y + h) return;
  clearContentLinkSelection(m);
  // The window may reach past the content: offset 10, height 20 and 15 lines give 14. Without
  // lines at offset 0 it is -1 and both loops are skipped.
  const int last = std::min(y + h, n) - 1;
  // A pending focus follows the scroll; a focus that left the window (a
  // scroll, or a smaller window after a resize) comes back from its side.
  const bool fromTop = r.contentFocusPending ? direction >= 0 : r.contentFocusLine < y;
  if (fromTop) {
    for (int i = y; i <= last; ++i) {
      if (focusableAt(r, i)) {
        r.contentFocusLine = i;
        r.contentFocusPending = false;
        return;
      }
    }
    r.contentFocusLine = std::max(y, 0);
  } else {
    for (int i = last; i >= y; --i) {
      if (focusableAt(r, i)) {
        r.contentFocusLine = i;
        r.contentFocusPending = false;
        return;
      }
    }
    r.contentFocusLine = std::max(last, 0);
  }
  // Reached when the window has no focusable line, for example one filled by a long unfocusable
  // block.
  r.contentFocusPending = true;
}

void moveContentFocusLine(Model& m, int step) {
  auto& r = *m.reader;
  clearContentLinkSelection(m);
  if (r.contentLineCount <= 0) return;
  // A pending focus is first settled in the present window. If that fails, the view scrolls one
  // line and tries again, so repeated steps travel through a stretch without focusable lines.
  if (r.contentFocusPending) {
    reconcileContentFocus(m, step);
    if (r.contentFocusPending) {
      if (step < 0) r.viewport.LineUp(1);
      if (step > 0) r.viewport.LineDown(1);
      reconcileContentFocus(m, step);
    }
    if (r.contentFocusPending || step == 0) return;
    if (!selectContentLinkAt(m, r.contentFocusLine)) recordFocusedLink(m);
    return;
  }
  r.contentFocusLine = nextContentFocusLine(r.contentFocusLine, step, r.contentFocusable, r.contentLineCount);
  if (step < 0) {
    bool before = false;
    for (int i = 0; i < r.contentFocusLine && !before; ++i) before = focusableAt(r, i);
    if (!before) r.viewport.SetYOffset(0);
  }
  // Must follow the jump to the top, which may have left the focus line below the window.
  ensureContentFocusVisible(m);
  if (step == 0 || !focusableAt(r, r.contentFocusLine)) return;
  if (!selectContentLinkAt(m, r.contentFocusLine)) recordFocusedLink(m);
}

void scrollContentWithoutFocus(Model& m, int step) {
  auto& r = *m.reader;
  // While an entry is selected, steps walk the entries instead of scrolling. With three entries, a
  // step up from 0 drops the selection and a step down from 2 keeps it.
  if (r.contentLinkIdx >= 0) {
    const int next = r.contentLinkIdx + step;
    if (next < 0) {
      clearContentLinkSelection(m);
      return;
    }
    if (next >= static_cast<int>(r.contentLinks.size()) || next >= static_cast<int>(r.contentLinkRows.size())) return;
    if (selectContentLinkAt(m, r.contentLinkRows[static_cast<size_t>(next)])) revealContentLink(m);
    return;
  }
  clearContentLinkSelection(m);
  // At the bottom there is nothing left to scroll, so a step down enters the LINKS list at its
  // first row.
  if (step > 0 && r.viewport.AtBottom() && !r.contentLinkRows.empty()) {
    if (selectContentLinkAt(m, r.contentLinkRows.front())) revealContentLink(m);
    return;
  }
  if (step < 0) r.viewport.LineUp(1);
  if (step > 0) r.viewport.LineDown(1);
  // The scroll may have pushed the focus line out of the window, so it is settled again from the
  // side of the movement.
  reconcileContentFocus(m, step);
}

// ---- Copy ----

std::string contentSelectionText(const Model& m, bool withLink) {
  const auto& r = *m.reader;
  const int n = static_cast<int>(r.contentLines.size());
  // Without a line selection, a focused LINKS entry is copied as its full link rather than as the
  // text drawn on the row.
  if (withLink && !r.contentSelectionActive) {
    if (int k = contentLinkAtLine(m, r.contentFocusLine); k >= 0) return r.contentLinks[static_cast<size_t>(k)];
  }
  if (n == 0) return "";
  // This full range stays in force when everything is selected; the branches below narrow it.
  int from = 0, to = n - 1;
  if (r.contentSelectionActive) {
    if (!r.contentSelectionAll) {
      const int a = std::clamp(r.contentSelectionAnchor, 0, n - 1);
      const int f = std::clamp(r.contentFocusLine, 0, n - 1);
      from = std::min(a, f);
      to = std::max(a, f);
    }
  } else {
    if (!withLink) return "";
    from = to = std::clamp(r.contentFocusLine, 0, n - 1);
  }
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back(trimRightBlanks(r.contentLines[static_cast<size_t>(i)]));
  while (!lines.empty() && TrimSpace(lines.back()).empty()) lines.pop_back();
  // Blank lines go from both ends but stay in the middle: "", "a  ", "", "b", "" is copied as "a",
  // "", "b".
  size_t first = 0;
  while (first < lines.size() && TrimSpace(lines[first]).empty()) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return richmail::joinLines(lines);
}

// ---- Find ----

void scrollToContentMatch(Model& m, int index) {
  clearContentLinkSelection(m);
  auto& r = *m.reader;
  if (index < 0 || index >= static_cast<int>(r.contentSearchMatches.size())) return;
  const int off = r.contentSearchMatches[static_cast<size_t>(index)] - m.contentBodyHeight() / 2;
  r.viewport.SetYOffset(off < 1 ? 0 : off);
}

void applyContentSearch(Model& m) {
  auto& r = *m.reader;
  r.contentSearchQuery = ToLowerUnicode(TrimSpace(r.contentSearchInput.Value()));
  // The matches of the shown lines (what showing the item again computes).
  r.contentSearchMatches = collectSearchMatches(richmail::joinLines(r.contentLines), r.contentSearchQuery);
  if (r.contentSearchMatches.empty()) {
    r.contentSearchIdx = -1;
    return;
  }
  r.contentSearchIdx = 0;
  scrollToContentMatch(m, 0);
}

void clearContentSearch(Model& m) {
  auto& r = *m.reader;
  // Another open overlay is left alone. The input loses its focus but keeps its typed value, and
  // the line selection is dropped together with the search.
  if (m.overlay == Overlay::kFind) m.overlay = Overlay::kNone;
  r.contentSearchQuery.clear();
  r.contentSearchMatches.clear();
  r.contentSearchIdx = -1;
  r.contentSearchInput.Blur();
  r.contentSelectionActive = false;
  r.contentSelectionAll = false;
  r.contentSelectionAnchor = 0;
}

void cycleContentSearchMatch(Model& m, int step) {
  auto& r = *m.reader;
  const int n = static_cast<int>(r.contentSearchMatches.size());
  if (n == 0) return;
  // The remainder keeps the sign in C++, so n is added before the second one. With five matches, a
  // step of -1 from 0 gives -1, then 4; a step of 1 from 4 gives 0.
  r.contentSearchIdx = ((r.contentSearchIdx + step) % n + n) % n;
  scrollToContentMatch(m, r.contentSearchIdx);
}

// ---- Drawing ----

std::string renderContentFocusLine(const Model& m, std::string_view visible, int w, int h, bool paneFocused) {
  const auto& r = *m.reader;
  const bool haveLines = r.contentLineCount > 0;
  const bool drawFocus = m.cfg.Display.FocusLine && paneFocused && !r.contentFocusPending && haveLines;
  const bool drawSelection = r.contentSelectionActive && haveLines;
  const int linkRow = selectedLinkRow(r);
  if ((!drawFocus && !drawSelection && linkRow < 0 && r.contentSearchMatches.empty()) || w < 1 || h < 1)
    return std::string(visible);
  std::vector<std::string> rows = richmail::splitLinesOwned(visible);
  const int y = r.viewport.YOffset();
  auto visibleRow = [&](int line) {
    const int v = line - y;
    return v >= 0 && v < h && v < static_cast<int>(rows.size()) ? v : -1;
  };
  auto restyle = [&](int line, const tui::Style& st) {
    const int v = visibleRow(line);
    if (v < 0) return;
    std::string& row = rows[static_cast<size_t>(v)];
    // Rows with this sequence stay as they were rendered, since the steps below would strip and
    // cut them.
    if (row.find("\xf4\x8e\xbb\xae") != std::string::npos) return;
    std::string text = tui::Truncate(tui::Strip(row), w);
    // Padding carries the style across the whole row: text 7 columns wide in a width of 10 gets
    // three blanks.
    const int gap = w - tui::Width(text);
    if (gap > 0) text.append(static_cast<size_t>(gap), ' ');
    std::string drawn = st.UnsetPadding().UnsetMargins().Width(w).Render(text);
    // Stripping removed the row's escape sequences, so a LINKS entry gets its hyperlink back,
    // provided its address passes the check.
    if (int k = contentLinkAtLine(m, line); k >= 0 && !m.styles.PlainUI) {
      const std::string& url = r.contentLinks[static_cast<size_t>(k)];
      if (richmail::safeOSC8URI(url)) drawn = "\x1b]8;;" + url + "\x1b\\" + drawn + std::string(tui::kHyperlinkEnd);
    }
    row = std::move(drawn);
  };
  if (linkRow >= 0) {
    if (int v = visibleRow(linkRow); v >= 0)
      rows[static_cast<size_t>(v)] = renderContentLinkRow(m, r.contentLinkIdx, m.contentBodyWidth(), true);
  }
  // The order of these passes decides what is seen, as each restyle starts from stripped text and
  // replaces the earlier look: matches, the current match, the selected lines, then the focus
  // line.
  for (int line : r.contentSearchMatches) restyle(line, m.styles.SearchMatch);
  if (r.contentSearchIdx >= 0 && r.contentSearchIdx < static_cast<int>(r.contentSearchMatches.size()))
    restyle(r.contentSearchMatches[static_cast<size_t>(r.contentSearchIdx)], m.styles.ContentFocusLine);
  if (drawSelection) {
    for (int v = 0; v < static_cast<int>(rows.size()) && v < h; ++v)
      if (contentLineSelected(m, y + v)) restyle(y + v, m.styles.ContentFocusLine);
  }
  if (drawFocus) restyle(r.contentFocusLine, m.styles.ContentFocusLine);
  return richmail::joinLines(rows);
}

}  // namespace lp::ui
