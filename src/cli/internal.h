// Entry points shared between the files of the command line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::cli {

// The interactive route: a status when it handled the command line,
// nothing when the plain command should run with the unchanged words.
std::optional<int> interactiveRoute(const std::vector<std::string>& args, std::FILE* in,
                                    std::FILE* out, std::FILE* err);

// (interactive, no-interactive, the other words).
struct InteractionFlags {
  bool interactive = false;
  bool noInteractive = false;
  std::vector<std::string> rest;
};
InteractionFlags interactionFlags(const std::vector<std::string>& words);
// True when a word is exactly the option or the option followed by "=true".
bool containsFlag(const std::vector<std::string>& words, std::string_view option);

// A message id: a positive decimal, optionally written "cache:ID".
Result<int64_t> readID(std::string_view text);

int runTemplates(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Answer of the commands that need the compose editor, which this build
// does not have yet.
int composeUnavailable(std::string_view command, const std::vector<std::string>& words,
                       std::FILE* out, std::FILE* err);

}  // namespace lp::cli
