// Drafts: the record, its JSON form and its store operations.
#include "db/drafts.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <map>

#include "base/gotext.h"
#include "base/base64.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// The order here is a contract with ReadDraft, which reads by position: id is column 0, dirty is
// column 18. A column added or moved here must move there too.
constexpr const char* kDraftColumns =
    "id, account_config_id, account_name, account_user, account_index, mailbox_id, remote_uid, "
    "remote_message_id, to_addr, cc_addr, bcc_addr, subject, body_text, in_reply_to, "
    "references_text, created_at, updated_at, last_remote_sync, dirty";

// The condition that selects an account's drafts (config id, else the
// legacy name and user) that no outbox entry refers to.
constexpr const char* kAccountDraftsWhere =
    "((account_config_id != '' AND account_config_id = ?) OR "
    "(account_config_id = '' AND account_name = ? AND account_user = ?)) "
    "AND NOT EXISTS (SELECT 1 FROM outbox WHERE outbox.draft_id = drafts.id)";

// Reads the row the statement stands on, so a Step must have returned true first. Attachments
// stays empty: they live in a table of their own, and GetDraft and ListDrafts fill them in
// afterwards.
Draft ReadDraft(const internal::Stmt& st) {
  Draft d;
  d.ID = st.Int(0);
  d.AccountConfigID = st.Text(1);
  d.AccountName = st.Text(2);
  d.AccountUser = st.Text(3);
  d.AccountIndex = st.Int(4);
  d.MailboxID = st.Int(5);
  d.RemoteUID = static_cast<uint32_t>(st.Int(6));
  d.RemoteMessageID = st.Text(7);
  d.To = st.Text(8);
  d.CC = st.Text(9);
  d.BCC = st.Text(10);
  d.Subject = st.Text(11);
  d.BodyText = st.Text(12);
  d.InReplyTo = st.Text(13);
  d.References = st.Text(14);
  d.CreatedAt = TimeFromUnix(st.Int(15));
  d.UpdatedAt = TimeFromUnix(st.Int(16));
  d.LastRemoteSync = TimeFromUnix(st.Int(17));
  d.Dirty = st.Bool(18);
  return d;
}

// Adds the list under draftID; the ID and DraftID inside each record are ignored, so the rows get
// fresh ids. It takes several statements, so the callers run it inside their transaction: a
// failure on the third attachment then leaves none of the first two.
Status InsertAttachments(internal::Conn& c, int64_t draftID, const std::vector<DraftAttachment>& list,
                         bool keepPositions) {
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& a = list[i];
    LP_ASSIGN(auto st, c.Prepare("INSERT INTO draft_attachments (draft_id, filename, path, content_type, "
                                 "data, size, position) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    st.Args(draftID, a.Filename, a.Path, a.ContentType);
    // The record holds the bytes until the statement has run: SQLite reads
    // them where they are. (Room written into afterwards would not spare the
    // copy: the bytes are not the row's last column, so SQLite fills the
    // room with zeros in memory first.)
    st.BindBlobInPlace(5, a.Data);
    // A size the record states is kept as it is; 0 counts as not stated and gives way to the
    // number of bytes held.
    st.Bind(6, a.Size != 0 ? a.Size : static_cast<int64_t>(a.Data.size()));
    // Position 0 counts as not set and takes the list index. With keepPositions, the record at
    // index 2 is stored at 5 if its Position is 5, and at 2 if its Position is 0; without it the
    // index is used whatever the record says.
    st.Bind(7, keepPositions && a.Position != 0 ? a.Position : static_cast<int64_t>(i));
    LP_TRY(st.Exec());
  }
  return {};
}

// The draft row other than `self` that holds a server copy's identity
// (folder and UID); 0 when none does.
Result<int64_t> RowHoldingRemote(internal::Conn& c, int64_t mailboxID, uint32_t remoteUID, int64_t self) {
  // Zero in either one means that no server copy is known. Without this test, drafts never
  // uploaded, which store zeros in both columns, would all count as the same draft.
  if (mailboxID == 0 || remoteUID == 0) return 0;
  LP_ASSIGN(auto st, c.Prepare("SELECT id FROM drafts WHERE mailbox_id = ? AND remote_uid = ? AND id != ?"));
  st.Args(mailboxID, int64_t(remoteUID), self);
  LP_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : 0;
}

// Id 0 stands for a draft not stored yet, so it is answered without a query.
Result<bool> DraftRowExists(internal::Conn& c, int64_t id) {
  if (id == 0) return false;
  LP_ASSIGN(auto st, c.Prepare("SELECT 1 FROM drafts WHERE id = ?"));
  st.Args(id);
  return st.Step();
}

// Two rows that name the same server copy are one draft: the row `dropped`
// (an imported copy) goes, and the outbox entries made from it name `kept`.
Status MergeDraftRows(internal::Conn& c, int64_t dropped, int64_t kept) {
  // The outbox entries move first, so none of them names a row already deleted. Nothing of the
  // dropped row's text or attachments is carried over, and the callers write the server identity
  // on the kept row themselves. Both statements need the caller's transaction to count as one
  // step.
  LP_TRY(internal::RunStatus(c, "UPDATE outbox SET draft_id = ? WHERE draft_id = ?", kept, dropped));
  LP_TRY(internal::RunStatus(c, "DELETE FROM drafts WHERE id = ?", dropped));
  return {};
}

// ---- JSON form

using nlohmann::json;

// Looks for the exact key first, then ignoring ASCII case, so in an object with both "to" and "To"
// the exact spelling wins. The pointer leads into obj and is good only while obj lives unchanged.
// A value that is not an object gives null, as a missing key does.
const json* FindKey(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (EqualFoldASCII(it.key(), key)) return &*it;
  return nullptr;
}

// A missing or null key leaves out as it was, so the record's default stands. A number written
// with a fraction, even 3.0, is refused rather than rounded.
Status ReadInt(const json& obj, std::string_view key, int64_t& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_number_integer() && !v->is_number_unsigned()) return Fail(fmt::format("json: {} is not an integer", key));
  out = v->get<int64_t>();
  return {};
}

