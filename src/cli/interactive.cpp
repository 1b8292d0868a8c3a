// Which command lines turn into guided flows on the terminal. The flows
// themselves need the terminal prompts; until they exist, an explicit
// request for one is answered with a clear error and the automatic
// choice keeps to the plain command.
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/internal.h"
#include "cli/output.h"

namespace lp::cli {

using nlohmann::json;

InteractionFlags interactionFlags(const std::vector<std::string>& words) {
  InteractionFlags f;
  for (const auto& w : words) {
    if (w == "--interactive" || w == "--interactive=true") {
      f.interactive = true;
    } else if (w == "--no-interactive" || w == "--no-interactive=true") {
      f.noInteractive = true;
    } else if (w == "--interactive=false" || w == "--no-interactive=false") {
      // removed, no effect
    } else {
      f.rest.push_back(w);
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

namespace {

const char kMenuUsage[] =
    "Usage: larkpost cli\n"
    "Open the interactive command menu. Plain larkpost opens the inbox.\n"
    "Other mail commands accept --interactive and --no-interactive.\n"
    "Settings > CLI sets: quit after send, skip review, default signature (interactive use "
    "only).\n";

std::vector<std::string> After(const std::vector<std::string>& words, size_t n) {
  if (words.size() <= n) return {};
  return std::vector<std::string>(words.begin() + static_cast<long>(n), words.end());
}

}  // namespace

std::optional<int> interactiveRoute(const std::vector<std::string>& args, std::FILE* in,
                                    std::FILE* out, std::FILE* err) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "send" || (args.size() >= 2 && args[0] == "draft" && args[1] == "create")) {
    return std::nullopt;
  }
  InteractionFlags f = interactionFlags(args);
  const std::vector<std::string>& words = f.rest;
  std::string command = words.empty() ? "" : words[0];
  bool asked = f.interactive || f.noInteractive;

  if (hasHelpFlag(words)) {
    if (command == "cli") return WriteAll(out, kMenuUsage) ? kExitOK : kExitFailed;
    if (asked) return RunHeadless(words, in, out, err);
    return std::nullopt;
  }
  bool json_mode = containsFlag(args, "--json");
  if (f.interactive && f.noInteractive) {
    return mailResult(out, err, json_mode, json(), kExitUsage, "invalid_arguments",
                      "interactive options conflict");
  }
  if (f.noInteractive) {
    std::vector<std::string> rest = After(words, 1);
    if (command == "draft") return RunHeadless(words, in, out, err);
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
  if (command != "cli" && !f.interactive) return std::nullopt;

  if (command == "cli" || command == "draft" || command == "install-skill" ||
      command == "messages" || command == "outbox" || command == "accounts") {
    return mailResult(out, err, false, json(), kExitFailed, "unavailable",
                      "the interactive terminal flows are not available yet in this build; "
                      "use the plain commands (larkpost --help)");
  }
  return mailResult(out, err, false, json(), kExitUsage, "invalid_arguments",
                    "this command has no interactive flow");
}

}  // namespace lp::cli
