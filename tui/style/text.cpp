/*
 * Measures, cuts and wraps styled UTF-8 text in display cells and tracks its SGR state.
 * NextGrapheme turns bytes into clusters with widths; detail::Walk calls it and hands escapes and
 * clusters to separate callbacks, on which the measuring, cutting and wrapping functions are
 * built. Truncate and Cut write through detail::StateOut, which folds styling, while Wrap and
 * HardWrap write through WrapOut, which copies escapes and restyles around line breaks. Both rely
 * on SGRState, whose Apply must be given sequences that IsSGR has accepted. What outlives a call
 * is constant after its first use: the code point table and a default SGRState.
 */
#include "tui/style/text.h"

#include "tui/style/walk.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <vector>

namespace tui {
namespace {

constexpr char kEsc = '\x1b';

bool IsRegionalIndicator(int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

int CharWidth(int32_t cp) {
  // ASCII is answered without the library; control characters and DEL take no cell.
  if (cp < 0x80) return (cp >= 0x20 && cp < 0x7f) ? 1 : 0;
  return utf8proc_charwidth(cp);
}

// The code points from U+0080 up to here (letters, punctuation, arrows, box
// drawing, shapes, symbols) are looked up in a table: their width, and
// whether their cluster class is one that joins nothing on either side
// (Other or Extended_Pictographic, which joins only across a ZWJ).
constexpr int32_t kTableEnd = 0x3000;
// Top bit of a table entry, with the width in the bits below: a lone code point one cell wide is
// stored as 0x81.
constexpr uint8_t kLoneFlag = 0x80;

// Built on the first call; C++ makes other threads wait until the static is initialised. Entries
// below 0x80 stay zero, which is harmless because tableEntry rejects ASCII lead bytes.
const std::array<uint8_t, kTableEnd>& codePointTable() {
  static const std::array<uint8_t, kTableEnd> table = [] {
    std::array<uint8_t, kTableEnd> t{};
    for (int32_t cp = 0x80; cp < kTableEnd; ++cp) {
      int w = CharWidth(cp);
      auto cls = utf8proc_get_property(cp)->boundclass;
      bool lone = cls == UTF8PROC_BOUNDCLASS_OTHER || cls == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
      // A negative width cast to a byte would set the flag bit, hence the clamp to 0.
      t[static_cast<size_t>(cp)] = static_cast<uint8_t>((w < 0 ? 0 : w) | (lone ? kLoneFlag : 0));
    }
    return t;
  }();
  return table;
}

// A two- or three-byte sequence below kTableEnd at the start of s, decoded
// (well-formed only): its table entry and length, or length 0.
std::pair<uint8_t, size_t> tableEntry(std::string_view s) {
  // The first byte is read unchecked, so s must not be empty.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  int32_t cp;
  size_t len;
  // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return {0, 0};
    cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    len = 2;
  } else if (p[0] >= 0xE0 && p[0] <= 0xE2) {  // up to U+2FFF
    if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return {0, 0};
    // For example E2 94 80 gives 0x2000 | 0x500 | 0 = 0x2500. The lead byte limit of 0xE2 keeps cp
    // below kTableEnd, so the table index stays in range.
    cp = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (cp < 0x800) return {0, 0};  // overlong
    len = 3;
  } else {
    return {0, 0};
  }
  return {codePointTable()[static_cast<size_t>(cp)], len};
}

}  // namespace

namespace detail {

// Tries the table first and falls back to the full rules whenever the neighbour might join. s must
// not be empty; the returned length is at least 1, so loops over it advance.
std::pair<size_t, int> NextGrapheme(std::string_view s) {
  if (static_cast<unsigned char>(s[0]) < 0x80) return NextGraphemeSlow(s);
  if (auto [entry, len] = tableEntry(s); len && (entry & kLoneFlag)) {
    // A lone-standing code point followed by the end, ASCII (escapes
    // included) or another lone-standing one is a cluster by itself.
    const int width = entry & ~kLoneFlag;
    if (len == s.size() || static_cast<unsigned char>(s[len]) < 0x80) return {len, width};
    // A following combining mark such as U+0301 lacks the flag, and a code point from U+3000 up
    // has no entry, so both go to the full rules.
    if (auto [next, nextLen] = tableEntry(s.substr(len)); nextLen && (next & kLoneFlag)) return {len, width};
  }
  return NextGraphemeSlow(s);
}

std::pair<size_t, int> NextGraphemeSlow(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    if (b0 == '\t') return {1, kTabWidth};
    if (s.size() == 1) return {1, CharWidth(b0)};
    auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < 0x80) {
      // CR LF is one cluster, as the Unicode rules have it; any other ASCII pair is split.
      if (b0 == '\r' && b1 == '\n') return {2, 0};
      return {1, CharWidth(b0)};
    }
    if (b0 < 0x20 || b0 == 0x7f) return {1, 0};  // controls never join
  }
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto n = static_cast<utf8proc_ssize_t>(s.size());
  int32_t cp = 0;
  utf8proc_ssize_t len = utf8proc_iterate(p, n, &cp);
  // One byte is consumed and decoding resumes at the next, so a three-byte sequence cut after two
  // bytes counts as two cells.
  if (len <= 0) return {1, 1};  // an invalid byte shows as one replacement cell
  int width = CharWidth(cp);
  int riCount = IsRegionalIndicator(cp) ? 1 : 0;
  bool emojiPresentation = false;
  // Must start at 0 and be passed through the whole loop: it remembers more than the last pair, so
  // that a third regional indicator starts a new cluster instead of joining the first flag.
  int32_t state = 0;
  int32_t prev = cp;
  utf8proc_ssize_t pos = len;
  while (pos < n) {
    // Stops at an escape; Walk decides whether the cluster goes on behind it.
    if (p[pos] == static_cast<unsigned char>(kEsc)) break;
    int32_t next = 0;
    utf8proc_ssize_t l = utf8proc_iterate(p + pos, n - pos, &next);
    if (l <= 0) break;
    if (utf8proc_grapheme_break_stateful(prev, next, &state)) break;
    if (next == 0xFE0F) emojiPresentation = true;
    if (IsRegionalIndicator(next)) ++riCount;
    // The maximum, not the sum: a letter of width 1 with an accent of width 0 stays at 1.
    width = std::max(width, CharWidth(next));
    prev = next;
    pos += l;
  }
  // A keycap (digit, U+FE0F, U+20E3) would otherwise measure 1 from its digit. A lone regional
  // indicator keeps its own width.
  if (emojiPresentation || riCount >= 2) width = 2;
  return {static_cast<size_t>(pos), width};
}

}  // namespace detail

