/*
 * Tests the event manager's queueing, rate limiting, failure handling and shutdown by driving it
 * from the test thread while its workers run in the background. Most tests replace the plugin call
 * with a function that can hold runs, count them and pick their outcome, and replace time with a
 * clock moved by hand. The usual path is to enable a plugin, enqueue messages, take the updates
 * from the channel and compare them with the status. Since enqueueing for a disabled plugin does
 * nothing, enabling comes first. One test starts a real plugin process instead.
 */
#include "plugin/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin_fixture.h"
#include "support/status.h"

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when told.
class FakeClock {
 public:
  EventTime Now() const {
    std::lock_guard lock(mu_);
    return t_;
  }
  void Set(EventTime t) {
    std::lock_guard lock(mu_);
    t_ = t;
  }
  // The returned clock captures this object by pointer, so the FakeClock must outlive each manager
  // that was given it.
  EventClock Fn() {
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mu_;
  EventTime t_ = EventTime(std::chrono::seconds(1'700'000'000));
};

// A run function whose runs the test holds and releases, and whose outcome
// it picks per message id.
class FakeRuns {
 public:
  std::atomic<bool> hold{false};
  std::atomic<int> started{0};
  std::atomic<int> concurrent{0}, max_concurrent{0};
  // Unlike the counters, this is a plain std::function without a lock: replace it before any
  // message is enqueued, because worker threads call it.
  std::function<Result<MessageMetadataResult>(int64_t)> outcome = [](int64_t) {
    return Result<MessageMetadataResult>(MessageMetadataResult{});
  };

  EventRunFunc Fn() {
    return [this](const Context& ctx, const std::string&, const MessageMetadata& m) -> Result<MessageMetadataResult> {
      ++started;
      int now = ++concurrent;
      // Raises the maximum without losing a concurrent update. A failed exchange reloads prev, so
      // with now = 2 and prev = 1, another thread storing 3 first makes prev 3 and the loop ends
      // with 3 kept.
      for (int prev = max_concurrent; now > prev && !max_concurrent.compare_exchange_weak(prev, now);) {
      }
      while (hold && !ctx.Done()) std::this_thread::sleep_for(1ms);
      --concurrent;
      return outcome(m.ID);
    };
  }
};

// The ids are consecutive from the first one given: Messages(8, 2) gives 8 and 9.
std::vector<MessageMetadata> Messages(int from, int n) {
  std::vector<MessageMetadata> out;
  for (int i = 0; i < n; ++i) {
    MessageMetadata m;
    m.ID = from + i;
    out.push_back(m);
  }
  return out;
}

// Waits (a few seconds at most) until cond holds.
template <class F>
bool Eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// The 5s deadline covers the whole batch, not each update. On a timeout the result is shorter than
// n, so callers check its size before they index it.
std::vector<EventUpdate> Receive(EventManager& em, size_t n) {
  std::vector<EventUpdate> out;
  auto ctx = Context::Background().WithTimeout(5s);
  while (out.size() < n) {
    auto u = em.Updates()->Receive(ctx);
    if (!u) break;
    out.push_back(std::move(*u));
  }
  return out;
}

class Events : public ::testing::Test {
 protected:
  // Fixture members outlive the locals of a test body, which matters because the managers made
  // there hold pointers to both fakes.
  FakeRuns runs;
  FakeClock clock;
  std::shared_ptr<EventManager> Make(std::vector<std::string> ids, EventOptions opts = {}) {
    return NewEventManagerFor(Context::Background(), std::move(ids), runs.Fn(), opts, clock.Fn());
  }
};

TEST(EventSelection, OnlyPluginsWithTheEventAndTheMetadataPermission) {
  test::TempDir root;
  const std::string script = test::PyScript("reply()");
  test::WritePlugin(root.path(), "a",
                    test::ManifestText("both", "events = [\"message.received\"]\n[permissions]\nmessage_metadata = true"),
                    script);
  test::WritePlugin(root.path(), "b", test::ManifestText("event-only", "events = [\"message.received\"]"), script);
  test::WritePlugin(root.path(), "c", test::ManifestText("perm-only", "[permissions]\nmessage_metadata = true"), script);
  auto [m, st] = Discover(root.path());
  ASSERT_OK(st);
  auto em = NewEventManager(Context::Background(), m, nullptr);
  EXPECT_EQ(em->PluginIDs(), std::vector<std::string>{"both"});
  // A null registry is accepted and gives a manager without plugins.
  EXPECT_TRUE(NewEventManager(Context::Background(), nullptr, nullptr)->PluginIDs().empty());

  // End to end: a real plugin process, no store (annotations not granted: ignored).
  em->SetEnabled("both", true);
  em->Enqueue(Messages(1, 1));
  auto u = Receive(*em, 1);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_FALSE(u[0].Err) << u[0].Err->text();
  EXPECT_FALSE(u[0].Failed);
  EXPECT_EQ(u[0].Result.Outcome, AnnotationsIgnored);
  EXPECT_TRUE(em->Close(2s));
}

TEST_F(Events, QueueRules) {
  runs.hold = true;
  auto em = Make({"p", "q"});
  em->Enqueue(Messages(1, 5));  // nobody enabled yet
  EXPECT_EQ(em->Status()["p"].Queued, 0);
  EXPECT_EQ(em->Status()["p"].Dropped, 0u);

  em->SetEnabled("p", true);
  // 60 messages meet a queue of 50, so 10 are dropped.
  em->Enqueue(Messages(1, 60));
  auto st = em->Status();
  EXPECT_EQ(st["p"].Dropped, 10u);
  // The count below holds only once the worker has taken a message: 50 kept less 1 running leaves
  // 49.
  EXPECT_TRUE(Eventually([&] { return em->Status()["p"].Running; }));
  EXPECT_EQ(em->Status()["p"].Queued, 49);
  EXPECT_EQ(st["q"].Queued, 0);  // disabled: nothing queued or counted
  EXPECT_EQ(st["q"].Dropped, 0u);

  // Queued or running ids are not queued again (nor dropped).
  em->Enqueue(Messages(1, 3));
  EXPECT_EQ(em->Status()["p"].Queued, 49);
  EXPECT_EQ(em->Status()["p"].Dropped, 10u);

  // Off: the queue empties, the running message finishes and is reported.
  em->SetEnabled("p", false);
  EXPECT_EQ(em->Status()["p"].Queued, 0);
  runs.hold = false;
  auto u = Receive(*em, 1);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].MessageID, 1);
  // The update can arrive before the running mark is cleared. Without this wait, message 1 could
  // still count as running below and be skipped as a duplicate.
  EXPECT_TRUE(Eventually([&] { return !em->Status()["p"].Running; }));

  // Finished ids can come again.
  em->SetEnabled("p", true);
  em->Enqueue(Messages(1, 1));
  u = Receive(*em, 1);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].MessageID, 1);
  EXPECT_TRUE(em->Close(1s));
}

