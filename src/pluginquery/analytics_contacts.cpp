// The analytics.contacts ranking: the people the user writes with most.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

Result<std::string> contacts(Executor& e, const QueryEnv& env, const Query& q) {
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

}  // namespace lp::pluginquery::internal
