/*
 * Turns a block of text into styled terminal lines and lays finished blocks out together. Render
 * runs a fixed pipeline: clean and wrap the text, paint each line, add padding, fill to height and
 * width, then draw border and margins and cut to the maximum size. Later steps measure lines that
 * may already hold escape sequences, so each can work on the output of the one before. Prefix
 * colours the text and WhitespacePrefix the blanks, both for the profile that EffectiveProfile
 * picks. The join and place helpers take blocks as strings, split them into lines and add blanks.
 */
#include "tui/style/style.h"
#include "tui/style/paint.h"

#include <algorithm>
#include <cmath>

#include "tui/style/text.h"
#include "tui/style/walk.h"

namespace tui {
namespace {

using detail::kReset;

// Skips an empty parameter, since joining it would leave an empty field such as "1;;4", which
// terminals read as 0, a full reset.
void AddParam(std::string& params, std::string_view p) {
  if (p.empty()) return;
  if (!params.empty()) params += ';';
  params += p;
}

// No parameters must give no sequence at all, because ESC[m on its own is a reset.
std::string Open(const std::string& params) { return params.empty() ? std::string() : "\x1b[" + params + "m"; }

// n blanks opened with prefix (and closed when a prefix was given).
void AppendBlanks(std::string& out, int n, const std::string& prefix) {
  // Returns before the prefix is written, so a zero or negative count leaves no empty pair of
  // sequences behind.
  if (n <= 0) return;
  out += prefix;
  out.append(static_cast<size_t>(n), ' ');
  if (!prefix.empty()) out += kReset;
}

// Whether an SGR sequence may hold a parameter that returns something to
// its default (a reset, 22-29, 39, 49, 55, 59, "4:0"): only those read
// differently inside a style than on their own. Parts of extended colours
// may answer yes; that only costs the longer check.
bool mayReturnToDefault(std::string_view seq) {
  // Cuts ESC[ from the front and the final letter from the end, so seq must be a whole SGR
  // sequence. ESC[m leaves an empty string, which reads as 0 and answers yes.
  std::string_view params = seq.substr(2, seq.size() - 3);
  for (size_t start = 0;;) {
    size_t semi = params.find(';', start);
    std::string_view v = params.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    int n = 0;
    for (char c : v) {
      // Stopping at the first non-digit makes "4:0" and "4:3" both read as 4. Stopping once n
      // passes 1000 keeps a long run of digits from overflowing.
      if (c < '0' || c > '9' || n > 1000) break;
      n = n * 10 + (c - '0');
    }
    // "1;31" matches nothing and answers no; "38;5;22" answers yes because its colour index looks
    // like code 22.
    if (n == 0 || n == 4 || (n >= 22 && n <= 29) || n == 39 || n == 49 || n == 55 || n == 59) return true;
    if (semi == std::string_view::npos) return false;
    start = semi + 1;
  }
}

// Fills exactly `cells` cells when the unit has a width of at least 1: a unit 2 wide in 5 cells is
// written twice, then one blank follows.
std::string Repeat(std::string_view unit, int cells) {
  std::string out;
  if (cells <= 0) return out;
  if (unit.empty()) unit = " ";
  // At least 1, or a unit of no width would keep the loop below from ever ending.
  int uw = std::max(1, StringWidth(unit));
  int w = 0;
  while (w + uw <= cells) {
    out += unit;
    w += uw;
  }
  out.append(static_cast<size_t>(cells - w), ' ');
  return out;
}

// Copies each line, so callers can change lines one by one and then overwrite the string they were
// split from.
std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  for (auto l : SplitLines(s)) out.emplace_back(l);
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  size_t total = lines.size();
  for (const auto& l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Rounds halves away from zero: 3 at 0.5 gives 2. Whether a caller uses the result or subtracts it
// from the gap decides which side gets the odd cell.
int MiddleSplit(int n, Position pos) { return static_cast<int>(std::lround(n * pos)); }

}  // namespace

namespace detail {

// Copies text through while tracking two states: outer is the style itself, cur is what the
// terminal shows after the bytes written so far. A sequence is rewritten only where it would drop
// something that the style should bring back.
std::string Paint(std::string_view text, const std::string& prefix) {
  // An empty line stays empty, with no sequences around nothing.
  if (prefix.empty() || text.empty()) return std::string(text);
  std::string out;
  out.reserve(prefix.size() + text.size() + kReset.size());
  out += prefix;
  // Text without escapes needs no state tracking: prefix, text, reset.
  if (text.find('\x1b') == std::string_view::npos) {
    out += text;
    out += kReset;
    return out;
  }
  SGRState outer;
  outer.Apply(prefix);
  SGRState cur = outer;
  // Whether what was written last could run into what comes next: a broken
  // escape sequence (a lone ESC, a CSI cut short) that the next letters
  // would end, or a byte of a broken UTF-8 sequence that they would complete.
  bool open = false;
  // The sequences from one state to the next. Where none are needed but the
  // text before is open, the state is written in full instead: a sequence
  // in the text never vanishes from between two pieces, so what the bytes
  // around it read as does not change.
  auto move = [&](const SGRState& from, const SGRState& to) {
    std::string t = SGRState::Transition(from, to);
    // Writes the full state even though nothing changes, so that an unfinished piece before it
    // cannot join the letters after it.
    if (t.empty() && open) t = to.Empty() ? std::string("\x1b[0m") : to.Sequences();
    if (!t.empty()) open = false;
    out += t;
  };
  auto appendText = [&](std::string_view piece) {
    if (piece.empty()) return;
    out.append(piece);
    // Any non-ASCII last byte counts as open, even one that completes a character. That costs at
    // most a redundant sequence.
    open = static_cast<unsigned char>(piece.back()) >= 0x80;
  };
  auto appendSeq = [&](std::string_view seq) {
    out.append(seq);
    open = !EscapeComplete(seq);
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\x1b', i);
    if (e == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    appendText(text.substr(i, e - i));
    size_t n = EscapeLength(text, e);
    std::string_view seq = text.substr(e, n);
    i = e + n;
    // Other sequences, such as links or cursor moves, pass through and leave cur alone.
    if (!IsSGR(seq)) {
      appendSeq(seq);
      continue;
    }
    // At the end of the text the closing reset follows at once, so bringing the style back would
    // be wasted bytes.
    if (i == text.size() || !mayReturnToDefault(seq)) {
      appendSeq(seq);
      cur.ApplyOver(seq, outer);
    } else if (seq == "\x1b[m" || seq == "\x1b[0m") {
      // A plain reset: inside the style it returns to the style.
      if (outer.Empty())
        appendSeq(seq);
      else
        move(cur, outer);
      cur = outer;
    } else {
      // plain is what the sequence does on its own, nested what it should mean inside the style.
      // If both agree the original bytes are kept. In a green style, 39 after red text gives the
      // default colour in plain but green in nested, so the move to green is written instead.
      SGRState plain = cur, nested = cur;
      plain.Apply(seq);
      nested.ApplyOver(seq, outer);
      if (plain == nested)
        appendSeq(seq);
      else
        move(cur, nested);
      cur = std::move(nested);
    }
  }
  out += kReset;
  return out;
}

}  // namespace detail

using detail::Paint;

// The initialisers follow the field order of the struct: top, bottom, left, right, then the
// corners top left, top right, bottom left, bottom right. This differs from the top, right,
// bottom, left order of the style's setters.
Border NormalBorder() { return {"─", "─", "│", "│", "┌", "┐", "└", "┘"}; }
Border RoundedBorder() { return {"─", "─", "│", "│", "╭", "╮", "╰", "╯"}; }
Border ThickBorder() { return {"━", "━", "┃", "┃", "┏", "┓", "┗", "┛"}; }
Border DoubleBorder() { return {"═", "═", "║", "║", "╔", "╗", "╚", "╝"}; }
Border ASCIIBorder() { return {"-", "-", "|", "|", "+", "+", "+", "+"}; }
Border HiddenBorder() { return {" ", " ", " ", " ", " ", " ", " ", " "}; }
Border BlockBorder() { return {"█", "█", "█", "█", "█", "█", "█", "█"}; }

// Negative values become 0, so padding can never widen the wrapping width in Render.
Style Style::Padding(int t, int r, int b, int l) const {
  auto s = *this;
  s.padT_ = Clamp0(t), s.padR_ = Clamp0(r), s.padB_ = Clamp0(b), s.padL_ = Clamp0(l);
  return s;
}

// Clamped because Render casts the top and bottom margins to size_t, where a negative count would
// become huge.
Style Style::Margin(int t, int r, int b, int l) const {
  auto s = *this;
  s.marT_ = Clamp0(t), s.marR_ = Clamp0(r), s.marB_ = Clamp0(b), s.marL_ = Clamp0(l);
  return s;
}

// Clearing sidesSet_ turns on all four sides; the stored side flags stay as they were but are
// ignored until a side setter is used.
Style Style::Border(const tui::Border& b) const {
  auto s = *this;
  s.border_ = b;
  s.hasBorder_ = true;
  s.sidesSet_ = false;
  return s;
}

Style Style::Border(const tui::Border& b, bool top, bool right, bool bottom, bool left) const {
  auto s = *this;
  s.border_ = b;
  s.hasBorder_ = true;
  s.sidesSet_ = true;
  s.bTop_ = top, s.bRight_ = right, s.bBottom_ = bottom, s.bLeft_ = left;
  return s;
}

// The indexes 0 to 3 are top, right, bottom, left; ApplyBorder reads them in the same order.
Style Style::BorderForeground(Color t, Color r, Color b, Color l) const {
  auto s = *this;
  s.bFg_[0] = t, s.bFg_[1] = r, s.bFg_[2] = b, s.bFg_[3] = l;
  return s;
}

Style Style::BorderBackground(Color t, Color r, Color b, Color l) const {
  auto s = *this;
  s.bBg_[0] = t, s.bBg_[1] = r, s.bBg_[2] = b, s.bBg_[3] = l;
  return s;
}

// A side shows only once a border has been given. With no side chosen all four show; after a side
// setter only the flagged ones do.
bool Style::GetBorderTop() const { return hasBorder_ && (!sidesSet_ || bTop_); }
bool Style::GetBorderRight() const { return hasBorder_ && (!sidesSet_ || bRight_); }
bool Style::GetBorderBottom() const { return hasBorder_ && (!sidesSet_ || bBottom_); }
bool Style::GetBorderLeft() const { return hasBorder_ && (!sidesSet_ || bLeft_); }

// An empty side string still counts as one cell, because ApplyBorder draws a blank in its place.
int Style::GetHorizontalBorderSize() const {
  return (GetBorderLeft() ? std::max(1, StringWidth(border_.Left)) : 0) +
         (GetBorderRight() ? std::max(1, StringWidth(border_.Right)) : 0);
}
int Style::GetVerticalBorderSize() const { return (GetBorderTop() ? 1 : 0) + (GetBorderBottom() ? 1 : 0); }
int Style::GetHorizontalFrameSize() const {
  return GetHorizontalPadding() + GetHorizontalBorderSize() + GetHorizontalMargins();
}
int Style::GetVerticalFrameSize() const { return GetVerticalPadding() + GetVerticalBorderSize() + GetVerticalMargins(); }

Profile Style::EffectiveProfile() const { return profile_ ? *profile_ : ColorProfile(); }

// The ASCII profile drops attributes as well as colours. Otherwise parameters come in a fixed
// order, so equal styles give equal bytes.
std::string Style::Prefix() const {
  Profile p = EffectiveProfile();
  if (p == Profile::kAscii) return "";
  std::string params;
  if (bold_) AddParam(params, "1");
  if (italic_) AddParam(params, "3");
  if (underline_) AddParam(params, "4");
  if (reverse_) AddParam(params, "7");
  if (blink_) AddParam(params, "5");
  if (faint_) AddParam(params, "2");
  AddParam(params, fg_.SGRParams(false, p));
  AddParam(params, bg_.SGRParams(true, p));
  if (strike_) AddParam(params, "9");
  return Open(params);
}

// Underline and strikethrough are left out, so padding carries no lines. With reverse on, the
// foreground is what fills a blank cell, so it is needed along with 7; without reverse it would
// not show.
std::string Style::WhitespacePrefix() const {
  Profile p = EffectiveProfile();
  if (p == Profile::kAscii) return "";
  std::string params;
  if (reverse_) {
    AddParam(params, "7");
    AddParam(params, fg_.SGRParams(false, p));
  }
  if (colorWhitespace_) AddParam(params, bg_.SGRParams(true, p));
  return Open(params);
}

// Draws the sides around the block and pads shorter lines to the widest one, so that the right bar
// lines up.
std::string Style::ApplyBorder(std::string_view block) const {
  bool top = GetBorderTop(), right = GetBorderRight(), bottom = GetBorderBottom(), left = GetBorderLeft();
  if (!top && !right && !bottom && !left) return std::string(block);
  Profile p = EffectiveProfile();
  auto side = [&](int i) {
    std::string params;
    AddParam(params, bFg_[i].SGRParams(false, p));
    AddParam(params, bBg_[i].SGRParams(true, p));
    return p == Profile::kAscii ? std::string() : Open(params);
  };
  std::string sTop = side(0), sRight = side(1), sBottom = side(2), sLeft = side(3);
  auto lines = SplitLines(block);
  std::vector<int> widths(lines.size());
  int w = 0;
  for (size_t i = 0; i < lines.size(); ++i) w = std::max(w, widths[i] = tui::Width(lines[i]));
  // Builds a top or bottom edge as wide as the content. A corner appears only if its vertical side
  // is drawn, and takes the colour of the edge, not of the side.
  auto edge = [&](std::string_view cornerL, std::string_view mid, std::string_view cornerR, const std::string& pre) {
    std::string line;
    if (left) line += Paint(cornerL.empty() ? " " : cornerL, pre);
    line += Paint(Repeat(mid, w), pre);
    if (right) line += Paint(cornerR.empty() ? " " : cornerR, pre);
    return line;
  };
  std::string lBar = Paint(border_.Left.empty() ? " " : border_.Left, sLeft);
  std::string rBar = Paint(border_.Right.empty() ? " " : border_.Right, sRight);
  std::string out;
  // Only an estimate to save reallocations; box-drawing characters take three bytes each in UTF-8.
  out.reserve(block.size() + (lines.size() + 2) * (lBar.size() + rBar.size() + 1) + 2 * (w * 3 + 16));
  if (top) {
    out += edge(border_.TopLeft, border_.Top, border_.TopRight, sTop);
    out += '\n';
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    if (left) out += lBar;
    out += lines[i];
    int lw = widths[i];
    if (lw < w) out.append(static_cast<size_t>(w - lw), ' ');
    if (right) out += rBar;
  }
  if (bottom) {
    out += '\n';
    out += edge(border_.BottomLeft, border_.Bottom, border_.BottomRight, sBottom);
  }
  return out;
}

// The order of steps matters: text is cleaned before it is measured, wrapped before it is painted,
// and filled to a rectangle before the border goes around it.
std::string Style::Render(std::string_view input) const {
  input = DropUnterminatedEscape(input);
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // Tabs become blanks before measuring, whatever their column. A carriage return goes only when
    // a newline follows; inline, "a\nb" becomes "ab".
    if (c == '\t') {
      text += "    ";
    } else if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') {
      continue;
    } else if (c == '\n' && inline_) {
      continue;
    } else {
      text += c;
    }
  }
  // The width of each line of `text`, when measured: painting keeps them.
  std::vector<int> widths;
  if (!inline_ && width_ > 0) {
    // Width includes padding, so a width of 20 with 2 on each side wraps at 16. If padding uses up
    // the whole width, the text is not wrapped.
    int wrapAt = width_ - padL_ - padR_;
    if (wrapAt > 0) {
      int widest = 0;
      for (auto l : SplitLines(text)) {
        widths.push_back(tui::Width(l));
        widest = std::max(widest, widths.back());
      }
      if (widest > wrapAt) {
        text = Wrap(text, wrapAt);
        // Wrapping changes the lines, so the widths no longer match and are measured again later.
        widths.clear();
      }
    }
    if (wrapAt == 1) {
      widths.clear();
      // A wide character cannot fit in one cell: keep the block's width exact.
      std::string cut;
      for (auto l : SplitLines(text)) {
        // cut is still empty after an empty first line, so the line's address tells whether it is
        // the first. Without that check, "\nab" would lose its leading newline.
        if (!cut.empty() || l.data() != text.data()) cut += '\n';
        cut += Truncate(l, 1);
      }
      text = std::move(cut);
    }
  }
  const std::string prefix = Prefix();
  const std::string ws = WhitespacePrefix();
  std::vector<std::string> lines;
  // Each line is opened and closed on its own, so blanks and borders added beside it later do not
  // take on the text's style.
  for (auto l : SplitLines(text)) lines.push_back(Paint(l, prefix));
  // True only if widths were taken above and not cleared. From here on, widths must change
  // together with lines.
  bool measured = widths.size() == lines.size();
  if (!measured) widths.clear();
  // Blank lines added around the text take no cells.
  auto insertBlank = [&](size_t at, int n) {
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), static_cast<size_t>(n), std::string());
    if (measured) widths.insert(widths.begin() + static_cast<ptrdiff_t>(at), static_cast<size_t>(n), 0);
  };

  if (!inline_) {
    // Side padding goes on before blank lines are inserted. Those start at width 0 and are filled
    // across the whole width further down.
    if (padL_ > 0 || padR_ > 0) {
      std::string l, r;
      AppendBlanks(l, padL_, ws);
      AppendBlanks(r, padR_, ws);
      for (auto& line : lines) line = l + line + r;
      for (int& w : widths) w += padL_ + padR_;
    }
    if (padT_ > 0) insertBlank(0, padT_);
    if (padB_ > 0) insertBlank(lines.size(), padB_);
  }
  // Lines added as vertical padding are already counted, so height includes them. Text taller than
  // the height is kept whole.
  if (height_ > 0 && static_cast<int>(lines.size()) < height_) {
    int gap = height_ - static_cast<int>(lines.size());
    // The odd line goes below: a gap of 3 at Center gives 3 - 2 = 1 line above and 2 below.
    int topGap = alignV_ <= Top ? 0 : alignV_ >= Bottom ? gap : gap - MiddleSplit(gap, 1.0 - alignV_);
    insertBlank(0, topGap);
    insertBlank(lines.size(), gap - topGap);
  }
  // A single line with no width set is already its own rectangle, so measuring it can be skipped.
  if (!(lines.size() == 1 && width_ == 0)) {
    if (!measured) {
      widths.resize(lines.size());
      for (size_t i = 0; i < lines.size(); ++i) widths[i] = tui::Width(lines[i]);
    }
    // Starts at the set width and grows to the widest line, so a line that is too long widens the
    // block instead of being cut.
    int target = width_;
    for (size_t i = 0; i < lines.size(); ++i) target = std::max(target, widths[i]);
    for (size_t i = 0; i < lines.size(); ++i) {
      int gap = target - widths[i];
      if (gap <= 0) continue;
      // The cast rounds down: a gap of 5 at Center puts 2 blanks on the left and 3 on the right.
      int leftGap = alignH_ <= Left ? 0 : alignH_ >= Right ? gap : static_cast<int>(gap * alignH_);
      std::string line;
      AppendBlanks(line, leftGap, ws);
      line += lines[i];
      AppendBlanks(line, gap - leftGap, ws);
      lines[i] = std::move(line);
    }
  }
  std::string out = JoinLines(lines);
  if (!inline_) {
    out = ApplyBorder(out);
    if (marT_ || marR_ || marB_ || marL_) {
      Profile p = EffectiveProfile();
      std::string mp = p == Profile::kAscii ? std::string() : Open(marginBg_.SGRParams(true, p));
      auto ml = Lines(out);
      int w = 0;
      for (auto& l : ml) w = std::max(w, tui::Width(l));
      for (auto& l : ml) {
        std::string line;
        AppendBlanks(line, marL_, mp);
        line += l;
        // The right margin also makes up for a short line: a margin of 2 beside a line of 8 in a
        // block 10 wide gives 4 blanks.
        AppendBlanks(line, marR_ + w - tui::Width(l), mp);
        l = std::move(line);
      }
      std::string blank;
      AppendBlanks(blank, w + marL_ + marR_, mp);
      ml.insert(ml.begin(), static_cast<size_t>(marT_), blank);
      ml.insert(ml.end(), static_cast<size_t>(marB_), blank);
      out = JoinLines(ml);
    }
  }
  // Applied last, so the limits can cut off margins and border too. Height goes first, so dropped
  // lines are not truncated for nothing.
  if (maxWidth_ > 0 || maxHeight_ > 0) {
    auto ml = Lines(out);
    if (maxHeight_ > 0 && static_cast<int>(ml.size()) > maxHeight_) ml.resize(static_cast<size_t>(maxHeight_));
    if (maxWidth_ > 0)
      for (auto& l : ml) l = Truncate(l, maxWidth_);
    out = JoinLines(ml);
  }
  return out;
}

