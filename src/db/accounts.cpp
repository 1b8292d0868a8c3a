// Accounts, folders and folder preferences.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

using internal::RunStatus;
using internal::kMailboxColumns;
using internal::ReadMailbox;

namespace internal {

// Keeps accounts, their folders and the folders' preferences in SQLite, all through one shared
// connection. Public methods hold the connection's lock for short work and open a transaction
// where several writes must land together; the helpers that take a Conn do no locking and rely on
// their caller for it. Preferences are keyed by account and folder name, not by folder id, which
// is why a rename has to carry them along. Special folders such as Trash are looked up by their
// flag first and by customary names second.
const char* const kMailboxColumns =
    "SELECT id, account_id, name, display_name, delimiter, flags, unread_count, last_synced, server_messages, "
    "server_unseen, uncached, uncached_unseen FROM mailboxes";

// Positions 0 to 11 follow the twelve columns of kMailboxColumns, so a column added in the middle
// there shifts the later numbers here.
Mailbox ReadMailbox(const Stmt& st) {
  Mailbox m;
  m.ID = st.Int(0);
  m.AccountID = st.Int(1);
  m.Name = st.Text(2);
  m.DisplayName = st.Text(3);
  m.Delimiter = st.Text(4);
  // The flags lie in one text column; UpsertMailboxLocked writes them with the matching
  // EncodeStringList.
  m.Flags = internal::DecodeStringList(st.Text(5));
  m.UnreadCount = st.Int(6);
  m.LastSynced = TimeFromUnix(st.Int(7));
  m.ServerMessages = st.Int(8);
  m.ServerUnseen = st.Int(9);
  m.Uncached = st.Int(10);
  m.UncachedUnseen = st.Int(11);
  return m;
}

}  // namespace internal

namespace {

// Fills Account by position, so the order of its fields has to match the column order of
// kAccountColumns.
Account ReadAccount(const internal::Stmt& st) {
  return Account{st.Int(0), st.Text(1), st.Text(2), st.Int(3), st.Text(4)};
}

constexpr const char* kAccountColumns = "SELECT id, config_id, name, position, color FROM accounts";
// Runs under GetAccount's lock and also inside the transaction of SaveAccountWithMailboxes, where
// it reads back the row just written. A missing row is the error kNoRows, not an empty account.
Result<Account> GetAccountLocked(internal::Conn& c, int64_t id) {
  static const std::string sql = std::string(kAccountColumns) + " WHERE id = ?";
  LP_ASSIGN(auto st, c.Prepare(sql));
  st.Args(id);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  return ReadAccount(st);
}

// One past the highest position, so that a new account is listed last. An empty table gives 0 + 1
// = 1; positions 1, 2 and 5 give 6, and gaps are not refilled. If the position can't be read the
// result is 1, and the insert goes ahead with it.
int64_t NextPosition(internal::Conn& c) {
  auto st = c.Prepare("SELECT COALESCE(MAX(position), 0) FROM accounts");
  if (!st) return 1;
  auto row = st->Step();
  if (!row || !*row) return 1;
  return st->Int(0) + 1;
}

Result<int64_t> InsertAccount(internal::Conn& c, std::string_view configID, std::string_view name,
                              std::string_view color) {
  int64_t pos = NextPosition(c);
  LP_ASSIGN(auto st, c.Prepare("INSERT INTO accounts (config_id, name, position, color) VALUES (?, ?, ?, ?)"));
  st.Args(configID, name, pos, color);
  LP_TRY(st.Exec());
  // The row id belongs to the connection's latest insert, so no other insert may run on it in
  // between; the caller's lock or transaction has to see to that.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(c.Db));
}

// Inserts a folder or updates the one with the same account and name. An existing row keeps its
// id, unread count, sync time and server counts, as the conflict branch sets just the display
// name, delimiter and flags. RETURNING gives the id in both cases, where the last insert row id
// would be wrong after an update.
Result<int64_t> UpsertMailboxLocked(internal::Conn& c, const Mailbox& mb) {
  LP_ASSIGN(auto st, c.Prepare(
                         "INSERT INTO mailboxes (account_id, name, display_name, delimiter, flags) "
                         "VALUES (?, ?, ?, ?, ?) ON CONFLICT(account_id, name) DO UPDATE SET "
                         "display_name = excluded.display_name, delimiter = excluded.delimiter, "
                         "flags = excluded.flags RETURNING id"));
  st.Args(mb.AccountID, mb.Name, mb.DisplayName.empty() ? mb.Name : mb.DisplayName, mb.Delimiter,
          internal::EncodeStringList(mb.Flags));
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  // The id must be taken while the statement still stands on its row; the Exec below runs past it.
  int64_t id = st.Int(0);
  LP_TRY(st.Exec());  // finish the statement
  return id;
}

// Moves a folder's preferences to a new name, replacing any row there.
Status MovePrefs(internal::Conn& c, int64_t accountID, std::string_view from, std::string_view to) {
  // The new name has to be free before the UPDATE, because account and name are unique together. A
  // folder without preferences of its own therefore still clears those left under the new name.
  LP_TRY(RunStatus(c, "DELETE FROM mailbox_prefs WHERE account_id = ? AND name = ?", accountID, to));
  LP_TRY(RunStatus(c, "UPDATE mailbox_prefs SET name = ? WHERE account_id = ? AND name = ?", to, accountID, from));
  return {};
}

}  // namespace

