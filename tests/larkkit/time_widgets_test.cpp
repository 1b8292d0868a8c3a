// Info widgets, agenda, calendar and clocks.
#include <gtest/gtest.h>

#include "dashboard_fixture.h"

namespace larkkit {
namespace {

using namespace larkkit::testing;

// Holds one renderer with colour and icons and one plain renderer. Expected strings are built with
// paint from the renderer's own style colours, so the tests follow the theme and fix only which
// colour role each piece takes.
class TimeWidgets : public ::testing::Test {
 protected:
  Renderer r = trueColorRenderer();
  Renderer plain = plainRenderer();
  // Refers into r, so r must be declared before it: members are initialised in the order they are
  // declared.
  const WorkspaceStyles& w = r.Styles.Workspace;
  // An empty colour stands for text with no foreground of its own, as used for the blanks between
  // pieces.
  std::string fg(std::string_view text, std::string_view colour, bool bold = false) {
    return paint(text, colour, w.Bg, bold);
  }
};

// 2026-10-28 is a Wednesday; times are read at +01:00.
ZonedTime oct(int day, int h, int m) { return ZonedTime::At(2026, 10, day, h, m, 0, 3600); }

TEST_F(TimeWidgets, Times) {
  const ZonedTime t = ZonedTime::At(2026, 10, 28, 0, 30, 0, 3600);
  auto c = t.civil();
  EXPECT_EQ(c.Year, 2026);
  EXPECT_EQ(c.Day, 28);
  EXPECT_EQ(c.Hour, 0);
  // Wednesday is day 3.
  EXPECT_EQ(c.Weekday, 3);
  EXPECT_EQ(t.RFC3339(), "2026-10-28T00:30:00+01:00");
  // Half past midnight at +01:00 is 23:30 UTC on the day before, so both spellings give the same
  // Unix time.
  EXPECT_EQ(ZonedTime::At(2026, 10, 27, 23, 30, 0, 0).Unix, t.Unix);
  EXPECT_TRUE(ZonedTime{}.IsZero());
  // Calendar days in each time's own zone.
  EXPECT_EQ(internal::daysBetween(ZonedTime::At(2026, 10, 28, 23, 0, 0, 0), t), 0);
  // The count goes by the written dates, 28 October to 1 November, even though the two times have
  // different offsets.
  EXPECT_EQ(internal::daysBetween(t, ZonedTime::At(2026, 11, 1, 0, 0, 0, -3600)), 4);
  // The day being labelled comes first and the current time second. Two days ahead is past
  // tomorrow, so the weekday and date are shown.
  EXPECT_EQ(internal::dayLabel(oct(30, 9, 0), oct(28, 9, 0)), "FRI OCT 30");
}

TEST_F(TimeWidgets, InfoPieces) {
  // An accent tone gives the dot the ordinary body colour, and an empty label adds no blank after
  // it.
  EXPECT_EQ(r.RenderStatusDot({"", ToneAccent}, w.Bg), fg("●", w.BodyFg));
  // Dot and label are separate runs, and the blank between them belongs to the label's run.
  EXPECT_EQ(plain.RenderStatusDot({"up", ToneGood}, w.Bg), fg("o", w.MetricGood) + fg(" up", w.BodyFg));
  // A kind outside the enumeration is drawn as a question mark in the hint colour.
  EXPECT_EQ(r.RenderStatus(static_cast<StatusKind>(9), "svc", w.Bg), fg("?", w.HintFg) + fg(" svc", w.BodyFg));
  EXPECT_EQ(r.RenderStatus(StatusError, "", w.Bg), fg("✕", w.MetricBad));
  // The last member is the change since before: zero draws no trend at all, and value and unit
  // share one bold run.
  EXPECT_EQ(r.RenderStatValue({"42", "%", "", ToneGood, 0}, w.Bg), fg("42%", w.MetricGood, true));
  // The trend is coloured by its own sign, so a fall is bad even beside a value with a good tone.
  // It reuses the value's unit and shows the size without a minus.
  EXPECT_EQ(r.RenderStatValue({"42", "%", "", ToneGood, -2.5}, w.Bg),
            fg("42%", w.MetricGood, true) + fg(" ", "") + fg("▼2.5%", w.MetricBad));
  EXPECT_EQ(r.RenderStatValue({"7", "", "cpu", ToneNeutral, 0}, w.Bg),
            fg("7", w.BodyFg, true) + fg("  ", "") + fg("cpu", w.SubtitleFg));
  EXPECT_EQ(r.RenderTrend(0, "%", w.Bg), fg("■0.0%", w.HintFg));
  // 1.25 is exact in binary and lies halfway between 1.2 and 1.3, and the tie goes to the even
  // digit.
  EXPECT_EQ(tui::Strip(plain.RenderTrend(1.25, "", w.Bg)), "^1.2");
  // Half of four cells gives two filled ones.
  EXPECT_EQ(tui::Strip(r.RenderBarGauge({0.5, 4, ToneGood, "disk"}, w.Bg)), "disk ██░░");

  std::vector<std::string> ls{"abcdefgh", "ab"};
  // RenderLines also rewrites the caller's vector: long lines are cut with an ellipsis and short
  // ones padded with painted blanks. The returned string is those same lines joined by newlines.
  const std::string out = r.RenderLines(ls, 5, w.Bg);
  EXPECT_EQ(ls[0], "abcd…");
  EXPECT_EQ(ls[1], "ab" + paint("   ", "", w.Bg));
  EXPECT_EQ(out, ls[0] + "\n" + ls[1]);
}

TEST_F(TimeWidgets, MiniCalendar) {
  // February 2021 starts on a Monday and fills exactly four weeks.
  auto feb = plainLines(r.RenderMiniCalendar({2021, 2, 0, 20, {}}, w.Bg));
  // Title, weekday names and four weeks make six rows, with no blank week added to keep the height
  // constant.
  ASSERT_EQ(feb.size(), 6u);
  EXPECT_EQ(feb[0], "February 2021       ");
  EXPECT_EQ(feb[1], "Mo Tu We Th Fr Sa Su");
  EXPECT_EQ(feb[2], " 1  2  3  4  5  6  7");
  EXPECT_EQ(feb[5], "22 23 24 25 26 27 28");
  auto oct26 = plainLines(r.RenderMiniCalendar({2026, 10, 0, 20, {}}, w.Bg));
  // 1 October 2026 is a Thursday, so three empty cells of three columns each come before it.
  EXPECT_EQ(oct26[2], "          1  2  3  4");
  EXPECT_EQ(oct26.back(), "26 27 28 29 30 31   ");
  // Months 0 and 13 both show January of the given year; the year does not roll over.
  for (int bad : {0, 13}) EXPECT_EQ(plainLines(r.RenderMiniCalendar({2026, bad, 0, 20, {}}, w.Bg))[0], "January 2026        ");
  // The highlight wins over a mark; marked days are bold in the active frame colour.
  const std::string c = r.RenderMiniCalendar({2026, 10, 7, 20, {{7, true}, {8, true}}}, w.Bg);
  // Day 7 is both highlighted and marked, so this fails if the mark is applied last.
  EXPECT_NE(c.find(paint(" 7", w.SelectionFg, w.SelectionBg, true)), std::string::npos);
  EXPECT_NE(c.find(fg(" 8", w.FrameActive, true)), std::string::npos);
  EXPECT_NE(c.find(fg(" 9", w.BodyMutedFg)), std::string::npos);
}

TEST_F(TimeWidgets, AgendaGroupsAndMarksTheNextEvent) {
  const ZonedTime now = oct(28, 10, 0);
  // The items are out of order on purpose, so the expected rows also prove the sorting. The two
  // flags at the end are done and all-day.
  std::vector<AgendaItem> items{
      {"Later", oct(31, 9, 0), {}, "", "", ToneGood, false, false},
      {"Standup", oct(28, 9, 59), {}, "", "", ToneGood, false, false},  // started a minute ago, no end
      {"Review", oct(28, 9, 30), oct(28, 11, 0), "Room 2", "work", ToneWarning, false, false},
      {"Lunch", oct(28, 12, 0), {}, "", "", ToneGood, true, false},
      {"Trip", oct(29, 0, 0), {}, "Rome", "", ToneGood, false, true},
      {"Retro", oct(27, 15, 0), {}, "", "", ToneGood, false, false},
  };
  auto compact = plainLines(r.RenderAgenda(items, now, 40));
  const std::vector<std::string> want{
      "─ YESTERDAY ────────────────────────────",
      "  15:00  ● Retro                        ",
      "─ TODAY ────────────────────────────────",
      "  09:30  ● Review                  next ",
      "  09:59  ● Standup                      ",
      "  12:00  ● Lunch                        ",
      "─ TOMORROW ─────────────────────────────",
      "all-day  ● Trip                         ",
      "─ SAT OCT 31 ───────────────────────────",
      "  09:00  ● Later                        ",
  };
  // At 10:00 Review is still running until 11:00, so it gets the badge rather than Lunch. Standup
  // has no end and counts as over once it has started. Place and calendar name are left out in
  // this form.
  EXPECT_EQ(compact, want);
  const std::string styled = r.RenderAgenda(items, now, 40);
  EXPECT_NE(styled.find(fg("Review", w.FrameActive, true)), std::string::npos);
  // Lunch is flagged as done, which dims its title and moves its time to the hint colour below.
  EXPECT_NE(styled.find(fg("Lunch", w.BodyDimmedFg)), std::string::npos);
  EXPECT_NE(styled.find(fg("  12:00", w.HintFg)), std::string::npos);
  EXPECT_NE(styled.find(fg("all-day", w.SubtitleFg)), std::string::npos);
  EXPECT_NE(styled.find(paint(" next ", w.SelectionFg, w.SelectionBg, true)), std::string::npos);

  auto detail = plainLines(r.RenderAgendaDetail(items, now, 40));
  // The detailed form puts calendar name and place after the title, in that order, and shows no
  // badge for the next event.
  EXPECT_EQ(detail[3], "  09:30  ● Review  work · Room 2        ");
  EXPECT_EQ(detail[7], "all-day  ● Trip  Rome                   ");

  // Equal starts keep the caller's order; an event sharing start and title
  // with the next one is marked too.
  std::vector<AgendaItem> twins{{"A", oct(28, 11, 0), {}, "", "", ToneGood, false, false},
                                {"B", oct(28, 11, 0), {}, "", "", ToneGood, false, false},
                                {"A", oct(28, 11, 0), {}, "", "", ToneGood, false, false}};
  auto t = plainLines(r.RenderAgenda(twins, now, 30));
  // The time column is as wide as its widest entry: five cells here, but seven in the list above,
  // where all-day pushes every clock time two cells to the right.
  EXPECT_EQ(t[1], "11:00  ● A               next ");
  EXPECT_EQ(t[2], "11:00  ● B                    ");
  EXPECT_EQ(t[3], "11:00  ● A               next ");

  // The text takes 18 cells, and the remaining six are painted blanks.
  EXPECT_EQ(r.RenderAgenda({}, now, 24), fg("No upcoming events", w.HintFg) + paint("      ", "", w.Bg));
}

TEST_F(TimeWidgets, AgendaLimitAndCalendar) {
  StyleOptions o;
  o.Density.Value = "dense";
  const Renderer dense = trueColorRenderer(o);
  const ZonedTime now = oct(28, 8, 0);
  std::vector<AgendaItem> items;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < 4; ++i) items.push_back({"e", oct(28 + d, 9 + i, 0), {}, "", "", ToneGood, false, false});
  auto ls = plainLines(dense.RenderAgenda(items, now, 30));
  int events = 0;
  for (const auto& l : ls) events += l.find("●") != std::string::npos;
  // Two days of four events use up the dense limit of eight, leaving none for the third day.
  EXPECT_EQ(events, 8);
  EXPECT_TRUE(ls.back().starts_with("─ FRI OCT 30")) << ls.back();  // the third day shows its divider only
  // Ten event rows and three day dividers make thirteen.
  EXPECT_EQ(plainLines(r.RenderAgenda(items, now, 30)).size(), 13u);  // ten events otherwise

