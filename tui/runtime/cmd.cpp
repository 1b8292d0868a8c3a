/*
 * Builds commands whose only effect is to return a message that describes the request, such as
 * starting a timer or changing the mouse mode. Acting on that message is left to whoever runs the
 * command.
 */
#include <algorithm>
#include <atomic>

#include "tui/runtime/msg.h"

namespace tui {

// Empty commands are dropped. With none left the result is itself empty, and a single one is
// returned without a wrapper.
Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> valid;
  for (auto& c : cmds)
    if (c) valid.push_back(std::move(c));
  if (valid.empty()) return {};
  if (valid.size() == 1) return std::move(valid[0]);
  return [cmds = std::move(valid)]() -> Msg { return BatchMsg{cmds}; };
}

Cmd Sequence(std::vector<Cmd> cmds) {
  std::vector<Cmd> valid;
  for (auto& c : cmds)
    if (c) valid.push_back(std::move(c));
  if (valid.empty()) return {};
  if (valid.size() == 1) return std::move(valid[0]);
  return [cmds = std::move(valid)]() -> Msg { return SequenceMsg{cmds}; };
}

TimerID NewTimerID() {
  // Counting starts at 1 because 0 stands for "no id given" in the timer commands.
  static std::atomic<TimerID> next{1};
  return next.fetch_add(1);
}

Cmd Tick(std::chrono::milliseconds d, TimerFn fn, TimerID id) {
  // A missing id is drawn when the command runs, so running it twice starts two separate timers.
  return [d, fn = std::move(fn), id]() -> Msg { return StartTimerMsg{id ? id : NewTimerID(), d, false, fn}; };
}

Cmd Repeat(std::chrono::milliseconds d, TimerFn fn, TimerID id) {
  // At least one millisecond, so a zero or negative interval cannot repeat without a pause.
  d = std::max(d, std::chrono::milliseconds(1));
  return [d, fn = std::move(fn), id]() -> Msg { return StartTimerMsg{id ? id : NewTimerID(), d, true, fn}; };
}

Cmd CancelTimer(TimerID id) {
  return [id]() -> Msg { return CancelTimerMsg{id}; };
}

Msg Quit() { return QuitMsg{}; }
Cmd EnableMouseCellMotion() {
  return [] { return Msg(SetMouseModeMsg{MouseMode::kCellMotion}); };
}
Cmd EnableMouseAllMotion() {
  return [] { return Msg(SetMouseModeMsg{MouseMode::kAllMotion}); };
}
Cmd DisableMouse() {
  return [] { return Msg(SetMouseModeMsg{MouseMode::kNone}); };
}
Cmd ClearScreen() {
  return [] { return Msg(ClearScreenMsg{}); };
}
Cmd WindowSize() {
  return [] { return Msg(WindowSizeRequestMsg{}); };
}

}  // namespace tui
