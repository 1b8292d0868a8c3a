/*
 * Lets the user select reader text by dragging with the left button. A press inside the text area
 * sets the anchor, motion moves the end, and the release either keeps the selection or, if nothing
 * moved, replays the gesture as a click. Both ends are kept as content row and cell column, so
 * they stay on their text while the viewport scrolls. Holding the pointer above or below the area
 * scrolls through a chain of timed ticks. All of this shares readerMouse, whose generation number
 * tells live ticks from outdated ones.
 */
#include "ui/reader/mouse_selection.h"

#include <algorithm>
#include <chrono>

#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/model.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

namespace {

// Both renderers below leave a line holding this character untouched, because highlightCells would
// strip the styling from its cells.
constexpr std::string_view kPlaceholder = "\U0010EEEE";

// Dragging up or left puts the end before the anchor: anchor row 5 and end row 2 come back as
// start 2, finish 5.
std::pair<ReaderPoint, ReaderPoint> ordered(const ReaderMouseSelection& s) {
  const bool forward = s.end.row > s.anchor.row || (s.end.row == s.anchor.row && s.end.col >= s.anchor.col);
  return forward ? std::pair{s.anchor, s.end} : std::pair{s.end, s.anchor};
}

// With 30 lines and a height of 10 the last offset is 20; content that fits gives 0.
int lastOffset(const Model& m) {
  const auto& vp = m.reader->viewport;
  return std::max(vp.TotalLineCount() - vp.height, 0);
}

// The generation is raised, not zeroed, so a tick still under way from an earlier drag no longer
// matches.
void resetSelection(ReaderMouseSelection& rm) {
  rm.anchor = rm.end = {};
  rm.dragging = rm.moved = rm.pending = false;
  rm.x = rm.y = 0;
  rm.view.reset();
  ++rm.generation;
}

// The line with cells [from, to) drawn plain in the style.
std::string highlightCells(std::string_view line, int from, int to, const tui::Style& st) {
  const int w = tui::Width(line);
  // Clamps to the line's own width: cells 8 to 15 of a 10-cell line highlight only 8 and 9. A
  // start past the end leaves the line unchanged.
  to = std::min(to, w);
  if (from >= to) return std::string(line);
  return tui::Cut(line, 0, from) + st.Render(tui::Strip(tui::Cut(line, from, to))) + tui::Cut(line, to, w);
}

}  // namespace

// Screen cells, with right and bottom edges exclusive. Hit test, scrolling and drawing all take
// the area from here, so they agree on where a row lies.
ReaderTextArea readerMouseBounds(const Model& m) {
  ReaderTextArea a;
  a.left = m.feedsPaneWidth() + 1;
  a.top = m.articlesPaneOuterHeight() + m.paneHeaderHeight() + 1;
  a.width = m.contentPaneContentWidth();
  a.height = m.contentBodyHeight();
  return a;
}

// Points outside the area are pulled to its nearest visible row and column. With top 5, height 10
// and offset 20, y = 30 gives visible row 9 and content row 29, if the content is that long.
ReaderPoint readerMousePoint(const Model& m, int x, int y) {
  const ReaderTextArea a = readerMouseBounds(m);
  const auto& lines = m.reader->contentLines;
  ReaderPoint p;
  if (lines.empty()) return p;
  const int rel = y - a.top;
  const int visible = rel < 0 ? 0 : std::min(rel, std::max(a.height - 1, 0));
  p.row = std::clamp(visible + m.reader->viewport.YOffset(), 0, static_cast<int>(lines.size()) - 1);
  const std::string text = tui::Strip(lines[static_cast<size_t>(p.row)]);
  // The column may equal the text width, which marks the point after the last cell; the end of a
  // selection is exclusive.
  const int col = std::clamp(x - a.left, 0, tui::Width(text));
  // On the right half of a wide character the point lies before it.
  p.col = tui::Width(tui::Truncate(text, col));
  return p;
}

