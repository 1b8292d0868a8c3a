// Entry points shared between the files of the command line.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cliform/compose.h"
#include "config/config.h"
#include "db/drafts.h"

namespace lp::db {
class DB;
}

namespace lp::cli {

// The interactive route: a status when it handled the command line,
// nothing when the plain command should run with the unchanged words.
std::optional<int> interactiveRoute(const std::vector<std::string>& args, std::FILE* in,
                                    std::FILE* out, std::FILE* err);

// (interactive, no-interactive, the other words).
struct InteractionOptions {
  bool Interactive = false;
  bool NoInteractive = false;
  std::vector<std::string> Rest;
};
InteractionOptions interactionFlags(const std::vector<std::string>& words);
// True when a word is exactly the option or the option followed by "=true".
bool containsFlag(const std::vector<std::string>& words, std::string_view option);
// The words after the first n (none when there are no more).
std::vector<std::string> wordsAfter(const std::vector<std::string>& words, size_t n);

// Opens the user's store as every command does, writing what the opening
// had to repair (a store readable by others made private) to `err` as
// warnings, as the client does at its start.
Result<std::shared_ptr<db::DB>> openStore(std::FILE* err);

// What a command says when the store does not open: `plain`, followed by
// the store's own account of a damaged store or one of a later version
// (what is wrong and what to do).
std::string storeOpenMessage(std::string_view plain, const Error& err);

// A message id: a positive decimal, optionally written "cache:ID".
Result<int64_t> readID(std::string_view text);

// send (draftOnly false) and draft create, with the words after them.
int runComposeCLI(bool draftOnly, const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                  std::FILE* err);

// draft and the words after it (draft create, or its usage).
int runDraftCommand(const std::vector<std::string>& rest, std::FILE* in, std::FILE* out, std::FILE* err);

// What the send and draft commands hand to the compose wizard.
struct ComposeHandOver {
  cliform::ComposeOptions Opts;
  config::Config Cfg;
  config::AccountConfig Account;
  db::Draft Draft;
};
// The State of the last wizard run that ended without an error (the
// command menu reads it after a send or draft entry).
extern std::string lastComposeState;
// Runs the wizard on the terminal device and prints its outcome.
int composeInteractive(const ComposeHandOver& h, std::FILE* out, bool asJSON, std::FILE* err);

// Loads the configuration as a headless command does (without secrets) and
// writes the client's start-up warnings about loose permissions to `err`.
// A failure's text is the command's `failure` message followed by the file
// and the reader's words (the line and column of a file that does not parse).
Result<config::Config> loadCommandConfig(std::FILE* err, std::string_view failure);

// True when both streams are open terminals.
bool terminalIO(std::FILE* in, std::FILE* out);

int runTemplates(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace lp::cli
