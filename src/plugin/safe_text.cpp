/*
 * Cleans text one decoded code point at a time. SafeLine must clean before it collapses: a dropped
 * escape between two blanks leaves them side by side, and only a later collapse makes them one.
 */
#include "plugin/safe_text.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace lp::plugin {

namespace {

bool hiddenRune(char32_t cp) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF;
}

}  // namespace

std::string SafeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    // A length of 0 still advances one byte, so the loop ends on any input.
    s.remove_prefix(n ? n : 1);
    switch (cp) {
      case 0x0B: case 0x0C: case 0x85: case 0x2028: case 0x2029:
        out += '\n';
        continue;
      case kInvalidRune:  // an invalid byte or U+FFFD itself
        out += '?';
        continue;
      case '\n':
        out += '\n';
        continue;
      case '\t':
        out += ' ';
        continue;
      default:
        break;
    }
    // Line feed and tab are Cc too; the switch handles them first, or they would vanish here.
    if (hiddenRune(cp)) continue;
    AppendRune(out, cp);
  }
  return out;
}

std::string CollapseWhiteSpace(std::string_view s) {
  std::string out;
  bool blank = false;
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    const std::string_view piece = s.substr(0, n ? n : 1);
    s.remove_prefix(piece.size());
    if (IsSpaceRune(cp)) {
      blank = true;
      continue;
    }
    // Written only ahead of a following character, so a trailing run adds nothing.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += piece;
  }
  return out;
}

std::string SafeLine(std::string_view s) { return CollapseWhiteSpace(SafeText(s)); }

}  // namespace lp::plugin
