// Opening and closing the store, the settings table and plain SQL access.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/ignore.h"
#include "base/xdg.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// Percent-encodes a file path for a "file:" URI.
std::string PathToURI(std::string_view path) {
  std::string out = "file:";
  for (unsigned char ch : path) {
    if (ch == '?' || ch == '#' || ch == '%' || ch < 0x21 || ch >= 0x7f) {
      out += fmt::format("%{:02X}", ch);
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

Result<std::string> AbsolutePath(std::string_view path) {
  std::string p(path);
  if (!p.empty() && p[0] == '/') return p;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Fail(SysError("getwd", "", errno));
  return JoinPath(buf, p);
}

// Makes the database file private before SQLite opens it: a new file is
// created 0600, an existing one is set to 0600. SQLite gives its -wal and
// -shm files the mode of the database file; leftover ones are fixed too.
// An existing file is never opened here: closing any descriptor of a file
// drops every POSIX lock this process holds on it, SQLite's included, and a
// second process could then take the WAL away from a live connection.
std::mutex open_warnings_mu;
std::vector<std::string> open_warnings;  // guarded by open_warnings_mu

// Makes one file 0600; a mode that let others in is said.
void MakePrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if ((st.st_mode & 0777) == 0600) return;
  if (::chmod(path.c_str(), 0600) != 0 || !(st.st_mode & 0077)) return;
  std::lock_guard lk(open_warnings_mu);
  open_warnings.push_back(fmt::format("mail cache file {} could be read by other users (mode {:o}); its mode is now 600",
                                      path, st.st_mode & 0777));
}

void KeepPrivate(const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);  // brand new: nobody holds locks on it yet
  MakePrivate(file);
  for (const char* suffix : {"-wal", "-shm"}) MakePrivate(file + suffix);
}

// The identity and state of a database file, as its check mark holds it.
std::string FileStamp(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return "";
  return fmt::format("{} {} {} {}.{:09}\n", static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int64_t>(st.st_mtim.tv_nsec));
}

std::string MarkPath(const std::string& file) { return file + "-checked"; }

// Not synced: a mark lost or cut short by a crash only brings the whole
// check back at the next opening.
void WriteMark(const std::string& file, const std::string& text) {
  std::string mark = MarkPath(file), tmp = mark + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!whole || ::rename(tmp.c_str(), mark.c_str()) != 0) (void)::unlink(tmp.c_str());
}

// The mark of an opening that checked the file: "open PID DEV INO".
std::string OpenMark(const struct stat& st) {
  return fmt::format("open {} {} {}\n", static_cast<int64_t>(::getpid()), static_cast<uint64_t>(st.st_dev),
                     static_cast<uint64_t>(st.st_ino));
}

// True when the mark is that of a process still running which checked this
// very file when it opened it (it has it open: its log is there).
bool OpenByLiveChecker(const std::string& mark, const struct stat& st) {
  long long pid = 0;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(mark.c_str(), "open %lld %llu %llu", &pid, &dev, &ino) != 3 || pid <= 0) return false;
  if (dev != static_cast<uint64_t>(st.st_dev) || ino != static_cast<uint64_t>(st.st_ino)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool Damage(int rc) { return internal::IsDamageCode(rc); }

Error DamagedStore(const std::string& file, std::string_view what) { return internal::DamagedStore(file, what, false); }

// Reads an existing store without writing to it before the opening that
// may write (`uri` is a plain file's, without parameters): a store of a
// later version or a damaged one is refused. The whole check (SQLite's
// quick_check, a read of every page) runs unless the file is exactly as
// this program's last clean close of it left it, or a live process that
// checked it has it open. True when this opening vouches for the file (it
// checked it, or made it) and so marks it as open.
Result<bool> CheckBeforeWriting(const std::string& file, const std::string& uri) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) return true;
  // Without a log beside it the file alone is the store: read it as a file
  // that cannot change, which makes no log or index file either.
  bool logged = ::access((file + "-wal").c_str(), F_OK) == 0;
  std::string readURI = logged ? uri : uri + "?immutable=1";
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(readURI.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  struct Closer {
    sqlite3*& Db;
    ~Closer() {
      if (Db) sqlite3_close_v2(Db);
    }
  } closer{raw};
  if (rc != SQLITE_OK) {
    if (Damage(rc)) return Fail(DamagedStore(file, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    return false;  // the opening below reports it
  }
  sqlite3_busy_timeout(raw, 5000);
  auto versions = internal::StoreVersions(raw, file);
  if (!versions) {
    if (versions.error().Is(kStoreTooNew)) return Fail(versions.error());
    int code = sqlite3_errcode(raw);
    if (Damage(code)) return Fail(DamagedStore(file, versions.error().text()));
    return false;  // not readable without writing (a log without its index): the opening below decides
  }
  std::string mark;
  if (auto m = ReadFile(MarkPath(file))) mark = *m;
  if (!mark.empty() && mark == FileStamp(file) && !logged) return true;
  if (logged && OpenByLiveChecker(mark, st)) return false;
  // The check reads every page once: through a small cache of its own and
  // no map of the file, so its memory stays a few megabytes whatever the
  // store's size (a map of the whole file held every page it had read,
  // half a gigabyte for a large store, until the check ended).
  (void)sqlite3_exec(raw, "PRAGMA mmap_size = 0; PRAGMA cache_size = -4096", nullptr, nullptr, nullptr);
  sqlite3_stmt* check = nullptr;
  rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &check, nullptr);
  std::string verdict;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(check);
    if (rc == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(check, 0);
      verdict = t ? reinterpret_cast<const char*>(t) : "";
      rc = SQLITE_OK;
    }
  }
  std::string msg = sqlite3_errmsg(raw);
  sqlite3_finalize(check);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    if (Damage(rc)) return Fail(DamagedStore(file, msg));
    return false;
  }
  if (verdict != "ok") return Fail(DamagedStore(file, verdict.empty() ? "its own check found no answer" : verdict));
  return true;
}

}  // namespace

