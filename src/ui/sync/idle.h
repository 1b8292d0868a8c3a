// IMAP IDLE watchers: one background connection on the inbox of every
// account that syncs on its own; each change the server pushes (and each
// reconnection) starts an automatic sync of that inbox.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "tui/runtime/msg.h"

namespace lp::imap {
class Watcher;
}

namespace lp::ui {

struct Model;
struct MailboxSyncedMsg;

// A watcher saw a change (Stopped false) or ended (Stopped true). With
// Reconnected set the watcher only began or ended reconnecting (Reconnecting
// says which): the accounts pane shows it, and nothing is synced for it.
struct IdleEventMsg {
  int64_t AccountID = 0;
  int64_t MailboxID = 0;
  std::shared_ptr<imap::Watcher> Watcher;
  bool Stopped = false;
  bool StateChanged = false;
  bool Reconnecting = false;
};

// A sync a watcher's signal asked for failed: its time to try again has come.
struct IdleSyncRetryMsg {
  int64_t MailboxID = 0;
};

// True while the account's push (its IDLE watcher) is reconnecting after a
// fault.
bool pushReconnecting(const Model& m, int64_t accountID);

// Reconciles the running watchers with the loaded accounts: keeps those
// whose configuration and inbox are unchanged, stops the rest (waiting for
// each to end) and starts the missing ones. Returns the wait commands of
// the new watchers.
tui::Cmd startIdleWatchers(Model& m);
// Stops the watcher of one account (a deleted one) and waits for it to end.
void stopIdleWatcher(Model& m, int64_t accountID);
// Stops every watcher in parallel and returns when all have ended.
void stopIdleWatchers(Model& m);
// Waits for the watcher's next change or its end, or until its
// reconnecting differs from what the screen shows (`shownReconnecting`).
tui::Cmd waitIdleCmd(std::shared_ptr<imap::Watcher> watcher, int64_t accountID, int64_t mailboxID,
                     bool shownReconnecting = false);
tui::Cmd handleIdleEvent(Model& m, const IdleEventMsg& msg);
tui::Cmd handleIdleSyncRetry(Model& m, const IdleSyncRetryMsg& msg);
// A sync of a mailbox ended (`more` false) or failed: one a watcher's
// signal asked for that failed is tried again after a short wait (the
// session pool replaces a connection that died meanwhile), and one more
// signal that came while it ran starts another sync.
tui::Cmd idleSyncEnded(Model& m, const MailboxSyncedMsg& msg, bool more);
// Appends a watcher's line to the fetch log, the account's secrets taken
// out.
void logIdle(const config::AccountConfig& account, const std::string& line);

}  // namespace lp::ui
