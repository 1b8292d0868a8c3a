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
bool Meaningful(const db::Message& m);

std::string NormalizeMessageID(std::string_view text);
std::vector<std::string> MessageIDList(std::string_view header);
std::string rowThreadKey(const db::Message& m);

// The conversations of a list as positions into it: each group's members
// oldest first (equal dates by id), the groups newest member first (equal
// dates by the higher id). BuildThreads copies the records out of them.
struct ThreadGroup {
  std::string Key;
  std::vector<size_t> Members;
  int64_t UnreadCount = 0;
};
std::vector<ThreadGroup> GroupThreads(std::span<const db::Message* const> messages);

std::vector<Thread> BuildThreads(const std::vector<db::Message>& messages);

// `since` unset (the zero time) lets every date pass.
WaitingResult ComputeWaiting(const std::vector<db::Message>& messages, const AddressSet& own,
                             const KeySet& stopped, const KeySet& snoozedThreads, db::Time since);

}  // namespace lp::conversation
