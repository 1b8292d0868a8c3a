// Small languages for the spell checker's tests: exact scores need word
// lists whose every word is known to the test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larklex/larklex.h"

namespace larklex::testing {

// text as one gzip member.
std::vector<unsigned char> Gzip(std::string_view text);

// A language with the given word and tier lists and the alphabet, keyboard
// and phonetic key of base. Each call makes a new language value that lives
// to the end of the test program.
const Language& MakeLanguage(std::string_view words, std::string_view tiers, const Language& base = English);

}  // namespace larklex::testing
