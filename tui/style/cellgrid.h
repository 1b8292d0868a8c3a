// A grid of terminal cells parsed from styled text: for compositing
// overlays, darkening shadows, cutting columns and replacing single cells,
// then rendering the result back to styled text.
//
// Each cell holds one grapheme cluster, its parsed style (foreground,
// background and underline colours, attributes) and the hyperlink it
// belongs to. Rendering writes one SGR sequence per change of style and
// opens and ends OSC 8 hyperlinks exactly where the cells that carry them
// begin and end, so a cell drawn over a link never leaves the link open
// for the rest of the row. Every rendered row ends in the default state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style/color.h"

namespace tui {

// A colour as SGR carries it: the terminal default, one of the 16 ANSI
// colours (index 0..15), a 256-palette index, or RGB.
struct CellColor {
  enum class Kind : uint8_t { kDefault, kANSI, kPalette, kRGB };
  CellColor::Kind Kind = CellColor::Kind::kDefault;
  uint8_t R = 0, G = 0, B = 0;  // r holds the index for kANSI and kPalette

  static CellColor Index(int index);  // 0..15 ANSI, 16..255 palette
  static CellColor RGB(uint8_t r, uint8_t g, uint8_t b) { return {Kind::kRGB, r, g, b}; }
  // From a style colour (none is the default colour); convert it to the
  // profile first with Color::ConvertTo where that matters.
  static CellColor From(const Color& c);
  Color ToColor() const;
  bool IsDefault() const { return Kind == Kind::kDefault; }
  bool operator==(const CellColor&) const = default;
};

enum CellAttr : uint16_t {
  kAttrBold = 1 << 0,
  kAttrFaint = 1 << 1,
  kAttrItalic = 1 << 2,
  kAttrUnderline = 1 << 3,
  kAttrBlink = 1 << 4,
  kAttrReverse = 1 << 5,
  kAttrConceal = 1 << 6,
  kAttrStrike = 1 << 7,
  kAttrOverline = 1 << 8,
};

struct CellStyle {
  CellColor Fg, Bg, UnderlineColor;
  uint16_t Attrs = 0;          // CellAttr bits
  uint8_t UnderlineShape = 1;  // with kAttrUnderline: 1 single, 2 double, 3 curly, 4 dotted, 5 dashed

  bool Has(CellAttr a) const { return (Attrs & a) != 0; }
  bool IsDefault() const { return *this == CellStyle(); }
  // Applies one SGR sequence (ESC [ params m), every form of colour included.
  void Apply(std::string_view sgr);
  // The SGR sequence that sets this style from the default ("" for the default).
  std::string SGR() const;
  // The shortest sequence that turns `from` into `to`.
  static std::string Transition(const CellStyle& from, const CellStyle& to);
  bool operator==(const CellStyle&) const = default;
};

struct Cell {
  std::string Text = " ";  // one grapheme cluster; "" in the right half of a wide cell
  CellStyle Style;
  uint16_t Link = 0;  // 0: none; else an id of the grid's Link table
  uint8_t Width = 1;  // 1, 2, or 0 for the right half of a wide cell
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
  // The hyperlink of an id ("params;URI" as OSC 8 carries it); "" for 0.
  std::string_view Link(uint16_t id) const;
  // The id of a hyperlink ("params;URI"), added when new; "" gives 0.
  uint16_t AddLink(std::string_view link);

  // Puts one grapheme (width 1 or 2) at (x, y). Wide characters cut by the
  // write (either half) become blanks; a wide grapheme at the last column
  // is replaced by a blank. Out-of-range writes are ignored.
  void Set(int x, int y, std::string_view grapheme, const CellStyle& style, uint16_t link = 0);
  void Set(int x, int y, std::string_view grapheme, std::string_view sgr);
  // Changes the style of the cell at (x, y) (both halves of a wide cell),
  // keeping its text and link.
  void SetStyle(int x, int y, const CellStyle& style);
  // Restyles the cells of the rectangle (clipped to the grid) with
  // fn(old style), e.g. to darken a drop shadow.
  template <class Fn>
  void Restyle(int x, int y, int w, int h, Fn&& fn) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, height_); ++yy)
      for (int xx = std::max(x, 0); xx < std::min(x + w, width_); ++xx)
        if (cells_[Index(xx, yy)].Width != 0) SetStyle(xx, yy, fn(cells_[Index(xx, yy)].Style));
  }
  // Draws a styled block with its top-left corner at (x, y), clipped to
  // the grid. Cells take the block's styles and hyperlinks.
  void Draw(int x, int y, std::string_view styled);

  // One row, or all rows joined by "\n", as styled text.
  std::string RenderLine(int y) const;
  std::string Render() const;

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x); }
  void Blank(int x, int y);
  void Put(int x, int y, std::string_view grapheme, int w, const CellStyle& style, uint16_t link);
  void ParseInto(int x0, int y, std::string_view line);
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::string> links_;  // id - 1 -> "params;URI"
};

}  // namespace tui
