/*
 * Brings the stored account rows into line with the configuration and loads them, with their
 * folders, for the screen. reloadAccountsCmd takes what it needs from the model, and
 * loadAccountsCmd packs it into a command that no longer touches the model. When run, the command
 * goes through loadAccounts, which holds the gate's lock while loadAccountsLocked reconciles and
 * reads. Failures travel in the message's Err. The other functions match rows to configurations
 * and tell whether a secret is at hand.
 */
#include "ui/sync/accounts.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

Result<config::AccountConfig> accountConfigFor(const std::vector<config::AccountConfig>& configs,
                                               const db::Account& account) {
  // A row that has a configuration id is matched by that alone. It does not fall back to the name,
  // so a row whose configuration is gone cannot pick up the settings of another account with the
  // same name.
  if (!account.ConfigID.empty()) {
    for (const auto& c : configs) {
      if (c.ID == account.ConfigID) return c;
    }
  } else {
    const config::AccountConfig* found = nullptr;
    int matches = 0;
    for (const auto& c : configs) {
      if (c.Name == account.Name) {
        found = &c;
        ++matches;
      }
    }
    // With two configured accounts of the same name the choice would be a guess, so that ends in
    // the error as well.
    if (matches == 1) return *found;
  }
  return std::unexpected(Error(kNoAccountSettings, std::string(kNoAccountSettings.Text) + " " + Quote(account.Name)));
}

