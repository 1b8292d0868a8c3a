// Waiting on Them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// Waiting on Them (waiting.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class WaitingStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<std::vector<Message>> ListWaitingCandidates();
  Result<std::vector<Message>> ListMessagesByIDs(std::span<const int64_t> ids);
  // The unset time when there is none.
  Result<Time> WaitingSince();
  Result<std::unordered_set<std::string>> WaitingStopped();
  // A plain error for an empty key (beside the common kinds).
  Status SetWaitingStopped(std::span<const std::string> keys, bool stopped);
  Status PruneWaitingDismissals();

 protected:
  explicit WaitingStore(internal::Conn* conn) : conn_(conn) {}
  ~WaitingStore() = default;
  Status initWaitingSince();
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
