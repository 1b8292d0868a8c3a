// The mail store: one SQLite database (mail.db) behind the DB handle.
//
// One DB holds one connection; every statement of the process on the store
// runs on it, one at a time (a recursive lock serialises callers from any
// thread; a transaction holds it until it ends). Each table family has its
// methods here and its own .cpp file in src/db; the shared plumbing (prepared
// statement cache, transactions, id batching, message-key SQL) is in
// src/db/internal.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/error.h"
#include "db/types.h"
// ---- store2: records of drafts, outbox, contacts, triage, plugins, search
#include <iosfwd>
#include <optional>
#include "db/annotations.h"
#include "db/contacts.h"
#include "db/drafts.h"
#include "db/needs_you.h"
#include "db/outbox.h"
#include "db/snoozes.h"
// ---- end store2
#include "mailtag/mailtag.h"

namespace lp::db {

// A statement found no row ("sql: no rows in result set").
inline const ErrorKind kNoRows{"sql: no rows in result set"};
// A constraint (unique, foreign key, not null, check) refused a write.
inline const ErrorKind kConstraint{"db: constraint failed"};
// The database stayed locked by another process past the busy time-out.
inline const ErrorKind kBusy{"db: database is locked"};
// An update named a row that does not exist.
inline const ErrorKind kNotFound{"db: not found"};

namespace internal {
struct Conn;
}

// A value bound to or read from a plain SQL statement.
struct SqlBlob {
  std::string bytes;
};
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, SqlBlob>;
using SqlRow = std::vector<SqlValue>;

// A transaction on the store's connection. It rolls back when destroyed
// without Commit. Inside another transaction of the same thread it is a
// savepoint of that one. Use it on the thread that began it.
class Tx {
 public:
  Tx() = default;
  Tx(Tx&& o) noexcept;
  Tx& operator=(Tx&& o) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  Status Commit();
  void Rollback();
  bool active() const { return conn_ != nullptr; }

 private:
  friend struct internal::Conn;
  internal::Conn* conn_ = nullptr;
  std::unique_lock<std::recursive_mutex> lock_;
  int depth_ = 0;  // 0 for the outermost transaction
};

// A page of a listing with the number of all matching rows.
struct MessagePage {
  std::vector<Message> Messages;
  int64_t Total = 0;
};

// An account saved together with its folders.
struct SavedAccount {
  Account account;
  std::vector<Mailbox> mailboxes;
};

class DB;

// Opens the user's store: mail.db in the program's data directory (created
// 0700 when missing). The database files are kept private (0600).
Result<std::shared_ptr<DB>> Open();
// Opens the store at a path, a "file:" URI, or ":memory:"/"" for a private
// in-memory store, and runs the start-up sequence.
Result<std::shared_ptr<DB>> OpenPath(std::string_view path);

class DB {
 public:
  explicit DB(std::unique_ptr<internal::Conn> conn);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Closes the connection; the handle must not be used afterwards.
  Status Close();

  // ---- Plain SQL, for the few statements other packages keep of their own.
  // Every outside value goes in `args` (bound, never spliced into the text).
  Result<int64_t> Exec(std::string_view sql, const std::vector<SqlValue>& args = {});
  Result<std::vector<SqlRow>> Query(std::string_view sql, const std::vector<SqlValue>& args = {});
  // The first row; kNoRows when there is none.
  Result<SqlRow> QueryRow(std::string_view sql, const std::vector<SqlValue>& args = {});
  Result<Tx> Begin();

  // ---- Settings (key/value).
  // A missing key gives "" and no error.
  Result<std::string> GetSetting(std::string_view key);
  Status SetSetting(std::string_view key, std::string_view value);

  // ---- Accounts.
  Result<std::vector<Account>> ListAccounts();
  Result<Account> GetAccount(int64_t id);
  Result<int64_t> AddAccount(std::string_view configID, std::string_view name, std::string_view color);
  // Fails with kNotFound when no row has the id.
  Status UpdateAccount(int64_t id, std::string_view configID, std::string_view name,
                       std::string_view color);
  Result<SavedAccount> SaveAccountWithMailboxes(int64_t id, std::string_view configID,
                                                std::string_view name, std::string_view color,
                                                std::vector<Mailbox> mailboxes);
  Status MigrateAccountConfigIDs(std::span<const AccountLink> links);
  Status DeleteAccount(int64_t id);
  Result<int64_t> AccountIDByConfigID(std::string_view configID);

