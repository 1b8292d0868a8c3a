// Scheduled send: the schedule dialog (three fixed choices or a custom day
// from a month calendar and a time typed on a 12-hour clock) turns compose's
// send into one due at the chosen moment.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/runtime/msg.h"
#include "ui/model/records.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;

inline constexpr std::string_view kScheduleInOneHour = "In one hour";
inline constexpr std::string_view kScheduleTomorrow = "Tomorrow at 9:00";
inline constexpr std::string_view kScheduleNextMonday = "Next Monday at 9:00";
inline constexpr std::string_view kScheduleCustom = "Custom date and time";

// The moment of a fixed choice, in local time; any other title is "in one
// hour" (rounded to the nearest minute).
TimePoint scheduleChoiceTime(std::string_view title, TimePoint now);
// Same calendar day in local time.
bool sameDay(TimePoint a, TimePoint b);
// Local midnight of the day after `now`.
TimePoint localTomorrow(TimePoint now);
// The day moved by a calendar key (h/l a day, k/j a week, pgup/pgdown a
// month by date normalisation); the time of day kept. Other keys: unchanged.
TimePoint moveScheduleDay(TimePoint day, std::string_view key);
// "4:15 PM": the hour on a 12-hour clock, two-digit minutes.
std::string scheduleClockText(TimePoint t);
// The typed time ("9:00 am", " 09:00 AM ") on that local day.
Result<TimePoint> parseScheduleTime(std::string_view typed, TimePoint day);
// The month of `day` as a 6 x 7 grid starting on a Sunday, `day` marked.
std::string renderScheduleCalendar(TimePoint day, int w, const ManagerChrome& chrome);

// Compose's send, due at `at` instead of after the send delay.
tui::Cmd queueScheduledSend(Model& m, TimePoint at);

}  // namespace lp::ui
