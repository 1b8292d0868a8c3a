// Shell commands shown for the user to copy: word wrapping, and the framed
// black command box whose words are coloured by kind (command words,
// flags and numbers, URLs, pipes, the rest).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/panels/manager_chrome.h"

namespace lp::ui {

// Greedy word wrap to max(width, 1) cells: the text trimmed and split at
// runs of white space; a word wider than the width is cut by characters
// and the word after it starts a fresh line. Never empty.
std::vector<std::string> wrapShellCommand(std::string_view text, int width);
// Cut by characters into lines of at most max(width, 1) cells; a character
// wider than that stands alone on its line. Never empty.
std::vector<std::string> hardWrapString(std::string_view text, int width);

// The colours a command line is drawn in, in the box's fixed palette.
struct ShellColors {
  std::string command, flag, url, pipe, other;
};
const ShellColors& shellCommandColors();

// The command in a black box w + 2 cells wide (w = max(width, 1)): wrapped
// to max(w - 6, 1) cells, one blank row above and below, two blank columns
// either side, framed with the light line (ASCII in plain UI) in the
// chrome's dimmed accent when focused, else a dark grey.
std::string renderShellCommandBox(int width, std::string_view command, bool focused, const ManagerChrome& chrome);
// One line's words in their colours on bg, single blanks between them.
std::string styleShellCommandLine(std::string_view line, std::string_view bg, const ShellColors& colors);
std::string shellTokenForeground(std::string_view word, const ShellColors& colors);
// Blanks on bg appended up to width cells.
std::string padStyledCodeLine(std::string_view line, std::string_view bg, int width);

}  // namespace lp::ui
