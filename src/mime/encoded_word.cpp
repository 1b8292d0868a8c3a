#include "mime/encoded_word.h"

#include "base/base64.h"
#include "base/utf8.h"
#include "mime/codec.h"

namespace lp::mime {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

bool DecodeEncodedWord(std::string_view w, std::string& out) {
  if (w.size() < 8 || !w.starts_with("=?") || !w.ends_with("?=")) return false;
  std::string_view inner = w.substr(2, w.size() - 4);
  size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = inner.find('?', q1 + 1);
  if (q2 == std::string_view::npos || q2 != q1 + 2) return false;
  std::string_view charset = inner.substr(0, q1);
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  char enc = inner[q1 + 1];
  std::string_view text = inner.substr(q2 + 1);
  std::string bytes;
  if (enc == 'B' || enc == 'b') {
    auto dec = Base64Decode(text);
    if (!dec) return false;
    bytes = std::move(*dec);
  } else if (enc == 'Q' || enc == 'q') {
    bytes = QuotedPrintableDecode(text, true);
  } else {
    return false;
  }
  // An unknown charset is no guess: the word stays as written.
  auto text_utf8 = ConvertCharset(charset, bytes);
  if (!text_utf8) return false;
  out = std::move(*text_utf8);
  return true;
}

std::string DecodeHeaderText(std::string_view s) {
  std::string out;
  size_t pending_space = std::string::npos;  // start of the white space after a decoded word
  size_t i = 0;
  bool after_word = false;
  while (i < s.size()) {
    if (s.compare(i, 2, "=?") == 0) {
      // charset "?" encoding "?" text "?=", with no white space inside.
      size_t q1 = s.find('?', i + 2);
      size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
      size_t end = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
      std::string decoded;
      if (end != std::string_view::npos) {
        std::string_view word = s.substr(i, end + 2 - i);
        if (word.find_first_of(" \t\r\n") == std::string_view::npos && DecodeEncodedWord(word, decoded)) {
          // White space between two encoded words is dropped.
          if (after_word && pending_space != std::string::npos) out.resize(pending_space);
          out += decoded;
          i = end + 2;
          after_word = true;
          pending_space = out.size();
          continue;
        }
      }
    }
    char c = s[i++];
    bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    out += c;
    if (!space) {
      after_word = false;
      pending_space = std::string::npos;
    }
  }
  return out;
}

std::vector<std::string> EncodeWords(std::string_view s, bool b_encoding) {
  std::vector<std::string> words;
  const std::string open = b_encoding ? "=?utf-8?b?" : "=?utf-8?q?";
  if (b_encoding) {
    constexpr size_t kMaxBytes = 45;  // 60 base64 characters
    std::string chunk;
    size_t i = 0;
    while (i < s.size()) {
      auto [cp, n] = DecodeRune(s.substr(i));
      (void)cp;
      if (n == 0) n = 1;
      if (chunk.size() + n > kMaxBytes && !chunk.empty()) {
        words.push_back(open + Base64Encode(chunk) + "?=");
        chunk.clear();
      }
      chunk.append(s.substr(i, n));
      i += n;
    }
    words.push_back(open + Base64Encode(chunk) + "?=");
    return words;
  }
  constexpr size_t kMaxContent = 63;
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
    if (cur_len + enc > kMaxContent) {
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
