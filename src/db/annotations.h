// Plugin annotations and the read-only queries of the plugin report engine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

struct PluginAnnotation {
  std::string PluginID;
  int64_t MessageID = 0;
  std::string Key;
  std::string Value;
  std::optional<double> Confidence;  // absent when the plugin gave none
  Time UpdatedAt{};
  bool operator==(const PluginAnnotation&) const = default;
};

// The arguments of a header listing.
struct HeaderQuery {
  std::optional<std::vector<int64_t>> MailboxIDs;  // absent: every folder; empty: nothing
  std::optional<std::vector<int64_t>> IDs;         // absent: no limit; empty: nothing
  // The kept conversations (Message::ConversationID); absent: no limit.
  // The rows come in the listing's order, sorted after they are read.
  std::optional<std::vector<int64_t>> ConversationIDs;
  std::optional<bool> Read;
  std::optional<bool> Starred;
  std::optional<bool> HasAttachment;
  Time DateFrom{};  // unset for none; at or after
  Time DateTo{};    // unset for none; before
  bool Ascending = false;
  int64_t AfterDate = 0;  // keyset position: date of the last row returned
  int64_t AfterID = 0;    // keyset position: id of the last row returned; <= 0 from the start
  int64_t Limit = 0;      // <= 0: no limit
  // Only the ids, UID, date, read state, conversation, Message-ID,
  // threading headers and From, To and Cc are read; subject, Reply-To, flags and the other states
  // stay empty.
  bool Lean = false;
  // With Lean: the texts of a lean row that a reader does not need stay
  // empty too, and the flags can be read as well.
  bool LeanThreading = true;   // In-Reply-To and References
  bool LeanSender = true;      // From
  bool LeanRecipients = true;  // To and Cc
  bool LeanFlags = false;
};

// A lean row as ScanLeanRows hands it over. The texts view the statement's
// own buffers and stay valid only until the call it is handed to returns; a
// text the listing does not select is empty.
struct LeanRow {
  int64_t ID = 0;
  int64_t MailboxID = 0;
  uint32_t UID = 0;
  Time Date{};
  bool Read = false;
  int64_t ConversationID = 0;
  std::string_view MessageID, InReplyTo, References, From, To, CC;
  std::string_view Flags;  // the flag list as stored (StoredFlags reads it)
};

// The flags of a stored flag list (LeanRow::Flags).
std::vector<std::string> StoredFlags(std::string_view json);

// Whether a folder is an inbox by name, display name or the \Inbox attribute.
bool IsInboxMailbox(const Mailbox& mb);

namespace internal {
struct Conn;
}

// Plugin annotations and the plugins' report queries (annotations.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class AnnotationStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  // A plain error when the plugin id or the message id is missing (beside the common kinds).
  Status ReplacePluginAnnotations(std::string_view pluginID, int64_t messageID,
                                  std::span<const PluginAnnotation> annotations);
  Result<std::vector<PluginAnnotation>> ListPluginAnnotations(int64_t messageID);
  Result<std::map<int64_t, std::vector<PluginAnnotation>>> ListPluginAnnotationsForMessages(
      std::span<const int64_t> ids);
  // A plain error when the plugin id or the message id is missing (beside the common kinds).
  Status DeletePluginAnnotations(std::string_view pluginID, int64_t messageID);
  // A plain error when the message id is missing (beside the common kinds).
  Status DeleteMessagePluginAnnotations(int64_t messageID);
  // A plain error when the plugin id is missing (beside the common kinds).
  Status DeletePluginAnnotationsForPlugin(std::string_view pluginID);
  Result<std::map<std::string, int64_t>> PluginAnnotationCounts();
  Result<std::vector<MailboxInfo>> ListAllMailboxes();
  Result<std::vector<Message>> ListHeaders(const HeaderQuery& q);
  // As ListHeaders, handing each row to `row` in turn instead of keeping
  // them. The record is reused for the next row: take what is needed.
  Status ScanHeaders(const HeaderQuery& q, const std::function<void(Message&)>& row);
  // As ScanHeaders with Lean set (the Lean fields choose the texts), each row
  // handed over as views of the statement's buffers: nothing is copied.
  Status ScanLeanRows(const HeaderQuery& q, const std::function<void(const LeanRow&)>& row);
  Result<int64_t> CountCorrectedMessages();
  // The store's member count of each row's conversation (Message::
  // ConversationID of rows of one read) where more than one of the rows
  // lies in it; 0 for the others. For grouping rows by the kept
  // conversations (conversation::GroupKeptThreads).
  Result<std::vector<int64_t>> SharedConversationMembers(std::span<const int64_t> conversations);

 protected:
  explicit AnnotationStore(internal::Conn* conn) : conn_(conn) {}
  ~AnnotationStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
