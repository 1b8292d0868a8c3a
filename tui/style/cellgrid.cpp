#include "tui/style/cellgrid.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tui/style/text.h"
#include "tui/style/walk.h"

namespace tui {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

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
  switch (c.kind) {
    case CellColor::Kind::kDefault:
      return;
    case CellColor::Kind::kANSI:
      if (base != 50) {
        fmt::format_to(std::back_inserter(out), "{}", c.r < 8 ? base + c.r : base + 60 + (c.r - 8));
        return;
      }
      [[fallthrough]];
    case CellColor::Kind::kPalette:
      fmt::format_to(std::back_inserter(out), "{};5;{}", base + 8, c.r);
      return;
    case CellColor::Kind::kRGB:
      fmt::format_to(std::back_inserter(out), "{};2;{};{};{}", base + 8, c.r, c.g, c.b);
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
    if (a == kAttrBlink && s.Has(kAttrUnderline)) {
      sep();
      out += s.underlineShape <= 1 ? "4" : s.underlineShape == 2 ? "21" : fmt::format("4:{}", s.underlineShape);
    }
    if (s.Has(a)) {
      sep();
      out += code;
    }
  }
  for (auto [c, base] : {std::pair{&s.fg, 30}, std::pair{&s.bg, 40}, std::pair{&s.underlineColor, 50}}) {
    if (c->IsDefault()) continue;
    sep();
    AppendColor(out, *c, base);
  }
  return out;
}

}  // namespace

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
  switch (kind) {
    case Kind::kDefault:
      return {};
    case Kind::kANSI:
    case Kind::kPalette:
      return Color::Index(r);
    case Kind::kRGB:
      return Color::RGB(r, g, b);
  }
  return {};
}

void CellStyle::Apply(std::string_view seq) {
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
        if (m >= 3 && Num(sub[1]) == 2 && m >= 6) {
          c = CellColor::RGB(Byte(sub[m - 3]), Byte(sub[m - 2]), Byte(sub[m - 1]));
        } else if (m >= 2) {
          c = Extended(sub.data() + 1, m - 1, used);
        }
      } else {
        size_t used = 0;
        c = Extended(p.data() + i + 1, n - i - 1, used);
        i += used;
      }
      (code == 38 ? fg : code == 48 ? bg : underlineColor) = c;
      continue;
    }
    switch (code) {
      case 0: *this = CellStyle(); break;
      case 1: attrs |= kAttrBold; break;
      case 2: attrs |= kAttrFaint; break;
      case 3: attrs |= kAttrItalic; break;
      case 4: {
        int shape = v.size() > 2 && v[1] == ':' ? Num(v.substr(2)) : 1;
        if (shape == 0) {
          attrs &= ~kAttrUnderline;
        } else {
          attrs |= kAttrUnderline;
          underlineShape = static_cast<uint8_t>(std::min(shape, 5));
        }
        break;
      }
      case 5: case 6: attrs |= kAttrBlink; break;
      case 7: attrs |= kAttrReverse; break;
      case 8: attrs |= kAttrConceal; break;
      case 9: attrs |= kAttrStrike; break;
      case 21: attrs |= kAttrUnderline; underlineShape = 2; break;
      case 22: attrs &= ~(kAttrBold | kAttrFaint); break;
      case 23: attrs &= ~kAttrItalic; break;
      case 24: attrs &= ~kAttrUnderline; break;
      case 25: attrs &= ~kAttrBlink; break;
      case 27: attrs &= ~kAttrReverse; break;
      case 28: attrs &= ~kAttrConceal; break;
      case 29: attrs &= ~kAttrStrike; break;
      case 39: fg = {}; break;
      case 49: bg = {}; break;
      case 53: attrs |= kAttrOverline; break;
      case 55: attrs &= ~kAttrOverline; break;
      case 59: underlineColor = {}; break;
      default:
        if (code >= 30 && code <= 37) fg = CellColor::Index(code - 30);
        else if (code >= 90 && code <= 97) fg = CellColor::Index(code - 90 + 8);
        else if (code >= 40 && code <= 47) bg = CellColor::Index(code - 40);
        else if (code >= 100 && code <= 107) bg = CellColor::Index(code - 100 + 8);
        break;
    }
  }
  if (!Has(kAttrUnderline)) underlineShape = 1;
}

std::string CellStyle::SGR() const {
  std::string p = Params(*this);
  return p.empty() ? p : "\x1b[" + p + "m";
}

