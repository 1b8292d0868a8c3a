/*
 * Runs the SQLite connection underneath the stores: cached statements, nested transactions, a
 * second read-only connection, and helpers for blobs and string lists. Conn::Prepare lends a Stmt,
 * which goes back to the cache when released; Conn::Begin lends a Tx, which holds the connection's
 * lock until it ends. Errors pass through RunningError, which records a damaged file in a
 * process-wide table. From then on Prepare and ExecScript refuse writes to that file, while reads
 * and rollbacks still run.
 */
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "db/internal/conn.h"

#include "base/ignore.h"

#include <unistd.h>

namespace lp::db {

namespace internal {

Error SqlError(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The connection's message belongs to its latest error; when that is not rc, the generic text
  // for rc is used instead.
  if (db && sqlite3_errcode(db) != rc) msg = sqlite3_errstr(rc);
  Error e(std::move(msg));
  // The low byte is the primary code, so extended codes such as SQLITE_BUSY_SNAPSHOT get the same
  // kind as SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: e.WithKind(kConstraint); break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: e.WithKind(kBusy); break;
    default: break;
  }
  return e;
}

namespace {

std::mutex damage_mu;
std::map<std::string, std::string> damaged_files;  // file → what showed it; guarded by damage_mu
// Lets the usual case, no damage at all, skip the mutex and the map lookup. It is not reset once
// set; DamageOf then consults the map.
std::atomic<bool> any_damage{false};

// A table the client cannot do without is gone from the store's schema:
// with the schema made at every opening, only a file changed under the
// program loses one. (Other missing names are the statement's own fault.)
bool LostTable(sqlite3* db, int rc) {
  if ((rc & 0xff) != SQLITE_ERROR || !db) return false;
  constexpr std::string_view kPrefix = "no such table: ";
  std::string_view msg = sqlite3_errmsg(db);
  if (!msg.starts_with(kPrefix)) return false;
  std::string_view table = msg.substr(kPrefix.size());
  if (table.starts_with("main.")) table.remove_prefix(5);
  for (std::string_view needed : {"accounts", "mailboxes", "messages", "drafts", "outbox", "settings"})
    if (table == needed) return true;
  return false;
}

}  // namespace

bool IsDamageCode(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Records damage to a file and returns the error to report. The first finding stays: a later one
// for the same file returns the first reason again and leaves the marker file alone.
Error NoteDamage(const std::string& file, std::string_view what) {
  {
    std::lock_guard lk(damage_mu);
    auto [it, fresh] = damaged_files.emplace(file, std::string(what));
    if (!fresh) return DamagedStore(file, it->second, true);
  }
  any_damage = true;
  (void)::unlink((file + "-checked").c_str());
  return DamagedStore(file, what, true);
}

// Gives the recorded damage of a file, or nothing. An empty name, as for a store in memory, has
// none.
std::optional<Error> DamageOf(const std::string& file) {
  if (!any_damage || file.empty()) return std::nullopt;
  std::lock_guard lk(damage_mu);
  auto it = damaged_files.find(file);
  if (it == damaged_files.end()) return std::nullopt;
  return DamagedStore(file, it->second, true);
}

void ForgetDamage(const std::string& file) {
  if (!any_damage) return;
  std::lock_guard lk(damage_mu);
  damaged_files.erase(file);
}

// The error of a statement that failed on an open connection. Corruption or a lost essential table
// is noted against the main database file; everything else stays a plain SqlError.
Error RunningError(sqlite3* db, int rc) {
  Error e = SqlError(db, rc);
  if (!db || (!IsDamageCode(rc) && !LostTable(db, rc))) return e;
  const char* name = sqlite3_db_filename(db, "main");
  if (!name || !*name) return e;  // a store in memory has no file to speak of
  return NoteDamage(name, e.text());
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The statement held so far is given back first, or its cache slot would stay busy for good.
    release();
    db_ = o.db_;
    s_ = o.s_;
    busy_ = o.busy_;
    o.db_ = nullptr;
    o.s_ = nullptr;
    o.busy_ = nullptr;
  }
  return *this;
}

void Stmt::release() {
  if (!s_) return;
  // A cached statement has a busy flag and is only reset, ready for the next Prepare of the same
  // SQL. Clearing the bindings also drops pointers set by BindBlobInPlace, whose bytes may soon be
  // gone. An uncached statement belongs to this object and is finalized.
  if (busy_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *busy_ = false;
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  busy_ = nullptr;
  db_ = nullptr;
}

namespace {

void bindBlob(sqlite3_stmt* s, int i, std::string_view v, sqlite3_destructor_type keep) {
  // An empty view may have a null pointer, which sqlite3_bind_blob64 would store as NULL; a
  // zero-length zeroblob keeps it an empty blob.
  if (v.empty()) {
    sqlite3_bind_zeroblob(s, i, 0);
  } else {
    sqlite3_bind_blob64(s, i, v.data(), v.size(), keep);
  }
}

}  // namespace

// Binds without a copy: the bytes must stay alive and unchanged until the statement is released or
// the parameter is bound again.
Stmt& Stmt::BindBlobInPlace(int i, std::string_view v) {
  bindBlob(s_, i, v, SQLITE_STATIC);
  return *this;
}

// SQLite takes its own copy, so v may go away as soon as this returns.
Stmt& Stmt::BindBlob(int i, std::string_view v) {
  bindBlob(s_, i, v, SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::Bind(int i, const SqlValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Blobs are picked out by type, because their bytes would otherwise have no way to be told
        // from text.
        if constexpr (std::is_same_v<T, SqlBlob>) {
          BindBlob(i, x.Bytes);
        } else {
          Bind(i, x);
        }
      },
      v);
  return *this;
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(RunningError(db_, rc));
}

// Runs the statement to its end, discarding any rows, and returns SQLite's count of changed rows.
// That count is only meaningful after INSERT, UPDATE or DELETE; other statements leave the
// previous value in place.
Result<int64_t> Stmt::Exec() {
  for (;;) {
    LP_ASSIGN(bool row, Step());
    if (!row) break;
  }
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

std::string Stmt::Text(int c) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
  // Asked for after sqlite3_column_text, since that call may convert the value and change its
  // length. Using the length keeps text with embedded NUL bytes whole; SQL NULL becomes an empty
  // string.
  int n = sqlite3_column_bytes(s_, c);
  if (!p) return {};
  return std::string(p, static_cast<size_t>(n));
}

std::string Stmt::Blob(int c) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
  int n = sqlite3_column_bytes(s_, c);
  if (!p || n <= 0) return {};
  return std::string(p, static_cast<size_t>(n));
}

// Follows the type of the stored value, not the declared column type; NULL becomes nullptr.
SqlValue Stmt::Value(int c) const {
  switch (sqlite3_column_type(s_, c)) {
    case SQLITE_INTEGER: return Int(c);
    case SQLITE_FLOAT: return Real(c);
    case SQLITE_TEXT: return Text(c);
    case SQLITE_BLOB: return SqlBlob{Blob(c)};
    default: return nullptr;
  }
}

// Lends the cached statement for this exact SQL text, compiling it on first use. If it is already
// lent out, as when a loop over its rows runs the same SQL again, an uncached one is made, so the
// two do not reset each other.
Result<Stmt> Conn::Prepare(std::string_view sql) {
  if (!Db) return Fail("sql: database is closed");
  auto it = Cache.find(std::string(sql));
  if (it != Cache.end()) {
    // Checked on cache hits too, because damage may have been noted after the statement was
    // compiled.
    if (auto d = refusedWrite(it->second->Stmt)) return Fail(*d);
    if (!it->second->Busy) {
      it->second->Busy = true;
      return Stmt(Db, it->second->Stmt, &it->second->Busy);
    }
    return PrepareUncached(sql);
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(Db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return std::unexpected(RunningError(Db, rc));
  }
  if (auto d = refusedWrite(s)) {
    sqlite3_finalize(s);
    return Fail(*d);
  }
  auto slot = std::make_unique<Cached>();
  slot->Stmt = s;
  slot->Busy = true;
  // The slot lives on the heap behind a unique_ptr, so this pointer stays valid when the cache
  // moves its entries.
  bool* busy = &slot->Busy;
  Cache.emplace(std::string(sql), std::move(slot));
  return Stmt(Db, s, busy);
}

Result<Stmt> Conn::PrepareUncached(std::string_view sql) {
  if (!Db) return Fail("sql: database is closed");
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(Db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return std::unexpected(RunningError(Db, rc));
  }
  if (auto d = refusedWrite(s)) {
    sqlite3_finalize(s);
    return Fail(*d);
  }
  return Stmt(Db, s, nullptr);
}

// Gives the damage error when s would write to a file noted as damaged. Read-only statements pass,
// so what is still readable can be read.
std::optional<Error> Conn::refusedWrite(sqlite3_stmt* s) const {
  if (!any_damage || File.empty() || sqlite3_stmt_readonly(s)) return std::nullopt;
  return DamageOf(File);
}

Status Conn::ExecScript(const char* sql) {
  if (!Db) return Fail("sql: database is closed");
  // On a damaged file only what ends a transaction still runs.
  if (any_damage && !std::string_view(sql).starts_with("ROLLBACK") && !std::string_view(sql).starts_with("RELEASE")) {
    if (auto d = DamageOf(File)) return Fail(*d);
  }
  char* err = nullptr;
  int rc = sqlite3_exec(Db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    // Called for its side effect as well: it notes damage and supplies the kind. Unless the store
    // is damaged, the message from sqlite3_exec is the one returned.
    Error noted = RunningError(Db, rc);
    if (noted.Is(kStoreDamaged)) return Fail(std::move(noted));
    Error e(std::move(msg));
    if (const ErrorKind* k = noted.kind()) e.WithKind(*k);
    return Fail(std::move(e));
  }
  return {};
}

// IMMEDIATE takes the write lock at the start, so a busy database shows here and not halfway
// through the writes. BeginRead defers locking to the first statement. Inside an open transaction
// both merely set a savepoint.
Result<Tx> Conn::Begin() { return begin("BEGIN IMMEDIATE"); }
Result<Tx> Conn::BeginRead() { return begin("BEGIN DEFERRED"); }

// The first call at Depth 0 issues BEGIN and raises Depth to 1; a nested one then issues SAVEPOINT
// lp_sp1 and raises it to 2. The lock moves into the Tx, keeping other threads off the connection
// until it ends. If the statement fails, conn_ stays unset and the Tx has nothing to undo.
Result<Tx> Conn::begin(const char* outermost) {
  Tx tx;
  tx.lock_ = Lock();
  if (!Db) return Fail("sql: database is closed");
  if (Depth == 0) {
    LP_TRY(ExecScript(outermost));
  } else {
    LP_TRY(ExecScript(fmt::format("SAVEPOINT lp_sp{}", Depth).c_str()));
  }
  tx.conn_ = this;
  tx.depth_ = Depth;
  ++Depth;
  return tx;
}

// Ends one level and puts Depth back to that level's value, so nested transactions must end
// innermost first. On a damaged file ExecScript refuses COMMIT, and the changes are rolled back.
Status Conn::endTx(Tx& tx, bool commit) {
  Status st;
  if (tx.depth_ == 0) {
    if (commit) {
      st = ExecScript("COMMIT");
      if (!st) {
        // A failed COMMIT leaves the transaction open: undo it.
        if (!sqlite3_get_autocommit(Db)) LP_IGNORE(ExecScript("ROLLBACK"), "the COMMIT error is the one reported");
      }
    } else if (!sqlite3_get_autocommit(Db)) {
      LP_IGNORE(ExecScript("ROLLBACK"), "the transaction was not committed; nothing more to report");
    }
  } else if (commit) {
    st = ExecScript(fmt::format("RELEASE lp_sp{}", tx.depth_).c_str());
  } else if (!sqlite3_get_autocommit(Db)) {
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the RELEASE after
    // it removes it.
    LP_IGNORE(ExecScript(fmt::format("ROLLBACK TO lp_sp{}", tx.depth_).c_str()),
              "a savepoint that cannot be undone is undone with its outer transaction");
    LP_IGNORE(ExecScript(fmt::format("RELEASE lp_sp{}", tx.depth_).c_str()),
              "a savepoint that cannot be released goes with its outer transaction");
  }
  Depth = tx.depth_;
  return st;
}

// Opens the read-only connection on first use. The attempt is made once: if it fails, this returns
// null from then on and callers use the main connection.
Conn* Conn::Reader() {
  if (ReaderURI.empty()) return nullptr;
  std::call_once(readerOnce_, [this] {
    sqlite3* raw = nullptr;
    // NOMUTEX leaves out SQLite's own locking, so the reader may be used only under its Lock, as
    // LockForRead and LockForScan do.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(ReaderURI.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
      if (raw) sqlite3_close_v2(raw);
      return;
    }
    sqlite3_extended_result_codes(raw, 0);
    auto r = std::make_unique<Conn>();
    r->Db = raw;
    // As the main connection reads: through the map, with a short wait
    // when a checkpoint holds the file.
    if (!r->ExecScript("PRAGMA busy_timeout = 5000") || !r->ExecScript("PRAGMA mmap_size = 1073741824")) return;
    // SQL functions are registered per connection, so the reader needs its own; without it no
    // reader is offered.
    if (!InstallListRowFunction(*r)) return;
    reader_ = std::move(r);
  });
  return reader_.get();
}

// Prefers the main connection when it is free, then the reader, and waits for the main one only
// when there is no reader. The reader sees committed data only, so it can miss what another thread
// is still writing.
Conn::ReadAccess Conn::LockForRead() {
  std::unique_lock<std::recursive_mutex> lk(Mu, std::try_to_lock);
  if (lk.owns_lock()) return {this, std::move(lk)};
  if (Conn* r = Reader()) return {r, r->Lock()};
  lk.lock();
  return {this, std::move(lk)};
}

Conn::ReadAccess Conn::LockForScan() {
  std::unique_lock<std::recursive_mutex> lk(Mu, std::try_to_lock);
  // Held already by this thread (try_lock of a recursive mutex succeeds
  // then too): inside a transaction the scan must see its writes.
  if (lk.owns_lock() && Depth > 0) return {this, std::move(lk)};
  if (Conn* r = Reader()) {
    // The main connection is let go before the scan starts, so that a long read does not hold up
    // writers.
    if (lk.owns_lock()) lk.unlock();
    return {r, r->Lock()};
  }
  if (!lk.owns_lock()) lk.lock();
  return {this, std::move(lk)};
}

Status Conn::Close() {
  auto lk = Lock();
  if (reader_) LP_IGNORE(reader_->Close(), "the reader holds nothing to lose");
  if (!Db) return {};
  // Finalizes the cached statements themselves, so each Stmt lent from the cache must be released
  // before Close.
  for (auto& [sql, slot] : Cache) sqlite3_finalize(slot->Stmt);
  Cache.clear();
  int rc = sqlite3_close_v2(Db);
  sqlite3* old = Db;
  // From here on Prepare, ExecScript and begin answer that the database is closed, and a second
  // Close does nothing.
  Db = nullptr;
  if (rc != SQLITE_OK) return std::unexpected(SqlError(old, rc));
  if (!File.empty()) MarkCheckedFile(File);
  return {};
}

Result<bool> FewerRowsThan(Conn& c, std::string_view table, size_t n) {
  // Up to the limit of one statement the answer is false without counting, which spares small
  // lists a scan of the table.
  if (n <= kMaxIDsPerStatement) return false;
  LP_ASSIGN(auto st, c.Prepare("SELECT COUNT(*) FROM " + std::string(table)));
  LP_ASSIGN(bool row, st.Step());
  return row && static_cast<size_t>(st.Int(0)) < n;
}

// Reads one column of a whole folder at once, so that Differs can spare writes that would change
// nothing. Below kFolderScanFrom writes nothing is read, and Differs then says true for every row.
Result<FolderColumn> FolderColumn::Read(Conn& c, int64_t mailboxID, std::string_view column, size_t writes) {
  FolderColumn out;
  if (writes < kFolderScanFrom) return out;
  LP_ASSIGN(auto st, c.Prepare(fmt::format("SELECT uid, {} FROM messages WHERE mailbox_id = ?", column)));
  st.Args(mailboxID);
  out.read_ = true;
  out.rows_.reserve(writes);
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    Stored v;
    switch (sqlite3_column_type(st.raw(), 1)) {
      case SQLITE_INTEGER: v.Number = st.Int(1); break;
      case SQLITE_TEXT: v.Text = st.Text(1); break;
      // NULL and other types leave both fields empty, which Differs takes as different.
      default: break;
    }
    auto [it, first] = out.rows_.emplace(static_cast<uint32_t>(st.Int(0)), std::move(v));
    if (!first) it->second = Stored{};  // several rows: each write goes ahead
  }
  return out;
}