namespace {

// Works on views into the blocks and builds the result row by row. A single block comes back
// unchanged, without padding to its width.
std::string JoinH(Position pos, const std::vector<std::string_view>& blocks) {
  if (blocks.empty()) return "";
  if (blocks.size() == 1) return std::string(blocks[0]);
  std::vector<std::vector<std::string_view>> lines(blocks.size());
  std::vector<int> widths(blocks.size());
  size_t maxH = 0;
  std::vector<std::vector<int>> lineWidths(blocks.size());  // measured once, for the padding too
  for (size_t i = 0; i < blocks.size(); ++i) {
    lines[i] = SplitLines(blocks[i]);
    maxH = std::max(maxH, lines[i].size());
    lineWidths[i].reserve(lines[i].size());
    for (auto l : lines[i]) {
      lineWidths[i].push_back(tui::Width(l));
      widths[i] = std::max(widths[i], lineWidths[i].back());
    }
  }
  std::vector<size_t> topGap(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    int gap = static_cast<int>(maxH - lines[i].size());
    topGap[i] = static_cast<size_t>(pos <= Top ? 0 : pos >= Bottom ? gap : gap - MiddleSplit(gap, pos));
  }
  std::string out;
  size_t total = 0;
  for (auto b : blocks) total += b.size();
  out.reserve(total + maxH * 8);
  for (size_t row = 0; row < maxH; ++row) {
    if (row) out += '\n';
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::string_view l;
      int lw = 0;
      // The first test must come first, as the unsigned subtraction would wrap for rows above the
      // block. Rows outside the block keep an empty view of width 0, so blanks fill its whole
      // width.
      if (row >= topGap[i] && row - topGap[i] < lines[i].size()) {
        l = lines[i][row - topGap[i]];
        lw = lineWidths[i][row - topGap[i]];
      }
      out += l;
      int pad = widths[i] - lw;
      // The last block is padded too, which keeps the result rectangular. These blanks are plain,
      // with no style.
      if (pad > 0) out.append(static_cast<size_t>(pad), ' ');
    }
  }
  return out;
}

