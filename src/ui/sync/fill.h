// The history fill: after a folder's new mail is in, the same sync keeps
// taking the older messages the cache lacks, page by page and folder after
// folder (an account's inboxes first), until the cache holds every message
// the server has. What is missing comes from the store and the server's
// UID list on each page, so a restart or a cut resumes where it stopped.
#pragma once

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

// Starts the fill of the account's next folder that needs it, once nothing
// else of the account syncs; none when every folder is filled (or settled
// for this run) or the account does not sync automatically.
tui::Cmd continueHistoryFill(Model& m, int64_t accountID);

// What follows a successful sync page: its chain's next page, the fill's
// next page of the folder, or the fill of the account's next folder.
tui::Cmd afterSyncPage(Model& m, const MailboxSyncedMsg& msg);

// Whether the fill takes another page of the same folder after this one,
// so the page is not the end of the folder's chain of pages.
bool fillContinues(const MailboxSyncedMsg& msg);

// A failed page stops the account's fill; the next successful sync of the
// account takes it up again where it stopped.
void settleFailedFill(Model& m, const MailboxSyncedMsg& msg);

// "Inbox: 1200 of 3656 messages cached" for the folder being filled.
std::string fillStatusText(const db::Mailbox& mb);

}  // namespace lp::ui
