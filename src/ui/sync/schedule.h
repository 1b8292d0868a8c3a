// When folders sync without the user asking: one timer per account on its
// interval, the inboxes at start, and a folder the accounts-pane cursor
// rests on for half a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>

#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;
struct FolderSettledMsg;

// How long the cursor must rest on a folder before it syncs passively.
inline constexpr std::chrono::milliseconds kFolderSettleDelay{500};

// The wait until the next whole multiple of `every`, counted from
// 00:00:00 UTC on 1 January of year 1 (so a 30-minute timer fires at
// minutes 0 and 30 of every UTC hour).
std::chrono::milliseconds delayToNextMultiple(std::chrono::system_clock::time_point now,
                                              std::chrono::minutes every);

// The account syncs on its own: a sync interval of 0 or more (0 means every
// 30 minutes); an account that is not loaded or has no configuration
// counts as yes.
bool syncsAutomatically(const Model& m, int64_t accountID);

// The one-shot timer that posts AutoSyncMsg at the account's next interval
// mark; none for an unknown account, a missing configuration or an account
// that does not sync on its own. The tick arms the next one.
tui::Cmd scheduleNextSync(Model& m, int64_t accountID);
// Every account's timer, and a sync of every automatically synced inbox.
tui::Cmd startSyncTimers(Model& m);
tui::Cmd syncInboxesNowCmd(Model& m);
// With a sync the user asked for (s, F): the Sent copies still pending for
// the accounts it covers (store account ids) are filed, one pass each;
// none where nothing is pending.
tui::Cmd fileSentCopiesOfAccountsCmd(Model& m, const std::set<int64_t>& accountIDs);
// A folder's sync the user asked for (s, the palette): the sync with its
// spinner, and the account's pending Sent copies.
tui::Cmd userFolderSyncCmd(Model& m, const db::Mailbox& mb);

// A non-inbox folder of an automatically syncing account that was never
// synced or not for 15 minutes.
bool shouldAutoSyncFolder(const Model& m, const db::Mailbox& mb, std::chrono::system_clock::time_point now);
bool shouldAutoSyncFolder(const Model& m, const db::Mailbox& mb);
// Another folder of the account (not mailboxID) is syncing.
bool accountHasSyncInFlight(const Model& m, int64_t accountID, int64_t mailboxID);

// Stops a pending settle, forgets a parked folder and makes earlier settle
// results stale.
void cancelFolderSettle(Model& m);
// The settle timer for the folder row under the cursor, or none.
tui::Cmd scheduleFolderSettle(Model& m);
// After a sync result: a fresh settle for the parked folder once its
// account has nothing else in flight and the cursor is still on it.
tui::Cmd rearmDeferredFolderSettle(Model& m);

tui::Cmd handleAutoSync(Model& m, int64_t accountID);
tui::Cmd handleFolderSettled(Model& m, const FolderSettledMsg& msg);

}  // namespace lp::ui
