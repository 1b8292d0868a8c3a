// What the executor's query files share: the JSON writer, the store scopes,
// the lean-row readers and counters, and one entry per query kind.
#pragma once

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <openssl/sha.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pluginquery/executor.h"
#include "attention/classification.h"
#include "base/base64.h"
#include "base/gotext.h"
#include "base/huge_pages.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "conversation/waiting_facts.h"
#include "db/annotations.h"
#include "db/db.h"
#include "db/message_key.h"
#include "db/needs_you.h"
#include "db/snoozes.h"
#include "plugin/json.h"
#include "plugin/manifest.h"

namespace lp::pluginquery::internal {

namespace json = lp::plugin::json;
using std::chrono::seconds;

// t in the zone as RFC 3339 with whole seconds and a numeric offset ("Z"
// for zero).
std::string FormatInZone(db::Time t, const date::time_zone* zone);

// ---- JSON output ----

struct Out {
  std::string S;
  bool First = true;
  void Open(char c) {
    S += c;
    First = true;
  }
  void Close(char c) {
    S += c;
    First = false;
  }
  void Sep() {
    if (!First) S += ',';
    First = false;
  }
  Out& Key(std::string_view k) {
    Sep();
    json::AppendQuoted(S, k);
    S += ':';
    First = true;  // the value follows without a comma
    return *this;
  }
  void Str(std::string_view v) {
    Sep();
    json::AppendQuoted(S, v);
  }
  void Int(int64_t v) {
    Sep();
    S += std::to_string(v);
  }
  void Bool(bool v) {
    Sep();
    S += v ? "true" : "false";
  }
  void Num(double v) {
    Sep();
    S += fmt::format("{}", v);
  }
  void Raw(std::string_view v) {
    Sep();
    S += v;
  }
};

Error QErr(std::string_view code, std::string msg);

std::string Hex(const unsigned char* d, size_t n);

std::string Hash16(std::string_view text);

bool FoldEq(std::string_view a, std::string_view b);

int64_t InstantUnix(const std::optional<Instant>& i);

// Store bounds (whole seconds) for [from, to). The store keeps dates before
// 1970 as undated (0), and an unset bound means none: a window that ends at
// or before 1970 holds no stored message, so it selects no row at all
// rather than every one.
void SetBounds(db::HeaderQuery& hq, const std::optional<Instant>& from, const std::optional<Instant>& to);

struct QueryEnv {
  db::Time Now;
  Instant NowInstant;
  const date::time_zone* Loc = nullptr;
};

QueryEnv env(const Executor& e, const ReportContext& rc);

struct Scope {
  std::vector<int64_t> Ids;
  std::map<int64_t, db::MailboxInfo> ByID;
  std::vector<int64_t> LeftOut;  // the analytics' other folders (trash, junk, drafts)
};

bool MailboxNamed(const db::MailboxInfo& mb, std::string_view name);

Result<Scope> scopeMailboxes(db::DB& d, const Query& q, const ReportContext& rc);

Result<Scope> analyticsMailboxes(db::DB& d);

// Texts kept for the length of a query, in blocks that never move, so that
// lean rows can view them. The blocks stay below the allocator's mapping
// threshold, so a query reuses the heap of the one before.
class TextArena {
 public:
  std::string_view Keep(std::string_view s) {
    if (s.empty()) return {};
    if (blocks_.empty() || blocks_.back().size() + s.size() > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max(s.size(), kBlock));
    }
    std::string& b = blocks_.back();
    const size_t at = b.size();
    b.append(s);
    return std::string_view(b).substr(at, s.size());
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::deque<std::string> blocks_;
};

// A block for free(). One of 2 MiB or more starts on a 2 MiB boundary and is
// advised into huge pages, so that writing it first costs a fault per 2 MiB
// rather than one per 4 KiB: a query's large tables are fresh memory each
// time (the allocator maps blocks that large anew).
void* HugeBlock(size_t bytes);

// An allocator of HugeBlocks, for the vectors that hold a row for every
// message of a query.
template <class T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(HugeBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(const HugeAllocator&, const HugeAllocator&) { return true; }
};

// The positions of message keys in the order they were first met. The keys
// are kept in an arena and found through an open-addressing table of
// eight-byte slots, so a row whose key was met before allocates nothing and
// a probe touches little memory.
class KeyPositions {
 public:
  // The key's position, and whether it was met here for the first time.
  std::pair<size_t, bool> Find(std::string_view key) {
    if ((keys_.size() + 1) * 2 > size_) grow();
    const size_t h = std::hash<std::string_view>{}(key);
    const auto tag = static_cast<uint32_t>(h >> 32);
    const size_t mask = size_ - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.Pos == 0) {
        keys_.push_back(texts_.Keep(key));
        s = {tag, static_cast<uint32_t>(keys_.size())};
        return {keys_.size() - 1, true};
      }
      if (s.Tag == tag && keys_[s.Pos - 1] == key) return {s.Pos - 1, false};
    }
  }

 private:
  struct Slot {
    uint32_t Tag = 0;  // the hash's high half
    uint32_t Pos = 0;  // position + 1; 0 for a free slot
  };
  struct FreeSlots {
    void operator()(Slot* p) const { std::free(p); }
  };
  using Slots = std::unique_ptr<Slot[], FreeSlots>;
  // n free slots, cleared at a fault per 2 MiB (HugeBlock).
  static Slots freeSlots(size_t n) {
    const size_t bytes = n * sizeof(Slot);
    void* p = HugeBlock(bytes);
    std::memset(p, 0, bytes);
    return Slots(static_cast<Slot*>(p));
  }
  void grow() {  // to four times the size (1024 at first), a power of two
    const size_t size = std::max<size_t>(1024, size_ * 4);
    Slots old = std::exchange(slots_, freeSlots(size));
    const size_t oldSize = std::exchange(size_, size);
    const size_t mask = size_ - 1;
    for (size_t k = 0; k < oldSize; ++k) {
      const Slot& s = old[k];
      if (s.Pos == 0) continue;
      size_t i = std::hash<std::string_view>{}(keys_[s.Pos - 1]) & mask;
      while (slots_[i].Pos != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  Slots slots_;
  size_t size_ = 0;
  TextArena texts_;
  std::vector<std::string_view> keys_;  // position -> key
};

// Reads the rows of hq in the store's order, one at a time, and hands each
// to `each` with the position of its message key among the keys met so far
// and whether it is the key's first row. The first row of a key stands for
// the message; the later ones are its other copies.
//
// Rows of one message key share their own thread key, so they always lie in
// one of the conversations the store keeps: a row of a conversation the read
// has not met yet is a new message, found without its key, and the row of a
// met one is compared with that conversation's messages only. A row without
// a conversation (written but not settled yet), or a conversation of many
// messages, turns the rest of the read over to the table of all keys.
class DistinctRows {
 public:
  std::pair<size_t, bool> Find(const db::LeanRow& m) {
    if (!keyed_ && (m.ConversationID <= 0 || !byConversation(m))) keyAll();
    if (keyed_) {
      db::MessageKeyInto(m.MessageID, m.ID, key_);
      return keys_.Find(key_);
    }
    return found_;
  }

 private:
  static constexpr uint32_t kCompared = 8;  // messages of a conversation compared one by one
  struct Met {
    std::string_view MessageID;  // as stored
    int64_t ID = 0;
    uint32_t Before = 0;  // the position + 1 of the conversation's message met before it; 0: none
  };
  struct Conversation {
    uint32_t Last = 0;  // the position + 1 of its latest message; 0: not met
    uint32_t Count = 0;
  };
  Conversation& conversation(int64_t id) {
    // Ids far beyond the messages met so far are kept aside, and stay there.
    if (!sparse_.empty()) {
      if (auto it = sparse_.find(id); it != sparse_.end()) return it->second;
    }
    const auto at = static_cast<size_t>(id);
    if (at < dense_.size()) return dense_[at];
    if (at <= 4 * met_.size() + 65536) {
      dense_.resize(std::max(at + 1, dense_.size() * 3 / 2));
      return dense_[at];
    }
    return sparse_[id];
  }
  // Finds m among its conversation's messages into found_; false when the
  // conversation has grown too long to compare one by one.
  bool byConversation(const db::LeanRow& m) {
    Conversation& c = conversation(m.ConversationID);
    if (c.Count > 0) {
      if (c.Count >= kCompared) return false;
      for (uint32_t p = c.Last; p != 0; p = met_[p - 1].Before) {
        const Met& x = met_[p - 1];
        if (db::SameMessageKey(m.MessageID, m.ID, x.MessageID, x.ID)) {
          found_ = {p - 1, false};
          return true;
        }
      }
    }
    met_.push_back({texts_.Keep(m.MessageID), m.ID, c.Last});
    c.Last = static_cast<uint32_t>(met_.size());
    ++c.Count;
    found_ = {met_.size() - 1, true};
    return true;
  }
  // From here on every row is found through the table of all keys, which
  // first learns the messages met so far, in their order.
  void keyAll() {
    keyed_ = true;
    for (const Met& x : met_) {
      db::MessageKeyInto(x.MessageID, x.ID, key_);
      keys_.Find(key_);
    }
  }
  bool keyed_ = false;
  std::pair<size_t, bool> found_;
  std::vector<Met> met_;  // by position
  std::vector<Conversation> dense_;
  std::unordered_map<int64_t, Conversation> sparse_;
  TextArena texts_;
  KeyPositions keys_;
  std::string key_;
};

Status scanDistinct(db::DB& d, const db::HeaderQuery& hq,
                    const std::function<void(const db::LeanRow&, size_t, bool)>& each);

// The lean row a message is grouped into threads by, its texts kept in the
// arena.
conversation::ThreadRow threadingRow(const db::LeanRow& m, TextArena& texts);

// Reads the store's member counts of the conversations that more than one
// of the rows (of one read) lies in, for grouping them by the kept
// conversations; `thread` gives a row's ThreadRow.
template <class Rows, class Get>
Status keepMembers(db::DB& d, Rows& rows, Get thread) {
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (auto& r : rows) ids.push_back(thread(r).ConversationID);
  LP_ASSIGN(auto members, d.SharedConversationMembers(ids));
  for (size_t i = 0; i < rows.size(); ++i) thread(rows[i]).ConversationMembers = members[i];
  return {};
}

// How many rows the store holds in the folders, and from `from` on in any
// folder.
Result<int64_t> rowsBeside(db::DB& d, const std::vector<int64_t>& folders, std::optional<db::Time> from);

// The store's member count of each row's conversation. The rows, each
// standing for weight(position) rows of the store (itself and its copies among
// the rows read), and the rows of `rest` are every row the store holds, so a
// conversation's count is what they hold of it: `rest` (mostly a few rows of
// trash, junk and mail after a window's end) is read instead of the table of
// conversations when it holds at most a quarter as many rows (`restRows`).
template <class Rows, class Get, class Weight>
Status membersBeside(db::DB& d, const std::vector<db::HeaderQuery>& rest, int64_t restRows, Rows& rows, Get thread,
                     Weight weight) {
  if (restRows * 4 > static_cast<int64_t>(rows.size())) return keepMembers(d, rows, thread);
  int64_t top = 0;
  for (auto& r : rows) top = std::max(top, thread(r).ConversationID);
  // Conversation ids are handed out in turn: counted in an array over
  // them, or in a map when they lie far apart.
  const bool dense = top <= static_cast<int64_t>(4 * rows.size() + 65536);
  std::vector<int64_t> direct(dense ? static_cast<size_t>(top) + 1 : 0, 0);
  std::unordered_map<int64_t, int64_t> sparse;
  auto slot = [&](int64_t c) -> int64_t* {
    if (c <= 0 || c > top) return nullptr;
    if (dense) return &direct[static_cast<size_t>(c)];
    auto it = sparse.find(c);
    return it == sparse.end() ? nullptr : &it->second;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t c = thread(rows[i]).ConversationID;
    if (c <= 0) continue;
    (dense ? direct[static_cast<size_t>(c)] : sparse[c]) += weight(i);
  }
  for (const auto& hq : rest) {
    LP_TRY(d.ScanLeanRows(hq, [&](const db::LeanRow& m) {
      if (int64_t* n = slot(m.ConversationID)) ++*n;
    }));
  }
  for (auto& r : rows) {
    const int64_t* n = slot(thread(r).ConversationID);
    thread(r).ConversationMembers = n ? *n : 0;
  }
  return {};
}

// A lean read of numbers only, of the folders.
db::HeaderQuery numbersOf(const std::vector<int64_t>& folders);

// The distinct From texts of a read, numbered in the order they are met and
// kept once each. Whether a sender is one of the user's, and whether it is
// a meaningful one, is worked out once per text, when first asked.
class Senders {
 public:
  explicit Senders(const conversation::AddressSet& me) : me_(me) {}
  uint32_t Number(std::string_view from) {
    if (auto it = numbers_.find(from); it != numbers_.end()) return it->second;
    const auto n = static_cast<uint32_t>(texts_.size());
    texts_.push_back({kept_.Keep(from)});
    numbers_.emplace(texts_.back().Text, n);
    return n;
  }
  std::string_view Text(uint32_t n) const { return texts_[n].Text; }
  size_t size() const { return texts_.size(); }
  bool Mine(uint32_t n) {
    Sender& s = texts_[n];
    if (s.Mine < 0) s.Mine = !me_.empty() && me_.contains(conversation::BareAddress(s.Text));
    return s.Mine > 0;
  }
  bool Meaningful(uint32_t n) {
    Sender& s = texts_[n];
    if (s.Meaningful < 0) s.Meaningful = conversation::MeaningfulSender(s.Text);
    return s.Meaningful > 0;
  }

 private:
  struct Sender {
    std::string_view Text;
    int8_t Mine = -1, Meaningful = -1;  // -1: not worked out yet
  };
  const conversation::AddressSet& me_;
  TextArena kept_;
  std::vector<Sender> texts_;  // by number
  std::unordered_map<std::string_view, uint32_t> numbers_;
};

// Whether a stored flag list holds the draft flag; each distinct list is
// read once.
class DraftFlags {
 public:
  bool operator()(std::string_view stored) {
    if (auto it = seen_.find(stored); it != seen_.end()) return it->second;
    const bool draft = conversation::HasDraftFlag(db::StoredFlags(stored));
    seen_.emplace(kept_.Keep(stored), draft);
    return draft;
  }

 private:
  TextArena kept_;
  std::unordered_map<std::string_view, bool> seen_;
};

// The ids of the messages the user waits on a reply to, as the Waiting
// view finds them (in no particular order), from lean rows: the recipients
// are kept of the user's own messages only, and each sender is worked out
// once.
Result<std::vector<int64_t>> currentWaiting(Executor& e, db::Time now);

// ---- id queries ----

Result<std::vector<int64_t>> existingIDs(Executor& e, const std::vector<int64_t>& ids);

// Effective classifications by message id. Only messages with annotations
// or overrides are held; every other one has the empty classification.
struct Classifications {
  std::unordered_map<int64_t, attention::EffectiveClassification> ByID;
  attention::EffectiveClassification None;
  const attention::EffectiveClassification& Of(int64_t id) const {
    auto it = ByID.find(id);
    return it == ByID.end() ? None : it->second;
  }
};

Result<Classifications> effective(Executor& e, const std::vector<int64_t>& ids);

// ---- analytics ----

// One distinct message of an analytics window.
struct Counted {
  int64_t ID = 0;  // the row id of its first copy in newest-first order
  db::Time Date{};
  uint32_t Sender = 0;        // the number of its From text among the read's Senders
  bool Sent = false;          // the user's own: sent from an own address or held in a sent folder
  std::vector<int64_t> More;  // the row ids of its other copies, newest first
};

// The texts of its rows that an analytics query reads besides the
// Message-ID and From; the others stay empty.
struct RowTexts {
  bool Threading = false;   // In-Reply-To and References
  bool Recipients = false;  // To and Cc
  bool Flags = false;
};

// The analytics mailboxes' messages of [from, to), newest first, one record
// per message, their senders numbered in `senders`. `first`, when given,
// sees the row that stands for each message right after its record was
// added, so that a caller can keep more of it under the same position.
Result<std::deque<Counted>> analyticsRows(Executor& e, Senders& senders, const std::optional<Instant>& from,
                                          const std::optional<Instant>& to,
                                          const std::function<void(const db::LeanRow&, const Counted&)>& first = {},
                                          RowTexts texts = {});

// The query kinds, each in a file of its own.
Result<std::string> messages(Executor& e, const QueryEnv& env, const Query& q, const ReportContext& rc);
Result<std::string> threads(Executor& e, const QueryEnv& env, const Query& q, const ReportContext& rc);
Result<std::string> annotations(Executor& e, const Query& q);
Result<std::string> classification(Executor& e, const Query& q);
Result<std::string> volume(Executor& e, const QueryEnv& env, const Query& q);
Result<std::string> categories(Executor& e, const QueryEnv& env, const Query& q);
Result<std::string> attentionCounts(Executor& e, const QueryEnv& env);
Result<std::string> responseTimes(Executor& e, const QueryEnv& env, const Query& q);
Result<std::string> contacts(Executor& e, const QueryEnv& env, const Query& q);

}  // namespace lp::pluginquery::internal
