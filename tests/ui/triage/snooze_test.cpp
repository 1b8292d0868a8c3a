// Snoozes: presets, custom times and wake labels in a fixed zone, the
// picker's keys, applying and removing through the store, the Snoozed view,
// and the wake-up timer driven by a clock the test moves.
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "../list/store_support.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/triage/snooze.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "support/status.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

// Local time of the tests: UTC.
struct UTC {
  lp::test::ScopedEnv tz{"TZ", std::string("UTC")};
  // The tz member is built before this body runs, so tzset() already finds TZ set to UTC and hands
  // that zone to the C library's local-time functions.
  UTC() { tzset(); }
  ~UTC() { tzset(); }
};

// Builds a UTC instant from calendar fields. timegm() ignores TZ, so expected values do not depend
// on the zone under test. tm counts years from 1900 and months from 0: T(2026, 12, 14, 10, 0)
// fills in tm_year 126 and tm_mon 11.
db::Time T(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return db::Time(std::chrono::seconds(timegm(&tm)));
}

// A clock that only moves when told; waits end when it passes their end.
struct FakeClock : SnoozeClock {
  // Guards now and waiting. WakeUpTimer also locks it directly to read waiting from a second
  // thread.
  std::mutex mu;
  std::condition_variable cv;
  db::Time now;
  // How many threads are inside Wait with their end already fixed. A test polls it to learn when
  // moving the clock will be noticed.
  int waiting = 0;
  explicit FakeClock(db::Time t) : now(t) {}
  db::Time Now() override {
    std::lock_guard l(mu);
    return now;
  }
  // Blocks until the fake time reaches its value on entry plus d. True means that time was reached
  // with ctx still live; a cancelled ctx, or a minute of real time without either event, gives
  // false.
  bool Wait(const Context& ctx, std::chrono::milliseconds d) override {
    // The callback takes mu before notifying, so the wake-up cannot fall between the waiter's
    // check of its condition and its going to sleep, where it would be lost.
    auto token = ctx.OnCancel([this] {
      std::lock_guard g(mu);
      cv.notify_all();
    });
    std::unique_lock l(mu);
    // The cast drops fractions of a second: 1500ms waits for 1s, and 999ms ends at once.
    const db::Time end = now + std::chrono::duration_cast<std::chrono::seconds>(d);
    ++waiting;
    cv.notify_all();
    // The 60s are real time, a limit that turns a clock nobody moves into a failed check instead
    // of a hung test.
    bool done = cv.wait_for(l, 60s, [&] { return now >= end || ctx.Done(); });
    --waiting;
    // Released before the removal because the callback needs mu: a removal that waited for a
    // running callback would deadlock with the lock still held here.
    l.unlock();
    ctx.RemoveOnCancel(token);
    // A cancel also makes the condition true, so ctx is asked again to tell it from a reached
    // time.
    return done && !ctx.Done();
  }
  void Advance(std::chrono::seconds s) {
    std::lock_guard l(mu);
    now += s;
    cv.notify_all();
  }
};

