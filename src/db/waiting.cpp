// Waiting on Them: the candidate messages, the waiting start, the user's
// "stop waiting" choices, and full messages by row id.
#include <fmt/format.h>

#include <charconv>
#include <unordered_map>

#include "base/utf8.h"
#include "db/internal/header_rows.h"
#include "db/snoozes.h"

namespace lp::db {

namespace {

// Last segments of folder names whose mail never waits: trash, junk, drafts.
const std::unordered_set<std::string> kExcludedFolderNames = {
    "trash", "deleted items", "deleted messages", "bin", "junk", "spam", "junk email", "junk e-mail", "drafts",
};

// A "stop waiting" choice whose message is not cached is kept this long
// before it counts as gone for good.
constexpr int64_t kDismissalKeepSeconds = 365LL * 24 * 3600;

}  // namespace

std::string lastSegment(std::string_view name) {
  std::string t = ToLowerASCII(TrimSpace(name));
  size_t cut = t.find_last_of("/.");
  if (cut != std::string::npos) t = t.substr(cut + 1);
  return TrimSpace(t);
}

bool ExcludedFromWaiting(const Mailbox& mb) {
  for (const auto& f : mb.Flags) {
    std::string l = ToLowerASCII(f);
    if (l == "\\junk" || l == "\\drafts" || l == "\\trash") return true;
  }
  for (const std::string* name : {&mb.Name, &mb.DisplayName}) {
    if (isCommonTrashMailboxName(*name) || isCommonJunkMailboxName(*name) || isCommonDraftsMailboxName(*name))
      return true;
    if (kExcludedFolderNames.contains(lastSegment(*name))) return true;
  }
  return false;
}

bool IsSentMailbox(const Mailbox& mb) {
  for (const auto& f : mb.Flags)
    if (EqualFoldASCII(f, "\\Sent")) return true;
  return isCommonSentMailboxName(mb.Name) || isCommonSentMailboxName(mb.DisplayName);
}

namespace {

// The WHERE clause that leaves out the folders whose mail never waits ("" when
// none is left out); the connection is locked by the caller.
Result<std::string> candidateFilter(internal::Conn& c) {
  std::vector<int64_t> excluded;
  LP_ASSIGN(auto st, c.Prepare(internal::kMailboxColumns));
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    const Mailbox mb = internal::ReadMailbox(st);
    if (ExcludedFromWaiting(mb)) excluded.push_back(mb.ID);
  }
  std::string where;
  if (!excluded.empty()) {
    where = " WHERE messages.mailbox_id NOT IN (";
    for (size_t i = 0; i < excluded.size(); ++i) where += (i ? "," : "") + std::to_string(excluded[i]);
    where += ")";
  }
  return where;
}

// The number of candidates, so that a list of them is reserved once.
Result<size_t> candidateCount(internal::Conn& c, const std::string& where) {
  LP_ASSIGN(auto count, c.PrepareUncached("SELECT COUNT(*) FROM messages" + where));
  LP_ASSIGN(bool row, count.Step());
  return row ? static_cast<size_t>(count.Int(0)) : 0;
}

}  // namespace

Result<ListRows> WaitingStore::ListWaitingCandidateRows() {
  // A scan of the whole store (at every start and after syncs): through the
  // reader, so the list and the message under the cursor never wait for it.
  auto read = conn_->LockForScan();
  internal::Conn& c = *read.C;
  LP_ASSIGN(std::string where, candidateFilter(c));
  LP_ASSIGN(size_t count, candidateCount(c, where));
  LP_ASSIGN(auto st, c.PrepareUncached(fmt::format("SELECT {} FROM messages", internal::kSlimListColumns) + where));
  LP_ASSIGN(ListRows out, internal::ScanSlimListRows(st, count));
  LP_TRY(internal::FillConversationMembers(c, out.Rows));
  return out;
}

Result<std::vector<Message>> WaitingStore::ListWaitingCandidates() {
  auto lk = conn_->Lock();
  LP_ASSIGN(std::string where, candidateFilter(*conn_));
  std::vector<Message> out;
  {
    // Counted first, so that the records are never moved as the list grows;
    // the block in huge pages where the system has them.
    LP_ASSIGN(size_t count, candidateCount(*conn_, where));
    out.reserve(count);
    internal::AdviseHugePages(out.data(), out.capacity() * sizeof(Message));
  }
  LP_ASSIGN(auto st, conn_->PrepareUncached(fmt::format("SELECT {} FROM messages", internal::kHeaderColumnsQualified) + where));
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    internal::ReadHeaderRowInto(st, out.emplace_back());  // in place: no record moved per row
  }
  return out;
}