  // ---- Folders.
  Result<std::vector<Mailbox>> ListMailboxes(int64_t accountID);
  Result<Mailbox> GetMailbox(int64_t id);
  Result<int64_t> UpsertMailbox(const Mailbox& mb);
  Status DeleteMailbox(int64_t id);
  Status RenameMailboxTree(int64_t accountID, std::string_view oldName, std::string_view newName,
                           std::string_view delimiter,
                           const std::function<std::string(std::string_view)>& displayName);
  Status SetMailboxUnreadCount(int64_t id, int64_t count);
  Status SetMailboxLastSynced(int64_t id, Time t);
  Result<Mailbox> FindArchiveMailbox(int64_t accountID);
  Result<Mailbox> FindTrashMailbox(int64_t accountID);
  Result<Mailbox> FindJunkMailbox(int64_t accountID);
  Result<Mailbox> FindDraftsMailbox(int64_t accountID);
  Result<Mailbox> FindSentMailbox(int64_t accountID);

  // ---- Folder preferences (keyed by folder name).
  Result<std::map<int64_t, std::map<std::string, MailboxPref>>> ListMailboxPrefs();
  Status SetMailboxHidden(int64_t accountID, std::string_view name, bool hidden);
  Status SetMailboxOrders(int64_t accountID, const std::map<std::string, int64_t>& orders);
  Status DeleteMailboxPrefs(int64_t accountID, std::string_view name);

  // ---- Message cache.
  Result<std::vector<Message>> ListMessages(int64_t mailboxID);
  Result<std::vector<Message>> ListMessagesUnreadFirst(int64_t mailboxID);
  Result<std::vector<Message>> ListUnreadMessages(int64_t mailboxID);
  // The newest messages of a folder, `limit` from `offset` (limit < 0: all).
  Result<std::vector<Message>> ListMessagesPage(int64_t mailboxID, int64_t limit, int64_t offset);
  Result<std::vector<Message>> ListUnifiedInbox(bool unreadOnly);
  Result<std::vector<Message>> ListUnifiedInboxUnreadFirst(bool unreadOnly);
  Result<MessagePage> ListUnifiedInboxPage(bool unreadOnly, int64_t limit, int64_t offset);
  Result<Message> GetMessage(int64_t id);
  Result<int64_t> CountMessages(int64_t mailboxID);
  Result<int64_t> CountUnread(int64_t mailboxID);
  Result<uint32_t> OldestMessageUID(int64_t mailboxID);
  Result<bool> MessageExists(int64_t mailboxID, uint32_t uid);
  Result<int64_t> MessageIDByUID(int64_t mailboxID, uint32_t uid);
  // Cached and tombstoned UIDs of a folder (may hold 0).
  Result<std::unordered_set<uint32_t>> KnownMessageUIDs(int64_t mailboxID);
  Result<bool> MessageDeletedLocally(int64_t mailboxID, uint32_t uid, std::string_view messageID);
  Result<std::vector<std::string>> ListAddresses();

  // Stores one message (insert or merge), its tag keywords, its full-text row
  // and its parts, all in one transaction.
  Status UpsertMessage(const Message& m);
  // A fetched page: every message as UpsertMessage, in one transaction.
  Status UpsertMessages(std::span<const Message> page);
  Status MarkRead(int64_t id, bool read);
  Status MarkStarred(int64_t id, bool starred);
  Status SaveSummary(int64_t id, std::string_view summary);
  Status MoveMessage(int64_t id, int64_t targetMailboxID);
  Status MarkReadBatch(std::span<const int64_t> readIDs, std::span<const int64_t> unreadIDs);
  Status MarkAllRead(int64_t mailboxID);
  Status DeleteMessage(int64_t id);
  Status EvictMessage(int64_t id);
  Result<std::vector<Message>> EvictMessageCopies(int64_t accountID, std::string_view key,
                                                  std::span<const int64_t> keepMailboxIDs);
  Status PruneDeletedMessageTombstones();

  // ---- Attachments.
  Result<int64_t> SaveAttachment(int64_t messageID, const Attachment& a);
  Result<std::vector<Attachment>> GetAttachmentsMeta(int64_t messageID);
  Result<std::vector<Attachment>> GetAttachments(int64_t messageID);
  Result<std::vector<Attachment>> GetImageParts(int64_t messageID);
  Result<std::string> GetAttachmentData(int64_t attachmentID);
  Status DeleteAttachmentsForMessage(int64_t messageID);

  // ---- Server reconciliation.
  Result<int64_t> ReconcileMailboxUIDs(int64_t mailboxID, std::span<const uint32_t> serverUIDs);
  Result<int64_t> ApplyServerReadStates(int64_t mailboxID, const std::unordered_map<uint32_t, bool>& states);
  Result<int64_t> ApplyServerStarredStates(int64_t mailboxID,
                                           const std::unordered_map<uint32_t, bool>& states);
  Result<uint32_t> MailboxUIDValidity(int64_t mailboxID);
  Status SetMailboxUIDValidity(int64_t mailboxID, uint32_t value);
  Status ResetMailboxCache(int64_t mailboxID);

