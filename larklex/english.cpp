/*
 * Gathers the English alphabet, keyboard rows, phonetic function and packed word lists into one
 * Language object, initialised at compile time.
 */
#include "en_data.h"
#include "larklex/larklex.h"

namespace larklex {

namespace {

constexpr std::string_view kEnglishRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};

}  // namespace

constinit const Language English{
    .Code = "en",
    .Alphabet = "abcdefghijklmnopqrstuvwxyz'",
    .Keyboard = kEnglishRows,
    .Phonetic = metaphone,
    .Words = {larklex_en_words, data::kEnWordsSize},
    .Tiers = {larklex_en_tiers, data::kEnTiersSize},
};

}  // namespace larklex