Error internal::DamagedStore(const std::string& file, std::string_view what, bool running) {
  return Error(kStoreDamaged,
               fmt::format("the mail cache {0} is damaged ({1}); LarkPost {2}. A fresh cache is "
                           "built from the server: quit LarkPost, move the file away with its -wal and -shm files "
                           "(mv {0} {0}.damaged), and start again. Drafts and the outbox are kept only in this file: "
                           "keep the moved file, and \"sqlite3 {0}.damaged .recover\" gives back what can still be "
                           "read of them.",
                           file, what, running ? "stopped writing to it when it saw this" : "wrote nothing to it"));
}

Result<int> internal::StoreVersions(sqlite3* db, std::string_view path) {
  auto one = [&](const char* sql, std::string& out) -> Result<bool> {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return Fail(SqlError(db, rc));
    rc = sqlite3_step(st);
    bool row = rc == SQLITE_ROW;
    if (row) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    if (!row && rc != SQLITE_DONE) return Fail(SqlError(db, rc));
    return row;
  };
  std::string text;
  LP_TRY(one("PRAGMA user_version", text));
  int version = std::atoi(text.c_str());
  std::string where = path.empty() ? std::string("the mail cache") : fmt::format("the mail cache {}", path);
  auto tooNew = [&](std::string what, std::string_view known) {
    return Error(kStoreTooNew,
                 fmt::format("{} was written by a newer version of LarkPost ({} {}; this version knows {}). It was "
                             "left as it is: use the newer LarkPost with it, or move the file away to have a fresh "
                             "cache built from the server.",
                             where, what, text, known));
  };
  if (version > kStoreVersion) return Fail(tooNew("store version", std::to_string(kStoreVersion)));
  std::string hasSettings;
  LP_ASSIGN(bool settings, one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'settings'", hasSettings));
  if (settings) {
    LP_ASSIGN(bool found, one("SELECT value FROM settings WHERE key = 'fts_schema_version'", text));
    if (found && std::atoi(text.c_str()) > std::atoi(internal::kFullTextVersion))
      return Fail(tooNew("search index version", internal::kFullTextVersion));
  }
  return version;
}

void internal::MarkCheckedFile(const std::string& file) {
  if (DamageOf(file)) return;  // damage seen in use: the next opening checks the file whole
  if (::access((file + "-wal").c_str(), F_OK) == 0) return;  // another connection still has it open
  std::string stamp = FileStamp(file);
  if (stamp.empty()) return;
  WriteMark(file, stamp);
}

std::vector<std::string> TakeOpenWarnings() {
  std::lock_guard lk(open_warnings_mu);
  return std::exchange(open_warnings, {});
}

Result<std::shared_ptr<DB>> Open() {
  std::string home = HomeDir();
  if (home.empty()) return FailWrap("data dir", Error("home directory unknown"));
  std::string dir = AppDataDir();
  LP_TRY_WRAP(EnsureDir(dir, 0700), "create data dir");
  return OpenPath(JoinPath(dir, "mail.db"));
}

Result<std::shared_ptr<DB>> OpenPath(std::string_view path) {
  std::string uri;
  std::string plainFile;
  bool vouch = false;
  if (path.empty() || path == ":memory:") {
    uri = ":memory:";
  } else if (path.starts_with("file:")) {
    uri = std::string(path);
  } else {
    LP_ASSIGN_WRAP(plainFile, AbsolutePath(path), "database path");
    // SQLite keeps its log and index beside the file a link points to: so
    // do the checks and the mark here.
    char real[PATH_MAX];
    if (::realpath(plainFile.c_str(), real) != nullptr) plainFile = real;
    uri = PathToURI(plainFile);
  }
  if (!plainFile.empty()) {
    LP_ASSIGN_WRAP(vouch, CheckBeforeWriting(plainFile, uri), "open db");
    // Checked whole (the mark went with the damage) or made new: the file
    // at this path is sound now.
    if (vouch) internal::ForgetDamage(plainFile);
    KeepPrivate(plainFile);
  }

  auto conn = std::make_unique<internal::Conn>();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error cause = internal::SqlError(raw, rc);
    if (raw) sqlite3_close_v2(raw);
    return FailWrap("open db", cause);
  }
  conn->Db = raw;
  conn->File = plainFile;
  if (uri != ":memory:" && uri.find("mode=memory") == std::string::npos && !uri.starts_with("file::memory:"))
    conn->ReaderURI = uri;
  sqlite3_extended_result_codes(raw, 0);
  // Connection settings, in this order, as the connection opens. Every
  // commit syncs the log (FULL), whatever SQLite was built with; only the
  // commit of a fetched page relaxes it (see UpsertMessages).
  // A new store is laid out in 16 KiB pages (the size only takes effect
  // before the first table, so an existing store keeps the size it was
  // made with): most bodies then fit in the row's own page instead of a
  // chain of overflow pages, and a fetched page of mail is a quarter as
  // many pages to log and to copy back at a checkpoint.
  for (const char* pragma :
       {"PRAGMA page_size = 16384", "PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000",
        "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA cache_size = -16384"}) {
    if (auto st = conn->ExecScript(pragma); !st) {
      LP_IGNORE(conn->Close(), "the pragma error is the one reported");
      return FailWrap("open db", st.error());
    }
  }
  if (auto st = internal::InstallListRowFunction(*conn); !st) {
    LP_IGNORE(conn->Close(), "the set-up error is the one reported");
    return FailWrap("open db", st.error());
  }
  internal::Conn* c = conn.get();
  auto db = std::make_shared<DB>(std::move(conn));
  if (auto st = db->init(); !st) {
    LP_IGNORE(db->Close(), "the set-up error is the one reported");
    return FailWrap("init db", st.error());
  }
  // From here on reads go through a memory map of the file (up to 1 GiB of
  // it): a lookup then touches only the bytes it needs instead of copying
  // whole pages out of the system's cache, which the larger pages would
  // make four times as much. The pages read through the map count in the
  // process's resident set (clean file pages the system may take back at
  // any time); a map of 128 MiB kept a 100,000-message list load's share
  // near 35 MB instead of 110 MB but made the load half as slow again,
  // its pages past the map copied into the connection's cache. Writes
  // still go through the log as before.
  // Not during the start-up sequence: its counts sweep whole indexes once,
  // which copying does faster than first touches of a fresh map.
  if (auto st = c->ExecScript("PRAGMA mmap_size = 1073741824"); !st) {
    LP_IGNORE(db->Close(), "the pragma error is the one reported");
    return FailWrap("open db", st.error());
  }
  if (!plainFile.empty()) {
    KeepPrivate(plainFile);
    // Open from here: the last clean close writes the file's state in its
    // place, and a crash leaves a mark of a process no longer running, so
    // the next opening checks the file again.
    struct stat st {};
    if (vouch && ::stat(plainFile.c_str(), &st) == 0) WriteMark(plainFile, OpenMark(st));
  }
  return db;
}

