// The session pool's order of work: background work takes the account's
// session only while no ordinary call waits for it or holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imap/session_pool.h"
#include "support/status.h"

namespace lp::imap {
namespace {

using namespace std::chrono_literals;

struct PoolOrder : ::testing::Test {
  SessionPool pool;
  config::AccountConfig acct;
  std::mutex mu;
  std::vector<std::string> order;

  void SetUp() override {
    acct.ID = "a";
    acct.Name = "A";
    acct.IMAPHost = "mail.invalid";
    acct.User = "u";
    pool.Connect = [](const Context&, const config::AccountConfig& cfg) -> Result<std::shared_ptr<Client>> {
      return std::make_shared<Client>(cfg);
    };
    pool.Validate = [](const Context&, Client&) -> Status { return {}; };
  }
  void note(const std::string& what) {
    std::lock_guard lk(mu);
    order.push_back(what);
  }
  // An ordinary call that holds the session until `release` is set.
  std::thread holder(const std::string& name, std::atomic<bool>& entered, std::atomic<bool>& release) {
    return std::thread([&, name] {
      ASSERT_OK(pool.Do(Context::Background().WithTimeout(10s), acct, [&](Client&) -> Status {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
        note(name);
        return {};
      }));
    });
  }
};

TEST_F(PoolOrder, BackgroundWorkWaitsForEveryCallQueuedBeforeOrDuringItsWait) {
  std::atomic<bool> inA{false}, releaseA{false}, inB{false}, releaseB{true};
  std::thread a = holder("user 1", inA, releaseA);
  while (!inA) std::this_thread::sleep_for(1ms);
  std::thread bg([&] {
    ASSERT_OK(pool.DoBackground(Context::Background().WithTimeout(10s), acct, [&](Client&) -> Status {
      note("fill");
      return {};
    }));
  });
  std::this_thread::sleep_for(30ms);
  // A second user call comes while the background work waits: it goes first.
  std::thread b = holder("user 2", inB, releaseB);
  std::this_thread::sleep_for(30ms);
  releaseA = true;
  a.join();
  b.join();
  bg.join();
  EXPECT_EQ(order, (std::vector<std::string>{"user 1", "user 2", "fill"}));
}

// Background work running in the session sees a user call arrive and can
// hand the session over at once; with no call waiting it sees none.
TEST_F(PoolOrder, RunningBackgroundWorkSeesAUserCallWaitingForTheSession) {
  EXPECT_FALSE(pool.ForegroundWaiting(acct)) << "an account never used";
  std::atomic<bool> running{false};
  std::thread bg([&] {
    ASSERT_OK(pool.DoBackground(Context::Background().WithTimeout(10s), acct, [&](Client&) -> Status {
      EXPECT_FALSE(pool.ForegroundWaiting(acct));
      running = true;
      while (!pool.ForegroundWaiting(acct)) std::this_thread::sleep_for(1ms);
      note("fill hands over");
      return {};
    }));
  });
  while (!running) std::this_thread::sleep_for(1ms);
  ASSERT_OK(pool.Do(Context::Background().WithTimeout(10s), acct, [&](Client&) -> Status {
    note("user");
    return {};
  }));
  bg.join();
  EXPECT_EQ(order, (std::vector<std::string>{"fill hands over", "user"}));
  EXPECT_FALSE(pool.ForegroundWaiting(acct));
}

TEST_F(PoolOrder, BackgroundWaitEndsWithItsContext) {
  std::atomic<bool> in{false}, release{false};
  std::thread a = holder("user", in, release);
  while (!in) std::this_thread::sleep_for(1ms);
  bool ran = false;
  auto st = pool.DoBackground(Context::Background().WithTimeout(50ms), acct, [&](Client&) -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(st);
  EXPECT_FALSE(ran);
  release = true;
  a.join();
  // With the session free it runs at once.
  EXPECT_OK(pool.DoBackground(Context::Background().WithTimeout(1s), acct, [&](Client&) -> Status {
    ran = true;
    return {};
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace lp::imap
