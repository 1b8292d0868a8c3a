#include "conversation/conversation.h"
#include "conversation/waiting_facts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/address.h"
#include "db/contacts.h"
#include "db/thread_keys.h"
#include "re2/re2.h"

namespace lp::conversation {

namespace {

const char* const kAutomatedLocalParts[] = {
    "noreply",      "no-reply",      "no_reply", "donotreply", "do-not-reply",  "do_not_reply",
    "mailer-daemon", "postmaster",   "bounce",   "bounces",    "notifications", "notification",
};
// Hosted mailing-list services whose addresses stand for a whole list.
const char* const kListDomains[] = {"googlegroups.com", "groups.io"};

const RE2& BracketAddrPattern() {
  static const RE2 re(R"(<([^<>\s@]+@[^<>\s]+)>)");
  return re;
}
std::string TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string BareAddress(std::string_view text) {
  return ToLowerASCII(mime::BareAddress(text));
}

AddressSet MyAddresses(const std::vector<std::string>& texts) {
  AddressSet out;
  for (const auto& t : texts) {
    std::string a = BareAddress(t);
    if (!a.empty()) out.insert(std::move(a));
  }
  return out;
}

std::vector<Participant> ParseParticipants(const std::vector<std::string>& values) {
  std::vector<Participant> out;
  for (const auto& value : values) {
    if (TrimSpace(value).empty()) continue;
    if (auto list = mime::ParseAddressList(value)) {
      for (const auto& a : *list) out.push_back({TrimSpace(a.Name), ToLowerASCII(a.Addr)});
      continue;
    }
    std::string carried;
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string piece(rest.substr(0, comma));
      if (!carried.empty()) piece = carried + "," + piece;
      std::string addr;
      if (RE2::PartialMatch(piece, BracketAddrPattern(), &addr)) {
        std::string name = piece.substr(0, piece.find('<'));
        out.push_back({TrimQuotes(TrimSpace(name)), ToLowerASCII(addr)});
        carried.clear();
      } else if (std::string bare = BareAddress(piece); !bare.empty()) {
        out.push_back({"", bare});
        carried.clear();
      } else if (!TrimSpace(piece).empty() && piece.find('@') == std::string::npos) {
        carried = piece;
      } else {
        carried.clear();
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool AutomatedAddress(std::string_view addr) {
  size_t at = addr.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = addr.substr(0, at);
  std::string_view domain = addr.substr(at + 1);
  for (const char* p : kAutomatedLocalParts) {
    std::string_view part(p);
    if (local == part) return true;
    if (local.size() > part.size() && local.starts_with(part)) {
      char next = local[part.size()];
      if (next == '+' || next == '-' || next == '.') return true;
    }
  }
  if (local.ends_with("-list") || local == "list") return true;
  if (domain.starts_with("lists.")) return true;
  for (const char* d : kListDomains)
    if (domain == d) return true;
  return false;
}

bool HasDraftFlag(const std::vector<std::string>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const std::string& f) { return EqualFoldASCII(f, "\\Draft"); });
}

bool MeaningfulSender(std::string_view from) {
  std::string addr = BareAddress(from);
  return !addr.empty() && !AutomatedAddress(addr);
}

bool Meaningful(const db::Message& m) { return !HasDraftFlag(m.Flags) && MeaningfulSender(m.From); }



std::string rowThreadKey(const db::Message& m) {
  if (m.ID != 0) return "row:" + std::to_string(m.ID);
  return "uid:" + std::to_string(m.MailboxID) + ":" + std::to_string(m.UID);
}

namespace {

// ASCII upper-case letters of eight bytes made lower-case; other bytes kept.
inline uint64_t lowerWord(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const uint64_t low7 = x & ~highs;
  const uint64_t atLeastA = low7 + ones * (0x80 - 'A');
  const uint64_t pastZ = low7 + ones * (0x80 - 'Z' - 1);
  return x | (((atLeastA & ~pastZ & ~x) & highs) >> 2);
}

inline uint64_t finalMix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// 96 bits of the identity of a key's text read with ASCII letters in lower
// case: two lanes of bijective steps over eight bytes at a time, each
// finished with an avalanche. Keys of a grouping are told apart by these
// bits alone (a chance collision among a million keys is about 1 in 10^16).
struct KeyHash {
  uint64_t A = 0;
  uint32_t B = 0;
};
KeyHash hashLower(std::string_view s) {
  uint64_t a = 0x9E3779B97F4A7C15ULL ^ s.size(), b = 0xC2B2AE3D27D4EB4FULL + s.size();
  auto step = [&](uint64_t w) {
    w = lowerWord(w);
    a = (a ^ w) * 0x87C37B91114253D5ULL;
    a ^= a >> 31;
    b = (b + std::rotl(w, 23)) * 0x4CF5AD432745937FULL;
    b ^= b >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    step(w);
  }
  if (i < s.size()) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    step(w);
  }
  return {finalMix(a), static_cast<uint32_t>(finalMix(b))};
}

// A disjoint-set forest over thread keys. A key is "<" + inner + ">" with
// inner's ASCII letters in lower case; it is registered by its inner text as
// found in a record (no copy, none lowered) or, when only a normalised copy
// has it, by that copy, which the forest then keeps. Keys are interned to
// indices through an open-addressing table of their 96-bit identities; the
// joins and finds work on indices with path compression.
class KeyForest {
 public:
  explicit KeyForest(size_t n) {
    size_t cap = 64;
    while (cap < n * 3) cap <<= 1;
    slots_.assign(cap, Slot{});
    parent_.reserve(n * 2);
    inner_.reserve(n * 2);
  }

  // The index of a key, registering it as its own root when new. `copy`:
  // inner lies in a buffer the caller reuses, so a new key keeps a copy.
  uint32_t Register(std::string_view inner, bool copy) {
    const KeyHash h = hashLower(inner);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h.A & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.Node == 0) {
        const auto index = static_cast<uint32_t>(parent_.size());
        s = {h.A, h.B, index + 1};
        parent_.push_back(index);
        inner_.push_back(copy ? std::string_view(owned_.emplace_back(inner)) : inner);
        if (parent_.size() * 2 > slots_.size()) grow();
        return index;
      }
      if (s.A == h.A && s.B == h.B) return s.Node - 1;
    }
  }
  size_t size() const { return parent_.size(); }

