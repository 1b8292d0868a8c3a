// Style: colours, attributes, spacing, size, alignment and borders applied
// to styled text, and the layout helpers that join and place blocks.
//
// A Style is a small value; every setter returns a modified copy, so styles
// are built fluently and shared freely between threads:
//
//   auto s = tui::Style().Bold(true).Foreground("#cdd6f4").Background("#1e1e2e")
//                .Padding(0, 1).Border(tui::RoundedBorder());
//   std::string out = s.Render("hello");
//
// Rendering works line by line. Each line's text gets one opening SGR
// sequence (attributes, then foreground, then background, joined with ";":
// ESC[1;38;2;r;g;b;48;2;r;g;bm) and ends with ESC[0m. Padding and the fill
// of Width/Height are blanks in the background colour. Width and Height
// include the padding but not the border and margins; text longer than
// Width minus the horizontal padding is word-wrapped. Tabs become four
// blanks. Colours are converted to the process colour profile
// (ColorProfile()) or to the one set on the style.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style/color.h"

namespace tui {

// A position along an axis: 0 left/top, 0.5 centre, 1 right/bottom.
using Position = double;
inline constexpr Position Top = 0.0, Bottom = 1.0, Center = 0.5, Left = 0.0, Right = 1.0;

struct Border {
  std::string Top, Bottom, Left, Right;
  std::string TopLeft, TopRight, BottomLeft, BottomRight;
  bool operator==(const Border&) const = default;
};
Border NormalBorder();   // ┌─┐│└┘
Border RoundedBorder();  // ╭─╮│╰╯
Border ThickBorder();    // ┏━┓┃┗┛
Border DoubleBorder();   // ╔═╗║╚╝
Border ASCIIBorder();    // +-+|++
Border HiddenBorder();   // blanks: takes the room of a border, draws nothing
Border BlockBorder();    // █

class Style {
 public:
  Style() = default;

  // Renders text with the style (see the file comment).
  std::string Render(std::string_view text) const;
  std::string operator()(std::string_view text) const { return Render(text); }