DB::DB(std::unique_ptr<internal::Conn> conn)
    : AccountStore(conn.get()),
      MessageStore(conn.get()),
      AttachmentStore(conn.get()),
      ReconcileStore(conn.get()),
      MailTagStore(conn.get()),
      RuleStore(conn.get()),
      DraftStore(conn.get()),
      OutboxStore(conn.get()),
      ContactStore(conn.get()),
      SnoozeStore(conn.get()),
      WaitingStore(conn.get()),
      NeedsYouStore(conn.get()),
      AnnotationStore(conn.get()),
      SearchStore(conn.get()),
      conn_(std::move(conn)) {}

DB::~DB() {
  if (conn_) LP_IGNORE(conn_->Close(), "nobody is left to hear of a failure");
}

Status DB::Close() { return conn_->Close(); }

std::optional<Error> DB::Damaged() const { return conn_ ? internal::DamageOf(conn_->File) : std::nullopt; }

Status DB::init() {
  auto lk = conn_->Lock();
  LP_TRY(conn_->ExecScript("PRAGMA journal_mode=WAL"));
  LP_TRY(conn_->ExecScript("PRAGMA foreign_keys=ON"));
  LP_TRY(conn_->ExecScript("PRAGMA busy_timeout=5000"));
  LP_TRY(migrate());
  LP_TRY(pruneStatusMailTags());
  LP_ASSIGN(std::string backfill, GetSetting("mail_tags_backfill_v1"));
  if (backfill != "done") LP_TRY(DiscoverCachedMailTags());
  return {};
}

