// Synchronising folders with the servers, from the main screen's side: one
// folder-list refresh per account and one fetch of a folder's newest mail,
// the per-account timers that repeat them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// The configuration of a stored account: by its configuration id, else the
// only configured account with its name.
Result<config::AccountConfig> accountConfigFor(const std::vector<config::AccountConfig>& configs,
                                               const db::Account& account);
// The account syncs on its own: a sync interval of 0 or more (0 means every
// 30 minutes); an account without configuration counts as yes.
bool syncsAutomatically(const Model& m, int64_t accountID);

// Reads the account's folder list from the server (30 s limit), stores new
// folders and answers MailboxesRefreshedMsg; none for an unknown account.
tui::Cmd refreshMailboxesCmd(const Model& m, int64_t accountID);
// Fetches the folder's newest messages (100; 25 on its first sync) into the
// store and answers MailboxSyncedMsg. Marks the folder syncing (and visibly
// so for a manual sync); a folder already syncing gives no second sync.
tui::Cmd syncMailboxCmd(Model& m, int64_t mailboxID, bool manual, bool passive = false);
// The timer that posts AutoSyncMsg after the account's interval.
tui::Cmd scheduleNextSync(const Model& m, int64_t accountID);
// Every account's timer, and a sync of every automatically synced inbox.
tui::Cmd startSyncTimers(Model& m);
tui::Cmd syncInboxesNowCmd(Model& m);

}  // namespace lp::ui
