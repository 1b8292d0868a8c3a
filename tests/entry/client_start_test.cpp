// The full-screen client's start on a real terminal (a tmux pane): which
// start modes ask the release feed for updates.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/process.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace lp {
namespace {

using namespace std::chrono_literals;

// A loopback listener that counts the connections made to it and closes
// each at once: standing in for a proxy, it sees every HTTPS request.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++count_;
        ::close(c);
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

TEST(ClientStart, OnlyARealStartAsksTheReleaseFeed) {
  if (!LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  CountingListener proxy;
  ASSERT_GT(proxy.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const test::ClientOptions opts{.ExtraEnv = "https_proxy=" + url + " HTTPS_PROXY=" + url + " no_proxy= NO_PROXY="};
  struct Case {
    const char* flag;
    bool asks;
  } cases[] = {
      {"", true},  // the start-up check goes out (and meets the listener)
      {" --preview-manual-update", false},
      {" --preview-update-progress", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const int before = proxy.count();
    test::TmuxPane pane(test::ClientCommand(dir.path(), std::string(LARKPOST_BINARY) + c.flag,
                                            "[updates]\ncheck_on_startup = true\n", opts),
                        120, 40);
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForText("No accounts.")) << c.flag;
    if (c.asks) {
      for (int i = 0; i < 100 && proxy.count() == before; ++i) std::this_thread::sleep_for(100ms);
      EXPECT_GT(proxy.count(), before) << "the check never went out: the listener proves nothing";
    } else {
      std::this_thread::sleep_for(2s);  // the check is among the start-up commands, long begun by now
      EXPECT_EQ(proxy.count(), before) << c.flag << " asked the release feed";
    }
  }
}

}  // namespace
}  // namespace lp
