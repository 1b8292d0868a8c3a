// The schedule dialog: fixed choices, the calendar, the typed time and
// what it draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "../chrome_fixture.h"
#include "model_support.h"
#include "tui/style/text.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/schedule.h"
#include "ui/compose/send_results.h"
#include "ui/compose/send_state.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/panels/overlays.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

// Runs the tests in a zone west of UTC, where a UTC midnight is the
// evening before.
struct NewYorkTime : ::testing::Test {
  // Meaningful only while had is true; had tells an unset TZ from one that was set to an empty
  // string, so TearDown can restore either state.
  std::string saved;
  bool had = false;
  void SetUp() override {
    // The value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the environment changes.
    if (const char* tz = std::getenv("TZ")) had = true, saved = tz;
    setenv("TZ", "America/New_York", 1);
    // Makes the C library reread TZ; without it, conversions to local time could keep using the
    // previous zone.
    tzset();
  }
  void TearDown() override {
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    // Needed after the restore too, or later tests in this process could still convert in New York
    // time.
    tzset();
  }
};

// Builds a time from New York wall-clock fields, so it gives the expected values only while the
// fixture has TZ set. Months count from 1 here and from 0 in tm.
TimePoint local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime decide whether daylight saving applies on that date. With 0, local(2026, 3, 14)
  // would be read as standard time and come out as 1:00 AM daylight time.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

using ScheduleTimes = NewYorkTime;

TEST_F(ScheduleTimes, FixedChoices) {
  struct Case {
    std::string_view title;
    TimePoint now, want;
  };
  // The Monday cases cross the clock change of 8 March 2026: 9 March 9:00 is less than 168 hours
  // after 2 March 9:00, so adding fixed hours would give 10:00. One hour ahead is rounded to the
  // nearest minute: 11:15:30 becomes 11:16, and 11:15:29 becomes 11:15.
  const std::vector<Case> cases = {
      {kScheduleNextMonday, local(2026, 3, 2, 8), local(2026, 3, 9, 9)},    // a Monday: a week later
      {kScheduleNextMonday, local(2026, 3, 1, 23), local(2026, 3, 2, 9)},   // a Sunday: the next day
      {kScheduleNextMonday, local(2026, 3, 4, 10), local(2026, 3, 9, 9)},   // a Wednesday
      {kScheduleTomorrow, local(2026, 1, 31, 22), local(2026, 2, 1, 9)},    // month rolls over
      {kScheduleTomorrow, local(2026, 12, 31, 1), local(2027, 1, 1, 9)},
      {kScheduleInOneHour, local(2026, 3, 4, 10, 15, 30), local(2026, 3, 4, 11, 16)},
      {kScheduleInOneHour, local(2026, 3, 4, 10, 15, 29), local(2026, 3, 4, 11, 15)},
  };
  for (const auto& c : cases) EXPECT_EQ(scheduleChoiceTime(c.title, c.now), c.want) << c.title;
  EXPECT_EQ(scheduleClockText(local(2026, 3, 4, 16, 5)), "4:05 PM");
  EXPECT_EQ(scheduleClockText(local(2026, 3, 4, 0, 30)), "12:30 AM");
}

TEST_F(ScheduleTimes, CalendarStartsAtLocalMidnightTomorrow) {
  // 10:00 in New York is 15:00 UTC; a day later truncated to UTC midnight
  // would be 19:00 of today here.
  EXPECT_EQ(localTomorrow(local(2026, 3, 4, 10)), local(2026, 3, 5));
  // At 23:59 in New York it is already 5 March in UTC, so counting from the UTC date would give 6
  // March.
  EXPECT_EQ(localTomorrow(local(2026, 3, 4, 23, 59)), local(2026, 3, 5));
  EXPECT_EQ(localTomorrow(local(2026, 3, 31, 12)), local(2026, 4, 1));
}

