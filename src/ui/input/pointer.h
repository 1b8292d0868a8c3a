// Mouse helpers that need no model: the double-click test over the last
// press, and the row under the pointer in a list drawn with a fixed number
// of lines per row.
#pragma once

#include <chrono>

namespace lp::ui {

using ClickClock = std::chrono::system_clock;

// The last left press on a row; a zero time means none.
struct ClickRecord {
  ClickClock::time_point at{};
  int pane = 0;
  int idx = 0;
};

// A press on the same pane and row as the recorded one, at most 400 ms
// later, is a double click: the record is cleared then (a third press
// starts a new pair); otherwise the press becomes the record.
bool isDoubleClick(ClickRecord& last, int pane, int idx, ClickClock::time_point now);

// The list row under screen row y for a list whose first row is drawn on
// screen row `top`, `stride` lines per row, scrolled to `offset`, with
// `count` rows; -1 above the list or past its last row.
int listRowAt(int y, int top, int stride, int offset, int count);

}  // namespace lp::ui
