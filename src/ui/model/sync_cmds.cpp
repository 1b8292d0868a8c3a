/*
 * Wraps reads of the store as commands whose closures own their arguments, so they can run after
 * the caller has returned, with the shared pointer keeping the store alive. Each closure makes one
 * message and puts either the data or the error in it. The readVersion passed in is handed back
 * untouched, which lets the receiver match an answer to its request. Without a store, the account,
 * message and search loads answer with an error, while the count and address book builders return
 * an empty command.
 */
#include "ui/model/sync_cmds.h"

#include <algorithm>

#include "db/db.h"

namespace lp::ui {

namespace {
Error storeMissing() { return Error("database unavailable"); }
}  // namespace

// Failing to list the accounts ends the load, but a failed insert or folder read only sets Err and
// the loop goes on. Err can therefore come with usable Accounts and Mailboxes, and it names the
// last failure only.
AccountsLoadedMsg loadAccounts(db::DB* store, uint64_t readVersion,
                               const std::vector<config::AccountConfig>& accounts) {
  AccountsLoadedMsg out;
  out.ReadVersion = readVersion;
  if (!store) {
    out.Err = storeMissing();
    return out;
  }
  auto stored = store->ListAccounts();
  if (!stored) {
    out.Err = Error::Wrap("load accounts", stored.error());
    return out;
  }
  for (const auto& ac : accounts) {
    // A row without a ConfigID is matched by name, so a configured account already stored that way
    // doesn't get a second row.
    bool have = std::any_of(stored->begin(), stored->end(), [&](const db::Account& a) {
      return a.ConfigID == ac.ID || (a.ConfigID.empty() && a.Name == ac.Name);
    });
    // A configuration entry without an ID never gets a row of its own.
    if (have || ac.ID.empty()) continue;
    std::string name = ac.Name.empty() ? ac.User : ac.Name;
    if (auto id = store->AddAccount(ac.ID, name, ""); !id) {
      out.Err = Error::Wrap("add account " + name, id.error());
      continue;
    }
  }
  // Read again so that rows just added appear with the IDs the store gave them, which
  // ListMailboxes needs below.
  stored = store->ListAccounts();
  if (!stored) {
    out.Err = Error::Wrap("load accounts", stored.error());
    return out;
  }
  out.Accounts = sortAccountsByConfigOrder(*stored, accounts);
  for (const auto& a : out.Accounts) {
    auto mbs = store->ListMailboxes(a.ID);
    if (!mbs) {
      out.Err = Error::Wrap("load folders of " + a.Name, mbs.error());
      continue;
    }
    out.Mailboxes.insert(out.Mailboxes.end(), mbs->begin(), mbs->end());
  }
  return out;
}

tui::Cmd loadAccountsCmd(std::shared_ptr<db::DB> store, uint64_t readVersion,
                         std::vector<config::AccountConfig> accounts) {
  return [store = std::move(store), readVersion, accounts = std::move(accounts)]() -> tui::Msg {
    return loadAccounts(store.get(), readVersion, accounts);
  };
}

tui::Cmd loadMailboxMessagesCmd(std::shared_ptr<db::DB> store, int64_t mailboxID, bool unreadFirst,
                                uint64_t readVersion) {
  return [store = std::move(store), mailboxID, unreadFirst, readVersion]() -> tui::Msg {
    MessagesLoadedMsg out;
    out.MailboxID = mailboxID;
    out.ReadVersion = readVersion;
    if (!store) {
      out.Err = storeMissing();
      return out;
    }
    // Mailbox 0 stands for the Unified Inbox, so no real folder may have that ID.
    Result<std::vector<db::Message>> r =
        mailboxID == 0 ? (unreadFirst ? store->ListUnifiedInboxUnreadFirst(false) : store->ListUnifiedInbox(false))
                       : (unreadFirst ? store->ListMessagesUnreadFirst(mailboxID) : store->ListMessages(mailboxID));
    if (!r) {
      out.Err = Error::Wrap("load messages", r.error());
    } else {
      out.Messages = std::move(*r);
    }
    return out;
  };
}

tui::Cmd searchAllMessagesCmd(std::shared_ptr<db::DB> store, std::string query, uint64_t readVersion) {
  return [store = std::move(store), query = std::move(query), readVersion]() -> tui::Msg {
    MessagesLoadedMsg out;
    out.Search = true;
    out.Query = query;
    out.ReadVersion = readVersion;
    if (!store) {
      out.Err = storeMissing();
      return out;
    }
    auto r = store->SearchAllMessages(query, false);
    if (!r) {
      out.Err = Error::Wrap("search", r.error());
    } else {
      out.Messages = std::move(*r);
    }
    return out;
  };
}

tui::Cmd loadNeedsYouCountCmd(std::shared_ptr<db::DB> store) {
  // Tested while building, so no command runs and no message arrives when there is no store.
  if (!store) return {};
  return [store = std::move(store)]() -> tui::Msg {
    needsYouCountMsg out;
    auto n = store->CountNeedsYou();
    if (!n) {
      out.Err = n.error();
    } else {
      out.Count = static_cast<int>(*n);
    }
    return out;
  };
}

tui::Cmd loadAddressBookCmd(std::shared_ptr<db::DB> store) {
  if (!store) return {};
  return [store = std::move(store)]() -> tui::Msg {
    AddressBookLoadedMsg out;
    auto r = store->ListAddresses();
    if (!r) {
      out.Err = r.error();
    } else {
      out.Addresses = std::move(*r);
    }
    return out;
  };
}

std::vector<db::Account> sortAccountsByConfigOrder(std::vector<db::Account> accounts,
                                                   const std::vector<config::AccountConfig>& configs) {
  // The sort key is the index of the matching configuration entry, or configs.size() when none
  // matches, which is past every real index. With entries A and B, stored accounts B, unmatched, A
  // get keys 1, 2, 0 and come out as A, B, unmatched.
  auto position = [&](const db::Account& a) {
    for (size_t i = 0; i < configs.size(); ++i) {
      if (!a.ConfigID.empty() ? configs[i].ID == a.ConfigID : configs[i].Name == a.Name) return i;
    }
    return configs.size();
  };
  // Unmatched accounts all share one key, so only a stable sort keeps them in the order the store
  // listed them.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [&](const db::Account& x, const db::Account& y) { return position(x) < position(y); });
  return accounts;
}

}  // namespace lp::ui