// Takes the first row from the start column, middle rows whole and the last row up to the finish
// column, without styling. Rows with nothing selected still add their line break.
std::string readerMouseText(const Model& m) {
  const auto& rm = m.reader->readerMouse;
  const auto& lines = m.reader->contentLines;
  if (!rm.moved || lines.empty()) return "";
  auto [start, finish] = ordered(rm);
  std::string out;
  // The content may have become shorter than the stored points, so the last row is clamped before
  // it serves as an index.
  const int last = std::min(finish.row, static_cast<int>(lines.size()) - 1);
  for (int row = std::max(start.row, 0); row <= last; ++row) {
    const std::string text = tui::Strip(lines[static_cast<size_t>(row)]);
    const int from = row == start.row ? start.col : 0;
    const int to = row == finish.row ? finish.col : tui::Width(text);
    if (row > start.row) out += '\n';
    if (to > from) out += tui::Cut(text, from, to);
  }
  return out;
}

// Asks for one scroll tick when the pointer is held outside the area. The pending flag keeps
// frequent motion events from starting several chains, which would speed up the scrolling.
tui::Cmd readerMouseScrollCmd(Model& m) {
  auto& rm = m.reader->readerMouse;
  if (!rm.dragging || rm.pending) return {};
  const ReaderTextArea a = readerMouseBounds(m);
  const bool above = rm.y < a.top, below = rm.y >= a.top + a.height;
  if (!above && !below) return {};
  const int off = m.reader->viewport.YOffset();
  // At either end of the content no tick is requested, so the chain stops there.
  if (above && off <= 0) return {};
  if (below && off >= lastOffset(m)) return {};
  rm.pending = true;
  const uint64_t gen = rm.generation;
  return tui::Tick(std::chrono::milliseconds(40),
                   [gen](std::chrono::system_clock::time_point) -> tui::Msg { return ReaderSelectionTick{gen}; });
}

tui::Cmd handleReaderSelectionTick(Model& m, uint64_t generation) {
  auto& rm = m.reader->readerMouse;
  // This test comes before pending is cleared, since the flag may by now belong to the tick of a
  // newer drag.
  if (generation != rm.generation) return {};
  rm.pending = false;
  if (!rm.dragging || m.overlay != Overlay::kNone || !m.cfg.Display.MouseSupport || m.reader->contentLines.empty())
    return {};
  const ReaderTextArea a = readerMouseBounds(m);
  int direction = 0;
  if (rm.y < a.top) {
    m.reader->viewport.LineUp(1);
    direction = -1;
  } else if (rm.y >= a.top + a.height) {
    m.reader->viewport.LineDown(1);
    direction = 1;
  }
  reconcileContentFocus(m, direction);
  // Recomputed after the scroll: the pointer has not moved on the screen, but another content row
  // now lies under it.
  rm.end = readerMousePoint(m, rm.x, rm.y);
  rm.moved = true;
  // Requests the next tick, which keeps the scrolling going until the pointer returns, the drag
  // ends or the content runs out.
  return readerMouseScrollCmd(m);
}

// The bool says whether the event was consumed. During a drag every mouse event is, including the
// wheel and other buttons, so nothing else reacts to them.
std::pair<bool, tui::Cmd> readerSelectionMouse(Model& m, const tui::MouseMsg& e) {
  auto& rm = m.reader->readerMouse;
  // No button is accepted as well, because some terminal mouse encodings report a release without
  // naming the button.
  const bool plainButton = e.Button == tui::MouseButton::kNone || e.Button == tui::MouseButton::kLeft;
  if (rm.dragging) {
    const bool moveOrRelease = e.Action == tui::MouseAction::kMotion || e.Action == tui::MouseAction::kRelease;
    if (!moveOrRelease || !plainButton || e.IsWheel()) return {true, {}};
    rm.x = e.X;
    rm.y = e.Y;
    rm.end = readerMousePoint(m, e.X, e.Y);
    // Once set, moved stays set for the drag, so returning to the anchor before the release does
    // not count as a click.
    if (rm.end != rm.anchor) rm.moved = true;
    if (e.Action == tui::MouseAction::kMotion) return {true, readerMouseScrollCmd(m)};
    rm.dragging = false;
    rm.pending = false;
    // Invalidates a tick still under way. The points, moved and the view are kept, so the
    // selection stays visible and readable after the release.
    ++rm.generation;
    if (!rm.moved) {
      // A click: the reader's own click handling.
      tui::MouseMsg press = e;
      press.Action = tui::MouseAction::kPress;
      press.Button = tui::MouseButton::kLeft;
      rm.view.reset();
      return {true, handleMouseClick(m, press)};
    }
    return {true, {}};
  }
  if (e.Action != tui::MouseAction::kPress || e.Button != tui::MouseButton::kLeft || m.overlay != Overlay::kNone ||
      m.reader->contentLines.empty())
    return {false, {}};
  const ReaderTextArea a = readerMouseBounds(m);
  if (e.X < a.left || e.X >= a.left + a.width || e.Y < a.top || e.Y >= a.top + a.height) return {false, {}};
  resetSelection(rm);
  tui::Cmd focus = focusPane(m, paneReader);
  clearContentLinkSelection(m);
  // Both ends start equal; a release without movement is recognised by that.
  rm.anchor = rm.end = readerMousePoint(m, e.X, e.Y);
  rm.dragging = true;
  rm.view = std::make_shared<ReaderSelectionView>();
  rm.x = e.X;
  rm.y = e.Y;
  return {true, focus};
}

