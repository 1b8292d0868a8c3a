/*
 * Turns styled terminal text into a grid of cells and back. ParseInto walks a line, folds SGR
 * sequences into a running CellStyle and hyperlinks into ids of links_, and stores graphemes
 * through Put. Parse and Draw feed it line by line, and RenderLine goes the other way, writing
 * only what changes between neighbouring cells. A wide character takes a cell of Width 2 followed
 * by an empty one of Width 0, and every write has to keep such pairs consistent.
 */
#include "tui/style/cellgrid.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tui/style/text.h"
#include "tui/style/walk.h"

namespace tui {
namespace {

using detail::kReset;

// Reads the leading digits and stops at the first other character, so "4:3" gives 4 and an empty
// parameter gives 0. Stopping once n passes 100000 keeps long runs of digits from overflowing int.
int Num(std::string_view v) {
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return n;
    n = n * 10 + (c - '0');
    if (n > 100000) return n;
  }
  return n;
}

uint8_t Byte(std::string_view v) { return static_cast<uint8_t>(std::min(Num(v), 255)); }

// Splits at sep into at most N parts; returns the count.
template <size_t N>
size_t Split(std::string_view s, char sep, std::array<std::string_view, N>& out) {
  // Text past the Nth part is dropped. Empty input still yields one empty part, so ESC [ m reaches
  // Apply as the single code 0, a reset.
  size_t k = 0;
  while (k < N) {
    size_t p = s.find(sep);
    out[k++] = s.substr(0, p);
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return k;
}

// An extended colour from its mode and components ("5", "n" or "2", "r", "g", "b").
CellColor Extended(const std::string_view* p, size_t n, size_t& used) {
  // used tells the semicolon form how many parameters the colour took. An incomplete or unknown
  // mode takes just the mode itself and gives the default colour.
  used = 0;
  if (n == 0) return {};
  int mode = Num(p[0]);
  if (mode == 5 && n >= 2) {
    used = 2;
    return CellColor::Index(Num(p[1]));
  }
  if (mode == 2 && n >= 4) {
    used = 4;
    return CellColor::RGB(Byte(p[1]), Byte(p[2]), Byte(p[3]));
  }
  used = 1;
  return {};
}

void AppendColor(std::string& out, const CellColor& c, int base) {
  // base: 30 foreground, 40 background, 50 underline (which has only 58;...)
  switch (c.Kind) {
    case CellColor::Kind::kDefault:
      return;
    case CellColor::Kind::kANSI:
      // Foreground 1 gives 31 and 9 gives 91; background 9 gives 101. Underline colours have no
      // short codes, so ANSI ones fall through to the palette form 58;5;n.
      if (base != 50) {
        fmt::format_to(std::back_inserter(out), "{}", c.R < 8 ? base + c.R : base + 60 + (c.R - 8));
        return;
      }
      [[fallthrough]];
    case CellColor::Kind::kPalette:
      fmt::format_to(std::back_inserter(out), "{};5;{}", base + 8, c.R);
      return;
    case CellColor::Kind::kRGB:
      fmt::format_to(std::back_inserter(out), "{};2;{};{};{}", base + 8, c.R, c.G, c.B);
      return;
  }
}

// The parameters of a style, joined with ";" ("" for the default).
std::string Params(const CellStyle& s) {
  std::string out;
  auto sep = [&] {
    if (!out.empty()) out += ';';
  };
  static constexpr std::pair<CellAttr, const char*> kCodes[] = {
      {kAttrBold, "1"},  {kAttrFaint, "2"},   {kAttrItalic, "3"}, {kAttrBlink, "5"},
      {kAttrReverse, "7"}, {kAttrConceal, "8"}, {kAttrStrike, "9"}, {kAttrOverline, "53"},
  };
  for (auto [a, code] : kCodes) {
    // Underline is not in kCodes because its code depends on the shape, so it is written when
    // blink's turn comes, whether or not blink is set. Shape 1 gives 4, 2 gives 21 and 3 gives
    // 4:3.
    if (a == kAttrBlink && s.Has(kAttrUnderline)) {
      sep();
      out += s.UnderlineShape <= 1 ? "4" : s.UnderlineShape == 2 ? "21" : fmt::format("4:{}", s.UnderlineShape);
    }
    if (s.Has(a)) {
      sep();
      out += code;
    }
  }
  for (auto [c, base] : {std::pair{&s.Fg, 30}, std::pair{&s.Bg, 40}, std::pair{&s.UnderlineColor, 50}}) {
    if (c->IsDefault()) continue;
    sep();
    AppendColor(out, *c, base);
  }
  return out;
}

}  // namespace

// Out-of-range values are clamped, whereas Color::Index turns them into no colour. Indexes under
// 16 become kANSI however they were written, so a parsed 38;5;3 renders as 33.
CellColor CellColor::Index(int index) {
  index = std::clamp(index, 0, 255);
  return {index < 16 ? Kind::kANSI : Kind::kPalette, static_cast<uint8_t>(index), 0, 0};
}

CellColor CellColor::From(const Color& c) {
  switch (c.kind()) {
    case Color::Kind::kNone:
      return {};
    case Color::Kind::kANSI:
    case Color::Kind::kANSI256:
      return Index(c.index());
    case Color::Kind::kRGB:
      return RGB(c.r(), c.g(), c.b());
  }
  return {};
}

Color CellColor::ToColor() const {
  switch (Kind) {
    case Kind::kDefault:
      return {};
    case Kind::kANSI:
    case Kind::kPalette:
      return Color::Index(R);
    case Kind::kRGB:
      return Color::RGB(R, G, B);
  }
  return {};
}

void CellStyle::Apply(std::string_view seq) {
  // Cuts ESC [ in front and the final m, so seq must be a complete SGR sequence; the callers here
  // check IsSGR first.
  std::string_view params = seq.substr(2, seq.size() - 3);
  std::array<std::string_view, 32> p;
  size_t n = Split(params, ';', p);
  for (size_t i = 0; i < n; ++i) {
    std::string_view v = p[i];
    int code = Num(v);
    if (code == 38 || code == 48 || code == 58) {
      CellColor c;
      if (v.find(':') != std::string_view::npos) {
        // 38:5:n, 38:2:r:g:b or 38:2:colourspace:r:g:b in one parameter.
        std::array<std::string_view, 7> sub;
        size_t m = Split(v, ':', sub);
        size_t used = 0;
        // With six parts or more a colourspace field precedes the components, so they are taken
        // from the end: 38:2::1:2:3 gives 1, 2, 3. The five parts of 38:2:1:2:3 go through
        // Extended.
        if (m >= 3 && Num(sub[1]) == 2 && m >= 6) {
          c = CellColor::RGB(Byte(sub[m - 3]), Byte(sub[m - 2]), Byte(sub[m - 1]));
        } else if (m >= 2) {
          c = Extended(sub.data() + 1, m - 1, used);
        }
      } else {
        size_t used = 0;
        c = Extended(p.data() + i + 1, n - i - 1, used);
        // Steps over the colour's own parameters; otherwise the 5 in 38;5;1 would switch on blink
        // and the 1 bold.
        i += used;
      }
      (code == 38 ? Fg : code == 48 ? Bg : UnderlineColor) = c;
      continue;
    }
    switch (code) {
      case 0: *this = CellStyle(); break;
      case 1: Attrs |= kAttrBold; break;
      case 2: Attrs |= kAttrFaint; break;
      case 3: Attrs |= kAttrItalic; break;
      case 4: {
        // 4:0 turns underline off, 4:3 makes it curly and a plain 4 is single. Shapes above 5 are
        // held at 5.
        int shape = v.size() > 2 && v[1] == ':' ? Num(v.substr(2)) : 1;
        if (shape == 0) {
          Attrs &= ~kAttrUnderline;
        } else {
          Attrs |= kAttrUnderline;
          UnderlineShape = static_cast<uint8_t>(std::min(shape, 5));
        }
        break;
      }
      case 5: case 6: Attrs |= kAttrBlink; break;
      case 7: Attrs |= kAttrReverse; break;
      case 8: Attrs |= kAttrConceal; break;
      case 9: Attrs |= kAttrStrike; break;
      case 21: Attrs |= kAttrUnderline; UnderlineShape = 2; break;
      case 22: Attrs &= ~(kAttrBold | kAttrFaint); break;
      case 23: Attrs &= ~kAttrItalic; break;
      case 24: Attrs &= ~kAttrUnderline; break;
      case 25: Attrs &= ~kAttrBlink; break;
      case 27: Attrs &= ~kAttrReverse; break;
      case 28: Attrs &= ~kAttrConceal; break;
      case 29: Attrs &= ~kAttrStrike; break;
      case 39: Fg = {}; break;
      case 49: Bg = {}; break;
      case 53: Attrs |= kAttrOverline; break;
      case 55: Attrs &= ~kAttrOverline; break;
      case 59: UnderlineColor = {}; break;
      default:
        // The ranges from 90 and 100 are the bright colours, indexes 8 to 15, so 91 gives 9.
        // Unknown codes change nothing.
        if (code >= 30 && code <= 37) Fg = CellColor::Index(code - 30);
        else if (code >= 90 && code <= 97) Fg = CellColor::Index(code - 90 + 8);
        else if (code >= 40 && code <= 47) Bg = CellColor::Index(code - 40);
        else if (code >= 100 && code <= 107) Bg = CellColor::Index(code - 100 + 8);
        break;
    }
  }
  // The shape takes part in operator==, so it returns to 1 when underline is off. A leftover shape
  // would make an otherwise plain style fail IsDefault().
  if (!Has(kAttrUnderline)) UnderlineShape = 1;
}

std::string CellStyle::SGR() const {
  std::string p = Params(*this);
  return p.empty() ? p : "\x1b[" + p + "m";
}

std::string CellStyle::Transition(const CellStyle& from, const CellStyle& to) {
  if (from == to) return "";
  if (to.IsDefault()) return std::string(kReset);
  if (from.IsDefault()) return to.SGR();
  // When anything has to be switched off, the sequence resets and sets all of `to` again. Bold to
  // bold italic gives ESC[3m, but bold italic to bold gives ESC[0;1m.
  bool off = (from.Attrs & ~to.Attrs) != 0 || (!from.Fg.IsDefault() && to.Fg.IsDefault()) ||
             (!from.Bg.IsDefault() && to.Bg.IsDefault()) ||
             (!from.UnderlineColor.IsDefault() && to.UnderlineColor.IsDefault());
  if (off) return "\x1b[0;" + Params(to) + "m";
  CellStyle added;
  added.Attrs = to.Attrs & ~from.Attrs;
  // When only the shape changes, the underline bit is equal in both styles, so it is added by
  // hand; otherwise the new shape would not be written.
  if (to.Has(kAttrUnderline) && to.UnderlineShape != from.UnderlineShape) added.Attrs |= kAttrUnderline;
  added.UnderlineShape = to.UnderlineShape;
  if (!(to.Fg == from.Fg)) added.Fg = to.Fg;
  if (!(to.Bg == from.Bg)) added.Bg = to.Bg;
  if (!(to.UnderlineColor == from.UnderlineColor)) added.UnderlineColor = to.UnderlineColor;
  return added.SGR();
}

// Negative sizes become 0. cells_ is sized from width_ and height_, which works because the class
// declares them before it.
CellGrid::CellGrid(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

std::string_view CellGrid::Link(uint16_t id) const {
  // Ids start at 1, since 0 means no link, hence the shift by one.
  if (id == 0 || id > links_.size()) return {};
  return links_[id - 1];
}

uint16_t CellGrid::AddLink(std::string_view link) {
  if (link.empty()) return 0;
  // Newest links are tried first, so text that returns to the latest one finds it at once. A new
  // link costs a scan of the whole table.
  for (size_t i = links_.size(); i > 0; --i)
    if (links_[i - 1] == link) return static_cast<uint16_t>(i);
  if (links_.size() >= 0xFFFF) return 0;  // more links than ids: the rest are plain text
  links_.emplace_back(link);
  return static_cast<uint16_t>(links_.size());
}

void CellGrid::ParseInto(int x0, int y, std::string_view line) {
  // Style and link start from the default on every call, so each line has to carry the sequences
  // it needs.
  CellStyle st;
  uint16_t link = 0;
  int x = x0;
  detail::Walk(
      line,
      [&](std::string_view esc) {
        if (IsSGR(esc)) {
          st.Apply(esc);
        } else if (IsHyperlink(esc)) {
          if (HyperlinkURI(esc).empty()) {
            link = 0;
          } else {
            // Cuts ESC ] 8 ; in front and the terminator, one byte for BEL or two for ESC \,
            // leaving the "params;URI" that AddLink stores.
            std::string_view body = esc.substr(4);
            body.remove_suffix(body.ends_with('\a') ? 1 : 2);
            link = AddLink(body);
          }
        }
        // Other sequences (cursor moves, graphics commands) have no cell to live in.
      },
      [&](std::string_view g, int w) {
        // Zero-width graphemes are dropped. Once x reaches the right edge it stops advancing, so
        // the rest of the line's text is ignored too.
        if (w == 0 || x >= width_) return;
        // A wide character at x = -1 leaves one blank at column 0. Text wholly left of the grid
        // draws nothing but still advances x.
        if (x < 0 || x + w > width_) {
          // Partly outside: the visible part becomes blanks in the style.
          for (int k = std::max(x, 0); k < std::min(x + w, width_); ++k) Set(k, y, " ", st, link);
        } else if (y >= 0 && y < height_) {
          Put(x, y, g, w, st, link);
        }
        x += w;
      });
}

CellGrid CellGrid::Parse(std::string_view styled, int width, int height) {
  auto lines = SplitLines(styled);
  // Negative sizes are measured from the text. Surplus lines are dropped, and rows without a line
  // stay blank.
  if (width < 0) width = Width(styled);
  if (height < 0) height = static_cast<int>(lines.size());
  CellGrid g(width, height);
  for (int y = 0; y < height && y < static_cast<int>(lines.size()); ++y) g.ParseInto(0, y, lines[static_cast<size_t>(y)]);
  return g;
}

// Keeps the cell's style and link, so the remaining half of a broken wide character still shows
// its background.
void CellGrid::Blank(int x, int y) {
  Cell& c = cells_[Index(x, y)];
  c.Text = " ";
  c.Width = 1;
}

void CellGrid::Set(int x, int y, std::string_view grapheme, const CellStyle& style, uint16_t link) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // A single byte counts as one column without being measured. Put raises a measured width of 0 to
  // 1.
  Put(x, y, grapheme, grapheme.size() == 1 ? 1 : StringWidth(grapheme), style, link);
}

// Callers must make sure that (x, y) lies inside the grid, as it is not checked here.
void CellGrid::Put(int x, int y, std::string_view grapheme, int w, const CellStyle& style, uint16_t link) {
  w = std::clamp(w, 1, 2);
  if (w == 2 && x + 1 >= width_) {
    grapheme = " ";
    w = 1;
  }
  // Break wide cells that this write overlaps.
  for (int cx = x; cx < x + w; ++cx) {
    Cell& c = cells_[Index(cx, y)];
    // With a wide character at 4 and 5, a write at 5 finds Width 0 and blanks 4, while a wide
    // write at 3 finds Width 2 at 4 and blanks 5. Without this a half would be left alone, and
    // RenderLine would print too many or too few columns for the row.
    if (c.Width == 0 && cx > 0) Blank(cx - 1, y);
    if (c.Width == 2 && cx + 1 < width_) Blank(cx + 1, y);
  }
  Cell& c = cells_[Index(x, y)];
  c.Text.assign(grapheme);
  c.Style = style;
  c.Link = link;
  c.Width = static_cast<uint8_t>(w);
  if (w == 2) {
    // The right half has no text but carries the same style and link, so the pair stays uniform.
    Cell& r = cells_[Index(x + 1, y)];
    r.Text.clear();
    r.Style = style;
    r.Link = link;
    r.Width = 0;
  }
}

void CellGrid::Set(int x, int y, std::string_view grapheme, std::string_view sgr) {
  CellStyle st;
  // Anything other than an SGR sequence leaves the default style.
  if (IsSGR(sgr)) st.Apply(sgr);
  Set(x, y, grapheme, st);
}

void CellGrid::SetStyle(int x, int y, const CellStyle& style) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // A right half leads back to its left one, so that both are restyled.
  if (cells_[Index(x, y)].Width == 0 && x > 0) --x;
  cells_[Index(x, y)].Style = style;
  if (cells_[Index(x, y)].Width == 2 && x + 1 < width_) cells_[Index(x + 1, y)].Style = style;
}

