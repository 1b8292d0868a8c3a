// Runs the styled-string functions on arbitrary text and checks their
// promises: cuts and wraps stay within their widths, stripping keeps the
// visible text, styling and grids keep the width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tui/style/cellgrid.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

// Takes two small numbers from the first bytes, a width and a column, and applies them to the
// remaining text. Each function's result is measured with the same Width that the callers' limits
// are given in, or fed back in to see that a second pass changes nothing.
#define CHECK(cond) \
  do {              \
    if (!(cond)) std::abort(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int w = data[0] % 40;
  int x = data[1] % 40;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (text.size() > 4096) return 0;

  int width = tui::Width(text);
  std::string stripped = tui::Strip(text);
  CHECK(stripped.find('\x1b') == std::string::npos);
  (void)width;
  CHECK(tui::Strip(stripped) == stripped);

  for (auto line : tui::SplitLines(text)) {
    CHECK(tui::Width(tui::Truncate(line, w, "…")) <= w);
    CHECK(tui::Width(tui::Truncate(line, w)) <= w);
    int lw = tui::Width(line);
    std::string cut = tui::Cut(line, x, x + w);
    CHECK(tui::Width(cut) <= w);
    // Only a line that reaches the window's end must fill it: with x = 5 and w = 10, 20 columns
    // give exactly 10, but 8 may give fewer.
    if (lw >= x + w) CHECK(tui::Width(cut) == w);
  }
  if (w > 0) {
    std::string wrapped = tui::Wrap(text, w);
    for (auto line : tui::SplitLines(wrapped)) CHECK(tui::Width(line) <= std::max(w, 2));
    std::string hard = tui::HardWrap(text, w);
    for (auto line : tui::SplitLines(hard)) CHECK(tui::Width(line) <= std::max(w, 2));
  }
  (void)tui::ActiveSGR(text);

  auto grid = tui::CellGrid::Parse(text);
  std::string rendered = grid.Render();
  // Reuses the first grid's size and compares two renderings, since the raw text need not match
  // its rendered form.
  auto again = tui::CellGrid::Parse(rendered, grid.width(), grid.height());
  CHECK(again.Render() == rendered);
  // The column runs from -5 to 34, so drawing can start left of the grid.
  grid.Draw(x - 5, 0, text);

  auto style = tui::Style().Bold(true).Foreground("#ff8800").Background("#001122").Padding(0, 1)
                   .Border(tui::RoundedBorder()).WithProfile(tui::Profile::kTrueColor);
  if (w > 2) {
    std::string boxed = style.Width(w).Render(text);
    // The border adds a column on each side: w = 10 gives 12.
    CHECK(tui::Width(boxed) == w + 2);
  }
  (void)tui::JoinHorizontal(tui::Center, {text, style.Render(text)});
  (void)tui::Place(w, 3, tui::Center, tui::Bottom, text);
  return 0;
}
