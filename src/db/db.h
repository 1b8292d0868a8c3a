// The mail store: one SQLite database (mail.db) behind the DB handle.
//
// One DB holds one connection; every statement of the process on the store
// runs on it, one at a time (a recursive lock serialises callers from any
// thread; a transaction holds it until it ends). The handle is made of one
// class per table family, each declared in its own header (accounts.h,
// messages.h, outbox.h, ...) and defined in the .cpp file of the same name;
// including db.h brings them all. The shared plumbing (prepared statement
// cache, transactions, id batching, message-key SQL) and the SQL builders
// are in src/db/internal/, for the store and its tests only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "db/accounts.h"
#include "db/annotations.h"
#include "db/attachments.h"
#include "db/contacts.h"
#include "db/drafts.h"
#include "db/mail_tags.h"
#include "db/messages.h"
#include "db/needs_you.h"
#include "db/outbox.h"
#include "db/reconcile.h"
#include "db/rules.h"
#include "db/search.h"
#include "db/snoozes.h"
#include "db/types.h"
#include "db/waiting.h"

namespace lp::db {

// A statement found no row ("sql: no rows in result set").
inline const ErrorKind kNoRows{"sql: no rows in result set"};
// A constraint (unique, foreign key, not null, check) refused a write.
inline const ErrorKind kConstraint{"db: constraint failed"};
// The database stayed locked by another process past the busy time-out.
inline const ErrorKind kBusy{"db: database is locked"};
// An update named a row that does not exist.
inline const ErrorKind kNotFound{"db: not found"};
// The store on disk was written by a later version of LarkPost (its layout
// or its search index is newer than this build knows); it was not touched.
inline const ErrorKind kStoreTooNew{"db: store written by a newer version"};
// The store on disk is damaged; it was not written to.
inline const ErrorKind kStoreDamaged{"db: store damaged"};
// The layout version this build writes into the store's user_version.
// 2: an outbox entry's message and draft sit in tables of their own (a
// build that knows only 1 would find those entries empty).
inline constexpr int kStoreVersion = 2;
// Every store call (here and in the store headers db.h includes) may fail
// with kBusy, a write with kConstraint, and any with a plain error holding
// SQLite's message; the lines at each declaration name the kinds beyond these.

// A value bound to or read from a plain SQL statement.
struct SqlBlob {
  std::string Bytes;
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

  Status Commit();  // kBusy when another process holds the write lock
  void Rollback();
  bool active() const { return conn_ != nullptr; }

 private:
  friend struct internal::Conn;
  internal::Conn* conn_ = nullptr;
  std::unique_lock<std::recursive_mutex> lock_;
  int depth_ = 0;  // 0 for the outermost transaction
};

class DB;

// Opens the user's store: mail.db in the program's data directory (created
// 0700 when missing). The database files are kept private (0600).
// Fails as OpenPath does, or when the data directory cannot be found or made.
Result<std::shared_ptr<DB>> Open();
// Opens the store at a path, a "file:" URI, or ":memory:"/"" for a private
// in-memory store, and runs the start-up sequence. Fails "open db: …" or
// "init db: …" (kBusy when another process keeps it locked). An existing
// file is first read without writing: one written by a later version fails
// with kStoreTooNew, a damaged one with kStoreDamaged, and neither is then
// written to; the error's text says what to do.
Result<std::shared_ptr<DB>> OpenPath(std::string_view path);

// What the openings of this process changed to keep the files private (a
// store readable by others made 0600), each said once; the caller shows
// them as warnings.
std::vector<std::string> TakeOpenWarnings();

class DB : public AccountStore,
           public MessageStore,
           public AttachmentStore,
           public ReconcileStore,
           public MailTagStore,
           public RuleStore,
           public DraftStore,
           public OutboxStore,
           public ContactStore,
           public SnoozeStore,
           public WaitingStore,
           public NeedsYouStore,
           public AnnotationStore,
           public SearchStore {
 public:
  explicit DB(std::unique_ptr<internal::Conn> conn);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Closes the connection; the handle must not be used afterwards. Fails
  // with SQLite's error when statements are still open.
  Status Close();
  // The damage a statement came upon in the file while the store was in
  // use (kStoreDamaged, saying what is wrong and what to do), if any. From
  // then on every write to the file fails with it, and no close marks the
  // file as sound.
  std::optional<Error> Damaged() const;

  // Plain SQL, for the few statements other packages keep of their own.
  // Every outside value goes in `args` (bound, never spliced into the text).
  Result<int64_t> Exec(std::string_view sql, const std::vector<SqlValue>& args = {});  // the common kinds
  Result<std::vector<SqlRow>> Query(std::string_view sql, const std::vector<SqlValue>& args = {});  // the same
  // The first row; kNoRows when there is none.
  Result<SqlRow> QueryRow(std::string_view sql, const std::vector<SqlValue>& args = {});
  Result<Tx> Begin();  // kBusy when the store stays locked
  // A read transaction: every statement until it ends reads one snapshot of
  // the store, whatever other connections commit meanwhile (the store is a
  // write-ahead log, so their writers are not held up by it). Like any
  // transaction it holds the connection, so this process's other callers
  // wait until it ends. Nothing is written inside it. Inside another
  // transaction it is a savepoint of that one (already one snapshot).
  Result<Tx> BeginRead();  // kBusy when the store stays locked

  // Lets go of the pages read through the store's memory map (they stay in
  // the system's cache): a page of thousands of fetched messages touches
  // much of the file, which then counted in the resident set until the
  // process ended. The next reads map what they need again.
  void ReleaseMappedPages();
  // The same, the pages each connection keeps in its cache (up to
  // cache_size) and the process's free heap (the heap keeps the freed
  // blocks of large values): after a large value (an attachment) is
  // written, read or dropped.
  void ReleaseMemory();

  // Settings (key/value). A missing key gives "" and no error.
  Result<std::string> GetSetting(std::string_view key);  // the common kinds only
  Status SetSetting(std::string_view key, std::string_view value);  // the common kinds only

 private:
  // A family's method that uses another family reaches it through the
  // whole handle (internal::Whole), protected helpers included.
  friend class AccountStore;
  friend class MessageStore;
  friend class AttachmentStore;
  friend class ReconcileStore;
  friend class MailTagStore;
  friend class RuleStore;
  friend class DraftStore;
  friend class OutboxStore;
  friend class ContactStore;
  friend class SnoozeStore;
  friend class WaitingStore;
  friend class NeedsYouStore;
  friend class AnnotationStore;
  friend class SearchStore;
  friend Result<std::shared_ptr<DB>> OpenPath(std::string_view path);
  // The start-up sequence: schema, upgrades, full-text check and upkeep.
  Status init();
  Status migrate();

  std::unique_ptr<internal::Conn> conn_;
};

}  // namespace lp::db
