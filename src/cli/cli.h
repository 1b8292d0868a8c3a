// The headless command line: the command words of larkpost for scripts
// and agents, answering in plain text or a versioned JSON envelope with
// exit statuses 0 (success), 1 (failed), 2 (invalid usage) and
// 3 (permission denied).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lp::cli {

// The roff manual page; the process entry sets it before dispatch.
extern std::string ManualPage;

// The single entry: args are the words after the program name (the
// command word first). Returns the exit status, or -1 when the
// full-screen client should start instead.
int RunHeadless(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err);

// The cached reads: noun "accounts", "messages" or "outbox" and the words
// after it.
int RunMailRead(const std::string& noun, const std::vector<std::string>& args, std::FILE* out,
                std::FILE* err);

// The outbox actions, words from the action ("process", "retry",
// "cancel") on.
int runOutboxAction(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The agent skill file: print it, or install it for an agent.
int RunSkill(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunInstallSkill(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace lp::cli
