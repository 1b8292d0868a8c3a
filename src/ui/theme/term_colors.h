// The terminal's default foreground and background set to the theme's
// (OSC 10 and OSC 11).
#pragma once

#include <string>
#include <string_view>

#include "tui/runtime/msg.h"

namespace lp::ui {

// ESC ]10;fg BEL and ESC ]11;bg BEL for the colours that are "#rrggbb" (or
// six hex digits without "#"); anything else is left out, so no text from
// a theme or the configuration reaches the terminal raw. Unless
// `transparent`, the background is nudged by one (minus one when its last
// byte is 255) so that terminals that treat the exact default background
// specially still paint it.
std::string termColorSequence(std::string_view fg, std::string_view bg, bool transparent);

// Writes termColorSequence to the terminal device (default /dev/tty) off
// the loop; nothing when the device cannot be opened. Posts no message.
tui::Cmd termColorsCmd(std::string fg, std::string bg, bool transparent, std::string device = "/dev/tty");

}  // namespace lp::ui
