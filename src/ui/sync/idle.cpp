/*
 * Keeps a background watcher on the inbox of each account that qualifies and turns its signals
 * into syncs. startIdleWatchers compares the wanted set with the running map and gives each new
 * watcher to waitIdleCmd, which blocks off the loop and returns a single IdleEventMsg.
 * handleIdleEvent therefore has to issue the wait again, or later changes go unseen. An entry in
 * idleAsks ties a signal to the sync it asked for, and idleSyncEnded uses it to retry a failure,
 * sync once more or drop the entry.
 */
#include "ui/sync/idle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "auth/token_refresh.h"
#include "config/keychain.h"
#include "imap/watcher.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sync/accounts.h"
#include "ui/sync/fetch_log.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

// What a watcher must be running with: a difference in any of the three fields makes
// startIdleWatchers replace it.
struct Wanted {
  config::AccountConfig cfg;
  int64_t mailboxID = 0;
  std::string mailboxName;
};

// Takes the first inbox found for each account. An account without a loaded inbox gets no entry,
// so a watcher still running for it is closed.
std::map<int64_t, Wanted> wantedWatchers(Model& m) {
  std::map<int64_t, Wanted> out;
  for (const auto& a : m.sync->accounts) {
    auto ac = accountConfigFor(m.cfg.Accounts, a);
    // A negative SyncMinutes turns automatic syncing off; 0 still gets a watcher.
    if (!ac || ac->IMAPHost.empty() || ac->SyncMinutes < 0) continue;
    // Without its password (a keychain that cannot be read) the watcher
    // would sign in with an empty one again and again: it waits for the
    // next accounts load that brings the credential, and says so once.
    if (accountNeedsKeychain(*ac)) {
      if (m.sync->idleWithoutCredential.insert(a.ID).second)
        m.addToLog(fmt::format("{}: new mail is not watched (IDLE) until its {} can be read — unlock your login "
                               "keychain, or re-enter it with M",
                               ac->Name, ac->UsesOAuth2() ? "sign-in token" : "password"),
                   true);
      continue;
    }
    // Forgetting the account here lets the log line appear again should the credential become
    // unreadable later.
    m.sync->idleWithoutCredential.erase(a.ID);
    for (const auto& mb : m.sync->mailboxes) {
      if (mb.AccountID != a.ID || !isInboxMailbox(mb)) continue;
      out.emplace(a.ID, Wanted{*ac, mb.ID, mb.Name});
      break;
    }
  }
  return out;
}

// LARKPOST_IDLE_RENEW_SECONDS (whole seconds, for tests of a link that dies
// without a word): how often the watch is renewed, and how long the server
// has to answer a renewal (at most the usual), instead of the usual period.
std::optional<std::chrono::milliseconds> renewalOverride() {
  const char* v = std::getenv("LARKPOST_IDLE_RENEW_SECONDS");
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  const long s = std::strtol(v, &end, 10);
  // Trailing text or a value outside 1 to 86400 leaves the usual periods: "5s" stops at the s, and
  // "0" fails the range.
  if (*end != '\0' || s < 1 || s > 24 * 3600) return std::nullopt;
  return std::chrono::seconds(s);
}

std::shared_ptr<imap::Watcher> newWatcher(const Model& m, const config::AccountConfig& cfg,
                                          const std::string& mailbox) {
  // A factory in the sync state takes the place of the real watcher. It may return null, which
  // startIdleWatchers skips.
  if (m.sync->newWatcher) return m.sync->newWatcher(cfg, mailbox);
  auto w = std::make_shared<imap::Watcher>(
      cfg, mailbox, [cfg](const std::string& line) { logIdle(cfg, line); }, false,
      auth::TokenSource{m.tokenCaches, {}});
  // Both periods are set before Start, so the watch begins with them.
  if (auto renew = renewalOverride()) {
    w->KeepAlive = *renew;
    w->IdleAnswer = std::min(w->IdleAnswer, *renew);
  }
  w->Start();
  return w;
}

}  // namespace

void logIdle(const config::AccountConfig& account, const std::string& line) {
  config::Config cfg;
  cfg.Accounts = {account};
  appendFetchLog(config::RedactSecrets(line, cfg));
}

// Polls in 200 ms steps, so an end, a state change or a stop request is noticed within about that
// time. The state is compared with what the screen shows, not with the previous poll, so a change
// that fell between two waits is still reported.
tui::Cmd waitIdleCmd(std::shared_ptr<imap::Watcher> watcher, int64_t accountID, int64_t mailboxID,
                     bool shownReconnecting) {
  return [watcher = std::move(watcher), accountID, mailboxID, reconnecting = shownReconnecting]() -> tui::Msg {
    auto stop = tui::CurrentStopToken();
    IdleEventMsg out{accountID, mailboxID, watcher, false};
    for (;;) {
      // A pending change wins over a stop that came with it.
      if (watcher->WaitEvent(std::chrono::milliseconds(200))) return out;
      if (watcher->Stopped()) {
        out.Stopped = true;
        return out;
      }
      if (watcher->Reconnecting() != reconnecting) {
        out.StateChanged = true;
        // Derived from the comparison rather than read a second time, since the watcher may have
        // changed state again meanwhile.
        out.Reconnecting = !reconnecting;
        return out;
      }
      if (stop.stop_requested()) return {};
    }
  };
}