// Follows ReadInt's rule: missing or null leaves out untouched, and another type is an error, not
// converted to text.
Status ReadText(const json& obj, std::string_view key, std::string& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return Fail(fmt::format("json: {} is not a string", key));
  out = v->get<std::string>();
  return {};
}

// An empty text is treated like a missing key and leaves out alone; other text must parse, or the
// whole read fails.
Status ReadTime(const json& obj, std::string_view key, Time& out) {
  std::string s;
  LP_TRY(ReadText(obj, key, s));
  if (s.empty()) return {};
  LP_ASSIGN(out, ParseRFC3339(s));
  return {};
}

}  // namespace

// Writes the time with the local offset in force at that moment, not today's: where summer time
// applies, a January and a July time carry different offsets. An unset time is written as the
// fixed zero time with offset 0, so it does not depend on the machine's zone.
std::string FormatRFC3339(Time t) {
  if (IsUnset(t)) return lp::FormatRFC3339(kZeroTimeUnixSeconds, 0, 0);
  int64_t secs = UnixSeconds(t);
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return lp::FormatRFC3339(secs, 0, static_cast<int>(tm.tm_gmtoff));
}

// The text's offset is already folded into the seconds. A moment at or before 1970-01-01T00:00:00Z
// comes back as an unset Time, because 0 seconds is how this code marks a time that is not set.
Result<Time> ParseRFC3339(std::string_view s) {
  LP_ASSIGN(auto t, lp::ParseRFC3339(s));
  if (t.UnixSeconds <= 0) return Time{};
  // Times are kept in whole seconds: the fraction is dropped.
  return TimeFromUnix(t.UnixSeconds);
}

