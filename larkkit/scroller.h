// A pane's scroll offset: the index of the first visible line.
#pragma once

#include <algorithm>

namespace larkkit {

class PaneScroller {
 public:
  int Offset() const { return offset_; }
  void ScrollDown(int n) { offset_ += n; }
  void ScrollUp(int n) { offset_ = std::max(offset_ - n, 0); }
  void ScrollToTop() { offset_ = 0; }
  void ClampTo(int total, int visible) { offset_ = std::min(offset_, std::max(total - visible, 0)); }
  bool CanScrollDown(int total, int visible) const { return offset_ < std::max(total - visible, 0); }

 private:
  int offset_ = 0;
};

}  // namespace larkkit
