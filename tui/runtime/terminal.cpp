/*
 * Pushes whole strings of bytes to a descriptor despite partial writes, under one mutex shared by
 * Write and callers that hold Lock(), and reads the window size.
 */
#include "tui/runtime/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <poll.h>

#include <cstring>

namespace tui {

lp::Status TerminalWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  return WriteHeld(bytes);
}

lp::Status TerminalWriter::WriteHeld(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor is polled for up to 100 ms and then tried again, with the
      // lock still held.
      if (errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return lp::Fail(lp::Error("terminal write: " + std::string(std::strerror(errno))));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

TermSize GetTermSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

}  // namespace tui