  uint32_t Find(uint32_t k) {
    uint32_t root = k;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[k] != root) {
      uint32_t next = parent_[k];
      parent_[k] = root;
      k = next;
    }
    return root;
  }

  // Makes the root of the message's group the root of the id's group.
  void Union(uint32_t msgKey, uint32_t id) {
    uint32_t a = Find(msgKey), b = Find(id);
    if (a != b) parent_[b] = a;
  }

  std::string Key(uint32_t k) const { return db::threadkeys::KeyOfInner(inner_[k]); }

 private:
  struct Slot {
    uint64_t A = 0;
    uint32_t B = 0;
    uint32_t Node = 0;  // index + 1; 0 for a free slot
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.Node == 0) continue;
      size_t i = s.A & mask;
      while (slots_[i].Node != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::vector<uint32_t> parent_;
  std::vector<std::string_view> inner_;  // node index -> inner text
  std::deque<std::string> owned_;        // inner texts not found as they are in a record
};

}  // namespace

std::vector<std::string> MessageIDList(std::string_view header) {
  std::vector<std::string> out;
  std::string buf;
  db::threadkeys::ForEachIDInner(header, buf,
                                 [&](std::string_view inner, bool) { out.push_back(db::threadkeys::KeyOfInner(inner)); });
  return out;
}

