// Stored mail rules and the personal spelling words.
#include <utf8proc.h>

#include <fmt/format.h>

#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// Stores the mail rules, the UIDs still waiting for them and the personal spelling words. Rules
// run through ListRules in priority order; UpsertRule updates or falls back to an insert, and the
// swap and renumber methods change several priorities in one transaction, giving up before the
// commit if a rule is missing. The pending marks are written and cleared through one shared
// helper. Spelling words pass through SpellKey both when added and when removed, so the two agree
// on the stored form.
Result<int64_t> InsertRule(internal::Conn& c, const RuleRecord& r) {
  // The creation time is taken now and r.CreatedAt is ignored, also when an edited rule is
  // inserted again.
  LP_TRY(internal::Run(c,
                 "INSERT INTO rules (account_id, priority, enabled, name, json, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                 r.AccountID, r.Priority, r.Enabled, r.Name, r.JSON, UnixSeconds(NowSeconds())));
  // The row id belongs to the connection's latest insert, so it must be read before another insert
  // runs on it.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(c.Db));
}

// Spelling words are kept trimmed and in lower case (any script).
std::string SpellKey(std::string_view word) {
  std::string trimmed = TrimSpace(word);
  std::string out;
  for (std::string_view rest = trimmed; !rest.empty();) {
    auto [cp, n] = DecodeRune(rest);
    // A step of at least one byte keeps the loop moving even if the decoder reports a length of 0.
    rest.remove_prefix(n ? n : 1);
    // Lower-casing maps one code point to one code point, so " ÄB " becomes "äb".
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

}  // namespace

namespace {

// The statement in sql must take the folder first and the UID second. An empty list returns before
// a transaction is opened.
Status WriteRulesPending(internal::Conn& c, int64_t mailboxID, std::span<const uint32_t> uids, const char* sql) {
  if (uids.empty()) return Ok();
  auto lk = c.Lock();
  LP_ASSIGN(Tx tx, c.Begin());
  for (uint32_t uid : uids) LP_TRY(internal::RunStatus(c, sql, mailboxID, static_cast<int64_t>(uid)));
  return tx.Commit();
}

}  // namespace

Status RuleStore::MarkRulesPending(int64_t mailboxID, std::span<const uint32_t> uids) {
  // The folder and UID form the primary key, so marking a message again changes nothing.
  return WriteRulesPending(*conn_, mailboxID, uids,
                           "INSERT OR IGNORE INTO rules_pending (mailbox_id, uid) VALUES (?, ?)");
}

Status RuleStore::ClearRulesPending(int64_t mailboxID, std::span<const uint32_t> uids) {
  return WriteRulesPending(*conn_, mailboxID, uids, "DELETE FROM rules_pending WHERE mailbox_id = ? AND uid = ?");
}

Result<std::vector<uint32_t>> RuleStore::RulesPendingUIDs(int64_t mailboxID) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT uid FROM rules_pending WHERE mailbox_id = ? ORDER BY uid"));
  st.Args(mailboxID);
  std::vector<uint32_t> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(static_cast<uint32_t>(st.Int(0)));
  }
  return out;
}

Result<std::vector<RuleRecord>> RuleStore::ListRules() {
  auto lk = conn_->Lock();
  // The id settles equal priorities: rules 8 and 5 with priority 1 and rule 3 with priority 2 come
  // out as 5, 8, 3.
  LP_ASSIGN(auto st, conn_->Prepare("SELECT id, account_id, priority, enabled, name, json, created_at FROM rules "
                                    "ORDER BY priority, id"));
  std::vector<RuleRecord> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    RuleRecord r;
    r.ID = st.Int(0);
    r.AccountID = st.Int(1);
    r.Priority = st.Int(2);
    r.Enabled = st.Bool(3);
    r.Name = st.Text(4);
    r.JSON = st.Text(5);
    r.CreatedAt = Time{std::chrono::seconds(st.Int(6))};
    out.push_back(std::move(r));
  }
  return out;
}