void CellGrid::Draw(int x0, int y0, std::string_view styled) {
  auto lines = SplitLines(styled);
  for (size_t i = 0; i < lines.size(); ++i) {
    int y = y0 + static_cast<int>(i);
    // Only rows are clipped here; ParseInto clips columns, including those left of 0 when x0 is
    // negative.
    if (y >= 0 && y < height_) ParseInto(x0, y, lines[i]);
  }
}

std::string CellGrid::RenderLine(int y) const {
  std::string out;
  if (y < 0 || y >= height_) return out;
  out.reserve(static_cast<size_t>(width_) + 32);
  // cur and link hold what the row's output has switched on so far, so equal neighbours add
  // nothing but their text.
  CellStyle cur;
  uint16_t link = 0;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = cells_[Index(x, y)];
    // The wide character printed for the cell before already covers this column.
    if (c.Width == 0) continue;
    if (!(c.Style == cur)) {
      out += CellStyle::Transition(cur, c.Style);
      cur = c.Style;
    }
    if (c.Link != link) {
      if (c.Link == 0) {
        out += kHyperlinkEnd;
      } else {
        out += "\x1b]8;";
        out += Link(c.Link);
        out += "\x1b\\";
      }
      link = c.Link;
    }
    out += c.Text;
  }
  // An SGR reset does not close a hyperlink, so the two are ended separately.
  if (!cur.IsDefault()) out += kReset;
  if (link) out += kHyperlinkEnd;
  return out;
}

std::string CellGrid::Render() const {
  std::string out;
  out.reserve(static_cast<size_t>(width_ + 16) * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    // Newlines go between rows, with none after the last.
    if (y) out += '\n';
    out += RenderLine(y);
  }
  return out;
}

}  // namespace tui