std::string DraftToJSON(const Draft& d) {
  // Texts that are not valid UTF-8 are kept readable rather than refused.
  auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // The attachments' bytes are encoded straight into the text (Base64 needs
  // no escaping) rather than into a tree first, which would hold a second
  // encoded copy of a large draft. The library writes keys sorted, so the
  // object is written in two parts around "Attachments", and each
  // attachment around "Data": the text is the one a dump of the whole
  // object gives.
  json head = {{"AccountConfigID", d.AccountConfigID},
               {"AccountIndex", d.AccountIndex},
               {"AccountName", d.AccountName},
               {"AccountUser", d.AccountUser}};
  // The order written here does not matter, as the library sorts the keys, but the side does: a
  // key that sorts before "Attachments" belongs in head, one that sorts after it belongs here. On
  // the wrong side, the text would no longer equal a dump of the whole object.
  json j = {{"ID", d.ID},
            {"MailboxID", d.MailboxID},
            {"RemoteUID", d.RemoteUID},
            {"RemoteMessageID", d.RemoteMessageID},
            {"To", d.To},
            {"CC", d.CC},
            {"BCC", d.BCC},
            {"Subject", d.Subject},
            {"BodyText", d.BodyText},
            {"InReplyTo", d.InReplyTo},
            {"References", d.References},
            {"CreatedAt", FormatRFC3339(d.CreatedAt)},
            {"UpdatedAt", FormatRFC3339(d.UpdatedAt)},
            {"LastRemoteSync", FormatRFC3339(d.LastRemoteSync)},
            {"Dirty", d.Dirty}};
  std::string out = dump(head);
  // Takes off head's closing brace so that the same object can go on with "Attachments" and then
  // the fields of j.
  out.pop_back();
  out += ",\"Attachments\":";
  // An empty list is written as null, which DraftFromJSON reads back as no attachments.
  if (d.Attachments.empty()) {
    out += "null";
  } else {
    size_t size = out.size();
    // Reserves once, so that a large text is not copied again each time it grows. Base64 turns
    // each started group of 3 bytes into 4 characters (10 bytes give 12 / 3 * 4 = 16), and JSON
    // escaping makes at most 6 characters of one byte. The 256 and the 4096 leave room for keys,
    // numbers and the other fields; a longer body just makes the string grow.
    for (const auto& a : d.Attachments) size += (a.Data.size() + 2) / 3 * 4 + 6 * (a.Filename.size() + a.Path.size() + a.ContentType.size()) + 256;
    out.reserve(size + 4096);
    out += '[';
    for (size_t i = 0; i < d.Attachments.size(); ++i) {
      const auto& a = d.Attachments[i];
      if (i > 0) out += ',';
      out += "{\"ContentType\":" + dump(a.ContentType) + ",\"Data\":";
      if (a.Data.empty()) {
        out += "null";
      } else {
        out += '"';
        Base64Append(out, a.Data);
        out += '"';
      }
      out += ',';
      const json rest = {{"DraftID", a.DraftID}, {"Filename", a.Filename}, {"ID", a.ID},
                         {"Path", a.Path},       {"Position", a.Position}, {"Size", a.Size}};
      // The 1 is a start position, not a length: it skips the opening brace of rest, whose fields
      // continue the object begun above and whose closing brace ends it.
      out.append(dump(rest), 1);
    }
    out += ']';
  }
  out += ',';
  // Skips j's opening brace in the same way; its closing brace ends the whole draft.
  out.append(dump(j), 1);
  return out;
}

