// Private plumbing of the store, shared by the .cpp files of src/db only:
// the connection with its prepared-statement cache, statement binding and
// reading, transactions, batching of id lists, the standard message columns
// and the message-key SQL expression.
#pragma once

#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/ignore.h"
#include "db/db.h"

namespace lp::db::internal {

// The mark of the full-text index's layout: "1" was an index with its own
// copy of the texts, "2" is the external-content index.
inline constexpr const char* kFullTextVersion = "2";

// The store's layout version (its user_version, 0 for a store made before
// it was kept). Fails with kStoreTooNew, naming `path` when given, when the
// layout or the full-text index's mark is newer than this build knows.
Result<int> StoreVersions(sqlite3* db, std::string_view path);

// Notes, beside the database file, that it is as its last clean close left
// it, so that the next opening need not check it again. Done when this
// connection was the file's last one (its log is gone).
void MarkCheckedFile(const std::string& file);

// Statements over many ids bind at most this many ids each.
inline constexpr size_t kMaxIDsPerStatement = 500;

// An error from SQLite's result code and the connection's message, with the
// store's kinds (kConstraint, kBusy) attached.
Error SqlError(sqlite3* db, int rc);

// Whether SQLite's answer says the file itself is damaged (its corrupt and
// not-a-database answers).
bool IsDamageCode(int rc);
// What is wrong with the store file and what to do, naming the file and
// SQLite's (or the check's) own words. `running`: the damage came to light
// while the store was in use (it was written to before, and nothing more
// is), rather than at the check before any write.
Error DamagedStore(const std::string& file, std::string_view what, bool running);
// The damage of a file in use that a statement came upon: from now on
// nothing more is written to the file by this process, its check mark is
// removed (the next opening checks the whole file) and no clean close marks
// it again. Returns the error to give in place of SQLite's.
Error NoteDamage(const std::string& file, std::string_view what);
// The damage noted for the file, if any.
std::optional<Error> DamageOf(const std::string& file);
// The file at the path passed the whole check: damage noted of the one
// before it no longer holds.
void ForgetDamage(const std::string& file);
// SqlError of a statement of the store in use: damage is noted (above) and
// comes back as kStoreDamaged with the file's account of it.
Error RunningError(sqlite3* db, int rc);

// A prepared statement borrowed from the cache (reset and unbound when the
// Stmt goes away) or owned (finalised).
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s, bool* busy) : db_(db), s_(s), busy_(busy) {}
  Stmt(Stmt&& o) noexcept { *this = std::move(o); }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { release(); }

  // Binding by 1-based position. Text is bound with its length (NUL bytes
  // kept); an empty blob is bound as a zero-length blob, never as NULL.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Stmt& Bind(int i, T v) {
    sqlite3_bind_int64(s_, i, static_cast<sqlite3_int64>(v));
    return *this;
  }
  Stmt& Bind(int i, bool v) {
    sqlite3_bind_int64(s_, i, v ? 1 : 0);
    return *this;
  }
  Stmt& Bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    sqlite3_bind_text64(s_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, std::nullptr_t) {
    sqlite3_bind_null(s_, i);
    return *this;
  }
  Stmt& BindBlob(int i, std::string_view v);
  // The same, with the bytes read where they are instead of copied: for a
  // large value that outlives the statement's run (its bindings are cleared
  // when the statement is released).
  Stmt& BindBlobInPlace(int i, std::string_view v);
  Stmt& Bind(int i, const SqlValue& v);

  // Binds the arguments to positions 1, 2, ...
  template <class... A>
  Stmt& Args(const A&... a) {
    return ArgsFrom(1, a...);
  }
  // Binds the arguments to positions first, first + 1, ...
  template <class... A>
  Stmt& ArgsFrom(int first, const A&... a) {
    (Bind(first++, a), ...);
    return *this;
  }

  // One step: true when a row is ready, false when done.
  Result<bool> Step();
  // Runs to the end; the number of rows changed.
  Result<int64_t> Exec();

  int64_t Int(int c) const { return sqlite3_column_int64(s_, c); }
  bool Bool(int c) const { return sqlite3_column_int64(s_, c) != 0; }
  double Real(int c) const { return sqlite3_column_double(s_, c); }
  bool IsNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::string Text(int c) const;
  // The column's text in SQLite's own buffer: valid until the next step.
  std::string_view TextView(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string_view();
  }
  std::string Blob(int c) const;
  SqlValue Value(int c) const;
  int Columns() const { return sqlite3_column_count(s_); }
  sqlite3_stmt* raw() const { return s_; }

 private:
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
  bool* busy_ = nullptr;  // cache slot flag; nullptr for an owned statement
};