TEST_F(ScheduleTimes, CalendarKeysUseDateArithmetic) {
  struct Case {
    TimePoint from;
    std::string key;
    TimePoint want;
  };
  // A day the target month lacks spills into the next month instead of being clamped. One month
  // from 31 January is "31 February": with 28 days in 2026 that is 3 March, with 29 days in 2028
  // it is 2 March. Paging back from 31 March lands on the same dates. A key with no meaning here,
  // such as "x", returns the day unchanged.
  const std::vector<Case> cases = {
      {local(2026, 1, 31), "pgdown", local(2026, 3, 3)},
      {local(2028, 1, 31), "pgdown", local(2028, 3, 2)},  // leap year
      {local(2026, 3, 31), "pgup", local(2026, 3, 3)},
      {local(2028, 3, 31), "pgup", local(2028, 3, 2)},
      {local(2026, 3, 1), "h", local(2026, 2, 28)},
      {local(2026, 3, 1), "right", local(2026, 3, 2)},
      {local(2026, 3, 1), "k", local(2026, 2, 22)},
      {local(2026, 3, 1), "down", local(2026, 3, 8)},
      {local(2026, 3, 7), "j", local(2026, 3, 14)},  // across the clock change
      {local(2026, 3, 1), "x", local(2026, 3, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(moveScheduleDay(c.from, c.key), c.want) << c.key;
}

TEST_F(ScheduleTimes, TypedTimes) {
  // Supplies the date; the typed text supplies only the hour and minute.
  const TimePoint day = local(2026, 3, 4);
  struct Case {
    std::string typed;
    bool ok;
    TimePoint want;
  };
  // Case, surrounding spaces and a leading zero on the hour don't matter. The space before AM or
  // PM, two minute digits, an hour within 12 and minutes below 60 are required. Hour 12 is the
  // special case: 12:30 AM is 0:30, while 12:05 PM stays 12:05.
  const std::vector<Case> cases = {
      {"9:00 am", true, local(2026, 3, 4, 9)},      {"  9:00 AM ", true, local(2026, 3, 4, 9)},
      {"09:00 AM", true, local(2026, 3, 4, 9)},     {"12:30 AM", true, local(2026, 3, 4, 0, 30)},
      {"12:05 pm", true, local(2026, 3, 4, 12, 5)}, {"11:59 PM", true, local(2026, 3, 4, 23, 59)},
      {"9:00AM", false, {}},                        {"21:00", false, {}},
      {"13:00 PM", false, {}},                      {"9:60 AM", false, {}},
      {"9:5 AM", false, {}},                        {"", false, {}},
      {"9:00 AM extra", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parseScheduleTime(c.typed, day);
    // Must be an ASSERT: the dereference below is valid only when a value came back.
    ASSERT_EQ(got.has_value(), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.typed;
    }
  }
}

TEST_F(ScheduleTimes, CalendarShowsSixWeeksAndMarksOnlyTheDay) {
  testing::TrueColor tc;
  const auto chrome = testing::fixtureChrome();
  // The time of day is 9:00, not midnight, so the marked cell has to be found by date rather than
  // by comparing exact times.
  const std::string out = renderScheduleCalendar(local(2026, 3, 4, 9), 40, chrome);
  const auto lines = testing::visibleLines(out);
  // Padding line, title, header, six weeks, padding line.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines[1].find("March 2026"), std::string::npos);
  EXPECT_NE(lines[2].find(" Su  Mo  Tu  We  Th  Fr  Sa"), std::string::npos);
  // March 2026 starts on a Sunday: the grid runs from 1 March to 11 April.
  EXPECT_NE(lines[3].find(" 1   2   3   4   5   6   7"), std::string::npos);
  // Index 8 is the sixth week, which begins 35 days after 1 March, on 5 April.
  EXPECT_NE(lines[8].find(" 5   6   7   8   9  10  11"), std::string::npos);
  // Only the chosen day sits on the highlight fill.
  const std::string fill = "48;2;170;85;0";
  size_t n = 0;
  // Searches the raw output, since the visible lines no longer hold the colour codes.
  for (size_t p = out.find(fill); p != std::string::npos; p = out.find(fill, p + 1)) ++n;
  EXPECT_EQ(n, 1u);
  // The count alone would also pass with the wrong day marked; this ties the fill to the 4, which
  // follows directly after the "m" that ends the colour code.
  EXPECT_NE(out.find(fill + "m 4"), std::string::npos);
}

using ScheduleDialog = NewYorkTime;

TEST_F(ScheduleDialog, CustomPathRefusesPastAndBadTimes) {
  testing::TrueColor tc;
  test::Fixture f(test::OneAccountConfig());
  ui::testing::wireClient(f.m);
  f.m.overlay = Overlay::kCompose;
  (void)openScheduleSend(f.m);
  ASSERT_EQ(f.m.overlay, Overlay::kScheduleSend);
  const std::string choices = test::Plain(renderOverlay(f.m, ""));
  for (auto t : {kScheduleInOneHour, kScheduleTomorrow, kScheduleNextMonday, kScheduleCustom})
    EXPECT_NE(choices.find(t), std::string::npos) << t;

  // Three steps down lead from the first choice to the fourth, the custom one.
  for (int i = 0; i < 3; ++i) (void)handleScheduleSend(f.m, tui::KeyFromName("down"));
  (void)handleScheduleSend(f.m, tui::KeyFromName("enter"));
  ASSERT_TRUE(f.m.outbox->scheduleCustom);
  // Starting at tomorrow means the prefilled 9:00 AM is in the future whatever the time is now.
  EXPECT_EQ(f.m.outbox->scheduleCalendar, localTomorrow(Clock::now()));
  EXPECT_EQ(f.m.outbox->scheduleSendInput.Value(), "9:00 AM");
  // "q" is an ordinary key here: the calendar stays.
  EXPECT_FALSE(handleScheduleSend(f.m, tui::KeyFromName("q")));
  EXPECT_EQ(f.m.overlay, Overlay::kScheduleSend);

  // Two weeks back is in the past whatever the time.
  (void)handleScheduleSend(f.m, tui::KeyFromName("k"));
  (void)handleScheduleSend(f.m, tui::KeyFromName("k"));
  (void)handleScheduleSend(f.m, tui::KeyFromName("enter"));
  // The calendar accepts the past day, 13 days ago, and moves on to the time; the past is refused
  // only when the time is entered too.
  ASSERT_NE(f.m.outbox->scheduleDate, TimePoint{});
  (void)handleScheduleSend(f.m, tui::KeyFromName("enter"));
  EXPECT_EQ(f.m.outbox->scheduleError, "choose a future time");
  EXPECT_NE(test::Plain(renderOverlay(f.m, "")).find("  choose a future time"), std::string::npos);
  {
    // The error's line carries its own padding on the right too, not only
    // the block's fill after it is reset.
    const std::string raw = renderOverlay(f.m, "");
    const size_t at = raw.find("choose a future time");
    ASSERT_NE(at, std::string::npos);
    // Takes the text from the message up to the next reset code, so the two trailing spaces
    // compared below must be drawn before that reset.
    const std::string run = raw.substr(at, raw.find("\x1b[0", at) - at);
    EXPECT_EQ(test::Plain(run), "choose a future time  ") << ::testing::PrintToString(run);
  }

  (void)handleScheduleSend(f.m, tui::KeyFromName("x"));  // typing clears the error
  EXPECT_EQ(f.m.outbox->scheduleError, "");
  (void)handleScheduleSend(f.m, tui::KeyFromName("enter"));
  // The added x makes the time unreadable, so the error now shows the expected format instead of
  // complaining about the past.
  EXPECT_NE(f.m.outbox->scheduleError.find("3:04 PM"), std::string::npos) << f.m.outbox->scheduleError;
  EXPECT_EQ(f.m.overlay, Overlay::kScheduleSend);

  (void)handleScheduleSend(f.m, tui::KeyFromName("esc"));
  // Esc at the time step leaves the whole dialog, not just one step back to the calendar.
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  // Opening again starts at the choices.
  (void)openScheduleSend(f.m);
  EXPECT_FALSE(f.m.outbox->scheduleCustom);
  EXPECT_EQ(f.m.outbox->scheduleError, "");
}

TEST_F(ScheduleDialog, QInTheChoicesQuits) {
  test::Fixture f(test::OneAccountConfig());
  (void)openScheduleSend(f.m);
  // The same key that the calendar ignores produces a quit command here, so its meaning depends on
  // the step.
  const auto msgs = test::Fixture::Run(handleScheduleSend(f.m, tui::KeyFromName("q")));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].is<tui::QuitMsg>());
}

TEST_F(ScheduleDialog, AChoiceQueuesTheComposedMessageAtItsTime) {
  test::Fixture f(test::OneAccountConfig());
  f.m.compose = NewCompose(f.m.cfg.Accounts, f.m.cfg.Accounts.front(), {});
  f.m.overlay = Overlay::kCompose;
  // An invalid compose stays open with its own error; nothing is queued.
  f.m.compose->toInput.SetValue("not an address");
  // Taken once and reused, so the queued time can be compared exactly below.
  const TimePoint at = Clock::now() + std::chrono::hours(5);
  // An empty command means nothing was queued. The compose has to survive this, because the second
  // attempt corrects the address in the same one.
  EXPECT_FALSE(queueScheduledSend(f.m, at));
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_TRUE(f.m.compose->isErr);
  f.m.compose->toInput.SetValue("you@example.test");
  const auto msgs = test::Fixture::Run(queueScheduledSend(f.m, at));
  ASSERT_EQ(msgs.size(), 1u);
  // The cast gives null for another message type, hence the ASSERT before q is read.
  const auto* q = msgs[0].as<SendQueuedMsg>();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ScheduledAt, at);
  EXPECT_EQ(q->Msg.To, std::vector<std::string>{"you@example.test"});
}

}  // namespace
}  // namespace lp::ui
