/*
 * Defines the Spanish Language object and its phonetic key, under which words that sound alike
 * meet. phonetic lower-cases and folds the whole word first, then walks it with two letters of
 * look-ahead, so its rules see plain letters: "cé" is treated like "ce".
 */
#include "es_data.h"
#include "larklex/internal/text.h"
#include "larklex/lang/es/es.h"

namespace larklex::es {

namespace {

constexpr std::string_view kSpanishRows[] = {"qwertyuiop", "asdfghjklñ", "zxcvbnm"};

// The accent-folding table of the phonetic key.
std::u32string_view fold(char32_t c) {
  switch (c) {
    case U'á': return U"a";
    case U'é': return U"e";
    case U'í': return U"i";
    case U'ó': return U"o";
    case U'ú':
    case U'ü': return U"u";
    // Two letters keep "caña" (key "kanya") apart from "cana" ("kana").
    case U'ñ': return U"ny";
    // An empty result tells phonetic to keep the letter as it is.
    default: return {};
  }
}

}  // namespace

constinit const Language Spanish{
    .Code = "es",
    .Alphabet = "abcdefghijklmnopqrstuvwxyzáéíóúüñ",
    .Keyboard = kSpanishRows,
    .Phonetic = phonetic,
    .Words = {larklex_es_words, data::kEsWordsSize},
    .Tiers = {larklex_es_tiers, data::kEsTiersSize},
};

std::string phonetic(std::string_view word) {
  std::u32string w;
  for (char32_t c : text::Runes(text::Lower(word))) {
    const auto f = fold(c);
    if (f.empty()) {
      w.push_back(c);
    } else {
      w.append(f);
    }
  }
  std::string key;
  auto last = [&]() -> char { return key.empty() ? 0 : key.back(); };
  auto add = [&](char c) {
    if (last() != c) key.push_back(c);
  };
  const std::size_t n = w.size();
  auto at = [&](std::size_t j) -> char32_t { return j < n ? w[j] : 0; };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = w[i];
    const char32_t next = at(i + 1);
    const char32_t next2 = at(i + 2);
    if (c == 'h') continue;
    // Tested before the other c rules, which would read "ch" as k and then drop the h.
    if (c == 'c' && next == 'h') {
      add('C'), ++i;
    } else if ((c == 'c' && (next == 'e' || next == 'i')) || c == 's' || c == 'z') {
      add('s');
    } else if (c == 'c' || c == 'k' || c == 'q') {
      add('k');
      // The u after q is silent: "queso" becomes "keso".
      if (c == 'q' && next == 'u') ++i;
    } else if ((c == 'g' && (next == 'e' || next == 'i')) || c == 'j') {
      add('x');
    } else if (c == 'g' && next == 'u' && (next2 == 'e' || next2 == 'i')) {
      add('g'), ++i;
    } else if (c == 'b' || c == 'v' || c == 'w') {
      add('b');
    } else if (c == 'l' && next == 'l') {
      add('y'), ++i;
    } else if (c == 'y') {
      add('y');
    } else if (c == 'x') {
      add('k');
      key.push_back('s');
    } else if (c == 'r') {
      // Bypasses add, so "perro" keeps both r's and stays apart from "pero".
      key.push_back('r');
    } else if (text::IsLetter(c)) {
      std::string piece;
      text::Append(piece, c);
      // Repeats are dropped here too, even across a silent h: "alcohol" becomes "alkol".
      if (!key.ends_with(piece)) key += piece;
    }
  }
  return key;
}

}  // namespace larklex::es
