/*
 * Turns the bytes of mail text into UTF-8 and lowercases it. The functions share no state and
 * report no errors: input that cannot be decoded is kept or replaced, so a caller gets a string in
 * every case. Transfer decoding comes before charset conversion, since the charset describes the
 * decoded bytes.
 */
#include "db/codec.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace lp::db {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string QuotedPrintableDecode(std::string_view text, bool underscore_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_' && underscore_space) {
      out += ' ';
    } else if (c == '=') {
      // Soft line break: "=" followed by optional white space and a line end.
      size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      // The end of the text counts as a line end, so a trailing "=" vanishes. CR, LF and CRLF are
      // each skipped as one break; i stops one short because the loop adds one.
      if (j == text.size() || text[j] == '\r' || text[j] == '\n') {
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        i = j - 1;
        continue;
      }
      // "=41" gives 4 * 16 + 1 = 65, the letter A. In "=4G" the "=" is kept and the rest follows
      // as plain text.
      if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::string Latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // unsigned char matters: a signed 0xE9 would become a negative number instead of code point 233.
  for (unsigned char c : bytes) AppendRune(out, char32_t(c));
  return out;
}

std::string CharsetToUTF8(std::string_view charset, std::string_view bytes) {
  std::string cs = ToLowerASCII(TrimSpace(charset));
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "latin-1" || cs == "iso8859-1" ||
      cs == "windows-1252" || cs == "cp1252") {
    return Latin1ToUTF8(bytes);
  }
  return ToValidUTF8(bytes);
}

}  // namespace lp::db

#include <utf8proc.h>

namespace lp::db {

std::string ToLowerUnicode(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return ToLowerASCII(s);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    // An undecodable byte is copied unchanged, while a genuine U+FFFD in the text, three bytes
    // long, takes the other branch.
    if (cp == kInvalidRune && n == 1 && !s.starts_with("\xEF\xBF\xBD")) {
      out += s[0];
    } else {
      AppendRune(out, char32_t(utf8proc_tolower(utf8proc_int32_t(cp))));
    }
    s.remove_prefix(n ? n : 1);
  }
  return out;
}

}  // namespace lp::db