TEST_F(Events, RateWindowOnTheInjectedClock) {
  auto em = Make({"p"});
  EventTime t0 = clock.Now();
  em->SetEnabled("p", true);
  em->Enqueue(Messages(1, 31));
  EXPECT_EQ(Receive(*em, 30).size(), 30u);
  // That a 31st run does not start cannot be waited for, so the worker gets a short time in which
  // it could wrongly start one.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.started, 30);
  EXPECT_EQ(em->Status()["p"].Queued, 1);

  // One millisecond before the first 30 calls leave the 60s window: message 31 must still wait.
  clock.Set(t0 + 60s - 1ms);
  em->SetEnabled("p", true);  // nudges the worker
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.started, 30);

  clock.Set(t0 + 60s);
  em->SetEnabled("p", true);
  auto u = Receive(*em, 1);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].MessageID, 31);
  EXPECT_EQ(em->Status()["p"].LastRun, t0 + 60s);

  std::deque<EventTime> calls(30, t0);
  // With 30 calls at t0 the window is full until t0 + 60s, and the wait returned is 1ms longer. At
  // exactly t0 + 60s the calls have expired: no wait, and they are removed from the deque.
  EXPECT_EQ(internal::rateWait(calls, t0, 60s, 30), std::chrono::nanoseconds(60s + 1ms));
  EXPECT_EQ(internal::rateWait(calls, t0 + 60s, 60s, 30), std::nullopt);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(em->Close(1s));
}

