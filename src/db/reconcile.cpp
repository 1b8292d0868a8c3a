// Bringing a folder's cache in line with the server: vanished UIDs, seen and
// flagged states, and the UIDVALIDITY reset.
#include <unordered_set>

#include "db/internal/conn.h"

namespace lp::db {

using internal::RunStatus;

namespace {

// Brings cached message rows in line with what the server reports and keeps the folder's sync
// mark. The UID and flag methods write under a ServerWrite, so the local-change triggers leave the
// mark alone, while ResetMailboxCache runs without one and clears it. A sync reads the mark and
// its local-change count with FolderMark and hands that count back to SetFolderMark, which refuses
// the new mark if the count has moved. Methods that delete messages settle the conversations
// before they commit.
Result<int64_t> ApplyStates(internal::Conn& c, const char* column, const char* sql, int64_t mailboxID,
                            const std::unordered_map<uint32_t, bool>& states) {
  if (states.empty()) return 0;
  internal::ServerWrite server(c);
  LP_ASSIGN(Tx tx, c.Begin());
  // Rows already in the server's state, and UIDs the cache does not hold,
  // cost no statement.
  LP_ASSIGN(auto stored, internal::FolderColumn::Read(c, mailboxID, column, states.size()));
  int64_t changed = 0;
  for (const auto& [uid, on] : states) {
    if (!stored.Differs(uid, on ? 1 : 0)) continue;
    LP_ASSIGN(auto st, c.Prepare(sql));
    // The state is bound twice, as the new value and as the one the row must not have yet, so only
    // real changes count. With 7 and 9 stored unread and the server reporting 7 read and 9 unread,
    // one UPDATE runs and the result is 1.
    st.Args(on, mailboxID, uid, on);
    LP_ASSIGN(int64_t n, st.Exec());
    if (n > 0) changed += n;
  }
  LP_TRY(tx.Commit());
  return changed;
}

}  // namespace

// serverUIDs must be the folder's complete list: a cached UID missing from it is deleted, and an
// empty list removes every cached row that has a UID.
Result<int64_t> ReconcileStore::ReconcileMailboxUIDs(int64_t mailboxID, std::span<const uint32_t> serverUIDs) {
  internal::ServerWrite serverWrite(*conn_);
  std::unordered_set<uint32_t> server(serverUIDs.begin(), serverUIDs.end());
  std::vector<int64_t> gone;
  {
    // Rows with uid 0, the column's default, have no server UID to compare and are left out.
    LP_ASSIGN(auto st, conn_->Prepare("SELECT id, uid FROM messages WHERE mailbox_id = ? AND uid != 0"));
    st.Args(mailboxID);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      if (!server.count(static_cast<uint32_t>(st.Int(1)))) gone.push_back(st.Int(0));
    }
  }
  if (gone.empty()) return 0;
  LP_ASSIGN(Tx tx, conn_->Begin());
  for (int64_t id : gone) {
    LP_TRY(RunStatus(*conn_, "DELETE FROM messages WHERE id = ?", id));
  }
  // The delete trigger only lowers the member counts and marks the conversations for a recheck;
  // regrouping them here commits together with the deletes.
  LP_TRY(internal::SettleConversations(*conn_));
  LP_TRY(tx.Commit());
  return static_cast<int64_t>(gone.size());
}

Result<int64_t> ReconcileStore::ApplyServerReadStates(int64_t mailboxID, const std::unordered_map<uint32_t, bool>& states) {
  return ApplyStates(*conn_, "read",
                     "UPDATE messages SET read = ? WHERE mailbox_id = ? AND uid != 0 AND uid = ? AND read != ?",
                     mailboxID, states);
}

Result<int64_t> ReconcileStore::ApplyServerStarredStates(int64_t mailboxID,
                                             const std::unordered_map<uint32_t, bool>& states) {
  return ApplyStates(
      *conn_, "starred", "UPDATE messages SET starred = ? WHERE mailbox_id = ? AND uid != 0 AND uid = ? AND starred != ?",
      mailboxID, states);
}

// A folder whose value was never set gives 0, the column's default, which differs from the kNoRows
// of a missing folder.
Result<uint32_t> ReconcileStore::MailboxUIDValidity(int64_t mailboxID) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT uid_validity FROM mailboxes WHERE id = ?"));
  st.Args(mailboxID);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  return static_cast<uint32_t>(st.Int(0));
}

// The CASE sees the row as it was before the update, so it compares the old value: with 5 stored,
// writing 5 keeps mark_modseq and writing 6 sets it to 0.
Status ReconcileStore::SetMailboxUIDValidity(int64_t mailboxID, uint32_t value) {
  auto lk = conn_->Lock();
  // Without its own flush of the log: the cache rows stored after it under
  // the new value are written no more durably, and the log keeps the order
  // of commits, so no crash keeps those rows without this value.
  internal::RelaxedSync relaxed(*conn_);
  // Another value renumbers what the cache's UIDs mean: the mark goes.
  return RunStatus(*conn_,
                   "UPDATE mailboxes SET mark_modseq = CASE WHEN uid_validity = ? THEN mark_modseq ELSE 0 END, "
                   "uid_validity = ? WHERE id = ?",
                   value, value, mailboxID);
}

Result<StoredFolderMark> ReconcileStore::FolderMark(int64_t mailboxID) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT mark_uidvalidity, mark_uidnext, mark_exists, mark_modseq, local_changes "
                                    "FROM mailboxes WHERE id = ?"));
  st.Args(mailboxID);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  StoredFolderMark out;
  out.Mark.UIDValidity = static_cast<uint32_t>(st.Int(0));
  out.Mark.UIDNext = static_cast<uint32_t>(st.Int(1));
  out.Mark.Exists = static_cast<uint32_t>(st.Int(2));
  // SQLite integers are signed 64-bit; this cast undoes the one in SetFolderMark.
  out.Mark.HighestModseq = static_cast<uint64_t>(st.Int(3));
  out.LocalChanges = st.Int(4);
  return out;
}

// The count in the WHERE clause makes this a compare and set. If FolderMark gave 4 and a local
// flag change has since raised it to 5, no row matches and the result is false, as it is for a
// missing folder.
Result<bool> ReconcileStore::SetFolderMark(int64_t mailboxID, const FolderServerMark& mark, int64_t localChanges) {
  auto lk = conn_->Lock();
  internal::RelaxedSync relaxed(*conn_);
  LP_ASSIGN(int64_t n, internal::Run(*conn_,
                                     "UPDATE mailboxes SET mark_uidvalidity = ?, mark_uidnext = ?, mark_exists = ?, "
                                     "mark_modseq = ? WHERE id = ? AND local_changes = ?",
                                     int64_t{mark.UIDValidity}, int64_t{mark.UIDNext}, int64_t{mark.Exists},
                                     static_cast<int64_t>(mark.HighestModseq), mailboxID, localChanges));
  return n > 0;
}

Status ReconcileStore::ResetMailboxCache(int64_t mailboxID) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(RunStatus(*conn_, "DELETE FROM messages WHERE mailbox_id = ?", mailboxID));
  LP_TRY(RunStatus(*conn_, "DELETE FROM deleted_messages WHERE mailbox_id = ?", mailboxID));
  // The triggers clear the mark once for each deleted row, so a folder with no rows to delete
  // needs it cleared here.
  LP_TRY(RunStatus(*conn_, "UPDATE mailboxes SET last_synced = 0, mark_modseq = 0, mark_uidnext = 0 WHERE id = ?", mailboxID));
  LP_TRY(internal::SettleConversations(*conn_));
  return tx.Commit();
}

}  // namespace lp::db