// Separates two cases that both give null: nothing was read, or, with noRow set, the folder has no
// such UID.
const FolderColumn::Stored* FolderColumn::find(uint32_t uid, bool& noRow) const {
  noRow = false;
  if (!read_) return nullptr;
  auto it = rows_.find(uid);
  if (it == rows_.end()) {
    noRow = true;
    return nullptr;
  }
  return &it->second;
}

// Whether a write of value is needed. With 1 stored, 1 gives false and 0 gives true; a UID without
// a row gives false, since an update would find nothing to change.
bool FolderColumn::Differs(uint32_t uid, int64_t value) const {
  bool noRow = false;
  const Stored* v = find(uid, noRow);
  if (noRow) return false;
  return !v || !v->Number || *v->Number != value;
}

bool FolderColumn::Differs(uint32_t uid, std::string_view value) const {
  bool noRow = false;
  const Stored* v = find(uid, noRow);
  if (noRow) return false;
  return !v || !v->Text || *v->Text != value;
}

// Three gives "?,?,?" and zero an empty string.
std::string Placeholders(size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += '?';
  }
  return s;
}

std::string EncodeStringList(std::span<const std::string> list) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& s : list) j.push_back(s);
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Empty text and JSON null mean an empty list. One element that is not a string fails the whole
// list.
Result<std::vector<std::string>> DecodeStringListStrict(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty() || text == "null") return out;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail("invalid JSON string list");
  if (j.is_null()) return out;
  if (!j.is_array()) return Fail("JSON value is not a list of strings");
  out.reserve(j.size());
  for (auto& v : j) {
    if (!v.is_string()) return Fail("JSON value is not a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

namespace {

// The stored shape of nearly every flag list, a JSON array of ASCII strings
// whose only escapes are \\ and \", read without the JSON parser (a list is read
// for every listed message) into out, whose buffers are reused; false for
// anything else.
bool simpleStringList(std::string_view t, std::vector<std::string>& out) {
  size_t i = 0;
  auto ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  size_t n = 0;  // the strings read so far
  ws();
  if (i >= t.size() || t[i++] != '[') return false;
  ws();
  if (i < t.size() && t[i] == ']') {
    ++i;
  } else {
    for (;;) {
      if (i >= t.size() || t[i++] != '"') return false;
      // Strings left from an earlier call are overwritten in place, which saves allocations; the
      // resize at the end drops any surplus.
      if (n == out.size()) out.emplace_back();
      std::string& v = out[n++];
      v.clear();
      for (;;) {
        // Plain bytes up to the next quote, escape or byte to judge, at once.
        size_t run = i;
        while (run < t.size()) {
          const auto b = static_cast<unsigned char>(t[run]);
          if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
          ++run;
        }
        v.append(t.data() + i, run - i);
        i = run;
        if (i >= t.size()) return false;
        const char c = t[i++];
        if (c == '"') break;
        // Control bytes and UTF-8 are the parser's to judge.
        if (c != '\\') return false;
        if (i >= t.size() || (t[i] != '\\' && t[i] != '"')) return false;
        // The stored text ["\\Seen"] thus yields \Seen.
        v.push_back(t[i++]);
      }
      ws();
      if (i < t.size() && t[i] == ',') {
        ++i;
        ws();
        continue;
      }
      if (i < t.size() && t[i] == ']') {
        ++i;
        break;
      }
      return false;
    }
  }
  ws();
  // Text after the closing bracket leaves the verdict to the parser.
  if (i != t.size()) return false;
  out.resize(n);
  return true;
}

}  // namespace

// Tries the fast reader first. Whatever it left in out after giving up is replaced by the parser's
// list, or cleared when the text is invalid, so errors show as an empty list.
void DecodeStringListInto(std::string_view text, std::vector<std::string>& out) {
  if (simpleStringList(text, out)) return;
  auto r = DecodeStringListStrict(text);
  if (r) out = std::move(*r);
  else out.clear();
}

std::vector<std::string> DecodeStringList(std::string_view text) {
  std::vector<std::string> out;
  DecodeStringListInto(text, out);
  return out;
}

Result<std::string> ReadBlob(Conn& c, const char* table, const char* column, int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  std::string out;
  int rc = sqlite3_blob_open(c.Db, "main", table, column, rowid, 0, &blob);
  if (rc == SQLITE_OK) {
    out.resize(static_cast<size_t>(sqlite3_blob_bytes(blob)));
    // One read: the pages go straight into the string.
    if (!out.empty()) rc = sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), 0);
  }
  // The error is taken before the handle is closed, since closing can change the connection's last
  // error.
  Error err = rc == SQLITE_OK ? Error() : SqlError(c.Db, rc);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) return Fail(err);
  return out;
}