  // Colours. An empty or unparsable colour unsets it.
  Style Foreground(Color c) const { auto s = *this; s.fg_ = c; return s; }
  Style Background(Color c) const { auto s = *this; s.bg_ = c; return s; }
  // Attributes.
  Style Bold(bool v) const { auto s = *this; s.bold_ = v; return s; }
  Style Italic(bool v) const { auto s = *this; s.italic_ = v; return s; }
  Style Underline(bool v) const { auto s = *this; s.underline_ = v; return s; }
  Style Faint(bool v) const { auto s = *this; s.faint_ = v; return s; }
  Style Reverse(bool v) const { auto s = *this; s.reverse_ = v; return s; }
  Style Blink(bool v) const { auto s = *this; s.blink_ = v; return s; }
  Style Strikethrough(bool v) const { auto s = *this; s.strike_ = v; return s; }
  // Padding in CSS order: 1 value all sides; 2 vertical, horizontal;
  // 3 top, horizontal, bottom; 4 top, right, bottom, left.
  Style Padding(int all) const { return Padding(all, all, all, all); }
  Style Padding(int v, int h) const { return Padding(v, h, v, h); }
  Style Padding(int t, int h, int b) const { return Padding(t, h, b, h); }
  Style Padding(int t, int r, int b, int l) const;
  Style PaddingTop(int n) const { auto s = *this; s.padT_ = Clamp0(n); return s; }
  Style PaddingRight(int n) const { auto s = *this; s.padR_ = Clamp0(n); return s; }
  Style PaddingBottom(int n) const { auto s = *this; s.padB_ = Clamp0(n); return s; }
  Style PaddingLeft(int n) const { auto s = *this; s.padL_ = Clamp0(n); return s; }
  Style Margin(int all) const { return Margin(all, all, all, all); }
  Style Margin(int v, int h) const { return Margin(v, h, v, h); }
  Style Margin(int t, int h, int b) const { return Margin(t, h, b, h); }
  Style Margin(int t, int r, int b, int l) const;
  Style MarginTop(int n) const { auto s = *this; s.marT_ = Clamp0(n); return s; }
  Style MarginRight(int n) const { auto s = *this; s.marR_ = Clamp0(n); return s; }
  Style MarginBottom(int n) const { auto s = *this; s.marB_ = Clamp0(n); return s; }
  Style MarginLeft(int n) const { auto s = *this; s.marL_ = Clamp0(n); return s; }
  // Colour of the margin blanks (none by default: the terminal's own).
  Style MarginBackground(Color c) const { auto s = *this; s.marginBg_ = c; return s; }
  // Size of the block including padding (0 = as wide/high as the text).
  Style Width(int w) const { auto s = *this; s.width_ = Clamp0(w); return s; }
  Style Height(int h) const { auto s = *this; s.height_ = Clamp0(h); return s; }
  // Hard limits applied last, to the whole block with border and margins.
  Style MaxWidth(int w) const { auto s = *this; s.maxWidth_ = Clamp0(w); return s; }
  Style MaxHeight(int h) const { auto s = *this; s.maxHeight_ = Clamp0(h); return s; }
  Style Align(Position h) const { auto s = *this; s.alignH_ = h; return s; }
  Style Align(Position h, Position v) const { auto s = *this; s.alignH_ = h; s.alignV_ = v; return s; }
  Style AlignHorizontal(Position h) const { auto s = *this; s.alignH_ = h; return s; }
  Style AlignVertical(Position v) const { auto s = *this; s.alignV_ = v; return s; }
  // Border on all four sides, or on the sides given (top, right, bottom, left).
  Style Border(const tui::Border& b) const;
  Style Border(const tui::Border& b, bool top, bool right, bool bottom, bool left) const;
  Style BorderStyle(const tui::Border& b) const { auto s = *this; s.border_ = b; s.hasBorder_ = true; return s; }
  Style BorderTop(bool v) const { auto s = *this; s.bTop_ = v; s.sidesSet_ = true; return s; }
  Style BorderRight(bool v) const { auto s = *this; s.bRight_ = v; s.sidesSet_ = true; return s; }
  Style BorderBottom(bool v) const { auto s = *this; s.bBottom_ = v; s.sidesSet_ = true; return s; }
  Style BorderLeft(bool v) const { auto s = *this; s.bLeft_ = v; s.sidesSet_ = true; return s; }
  // Border colours, all sides or per side (top, right, bottom, left).
  Style BorderForeground(Color c) const { return BorderForeground(c, c, c, c); }
  Style BorderForeground(Color t, Color r, Color b, Color l) const;
  Style BorderBackground(Color c) const { return BorderBackground(c, c, c, c); }
  Style BorderBackground(Color t, Color r, Color b, Color l) const;
  // Inline: newlines dropped; no padding, margins or border.
  Style Inline(bool v) const { auto s = *this; s.inline_ = v; return s; }
  // Colour the padding and fill blanks with the background (default true).
  Style ColorWhitespace(bool v) const { auto s = *this; s.colorWhitespace_ = v; return s; }
  // Render for this profile instead of the process one.
  Style WithProfile(Profile p) const { auto s = *this; s.profile_ = p; return s; }

  Style UnsetWidth() const { return Width(0); }
  Style UnsetHeight() const { return Height(0); }
  Style UnsetBackground() const { return Background(Color()); }
  Style UnsetForeground() const { return Foreground(Color()); }
  Style UnsetPadding() const { return Padding(0); }
  Style UnsetMargins() const { return Margin(0); }
  Style UnsetBorder() const { auto s = *this; s.hasBorder_ = false; s.sidesSet_ = false; return s; }