  // ---- Mail tags.
  Status SaveMailTag(const mailtag::Definition& def);
  Result<std::vector<mailtag::Definition>> ListMailTags();
  Status ApplyServerFlags(int64_t mailboxID,
                          const std::unordered_map<uint32_t, std::vector<std::string>>& flagsByUID);
  Status DiscoverCachedMailTags();
  Status RefreshMailFlags(std::span<Message> messages);

  // ---- Rules.
  Result<std::vector<RuleRecord>> ListRules();
  // Updates the rule of r.ID, or inserts it when r.ID is 0 or names no row
  // (then the new id is returned).
  Result<int64_t> UpsertRule(const RuleRecord& r);
  Status DeleteRule(int64_t id);
  Status SetRuleEnabled(int64_t id, bool enabled);
  Status SetRulePriority(int64_t id, int64_t priority);
  Status SwapRulePriorities(int64_t idA, int64_t priorityA, int64_t idB, int64_t priorityB);

  // ---- Personal spelling words.
  Result<std::vector<std::string>> ListSpellWords();
  Status AddSpellWord(std::string_view word);
  Status RemoveSpellWord(std::string_view word);

  // ---- store2: drafts, outbox, contacts, snoozes, waiting, Needs You,
  // classification overrides, plugin annotations and queries, search.
  // Drafts (drafts.cpp).
  // Saves a draft and its attachments in one transaction and returns its id.
  // A draft whose row is gone is stored again as a new row (new id).
  Result<int64_t> SaveDraft(const Draft& d);
  // ErrDraftNotFound when no row has the id.
  Result<Draft> GetDraft(int64_t id);
  Result<std::vector<Draft>> ListDrafts(std::string_view configID, std::string_view accountName,
                                        std::string_view accountUser);
  Result<std::vector<DraftAttachment>> ListDraftAttachments(int64_t draftID);
  Status DeleteDraft(int64_t id);
  Status MarkDraftRemoteSynced(int64_t id, int64_t mailboxID, uint32_t remoteUID,
                               std::string_view remoteMessageID);
  Result<int64_t> DraftCount(std::string_view configID, std::string_view accountName,
                             std::string_view accountUser);
  Status MigrateDraftAccountConfigIDs(std::span<const DraftAccountLink> links);
  Status ImportRemoteDraft(const Draft& d);
  Result<int64_t> UnmirroredDraftMessageCount(int64_t mailboxID);
  Status DeleteMessageByUID(int64_t mailboxID, uint32_t uid);

  // Outbox (outbox.cpp). ErrOutbox: wrong state or no such entry.
  Result<int64_t> EnqueueOutbox(const OutboxItem& item);
  Result<std::vector<OutboxItem>> ListOutbox();
  // kNoRows when no row has the id.
  Result<OutboxItem> GetOutbox(int64_t id);
  Result<bool> ClaimOutbox(int64_t id);
  Result<bool> ClaimDueOutbox(int64_t id);
  Status FinishOutbox(int64_t id, std::string_view state, std::string_view errorText, int64_t nextAttempt);
  Status RetryOutbox(int64_t id, int64_t maxAttempts);
  Status DeleteOutbox(int64_t id);
  Result<Draft> EditOutbox(int64_t id);
  Status FailQueuedOutbox(int64_t id, std::string_view errorText);
  Status RecoverStaleOutbox();
  Status RecoverOutbox();

  // Contacts and vCard (contacts.cpp).
  Result<std::vector<Contact>> ListContacts();
  Result<int64_t> AddContact(std::string_view addr, std::string_view name, std::string_view source);
  Result<int64_t> AddContactWithMetadata(std::string_view addr, std::string_view name, std::string_view source,
                                         const ContactMetadata& meta);
  // ErrContactNotFound when no row has the id.
  Status UpdateContact(int64_t id, std::string_view addr, std::string_view name);
  Status UpdateContactWithMetadata(int64_t id, std::string_view addr, std::string_view name,
                                   const ContactMetadata& meta);
  Status DeleteContact(int64_t id);
  Result<std::vector<std::string>> ContactAddresses();
  Result<std::vector<Contact>> SeenAddresses();
  Result<std::vector<std::string>> AutocompleteAddresses();
  VCardImport ImportVCard(std::istream& in);
  Status ExportVCard(std::ostream& out);