  // Width 37: the agenda alone; 38: a 20-cell month, two blanks, a 16-cell agenda.
  EXPECT_EQ(r.RenderCalendar(now, {}, {}, now, 37), r.RenderAgenda({}, now, 37));
  auto cal = plainLines(r.RenderCalendar(now, {}, {}, now, 38));
  // The agenda's empty message is cut to its 16 cells, the last of which holds the ellipsis.
  EXPECT_EQ(cal[0], "October 2026          No upcoming eve…");
  EXPECT_EQ(cal[1], "Mo Tu We Th Fr Sa Su                  ");
  // Title, weekday names and five weeks set the height, and the shorter agenda is padded to match.
  EXPECT_EQ(cal.size(), 7u);
}

TEST_F(TimeWidgets, ClockTextsAndDigits) {
  // Midnight and noon both read 12 in 12-hour form and differ only in AM and PM. That form has no
  // leading zero, while the 24-hour form always has two digits.
  struct Case {
    int h, m;
    std::string twelve, twentyFour, digits12;
  } cases[] = {{0, 7, "12:07 AM", "00:07", "12:07"},
               {13, 5, "1:05 PM", "13:05", "1:05"},
               {12, 30, "12:30 PM", "12:30", "12:30"},
               {23, 59, "11:59 PM", "23:59", "11:59"}};
  for (const auto& c : cases) {
    const ZonedTime t = oct(28, c.h, c.m);
    EXPECT_EQ(internal::clockTime(t, false), c.twelve);
    EXPECT_EQ(internal::clockTime(t, true), c.twentyFour);
    EXPECT_EQ(internal::clockDigits(t, false), c.digits12);
    // The big digits follow the 24-hour setting.
    EXPECT_EQ(internal::clockDigits(t, true), c.twentyFour);
  }
  EXPECT_EQ(internal::dayFraction(oct(28, 0, 0)), 0);
  // 23:59 is minute 1439 of 1440, so the fraction stays just below 1.
  EXPECT_NEAR(internal::dayFraction(oct(28, 23, 59)), 0.99931, 1e-4);

  auto big = internal::bigTime(r, "12:45");
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[0], "   │ ───┐    │  │ ┌───");
  EXPECT_EQ(big[1], "   │ ┌──┘  ● └──┤ └──┐");
  EXPECT_EQ(big[2], "   │ └───  ●    │ ───┘");
  // Three digits of four cells, a colon of two and three single gaps make 17.
  EXPECT_EQ(tui::Width(internal::bigTime(r, "9:05")[0]), 17);
  StyleOptions o;
  o.ClockFont = "block";
  const Renderer block = trueColorRenderer(o);
  auto b = internal::bigTime(block, "12:45");
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(tui::Width(b[0]), 19);
  EXPECT_EQ(b[3], "  █ █    █    █   █");
  // In the block font digits and colon are three cells each, so 9:05 takes 12 cells and three
  // gaps.
  EXPECT_EQ(tui::Width(internal::bigTime(block, "9:05")[0]), 15);
  // An unknown character takes a blank glyph of a digit's width.
  EXPECT_EQ(internal::bigTime(r, "x1")[0], "        │");
}

