// The drawing shared by every terminal form: the four text styles, the
// terminal-safe text filters and the frame (heading, body, help line) that
// keeps each screen inside the terminal.
#pragma once

#include <string>
#include <string_view>

#include "tui/style/style.h"

namespace lp::cliform {

struct Appearance {
  tui::Style Title;   // #7C3AED, bold
  tui::Style Accent;  // #06B6D4
  tui::Style Muted;   // #9CA3AF
  tui::Style Danger;  // #EF4444
};

// The forms' styles. The colour mode is forced rather than detected: no
// colour and no attribute at all when NO_COLOR is non-empty or TERM is
// "dumb", 24-bit colour otherwise, whatever the terminal reports.
Appearance styles();

// Keeps line feed, tab and every character from U+0020 up except DEL, the
// C1 controls and the format characters (bidirectional controls, zero-width
// marks, the byte-order mark); drops everything else. Invalid UTF-8 becomes
// U+FFFD.
std::string safe(std::string_view text);
// safe, then every run of white space one blank, trimmed.
std::string oneLine(std::string_view text);
// The first max(height, 1) lines, each cut to max(width, 1) cells (colour
// sequences kept intact, no ellipsis).
std::string bounded(std::string_view text, int width, int height);
// A form's whole screen: "LarkPost  " and the title, the body and the help
// line; on terminals under 6 rows only the title and the body. Never wider
// or taller than the terminal.
std::string frame(std::string_view title, std::string_view body, std::string_view help, int width, int height,
                  const Appearance& a);
// The text without the line feeds at its end.
std::string trimTrailingNewlines(std::string s);

}  // namespace lp::cliform
