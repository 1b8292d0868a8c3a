/*
 * Keeps one background under separately styled pieces by writing a style's opening sequence again
 * after the resets inside a text. Continuous takes that sequence from the style and hands it to
 * reopenAfterResets, which asks opensBackground whether what follows a reset brings a background
 * of its own. Two helpers that cut UTF-8 text at code point borders stand apart from this.
 */
#include "larkkit/background.h"

#include <vector>

#include "larkkit/internal/text.h"
#include "base/utf8.h"

namespace larkkit {

namespace internal {

std::vector<std::string> splitCodePoints(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    auto [cp, n] = lp::DecodeRune(s);
    (void)cp;
    out.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte and cuts there: "a€" is 61
// E2 82 AC, so the walk stops at E2 and "a" remains.
std::string dropLastCodePoint(std::string_view s) {
  if (s.empty()) return "";
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return std::string(s.substr(0, i));
}

std::string styleAttributes(const tui::Style& style) {
  // Prefix() holds only colours and attributes; padding, borders and sizes
  // never show in it.
  return style.Prefix();
}

bool opensBackground(std::string_view text) {
  if (text.size() < 2 || text[0] != '\x1b' || text[1] != '[') return false;
  size_t m = text.find('m', 2);
  if (m == std::string_view::npos) return false;
  std::string_view params = text.substr(2, m - 2);
  // One background parameter anywhere in the list is enough, so "1;44" counts through its 44. 49,
  // the default background, counts as well.
  while (true) {
    size_t semi = params.find(';');
    std::string_view p = params.substr(0, semi);
    if (p == "48" || p == "49") return true;
    if (p.size() == 2 && p[0] == '4' && p[1] <= '7') return true;
    if (p.size() == 3 && p[0] == '1' && p[1] == '0' && p[2] <= '7') return true;
    if (semi == std::string_view::npos) return false;
    params.remove_prefix(semi + 1);
  }
}

std::string reopenAfterResets(std::string_view text, std::string_view prefix) {
  // Plain resets only: ESC [ m and ESC [ 0 m.
  std::vector<size_t> ends;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '\x1b' || text[i + 1] != '[') continue;
    if (text[i + 2] == 'm') {
      // The offset just past the reset: in "a", ESC, "[", "m", "b" the reset starts at 1 and ends
      // at 4, where the prefix goes in.
      ends.push_back(i + 3);
    } else if (text[i + 2] == '0' && i + 3 < text.size() && text[i + 3] == 'm') {
      ends.push_back(i + 4);
    }
  }
  if (ends.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + prefix.size() * ends.size());
  size_t from = 0;
  for (size_t end : ends) {
    out.append(text.substr(from, end - from));
    from = end;
    // A reset at the very end stays bare, or the style would run on into whatever is printed next.
    if (end < text.size() && !opensBackground(text.substr(end))) out.append(prefix);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace internal

std::string Continuous(std::string_view text, const tui::Style& style) {
  if (text.empty() || text.find("\x1b[") == std::string_view::npos) return std::string(text);
  std::string prefix = internal::styleAttributes(style);
  if (prefix.empty()) return std::string(text);
  return internal::reopenAfterResets(text, prefix);
}

std::string ContinuousBackground(std::string_view text, std::string_view bg) {
  if (bg.empty()) return std::string(text);
  return Continuous(text, tui::Style().Background(bg));
}

std::string StyleOver(std::string_view text, const tui::Style& style) {
  // Rendering itself opens the style again after every reset inside the
  // text, which is what Continuous would insert.
  return style.Render(text);
}

}  // namespace larkkit
