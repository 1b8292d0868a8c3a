// The terminal device: one locked writer for all output, raw mode, size.
#pragma once

#include <mutex>
#include <string_view>

#include "base/error.h"

namespace tui {

// Every byte for the terminal goes through one writer, so that frames,
// image uploads, colour sequences and the shutdown line never interleave.
// Others take the same lock with Lock() and write with WriteHeld().
class TerminalWriter {
 public:
  explicit TerminalWriter(int fd) : fd_(fd) {}
  // Takes the lock and writes all bytes (one write call unless the kernel
  // takes less).
  lp::Status Write(std::string_view bytes);
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }
  // Writes with the lock already held through Lock().
  lp::Status WriteHeld(std::string_view bytes);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex mu_;  // guards writes to fd_
};

struct TermSize {
  int Width = 0, Height = 0;
};
// The size of the terminal behind fd; {0, 0} when it is not a terminal.
TermSize GetTermSize(int fd);

}  // namespace tui
