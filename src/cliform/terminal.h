// The controlling terminal as the interactive commands use it: opened
// once per flow, shared by the forms shown in a row, and the event loop
// every form runs on it (never on standard input and output, which stay
// free for the command's results).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "tui/runtime/program.h"

namespace lp::cliform {

// The opened terminal device; copies share it, the last one closes it.
class Terminal {
 public:
  Terminal() = default;
  // Takes ownership of fd.
  explicit Terminal(int fd);
  int fd() const { return fd_ ? fd_->fd : -1; }
  bool valid() const { return fd() >= 0; }

 private:
  struct Owned {
    int fd;
    ~Owned();
  };
  std::shared_ptr<Owned> fd_;
};

inline const ErrorKind kNoTerminal{"interactive commands require a terminal; use flags or --no-interactive"};
inline const ErrorKind kNotATerminal{"interactive commands require a terminal"};

// Opens the controlling terminal for reading and writing (path: for tests).
Result<Terminal> OpenTerminal(const std::string& path = "/dev/tty");

// Runs one event loop on the device (keys from it, the screen to it, on the
// alternate screen) until the form quits; the final form.
template <tui::ModelType M>
Result<M> run(M form, const Terminal& tty) {
  tui::ProgramOptions o;
  o.InputFd = tty.fd();
  o.Output = std::make_shared<tui::TerminalWriter>(tty.fd());
  o.AltScreen = true;
  tui::Program p(std::move(o));
  return p.Run(std::move(form));
}

}  // namespace lp::cliform