// Builds a record only and stores nothing. Keys it does not know are ignored and missing ones keep
// the record's defaults, but one value of the wrong type fails the whole text, so no half-read
// draft is returned.
Result<Draft> DraftFromJSON(std::string_view text) {
  json j;
  try {
    // The library throws on malformed text; the catch turns that into the error result this code
    // uses everywhere else.
    j = json::parse(text);
  } catch (const std::exception& e) {
    return Fail(fmt::format("json: {}", e.what()));
  }
  if (!j.is_object()) return Fail("json: a draft must be an object");
  Draft d;
  int64_t uid = 0;
  LP_TRY(ReadInt(j, "ID", d.ID));
  LP_TRY(ReadText(j, "AccountConfigID", d.AccountConfigID));
  LP_TRY(ReadText(j, "AccountName", d.AccountName));
  LP_TRY(ReadText(j, "AccountUser", d.AccountUser));
  LP_TRY(ReadInt(j, "AccountIndex", d.AccountIndex));
  LP_TRY(ReadInt(j, "MailboxID", d.MailboxID));
  LP_TRY(ReadInt(j, "RemoteUID", uid));
  // The value is read as 64 bits and checked before it is narrowed: 4294967296 would otherwise
  // become 0, which means no server copy.
  if (uid < 0 || uid > UINT32_MAX) return Fail("json: RemoteUID out of range");
  d.RemoteUID = static_cast<uint32_t>(uid);
  LP_TRY(ReadText(j, "RemoteMessageID", d.RemoteMessageID));
  LP_TRY(ReadText(j, "To", d.To));
  LP_TRY(ReadText(j, "CC", d.CC));
  LP_TRY(ReadText(j, "BCC", d.BCC));
  LP_TRY(ReadText(j, "Subject", d.Subject));
  LP_TRY(ReadText(j, "BodyText", d.BodyText));
  LP_TRY(ReadText(j, "InReplyTo", d.InReplyTo));
  LP_TRY(ReadText(j, "References", d.References));
  LP_TRY(ReadTime(j, "CreatedAt", d.CreatedAt));
  LP_TRY(ReadTime(j, "UpdatedAt", d.UpdatedAt));
  LP_TRY(ReadTime(j, "LastRemoteSync", d.LastRemoteSync));
  if (const json* v = FindKey(j, "Dirty"); v && !v->is_null()) {
    if (!v->is_boolean()) return Fail("json: Dirty is not a boolean");
    d.Dirty = v->get<bool>();
  }
  if (const json* atts = FindKey(j, "Attachments"); atts && !atts->is_null()) {
    if (!atts->is_array()) return Fail("json: Attachments is not a list");
    for (const auto& a : *atts) {
      if (!a.is_object()) return Fail("json: an attachment must be an object");
      DraftAttachment da;
      LP_TRY(ReadInt(a, "ID", da.ID));
      LP_TRY(ReadInt(a, "DraftID", da.DraftID));
      LP_TRY(ReadText(a, "Filename", da.Filename));
      LP_TRY(ReadText(a, "Path", da.Path));
      LP_TRY(ReadText(a, "ContentType", da.ContentType));
      std::string b64;
      LP_TRY(ReadText(a, "Data", b64));
      auto data = Base64Decode(b64);
      if (!data) return Fail("json: attachment data is not Base64");
      da.Data = std::move(*data);
      // Size is taken as written and not compared with the decoded bytes; a 0 is replaced by their
      // count when the draft is stored.
      LP_TRY(ReadInt(a, "Size", da.Size));
      LP_TRY(ReadInt(a, "Position", da.Position));
      d.Attachments.push_back(std::move(da));
    }
  }
  return d;
}

// ---- Store operations

Result<int64_t> DraftStore::SaveDraft(const Draft& d) {
  // The merge, the row and its attachments are stored together or not at all: an early return
  // destroys tx, which rolls back. The id is handed out only after the commit.
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_ASSIGN(int64_t id, saveDraftInTransaction(d));
  LP_TRY(tx.Commit());
  return id;
}

