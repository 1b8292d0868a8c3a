// The accounts of the screen: the stored account rows kept in step with the
// configured accounts, their folders, and the lookups between the two.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/model/messages.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct AccountsGate;

// The account row has no configuration; the message is the user's.
inline const ErrorKind kNoAccountSettings{
    "no account settings found for this account — open Accounts and re-enter its server details"};

// The configuration of a stored account: by its configuration id, else the
// only configured account with exactly its name; kNoAccountSettings (with
// the quoted account name) otherwise.
Result<config::AccountConfig> accountConfigFor(const std::vector<config::AccountConfig>& configs,
                                               const db::Account& account);

// The stored accounts in configuration order (stable); rows without a
// configuration follow in store order.
std::vector<db::Account> sortAccountsByConfigOrder(std::vector<db::Account> accounts,
                                                   const std::vector<config::AccountConfig>& configs);

// Keeps the account rows in step with the configuration: links legacy rows
// by name, adopts orphaned rows of the same name, imports new accounts and
// gives every configured account at least an inbox. Returns the rows to use.
Result<std::vector<db::Account>> ensureConfiguredAccounts(db::DB& store, std::vector<db::Account> rows,
                                                          const std::vector<config::AccountConfig>& configs);

// Lists the accounts (after ensureConfiguredAccounts when any is configured)
// and all their folders; answers AccountsLoadedMsg tagged with readVersion
// and the gate's generation. With a gate the load runs under its lock and,
// when the generation moved on since the command was built, reads and
// writes nothing (the answer is then only asked again). `afterSync` marks
// the answer as asked for by a folder sync's result (AfterSync).
tui::Cmd loadAccountsCmd(std::shared_ptr<db::DB> store, uint64_t readVersion,
                         std::vector<config::AccountConfig> accounts, std::shared_ptr<AccountsGate> gate = nullptr,
                         bool afterSync = false);
// The body of loadAccountsCmd.
AccountsLoadedMsg loadAccounts(db::DB* store, uint64_t readVersion, const std::vector<config::AccountConfig>& accounts,
                               AccountsGate* gate = nullptr, uint64_t generation = 0);
// The model's accounts load: its store, read version and gate, and the
// configured accounts without the one whose deletion is running; after a
// folder sync it takes only the counts and folders (AfterSync).
tui::Cmd reloadAccountsCmd(const Model& m, bool afterSync = false);

// The error reads like a password or refresh token that could not be
// found ("empty username or password", "no refresh token").
bool looksLikeMissingCredential(const std::optional<Error>& err);
// An account whose password (or OAuth refresh token) is not at hand: the
// keychain holds it, or nothing does.
bool accountNeedsKeychain(const config::AccountConfig& account);
// Some configured account keeps its secret in the keychain: an empty
// refresh token for OAuth 2.0, else an empty password.
bool anyAccountNeedsKeychain(const std::vector<config::AccountConfig>& accounts);
// The loaded account row of that id, or null.
const db::Account* loadedAccount(const Model& m, int64_t id);

}  // namespace lp::ui
