#include <thread>

#include "tui/runtime/msg.h"

namespace tui {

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

Cmd Tick(std::chrono::milliseconds d, std::function<Msg(std::chrono::system_clock::time_point)> fn) {
  return [d, fn = std::move(fn)]() -> Msg {
    std::this_thread::sleep_for(d);
    return fn(std::chrono::system_clock::now());
  };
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
