// The points where the process entry hands over to other subsystems. Each
// is one function, defined in handover.cpp; a subsystem that is not
// part of the build yet answers with a clear error instead of pretending.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "entry/entry.h"

namespace lp::db {
class DB;
}

namespace lp::entry {

// A terminal program ready to run: the full-screen client or the form
// preview. Its final model answers the shutdown's questions.
class ClientProgram : public ClientShutdown {
 public:
  // Runs the terminal program (alternate screen, mouse cell motion when
  // display.mouse_support is on, output through the locked writer) until
  // it ends.
  virtual Status Run() = 0;
  // Stops a running program (the panic guard's cancel).
  virtual void Cancel() = 0;
  // CloseSessions on the model as built: IDLE watchers, plugins, snooze
  // timer, IMAP session pool.
  virtual void CloseSessions() = 0;
  // False for the form preview, whose end skips the client's shutdown.
  virtual bool IsClientModel() const = 0;
};

// The plugin developer commands (`larkpost plugin ...`).
int handOverPluginCommands(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// Gives the manual page to the headless command line before dispatch.
void handOverManualPage(std::string_view text);
// The headless command line; -1 asks for the full-screen client.
int handOverHeadless(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);
// Words that are no command: the complaint on standard error, and with
// --json the error envelope on standard output; returns 2.
int handOverUnknownCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The terminal's inline-image probe.
void handOverImageProbe();
// The theme's terminal colour sequences: (set, reset).
std::pair<std::string, std::string> handOverTerminalColors(const std::string& theme, bool transparent);
// Opens the mail store (mail.db in the data folder).
Result<std::shared_ptr<db::DB>> handOverOpenStore();
// What opening the store repaired (a loose file mode), as warnings.
std::vector<std::string> handOverStoreWarnings();
// The text of a failure to open the store: a damaged store's or a later
// version's own account, else the error's text.
std::string handOverStoreError(const Error& err);
void handOverCloseStore(const std::shared_ptr<db::DB>& store);
// Gives the changelog to the client and prunes old exported messages.
void handOverChangelog(std::string_view text);
void handOverPruneEmailExports();
// The form preview (no store, no plugins).
Result<std::unique_ptr<ClientProgram>> handOverPrototypeForms(const config::Config& cfg);
// True when standard input and output are both a terminal: the client
// and its colour sequences need one.
bool clientHasTerminal();
// The full-screen client: NewModel, LoadPlugins and, with the progress
// preview, ApplyUpdateProgressPreview.
Result<std::unique_ptr<ClientProgram>> handOverClient(const std::shared_ptr<db::DB>& store,
                                                      const std::string& version, const StartupFlags& flags,
                                                      const config::Config& cfg);

}  // namespace lp::entry
