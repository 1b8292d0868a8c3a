// The hand-over of send and draft create to the compose wizard: the
// terminal, the store, the wizard, then its outcome as the command's
// result, printed once the wizard has left the alternate screen.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/ignore.h"
#include "cli/internal.h"
#include "cli/output.h"
#include "cliform/terminal.h"
#include "db/db.h"

namespace lp::cli {

using nlohmann::json;

std::string lastComposeState;

// A stream without a descriptor, such as one from open_memstream, has a negative fileno and so
// never counts as a terminal.
bool terminalIO(std::FILE* in, std::FILE* out) {
  if (in == nullptr || out == nullptr) return false;
  int a = ::fileno(in), b = ::fileno(out);
  return a >= 0 && b >= 0 && ::isatty(a) == 1 && ::isatty(b) == 1;
}

int composeInteractive(const ComposeHandOver& h, std::FILE* out, bool asJSON, std::FILE* err) {
  // The terminal comes before the store, so a run without one ends with kExitUsage and leaves the
  // cache unopened.
  auto tty = cliform::OpenTerminal();
  if (!tty) return mailResult(out, err, asJSON, json(), kExitUsage, "tty_required", tty.error().text());
  std::shared_ptr<db::DB> store;
  // A dry run never opens the store; the wizard gets a null pointer for it.
  if (!h.Opts.DryRun) {
    auto opened = openStore(err);
    if (!opened) return mailResult(out, err, asJSON, json(), kExitFailed, "database_error",
                                    storeOpenMessage("cannot open mail cache", opened.error()));
    store = *opened;
  }
  // Closes the store on every return below. It is declared after store and so destroyed first,
  // while the pointer it refers to still exists.
  struct Closer {
    std::shared_ptr<db::DB>& S;
    ~Closer() {
      if (S) LP_IGNORE(S->Close(), "the wizard's own outcome is reported");
    }
  } closer{store};

  auto outcome = cliform::RunCompose(*tty, h.Cfg, h.Account, h.Draft, store, h.Opts);
  if (!outcome) {
    return mailResult(out, err, asJSON, json(), kExitFailed, "interactive_error",
                      "interactive editor stopped; inspect outbox status if a send was queued");
  }
  const cliform::Outcome& o = *outcome;
  // Recorded before o.Err is checked, so a failed delivery leaves its state here too.
  lastComposeState = o.State;
  json data{{"state", o.State}, {"id", o.ID}, {"account_id", o.AccountID}, {"next_attempt", o.NextAttempt}};
  if (h.Opts.DryRun) {
    data["mime_bytes"] = o.MIMEBytes;
    data["attachments"] = o.Attachments;
  }
  if (o.Warning) WriteAll(err, "warning: delivery status recorded; cleanup or Sent copy needs attention\n");
  if (o.Err) {
    // The state becomes part of the code: "failed" would give "delivery_failed". In JSON mode the
    // envelope carries the data beside the error, so the id is not lost.
    std::string code = "delivery_" + o.State;
    if (asJSON) {
      WriteAll(out, EnvelopeError(code, o.Err->text(), data));
      return kExitFailed;
    }
    return mailResult(out, err, false, json(), kExitFailed, code, o.Err->text());
  }
  return mailResult(out, err, asJSON, data, kExitOK, "", "");
}

}  // namespace lp::cli