// The first preset is 19:00 the same day at 16:59, but four hours on from 17:00, with the minutes
// dropped: 23:15 gives 03:00 the next day. The Saturday preset must lie ahead, so 8:30 on a
// Saturday still gives that day's 9:00, while 9:00 sharp gives the next week's. The Monday preset
// asked for on a Monday evening is a week away.
TEST(SnoozeTimes, Presets) {
  UTC utc;
  struct Case {
    db::Time now;
    std::vector<db::Time> want;
  };
  // 2026-12-12 is a Saturday.
  for (const auto& c : std::vector<Case>{
           {T(2026, 12, 10, 16, 59), {T(2026, 12, 10, 19, 0), T(2026, 12, 11, 8, 0), T(2026, 12, 11, 19, 0),
                                       T(2026, 12, 12, 9, 0), T(2026, 12, 14, 9, 0)}},
           {T(2026, 12, 12, 8, 30), {T(2026, 12, 12, 19, 0), T(2026, 12, 13, 8, 0), T(2026, 12, 13, 19, 0),
                                      T(2026, 12, 12, 9, 0), T(2026, 12, 14, 9, 0)}},
           {T(2026, 12, 12, 9, 0), {T(2026, 12, 12, 19, 0), T(2026, 12, 13, 8, 0), T(2026, 12, 13, 19, 0),
                                     T(2026, 12, 19, 9, 0), T(2026, 12, 14, 9, 0)}},
           {T(2026, 12, 13, 23, 15), {T(2026, 12, 14, 3, 0), T(2026, 12, 14, 8, 0), T(2026, 12, 14, 19, 0),
                                       T(2026, 12, 19, 9, 0), T(2026, 12, 14, 9, 0)}},
           {T(2026, 12, 14, 17, 0), {T(2026, 12, 14, 21, 0), T(2026, 12, 15, 8, 0), T(2026, 12, 15, 19, 0),
                                      T(2026, 12, 19, 9, 0), T(2026, 12, 21, 9, 0)}},
           {T(2026, 12, 31, 12, 0), {T(2026, 12, 31, 19, 0), T(2027, 1, 1, 8, 0), T(2027, 1, 1, 19, 0),
                                      T(2027, 1, 2, 9, 0), T(2027, 1, 4, 9, 0)}},
       }) {
    auto p = snoozePresets(c.now);
    // Fatal on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(p.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p[i].at, c.want[i]) << p[i].label << " " << i;
  }
}

TEST(SnoozeTimes, CustomAndLabels) {
  UTC utc;
  const db::Time now = T(2026, 12, 14, 10, 0);  // a Monday
  // Blanks around the text and a one-digit hour are accepted; the refused list below shows that a
  // one-digit month is not.
  EXPECT_EQ(*parseCustomSnooze(" 2026-12-15 9:05 ", now), T(2026, 12, 15, 9, 5));
  // In turn: empty, short month, trailing text, a day that February lacks, and hour 24. The last
  // two have the right shape, so matching the pattern alone would let them through.
  for (const char* bad : {"", "2026-1-15 09:00", "2026-12-15 09:00x", "2026-02-30 09:00", "2026-12-15 24:00"}) {
    auto r = parseCustomSnooze(bad, now);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "use YYYY-MM-DD HH:MM, e.g. 2026-12-15 10:00") << bad;
  }
  // The same minute as now already counts as past.
  auto past = parseCustomSnooze("2026-12-14 10:00", now);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "Mon Dec 14 10:00 AM is in the past");
  EXPECT_EQ(wakeLabel(T(2026, 12, 14, 19, 0), now), "Today 7:00 PM");
  // Goes by calendar day, not by hours ahead: five past midnight is only about 14 hours away. Hour
  // 0 prints as 12 AM.
  EXPECT_EQ(wakeLabel(T(2026, 12, 15, 0, 5), now), "Tomorrow 12:05 AM");
  // Six days ahead is the last day shown by weekday name. Seven days ahead is a Monday again, like
  // today, so the next check expects a date.
  EXPECT_EQ(wakeLabel(T(2026, 12, 20, 9, 0), now), "Sun 9:00 AM");
  EXPECT_EQ(wakeLabel(T(2026, 12, 21, 9, 0), now), "Dec 21 9:00 AM");
  // Ten years ahead at most: past that a typo of the year is likelier than
  // a plan, and the far years do not fit the clock's arithmetic.
  EXPECT_EQ(*parseCustomSnooze("2036-12-14 10:00", now), T(2036, 12, 14, 10, 0));
  // The limit is exact to the minute: 10:00 on that day passes above, 10:01 fails here.
  for (const char* far : {"2036-12-14 10:01", "2400-01-01 00:00", "9026-12-15 09:00"}) {
    auto r = parseCustomSnooze(far, now);
    ASSERT_FALSE(r) << far;
    EXPECT_EQ(r.error().text(), std::string(far) + " is more than 10 years ahead");
  }
}

