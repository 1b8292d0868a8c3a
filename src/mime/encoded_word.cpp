#include "mime/encoded_word.h"

#include <algorithm>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "mime/codec.h"
#include "mime/hex_digits.h"

namespace lp::mime {

namespace {

// One encoded word's charset (lower case, without a language) and its
// bytes with the transfer encoding undone; false when the text is not an
// encoded word or its Base64 is invalid.
bool WordBytes(std::string_view w, std::string& charset, std::string& bytes) {
  if (w.size() < 8 || !w.starts_with("=?") || !w.ends_with("?=")) return false;
  std::string_view inner = w.substr(2, w.size() - 4);
  size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = inner.find('?', q1 + 1);
  if (q2 == std::string_view::npos || q2 != q1 + 2) return false;
  std::string_view cs = inner.substr(0, q1);
  if (size_t star = cs.find('*'); star != std::string_view::npos) cs = cs.substr(0, star);
  char enc = inner[q1 + 1];
  std::string_view text = inner.substr(q2 + 1);
  if (enc == 'B' || enc == 'b') {
    auto dec = Base64Decode(text);
    if (!dec) return false;
    bytes = std::move(*dec);
  } else if (enc == 'Q' || enc == 'q') {
    bytes = QuotedPrintableDecode(text, true);
  } else {
    return false;
  }
  charset = ToLowerASCII(TrimSpace(cs));
  return true;
}

}  // namespace

bool DecodeEncodedWord(std::string_view w, std::string& out) {
  std::string charset, bytes;
  if (!WordBytes(w, charset, bytes)) return false;
  // An unknown charset is no guess: the word stays as written.
  auto text_utf8 = ConvertCharset(charset, bytes);
  if (!text_utf8) return false;
  out = std::move(*text_utf8);
  return true;
}

std::string DecodeHeaderText(std::string_view s) {
  std::string out;
  // Adjacent words of one charset are joined before the charset is read,
  // so a character that a writer split over two words comes out whole.
  std::string run_charset, run_bytes;
  bool in_run = false;
  std::string raw;  // the text since the last word, as written
  auto flush_run = [&] {
    if (!in_run) return;
    out += ConvertCharset(run_charset, run_bytes).value_or(std::string());
    in_run = false;
    run_bytes.clear();
  };
  // Text outside words that is not UTF-8 is mostly a raw 8-bit header of
  // a Windows-1252 writer.
  auto flush_raw = [&] {
    out += UTF8OrWindows1252(raw);
    raw.clear();
  };
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "=?") == 0) {
      // charset "?" encoding "?" text "?=", with no white space inside.
      size_t q1 = s.find('?', i + 2);
      size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
      size_t end = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
      std::string charset, bytes;
      if (end != std::string_view::npos) {
        std::string_view word = s.substr(i, end + 2 - i);
        if (word.find_first_of(" \t\r\n") == std::string_view::npos && WordBytes(word, charset, bytes) &&
            ConvertCharset(charset, "")) {
          // White space between two encoded words is dropped.
          bool between = in_run && raw.find_first_not_of(" \t\r\n") == std::string::npos;
          if (between) {
            raw.clear();
            if (charset != run_charset) flush_run();
          } else {
            flush_run();
            flush_raw();
          }
          if (!in_run) run_charset = std::move(charset);
          in_run = true;
          run_bytes += bytes;
          i = end + 2;
          continue;
        }
      }
    }
    raw += s[i++];
  }
  flush_run();
  flush_raw();
  return out;
}

std::vector<std::string> EncodeWords(std::string_view s, bool b_encoding, size_t firstMax) {
  std::vector<std::string> words;
  const std::string open = b_encoding ? "=?utf-8?b?" : "=?utf-8?q?";
  // The text a word of at most `max` characters holds: max less "=?utf-8?q?"
  // and "?=", with room for one character at least (4 octets of UTF-8).
  auto room = [&](size_t max) {
    const size_t frame = open.size() + 2;
    const size_t least = b_encoding ? 8 : 12;
    return max > frame + least ? max - frame : least;
  };
  auto limit = [&] { return room(words.empty() ? std::min(firstMax, kMaxEncodedWord) : kMaxEncodedWord); };
  if (b_encoding) {
    // Base64 text of n octets takes 4 characters for each 3 begun.
    auto maxBytes = [&] { return limit() / 4 * 3; };
    std::string chunk;
    size_t i = 0;
    while (i < s.size()) {
      auto [cp, n] = DecodeRune(s.substr(i));
      (void)cp;
      if (n == 0) n = 1;
      if (chunk.size() + n > maxBytes() && !chunk.empty()) {
        words.push_back(open + Base64Encode(chunk) + "?=");
        chunk.clear();
      }
      chunk.append(s.substr(i, n));
      i += n;
    }
    words.push_back(open + Base64Encode(chunk) + "?=");
    return words;
  }
  std::string cur;
  size_t cur_len = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    bool literal = b >= ' ' && b <= '~' && b != '=' && b != '?' && b != '_';
    if (!literal) {
      n = DecodeRune(s.substr(i)).second;
      if (n == 0) n = 1;
    }
    size_t enc = literal ? 1 : 3 * n;
    if (cur_len + enc > limit() && cur_len > 0) {
      words.push_back(open + cur + "?=");
      cur.clear();
      cur_len = 0;
    }
    for (size_t k = 0; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c == ' ') {
        cur += '_';
      } else if (c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_') {
        cur += static_cast<char>(c);
      } else {
        cur += '=';
        cur += kUpperHex[c >> 4];
        cur += kUpperHex[c & 15];
      }
    }
    cur_len += enc;
    i += n;
  }
  words.push_back(open + cur + "?=");
  return words;
}

}  // namespace lp::mime
