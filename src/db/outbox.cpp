// The outbox queue: every state change is one conditional statement, so two
// processes sharing the store never both claim or finish one entry.
#include "db/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/process_identity.h"
#include "base/strings.h"
#include "db/internal/conn.h"
#include "mime/address.h"

namespace lp::db {

namespace {

// Stores outgoing mail and moves each entry from queued through sending to the state its sender
// reports. An entry is a row plus two payloads, the message to send and the draft it came from,
// which are written in the same transaction and dropped once they are no longer needed. A claim
// records the process and the time; later updates require the state sending, and
// RecoverStaleOutbox uses the same marks to find claims that were left behind. Failed and
// uncertain entries can be queued again or turned back into a draft. A sent entry may go through a
// second, smaller claim cycle in sent_copy.
constexpr const char* kOutboxColumns =
    "id, account_config_id, account_name, account_user, draft_id, subject, recipients, state, attempts, "
    "max_attempts, next_attempt, last_error, created_at, updated_at, claimed_by, scheduled, delivered_to, "
    "sent_copy, message_date, data_claim";
// The columns of kOutboxColumns; the payloads follow them.
constexpr int kOutboxColumnCount = 20;

// An entry's payloads: those of a row queued before they had tables of
// their own are in the row itself (and read first when not empty). length()
// of a blob does not read it.
constexpr const char* kOutboxMessage =
    "CASE WHEN length(message_json) > 0 THEN message_json "
    "ELSE coalesce((SELECT data FROM outbox_messages WHERE outbox_id = outbox.id), X'') END";
// When neither place holds a draft this gives an empty blob, not NULL.
constexpr const char* kOutboxDraft =
    "CASE WHEN length(draft_json) > 0 THEN draft_json "
    "ELSE coalesce((SELECT data FROM outbox_drafts WHERE outbox_id = outbox.id), X'') END";

// Set by RecoverOutbox on every row, and by RecoverStaleOutbox when its callback is missing or
// returns no text.
constexpr const char* kInterrupted = "Delivery was interrupted. Check Sent mail before retrying.";

// delivered_to: a JSON array of addresses; anything else reads as none.
std::vector<std::string> decodeAddresses(const std::string& text) {
  std::vector<std::string> out;
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // array and so ends in the empty list.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    // Elements that are not strings are skipped, and the rest of the array still counts.
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A recipient list without the addresses given (bare, compared without
// regard to ASCII case as the envelope compares them); the text as it was
// when none of them is on it.
std::string withoutAddresses(const std::string& list, const std::vector<std::string>& gone) {
  std::vector<std::string> kept;
  bool dropped = false;
  for (auto& piece : mime::SplitAddressList(list)) {
    // A piece from which no bare address can be taken is compared as a whole, so it is still kept
    // or dropped by its own text.
    std::string bare = mime::BareAddress(piece);
    if (bare.empty()) bare = piece;
    if (std::any_of(gone.begin(), gone.end(), [&](const std::string& g) { return EqualFoldASCII(g, bare); })) {
      dropped = true;
      continue;
    }
    kept.push_back(std::move(piece));
  }
  // The list is put together again only when something was dropped; otherwise the user's own
  // spacing and separators survive. With one of two recipients gone, the result is the other one
  // alone, its display name included.
  return dropped ? Join(kept, ", ") : list;
}

// Reads by position, so the indexes 0 to 19 must follow kOutboxColumns. A new column means a
// change to that list, to kOutboxColumnCount and to this function. The payloads are not read here
// and stay empty until the caller fills them.
OutboxItem ReadItem(const internal::Stmt& st) {
  OutboxItem it;
  it.ID = st.Int(0);
  it.AccountConfigID = st.Text(1);
  it.AccountName = st.Text(2);
  it.AccountUser = st.Text(3);
  it.DraftID = st.Int(4);
  it.Subject = st.Text(5);
  it.Recipients = st.Text(6);
  it.State = st.Text(7);
  it.Attempts = st.Int(8);
  it.MaxAttempts = st.Int(9);
  it.NextAttempt = st.Int(10);
  it.LastError = st.Text(11);
  it.CreatedAt = st.Int(12);
  it.UpdatedAt = st.Int(13);
  it.ClaimedBy = st.Text(14);
  it.Scheduled = st.Bool(15);
  it.DeliveredTo = decodeAddresses(st.Text(16));
  it.SentCopy = st.Text(17);
  it.MessageDate = st.Text(18);
  it.DataClaim = st.Text(19);
  return it;
}

// Whole seconds, the unit of next_attempt, updated_at and the 120-second limits below.
int64_t Now() { return UnixSeconds(NowSeconds()); }

// Stores a payload row (outbox_messages or outbox_drafts) for the entry:
// room made first, then the bytes written into it, so that SQLite builds no
// record holding a copy of a large value.
Status writePayload(internal::Conn& c, const char* table, int64_t id, std::string_view data) {
  // SQLite's blob calls count bytes in an int, so a larger payload is refused before a row is made
  // for it.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return Fail("outbox payload too large");
  {
    // Replaces any payload the entry already has. The table name is formatted in because SQL
    // cannot bind identifiers. Until WriteBlob has run the row holds only zeros, so callers keep a
    // transaction open around both steps.
    LP_ASSIGN(auto st, c.Prepare(fmt::format("INSERT OR REPLACE INTO {} (outbox_id, data) VALUES (?, zeroblob(?))", table)));
    LP_TRY(st.Args(id, static_cast<int64_t>(data.size())).Exec());
  }
  return internal::WriteBlob(c, table, "data", id, data);
}

// Drops an entry's payloads (the message, the draft or both), wherever the
// row keeps them.
Status dropPayloads(internal::Conn& c, int64_t id, bool message, bool draft) {
  // A payload may be in its own table or in the row, so both are cleared; otherwise the readers
  // would still find the one left over. The length test avoids rewriting rows whose column is
  // empty already.
  if (message) {
    LP_ASSIGN(auto st, c.Prepare("DELETE FROM outbox_messages WHERE outbox_id = ?"));
    LP_TRY(st.Args(id).Exec());
    LP_ASSIGN(auto old, c.Prepare("UPDATE outbox SET message_json = X'' WHERE id = ? AND length(message_json) > 0"));
    LP_TRY(old.Args(id).Exec());
  }
  if (draft) {
    LP_ASSIGN(auto st, c.Prepare("DELETE FROM outbox_drafts WHERE outbox_id = ?"));
    LP_TRY(st.Args(id).Exec());
    LP_ASSIGN(auto old, c.Prepare("UPDATE outbox SET draft_json = X'' WHERE id = ? AND length(draft_json) > 0"));
    LP_TRY(old.Args(id).Exec());
  }
  return {};
}

}  // namespace

Result<int64_t> OutboxStore::EnqueueOutbox(const OutboxItem& item) {
  // The lambdas refer to item without copying it, which is fine because both are called before
  // this function returns.
  return EnqueueOutbox(item, [&item] { return item.MessageJSON; }, [&item] { return item.DraftJSON; });
}

// The payloads come from functions that are called only after the row exists, one after the other,
// so the message is built and written before the draft is made. The row, the message and the draft
// become visible together at the commit.
Result<int64_t> OutboxStore::EnqueueOutbox(const OutboxItem& item, const std::function<std::string()>& messageJSON,
                                           const std::function<std::string()>& draftJSON) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  const int64_t now = Now();
  int64_t id = 0;
  {
    // The payload columns of the row are set empty, which sends the readers on to the payload
    // tables.
    LP_ASSIGN(auto st, conn_->Prepare(
        "INSERT INTO outbox (account_config_id, account_name, account_user, draft_id, subject, recipients, "
        "message_json, draft_json, max_attempts, next_attempt, created_at, updated_at, scheduled) "
        "VALUES (?, ?, ?, ?, ?, ?, X'', X'', ?, ?, ?, ?, ?) RETURNING id"));
    // At least one attempt is allowed: with a maximum of 0, attempts < max_attempts would never
    // hold and the entry could not be claimed.
    st.Args(item.AccountConfigID, item.AccountName, item.AccountUser, item.DraftID, item.Subject, item.Recipients,
            std::max<int64_t>(item.MaxAttempts, 1), item.NextAttempt, now, now, item.Scheduled);
    LP_ASSIGN(bool row, st.Step());
    if (!row) return Fail("enqueue outbox: no id returned");
    id = st.Int(0);
    LP_TRY(st.Exec());
  }
  LP_TRY(writePayload(*conn_, "outbox_messages", id, messageJSON()));
  LP_TRY(writePayload(*conn_, "outbox_drafts", id, draftJSON()));
  LP_TRY(tx.Commit());
  return id;
}

// Unsent entries come first and sent ones last, the highest id first within each group. The
// payloads are left out, so MessageJSON and DraftJSON are empty in these items.
Result<std::vector<OutboxItem>> OutboxStore::ListOutbox() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(fmt::format(
      "SELECT {} FROM outbox ORDER BY CASE WHEN state='sent' THEN 1 ELSE 0 END, id DESC", kOutboxColumns)));
  std::vector<OutboxItem> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(ReadItem(st));
  }
  return out;
}

