#include "tui/runtime/renderer.h"

#include <fmt/format.h>

#include "tui/style/text.h"
#include "tui/style/walk.h"

namespace tui {
namespace {

// Clusters after which the cursor is moved to the measured column: more
// than one code point (emoji sequences, marks) or an emoji of the
// supplementary planes, whose widths terminal tables disagree on.
bool UncertainWidth(std::string_view g) {
  auto b = static_cast<unsigned char>(g[0]);
  if (b < 0x80) return g.size() > 1;
  size_t first = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  return g.size() > first || b >= 0xF0;
}

}  // namespace

void Renderer::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  full_ = true;
}

std::string Renderer::RowBytes(std::string_view line, int width) {
  detail::StateOut o;
  o.Out.reserve(line.size() + 16);
  int col = 0;
  bool full = false;
  detail::Walk(
      line, [&](std::string_view esc) { o.Track(esc); },  // only styles and links: the rest is dropped
      [&](std::string_view g, int w) {
        if (full || w == 0) return;
        if (width > 0 && col + w > width) {
          full = true;
          return;
        }
        o.Text(g);
        col += w;
        if (UncertainWidth(g)) fmt::format_to(std::back_inserter(o.Out), "\x1b[{}G", col + 1);
      });
  return o.Close();
}

std::string Renderer::Frame(std::string_view view, CursorPlacement cursor) {
  std::vector<std::string_view> lines = SplitLines(view);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) lines.resize(static_cast<size_t>(height_));
  std::string out;
  bool full = full_;
  auto begin = [&] {
    if (!out.empty()) return;
    out.reserve(view.size() + lines.size() * 12 + 32);
    out += "\x1b[?2026h";
    if (full) out += "\x1b[H\x1b[2J";
  };
  for (size_t row = 0; row < lines.size(); ++row) {
    std::string_view line = lines[row];
    if (!full && row < lines_.size() && lines_[row] == line) continue;
    begin();
    // Clear first: the cursor is at the row's start, so this clears the whole row.
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[K", row + 1);
    out += RowBytes(line, width_);
  }
  // Lines of the previous frame that the new one no longer has.
  if (!full && lines_.size() > lines.size()) {
    begin();
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", lines.size() + 1);
  }
  if (full) begin();
  if (!out.empty() || !(cursor == cursor_) || (full && cursor.Visible())) {
    begin();
    if (cursor.Visible())
      fmt::format_to(std::back_inserter(out), "\x1b[{};{}H\x1b[?25h", cursor.Y + 1, cursor.X + 1);
    else if (cursor_.Visible())
      out += "\x1b[?25l";
  }
  if (!out.empty()) out += "\x1b[?2026l";
  cursor_ = cursor;
  lines_.assign(lines.begin(), lines.end());
  full_ = false;
  return out;
}

}  // namespace tui
