// Conversation logic over cached message records: address helpers,
// threading by Message-ID, In-Reply-To and References, and the detection of
// conversations in which the user wrote last and waits for a reply.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/list_rows.h"
#include "db/thread_keys.h"
#include "db/types.h"

namespace lp::conversation {

struct Participant {
  std::string Name;  // display name, trimmed; may be empty
  std::string Addr;  // bare address, lower-cased
  bool operator==(const Participant&) const = default;
};

struct Thread {
  std::string Key;                    // the conversation's key
  db::Message Representative;         // the newest message
  std::vector<db::Message> Messages;  // oldest first
  int64_t Count = 0;
  int64_t UnreadCount = 0;
};

struct WaitingThread {
  db::Message Message;  // the user's message that started the wait
  std::string Key;      // its message key
  db::Time Since;       // its date
  std::vector<Participant> WaitingFor;
};

struct WaitingResult {
  std::vector<WaitingThread> Waiting;
  std::map<int64_t, std::string> Stopped;  // message row id -> key of a stopped wait
  std::vector<std::string> StaleSnoozes;    // thread snooze keys of earlier waits
};

using AddressSet = std::unordered_set<std::string>;
using KeySet = std::unordered_set<std::string>;

std::string BareAddress(std::string_view text);
AddressSet MyAddresses(const std::vector<std::string>& texts);
std::vector<Participant> ParseParticipants(const std::vector<std::string>& values);
bool AutomatedAddress(std::string_view addr);
bool HasDraftFlag(const std::vector<std::string>& flags);
// A From header with an address that is not automated.
bool MeaningfulSender(std::string_view from);
// Not a draft, and from a meaningful sender.
bool Meaningful(const db::Message& m);

using db::NormalizeMessageID;
std::vector<std::string> MessageIDList(std::string_view header);
std::string rowThreadKey(const db::Message& m);

// The conversations of a list as positions into it: each group's members
// oldest first (equal dates by id), the groups newest member first (equal
// dates by the higher id). BuildThreads copies the records out of them.
// The members of all groups lie in one array, group after group; a group's
// Members view its stretch of it and stay valid while the ThreadGroups they
// came from (or what it was moved into) lives.
// What a grouping reads of a message, for callers that keep lean rows: the
// texts view storage the caller keeps while it groups.
struct ThreadRow {
  int64_t ID = 0;
  int64_t MailboxID = 0;
  uint32_t UID = 0;
  db::Time Date{};
  bool Read = false;
  std::string_view MessageID;
  std::string_view InReplyTo;
  std::string_view References;
  // The conversation the store keeps the message in (0: none yet) and, when
  // known, how many rows the store holds of it (0: not read).
  int64_t ConversationID = 0;
  int64_t ConversationMembers = 0;
};

struct ThreadGroup {
  std::string Key;
  std::span<const size_t> Members;
  int64_t UnreadCount = 0;
};
class ThreadGroups {
 public:
  ThreadGroups() = default;
  ThreadGroups(ThreadGroups&&) = default;
  ThreadGroups& operator=(ThreadGroups&&) = default;
  ThreadGroups(const ThreadGroups&) = delete;  // the copies' views would be the original's
  ThreadGroups& operator=(const ThreadGroups&) = delete;

  size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  ThreadGroup& operator[](size_t i) { return groups_[i]; }
  const ThreadGroup& operator[](size_t i) const { return groups_[i]; }
  auto begin() { return groups_.begin(); }
  auto end() { return groups_.end(); }
  auto begin() const { return groups_.begin(); }
  auto end() const { return groups_.end(); }

 private:
  template <class R>
  static ThreadGroups Build(std::span<const R* const> messages);
  template <class R>
  static ThreadGroups BuildKept(std::span<const R* const> messages);
  friend ThreadGroups GroupThreads(std::span<const db::Message* const> messages);
  friend ThreadGroups GroupThreads(std::span<const ThreadRow* const> messages);
  friend ThreadGroups GroupKeptThreads(std::span<const db::Message* const> messages);
  friend ThreadGroups GroupKeptThreads(std::span<const ThreadRow* const> messages);
  friend ThreadGroups GroupKeptThreads(std::span<const db::ListRow* const> messages);
  std::vector<size_t> members_;
  std::vector<ThreadGroup> groups_;
};
ThreadGroups GroupThreads(std::span<const db::Message* const> messages);
ThreadGroups GroupThreads(std::span<const ThreadRow* const> messages);
// The same groups in the same order, with every Key left empty, read from the
// conversations the store keeps (db::Message::ConversationID and
// ConversationMembers): the store's conversations are never joined by a
// grouping, so a lone row of one is a group by itself, and the rows of one
// with no other message in the store are one group; only the rest is grouped
// by their ids. Every row must come from one read of the store (or carry no
// conversation: then the whole list is grouped by its ids).
ThreadGroups GroupKeptThreads(std::span<const db::Message* const> messages);
// The same over lean rows (ThreadRow::ConversationID and ConversationMembers),
// and over a message list's rows.
ThreadGroups GroupKeptThreads(std::span<const ThreadRow* const> messages);
ThreadGroups GroupKeptThreads(std::span<const db::ListRow* const> messages);

std::vector<Thread> BuildThreads(const std::vector<db::Message>& messages);

// `since` unset (the zero time) lets every date pass.
WaitingResult ComputeWaiting(const std::vector<db::Message>& messages, const AddressSet& own,
                             const KeySet& stopped, const KeySet& snoozedThreads, db::Time since);

// What the waiting computation reads of a message, for callers that keep
// lean rows: the texts view storage the caller keeps. To and Cc are read
// only of the user's own messages.
struct WaitingRow {
  ThreadRow Thread;
  bool Draft = false;
  std::string_view From, To, CC;
};
// A conversation that waits, by the position of the user's message among
// the rows.
struct WaitingAt {
  size_t Position = 0;
  std::string Key;
  db::Time Since;
  std::vector<Participant> WaitingFor;
};
struct WaitingPositions {
  std::vector<WaitingAt> Waiting;  // the oldest wait first
  std::map<int64_t, std::string> Stopped;
  std::vector<std::string> StaleSnoozes;
};
WaitingPositions ComputeWaiting(std::span<const WaitingRow> rows, const AddressSet& own, const KeySet& stopped,
                                const KeySet& snoozedThreads, db::Time since);

}  // namespace lp::conversation