// Reads the row and both payloads in one statement. An unknown id is the error kNoRows, not an
// empty item.
Result<OutboxItem> OutboxStore::GetOutbox(int64_t id) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      fmt::format("SELECT {}, {}, {} FROM outbox WHERE id = ?", kOutboxColumns, kOutboxMessage, kOutboxDraft)));
  st.Args(id);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  OutboxItem it = ReadItem(st);
  // The two payload expressions follow the 20 item columns, so they are at the indexes 20 and 21.
  it.MessageJSON = st.Blob(kOutboxColumnCount);
  it.DraftJSON = st.Blob(kOutboxColumnCount + 1);
  return it;
}

// Like GetOutbox but without the draft, and the message is read through the blob interface, not as
// a result column. The first query only finds out where the message is kept.
Result<OutboxItem> OutboxStore::GetOutboxMessage(int64_t id) {
  // The row and its message from one snapshot.
  LP_ASSIGN(Tx tx, conn_->BeginRead());
  OutboxItem it;
  bool inRow = false, apart = false;
  {
    LP_ASSIGN(auto st, conn_->Prepare(fmt::format(
        "SELECT {}, length(message_json) > 0, EXISTS (SELECT 1 FROM outbox_messages WHERE outbox_id = outbox.id) "
        "FROM outbox WHERE id = ?",
        kOutboxColumns)));
    st.Args(id);
    LP_ASSIGN(bool row, st.Step());
    if (!row) return Fail(kNoRows);
    it = ReadItem(st);
    inRow = st.Bool(kOutboxColumnCount);
    apart = st.Bool(kOutboxColumnCount + 1);
  }
  // The row's own message wins over the table, the same order as in kOutboxMessage. If neither
  // place has one, as after a finished send, MessageJSON stays empty and the call still succeeds.
  if (inRow) {
    LP_ASSIGN(it.MessageJSON, internal::ReadBlob(*conn_, "outbox", "message_json", id));
  } else if (apart) {
    LP_ASSIGN(it.MessageJSON, internal::ReadBlob(*conn_, "outbox_messages", "data", id));
  }
  return it;
}

