// When folders sync without the user asking: one timer per account on its
// interval, the inboxes at start, and a folder the accounts-pane cursor
// rests on for half a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::imap {
struct FolderStatus;
}

namespace lp::ui {

struct Model;
struct FolderSettledMsg;

// What the check of an account's folders against the server found: the
// folders that changed since their last complete sync (each then syncs),
// and those that did not, with the time the check vouched for them.
struct FoldersCheckedMsg {
  int64_t AccountID = 0;
  std::vector<int64_t> Changed;
  std::vector<int64_t> Unchanged;
  // Folders the server gave no status for (gone since the folder list was
  // read, or refused): the folder list is read again rather than each
  // failing its sync.
  std::vector<int64_t> Unanswered;
  db::Time CheckedAt{};
  std::optional<Error> Err;
};

// The tick of an account's round of folder checks while the client runs.
struct FolderCheckTickMsg {
  int64_t AccountID = 0;
};

// How often the folders of a running client are checked against the
// server: every kFolderCheckEvery, or every LARKPOST_FOLDER_CHECK_SECONDS
// seconds (1 to 3600) where that is set.
inline constexpr std::chrono::seconds kFolderCheckEvery{60};
std::chrono::milliseconds folderCheckInterval();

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
// Every account's timer, a sync of every automatically synced inbox and
// the check of the account's other folders (catchUpFoldersCmd).
tui::Cmd startSyncTimers(Model& m);
tui::Cmd syncInboxesNowCmd(Model& m);
// With a sync the user asked for (s, F): the Sent copies still pending for
// the accounts it covers (store account ids) are filed, one pass each;
// none where nothing is pending.
tui::Cmd fileSentCopiesOfAccountsCmd(Model& m, const std::set<int64_t>& accountIDs);
// A sync of the mailbox came through, so its account's IMAP server answers:
// the Sent copies waiting for it are filed now (at most once a minute from
// here, so a copy the server keeps refusing is not sent again with every
// page of a fill).
tui::Cmd sentCopiesAfterAnswer(Model& m, int64_t mailboxID);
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

// Whether a folder's cache is as the server has it, going by the mark its
// last complete sync recorded: with CONDSTORE the same UIDVALIDITY, UIDNEXT,
// message count and HIGHESTMODSEQ; without it the same first three and
// the same unseen count (a change of other flags alone goes unseen until
// the folder syncs for another reason).
bool folderUnchangedSince(const db::StoredFolderMark& stored, int64_t storedUnseen, const imap::FolderStatus& now);

// Every folder of an automatically syncing account that synced before,
// besides its inboxes (which sync on their own), checked against the
// server in one round trip (LIST-STATUS or STATUS); the folders that
// changed then sync, announcing nothing on the desktop. Folders never
// synced are left to the history fill. None when nothing qualifies or a
// check of the account is still out.
tui::Cmd catchUpFoldersCmd(Model& m, int64_t accountID);
tui::Cmd handleFoldersChecked(Model& m, const FoldersCheckedMsg& msg);
// The account's round of folder checks: armed when the timers start, each
// tick checks the folders (catchUpFoldersCmd) and arms the next.
tui::Cmd scheduleFolderCheck(Model& m, int64_t accountID);
tui::Cmd handleFolderCheckTick(Model& m, const FolderCheckTickMsg& msg);

// After the client moved mail into a folder (archive, move, delete to the
// trash): a sync of that folder, which announces none of it as new; when
// the folder is syncing already, another sync once that one ends. None for
// a folder that cannot be selected or an account that does not sync on
// its own.
tui::Cmd syncMovedIntoCmd(Model& m, int64_t mailboxID);

tui::Cmd handleAutoSync(Model& m, int64_t accountID);
// The cursor rested on a folder: its passive sync when shouldAutoSyncFolder
// says so; a folder synced less than 15 minutes ago is checked against the
// server instead (one STATUS) and syncs when it moved.
tui::Cmd handleFolderSettled(Model& m, const FolderSettledMsg& msg);

}  // namespace lp::ui
