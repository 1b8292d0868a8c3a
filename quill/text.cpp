/*
 * Converts between UTF-8 and code points, cleans incoming text, and classifies characters for word
 * tests and cell widths. Cleaning scans the bytes first and decodes the whole string only if
 * something must change. Mark stripping likewise hands back its input when it finds no marks. The
 * clipboard adapter at the end forwards to host callbacks, either of which may be unset.
 */
#include <utf8proc.h>

#include "base/utf8.h"
#include "quill/internal/text.h"
#include "quill/quill.h"
#include "tui/style/text.h"

namespace quill {

std::u32string toRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    auto [cp, n] = lp::DecodeRune(s.substr(i));
    out.push_back(cp);
    // Moves on by at least one byte, so a decode length of zero cannot stall the loop.
    i += n ? n : 1;
  }
  return out;
}

std::string toUTF8(std::u32string_view r) {
  std::string out;
  out.reserve(r.size());
  for (char32_t c : r) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      lp::AppendRune(out, c);
    }
  }
  return out;
}

// Covers invisible characters above ASCII that could reorder or hide text. The joiners U+200C and
// U+200D are not listed, so joined emoji survive.
bool isDroppedControl(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return true;  // C1 controls
  switch (c) {
    case 0x061C:                          // Arabic letter mark
    case 0x200E: case 0x200F:             // left-to-right / right-to-left marks
    case 0x2028: case 0x2029:             // line and paragraph separators
    case 0xFEFF:                          // byte-order mark, zero-width no-break space
    case 0xFFF9: case 0xFFFA: case 0xFFFB:  // interlinear annotation
    case 0xE0001:                         // language tag
      return true;
    default:
      break;
  }
  if (c >= 0x202A && c <= 0x202E) return true;  // embeddings and overrides
  if (c >= 0x2060 && c <= 0x2064) return true;  // word joiner, invisible operators
  if (c >= 0x2066 && c <= 0x206F) return true;  // isolates, deprecated format controls
  return false;
}

namespace {
// Also true for tab, newline and carriage return, so callers must handle those first.
bool dropped(char32_t c) { return c < 0x20 || c == 0x7F || isDroppedControl(c); }
}  // namespace

std::string sanitizeInput(std::string_view s) {
  // Fast path: nothing to clean.
  bool clean = true;
  for (size_t i = 0; i < s.size() && clean;) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      clean = b == '\n' || (b >= 0x20 && b != 0x7F);
      ++i;
      continue;
    }
    auto [cp, n] = lp::DecodeRune(s.substr(i));
    // The length tells a malformed byte from a properly encoded kInvalidRune, which is longer than
    // one byte and may stay.
    if ((cp == lp::kInvalidRune && n <= 1) || isDroppedControl(cp)) clean = false;
    i += n ? n : 1;
  }
  if (clean) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::u32string r = toRunes(s);
  for (size_t i = 0; i < r.size(); ++i) {
    char32_t c = r[i];
    // CRLF and a lone CR both become one newline, and a tab four spaces: "a\r\nb\tc" turns into
    // "a\nb    c".
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < r.size() && r[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out.push_back('\n');
    } else if (c == '\t') {
      out += "    ";
    } else if (!dropped(c)) {
      lp::AppendRune(out, c);
    }
  }
  return out;
}

// Counts nonspacing and enclosing marks; spacing marks (Mc) are left out.
bool isCombiningMark(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME;
}

// Nothing is decomposed: "e" followed by U+0301 becomes "e", but a precomposed "é" stays.
// Combining marks start at U+0300, so lower code points skip the category lookup.
std::string stripCombiningMarks(std::string_view s) {
  std::u32string r = toRunes(s);
  bool any = false;
  for (char32_t c : r) any = any || (c >= 0x300 && isCombiningMark(c));
  if (!any) return std::string(s);
  std::u32string out;
  for (char32_t c : r) {
    if (c < 0x300 || !isCombiningMark(c)) out.push_back(c);
  }
  return toUTF8(out);
}

// Letters and decimal digits count; marks, letter-like numbers such as "Ⅷ" and the underscore do
// not.
bool detail::isWordRuneSlow(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  switch (cat) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

int detail::runeCellWidthSlow(char32_t c) {
  int w = tui::RuneWidth(c);
  // Zero-width and unprintable characters still get one cell.
  return w < 1 ? 1 : w;
}

lp::Result<std::string> FuncClipboard::Read() {
  // A missing reader is an error the caller sees, whereas a missing writer makes Write succeed
  // without doing anything.
  if (!read_) return std::unexpected(lp::Error("clipboard: reading is not available"));
  return read_();
}

lp::Result<void> FuncClipboard::Write(const std::string& text) {
  if (!write_) return {};
  return write_(text);
}

}  // namespace quill