// ---- Accounts

Result<std::vector<Account>> AccountStore::ListAccounts() {
  auto lk = conn_->Lock();
  // The id settles the order of accounts that share a position.
  static const std::string sql = std::string(kAccountColumns) + " ORDER BY position, id";
  LP_ASSIGN(auto st, conn_->Prepare(sql));
  std::vector<Account> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(ReadAccount(st));
  }
  return out;
}

Result<Account> AccountStore::GetAccount(int64_t id) {
  auto lk = conn_->Lock();
  return GetAccountLocked(*conn_, id);
}

Result<int64_t> AccountStore::AddAccount(std::string_view configID, std::string_view name, std::string_view color) {
  auto lk = conn_->Lock();
  return InsertAccount(*conn_, configID, name, color);
}

Status AccountStore::UpdateAccount(int64_t id, std::string_view configID, std::string_view name,
                         std::string_view color) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("UPDATE accounts SET config_id = ?, name = ?, color = ? WHERE id = ?"));
  st.Args(configID, name, color, id);
  LP_ASSIGN(int64_t changed, st.Exec());
  // SQLite counts the rows an UPDATE matches, even when the values stay the same, so zero means
  // that no account has the id.
  if (changed == 0) return Fail(Error(kNotFound, fmt::format("account {} not found", id)));
  return {};
}

// Saves an account (id 0 makes a new one) and its folders in one transaction, so that neither is
// kept without the other. Folders missing from the list are left alone, not deleted. The list is
// taken by value because the ids are written into it before it is handed back.
Result<SavedAccount> AccountStore::SaveAccountWithMailboxes(int64_t id, std::string_view configID, std::string_view name,
                                                  std::string_view color, std::vector<Mailbox> mailboxes) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  if (id != 0) {
    LP_TRY(RunStatus(*conn_, "UPDATE accounts SET config_id = ?, name = ?, color = ? WHERE id = ?", configID, name,
                   color, id));
  } else {
    LP_ASSIGN(id, InsertAccount(*conn_, configID, name, color));
  }
  SavedAccount saved;
  // Reading the row back supplies its position, and it turns an id that the UPDATE did not match
  // into kNoRows.
  LP_ASSIGN(saved.Account, GetAccountLocked(*conn_, id));
  for (auto& mb : mailboxes) {
    mb.AccountID = id;
    // The upsert has the same fallback, but it must also show in the folders returned to the
    // caller.
    if (mb.DisplayName.empty()) mb.DisplayName = mb.Name;
    // Just the id comes back from the table; the counts in the returned folders stay as the caller
    // passed them.
    LP_ASSIGN(mb.ID, UpsertMailboxLocked(*conn_, mb));
  }
  LP_TRY(tx.Commit());
  saved.Mailboxes = std::move(mailboxes);
  return saved;
}

// Gives accounts without a config id the one configured under the same trimmed name, if that name
// is unique on both sides. One link "Home" and one row " Home " are joined; two links "Work" and
// one row "Work" are not, since either could be meant. Linked rows drop out of the search, so the
// call can be repeated, also after a failure part way.
Status AccountStore::MigrateAccountConfigIDs(std::span<const AccountLink> links) {
  auto lk = conn_->Lock();
  std::map<std::string, std::vector<std::string>> configured;
  for (const auto& l : links) {
    std::string n = TrimSpace(l.Name);
    if (n.empty() || TrimSpace(l.ConfigID).empty()) continue;
    configured[n].push_back(l.ConfigID);
  }
  std::vector<std::pair<int64_t, std::string>> unlinked;
  std::map<std::string, int> unlinkedCount;
  {
    // The rows are gathered first and the statement ends with this block, so that the updates
    // below don't change a table that is still being read.
    LP_ASSIGN(auto st, conn_->Prepare("SELECT id, name FROM accounts WHERE config_id = ''"));
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      std::string n = TrimSpace(st.Text(1));
      unlinked.emplace_back(st.Int(0), n);
      ++unlinkedCount[n];
    }
  }
  for (const auto& [rowID, n] : unlinked) {
    auto it = configured.find(n);
    if (it == configured.end() || it->second.size() != 1 || unlinkedCount[n] != 1) continue;
    LP_TRY(RunStatus(*conn_, "UPDATE accounts SET config_id = ? WHERE id = ? AND config_id = ''", it->second[0],
                   rowID));
  }
  return {};
}

