// The IDLE watcher's own logic: change signals and the retry back-off.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "imap/watcher.h"

namespace lp::imap {
namespace {

using namespace std::chrono_literals;

// Gathers the watcher's log lines for the tests to compare. The function from fn() keeps a pointer
// to this object, so each test declares its Log before the Watcher, which makes the Watcher go
// first on destruction.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  Watcher::LogFn fn() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu);
      lines.push_back(l);
    };
  }
  // Returns a copy made under the lock, so a test can index the lines while a running watcher adds
  // more.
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

// With start=false no watch runs; the test feeds handleUpdate by hand, and WaitEvent(0ms) takes a
// pending signal without waiting.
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
  // Signals merge, so this pair cannot tell whether the two updates marked "nothing" were dropped.
  // The log check at the end does: it holds a single 10->11 line.
  EXPECT_TRUE(w.WaitEvent(0ms));
  EXPECT_FALSE(w.WaitEvent(0ms));
  MailboxUpdate gone;
  gone.Expunged = true;
  w.handleUpdate(gone);
  // An expunge resets the remembered count to -1, which is why the next update is logged as -1->10
  // and not 11->10.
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

// Each failed watch doubles the delay from BaseDelay until MaxDelay holds it: 1, 2, 4, 8, 16, then
// 16 again.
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
  // Seven lines, not eight: the counter reaches 8 before the eighth watch returns, so its line
  // need not be there.
  ASSERT_GE(lines.size(), 7u);
  std::vector<std::string> retries;
  // Keeps the text from the last "retry=" to the end of the line, which drops the account and
  // error fields.
  for (size_t i = 0; i < 7; ++i) retries.push_back(lines[i].substr(lines[i].rfind("retry=")));
  EXPECT_EQ(retries, (std::vector<std::string>{"retry=1ms", "retry=2ms", "retry=4ms", "retry=8ms", "retry=16ms",
                                               "retry=16ms", "retry=16ms"}));
  EXPECT_EQ(lines[0], "idle\taccount=work mailbox=INBOX watch ended error=\"dial x: refused\" retry=1ms");
}

// While it waits out a long back-off the watcher checks the server's port:
// a port that answers again after it did not ends the wait at once; one
// that answered all along (the server refused the watch) does not.
TEST(Watcher, TheServerComingBackEndsTheWait) {
  Log log;
  Watcher w(Acct(), "INBOX", log.fn(), false);
  // An hour's delay means a second cycle within the five-second loop below can only come from the
  // probe.
  w.BaseDelay = 1h;
  w.ProbeEvery = 1ms;
  std::atomic<int> cycles{0}, probes{0};
  w.watchOnce = [&](const Context& ctx) -> Status {
    // The second watch stays open, so the count holds at 2 while the test looks at it.
    if (++cycles >= 2) ctx.SleepFor(1h);
    return Fail("dial x: connection refused");
  };
  w.probe = [&](const Context&) { return ++probes > 3; };  // silent three times, then answers
  w.Start();
  for (int i = 0; i < 5000 && cycles < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cycles, 2) << "the wait did not end when the server answered";
  // Three silent probes and the one that answered; probing stops once the watch starts again.
  EXPECT_EQ(probes, 4);
  EXPECT_TRUE(w.Reconnecting());
  w.Close();
  auto lines = log.get();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "idle\taccount=work mailbox=INBOX server answers again; reconnecting now");

  Watcher refused(Acct(), "INBOX", log.fn(), false);
  refused.BaseDelay = 1h;
  refused.ProbeEvery = 1ms;
  std::atomic<int> tries{0}, checks{0};
  refused.watchOnce = [&](const Context&) -> Status {
    ++tries;
    return Fail("login: NO [AUTHENTICATIONFAILED]");
  };
  // This port answers from the first probe, so there is no change from silent to answering, and
  // the hour's delay must stand.
  refused.probe = [&](const Context&) {
    ++checks;
    return true;
  };
  refused.Start();
  for (int i = 0; i < 2000 && checks < 1; ++i) std::this_thread::sleep_for(1ms);
  // Fifty probe intervals, time enough for an unwanted second check or early retry to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tries, 1) << "a refused sign-in was tried again before its delay";
  EXPECT_EQ(checks, 1) << "a reachable server is checked once";
  refused.Close();
}

TEST(Watcher, AHealthyWatchRestartsTheBackoff) {
  Log log;
  Watcher w(Acct(), "INBOX", log.fn(), false);
  w.BaseDelay = 1ms;
  w.HealthyAfter = 0ms;  // every cycle counts as long-lived
  std::atomic<int> cycles{0};
  w.watchOnce = [&](const Context& ctx) -> Status {
    // Four watches fail at once and the fifth stays open. Without the restart their delays would
    // read 1, 2, 4 and 8 ms.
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