// The caller must have a transaction open, since this runs several statements that only make sense
// together. The id returned can differ from d.ID, so the caller has to go on with the returned
// one.
Result<int64_t> DraftStore::saveDraftInTransaction(const Draft& d) {
  auto& c = *conn_;
  const int64_t now = UnixSeconds(NowSeconds());
  // A 0 here means no creation time was given: an update then keeps the stored one, and an insert
  // uses the present time.
  const int64_t created = UnixSeconds(d.CreatedAt);
  const int64_t updated = IsUnset(d.UpdatedAt) ? now : UnixSeconds(d.UpdatedAt);
  const int64_t synced = UnixSeconds(d.LastRemoteSync);
  int64_t id = d.ID;
  // The server copy this draft names may already have a row of its own (a
  // sync imported it before this save): that row is this draft. The saved
  // row is kept and the imported one merged into it; a draft without a row
  // of its own takes over the imported row.
  LP_ASSIGN(int64_t holder, RowHoldingRemote(c, d.MailboxID, d.RemoteUID, id));
  // Say row 12 holds the server copy and d.ID is 7. If row 7 exists, 12 is merged into 7. If row 7
  // is gone, or d.ID is 0, id becomes 12 and the UPDATE below writes this draft over the imported
  // text.
  if (holder != 0) {
    LP_ASSIGN(bool own, DraftRowExists(c, id));
    if (own) {
      LP_TRY(MergeDraftRows(c, holder, id));
    } else {
      id = holder;
    }
  }
  bool updatedRow = false;
  if (id != 0) {
    // Config id, folder, UID, message id, creation time and sync time are replaced only by a value
    // that is set, so saving a copy loaded before an upload does not wipe what the upload
    // recorded. The other fields are overwritten even with empty text, since clearing the subject
    // is a real edit.
    LP_ASSIGN(auto st, c.Prepare(
        "UPDATE drafts SET "
        "account_config_id = CASE WHEN ? != '' THEN ? ELSE account_config_id END, "
        "account_name = ?, account_user = ?, account_index = ?, "
        "mailbox_id = CASE WHEN ? != 0 THEN ? ELSE mailbox_id END, "
        "remote_uid = CASE WHEN ? != 0 THEN ? ELSE remote_uid END, "
        "remote_message_id = CASE WHEN ? != '' THEN ? ELSE remote_message_id END, "
        "to_addr = ?, cc_addr = ?, bcc_addr = ?, subject = ?, body_text = ?, in_reply_to = ?, "
        "references_text = ?, "
        "created_at = CASE WHEN ? != 0 THEN ? ELSE created_at END, updated_at = ?, "
        "last_remote_sync = CASE WHEN ? != 0 THEN ? ELSE last_remote_sync END, dirty = ? "
        "WHERE id = ?"));
    // Each CASE uses its value twice, once to test and once to store, which is why those arguments
    // are doubled. The order must follow the question marks exactly.
    st.Args(d.AccountConfigID, d.AccountConfigID, d.AccountName, d.AccountUser, d.AccountIndex, d.MailboxID,
            d.MailboxID, int64_t(d.RemoteUID), int64_t(d.RemoteUID), d.RemoteMessageID, d.RemoteMessageID, d.To,
            d.CC, d.BCC, d.Subject, d.BodyText, d.InReplyTo, d.References, created, created, updated, synced,
            synced, d.Dirty, id);
    LP_ASSIGN(int64_t changed, st.Exec());
    // No row changed means that none has this id, and the draft is inserted below instead.
    updatedRow = changed > 0;
  }
  if (!updatedRow) {
    // A new draft, or one whose row is gone (deleted meanwhile, for example
    // after a send from another process): the text is stored as a new row
    // rather than dropped, and the caller learns the new id.
    LP_ASSIGN(auto st, c.Prepare(
        "INSERT INTO drafts (account_config_id, account_name, account_user, account_index, mailbox_id, "
        "remote_uid, remote_message_id, to_addr, cc_addr, bcc_addr, subject, body_text, in_reply_to, "
        "references_text, created_at, updated_at, last_remote_sync, dirty) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    st.Args(d.AccountConfigID, d.AccountName, d.AccountUser, d.AccountIndex, d.MailboxID, int64_t(d.RemoteUID),
            d.RemoteMessageID, d.To, d.CC, d.BCC, d.Subject, d.BodyText, d.InReplyTo, d.References,
            created != 0 ? created : now, updated, synced, d.Dirty);
    LP_ASSIGN(bool row, st.Step());
    if (!row) return Fail("save draft: no id returned");
    id = st.Int(0);
  }
  // The stored attachments are replaced as a whole, so they get new ids at each save. A draft
  // saved with an empty list loses the ones it had; the result of GetDraftRow is such a draft and
  // should not be saved back as it is.
  LP_ASSIGN(auto del, c.Prepare("DELETE FROM draft_attachments WHERE draft_id = ?"));
  LP_TRY(del.Args(id).Exec());
  LP_TRY(InsertAttachments(c, id, d.Attachments, true));
  return id;
}

// Gives the row without its attachments, which spares reading their bytes. The lock is held until
// the row has been copied out of the statement.
Result<Draft> DraftStore::GetDraftRow(int64_t id) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(fmt::format("SELECT {} FROM drafts WHERE id = ?", kDraftColumns)));
  st.Args(id);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kDraftNotFound);
  return ReadDraft(st);
}

// Uses the id of the row found, so a missing draft fails with kDraftNotFound before attachments
// are looked for. Called inside a transaction, as MarkDraftMirrored does, both reads see the same
// state.
Result<Draft> DraftStore::GetDraft(int64_t id) {
  LP_ASSIGN(Draft d, GetDraftRow(id));
  LP_ASSIGN(d.Attachments, ListDraftAttachments(d.ID));
  return d;
}

