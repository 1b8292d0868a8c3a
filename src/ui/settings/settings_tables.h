// Two fixed tables of the settings pages, built once before the loop
// starts and only read afterwards: the shell command words the manual
// install command box colours, and the block letters of the About title.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lp::ui {

// True for the 25 command words ("sudo", "apt", "curl", ...), compared as
// given (callers lower-case and unquote first).
bool isShellCommandWord(std::string_view word);

// The five rows of a letter of the product name in capitals ("█" lit,
// blank unlit; all rows of one letter equally wide, 3 to 5 cells), or
// nothing for any other letter.
std::optional<std::array<std::string_view, 5>> titleGlyph(char letter);

// The product name as five rows of on/off cells, one off column between
// letters.
const std::array<std::vector<bool>, 5>& titleBitmap();

// Builds both tables (idempotent); the first lookup builds them too.
void buildSettingsTables();

}  // namespace lp::ui