TEST_F(TimeWidgets, AnalogueFace) {
  // Minute hand up column 6 over the top tick, hour hand in row 3, columns 7 to 9.
  const std::vector<std::string> three{
      "   ···•···   ",
      " ···  •  ··· ",
      "··    •    ··",
      "•·    ○●●● ·•",
      "··         ··",
      " ···     ··· ",
      "   ···•···   ",
  };
  EXPECT_EQ(internal::analogClock(oct(28, 3, 0)), three);
  auto midnight = internal::analogClock(oct(28, 0, 0));
  // At midnight the hour hand covers the minute hand.
  EXPECT_EQ(midnight[1], " ···  ●  ··· ");
  // With both hands straight up, rows 1 and 2 would show the minute hand if it were drawn last.
  EXPECT_EQ(midnight[2], "··    ●    ··");
  EXPECT_EQ(midnight[0], "   ···•···   ");
}

TEST_F(TimeWidgets, CompactClock) {
  ClockData d;
  d.Local = oct(28, 12, 45);
  d.Hour24 = true;
  auto ls = plainLines(r.RenderClock(d, 30));
  EXPECT_EQ(ls[0], "       │ ───┐    │  │ ┌───    ");  // 12:45 in 24-hour digits, centred as one block
  EXPECT_EQ(ls[3], std::string(30, ' '));
  EXPECT_EQ(ls[4], "  Wed Oct 28 · afternoon 🌞️   ");
  // 12:45 is minute 765 of 1440, about 53 percent, which rounds to 10 of the 18 cells.
  EXPECT_EQ(ls[5], "   ██████████░░░░░░░░  53%    ");
  // In 12-hour mode the digits carry AM or PM.
  d.Hour24 = false;
  // The suffix sits on the last digit row and counts in the centring. The block grows from 22 to
  // 25 cells, so its left margin shrinks from four to two.
  EXPECT_EQ(plainLines(r.RenderClock(d, 30))[2], "     │ └───  ●    │ ───┘ PM   ");
  // Too narrow for the digits: one line with the time.
  d.Local = oct(28, 12, 45);
  // These digits alone need 22 cells. The shorter 9:05 below needs 17 plus three for its suffix,
  // so it still fits in 21.
  EXPECT_EQ(plainLines(r.RenderClock(d, 21))[0], "12:45 PM             ");
  d.Local = oct(28, 9, 5);
  EXPECT_EQ(plainLines(r.RenderClock(d, 21))[2], "───┘  ● └──┘ ───┘ AM ");
  EXPECT_EQ(tui::Width(lines(r.RenderClock(d, 21))[2]), 21);

  // Each pair of times sits on a boundary: night begins at 21:00 and ends after 4:59. Evening
  // keeps the sun.
  struct Period {
    int h, m;
    std::string text;
  } periods[] = {{20, 59, "evening 🌞️"}, {21, 0, "night 🌙️"}, {4, 59, "night 🌙️"}, {5, 0, "morning 🌞️"}};
  for (const auto& p : periods) {
    d.Local = oct(28, p.h, p.m);
    d.Hour24 = true;
    // The styled output is searched for the first word only, because the icon is painted as a run
    // of its own. The full text is checked on the stripped line.
    EXPECT_NE(r.RenderClock(d, 40).find(p.text.substr(0, p.text.find(' '))), std::string::npos) << p.text;
    EXPECT_NE(plainLines(r.RenderClock(d, 40))[4].find(p.text), std::string::npos) << p.text;
  }
  d.Local = oct(28, 21, 0);
  EXPECT_NE(r.RenderClock(d, 40).find(fg("🌙️", w.SubtitleFg)), std::string::npos);
  EXPECT_NE(plainLines(plain.RenderClock(d, 40))[4].find("night z"), std::string::npos);

  // The bar from width 8 (6 cells), at most 18.
  d.Local = oct(28, 12, 0);
  // Time and date only, as the bar needs one more cell.
  EXPECT_EQ(plainLines(r.RenderClock(d, 7)).size(), 2u);
  // Noon fills three of six cells, and the percentage no longer fits, so an ellipsis takes its
  // place.
  EXPECT_EQ(plainLines(r.RenderClock(d, 8))[2], "███░░░ …");

  d.Location = "Lisbon";
  d.Zones = {{"Tokyo", ZonedTime::At(2026, 10, 28, 20, 0, 0, 9 * 3600), "+9"}, {"A very long city", oct(28, 4, 0), ""}};
  auto z = plainLines(r.RenderClock(d, 40));
  EXPECT_EQ(z[z.size() - 2], "Tokyo +9      20:00 🌞️                  ");
  // Labels are padded to 12 cells with two blanks after them. A longer one is not cut but pushes
  // its own time to the right, so the columns need not line up.
  EXPECT_EQ(z.back(), "A very long city  04:00 🌙️              ");
  EXPECT_EQ(z[z.size() - 4], "                 Lisbon                 ");
}

