// Shell commands shown for the user to copy: word wrapping and the framed
// command box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/panels/manager_chrome.h"

namespace lp::ui {

// The text trimmed and split at white space into lines of at most
// max(width, 1) cells; a word wider than that is broken into pieces of the
// width. A blank text gives one empty line.
std::vector<std::string> wrapShellCommand(std::string_view text, int width);

// The command in a box of inner width max(width, 1): wrapped to
// max(width - 6, 1) cells, coloured as shell words on black, framed with
// the line border (ASCII in plain UI) in highlight when focused.
std::string renderShellCommandBox(int width, std::string_view command, bool focused, const managerChrome& chrome);

}  // namespace lp::ui
