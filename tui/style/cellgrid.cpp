#include "tui/style/cellgrid.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/style/text.h"

namespace tui {
namespace {

// Calls cell(x, grapheme, width, style, pre) for every visible grapheme of
// one styled line.
template <class Fn>
void ParseLine(std::string_view line, Fn&& cell) {
  SGRState st;
  std::string style, pre;
  int x = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      size_t n = EscapeLength(line, i);
      auto seq = line.substr(i, n);
      if (IsSGR(seq)) {
        st.Apply(seq);
        style = st.Sequences();
      } else if (EscapeComplete(seq)) {
        pre.append(seq);  // broken sequences are dropped
      }
      i += n;
      continue;
    }
    auto [len, w] = detail::NextGrapheme(line.substr(i));
    if (w > 0) {
      std::string_view gr = line.substr(i, len);
      // Invalid bytes are kept as the replacement character a terminal shows.
      if (!lp::ValidUTF8(gr)) gr = "\xEF\xBF\xBD";
      cell(x, gr, w, style, pre);
      pre.clear();
      x += w;
    }
    i += len;
  }
}

}  // namespace

CellGrid::CellGrid(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

CellGrid CellGrid::Parse(std::string_view styled, int width, int height) {
  auto lines = SplitLines(styled);
  if (width < 0) width = Width(styled);
  if (height < 0) height = static_cast<int>(lines.size());
  CellGrid g(width, height);
  for (int y = 0; y < height && y < static_cast<int>(lines.size()); ++y) {
    ParseLine(lines[static_cast<size_t>(y)], [&](int x, std::string_view gr, int, const std::string& style, const std::string& pre) {
      if (x >= width) return;
      g.Set(x, y, gr, style);
      if (!pre.empty() && x < width) g.cells_[g.Index(x, y)].pre = pre;
    });
  }
  return g;
}

void CellGrid::Blank(int x, int y) {
  Cell& c = cells_[Index(x, y)];
  c.text = " ";
  c.width = 1;
  c.pre.clear();
}

void CellGrid::Set(int x, int y, std::string_view grapheme, std::string_view style) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  int w = std::clamp(StringWidth(grapheme), 1, 2);
  if (w == 2 && x + 1 >= width_) {
    grapheme = " ";
    w = 1;
  }
  // Break wide cells that this write overlaps.
  for (int cx = x; cx < x + w; ++cx) {
    Cell& c = cells_[Index(cx, y)];
    if (c.width == 0 && cx > 0) Blank(cx - 1, y);
    if (c.width == 2 && cx + 1 < width_) Blank(cx + 1, y);
  }
  Cell& c = cells_[Index(x, y)];
  c.text.assign(grapheme);
  c.style.assign(style);
  c.pre.clear();
  c.width = w;
  if (w == 2) {
    Cell& r = cells_[Index(x + 1, y)];
    r.text.clear();
    r.style.assign(style);
    r.pre.clear();
    r.width = 0;
  }
}

void CellGrid::Draw(int x0, int y0, std::string_view styled) {
  auto lines = SplitLines(styled);
  for (size_t i = 0; i < lines.size(); ++i) {
    int y = y0 + static_cast<int>(i);
    if (y < 0 || y >= height_) continue;
    ParseLine(lines[i], [&](int x, std::string_view gr, int w, const std::string& style, const std::string& pre) {
      int cx = x0 + x;
      if (cx < 0 || cx + w > width_) {
        // Partly outside: fill the visible part with blanks in the style.
        for (int k = std::max(cx, 0); k < std::min(cx + w, width_); ++k) Set(k, y, " ", style);
        return;
      }
      Set(cx, y, gr, style);
      if (!pre.empty()) cells_[Index(cx, y)].pre = pre;
    });
  }
}

std::string CellGrid::RenderLine(int y) const {
  std::string out;
  if (y < 0 || y >= height_) return out;
  out.reserve(static_cast<size_t>(width_) + 16);
  const std::string* cur = nullptr;
  static const std::string kNone;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = cells_[Index(x, y)];
    if (c.width == 0) continue;
    const std::string& want = c.style;
    if (!(cur ? *cur == want : want.empty())) {
      if (cur && !cur->empty()) out += "\x1b[0m";
      out += want;
      cur = &want;
    } else if (!cur) {
      cur = &kNone;
    }
    out += c.pre;
    out += c.text;
  }
  if (cur && !cur->empty()) out += "\x1b[0m";
  return out;
}

std::string CellGrid::Render() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    if (y) out += '\n';
    out += RenderLine(y);
  }
  return out;
}

}  // namespace tui