  // Snoozes (snoozes.cpp).
  Status SetSnooze(std::string_view targetType, std::string_view targetKey, Time until);
  Status DeleteSnooze(std::string_view targetType, std::string_view targetKey);
  Status DeleteSnoozeKeys(std::string_view targetType, std::span<const std::string> keys);
  Result<std::vector<Snooze>> ListSnoozes();
  // The next wake time strictly after now; nullopt when there is none.
  Result<std::optional<Time>> NextSnoozeDeadline(Time now);
  Result<int64_t> DeleteDueSnoozes(Time now);
  Result<std::vector<SnoozedMessage>> ListSnoozedMessages();
  Status PruneStaleSnoozes();

  // Waiting on Them (waiting.cpp).
  Result<std::vector<Message>> ListWaitingCandidates();
  Result<std::vector<Message>> ListMessagesByIDs(std::span<const int64_t> ids);
  // The unset time when there is none.
  Result<Time> WaitingSince();
  Result<std::unordered_set<std::string>> WaitingStopped();
  Status SetWaitingStopped(std::span<const std::string> keys, bool stopped);
  Status PruneWaitingDismissals();

  // Needs You and classification overrides (needs_you.cpp).
  Result<std::vector<Message>> ListNeedsYou(bool unreadOnly);
  Result<int64_t> CountNeedsYou();
  Result<std::unordered_set<int64_t>> NeedsYouMessageIDs();
  Status SetNeedsYouDismissedBatch(std::span<const int64_t> ids, bool dismissed);
  Status SetNeedsYouDismissed(int64_t id, bool dismissed);
  Result<std::unordered_set<int64_t>> DismissedFromNeedsYou();
  Status SetClassificationOverride(int64_t messageID, std::string_view key, std::string_view value);
  Status DeleteClassificationOverride(int64_t messageID, std::string_view key);
  Status DeleteClassificationOverrides(int64_t messageID);
  Result<std::map<std::string, ClassificationOverride>> GetClassificationOverrides(int64_t messageID);
  Result<std::map<int64_t, std::map<std::string, ClassificationOverride>>> GetClassificationOverridesForMessages(
      std::span<const int64_t> ids);

  // Plugin annotations and report queries (annotations.cpp).
  Status ReplacePluginAnnotations(std::string_view pluginID, int64_t messageID,
                                  std::span<const PluginAnnotation> annotations);
  Result<std::vector<PluginAnnotation>> ListPluginAnnotations(int64_t messageID);
  Result<std::map<int64_t, std::vector<PluginAnnotation>>> ListPluginAnnotationsForMessages(
      std::span<const int64_t> ids);
  Status DeletePluginAnnotations(std::string_view pluginID, int64_t messageID);
  Status DeleteMessagePluginAnnotations(int64_t messageID);
  Status DeletePluginAnnotationsForPlugin(std::string_view pluginID);
  Result<std::map<std::string, int64_t>> PluginAnnotationCounts();
  Result<std::vector<MailboxInfo>> ListAllMailboxes();
  Result<std::vector<Message>> ListHeaders(const HeaderQuery& q);
  Result<std::unordered_set<int64_t>> NeedsYouIDs();
  Result<int64_t> CountCorrectedMessages();

  // Search (search.cpp).
  Result<std::vector<Message>> SearchAllMessages(std::string_view text, bool unreadFirst);
  Result<MessagePage> SearchAllMessagesPage(std::string_view text, bool unreadOnly, int64_t limit,
                                            int64_t offset);
  // ---- end store2

 private:
  friend Result<std::shared_ptr<DB>> OpenPath(std::string_view path);
  // The start-up sequence: schema, upgrades, full-text check and upkeep.
  Status init();
  Status migrate();
  Status pruneStatusMailTags();
  Status discoverMailTags(int64_t mailboxID, std::span<const std::string> flags);
  Status upsertMessageLocked(const Message& m);
  // ---- store2 (private)
  Result<int64_t> saveDraft(const Draft& d);  // inside the caller's transaction
  Status initWaitingSince();
  Result<MessagePage> searchMessages(std::string_view text, bool unreadFirst, bool unreadOnly, int64_t limit,
                                     int64_t offset);
  // ---- end store2 (private)

  std::unique_ptr<internal::Conn> conn_;
};

// Folder-name tests of the special folders (trimmed, lower-cased names).
bool isCommonArchiveMailboxName(std::string_view name);
bool isCommonTrashMailboxName(std::string_view name);
bool isCommonJunkMailboxName(std::string_view name);
bool isCommonDraftsMailboxName(std::string_view name);
bool isCommonSentMailboxName(std::string_view name);

// Whether a stored part is an image shown inside the message body.
bool IsInlineImage(const Attachment& a);

}  // namespace lp::db
