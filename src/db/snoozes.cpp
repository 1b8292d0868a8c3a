// Local snoozes with absolute wake times, keyed by message key.
#include "db/snoozes.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "base/gotext.h"
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

Status validSnoozeTarget(std::string_view type, std::string_view key) {
  if (type != kSnoozeMessage && type != kSnoozeThread)
    return Fail(fmt::format("snooze: unknown target type {}", Quote(type)));
  if (TrimSpace(key).empty()) return Fail("snooze: target key is required");
  return {};
}

}  // namespace

Status SnoozeStore::SetSnooze(std::string_view type, std::string_view key, Time until) {
  LP_TRY(validSnoozeTarget(type, key));
  if (UnixSeconds(until) <= 0) return Fail("snooze: a wake time is required");
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      "INSERT INTO snoozes (target_type, target_key, snooze_until, created_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(target_type, target_key) DO UPDATE SET snooze_until = excluded.snooze_until"));
  LP_TRY(st.Args(type, key, UnixSeconds(until), UnixSeconds(NowSeconds())).Exec());
  return {};
}

Status SnoozeStore::DeleteSnooze(std::string_view type, std::string_view key) {
  LP_TRY(validSnoozeTarget(type, key));
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM snoozes WHERE target_type = ? AND target_key = ?"));
  LP_TRY(st.Args(type, key).Exec());
  return {};
}

Status SnoozeStore::DeleteSnoozeKeys(std::string_view type, std::span<const std::string> keys) {
  for (const auto& k : keys) LP_TRY(DeleteSnooze(type, k));
  return {};
}

Result<std::vector<Snooze>> SnoozeStore::ListSnoozes() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT target_type, target_key, snooze_until, created_at FROM snoozes "
                                    "ORDER BY snooze_until, target_type, target_key"));
  std::vector<Snooze> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back({st.Text(0), st.Text(1), TimeFromUnix(st.Int(2)), TimeFromUnix(st.Int(3))});
  }
  return out;
}

Result<std::optional<Time>> SnoozeStore::NextSnoozeDeadline(Time now) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT MIN(snooze_until) FROM snoozes WHERE snooze_until > ?"));
  st.Args(UnixSeconds(now));
  LP_ASSIGN(bool row, st.Step());
  if (!row || st.IsNull(0)) return std::optional<Time>();
  return std::optional<Time>(TimeFromUnix(st.Int(0)));
}

Result<int64_t> SnoozeStore::DeleteDueSnoozes(Time now) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM snoozes WHERE snooze_until <= ?"));
  return st.Args(UnixSeconds(now)).Exec();
}

Result<std::vector<SnoozedMessage>> SnoozeStore::ListSnoozedMessages() {
  LP_ASSIGN(auto snoozes, ListSnoozes());
  std::vector<SnoozedMessage> out;
  if (snoozes.empty()) return out;
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const auto& s : snoozes)
    if (seen.insert(s.TargetKey).second) keys.push_back(s.TargetKey);
  // The lowest row id per key; keys are matched 500 to a statement.
  std::unordered_map<std::string, int64_t> idOf;
  {
    auto lk = conn_->Lock();
    const std::string expr = internal::MessageKeySQL();
    LP_TRY(internal::ForEachChunk<std::string>(keys, [&](std::span<const std::string> chunk) -> Status {
      LP_ASSIGN(auto st, conn_->PrepareChunk(fmt::format("SELECT messages.id, {} FROM messages WHERE {} IN ({}) "
                                                         "ORDER BY messages.id",
                                                         expr, expr, internal::Placeholders(chunk.size())),
                                             chunk.size()));
      for (size_t i = 0; i < chunk.size(); ++i) st.Bind(int(i + 1), chunk[i]);
      for (;;) {
        LP_ASSIGN(bool row, st.Step());
        if (!row) break;
        int64_t id = st.Int(0);
        auto [it, added] = idOf.try_emplace(st.Text(1), id);
        if (!added && id < it->second) it->second = id;
      }
      return {};
    }));
  }
  std::vector<int64_t> ids;
  for (const auto& k : keys)
    if (auto it = idOf.find(k); it != idOf.end()) ids.push_back(it->second);
  LP_ASSIGN(auto messages, internal::Whole(*this).ListMessagesByIDs(ids));
  std::unordered_map<int64_t, const Message*> byID;
  for (const auto& m : messages) byID[m.ID] = &m;
  for (const auto& s : snoozes) {
    auto it = idOf.find(s.TargetKey);
    if (it == idOf.end()) continue;
    auto m = byID.find(it->second);
    if (m == byID.end()) continue;
    SnoozedMessage sm;
    static_cast<Snooze&>(sm) = s;
    sm.Message = *m->second;
    out.push_back(std::move(sm));
  }
  return out;
}

Status SnoozeStore::PruneStaleSnoozes() {
  // A snooze whose message is not cached right now may belong to a message
  // that is only absent for a while (a folder being re-read after a
  // UIDVALIDITY change, a move in flight). Such a snooze is dropped only when
  // its message is known to be gone: a "row:" key names one row, and row ids
  // never come back; a Message-ID key whose message the user deleted here
  // (a tombstone); or a snooze whose wake time has passed, which expiry
  // would remove anyway.
  auto lk = conn_->Lock();
  const std::string expr = internal::MessageKeySQL();
  const std::string tomb = internal::MessageKeySQL("deleted_messages");
  // Each key set is built once (a scan of messages and of the tombstones),
  // not once per snooze.
  LP_ASSIGN(auto st, conn_->Prepare(fmt::format(
      "DELETE FROM snoozes WHERE target_key NOT IN (SELECT {} FROM messages) "
      "AND (target_key LIKE 'row:%' OR snooze_until <= ? "
      "OR target_key IN (SELECT {} FROM deleted_messages WHERE deleted_messages.message_id != ''))",
      expr, tomb)));
  LP_TRY(st.Args(UnixSeconds(NowSeconds())).Exec());
  return {};
}

}  // namespace lp::db