Result<std::vector<Draft>> DraftStore::ListDrafts(std::string_view configID, std::string_view accountName,
                                          std::string_view accountUser) {
  // Held to the end, so that no other thread of this process changes a draft between the reading
  // of its row and of its attachments. The lock is recursive, so the calls below may take it
  // again.
  auto lk = conn_->Lock();
  std::vector<Draft> out;
  {
    // Newest change first; the id settles the order of drafts saved in the same second. An empty
    // configID matches nothing in the first half of the condition, which leaves the rows found by
    // name and user.
    LP_ASSIGN(auto st, conn_->Prepare(fmt::format("SELECT {} FROM drafts WHERE {} ORDER BY updated_at DESC, id DESC",
                                                  kDraftColumns, kAccountDraftsWhere)));
    st.Args(configID, accountName, accountUser);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      out.push_back(ReadDraft(st));
    }
  }
  // Runs after the block above has closed its statement, because each call begins a read
  // transaction and runs queries of its own.
  for (auto& d : out) {
    LP_ASSIGN(d.Attachments, ListDraftAttachments(d.ID));
  }
  return out;
}

Result<std::vector<DraftAttachment>> DraftStore::ListDraftAttachments(int64_t draftID) {
  auto lk = conn_->Lock();
  // One snapshot: the rows, then each one's bytes read straight into the
  // record (a SELECT of the value holds copies of its own).
  LP_ASSIGN(Tx tx, conn_->BeginRead());
  std::vector<DraftAttachment> out;
  {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT id, draft_id, filename, path, content_type, size, position "
                                      "FROM draft_attachments WHERE draft_id = ? ORDER BY position, id"));
    st.Args(draftID);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      // The empty braces are Data, filled in below; the values follow the field order of
      // DraftAttachment.
      out.push_back({st.Int(0), st.Int(1), st.Text(2), st.Text(3), st.Text(4), {}, st.Int(5), st.Int(6)});
    }
  }
  for (auto& a : out) {
    LP_ASSIGN(std::string data, internal::ReadBlob(*conn_, "draft_attachments", "data", a.ID));
    a.Data = std::move(data);
  }
  // The read transaction is not committed: nothing was written, so the rollback when tx is
  // destroyed is enough to end it. A draft without attachments gives an empty list, not an error.
  return out;
}

// Succeeds also when no row has this id, as the number of rows changed is not looked at.
Status DraftStore::DeleteDraft(int64_t id) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM drafts WHERE id = ?"));
  LP_TRY(st.Args(id).Exec());
  return {};
}

// Clears dirty without comparing any text, so it fits only when the stored draft is known to be
// what was uploaded; MarkDraftMirrored makes that comparison. An id without a row changes nothing
// and still succeeds.
Status DraftStore::MarkDraftRemoteSynced(int64_t id, int64_t mailboxID, uint32_t remoteUID,
                                 std::string_view remoteMessageID) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  // A sync may have imported the uploaded copy before the upload's answer
  // came back: that row is this draft.
  LP_ASSIGN(int64_t holder, RowHoldingRemote(*conn_, mailboxID, remoteUID, id));
  LP_ASSIGN(bool own, DraftRowExists(*conn_, id));
  // The merge needs a row to merge into. Without the own test, the imported row would be deleted
  // in favour of one that does not exist, and the draft would be lost.
  if (holder != 0 && own) LP_TRY(MergeDraftRows(*conn_, holder, id));
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE drafts SET mailbox_id = ?, remote_uid = ?, remote_message_id = ?, "
                                    "last_remote_sync = ?, dirty = 0 WHERE id = ?"));
  LP_TRY(st.Args(mailboxID, int64_t(remoteUID), remoteMessageID, UnixSeconds(NowSeconds()), id).Exec());
  // Lets go of the UPDATE statement before the transaction ends; st would otherwise live until
  // after the commit.
  st = internal::Stmt();
  return tx.Commit();
}

Result<int64_t> DraftStore::DraftCount(std::string_view configID, std::string_view accountName,
                               std::string_view accountUser) {
  // The sidebar's count, read on the terminal's loop: it does not wait for
  // a page of fetched mail being stored.
  auto read = conn_->LockForRead();
  LP_ASSIGN(auto st, read.C->Prepare(fmt::format("SELECT COUNT(*) FROM drafts WHERE {}", kAccountDraftsWhere)));
  st.Args(configID, accountName, accountUser);
  LP_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : 0;
}