Status AccountStore::DeleteAccount(int64_t id) {
  // Its folders and their messages (and so their index entries) go with it.
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(RunStatus(*conn_, "DELETE FROM accounts WHERE id = ?", id));
  // Comes after the delete, so that it works on the messages that remain, and before the commit,
  // so that both take effect together.
  LP_TRY(internal::SettleConversations(*conn_));
  return tx.Commit();
}

Result<int64_t> AccountStore::AccountIDByConfigID(std::string_view configID) {
  // Accounts not yet linked store an empty config id, so a lookup with an empty one could return
  // one of them.
  if (TrimSpace(configID).empty()) return Fail("account not found: no config id");
  auto lk = conn_->Lock();
  // The lambda gathers the ways the lookup can fail, so that one wrap adds the config id to the
  // message.
  auto found = [&]() -> Result<int64_t> {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT id FROM accounts WHERE config_id = ?"));
    st.Args(configID);
    LP_ASSIGN(bool row, st.Step());
    if (!row) return Fail(kNoRows);
    return st.Int(0);
  }();
  LP_TRY_WRAP(found, fmt::format("account {} not found", Quote(configID)));
  return found;
}

// ---- Folders

Result<std::vector<Mailbox>> AccountStore::ListMailboxes(int64_t accountID) {
  auto lk = conn_->Lock();
  // An unknown account gives an empty list here, not an error.
  static const std::string sql = std::string(kMailboxColumns) + " WHERE account_id = ? ORDER BY name";
  LP_ASSIGN(auto st, conn_->Prepare(sql));
  st.Args(accountID);
  std::vector<Mailbox> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(ReadMailbox(st));
  }
  return out;
}

Result<Mailbox> AccountStore::GetMailbox(int64_t id) {
  auto lk = conn_->Lock();
  static const std::string sql = std::string(kMailboxColumns) + " WHERE id = ?";
  LP_ASSIGN(auto st, conn_->Prepare(sql));
  st.Args(id);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  return ReadMailbox(st);
}

Result<int64_t> AccountStore::UpsertMailbox(const Mailbox& mb) {
  auto lk = conn_->Lock();
  return UpsertMailboxLocked(*conn_, mb);
}

Status AccountStore::DeleteMailbox(int64_t id) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(RunStatus(*conn_, "DELETE FROM mailboxes WHERE id = ?", id));
  // Same order as in DeleteAccount: after the delete, within its transaction.
  LP_TRY(internal::SettleConversations(*conn_));
  return tx.Commit();
}

// Renames a folder and all below it in one transaction; the row ids stay, so whatever refers to a
// folder by id still holds. From "Work" to "Jobs" with delimiter "/", "Work/2024" becomes
// "Jobs/2024", while "Workshop" is untouched because the prefix includes the delimiter. Without a
// displayName function the full name is shown.
Status AccountStore::RenameMailboxTree(int64_t accountID, std::string_view oldName, std::string_view newName,
                             std::string_view delimiter,
                             const std::function<std::string(std::string_view)>& displayName) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  std::string newDisplay = displayName ? displayName(newName) : std::string(newName);
  {
    LP_ASSIGN(auto st, conn_->Prepare(
                           "UPDATE mailboxes SET name = ?, display_name = ? WHERE account_id = ? AND name = ?"));
    st.Args(newName, newDisplay, accountID, oldName);
    LP_ASSIGN(int64_t changed, st.Exec());
    if (changed == 0) {
      return Fail(Error(kNotFound, fmt::format("mailbox {} not found", Quote(oldName))));
    }
  }
  // With an empty delimiter the prefix would be the bare name, and "Work" would take in "Workshop"
  // as a child.
  if (!delimiter.empty()) {
    std::string prefix = std::string(oldName) + std::string(delimiter);
    // Collected before any rename, so that the SELECT is finished when its table changes.
    std::vector<std::pair<int64_t, std::string>> children;
    {
      // substr counts characters, as length() does.
      LP_ASSIGN(auto st, conn_->Prepare(
                             "SELECT id, name FROM mailboxes WHERE account_id = ? AND substr(name, 1, length(?)) = ?"));
      // The prefix is bound twice, for its length and for the comparison. The match is exact,
      // whereas LIKE would read a % or _ in a folder name as a wildcard.
      st.Args(accountID, prefix, prefix);
      for (;;) {
        LP_ASSIGN(bool row, st.Step());
        if (!row) break;
        children.emplace_back(st.Int(0), st.Text(1));
      }
    }
    for (const auto& [childID, childName] : children) {
      // This cut counts bytes, unlike the SQL, but the child starts with exactly these prefix
      // bytes. For "Work/" it drops 5, leaving "2024" of "Work/2024".
      std::string renamed = std::string(newName) + std::string(delimiter) + childName.substr(prefix.size());
      std::string shown = displayName ? displayName(renamed) : renamed;
      LP_TRY(RunStatus(*conn_, "UPDATE mailboxes SET name = ?, display_name = ? WHERE id = ?", renamed, shown,
                     childID));
      LP_TRY(MovePrefs(*conn_, accountID, childName, renamed));
    }
  }
  // Outside the delimiter check, so the folder's own preferences move even when no children are
  // looked for.
  LP_TRY(MovePrefs(*conn_, accountID, oldName, newName));
  return tx.Commit();
}

