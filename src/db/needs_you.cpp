// Needs You: the SQL conditions that decide it, its three queries, the
// per-message dismissal, and the user's classification overrides.
#include "db/needs_you.h"
#include "db/internal/needs_you_sql.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <unordered_set>

#include "base/gotext.h"
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// Decides which inbox messages want attention and keeps the user's corrections to that decision.
// Three signals, each a key with the plugin values and user values that switch it on, are turned
// into SQL conditions by buildNeedsYouParts. needsYouFilter and PrepareNeedsYou join these into
// statements, and the listing, the count and the id set all run on them, so they agree on what
// belongs. Conditions use positional placeholders, so their arguments have to be bound in the
// order in which the SQL text names them. Overrides are normalised before they are stored, which
// lets the conditions compare them exactly.
struct Signal {
  const char* Key;
  // Matched after lower() and trim(), so these must be written in lower case without spaces at the
  // ends.
  std::vector<std::string> PluginValues;
  // Matched exactly against the stored override, so these must be values that
  // ValidateClassificationOverride returns: importance lists "high" because "true" is stored as
  // "high".
  std::vector<std::string> UserValues;
};

// Urgent, needs reply, important: the order of the weights 4, 3, 2.
const Signal kSignals[] = {
    {"urgency", {"high", "urgent", "critical"}, {"high"}},
    {"needs_reply", {"true", "yes", "1"}, {"true"}},
    {"importance", {"high"}, {"high"}},
};

// Needs mailboxes joined in the query. The display name counts only where the mailbox has a
// hierarchy delimiter; the flag test is a substring search in the lowered flags, so the flag is
// found among others and in any letter case.
constexpr const char* kInboxCondition =
    "(lower(mailboxes.name) = 'inbox' OR (mailboxes.delimiter != '' AND lower(mailboxes.display_name) = 'inbox') "
    "OR instr(lower(mailboxes.flags), '\\inbox') > 0)";

void Append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

Status RequireMessageID(int64_t id) {
  if (id <= 0) return Fail("classification override: message id is required");
  return {};
}

// Accepts 1 to 12 characters: lower-case letters, digits, and '_' or '-' after the first one.
// "a-b" passes and "-ab" does not. Upper case is refused, so the caller lowers the value first.
bool ValidCategory(std::string_view v) {
  if (v.empty() || v.size() > 12) return false;
  auto ok = [](char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return !first && (c == '_' || c == '-');
  };
  for (size_t i = 0; i < v.size(); ++i)
    if (!ok(v[i], i == 0)) return false;
  return true;
}

}  // namespace

// The condition refers to messages.id, so the outer query must have messages under that name. Its
// arguments are the key and then the values: needs_reply with three plugin values takes four.
SqlCondition signalExists(std::string_view key, const std::vector<std::string>& pluginValues) {
  SqlCondition c;
  c.SQL = fmt::format(
      "EXISTS (SELECT 1 FROM plugin_annotations pa WHERE pa.message_id = messages.id AND pa.key = ? "
      "AND lower(trim(pa.value)) IN ({}))",
      internal::Placeholders(pluginValues.size()));
  c.Args.emplace_back(key);
  Append(c.Args, pluginValues);
  return c;
}

// True when the user's override has one of the user values, or when no override stands in the way
// and a plugin annotation matches. An urgency override of "normal" therefore turns off an "urgent"
// annotation. With pluginOverrideSilences false, an override of "plugin" does not stand in the way
// and the annotation decides; with true, an override row of any value blocks the annotation.
SqlCondition overrideAwareSignal(std::string_view key, const std::vector<std::string>& pluginValues,
                                 const std::vector<std::string>& userValues, bool pluginOverrideSilences) {
  SqlCondition plugin = signalExists(key, pluginValues);
  SqlCondition c;
  c.SQL = fmt::format(
      "(EXISTS (SELECT 1 FROM classification_overrides co WHERE co.message_id = messages.id AND co.key = ? "
      "AND co.value IN ({})) OR (NOT EXISTS (SELECT 1 FROM classification_overrides co WHERE "
      "co.message_id = messages.id AND co.key = ?{}) AND {}))",
      internal::Placeholders(userValues.size()), pluginOverrideSilences ? "" : " AND co.value != 'plugin'",
      plugin.SQL);
  // Same order as the placeholders: key, user values, key again, then the plugin part's own
  // arguments. Urgency gives 1 + 1 + 1 + 4 = 7. A change to the SQL above must be made here too.
  c.Args.emplace_back(key);
  Append(c.Args, userValues);
  c.Args.emplace_back(key);
  Append(c.Args, plugin.Args);
  return c;
}