// Gives drafts and outbox entries that know only a name and user the config id of their account.
// Only rows with an empty config id are changed, so a second run does no harm and finishes one
// that failed halfway; there is no transaction around the updates.
Status DraftStore::MigrateDraftAccountConfigIDs(std::span<const DraftAccountLink> links) {
  std::map<std::pair<std::string, std::string>, int> pairs;
  // Counts how many accounts share a name and user. If two are both "Work" with user "me", the
  // count is 2 and neither is linked, since an old row could belong to either; such rows keep
  // their empty config id.
  for (const auto& l : links)
    if (!l.ConfigID.empty() && !l.Name.empty()) ++pairs[{l.Name, l.User}];
  auto lk = conn_->Lock();
  for (const auto& l : links) {
    if (l.ConfigID.empty() || l.Name.empty() || pairs[{l.Name, l.User}] != 1) continue;
    for (const char* table : {"drafts", "outbox"}) {
      // A table name cannot be bound as an argument, so it is put into the text; it comes only
      // from the fixed list above.
      LP_ASSIGN(auto st, conn_->Prepare(fmt::format("UPDATE {} SET account_config_id = ? WHERE account_config_id = '' "
                                                    "AND account_name = ? AND account_user = ?",
                                                    table)));
      LP_TRY(st.Args(l.ConfigID, l.Name, l.User).Exec());
    }
  }
  return {};
}

Status DraftStore::ImportRemoteDraft(const Draft& d) {
  // A UID of 0 means no server copy elsewhere in this code, so an import without one could not be
  // matched later by RowHoldingRemote.
  if (d.RemoteUID == 0) return Fail("import remote draft: missing remote uid");
  const int64_t created = UnixSeconds(d.CreatedAt);
  // Falls back to the creation time, not to the present as a save does, so an old draft does not
  // jump to the top of the list when it is imported.
  const int64_t updated = IsUnset(d.UpdatedAt) ? created : UnixSeconds(d.UpdatedAt);
  const int64_t synced = UnixSeconds(d.LastRemoteSync);
  LP_ASSIGN(Tx tx, conn_->Begin());
  // Inserts only if no draft, in whatever folder, has this message id already; an empty message id
  // skips that test, or one such draft would block the next. OR IGNORE also passes over a row that
  // a unique constraint refuses. Imported rows start with dirty 0, as they come from the server.
  LP_ASSIGN(auto st, conn_->Prepare(
      "INSERT OR IGNORE INTO drafts (account_config_id, account_name, account_user, account_index, mailbox_id, "
      "remote_uid, remote_message_id, to_addr, cc_addr, bcc_addr, subject, body_text, in_reply_to, "
      "references_text, created_at, updated_at, last_remote_sync, dirty) "
      "SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0 "
      "WHERE ? = '' OR NOT EXISTS (SELECT 1 FROM drafts WHERE remote_message_id = ?) RETURNING id"));
  st.Args(d.AccountConfigID, d.AccountName, d.AccountUser, d.AccountIndex, d.MailboxID, int64_t(d.RemoteUID),
          d.RemoteMessageID, d.To, d.CC, d.BCC, d.Subject, d.BodyText, d.InReplyTo, d.References, created,
          updated, synced, d.RemoteMessageID, d.RemoteMessageID);
  LP_ASSIGN(bool inserted, st.Step());
  // RETURNING gives a row only when one was inserted. Otherwise the draft already here keeps its
  // text and attachments, and the import still counts as a success.
  if (inserted) {
    int64_t id = st.Int(0);
    LP_TRY(st.Exec());  // finish the statement before the next one
    st = internal::Stmt();
    LP_TRY(InsertAttachments(*conn_, id, d.Attachments, false));
  }
  return tx.Commit();
}

// The first claim wins: if "id-1" is stored and a second caller offers "id-2", it gets "id-1"
// back. Callers must use the returned id, not their candidate. Looking and writing share one
// transaction, so two threads cannot both find the field empty.
Result<std::string> DraftStore::ClaimDraftMessageID(int64_t id, std::string_view candidate) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  std::string stored;
  {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT remote_message_id FROM drafts WHERE id = ?"));
    st.Args(id);
    LP_ASSIGN(bool row, st.Step());
    if (!row) return Fail(kDraftNotFound);
    stored = st.Text(0);
  }
  // Leaves without a commit; nothing was written, so the rollback undoes nothing.
  if (!stored.empty()) return stored;
  LP_TRY(internal::RunStatus(*conn_, "UPDATE drafts SET remote_message_id = ? WHERE id = ?", std::string(candidate),
                             id));
  LP_TRY(tx.Commit());
  return std::string(candidate);
}

