// The query.threads listing: a page of conversations, grouped as the store keeps them.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

namespace {

constexpr size_t kMaxParticipants = 50;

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

}  // namespace

Result<std::string> threads(Executor& e, const QueryEnv& env, const Query& q, const ReportContext& rc) {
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

}  // namespace lp::pluginquery::internal
