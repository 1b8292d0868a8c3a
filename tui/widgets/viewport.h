// A scrollable view over lines of styled text.
//
// Keys (KeyMap): down/j and up/k by a line; pgdown/space/f and pgup/b by a
// page; d/ctrl+d and u/ctrl+u by half a page; home/g and end/G to the top
// and the bottom; left/h and right/l scroll sideways when horizontalStep
// is above 0. The mouse wheel scrolls mouseWheelDelta lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tui/runtime/msg.h"
#include "tui/style/style.h"
#include "tui/widgets/keybinding.h"

namespace tui {

struct ViewportKeyMap {
  Binding PageDown{{"pgdown", " ", "f"}, {"f/pgdn", "page down"}};
  Binding PageUp{{"pgup", "b"}, {"b/pgup", "page up"}};
  Binding HalfPageUp{{"u", "ctrl+u"}, {"u", "½ page up"}};
  Binding HalfPageDown{{"d", "ctrl+d"}, {"d", "½ page down"}};
  Binding Up{{"up", "k"}, {"↑/k", "up"}};
  Binding Down{{"down", "j"}, {"↓/j", "down"}};
  Binding Left{{"left", "h"}, {"←/h", "move left"}};
  Binding Right{{"right", "l"}, {"→/l", "move right"}};
  Binding Top{{"home", "g"}, {"g/home", "top"}};
  Binding Bottom{{"end", "G"}, {"G/end", "bottom"}};
};

class Viewport {
 public:
  Viewport() = default;
  Viewport(int w, int h) : width(w), height(h) {}

  int width = 0, height = 0;
  tui::Style style;  // drawn around the content (its frame takes cells from width/height)
  bool mouseWheelEnabled = true;
  int mouseWheelDelta = 3;
  int horizontalStep = 0;  // 0: no sideways scrolling
  ViewportKeyMap keyMap;

  void SetContent(std::string_view s);
  void SetLines(std::vector<std::string> lines);
  // Shows a list that is never changed in place, without copying it (the
  // viewport's copies share it too).
  void ShareLines(std::shared_ptr<const std::vector<std::string>> lines);
  const std::vector<std::string>& Lines() const;

  int YOffset() const { return yOffset_; }
  int XOffset() const { return xOffset_; }
  void SetYOffset(int n);
  void SetXOffset(int n);
  bool AtTop() const { return yOffset_ <= 0; }
  bool AtBottom() const { return yOffset_ >= MaxYOffset(); }
  bool PastBottom() const { return yOffset_ > MaxYOffset(); }
  // Fraction scrolled, 0..1.
  double ScrollPercent() const;
  int TotalLineCount() const { return static_cast<int>(Lines().size()); }
  int VisibleLineCount() const;

  void LineDown(int n);
  void LineUp(int n);
  void HalfViewDown() { LineDown(ContentHeight() / 2); }
  void HalfViewUp() { LineUp(ContentHeight() / 2); }
  void ViewDown() { LineDown(ContentHeight()); }
  void ViewUp() { LineUp(ContentHeight()); }
  void GotoTop() { SetYOffset(0); }
  void GotoBottom() { SetYOffset(MaxYOffset()); }
  void ScrollLeft(int n) { SetXOffset(xOffset_ - n); }
  void ScrollRight(int n) { SetXOffset(xOffset_ + n); }

  // Keys and wheel events.
  Cmd Update(const Msg& msg);
  // Exactly height lines of width cells (as far as the style allows).
  std::string View() const;

 private:
  int ContentHeight() const { return std::max(0, height - style.GetVerticalFrameSize()); }
  int ContentWidth() const { return std::max(0, width - style.GetHorizontalFrameSize()); }
  int MaxYOffset() const { return std::max(0, static_cast<int>(Lines().size()) - ContentHeight()); }
  int longest_ = 0;
  std::shared_ptr<const std::vector<std::string>> lines_;
  int yOffset_ = 0, xOffset_ = 0;
};

}  // namespace tui
