#include "conversation/conversation.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/address.h"
#include "db/contacts.h"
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
// White space as in the Message-ID token pattern: space, tab, line feed,
// form feed, carriage return.

bool HasSpaceInside(std::string_view s) {
  return s.find_first_of(" \t\r\n") != std::string_view::npos;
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

bool Meaningful(const db::Message& m) {
  for (const auto& f : m.Flags)
    if (EqualFoldASCII(f, "\\Draft")) return false;
  std::string from = BareAddress(m.From);
  if (from.empty()) return false;
  return !AutomatedAddress(from);
}

std::string NormalizeMessageID(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t.empty()) return "";
  std::string_view v = t;
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  std::string rest = TrimSpace(v);
  if (rest.empty() || HasSpaceInside(rest)) return "";
  return ToLowerUnicode("<" + rest + ">");
}

namespace {

// The key of a "<id>" token whose id holds none of "<", ">" and ASCII white
// space, as NormalizeMessageID gives it, written into buf (an ASCII id needs
// no allocation once buf has grown). False when there is no key.
bool tokenKey(std::string_view id, std::string& buf) {
  for (char c : id) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      buf = NormalizeMessageID("<" + std::string(id) + ">");
      return !buf.empty();
    }
  }
  buf.assign(1, '<');
  for (char c : id) buf.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  buf.push_back('>');
  return true;
}

// Calls fn(id, raw) with each normalised id of a Message-ID list header: the
// tokens "<" + one or more characters other than "<", ">" and white space +
// ">", found left to right; without any, the whole header as one id. raw is
// the token in the header when it reads the same as the id, else empty.
template <class F>
void forEachMessageID(std::string_view header, std::string& buf, F fn) {
  bool found = false;
  size_t i = 0;
  while ((i = header.find('<', i)) != std::string_view::npos) {
    size_t j = i + 1;
    while (j < header.size() && header[j] != '<' && header[j] != '>' && !IsSpaceASCII(header[j])) ++j;
    if (j < header.size() && header[j] == '>' && j > i + 1) {
      if (tokenKey(header.substr(i + 1, j - i - 1), buf)) {
        found = true;
        const std::string_view raw = header.substr(i, j - i + 1);
        fn(std::string_view(buf), raw == buf ? raw : std::string_view());
      }
      i = j + 1;
    } else {
      i = j;  // a "<" here starts the next try
    }
  }
  if (found) return;
  buf = NormalizeMessageID(header);
  if (!buf.empty()) fn(std::string_view(buf), std::string_view());
}

}  // namespace

std::vector<std::string> MessageIDList(std::string_view header) {
  std::vector<std::string> out;
  std::string buf;
  forEachMessageID(header, buf, [&](std::string_view id, std::string_view) { out.emplace_back(id); });
  return out;
}

std::string rowThreadKey(const db::Message& m) {
  if (m.ID != 0) return "row:" + std::to_string(m.ID);
  return "uid:" + std::to_string(m.MailboxID) + ":" + std::to_string(m.UID);
}

namespace {

// A disjoint-set forest over thread keys. Keys are interned to integers
// once, in an open-addressing table whose keys are views: of the records'
// own text when a key reads the same there (the common case, so no copy),
// else of a copy the forest keeps. The joins and finds then work on indices
// with path compression.
class KeyForest {
 public:
  explicit KeyForest(size_t n) {
    size_t cap = 64;
    while (cap < n * 4) cap <<= 1;
    slots_.assign(cap, Slot{});
    parent_.reserve(n * 2);
    keys_.reserve(n * 2);
  }

  // The index of a key, registering it as its own root when new. `stable`,
  // when not empty, reads the same as key and outlives the forest.
  int Register(std::string_view key, std::string_view stable = {}) {
    const size_t h = std::hash<std::string_view>{}(key);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.index < 0) {
        s = {h, static_cast<int>(parent_.size())};
        parent_.push_back(s.index);
        keys_.push_back(stable.empty() ? std::string_view(owned_.emplace_back(key)) : stable);
        const int index = s.index;
        if (parent_.size() * 2 > slots_.size()) grow();
        return index;
      }
      if (s.hash == h && keys_[static_cast<size_t>(s.index)] == key) return s.index;
    }
  }
  size_t size() const { return parent_.size(); }

  int Find(int k) {
    int root = k;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[k] != root) {
      int next = parent_[k];
      parent_[k] = root;
      k = next;
    }
    return root;
  }

  // Makes the root of the message's group the root of the id's group.
  void Union(int msgKey, int id) {
    int a = Find(msgKey), b = Find(id);
    if (a != b) parent_[b] = a;
  }

  std::string_view Key(int k) const { return keys_[static_cast<size_t>(k)]; }

 private:
  struct Slot {
    size_t hash = 0;
    int index = -1;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.index < 0) continue;
      size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].index >= 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::vector<int> parent_;
  std::vector<std::string_view> keys_;  // node index -> key
  std::deque<std::string> owned_;       // keys not found as they are in a record
};

