#include "tui/runtime/renderer.h"

#include <fmt/format.h>

#include "tui/style/text.h"

namespace tui {

void Renderer::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  full_ = true;
}

std::string Renderer::Frame(std::string_view view) {
  std::vector<std::string_view> lines = SplitLines(view);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) lines.resize(static_cast<size_t>(height_));
  std::string out;
  bool full = full_;
  for (size_t row = 0; row < lines.size(); ++row) {
    std::string_view line = lines[row];
    if (!full && row < lines_.size() && lines_[row] == line) continue;
    if (out.empty()) {
      out.reserve(view.size() + lines.size() * 12 + 32);
      out += "\x1b[?2026h";
      if (full) out += "\x1b[H\x1b[2J";
    }
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
    int w = width_ > 0 ? Width(line) : 0;
    if (width_ > 0 && w > width_) {
      out += Truncate(line, width_);
      w = width_;
    } else {
      out += line;
    }
    if (line.find('\x1b') != std::string_view::npos) out += "\x1b[0m";
    if (w < width_ || width_ == 0) out += "\x1b[K";
  }
  // Lines of the previous frame that the new one no longer has.
  if (!full && lines_.size() > lines.size()) {
    if (out.empty()) out += "\x1b[?2026h";
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", lines.size() + 1);
  }
  if (!out.empty()) out += "\x1b[?2026l";
  if (full && out.empty()) out = "\x1b[H\x1b[2J";
  lines_.assign(lines.begin(), lines.end());
  full_ = false;
  return out;
}

}  // namespace tui
