// Commands that read the store for the main screen: a folder's messages,
// searches, the Needs You count, the address book.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/model/messages.h"
#include "ui/sync/accounts.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// A folder's messages (0: the Unified Inbox), unread first when asked.
tui::Cmd loadMailboxMessagesCmd(std::shared_ptr<db::DB> store, int64_t mailboxID, bool unreadFirst,
                                uint64_t readVersion);
// Searches all stored mail; answers MessagesLoadedMsg with Search set.
// The result carries mailTagVersion, the tag data version it was started
// under.
tui::Cmd searchAllMessagesCmd(std::shared_ptr<db::DB> store, std::string query, uint64_t readVersion,
                              uint64_t mailTagVersion, bool unreadFirst);
// The model's search as typed, with its read and tag versions and the list's
// unread-first setting.
tui::Cmd modelSearchCmd(const Model& m);
// How many matches a new search reads before the rest.
inline constexpr int64_t kSearchFirstRows = 200;
// A new search as typed: its first rows answer first (MessagesLoadedMsg with
// SearchFirst set while more matches follow), so they are drawn while the
// rest is read (searchRestCmd). Neither reads anything once the text has
// changed again (the list's search generation moved on).
tui::Cmd modelSearchFirstCmd(const Model& m);
// Every match of the query a first answer was for.
tui::Cmd searchRestCmd(const Model& m, const MessagesLoadedMsg& first);
tui::Cmd loadNeedsYouCountCmd(std::shared_ptr<db::DB> store);
// Once things are quiet (a few seconds after the last call), the store lets
// go of the pages its memory map holds: a search or a burst of syncs reads
// much of the file, which otherwise stays in the resident set.
tui::Cmd releaseStoreMapLater(std::shared_ptr<db::DB> store);
// The same after a read of the whole store (Waiting on Them, the address
// book), unless a sync is in flight: the map goes once the last one ends.
tui::Cmd releaseStoreMapWhenSyncsAreOver(const Model& m);
tui::Cmd loadAddressBookCmd(std::shared_ptr<db::DB> store);

}  // namespace lp::ui
