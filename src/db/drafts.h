// Local drafts and their attachments, with the fields that tie a draft to
// its copy in the server's Drafts folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/shared_bytes.h"
#include "db/types.h"

namespace lp::db {

// A draft id names no row.
inline const ErrorKind kDraftNotFound{"draft not found"};

struct DraftAttachment {
  int64_t ID = 0;
  int64_t DraftID = 0;
  std::string Filename;
  std::string Path;         // where the file was attached from; '' when unknown
  std::string ContentType;  // '' when unknown
  SharedBytes Data;         // the file's bytes (shared by copies of the record, never copied)
  int64_t Size = 0;
  int64_t Position = 0;
  bool operator==(const DraftAttachment&) const = default;
};

struct Draft {
  int64_t ID = 0;
  std::string AccountConfigID;
  std::string AccountName;
  std::string AccountUser;
  int64_t AccountIndex = 0;
  int64_t MailboxID = 0;  // server Drafts folder holding the copy; 0 for none
  uint32_t RemoteUID = 0;
  std::string RemoteMessageID;
  std::string To;
  std::string CC;
  std::string BCC;
  std::string Subject;
  std::string BodyText;
  std::string InReplyTo;
  std::string References;
  Time CreatedAt{};
  Time UpdatedAt{};
  Time LastRemoteSync{};
  bool Dirty = false;
  std::vector<DraftAttachment> Attachments;
  bool operator==(const Draft&) const = default;
};

// One configured account, for attaching legacy drafts to it.
struct DraftAccountLink {
  std::string ConfigID;
  std::string Name;
  std::string User;
};

// The draft's JSON form (kept in outbox rows): the field names as keys,
// times as RFC 3339 text, attachment data as Base64.
std::string DraftToJSON(const Draft& d);
// Reads the JSON form; keys in any letter case, unknown keys ignored.
// Fails with a plain error naming what is malformed.
Result<Draft> DraftFromJSON(std::string_view json);

// RFC 3339 text with fractional seconds (when any) and the local zone's
// offset; the unset time gives "0001-01-01T00:00:00Z".
std::string FormatRFC3339(Time t);
// Parses RFC 3339 text; times at or before the Unix epoch give the unset time.
// Fails with a plain error for text that is not RFC 3339.
Result<Time> ParseRFC3339(std::string_view text);

namespace internal {
struct Conn;
}

// Drafts and their server mirrors (drafts.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class DraftStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  // classification overrides, plugin annotations and queries, search.
  // Saves a draft and its attachments in one transaction and returns its id.
  // A draft whose row is gone is stored again as a new row (new id). When
  // another row holds the server copy the draft names (folder and UID), the
  // two are one draft: the saved row absorbs it (its outbox entries follow),
  // or, when the saved row is gone, the draft is written into that row.
  Result<int64_t> SaveDraft(const Draft& d);
  // kDraftNotFound when no row has the id.
  Result<Draft> GetDraft(int64_t id);
  // The same without reading its attachments (Attachments stays empty):
  // for callers that need only the row, whatever the attachments weigh.
  Result<Draft> GetDraftRow(int64_t id);
  Result<std::vector<Draft>> ListDrafts(std::string_view configID, std::string_view accountName,
                                        std::string_view accountUser);
  Result<std::vector<DraftAttachment>> ListDraftAttachments(int64_t draftID);
  Status DeleteDraft(int64_t id);
  Status MarkDraftRemoteSynced(int64_t id, int64_t mailboxID, uint32_t remoteUID,
                               std::string_view remoteMessageID);
  Result<int64_t> DraftCount(std::string_view configID, std::string_view accountName,
                             std::string_view accountUser);
  Status MigrateDraftAccountConfigIDs(std::span<const DraftAccountLink> links);
  // Stores a server draft once: nothing when a row already holds its
  // folder and UID, or mirrors its Message-ID (an earlier copy of a draft
  // kept here).
  // A plain error when the draft has no remote UID (beside the common kinds).
  Status ImportRemoteDraft(const Draft& d);
  Result<int64_t> UnmirroredDraftMessageCount(int64_t mailboxID);
  Status DeleteMessageByUID(int64_t mailboxID, uint32_t uid);

  // The Message-ID the draft's server copies carry: the stored one, else
  // `candidate`, stored now (before any copy exists, so a sync that fetches
  // the copy first knows it as this draft's). kDraftNotFound when the row
  // is gone.
  // Fails with kDraftNotFound when there is no such draft (beside the common kinds).
  Result<std::string> ClaimDraftMessageID(int64_t id, std::string_view candidate);
  // Records that `uploaded` (a draft as read before its upload) now has its
  // server copy at the folder and UID. The draft is clean again only when
  // its text and attachments are still those uploaded; an edit saved during
  // the upload keeps it dirty for the next one. False when the row is gone.
  Result<bool> MarkDraftMirrored(const Draft& uploaded, int64_t mailboxID, uint32_t remoteUID,
                                 std::string_view remoteMessageID);

 protected:
  explicit DraftStore(internal::Conn* conn) : conn_(conn) {}
  ~DraftStore() = default;
  Result<int64_t> saveDraftInTransaction(const Draft& d);  // inside the caller's transaction
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
