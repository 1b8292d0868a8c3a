// Synchronising one folder with its server folder, page by page, from the
// main screen's side.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/model/messages.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/schedule.h"

namespace lp::db {
class DB;
}
namespace lp::imap {
class Client;
struct ServerMessage;
}

namespace lp::ui {

struct Model;

// One page of a folder sync. Marks the folder syncing (and visibly so for a
// manual sync); a folder already syncing gives no second sync ("sync
// already in progress" when the user asked).
tui::Cmd syncMailboxCmdWithMode(Model& m, int64_t mailboxID, bool manual, bool passive);
tui::Cmd syncMailboxCmd(Model& m, int64_t mailboxID, bool manual);
tui::Cmd syncPassiveFolderCmd(Model& m, int64_t mailboxID);
// The next page of a chain, handed the server state the page before applied.
tui::Cmd syncNextPageCmd(Model& m, int64_t mailboxID, uint64_t appliedState, bool fill = false,
                         std::shared_ptr<const std::vector<uint32_t>> known = nullptr);
// A page of the history fill of a folder: an automatic sync that, once the
// new mail is in, also fetches a page of the older messages the cache
// lacks. It waits while the account's session serves anything else.
// Handed a state (the previous fill page's), it goes on from a page that
// took the whole new mail of that state.
tui::Cmd syncFillPageCmd(Model& m, int64_t mailboxID, uint64_t appliedState,
                         std::shared_ptr<const std::vector<uint32_t>> known = nullptr);

// The messages the cache lacks: the server's UIDs (ascending) that are
// neither known nor in `page`, newest first.
std::vector<uint32_t> missingUIDs(const std::vector<imap::ServerMessage>& server,
                                  const std::vector<uint32_t>& knownAscending, const std::vector<uint32_t>& page);

// A page's sizes: new mail up to kNewMailPage messages (the rest follows
// in the chain's next page), older mail the cache lacks up to kFillPage,
// both asked for kFetchChunk at a time with the next chunk's command on
// the wire while a chunk is parsed and the one before stored. A fill page
// ends early when the user's own command waits for the session.
inline constexpr size_t kNewMailPage = 2000;
inline constexpr size_t kFillPage = 2000;
inline constexpr size_t kFetchChunk = 100;
// A fill page asks for no further chunk once it has run this long.
inline constexpr std::chrono::seconds kFillPageTime{5};
// A folder that lacks at least kBigFillFrom messages is filled in pages of
// kBigFillPage: fewer pauses between pages, its count on the status bar
// moving all the same (a page still ends after kFillPageTime).
inline constexpr size_t kBigFillPage = 5000;
inline constexpr int64_t kBigFillFrom = 10 * static_cast<int64_t>(kFillPage);
// A folder the cache holds nothing of and the server holds at least
// kStateAfterColdPageFrom messages of shows its newest page before its
// server state is read: the state (every message's flags) has nothing to
// reconcile in an empty cache, and the page's own messages come with their
// flags. The chain's next page reads it. Below that the state costs less
// than the extra page's round trips and comes with the first page.
inline constexpr uint32_t kStateAfterColdPageFrom = 1000;
// A page that stored at least this many messages lets go of the store's
// mapped pages at its end (they counted in the resident set long after).
inline constexpr int kReleaseMapAfter = 1000;

// What a folder sync works on, copied when the command is built.
struct MailboxSyncJob {
  db::Mailbox mailbox;
  db::Account account;
  config::AccountConfig cfg;
  bool manual = false;
  bool passive = false;
  // The server state's mark the chain's previous page applied (0: none).
  uint64_t appliedState = 0;
  // A page of the history fill: once no new mail is left, it also takes
  // the newest of the server's messages the cache lacks.
  bool fill = false;
  // The UIDs the cache knew after the chain's previous page (ascending),
  // so that a chain reads them from the store once.
  std::shared_ptr<const std::vector<uint32_t>> known;
  size_t newMailPage = kNewMailPage;
  size_t fillPage = kFillPage;
  uint32_t stateAfterColdPageFrom = kStateAfterColdPageFrom;
  // The chain's previous page took the whole new mail of the state it
  // applied (then its fill's page): while the server holds that very
  // state, this page searches for no new mail.
  bool newMailTaken = false;
  // A fill page's lane: the pooled connection of the account it runs on
  // (0 the account's own, which the user's commands go first on).
  int lane = 0;
};

// What a page writes to bring the cache to the server's state: the read,
// starred and flag states by UID and, when a message may have vanished,
// the UIDs to keep (the server's and the page's). Since the folder's mark
// (`mark`, the last complete sync's, for the server's `uidvalidity`) that
// is what the server changed after it on the messages the cache knew
// (`knownAscending`); without a usable mark, a message without a MODSEQ or
// for a `fresh` cache (cold, or just emptied), the whole state with the
// page's flags (`pageFlags`, moved from).
struct ReconcileWrites {
  bool vanishedCheck = false;
  std::vector<uint32_t> uids;
  std::unordered_map<uint32_t, bool> seen, flagged;
  std::unordered_map<uint32_t, std::vector<std::string>> flags;
};
ReconcileWrites planReconcileWrites(const std::vector<imap::ServerMessage>& server,
                                const std::vector<uint32_t>& knownAscending,
                                std::unordered_map<uint32_t, std::vector<std::string>>& pageFlags,
                                const FolderServerMark& mark, uint32_t uidvalidity, bool fresh);

// Stores a fetched page: skips messages deleted locally, upserts the rest
// and returns those that are new (not cached before and unread) with their
// row ids. On an error, the new messages so far and the error. New mail
// (newMail) is first marked for the rules, so that a crash between storing
// it and the rules looking at it leaves it to the next run.
struct StoredPage {
  std::vector<db::Message> fresh;
  std::optional<Error> err;
};
StoredPage storeFetchedMessages(db::DB& store, int64_t mailboxID, std::vector<db::Message> fetched,
                                bool newMail = false);

// The session body of one sync page, run with the account's client:
// server state, UIDVALIDITY check, one page of new messages into the
// store, reconcile of vanished messages and flags, unread count and, on
// the last page, the last-synced time. Writes the fetch-log line.
// `Err` set with `More` false and a zero `Total` when the flag write failed.
MailboxSyncedMsg syncMailboxPage(const Context& ctx, db::DB& store, imap::Client& client, const MailboxSyncJob& job,
                                 std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::time_point connectStarted,
                                 const std::function<bool()>& yield = {});

}  // namespace lp::ui
