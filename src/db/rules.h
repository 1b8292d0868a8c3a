// Filter rules and the personal spelling words.
#pragma once

#include <cstdint>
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

// Filter rules and the personal spelling words (rules.cpp).
// One of the table families that the DB handle (db.h) is made of; use it
// through DB.
class RuleStore {
 public:
  // Calls without a line of their own fail with the common kinds only (db.h).
  Result<std::vector<RuleRecord>> ListRules();
  // Updates the rule of r.ID, or inserts it when r.ID is 0 or names no row
  // (then the new id is returned).
  Result<int64_t> UpsertRule(const RuleRecord& r);
  Status DeleteRule(int64_t id);
  Status SetRuleEnabled(int64_t id, bool enabled);
  Status SetRulePriority(int64_t id, int64_t priority);
  // Fails with kNotFound when either rule is gone (beside the common kinds).
  Status SwapRulePriorities(int64_t idA, int64_t priorityA, int64_t idB, int64_t priorityB);
  // Gives the rules priorities 0, 1, 2, ... in the order of ids, in one
  // transaction; a missing rule changes nothing.
  // Fails with kNotFound when a rule is gone (beside the common kinds).
  Status RenumberRules(const std::vector<int64_t>& ids);
  // New mail the rules have not seen yet, by folder and UID: marked before
  // it is stored, cleared once the rules looked at it, so that mail stored
  // just before a crash is filtered by the next run.
  Status MarkRulesPending(int64_t mailboxID, std::span<const uint32_t> uids);
  Result<std::vector<uint32_t>> RulesPendingUIDs(int64_t mailboxID);
  Status ClearRulesPending(int64_t mailboxID, std::span<const uint32_t> uids);
  Result<std::vector<std::string>> ListSpellWords();
  Status AddSpellWord(std::string_view word);
  Status RemoveSpellWord(std::string_view word);

 protected:
  explicit RuleStore(internal::Conn* conn) : conn_(conn) {}
  ~RuleStore() = default;
  internal::Conn* conn_;  // the store's connection, owned by DB
};

}  // namespace lp::db