Status AccountStore::SetMailboxUnreadCount(int64_t id, int64_t count) {
  auto lk = conn_->Lock();
  // Declared after the lock, so it is destroyed first and its effect ends while the connection is
  // still held.
  internal::RelaxedSync relaxed(*conn_);
  return RunStatus(*conn_, "UPDATE mailboxes SET unread_count = ? WHERE id = ?", count, id);
}

Status AccountStore::SetMailboxServerCounts(int64_t id, const ServerCounts& c) {
  auto lk = conn_->Lock();
  internal::RelaxedSync relaxed(*conn_);
  return RunStatus(*conn_,
                   "UPDATE mailboxes SET server_messages = ?, server_unseen = ?, uncached = ?, uncached_unseen = ? "
                   "WHERE id = ?",
                   c.Messages, c.Unseen, c.Uncached, c.UncachedUnseen, id);
}

// Lowers the counts of messages lacking from the cache, stopping at zero: with uncached at 10,
// fetching 25 gives 0, not -15. A negative uncached is left as it is, whatever was fetched;
// uncached_unseen has no such exception.
Status AccountStore::NoteFetchedOlder(int64_t id, int64_t messages, int64_t unread) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_,
                   "UPDATE mailboxes SET uncached = CASE WHEN uncached < 0 THEN uncached ELSE MAX(uncached - ?, 0) END, "
                   "uncached_unseen = MAX(uncached_unseen - ?, 0) WHERE id = ?",
                   messages, unread, id);
}

Status AccountStore::SetMailboxLastSynced(int64_t id, Time t) {
  auto lk = conn_->Lock();
  internal::RelaxedSync relaxed(*conn_);
  return RunStatus(*conn_, "UPDATE mailboxes SET last_synced = ? WHERE id = ?", UnixSeconds(t), id);
}

// ---- Special folders

namespace {

// The name is trimmed and lower-cased but the lists are not, so their entries must be lower case.
// Suffixes carry their separator: "/trash" accepts "Work/Trash" and refuses "nottrash".
bool NameTest(std::string_view name, std::initializer_list<std::string_view> exact,
              std::initializer_list<std::string_view> suffixes) {
  std::string n = ToLowerASCII(TrimSpace(name));
  for (auto e : exact) {
    if (n == e) return true;
  }
  for (auto s : suffixes) {
    if (n.ends_with(s)) return true;
  }
  return false;
}

// A folder with the attribute wins at once, wherever it stands in the list; a match by name counts
// only after all folders were looked at. So a folder "Old" flagged \Archive is preferred to an
// unflagged "Archive". Among name matches the first in name order is taken.
Result<Mailbox> FindSpecial(DB& db, int64_t accountID, std::string_view attribute, bool (*test)(std::string_view),
                            const char* missing) {
  LP_ASSIGN(auto folders, db.ListMailboxes(accountID));
  const Mailbox* byName = nullptr;
  for (const auto& mb : folders) {
    // Another user's or a shared Trash is not this account's.
    if (std::any_of(mb.Flags.begin(), mb.Flags.end(),
                    [](const std::string& f) { return f == kOtherUsersFolder || f == kSharedFolder; }))
      continue;
    for (const auto& f : mb.Flags) {
      if (EqualFoldASCII(f, attribute)) return mb;
    }
    // Points into folders, which outlives the loop; the result is copied out of it before the list
    // goes away.
    if (!byName && (test(mb.Name) || test(mb.DisplayName))) byName = &mb;
  }
  if (byName) return *byName;
  return Fail(Error(kNotFound, missing));
}

}  // namespace

