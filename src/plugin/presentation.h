// Presentation cards: the small result card a plugin may send with a run
// (the `presentation` member of the response's data). Every piece is
// checked strictly before it can reach the screen; a refused card is
// discarded whole and never fails the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::plugin {

struct Fact {
  std::string Label;  // required, at most 40 characters
  std::string Value;  // required, at most 160 characters
  bool operator==(const Fact&) const = default;
};

struct Presentation {
  std::string Title;       // required, at most 100 characters
  std::string Summary;     // at most 500 characters
  std::string Status;      // empty or info, success, warning, danger, neutral
  std::string Confidence;  // empty or high, medium, low
  std::vector<Fact> Facts;           // at most 8
  std::vector<std::string> Reasons;  // at most 6, each required, at most 180 characters
  bool operator==(const Presentation&) const = default;
};

// The card in a response's data: nothing (and no error) when the data is
// empty, not an object, or has no (or a null) presentation member.
Result<std::optional<Presentation>> ExtractPresentation(std::string_view data);
// Decodes one presentation object strictly and validates it; the first
// failure is the error.
Result<Presentation> ParsePresentation(std::string_view raw);
// The text rule of cards (and of PGP signer texts): valid UTF-8, plain
// text, not blank when required, at most max characters. `name` is the word
// used in the messages.
Status presentationText(std::string_view name, std::string_view text, size_t max, bool required);

}  // namespace lp::plugin