TEST_F(TimeWidgets, DetailClock) {
  ClockData d;
  d.Local = oct(28, 3, 0);
  d.Hour24 = true;
  auto at14 = plainLines(r.RenderClockDetail(d, 14));
  ASSERT_EQ(at14.size(), 2u);  // no room for digits, face or calendar
  EXPECT_EQ(at14[0], "03:00         ");
  EXPECT_EQ(at14[1], "Wednesday, Oc…");
  auto at30 = plainLines(r.RenderClockDetail(d, 30));
  EXPECT_EQ(at30[0], "┌──┐ ───┐    ┌──┐ ┌──┐        ");
  EXPECT_EQ(at30[3], "Wednesday, Oct 28 · night     ");
  // The bar takes the width less 14 cells for its text, 16 here. 3:00 is an eighth of the day, so
  // two cells are filled and 12.5 percent is shown as 13.
  EXPECT_EQ(at30[4], "██░░░░░░░░░░░░░░  13% of day  ");
  EXPECT_EQ(at30[8], "•·    ○●●● ·•                 ");
  EXPECT_EQ(at30[12], "October 2026                  ");
  // Three digit rows, date, bar, seven rows of face and seven of calendar.
  EXPECT_EQ(at30.size(), 19u);
  // At 15 the face and a 15-cell calendar appear; the bar only from 20.
  auto at15 = plainLines(r.RenderClockDetail(d, 15));
  EXPECT_EQ(at15[2], "   ···•···     ");
  EXPECT_EQ(at15[9], "October 2026   ");
  // Six cells remain for the bar, and an eighth of them rounds up to one.
  EXPECT_EQ(plainLines(r.RenderClockDetail(d, 20))[2], "█░░░░░  13% of day  ");
}

}  // namespace
}  // namespace larkkit
