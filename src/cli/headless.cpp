// The dispatcher of the headless command words and the general help.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/internal.h"
#include "cli/output.h"

namespace lp::cli {

std::string ManualPage;

namespace {

using nlohmann::json;

int PrintHelp(std::FILE* out) {
  std::string text = paint(out, "LarkPost", kBrand);
  text +=
      " — terminal email\n"
      "\n"
      "Usage: larkpost [command]\n"
      "\n"
      "No arguments opens the three-pane client.\n"
      "Commands: cli (interactive menu), send, draft create, messages list|search|read, accounts "
      "list,\n"
      "          outbox list|status|process|retry|cancel, templates list, man, skill, "
      "install-skill, plugin\n"
      "Run larkpost COMMAND --help for options.\n"
      "Exit codes: 0 success, 1 operation failed, 2 invalid usage, 3 permission denied.\n";
  return WriteAll(out, text) ? kExitOK : kExitFailed;
}

int RunMan(const std::vector<std::string>& rest, std::FILE* out, std::FILE* err) {
  // Help is answered first, so it works even when no manual page was set.
  if (hasHelpFlag(rest)) {
    WriteAll(out,
             "Usage: larkpost man\n"
             "Print the manual page (roff). View it with: larkpost man | man -l -\n");
    return kExitOK;
  }
  if (ManualPage.empty()) {
    WriteAll(err, "error: this build has no manual page\n");
    return kExitFailed;
  }
  return WriteAll(out, ManualPage) ? kExitOK : kExitFailed;
}

}  // namespace

// Removes "create" and runs the composer with draftOnly true. Otherwise the usage goes to out and
// the words decide the status: success for a bare draft or a help flag, kExitUsage for something
// else such as "draft list".
int runDraftCommand(const std::vector<std::string>& rest, std::FILE* in, std::FILE* out, std::FILE* err) {
  if (!rest.empty() && rest[0] == "create") {
    return runComposeCLI(true, std::vector<std::string>(rest.begin() + 1, rest.end()), in, out, err);
  }
  WriteAll(out, "Usage: larkpost draft create [send options] [--body-file PATH]\n");
  return rest.empty() || hasHelpFlag(rest) ? kExitOK : kExitUsage;
}

// The menu's -1, which asks for the full-screen client, comes back through interactiveRoute and is
// passed on unchanged.
int RunHeadless(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err) {
  if (args.empty()) return kExitUsage;
  // A status from the route is final; without one the words run below as given. The route may call
  // RunHeadless again, for instance with "draft create --interactive", which it then lets through
  // at once, so the two do not call each other forever.
  if (auto routed = interactiveRoute(args, in, out, err)) return *routed;

  const std::string& word = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "-h" || word == "help" || word == "--help") return PrintHelp(out);
  if (word == "man") return RunMan(rest, out, err);
  if (word == "send") return runComposeCLI(false, rest, in, out, err);
  if (word == "draft") return runDraftCommand(rest, in, out, err);
  if (word == "skill") return RunSkill(rest, out, err);
  if (word == "outbox") {
    // The three actions have their own entry; "list", "status" and anything else, a bare outbox
    // included, go to the cached reads.
    if (!rest.empty() && (rest[0] == "process" || rest[0] == "retry" || rest[0] == "cancel")) {
      return runOutboxAction(rest, out, err);
    }
    return RunMailRead("outbox", rest, out, err);
  }
  if (word == "accounts" || word == "messages") return RunMailRead(word, rest, out, err);
  if (word == "templates") return runTemplates(rest, out, err);
  if (word == "install-skill") return RunInstallSkill(rest, out, err);
  return kExitUsage;
}

}  // namespace lp::cli
