/*
 * Cleans, splits, wraps and measures mail text held as UTF-8, counting terminal cells rather than
 * bytes where width matters. normalizeInlineSpacing runs stripEmailInvisibles before it collapses
 * white space, and wrapWords and splitSentences build on that collapsed form, so a single blank is
 * the only separator they look for. The functions from stripEscapesInto to wrapKeeps work on lines
 * that may already hold escape sequences, and use plain byte scans to avoid exact measuring or
 * rebuilding where they can. No state is kept between calls.
 */
#include "richmail/text.h"

#include <algorithm>

#include <utf8proc.h>

#include "base/utf8.h"
#include "base/utf8_trim.h"
#include "richmail/text_scan.h"
#include "tui/style/text.h"

namespace lp::richmail {

namespace {
// The carriage return falls under the first test and is dropped, so CRLF becomes a bare line feed.
// The zero-width joiner lies in the last range; stripEmailInvisibles makes the exception for it.
bool invisible(char32_t cp) {
  if (cp < 0x20) return cp != '\t' && cp != '\n';
  if (cp >= 0x80 && cp <= 0x9F) return true;  // C1 controls (8-bit CSI among them)
  switch (cp) {
    case 0x7F: case 0xAD: case 0x34F: case 0x61C: case 0x180E: case 0x2060: case 0xFEFF:
      return true;
    default:
      return cp >= 0x200B && cp <= 0x200F;
  }
}
}  // namespace

namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

// Skin tones and the variation selector belong to another boundary class, which is why joinsEmoji
// tests for them by number.
bool pictographic(char32_t cp) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
         UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// The last code point of a UTF-8 text (0 for none).
char32_t lastRune(std::string_view s) {
  // Steps back over continuation bytes (10xxxxxx), so that i - 1 is the lead byte of the last
  // character. If i reaches 0 there is no lead byte to decode.
  size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return 0;
  return DecodeRune(s.substr(i - 1)).first;
}

// A joiner inside an emoji sequence (👨‍👩‍👧 is one family): after an
// emoji, its variation selector or skin tone, and before an emoji.
bool joinsEmoji(std::string_view before, std::string_view after) {
  char32_t prev = lastRune(before);
  if (!(pictographic(prev) || prev == 0xFE0F || (prev >= 0x1F3FB && prev <= 0x1F3FF))) return false;
  // At the end of the text DecodeRune gives length 0, so a trailing joiner joins nothing and is
  // dropped.
  auto [next, n] = DecodeRune(after);
  return n > 0 && pictographic(next);
}

}  // namespace

std::string stripEmailInvisibles(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // Printable ASCII, tabs and line feeds are copied in runs.
    size_t run = 0;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c >= 0x7f || (c < 0x20 && c != '\t' && c != '\n')) break;
      ++run;
    }
    out.append(s.substr(0, run));
    s.remove_prefix(run);
    if (s.empty()) break;
    auto [cp, len] = DecodeRune(s);
    if (len == 0) break;
    // joinsEmoji gets the cleaned output as the text before, so an invisible character already
    // dropped between an emoji and the joiner does not break the sequence. The text after is still
    // raw.
    if (!invisible(cp) || (cp == kZeroWidthJoiner && joinsEmoji(out, s.substr(len)))) AppendRune(out, cp);
    s.remove_prefix(len);
  }
  return out;
}

std::string stripRendererMarkers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // Runs of ASCII are copied as they are.
    size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    out.append(s.substr(0, ascii));
    s.remove_prefix(ascii);
    if (s.empty()) break;
    auto [cp, len] = DecodeRune(s);
    if (len == 0) break;
    if (cp != kImageMarkOpen && cp != kImageMarkClose && cp != kGroupSentinel && cp != kImagePlaceholder) {
      // Length 1 tells a broken byte, which becomes U+FFFD, from a real U+FFFD in the text, which
      // takes three bytes and is copied as it is.
      if (cp == kInvalidRune && len == 1) AppendRune(out, cp);
      else out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
  return out;
}

std::string normalizeInlineSpacing(std::string_view s) {
  std::string clean = stripEmailInvisibles(s);
  std::string out;
  out.reserve(clean.size());
  // A blank is only remembered here and written before the next visible character, so none can
  // lead or trail: " a \t b " gives "a b".
  bool space = false;
  std::string_view v = clean;
  while (!v.empty()) {
    const auto c = static_cast<unsigned char>(v[0]);
    // Visible ASCII skips decoding. Bytes 0x09 to 0x0d and the blank fall through to the
    // IsSpaceRune test below.
    if (c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0d)) {
      if (space && !out.empty()) out += ' ';
      space = false;
      out += static_cast<char>(c);
      v.remove_prefix(1);
      continue;
    }
    auto [cp, len] = DecodeRune(v);
    if (len == 0) break;
    if (IsSpaceRune(cp)) {
      space = true;
    } else {
      if (space && !out.empty()) out += ' ';
      space = false;
      out.append(v.substr(0, len));
    }
    v.remove_prefix(len);
  }
  return out;
}

