// The TCP connection's bounds: name resolution under the caller's deadline
// and cancellation, and deadlines that survive a nested binding.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/net/conn.h"
#include "base/net/resolve.h"
#include "support/status.h"

using lp::test::FailsWith;

using namespace std::chrono_literals;

namespace lp::net {
namespace {

// A look-up that never answers until the test lets it go (so no thread is
// left hanging when the test ends).
class StuckResolver {
 public:
  StuckResolver() {
    previous_ = SetLookup([this](const std::string&, const std::string&) -> Result<std::vector<ResolvedAddr>> {
      std::unique_lock lk(mu_);
      ++calls_;
      cv_.notify_all();
      cv_.wait(lk, [this] { return released_; });
      ++returned_;
      cv_.notify_all();
      return Fail("lookup released");
    });
  }
  ~StuckResolver() {
    SetLookup(previous_);
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
    // The abandoned look-up threads touch this object until they return.
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return returned_ == calls_; });
  }
  int calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // Waits (up to a generous bound) until n look-ups have started: an
  // abandoned look-up's thread may not have run yet.
  int waitForCalls(int n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return calls_ >= n; });
    return calls_;
  }

 private:
  std::mutex mu_;  // guards calls_, returned_, released_
  std::condition_variable cv_;
  int calls_ = 0;
  int returned_ = 0;
  bool released_ = false;
  LookupFunc previous_;
};

TEST(Resolve, AHangingResolverEndsWithTheDeadlineOrTheCancel) {
  StuckResolver stuck;
  auto timed = Conn::Dial(Context::Background().WithTimeout(200ms), "mail.example.test", 993);
  ASSERT_THAT(timed, FailsWith(kDeadlineExceeded));
  EXPECT_EQ(timed.error().text(), "lookup mail.example.test: context deadline exceeded");

  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto cancelled = Resolve(ctx, "mail.example.test", 993);
  canceller.join();
  ASSERT_THAT(cancelled, FailsWith(kCanceled));

  // Numeric addresses never reach the resolver.
  auto numeric = Resolve(Context::Background().WithTimeout(200ms), "127.0.0.1", 25);
  ASSERT_OK(numeric);
  EXPECT_EQ(numeric->front().Family, AF_INET);
  EXPECT_EQ(stuck.waitForCalls(2), 2);
}

// A listener on 127.0.0.1 that accepts and then says nothing.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Conn, ANestedBindingKeepsTheOuterDeadlineAndCancel) {
  SilentPeer peer;
  auto c = Conn::Dial(Context::Background().WithTimeout(5s), "127.0.0.1", peer.port());
  ASSERT_OK(c);
  // Should a deadline be lost, the read would wait for ever: end it after
  // a while so the test fails instead of hanging.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&, conn = c->get()] {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, 10s, [&] { return finished; })) conn->Interrupt();
  });
  struct StopWatchdog {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& finished;
    std::thread& t;
    ~StopWatchdog() {
      {
        std::lock_guard lk(mu);
        finished = true;
      }
      cv.notify_all();
      t.join();
    }
  } stop{mu, cv, finished, watchdog};
  char buf[16];
  {
    // An outer step with a deadline around an inner one without (a TLS
    // handshake inside a protocol step): the outer deadline still holds.
    auto outer = (*c)->Bind(Context::Background().WithTimeout(150ms));
    { auto inner = (*c)->Bind(Context::Background()); }
    auto r = (*c)->Read(buf, sizeof buf);
    ASSERT_THAT(r, FailsWith(kTimeout));
  }
  {
    auto [ctx, cancel] = Context::Background().WithCancel();
    auto outer = (*c)->Bind(ctx);
    auto inner = (*c)->Bind(Context::Background().WithTimeout(5s));
    std::thread canceller([c = cancel] {
      std::this_thread::sleep_for(50ms);
      c();
    });
    auto r = (*c)->Read(buf, sizeof buf);
    canceller.join();
    ASSERT_THAT(r, FailsWith(kCanceled));
  }
}

}  // namespace
}  // namespace lp::net
