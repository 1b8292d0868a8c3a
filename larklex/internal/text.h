// UTF-8 and Unicode helpers of the spell checker: code points, letter
// classes and case, with every invalid byte read as one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larklex::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i] and advances i past it. An invalid or
// truncated sequence yields U+FFFD and advances one byte.
char32_t Decode(std::string_view s, std::size_t& i);

void Append(std::string& out, char32_t c);

// The code points of s.
std::u32string Runes(std::string_view s);
std::string Encode(std::u32string_view r);

bool IsLetter(char32_t c);
bool IsDigit(char32_t c);  // a decimal digit (Nd)
bool IsUpper(char32_t c);  // Lu
bool IsLower(char32_t c);  // Ll
char32_t ToLower(char32_t c);
char32_t ToUpper(char32_t c);

// Lower case of every code point (invalid bytes become U+FFFD).
std::string Lower(std::string_view s);

// s with U+2018 and U+2019 replaced by the ASCII apostrophe.
std::string Normalize(std::string_view s);

// Murmur3's finaliser: spreads every input bit over the whole hash.
inline std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// A fast 64-bit hash of bytes, used by the word tables.
inline std::uint64_t Hash(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xff51afd7ed558ccdull);
  while (n >= 8) {
    std::uint64_t v;
    __builtin_memcpy(&v, p, 8);
    h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t v = 0;
    __builtin_memcpy(&v, p, n);
    h = (h ^ v) * 0x94d049bb133111ebull;
    h ^= h >> 29;
  }
  return Mix(h);
}

}  // namespace larklex::text
