// Accounts, their folders and the folders' preferences.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

namespace internal {
struct Conn;
}

// An account saved together with its folders.
struct SavedAccount {
  db::Account Account;
  std::vector<Mailbox> Mailboxes;
};

// Folder-name tests of the special folders (trimmed, lower-cased names).
bool isCommonArchiveMailboxName(std::string_view name);
bool isCommonTrashMailboxName(std::string_view name);
bool isCommonJunkMailboxName(std::string_view name);
bool isCommonDraftsMailboxName(std::string_view name);
bool isCommonSentMailboxName(std::string_view name);

// Accounts, their folders and the folders' preferences (accounts.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class AccountStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<std::vector<Account>> ListAccounts();
  // Fails with kNoRows when no account has that id (beside the common kinds).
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
  // Fails with kNoRows when no account has that id (beside the common kinds).
  Result<int64_t> AccountIDByConfigID(std::string_view configID);
  Result<std::vector<Mailbox>> ListMailboxes(int64_t accountID);
  // Fails with kNoRows when there is no such folder (beside the common kinds).
  Result<Mailbox> GetMailbox(int64_t id);
  Result<int64_t> UpsertMailbox(const Mailbox& mb);
  Status DeleteMailbox(int64_t id);
  // Fails with kNotFound when there is no such folder (beside the common kinds).
  Status RenameMailboxTree(int64_t accountID, std::string_view oldName, std::string_view newName,
                           std::string_view delimiter,
                           const std::function<std::string(std::string_view)>& displayName);
  Status SetMailboxUnreadCount(int64_t id, int64_t count);
  Status SetMailboxServerCounts(int64_t id, const ServerCounts& counts);
  // Messages fetched into the cache that its counts had as lacking
  // (`unread` of them unread).
  Status NoteFetchedOlder(int64_t id, int64_t messages, int64_t unread);
  // Fails with kNotFound when there is no such folder (beside the common kinds).
  Status SetMailboxLastSynced(int64_t id, Time t);
  Result<Mailbox> FindArchiveMailbox(int64_t accountID);
  Result<Mailbox> FindTrashMailbox(int64_t accountID);
  Result<Mailbox> FindJunkMailbox(int64_t accountID);
  Result<Mailbox> FindDraftsMailbox(int64_t accountID);
  Result<Mailbox> FindSentMailbox(int64_t accountID);
  Result<std::map<int64_t, std::map<std::string, MailboxPref>>> ListMailboxPrefs();
  Status SetMailboxHidden(int64_t accountID, std::string_view name, bool hidden);
  Status SetMailboxOrders(int64_t accountID, const std::map<std::string, int64_t>& orders);
  Status DeleteMailboxPrefs(int64_t accountID, std::string_view name);

 protected:
  explicit AccountStore(internal::Conn* conn) : conn_(conn) {}
  ~AccountStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
