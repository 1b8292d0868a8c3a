/*
 * Converts bytes to Base64 text and back by moving six-bit digits through a 32-bit integer.
 * Encoding turns three bytes into four characters, then handles the remainder, and breaks the text
 * into lines last; the appending form feeds the encoder slice by slice. Both decoders share one
 * loop: the strict one first rejects bad lengths and white space, then hands over to the lenient
 * one. No state is kept between calls.
 */
#include "base/base64.h"

#include <cstdint>

namespace lp {

namespace {

// Knows the standard alphabet only: "-" and "_" give -1, so the decoders refuse them.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data, const Base64Options& opts) {
  const char* alphabet = opts.URL ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                  : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto at = [&](size_t k) { return uint32_t(uint8_t(data[k])); };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and one "=": "M" becomes
  // "TQ==".
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (opts.Pad) out.append(3 - rest, '=');
  }
  if (opts.LineLength == 0) return out;
  std::string lines;
  lines.reserve(out.size() + out.size() / opts.LineLength * 2 + 2);
  for (size_t k = 0; k < out.size(); k += opts.LineLength) {
    lines.append(out, k, opts.LineLength);
    lines += "\r\n";
  }
  return lines;
}

void Base64Append(std::string& out, std::string_view data) {
  // data must not view out itself, because growing out may move its buffer.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  // Slices of whole three-byte groups encode to pieces of the same text.
  constexpr size_t kSlice = 3 * 16384;
  for (size_t at = 0; at < data.size(); at += kSlice) out += Base64Encode(data.substr(at, kSlice));
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  size_t n = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return std::nullopt;  // data after padding
    int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    // Old bits may run off the top: bits is 0, 2, 4 or 6 here, so at most 12 bits of acc still
    // matter.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    ++n;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // A single character left over carries six bits, too few for a byte.
  if (n % 4 == 1 || pad > 2) return std::nullopt;
  return out;
}

Result<std::string> Base64DecodeStrict(std::string_view text) {
  // Whole groups with at most two "=" at the very end are exactly the lenient form's valid
  // inputs that have a length divisible by four and no white space.
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length");
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return Fail("illegal base64 data");
  auto out = Base64Decode(text);
  if (!out) return Fail("illegal base64 data");
  return std::move(*out);
}

}  // namespace lp
