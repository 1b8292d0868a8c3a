// The analytics.response_times statistics: how long replies took, both ways.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

namespace {

bool InWindow(db::Time t, const Window& w) {
  Instant i{db::UnixSeconds(t), 0};
  if (w.Start && i < *w.Start) return false;
  if (w.End && !(i < *w.End)) return false;
  return true;
}

}  // namespace

Result<std::string> responseTimes(Executor& e, const QueryEnv& env, const Query& q) {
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

}  // namespace lp::pluginquery::internal
