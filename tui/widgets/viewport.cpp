/*
 * Keeps a window onto a shared, read-only list of lines and draws it as a padded block. Content
 * arrives as text or as a list, and both end up in ShareLines, which swaps the pointer and marks
 * the widest line as unmeasured. Keys and wheel presses become relative moves that pass through
 * SetYOffset or SetXOffset, where the clamping happens. The limits depend on the current size and
 * style, so View clamps the top line again when it draws.
 */
#include "tui/widgets/viewport.h"

#include <algorithm>

#include "tui/runtime/key.h"
#include "tui/style/text.h"

namespace tui {

void Viewport::SetContent(std::string_view s) {
  std::vector<std::string> lines;
  for (auto l : SplitLines(s)) {
    // Text with CRLF line ends would otherwise keep a carriage return in each line.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
  }
  SetLines(std::move(lines));
}

void Viewport::SetLines(std::vector<std::string> lines) {
  ShareLines(std::make_shared<const std::vector<std::string>>(std::move(lines)));
}

void Viewport::ShareLines(std::shared_ptr<const std::vector<std::string>> lines) {
  lines_ = std::move(lines);
  // The widest line is measured when a horizontal offset first needs it.
  longest_ = -1;
  // An offset that still falls on a line is kept. With 10 new lines and a content height of 4,
  // offset 50 exceeds 9 and becomes 6; an empty list gives 0.
  if (yOffset_ > static_cast<int>(Lines().size()) - 1) GotoBottom();
}

const std::vector<std::string>& Viewport::Lines() const {
  // Stands in while no list is set, so callers never have to test for null.
  static const std::vector<std::string> none;
  return lines_ ? *lines_ : none;
}

void Viewport::SetYOffset(int n) { yOffset_ = std::clamp(n, 0, MaxYOffset()); }
void Viewport::SetXOffset(int n) {
  // A negative value means not measured since the last ShareLines, so the scan over the lines runs
  // once per list.
  if (longest_ < 0) {
    longest_ = 0;
    for (const auto& l : Lines()) longest_ = std::max(longest_, Width(l));
  }
  xOffset_ = std::clamp(n, 0, std::max(0, longest_ - ContentWidth()));
}

double Viewport::ScrollPercent() const {
  int h = ContentHeight();
  // Returning here also keeps total - h above zero in the division below. With 100 lines, height
  // 20 and offset 40, the result is 40 / 80 = 0.5.
  if (h >= static_cast<int>(Lines().size())) return 1.0;
  double y = yOffset_, total = static_cast<double>(Lines().size()), v = y / (total - h);
  return std::clamp(v, 0.0, 1.0);
}

int Viewport::VisibleLineCount() const {
  return std::max(0, std::min(ContentHeight(), static_cast<int>(Lines().size()) - yOffset_));
}

void Viewport::LineDown(int n) {
  // An offset already past the bottom stays put here, as clamping it would move the view up.
  if (AtBottom() || n <= 0 || Lines().empty()) return;
  SetYOffset(yOffset_ + n);
}

void Viewport::LineUp(int n) {
  if (AtTop() || n <= 0 || Lines().empty()) return;
  SetYOffset(yOffset_ - n);
}

Cmd Viewport::Update(const Msg& msg) {
  if (auto* k = msg.as<KeyMsg>()) {
    // The first match wins, so a key bound to two actions runs the earlier one.
    if (keyMap.PageDown.Matches(*k)) ViewDown();
    else if (keyMap.PageUp.Matches(*k)) ViewUp();
    else if (keyMap.HalfPageDown.Matches(*k)) HalfViewDown();
    else if (keyMap.HalfPageUp.Matches(*k)) HalfViewUp();
    else if (keyMap.Down.Matches(*k)) LineDown(1);
    else if (keyMap.Up.Matches(*k)) LineUp(1);
    else if (keyMap.Top.Matches(*k)) GotoTop();
    else if (keyMap.Bottom.Matches(*k)) GotoBottom();
    else if (horizontalStep > 0 && keyMap.Left.Matches(*k)) ScrollLeft(horizontalStep);
    else if (horizontalStep > 0 && keyMap.Right.Matches(*k)) ScrollRight(horizontalStep);
    return {};
  }
  if (auto* m = msg.as<MouseMsg>()) {
    if (!mouseWheelEnabled || m->Action != MouseAction::kPress) return {};
    switch (m->Button) {
      case MouseButton::kWheelDown: LineDown(mouseWheelDelta); break;
      case MouseButton::kWheelUp: LineUp(mouseWheelDelta); break;
      case MouseButton::kWheelLeft: if (horizontalStep > 0) ScrollLeft(horizontalStep); break;
      case MouseButton::kWheelRight: if (horizontalStep > 0) ScrollRight(horizontalStep); break;
      default: break;
    }
  }
  return {};
}

std::string Viewport::View() const {
  int w = width, h = height;
  if (int sw = style.GetWidth(); sw != 0) w = std::min(w, sw);
  if (int sh = style.GetHeight(); sh != 0) h = std::min(h, sh);
  int cw = std::max(0, w - style.GetHorizontalFrameSize());
  int ch = std::max(0, h - style.GetVerticalFrameSize());
  std::string body;
  int top = std::clamp(yOffset_, 0, static_cast<int>(Lines().size()));
  int end = std::min(static_cast<int>(Lines().size()), top + ch);
  for (int i = 0; i < ch; ++i) {
    if (i) body += '\n';
    std::string line;
    // Rows past the last line stay empty and are padded below, so the block keeps its height.
    if (top + i < end) {
      const std::string& src = Lines()[static_cast<size_t>(top + i)];
      line = xOffset_ > 0 ? Cut(src, xOffset_, xOffset_ + cw) : Truncate(src, cw);
    }
    int lw = Width(line);
    body += line;
    if (lw < cw) body.append(static_cast<size_t>(cw - lw), ' ');
  }
  // The body already has its final size, with the style's own width and height applied above, so
  // only the rest of the style is rendered.
  return style.UnsetWidth().UnsetHeight().Render(body);
}

}  // namespace tui
