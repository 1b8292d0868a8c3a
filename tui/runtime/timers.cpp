/*
 * Keeps each timer in byDue_, ordered by due time and then by start number, with byId_ leading
 * from its id back to that key. Start and Cancel change both maps together, while FireDue takes
 * entries from the front and puts repeating ones back.
 */
#include "tui/runtime/timers.h"

namespace tui {

void TimerQueue::Start(TimerID id, Clock::time_point due, Clock::duration period, Fire fn) {
  Cancel(id);
  Key k{due, seq_++};
  byDue_.emplace(k, Timer{id, period, std::move(fn)});
  byId_[id] = k;
}

void TimerQueue::Cancel(TimerID id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  byDue_.erase(it->second);
  byId_.erase(it);
}

TimerQueue::Clock::time_point TimerQueue::NextDue() const {
  return byDue_.empty() ? Clock::time_point::max() : byDue_.begin()->first.first;
}

std::vector<Msg> TimerQueue::FireDue(Clock::time_point now) {
  std::vector<Msg> out;
  // Timers re-armed while firing are due later than now, so the walk ends.
  while (!byDue_.empty() && byDue_.begin()->first.first <= now) {
    auto node = byDue_.extract(byDue_.begin());
    Timer& t = node.mapped();
    Clock::time_point due = node.key().first;
    // The id is freed before the callback runs, so a Start for the same id inside it stands and
    // prevents the re-arm below.
    byId_.erase(t.ID);
    Msg m = t.Fn ? t.Fn(std::chrono::system_clock::now()) : Msg();
    if (m) out.push_back(std::move(m));
    if (t.Period > Clock::duration::zero() && !byId_.contains(t.ID)) {
      Clock::time_point next = due + t.Period;
      // With period 10, due 100 and now 135, 110 has passed, so the next is 145.
      if (next <= now) next = now + t.Period;
      Key k{next, seq_++};
      byId_[t.ID] = k;
      node.key() = k;
      byDue_.insert(std::move(node));
    }
  }
  return out;
}

}  // namespace tui
