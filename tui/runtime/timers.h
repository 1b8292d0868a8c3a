// The loop's timers: one queue ordered by due time, read by the event
// loop between messages, so that a program with many timers (per-account
// sync, snooze wake-ups, status clears, spinners) runs them all without a
// thread each. Timers are started and cancelled with the commands of
// msg.h (Tick, Repeat, CancelTimer); the loop owns the queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "tui/runtime/msg.h"

namespace tui {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Fire = std::function<Msg(std::chrono::system_clock::time_point)>;

  // Starts (or restarts: an id that runs is replaced) a timer due at
  // `due`; a non-zero period makes it repeat.
  void Start(TimerID id, Clock::time_point due, Clock::duration period, Fire fn);
  void Cancel(TimerID id);
  bool Empty() const { return byDue_.empty(); }
  size_t Size() const { return byDue_.size(); }
  // The earliest due time (Clock::time_point::max() when empty).
  Clock::time_point NextDue() const;
  // Fires every timer due at `now` in due order and returns their
  // messages (empty ones left out). A repeating timer is due again one
  // period later; one that fell more than a period behind (a suspended
  // laptop) fires once and continues from now.
  std::vector<Msg> FireDue(Clock::time_point now);

 private:
  struct Timer {
    TimerID ID;
    Clock::duration Period;
    Fire Fn;
  };
  using Key = std::pair<Clock::time_point, uint64_t>;  // due, order of starting
  std::map<Key, Timer> byDue_;
  std::unordered_map<TimerID, Key> byId_;
  uint64_t seq_ = 0;
};

}  // namespace tui
