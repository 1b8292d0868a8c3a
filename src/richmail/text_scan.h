// Scanning helpers the render passes share: they read text in place (views,
// no copies), so a pass over a whole message body allocates only its output.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8_trim.h"

namespace lp::richmail {

// True when s holds lowerNeedle, ASCII letters of s compared without case
// (the same answer as ToLowerASCII(s).find(lowerNeedle) != npos).
bool containsFoldASCII(std::string_view s, std::string_view lowerNeedle);

// s with terminal escape sequences removed (tui::Strip), written into out;
// returns s itself when it has none.
std::string_view stripEscapesInto(std::string_view s, std::string& out);

// The most cells a line can take (at least tui::Width): no character takes
// more cells than its UTF-8 bytes, escape sequences take none and a tab
// takes tui::kTabWidth. It shows most lines to fit without measuring them.
size_t cellBound(std::string_view line);

// Whether a line takes more than width cells.
bool widerThan(std::string_view line, int width);
// The text with every line wider than width hard-wrapped (a character
// wider than the whole width becomes a one-cell stand-in); the text is only
// rebuilt when a line is too wide. Every renderer of a body ends with it, so
// that no line is ever wider than the pane.
std::string hardWrapWideLines(std::string text, int width);

// True when tui::Wrap(text, width) gives text back as it is: one line of
// printable ASCII and complete escape sequences that fits the width.
bool wrapKeeps(std::string_view text, int width);

// Calls fn(line) for every line of s ("\n" separated, as splitLinesOwned cuts it).
template <class Fn>
void forEachLine(std::string_view s, Fn&& fn) {
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(s.substr(start));
      return;
    }
    fn(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Appends line to out, after a line feed unless it is the first line.
inline void appendLine(std::string& out, std::string_view line, bool& first) {
  if (!first) out += '\n';
  out.append(line);
  first = false;
}

}  // namespace lp::richmail
