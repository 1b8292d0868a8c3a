// The message cache.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/list_rows.h"
#include "db/types.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// A page of a listing with the number of all matching rows.
struct MessagePage {
  std::vector<Message> Messages;
  int64_t Total = 0;
};

// A folder's rows of one UID range, as the list reads them, with what
// joining them to a loaded list needs: the store's member count of each of
// their conversations and the conversation of every message those
// conversations hold (in any folder).
struct UIDRangeRows {
  ListRows Rows;
  std::vector<std::pair<int64_t, int64_t>> Members;         // conversation, members
  std::vector<std::pair<int64_t, int64_t>> Conversations;  // message id, conversation
};

// The message cache (messages.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class MessageStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<std::vector<Message>> ListMessages(int64_t mailboxID);
  Result<std::vector<Message>> ListMessagesUnreadFirst(int64_t mailboxID);
  Result<std::vector<Message>> ListUnreadMessages(int64_t mailboxID);
  // The list's rows of a folder or of the unified inbox, newest first (unread
  // first when asked): whole records but BodyText, BodyHTML, Summary and
  // Headers, which are left empty; GetMessage gives the rest. Read from an
  // index holding every listed column. ConversationMembers is filled for the
  // rows whose conversation has more than one row in the list.
  Result<std::vector<Message>> ListFolderRows(int64_t mailboxID, bool unreadFirst);
  Result<std::vector<Message>> ListUnifiedInboxRows(bool unreadFirst);
  // The same rows, in the same order, as slim rows (list_rows.h).
  Result<ListRows> ListFolderSlimRows(int64_t mailboxID, bool unreadFirst);
  Result<ListRows> ListUnifiedInboxSlimRows(bool unreadFirst);
  // The slim rows of a folder's messages with UIDs in [uidFrom, uidBefore),
  // newest first; their ConversationMembers left 0 (see UIDRangeRows).
  Result<UIDRangeRows> ListUIDRangeSlimRows(int64_t mailboxID, uint32_t uidFrom, uint32_t uidBefore);
  // The newest messages of a folder, `limit` from `offset` (limit < 0: all).
  Result<std::vector<Message>> ListMessagesPage(int64_t mailboxID, int64_t limit, int64_t offset);
  Result<std::vector<Message>> ListUnifiedInbox(bool unreadOnly);
  Result<std::vector<Message>> ListUnifiedInboxUnreadFirst(bool unreadOnly);
  Result<MessagePage> ListUnifiedInboxPage(bool unreadOnly, int64_t limit, int64_t offset);
  // Fails with kNoRows when there is no such message (beside the common kinds).
  Result<Message> GetMessage(int64_t id);
  Result<int64_t> CountMessages(int64_t mailboxID);
  // Messages of every folder dated at or after `from`.
  Result<int64_t> CountMessagesFrom(Time from);
  Result<int64_t> CountUnread(int64_t mailboxID);
  // The folder's unread count: its unread cached messages and the unseen
  // messages the server holds that the cache does not yet.
  Result<int64_t> FolderUnreadCount(int64_t mailboxID);
  // The messages among `ids` that are in the folder and unread.
  Result<std::unordered_set<int64_t>> UnreadMessageIDs(int64_t mailboxID, std::span<const int64_t> ids);
  Result<uint32_t> OldestMessageUID(int64_t mailboxID);
  Result<bool> MessageExists(int64_t mailboxID, uint32_t uid);
  // Fails with kNoRows when no message has that UID (beside the common kinds).
  Result<int64_t> MessageIDByUID(int64_t mailboxID, uint32_t uid);
  // Cached and tombstoned UIDs of a folder (may hold 0).
  Result<std::unordered_set<uint32_t>> KnownMessageUIDs(int64_t mailboxID);
  Result<bool> MessageDeletedLocally(int64_t mailboxID, uint32_t uid, std::string_view messageID);
  // For each message of a fetched page of one folder what MessageDeletedLocally
  // and MessageExists answer, read at once.
  struct FetchedLookup {
    bool DeletedLocally = false;
    bool Cached = false;
  };
  Result<std::vector<FetchedLookup>> LookUpFetched(int64_t mailboxID, std::span<const Message> page);
  Result<std::vector<std::string>> ListAddresses();
  // Stores one message (insert or merge), its tag keywords, its full-text row
  // and its parts, all in one transaction. Written as the server's data: the
  // folder's mark stays (ReconcileStore::FolderMark).
  // Fails as UpsertMessages does.
  Status UpsertMessage(const Message& m);
  // A fetched page: every message as UpsertMessage, in one transaction.
  // Fails with kNoRows when a row of the page could not be written (beside the common kinds).
  Status UpsertMessages(std::span<const Message> page);
  // The same, with the row id of each message of the page in ids.
  Status UpsertMessages(std::span<const Message> page, std::vector<int64_t>& ids);
  Status MarkRead(int64_t id, bool read);
  Status MarkStarred(int64_t id, bool starred);
  // Adds \Answered to every stored copy of the message with this Message-ID
  // in the account's folders; returns the copies, for the same write on the
  // server.
  struct StoredCopy {
    int64_t MailboxID = 0;
    std::string Mailbox;
    uint32_t UID = 0;
  };
  Result<std::vector<StoredCopy>> MarkAnswered(int64_t accountID, std::string_view messageID);
  Status SaveSummary(int64_t id, std::string_view summary);
  Status MoveMessage(int64_t id, int64_t targetMailboxID);
  Status MarkReadBatch(std::span<const int64_t> readIDs, std::span<const int64_t> unreadIDs);
  Status MarkAllRead(int64_t mailboxID);
  // Fails with kNotFound when there is no such message (beside the common kinds).
  Status DeleteMessage(int64_t id);
  Status EvictMessage(int64_t id);
  Result<std::vector<Message>> EvictMessageCopies(int64_t accountID, std::string_view key,
                                                  std::span<const int64_t> keepMailboxIDs);
  Status PruneDeletedMessageTombstones();
  // Regroups the kept conversations left to it by a write made with plain
  // SQL (Exec); every write of the store's own settles its conversations.
  Status SettleConversations();

 protected:
  explicit MessageStore(internal::Conn* conn) : conn_(conn) {}
  ~MessageStore() = default;
  Status upsertMessagesLocked(std::span<const Message> page, std::vector<int64_t>* ids = nullptr);
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