  Color GetForeground() const { return fg_; }
  Color GetBackground() const { return bg_; }
  bool GetBold() const { return bold_; }
  bool GetItalic() const { return italic_; }
  bool GetUnderline() const { return underline_; }
  bool GetFaint() const { return faint_; }
  bool GetReverse() const { return reverse_; }
  bool GetBlink() const { return blink_; }
  bool GetStrikethrough() const { return strike_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetMaxWidth() const { return maxWidth_; }
  int GetMaxHeight() const { return maxHeight_; }
  bool GetInline() const { return inline_; }
  Position GetAlignHorizontal() const { return alignH_; }
  Position GetAlignVertical() const { return alignV_; }
  int GetPaddingTop() const { return padT_; }
  int GetPaddingRight() const { return padR_; }
  int GetPaddingBottom() const { return padB_; }
  int GetPaddingLeft() const { return padL_; }
  int GetMarginTop() const { return marT_; }
  int GetMarginRight() const { return marR_; }
  int GetMarginBottom() const { return marB_; }
  int GetMarginLeft() const { return marL_; }
  tui::Border GetBorderStyle() const { return border_; }
  bool GetBorderTop() const;
  bool GetBorderRight() const;
  bool GetBorderBottom() const;
  bool GetBorderLeft() const;
  // Cells taken by padding, border and margins.
  int GetHorizontalFrameSize() const;
  int GetVerticalFrameSize() const;
  int GetHorizontalPadding() const { return padL_ + padR_; }
  int GetVerticalPadding() const { return padT_ + padB_; }
  int GetHorizontalBorderSize() const;
  int GetVerticalBorderSize() const;
  int GetHorizontalMargins() const { return marL_ + marR_; }
  int GetVerticalMargins() const { return marT_ + marB_; }

  // The opening SGR sequence for text ("" when the style shows nothing in
  // the profile), e.g. "\x1b[1;38;5;12m".
  std::string Prefix() const;
  // The opening SGR sequence for padding and fill blanks.
  std::string WhitespacePrefix() const;

 private:
  static int Clamp0(int n) { return n < 0 ? 0 : n; }
  Profile EffectiveProfile() const;
  std::string ApplyBorder(std::string_view block) const;

  Color fg_, bg_, marginBg_;
  Color bFg_[4], bBg_[4];
  bool bold_ = false, italic_ = false, underline_ = false, faint_ = false, reverse_ = false, blink_ = false,
       strike_ = false, inline_ = false, colorWhitespace_ = true;
  int padT_ = 0, padR_ = 0, padB_ = 0, padL_ = 0;
  int marT_ = 0, marR_ = 0, marB_ = 0, marL_ = 0;
  int width_ = 0, height_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  Position alignH_ = Left, alignV_ = Top;
  tui::Border border_;
  bool hasBorder_ = false, sidesSet_ = false;
  bool bTop_ = false, bRight_ = false, bBottom_ = false, bLeft_ = false;
  std::optional<Profile> profile_;
};

// Puts blocks side by side; shorter blocks are filled with blank lines at
// the vertical position `pos` (Top, Center, Bottom), and every line of a
// block is padded with blanks to the block's width.
std::string JoinHorizontal(Position pos, std::initializer_list<std::string_view> blocks);
std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks);
// Stacks blocks; narrower lines are padded with blanks at the horizontal
// position `pos` (Left, Center, Right).
std::string JoinVertical(Position pos, std::initializer_list<std::string_view> blocks);
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks);

// Places a block in a width x height area of blanks at the given
// positions. A block larger than the area is returned unchanged along that
// axis. The blanks are plain unless `fill` has a background.
std::string Place(int width, int height, Position h, Position v, std::string_view block,
                  const Style& fill = Style());
std::string PlaceHorizontal(int width, Position pos, std::string_view block, const Style& fill = Style());
std::string PlaceVertical(int height, Position pos, std::string_view block, const Style& fill = Style());

}  // namespace tui
