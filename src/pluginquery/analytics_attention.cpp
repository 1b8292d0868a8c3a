// The analytics.attention counts: what waits on the user and on others now.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

// Writes six counts as one JSON object, all as of now and not for the query's window. The store is
// read before any output is built, so a failed read returns its error and never a partial object.
Result<std::string> attentionCounts(Executor& e, const QueryEnv& env) {
  LP_ASSIGN(int64_t needsYou, e.DB->CountNeedsYou());
  LP_ASSIGN(auto dismissed, e.DB->DismissedFromNeedsYou());
  LP_ASSIGN(auto waiting, currentWaiting(e, env.Now));
  LP_ASSIGN(auto snoozes, e.DB->ListSnoozes());
  int64_t msgs = 0, threadsN = 0;
  for (const auto& s : snoozes) {
    // A snooze ending exactly at env.Now is already over and is not counted.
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

}  // namespace lp::pluginquery::internal