TEST_F(Events, AtMostGlobalLimitCallsAtOnce) {
  runs.hold = true;
  auto em = Make({"a", "b", "c", "d", "e"});
  for (auto id : em->PluginIDs()) em->SetEnabled(id, true);
  // Five plugins with 4 messages each make 20 runs, hence the 20 updates expected below, while
  // only 3 may run at once.
  em->Enqueue(Messages(1, 4));
  EXPECT_TRUE(Eventually([&] { return runs.started == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.started, 3);
  runs.hold = false;
  EXPECT_EQ(Receive(*em, 20).size(), 20u);
  EXPECT_EQ(runs.max_concurrent, 3);
  EXPECT_TRUE(em->Close(1s));
}

TEST_F(Events, ConsecutiveFailuresPauseUntilResume) {
  // Message 2 succeeds between the failures, so the count goes 1, 0, 1, 2, 3 and the pause comes
  // at 5, not at 4.
  std::set<int64_t> failing = {1, 3, 4, 5};
  runs.outcome = [&](int64_t id) -> Result<MessageMetadataResult> {
    if (id == 5) {
      MessageMetadataResult r;
      r.Outcome = AnnotationsRejected;
      r.AnnotationErr = Error("too many annotations: 33 (limit 32)");
      return r;
    }
    if (failing.count(id)) return Fail("plugin \"p\" timed out after 5s");
    MessageMetadataResult r;
    r.Outcome = id == 2 ? AnnotationsIgnored : AnnotationsStored;
    return r;
  };
  auto em = Make({"p"});
  em->SetEnabled("p", true);
  // One batch: 6 and 7 are still queued when the pause comes, however fast
  // the runs before them end.
  em->Enqueue(Messages(1, 7));
  auto u = Receive(*em, 5);
  ASSERT_EQ(u.size(), 5u);
  EXPECT_TRUE(u[0].Failed);
  EXPECT_FALSE(u[1].Failed);  // an ignored outcome is a success: the count starts again
  EXPECT_TRUE(u[2].Failed && !u[2].Paused);
  EXPECT_TRUE(u[3].Failed && !u[3].Paused);
  EXPECT_TRUE(u[4].Failed);
  EXPECT_TRUE(u[4].Paused);
  // Rejected annotations count as a failure although the run itself returned no error.
  EXPECT_FALSE(u[4].Err);
  auto st = em->Status()["p"];
  EXPECT_TRUE(st.Paused);
  EXPECT_EQ(st.Queued, 0);  // 6 and 7 were cleared
  EXPECT_EQ(st.ConsecutiveFailures, 3);
  EXPECT_EQ(st.LastError, "annotations: too many annotations: 33 (limit 32)");
  EXPECT_EQ(st.LastFailure, clock.Now());

  em->Enqueue(Messages(8, 2));
  // A paused plugin counts new messages as dropped, unlike a disabled one. The 2 are messages 8
  // and 9; the cleared 6 and 7 are not counted.
  EXPECT_EQ(em->Status()["p"].Dropped, 2u);
  em->Resume("p");
  st = em->Status()["p"];
  EXPECT_FALSE(st.Paused);
  EXPECT_EQ(st.ConsecutiveFailures, 0);
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.Dropped, 2u);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(em->Updates()->TryReceive());  // nothing replayed

  em->Enqueue(Messages(10, 1));
  u = Receive(*em, 1);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].MessageID, 10);
  EXPECT_FALSE(u[0].Failed);
  EXPECT_TRUE(em->Close(1s));
}

// A listener of a context that has ended (the registry was reloaded, the
// client is quitting) must not take an update away from the next listener.
TEST_F(Events, AnEndedReceiverLeavesTheUpdateQueued) {
  auto em = Make({"p"});
  em->SetEnabled("p", true);
  em->Enqueue(Messages(7, 2));
  // The one worker sends the first update before it starts the second run.
  ASSERT_TRUE(Eventually([&] { return runs.started == 2; }));
  auto [ended, cancel] = Context::Background().WithCancel();
  cancel();
  EXPECT_FALSE(em->Updates()->Receive(ended));
  auto u = Receive(*em, 2);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].MessageID, 7);
  EXPECT_EQ(u[1].MessageID, 8);
}

TEST_F(Events, CloseAbandonsARunInProgress) {
  runs.hold = true;
  // Stays true until Close has returned, so only the end of the context can let this run finish.
  std::atomic<bool> blocked{true};
  auto em = NewEventManagerFor(
      Context::Background(), {"p"},
      [&](const Context& ctx, const std::string&, const MessageMetadata&) -> Result<MessageMetadataResult> {
        ++runs.started;
        while (blocked && !ctx.Done()) std::this_thread::sleep_for(1ms);
        return MessageMetadataResult{};
      },
      {}, clock.Fn());
  em->SetEnabled("p", true);
  em->Enqueue(Messages(1, 1));
  EXPECT_TRUE(Eventually([&] { return runs.started == 1; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(em->Close(2s));
  // Well below the 2s allowed, which shows that Close ended the run rather than waiting out its
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(em->Updates()->TryReceive());
  blocked = false;

  // A worker that does not stop in time makes Close report false.
  std::atomic<bool> stuck{true};
  // This run ignores its context, so Close cannot end it early.
  auto slow = NewEventManagerFor(
      Context::Background(), {"p"},
      [&](const Context&, const std::string&, const MessageMetadata&) -> Result<MessageMetadataResult> {
        while (stuck) std::this_thread::sleep_for(1ms);
        return MessageMetadataResult{};
      },
      {}, clock.Fn());
  slow->SetEnabled("p", true);
  slow->Enqueue(Messages(1, 1));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(slow->Close(50ms));
  stuck = false;
  // Close may be called again after it reported false, and gives true once the worker has
  // finished.
  EXPECT_TRUE(slow->Close(2s));  // the worker is gone before `stuck` is
}

}  // namespace
}  // namespace lp::plugin
