#include "tui/runtime/renderer.h"

#include <algorithm>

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

// Runs of changed cells closer than this are written as one: a cursor
// move and the style opened again cost about as much as the cells between.
constexpr int kJoinGap = 8;

}  // namespace

bool ErasesWithBackground(std::string_view term) {
  return !term.empty() && term != "dumb" && !term.starts_with("vt");
}

void Renderer::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  full_ = true;
}

std::string Renderer::RowBytes(std::string_view line, int width) {
  Row row;
  ParseRow(line, width, row);
  detail::StateOut o;
  WriteCells(row, 0, static_cast<int>(row.Columns.size()), width, true, true, false, o);
  return o.Close();
}

namespace {
// Brings the written state back to the default rendition with no link.
void ToDefault(detail::StateOut& o) {
  o.Want.Clear();
  o.WantLink.clear();
  o.Sync();
}
}  // namespace

void Renderer::WriteCells(const Row& row, int from, int to, int width, bool erase, bool cleared, bool cursorAfter,
                          detail::StateOut& o) {
  const std::string_view text(row.Text);
  const int n = std::min(to, static_cast<int>(row.Columns.size()));
  auto cell = [&](int x) -> const Row::Column& { return row.Columns[static_cast<size_t>(x)]; };
  auto blank = [&](const Row::Column& c) { return c.Len == 1 && text[c.Off] == ' '; };
  auto digits = [](int v) { return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : 4; };
  int state = -1;  // the state `o` was last brought to; cells of the same one are copied as they are
  auto bring = [&](uint16_t s) {
    if (s == state) return;
    o.Want = row.States[s].Style;
    o.WantLink = row.States[s].Link;
    o.Sync();
    state = s;
  };
  for (int x = from; x < n;) {
    const auto& c = cell(x);
    if (c.Width == 0) {
      ++x;
      continue;
    }
    if (erase && blank(c) && row.States[c.State].Link.empty() && row.States[c.State].Style.BlankIsErased()) {
      int end = x + 1;
      while (end < n && cell(end).State == c.State && blank(cell(end))) ++end;
      const int len = end - x;
      const bool last = end == n && !cursorAfter, edge = width > 0 && end == width;
      // Already blank on screen: a row written whole was cleared first.
      const bool onScreen = cleared && row.States[c.State].Style.DefaultBackground();
      const int move = 3 + digits(len);
      if (onScreen && last) break;
      if (onScreen && move < len) {
        fmt::format_to(std::back_inserter(o.Out), "\x1b[{}C", len);
        x = end;
        continue;
      }
      const int cost = edge ? 3 : last ? move : 2 * move;
      if (cost < len) {
        bring(c.State);
        if (edge) {
          o.Out += "\x1b[K";
        } else {
          fmt::format_to(std::back_inserter(o.Out), "\x1b[{}X", len);
          if (!last) fmt::format_to(std::back_inserter(o.Out), "\x1b[{}C", len);
        }
        x = end;
        continue;
      }
    }
    bring(c.State);
    o.Out.append(text.substr(c.Off, c.Len));
    x += c.Width;
    if (c.Uncertain) fmt::format_to(std::back_inserter(o.Out), "\x1b[{}G", x + 1);
  }
}

void Renderer::ParseRow(std::string_view line, int width, Row& row) {
  row.Text.clear();
  row.Columns.clear();
  row.States.assign(1, Row::State{});
  row.Parsed = true;
  Row::State cur;
  uint16_t state = 0;
  bool stale = false;  // `state` is no longer the index of `cur`
  int col = 0;
  bool full = false;
  detail::Walk(
      line,
      [&](std::string_view esc) {
        stale = true;
        if (IsSGR(esc)) {
          cur.Style.Apply(esc);
        } else if (IsHyperlink(esc)) {
          if (HyperlinkURI(esc).empty())
            cur.Link.clear();
          else
            cur.Link.assign(esc);
        }
      },
      [&](std::string_view g, int w) {
        if (full || w == 0) return;
        if (width > 0 && col + w > width) {
          full = true;
          return;
        }
        if (stale) {
          auto it = std::find(row.States.begin(), row.States.end(), cur);
          if (it == row.States.end()) it = row.States.insert(row.States.end(), cur);
          state = static_cast<uint16_t>(it - row.States.begin());
          stale = false;
        }
        row.Columns.push_back({static_cast<uint32_t>(row.Text.size()), static_cast<uint16_t>(g.size()),
                               static_cast<uint8_t>(w), UncertainWidth(g), state});
        if (w == 2) row.Columns.push_back({0, 0, 0, false, state});
        row.Text.append(g);
        col += w;
      });
}