Result<int64_t> RuleStore::UpsertRule(const RuleRecord& r) {
  // Held over the update, the insert and the reading of the new row id.
  auto lk = conn_->Lock();
  if (r.ID != 0) {
    LP_ASSIGN(int64_t changed,
              internal::Run(*conn_, "UPDATE rules SET account_id = ?, priority = ?, enabled = ?, name = ?, json = ? "
                              "WHERE id = ?",
                      r.AccountID, r.Priority, r.Enabled, r.Name, r.JSON, r.ID));
    // SQLite counts matched rows even when their values stay the same, so 0 means the rule is
    // gone, not that the edit changed nothing.
    if (changed > 0) return r.ID;
    // The rule was deleted meanwhile: keep the user's edit as a new rule.
  }
  return InsertRule(*conn_, r);
}

// A missing rule is no error here or in the two setters below, since the changed-row count is not
// looked at.
Status RuleStore::DeleteRule(int64_t id) {
  auto lk = conn_->Lock();
  LP_TRY(internal::Run(*conn_, "DELETE FROM rules WHERE id = ?", id));
  return {};
}

Status RuleStore::SetRuleEnabled(int64_t id, bool enabled) {
  auto lk = conn_->Lock();
  LP_TRY(internal::Run(*conn_, "UPDATE rules SET enabled = ? WHERE id = ?", enabled, id));
  return {};
}

Status RuleStore::SetRulePriority(int64_t id, int64_t priority) {
  auto lk = conn_->Lock();
  LP_TRY(internal::Run(*conn_, "UPDATE rules SET priority = ? WHERE id = ?", priority, id));
  return {};
}

// The caller passes the new priorities, already exchanged: for rule 4 at priority 1 and rule 9 at
// 2, the arguments are 4, 2, 9, 1.
Status RuleStore::SwapRulePriorities(int64_t idA, int64_t priorityA, int64_t idB, int64_t priorityB) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  for (auto [id, priority] : {std::pair{idA, priorityA}, std::pair{idB, priorityB}}) {
    LP_ASSIGN(int64_t changed, internal::Run(*conn_, "UPDATE rules SET priority = ? WHERE id = ?", priority, id));
    // Half a swap would leave the order broken: change both or neither.
    if (changed == 0) return Fail(Error(kNotFound, fmt::format("rule {} not found", id)));
  }
  return tx.Commit();
}

// With ids 7, 3, rule 7 gets 0 and rule 3 gets 1. Rules left out of ids keep their old priority
// and may then tie with a new one, so pass them all for a full order.
Status RuleStore::RenumberRules(const std::vector<int64_t>& ids) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  for (size_t i = 0; i < ids.size(); ++i) {
    LP_ASSIGN(int64_t changed, internal::Run(*conn_, "UPDATE rules SET priority = ? WHERE id = ?",
                                             static_cast<int64_t>(i), ids[i]));
    if (changed == 0) return Fail(Error(kNotFound, fmt::format("rule {} not found", ids[i])));
  }
  return tx.Commit();
}

Result<std::vector<std::string>> RuleStore::ListSpellWords() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT word FROM spell_words ORDER BY word"));
  std::vector<std::string> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(st.Text(0));
  }
  return out;
}

Status RuleStore::AddSpellWord(std::string_view word) {
  std::string w = SpellKey(word);
  // A word of white space alone is dropped without an error.
  if (w.empty()) return {};
  auto lk = conn_->Lock();
  LP_TRY(internal::Run(*conn_, "INSERT OR IGNORE INTO spell_words (word) VALUES (?)", w));
  return {};
}

Status RuleStore::RemoveSpellWord(std::string_view word) {
  auto lk = conn_->Lock();
  // The same key as in AddSpellWord, so removing "Foo " deletes the stored "foo".
  LP_TRY(internal::Run(*conn_, "DELETE FROM spell_words WHERE word = ?", SpellKey(word)));
  return {};
}

}  // namespace lp::db
