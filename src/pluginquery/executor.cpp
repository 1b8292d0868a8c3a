#include "pluginquery/executor.h"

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

namespace lp::pluginquery {

namespace json = lp::plugin::json;
using std::chrono::seconds;

namespace {

constexpr int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01T00:00:00Z

// t in the zone as RFC 3339 with whole seconds and a numeric offset ("Z"
// for zero).
std::string FormatInZone(db::Time t, const date::time_zone* zone);
constexpr size_t kMaxParticipants = 50;
constexpr size_t kMaxBuckets = 2000;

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

Error QErr(std::string_view code, std::string msg) { return ToError(QueryError{"", std::string(code), std::move(msg)}); }

std::string Hex(const unsigned char* d, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

std::string Hash16(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return Hex(d, 8);
}

bool FoldEq(std::string_view a, std::string_view b) { return ToLowerUnicode(a) == ToLowerUnicode(b); }


int64_t InstantUnix(const std::optional<Instant>& i) { return i ? i->Seconds : kZeroTimeUnix; }

// Store bounds (whole seconds) for [from, to). The store keeps dates before
// 1970 as undated (0), and an unset bound means none: a window that ends at
// or before 1970 holds no stored message, so it selects no row at all
// rather than every one.
void SetBounds(db::HeaderQuery& hq, const std::optional<Instant>& from, const std::optional<Instant>& to) {
  if (from) hq.DateFrom = db::TimeFromUnix(from->Seconds + (from->Nanos > 0 ? 1 : 0));
  if (!to) return;
  int64_t end = to->Seconds + (to->Nanos > 0 ? 1 : 0);
  if (end <= 0) hq.IDs = std::vector<int64_t>{};
  else hq.DateTo = db::TimeFromUnix(end);
}

bool InWindow(db::Time t, const Window& w) {
  Instant i{db::UnixSeconds(t), 0};
  if (w.Start && i < *w.Start) return false;
  if (w.End && !(i < *w.End)) return false;
  return true;
}

struct Env {
  db::Time Now;
  Instant NowInstant;
  const date::time_zone* Loc = nullptr;
};

Env env(const Executor& e, const ReportContext& rc) {
  Env out;
  out.Loc = e.Location;
  if (!out.Loc && !rc.Timezone.empty()) {
    try {
      out.Loc = date::locate_zone(rc.Timezone);
    } catch (...) {
      out.Loc = nullptr;
    }
  }
  if (!out.Loc) out.Loc = UserZone();
  auto t = rc.Now.empty() ? Result<RFC3339Time>(Fail("no time")) : ParseRFC3339(rc.Now);
  if (t) {
    out.NowInstant = Instant{t->UnixSeconds, t->Nanos};
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    out.NowInstant = Instant{ns.count() / 1000000000, ns.count() % 1000000000};
  }
  out.Now = db::Time{seconds(out.NowInstant.Seconds)};
  return out;
}

struct Scope {
  std::vector<int64_t> Ids;
  std::map<int64_t, db::MailboxInfo> ByID;
  std::vector<int64_t> LeftOut;  // the analytics' other folders (trash, junk, drafts)
};

bool MailboxNamed(const db::MailboxInfo& mb, std::string_view name) {
  return FoldEq(mb.Name, name) || FoldEq(mb.DisplayName, name);
}

Result<Scope> scopeMailboxes(db::DB& d, const Query& q, const ReportContext& rc) {
  auto unavailable = [&](std::string_view what) {
    return Fail(QErr(kScopeUnavailable, fmt::format("{} needs {}, and the report was not started from one", q.Scope, what)));
  };
  if (q.Scope == "current_account" && rc.AccountName.empty()) return unavailable("a current account");
  if (q.Scope == "current_mailbox" && (rc.AccountName.empty() || rc.MailboxName.empty())) {
    return unavailable("a current folder");
  }
  LP_ASSIGN(auto all, d.ListAllMailboxes());
  Scope s;
  for (auto& mb : all) {
    bool in = false;
    if (q.Scope == "inbox") in = db::IsInboxMailbox(mb);
    else if (q.Scope == "sent") in = db::IsSentMailbox(mb);
    else if (q.Scope == "all_cached") in = true;
    else if (q.Scope == "current_account") in = FoldEq(mb.AccountName, rc.AccountName);
    else if (q.Scope == "current_mailbox") in = FoldEq(mb.AccountName, rc.AccountName) && MailboxNamed(mb, rc.MailboxName);
    if (in && !q.Filters.Account.empty()) in = FoldEq(mb.AccountName, q.Filters.Account);
    if (in && !q.Filters.Mailbox.empty()) in = MailboxNamed(mb, q.Filters.Mailbox);
    if (!in) continue;
    s.Ids.push_back(mb.ID);
    s.ByID[mb.ID] = std::move(mb);
  }
  return s;
}

Result<Scope> analyticsMailboxes(db::DB& d) {
  LP_ASSIGN(auto all, d.ListAllMailboxes());
  Scope s;
  for (auto& mb : all) {
    if (db::ExcludedFromWaiting(mb)) {
      s.LeftOut.push_back(mb.ID);
      continue;
    }
    s.Ids.push_back(mb.ID);
    s.ByID[mb.ID] = std::move(mb);
  }
  return s;
}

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
void* HugeBlock(size_t bytes) {
  constexpr size_t kHuge = size_t{2} << 20;
  void* p = bytes >= kHuge ? std::aligned_alloc(kHuge, (bytes + kHuge - 1) & ~(kHuge - 1)) : std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  if (bytes >= kHuge) AdviseHugePages(p, bytes);
  return p;
}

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
                    const std::function<void(const db::LeanRow&, size_t, bool)>& each) {
  DistinctRows at;
  return d.ScanLeanRows(hq, [&](const db::LeanRow& m) {
    auto [k, fresh] = at.Find(m);
    each(m, k, fresh);
  });
}

// The lean row a message is grouped into threads by, its texts kept in the
// arena.
conversation::ThreadRow threadingRow(const db::LeanRow& m, TextArena& texts) {
  return {m.ID, m.MailboxID, m.UID, m.Date, m.Read, texts.Keep(m.MessageID), texts.Keep(m.InReplyTo),
          texts.Keep(m.References), m.ConversationID};
}

// A record of a lean row, for a message whose full row has gone.
db::Message recordOf(const conversation::ThreadRow& r) {
  db::Message m;
  m.ID = r.ID;
  m.MailboxID = r.MailboxID;
  m.UID = r.UID;
  m.Date = r.Date;
  m.Read = r.Read;
  m.MessageID = r.MessageID;
  m.InReplyTo = r.InReplyTo;
  m.References = r.References;
  return m;
}

// The lean rows grouped into conversations, by position.
conversation::ThreadGroups groupRows(const std::vector<conversation::ThreadRow>& rows) {
  std::vector<const conversation::ThreadRow*> refs;
  refs.reserve(rows.size());
  for (const auto& r : rows) refs.push_back(&r);
  return conversation::GroupThreads(refs);
}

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
Result<int64_t> rowsBeside(db::DB& d, const std::vector<int64_t>& folders, std::optional<db::Time> from) {
  int64_t n = 0;
  for (int64_t f : folders) {
    LP_ASSIGN(int64_t in, d.CountMessages(f));
    n += in;
  }
  if (from) {
    LP_ASSIGN(int64_t after, d.CountMessagesFrom(*from));
    n += after;
  }
  return n;
}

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
db::HeaderQuery numbersOf(const std::vector<int64_t>& folders) {
  db::HeaderQuery hq;
  hq.MailboxIDs = folders;
  hq.Lean = true;
  hq.LeanThreading = hq.LeanSender = hq.LeanRecipients = false;
  return hq;
}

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

std::vector<std::string> cleanList(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    auto c = CleanText(s);
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

void messageField(Out& o, std::string_view f, const date::time_zone* loc, const db::Message& m,
                  const db::MailboxInfo* mb) {
  o.Key(f);
  if (f == "id") o.Int(m.ID);
  else if (f == "message_id") o.Str(CleanText(m.MessageID));
  else if (f == "sender") o.Str(CleanText(m.From));
  else if (f == "recipients") o.Str(CleanText(m.To));
  else if (f == "cc") o.Str(CleanText(m.CC));
  else if (f == "reply_to") o.Str(CleanText(m.ReplyTo));
  else if (f == "subject") o.Str(CleanText(m.Subject));
  else if (f == "date") o.Str(detail::RFC3339(m.Date, loc));
  else if (f == "read") o.Bool(m.Read);
  else if (f == "starred") o.Bool(m.Starred);
  else if (f == "has_attachment") o.Bool(m.HasAttachment);
  else if (f == "account_name") o.Str(mb ? CleanText(mb->AccountName) : "");
  else if (f == "mailbox_name") o.Str(mb ? CleanText(mb->Name) : "");
  else if (f == "flags") {
    o.Sep();
    o.Open('[');
    for (const auto& fl : cleanList(m.Flags)) o.Str(fl);
    o.Close(']');
  } else {
    o.Raw("null");
  }
}

// The ids of the messages the user waits on a reply to, as the Waiting
// view finds them (in no particular order), from lean rows: the recipients
// are kept of the user's own messages only, and each sender is worked out
// once.
Result<std::vector<int64_t>> currentWaiting(Executor& e, db::Time now) {
  LP_ASSIGN(auto scope, analyticsMailboxes(*e.DB));
  LP_ASSIGN(auto stopped, e.DB->WaitingStopped());
  LP_ASSIGN(auto since, e.DB->WaitingSince());
  LP_ASSIGN(auto snoozes, e.DB->ListSnoozes());
  conversation::KeySet snoozed;
  for (const auto& s : snoozes) {
    if (s.TargetType == db::kSnoozeThread && s.Until > now) snoozed.insert(s.TargetKey);
  }
  conversation::KeySet stop(stopped.begin(), stopped.end());
  db::HeaderQuery hq;
  hq.MailboxIDs = scope.Ids;
  hq.Lean = true;
  hq.LeanFlags = true;
  TextArena texts;
  std::vector<conversation::WaitingFacts, HugeAllocator<conversation::WaitingFacts>> rows;
  Senders senders(e.Me);
  DraftFlags draft;
  LP_TRY(e.DB->ScanLeanRows(hq, [&](const db::LeanRow& m) {
    const uint32_t from = senders.Number(m.From);
    const bool own = senders.Mine(from);
    rows.push_back({threadingRow(m, texts), !draft(m.Flags) && senders.Meaningful(from), own,
                    own ? texts.Keep(m.To) : std::string_view(), own ? texts.Keep(m.CC) : std::string_view()});
  }));
  // Every row of the analytics folders was read; the others' are the rest.
  LP_ASSIGN(int64_t restRows, rowsBeside(*e.DB, scope.LeftOut, std::nullopt));
  LP_TRY(membersBeside(
      *e.DB, {numbersOf(scope.LeftOut)}, restRows, rows,
      [](conversation::WaitingFacts& r) -> conversation::ThreadRow& { return r.Thread; },
      [](size_t) { return int64_t{1}; }));
  std::vector<int64_t> out;
  for (size_t at : conversation::WaitingPositionsOf(rows, e.Me, stop, snoozed, since)) out.push_back(rows[at].Thread.ID);
  return out;
}

std::vector<conversation::Participant> threadParticipants(const conversation::Thread& t) {
  std::vector<conversation::Participant> out;
  std::unordered_set<std::string> seen;
  for (const auto& m : t.Messages) {
    for (const auto& p : conversation::ParseParticipants({m.From, m.To, m.CC})) {
      auto addr = CleanText(p.Addr);
      if (addr.empty() || !seen.insert(addr).second) continue;
      out.push_back({CleanText(p.Name), addr});
      if (out.size() >= kMaxParticipants) return out;
    }
  }
  return out;
}

Result<std::string> messages(Executor& e, const Env& env, const Query& q, const ReportContext& rc) {
  LP_ASSIGN(auto scope, scopeMailboxes(*e.DB, q, rc));
  auto hash = QueryHash(rc, q);
  db::HeaderQuery hq;
  if (!q.Cursor.empty()) {
    LP_ASSIGN(auto pos, detail::DecodeCursor(q.Cursor, hash));
    hq.AfterDate = pos.first;
    hq.AfterID = pos.second;
  }
  hq.MailboxIDs = scope.Ids;
  hq.Read = q.Filters.Read;
  hq.Starred = q.Filters.Starred;
  hq.HasAttachment = q.Filters.HasAttachment;
  SetBounds(hq, q.Filters.DateFrom, q.Filters.DateTo);
  hq.Ascending = q.Sort == "date_asc";
  hq.Limit = q.Limit + 1;
  LP_ASSIGN(auto rows, e.DB->ListHeaders(hq));
  std::string next;
  if (rows.size() > static_cast<size_t>(q.Limit)) {
    rows.resize(q.Limit);
    next = EncodeCursor(db::UnixSeconds(rows.back().Date), rows.back().ID, hash);
  }
  Out o;
  o.Open('{');
  o.Key("messages").Open('[');
  for (const auto& m : rows) {
    auto it = scope.ByID.find(m.MailboxID);
    o.Sep();
    o.Open('{');
    for (const auto& f : q.Fields) messageField(o, f, env.Loc, m, it == scope.ByID.end() ? nullptr : &it->second);
    o.Close('}');
  }
  o.Close(']');
  if (!next.empty()) o.Key("next_cursor").Str(next);
  o.Close('}');
  return o.S;
}

// The threads of a page: each one's members as positions into rows, oldest
// first.
struct PageThreads {
  struct Group {
    std::string Key;
    std::vector<size_t> Members;
    int64_t UnreadCount = 0;
  };
  TextArena Texts;
  std::vector<conversation::ThreadRow> Rows;
  std::vector<Group> Groups;
  // A grouping's thread; `at`, when given, maps the grouping's positions
  // to rows.
  static Group Of(const conversation::ThreadGroup& g, std::span<const size_t> at = {}) {
    Group out{g.Key, {}, g.UnreadCount};
    for (size_t k : g.Members) out.Members.push_back(at.empty() ? k : at[k]);
    return out;
  }
};

// Up to `want` threads of the window after the keyset position, newest
// first, from the conversations the store keeps: the window is walked
// newest first a stretch at a time, each conversation met is read whole (its
// rows in the scope and window) and grouped, and a thread is taken when the
// walk reaches its newest message. The store's conversations are never
// joined by a grouping, so the threads are those of grouping the whole window
// at once. False when a row has no conversation yet.
Result<bool> keptThreads(Executor& e, const db::HeaderQuery& window, std::optional<std::pair<int64_t, int64_t>> after,
                         size_t want, PageThreads& out) {
  std::unordered_set<int64_t> read;            // conversations read
  std::unordered_map<int64_t, size_t> newest;  // row id -> its thread, for each thread's newest row
  std::vector<PageThreads::Group> found;       // the threads of the conversations read
  size_t stretch = 2 * want;
  for (;;) {
    db::HeaderQuery walk = window;
    if (after) {
      walk.AfterDate = after->first;
      walk.AfterID = after->second;
    }
    walk.Limit = static_cast<int64_t>(stretch);
    walk.LeanThreading = false;  // the walk reads numbers only
    struct Step {
      int64_t ID, Date, Conversation;
    };
    std::vector<Step> steps;
    bool unkept = false;
    LP_TRY(e.DB->ScanLeanRows(walk, [&](const db::LeanRow& m) {
      steps.push_back({m.ID, db::UnixSeconds(m.Date), m.ConversationID});
      if (m.ConversationID == 0) unkept = true;
    }));
    if (unkept) return false;
    db::HeaderQuery whole = window;
    whole.ConversationIDs.emplace();
    for (const auto& st : steps) {
      if (read.insert(st.Conversation).second) whole.ConversationIDs->push_back(st.Conversation);
    }
    if (!whole.ConversationIDs->empty()) {
      // Each conversation's rows come newest first; the first row of a
      // message key stands for the message, as in the whole window.
      std::unordered_map<int64_t, std::vector<size_t>> members;
      std::unordered_set<std::string> keys;
      std::string key;
      LP_TRY(e.DB->ScanLeanRows(whole, [&](const db::LeanRow& m) {
        db::MessageKeyInto(m.MessageID, m.ID, key);
        if (!keys.insert(key).second) return;
        members[m.ConversationID].push_back(out.Rows.size());
        out.Rows.push_back(threadingRow(m, out.Texts));
      }));
      for (const auto& [conv, at] : members) {
        std::vector<const conversation::ThreadRow*> refs;
        for (size_t k : at) refs.push_back(&out.Rows[k]);
        for (const auto& g : conversation::GroupThreads(refs)) {
          newest[out.Rows[at[g.Members.back()]].ID] = found.size();
          found.push_back(PageThreads::Of(g, at));
        }
      }
    }
    for (const auto& st : steps) {
      auto it = newest.find(st.ID);
      if (it == newest.end()) continue;
      out.Groups.push_back(std::move(found[it->second]));
      if (out.Groups.size() == want) return true;
    }
    if (steps.size() < stretch) return true;
    after = {steps.back().Date, steps.back().ID};
    stretch *= 2;
  }
}

Result<std::string> threads(Executor& e, const Env& env, const Query& q, const ReportContext& rc) {
  LP_ASSIGN(auto scope, scopeMailboxes(*e.DB, q, rc));
  auto hash = QueryHash(rc, q);
  std::optional<std::pair<int64_t, int64_t>> pos;
  if (!q.Cursor.empty()) {
    LP_ASSIGN(auto p, detail::DecodeCursor(q.Cursor, hash));
    pos = p;
  }
  db::HeaderQuery hq;
  hq.MailboxIDs = scope.Ids;
  SetBounds(hq, q.Filters.DateFrom, q.Filters.DateTo);
  hq.Lean = true;
  hq.LeanSender = hq.LeanRecipients = false;
  // The page and one thread more, which tells whether a page follows.
  // Threads are grouped from lean rows; the texts are read afterwards for
  // the page's messages only.
  const size_t want = static_cast<size_t>(q.Limit) + 1;
  PageThreads page;
  LP_ASSIGN(bool kept, keptThreads(e, hq, pos, want, page));
  if (!kept) {
    // Rows the store has not given a conversation yet: the whole window is
    // grouped here.
    page = PageThreads{};
    LP_TRY(scanDistinct(*e.DB, hq, [&](const db::LeanRow& m, size_t, bool fresh) {
      if (fresh) page.Rows.push_back(threadingRow(m, page.Texts));
    }));
    auto groups = groupRows(page.Rows);
    size_t start = 0;
    if (pos) {
      auto it = std::partition_point(groups.begin(), groups.end(), [&](const conversation::ThreadGroup& g) {
        const auto& r = page.Rows[g.Members.back()];
        int64_t d = db::UnixSeconds(r.Date);
        return !(d < pos->first || (d == pos->first && r.ID < pos->second));
      });
      start = it - groups.begin();
    }
    for (size_t i = start; i < groups.size() && page.Groups.size() < want; ++i) {
      page.Groups.push_back(PageThreads::Of(groups[i]));
    }
  }
  std::string next;
  if (page.Groups.size() == want) {
    page.Groups.pop_back();
    const auto& r = page.Rows[page.Groups.back().Members.back()];
    next = EncodeCursor(db::UnixSeconds(r.Date), r.ID, hash);
  }
  std::vector<conversation::Thread> ts;
  if (!page.Groups.empty()) {
    db::HeaderQuery full;
    full.IDs.emplace();
    for (const auto& g : page.Groups) {
      for (size_t k : g.Members) full.IDs->push_back(page.Rows[k].ID);
    }
    std::unordered_map<int64_t, db::Message> byID;
    LP_TRY(e.DB->ScanHeaders(full, [&](db::Message& m) { byID[m.ID] = std::move(m); }));
    ts.reserve(page.Groups.size());
    for (auto& g : page.Groups) {
      auto& t = ts.emplace_back();
      t.Key = std::move(g.Key);
      t.Count = static_cast<int64_t>(g.Members.size());
      t.UnreadCount = g.UnreadCount;
      for (size_t k : g.Members) {
        auto it = byID.find(page.Rows[k].ID);
        t.Messages.push_back(it != byID.end() ? it->second : recordOf(page.Rows[k]));
      }
      t.Representative = t.Messages.back();
    }
  }
  auto wants = [&](std::string_view f) { return std::find(q.Fields.begin(), q.Fields.end(), f) != q.Fields.end(); };
  std::unordered_set<int64_t> needsYou, waiting;
  if (wants("needs_you")) {
    LP_ASSIGN(needsYou, e.DB->NeedsYouMessageIDs());
  }
  if (wants("waiting_on_them")) {
    LP_ASSIGN(auto w, currentWaiting(e, env.Now));
    waiting.insert(w.begin(), w.end());
  }
  Out o;
  o.Open('{');
  o.Key("threads").Open('[');
  for (const auto& t : ts) {
    const auto& rep = t.Representative;
    o.Sep();
    o.Open('{');
    for (const auto& f : q.Fields) {
      o.Key(f);
      if (f == "thread_id") o.Str(Hash16(t.Key));
      else if (f == "participants") {
        o.Sep();
        o.Open('[');
        for (const auto& p : threadParticipants(t)) {
          o.Sep();
          o.Open('{');
          if (!p.Name.empty()) o.Key("name").Str(p.Name);
          o.Key("address").Str(p.Addr);
          o.Close('}');
        }
        o.Close(']');
      } else if (f == "message_count") o.Int(t.Count);
      else if (f == "latest_sender") o.Str(CleanText(rep.From));
      else if (f == "latest_subject") o.Str(CleanText(rep.Subject));
      else if (f == "latest_date") o.Str(detail::RFC3339(rep.Date, env.Loc));
      else if (f == "latest_from_me") o.Bool(e.Me.contains(conversation::BareAddress(rep.From)));
      else if (f == "needs_you" || f == "waiting_on_them") {
        const auto& set = f == "needs_you" ? needsYou : waiting;
        o.Bool(std::any_of(t.Messages.begin(), t.Messages.end(), [&](const db::Message& m) { return set.contains(m.ID); }));
      } else o.Raw("null");
    }
    o.Close('}');
  }
  o.Close(']');
  if (!next.empty()) o.Key("next_cursor").Str(next);
  o.Close('}');
  return o.S;
}

// ---- id queries ----

Result<std::vector<int64_t>> existingIDs(Executor& e, const std::vector<int64_t>& ids) {
  db::HeaderQuery hq;
  hq.IDs = ids;
  LP_ASSIGN(auto rows, e.DB->ListHeaders(hq));
  std::unordered_set<int64_t> found;
  for (const auto& m : rows) found.insert(m.ID);
  std::vector<int64_t> out;
  for (auto id : ids) {
    if (found.contains(id)) out.push_back(id);
  }
  return out;
}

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

Result<Classifications> effective(Executor& e, const std::vector<int64_t>& ids) {
  LP_ASSIGN(auto anns, e.DB->ListPluginAnnotationsForMessages(ids));
  LP_ASSIGN(auto ovs, e.DB->GetClassificationOverridesForMessages(ids));
  static const std::vector<db::PluginAnnotation> kNoAnns;
  static const std::map<std::string, db::ClassificationOverride> kNoOvs;
  Classifications out;
  out.None = attention::FromDB(kNoAnns, kNoOvs);
  auto add = [&](int64_t id) {
    if (out.ByID.contains(id)) return;
    auto a = anns.find(id);
    auto o = ovs.find(id);
    out.ByID.emplace(id, attention::FromDB(a == anns.end() ? kNoAnns : a->second, o == ovs.end() ? kNoOvs : o->second));
  };
  for (const auto& [id, _] : anns) add(id);
  for (const auto& [id, _] : ovs) add(id);
  return out;
}

Result<std::string> annotations(Executor& e, const Query& q) {
  LP_ASSIGN(auto ids, existingIDs(e, q.MessageIDs));
  LP_ASSIGN(auto anns, e.DB->ListPluginAnnotationsForMessages(ids));
  auto has = [](const std::vector<std::string>& list, const std::string& v) {
    return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
  };
  Out o;
  o.Open('{');
  o.Key("annotations").Open('[');
  for (auto id : ids) {
    auto it = anns.find(id);
    if (it == anns.end()) continue;
    for (const auto& a : it->second) {
      if (!has(q.PluginIDs, a.PluginID) || !has(q.Keys, a.Key)) continue;
      o.Sep();
      o.Open('{');
      o.Key("message_id").Int(id);
      o.Key("plugin_id").Str(a.PluginID);
      o.Key("key").Str(a.Key);
      o.Key("value").Str(CleanText(a.Value));
      if (a.Confidence) o.Key("confidence").Num(*a.Confidence);
      o.Close('}');
    }
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

std::string SourceText(const std::string& s) { return s.empty() ? "none" : s; }

Result<std::string> classification(Executor& e, const Query& q) {
  LP_ASSIGN(auto ids, existingIDs(e, q.MessageIDs));
  LP_ASSIGN(auto eff, effective(e, ids));
  Out o;
  o.Open('{');
  o.Key("classifications").Open('[');
  for (auto id : ids) {
    const auto& c = eff.Of(id);
    auto signal = [&](std::string_view name, auto value, const std::string& src) {
      o.Key(name).Open('{');
      o.Key("value");
      if constexpr (std::is_same_v<decltype(value), bool>) o.Bool(value);
      else o.Str(value);
      o.Key("source").Str(SourceText(src));
      o.Close('}');
    };
    o.Sep();
    o.Open('{');
    o.Key("message_id").Int(id);
    signal("needs_reply", c.NeedsReply, c.NeedsReplySource);
    signal("urgent", c.Urgent, c.UrgencySource);
    signal("important", c.Important, c.ImportanceSource);
    signal("category", CleanText(c.Category), c.CategorySource);
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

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
                                          RowTexts texts = {}) {
  LP_ASSIGN(auto scope, analyticsMailboxes(*e.DB));
  std::unordered_set<int64_t> sentBoxes;
  for (const auto& [id, mb] : scope.ByID) {
    if (db::IsSentMailbox(mb)) sentBoxes.insert(id);
  }
  db::HeaderQuery hq;
  hq.MailboxIDs = scope.Ids;
  SetBounds(hq, from, to);
  hq.Lean = true;
  hq.LeanThreading = texts.Threading;
  hq.LeanRecipients = texts.Recipients;
  hq.LeanFlags = texts.Flags;
  std::deque<Counted> out;
  LP_TRY(scanDistinct(*e.DB, hq, [&](const db::LeanRow& m, size_t k, bool fresh) {
    if (fresh) {
      Counted c;
      c.ID = m.ID;
      c.Date = m.Date;
      c.Sender = senders.Number(m.From);
      c.Sent = senders.Mine(c.Sender);
      out.push_back(std::move(c));
      if (first) first(m, out.back());
    } else {
      out[k].More.push_back(m.ID);
    }
    if (!sentBoxes.empty() && sentBoxes.contains(m.MailboxID)) out[k].Sent = true;
  }));
  return out;
}

// A window bound, which unlike a message date may lie before 1970.
std::string RFC3339Instant(const std::optional<Instant>& i, const date::time_zone* loc) {
  if (!i) return "";
  return FormatInZone(db::Time{seconds(i->Seconds)}, loc);
}

date::local_days LocalDay(db::Time t, const date::time_zone* loc) {
  auto lt = loc->to_local(t);
  return date::floor<date::days>(lt);
}

// The start of the bucket a local day lies in.
date::local_days bucketOfDay(date::local_days ld, std::string_view g) {
  if (g == "week") {
    date::weekday wd{ld};
    return ld - date::days((wd.c_encoding() + 6) % 7);
  }
  if (g == "month") {
    date::year_month_day ymd{ld};
    return date::local_days{ymd.year() / ymd.month() / 1};
  }
  return ld;
}

date::local_days bucketStart(db::Time t, std::string_view g, const date::time_zone* loc) {
  return bucketOfDay(LocalDay(t, loc), g);
}

date::local_days nextBucket(date::local_days start, std::string_view g) {
  if (g == "week") return start + date::days(7);
  if (g == "month") {
    date::year_month_day ymd{start};
    return date::local_days{(ymd.year() / ymd.month() + date::months(1)) / 1};
  }
  return start + date::days(1);
}

std::string DayText(date::local_days d) {
  date::year_month_day ymd{d};
  return fmt::format("{:04d}-{:02d}-{:02d}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

Result<std::string> volume(Executor& e, const Env& env, const Query& q) {
  auto w = q.Window(env.NowInstant);
  Senders senders(e.Me);
  LP_ASSIGN(auto rows, analyticsRows(e, senders, w.Start, w.End));
  struct Bucket {
    std::string Start;
    int64_t Received = 0, Sent = 0;
  };
  std::vector<Bucket> buckets;
  int64_t received = 0, sent = 0;
  std::optional<db::Time> first;
  if (w.Start) {
    first = db::Time{seconds(w.Start->Seconds)};
  } else {
    for (const auto& r : rows) {
      if (!db::IsUnset(r.Date) && (!first || r.Date < *first)) first = r.Date;
    }
  }
  if (first) {
    Instant lastI = *w.End;
    // one nanosecond before the end
    if (lastI.Nanos > 0) lastI.Nanos -= 1;
    else {
      lastI.Seconds -= 1;
      lastI.Nanos = 999999999;
    }
    auto lastDay = LocalDay(db::Time{seconds(lastI.Seconds)}, env.Loc);
    std::map<date::local_days, size_t> index;
    for (auto cur = bucketStart(*first, q.GroupBy, env.Loc); cur <= lastDay; cur = nextBucket(cur, q.GroupBy)) {
      if (buckets.size() >= kMaxBuckets) {
        return Fail(QErr(kInvalidQuery, "the range has too many " + q.GroupBy + " buckets; group by week or month"));
      }
      index[cur] = buckets.size();
      buckets.push_back({DayText(cur)});
    }
    // The rows come in date order, so the zone's offset and the bucket of
    // the row before mostly hold for the next one: each is looked up again
    // only when a row's date leaves it.
    date::sys_info zone{};  // begin == end: none looked up yet
    std::optional<date::local_days> day;
    size_t bucket = 0;
    bool inRange = false;
    for (const auto& r : rows) {
      if (db::IsUnset(r.Date)) continue;
      if (!(zone.begin <= r.Date && r.Date < zone.end)) zone = env.Loc->get_info(r.Date);
      const auto d = date::floor<date::days>(date::local_seconds{r.Date.time_since_epoch() + zone.offset});
      if (d != day) {
        day = d;
        auto it = index.find(bucketOfDay(d, q.GroupBy));
        inRange = it != index.end();
        if (inRange) bucket = it->second;
      }
      if (!inRange) continue;
      if (r.Sent) {
        ++buckets[bucket].Sent;
        ++sent;
      } else {
        ++buckets[bucket].Received;
        ++received;
      }
    }
  }
  Out o;
  o.Open('{');
  o.Key("group_by").Str(q.GroupBy);
  if (w.Start) o.Key("from").Str(RFC3339Instant(w.Start, env.Loc));
  o.Key("to").Str(RFC3339Instant(w.End, env.Loc));
  o.Key("received").Int(received);
  o.Key("sent").Int(sent);
  o.Key("buckets").Open('[');
  for (const auto& b : buckets) {
    o.Sep();
    o.Open('{');
    o.Key("start").Str(b.Start);
    o.Key("received").Int(b.Received);
    o.Key("sent").Int(b.Sent);
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

Result<std::string> categories(Executor& e, const Env& env, const Query& q) {
  auto w = q.Window(env.NowInstant);
  Senders senders(e.Me);
  LP_ASSIGN(auto rows, analyticsRows(e, senders, w.Start, w.End));
  std::vector<int64_t> ids;
  for (const auto& r : rows) {
    if (r.Sent) continue;
    ids.push_back(r.ID);
    ids.insert(ids.end(), r.More.begin(), r.More.end());
  }
  LP_ASSIGN(auto eff, effective(e, ids));
  std::map<std::string, int64_t> counts;
  int64_t total = 0;
  for (const auto& r : rows) {
    if (r.Sent) continue;
    ++total;
    int best = 0;
    std::string cat;
    for (size_t i = 0; i <= r.More.size(); ++i) {
      const auto& c = eff.Of(i == 0 ? r.ID : r.More[i - 1]);
      int score = c.CategorySource == attention::kSourceUser ? 2 : c.CategorySource == attention::kSourcePlugin ? 1 : 0;
      if (score > best) {
        best = score;
        cat = CleanText(c.Category);
      }
    }
    if (best == 0 || cat.empty()) cat = "none";
    ++counts[cat];
  }
  std::vector<std::pair<std::string, int64_t>> list(counts.begin(), counts.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Out o;
  o.Open('{');
  o.Key("total").Int(total);
  o.Key("categories").Open('[');
  for (const auto& [c, n] : list) {
    o.Sep();
    o.Open('{');
    o.Key("category").Str(c);
    o.Key("count").Int(n);
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

Result<std::string> attentionCounts(Executor& e, const Env& env) {
  LP_ASSIGN(int64_t needsYou, e.DB->CountNeedsYou());
  LP_ASSIGN(auto dismissed, e.DB->DismissedFromNeedsYou());
  LP_ASSIGN(auto waiting, currentWaiting(e, env.Now));
  LP_ASSIGN(auto snoozes, e.DB->ListSnoozes());
  int64_t msgs = 0, threadsN = 0;
  for (const auto& s : snoozes) {
    if (!(s.Until > env.Now)) continue;
    (s.TargetType == db::kSnoozeThread ? threadsN : msgs)++;
  }
  LP_ASSIGN(int64_t corrections, e.DB->CountCorrectedMessages());
  Out o;
  o.Open('{');
  o.Key("needs_you_current").Int(needsYou);
  o.Key("needs_you_dismissed_current").Int(static_cast<int64_t>(dismissed.size()));
  o.Key("waiting_current").Int(static_cast<int64_t>(waiting.size()));
  o.Key("snoozed_messages_current").Int(msgs);
  o.Key("snoozed_threads_current").Int(threadsN);
  o.Key("corrections_current").Int(corrections);
  o.Close('}');
  return o.S;
}

Result<std::string> responseTimes(Executor& e, const Env& env, const Query& q) {
  std::vector<int64_t> mine, others;
  int64_t excluded = 0;
  if (!e.Me.empty()) {
    auto w = q.Window(env.NowInstant);
    // Threads are grouped from lean rows; whether a message counts (no
    // draft, a sender that is not automated) is decided as it is read, once
    // per distinct sender.
    TextArena texts;
    std::vector<conversation::ThreadRow> firsts;
    std::vector<char> meaningful;
    Senders senders(e.Me);
    DraftFlags draft;
    LP_ASSIGN(auto rows, analyticsRows(e, senders, std::nullopt, w.End, [&](const db::LeanRow& m, const Counted& c) {
      firsts.push_back(threadingRow(m, texts));
      meaningful.push_back(!draft(m.Flags) && senders.Meaningful(c.Sender));
    }, RowTexts{.Threading = true, .Flags = true}));
    // Only the conversations the read cuts are grouped by their ids. The
    // read held the analytics folders' rows before the window's end; the
    // rest are the other folders' and those at or after it.
    LP_ASSIGN(auto scope, analyticsMailboxes(*e.DB));
    db::HeaderQuery window;
    SetBounds(window, std::nullopt, w.End);
    std::vector<db::HeaderQuery> rest{numbersOf(scope.LeftOut)};
    std::optional<db::Time> end;
    if (!db::IsUnset(window.DateTo)) {
      end = window.DateTo;
      rest.push_back(numbersOf(scope.Ids));
      rest.back().DateFrom = window.DateTo;
    }
    LP_ASSIGN(int64_t restRows, rowsBeside(*e.DB, scope.LeftOut, end));
    LP_TRY(membersBeside(
        *e.DB, rest, restRows, firsts, [](conversation::ThreadRow& r) -> conversation::ThreadRow& { return r; },
        [&](size_t k) { return 1 + static_cast<int64_t>(rows[k].More.size()); }));
    std::vector<const conversation::ThreadRow*> refs;
    refs.reserve(firsts.size());
    for (const auto& r : firsts) refs.push_back(&r);
    auto groups = conversation::GroupKeptThreads(refs);
    for (const auto& g : groups) {
      std::optional<std::pair<db::Time, bool>> prev;
      for (size_t k : g.Members) {
        const conversation::ThreadRow& m = firsts[k];
        bool own = rows[k].Sent;
        if (!own && !meaningful[k]) continue;
        if (db::IsUnset(m.Date)) {
          ++excluded;
          continue;
        }
        if (prev && prev->second == own) continue;
        if (prev && InWindow(m.Date, w)) {
          int64_t delay = std::max<int64_t>(0, (m.Date - prev->first).count());
          (own ? mine : others).push_back(delay);
        }
        prev = {m.Date, own};
      }
    }
  }
  auto u = detail::SampleStats(mine), ot = detail::SampleStats(others);
  Out o;
  o.Open('{');
  o.Key("user_sample_count").Int(u.Count);
  o.Key("median_user_response_s").Int(u.Median);
  o.Key("average_user_response_s").Int(u.Mean);
  o.Key("other_sample_count").Int(ot.Count);
  o.Key("median_other_response_s").Int(ot.Median);
  o.Key("average_other_response_s").Int(ot.Mean);
  o.Key("excluded_count").Int(excluded);
  o.Close('}');
  return o.S;
}

Result<std::string> contacts(Executor& e, const Env& env, const Query& q) {
  auto w = q.Window(env.NowInstant);
  // Senders and recipient lists repeat: each row keeps the numbers of its
  // From text and of its To and Cc texts, and each distinct text is parsed
  // and counted against once, when first used.
  std::unordered_map<std::string, uint32_t> recipientTexts;
  std::vector<const std::string*> recipientText;  // number -> text (the map's nodes stay put)
  std::vector<uint32_t> recipientsAt;              // by the rows' positions
  std::string both;
  Senders from(e.Me);
  LP_ASSIGN(auto rows, analyticsRows(e, from, w.Start, w.End, [&](const db::LeanRow& m, const Counted&) {
    both.assign(m.To);
    both += '\0';
    both += m.CC;
    auto it = recipientTexts.find(both);
    if (it == recipientTexts.end()) {
      it = recipientTexts.emplace(both, static_cast<uint32_t>(recipientText.size())).first;
      recipientText.push_back(&it->first);
    }
    recipientsAt.push_back(it->second);
  }, RowTexts{.Recipients = true}));
  struct Count {
    std::string Name;
    std::optional<db::Time> NameDate;
    int64_t Received = 0, Sent = 0, Total = 0;
  };
  std::map<std::string, Count> people, domains;
  // A correspondent of a text, with the counts it adds to.
  struct Who {
    Count* Person;
    Count* Domain;
    std::string Name;
  };
  auto who = [&](const conversation::Participant& p, std::vector<Who>& out) {
    auto addr = CleanText(p.Addr);
    if (addr.empty() || e.Me.contains(addr)) return;
    auto at = addr.rfind('@');
    Count* d = &domains[at == std::string::npos ? addr : addr.substr(at + 1)];
    out.push_back({&people[addr], d, CleanText(p.Name)});
  };
  std::vector<std::optional<std::vector<Who>>> senders(from.size()), recipients(recipientText.size());
  auto sender = [&](uint32_t n) -> const std::vector<Who>& {
    auto& s = senders[n];
    if (!s) {
      s.emplace();
      auto ps = conversation::ParseParticipants({std::string(from.Text(n))});
      if (!ps.empty()) who(ps.front(), *s);
    }
    return *s;
  };
  auto recipientsOf = [&](uint32_t n) -> const std::vector<Who>& {
    auto& r = recipients[n];
    if (!r) {
      r.emplace();
      const std::string& t = *recipientText[n];
      const size_t cut = t.find('\0');
      // Each address once per message, in header order.
      std::unordered_set<std::string> once;
      for (auto& p : conversation::ParseParticipants({t.substr(0, cut), t.substr(cut + 1)})) {
        if (once.insert(p.Addr).second) who(p, *r);
      }
    }
    return *r;
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& r = rows[k];
    for (const Who& x : r.Sent ? recipientsOf(recipientsAt[k]) : sender(r.Sender)) {
      Count& c = *x.Person;
      if (!x.Name.empty() && (!c.NameDate || !(r.Date < *c.NameDate))) {
        c.Name = x.Name;
        c.NameDate = r.Date;
      }
      for (Count* n : {x.Person, x.Domain}) {
        (r.Sent ? n->Sent : n->Received)++;
        n->Total++;
      }
    }
  }
  auto sorted = [&](const std::map<std::string, Count>& m) {
    std::vector<std::pair<std::string, const Count*>> v;
    for (const auto& [k, c] : m) v.push_back({k, &c});
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second->Total > b.second->Total; });
    if (v.size() > static_cast<size_t>(q.Limit)) v.resize(q.Limit);
    return v;
  };
  Out o;
  o.Open('{');
  o.Key("correspondents").Open('[');
  for (const auto& [addr, c] : sorted(people)) {
    o.Sep();
    o.Open('{');
    o.Key("address").Str(addr);
    if (!c->Name.empty()) o.Key("name").Str(c->Name);
    o.Key("received").Int(c->Received);
    o.Key("sent").Int(c->Sent);
    o.Key("total").Int(c->Total);
    o.Close('}');
  }
  o.Close(']');
  o.Key("domains").Open('[');
  for (const auto& [dom, c] : sorted(domains)) {
    o.Sep();
    o.Open('{');
    o.Key("domain").Str(dom);
    o.Key("received").Int(c->Received);
    o.Key("sent").Int(c->Sent);
    o.Key("total").Int(c->Total);
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

}  // namespace

std::string CleanText(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, n] = DecodeRune(s.substr(i));
    std::string_view piece = s.substr(i, n);
    i += n;
    if (cp == 0xFFFD && piece != "\xEF\xBF\xBD") continue;  // invalid byte
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      out += ' ';
      continue;
    }
    if (plugin::hasHiddenRunes(piece)) continue;
    out += piece;
  }
  return TrimSpace(out);
}

std::string QueryHash(const ReportContext& rc, const Query& q) {
  auto tri = [](const std::optional<bool>& b) -> std::string { return b ? (*b ? "true" : "false") : "-"; };
  auto text = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", q.Method, q.Scope, q.Sort, tri(q.Filters.Read),
                          tri(q.Filters.Starred), tri(q.Filters.HasAttachment), Quote(q.Filters.Account),
                          Quote(q.Filters.Mailbox), InstantUnix(q.Filters.DateFrom), InstantUnix(q.Filters.DateTo),
                          Quote(rc.AccountName), Quote(rc.MailboxName));
  return Hash16(text);
}

std::string EncodeCursor(int64_t date, int64_t id, std::string_view hash) {
  std::string j = fmt::format("{{\"d\":{},\"i\":{},\"h\":", date, id);
  json::AppendQuoted(j, hash);
  j += '}';
  return Base64Encode(j, {.URL = true, .Pad = false});
}

namespace detail {

Result<std::pair<int64_t, int64_t>> DecodeCursor(std::string_view cursor, std::string_view hash) {
  auto bad = [] { return Fail(QErr(kInvalidCursor, "cursor does not belong to this query; start again without a cursor")); };
  std::string std64(cursor);
  for (auto& c : std64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return bad();
  }
  auto raw = Base64Decode(std64);
  if (!raw) return bad();
  auto v = json::SingleValue(*raw, "trailing");
  if (!v) return bad();
  auto ms = json::ObjectMembers(*v);
  if (!ms) return bad();
  int64_t d = 0, i = 0;
  std::string h;
  if (const auto* m = json::FindMember(*ms, "d"); m && !json::DecodeInt(m->Raw, "d", d)) return bad();
  if (const auto* m = json::FindMember(*ms, "i"); m && !json::DecodeInt(m->Raw, "i", i)) return bad();
  if (const auto* m = json::FindMember(*ms, "h"); m && !json::DecodeString(m->Raw, "h", h)) return bad();
  if (h != hash || i < 1) return bad();
  return std::pair{d, i};
}

std::string RFC3339(db::Time t, const date::time_zone* zone) {
  if (db::IsUnset(t)) return "";
  return FormatInZone(t, zone);
}

}  // namespace detail

namespace {

std::string FormatInZone(db::Time t, const date::time_zone* zone) {
  auto info = zone->get_info(t);
  auto lt = date::local_seconds{t.time_since_epoch() + info.offset};
  auto day = date::floor<date::days>(lt);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> hms{lt - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  int64_t off = info.offset.count();
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = std::abs(off);
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
}

}  // namespace

namespace detail {

Stats SampleStats(std::vector<int64_t> s) {
  Stats st;
  if (s.empty()) return st;
  std::sort(s.begin(), s.end());
  st.Count = static_cast<int64_t>(s.size());
  size_t n = s.size();
  st.Median = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  int64_t sum = 0;
  for (auto v : s) sum += v;
  st.Mean = sum / st.Count;
  return st;
}

}  // namespace detail

Result<std::string> Executor::ExecuteQuery(const Context& ctx, const Query& q, const ReportContext& rc) {
  if (!DB) return Fail("no mail cache");
  if (auto err = ctx.Err()) return Fail(*err);
  Env e = env(*this, rc);
  if (!e.Loc) return Fail("no time zone database");
  // A query reads one snapshot of the store: what it reads in turn (a
  // window's rows and then their conversations' member counts, the
  // stretches of a thread page, rows and their annotations) agrees, whatever
  // a sync commits in between.
  LP_ASSIGN(db::Tx snapshot, DB->BeginRead());
  const auto& m = q.Method;
  if (m == "query.messages") return messages(*this, e, q, rc);
  if (m == "query.threads") return threads(*this, e, q, rc);
  if (m == "analytics.volume") return volume(*this, e, q);
  if (m == "analytics.categories") return categories(*this, e, q);
  if (m == "analytics.attention") return attentionCounts(*this, e);
  if (m == "analytics.response_times") return responseTimes(*this, e, q);
  if (m == "analytics.contacts") return contacts(*this, e, q);
  if (m == "query.annotations") return annotations(*this, q);
  if (m == "query.classification") return classification(*this, q);
  return Fail(QErr(kInvalidQuery, "unknown method " + m));
}

}  // namespace lp::pluginquery
