// The conversations kept in the store: every message's conversation_id, the
// conversations' member counts and the key -> conversation table, kept by
// the writes of the message cache.
//
// A conversation is a connected part of the whole store (every account and
// folder) under the joins of the list's grouping: a message's own
// Message-ID, and every id of its In-Reply-To and References. The grouping of
// any set of messages therefore never joins two conversations; it can only
// split one whose joining members lie outside the set.

#include <algorithm>
#include <memory>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

#include "db/internal/conn.h"
#include "db/thread_keys.h"

namespace lp::db {

namespace internal {

namespace {

// The keys of a message as the store keeps them: its own normalised
// Message-ID (none without one) and its ids.
std::vector<std::string> storedKeys(std::string_view messageID, std::string_view inReplyTo,
                                    std::string_view references) {
  std::vector<std::string> out;
  std::string buf;
  auto add = [&](std::string_view inner) {
    std::string key = threadkeys::KeyOfInner(inner);
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
  };
  if (std::string own = NormalizeMessageID(messageID); !own.empty()) add(threadkeys::InnerOf(own));
  for (std::string_view header : {references, inReplyTo})
    threadkeys::ForEachIDInner(header, buf, [&](std::string_view inner, bool) { add(inner); });
  return out;
}

// Items joined by shared keys: each item's part, parts numbered in order of
// their first items.
std::vector<size_t> partsOf(const std::vector<std::vector<std::string>>& keys, size_t& parts) {
  std::vector<size_t> parent(keys.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto find = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::unordered_map<std::string_view, size_t> holder;
  for (size_t i = 0; i < keys.size(); ++i) {
    for (const auto& k : keys[i]) {
      auto [it, fresh] = holder.emplace(k, i);
      if (!fresh) {
        size_t a = find(it->second), b = find(i);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<size_t> part(keys.size());
  std::unordered_map<size_t, size_t> number;
  for (size_t i = 0; i < keys.size(); ++i) part[i] = number.emplace(find(i), number.size()).first->second;
  parts = number.size();
  return part;
}

Result<int64_t> newConversation(Conn& c) {
  LP_TRY(RunStatus(c, "INSERT INTO conversations (members) VALUES (0)"));
  return static_cast<int64_t>(sqlite3_last_insert_rowid(c.Db));
}

// The conversation for a set of keys that belong together: the lowest of the
// conversations already holding any of them, the others merged into it, or a
// new one. The keys are then held by it. Each merged conversation is written
// into `merged` with the one it went into.
Result<int64_t> conversationFor(Conn& c, const std::set<std::string>& keys, std::map<int64_t, int64_t>& merged) {
  std::set<int64_t> found;
  for (const auto& k : keys) {
    LP_ASSIGN(auto st, c.Prepare("SELECT conversation_id FROM conversation_keys WHERE key = ?"));
    st.Args(k);
    LP_ASSIGN(bool row, st.Step());
    if (row) found.insert(st.Int(0));
  }
  int64_t target = 0;
  if (found.empty()) {
    LP_ASSIGN(target, newConversation(c));
  } else {
    target = *found.begin();
    for (auto it = std::next(found.begin()); it != found.end(); ++it) {
      // A regrouping still owed to the merged one is owed to the whole.
      LP_TRY(RunStatus(c,
                       "UPDATE conversations SET recheck = 1 WHERE id = ? AND EXISTS "
                       "(SELECT 1 FROM conversations WHERE id = ? AND recheck != 0)",
                       target, *it));
      LP_TRY(RunStatus(c, "UPDATE messages SET conversation_id = ? WHERE conversation_id = ?", target, *it));
      LP_TRY(RunStatus(c, "UPDATE conversation_keys SET conversation_id = ? WHERE conversation_id = ?", target, *it));
      LP_TRY(RunStatus(c, "DELETE FROM conversations WHERE id = ?", *it));
      merged[*it] = target;
    }
  }
  for (const auto& k : keys)
    LP_TRY(RunStatus(c, "INSERT OR IGNORE INTO conversation_keys (key, conversation_id) VALUES (?, ?)", k, target));
  return target;
}

// The conversation of each of a set of messages given by their keys: the
// messages joined among themselves, then each part with the conversations
// holding any of its keys.
Result<std::vector<int64_t>> conversationsOf(Conn& c, const std::vector<std::vector<std::string>>& keys) {
  size_t parts = 0;
  auto part = partsOf(keys, parts);
  std::vector<std::set<std::string>> partKeys(parts);
  for (size_t i = 0; i < keys.size(); ++i) partKeys[part[i]].insert(keys[i].begin(), keys[i].end());
  std::vector<int64_t> ids(parts);
  std::map<int64_t, int64_t> merged;
  for (size_t p = 0; p < parts; ++p) {
    LP_ASSIGN(ids[p], conversationFor(c, partKeys[p], merged));
  }
  // A part's conversation may have been merged into another by a later
  // part (both held keys of it): the part goes where it went.
  for (int64_t& id : ids) {
    for (auto it = merged.find(id); it != merged.end(); it = merged.find(id)) id = it->second;
  }
  std::vector<int64_t> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) out[i] = ids[part[i]];
  return out;
}

struct StoredRow {
  int64_t ID = 0;
  std::vector<std::string> Keys;
};

Result<std::vector<StoredRow>> readRows(Conn& c, int64_t conversation) {
  LP_ASSIGN(auto st, c.Prepare("SELECT id, message_id, in_reply_to, references_text FROM messages "
                               "WHERE conversation_id = ? ORDER BY id"));
  st.Args(conversation);
  std::vector<StoredRow> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back({st.Int(0), storedKeys(st.Text(1), st.Text(2), st.Text(3))});
  }
  return out;
}

// Regroups a conversation that lost a member or whose member's ids changed:
// the part holding its lowest row keeps the id, every other part gets a new
// conversation, and the keys are those of the members left.
Status recheck(Conn& c, int64_t conversation) {
  LP_ASSIGN(auto rows, readRows(c, conversation));
  LP_TRY(RunStatus(c, "DELETE FROM conversation_keys WHERE conversation_id = ?", conversation));
  if (rows.empty()) return RunStatus(c, "DELETE FROM conversations WHERE id = ?", conversation);
  std::vector<std::vector<std::string>> keys;
  keys.reserve(rows.size());
  for (auto& r : rows) keys.push_back(std::move(r.Keys));
  size_t parts = 0;
  auto part = partsOf(keys, parts);
  std::vector<int64_t> ids(parts, conversation);
  for (size_t p = 1; p < parts; ++p) {
    LP_ASSIGN(ids[p], newConversation(c));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t id = ids[part[i]];
    if (id != conversation)
      LP_TRY(RunStatus(c, "UPDATE messages SET conversation_id = ? WHERE id = ?", id, rows[i].ID));
    for (const auto& k : keys[i])
      LP_TRY(RunStatus(c, "INSERT OR REPLACE INTO conversation_keys (key, conversation_id) VALUES (?, ?)", k, id));
  }
  // Cleared last: the members moved out above marked it again.
  return RunStatus(c, "UPDATE conversations SET recheck = 0 WHERE id = ?", conversation);
}

}  // namespace

Result<std::vector<int64_t>> ConversationsForPage(Conn& c, std::span<const Message> page) {
  std::vector<std::vector<std::string>> keys;
  keys.reserve(page.size());
  for (const auto& m : page) keys.push_back(storedKeys(m.MessageID, m.InReplyTo, m.References));
  return conversationsOf(c, keys);
}

Status SettleConversations(Conn& c) {
  std::vector<int64_t> marked;
  {
    LP_ASSIGN(auto st, c.Prepare("SELECT id FROM conversations WHERE recheck != 0"));
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      marked.push_back(st.Int(0));
    }
  }
  for (int64_t id : marked) LP_TRY(recheck(c, id));
  // Rows stored without a conversation (an older store's, or written by
  // plain SQL): grouped among themselves and with the conversations kept.
  LP_ASSIGN(auto unassigned, readRows(c, 0));
  if (unassigned.empty()) return {};
  std::vector<std::vector<std::string>> keys;
  keys.reserve(unassigned.size());
  for (auto& r : unassigned) keys.push_back(std::move(r.Keys));
  LP_ASSIGN(auto ids, conversationsOf(c, keys));
  for (size_t i = 0; i < unassigned.size(); ++i)
    LP_TRY(RunStatus(c, "UPDATE messages SET conversation_id = ? WHERE id = ?", ids[i], unassigned[i].ID));
  return {};
}

namespace {

// Conversation ids are handed out in turn, so a list's ids mostly lie close
// together: counted in an array over their range, without sorting them.
constexpr uint32_t kWanted = UINT32_MAX;

Status membersDense(Conn& c, std::span<const int64_t> conversations, int64_t lo, int64_t hi,
                    std::vector<int64_t>& out) {
  std::vector<uint32_t> slot(static_cast<size_t>(hi - lo + 1), 0);
  for (int64_t id : conversations)
    if (id > 0) ++slot[static_cast<size_t>(id - lo)];
  // Only a conversation with more than one row here needs its count.
  bool any = false;
  for (auto& s : slot) {
    s = s > 1 ? kWanted : 0;
    any = any || s != 0;
  }
  if (!any) return {};
  LP_ASSIGN(auto st, c.Prepare("SELECT id, members FROM conversations WHERE id BETWEEN ? AND ? AND members > 1"));
  st.Args(lo, hi);
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    const int64_t id = st.Int(0);
    if (id < lo || id > hi) continue;
    uint32_t& s = slot[static_cast<size_t>(id - lo)];
    if (s == kWanted) s = static_cast<uint32_t>(st.Int(1));
  }
  for (size_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i] <= 0) continue;
    const uint32_t s = slot[static_cast<size_t>(conversations[i] - lo)];
    if (s != kWanted) out[i] = s;
  }
  return {};
}

}  // namespace

