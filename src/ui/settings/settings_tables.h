// The settings pages' fixed table of shell command words (the words the
// manual install command box colours as commands), built once before the
// loop starts and only read afterwards. The About title's block letters
// are with the start-up tables (ui/model/startup_tables.h).
#pragma once

#include <string>
#include <string_view>

namespace lp::ui {

// True for the 25 command words ("sudo", "apt", "curl", ...), compared as
// given (callers lower-case and unquote first).
bool isShellCommandWord(std::string_view word);

// Builds the table (idempotent); the first lookup builds it too.
void buildSettingsTables();

}  // namespace lp::ui
