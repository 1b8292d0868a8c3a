// The message list's state: the loaded and visible messages, conversations,
// cursor and selection, read changes in flight and the undoable archive,
// move and delete actions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/retire.h"
#include "config/config.h"
#include "conversation/conversation.h"
#include "db/types.h"
#include "ui/list/message_list.h"

namespace lp::imap {
class Client;
}

namespace lp::ui {

// One row of the threaded list: a conversation and one of its messages
// (0 is the conversation's parent row).
struct MessageRow {
  int ThreadIndex = 0;
  int MessageIndex = 0;
  bool operator==(const MessageRow&) const = default;
};

// A conversation of the list: its visible messages in display order, the
// first one shown on the parent row; Count and UnreadCount over them.
struct ListThread {
  std::string Key;
  MessageList Messages;
  int64_t Count = 0;
  int64_t UnreadCount = 0;
  const ListMessage& Representative() const { return Messages.front(); }
};

// The list view expanded conversations belong to.
struct ConversationView {
  int kind = 0;
  int64_t mailboxID = 0;
  std::string query;
  bool operator==(const ConversationView&) const = default;
};

// Each server batch's limit of an archive, move or delete.
inline constexpr std::chrono::seconds kDestructiveBatchDeadline{45};

// One message of an archive, move or delete.
struct PendingDestructiveEntry {
  db::Message Message;
  db::Mailbox Source;
  db::Mailbox Target;  // ID 0: a permanent delete
  config::AccountConfig Account;
};

// Shared between the loop's copy of a committing action and its command:
// the command writes err, then marks done; err is read only after done.
struct DestructiveActionRuntime {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  void finish(std::optional<Error> e) {
    {
      std::lock_guard lock(mu);
      err = std::move(e);
      done = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

// An archive, move or delete in its undo window or being committed.
struct PendingDestructiveAction {
  std::chrono::system_clock::time_point Deadline{};
  uint64_t ID = 0;
  std::string Kind;  // "archive", "move", "delete"
  std::vector<PendingDestructiveEntry> Entries;
  bool Committing = false;
  std::chrono::system_clock::time_point CommitStarted{};
  std::shared_ptr<DestructiveActionRuntime> Runtime;
  int64_t FocusedID = 0;
  int64_t ReplacementID = 0;
};

struct MessageRef {
  int64_t ID = 0;
  int64_t MailboxID = 0;
  bool operator==(const MessageRef&) const = default;
};

struct PendingRead {
  uint64_t Token = 0;
  bool Read = false;
  int64_t MailboxID = 0;
};

// Sets (true) or clears \Seen on UIDs of a folder.
using ReadStoreFunc =
    std::function<Status(const Context&, const std::string& mailbox, const std::vector<uint32_t>& uids, bool seen)>;
// Runs fn with the account's server connection (tests replace it).
using ReadSessionFunc = std::function<Status(const Context&, const config::AccountConfig&,
                                             const std::function<Status(const ReadStoreFunc&)>& fn)>;
// Runs fn with the account's IMAP client: the server side of stars,
// archive, move and delete (tests replace it).
using ClientSessionFunc = std::function<Status(const Context&, const config::AccountConfig&,
                                               const std::function<Status(imap::Client&)>& fn)>;

// Puts `fresh` in `slot`. A large list it replaces is torn down on the
// retiring thread (base/retire.h) rather than on the caller's: its rows'
// shared records and text blocks take milliseconds to free.
template <class List>
void replaceList(List& slot, List&& fresh) {
  constexpr size_t kRetireFrom = 4096;
  if (slot.size() < kRetireFrom) {
    slot = std::move(fresh);
    return;
  }
  Retire(std::exchange(slot, std::move(fresh)));
}

struct ListState {
  // The loaded list; the visible messages and the conversations share its
  // records.
  MessageList messages;
  MessageList filteredMessages;
  std::vector<ListThread> messageThreads;
  std::vector<MessageRow> messageRows;
  // Ids of the messages of expanded conversations; absent for none.
  std::optional<std::set<int64_t>> expandedMessages;
  ConversationView expansionView;
  int messageCursor = 0;
  int listOffset = 0;
  std::string searchQuery;
  // A search of searchQuery was asked for and has not answered yet.
  bool searchRunning = false;
  // Moves on with every change of the typed search (and its end): searches
  // asked for before read nothing. Shared with the commands that run them.
  std::shared_ptr<std::atomic<uint64_t>> searchGeneration = std::make_shared<std::atomic<uint64_t>>(0);
  bool showUnreadOnly = false;
  bool starredFirst = false;
  std::set<int64_t> selectedMessages;
  int64_t heldReadID = 0;
  std::vector<PendingDestructiveAction> pendingDestructiveActions;
  uint64_t nextDestructiveActionID = 0;
  // Each server batch's limit; shorter only when the start-up asks for it.
  std::chrono::milliseconds destructiveBatchDeadline = kDestructiveBatchDeadline;
  std::unordered_map<int64_t, MessageRef> confirmedDeleteCache;
  // Unread messages of pending actions the store no longer counts.
  std::set<int64_t> pendingUnreadExcluded;
  std::unordered_map<int64_t, PendingRead> pendingReads;
  // Folder id -> token of a mark all read in flight.
  std::unordered_map<int64_t, uint64_t> pendingBulkReads;
  uint64_t nextReadOperation = 0;
  uint64_t readVersion = 0;
  int readAnimationFrame = 0;
  bool readAnimationRunning = false;
  uint64_t readAnimationGeneration = 0;
  std::optional<ReadSessionFunc> readSession;
  std::optional<ClientSessionFunc> clientSession;
};

}  // namespace lp::ui