// Runs a wired model over a store on a fake clock that starts on Monday 2026-12-14 at 10:00 UTC.
// Member order matters: utc comes first so that the zone is set while the others are built, and m
// refers into sf.
struct Snooze : ::testing::Test {
  UTC utc;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(T(2026, 12, 14, 10, 0));
  // Copied during construction, before SetUp overwrites the process-wide clock, so that TearDown
  // can put it back for later tests.
  std::shared_ptr<SnoozeClock> realClock = processSnoozeClock();
  StoreFixture sf;
  Model& m = sf.m;
  void SetUp() override {
    processSnoozeClock() = clock;
    ui::testing::wireClient(m);
    m.focused = paneMessages;
  }
  void TearDown() override {
    // Ends waits a test left armed before the real clock returns. The check is needed because
    // cancel may be empty.
    if (m.triage->snooze.cancel) m.triage->snooze.cancel();
    processSnoozeClock() = realClock;
  }
};

// Walks one snooze through its whole life: picker, custom input, store, loaded view and removal.
TEST_F(Snooze, PickerSnoozesAndTheViewLists) {
  sf.f.Key("Z");
  ASSERT_EQ(m.overlay, Overlay::kSnooze);
  EXPECT_EQ(m.triage->snooze.picker.title, "Snooze message");
  std::string panel = Plain(renderSnoozePicker(m));
  EXPECT_NE(panel.find("Tomorrow morning    Tomorrow 8:00 AM"), std::string::npos) << panel;
  EXPECT_NE(panel.find("Pick date/time"), std::string::npos);
  sf.f.Key("up");
  EXPECT_EQ(m.triage->snooze.picker.cursor, 0);
  // Nine steps down stop at 5, the row after the five presets (0 to 4), which opens the custom
  // input instead of applying a time.
  for (int i = 0; i < 9; ++i) sf.f.Key("down");
  EXPECT_EQ(m.triage->snooze.picker.cursor, 5);
  sf.f.Key("enter");
  ASSERT_TRUE(m.triage->snooze.picker.custom);
  EXPECT_EQ(m.triage->snooze.picker.input.Value(), "2026-12-15 09:00");
  // A refused time keeps the input open, so the user can correct it; only the status line reports
  // the error.
  m.triage->snooze.picker.input.SetValue("2026-12-14 09:00");
  sf.f.Key("enter");
  EXPECT_EQ(m.statusMsg, "snooze: Mon Dec 14 9:00 AM is in the past");
  EXPECT_TRUE(m.triage->snooze.picker.custom);
  m.triage->snooze.picker.input.SetValue("2026-12-15 09:00");
  // Update is called directly to hold on to the command: the picker must close at once, before the
  // store write has run.
  tui::Cmd apply = m.Update(tui::KeyFromName("enter"));
  EXPECT_EQ(m.overlay, Overlay::kNone);
  // The status text comes from the command's result message, so it is right only after that
  // message is fed back to the model.
  for (const auto& msg : Fixture::Run(apply)) m.Update(msg);
  EXPECT_EQ(m.statusMsg, "snoozed 1 until Tomorrow 9:00 AM");
  auto stored = *sf.f.store->ListSnoozes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].TargetType, "message");
  EXPECT_EQ(stored[0].Until, T(2026, 12, 15, 9, 0));
  // The load fills the state and the Snoozed view.
  m.restoreSidebarSelection({SidebarRowKind::kSnoozed, 0});
  auto load = Fixture::Run(loadSnoozeStateCmd(sf.f.store, clock, m.list->readVersion));
  ASSERT_EQ(load.size(), 1u);
  m.Update(load[0]);
  EXPECT_EQ(m.triage->snooze.count, 1);
  ASSERT_EQ(m.list->messages.size(), 1u);
  std::string when;
  EXPECT_TRUE(snoozedRowTime(m, m.list->messages[0], when));
  EXPECT_EQ(when, "Tomorrow 9:00 AM");
  EXPECT_EQ(snoozeExplanationLines(m, m.list->messages[0].ID),
            (std::vector<std::string>{"Snoozed from Needs You until Tuesday, December 15 at 9:00 AM."}));
  // In the Snoozed view the key removes the snooze.
  m.list->messageCursor = 0;
  // The outer loop runs the removal command and returns its messages to the model, which then sets
  // the status.
  for (const auto& msg : Fixture::Run(m.Update(tui::KeyFromName("Z")))) m.Update(msg);
  EXPECT_EQ(m.statusMsg, "unsnoozed 1");
  EXPECT_TRUE(sf.f.store->ListSnoozes()->empty());
}

