// Terminal output: the one locked writer for frames and images, the theme's
// default-colour sequences, and the transparent-background mode.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "tui/runtime/msg.h"
#include "tui/runtime/terminal.h"

namespace lp::ui {

struct Model;

// The process-wide writer over standard output; its lock serialises every
// frame, image and colour write.
std::shared_ptr<tui::TerminalWriter> terminalOutput();
// One write of bytes to fd under the terminal-output lock.
Status writeLocked(int fd, std::string_view bytes);

// (set, reset) sequences of a theme: OSC 10/11 and OSC 110/111.
std::pair<std::string, std::string> TerminalColorSequences(const std::string& theme, bool transparent);
// The default background to send: one blue step off bg unless transparent.
std::string terminalDefaultBg(std::string_view bg, bool transparent);
// A command that sends OSC 10 and OSC 11 to the terminal device, under the
// terminal-output lock. Answers no message.
tui::Cmd termColorsCmd(const Model& m, std::string fg, std::string bg, std::string device = "/dev/tty");
// The screen with the theme background turned into the default background.
std::string transparentBackground(std::string_view screen, std::string_view bg);
std::string themeBgParams(std::string_view bg);

// The last steps of View: fitted to the screen in the theme background,
// and transparent when the option is on.
std::string finishView(const Model& m, std::string_view screen);
// The same for a screen whose lines already have exactly its width and
// number: they are not measured again.
std::string finishExactView(const Model& m, std::string_view screen);

}  // namespace lp::ui
