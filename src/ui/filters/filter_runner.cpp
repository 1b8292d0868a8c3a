/*
 * Matches stored messages against the enabled rules and carries out the first match for each. Two
 * paths share the compiling, the matching and applyFilterAction: the arrival pass works on one
 * folder with an open client and returns the mail still to be announced, while the command runs
 * over chosen folders and can merely count. The command collects rules and account settings from
 * the model first, then works on its own copies and answers with one FilterRunMsg. In both, an
 * error in one action does not stop the rest, and only the first error is kept.
 */
#include "ui/filters/filter_runner.h"

#include <unordered_map>
#include <unordered_set>

#include "base/ignore.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/filters/filter_state.h"
#include "ui/filters/summary.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sync/accounts.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {
constexpr auto kRunSessionDeadline = std::chrono::seconds(120);
constexpr auto kActionDeadline = std::chrono::seconds(45);
}  // namespace

// Disabled records and those whose JSON does not decode are left out silently. The order of the
// input is kept, and firstMatch depends on it.
std::vector<CompiledRule> compileRules(const std::vector<db::RuleRecord>& records) {
  std::vector<CompiledRule> out;
  for (const auto& rec : records) {
    if (!rec.Enabled) continue;
    auto rule = filter::Decode(rec.JSON);
    if (!rule) continue;
    out.push_back({rec, std::move(*rule)});
  }
  return out;
}

// The earliest matching rule wins and later ones are not tried, so reordering rules changes what
// happens to a message. The pointer is into the given vector, which must outlive it.
const CompiledRule* firstMatch(const std::vector<CompiledRule>& rules, int64_t accountID, const db::Message& m) {
  for (const auto& cr : rules) {
    if (cr.rec.AccountID != 0 && cr.rec.AccountID != accountID) continue;
    if (cr.rule.Matches(m)) return &cr;
  }
  return nullptr;
}

ArrivalOutcome applyRulesOnArrival(const Context& ctx, db::DB& store, imap::Client& client,
                                   std::vector<db::Message> fresh, const db::Mailbox& folder) {
  ArrivalOutcome out;
  // Mail marked for the rules and left unseen by an earlier pass.
  std::vector<uint32_t> pending;
  // A failed read of the marks counts as no marks; the fresh mail is still handled.
  if (auto p = store.RulesPendingUIDs(folder.ID)) pending = std::move(*p);
  if (fresh.empty() && pending.empty()) return out;
  // Used where no rule can run: all fresh mail is handed back so it is still announced, with or
  // without an error.
  auto keepAll = [&](std::optional<Error> err) {
    out.kept = std::move(fresh);
    out.err = std::move(err);
    return std::move(out);
  };
  // What this pass looked at: its marks go (a failed action is not tried
  // again at every sync).
  auto seen = [&] {
    std::vector<uint32_t> uids = pending;
    for (const auto& m : fresh) uids.push_back(m.UID);
    return uids;
  };
  auto records = store.ListRules();
  if (!records) return keepAll(records.error());
  auto rules = compileRules(*records);
  if (rules.empty()) {
    // With no usable rules the marks are cleared as well; otherwise old mail would be acted on
    // once a rule is added later.
    LP_IGNORE(store.ClearRulesPending(folder.ID, seen()), "a mark left behind only brings a pass over it again");
    return keepAll(std::nullopt);
  }
  auto stored = store.ListMessages(folder.ID);
  if (!stored) return keepAll(stored.error());
  // Rules run on the stored rows, found by UID, since the actions need the store's message ID. The
  // map points into stored, which must stay unchanged during the pass.
  std::unordered_map<uint32_t, const db::Message*> byUID;
  byUID.reserve(stored->size());
  for (const auto& m : *stored) byUID.emplace(m.UID, &m);
  // Collected before the loop below moves messages out of fresh.
  const std::vector<uint32_t> looked = seen();

  // One message through the rules: true when an action consumed it.
  auto pass = [&](uint32_t uid) {
    auto it = byUID.find(uid);
    const CompiledRule* cr = it == byUID.end() ? nullptr : firstMatch(rules, folder.AccountID, *it->second);
    if (!cr) return false;
    auto applied = applyFilterAction(ctx, store, &client, cr->rule.Action.Type, cr->rule.Action.Target, folder,
                                     *it->second);
    if (!applied && !out.err) out.err = applied.error();
    // A failed action and a move into the same folder both give false, so the message is kept and
    // announced.
    return applied && *applied;
  };
  std::unordered_set<uint32_t> inPage;
  for (auto& msg : fresh) {
    inPage.insert(msg.UID);
    if (pass(msg.UID)) continue;  // consumed: not announced as new mail
    out.kept.push_back(std::move(msg));
  }
  for (uint32_t uid : pending) {
    // A UID both fresh and pending was handled in the loop above; a second pass could repeat its
    // action.
    if (!inPage.contains(uid)) (void)pass(uid);
  }
  LP_IGNORE(store.ClearRulesPending(folder.ID, looked), "a mark left behind only brings a pass over it again");
  return out;
}