Result<int64_t> OutboxStore::CountOutbox() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto count, conn_->Prepare("SELECT COUNT(*) FROM outbox"));
  LP_ASSIGN(bool row, count.Step());
  return row ? count.Int(0) : 0;
}

// One page in the same order as ListOutbox, with both payloads loaded for each row, so the limit
// also bounds how much is read. SQLite takes a negative limit as no limit.
Result<std::vector<OutboxItem>> OutboxStore::ListOutboxRows(int64_t limit, int64_t offset) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(fmt::format(
      "SELECT {}, {}, {} FROM outbox "
      "ORDER BY CASE WHEN state = 'sent' THEN 1 ELSE 0 END, id DESC LIMIT ? OFFSET ?",
      kOutboxColumns, kOutboxMessage, kOutboxDraft)));
  st.Args(limit, offset);
  std::vector<OutboxItem> items;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    OutboxItem it = ReadItem(st);
    it.MessageJSON = st.Blob(kOutboxColumnCount);
    it.DraftJSON = st.Blob(kOutboxColumnCount + 1);
    items.push_back(std::move(it));
  }
  return items;
}

// Claims a queued entry whatever its next_attempt says. False means that the entry is missing, not
// queued or out of attempts, or that another process was first; only the caller that gets true may
// send.
Result<bool> OutboxStore::ClaimOutbox(int64_t id) {
  auto lk = conn_->Lock();
  // The attempt is counted at the claim, so one that dies halfway still uses up a try. With
  // max_attempts 3, claims succeed at 0, 1 and 2 attempts and are refused at 3.
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET state = 'sending', attempts = attempts + 1, updated_at = ?, "
                                    "claimed_by = ?, data_claim = ? WHERE id = ? AND state = 'queued' AND "
                                    "attempts < max_attempts"));
  const std::string me = ProcessIdentity();
  LP_ASSIGN(int64_t n, st.Args(Now(), me, me, id).Exec());
  return n == 1;
}

