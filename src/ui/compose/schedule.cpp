/*
 * Lets the user pick when a message goes out and stamps that moment on compose's send.
 * openScheduleSend resets the dialog, handleScheduleSend leads it through the choice list, the
 * calendar and the time field, and queueScheduledSend closes it and runs the send. The stage is
 * not stored by itself but follows from scheduleCustom and scheduleDate. Moves by days and months
 * change local calendar fields and go back through mktime, so month ends and daylight-saving
 * changes are settled there.
 */
#include "ui/compose/schedule.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "base/strings.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/input/feature_calls.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"

namespace lp::ui {

namespace {

std::tm localParts(TimePoint t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// mktime normalises out-of-range fields: the 32nd of a month is the first
// of the next, month 13 is January of the next year.
TimePoint fromLocalParts(std::tm tm) {
  // -1 lets mktime work out whether daylight saving applies on the resulting date. The flag copied
  // from the source day could shift the hour when a move crosses a change.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

TimePoint roundedToMinute(TimePoint t) {
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(t.time_since_epoch()).count();
  // Adding half a minute before the division rounds to the nearest: 89 s gives 119 / 60 = 1
  // minute, 90 s gives 120 / 60 = 2.
  const auto minutes = (s + 30) / 60;
  return TimePoint(seconds(minutes * 60));
}

TimePoint atNine(std::tm tm, int addDays) {
  tm.tm_mday += addDays;
  tm.tm_hour = 9;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  return fromLocalParts(tm);
}

std::string trimmedUpper(std::string_view s) { return ToUpperASCII(TrimASCII(s)); }

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// A zero scheduleDate means no day is confirmed yet, so the custom flow is still on the calendar.
bool inTimeStage(const OutboxState& o) { return o.scheduleCustom && o.scheduleDate != TimePoint{}; }

void leaveSchedulePicker(Model& m) {
  m.outbox->scheduleSendInput.Blur();
  m.overlay = Overlay::kCompose;
}

}  // namespace

TimePoint scheduleChoiceTime(std::string_view title, TimePoint now) {
  const std::tm tm = localParts(now);
  if (title == kScheduleTomorrow) return atNine(tm, 1);
  if (title == kScheduleNextMonday) {
    // tm_wday counts from Sunday as 0. Wednesday gives (8 - 3) % 7 = 5 days and Sunday 8 % 7 = 1.
    // Monday gives 0, which becomes 7, so today is not picked even before nine.
    int days = (8 - tm.tm_wday) % 7;
    if (days == 0) days = 7;
    return atNine(tm, days);
  }
  return roundedToMinute(now + std::chrono::hours(1));
}

bool sameDay(TimePoint a, TimePoint b) {
  const std::tm x = localParts(a), y = localParts(b);
  // The day of the year alone is not enough: 1 January has tm_yday 0 in every year.
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

TimePoint localTomorrow(TimePoint now) {
  std::tm tm = localParts(now);
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return fromLocalParts(tm);
}

TimePoint moveScheduleDay(TimePoint day, std::string_view key) {
  // A month step can overshoot: pgdown on 31 January asks for 31 February, which becomes 3 March,
  // or 2 March in a leap year.
  std::tm tm = localParts(day);
  if (key == "h" || key == "left") tm.tm_mday -= 1;
  else if (key == "l" || key == "right") tm.tm_mday += 1;
  else if (key == "k" || key == "up") tm.tm_mday -= 7;
  else if (key == "j" || key == "down") tm.tm_mday += 7;
  else if (key == "pgup") tm.tm_mon -= 1;
  else if (key == "pgdown") tm.tm_mon += 1;
  else return day;
  return fromLocalParts(tm);
}

std::string scheduleClockText(TimePoint t) {
  const std::tm tm = localParts(t);
  // Hours 0 and 12 both show as 12; 15 shows as 3.
  const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}:{:02d} {}", h12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

Result<TimePoint> parseScheduleTime(std::string_view typed, TimePoint day) {
  // Upper case lets "am" match the " AM" test below; error texts quote this changed form too.
  const std::string s = trimmedUpper(typed);
  const auto bad = [&] { return Fail(fmt::format("cannot read \"{}\" as a time like 3:04 PM", s)); };
  // The hour takes at most two digits, so "123:00 PM" stops at the 3 and fails the colon test.
  size_t i = 0;
  int hour = 0;
  while (i < s.size() && i < 2 && std::isdigit(static_cast<unsigned char>(s[i]))) hour = hour * 10 + (s[i++] - '0');
  if (i == 0 || i >= s.size() || s[i] != ':') return bad();
  ++i;
  // The length test comes first, so both digit reads stay inside the string.
  if (i + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[i])) ||
      !std::isdigit(static_cast<unsigned char>(s[i + 1])))
    return bad();
  const int minute = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  const std::string_view rest = std::string_view(s).substr(i);
  // Exactly one space and nothing after the marker: "9:00AM" and "21:00" are refused.
  if (rest != " AM" && rest != " PM") return bad();
  if (hour < 1 || hour > 12 || minute > 59) return bad();
  std::tm tm = localParts(day);
  // 12 % 12 is 0, so 12 AM becomes hour 0 and 12 PM hour 12; 3 PM becomes 15.
  tm.tm_hour = hour % 12 + (rest == " PM" ? 12 : 0);
  tm.tm_min = minute;
  tm.tm_sec = 0;
  return fromLocalParts(tm);
}

std::string renderScheduleCalendar(TimePoint day, int w, const ManagerChrome& chrome) {
  const std::tm d = localParts(day);
  std::tm first = d;
  first.tm_mday = 1;
  first.tm_hour = 12;  // noon keeps day steps clear of daylight-saving shifts
  first.tm_min = first.tm_sec = 0;
  // The round trip fills in the weekday of the 1st; `first` itself still holds the weekday of
  // `day`.
  const std::tm firstParts = localParts(fromLocalParts(first));
  std::tm start = first;
  // Day numbers below 1 reach back into the previous month. If the 1st is a Wednesday, 1 - 3 = -2
  // is the Sunday three days earlier.
  start.tm_mday = 1 - firstParts.tm_wday;

  const tui::Style surface = tui::Style().Background(chrome.baseBg);
  std::vector<std::string> lines;
  lines.push_back(surface.Foreground(chrome.accent).Bold(true).Render(
      fmt::format("{} {}", kMonths[d.tm_mon], d.tm_year + 1900)));
  lines.push_back(surface.Foreground(chrome.muted).Render(" Su  Mo  Tu  We  Th  Fr  Sa"));
  // Six rows fit the longest case: a 31-day month starting on a Saturday needs 6 + 31 = 37 cells,
  // more than five rows hold.
  for (int row = 0; row < 6; ++row) {
    std::string line;
    for (int col = 0; col < 7; ++col) {
      std::tm cell = start;
      cell.tm_mday += row * 7 + col;
      const TimePoint at = fromLocalParts(cell);
      const std::tm c = localParts(at);
      tui::Style st = surface.Foreground(c.tm_mon == d.tm_mon ? chrome.text : chrome.muted);
      if (sameDay(at, day)) st = tui::Style().Background(chrome.highlight).Foreground(chrome.highlightFg).Bold(true);
      if (col > 0) line += surface.Render("  ");
      line += st.Render(fmt::format("{:>2}", c.tm_mday));
    }
    lines.push_back(line);
  }
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
  return surface.Width(std::max(w, 0)).Padding(1, 2).Render(body);
}

tui::Cmd openScheduleSend(Model& m) {
  auto& o = *m.outbox;
  o.scheduleSendInput = tui::TextInput();
  o.scheduleSendInput.placeholder = "3:04 PM";
  o.scheduleSendInput.SetValue(scheduleClockText(roundedToMinute(Clock::now() + std::chrono::hours(1))));
  o.scheduleSendInput.CursorEnd();
  o.scheduleSendInput.Blur();
  o.scheduleError.clear();
  o.schedulePicker = tui::List();
  o.schedulePicker.showDescription = false;
  o.schedulePicker.filteringEnabled = false;
  o.schedulePicker.showStatusBar = false;
  o.schedulePicker.width = 48;
  o.schedulePicker.height = 4;
  std::vector<tui::ListItem> items;
  for (auto t : {kScheduleInOneHour, kScheduleTomorrow, kScheduleNextMonday, kScheduleCustom})
    items.push_back({std::string(t), "", std::string(t)});
  o.schedulePicker.SetItems(std::move(items));
  o.scheduleCustom = false;
  o.scheduleCalendar = TimePoint{};
  o.scheduleDate = TimePoint{};
  m.overlay = Overlay::kScheduleSend;
  return {};
}

tui::Cmd queueScheduledSend(Model& m, TimePoint at) {
  // Compose has to be the open overlay again before its send runs, so that the user sees a
  // refusal.
  leaveSchedulePicker(m);
  // Compose validates the fields; a problem stays on its status line.
  tui::Cmd send = m.compose->send();
  if (!send) return {};
  // The command is run here instead of being returned, because its message must get the due time
  // before it reaches the loop. Any message other than SendQueuedMsg is passed on unchanged.
  tui::Msg out = send();
  const auto* queued = out.as<SendQueuedMsg>();
  if (!queued) return [out] { return out; };
  SendQueuedMsg scheduled = *queued;
  // A nonzero ScheduledAt is what makes handleSendQueued skip the normal send delay and mark the
  // row as scheduled.
  scheduled.ScheduledAt = at;
  return [scheduled] { return tui::Msg(scheduled); };
}

tui::Cmd handleScheduleSend(Model& m, const tui::Msg& msg) {
  auto& o = *m.outbox;
  const auto* k = msg.as<tui::KeyMsg>();
  if (!k) return o.scheduleSendInput.Update(msg);
  // Cancel leaves the whole dialog from any stage; it does not step back to the previous one.
  if (keyMatches(*k, m.keys.Cancel)) {
    leaveSchedulePicker(m);
    return {};
  }
  const std::string name = k->String();
  if (!keyMatches(*k, m.keys.Confirm)) {
    if (!o.scheduleCustom) {
      // q quits only from the list. In the time field it is typed text, and on the calendar it
      // moves nothing.
      if (name == "q" || name == "ctrl+c") return tui::QuitCmd();
      return o.schedulePicker.Update(msg);
    }
    if (inTimeStage(o)) {
      o.scheduleError.clear();
      return o.scheduleSendInput.Update(msg);
    }
    o.scheduleCalendar = moveScheduleDay(o.scheduleCalendar, name);
    return {};
  }
  if (!o.scheduleCustom) {
    const tui::ListItem* item = o.schedulePicker.SelectedItem();
    const std::string title = item ? item->Title : std::string(kScheduleInOneHour);
    if (title != kScheduleCustom) return queueScheduledSend(m, scheduleChoiceTime(title, Clock::now()));
    o.scheduleCustom = true;
    // The calendar opens on tomorrow, so the preset 9:00 AM lies in the future if the day is left
    // alone.
    o.scheduleCalendar = localTomorrow(Clock::now());
    o.scheduleDate = TimePoint{};
    o.scheduleSendInput.SetValue("9:00 AM");
    o.scheduleSendInput.CursorEnd();
    return {};
  }
  if (!inTimeStage(o)) {
    // Setting the date is what moves the dialog to the time stage; the next Confirm reads the
    // typed time.
    o.scheduleDate = o.scheduleCalendar;
    return o.scheduleSendInput.Focus();
  }
  auto at = parseScheduleTime(o.scheduleSendInput.Value(), o.scheduleDate);
  if (!at) {
    o.scheduleError = at.error().text();
    return {};
  }
  // The calendar can move to past days and an earlier hour of today parses too, so past moments
  // are refused here. The dialog stays open with the typed text kept.
  if (*at <= Clock::now()) {
    o.scheduleError = "choose a future time";
    return {};
  }
  return queueScheduledSend(m, *at);
}

}  // namespace lp::ui