// ---- Settings

Result<std::string> DB::GetSetting(std::string_view key) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT value FROM settings WHERE key = ?"));
  st.Args(key);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return std::string();
  return st.Text(0);
}

Status DB::SetSetting(std::string_view key, std::string_view value) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("INSERT INTO settings (key, value) VALUES (?, ?) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  LP_TRY(st.Args(key, value).Exec());
  return {};
}

// ---- Plain SQL

namespace {
Result<internal::Stmt> PrepareWith(internal::Conn& c, std::string_view sql,
                                   const std::vector<SqlValue>& args) {
  LP_ASSIGN(auto st, c.Prepare(sql));
  if (static_cast<size_t>(sqlite3_bind_parameter_count(st.raw())) != args.size()) {
    return Fail(fmt::format("sql: expected {} arguments, got {}",
                            sqlite3_bind_parameter_count(st.raw()), args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) st.Bind(static_cast<int>(i + 1), args[i]);
  return st;
}

SqlRow ReadRow(const internal::Stmt& st) {
  SqlRow row;
  int n = st.Columns();
  row.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) row.push_back(st.Value(i));
  return row;
}
}  // namespace

void DB::ReleaseMappedPages() {
  // With the connection held no statement is stepping, so no page of the
  // map is in use while it goes.
  auto remap = [](internal::Conn& c) {
    auto lk = c.Lock();
    if (!c.Db) return;
    LP_IGNORE(c.ExecScript("PRAGMA mmap_size = 0"), "a map kept is only memory");
    LP_IGNORE(c.ExecScript("PRAGMA mmap_size = 1073741824"), "reads copy pages instead");
  };
  remap(*conn_);
  if (internal::Conn* r = conn_->Reader()) remap(*r);
}

void DB::ReleaseMemory() {
  (void)malloc_trim(0);
  ReleaseMappedPages();
  auto shrink = [](internal::Conn& c) {
    auto lk = c.Lock();
    if (c.Db) sqlite3_db_release_memory(c.Db);
  };
  shrink(*conn_);
  if (internal::Conn* r = conn_->Reader()) shrink(*r);
}

Result<int64_t> DB::Exec(std::string_view sql, const std::vector<SqlValue>& args) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, PrepareWith(*conn_, sql, args));
  return st.Exec();
}

Result<std::vector<SqlRow>> DB::Query(std::string_view sql, const std::vector<SqlValue>& args) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, PrepareWith(*conn_, sql, args));
  std::vector<SqlRow> rows;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    rows.push_back(ReadRow(st));
  }
  return rows;
}

Result<SqlRow> DB::QueryRow(std::string_view sql, const std::vector<SqlValue>& args) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, PrepareWith(*conn_, sql, args));
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  return ReadRow(st);
}

Result<Tx> DB::Begin() { return conn_->Begin(); }
Result<Tx> DB::BeginRead() { return conn_->BeginRead(); }

}  // namespace lp::db
