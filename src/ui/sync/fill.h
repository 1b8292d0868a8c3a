// The history fill: after a folder's new mail is in, the same sync keeps
// taking the older messages the cache lacks, page by page and folder after
// folder (an account's inboxes first), until the cache holds every message
// the server has. What is missing comes from the store and the server's
// UID list on each page, so a restart or a cut resumes where it stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/model/messages.h"

namespace lp::ui {

struct Model;

// Whether the folder's cache may lack server messages: never synced, or
// its last sync counted messages it lacks (or counted nothing yet).
bool folderNeedsFill(const db::Mailbox& mb);

// Whether the folder's row marks its local copy incomplete: a folder of an
// account that syncs by itself, that can be opened, lacks server messages
// and is not being filled right now.
bool folderCopyIncomplete(const Model& m, const db::Mailbox& mb);

// Folders of one account are filled side by side (fillLaneCount of the
// sync state, two), each on a pooled connection of its own (a lane): while
// one waits for the server, the other's mail is parsed and stored.

// Starts the fill of the account's next folders that need it, one for each
// free lane, once nothing else of the account syncs; none when every folder is filled (or settled
// for this run) or the account does not sync automatically. Folders that
// cannot be opened are passed over, and so are folders waiting after a
// failure (a timer takes the fill up when the first wait ends).
tui::Cmd continueHistoryFill(Model& m, int64_t accountID);

// What follows a successful sync page: its chain's next page, the fill's
// next page of the folder, or the fill of the account's next folder.
tui::Cmd afterSyncPage(Model& m, const MailboxSyncedMsg& msg);

// Whether the fill takes another page of the same folder after this one,
// so the page is not the end of the folder's chain of pages.
bool fillContinues(const MailboxSyncedMsg& msg);

// The wait before the fill tries again after `failures` failures in a
// row: 1 s, then twice as long each time, at most five minutes.
std::chrono::milliseconds fillRetryDelay(int failures);

// After a failed page of the fill. A folder the server refused (it went
// away, it cannot be opened) waits its turn, growing, and the fill goes on
// with the next folder; any other failure (the connection, the store)
// pauses the account's fill, growing too, and the folder stays first in
// line. A timer, or any successful sync of the account, takes it up again.
// The wait grows with failures in a row that come fast; one after a page
// stored mail or ran a while (a cut mid-page) waits the shortest time again.
// `status` is what the status bar says about it: only the first time a
// failure is seen, empty for a repeat (which goes to the status log).
// Another automatic sync that fails for the account's sake (not a refused
// sign-in) pauses the fill the same way, with no status of its own here.
struct FillFailure {
  tui::Cmd next;
  std::string status;
};
FillFailure settleFailedFill(Model& m, const MailboxSyncedMsg& msg);

// A wait of the account's fill ended: the fill goes on, and a folder list
// that failed to load is read again.
tui::Cmd handleFillRetry(Model& m, const FillRetryMsg& msg);

// The account's folder list could not be read: it is read again when the
// account's fill wakes (which then waits as after any failure).
tui::Cmd noteFolderListFailed(Model& m, int64_t accountID);

// Sync all asks for everything now: the fill's waits end, and folders it
// finished in this run that lack mail again are taken up again.
void restartHistoryFill(Model& m);

// "Inbox: 1200 of 3656 messages cached" for the folder being filled.
std::string fillStatusText(const db::Mailbox& mb);

}  // namespace lp::ui
