// Needs You (the inbox messages that want the user's attention) and the
// user's classification overrides.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

struct ClassificationOverride {
  int64_t MessageID = 0;
  std::string Key;    // "needs_reply", "urgency", "importance" or "category"
  std::string Value;  // the normalised value
  Time UpdatedAt{};
  bool operator==(const ClassificationOverride&) const = default;
};

// The normalised value of an override, or the reason it is refused.
// The reason is a plain error.
Result<std::string> ValidateClassificationOverride(std::string_view key, std::string_view value);

namespace internal {
struct Conn;
}

// Needs You and the classification overrides (needs_you.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class NeedsYouStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<std::vector<Message>> ListNeedsYou(bool unreadOnly);
  Result<int64_t> CountNeedsYou();
  Result<std::unordered_set<int64_t>> NeedsYouMessageIDs();
  // A plain error for an id below 1 (beside the common kinds).
  Status SetNeedsYouDismissedBatch(std::span<const int64_t> ids, bool dismissed);
  Status SetNeedsYouDismissed(int64_t id, bool dismissed);
  Result<std::unordered_set<int64_t>> DismissedFromNeedsYou();
  // A plain error for a missing message id or a refused value (beside the common kinds).
  Status SetClassificationOverride(int64_t messageID, std::string_view key, std::string_view value);
  // A plain error for a missing message id or an unknown key (beside the common kinds).
  Status DeleteClassificationOverride(int64_t messageID, std::string_view key);
  // A plain error for a missing message id (beside the common kinds).
  Status DeleteClassificationOverrides(int64_t messageID);
  Result<std::map<std::string, ClassificationOverride>> GetClassificationOverrides(int64_t messageID);
  Result<std::map<int64_t, std::map<std::string, ClassificationOverride>>> GetClassificationOverridesForMessages(
      std::span<const int64_t> ids);

 protected:
  explicit NeedsYouStore(internal::Conn* conn) : conn_(conn) {}
  ~NeedsYouStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
