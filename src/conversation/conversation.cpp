#include "conversation/conversation.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "db/address.h"
#include "db/codec.h"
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
const RE2& MessageIDPattern() {
  static const RE2 re(R"((<[^<>\s]+>))");
  return re;
}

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
  std::string t = TrimSpace(text);
  if (t.empty()) return "";
  if (auto a = db::ParseAddress(t)) return ToLowerASCII(a->Addr);
  if (db::HasBareAddressShape(t)) return ToLowerASCII(t);
  return "";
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
    if (auto list = db::ParseAddressList(value)) {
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
  return db::ToLowerUnicode("<" + rest + ">");
}

std::vector<std::string> MessageIDList(std::string_view header) {
  std::vector<std::string> out;
  re2::StringPiece input(header.data(), header.size());
  std::string token;
  while (RE2::FindAndConsume(&input, MessageIDPattern(), &token)) {
    std::string id = NormalizeMessageID(token);
    if (!id.empty()) out.push_back(std::move(id));
  }
  if (out.empty()) {
    std::string id = NormalizeMessageID(header);
    if (!id.empty()) out.push_back(std::move(id));
  }
  return out;
}

std::string rowThreadKey(const db::Message& m) {
  if (m.ID != 0) return "row:" + std::to_string(m.ID);
  return "uid:" + std::to_string(m.MailboxID) + ":" + std::to_string(m.UID);
}

namespace {

// A disjoint-set forest over thread keys with path compression.
class KeyForest {
 public:
  explicit KeyForest(size_t n) { parent_.reserve(n * 2); }

  void Register(const std::string& key) {
    if (!key.empty()) parent_.try_emplace(key, key);
  }

  std::string Find(const std::string& key) {
    // Iterative find, then compress the path.
    std::string root = key;
    for (;;) {
      auto it = parent_.find(root);
      if (it == parent_.end() || it->second == root) break;
      root = it->second;
    }
    std::string cur = key;
    while (cur != root) {
      auto it = parent_.find(cur);
      std::string next = it->second;
      it->second = root;
      cur = std::move(next);
    }
    return root;
  }

  void Union(const std::string& msgKey, const std::string& id) {
    std::string a = Find(msgKey);
    std::string b = Find(id);
    if (a != b) parent_[b] = a;
  }

 private:
  std::unordered_map<std::string, std::string> parent_;
};

std::string MessageThreadKey(const db::Message& m) {
  std::string key = NormalizeMessageID(m.MessageID);
  if (key.empty()) key = NormalizeMessageID(rowThreadKey(m));
  return key;
}

}  // namespace

std::vector<Thread> BuildThreads(const std::vector<db::Message>& messages) {
  std::vector<Thread> threads;
  if (messages.empty()) return threads;
  KeyForest forest(messages.size());
  std::vector<std::string> keys;
  keys.reserve(messages.size());
  for (const auto& m : messages) {
    std::string key = MessageThreadKey(m);
    forest.Register(key);
    auto join = [&](const std::string& header) {
      for (const auto& id : MessageIDList(header)) {
        forest.Register(id);
        forest.Union(key, id);
      }
    };
    join(m.References);
    join(m.InReplyTo);
    keys.push_back(std::move(key));
  }
  std::unordered_map<std::string, size_t> groupOf;
  groupOf.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string root = forest.Find(keys[i]);
    auto [it, added] = groupOf.try_emplace(root, threads.size());
    if (added) {
      threads.emplace_back();
      threads.back().Key = root;
    }
    threads[it->second].Messages.push_back(messages[i]);
  }
  for (auto& t : threads) {
    std::stable_sort(t.Messages.begin(), t.Messages.end(), [](const db::Message& a, const db::Message& b) {
      if (a.Date != b.Date) return a.Date < b.Date;
      return a.ID < b.ID;
    });
    t.Representative = t.Messages.back();
    t.Count = int64_t(t.Messages.size());
    t.UnreadCount = std::count_if(t.Messages.begin(), t.Messages.end(), [](const db::Message& m) { return !m.Read; });
  }
  std::stable_sort(threads.begin(), threads.end(), [](const Thread& a, const Thread& b) {
    if (a.Representative.Date != b.Representative.Date) return a.Representative.Date > b.Representative.Date;
    return a.Representative.ID > b.Representative.ID;
  });
  return threads;
}

WaitingResult ComputeWaiting(const std::vector<db::Message>& messages, const AddressSet& own,
                             const KeySet& stopped, const KeySet& snoozedThreads, db::Time since) {
  WaitingResult result;
  if (own.empty()) return result;
  for (const Thread& t : BuildThreads(messages)) {
    const db::Message* last = nullptr;
    for (auto it = t.Messages.rbegin(); it != t.Messages.rend(); ++it) {
      if (Meaningful(*it)) {
        last = &*it;
        break;
      }
    }
    std::string waitKey;
    if (last && own.contains(BareAddress(last->From))) waitKey = db::MessageKey(*last);
    for (const auto& m : t.Messages) {
      std::string k = db::MessageKey(m);
      if (k != waitKey && snoozedThreads.contains(k)) result.StaleSnoozes.push_back(k);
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
