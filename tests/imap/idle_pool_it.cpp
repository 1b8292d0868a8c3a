// IDLE notifications and the session pool against the loopback Dovecot.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/ignore.h"
#include "imap/dovecot_env.h"
#include "imap/session_pool.h"
#include "imap/watcher.h"
#include "support/tcp_proxy.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::FreshAccount;
using test::SimpleMessage;

using test::Ctx;

TEST(IdleIT, SignalsNewMailAndExpunge) {
  auto acct = FreshAccount("idle");
  std::mutex mu;
  std::vector<std::string> log;
  Watcher w(acct, "INBOX", [&](const std::string& l) {
    std::lock_guard lk(mu);
    log.push_back(l);
  });
  ASSERT_TRUE(w.WaitEvent(10s));  // the signal after every (re)connection

  Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("idle1"), {}, {}));
  ASSERT_TRUE(w.WaitEvent(10s));
  ASSERT_OK(c.DeleteMessage(Ctx(), "INBOX", 1));
  ASSERT_TRUE(w.WaitEvent(10s));
  w.Close();
  EXPECT_TRUE(w.Stopped());
  std::lock_guard lk(mu);
  EXPECT_NE(std::find(log.begin(), log.end(), "idle\taccount=" + acct.Name + " event=exists count=0->1"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "idle\taccount=" + acct.Name + " event=expunge"), log.end());
}

// A watcher behind a proxy that cuts, goes away and stalls: with a
// back-off far longer than the test, only noticing the fault and the
// network's return brings push back.
struct IdleFaults : ::testing::Test {
  config::AccountConfig acct = FreshAccount("idlecut");
  std::unique_ptr<lp::test::TcpProxy> proxy;
  std::mutex mu;
  std::vector<std::string> log;
  std::unique_ptr<Watcher> w;

  void SetUp() override {
    proxy = std::make_unique<lp::test::TcpProxy>(static_cast<int>(acct.IMAPPort));
    config::AccountConfig via = acct;
    via.IMAPPort = proxy->port();
    w = std::make_unique<Watcher>(via, "INBOX",
                                  [this](const std::string& l) {
                                    std::lock_guard lk(mu);
                                    log.push_back(l);
                                  },
                                  false);
    w->BaseDelay = 1h;
    w->MaxDelay = 1h;
    w->ProbeEvery = 50ms;
    w->ProbeTimeout = 500ms;
    w->ConnectTimeout = 2s;
  }
  void TearDown() override { w->Close(); }
  bool logged(std::string_view part) {
    std::lock_guard lk(mu);
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // New mail reaches the watcher as a signal.
  void expectPush(const std::string& subject) {
    Client c(acct);
    ASSERT_OK(c.Connect(Ctx()));
    ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage(subject), {}, {}));
    EXPECT_TRUE(w->WaitEvent(10s)) << subject;
    LP_IGNORE(c.Close(), "the test's own client");
  }
};

TEST_F(IdleFaults, ACutWatchReconnectsAtOnce) {
  w->QuickRetryAfter = 0ms;
  w->Start();
  ASSERT_TRUE(w->WaitEvent(10s));
  EXPECT_FALSE(w->Reconnecting());
  proxy->CutAll();
  // The signal after the reconnection, long before the hour of back-off.
  ASSERT_TRUE(w->WaitEvent(10s));
  EXPECT_FALSE(w->Reconnecting());
  EXPECT_TRUE(logged("server answers again; reconnecting now"));
  expectPush("after-cut");
}