// The form Needs You uses: once an override row exists for the key, only its value counts, and the
// annotation is not consulted even when that value is "plugin".
SqlCondition effectiveSignalExists(std::string_view key, const std::vector<std::string>& pluginValues,
                                   const std::vector<std::string>& userValues) {
  return overrideAwareSignal(key, pluginValues, userValues, true);
}

namespace {

// The parts of the Needs You decision: the row filter without the signals
// (candidates, inbox, not dismissed, not snoozed) and the three signals.
struct NeedsYouParts {
  std::string Filter;  // no arguments
  // In the order of kSignals, because the users of this struct give index 0 the weight 4, index 1
  // the weight 3 and index 2 the weight 2.
  std::vector<SqlCondition> Signals;
};

// Builds the filter and the signals apart, so that one caller can put them in a single WHERE and
// the other can compute the signals as columns.
NeedsYouParts buildNeedsYouParts(bool unreadOnly) {
  NeedsYouParts p;
  for (const auto& s : kSignals) p.Signals.push_back(effectiveSignalExists(s.Key, s.PluginValues, s.UserValues));
  // A message can only have a signal through a plugin annotation with one
  // of the signal values or a user override with one of the user values:
  // that candidate set lets the store start from those (few) rows instead of
  // testing every inbox message. The full conditions still decide.
  std::string annotated, corrected;
  // The keys and values go into the text as literals, which works because they are constants of
  // kSignals without quotes. That keeps the filter free of arguments, so only the signals have
  // anything to bind.
  for (const auto& sg : kSignals) {
    if (!annotated.empty()) annotated += " OR ";
    // The separator closes one literal and opens the next, giving IN ('high', 'urgent',
    // 'critical') for urgency. The lower(trim()) has to match the one in signalExists, or the
    // candidate set would miss rows that the full condition accepts.
    annotated += fmt::format("(key = '{}' AND lower(trim(value)) IN ('{}'))", sg.Key, fmt::join(sg.PluginValues, "', '"));
    if (!corrected.empty()) corrected += " OR ";
    corrected += fmt::format("(key = '{}' AND value IN ('{}'))", sg.Key, fmt::join(sg.UserValues, "', '"));
  }
  p.Filter = fmt::format(
      "messages.id IN (SELECT message_id FROM plugin_annotations WHERE {} UNION SELECT message_id FROM "
      "classification_overrides WHERE {}) AND {} AND NOT EXISTS (SELECT 1 FROM message_attention_overrides mao "
      "WHERE mao.message_id = messages.id AND mao.dismissed = 1) AND NOT EXISTS (SELECT 1 FROM snoozes s WHERE "
      "s.target_type = 'message' AND s.target_key = {})",
      annotated, corrected, kInboxCondition, internal::MessageKeySQL());
  if (unreadOnly) p.Filter += " AND messages.read = 0";
  return p;
}

}  // namespace