// Puts the lines of all blocks in one list and aligns each line by itself against the widest of
// them, not block by block.
std::string JoinV(Position pos, const std::vector<std::string_view>& blocks) {
  if (blocks.empty()) return "";
  if (blocks.size() == 1) return std::string(blocks[0]);
  std::vector<std::string_view> lines;
  for (auto b : blocks)
    for (auto l : SplitLines(b)) lines.push_back(l);
  std::vector<int> widths(lines.size());
  int maxW = 0;
  for (size_t i = 0; i < lines.size(); ++i) maxW = std::max(maxW, widths[i] = tui::Width(lines[i]));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    int gap = maxW - widths[i];
    // Here the odd blank goes left: a gap of 3 at Center gives 2 on the left and 1 on the right,
    // unlike the alignment in Render.
    int left = pos <= Left ? 0 : pos >= Right ? gap : MiddleSplit(gap, pos);
    out.append(static_cast<size_t>(left), ' ');
    out += lines[i];
    out.append(static_cast<size_t>(gap - left), ' ');
  }
  return out;
}

}  // namespace

// The overloads only turn their arguments into views; the result is a new string, so the blocks
// need to live just for the call.
std::string JoinHorizontal(Position pos, std::initializer_list<std::string_view> blocks) {
  return JoinH(pos, std::vector<std::string_view>(blocks));
}
std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks) {
  return JoinH(pos, std::vector<std::string_view>(blocks.begin(), blocks.end()));
}
std::string JoinVertical(Position pos, std::initializer_list<std::string_view> blocks) {
  return JoinV(pos, std::vector<std::string_view>(blocks));
}
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  return JoinV(pos, std::vector<std::string_view>(blocks.begin(), blocks.end()));
}