TEST_F(IdleFaults, AServerThatComesBackIsWatchedAgainAtOnce) {
  w->QuickRetryAfter = 1h;  // only the port's return may shorten the wait
  w->Start();
  ASSERT_TRUE(w->WaitEvent(10s));
  proxy->Refuse(true);
  for (int i = 0; i < 200 && !w->Reconnecting(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(w->Reconnecting()) << "push does not show that it is reconnecting";
  EXPECT_FALSE(w->WaitEvent(300ms));
  proxy->Refuse(false);
  ASSERT_TRUE(w->WaitEvent(10s));
  EXPECT_FALSE(w->Reconnecting());
  expectPush("after-outage");
}

TEST_F(IdleFaults, AStalledConnectionIsNoticed) {
  w->KeepAlive = 300ms;
  w->IdleAnswer = 300ms;
  w->BaseDelay = 1s;  // a stalled path also stalls the reconnection: it waits its turn
  w->Start();
  ASSERT_TRUE(w->WaitEvent(10s));
  expectPush("before-stall");  // renewals every 300 ms keep a sound watch
  proxy->Stall(true);
  // The watcher shows it is reconnecting, then logs why.
  for (int i = 0; i < 500 && !(w->Reconnecting() && logged("watch ended")); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(w->Reconnecting()) << "the stalled connection went unnoticed";
  EXPECT_TRUE(logged("watch ended"));
  proxy->Stall(false);
  proxy->CutAll();  // what the stalled path left behind
  ASSERT_TRUE(w->WaitEvent(15s));
  expectPush("after-stall");
}

TEST(PoolIT, ReusesReconnectsOnChangeAndReaps) {
  auto acct = FreshAccount("pool");
  SessionPool pool;
  std::atomic<int> connects{0};
  auto base = pool.Connect;
  pool.Connect = [&](const Context& ctx, const config::AccountConfig& cfg) {
    ++connects;
    return base(ctx, cfg);
  };
  auto noop = [](Client& c) { return c.Noop(Ctx()); };
  ASSERT_OK(pool.Do(Ctx(), acct, [&](Client& c) { return c.CreateMailbox(Ctx(), "Pooled"); }));
  ASSERT_OK(pool.Do(Ctx(), acct, noop));
  EXPECT_EQ(connects, 1);  // the same signed-in connection

  auto changed = acct;
  changed.Signature = "-- \nnew";
  ASSERT_OK(pool.Do(Ctx(), changed, noop));
  EXPECT_EQ(connects, 2);

  // Idle longer than the limit: reaped, the next Do signs in again.
  pool.reapIdle(std::chrono::steady_clock::now() + 181s);
  ASSERT_OK(pool.Do(Ctx(), changed, noop));
  EXPECT_EQ(connects, 3);
  pool.reapIdle(std::chrono::steady_clock::now() + 170s);
  ASSERT_OK(pool.Do(Ctx(), changed, noop));
  EXPECT_EQ(connects, 3);

  // A connection the server dropped is found by NOOP and replaced.
  ASSERT_OK(pool.Do(Ctx(), changed, [](Client& c) {
    c.interrupt();
    return Ok();
  }));
  ASSERT_OK(pool.Do(Ctx(), changed, noop));
  EXPECT_EQ(connects, 4);

  auto bad = acct;
  bad.Password = "wrong";
  auto st = pool.Do(Ctx(), bad, [](Client&) { return Ok(); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("login: ")) << st.error().text();
}

// The path under the pooled connection dies without a word (no reset; new
// connections pass): the NOOP check gives up on its own bound and the same
// Do signs in anew, well inside the caller's deadline.
TEST(PoolIT, ASilentlyDeadConnectionIsReplacedWithinTheSameDo) {
  auto acct = FreshAccount("silent");
  lp::test::TcpProxy proxy(acct.IMAPPort);
  acct.IMAPPort = proxy.port();
  SessionPool pool;
  pool.ValidateTimeout = 300ms;
  ASSERT_OK(pool.Do(Ctx(), acct, [](Client& c) { return c.Noop(Ctx()); }));
  EXPECT_EQ(proxy.Connections(), 1);
  proxy.StallOpen(true);
  auto deadline = Context::Background().WithTimeout(5s);
  ASSERT_OK(pool.Do(deadline, acct, [&](Client& c) { return c.CreateMailbox(deadline, "AfterStall"); }));
  EXPECT_EQ(proxy.Connections(), 2);
  // The new connection is the session's from now on.
  ASSERT_OK(pool.Do(Ctx(), acct, [](Client& c) { return c.Noop(Ctx()); }));
  EXPECT_EQ(proxy.Connections(), 2);
  proxy.StallOpen(false);

  // Background work lent the connection unchecked, right after its answer,
  // finds it silent just as soon: its first command gives up within the
  // check's bound and the work runs again on a new connection.
  proxy.StallOpen(true);
  int runs = 0;
  auto later = Context::Background().WithTimeout(5s);
  ASSERT_OK(pool.DoBackground(later, acct, [&](Client& c) {
    ++runs;
    return c.CreateMailbox(later, "AfterStall" + std::to_string(runs));
  }));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(proxy.Connections(), 3);
  proxy.StallOpen(false);
}

// Background work that follows a command the connection answered just now
// goes without the NOOP check; a connection that died in between fails
// nothing: it is replaced and the work runs again on the new one. Work of
// the user's own still checks every time, and so does background work once
// the connection has been quiet for a while.
TEST(PoolIT, BackgroundWorkRightAfterAnAnswerSkipsTheCheckAndOutlivesADeadConnection) {
  auto acct = FreshAccount("fresh");
  SessionPool pool;
  std::atomic<int> connects{0}, checks{0};
  auto connect = pool.Connect;
  pool.Connect = [&](const Context& ctx, const config::AccountConfig& cfg) {
    ++connects;
    return connect(ctx, cfg);
  };
  auto validate = pool.Validate;
  pool.Validate = [&](const Context& ctx, Client& c) {
    ++checks;
    return validate(ctx, c);
  };
  auto noop = [](Client& c) { return c.Noop(Ctx()); };
  ASSERT_OK(pool.Do(Ctx(), acct, noop));
  ASSERT_OK(pool.DoBackground(Ctx(), acct, noop));
  ASSERT_OK(pool.DoBackground(Ctx(), acct, noop));
  EXPECT_EQ(checks, 0);
  ASSERT_OK(pool.Do(Ctx(), acct, noop));
  EXPECT_EQ(checks, 1);

  // Dead since its last answer: the work's commands fail on it, then run
  // again on a new connection within the same call.
  ASSERT_OK(pool.DoBackground(Ctx(), acct, [](Client& c) {
    c.interrupt();
    return Ok();
  }));
  int runs = 0;
  ASSERT_OK(pool.DoBackground(Ctx(), acct, [&](Client& c) {
    ++runs;
    return c.CreateMailbox(Ctx(), "Rerun" + std::to_string(runs));
  }));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(pool.rerunsOnNewConnection(), 1u);
  // A failure the server gives is the work's own: no second run.
  runs = 0;
  auto st = pool.DoBackground(Ctx(), acct, [&](Client& c) {
    ++runs;
    return c.DeleteMailbox(Ctx(), "NeverCreated");
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(connects, 2);

  pool.FreshFor = 1ms;
  std::this_thread::sleep_for(5ms);
  checks = 0;
  ASSERT_OK(pool.DoBackground(Ctx(), acct, noop));
  EXPECT_EQ(checks, 1);
}

// A background lane is a connection of its own: its work runs while the
// account's own session is busy, and a closing pool closes it too.
TEST(PoolIT, ABackgroundLaneRunsBesideTheAccountsOwnSession) {
  auto acct = FreshAccount("lanes");
  SessionPool pool;
  std::atomic<int> connects{0};
  auto connect = pool.Connect;
  pool.Connect = [&](const Context& ctx, const config::AccountConfig& cfg) {
    ++connects;
    return connect(ctx, cfg);
  };
  std::atomic<bool> inside{false}, release{false};
  std::thread t([&] {
    EXPECT_OK(pool.Do(Ctx(), acct, [&](Client& c) {
      inside = true;
      for (auto end = std::chrono::steady_clock::now() + 10s; !release && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
      return c.Noop(Ctx());
    }));
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  ASSERT_OK(pool.DoBackground(Ctx(), acct, [](Client& c) { return c.CreateMailbox(Ctx(), "OnALane"); }, 1));
  EXPECT_FALSE(release) << "done while the account's own session was busy";
  release = true;
  t.join();
  EXPECT_EQ(connects, 2);
  pool.Close();
  EXPECT_THAT(pool.DoBackground(Ctx(), acct, [](Client&) { return Ok(); }, 1), FailsWith(kPoolClosed));
}

// A server that takes no further connection of the user: a lane's work runs
// on the account's own session instead, and the lane asks again only after
// a while.
TEST(PoolIT, ALaneWhoseConnectionIsRefusedLeavesItsWorkToTheAccountsSession) {
  auto acct = FreshAccount("refused");
  SessionPool pool;
  std::atomic<int> tries{0};
  std::atomic<bool> refuse{false};
  auto connect = pool.Connect;
  pool.Connect = [&](const Context& ctx, const config::AccountConfig& cfg) -> Result<std::shared_ptr<Client>> {
    ++tries;
    if (refuse) return Fail(Error("login: imap: NO Maximum number of connections from user+IP exceeded"));
    return connect(ctx, cfg);
  };
  auto noop = [](Client& c) { return c.Noop(Ctx()); };
  ASSERT_OK(pool.Do(Ctx(), acct, noop));
  refuse = true;
  ASSERT_OK(pool.DoBackground(Ctx(), acct, noop, 1));
  EXPECT_EQ(tries, 2);
  ASSERT_OK(pool.DoBackground(Ctx(), acct, noop, 1));
  EXPECT_EQ(tries, 2) << "the lane is not asked for again at once";


  // Once the while is over, the lane is asked for again and taken.
  SessionPool again;
  again.LaneRefusedFor = 0ms;
  again.Connect = pool.Connect;
  tries = 0;
  refuse = false;
  ASSERT_OK(again.Do(Ctx(), acct, noop));
  refuse = true;
  ASSERT_OK(again.DoBackground(Ctx(), acct, noop, 1));
  EXPECT_EQ(tries, 2);
  refuse = false;
  ASSERT_OK(again.DoBackground(Ctx(), acct, noop, 1));
  EXPECT_EQ(tries, 3);
  ASSERT_OK(again.DoBackground(Ctx(), acct, noop, 1));
  EXPECT_EQ(tries, 3) << "the lane's connection is kept";
}

TEST(PoolIT, OneCallerAtATimePerAccount) {
  auto acct = FreshAccount("serial");
  SessionPool pool;
  std::atomic<bool> inside{false};
  std::atomic<bool> overlap{false};
  std::thread t([&] {
    (void)pool.Do(Ctx(), acct, [&](Client&) {
      inside = true;
      std::this_thread::sleep_for(300ms);
      inside = false;
      return Ok();
    });
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  // A caller whose deadline passes while waiting never runs its function.
  bool ran = false;
  auto st = pool.Do(Context::Background().WithTimeout(50ms), acct, [&](Client&) {
    ran = true;
    return Ok();
  });
  EXPECT_THAT(st, FailsWith(kDeadlineExceeded));
  EXPECT_FALSE(ran);
  ASSERT_OK(pool.Do(Ctx(), acct, [&](Client&) {
    if (inside) overlap = true;
    return Ok();
  }));
  t.join();
  EXPECT_FALSE(overlap);
}

}  // namespace
}  // namespace lp::imap