template <class R>
ThreadGroups ThreadGroups::Build(std::span<const R* const> messages) {
  ThreadGroups out;
  if (messages.empty()) return out;
  KeyForest forest(messages.size());
  std::vector<uint32_t> keys;
  keys.reserve(messages.size());
  // What the layout reads of each row, gathered while the rows are read
  // in order, so that sorting and counting stay out of the records.
  struct Facts {
    db::Time Date;
    int64_t ID;
    bool Read;
  };
  std::vector<Facts> facts;
  facts.reserve(messages.size());
  std::string buf;
  for (const R* m : messages) {
    facts.push_back({m->Date, m->ID, m->Read});
    bool copy = false;
    const std::string_view own =
        db::threadkeys::OwnKeyInner(m->MessageID, m->ID, m->MailboxID, m->UID, buf, copy);
    const uint32_t key = forest.Register(own, copy);
    for (std::string_view header : {std::string_view(m->References), std::string_view(m->InReplyTo)})
      db::threadkeys::ForEachIDInner(header, buf,
                                     [&](std::string_view id, bool c) { forest.Union(key, forest.Register(id, c)); });
    keys.push_back(key);
  }
  // Each row's group by its root, groups numbered in order of first
  // appearance; then the rows laid out group after group, in list order.
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> groupOf(forest.size(), kNone);
  std::vector<size_t> rowGroup(messages.size());
  std::vector<uint32_t> roots;
  std::vector<size_t> start;  // group -> its first slot, after the counting pass
  for (size_t i = 0; i < messages.size(); ++i) {
    const uint32_t root = forest.Find(keys[i]);
    size_t& g = groupOf[root];
    if (g == kNone) {
      g = roots.size();
      roots.push_back(root);
      start.push_back(0);
    }
    rowGroup[i] = g;
    ++start[g];
  }
  const size_t n = roots.size();
  std::vector<size_t> count = start;
  for (size_t g = 0, at = 0; g < n; ++g) {
    start[g] = at;
    at += count[g];
  }
  std::vector<size_t> rows(messages.size());
  {
    std::vector<size_t> next = start;
    for (size_t i = 0; i < messages.size(); ++i) rows[next[rowGroup[i]]++] = i;
  }
  auto older = [&](size_t a, size_t b) {
    if (facts[a].Date != facts[b].Date) return facts[a].Date < facts[b].Date;
    return facts[a].ID < facts[b].ID;
  };
  // Newest first by each group's newest message, its (date, id) read once.
  std::vector<std::pair<db::Time, int64_t>> newest(n);
  std::vector<size_t> order(n);
  for (size_t g = 0; g < n; ++g) {
    auto first = rows.begin() + static_cast<ptrdiff_t>(start[g]);
    auto last = first + static_cast<ptrdiff_t>(count[g]);
    if (count[g] > 1) std::stable_sort(first, last, older);
    const Facts& r = facts[*(last - 1)];
    newest[g] = {r.Date, r.ID};
    order[g] = g;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return newest[a] > newest[b]; });
  // The keys in order of the groups' first rows: the roots' texts are then
  // read roughly in the order the records lie in memory.
  std::vector<std::string> groupKeys(n);
  for (size_t g = 0; g < n; ++g) groupKeys[g] = forest.Key(roots[g]);
  out.members_.reserve(messages.size());
  out.groups_.resize(n);
  for (size_t t = 0; t < n; ++t) {
    const size_t g = order[t];
    ThreadGroup& tg = out.groups_[t];
    tg.Key = std::move(groupKeys[g]);
    const size_t from = out.members_.size();
    for (size_t k = start[g]; k < start[g] + count[g]; ++k) {
      out.members_.push_back(rows[k]);
      if (!facts[rows[k]].Read) ++tg.UnreadCount;
    }
    tg.Members = std::span<const size_t>(out.members_.data() + from, count[g]);
  }
  return out;
}