int cellWidth(std::string_view s) { return tui::StringWidth(s); }

// Cuts between grapheme clusters, so a letter keeps its accents: "abcdefgh" at width 3 gives
// "abc", "def", "gh". A width of 1 or less returns the word whole.
std::vector<std::string> splitLongWord(std::string_view word, int width) {
  if (width <= 1 || cellWidth(word) <= width) return {std::string(word)};
  std::vector<std::string> pieces;
  std::string cur;
  int w = 0;
  tui::ForEachGrapheme(word, [&](std::string_view g, int gw) {
    // The test for an empty piece keeps a cluster wider than the width from producing an empty
    // piece ahead of it.
    if (!cur.empty() && w + gw > width) {
      pieces.push_back(std::move(cur));
      cur.clear();
      w = 0;
    }
    cur.append(g);
    w += gw;
  });
  if (!cur.empty()) pieces.push_back(std::move(cur));
  return pieces;
}

std::string wrapWords(std::string_view text, int width) {
  std::string collapsed = normalizeInlineSpacing(text);
  if (collapsed.empty() || width <= 1) return collapsed;
  std::vector<std::string> lines;
  std::vector<int> widths;
  size_t i = 0;
  bool first = true;
  while (i < collapsed.size()) {
    size_t j = collapsed.find(' ', i);
    if (j == std::string::npos) j = collapsed.size();
    std::string_view word = std::string_view(collapsed).substr(i, j - i);
    i = j + 1;
    auto pieces = splitLongWord(word, width);
    int ww = cellWidth(word);
    // A word that had to be split starts on a fresh line, but its last piece stays open for the
    // next word. At width 5, "ab cdefghi j" gives "ab", "cdefg", "hi j". The check of first comes
    // before widths.back(), which needs a line to exist.
    if (!first && pieces.size() == 1 && widths.back() + 1 + ww <= width) {
      lines.back() += ' ';
      lines.back() += word;
      widths.back() += 1 + ww;
    } else {
      for (auto& p : pieces) {
        widths.push_back(cellWidth(p));
        lines.push_back(std::move(p));
      }
    }
    first = false;
  }
  return joinLines(lines);
}

std::vector<std::string> hardWrapLine(std::string_view line, int width) {
  if (width < 1) width = 1;
  std::vector<std::string> out;
  std::string cur;
  int w = 0;
  tui::ForEachGrapheme(line, [&](std::string_view g, int gw) {
    if (gw > width) {
      g = tui::kTooWideStandIn;
      gw = 1;
    }
    if (!cur.empty() && w + gw > width) {
      out.push_back(std::move(cur));
      cur.clear();
      w = 0;
    }
    cur.append(g);
    w += gw;
  });
  // Pushed even when empty: an empty line comes back as one empty line, not as no lines.
  out.push_back(std::move(cur));
  return out;
}

// A sentence ends at '.', '!' or '?', plus closing quotes or brackets, but only before a blank or
// the end of the text. "3.5" therefore stays whole, and "Wait... what" is cut after the third dot.
// The test is purely textual, so an abbreviation such as "e.g." followed by a blank ends a
// sentence too.
std::vector<std::string> splitSentences(std::string_view text) {
  std::string s = normalizeInlineSpacing(text);
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '.' || c == '!' || c == '?') {
      size_t j = i + 1;
      while (j < s.size() && (s[j] == '"' || s[j] == '\'' || s[j] == ')' || s[j] == ']')) ++j;
      if (j == s.size() || s[j] == ' ') {
        std::string sent = TrimSpace(std::string_view(s).substr(start, j - start));
        if (!sent.empty()) out.push_back(std::move(sent));
        while (j < s.size() && s[j] == ' ') ++j;
        start = j;
        i = j;
        continue;
      }
    }
    ++i;
  }
  std::string rest = TrimSpace(std::string_view(s).substr(std::min(start, s.size())));
  if (!rest.empty()) out.push_back(std::move(rest));
  if (out.empty()) out.push_back(s);
  return out;
}

NumberedItem splitNumberedListItem(std::string_view line) {
  std::string t = TrimSpace(line);
  size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  // Requires digits, a dot and a blank: "12. Milk" gives "12" and "Milk", while "1.5 kg" and a
  // bare "3." return the default item with OK false.
  if (i == 0 || i + 1 >= t.size() || t[i] != '.' || t[i + 1] != ' ') return {};
  std::string rest = TrimSpace(std::string_view(t).substr(i + 2));
  if (rest.empty()) return {};
  return {t.substr(0, i), rest, true};
}