Result<std::vector<int64_t>> SharedConversationMembers(Conn& c, std::span<const int64_t> conversations) {
  std::vector<int64_t> out(conversations.size(), 0);
  int64_t lo = INT64_MAX, hi = 0;
  for (int64_t id : conversations) {
    if (id <= 0) continue;
    lo = std::min(lo, id);
    hi = std::max(hi, id);
  }
  if (hi == 0) return out;
  if (static_cast<uint64_t>(hi - lo) < 4 * static_cast<uint64_t>(conversations.size()) + 4096) {
    LP_TRY(membersDense(c, conversations, lo, hi, out));
    return out;
  }
  // Only a conversation with more than one row here needs its count.
  std::vector<int64_t> ids;
  ids.reserve(conversations.size());
  for (int64_t id : conversations)
    if (id != 0) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<int64_t> shared;  // ascending
  for (size_t i = 0; i < ids.size();) {
    size_t j = i + 1;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    if (j - i > 1) shared.push_back(ids[i]);
    i = j;
  }
  if (shared.empty()) return out;
  // One walk over the kept conversations in id order, beside the sorted
  // list (a lookup each would cost a statement step and a search apiece).
  std::vector<int64_t> members(shared.size(), 0);
  LP_ASSIGN(auto st, c.Prepare("SELECT id, members FROM conversations WHERE id BETWEEN ? AND ? AND members > 1"));
  st.Args(shared.front(), shared.back());
  size_t k = 0;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    const int64_t id = st.Int(0);
    while (k < shared.size() && shared[k] < id) ++k;
    if (k == shared.size()) break;
    if (shared[k] == id) members[k] = st.Int(1);
  }
  for (size_t i = 0; i < conversations.size(); ++i) {
    auto it = std::lower_bound(shared.begin(), shared.end(), conversations[i]);
    if (conversations[i] != 0 && it != shared.end() && *it == conversations[i])
      out[i] = members[static_cast<size_t>(it - shared.begin())];
  }
  return out;
}

