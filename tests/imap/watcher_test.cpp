// The IDLE watcher's own logic: change signals and the retry back-off.
#include <gtest/gtest.h>

#include <mutex>

#include "imap/watcher.h"

namespace lp::imap {
namespace {

using namespace std::chrono_literals;

struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  Watcher::LogFn fn() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu);
      lines.push_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return lines;
  }
};

config::AccountConfig Acct() {
  config::AccountConfig a;
  a.Name = "work";
  return a;
}

TEST(Watcher, UpdatesBecomeOnePendingSignal) {
  Log log;
  Watcher w(Acct(), "INBOX", log.fn(), /*start=*/false);
  MailboxUpdate ten;
  ten.NumMessages = 10;
  w.handleUpdate(ten);
  EXPECT_TRUE(w.WaitEvent(0ms));
  MailboxUpdate eleven;
  eleven.NumMessages = 11;
  w.handleUpdate(eleven);
  w.handleUpdate(eleven);  // same count: nothing
  w.handleUpdate(MailboxUpdate{});  // no count (a FLAGS update): nothing
  EXPECT_TRUE(w.WaitEvent(0ms));
  EXPECT_FALSE(w.WaitEvent(0ms));
  MailboxUpdate gone;
  gone.Expunged = true;
  w.handleUpdate(gone);
  EXPECT_EQ(w.lastCount(), -1);
  w.handleUpdate(ten);
  w.handleUpdate(eleven);
  EXPECT_TRUE(w.WaitEvent(0ms));  // three updates, one signal
  EXPECT_FALSE(w.WaitEvent(0ms));
  EXPECT_EQ(log.get(), (std::vector<std::string>{
                           "idle\taccount=work event=exists count=0->10",
                           "idle\taccount=work event=exists count=10->11",
                           "idle\taccount=work event=expunge",
                           "idle\taccount=work event=exists count=-1->10",
                           "idle\taccount=work event=exists count=10->11",
                       }));
}

TEST(Watcher, BackoffDoublesUpToTheCapAndCloseEndsTheWait) {
  Log log;
  Watcher w(Acct(), "INBOX", log.fn(), false);
  w.BaseDelay = 1ms;
  w.MaxDelay = 16ms;
  std::atomic<int> cycles{0};
  w.watchOnce = [&](const Context&) -> Status {
    if (++cycles == 8) w.BaseDelay = 1h;  // the wait after this one lasts until Close
    return Fail("dial x: refused");
  };
  w.Start();
  while (cycles < 8) std::this_thread::sleep_for(1ms);
  w.Close();
  EXPECT_TRUE(w.Stopped());
  auto lines = log.get();
  ASSERT_GE(lines.size(), 7u);
  std::vector<std::string> retries;
  for (size_t i = 0; i < 7; ++i) retries.push_back(lines[i].substr(lines[i].rfind("retry=")));
  EXPECT_EQ(retries, (std::vector<std::string>{"retry=1ms", "retry=2ms", "retry=4ms", "retry=8ms", "retry=16ms",
                                               "retry=16ms", "retry=16ms"}));
  EXPECT_EQ(lines[0], "idle\taccount=work mailbox=INBOX watch ended error=\"dial x: refused\" retry=1ms");
}

TEST(Watcher, AHealthyWatchRestartsTheBackoff) {
  Log log;
  Watcher w(Acct(), "INBOX", log.fn(), false);
  w.BaseDelay = 1ms;
  w.HealthyAfter = 0ms;  // every cycle counts as long-lived
  std::atomic<int> cycles{0};
  w.watchOnce = [&](const Context& ctx) -> Status {
    if (++cycles > 4) ctx.SleepFor(1h);
    return Fail("idle ended");
  };
  w.Start();
  while (cycles < 5) std::this_thread::sleep_for(1ms);
  w.Close();
  for (const auto& l : log.get()) EXPECT_TRUE(l.ends_with("retry=1ms")) << l;
}

}  // namespace
}  // namespace lp::imap