template <class R>
ThreadGroups ThreadGroups::BuildKept(std::span<const R* const> messages) {
  const size_t n = messages.size();
  int64_t maxConversation = 0;
  for (const R* m : messages) {
    if (m->ConversationID == 0) {
      ThreadGroups out = Build(messages);
      for (auto& g : out.groups_) g.Key.clear();
      return out;
    }
    maxConversation = std::max(maxConversation, m->ConversationID);
  }
  ThreadGroups out;
  if (n == 0) return out;
  auto older = [&](size_t a, size_t b) {
    const R& x = *messages[a];
    const R& y = *messages[b];
    if (x.Date != y.Date) return x.Date < y.Date;
    return x.ID < y.ID;
  };
  // The rows oldest first (equal ones in list order), by position. The
  // store's listings come newest first or oldest first, so mostly no sort
  // is needed.
  bool newestFirst = true, oldestFirst = true;
  for (size_t i = 1; i < n && (newestFirst || oldestFirst); ++i) {
    if (!older(i, i - 1)) newestFirst = false;
    if (older(i, i - 1)) oldestFirst = false;
  }
  std::vector<size_t> sorted;
  if (!newestFirst && !oldestFirst) {
    sorted.resize(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(), older);
  }
  auto at = [&](size_t k) { return newestFirst ? n - 1 - k : oldestFirst ? k : sorted[k]; };
  // The conversations numbered newest first by their newest rows, which is
  // the order of the groups; their ids index a table when they are dense.
  std::vector<uint32_t> numberOf(n);  // position -> its conversation's number
  std::vector<size_t> count;
  std::vector<int64_t> kept;  // the store's member count of each
  // Each row's read state, read here in the rows' order: the groups below
  // visit them out of it.
  std::vector<char> unread(n);
  {
    const bool dense = maxConversation <= static_cast<int64_t>(4 * n + 1024);
    std::vector<uint32_t> direct;
    std::unordered_map<int64_t, uint32_t> sparse;
    if (dense) direct.assign(static_cast<size_t>(maxConversation) + 1, 0);
    for (size_t k = n; k-- > 0;) {
      const size_t i = at(k);
      const R& m = *messages[i];
      unread[i] = !m.Read;
      uint32_t& slot = dense ? direct[static_cast<size_t>(m.ConversationID)] : sparse[m.ConversationID];
      if (slot == 0) {
        count.push_back(0);
        kept.push_back(m.ConversationMembers);
        slot = static_cast<uint32_t>(count.size());
      }
      numberOf[i] = slot - 1;
      ++count[slot - 1];
    }
  }
  // A lone row of a conversation is a group by itself, and so are all the
  // rows the store holds of one; the rows of the others are grouped by ids.
  auto whole = [&](size_t c) { return count[c] == 1 || kept[c] == static_cast<int64_t>(count[c]); };
  std::vector<size_t> start(count.size() + 1, 0);
  for (size_t c = 0; c < count.size(); ++c) start[c + 1] = start[c] + count[c];
  std::vector<size_t> laid(n);  // each conversation's rows oldest first, one after the other
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < n; ++k) {
      const size_t i = at(k);
      laid[next[numberOf[i]]++] = i;
    }
  }
  std::vector<const R*> rest;
  std::vector<size_t> restAt;
  for (size_t i = 0; i < n; ++i) {
    if (whole(numberOf[i])) continue;
    rest.push_back(messages[i]);
    restAt.push_back(i);
  }
  ThreadGroups split;
  if (!rest.empty()) {
    split = Build(std::span<const R* const>(rest));
    for (size_t& i : split.members_) i = restAt[i];
  }
  // Both lists of groups are newest first: merged by their newest rows.
  out.members_.reserve(n);
  out.groups_.reserve(count.size() + split.groups_.size());
  auto emit = [&](std::span<const size_t> members) {
    ThreadGroup& tg = out.groups_.emplace_back();
    const size_t from = out.members_.size();
    for (size_t i : members) {
      out.members_.push_back(i);
      tg.UnreadCount += unread[i];
    }
    tg.Members = std::span<const size_t>(out.members_.data() + from, members.size());
  };
  size_t c = 0, s = 0;
  for (;;) {
    while (c < count.size() && !whole(c)) ++c;
    const bool haveWhole = c < count.size(), haveSplit = s < split.groups_.size();
    if (!haveWhole && !haveSplit) break;
    if (haveWhole && (!haveSplit || older(split.groups_[s].Members.back(), laid[start[c + 1] - 1]))) {
      emit(std::span<const size_t>(laid.data() + start[c], count[c]));
      ++c;
    } else {
      emit(split.groups_[s].Members);
      ++s;
    }
  }
  return out;
}