namespace {

template <class Row>
Status fillMembers(Conn& c, std::vector<Row>& rows) {
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& m : rows) ids.push_back(m.ConversationID);
  LP_ASSIGN(auto members, SharedConversationMembers(c, ids));
  for (size_t i = 0; i < rows.size(); ++i) rows[i].ConversationMembers = members[i];
  return {};
}

}  // namespace

Status FillConversationMembers(Conn& c, std::vector<Message>& rows) { return fillMembers(c, rows); }
Status FillConversationMembers(Conn& c, std::vector<ListRow>& rows) { return fillMembers(c, rows); }

Result<bool> ConversationsUnsettled(Conn& c) {
  LP_ASSIGN(auto st, c.Prepare("SELECT EXISTS (SELECT 1 FROM conversations WHERE recheck != 0) "
                               "OR EXISTS (SELECT 1 FROM messages WHERE conversation_id = 0)"));
  LP_ASSIGN(bool row, st.Step());
  return row && st.Int(0) != 0;
}

}  // namespace internal

Status MessageStore::SettleConversations() {
  auto lk = conn_->Lock();
  LP_ASSIGN(bool unsettled, internal::ConversationsUnsettled(*conn_));
  if (!unsettled) return {};
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(internal::SettleConversations(*conn_));
  return tx.Commit();
}

}  // namespace lp::db