tui::Cmd startIdleWatchers(Model& m) {
  auto want = wantedWatchers(m);
  auto& running = m.sync->idleWatchers;
  for (auto it = running.begin(); it != running.end();) {
    auto w = want.find(it->first);
    // Stale watchers go first: an account whose settings changed is then absent from `running`,
    // and the second loop starts its replacement.
    bool keep = w != want.end() && w->second.cfg == it->second.cfg && w->second.mailboxID == it->second.mailboxID &&
                w->second.mailboxName == it->second.mailboxName;
    if (keep) {
      ++it;
      continue;
    }
    if (it->second.watcher) it->second.watcher->Close();
    // The mark belonged to the old watcher. The new wait assumes false is shown, so a leftover
    // mark would not be reported as a difference.
    m.sync->idleReconnecting.erase(it->first);
    it = running.erase(it);
  }
  std::vector<tui::Cmd> cmds;
  for (auto& [accountID, w] : want) {
    if (running.contains(accountID)) continue;
    auto watcher = newWatcher(m, w.cfg, w.mailboxName);
    if (!watcher) continue;
    running.emplace(accountID, IdleWatcherEntry{watcher, w.cfg, w.mailboxID, w.mailboxName});
    cmds.push_back(waitIdleCmd(watcher, accountID, w.mailboxID));
  }
  return tui::Batch(std::move(cmds));
}

void stopIdleWatcher(Model& m, int64_t accountID) {
  auto it = m.sync->idleWatchers.find(accountID);
  if (it == m.sync->idleWatchers.end()) return;
  if (it->second.watcher) it->second.watcher->Close();
  m.sync->idleWatchers.erase(it);
  m.sync->idleReconnecting.erase(accountID);
}

void stopIdleWatchers(Model& m) {
  // Each thread holds its own reference, so clearing the map cannot destroy a watcher that is
  // still closing.
  std::vector<std::jthread> stops;
  for (auto& [id, e] : m.sync->idleWatchers) {
    if (e.watcher) stops.emplace_back([w = e.watcher] { w->Close(); });
  }
  m.sync->idleWatchers.clear();
  m.sync->idleReconnecting.clear();
  // The jthreads join as they go out of scope.
}

tui::Cmd handleIdleEvent(Model& m, const IdleEventMsg& msg) {
  auto it = m.sync->idleWatchers.find(msg.AccountID);
  // A replaced watcher may still have an event queued under the same account ID. Comparing
  // pointers drops it without another wait and without touching the new watcher's mark.
  const bool current = it != m.sync->idleWatchers.end() && it->second.watcher == msg.Watcher;
  if (msg.Stopped || !current) {
    if (current) m.sync->idleReconnecting.erase(msg.AccountID);
    return {};
  }
  if (msg.StateChanged) {
    if (msg.Reconnecting) m.sync->idleReconnecting.insert(msg.AccountID);
    else m.sync->idleReconnecting.erase(msg.AccountID);
    return waitIdleCmd(msg.Watcher, msg.AccountID, msg.MailboxID, msg.Reconnecting);
  }
  // The signal after a reconnection: push is back.
  if (!msg.Watcher->Reconnecting()) m.sync->idleReconnecting.erase(msg.AccountID);
  // Creates the ask or reuses a pending one; a new change gets the full number of retries again.
  auto& ask = m.sync->idleAsks[msg.MailboxID];
  ask.retries = 0;
  // A sync already running may have begun before the change (or be stuck
  // on a connection that died): one more follows it.
  if (m.sync->syncing.contains(msg.MailboxID)) ask.again = true;
  return tui::Batch(waitIdleCmd(msg.Watcher, msg.AccountID, msg.MailboxID, pushReconnecting(m, msg.AccountID)),
                    syncMailboxCmd(m, msg.MailboxID, false));
}

tui::Cmd handleIdleSyncRetry(Model& m, const IdleSyncRetryMsg& msg) {
  auto it = m.sync->idleAsks.find(msg.MailboxID);
  // During the wait the ask may have been dropped or the folder may have left the list; the retry
  // then lapses.
  if (it == m.sync->idleAsks.end() || !m.mailboxByID(msg.MailboxID)) return {};
  if (m.sync->syncing.contains(msg.MailboxID)) {
    it->second.again = true;
    return {};
  }
  return syncMailboxCmd(m, msg.MailboxID, false);
}

tui::Cmd idleSyncEnded(Model& m, const MailboxSyncedMsg& msg, bool more) {
  constexpr int kRetries = 3;
  constexpr auto kRetryWait = std::chrono::seconds(2);
  // A partial success keeps the ask for the final result, but an error counts even when more was
  // to come.
  if (more && !msg.Err) return {};
  auto it = m.sync->idleAsks.find(msg.MailboxID);
  if (it == m.sync->idleAsks.end()) return {};
  IdleAsk& ask = it->second;
  if (msg.Err) {
    // A refused sign-in does not heal by asking again soon.
    if (ask.retries >= kRetries || auth::IsAuthFailure(&*msg.Err) || auth::IsTokenRevoked(&*msg.Err)) {
      m.sync->idleAsks.erase(it);
      return {};
    }
    // Counted before the wait is computed, so the waits are 2, 4 and 6 seconds; a fourth failure
    // in a row finds 3 and drops the ask.
    ++ask.retries;
    // The retry begins after any change noted so far, so it also serves as the extra sync.
    ask.again = false;
    const int64_t id = msg.MailboxID;
    return tui::Tick(kRetryWait * ask.retries,
                     [id](std::chrono::system_clock::time_point) -> tui::Msg { return IdleSyncRetryMsg{id}; });
  }
  if (!ask.again) {
    m.sync->idleAsks.erase(it);
    return {};
  }
  // The ask stays in the map, so a failure of this extra sync is retried too.
  ask.again = false;
  ask.retries = 0;
  return syncMailboxCmd(m, msg.MailboxID, false);
}

bool pushReconnecting(const Model& m, int64_t accountID) { return m.sync->idleReconnecting.contains(accountID); }

}  // namespace lp::ui
