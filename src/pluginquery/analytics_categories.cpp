// The analytics.categories counts: messages per attention category.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

// Counts the received messages of the window by category and writes them as JSON, largest first.
// Each row counts once, though it may hold several message IDs, whose categories are looked up
// together beforehand.
Result<std::string> categories(Executor& e, const QueryEnv& env, const Query& q) {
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
      // Strictly greater, so the first ID with the top score wins: scores 1, 2, 2 take the second
      // one's category.
      if (score > best) {
        best = score;
        cat = CleanText(c.Category);
      }
    }
    if (best == 0 || cat.empty()) cat = "none";
    ++counts[cat];
  }
  std::vector<std::pair<std::string, int64_t>> list(counts.begin(), counts.end());
  // The map lists names in order and the sort is stable, so ties stay alphabetical: a 2, b 5, c 2
  // becomes b, a, c.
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

}  // namespace lp::pluginquery::internal