int RuneWidth(char32_t cp) { return CharWidth(static_cast<int32_t>(cp)); }

// Adds up clusters without regard to lines: "ab\ncd" gives 4 here but 2 from Width.
int StringWidth(std::string_view s) {
  int w = 0;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Printable ASCII followed by ASCII is a cell by itself.
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f && (i + 1 == n || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      ++w;
      ++i;
      continue;
    }
    auto [len, cw] = detail::NextGrapheme(s.substr(i));
    w += cw;
    i += len;
  }
  return w;
}

size_t EscapeLength(std::string_view s, size_t i) {
  size_t n = s.size();
  // A lone ESC as the last byte has length 1.
  if (i + 1 >= n) return n - i;
  char c = s[i + 1];
  if (c == '[') {
    // CSI layout: parameter bytes, then intermediate bytes, then one final byte.
    size_t j = i + 2;
    while (j < n && s[j] >= 0x30 && s[j] <= 0x3f) ++j;
    while (j < n && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
    if (j >= n) return n - i;
    if (s[j] >= 0x40 && s[j] <= 0x7e) return j + 1 - i;
    // The byte that breaks the sequence is left out and remains text: in "\x1b[1\n" the length is
    // 3 and the line feed survives.
    return j - i;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
    for (size_t j = i + 2; j < n; ++j) {
      if (s[j] == '\n') return j - i;  // strings never span lines: broken, ends here
      // BEL ends an OSC only; the other string types need ESC \.
      if (c == ']' && s[j] == '\a') return j + 1 - i;
      if (s[j] == kEsc && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
    }
    return n - i;
  }
  if (c >= 0x20 && c < 0x7f) return 2;
  return 1;  // ESC before a control or a non-ASCII byte stands alone
}

// Expects a piece measured by EscapeLength and checks how it ends, not the bytes in between.
bool EscapeComplete(std::string_view seq) {
  if (seq.size() < 2 || seq[0] != kEsc) return false;
  char c = seq[1];
  // The size check matters because '[' itself lies in the range of final bytes, so a bare "\x1b["
  // would pass without it.
  if (c == '[') return seq.size() >= 3 && seq.back() >= 0x40 && seq.back() <= 0x7e;
  if (c == ']') return seq.back() == '\a' || (seq.size() >= 4 && seq.ends_with("\x1b\\"));
  if (c == 'P' || c == 'X' || c == '^' || c == '_') return seq.size() >= 4 && seq.ends_with("\x1b\\");
  return seq.size() == 2;
}

std::string_view DropUnterminatedEscape(std::string_view s) {
  size_t i = s.rfind(kEsc);
  if (i == std::string_view::npos) return s;
  // Find the start of the last sequence: walk from the last ESC that begins one.
  size_t pos = 0;
  // The walk starts at the front because an ESC may lie inside a string sequence. In
  // "\x1b]0;a\x1bb" the last ESC looks like a whole two-byte sequence, yet the OSC that holds it
  // is unfinished and the cut belongs at its start.
  while (pos < s.size()) {
    size_t e = s.find(kEsc, pos);
    if (e == std::string_view::npos) return s;
    size_t n = EscapeLength(s, e);
    // Only a sequence that touches the end of the text can be cut off; broken ones further in are
    // left as they are.
    if (e + n >= s.size()) return EscapeComplete(s.substr(e)) ? s : s.substr(0, e);
    pos = e + n;
  }
  return s;
}

// Digits, ';' and ':' are the only parameter bytes accepted, so private forms such as "\x1b[?1m"
// are refused. "\x1b[m" passes, with empty parameters.
bool IsSGR(std::string_view seq) {
  return seq.size() >= 3 && seq[0] == kEsc && seq[1] == '[' && seq.back() == 'm' &&
         std::all_of(seq.begin() + 2, seq.end() - 1, [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

std::string Strip(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t e = s.find(kEsc, i);
    if (e == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, e - i));
    i = e + EscapeLength(s, e);
  }
  return out;
}

// The last line has no line feed to close it, so it is compared after the walk.
int Width(std::string_view s) {
  int best = 0, cur = 0;
  detail::Walk(
      s, [](std::string_view) {},
      [&](std::string_view g, int w) {
        if (w == 0 && g == "\n") {
          best = std::max(best, cur);
          cur = 0;
        }
        cur += w;
      });
  return std::max(best, cur);
}

// Counting raw bytes agrees with Walk because EscapeLength never takes a line feed into a
// sequence.
int Height(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1; }

// Returns as many pieces as Height counts, so "a\n" gives "a" and "". A CR before the line feed
// stays in its piece, and styling is not carried over.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string Truncate(std::string_view s, int width, std::string_view tail) {
  // Text that fits is returned byte for byte, without folding its escapes.
  if (Width(s) <= width) return std::string(s);
  // Room left for the text itself: a width of 5 with a one-cell tail leaves 4. A negative width
  // ends at the check below, before it is cast for the reserve.
  int limit = width - StringWidth(tail);
  if (limit < 0) return "";
  detail::StateOut o;
  o.Out.reserve(std::min(s.size(), static_cast<size_t>(width) * 4 + 64) + tail.size());
  int cur = 0;
  bool cut = false;
  detail::Walk(
      s,
      [&](std::string_view esc) {
        // Escapes behind the cut still update the wanted state, so that Finish ends in the state
        // the whole text would leave.
        if (cut)
          o.Track(esc);
        else
          o.Escape(esc);
      },
      [&](std::string_view g, int w) {
        if (cut) return;
        // With a limit of 4 and 3 cells written, a two-cell cluster would reach 5: it is dropped,
        // the tail goes in, and the result is one cell short of the width.
        if (cur + w <= limit) {
          o.Text(g);
          cur += w;
        } else {
          if (!tail.empty()) o.Text(tail);
          cut = true;
        }
      });
  if (!cut && !tail.empty()) o.Text(tail);
  return o.Finish();
}

std::string Cut(std::string_view s, int left, int right) {
  if (right <= left) return {};
  detail::StateOut o;
  // Bounding by the text size matters for TruncateLeft, whose right edge is INT_MAX.
  o.Out.reserve(std::min<size_t>(s.size(), static_cast<size_t>(right - left) * 4 + 64));
  int col = 0;
  bool started = false;  // a cell at or after `left` has been met
  detail::Walk(
      s,
      [&](std::string_view esc) {
        // Outside the kept range, style and link changes are remembered while other escapes are
        // dropped.
        if (started && col < right)
          o.Escape(esc);
        else
          o.Track(esc);
      },
      [&](std::string_view g, int w) {
        int end = col + w;
        if (w == 0) {
          // Zero-width clusters are kept up to and including col == right, so one that follows the
          // last kept cell is not lost.
          if (col > left && col <= right && started) o.Text(g);
        } else if (col >= left && end <= right) {
          started = true;
          o.Text(g);
        } else if (end > left && col < right) {
          started = true;
          // Blanks cover the visible part of a split cluster. With left 2 and right 5, a wide
          // character on columns 1 and 2 has end 3 and gives min(3, 5) - max(1, 2) = 1 blank.
          o.Blanks(std::min(end, right) - std::max(col, left));
        }
        // Counts columns of the source, kept or not.
        col = end;
      });
  return o.Finish();
}

// When the text has no more than n cells the result is empty, styling included, since Finish adds
// nothing to empty output.
std::string TruncateLeft(std::string_view s, int n) { return Cut(s, n, INT_MAX); }

bool IsHyperlink(std::string_view seq) { return seq.starts_with("\x1b]8;") && EscapeComplete(seq); }

std::string_view HyperlinkURI(std::string_view seq) {
  if (!IsHyperlink(seq)) return {};
  std::string_view body = seq.substr(4);
  // The terminator is one byte for BEL and two for ESC \.
  body.remove_suffix(body.ends_with('\a') ? 1 : 2);
  size_t semi = body.find(';');
  // The first semicolon ends the link parameters; later ones belong to the URI. The result points
  // into seq.
  return semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
}

void SGRState::Apply(std::string_view seq) {
  static const SGRState kDefault;
  ApplyOver(seq, kDefault);
}

void SGRState::ApplyOver(std::string_view seq, const SGRState& base) {
  // Strips ESC, '[' and 'm'. On fewer than three bytes the length would wrap around, so callers
  // check IsSGR first.
  std::string_view params = seq.substr(2, seq.size() - 3);
  // The parameters, in place for the usual few (no allocation per sequence).
  const size_t count = static_cast<size_t>(std::count(params.begin(), params.end(), ';')) + 1;
  std::array<std::string_view, 24> few;
  std::vector<std::string_view> many;
  if (count > few.size()) many.resize(count);
  // A view of whichever buffer is in use. Empty parameters still give a count of 1, whose empty
  // string reads as 0, so "\x1b[m" resets like "\x1b[0m".
  const std::span<std::string_view> p(count > few.size() ? many.data() : few.data(), count);
  size_t start = 0;
  for (size_t k = 0;; ++k) {
    size_t semi = params.find(';', start);
    p[k] = params.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // Reads the leading digits, so "4:3" gives 4 and "" gives 0. Stopping above 1000 prevents
  // overflow on long digit runs; such values match no case and are ignored.
  auto num = [](std::string_view v) {
    int n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      if (n > 1000) break;
    }
    return n;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    std::string_view v = p[i];
    int n = num(v);
    // Extended colours: 38;5;n, 38;2;r;g;b, or the ':' forms in one parameter.
    if (n == 38 || n == 48 || n == 58) {
      std::string colour(v);
      if (v.find(':') == std::string_view::npos && i + 1 < p.size()) {
        int mode = num(p[i + 1]);
        // How many parameters belong to the colour after the first: mode 5 takes itself and an
        // index, mode 2 itself and three components, an unknown mode just itself.
        size_t extra = mode == 5 ? 2 : mode == 2 ? 4 : 1;
        for (size_t k = 1; k <= extra && i + k < p.size(); ++k) {
          colour += ';';
          colour += p[i + k];
        }
        // Skips what the colour used: in "38;5;1" the 5 and the 1 must not be read as blink and
        // bold. If parameters are missing, i passes the end and the loop stops.
        i += extra;
      }
      (n == 38 ? fg_ : n == 48 ? bg_ : ul_) = std::move(colour);
      continue;
    }
    switch (n) {
      // Later parameters still apply on top, so "0;1" leaves the base plus bold.
      case 0: *this = base; break;
      case 1: bold_ = true; break;
      case 2: faint_ = true; break;
      case 3: italic_ = true; break;
      // The whole parameter is kept so that a styled form such as "4:3" can be written out again;
      // "4:0" is the off form.
      case 4: underline_ = std::string(v); if (v == "4:0") underline_ = base.underline_; break;
      case 5: case 6: blink_ = true; break;
      case 7: reverse_ = true; break;
      case 8: conceal_ = true; break;
      case 9: strike_ = true; break;
      case 21: underline_ = "21"; break;
      // One code ends both bold and faint, so both return to the base.
      case 22: bold_ = base.bold_, faint_ = base.faint_; break;
      case 23: italic_ = base.italic_; break;
      case 24: underline_ = base.underline_; break;
      case 25: blink_ = base.blink_; break;
      case 27: reverse_ = base.reverse_; break;
      case 28: conceal_ = base.conceal_; break;
      case 29: strike_ = base.strike_; break;
      case 39: fg_ = base.fg_; break;
      case 49: bg_ = base.bg_; break;
      case 53: overline_ = true; break;
      case 55: overline_ = base.overline_; break;
      case 59: ul_ = base.ul_; break;
      default:
        if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) fg_ = std::string(v);
        else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) bg_ = std::string(v);
        break;
    }
  }
}

