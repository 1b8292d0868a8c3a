// Reconciling the cache with the server's view of a folder.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "base/error.h"
#include "db/types.h"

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
  // A value other than the stored one clears the folder's mark.
  Status SetMailboxUIDValidity(int64_t mailboxID, uint32_t value);
  // Also clears the folder's mark.
  Status ResetMailboxCache(int64_t mailboxID);
  // The folder's mark of its last complete sync and its local-change count
  // (see StoredFolderMark); kNoRows when there is no such folder.
  // ReconcileMailboxUIDs, the ApplyServer* writes and UpsertMessage(s)
  // write the server's own data and keep the mark; every other write of
  // the folder's messages or tombstones clears it.
  Result<StoredFolderMark> FolderMark(int64_t mailboxID);
  // Records the mark, unless the cache changed locally since localChanges
  // was read (the mark then stays cleared); whether it was recorded.
  Result<bool> SetFolderMark(int64_t mailboxID, const FolderServerMark& mark, int64_t localChanges);

 protected:
  explicit ReconcileStore(internal::Conn* conn) : conn_(conn) {}
  ~ReconcileStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