std::vector<db::Account> sortAccountsByConfigOrder(std::vector<db::Account> accounts,
                                                   const std::vector<config::AccountConfig>& configs) {
  if (accounts.size() < 2 || configs.empty()) return accounts;
  std::vector<std::pair<size_t, db::Account>> ranked;
  ranked.reserve(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    // Starting rank for a row without a configuration: with 3 configurations, the row at position
    // 1 gets 4, behind the matched ranks 0 to 2 and in store order among its like.
    size_t rank = configs.size() + i;
    if (auto c = accountConfigFor(configs, accounts[i])) {
      for (size_t k = 0; k < configs.size(); ++k) {
        if (configs[k].ID == c->ID) {
          rank = k;
          break;
        }
      }
    }
    ranked.emplace_back(rank, std::move(accounts[i]));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<db::Account> out;
  out.reserve(ranked.size());
  for (auto& [rank, a] : ranked) out.push_back(std::move(a));
  return out;
}

Result<std::vector<db::Account>> ensureConfiguredAccounts(db::DB& store, std::vector<db::Account> rows,
                                                          const std::vector<config::AccountConfig>& configs) {
  std::vector<db::AccountLink> links;
  std::vector<db::DraftAccountLink> draftLinks;
  for (const auto& c : configs) {
    links.push_back({c.ID, c.Name});
    draftLinks.push_back({c.ID, c.Name, c.User});
  }
  // Linking comes before the listing, because the matching below relies on the configuration ids
  // in the rows; the fresh list picks up what these two steps wrote.
  if (auto st = store.MigrateAccountConfigIDs(links); !st)
    return std::unexpected(Error::Wrap("link configured accounts", st.error()));
  if (auto st = store.MigrateDraftAccountConfigIDs(draftLinks); !st)
    return std::unexpected(Error::Wrap("link drafts and outbox to accounts", st.error()));
  auto listed = store.ListAccounts();
  if (!listed) return std::unexpected(listed.error());
  rows = std::move(*listed);

  // The map points into rows, so rows must not be changed or reassigned while the loop below still
  // uses it.
  std::map<std::string, const db::Account*> byConfigID;
  for (const auto& r : rows) {
    if (!r.ConfigID.empty()) byConfigID[r.ConfigID] = &r;
  }
  auto configured = [&](const std::string& id) {
    return std::any_of(configs.begin(), configs.end(), [&](const config::AccountConfig& c) { return c.ID == id; });
  };
  // Rows linked to accounts no longer configured, by trimmed name, lowest id first.
  std::map<std::string, std::vector<db::Account>> orphans;
  for (const auto& r : rows) {
    // Rows without any configuration id are not orphans and are never adopted here.
    if (!r.ConfigID.empty() && !configured(r.ConfigID)) orphans[TrimSpace(r.Name)].push_back(r);
  }
  for (auto& [name, group] : orphans) {
    std::sort(group.begin(), group.end(), [](const db::Account& x, const db::Account& y) { return x.ID < y.ID; });
  }

  bool changed = false;
  for (const auto& c : configs) {
    std::string name = TrimSpace(c.Name);
    // Without a name or an id there is nothing to match or link by, so such a configuration gets
    // no row.
    if (name.empty() || c.ID.empty()) continue;
    int64_t rowID = 0;
    if (auto it = byConfigID.find(c.ID); it != byConfigID.end()) {
      rowID = it->second->ID;
    } else if (auto g = orphans.find(name); g != orphans.end() && !g->second.empty()) {
      // Copied before the erase, which would destroy the element. Removing it from the group means
      // that a second configuration of the same name takes the next orphan instead of the same
      // row. Adoption keeps the row's id and colour, and so the folders stored under that id.
      db::Account adopted = g->second.front();
      g->second.erase(g->second.begin());
      if (auto st = store.UpdateAccount(adopted.ID, c.ID, name, adopted.Color); !st)
        return std::unexpected(Error::Wrap("adopt existing account " + name, st.error()));
      rowID = adopted.ID;
      changed = true;
    } else {
      auto id = store.AddAccount(c.ID, name, "");
      if (!id) return std::unexpected(Error::Wrap("import configured account " + name, id.error()));
      rowID = *id;
      changed = true;
    }
    auto folders = store.ListMailboxes(rowID);
    if (!folders) return std::unexpected(Error::Wrap("list imported account mailboxes " + name, folders.error()));
    // This also covers accounts that were linked long ago: any configured account whose row has no
    // folders gets the starter inbox, not just a new one.
    if (folders->empty()) {
      db::Mailbox inbox;
      inbox.AccountID = rowID;
      inbox.Name = "INBOX";
      inbox.DisplayName = cleanDisplayName("INBOX");
      inbox.Delimiter = "/";
      if (auto id = store.UpsertMailbox(inbox); !id)
        return std::unexpected(Error::Wrap("create starter inbox for " + name, id.error()));
      changed = true;
    }
  }
  // After a write the rows read above are out of date: they lack added accounts and show the old
  // configuration id of adopted ones.
  if (changed) return store.ListAccounts();
  return rows;
}

namespace {

// The lists are filled in at the very end, so an answer with Err set carries no partial accounts
// or folders. When there is a gate, the caller must already hold its lock.
AccountsLoadedMsg loadAccountsLocked(db::DB* store, uint64_t readVersion,
                                     const std::vector<config::AccountConfig>& accounts) {
  AccountsLoadedMsg out;
  out.ReadVersion = readVersion;
  if (!store) {
    out.Err = Error("database unavailable");
    return out;
  }
  auto rows = store->ListAccounts();
  if (!rows) {
    out.Err = rows.error();
    return out;
  }
  // With no configured accounts the stored rows are returned as they are, and nothing is written.
  if (!accounts.empty()) {
    rows = ensureConfiguredAccounts(*store, std::move(*rows), accounts);
    if (!rows) {
      out.Err = rows.error();
      return out;
    }
  }
  std::vector<db::Mailbox> folders;
  for (const auto& a : *rows) {
    auto mbs = store->ListMailboxes(a.ID);
    if (!mbs) {
      out.Err = mbs.error();
      return out;
    }
    folders.insert(folders.end(), std::make_move_iterator(mbs->begin()), std::make_move_iterator(mbs->end()));
  }
  out.Accounts = std::move(*rows);
  out.Mailboxes = std::move(folders);
  return out;
}

}  // namespace

AccountsLoadedMsg loadAccounts(db::DB* store, uint64_t readVersion,
                               const std::vector<config::AccountConfig>& accounts, AccountsGate* gate,
                               uint64_t generation) {
  if (!gate) return loadAccountsLocked(store, readVersion, accounts);
  std::lock_guard lock(gate->mu);
  // Compared once the lock is held, because the generation may move on while this load waits for
  // it. The lock then stays held through the reads and writes that follow.
  if (gate->generation.load() != generation) {
    // The accounts changed after this load was built: its configuration may
    // still name a deleted account, which reconciling would import again.
    AccountsLoadedMsg out;
    out.ReadVersion = readVersion;
    out.AccountsGeneration = generation;
    return out;
  }
  AccountsLoadedMsg out = loadAccountsLocked(store, readVersion, accounts);
  out.AccountsGeneration = generation;
  return out;
}

bool looksLikeMissingCredential(const std::optional<Error>& err) {
  if (!err) return false;
  // The error is recognised by its wording, so the phrases must be in lower case here and must
  // follow any change to the messages themselves.
  std::string text = ToLowerASCII(err->text());
  return text.find("empty username or password") != std::string::npos ||
         text.find("no refresh token") != std::string::npos;
}

bool accountNeedsKeychain(const config::AccountConfig& a) {
  // Only the secret of the sign-in method in use counts: an OAuth account without a refresh token
  // needs the keychain even if a password is filled in.
  return a.UsesOAuth2() ? a.RefreshToken.empty() : a.Password.empty();
}

bool anyAccountNeedsKeychain(const std::vector<config::AccountConfig>& accounts) {
  return std::any_of(accounts.begin(), accounts.end(), accountNeedsKeychain);
}

tui::Cmd loadAccountsCmd(std::shared_ptr<db::DB> store, uint64_t readVersion,
                         std::vector<config::AccountConfig> accounts, std::shared_ptr<AccountsGate> gate,
                         bool afterSync) {
  // Read when the command is built, not when it runs; otherwise a stale load could not be noticed.
  // Built at generation 4 and run at 5, it returns without touching the store. It must also come
  // before the capture below, which moves the gate away.
  uint64_t generation = gate ? gate->generation.load() : 0;
  return [store = std::move(store), readVersion, accounts = std::move(accounts), gate = std::move(gate), generation,
          afterSync]() -> tui::Msg {
    AccountsLoadedMsg out = loadAccounts(store.get(), readVersion, accounts, gate.get(), generation);
    out.AfterSync = afterSync;
    return out;
  };
}

tui::Cmd reloadAccountsCmd(const Model& m, bool afterSync) {
  std::vector<config::AccountConfig> accounts = m.cfg.Accounts;
  // The account may still be in the configuration while its deletion runs. Left in, reconciling
  // could add its row or starter inbox again.
  if (!m.sync->deletingConfigID.empty())
    std::erase_if(accounts, [&](const config::AccountConfig& a) { return a.ID == m.sync->deletingConfigID; });
  return loadAccountsCmd(m.db, m.list->readVersion, std::move(accounts), m.sync->gate, afterSync);
}

// The pointer refers into the model's account list, so it must not be kept across a reload of that
// list.
const db::Account* loadedAccount(const Model& m, int64_t id) {
  for (const auto& a : m.sync->accounts) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

}  // namespace lp::ui