// Records the server copy of an uploaded draft, but clears dirty only if the stored draft still
// has the uploaded content. Returns false, with nothing changed, when the draft was deleted during
// the upload.
Result<bool> DraftStore::MarkDraftMirrored(const Draft& uploaded, int64_t mailboxID, uint32_t remoteUID,
                                           std::string_view remoteMessageID) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  // Read inside the transaction, so the content compared is still the content in the store when
  // the UPDATE runs.
  auto now = GetDraft(uploaded.ID);
  if (!now) {
    if (now.error().Is(kDraftNotFound)) return false;
    return std::unexpected(now.error());
  }
  // Attachments are compared by name, bytes and order only; a different path, type or row id does
  // not count as an edit.
  const auto files = [](const Draft& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : d.Attachments) out.emplace_back(a.Filename, a.Data);
    return out;
  };
  // If the subject was "Hi" when uploaded and is "Hi all" now, same is false: the row still learns
  // its folder and UID, but dirty stays as it was, so the later edit is not taken for uploaded.
  const bool same = now->To == uploaded.To && now->CC == uploaded.CC && now->BCC == uploaded.BCC &&
                    now->Subject == uploaded.Subject && now->BodyText == uploaded.BodyText &&
                    now->InReplyTo == uploaded.InReplyTo && now->References == uploaded.References &&
                    files(*now) == files(uploaded);
  LP_ASSIGN(int64_t holder, RowHoldingRemote(*conn_, mailboxID, remoteUID, uploaded.ID));
  // Needs no DraftRowExists test, as GetDraft found the row in this same transaction.
  if (holder != 0) LP_TRY(MergeDraftRows(*conn_, holder, uploaded.ID));
  LP_TRY(internal::RunStatus(*conn_,
                             "UPDATE drafts SET mailbox_id = ?, remote_uid = ?, remote_message_id = ?, "
                             "last_remote_sync = ?, dirty = CASE WHEN ? THEN 0 ELSE dirty END WHERE id = ?",
                             mailboxID, int64_t(remoteUID), std::string(remoteMessageID),
                             UnixSeconds(NowSeconds()), same, uploaded.ID));
  LP_TRY(tx.Commit());
  return true;
}

Result<int64_t> DraftStore::UnmirroredDraftMessageCount(int64_t mailboxID) {
  auto read = conn_->LockForRead();  // as DraftCount
  // Counts the folder's messages that no draft row stands for, matched by message id or by folder
  // and UID: with 5 messages of which 3 match, the result is 2. Empty message ids and zero UIDs
  // are left out of the match, or a draft never uploaded could pair with a message that merely
  // lacks an id.
  LP_ASSIGN(auto st, read.C->Prepare(
      "SELECT COUNT(*) FROM messages m WHERE m.mailbox_id = ? AND NOT EXISTS ("
      "SELECT 1 FROM drafts d WHERE (d.remote_message_id != '' AND d.remote_message_id = m.message_id) "
      "OR (d.mailbox_id = m.mailbox_id AND d.remote_uid != 0 AND d.remote_uid = m.uid))"));
  st.Args(mailboxID);
  LP_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : 0;
}

Status DraftStore::DeleteMessageByUID(int64_t mailboxID, uint32_t uid) {
  // Held over both the lookup and the delete, so the id found still names the same message when it
  // is deleted.
  auto lk = conn_->Lock();
  int64_t id = 0;
  {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT id FROM messages WHERE mailbox_id = ? AND uid = ?"));
    st.Args(mailboxID, int64_t(uid));
    LP_ASSIGN(bool row, st.Step());
    // A message that is not in the store counts as deleted already, so repeating the call is no
    // error.
    if (!row) return {};
    id = st.Int(0);
  }
  // Deleting a message belongs to another table family, reached through the whole handle; the
  // lookup's statement is closed by then.
  return internal::Whole(*this).DeleteMessage(id);
}

}  // namespace lp::db
