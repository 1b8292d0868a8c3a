// A grid of terminal cells parsed from styled text: for compositing
// overlays, cutting columns and replacing single cells, then rendering the
// result back to styled text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tui {

struct Cell {
  std::string text = " ";  // one grapheme cluster; "" in the right half of a wide cell
  std::string style;       // SGR sequences in force ("" = default rendition)
  std::string pre;         // other escape sequences met just before the cell (hyperlinks)
  int width = 1;           // 1, 2, or 0 for the right half of a wide cell
};

class CellGrid {
 public:
  CellGrid() = default;
  // A grid of blanks.
  CellGrid(int width, int height);
  // Parses styled text; width/height < 0 take the text's own size. Lines
  // are cut or filled with blanks to the width.
  static CellGrid Parse(std::string_view styled, int width = -1, int height = -1);

  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }

  // Puts one grapheme (width 1 or 2) at (x, y). Wide characters cut by the
  // write (either half) become blanks; a wide grapheme at the last column
  // is replaced by a blank. Out-of-range writes are ignored.
  void Set(int x, int y, std::string_view grapheme, std::string_view style);
  // Draws a styled block with its top-left corner at (x, y), clipped to the grid.
  void Draw(int x, int y, std::string_view styled);

  // One row, or all rows joined by "\n", as styled text: each change of
  // style resets and opens the new one; a styled row ends with ESC[0m.
  std::string RenderLine(int y) const;
  std::string Render() const;

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x); }
  void Blank(int x, int y);
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace tui