// A new field has to be added here, in ApplyOver, in Sequences and in both halves of Transition,
// or it is silently lost; the defaulted operator== picks it up by itself.
bool SGRState::Empty() const {
  return !bold_ && !faint_ && !italic_ && !blink_ && !reverse_ && !conceal_ && !strike_ && !overline_ &&
         underline_.empty() && fg_.empty() && bg_.empty() && ul_.empty();
}

std::string SGRState::Sequences() const {
  if (Empty()) return "";
  std::string out = "\x1b[";
  auto add = [&](std::string_view v) {
    // A length above 2 means something already follows the "\x1b[", so a separator is needed. Bold
    // with colour "31" gives "\x1b[1;31m".
    if (out.size() > 2) out += ';';
    out += v;
  };
  if (bold_) add("1");
  if (faint_) add("2");
  if (italic_) add("3");
  if (!underline_.empty()) add(underline_);
  if (blink_) add("5");
  if (reverse_) add("7");
  if (conceal_) add("8");
  if (strike_) add("9");
  if (overline_) add("53");
  if (!fg_.empty()) add(fg_);
  if (!bg_.empty()) add(bg_);
  if (!ul_.empty()) add(ul_);
  out += 'm';
  return out;
}

// Compares the two states and either adds what is new or resets and rebuilds. From "31" to bold
// and "31" it writes "\x1b[1m"; the other way round "\x1b[0;31m".
std::string SGRState::Transition(const SGRState& from, const SGRState& to) {
  if (from == to) return "";
  if (to.Empty()) return "\x1b[0m";
  // Anything turned off or cleared needs a reset; otherwise only what changed.
  bool off = (from.bold_ && !to.bold_) || (from.faint_ && !to.faint_) || (from.italic_ && !to.italic_) ||
             (from.blink_ && !to.blink_) || (from.reverse_ && !to.reverse_) || (from.conceal_ && !to.conceal_) ||
             (from.strike_ && !to.strike_) || (from.overline_ && !to.overline_) ||
             (!from.underline_.empty() && to.underline_.empty()) || (!from.fg_.empty() && to.fg_.empty()) ||
             (!from.bg_.empty() && to.bg_.empty()) || (!from.ul_.empty() && to.ul_.empty());
  if (off || from.Empty()) {
    std::string s = to.Sequences();
    // Replaces the opening "\x1b[" by "\x1b[0;", merging the reset and the new state into one
    // sequence.
    return from.Empty() ? s : "\x1b[0;" + s.substr(2);
  }
  // Holds just the differences. A changed colour or underline needs no reset, because the new
  // parameter overrides the old one.
  SGRState added;
  added.bold_ = to.bold_ && !from.bold_;
  added.faint_ = to.faint_ && !from.faint_;
  added.italic_ = to.italic_ && !from.italic_;
  added.blink_ = to.blink_ && !from.blink_;
  added.reverse_ = to.reverse_ && !from.reverse_;
  added.conceal_ = to.conceal_ && !from.conceal_;
  added.strike_ = to.strike_ && !from.strike_;
  added.overline_ = to.overline_ && !from.overline_;
  if (to.underline_ != from.underline_) added.underline_ = to.underline_;
  if (to.fg_ != from.fg_) added.fg_ = to.fg_;
  if (to.bg_ != from.bg_) added.bg_ = to.bg_;
  if (to.ul_ != from.ul_) added.ul_ = to.ul_;
  return added.Sequences();
}