tui::Cmd applyRulesCmd(Model& m, const std::vector<int64_t>& folderIDs, bool dryRun, int64_t ruleID) {
  std::optional<Error> firstErr;
  std::vector<db::RuleRecord> records;
  if (m.db) {
    if (auto r = m.db->ListRules()) {
      records = std::move(*r);
    } else {
      // Reported as what it is, not as "no enabled rules".
      firstErr = Error::Wrap("read rules", r.error());
    }
  }
  // ID 0 keeps all rules; another value narrows the run to that one rule.
  if (ruleID != 0) std::erase_if(records, [&](const db::RuleRecord& r) { return r.ID != ruleID; });
  auto rules = compileRules(records);
  std::vector<MailboxTarget> targets;
  for (int64_t id : folderIDs) {
    const db::Mailbox* mb = m.mailboxByID(id);
    if (!mb) continue;
    auto acfg = accountCfgForMailbox(m, id);
    if (!acfg) {
      if (!firstErr) firstErr = acfg.error();
      // An account without usable settings is skipped and its error noted, while the other folders
      // still run.
      continue;
    }
    targets.push_back({*mb, *acfg});
  }
  return [rules = std::move(rules), dryRun, firstErr, targets = std::move(targets), store = m.db,
          pool = m.sessions]() mutable -> tui::Msg {
    FilterRunMsg out;
    out.DryRun = dryRun;
    out.Err = firstErr;
    if (rules.empty()) {
      if (!out.Err) out.Err = Error("no enabled rules");
      return out;
    }
    if (!store) {
      if (!out.Err) out.Err = Error("database unavailable");
      return out;
    }
    auto note = [&](const Error& e) {
      if (!out.Err) out.Err = e;
    };
    for (const auto& t : targets) {
      auto msgs = store->ListMessages(t.mailbox.ID);
      if (!msgs) {
        note(msgs.error());
        continue;
      }
      std::vector<PendingAction> queue;
      for (const auto& msg : *msgs) {
        const CompiledRule* cr = firstMatch(rules, t.mailbox.AccountID, msg);
        if (!cr) continue;
        ++out.Matched;
        // A dry run counts the match but queues nothing, so the folder is passed over below before
        // a session is asked for.
        if (!dryRun) queue.push_back({msg, *cr});
      }
      if (queue.empty()) continue;
      auto runAll = [&](imap::Client* client) {
        for (const auto& pa : queue) {
          // Each action has its own time, not what is left of the wait for
          // the session.
          auto actx = Context::Background().WithTimeout(kActionDeadline);
          auto applied = applyFilterAction(actx, *store, client, pa.cr.rule.Action.Type, pa.cr.rule.Action.Target,
                                           t.mailbox, pa.msg);
          if (!applied) {
            note(applied.error());
          } else if (*applied) {
            ++out.Applied;
          }
        }
      };
      // One session serves the whole queue of a folder. An account without an IMAP host gets a
      // null client, and its actions change only the store.
      if (!t.acfg.IMAPHost.empty()) {
        if (!pool) {
          note(Error(imap::kPoolClosed));
          continue;
        }
        auto ctx = Context::Background().WithTimeout(kRunSessionDeadline);
        auto st = pool->Do(ctx, t.acfg, [&](imap::Client& c) -> Status {
          runAll(&c);
          return {};
        });
        if (!st) note(st.error());
      } else {
        runAll(nullptr);
      }
    }
    return out;
  };
}

namespace {
void handleFilterRun(Model& m, const FilterRunMsg& r, tui::Cmd& out) {
  // An error hides the counts, even if some actions went through.
  if (r.Err) {
    m.filterManager->status = "error: " + r.Err->text();
    m.setStatus("filter run error: " + r.Err->text(), true);
  } else if (r.DryRun) {
    m.filterManager->status = "test: " + std::to_string(r.Matched) + " message(s) would match";
  } else {
    m.filterManager->status =
        "applied to " + std::to_string(r.Applied) + " of " + std::to_string(r.Matched) + " matched";
  }
  out = m.clearStatusCmd();
  // Tested apart from the error, so a run that failed halfway still reloads the accounts for what
  // it did change.
  if (!r.DryRun && r.Applied >= 1) out = tui::Batch(out, reloadAccountsCmd(m));
}

}  // namespace

void addFilterRoutes(MsgRoutes& r) {
  r.on<FilterRunMsg>([](Model& m, const FilterRunMsg& run) {
    tui::Cmd out;
    handleFilterRun(m, run, out);
    return out;
  });
}

}  // namespace lp::ui
