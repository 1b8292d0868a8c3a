// Local snoozes and the stored state of Waiting on Them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

inline constexpr const char* kSnoozeMessage = "message";
inline constexpr const char* kSnoozeThread = "thread";

struct Snooze {
  std::string TargetType;  // "message" or "thread"
  std::string TargetKey;   // a message key
  Time Until{};
  Time CreatedAt{};
  bool operator==(const Snooze&) const = default;
};

struct SnoozedMessage : Snooze {
  db::Message Message;
};

// Whether a folder's mail never takes part in Waiting on Them (trash, junk,
// drafts by attribute or by name).
bool ExcludedFromWaiting(const Mailbox& mb);
bool IsSentMailbox(const Mailbox& mb);
// The lower-cased last segment of a folder name ("/" or "." separated).
std::string lastSegment(std::string_view name);
// A JSON list of flags; undecodable text gives an empty list.
std::vector<std::string> parseFlags(std::string_view text);

namespace internal {
struct Conn;
}

// Snoozes (snoozes.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class SnoozeStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  // A plain error for an unknown target type, an empty key or an unset time (beside the common kinds).
  Status SetSnooze(std::string_view targetType, std::string_view targetKey, Time until);
  // A plain error for an unknown target type or an empty key (beside the common kinds).
  Status DeleteSnooze(std::string_view targetType, std::string_view targetKey);
  Status DeleteSnoozeKeys(std::string_view targetType, std::span<const std::string> keys);
  Result<std::vector<Snooze>> ListSnoozes();
  // The next wake time strictly after now; nullopt when there is none.
  Result<std::optional<Time>> NextSnoozeDeadline(Time now);
  Result<int64_t> DeleteDueSnoozes(Time now);
  Result<std::vector<SnoozedMessage>> ListSnoozedMessages();
  Status PruneStaleSnoozes();

 protected:
  explicit SnoozeStore(internal::Conn* conn) : conn_(conn) {}
  ~SnoozeStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