// NormalizeMessageID of an ASCII text into buf, without allocating once buf
// has grown; false for text with other bytes (the caller normalises those).
bool asciiMessageIDKey(std::string_view t, std::string& buf) {
  for (char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  auto trim = [](std::string_view v) {
    while (!v.empty() && IsSpaceASCII(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsSpaceASCII(v.back())) v.remove_suffix(1);
    return v;
  };
  std::string_view v = trim(t);
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  v = trim(v);
  buf.clear();
  if (v.empty() || HasSpaceInside(v)) return true;
  buf.push_back('<');
  for (char c : v) buf.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  buf.push_back('>');
  return true;
}

// The message's thread key into buf: its Message-ID, else its row key. The
// result is the Message-ID text itself when that reads the same, else empty.
std::string_view messageThreadKey(const db::Message& m, std::string& buf) {
  if (!asciiMessageIDKey(m.MessageID, buf)) buf = NormalizeMessageID(m.MessageID);
  if (buf.empty()) buf = NormalizeMessageID(rowThreadKey(m));
  return std::string_view(m.MessageID) == buf ? std::string_view(m.MessageID) : std::string_view();
}

}  // namespace

ThreadGroups GroupThreads(std::span<const db::Message* const> messages) {
  ThreadGroups out;
  if (messages.empty()) return out;
  KeyForest forest(messages.size());
  std::vector<int> keys;
  keys.reserve(messages.size());
  std::string buf;
  for (const db::Message* m : messages) {
    const std::string_view stable = messageThreadKey(*m, buf);
    int key = forest.Register(buf, stable);
    for (const std::string* header : {&m->References, &m->InReplyTo})
      forEachMessageID(*header, buf,
                       [&](std::string_view id, std::string_view raw) { forest.Union(key, forest.Register(id, raw)); });
    keys.push_back(key);
  }
  // Each row's group by its root, groups numbered in order of first
  // appearance; then the rows laid out group after group, in list order.
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> groupOf(forest.size(), kNone);
  std::vector<size_t> rowGroup(messages.size());
  std::vector<int> roots;
  std::vector<size_t> start;  // group -> its first slot, after the counting pass
  for (size_t i = 0; i < messages.size(); ++i) {
    const int root = forest.Find(keys[i]);
    size_t& g = groupOf[static_cast<size_t>(root)];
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
    if (messages[a]->Date != messages[b]->Date) return messages[a]->Date < messages[b]->Date;
    return messages[a]->ID < messages[b]->ID;
  };
  // Newest first by each group's newest message, its (date, id) read once.
  std::vector<std::pair<db::Time, int64_t>> newest(n);
  std::vector<size_t> order(n);
  for (size_t g = 0; g < n; ++g) {
    auto first = rows.begin() + static_cast<ptrdiff_t>(start[g]);
    auto last = first + static_cast<ptrdiff_t>(count[g]);
    if (count[g] > 1) std::stable_sort(first, last, older);
    const db::Message& r = *messages[*(last - 1)];
    newest[g] = {r.Date, r.ID};
    order[g] = g;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return newest[a] > newest[b]; });
  out.members_.reserve(messages.size());
  out.groups_.resize(n);
  for (size_t t = 0; t < n; ++t) {
    const size_t g = order[t];
    ThreadGroup& tg = out.groups_[t];
    tg.Key = std::string(forest.Key(roots[g]));
    const size_t from = out.members_.size();
    for (size_t k = start[g]; k < start[g] + count[g]; ++k) {
      out.members_.push_back(rows[k]);
      if (!messages[rows[k]]->Read) ++tg.UnreadCount;
    }
    tg.Members = std::span<const size_t>(out.members_.data() + from, count[g]);
  }
  return out;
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

WaitingResult ComputeWaiting(const std::vector<db::Message>& messages, const AddressSet& own,
                             const KeySet& stopped, const KeySet& snoozedThreads, db::Time since) {
  WaitingResult result;
  if (own.empty()) return result;
  // Walked by position: no message is copied into its conversation.
  std::vector<const db::Message*> refs;
  refs.reserve(messages.size());
  for (const auto& m : messages) refs.push_back(&m);
  for (const ThreadGroup& g : GroupThreads(refs)) {
    const db::Message* last = nullptr;
    for (auto it = g.Members.rbegin(); it != g.Members.rend(); ++it) {
      if (Meaningful(messages[*it])) {
        last = &messages[*it];
        break;
      }
    }
    std::string waitKey;
    if (last && own.contains(BareAddress(last->From))) waitKey = db::MessageKey(*last);
    if (!snoozedThreads.empty()) {
      for (size_t i : g.Members) {
        std::string k = db::MessageKey(messages[i]);
        if (k != waitKey && snoozedThreads.contains(k)) result.StaleSnoozes.push_back(k);
      }
    }
    if (waitKey.empty()) continue;
    if (!db::IsUnset(since) && last->Date < since) continue;
    std::vector<Participant> waitingFor;
    std::unordered_set<std::string> seen;
    for (auto& p : ParseParticipants({last->To, last->CC})) {
      if (p.Addr.empty() || own.contains(p.Addr) || AutomatedAddress(p.Addr)) continue;
      if (!seen.insert(p.Addr).second) continue;
      waitingFor.push_back(std::move(p));
    }
    if (waitingFor.empty()) continue;
    bool isStopped = stopped.contains(waitKey);
    if (isStopped) result.Stopped[last->ID] = waitKey;
    if (isStopped || snoozedThreads.contains(waitKey)) continue;
    result.Waiting.push_back({*last, waitKey, last->Date, std::move(waitingFor)});
  }
  std::stable_sort(result.Waiting.begin(), result.Waiting.end(), [](const WaitingThread& a, const WaitingThread& b) {
    if (a.Since != b.Since) return a.Since < b.Since;
    return a.Message.ID < b.Message.ID;
  });
  return result;
}

}  // namespace lp::conversation