// The store's one connection.
struct Conn {
  sqlite3* Db = nullptr;
  std::recursive_mutex Mu;
  struct Cached {
    sqlite3_stmt* Stmt = nullptr;
    bool Busy = false;
  };
  std::unordered_map<std::string, std::unique_ptr<Cached>> Cache;
  int Depth = 0;  // open transactions (outermost + savepoints) on this connection
  int SavepointSeq = 0;
  // The file's URI, for the reader below ("" for a store in memory).
  std::string ReaderURI;
  // The database file's path ("" in memory): its check mark is written
  // beside it when the last connection closes (see CheckBeforeWriting).
  std::string File;
  // Set while a ServerWrite runs: the cache's writes then come from the
  // server's own data and keep the folders' marks (see kLocalChangeTriggers).
  bool ServerWriting = false;
  // The number of rows a list query gave last time, by query and folder,
  // and the store's state then (this connection's changes, the others'
  // commits): while the store is as it was, the next result is reserved for
  // that many rather than counted first.
  struct ListSize {
    size_t Rows = 0;
    int64_t Changes = 0, DataVersion = 0;
  };
  std::unordered_map<std::string, ListSize> ListSizes;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { LP_IGNORE(Close(), "nobody is left to hear of a failure"); }

  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(Mu); }
  // A read-only connection to the same file, opened on first use, for a
  // lookup that must not wait while another thread holds this connection
  // (a fetched page's transaction): the store's log lets it read the last
  // committed state meanwhile. Null for a store in memory or when it
  // cannot be opened. Lock it as this one.
  Conn* Reader();
  // A connection for a short read that must not wait for another thread's
  // transaction, locked: this one when it is free (or already held by this
  // thread), else the reader. A store without a reader waits for this one.
  struct ReadAccess {
    Conn* C;
    std::unique_lock<std::recursive_mutex> Lock;
  };
  ReadAccess LockForRead();
  // A connection for a long read of the whole store (a scan of every
  // message), locked: the reader, so that the short reads above keep this
  // one; this one when the calling thread is inside a transaction on it
  // (its reads see its own writes) or when there is no reader.
  ReadAccess LockForScan();

  // A statement from the cache (prepared on first use). When the cached one
  // is in use further up the same call chain, a private copy is prepared.
  Result<Stmt> Prepare(std::string_view sql);
  // A statement that is not cached (for texts that vary, such as IN lists
  // of every length).
  Result<Stmt> PrepareUncached(std::string_view sql);
  // A statement over one slice of ForEachChunk: its slices take a few
  // lengths only (the full one and powers of two), each cached.
  Result<Stmt> PrepareChunk(std::string_view sql, size_t ids) {
    return ids == kMaxIDsPerStatement || std::has_single_bit(ids) ? Prepare(sql) : PrepareUncached(sql);
  }
  // Runs a script of one or more statements without parameters. Once the
  // file is known damaged, only ROLLBACK and RELEASE still run.
  Status ExecScript(const char* sql);
  // BEGIN IMMEDIATE, or a savepoint inside an open transaction.
  Result<Tx> Begin();
  // BEGIN DEFERRED (a read snapshot from the first read on), or a savepoint.
  Result<Tx> BeginRead();
  Status Close();

  // Used by Tx.
  Status endTx(Tx& tx, bool commit);

 private:
  // The outermost transaction begun by `outermost`, or a savepoint.
  Result<Tx> begin(const char* outermost);
  // The damage of this connection's file when `s` would write to it.
  std::optional<Error> refusedWrite(sqlite3_stmt* s) const;

  std::once_flag readerOnce_;
  std::unique_ptr<Conn> reader_;
};

// Prepares (cached), binds the arguments and runs a statement; the number
// of rows changed.
template <class... A>
Result<int64_t> Run(Conn& c, std::string_view sql, const A&... args) {
  LP_ASSIGN(auto st, c.Prepare(sql));
  st.Args(args...);
  return st.Exec();
}

// As Run, for callers that need no count.
template <class... A>
Status RunStatus(Conn& c, std::string_view sql, const A&... args) {
  LP_TRY(Run(c, sql, args...));
  return {};
}

