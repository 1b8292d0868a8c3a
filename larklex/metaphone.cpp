/*
 * Turns a word into a short key of consonant sounds, so that words spelled differently but
 * sounding alike share one key. The word is first cut down to its letters a to z, then its opening
 * cluster is settled, then one pass from left to right appends codes. Each step looks at the
 * letter before and up to two after. Vowels count only at the very start.
 */
#include "larklex/internal/text.h"
#include "larklex/larklex.h"

namespace larklex {

namespace {

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

bool oneOf(char c, std::string_view set) { return c != 0 && set.find(c) != std::string_view::npos; }

}  // namespace

std::string metaphone(std::string_view word) {
  std::string s;
  for (char c : text::Lower(word)) {
    // Bytes of accented letters fall outside this range and are dropped, not folded, so "café" is
    // keyed as "caf".
    if (c >= 'a' && c <= 'z') s.push_back(c);
  }
  std::string key;
  if (s.empty()) return key;
  const std::size_t n = s.size();
  auto at = [&](std::size_t j) -> char { return j < n ? s[j] : 0; };
  std::size_t i = 0;
  const std::string_view sv(s);
  if (sv.starts_with("ae") || sv.starts_with("gn") || sv.starts_with("kn") || sv.starts_with("pn") ||
      sv.starts_with("wr")) {
    // The silent first letter is skipped, so "knight" and "night" both give "nt".
    i = 1;
  } else if (s[0] == 'x') {
    key = "s", i = 1;
  } else if (sv.starts_with("wh")) {
    key = "w", i = 2;
  }
  for (; i < n; ++i) {
    const char c = s[i];
    const char prev = i > 0 ? s[i - 1] : 0;
    // A double letter sounds once. A double c is let through because its halves can differ:
    // "accent" gives "aksnt".
    if (c == prev && c != 'c') continue;
    const char next = at(i + 1);
    const char next2 = at(i + 2);
    switch (c) {
      case 'a':
      case 'e':
      case 'i':
      case 'o':
      case 'u':
        if (i == 0) key += c;
        break;
      case 'b':
        if (!(i + 1 == n && prev == 'm')) key += 'b';
        break;
      case 'c':
        if (next == 'i' && next2 == 'a') {
          key += 'x';
        } else if (next == 'h') {
          key += 'x', ++i;
        } else if (oneOf(next, "iey")) {
          // After s the soft c is already sounded, so "science" gives "sns".
          if (prev != 's') key += 's';
        } else {
          key += 'k';
        }
        break;
      case 'd':
        if (next == 'g' && oneOf(next2, "eiy")) {
          key += 'j', ++i;
        } else {
          key += 't';
        }
        break;
      case 'g':
        if (next == 'h' && !isVowel(next2)) break;
        if (next == 'n' && i + 2 == n) break;
        // Keeps g silent in "signed" as it is in "sign".
        if (sv.substr(i + 1) == "ned") break;
        key += (oneOf(next, "iey") && prev != 'g') ? 'j' : 'k';
        break;
      case 'h':
        if (isVowel(next) && !oneOf(prev, "cgpst")) key += 'h';
        break;
      case 'k':
        // In "ck" the c has already given the k.
        if (prev != 'c') key += 'k';
        break;
      case 'p':
        if (next == 'h') {
          key += 'f', ++i;
        } else {
          key += 'p';
        }
        break;
      case 'q':
        key += 'k';
        break;
      case 's':
        if (next == 'h') {
          key += 'x', ++i;
        } else if (next == 'i' && (next2 == 'o' || next2 == 'a')) {
          key += 'x';
        } else {
          key += 's';
        }
        break;
      case 't':
        if (next == 'i' && (next2 == 'o' || next2 == 'a')) {
          key += 'x';
        } else if (next == 'h') {
          // The digit 0 is the code for "th", and the h is consumed with it.
          key += '0', ++i;
        } else if (!(next == 'c' && next2 == 'h')) {
          key += 't';
        }
        break;
      case 'v':
        key += 'f';
        break;
      case 'w':
      case 'y':
        if (isVowel(next)) key += c;
        break;
      case 'x':
        key += "ks";
        break;
      case 'z':
        key += 's';
        break;
      default:  // f j l m n r
        key += c;
    }
  }
  return key;
}

}  // namespace larklex
