// Commands that read the store for the main screen: accounts and folders,
// a folder's messages, the Needs You count, the address book.
#pragma once

#include <memory>
#include <vector>

#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/model/messages.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

// Lists the stored accounts (adding a row for every configured account
// that has none) and all their folders; answers AccountsLoadedMsg tagged
// with readVersion.
tui::Cmd loadAccountsCmd(std::shared_ptr<db::DB> store, uint64_t readVersion,
                         std::vector<config::AccountConfig> accounts);
// The synchronous part of loadAccountsCmd (for tests).
AccountsLoadedMsg loadAccounts(db::DB* store, uint64_t readVersion, const std::vector<config::AccountConfig>& accounts);

// A folder's messages (0: the Unified Inbox), unread first when asked.
tui::Cmd loadMailboxMessagesCmd(std::shared_ptr<db::DB> store, int64_t mailboxID, bool unreadFirst,
                                uint64_t readVersion);
// Searches all stored mail; answers MessagesLoadedMsg with Search set.
tui::Cmd searchAllMessagesCmd(std::shared_ptr<db::DB> store, std::string query, uint64_t readVersion);
tui::Cmd loadNeedsYouCountCmd(std::shared_ptr<db::DB> store);
tui::Cmd loadAddressBookCmd(std::shared_ptr<db::DB> store);

// The stored accounts in configuration order (stable); accounts without a
// configuration entry last.
std::vector<db::Account> sortAccountsByConfigOrder(std::vector<db::Account> accounts,
                                                   const std::vector<config::AccountConfig>& configs);

}  // namespace lp::ui
