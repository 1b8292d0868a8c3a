/*
 * Turns key names, sizes and rendered screens into values a test can send or compare, and puts a
 * socket pair in place of a terminal. A thread collects what the form writes into drawn_ under
 * mu_, while Type writes keys from the test's side. Drawn takes the same lock, so it sees no bytes
 * in transit.
 */
#include "cliform_support.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tui/style/text.h"

namespace lp::cliformtest {

tui::Msg Key(std::string_view name) { return tui::KeyFromName(name); }
tui::Msg Size(int width, int height) { return tui::WindowSizeMsg{width, height}; }

std::string Plain(const std::string& screen) { return tui::Strip(screen); }

std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> out;
  for (auto l : tui::SplitLines(screen)) out.emplace_back(l);
  return out;
}

FakeTerminal::FakeTerminal() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  tty_ = cliform::Terminal(sv[0]);
  peer_ = sv[1];
  // Reads happen under the lock, so whatever the program wrote is either
  // still in the socket or already in drawn_ (see Drawn).
  drain_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 50) < 0 && errno != EINTR) return;
      std::lock_guard lock(mu_);
      for (;;) {
        ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
          return;
        }
        drawn_.append(buf, static_cast<size_t>(n));
      }
    }
  });
}

FakeTerminal::~FakeTerminal() {
  // Shutdown makes recv return 0, which ends the thread; closing waits for the join, so the thread
  // never uses a closed descriptor.
  if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
  if (drain_.joinable()) drain_.join();
  if (peer_ >= 0) ::close(peer_);
}

void FakeTerminal::Type(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(peer_, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string FakeTerminal::Drawn() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      int pending = 0;
      // With the lock held, zero pending bytes means all that was written is in drawn_. Otherwise
      // the lock is released for a millisecond so the thread can read.
      if (::ioctl(peer_, FIONREAD, &pending) != 0 || pending == 0) return drawn_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace lp::cliformtest
