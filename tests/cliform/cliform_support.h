// Helpers for driving the terminal forms in tests: keys by name, the
// screen without colour sequences, and a form's loop on a socket that
// stands in for the terminal device.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cliform/terminal.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::cliformtest {

tui::Msg Key(std::string_view name);
tui::Msg Size(int width, int height);
// The screen without escape sequences.
std::string Plain(const std::string& screen);
// Lines of a screen.
std::vector<std::string> Lines(const std::string& screen);

// One end of a socket pair as the form's terminal; the test writes keys
// into the other end while a thread drains what the form draws.
class FakeTerminal {
 public:
  FakeTerminal();
  ~FakeTerminal();
  const cliform::Terminal& tty() const { return tty_; }
  // Bytes as a terminal would send them ("j", "\r", "\x03").
  void Type(const std::string& bytes);
  // Everything drawn so far.
  std::string Drawn();

 private:
  cliform::Terminal tty_;
  int peer_ = -1;
  std::thread drain_;
  std::string drawn_;
  std::mutex mu_;  // guards drawn_
};

}  // namespace lp::cliformtest
