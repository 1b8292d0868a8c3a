// The AI grammar check of the message being written and its preview: the
// user's own text (above the quoted tail and the signature marker, at most
// the first 4,000 bytes) goes to the AI provider, and the preview offers to
// take the corrected text in; what was not checked is kept as it was.
#pragma once

#include <string>
#include <optional>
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
struct GrammarSplit {
  std::string checked;
  std::string remainder;
};
GrammarSplit splitForGrammarCheck(std::string_view own, size_t limit = kGrammarCheckLimit);
// The body after accepting: the corrected text (or the checked text when
// the provider sent nothing back), the unchecked remainder, the quote.
std::string grammarAcceptedBody(std::string_view corrected, const GrammarSplit& split, std::string_view quote);
// "grammar check failed: " and the error with its secrets redacted, white
// space collapsed and cut to 120 characters.
std::string grammarFailedStatus(const Error& err, const config::Config& cfg);

}  // namespace lp::ui

#include <cstdint>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/viewport.h"

namespace lp::ui {

struct Model;

// The AI's answer to one grammar check.
struct GrammarCheckedMsg {
  uint64_t Request = 0;
  std::string Corrected;
  std::optional<Error> Err;
};

// ctrl+g in compose: checks the user's own text (above the quote) with the
// configured AI provider, 30 s at most; esc cancels it.
tui::Cmd startGrammarCheck(Model& m);
tui::Cmd handleGrammarChecked(Model& m, const GrammarCheckedMsg& r);
// The preview of the corrected text (overlay 15): y takes it into the
// body, n or esc goes back to compose unchanged.
void openGrammarPreview(Model& m);
void syncGrammarVP(const Model& m, tui::Viewport& vp);
tui::Cmd handleGrammarPreviewKey(Model& m, const tui::KeyMsg& k);
std::string renderGrammarPreview(const Model& m);

}  // namespace lp::ui