void Renderer::DiffRow(int y, const Row& old, const Row& now, detail::StateOut& o) const {
  std::string& out = o.Out;
  // Each of the new row's states as an index of the old row's (-1: none).
  std::vector<int> same(now.States.size(), -1);
  for (size_t i = 0; i < now.States.size(); ++i) {
    for (size_t j = 0; j < old.States.size(); ++j) {
      if (now.States[i] == old.States[j]) {
        same[i] = static_cast<int>(j);
        break;
      }
    }
  }
  const int oldLen = static_cast<int>(old.Columns.size()), newLen = static_cast<int>(now.Columns.size());
  const int len = std::max(oldLen, newLen);
  auto equal = [&](int x) {
    if (x >= oldLen || x >= newLen) return x >= oldLen && x >= newLen;
    const auto &a = old.Columns[static_cast<size_t>(x)], &b = now.Columns[static_cast<size_t>(x)];
    return a.Width == b.Width && same[b.State] == static_cast<int>(a.State) &&
           std::string_view(old.Text).substr(a.Off, a.Len) == std::string_view(now.Text).substr(b.Off, b.Len);
  };
  // The runs of changed columns, close ones joined.
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < len;) {
    if (equal(x)) {
      ++x;
      continue;
    }
    int end = x + 1;
    while (end < len && !equal(end)) ++end;
    if (!runs.empty() && x - runs.back().second < kJoinGap)
      runs.back().second = end;
    else
      runs.emplace_back(x, end);
    x = end;
  }
  if (runs.empty()) return;
  bool whole = runs.size() == 1 && runs.front().first == 0 && runs.front().second >= len;
  for (const auto& [from, to] : runs) {
    for (int x = from; x < std::min(to, newLen) && !whole; ++x) whole = now.Columns[static_cast<size_t>(x)].Uncertain;
  }
  if (whole) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", y + 1);
    ToDefault(o);
    out += "\x1b[K";
    WriteCells(now, 0, newLen, width_, erase_, true, false, o);
    return;
  }
  for (auto [from, to] : runs) {
    while (from > 0 && from < newLen && now.Columns[static_cast<size_t>(from)].Width == 0) --from;
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, from + 1);
    WriteCells(now, from, std::min(to, newLen), width_, erase_, false, to > newLen, o);
    if (to > newLen) {  // the line lost cells at its end
      ToDefault(o);
      out += "\x1b[K";
    }
  }
}

std::string Renderer::Frame(std::string_view view, CursorPlacement cursor) {
  std::vector<std::string_view> lines = SplitLines(view);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) lines.resize(static_cast<size_t>(height_));
  // One written state through the frame: a run takes up the style the one
  // before left (cursor moves keep it), and the frame ends in the default.
  detail::StateOut o;
  std::string& out = o.Out;
  bool full = full_;
  auto begin = [&] {
    if (!out.empty()) return;
    out.reserve(full ? view.size() + lines.size() * 12 + 32 : 4096);
    out += "\x1b[?2026h";
    if (full) out += "\x1b[H\x1b[2J";
  };
  if (full) rows_.clear();
  rows_.resize(lines.size());
  Row parsed;
  for (size_t row = 0; row < lines.size(); ++row) {
    std::string_view line = lines[row];
    const bool had = !full && row < lines_.size();
    if (had && lines_[row] == line) continue;
    begin();
    if (!had) {
      // Clear first: the cursor is at the row's start, so this clears the whole row.
      fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
      ToDefault(o);
      out += "\x1b[K";
      Row& now = rows_[row];
      ParseRow(line, width_, now);
      WriteCells(now, 0, static_cast<int>(now.Columns.size()), width_, erase_, true, false, o);
      continue;
    }
    Row& old = rows_[row];
    if (!old.Parsed) ParseRow(lines_[row], width_, old);
    ParseRow(line, width_, parsed);
    DiffRow(static_cast<int>(row), old, parsed, o);
    std::swap(old, parsed);
  }
  // Lines of the previous frame that the new one no longer has.
  if (!full && lines_.size() > lines.size()) {
    begin();
    ToDefault(o);
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", lines.size() + 1);
  }
  ToDefault(o);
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
  lines_.resize(lines.size());
  for (size_t row = 0; row < lines.size(); ++row) {
    if (lines_[row] != lines[row]) lines_[row].assign(lines[row]);
  }
  full_ = false;
  return out;
}

}  // namespace tui