// Returns the condition and the ordering separately, each with its own arguments. The signals
// appear in both texts, so a statement that uses both binds the arguments of Where first and then
// those of Order.
NeedsYouQuery needsYouFilter(bool unreadOnly) {
  NeedsYouParts p = buildNeedsYouParts(unreadOnly);
  NeedsYouQuery f;
  const auto& sg = p.Signals;
  f.Where.SQL = fmt::format("{} AND ({} OR {} OR {})", p.Filter, sg[0].SQL, sg[1].SQL, sg[2].SQL);
  for (const auto& s : sg) Append(f.Where.Args, s.Args);
  // Each signal counts as 0 or 1, so the score runs from 0 to 9. Urgent alone scores 4 and comes
  // after needs reply with important, 3 + 2 = 5. Equal scores are ordered by date and then by id,
  // which keeps the order stable.
  f.Order.SQL = fmt::format("({}) * 4 + ({}) * 3 + ({}) * 2 DESC, messages.date DESC, messages.id DESC", sg[0].SQL,
                            sg[1].SQL, sg[2].SQL);
  for (const auto& s : sg) Append(f.Order.Args, s.Args);
  return f;
}

// Trims and lowers both inputs but returns only the value, so a caller that stores the key must
// normalise it in the same way itself. "plugin" is accepted for each supported key.
Result<std::string> ValidateClassificationOverride(std::string_view keyIn, std::string_view valueIn) {
  std::string key = ToLowerASCII(TrimSpace(keyIn));
  std::string value = ToLowerASCII(TrimSpace(valueIn));
  if (key == "urgency") {
    if (value == "high" || value == "normal" || value == "plugin") return value;
    return Fail(fmt::format("invalid urgency override {}", Quote(value)));
  }
  if (key == "category") {
    if (value == "plugin" || value == "none" || ValidCategory(value)) return value;
    return Fail(fmt::format("invalid category override {}", Quote(value)));
  }
  if (key == "importance") {
    // Importance also takes true and false, and both are rewritten so that the table holds one
    // spelling, the one kSignals compares with.
    if (value == "true") value = "high";
    if (value == "false") value = "normal";
    if (value == "high" || value == "normal" || value == "plugin") return value;
    return Fail(fmt::format("invalid importance override {}", Quote(value)));
  }
  if (key == "needs_reply") {
    if (value == "true" || value == "false" || value == "plugin") return value;
    return Fail(fmt::format("invalid {} override {}", key, Quote(value)));
  }
  return Fail(fmt::format("unsupported classification override key {}", Quote(key)));
}

namespace {

// The caller must hold the connection lock, since the statement is handed back to be stepped.
// Without ordering, the signals go straight into the WHERE clause, which is enough for a count or
// a set of ids.
Result<internal::Stmt> PrepareNeedsYou(internal::Conn& c, const std::string& select, bool unreadOnly,
                                       bool ordered) {
  if (!ordered) {
    NeedsYouQuery f = needsYouFilter(unreadOnly);
    LP_ASSIGN(auto st, c.Prepare(fmt::format(
                           "SELECT {} FROM messages JOIN mailboxes ON mailboxes.id = messages.mailbox_id WHERE {}",
                           select, f.Where.SQL)));
    // Parameters are numbered from 1 while the vector starts at 0. The Order part is not in this
    // statement, so its arguments must not be bound.
    for (size_t i = 0; i < f.Where.Args.size(); ++i) st.Bind(int(i + 1), f.Where.Args[i]);
    return st;
  }
  // The listing computes each signal once per candidate row (for the test
  // and the score alike) and reads the full rows of the matches only.
  NeedsYouParts p = buildNeedsYouParts(unreadOnly);
  const auto& sg = p.Signals;
  // MATERIALIZED keeps SQLite from folding the inner query into the outer one, where each signal
  // could be evaluated again for the test and for the score. The outer WHERE drops candidates
  // whose signals are all 0, for example when an override blocks the annotation that made them
  // candidates.
  std::string sql = fmt::format(
      "WITH ny AS MATERIALIZED (SELECT messages.id AS id, messages.date AS date, {} AS su, {} AS sr, {} AS si "
      "FROM messages JOIN mailboxes ON mailboxes.id = messages.mailbox_id WHERE {}) "
      "SELECT {} FROM ny JOIN messages ON messages.id = ny.id WHERE ny.su OR ny.sr OR ny.si "
      "ORDER BY ny.su * 4 + ny.sr * 3 + ny.si * 2 DESC, ny.date DESC, ny.id DESC",
      sg[0].SQL, sg[1].SQL, sg[2].SQL, p.Filter, select);
  LP_ASSIGN(auto st, c.Prepare(sql));
  // Each signal stands once in this text, in the select list and ahead of the filter, so one pass
  // over the signals binds every placeholder.
  int i = 1;
  for (const auto& s : sg)
    for (const auto& a : s.Args) st.Bind(i++, a);
  return st;
}

}  // namespace

