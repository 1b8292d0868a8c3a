// The plugin developer commands: `larkpost plugin validate|test|scaffold`.
//
// They run headless, before any configuration is loaded, and never touch
// the user's settings or mail store. Exit statuses: 0 success (or help),
// 1 the plugin or the operation failed, 2 invalid usage.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lp::plugincmd {

// Runs the command named by args[0] (the words after `plugin`) and gives
// the exit status.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// True when the command named by args[0] would start the plugin's own
// program (test does; validate and scaffold, and any help, do not).
bool RunsPluginCode(const std::vector<std::string>& args);
// True when a word asks for JSON output the way these commands take it
// (-json or --json, bare or set to a true word).
bool AsksForJSON(const std::vector<std::string>& args);

}  // namespace lp::plugincmd