std::string CellStyle::Transition(const CellStyle& from, const CellStyle& to) {
  if (from == to) return "";
  if (to.IsDefault()) return std::string(kReset);
  if (from.IsDefault()) return to.SGR();
  bool off = (from.attrs & ~to.attrs) != 0 || (!from.fg.IsDefault() && to.fg.IsDefault()) ||
             (!from.bg.IsDefault() && to.bg.IsDefault()) ||
             (!from.underlineColor.IsDefault() && to.underlineColor.IsDefault());
  if (off) return "\x1b[0;" + Params(to) + "m";
  CellStyle added;
  added.attrs = to.attrs & ~from.attrs;
  if (to.Has(kAttrUnderline) && to.underlineShape != from.underlineShape) added.attrs |= kAttrUnderline;
  added.underlineShape = to.underlineShape;
  if (!(to.fg == from.fg)) added.fg = to.fg;
  if (!(to.bg == from.bg)) added.bg = to.bg;
  if (!(to.underlineColor == from.underlineColor)) added.underlineColor = to.underlineColor;
  return added.SGR();
}

CellGrid::CellGrid(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

std::string_view CellGrid::Link(uint16_t id) const {
  if (id == 0 || id > links_.size()) return {};
  return links_[id - 1];
}

uint16_t CellGrid::AddLink(std::string_view link) {
  if (link.empty()) return 0;
  for (size_t i = links_.size(); i > 0; --i)
    if (links_[i - 1] == link) return static_cast<uint16_t>(i);
  if (links_.size() >= 0xFFFF) return 0;  // more links than ids: the rest are plain text
  links_.emplace_back(link);
  return static_cast<uint16_t>(links_.size());
}

void CellGrid::ParseInto(int x0, int y, std::string_view line) {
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
            std::string_view body = esc.substr(4);
            body.remove_suffix(body.ends_with('\a') ? 1 : 2);
            link = AddLink(body);
          }
        }
        // Other sequences (cursor moves, graphics commands) have no cell to live in.
      },
      [&](std::string_view g, int w) {
        if (w == 0 || x >= width_) return;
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
  if (width < 0) width = Width(styled);
  if (height < 0) height = static_cast<int>(lines.size());
  CellGrid g(width, height);
  for (int y = 0; y < height && y < static_cast<int>(lines.size()); ++y) g.ParseInto(0, y, lines[static_cast<size_t>(y)]);
  return g;
}

void CellGrid::Blank(int x, int y) {
  Cell& c = cells_[Index(x, y)];
  c.text = " ";
  c.width = 1;
}

void CellGrid::Set(int x, int y, std::string_view grapheme, const CellStyle& style, uint16_t link) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Put(x, y, grapheme, grapheme.size() == 1 ? 1 : StringWidth(grapheme), style, link);
}

void CellGrid::Put(int x, int y, std::string_view grapheme, int w, const CellStyle& style, uint16_t link) {
  w = std::clamp(w, 1, 2);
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
  c.style = style;
  c.link = link;
  c.width = static_cast<uint8_t>(w);
  if (w == 2) {
    Cell& r = cells_[Index(x + 1, y)];
    r.text.clear();
    r.style = style;
    r.link = link;
    r.width = 0;
  }
}

void CellGrid::Set(int x, int y, std::string_view grapheme, std::string_view sgr) {
  CellStyle st;
  if (IsSGR(sgr)) st.Apply(sgr);
  Set(x, y, grapheme, st);
}

void CellGrid::SetStyle(int x, int y, const CellStyle& style) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (cells_[Index(x, y)].width == 0 && x > 0) --x;
  cells_[Index(x, y)].style = style;
  if (cells_[Index(x, y)].width == 2 && x + 1 < width_) cells_[Index(x + 1, y)].style = style;
}

void CellGrid::Draw(int x0, int y0, std::string_view styled) {
  auto lines = SplitLines(styled);
  for (size_t i = 0; i < lines.size(); ++i) {
    int y = y0 + static_cast<int>(i);
    if (y >= 0 && y < height_) ParseInto(x0, y, lines[i]);
  }
}

std::string CellGrid::RenderLine(int y) const {
  std::string out;
  if (y < 0 || y >= height_) return out;
  out.reserve(static_cast<size_t>(width_) + 32);
  CellStyle cur;
  uint16_t link = 0;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = cells_[Index(x, y)];
    if (c.width == 0) continue;
    if (!(c.style == cur)) {
      out += CellStyle::Transition(cur, c.style);
      cur = c.style;
    }
    if (c.link != link) {
      if (c.link == 0) {
        out += kHyperlinkEnd;
      } else {
        out += "\x1b]8;";
        out += Link(c.link);
        out += "\x1b\\";
      }
      link = c.link;
    }
    out += c.text;
  }
  if (!cur.IsDefault()) out += kReset;
  if (link) out += kHyperlinkEnd;
  return out;
}

std::string CellGrid::Render() const {
  std::string out;
  out.reserve(static_cast<size_t>(width_ + 16) * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    if (y) out += '\n';
    out += RenderLine(y);
  }
  return out;
}

}  // namespace tui