Result<std::vector<Message>> WaitingStore::ListMessagesByIDs(std::span<const int64_t> ids) {
  std::vector<Message> out;
  if (ids.empty()) return out;
  std::unordered_map<int64_t, Message> byID;
  {
    auto lk = conn_->Lock();
    LP_TRY(internal::ForEachChunk<int64_t>(ids, [&](std::span<const int64_t> chunk) -> Status {
      LP_ASSIGN(auto st, conn_->PrepareChunk(fmt::format("SELECT {} FROM messages WHERE messages.id IN ({})",
                                                         internal::kMessageColumnsQualified,
                                                         internal::Placeholders(chunk.size())),
                                             chunk.size()));
      for (size_t i = 0; i < chunk.size(); ++i) st.Bind(int(i + 1), chunk[i]);
      LP_ASSIGN(auto rows, internal::ScanMessages(st));
      for (auto& m : rows) byID[m.ID] = std::move(m);
      return {};
    }));
  }
  out.reserve(ids.size());
  for (int64_t id : ids)
    if (auto it = byID.find(id); it != byID.end()) out.push_back(it->second);
  return out;
}

Result<Time> WaitingStore::WaitingSince() {
  LP_ASSIGN(std::string v, internal::Whole(*this).GetSetting("waiting_since"));
  int64_t secs = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) return Time{};
  return TimeFromUnix(secs);
}

Result<std::unordered_set<std::string>> WaitingStore::WaitingStopped() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT message_key FROM waiting_dismissals"));
  std::unordered_set<std::string> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.insert(st.Text(0));
  }
  return out;
}

Status WaitingStore::SetWaitingStopped(std::span<const std::string> keys, bool stopped) {
  for (const auto& k : keys)
    if (TrimSpace(k).empty()) return Fail("waiting: empty key");
  LP_ASSIGN(Tx tx, conn_->Begin());
  const int64_t now = UnixSeconds(NowSeconds());
  for (const auto& k : keys) {
    if (stopped) {
      LP_ASSIGN(auto st, conn_->Prepare("INSERT INTO waiting_dismissals (message_key, dismissed_at) VALUES (?, ?) "
                                        "ON CONFLICT(message_key) DO UPDATE SET dismissed_at = excluded.dismissed_at"));
      LP_TRY(st.Args(k, now).Exec());
    } else {
      LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM waiting_dismissals WHERE message_key = ?"));
      LP_TRY(st.Args(k).Exec());
    }
  }
  return tx.Commit();
}

Status WaitingStore::PruneWaitingDismissals() {
  // A choice whose message is not cached right now is kept while the
  // message may come back (a folder re-read, a move in flight). It goes when
  // the message is known to be gone: a "row:" key (row ids never come back),
  // a Message-ID the user deleted here (a tombstone), or a choice older than
  // a year whose message is still absent.
  auto lk = conn_->Lock();
  const std::string expr = internal::MessageKeySQL();
  const std::string tomb = internal::MessageKeySQL("deleted_messages");
  LP_ASSIGN(auto st, conn_->Prepare(fmt::format(
      "DELETE FROM waiting_dismissals WHERE message_key NOT IN (SELECT {} FROM messages) "
      "AND (message_key LIKE 'row:%' OR dismissed_at < ? "
      "OR message_key IN (SELECT {} FROM deleted_messages WHERE deleted_messages.message_id != ''))",
      expr, tomb)));
  LP_TRY(st.Args(UnixSeconds(NowSeconds()) - kDismissalKeepSeconds).Exec());
  return {};
}

Status WaitingStore::initWaitingSince() {
  LP_ASSIGN(std::string v, internal::Whole(*this).GetSetting("waiting_since"));
  if (!v.empty()) return {};
  auto lk = conn_->Lock();
  {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT EXISTS (SELECT 1 FROM messages)"));
    LP_ASSIGN(bool row, st.Step());
    if (row && st.Int(0) != 0) return {};
  }
  return internal::Whole(*this).SetSetting("waiting_since", std::to_string(UnixSeconds(NowSeconds())));
}

}  // namespace lp::db
