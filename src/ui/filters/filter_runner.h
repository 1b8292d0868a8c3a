// Rules acting on mail: on arrival inside the sync's IMAP session, and on
// demand from the Filters screen. The first matching rule wins; each
// message gets at most one action, carried out on the server when a client
// is given and in the store always.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "filter/filter.h"
#include "tui/runtime/msg.h"
#include "ui/filters/filter_state.h"

namespace lp::db {
class DB;
}
namespace lp::imap {
class Client;
}

namespace lp::ui {

struct Model;
class MsgRoutes;

struct CompiledRule {
  db::RuleRecord rec;
  filter::Rule rule;
};

struct PendingAction {
  db::Message msg;
  CompiledRule cr;
};

struct MailboxTarget {
  db::Mailbox mailbox;
  config::AccountConfig acfg;
};

// The enabled records whose JSON decodes, in store order.
std::vector<CompiledRule> compileRules(const std::vector<db::RuleRecord>& records);
// The first rule of the account (or of every account) that matches.
const CompiledRule* firstMatch(const std::vector<CompiledRule>& rules, int64_t accountID, const db::Message& m);

// Carries out one action on a stored message of `source`; true when it was
// applied. Server writes by UID are refused when the folder's UIDVALIDITY
// changed.
Result<bool> applyFilterAction(const Context& ctx, db::DB& store, imap::Client* client, const std::string& type,
                               const std::string& target, const db::Mailbox& source, const db::Message& m);
Result<bool> moveMessage(const Context& ctx, db::DB& store, imap::Client* client, const db::Mailbox& source,
                         const db::Message& m, const db::Mailbox& dest);
// The account's stored folder whose name or display name equals `name`
// ignoring case.
Result<std::optional<db::Mailbox>> resolveFolder(db::DB& store, int64_t accountID, const std::string& name);
// As resolveFolder, else creates the folder (namespace-qualified) on the
// server when a client is given, and records it in the store.
Result<db::Mailbox> resolveOrCreateFolder(const Context& ctx, db::DB& store, imap::Client* client, int64_t accountID,
                                          const std::string& name);

// One page of new messages of `folder` through the rules: returns the
// messages no rule consumed, in input order, and the first error. The
// folder's stored mail that an earlier pass marked and never finished (a
// crash) passes the rules too, without being announced again; what the
// rules have looked at loses its mark.
struct ArrivalOutcome {
  std::vector<db::Message> kept;
  std::optional<Error> err;
};
ArrivalOutcome applyRulesOnArrival(const Context& ctx, db::DB& store, imap::Client& client,
                                   std::vector<db::Message> fresh, const db::Mailbox& folder);

// Tests (dryRun) or runs one rule (ruleID) or every rule (0) over the
// folders; answers one FilterRunMsg.
tui::Cmd applyRulesCmd(Model& m, const std::vector<int64_t>& folderIDs, bool dryRun, int64_t ruleID);

// The loop's side of FilterRunMsg.
void addFilterRoutes(MsgRoutes& r);
// The generation and folder-preparation results (filter_manager.cpp).
void addFilterScreenRoutes(MsgRoutes& r);

}  // namespace lp::ui