// Places each line by its own width: lines of 4 and 2 cells at Right in a width of 10 get 6 and 8
// blanks in front.
std::string PlaceHorizontal(int width, Position pos, std::string_view block, const Style& fill) {
  auto lines = SplitLines(block);
  std::vector<int> widths(lines.size());
  int contentW = 0;
  for (size_t i = 0; i < lines.size(); ++i) contentW = std::max(contentW, widths[i] = tui::Width(lines[i]));
  int gap = width - contentW;
  // Decided by the widest line. When that fills the width, shorter lines are not padded either.
  if (gap <= 0) return std::string(block);
  std::string ws = fill.WhitespacePrefix();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    int total = width - widths[i];
    // The odd blank goes right: 5 at Center gives 5 - 3 = 2 on the left.
    int left = pos <= Left ? 0 : pos >= Right ? total : total - MiddleSplit(total, 1.0 - pos);
    AppendBlanks(out, left, ws);
    out += lines[i];
    AppendBlanks(out, total - left, ws);
  }
  return out;
}

std::string PlaceVertical(int height, Position pos, std::string_view block, const Style& fill) {
  int h = tui::Height(block);
  int gap = height - h;
  if (gap <= 0) return std::string(block);
  std::string ws = fill.WhitespacePrefix();
  std::string blank;
  // Blank lines are as wide as the block, not as any outer area.
  AppendBlanks(blank, tui::Width(block), ws);
  int top = pos <= Top ? 0 : pos >= Bottom ? gap : gap - MiddleSplit(gap, 1.0 - pos);
  std::string out;
  // Blank lines above end in a newline and those below start with one, so no newline is added at
  // the end.
  for (int i = 0; i < top; ++i) out += blank + "\n";
  out += block;
  for (int i = top; i < gap; ++i) out += "\n" + blank;
  return out;
}

// Horizontal placement runs first, so the blank lines added above and below take the widened
// width.
std::string Place(int width, int height, Position h, Position v, std::string_view block, const Style& fill) {
  return PlaceVertical(height, v, PlaceHorizontal(width, h, block, fill), fill);
}

}  // namespace tui
