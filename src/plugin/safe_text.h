// Text from a plugin (its manifest, its errors, its answers) is untrusted:
// before it reaches a terminal, every control and format character goes,
// so that no escape sequence, title change or bidirectional override of a
// plugin's making is ever printed. The full-screen client and the plain
// command-line output use the same two functions.
#pragma once

#include <string>
#include <string_view>

namespace lp::plugin {

// Safe text that may keep line breaks: hard breaks (VT, FF, NEL, U+2028,
// U+2029) become "\n", invalid bytes and U+FFFD become "?", a tab becomes
// a blank, and every other character of the categories Cc and Cf (escape,
// BEL, the C1 controls, bidirectional overrides, ...) is dropped.
std::string SafeText(std::string_view s);

// SafeText as one line: every run of white space (line breaks included)
// becomes one blank; no blank at either end.
std::string SafeLine(std::string_view s);

// Every run of white space made one blank, none at either end.
std::string CollapseWhiteSpace(std::string_view s);

}  // namespace lp::plugin
