// Stored parts of cached messages.
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// ListParts reads the columns by position, so their order here and the indexes there must change
// together. Without data, size is column 8.
constexpr const char* kMetaColumns =
    "SELECT id, message_id, filename, content_type, content_id, content_disposition, "
    "content_location, inline, size FROM attachments WHERE message_id = ? ORDER BY id";
// With data at column 8, size moves to column 9; the caller passes withData = true to match.
constexpr const char* kFullColumns =
    "SELECT id, message_id, filename, content_type, content_id, content_disposition, "
    "content_location, inline, data, size FROM attachments WHERE message_id = ? ORDER BY id";
// SQLite's LIKE ignores ASCII case, so IMAGE/PNG matches too. Any part with a Content-ID is also
// returned, whatever its type, so the result can hold parts that are not images.
constexpr const char* kImageColumns =
    "SELECT id, message_id, filename, content_type, content_id, content_disposition, "
    "content_location, inline, data, size FROM attachments WHERE message_id = ? "
    "AND (content_type LIKE 'image/%' OR content_id != '') ORDER BY id";

// Runs one of the three queries above on c, whose lock the caller must already hold. withData must
// agree with the column list in sql, otherwise Size would be read from the wrong column. A message
// without parts gives an empty list, not an error.
Result<std::vector<Attachment>> ListParts(internal::Conn& c, const char* sql, int64_t messageID,
                                          bool withData, const char* queryErr, const char* scanErr) {
  LP_ASSIGN_WRAP(auto st, c.Prepare(sql), queryErr);
  st.Args(messageID);
  std::vector<Attachment> out;
  for (;;) {
    auto row = st.Step();
    if (!row) {
      // A failure on the first step is the query's; a later one a row's.
      return FailWrap(out.empty() ? queryErr : scanErr, row.error());
    }
    if (!*row) break;
    Attachment a;
    a.ID = st.Int(0);
    a.MessageID = st.Int(1);
    a.Filename = st.Text(2);
    a.ContentType = st.Text(3);
    a.ContentID = st.Text(4);
    a.Disposition = st.Text(5);
    a.ContentLocation = st.Text(6);
    a.Inline = st.Bool(7);
    if (withData) {
      a.Data = st.Blob(8);
      a.Size = st.Int(9);
    } else {
      a.Size = st.Int(8);
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

Result<int64_t> AttachmentStore::SaveAttachment(int64_t messageID, const Attachment& a) {
  auto lk = conn_->Lock();
  LP_ASSIGN_WRAP(auto st,
                 conn_->Prepare("INSERT INTO attachments (message_id, filename, content_type, content_id, "
                                "content_disposition, content_location, inline, data, size) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 "save attachment");
  // A size given by the caller wins over the length of the data: Size 5000 with empty Data stores
  // 5000, while Size 0 with 12 bytes stores 12.
  int64_t size = a.Size != 0 ? a.Size : static_cast<int64_t>(a.Data.size());
  st.Args(messageID, a.Filename.empty() ? std::string("untitled") : a.Filename, a.ContentType, a.ContentID,
           a.Disposition, a.ContentLocation, a.Inline);
  // Args filled parameters 1 to 7; the data is bound apart so that it is stored as a blob and not
  // as text.
  st.BindBlob(8, a.Data);
  st.Bind(9, size);
  LP_TRY_WRAP(st.Exec(), "save attachment");
  // Read while the lock is still held, because another insert on this connection would replace the
  // value.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(conn_->Db));
}

Result<std::vector<Attachment>> AttachmentStore::GetAttachmentsMeta(int64_t messageID) {
  // Read with every message the cursor lands on: through the reader while
  // another thread holds the connection (a fetched page being stored).
  auto read = conn_->LockForRead();
  // read may hold either connection, so the query must go to read.C and not to conn_.
  return ListParts(*read.C, kMetaColumns, messageID, false, "get attachment metadata",
                   "scan attachment metadata");
}

Result<std::vector<Attachment>> AttachmentStore::GetAttachments(int64_t messageID) {
  auto lk = conn_->Lock();
  return ListParts(*conn_, kFullColumns, messageID, true, "get attachments", "scan attachment");
}

Result<std::vector<Attachment>> AttachmentStore::GetImageParts(int64_t messageID) {
  auto lk = conn_->Lock();
  return ListParts(*conn_, kImageColumns, messageID, true, "get image parts", "scan image part");
}

Result<std::string> AttachmentStore::GetAttachmentData(int64_t attachmentID) {
  auto lk = conn_->Lock();
  LP_ASSIGN_WRAP(auto st, conn_->Prepare("SELECT data FROM attachments WHERE id = ?"), "get attachment data");
  st.Args(attachmentID);
  LP_ASSIGN_WRAP(bool row, st.Step(), "get attachment data");
  // A missing row is an error here, which keeps it apart from an attachment whose data is empty.
  if (!row) return FailWrap("get attachment data", Error(kNoRows));
  return st.Blob(0);
}

// Deleting for a message that has no parts succeeds as well.
Status AttachmentStore::DeleteAttachmentsForMessage(int64_t messageID) {
  auto lk = conn_->Lock();
  LP_ASSIGN_WRAP(auto st, conn_->Prepare("DELETE FROM attachments WHERE message_id = ?"), "delete attachments");
  LP_TRY_WRAP(st.Args(messageID).Exec(), "delete attachments");
  return {};
}

// The order of the tests decides: a disposition of "attachment" wins over the Inline flag and a
// Content-ID. An image/png part with no disposition, the flag unset and a Content-ID counts as
// inline; without the Content-ID it does not.
bool IsInlineImage(const Attachment& a) {
  if (!ToLowerASCII(a.ContentType).starts_with("image/")) return false;
  if (EqualFoldASCII(a.Disposition, "attachment")) return false;
  if (a.Inline) return true;
  if (a.Disposition == "inline") return true;
  return !a.ContentID.empty();
}

}  // namespace lp::db