// The claim for scheduled work: as ClaimOutbox, but only once next_attempt has been reached. An
// entry with next_attempt 0 is due at once.
Result<bool> OutboxStore::ClaimDueOutbox(int64_t id) {
  auto lk = conn_->Lock();
  const int64_t now = Now();
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET state = 'sending', attempts = attempts + 1, updated_at = ?, "
                                    "claimed_by = ?, data_claim = ? WHERE id = ? AND state = 'queued' AND "
                                    "attempts < max_attempts AND next_attempt <= ?"));
  const std::string me = ProcessIdentity();
  LP_ASSIGN(int64_t n, st.Args(now, me, me, id, now).Exec());
  return n == 1;
}

// Ends an attempt in the state the caller names, which may be queued again with a later
// nextAttempt. If the entry is no longer sending, for instance because recovery took it, the call
// fails and changes nothing.
Status OutboxStore::FinishOutbox(int64_t id, std::string_view state, std::string_view errorText, int64_t nextAttempt) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  {
    LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET state = ?, last_error = ?, next_attempt = ?, updated_at = ? "
                                      "WHERE id = ? AND state = 'sending'"));
    LP_ASSIGN(int64_t n, st.Args(state, errorText, nextAttempt, Now(), id).Exec());
    if (n != 1) return Fail(kOutboxUnavailable);
  }
  // Only a sent entry loses its payloads. In the other states the message is needed for another
  // attempt and the draft for EditOutbox.
  if (state == kOutboxSent) LP_TRY(dropPayloads(*conn_, id, true, true));
  return tx.Commit();
}

// With a sent copy due, the entry goes straight to 'filing', so the caller already holds that
// claim and others are refused until it is 120 seconds old. The message is kept for the copy until
// FinishSentCopy; the draft is dropped in both cases.
Status OutboxStore::FinishOutboxSent(int64_t id, bool sentCopyDue) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  {
    LP_ASSIGN(auto st, conn_->Prepare(
        "UPDATE outbox SET state = 'sent', last_error = '', next_attempt = 0, updated_at = ?, "
        "sent_copy = CASE WHEN ? THEN 'filing' ELSE '' END WHERE id = ? AND state = 'sending'"));
    LP_ASSIGN(int64_t n, st.Args(Now(), sentCopyDue, id).Exec());
    if (n != 1) return Fail(kOutboxUnavailable);
  }
  LP_TRY(dropPayloads(*conn_, id, !sentCopyDue, true));
  return tx.Commit();
}

// Replaces the stored list, so the caller passes everyone reached so far and not just the latest.
// EditOutbox uses it to take these recipients off the draft. An entry that is not sending is left
// alone without an error.
Status OutboxStore::SetOutboxDelivered(int64_t id, const std::vector<std::string>& deliveredTo) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET delivered_to = ? WHERE id = ? AND state = 'sending'"));
  LP_TRY(st.Args(nlohmann::json(deliveredTo).dump(), id).Exec());
  return {};
}

// Blanks data_claim while the end of the data is under way, and sets it back to the claim's owner
// when ending is false. It fails when the entry is no longer sending, so the sender learns that
// its claim is gone.
Status OutboxStore::SetOutboxDataEnding(int64_t id, bool ending) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(ending ? "UPDATE outbox SET data_claim = '' WHERE id = ? AND state = 'sending'"
                                           : "UPDATE outbox SET data_claim = claimed_by WHERE id = ? AND state = 'sending'"));
  LP_ASSIGN(int64_t n, st.Args(id).Exec());
  if (n != 1) return Fail(kOutboxUnavailable);
  return {};
}

// Takes a pending copy, or one whose filing was claimed more than 120 seconds ago and has not been
// finished. At time 1000 a claim from 879 can be taken over and one from 880 cannot. The new
// updated_at starts the period again.
Result<bool> OutboxStore::ClaimSentCopy(int64_t id) {
  auto lk = conn_->Lock();
  const int64_t now = Now();
  LP_ASSIGN(auto st, conn_->Prepare(
      "UPDATE outbox SET sent_copy = 'filing', updated_at = ? WHERE id = ? AND state = 'sent' AND "
      "(sent_copy = 'pending' OR (sent_copy = 'filing' AND updated_at < ?))"));
  LP_ASSIGN(int64_t n, st.Args(now, id, now - 120).Exec());
  return n == 1;
}