// Returns at least one line, and a final line feed adds an empty one: "a\n" gives "a" and "".
// joinLines with its default separator restores the text exactly.
std::vector<std::string> splitLinesOwned(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  // The empty case is split off because size() - 1 would wrap around for an unsigned zero.
  size_t size = lines.empty() ? 0 : sep.size() * (lines.size() - 1);
  for (const auto& l : lines) size += l.size();
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

// lowerNeedle must already be lower case, as only the characters of s are folded; a capital in it
// can never match.
bool containsFoldASCII(std::string_view s, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  if (s.size() < lowerNeedle.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
  // The candidates are found by a byte search for one character of the
  // needle: its first one that is not a letter, else its first letter in
  // either case (one search each).
  size_t k = 0;
  while (k < lowerNeedle.size() && isLetter(lowerNeedle[k])) ++k;
  // A needle made up of letters alone is anchored at its first character.
  if (k == lowerNeedle.size()) k = 0;
  auto matchesAt = [&](size_t at) {
    for (size_t j = 0; j < lowerNeedle.size(); ++j)
      if (fold(s[at + j]) != lowerNeedle[j]) return false;
    return true;
  };
  const size_t last = s.size() - lowerNeedle.size();
  auto search = [&](char anchor) {
    // p is where the anchor stands and p - k where the needle would begin. Starting at k keeps p -
    // k from going below zero, and the limit last keeps matchesAt inside s. For "x-ray", k is 1.
    for (size_t p = s.find(anchor, k); p != std::string_view::npos && p - k <= last; p = s.find(anchor, p + 1))
      if (matchesAt(p - k)) return true;
    return false;
  };
  const char a = lowerNeedle[k];
  if (search(a)) return true;
  return isLetter(a) && search(static_cast<char>(a - 'a' + 'A'));
}

// The result views either s or out, so it lasts only as long as that buffer is left unchanged. s
// must not be a view of out, which is cleared before s is copied.
std::string_view stripEscapesInto(std::string_view s, std::string& out) {
  size_t e = s.find('\x1b');
  if (e == std::string_view::npos) return s;
  out.clear();
  size_t i = 0;
  while (e != std::string_view::npos) {
    out.append(s.substr(i, e - i));
    i = e + tui::EscapeLength(s, e);
    e = i < s.size() ? s.find('\x1b', i) : std::string_view::npos;
  }
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

size_t cellBound(std::string_view line) {
  size_t cells = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      i += tui::EscapeLength(line, i);
      continue;
    }
    // Continuation bytes count as well, so "é" adds 2 although it takes one cell. The result is an
    // upper bound, not a width.
    cells += line[i] == '\t' ? static_cast<size_t>(tui::kTabWidth) : 1;
    ++i;
  }
  return cells;
}

bool widerThan(std::string_view line, int width) {
  // The exact measurement runs only when the upper bound exceeds the width.
  return cellBound(line) > static_cast<size_t>(width) && tui::Width(line) > width;
}

std::string hardWrapWideLines(std::string text, int width) {
  struct span {
    size_t begin, end;
  };
  std::vector<span> wide;
  size_t start = 0;
  forEachLine(text, [&](std::string_view line) {
    if (widerThan(line, width)) wide.push_back({start, start + line.size()});
    // Adds 1 for the line feed that forEachLine leaves out, keeping start an offset into text.
    start += line.size() + 1;
  });
  if (wide.empty()) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  for (auto [b, e] : wide) {
    // Copies everything since the previous wide line, line feeds included, so lines that fit pass
    // through byte for byte.
    out.append(text, pos, b - pos);
    out += tui::HardWrap(std::string_view(text).substr(b, e - b), width);
    pos = e;
  }
  out.append(text, pos);
  return out;
}

// A false answer only means that the wrap has to be run. Tabs, line feeds and non-ASCII text give
// false without being measured.
bool wrapKeeps(std::string_view text, int width) {
  size_t cells = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\x1b') {
      size_t n = tui::EscapeLength(text, i);
      if (!tui::EscapeComplete(text.substr(i, n))) return false;
      i += n;
      continue;
    }
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or unsigned
    // (above 0x7e).
    if (c < 0x20 || c > 0x7e) return false;
    ++cells;
    ++i;
  }
  return cells <= static_cast<size_t>(std::max(width, 1));
}

// Empty text counts as blank. The no-break space is tested by itself, so it is blank here whatever
// IsSpaceRune says of it.
bool isBlank(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = DecodeRune(s);
    if (len == 0) break;
    if (!IsSpaceRune(cp) && cp != 0xA0) return false;
    s.remove_prefix(len);
  }
  return true;
}

}  // namespace lp::richmail
