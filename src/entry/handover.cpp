#include "entry/handover.h"

#include "base/ignore.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "db/db.h"
#include "mailapp/agent.h"
#include "plugincmd/plugincmd.h"
#include "termimage/termimage.h"
#include "ui/reader/browser_export.h"
#include "ui/settings/settings_view.h"

namespace lp::entry {

int handOverPluginCommands(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // A plugin an agent points at is a program the agent may have written:
  // run with the user's permissions it would reach what the agent's
  // capabilities keep from it.
  if (plugincmd::RunsPluginCode(args) && mailapp::AgentMode(false)) {
    constexpr std::string_view kText =
        "larkpost plugin test runs the plugin's own program, which agent mode (LARKPOST_AGENT=1) does not allow; "
        "ask the user to run it";
    if (plugincmd::AsksForJSON(args)) {
      cli::WriteAll(out, cli::EnvelopeError("permission_denied", kText));
    } else {
      cli::WriteAll(err, "error: permission_denied: " + std::string(kText) + "\n");
    }
    return cli::kExitDenied;
  }
  return plugincmd::Run(args, out, err);
}

void handOverManualPage(std::string_view text) { cli::ManualPage = std::string(text); }

int handOverHeadless(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
  return cli::RunHeadless(args, in, out, err);
}

int handOverUnknownCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  constexpr std::string_view kText = "unknown command or option; run larkpost --help";
  // Asked for JSON, a script gets its envelope whatever the words were.
  if (cli::jsonPrescan(args)) cli::WriteAll(out, cli::EnvelopeError("invalid_arguments", kText));
  cli::WriteAll(err, std::string(kText) + "\n");
  return 2;
}

void handOverImageProbe() { termimage::Probe(); }

Result<std::shared_ptr<db::DB>> handOverOpenStore() { return db::Open(); }

std::vector<std::string> handOverStoreWarnings() { return db::TakeOpenWarnings(); }

std::string handOverStoreError(const Error& err) {
  if (!err.Is(db::kStoreDamaged) && !err.Is(db::kStoreTooNew)) return err.text();
  // The store's own account says what is wrong and what to do in full.
  const Error* e = &err;
  while (e->cause() && !e->kind()) e = e->cause();
  return e->text();
}

void handOverCloseStore(const std::shared_ptr<db::DB>& store) {
  if (store) LP_IGNORE(store->Close(), "the process is handing over; the store was committed");
}

void handOverChangelog(std::string_view text) { ui::setChangelogMarkdown(std::string(text)); }

void handOverPruneEmailExports() { ui::PruneEmailExports(); }

}  // namespace lp::entry
