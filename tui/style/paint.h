// Internal to tui/style and the client's screen: colouring a line the way
// Style::Render colours each of its lines, with no measuring or layout.
#pragma once

#include <string>
#include <string_view>

namespace tui::detail {

// One line of text in the style opened by prefix. Styled pieces inside
// the text keep the style around them: where a piece resets (ESC[0m, or
// 39/49/22 and the other "off" codes) the style's own colours and
// attributes come back instead of the terminal default.
std::string Paint(std::string_view text, const std::string& prefix);

}  // namespace tui::detail
