/*
 * Everything here rests on DecodeRune, which callers run in a loop, moving on by the length it
 * returns. That length is at least 1 for non-empty input, so the loops always advance. An invalid
 * byte is told from a real U+FFFD in the text by length: 1 for the first, 3 for the second. The
 * case functions take the ASCII versions when the input allows it and otherwise map one code point
 * at a time.
 */
#include "base/utf8.h"
#include "base/utf8_trim.h"

#include <utf8proc.h>

namespace lp {

// The lead byte gives the length, the first bits and the smallest value that length may encode;
// each further byte adds six bits. E2 82 AC starts at 2, becomes 0x82 and then 0x20AC, the euro
// sign. On failure only one byte is consumed, so decoding can pick up again at the next byte.
std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  if (s.empty()) return {kInvalidRune, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalidRune, 1};
  }
  if (s.size() < len) return {kInvalidRune, 1};
  for (size_t i = 1; i < len; i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kInvalidRune, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as C0 80 for zero, along with surrogates and values past the end
  // of Unicode.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalidRune, 1};
  return {cp, len};
}

void AppendRune(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kInvalidRune;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string EncodeRune(char32_t cp) {
  std::string s;
  AppendRune(s, cp);
  return s;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    auto [cp, len] = DecodeRune(s.substr(i));
    // The length matters: without it, text holding a properly encoded U+FFFD would count as
    // invalid.
    if (cp == kInvalidRune && len == 1) return false;
    i += len;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are copied whole: most text is mostly ASCII.
    size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ascii++;
    if (ascii > i) {
      out.append(s.data() + i, ascii - i);
      i = ascii;
      continue;
    }
    auto [cp, len] = DecodeRune(s.substr(i));
    if (cp == kInvalidRune && len == 1) {
      // One replacement is written per invalid byte, so a euro sign cut to E2 82 gives two. Each
      // grows from one byte to three, so the output can outgrow the reserved size.
      AppendRune(out, kInvalidRune);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    i += DecodeRune(s.substr(i)).second;
    n++;
  }
  return n;
}

// Of the separators only the ASCII space passes; a no-break space does not. Format characters,
// such as the zero-width joiner, are refused as well.
bool IsPrintableRune(char32_t cp) {
  if (cp == ' ') return true;
  if (cp < 0x20 || cp == 0x7f) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  switch (cat) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    case UTF8PROC_CATEGORY_CF:
      return false;
    default:
      return true;
  }
}

// Carriage return is among the characters dropped, so CRLF becomes LF but a lone CR vanishes and
// joins the lines around it; call LFLineEnds first where such line ends matter.
std::string SanitizeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = DecodeRune(s.substr(i));
    if (cp == kInvalidRune && len == 1) {
      AppendRune(out, kInvalidRune);
    } else if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7f || (cp >= 0x80 && cp < 0xA0)) {
      // control character: dropped
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string_view TruncateBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // s[cut] is the first byte left out. While it is a continuation byte the cut lies inside a code
  // point and moves back: "a€" cut at 3 bytes steps back to 1 and gives "a".
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
  return s.substr(0, cut);
}

bool IsSpaceRune(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpaceView(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = DecodeRune(s.substr(start));
    if (!IsSpaceRune(cp) || (cp == kInvalidRune && len == 1)) break;
    start += len;
  }
  size_t end = s.size();
  // Steps back over continuation bytes to a possible lead byte, then decodes forward. The code
  // point must fill the whole tail; a stray continuation byte after a space fails that test and
  // ends the trimming.
  while (end > start) {
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) b--;
    auto [cp, len] = DecodeRune(s.substr(b, end - b));
    if (len != end - b || !IsSpaceRune(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

namespace {

bool IsASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Maps each code point of s; an invalid byte is kept as it is.
template <typename F>
std::string MapRunes(std::string_view s, F map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    // Only a byte that failed to decode is copied raw; a real U+FFFD goes through map like any
    // other code point.
    if (cp == kInvalidRune && n == 1 && !s.starts_with("\xEF\xBF\xBD")) {
      out += s[0];
    } else {
      AppendRune(out, map(cp));
    }
    s.remove_prefix(n ? n : 1);
  }
  return out;
}

char32_t FoldRune(char32_t cp) {
  // The dotted capital I and the dotless small i fold only in Turkic
  // languages; elsewhere each is a letter of its own.
  if (cp == 0x130 || cp == 0x131) return cp;
  // The lower case of the upper case: brings together the letters that
  // differ only in case, also where one upper case has two lower forms
  // (σ and ς, s and ſ) or two upper forms share a lower one (K and the
  // Kelvin sign).
  return char32_t(utf8proc_tolower(utf8proc_toupper(utf8proc_int32_t(cp))));
}

}  // namespace

std::string ToLowerUnicode(std::string_view s) {
  if (IsASCII(s)) return ToLowerASCII(s);
  return MapRunes(s, [](char32_t cp) { return char32_t(utf8proc_tolower(utf8proc_int32_t(cp))); });
}

std::string ToUpperUnicode(std::string_view s) {
  if (IsASCII(s)) return ToUpperASCII(s);
  return MapRunes(s, [](char32_t cp) { return char32_t(utf8proc_toupper(utf8proc_int32_t(cp))); });
}

// Both paths must agree on ASCII letters, because EqualFold may compare an ASCII text with one
// that is not. The mapping is one code point to one, so "ß" never equals "ss".
std::string FoldCase(std::string_view s) {
  if (IsASCII(s)) return ToLowerASCII(s);
  return MapRunes(s, FoldRune);
}

bool EqualFold(std::string_view a, std::string_view b) {
  // The shortcut needs both sides to be ASCII: the Kelvin sign takes three bytes and equals "k",
  // but EqualFoldASCII would refuse the pair for their sizes.
  if (IsASCII(a) && IsASCII(b)) return EqualFoldASCII(a, b);
  return FoldCase(a) == FoldCase(b);
}

}  // namespace lp
