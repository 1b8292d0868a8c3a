// Spanish for the larklex spell checker.
#pragma once

#include <string>
#include <string_view>

#include "larklex/larklex.h"

namespace larklex::es {

// Spanish: the words of Debian's hunspell-es (es_ES) with every inflected
// form, tiers from the smaller wspanish list.
extern const Language Spanish;

// The Spanish phonetic key: accents folded, silent h dropped, letters that
// sound alike (b/v, c/s/z, c/k/q, g/j, ll/y) merged.
std::string phonetic(std::string_view word);

}  // namespace larklex::es