// "?,?,?" with n placeholders.
std::string Placeholders(size_t n);

// The commit of a fetched page, and what a sync writes of a folder besides
// (its unread and server counts, which the next sync counts again, its
// last-synced time and mark, which a lost write only makes the next sync
// search and reconcile more), skip the fsync of the write-ahead log
// (synchronous=NORMAL); every other write keeps synchronous=FULL. A power
// cut can then undo the last pages stored, which are fetched again, and
// nothing else: the log is only ever appended to, and the fsync of a later
// FULL commit (an outbox claim, a draft, a flag change) makes every frame
// before it durable too, so what survives a crash is always a prefix of the
// commits in their order. A FULL commit is never lost while a page stored
// after it survives, and a page never survives without the FULL commits
// made before it. Checkpoints keep their own syncs under NORMAL (the log
// before it is copied back, the database file after), so a checkpoint never
// makes an unsynced page durable out of order either.
// The level can only change outside a transaction: inside one (a caller's
// own transaction) the page commits with that transaction, at its level.
class RelaxedSync {
 public:
  explicit RelaxedSync(Conn& c) : c_(c) {
    if (c_.Depth == 0) on_ = static_cast<bool>(c_.ExecScript("PRAGMA synchronous = NORMAL"));
  }
  ~RelaxedSync() {
    if (on_) LP_IGNORE(c_.ExecScript("PRAGMA synchronous = FULL"), "the next connection starts with FULL again");
  }
  RelaxedSync(const RelaxedSync&) = delete;
  RelaxedSync& operator=(const RelaxedSync&) = delete;

 private:
  Conn& c_;
  bool on_ = false;
};

// One column of a folder's cached rows by UID, read at once for a write
// over many UIDs (a whole folder's server state, nearly all of it as
// stored), so that the rows already holding their value, and UIDs with no
// row, cost no statement. Below kFolderScanFrom writes a lookup each is
// cheaper: nothing is read and every write goes ahead.
inline constexpr size_t kFolderScanFrom = 64;
class FolderColumn {
 public:
  // The column name is the store's own text, never outside input.
  static Result<FolderColumn> Read(Conn& c, int64_t mailboxID, std::string_view column, size_t writes);
  // Whether writing the value for the UID could change a row. A UID held
  // by several rows or a NULL value always could.
  bool Differs(uint32_t uid, int64_t value) const;
  bool Differs(uint32_t uid, std::string_view value) const;

 private:
  struct Stored {
    std::optional<int64_t> Number;    // an INTEGER value
    std::optional<std::string> Text;  // a TEXT value
  };
  const Stored* find(uint32_t uid, bool& noRow) const;
  bool read_ = false;
  std::unordered_map<uint32_t, Stored> rows_;
};

