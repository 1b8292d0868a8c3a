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

}  // namespace lp::plugincmd