// Expects the visible part of the content: line i of the text is content row i plus the scroll
// offset.
std::string renderReaderMouseSelection(const Model& m, std::string_view text) {
  const auto& rm = m.reader->readerMouse;
  if (!rm.moved) return std::string(text);
  auto [start, finish] = ordered(rm);
  std::vector<std::string> lines = richmail::splitLinesOwned(text);
  const int off = m.reader->viewport.YOffset();
  for (size_t i = 0; i < lines.size(); ++i) {
    const int row = static_cast<int>(i) + off;
    if (row < start.row || row > finish.row) continue;
    std::string& l = lines[i];
    if (l.find(kPlaceholder) != std::string::npos) continue;
    const int from = row == start.row ? start.col : 0;
    const int to = row == finish.row ? finish.col : tui::Width(l);
    l = highlightCells(l, from, to, m.styles.ContentFocusLine.UnsetPadding().UnsetMargins().UnsetWidth());
  }
  return richmail::joinLines(lines);
}

// Requires a view, which renderReaderSelectionView dereferences without a test of its own.
bool readerSelectionViewActive(const Model& m) {
  const auto& rm = m.reader->readerMouse;
  return m.overlay == Overlay::kNone && m.cfg.Display.MouseSupport && rm.view && (rm.dragging || rm.moved);
}

// Keeps the whole screen rendered without a highlight, so a motion event only repaints the
// selected cells instead of rendering everything again. Scrolling, resizing, a focus change or
// invalid reader panes force a new render.
std::string renderReaderSelectionView(const Model& m) {
  const auto& rm = m.reader->readerMouse;
  ReaderSelectionView& cache = *rm.view;
  const int off = m.reader->viewport.YOffset();
  const bool focused = m.focused == paneReader;
  const bool stale = !cache.valid || cache.offset != off || cache.width != m.width || cache.height != m.height ||
                     cache.focused != focused || (m.readerPanes && !m.readerPanes->valid);
  if (stale) {
    Model base = m;
    base.reader->readerMouse.dragging = false;
    base.reader->readerMouse.moved = false;
    cache.lines = richmail::splitLinesOwned(base.View());
    cache.width = m.width;
    cache.height = m.height;
    cache.offset = off;
    cache.focused = focused;
    cache.valid = true;
  }
  if (!rm.moved) return richmail::joinLines(cache.lines);
  auto [start, finish] = ordered(rm);
  const ReaderTextArea a = readerMouseBounds(m);
  // The highlight goes onto a copy; painted into the cache, it would remain after the selection
  // shrinks.
  std::vector<std::string> lines = cache.lines;
  const tui::Style st = m.styles.ContentFocusLine.UnsetPadding().UnsetMargins().UnsetWidth();
  for (int i = 0; i < a.height; ++i) {
    const int row = i + off, y = a.top + i;
    if (row < start.row || row > finish.row || y < 0 || y >= static_cast<int>(lines.size())) continue;
    std::string& l = lines[static_cast<size_t>(y)];
    if (tui::Cut(l, a.left, a.left + a.width).find(kPlaceholder) != std::string::npos) continue;
    // Stops at the right screen edge: left 30, width 60 and a screen of 80 leave 50 cells.
    const int cap = std::min(a.width, m.width - a.left);
    const int from = row == start.row ? start.col : 0;
    const int to = std::min(row == finish.row ? finish.col : a.width, cap);
    if (from >= to) continue;
    l = highlightCells(l, a.left + from, a.left + to, st);
  }
  return richmail::joinLines(lines);
}

}  // namespace lp::ui