TEST_F(Snooze, ASyncReloadsTheSnoozedView) {
  // A copy, not a reference: switching to the empty Snoozed view replaces the list this message
  // comes from.
  const db::Message first = db::MessageOf(m.list->messages[0]);
  m.triage->snooze.ctx.reset();  // no wake-up wait: the test clock stands still
  m.rebuildSidebar();
  m.restoreSidebarSelection({SidebarRowKind::kSnoozed, 0});
  // Guards the rest of the test: with another row selected, the checks below would examine the
  // wrong list.
  ASSERT_TRUE(selectedSnoozed(m));
  sf.f.Drain(snoozeReloadCmd(m));
  EXPECT_TRUE(m.list->messages.empty());
  // Snoozed meanwhile elsewhere (the headless command, another window).
  ASSERT_OK(sf.f.store->SetSnooze("message", db::MessageKey(first), T(2026, 12, 15, 9, 0)));
  // The synced mailbox is the inbox while the Snoozed view is shown, so the reload must not depend
  // on the selected mailbox being the one synced.
  MailboxSyncedMsg synced;
  synced.MailboxID = sf.inbox;
  sf.f.Send(synced);
  ASSERT_EQ(m.list->messages.size(), 1u);
  EXPECT_EQ(m.list->messages[0].ID, first.ID);
}

TEST_F(Snooze, SelectionSharingAKeyAndNothingToSnooze) {
  m.list->selectedMessages = {m.list->messages[0].ID, m.list->messages[1].ID};
  // Two messages with one Message-ID share a snooze key. The title still counts the two selected
  // messages, while the targets hold the key once.
  m.list->filteredMessages[1].MessageID = m.list->filteredMessages[0].MessageID;
  std::string title;
  auto targets = snoozeTargets(m, title);
  EXPECT_EQ(title, "Snooze 2 selected messages");
  EXPECT_EQ(targets.size(), 1u);
  m.list->selectedMessages.clear();
  m.restoreSidebarSelection({SidebarRowKind::kWaiting, 0});
  m.list->messageCursor = 0;
  sf.f.Key("Z");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(m.statusMsg, "nothing to snooze here");
}