// Replays the SGR sequences and returns their net effect as one: bold followed by "0;31" yields
// "\x1b[31m".
std::string ActiveSGR(std::string_view text) {
  SGRState st;
  detail::Walk(
      text,
      [&](std::string_view esc) {
        if (IsSGR(esc)) st.Apply(esc);
      },
      [](std::string_view, int) {});
  return st.Sequences();
}

namespace {

// Line builder shared by the wrappers: it tracks the SGR state of what was
// emitted so every break can close and reopen the styling.
struct WrapOut {
  std::string Out;
  SGRState State;

  void Escape(std::string_view esc) {
    Out.append(esc);
    if (IsSGR(esc)) State.Apply(esc);
  }
  // The reset comes before the line feed so that the styling ends with its line. State is not
  // cleared, which lets the same styling open the next line: bold gives "\x1b[0m\n\x1b[1m".
  void Break() {
    if (!State.Empty()) Out += "\x1b[0m";
    Out += '\n';
    if (!State.Empty()) Out += State.Sequences();
  }
};

// A piece of text waiting to be placed: escape sequences and graphemes.
struct Pending {
  std::string Text;
  // Kept so that Flush can apply the escapes when the text is written. Applied on arrival, they
  // would make a break placed before the word reopen a style that starts inside it.
  std::vector<std::pair<size_t, size_t>> Escapes;  // offsets of escapes in text
  int Width = 0;
  void Clear() {
    Text.clear();
    Escapes.clear();
    Width = 0;
  }
  // Writes the stretches between escapes as they are and sends each escape through
  // WrapOut::Escape, which updates State in text order.
  void Flush(WrapOut& o) {
    size_t last = 0;
    for (auto [off, len] : Escapes) {
      o.Out.append(Text, last, off - last);
      o.Escape(std::string_view(Text).substr(off, len));
      last = off + len;
    }
    o.Out.append(Text, last, std::string::npos);
    Clear();
  }
};

}  // namespace

