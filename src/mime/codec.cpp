/*
 * Converts mail content between its transfer form, its declared charset and UTF-8. Undoing
 * quoted-printable gives raw bytes, which one of the charset functions then reads as a separate
 * step. Latin-1 and Windows-1252 have byte-by-byte mappings here, and ConvertCharset hands less
 * common charsets to iconv. It reports an unknown name to its caller, whereas CharsetToUTF8 falls
 * back to reading the bytes as UTF-8. QuotedPrintableEncode builds its output line by line in a
 * buffer that its lambdas share.
 */
#include "mime/codec.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/hex_digits.h"

namespace lp::mime {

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
      // An "=" at the very end of the text counts as a soft break as well and is dropped.
      if (j == text.size() || text[j] == '\r' || text[j] == '\n') {
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        // The loop's own increment then lands on j, the first character of the next line.
        i = j - 1;
        continue;
      }
      if (i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
        // "=41" gives 4 * 16 + 1 = 65, the letter "A".
        out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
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
  // The unsigned loop variable keeps 0xE9 as U+00E9; a signed char would turn negative before the
  // cast.
  for (unsigned char c : bytes) AppendRune(out, char32_t(c));
  return out;
}

namespace {

// Windows-1252's letters and signs in 0x80..0x9F; 0 where it has none (the
// byte stays the C1 code point, which callers drop as a control).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t Windows1252Rune(unsigned char b) {
  // 0x80 becomes U+20AC, while 0x81 has a 0 in the table and stays U+0081.
  if (b >= 0x80 && b < 0xA0 && kWindows1252High[b - 0x80] != 0) return kWindows1252High[b - 0x80];
  return b;
}

}  // namespace

std::string Windows1252ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) AppendRune(out, Windows1252Rune(c));
  return out;
}

std::string UTF8OrWindows1252(std::string_view bytes) {
  if (ValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (size_t i = 0; i < bytes.size();) {
    auto [cp, n] = DecodeRune(bytes.substr(i));
    // The length tells a broken byte from a U+FFFD that the text itself contains, which takes
    // three bytes in UTF-8 and is copied below.
    if (cp == kInvalidRune && n <= 1) {
      AppendRune(out, Windows1252Rune(static_cast<unsigned char>(bytes[i])));
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

// The result is nullopt on account of the charset name alone, not of the bytes. DecodeHeaderText
// relies on this when it tests a charset with empty text before it joins words.
std::optional<std::string> ConvertCharset(std::string_view charset, std::string_view bytes) {
  std::string cs = ToLowerASCII(TrimSpace(charset));
  if (cs.empty()) return std::nullopt;
  if (cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") return ToValidUTF8(bytes);
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "latin-1" || cs == "iso8859-1") return Latin1ToUTF8(bytes);
  if (cs == "ks_c_5601-1987") cs = "cp949";  // a common mail alias iconv does not know
  iconv_t cd = ::iconv_open("UTF-8", cs.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // iconv takes a pointer to non-const input, hence the copy.
  std::string in(bytes);
  char* ip = in.data();
  size_t ileft = in.size();
  char buf[1024];
  while (ileft > 0) {
    char* op = buf;
    size_t oleft = sizeof buf;
    size_t r = ::iconv(cd, &ip, &ileft, &op, &oleft);
    out.append(buf, size_t(op - buf));
    // E2BIG just means that buf is full: its content is already appended, and the next round goes
    // on with the rest of the input.
    if (r == size_t(-1) && errno != E2BIG) {
      // An invalid or truncated sequence: one replacement, then go on.
      AppendRune(out, kInvalidRune);
      ++ip;
      --ileft;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // A call without input makes iconv write what a stateful charset still holds back, so it must
  // come before the close.
  char* op = buf;
  size_t oleft = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &op, &oleft);
  out.append(buf, size_t(op - buf));
  ::iconv_close(cd);
  return ToValidUTF8(out);
}

std::string CharsetToUTF8(std::string_view charset, std::string_view bytes) {
  std::string cs = ToLowerASCII(TrimSpace(charset));
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "latin-1" || cs == "iso8859-1") return Latin1ToUTF8(bytes);
  if (cs == "windows-1252" || cs == "cp1252") return Windows1252ToUTF8(bytes);
  // An empty charset name ends up here too, and its bytes are read as UTF-8.
  return ConvertCharset(cs, bytes).value_or(ToValidUTF8(bytes));
}

std::string QuotedPrintableEncode(std::string_view s) {
  constexpr size_t kMax = 76;
  std::string out;
  std::string line;
  bool cr = false;
  auto flush = [&] {
    out += line;
    line.clear();
  };
  auto insertCRLF = [&] {
    line += "\r\n";
    flush();
  };
  // White space before this "=" needs no escape, since it is no longer last on its line; checkLast
  // is therefore left to real line ends and the end of the text.
  auto softBreak = [&] {
    line += '=';
    insertCRLF();
  };
  auto encode = [&](unsigned char b) {
    // One column is kept for the "=" of a soft break, so a line holds at most 75 characters before
    // it. An escape still fits at 72; at 73 just 2 are left and the line is broken first.
    if (kMax - 1 - line.size() < 3) softBreak();
    line += '=';
    line += kUpperHex[b >> 4];
    line += kUpperHex[b & 15];
  };
  auto checkLast = [&] {
    if (line.empty()) return;
    unsigned char b = static_cast<unsigned char>(line.back());
    if (b == ' ' || b == '\t') {
      // On a full line of 75 ending in a space, removing it leaves 74, too many for an escape, so
      // "=20" starts a new line after a soft break.
      line.pop_back();
      encode(b);
    }
  };
  auto isPlain = [](unsigned char b) { return (b >= '!' && b <= '~' && b != '=') || b == ' ' || b == '\t'; };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (isPlain(b)) {
      // A run of plain bytes goes in whole, up to the end of the line.
      if (line.size() == kMax - 1) softBreak();
      // At least 1 after the break above, so the byte at i fits and the loop advances.
      size_t room = kMax - 1 - line.size();
      size_t end = i + 1;
      while (end < s.size() && end - i < room && isPlain(static_cast<unsigned char>(s[end]))) ++end;
      line.append(s.data() + i, end - i);
      i = end - 1;
      cr = false;
      continue;
    }
    if (b == '\n' || b == '\r') {
      // The CR has already written the line end, so the LF of a CRLF pair is skipped; "\n\n" still
      // gives two line ends.
      if (cr && b == '\n') {
        cr = false;
        continue;
      }
      cr = (b == '\r');
      checkLast();
      insertCRLF();
      continue;
    }
    encode(b);
    cr = false;
  }
  // White space at the end of the text is escaped as well, and no line end is added.
  checkLast();
  flush();
  return out;
}

}  // namespace lp::mime