ThreadGroups GroupThreads(std::span<const db::Message* const> messages) { return ThreadGroups::Build(messages); }
ThreadGroups GroupKeptThreads(std::span<const db::Message* const> messages) {
  return ThreadGroups::BuildKept(messages);
}
ThreadGroups GroupThreads(std::span<const ThreadRow* const> messages) { return ThreadGroups::Build(messages); }
ThreadGroups GroupKeptThreads(std::span<const ThreadRow* const> messages) {
  return ThreadGroups::BuildKept(messages);
}
ThreadGroups GroupKeptThreads(std::span<const db::ListRow* const> messages) {
  return ThreadGroups::BuildKept(messages);
}

std::vector<Thread> BuildThreads(const std::vector<db::Message>& messages) {
  std::vector<const db::Message*> refs;
  refs.reserve(messages.size());
  for (const auto& m : messages) refs.push_back(&m);
  std::vector<Thread> threads;
  auto groups = GroupThreads(refs);
  threads.resize(groups.size());
  for (size_t t = 0; t < groups.size(); ++t) {
    Thread& th = threads[t];
    th.Key = std::move(groups[t].Key);
    th.Messages.reserve(groups[t].Members.size());
    for (size_t i : groups[t].Members) th.Messages.push_back(messages[i]);
    th.Representative = th.Messages.back();
    th.Count = int64_t(th.Messages.size());
    th.UnreadCount = groups[t].UnreadCount;
  }
  return threads;
}

namespace {

// The people a message waits for: its To and Cc addresses that are neither
// the user's nor automated, each once. Recipient lists repeat, so each
// distinct pair of texts is worked out once.
class WaitedFor {
 public:
  explicit WaitedFor(const AddressSet& own) : own_(own) {}
  const std::vector<Participant>& operator()(std::string_view to, std::string_view cc) {
    auto [it, fresh] = known_.try_emplace({to, cc});
    if (!fresh) return it->second;
    std::unordered_set<std::string> seen;
    for (auto& p : ParseParticipants({std::string(to), std::string(cc)})) {
      if (p.Addr.empty() || own_.contains(p.Addr) || AutomatedAddress(p.Addr)) continue;
      if (!seen.insert(p.Addr).second) continue;
      it->second.push_back(std::move(p));
    }
    return it->second;
  }

 private:
  struct PairHash {
    size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
      const size_t h = std::hash<std::string_view>{}(p.first);
      return h ^ (std::hash<std::string_view>{}(p.second) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
    }
  };
  const AddressSet& own_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::vector<Participant>, PairHash> known_;
};

// The conversations of rows that wait on a reply, each found by the position
// of the user's message. `facts(row)` tells whether a row counts (no draft,
// a meaningful sender) and whether it is the user's. With `full` each wait
// also gets its key and the people waited for, and the stopped waits and
// stale snoozes are gathered into `result`; without it a key is made only
// where a stopped wait or a snooze may hide the wait.
template <class Row, class Facts>
std::vector<WaitingAt> walkWaiting(std::span<const Row> rows, Facts facts, bool full, const AddressSet& own,
                                   const KeySet& stopped, const KeySet& snoozedThreads, db::Time since,
                                   WaitingPositions& result) {
  std::vector<const ThreadRow*> refs;
  refs.reserve(rows.size());
  for (const auto& r : rows) refs.push_back(&r.Thread);
  WaitedFor waitedFor(own);
  const bool keyed = full || !stopped.empty() || !snoozedThreads.empty();
  std::vector<WaitingAt> found;
  for (const ThreadGroup& g : GroupKeptThreads(refs)) {
    const Row* last = nullptr;
    size_t lastAt = 0;
    bool mine = false;
    for (auto it = g.Members.rbegin(); it != g.Members.rend(); ++it) {
      const auto [counts, fromMe] = facts(rows[*it]);
      if (counts) {
        last = &rows[*it];
        lastAt = *it;
        mine = fromMe;
        break;
      }
    }
    const bool waits = last && mine;
    std::string waitKey;
    if (waits && keyed) waitKey = db::MessageKeyOf(last->Thread.MessageID, last->Thread.ID);
    if (full && !snoozedThreads.empty()) {
      for (size_t i : g.Members) {
        std::string k = db::MessageKeyOf(rows[i].Thread.MessageID, rows[i].Thread.ID);
        if (k != waitKey && snoozedThreads.contains(k)) result.StaleSnoozes.push_back(k);
      }
    }
    if (!waits) continue;
    if (!db::IsUnset(since) && last->Thread.Date < since) continue;
    const std::vector<Participant>& waitingFor = waitedFor(last->To, last->CC);
    if (waitingFor.empty()) continue;
    if (keyed) {
      const bool isStopped = stopped.contains(waitKey);
      if (isStopped && full) result.Stopped[last->Thread.ID] = waitKey;
      if (isStopped || snoozedThreads.contains(waitKey)) continue;
    }
    found.push_back({lastAt, std::move(waitKey), last->Thread.Date, full ? waitingFor : std::vector<Participant>{}});
  }
  return found;
}

}  // namespace

