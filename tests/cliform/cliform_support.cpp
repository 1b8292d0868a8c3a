#include "cliform_support.h"

#include <sys/socket.h>
#include <unistd.h>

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
  drain_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(peer_, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard lock(mu_);
      drawn_.append(buf, static_cast<size_t>(n));
    }
  });
}

FakeTerminal::~FakeTerminal() {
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
  std::lock_guard lock(mu_);
  return drawn_;
}

}  // namespace lp::cliformtest