// A write of what the server holds (a fetched page, the server's flags,
// its vanished messages), under the connection's lock: the triggers that
// count a folder's local changes and clear its mark let it pass. Every
// other write of the cache counts as local.
class ServerWrite {
 public:
  explicit ServerWrite(Conn& c) : lock_(c.Lock()), c_(c), was_(c.ServerWriting) { c.ServerWriting = true; }
  ~ServerWrite() { c_.ServerWriting = was_; }
  ServerWrite(const ServerWrite&) = delete;
  ServerWrite& operator=(const ServerWrite&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  Conn& c_;
  bool was_;
};

// Registers lp_local_write() on the connection (true unless a ServerWrite
// runs) and creates its temporary triggers: a local write of a folder's
// cached messages (their existence, folder, UID, read, starred or flags)
// or of its tombstones raises the folder's local_changes and clears its
// mark, so that the next sync reconciles the folder whole.
Status InstallLocalChangeTriggers(Conn& c);

// The length of the next slice of `left` items: the longest one, else the
// largest power of two that fits, so a statement of every slice length is
// prepared once and kept (one of each remainder's length cost its parse
// every time).
inline size_t ChunkLength(size_t left, size_t longest) {
  return left >= longest ? longest : std::bit_floor(left);
}

// Calls fn with consecutive slices of at most kMaxIDsPerStatement items, in
// order (see ChunkLength).
template <class T, class F>
Status ForEachChunk(std::span<const T> items, F&& fn) {
  for (size_t i = 0; i < items.size();) {
    const size_t n = ChunkLength(items.size() - i, kMaxIDsPerStatement);
    auto st = fn(items.subspan(i, n));
    if (!st) return st;
    i += n;
  }
  return {};
}

// Whether the table holds fewer rows than a list of n ids longer than one
// slice, so that one read of the whole table costs less than a statement
// for every slice of the list. False for a list of one slice or less.
Result<bool> FewerRowsThan(Conn& c, std::string_view table, size_t n);

// The twenty-two standard message columns, in order, without and with a table
// qualifier ("messages.id, messages.mailbox_id, ...").
extern const char* const kMessageColumns;
extern const char* const kMessageColumnsQualified;

// "SELECT <a folder's columns> FROM mailboxes", and one row of it read.
extern const char* const kMailboxColumns;
Mailbox ReadMailbox(const Stmt& st);
// Reads one row of the twenty-two standard columns starting at column `first`.
Message ReadMessage(const Stmt& st, int first = 0);
// The columns of a list row: the standard ones but the bodies and the
// authentication headers, in the order ReadListMessage reads them.
extern const char* const kListColumns;
extern const char* const kListColumnsQualified;
Message ReadListMessage(const Stmt& st);
// `expected`: the number of rows, reserved ahead.
Result<std::vector<Message>> ScanListRows(Stmt& st, size_t expected = 0);
// Slim list rows of kSlimListColumns, their texts kept in the result's arena.
// The connection's lp_list_row function (InstallListRowFunction) builds the
// rows while the statement steps.
extern const char* const kSlimListColumns;
Result<ListRows> ScanSlimListRows(Stmt& st, size_t expected);
Status InstallListRowFunction(Conn& c);
// Reads every row of a statement selecting the standard columns.
Result<std::vector<Message>> ScanMessages(Stmt& st);
// As ScanMessages, with the account name and the mailbox display name as
// columns 22 and 23.
Result<std::vector<Message>> ScanMessagesWithContext(Stmt& st);
// As ScanMessagesWithContext for the list columns: the names are columns 18
// and 19.
Result<std::vector<Message>> ScanListRowsWithContext(Stmt& st);

// The kept conversations (conversations.cpp). Every call runs inside the
// caller's transaction.
// The conversation each message of a page to be stored belongs to, merging
// the conversations the page joins; bound into the page's rows.
Result<std::vector<int64_t>> ConversationsForPage(Conn& c, std::span<const Message> page);
// Regroups the conversations marked for it (a member deleted, or its ids
// changed) and gives every row without a conversation its own.
Status SettleConversations(Conn& c);
// Fills ConversationMembers of the rows whose conversation has more than one
// of them.
Status FillConversationMembers(Conn& c, std::vector<Message>& rows);
Status FillConversationMembers(Conn& c, std::vector<ListRow>& rows);
// For the conversation ids of rows of one read, each row's conversation's
// member count where the conversation has more than one of the rows; 0 for
// the others.
Result<std::vector<int64_t>> SharedConversationMembers(Conn& c, std::span<const int64_t> conversations);
// Whether SettleConversations has anything to do.
Result<bool> ConversationsUnsettled(Conn& c);

// The message key of a messages row as one SQL expression over
// <table>.message_id and <table>.id; it gives the same text as MessageKey.
std::string MessageKeySQL(std::string_view table = "messages");

// String lists as compact JSON text; null, "" and bad JSON read as empty.
std::string EncodeStringList(std::span<const std::string> list);
std::vector<std::string> DecodeStringList(std::string_view json);
// The same into out, whose buffers are reused (a scan decodes every row's
// list into one record).
void DecodeStringListInto(std::string_view json, std::vector<std::string>& out);
// As DecodeStringList, but reports text that is not a JSON list of strings.
Result<std::vector<std::string>> DecodeStringListStrict(std::string_view json);

// A blob column of one row read straight into its string, and written into
// the room made for it (a zeroblob of its length): a SELECT of a large value
// holds it in SQLite's registers and an INSERT builds a record holding it,
// a copy or two besides the caller's. The blob is the row's `column` of
// `table` at `rowid`.
Result<std::string> ReadBlob(Conn& c, const char* table, const char* column, int64_t rowid);
Status WriteBlob(Conn& c, const char* table, const char* column, int64_t rowid, std::string_view data);

// The whole store seen from one of its table families, for a family's
// method that uses another family.
template <class Family>
DB& Whole(Family& family) {
  return static_cast<DB&>(family);
}

}  // namespace lp::db::internal
