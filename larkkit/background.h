// Keeping one continuous background across a block whose inner pieces were
// styled on their own and end in resets.
#pragma once

#include <string>
#include <string_view>

#include "tui/style/style.h"

namespace larkkit {

// The style's colours and attributes opened again after every plain reset
// (ESC[m or ESC[0m) that does not end the text and is not followed at once
// by a sequence setting a background of its own. Unchanged text when it has
// no escape sequences or the style shows nothing.
std::string Continuous(std::string_view text, const tui::Style& style);
// Continuous with a style of only that background; unchanged for an empty colour.
std::string ContinuousBackground(std::string_view text, std::string_view bg);
// The text rendered with the style, its colours and attributes resuming
// after every reset inside the text.
std::string StyleOver(std::string_view text, const tui::Style& style);

namespace internal {
// The opening sequence of a style reduced to its colours and attributes.
std::string styleAttributes(const tui::Style& style);
std::string reopenAfterResets(std::string_view text, std::string_view prefix);
// The text starts with an SGR sequence that sets a background (40-49, 100-107).
bool opensBackground(std::string_view text);
}  // namespace internal

}  // namespace larkkit
