// The guided flows of the command line on the terminal device: the command
// menu, browsing and reading cached messages, the outbox actions with a
// confirmation, and installing the agent skill. Each runs the same
// headless code for the real work, capturing its JSON result where it
// needs the data.
#include <fmt/core.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/internal.h"
#include "cli/menu.h"
#include "cli/output.h"
#include "cliform/prompt.h"
#include "config/config.h"

namespace lp::cli {

using nlohmann::json;

namespace {

using cliform::Choice;
using cliform::ErrCanceled;

// Takes the first list by value, so callers can build command lines from brace lists and nest the
// calls.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first word when it is not an option; the rest in *rest.
std::string Leading(const std::vector<std::string>& words, std::vector<std::string>* rest) {
  // For {"cache:7", "--json"} this gives "cache:7" and leaves {"--json"}; for {"--json",
  // "cache:7"} it gives "" and leaves both words.
  if (!words.empty() && !words[0].starts_with("-")) {
    *rest = wordsAfter(words, 1);
    // words[0] is read after *rest was assigned, so rest must not be the same vector as words.
    // Callers that shorten their own list go through a second vector, `after`.
    return words[0];
  }
  *rest = words;
  // An empty result tells the flows to ask for the value.
  return "";
}

// Leaving a prompt is not a failure: the flows answer it with kExitOK and other prompt errors with
// kExitFailed.
bool Canceled(const Error& e) { return e.Is(ErrCanceled); }

int plainFailure(std::FILE* out, std::FILE* err, int status, std::string_view code, std::string_view message) {
  return mailResult(out, err, false, json(), status, code, message);
}

}  // namespace

// The stream writes to memory and keeps buf_ and len_ up to date on each flush. If it cannot be
// opened, f_ is null and text() is empty.
Captured::Captured() { f_ = ::open_memstream(&buf_, &len_); }

// The stream must be closed before the buffer is freed, because closing still flushes into it. The
// buffer belongs to the caller of open_memstream, so fclose does not release it.
Captured::~Captured() {
  if (f_) std::fclose(f_);
  std::free(buf_);
}

std::string Captured::text() {
  if (!f_) return "";
  // buf_ and len_ are valid only after a flush, and later writes may move the buffer, hence the
  // copy. More can be written afterwards.
  std::fflush(f_);
  return std::string(buf_, len_);
}

// Runs the read in this process with "--json" added and returns only the envelope's data. What the
// read wrote to err is dropped; a non-zero status becomes an error with the text from out.
Result<json> captureRead(const std::string& noun, std::vector<std::string> words) {
  words.push_back("--json");
  Captured out, err;
  int status = RunMailRead(noun, words, out.file(), err.file());
  std::string text = out.text();
  if (status != 0) return Fail(fmt::format("cached read failed: {}", text));
  // With exceptions turned off, text that does not parse gives a discarded value, which the next
  // check catches.
  json env = json::parse(text, nullptr, false);
  if (env.is_discarded() || !env.is_object() || !env.contains("data")) {
    return Fail("cached read failed: unreadable result");
  }
  return env["data"];
}

// words start with the noun, as in {"outbox", "list"}. The data is fetched as JSON, rendered as
// plain text into memory and then shown, so nothing reaches out unless something fails. The caller
// sees a general message, not the error text of captureRead.
int showCommand(const cliform::Terminal& tty, const std::string& title, const std::vector<std::string>& words,
                std::FILE* out, std::FILE* err) {
  auto data = captureRead(words.empty() ? "" : words[0], wordsAfter(words, 1));
  if (!data) return plainFailure(out, err, kExitFailed, "read_error", "cannot read cached data");
  Captured rendered;
  if (readSuccess(rendered.file(), false, *data) != 0) return kExitFailed;
  return cliform::Show(tty, title, rendered.text()) ? kExitOK : kExitFailed;
}

// Words already given are used and only the missing ones are asked for. Reading shows one message
// and ends; list and search go round the page loop until the user goes back, cancels or a step
// fails.
int messagesInteractive(const cliform::Terminal& tty, const std::vector<std::string>& args, std::FILE* out,
                        std::FILE* err) {
  std::vector<std::string> rest;
  std::string action = Leading(args, &rest);
  if (action.empty()) {
    auto chosen = cliform::Select(tty, "Messages",
                                  {{"list", "Browse cached inbox"},
                                   {"search", "Search cached messages"},
                                   {"read", "Read a message by ID"}});
    if (!chosen) return Canceled(chosen.error()) ? kExitOK : kExitFailed;
    action = *chosen;
  }
  if (action != "list" && action != "search" && action != "read") {
    return plainFailure(out, err, kExitUsage, "invalid_arguments", "unknown message action");
  }
  std::string value;
  if (action == "search" || action == "read") {
    std::vector<std::string> after;
    value = Leading(rest, &after);
    rest = after;
    if (value.empty()) {
      auto typed = cliform::Input(tty, action == "search" ? "Search query" : "Message ID (cache:ID)", "");
      if (!typed) return Canceled(typed.error()) ? kExitOK : kExitFailed;
      value = *typed;
    }
  }
  // With --json the result is printed once to out, without the paging or the viewer; a missing
  // action or value has still been asked for above.
  const bool asJSON = containsFlag(rest, "--json");
  if (action == "read") {
    std::vector<std::string> words = Join({"read", value}, rest);
    if (asJSON) return RunMailRead("messages", words, out, err);
    return showCommand(tty, "Message", Join({"messages"}, words), out, err);
  }
  std::vector<std::string> query = {action};
  // An empty answer to the query prompt adds no word at all, rather than an empty one.
  if (action == "search" && !value.empty()) query.push_back(value);
  if (asJSON) return RunMailRead("messages", Join(query, rest), out, err);

  constexpr int64_t kPage = 20;
  int64_t offset = 0;
  for (;;) {
    // Every round reads its page afresh, so offset is the only state kept. The third page of a
    // search asks for --limit 20 --offset 40.
    auto page = captureRead(
        "messages", Join(Join(query, rest), {"--limit", std::to_string(kPage), "--offset", std::to_string(offset)}));
    if (!page) return plainFailure(out, err, kExitFailed, "read_error", "cannot query cached messages");
    std::vector<Choice> choices;
    // The conditional gives a temporary, which the const reference keeps alive for this round. A
    // result without items counts as an empty page.
    const json& items = page->contains("items") ? (*page)["items"] : json::array();
    for (const auto& item : items) {
      // The id is the key that Select returns and that is read below, so it must differ from
      // "next", "prev" and "back".
      choices.push_back({defaultText(item.value("id", json())),
                         fmt::format("{}  {}  [{}]", defaultText(item.value("from", json())),
                                     defaultText(item.value("subject", json())),
                                     defaultText(item.value("account_name", json())))});
    }
    // Only the presence of next_offset matters here; the step itself is always kPage.
    if (page->contains("next_offset") && !(*page)["next_offset"].is_null()) choices.push_back({"next", "Next page"});
    if (offset > 0) choices.push_back({"prev", "Previous page"});
    choices.push_back({"back", "Back"});
    auto chosen =
        cliform::Select(tty, items.empty() ? "No cached messages found" : "Cached messages", std::move(choices));
    if (!chosen) return Canceled(chosen.error()) ? kExitOK : kExitFailed;
    if (*chosen == "back") return kExitOK;
    if (*chosen == "next") {
      offset += kPage;
      continue;
    }
    if (*chosen == "prev") {
      // Goes from 40 to 20, for example, and never below 0.
      offset = std::max<int64_t>(offset - kPage, 0);
      continue;
    }
    // offset is unchanged, so the same page comes back after the message. A message that cannot be
    // shown ends the flow.
    int status = showCommand(tty, "Message", Join({"messages", "read", *chosen}, rest), out, err);
    if (status != kExitOK) return status;
  }
}

// The list and status actions only show data. The other three end in a confirmation, and retry
// shows the current state before it.
int outboxInteractive(const cliform::Terminal& tty, const std::vector<std::string>& args, std::FILE* out,
                      std::FILE* err) {
  std::vector<std::string> rest;
  std::string action = Leading(args, &rest);
  if (action.empty()) {
    auto chosen = cliform::Select(tty, "Outbox",
                                  {{"list", "Inspect outgoing mail"},
                                   {"process", "Process authorized due messages"},
                                   {"retry", "Retry a failed or uncertain send"},
                                   {"cancel", "Undo a queued send into a draft"}});
    if (!chosen) return Canceled(chosen.error()) ? kExitOK : kExitFailed;
    action = *chosen;
  }
  const bool asJSON = containsFlag(rest, "--json");
  if (action == "list") {
    if (asJSON) return RunMailRead("outbox", Join({"list"}, rest), out, err);
    return showCommand(tty, "Outbox", Join({"outbox", "list"}, rest), out, err);
  }
  // An unknown action is refused before anything is asked.
  if (action != "status" && action != "process" && action != "retry" && action != "cancel") return kExitUsage;
  std::string id;
  // "process" works on whatever is due and takes no id; the others ask for one when it was not
  // given.
  if (action != "process") {
    std::vector<std::string> after;
    id = Leading(rest, &after);
    rest = after;
    if (id.empty()) {
      auto typed = cliform::Input(tty, "Outbox ID", "");
      if (!typed) return Canceled(typed.error()) ? kExitOK : kExitFailed;
      id = *typed;
    }
  }
  // An empty answer adds no word, which leaves the missing id to the command that runs.
  std::vector<std::string> idWords = id.empty() ? std::vector<std::string>{} : std::vector<std::string>{id};
  if (action == "status") {
    std::vector<std::string> words = Join(Join({"status"}, idWords), rest);
    if (asJSON) return RunMailRead("outbox", words, out, err);
    return showCommand(tty, "Outbox status", Join({"outbox"}, words), out, err);
  }
  if (action == "retry") {
    // The status is read first so that the warning can name the state. Of the given options only
    // --agent is carried over, and a failed read stops the retry before anything is asked.
    std::vector<std::string> words = Join({"status"}, idWords);
    if (containsFlag(rest, "--agent")) words.push_back("--agent");
    auto row = captureRead("outbox", words);
    if (!row) return kExitFailed;
    std::string warning = fmt::format(
        "Retry outbox {} ({}). Check Sent first; retrying uncertain delivery can send a duplicate.", id,
        defaultText(row->value("state", json())));
    if (!cliform::Show(tty, "Before retrying", warning)) return kExitFailed;
  }
  auto confirm = cliform::Select(tty, action == "retry" ? "Retry outbox " + id : "Confirm " + action,
                                 {{"back", "Go back"}, {"confirm", "Confirm " + action}});
  // Only "confirm" goes on. The error is looked at only when there is no choice, so going back and
  // canceling both give kExitOK.
  if (!confirm || *confirm != "confirm") return confirm || Canceled(confirm.error()) ? kExitOK : kExitFailed;
  // The question was answered here, so --yes is added for the command: outbox retry 7 --json runs
  // as {"retry", "7", "--json", "--yes"}.
  return runOutboxAction(Join(Join(Join({action}, idWords), rest), {"--yes"}), out, err);
}

// Goes from a dry run, through a confirmation, to the real installation, and asks once more before
// an existing file is replaced.
int installSkillInteractive(const cliform::Terminal& tty, const std::vector<std::string>& args, std::FILE* out,
                            std::FILE* err) {
  std::vector<std::string> rest;
  std::string agent = Leading(args, &rest);
  FlagSet fs("install-skill");
  bool* dryRun = fs.Bool("dry-run", "show destination without writing");
  (void)fs.Bool("force", "request replacement; interactive replacement still requires confirmation");
  // The agent has to come before the options: in "--dry-run codex" Leading finds no agent, "codex"
  // is left over after parsing, and the call is refused.
  if (fs.Parse(rest, err, err) != FlagSet::Outcome::kOk || !fs.Args().empty()) return kExitUsage;
  if (agent.empty()) {
    auto chosen = cliform::Select(
        tty, "Install agent skill",
        {{"codex", "Codex"}, {"claude", "Claude Code"}, {"pi", "Pi"}, {"hermes", "Hermes"}});
    if (!chosen) return Canceled(chosen.error()) ? kExitOK : kExitFailed;
    agent = *chosen;
  }
  {
    // The dry run finds the destination and lets an agent that is refused fail before any
    // question. The block ends these two captures, so the real run below starts with empty ones.
    Captured cout, cerr;
    int status = RunInstallSkill({agent, "--dry-run"}, cout.file(), cerr.file());
    if (status != kExitOK) {
      WriteAll(err, cerr.text());
      return status;
    }
    if (*dryRun) return WriteAll(out, cout.text()) ? kExitOK : kExitFailed;
    if (!cliform::Show(tty, "Skill destination", cout.text())) return kExitFailed;
  }
  auto install = cliform::Select(tty, "Install LarkPost skill", {{"back", "Go back"}, {"install", "Install skill"}});
  if (!install || *install != "install") return install || Canceled(install.error()) ? kExitOK : kExitFailed;
  // The first attempt goes without --force and into memory, so that a file in the way can become a
  // question instead of a printed error.
  Captured cout, cerr;
  int status = RunInstallSkill({agent}, cout.file(), cerr.file());
  std::string errText = cerr.text();
  // The case is recognised by its wording, so the message of RunInstallSkill must keep the phrase
  // "already exists".
  if (status != kExitOK && errText.find("already exists") != std::string::npos) {
    auto replace = cliform::Select(tty, "Existing skill: replace your saved guidance?",
                                   {{"back", "Keep existing file"}, {"replace", "Replace existing skill"}});
    if (replace && *replace == "replace") return RunInstallSkill({agent, "--force"}, out, err);
    // Keeping the file counts as success, as does leaving this prompt, and the captured error is
    // not printed.
    return kExitOK;
  }
  WriteAll(out, cout.text());
  WriteAll(err, errText);
  return status;
}

namespace {

// Each id needs its branch in runCommandMenu; one without would do nothing and bring the menu
// back.
const std::vector<Choice>& menuEntries() {
  static const std::vector<Choice> entries = {
      {"send", "Send email"},
      {"draft", "Create draft"},
      {"messages", "Browse cached messages"},
      {"search", "Search messages"},
      {"accounts", "Accounts"},
      {"outbox", "Outbox"},
      {"skill", "Print agent skill"},
      {"install", "Install agent skill"},
      {"inbox", "Open inbox"},
      {"quit", "Quit"},
  };
  return entries;
}

}  // namespace

// Shows the menu again after each entry until one of them leaves it. The result -1 asks the caller
// to open the full-screen client.
int runCommandMenu(const cliform::Terminal& tty, std::FILE* in, std::FILE* out, std::FILE* err) {
  for (;;) {
    auto chosen = cliform::Select(tty, "Choose a command", menuEntries());
    if (!chosen) return Canceled(chosen.error()) ? kExitOK : kExitFailed;
    const std::string& id = *chosen;
    if (id == "quit") return kExitOK;
    if (id == "inbox") return -1;
    // Cleared for each entry, so a run that stops before the wizard reports cannot be taken for an
    // earlier one that succeeded.
    lastComposeState.clear();
    int status = kExitOK;
    if (id == "send") {
      status = RunHeadless({"send", "--interactive"}, in, out, err);
    } else if (id == "draft") {
      status = RunHeadless({"draft", "create", "--interactive"}, in, out, err);
    } else if (id == "messages") {
      status = messagesInteractive(tty, {"list"}, out, err);
    } else if (id == "search") {
      status = messagesInteractive(tty, {"search"}, out, err);
    } else if (id == "accounts") {
      status = showCommand(tty, "Accounts", {"accounts", "list"}, out, err);
    } else if (id == "outbox") {
      status = outboxInteractive(tty, {}, out, err);
    } else if (id == "skill") {
      // The text goes to out rather than to the viewer, so this entry leaves the menu.
      return RunSkill({}, out, err);
    } else if (id == "install") {
      status = installSkillInteractive(tty, {}, out, err);
    }
    // The quit setting applies only after a send or draft that succeeded and was not canceled. The
    // configuration is loaded anew each time; if that fails, the menu simply comes back.
    if ((id == "send" || id == "draft") && status == kExitOK && !lastComposeState.empty() &&
        lastComposeState != "canceled") {
      config::Config cfg;
      if (config::Load(cfg, {.Secrets = false}) && cfg.Display.CLIQuitAfterSend) return kExitOK;
    }
    // A failed entry does not end the menu. It ends only when this notice cannot be shown either.
    if (status != kExitOK &&
        !cliform::Show(tty, "Command stopped",
                       "The command could not finish. Check the diagnostic printed after returning to your "
                       "terminal.")) {
      return kExitFailed;
    }
  }
}

}  // namespace lp::cli