bool isCommonArchiveMailboxName(std::string_view name) {
  return NameTest(name, {"archive", "archives", "all mail"}, {"/archive", "/archives", "/all mail"});
}
bool isCommonTrashMailboxName(std::string_view name) {
  return NameTest(name, {"trash", "deleted items", "deleted messages"},
                  {"/trash", "/deleted items", "/deleted messages"});
}
bool isCommonJunkMailboxName(std::string_view name) {
  return NameTest(name, {"junk", "spam", "junk email", "junk e-mail"}, {"/junk", "/spam", "/junk email"});
}
// The suffixes cover "/" and "." as separators, so "INBOX.Drafts" is found as well as
// "INBOX/Drafts".
bool isCommonDraftsMailboxName(std::string_view name) {
  return NameTest(name, {"drafts"}, {"/drafts", ".drafts"});
}
bool isCommonSentMailboxName(std::string_view name) {
  return NameTest(name, {"sent", "sent mail", "sent items", "sent messages"},
                  {"/sent", ".sent", "/sent items", ".sent items", "/sent mail", ".sent mail", "/sent messages",
                   ".sent messages"});
}

// Like the other four Find methods it takes no lock, since ListMailboxes, called from FindSpecial,
// takes it.
Result<Mailbox> AccountStore::FindArchiveMailbox(int64_t accountID) {
  return FindSpecial(internal::Whole(*this), accountID, "\\Archive", isCommonArchiveMailboxName, "archive mailbox not found");
}
Result<Mailbox> AccountStore::FindTrashMailbox(int64_t accountID) {
  return FindSpecial(internal::Whole(*this), accountID, "\\Trash", isCommonTrashMailboxName, "trash mailbox not found");
}
Result<Mailbox> AccountStore::FindJunkMailbox(int64_t accountID) {
  return FindSpecial(internal::Whole(*this), accountID, "\\Junk", isCommonJunkMailboxName, "junk mailbox not found");
}
Result<Mailbox> AccountStore::FindDraftsMailbox(int64_t accountID) {
  return FindSpecial(internal::Whole(*this), accountID, "\\Drafts", isCommonDraftsMailboxName, "drafts mailbox not found");
}
Result<Mailbox> AccountStore::FindSentMailbox(int64_t accountID) {
  return FindSpecial(internal::Whole(*this), accountID, "\\Sent", isCommonSentMailboxName, "sent mailbox not found");
}

// ---- Folder preferences

Result<std::map<int64_t, std::map<std::string, MailboxPref>>> AccountStore::ListMailboxPrefs() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT account_id, name, hidden, sort_order FROM mailbox_prefs"));
  std::map<int64_t, std::map<std::string, MailboxPref>> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    // Keyed by account id, then folder name. Folders without a stored row are absent, so the
    // caller has to supply their defaults.
    out[st.Int(0)][st.Text(1)] = MailboxPref{st.Bool(2), st.Int(3)};
  }
  return out;
}

// Creates the row with sort order 0 if there is none; on an existing row just the hidden mark
// changes, so the order the user set survives.
Status AccountStore::SetMailboxHidden(int64_t accountID, std::string_view name, bool hidden) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_,
                 "INSERT INTO mailbox_prefs (account_id, name, hidden, sort_order) VALUES (?, ?, ?, 0) "
                 "ON CONFLICT(account_id, name) DO UPDATE SET hidden = excluded.hidden",
                 accountID, name, hidden);
}

// The counterpart of SetMailboxHidden: a new row starts visible, and an existing one keeps its
// hidden mark. One transaction covers the map, so a new order is not half applied; folders not in
// the map keep theirs.
Status AccountStore::SetMailboxOrders(int64_t accountID, const std::map<std::string, int64_t>& orders) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  for (const auto& [name, order] : orders) {
    LP_TRY(RunStatus(*conn_,
                   "INSERT INTO mailbox_prefs (account_id, name, hidden, sort_order) VALUES (?, ?, 0, ?) "
                   "ON CONFLICT(account_id, name) DO UPDATE SET sort_order = excluded.sort_order",
                   accountID, name, order));
  }
  return tx.Commit();
}

Status AccountStore::DeleteMailboxPrefs(int64_t accountID, std::string_view name) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_, "DELETE FROM mailbox_prefs WHERE account_id = ? AND name = ?", accountID, name);
}

}  // namespace lp::db
