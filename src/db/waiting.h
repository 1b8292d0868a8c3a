// Waiting on Them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "db/list_rows.h"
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
  // The same candidates as slim rows (their texts in one arena), with each
  // row's stored conversation and its size: what the waiting computation
  // reads, at a fraction of the records' memory.
  Result<ListRows> ListWaitingCandidateRows();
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
