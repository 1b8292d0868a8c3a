// The AI grammar check of the message being written and its preview: the
// user's own text (above the quoted tail and the signature marker, at most
// the first 4,000 bytes) goes to the AI provider, and the preview offers to
// take the corrected text in; what was not checked is kept as it was.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace lp::ui {

// What the AI provider is sent at most.
inline constexpr size_t kGrammarCheckLimit = 4000;

// The part of the user's own text that is checked and the rest, which is
// put back unchanged after the corrected text: everything from the
// signature marker line on, everything past `limit` bytes (cut at a line
// break, else a blank, else a character boundary), and the white space at
// the end of the checked part.
struct grammarSplit {
  std::string checked;
  std::string remainder;
};
grammarSplit splitForGrammarCheck(std::string_view own, size_t limit = kGrammarCheckLimit);
// The body after accepting: the corrected text (or the checked text when
// the provider sent nothing back), the unchecked remainder, the quote.
std::string grammarAcceptedBody(std::string_view corrected, const grammarSplit& split, std::string_view quote);
// "grammar check failed: " and the error with its secrets redacted, white
// space collapsed and cut to 120 characters.
std::string grammarFailedStatus(const Error& err, const config::Config& cfg);

}  // namespace lp::ui
