/*
 * Pairs mouse presses into double clicks and maps a screen line to a list row.
 */
#include "ui/input/pointer.h"

namespace lp::ui {

bool isDoubleClick(ClickRecord& last, int pane, int idx, ClickClock::time_point now) {
  using namespace std::chrono_literals;
  const bool dbl = last.at != ClickClock::time_point{} && last.pane == pane && last.idx == idx && now - last.at <= 400ms;
  last = dbl ? ClickRecord{} : ClickRecord{now, pane, idx};
  return dbl;
}

int listRowAt(int y, int top, int stride, int offset, int count) {
  if (y < top || stride < 1) return -1;
  // With top 3, stride 2 and offset 10, y 8 gives 5 / 2 + 10 = 12.
  const int idx = (y - top) / stride + offset;
  return idx >= 0 && idx < count ? idx : -1;
}

}  // namespace lp::ui
