// The durable queue of outgoing mail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/drafts.h"

namespace lp::db {

// The entry is in the wrong state for the operation or no longer exists.
inline const ErrorKind kOutboxUnavailable{"message is sending or no longer available"};

inline constexpr const char* kOutboxQueued = "queued";
inline constexpr const char* kOutboxSending = "sending";
inline constexpr const char* kOutboxSent = "sent";
inline constexpr const char* kOutboxFailed = "failed";
inline constexpr const char* kOutboxUncertain = "uncertain";

struct OutboxItem {
  int64_t ID = 0;
  std::string AccountConfigID;
  std::string AccountName;
  std::string AccountUser;
  int64_t DraftID = 0;
  std::string Subject;
  std::string Recipients;   // To then CC, joined with ", "; never Bcc
  std::string MessageJSON;  // the outgoing message's JSON; emptied when sent
  std::string DraftJSON;    // the draft's JSON form; emptied when sent
  std::string State;
  int64_t Attempts = 0;
  int64_t MaxAttempts = 0;
  int64_t NextAttempt = 0;  // Unix seconds; 0 for at once
  std::string LastError;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  // The process that claimed the entry last (base ProcessIdentity); '' for
  // none or an entry claimed before this was kept.
  std::string ClaimedBy;
  // The due time is a schedule the user chose; false when it is the end of
  // the send delay (the undo window), which a restart must keep undoable.
  bool Scheduled = false;
  // The recipients (bare addresses) an earlier attempt delivered to; a
  // later attempt sends only to the others.
  std::vector<std::string> DeliveredTo;
  // The Sent copy of a sent entry: '' when filed or not needed,
  // kSentCopyPending while it waits for the IMAP server (the message JSON
  // is kept for it), kSentCopyFiling while a process appends it.
  std::string SentCopy;
  // The Date the message got at its first attempt (RFC 3339, as the message
  // JSON writes it); '' when the message JSON holds it.
  std::string MessageDate;
  // While a claim's submission has sent no end of a message's data (the
  // final dot of DATA, after which a server may deliver): the claim's
  // ClaimedBy. '' once the end may have gone, and for entries claimed by
  // a build that did not keep it.
  std::string DataClaim;
};

// An entry whose claim ended before the end of any message data was sent
// (the process killed, say): nothing of that attempt can have been
// delivered.
inline bool InterruptedBeforeEndOfData(const OutboxItem& it) {
  return !it.ClaimedBy.empty() && it.DataClaim == it.ClaimedBy;
}

inline constexpr const char* kSentCopyPending = "pending";
inline constexpr const char* kSentCopyFiling = "filing";

namespace internal {
struct Conn;
}

// The outbox queue (outbox.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class OutboxStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<int64_t> EnqueueOutbox(const OutboxItem& item);
  // The same with the payloads made as they are written, the message's
  // and then the draft's (item's MessageJSON and DraftJSON are not read):
  // each carries the attachments in Base64, so only one is held at a time.
  // Both are written in the one transaction, or neither.
  Result<int64_t> EnqueueOutbox(const OutboxItem& item, const std::function<std::string()>& messageJSON,
                                const std::function<std::string()>& draftJSON);
  Result<std::vector<OutboxItem>> ListOutbox();
  // kNoRows when no row has the id.
  Result<OutboxItem> GetOutbox(int64_t id);
  // GetOutbox without the draft JSON (left empty), for a delivery.
  Result<OutboxItem> GetOutboxMessage(int64_t id);
  // The number of all entries.
  Result<int64_t> CountOutbox();
  // Unsent entries first, newest first; `limit` from `offset` (limit < 0:
  // all), each with its message and draft JSON.
  Result<std::vector<OutboxItem>> ListOutboxRows(int64_t limit, int64_t offset);
  Result<bool> ClaimOutbox(int64_t id);
  Result<bool> ClaimDueOutbox(int64_t id);
  // Fails with kOutboxUnavailable when the entry is not sending any more (beside the common kinds).
  Status FinishOutbox(int64_t id, std::string_view state, std::string_view errorText, int64_t nextAttempt);
  // A sending entry recorded sent. With sentCopyDue its message JSON stays
  // (the draft JSON goes) and its Sent copy is marked as being filed by
  // this process, to be settled by FinishSentCopy; without it both payloads
  // go, as FinishOutbox does. kOutboxUnavailable when it is not sending.
  Status FinishOutboxSent(int64_t id, bool sentCopyDue);
  // While an entry is sending: the recipients delivered so far (all of
  // them, earlier attempts' included). A no-op in any other state.
  Status SetOutboxDelivered(int64_t id, const std::vector<std::string>& deliveredTo);
  // While an entry is sending: `ending` true right before the end of a
  // message's data is sent (from then on the server may deliver), false
  // once that transaction's outcome is known. kOutboxUnavailable when the
  // entry is no longer sending (the end must then not be sent).
  Status SetOutboxDataEnding(int64_t id, bool ending);
  // Takes a sent entry's pending Sent copy for filing (also one whose
  // filing process went quiet over 120 s ago); false when another has it
  // or none is pending.
  Result<bool> ClaimSentCopy(int64_t id);
  // Settles a Sent copy being filed: filed (errorText empty: the message
  // JSON goes) or pending again with "Sent copy pending: " and the text.
  Status FinishSentCopy(int64_t id, std::string_view errorText);
  // While an entry is sending: refreshes its updated_at (so that the
  // recovery of stale entries leaves a live submission alone). A no-op in
  // any other state.
  Status TouchOutbox(int64_t id);
  // While an entry is sending: its message JSON replaced (for a message
  // without its Message-ID yet), or only the Date of its message stored
  // (MessageDate). No-ops in any other state.
  Status SetSendingOutboxMessage(int64_t id, std::string_view messageJSON);
  Status SetSendingOutboxDate(int64_t id, std::string_view date);
  // Fails with kOutboxUnavailable unless the entry is failed or uncertain (beside the common kinds).
  Status RetryOutbox(int64_t id, int64_t maxAttempts);
  // Fails with kOutboxUnavailable when the entry is sending or gone (beside the common kinds).
  Status DeleteOutbox(int64_t id);
  // Fails with kOutboxUnavailable when the entry is sending or sent, kNoRows when it is gone.
  // The recipients of a partly delivered entry (DeliveredTo) are left out
  // of the draft's To, Cc and Bcc.
  Result<Draft> EditOutbox(int64_t id);
  Status FailQueuedOutbox(int64_t id, std::string_view errorText);
  // Makes uncertain every sending entry that is not updated for more than
  // 120 s or whose claiming process has ended (its pid no longer runs), so
  // that an interrupted send shows at once; failed instead when its claim
  // sent no end of message data (InterruptedBeforeEndOfData: nothing was
  // delivered). `lastError` gives the text for each entry (empty:
  // "Delivery was interrupted. Check Sent mail before retrying.").
  Status RecoverStaleOutbox(const std::function<std::string(const OutboxItem&)>& lastError = {});
  Status RecoverOutbox();

 protected:
  explicit OutboxStore(internal::Conn* conn) : conn_(conn) {}
  ~OutboxStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