Result<std::vector<Message>> NeedsYouStore::ListNeedsYou(bool unreadOnly) {
  auto lk = conn_->Lock();
  // The columns have to be qualified: ny has an id and a date as well, and bare names would be
  // ambiguous.
  LP_ASSIGN(auto st, PrepareNeedsYou(*conn_, internal::kMessageColumnsQualified, unreadOnly, true));
  return internal::ScanMessages(st);
}

// Counts read and unread messages alike, so the number can be higher than the length of
// ListNeedsYou(true).
Result<int64_t> NeedsYouStore::CountNeedsYou() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, PrepareNeedsYou(*conn_, "COUNT(*)", false, false));
  LP_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : 0;
}

Result<std::unordered_set<int64_t>> NeedsYouStore::NeedsYouMessageIDs() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, PrepareNeedsYou(*conn_, "messages.id", false, false));
  std::unordered_set<int64_t> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.insert(st.Int(0));
  }
  return out;
}

// Every id is checked before the transaction opens, so one bad id leaves all the others untouched.
// An empty list succeeds without a transaction. The commit comes only after the last row is
// written.
Status NeedsYouStore::SetNeedsYouDismissedBatch(std::span<const int64_t> ids, bool dismissed) {
  for (int64_t id : ids)
    if (id < 1) return Fail("needs you: message id is required");
  if (ids.empty()) return {};
  LP_ASSIGN(Tx tx, conn_->Begin());
  const int64_t now = UnixSeconds(NowSeconds());
  for (int64_t id : ids) {
    // Dismissing writes or refreshes the message's row, and undoing it deletes the row. Both can
    // be repeated without an error.
    if (dismissed) {
      LP_ASSIGN(auto st, conn_->Prepare(
          "INSERT INTO message_attention_overrides (message_id, dismissed, updated_at) VALUES (?, 1, ?) "
          "ON CONFLICT(message_id) DO UPDATE SET dismissed = 1, updated_at = excluded.updated_at"));
      LP_TRY(st.Args(id, now).Exec());
    } else {
      LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM message_attention_overrides WHERE message_id = ?"));
      LP_TRY(st.Args(id).Exec());
    }
  }
  return tx.Commit();
}

Status NeedsYouStore::SetNeedsYouDismissed(int64_t id, bool dismissed) {
  const int64_t ids[] = {id};
  return SetNeedsYouDismissedBatch(ids, dismissed);
}

// Lists every dismissal on record, whether or not the message is in the inbox or has a signal.
Result<std::unordered_set<int64_t>> NeedsYouStore::DismissedFromNeedsYou() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT message_id FROM message_attention_overrides WHERE dismissed = 1"));
  std::unordered_set<int64_t> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.insert(st.Int(0));
  }
  return out;
}

// Normalises the key here because the validator returns only the value. " Importance " with "TRUE"
// is stored as importance and high. The upsert keeps one row per message and key, so a later call
// replaces the earlier value.
Status NeedsYouStore::SetClassificationOverride(int64_t messageID, std::string_view keyIn, std::string_view value) {
  LP_TRY(RequireMessageID(messageID));
  std::string key = ToLowerASCII(TrimSpace(keyIn));
  LP_ASSIGN(std::string normalized, ValidateClassificationOverride(key, value));
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      "INSERT INTO classification_overrides (message_id, key, value, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(message_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"));
  LP_TRY(st.Args(messageID, key, normalized, UnixSeconds(NowSeconds())).Exec());
  return {};
}