// Overwrites the start of a stored value and cannot change its length: the row must already hold
// at least data.size() bytes, for instance from a zeroblob. Longer data fails, and empty data
// returns without looking at the row.
Status WriteBlob(Conn& c, const char* table, const char* column, int64_t rowid, std::string_view data) {
  if (data.empty()) return {};
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return Fail("blob too large");
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(c.Db, "main", table, column, rowid, 1, &blob);
  if (rc == SQLITE_OK) rc = sqlite3_blob_write(blob, data.data(), static_cast<int>(data.size()), 0);
  Error err = rc == SQLITE_OK ? Error() : SqlError(c.Db, rc);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) return Fail(err);
  return {};
}

}  // namespace internal

// ---- Tx

Tx::Tx(Tx&& o) noexcept { *this = std::move(o); }

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    // A transaction still open in the target is rolled back before the other takes its place. The
    // source loses its conn_, so its destructor ends nothing.
    Rollback();
    conn_ = o.conn_;
    lock_ = std::move(o.lock_);
    depth_ = o.depth_;
    o.conn_ = nullptr;
  }
  return *this;
}

Tx::~Tx() { Rollback(); }

Status Tx::Commit() {
  if (!conn_) return Fail("sql: transaction has already been committed or rolled back");
  auto st = conn_->endTx(*this, true);
  // The Tx is finished even when the commit failed, so the destructor does not end it twice. The
  // lock goes last, as endTx still changes Depth.
  conn_ = nullptr;
  if (lock_.owns_lock()) lock_.unlock();
  return st;
}

void Tx::Rollback() {
  if (!conn_) return;
  LP_IGNORE(conn_->endTx(*this, false), "a rollback that fails leaves SQLite to undo the transaction at close");
  conn_ = nullptr;
  if (lock_.owns_lock()) lock_.unlock();
}

}  // namespace lp::db
