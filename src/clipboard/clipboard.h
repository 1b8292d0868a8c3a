// The system clipboard through the desktop's clipboard programs, with an
// OSC 52 terminal sequence as the fallback for copying.
//
// Copy tools, tried in order (text on standard input):
//   wl-copy | xclip -selection clipboard | xsel --clipboard --input | pbcopy
// Paste tools (text on standard output):
//   wl-paste --no-newline | xclip -selection clipboard -out |
//   xsel --clipboard --output | pbpaste
// A tool that is missing or fails moves on to the next. No time limit is
// set on the tools.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/process.h"

namespace lp::clipboard {

// Where the OSC 52 sequence goes.
using Writer = std::function<Status(std::string_view bytes)>;

// Writes to standard error.
Status WriteStderr(std::string_view bytes);

// How the tools are found and where the fallback goes; the defaults search
// $PATH and write to standard error (tests give fakes).
struct Options {
  LookPathFunc LookPath = lp::LookPath;
  Writer Fallback = WriteStderr;
};

// CopyTo with the options' look-up and fallback writer.
Status Copy(std::string_view text, const Options& opts = {});

// Copies text with the first copy tool that works; when none does, writes
// "ESC ] 52 ; c ; <base64 of text> BEL" to `fallback`. Fails only when that
// write fails: "no clipboard tool found and OSC 52 fallback failed: <cause>".
Status CopyTo(std::string_view text, const Writer& fallback, const LookPathFunc& lookPath = LookPath);

// The clipboard's text from the first paste tool that works, unchanged;
// "no clipboard tool found (wl-paste/xclip/xsel/pbpaste)" when none does.
Result<std::string> Read(const Options& opts = {});

// The OSC 52 sequence that sets the system clipboard ("c") to text.
std::string OSC52(std::string_view text);

}  // namespace lp::clipboard
