// The full-screen client's model without a terminal, and a loop that runs
// its commands one after another.
#pragma once

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "tui/runtime/msg.h"
#include "ui/model/model.h"
#include "ui/sync/sync_state.h"

namespace lp::bench {

// Runs a command the way the loop would, feeding every answer back to the
// model (timers skipped), until `done` holds or nothing is left. On
// workers, the commands waiting at a time run at once, each on a thread of
// its own, as the client's pool runs them (each thread may take an
// allocator arena of its own); their answers are then applied in order.
// One-shot timers the commands started are kept in `timers` when given
// (the latest of each id), for the caller to fire.
inline void drive(ui::Model& m, tui::Cmd first, const std::function<bool()>& done, bool workers = false,
                  std::map<tui::TimerID, tui::StartTimerMsg>* timers = nullptr) {
  std::vector<tui::Cmd> queue{std::move(first)};
  size_t next = 0;
  while (next < queue.size() && !done()) {
    std::vector<tui::Cmd> wave;
    if (workers) {
      wave.assign(std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(next)),
                  std::make_move_iterator(queue.end()));
      next = queue.size();
    } else {
      wave.push_back(std::move(queue[next++]));
    }
    std::vector<tui::Msg> answers(wave.size());
    {
      std::vector<std::jthread> threads;
      for (size_t i = 0; i < wave.size(); ++i) {
        if (!wave[i]) continue;
        if (!workers) {
          answers[i] = wave[i]();
          continue;
        }
        threads.emplace_back([&, i] { answers[i] = wave[i](); });
      }
    }
    for (auto& msg : answers) {
      if (const auto* t = msg.as<tui::StartTimerMsg>()) {
        if (timers && !t->Repeat) (*timers)[t->ID] = *t;
        continue;
      }
      if (msg.empty()) continue;
      if (const auto* b = msg.as<tui::BatchMsg>()) {
        for (const auto& sub : b->Cmds) queue.push_back(sub);
        continue;
      }
      queue.push_back(m.Update(msg));
    }
  }
}

inline ui::Model clientModel(std::shared_ptr<db::DB> store, const config::AccountConfig& acct) {
  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Accounts[0].SyncMinutes = 30;  // inboxes sync at start
  cfg.Updates.CheckOnStartup = false;
  ui::Model m = ui::NewModel(std::move(store), "bench", false, cfg);
  m.sync->newWatcher = [](const config::AccountConfig&, const std::string&) { return nullptr; };
  (void)m.Update(tui::WindowSizeMsg{160, 48});
  return m;
}

}  // namespace lp::bench