TEST_F(Snooze, WakeUpTimer) {
  // A live context lets a load arm its wait. Background is not cancelled by itself, so only a
  // replacement or an explicit cancel ends the wait.
  m.triage->snooze.ctx = Context::Background();
  // One hour after the fixture's start time, matching the single Advance(1h) below.
  ASSERT_OK(sf.f.store->SetSnooze("message", db::MessageKey(db::MessageOf(m.list->messages[0])), T(2026, 12, 14, 11, 0)));
  // Start-up expiry and load arm a wait for the wake time.
  auto first = Fixture::Run(expireSnoozesCmd(sf.f.store, clock));
  ASSERT_EQ(first.size(), 1u);
  // The returned command is the wait itself. It is kept unrun, since running it now would block
  // this thread.
  tui::Cmd wait = m.Update(first[0]);
  ASSERT_TRUE(wait);
  EXPECT_EQ(m.triage->snooze.count, 1);
  const uint64_t gen = m.triage->snooze.gen;
  // A second load replaces the wait: the first returns no message.
  auto again = Fixture::Run(loadSnoozeStateCmd(sf.f.store, clock, 0));
  tui::Cmd wait2 = m.Update(again[0]);
  // Run only after its replacement: its context is cancelled by then, so it returns at once with
  // an empty message.
  EXPECT_TRUE(wait().empty());
  EXPECT_EQ(m.triage->snooze.gen, gen + 1);
  // An old generation's tick starts nothing.
  EXPECT_FALSE(m.Update(SnoozeTickMsg{gen}));
  // The clock passes the wake time: the tick expires the snooze.
  std::thread mover([&] {
    // Polls for up to 60 seconds (6000 times 10ms) until the wait has begun. Wait measures its end
    // from the time on entry, so an earlier Advance would not count towards it.
    for (int i = 0; i < 6000; ++i) {
      {
        // The inner block frees the lock before the sleep and, on break, before Advance, which
        // locks the same non-recursive mutex.
        std::lock_guard l(clock->mu);
        if (clock->waiting > 0) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    clock->Advance(1h);
  });
  // Blocks this thread until the mover advances the clock to 11:00, which is why the mover needs a
  // thread of its own.
  tui::Msg tick = wait2();
  // Joined before the fatal check: an early return with the thread still joinable would terminate
  // the whole test program.
  mover.join();
  ASSERT_TRUE(tick.is<SnoozeTickMsg>());
  sf.f.Drain(m.Update(tick));
  EXPECT_TRUE(sf.f.store->ListSnoozes()->empty());
  EXPECT_EQ(m.triage->snooze.count, 0);
  // With no snooze left there is nothing to wait for, so no timer may stay armed.
  EXPECT_FALSE(m.triage->snooze.timerCancel);
}

TEST_F(Snooze, FailedWakeUpRetriesWithBackOff) {
  m.triage->snooze.ctx = Context::Background();
  SnoozeLoadedMsg failed;
  failed.Err = Error("database is locked");
  tui::Cmd retry = m.Update(failed);
  ASSERT_TRUE(retry);
  EXPECT_EQ(m.triage->snooze.retryDelay, 30s);
  // A set timerCancel marks a wait as pending. Cancelling and clearing it lets the next failure
  // arm a new one and double the delay from 30s to 60s.
  m.triage->snooze.timerCancel();
  m.triage->snooze.timerCancel = nullptr;
  EXPECT_TRUE(m.Update(failed));
  EXPECT_EQ(m.triage->snooze.retryDelay, 60s);
  // While a wait is pending a failure leaves it alone.
  EXPECT_FALSE(m.Update(failed));
  m.triage->snooze.timerCancel();
  m.triage->snooze.timerCancel = nullptr;
  // A success resets the back-off.
  auto ok = Fixture::Run(loadSnoozeStateCmd(sf.f.store, clock, 0));
  m.Update(ok[0]);
  EXPECT_EQ(m.triage->snooze.retryDelay, 0s);
}

// A false result shows that the wait lasted until the cancel 20ms later. The largest duration
// would overflow if simply added to the current time, and a wait doing so could end at once. A
// zero wait must still report that its time was reached.
TEST(SnoozeClock, RealWaitEndsOnCancel) {
  RealSnoozeClock c;
  // However far the wake time (a snooze stored centuries ahead), the wait
  // waits: it does not end at once and spin through reloads.
  for (std::chrono::milliseconds d : {std::chrono::milliseconds(2h), std::chrono::milliseconds(24h * 366 * 400),
                                      std::chrono::milliseconds::max()}) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread t([cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    EXPECT_FALSE(c.Wait(ctx, d)) << d.count();
    t.join();
  }
  EXPECT_TRUE(c.Wait(Context::Background(), 0ms));
}

}  // namespace
}  // namespace lp::ui::test
