// Reconciling the cache with the server's view of a folder.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "base/error.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// Reconciling the cache with the server's view of a folder (reconcile.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class ReconcileStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<int64_t> ReconcileMailboxUIDs(int64_t mailboxID, std::span<const uint32_t> serverUIDs);
  Result<int64_t> ApplyServerReadStates(int64_t mailboxID, const std::unordered_map<uint32_t, bool>& states);
  Result<int64_t> ApplyServerStarredStates(int64_t mailboxID,
                                           const std::unordered_map<uint32_t, bool>& states);
  // Fails with kNoRows when there is no such folder (beside the common kinds).
  Result<uint32_t> MailboxUIDValidity(int64_t mailboxID);
  Status SetMailboxUIDValidity(int64_t mailboxID, uint32_t value);
  Status ResetMailboxCache(int64_t mailboxID);

 protected:
  explicit ReconcileStore(internal::Conn* conn) : conn_(conn) {}
  ~ReconcileStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
