// Which command lines turn into guided flows on the terminal: always
// larkpost cli, any mail command given --interactive, and a bare read on a
// terminal when nothing asks for a scripted answer.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/internal.h"
#include "cli/menu.h"
#include "cli/output.h"
#include "cliform/terminal.h"

namespace lp::cli {

using nlohmann::json;

InteractionOptions interactionFlags(const std::vector<std::string>& words) {
  InteractionOptions f;
  for (const auto& w : words) {
    if (w == "--interactive" || w == "--interactive=true") {
      f.Interactive = true;
    } else if (w == "--no-interactive" || w == "--no-interactive=true") {
      f.NoInteractive = true;
    } else if (w == "--interactive=false" || w == "--no-interactive=false") {
      // removed, no effect
    } else {
      f.Rest.push_back(w);
    }
  }
  return f;
}

bool containsFlag(const std::vector<std::string>& words, std::string_view option) {
  std::string with_true = std::string(option) + "=true";
  for (const auto& w : words) {
    if (w == option || w == with_true) return true;
  }
  return false;
}

std::vector<std::string> wordsAfter(const std::vector<std::string>& words, size_t n) {
  if (words.size() <= n) return {};
  return std::vector<std::string>(words.begin() + static_cast<long>(n), words.end());
}

namespace {

const char kMenuUsage[] =
    "Usage: larkpost cli\n"
    "Open the interactive command menu. Plain larkpost opens the inbox.\n"
    "Other mail commands accept --interactive and --no-interactive.\n"
    "Settings > CLI sets: quit after send, skip review, default signature (interactive use "
    "only).\n";

// A bare read on a terminal turns into its flow on its own, unless the
// command line asks for a scripted answer.
bool automatic(std::FILE* in, std::FILE* out, const std::vector<std::string>& args,
               const std::vector<std::string>& words) {
  if (!terminalIO(in, out)) return false;
  for (const char* flag : {"--json", "--agent", "--yes", "--dry-run"}) {
    if (containsFlag(args, flag)) return false;
  }
  if (words.size() == 1) {
    const std::string& c = words[0];
    return c == "draft" || c == "messages" || c == "accounts" || c == "outbox" || c == "install-skill";
  }
  return words.size() == 2 && words[0] == "messages" && (words[1] == "search" || words[1] == "read");
}

}  // namespace

std::optional<int> interactiveRoute(const std::vector<std::string>& args, std::FILE* in,
                                    std::FILE* out, std::FILE* err) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "send" || (args.size() >= 2 && args[0] == "draft" && args[1] == "create")) {
    return std::nullopt;
  }
  InteractionOptions f = interactionFlags(args);
  const std::vector<std::string>& words = f.Rest;
  std::string command = words.empty() ? "" : words[0];
  bool asked = f.Interactive || f.NoInteractive;

  if (hasHelpFlag(words)) {
    if (command == "cli") return WriteAll(out, kMenuUsage) ? kExitOK : kExitFailed;
    if (asked) return RunHeadless(words, in, out, err);
    return std::nullopt;
  }
  bool json_mode = containsFlag(args, "--json");
  if (f.Interactive && f.NoInteractive) {
    return mailResult(out, err, json_mode, json(), kExitUsage, "invalid_arguments",
                      "interactive options conflict");
  }
  if (f.NoInteractive) {
    std::vector<std::string> rest = wordsAfter(words, 1);
    if (command == "draft") {
      // Straight to the command: through the dispatcher a bare draft on a
      // terminal would turn interactive again, and draft create must keep
      // the option to hold back its own automatic wizard.
      if (!rest.empty() && rest[0] == "create") rest.push_back("--no-interactive");
      return runDraftCommand(rest, in, out, err);
    }
    if (command == "skill") return RunSkill(rest, out, err);
    if (command == "outbox") {
      if (!rest.empty() && (rest[0] == "process" || rest[0] == "retry" || rest[0] == "cancel")) {
        return runOutboxAction(rest, out, err);
      }
      return RunMailRead("outbox", rest, out, err);
    }
    if (command == "accounts" || command == "messages") return RunMailRead(command, rest, out, err);
    if (command == "install-skill") return RunInstallSkill(rest, out, err);
  }
  std::vector<std::string> rest = wordsAfter(words, 1);
  if (command != "cli" && !f.Interactive && (f.NoInteractive || !automatic(in, out, args, words))) {
    return std::nullopt;
  }

  // An interactive command needs the terminal before anything else: without
  // one the answer is tty_required, whatever the words.
  auto tty = cliform::OpenTerminal();
  if (!tty) return mailResult(out, err, json_mode, json(), kExitUsage, "tty_required", tty.error().text());
  if (command == "cli" && !rest.empty()) {
    return mailResult(out, err, false, json(), kExitUsage, "invalid_arguments", "larkpost cli takes no arguments");
  }
  static const char* const kFlows[] = {"cli", "draft", "install-skill", "messages", "outbox", "accounts"};
  if (std::find(std::begin(kFlows), std::end(kFlows), command) == std::end(kFlows)) {
    return mailResult(out, err, false, json(), kExitUsage, "invalid_arguments", "this command has no interactive flow");
  }

  if (command == "cli") return runCommandMenu(*tty, in, out, err);
  if (command == "draft") {
    std::vector<std::string> create = {"draft", "create", "--interactive"};
    create.insert(create.end(), rest.begin() + (!rest.empty() && rest[0] == "create" ? 1 : 0), rest.end());
    return RunHeadless(create, in, out, err);
  }
  if (command == "install-skill") return installSkillInteractive(*tty, rest, out, err);
  if (command == "messages") return messagesInteractive(*tty, rest, out, err);
  if (command == "outbox") return outboxInteractive(*tty, rest, out, err);
  // accounts
  if (rest.empty() || rest[0].starts_with("-")) rest.insert(rest.begin(), "list");
  if (containsFlag(rest, "--json")) return RunMailRead("accounts", rest, out, err);
  std::vector<std::string> read = {"accounts"};
  read.insert(read.end(), rest.begin(), rest.end());
  return showCommand(*tty, "Accounts", read, out, err);
}

}  // namespace lp::cli