// An empty errorText means that the copy was filed: the mark and the error are cleared and the
// message can go. Otherwise the copy returns to 'pending', the message stays for the next try, and
// the entry itself remains sent.
Status OutboxStore::FinishSentCopy(int64_t id, std::string_view errorText) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  int64_t n = 0;
  {
    LP_ASSIGN(auto st, conn_->Prepare(
        "UPDATE outbox SET sent_copy = CASE WHEN ? = '' THEN '' ELSE 'pending' END, "
        "last_error = CASE WHEN ? = '' THEN '' ELSE 'Sent copy pending: ' || ? END, updated_at = ? "
        "WHERE id = ? AND sent_copy = 'filing'"));
    LP_ASSIGN(n, st.Args(errorText, errorText, errorText, Now(), id).Exec());
  }
  // The row count matters here: if the entry was not in 'filing', nothing was finished and its
  // message must not be dropped.
  if (n == 1 && errorText.empty()) LP_TRY(dropPayloads(*conn_, id, true, false));
  return tx.Commit();
}

// Keeps a long send alive. RecoverStaleOutbox takes over a claim whose updated_at is more than 120
// seconds old even if its process still runs, so a sender has to call this more often than that.
Status OutboxStore::TouchOutbox(int64_t id) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET updated_at = ? WHERE id = ? AND state = 'sending'"));
  LP_TRY(st.Args(Now(), id).Exec());
  return {};
}

// Replaces the message of an entry that is being sent. If it is not sending, the call returns
// success before anything is written, so success does not prove that the message was stored.
Status OutboxStore::SetSendingOutboxMessage(int64_t id, std::string_view messageJSON) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  {
    // The Date goes with the message: a stored one of its own would hide it.
    LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET message_date = '' WHERE id = ? AND state = 'sending'"));
    LP_ASSIGN(int64_t n, st.Args(id).Exec());
    if (n != 1) return {};
  }
  // Clears the copy in the row as well; left there, it would be read in place of the new one,
  // which goes to the table.
  LP_TRY(dropPayloads(*conn_, id, true, false));
  LP_TRY(writePayload(*conn_, "outbox_messages", id, messageJSON));
  return tx.Commit();
}

Status OutboxStore::SetSendingOutboxDate(int64_t id, std::string_view date) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET message_date = ? WHERE id = ? AND state = 'sending'"));
  LP_TRY(st.Args(date, id).Exec());
  return {};
}

// Only failed or uncertain entries go back to the queue, with a fresh count of attempts and due at
// once. delivered_to is not reset, so the record of who already has the message survives the
// retry.
Status OutboxStore::RetryOutbox(int64_t id, int64_t maxAttempts) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      "UPDATE outbox SET state = 'queued', attempts = 0, max_attempts = ?, next_attempt = 0, last_error = '', "
      "deferrals = 0, updated_at = ? WHERE id = ? AND state IN ('failed', 'uncertain')"));
  LP_ASSIGN(int64_t n, st.Args(std::max<int64_t>(maxAttempts, 1), Now(), id).Exec());
  if (n != 1) return Fail(kOutboxUnavailable);
  return {};
}

// An entry being sent cannot be deleted. A missing entry gives the same error, as both change no
// row.
Status OutboxStore::DeleteOutbox(int64_t id) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM outbox WHERE id = ? AND state != 'sending'"));
  LP_ASSIGN(int64_t n, st.Args(id).Exec());
  if (n != 1) return Fail(kOutboxUnavailable);
  return {};
}