WaitingPositions ComputeWaiting(std::span<const WaitingRow> rows, const AddressSet& own, const KeySet& stopped,
                                const KeySet& snoozedThreads, db::Time since) {
  WaitingPositions result;
  if (own.empty()) return result;
  // Senders repeat: each distinct From is read once, for whether it counts
  // and whether it is the user's.
  struct Sender {
    bool Meaningful, Mine;
  };
  std::unordered_map<std::string_view, Sender> senders;
  auto facts = [&](const WaitingRow& r) -> std::pair<bool, bool> {
    auto it = senders.find(r.From);
    if (it == senders.end()) {
      const std::string addr = BareAddress(r.From);
      it = senders.emplace(r.From, Sender{!addr.empty() && !AutomatedAddress(addr), own.contains(addr)}).first;
    }
    return {!r.Draft && it->second.Meaningful, it->second.Mine};
  };
  auto found = walkWaiting(rows, facts, true, own, stopped, snoozedThreads, since, result);
  // The oldest wait first; the records are moved once, into their places.
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (found[a].Since != found[b].Since) return found[a].Since < found[b].Since;
    return rows[found[a].Position].Thread.ID < rows[found[b].Position].Thread.ID;
  });
  result.Waiting.reserve(found.size());
  for (size_t i : order) result.Waiting.push_back(std::move(found[i]));
  return result;
}

std::vector<size_t> WaitingPositionsOf(std::span<const WaitingFacts> rows, const AddressSet& own,
                                       const KeySet& stopped, const KeySet& snoozedThreads, db::Time since) {
  std::vector<size_t> out;
  if (own.empty()) return out;
  WaitingPositions unused;
  auto facts = [](const WaitingFacts& r) { return std::pair<bool, bool>{r.Counts, r.Mine}; };
  for (const auto& w : walkWaiting(rows, facts, false, own, stopped, snoozedThreads, since, unused)) {
    out.push_back(w.Position);
  }
  return out;
}

WaitingResult ComputeWaiting(const std::vector<db::Message>& messages, const AddressSet& own,
                             const KeySet& stopped, const KeySet& snoozedThreads, db::Time since) {
  WaitingResult result;
  if (own.empty()) return result;
  // The records are viewed, not copied.
  std::vector<WaitingRow> rows;
  rows.reserve(messages.size());
  for (const auto& m : messages) {
    rows.push_back({{m.ID, m.MailboxID, m.UID, m.Date, m.Read, m.MessageID, m.InReplyTo, m.References,
                     m.ConversationID, m.ConversationMembers},
                    HasDraftFlag(m.Flags), m.From, m.To, m.CC});
  }
  auto found = ComputeWaiting(rows, own, stopped, snoozedThreads, since);
  result.Stopped = std::move(found.Stopped);
  result.StaleSnoozes = std::move(found.StaleSnoozes);
  result.Waiting.reserve(found.Waiting.size());
  for (auto& w : found.Waiting) {
    result.Waiting.push_back({messages[w.Position], std::move(w.Key), w.Since, std::move(w.WaitingFor)});
  }
  return result;
}

}  // namespace lp::conversation