Status NeedsYouStore::DeleteClassificationOverride(int64_t messageID, std::string_view keyIn) {
  LP_TRY(RequireMessageID(messageID));
  std::string key = ToLowerASCII(TrimSpace(keyIn));
  // "plugin" passes for every supported key, so this call tests the key alone.
  LP_TRY(ValidateClassificationOverride(key, "plugin"));
  auto lk = conn_->Lock();
  // Removing the row lets the plugin annotation count again in Needs You, which storing "plugin"
  // does not. Deleting an override that does not exist succeeds.
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM classification_overrides WHERE message_id = ? AND key = ?"));
  LP_TRY(st.Args(messageID, key).Exec());
  return {};
}

Status NeedsYouStore::DeleteClassificationOverrides(int64_t messageID) {
  LP_TRY(RequireMessageID(messageID));
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM classification_overrides WHERE message_id = ?"));
  LP_TRY(st.Args(messageID).Exec());
  return {};
}

Result<std::map<std::string, ClassificationOverride>> NeedsYouStore::GetClassificationOverrides(int64_t messageID) {
  const int64_t ids[] = {messageID};
  LP_ASSIGN(auto all, GetClassificationOverridesForMessages(ids));
  // A message without overrides is not in the map; operator[] then adds an empty entry, so the
  // caller gets an empty map and no error.
  return std::move(all[messageID]);
}

// Only messages that have overrides appear in the result, so a caller must expect ids to be
// absent. Both paths below give the same result, and an id listed twice does no harm.
Result<std::map<int64_t, std::map<std::string, ClassificationOverride>>> NeedsYouStore::GetClassificationOverridesForMessages(
    std::span<const int64_t> ids) {
  std::map<int64_t, std::map<std::string, ClassificationOverride>> out;
  if (ids.empty()) return out;
  auto lk = conn_->Lock();
  // A list longer than the table: the table is read once and kept for the
  // listed ids, instead of one statement for every slice of the list.
  LP_ASSIGN(bool whole, internal::FewerRowsThan(*conn_, "classification_overrides", ids.size()));
  if (whole) {
    // The ids sorted, so that a row's id is looked up without a table of
    // its own; at the first row, as the table is mostly empty.
    std::vector<int64_t> listed;
    LP_ASSIGN(auto st, conn_->PrepareUncached("SELECT message_id, key, value, updated_at FROM classification_overrides "
                                              "ORDER BY message_id, key"));
    for (bool first = true;; first = false) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      if (first) {
        listed.assign(ids.begin(), ids.end());
        std::sort(listed.begin(), listed.end());
      }
      // Binary search relies on the sort done at the first row. Rows of messages that were not
      // asked for are skipped here, as this statement has no WHERE.
      if (!std::binary_search(listed.begin(), listed.end(), st.Int(0))) continue;
      ClassificationOverride o{st.Int(0), st.Text(1), st.Text(2), TimeFromUnix(st.Int(3))};
      out[o.MessageID][o.Key] = o;
    }
    return out;
  }
  // The ids are bound slice by slice, and each slice adds its rows to the same map, so the result
  // does not depend on where the list was cut.
  LP_TRY(internal::ForEachChunk<int64_t>(ids, [&](std::span<const int64_t> chunk) -> Status {
    LP_ASSIGN(auto st, conn_->PrepareChunk(fmt::format(
        "SELECT message_id, key, value, updated_at FROM classification_overrides WHERE message_id IN ({}) "
        "ORDER BY message_id, key",
        internal::Placeholders(chunk.size())), chunk.size()));
    for (size_t i = 0; i < chunk.size(); ++i) st.Bind(int(i + 1), chunk[i]);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      ClassificationOverride o{st.Int(0), st.Text(1), st.Text(2), TimeFromUnix(st.Int(3))};
      out[o.MessageID][o.Key] = o;
    }
    return {};
  }));
  return out;
}

}  // namespace lp::db