// Turns an entry back into a draft and removes it from the queue. Saving the draft and deleting
// the entry share a transaction, so the mail cannot end up in both places or in neither.
Result<Draft> OutboxStore::EditOutbox(int64_t id) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  std::string draftJSON, state;
  int64_t draftID = 0;
  std::vector<std::string> delivered;
  {
    LP_ASSIGN(auto st, conn_->Prepare(
        fmt::format("SELECT {}, state, draft_id, delivered_to FROM outbox WHERE id = ?", kOutboxDraft)));
    st.Args(id);
    LP_ASSIGN(bool row, st.Step());
    if (!row) return Fail(kNoRows);
    draftJSON = st.Blob(0);
    state = st.Text(1);
    draftID = st.Int(2);
    delivered = decodeAddresses(st.Text(3));
  }
  // Queued, failed and uncertain entries can be edited. One in sending may be on its way already,
  // and a sent one has lost its draft.
  if (state == kOutboxSending || state == kOutboxSent) return Fail(kOutboxUnavailable);
  LP_ASSIGN_WRAP(Draft d, DraftFromJSON(draftJSON), "read outbox draft");
  // Those an earlier attempt reached have the message: a send of the draft
  // must not give it to them again.
  if (!delivered.empty()) {
    d.To = withoutAddresses(d.To, delivered);
    d.CC = withoutAddresses(d.CC, delivered);
    d.BCC = withoutAddresses(d.BCC, delivered);
  }
  // The entry's draft row, else (when its row was merged into another copy
  // of the same draft) the row the entry names now, else a new row.
  for (int64_t candidate : {d.ID, draftID}) {
    if (candidate == 0) continue;
    LP_ASSIGN(auto st, conn_->Prepare("SELECT 1 FROM drafts WHERE id = ?"));
    st.Args(candidate);
    LP_ASSIGN(bool exists, st.Step());
    if (exists) {
      d.ID = candidate;
      break;
    }
    d.ID = 0;
  }
  d.Dirty = true;
  d.UpdatedAt = NowSeconds();
  // Saves within the transaction that is already open and returns the id the draft ended up with,
  // which the caller needs when the row is new.
  LP_ASSIGN(d.ID, internal::Whole(*this).saveDraftInTransaction(d));
  {
    LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM outbox WHERE id = ?"));
    LP_TRY(st.Args(id).Exec());
  }
  LP_TRY(tx.Commit());
  return d;
}

// Acts only on a queued entry. If a sender claimed it in the meantime, nothing changes and no
// error is returned.
Status OutboxStore::FailQueuedOutbox(int64_t id, std::string_view errorText) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      "UPDATE outbox SET state = 'failed', last_error = ?, updated_at = ? WHERE id = ? AND state = 'queued'"));
  LP_TRY(st.Args(errorText, Now(), id).Exec());
  return {};
}

Status OutboxStore::RecoverStaleOutbox(const std::function<std::string(const OutboxItem&)>& lastError) {
  auto lk = conn_->Lock();
  const int64_t now = Now();
  // The rows are collected first, so that the updates below do not alter the set that is still
  // being read.
  std::vector<OutboxItem> sending;
  {
    LP_ASSIGN(auto st, conn_->Prepare(fmt::format("SELECT {} FROM outbox WHERE state = 'sending'", kOutboxColumns)));
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      sending.push_back(ReadItem(st));
    }
  }
  for (const auto& it : sending) {
    // A claim is left alone while it is at most 120 seconds old and its process is not known to be
    // gone. At time 1000, one touched at 880 stays and one touched at 879 is recovered; if the
    // process is gone, the age does not matter.
    if (it.UpdatedAt >= now - 120 && !ProcessGone(it.ClaimedBy)) continue;
    // Only the claim that was judged: a row finished or claimed anew since
    // is left alone.
    LP_ASSIGN(auto st, conn_->Prepare("UPDATE outbox SET state = ?, last_error = ?, updated_at = ? "
                                      "WHERE id = ? AND state = 'sending' AND claimed_by = ? AND updated_at = ?"));
    const std::string text = lastError ? lastError(it) : std::string(kInterrupted);
    // An entry interrupted before the end of the data becomes failed. Otherwise the server may
    // have accepted the message, so it becomes uncertain and the user has to check before
    // retrying.
    const char* state = InterruptedBeforeEndOfData(it) ? kOutboxFailed : kOutboxUncertain;
    LP_TRY(st.Args(state, text.empty() ? std::string(kInterrupted) : text, now, it.ID, it.ClaimedBy, it.UpdatedAt)
               .Exec());
  }
  return {};
}

// Marks every sending entry uncertain without looking at its age or its process. It would also
// take entries from another process that is still sending, so it fits only where no send is
// running; RecoverStaleOutbox is the selective form.
Status OutboxStore::RecoverOutbox() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      "UPDATE outbox SET state = 'uncertain', last_error = ?, updated_at = ? WHERE state = 'sending'"));
  LP_TRY(st.Args(kInterrupted, Now()).Exec());
  return {};
}

}  // namespace lp::db