std::string Wrap(std::string_view s, int width) {
  if (width <= 0) return std::string(s);
  WrapOut o;
  o.Out.reserve(s.size() + s.size() / 8);
  // word collects clusters and escapes since the last blank, spaces the blanks in front of it;
  // neither counts in lineW until written.
  Pending word, spaces;
  int lineW = 0;

  auto placeWord = [&] {
    // A word made of escapes alone has no width but must still be placed, or its styling would be
    // lost.
    if (word.Width == 0 && word.Text.empty()) return;
    // At width 10, 6 cells written plus 1 blank plus a word of 4 make 11, so the blank is dropped
    // and the word starts a new line.
    if (lineW > 0 && lineW + spaces.Width + word.Width > width) {
      spaces.Clear();
      o.Break();
      lineW = 0;
    }
    // Leading blanks that leave no room for the word on a fresh line are dropped: "  abcd" at
    // width 5 becomes "abcd".
    if (lineW == 0 && lineW + spaces.Width + word.Width > width) spaces.Clear();
    // Has to come before the flushes, which set both widths to 0.
    lineW += spaces.Width + word.Width;
    spaces.Flush(o);
    word.Flush(o);
  };

  detail::Walk(
      s,
      [&](std::string_view esc) {
        // The offset is taken before the append, while the text size is still the start of the
        // escape.
        word.Escapes.emplace_back(word.Text.size(), esc.size());
        word.Text.append(esc);
      },
      [&](std::string_view g, int w) {
        if (w > width) {
          g = kTooWideStandIn;
          w = 1;
        }
        if (g == "\n") {
          placeWord();
          // Blanks at the end of a line are kept if they fit and dropped otherwise.
          if (lineW + spaces.Width <= width) spaces.Flush(o);
          spaces.Clear();
          o.Break();
          lineW = 0;
          return;
        }
        if (g == " ") {
          placeWord();
          spaces.Text += ' ';
          spaces.Width += 1;
          return;
        }
        // Wrapping "ab cdefgh" at width 4: "cdef" is pending when "g" arrives, and 4 + 1 > 4. As
        // "ab" is already on the line, a break goes first, then "cdef" and another break, giving
        // "ab\ncdef\ngh".
        if (word.Width > 0 && word.Width + w > width) {
          // The word alone is wider than a line: break it here.
          if (lineW > 0) {
            spaces.Clear();
            o.Break();
            lineW = 0;
          }
          spaces.Clear();
          word.Flush(o);
          o.Break();
          lineW = 0;
        }
        word.Text.append(g);
        word.Width += w;
      });
  placeWord();
  if (lineW + spaces.Width <= width) spaces.Flush(o);
  return std::move(o.Out);
}

// Writes straight through without holding words back, so blanks are kept wherever a break falls.
std::string HardWrap(std::string_view s, int width) {
  if (width <= 0) return std::string(s);
  WrapOut o;
  o.Out.reserve(s.size() + s.size() / 8);
  int lineW = 0;
  detail::Walk(
      s, [&](std::string_view esc) { o.Escape(esc); },
      [&](std::string_view g, int w) {
        if (w > width) {
          g = kTooWideStandIn;
          w = 1;
        }
        if (g == "\n") {
          o.Break();
          lineW = 0;
          return;
        }
        // The break waits for a cluster that does not fit, so a line of exactly width cells gets
        // no empty line after it and zero-width clusters stay on it. At width 3 a wide character
        // met at column 2 moves down, leaving a two-cell line.
        if (lineW + w > width && lineW > 0) {
          o.Break();
          lineW = 0;
        }
        o.Out.append(g);
        lineW += w;
      });
  return std::move(o.Out);
}

}  // namespace tui
