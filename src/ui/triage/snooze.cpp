/*
 * Hides messages or conversations until a chosen time and brings them back when it comes. The
 * picker turns a preset or typed time into a store write; its SnoozeAppliedMsg starts a reload,
 * and the resulting SnoozeLoadedMsg replaces the cached snoozes and arms one timer for the next
 * deadline. When the timer ticks, due snoozes are deleted and the state is loaded again, which
 * arms the timer anew. Shared state sits in m.triage->snooze, where gen tells the current wait
 * from older ones and a set timerCancel means that a wait is running. Times are computed in local
 * calendar terms and read through processSnoozeClock.
 */
#include "ui/triage/snooze.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "base/utf8.h"
#include "db/db.h"
#include "db/message_key.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kFirstRetry = 30s;
constexpr std::chrono::seconds kLastRetry = 15min;
// The furthest a custom wake time may lie ahead, in years.
constexpr int kMaxSnoozeYears = 10;
// The longest single wait of the wake-up timer: a snooze stored further
// ahead (before the custom time had a limit) re-arms when it runs out.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::duration_cast<std::chrono::milliseconds>(24h * 366);

// Indexed by tm_wday, where Sunday is 0; the month tables are indexed by tm_mon, where January is
// 0.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdaysLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthsLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Both conversions stay in whole seconds: a wake time centuries ahead does
// not fit the system clock's nanoseconds.
std::tm localTm(db::Time t) {
  const auto tt = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

db::Time fromTm(std::tm tm) {
  // -1 lets mktime decide whether daylight saving applies on that date. Keeping the flag copied
  // from another day would shift the hour across a clock change.
  tm.tm_isdst = -1;
  return db::Time(std::chrono::seconds(std::mktime(&tm)));
}

// The calendar date of now moved by d days, at h:00 local time.
db::Time at(db::Time now, int d, int h) {
  std::tm tm = localTm(now);
  // The day may run past the end of the month, as mktime normalizes it: January 31 plus 1 becomes
  // day 32, which is February 1. Moving the calendar day rather than adding 24 hours keeps the
  // hour at h across a daylight-saving change.
  tm.tm_mday += d;
  tm.tm_hour = h;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  return fromTm(tm);
}

std::string clock12(const std::tm& tm) {
  // Hour 0 becomes 12 AM, 12 stays 12 PM, and 13:05 reads "1:05 PM".
  int h = tm.tm_hour % 12;
  if (h == 0) h = 12;
  return fmt::format("{}:{:02d} {}", h, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

std::string dateTimeText(db::Time t) {
  std::tm tm = localTm(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

// An empty string fails, and so do signs and spaces, which std::stoi would accept.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- Clock ----

db::Time RealSnoozeClock::Now() { return db::NowSeconds(); }

// Returns true when the time has run out and false when the context was cancelled. The time left
// is worked out again from the system clock after each slice of at most 60 seconds, so a change of
// the system time is noticed within about a minute instead of after the full wait.
bool RealSnoozeClock::Wait(const Context& ctx, std::chrono::milliseconds d) {
  // In milliseconds: the clock's own nanoseconds overflow a few centuries
  // ahead, which made the wait end at once.
  using Ms = std::chrono::sys_time<std::chrono::milliseconds>;
  auto nowMs = [] { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
  const Ms end = nowMs() + std::clamp(d, std::chrono::milliseconds(0), kLongestWait);
  for (;;) {
    const auto left = end - nowMs();
    if (left <= std::chrono::milliseconds(0)) return true;
    const auto slice = std::min<std::chrono::milliseconds>(left, 60s);
    if (ctx.SleepFor(std::chrono::duration_cast<Context::Clock::duration>(slice))) return false;
  }
}

// Returned by reference, so the process clock can be replaced. Commands built earlier keep the
// clock they captured.
std::shared_ptr<SnoozeClock>& processSnoozeClock() {
  static std::shared_ptr<SnoozeClock> clock = std::make_shared<RealSnoozeClock>();
  return clock;
}

// ---- Times ----

std::vector<SnoozePreset> snoozePresets(db::Time now) {
  std::vector<SnoozePreset> out;
  const std::tm tm = localTm(now);
  // Before 17:00 the preset is 19:00 today. From then on it is the current hour plus four: in a
  // zone with a whole-hour offset, 18:25 is cut to 18:00 and gives 22:00.
  db::Time later = now < at(now, 0, 17) ? at(now, 0, 19)
                                        : std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(4);
  out.push_back({"Later today", later});
  out.push_back({"Tomorrow morning", at(now, 1, 8)});
  out.push_back({"Tomorrow evening", at(now, 1, 19)});
  const int weekday = tm.tm_wday;
  // Days until Saturday, from 0 to 6: Wednesday (3) gives 3, Sunday (0) gives 6 and Saturday gives
  // 0.
  const int toSat = (6 - weekday + 7) % 7;
  db::Time weekend = at(now, toSat, 9);
  // On a Saturday at or after 9:00 this weekend's time has passed, so the preset moves on a week.
  if (!(weekend > now)) weekend = at(now, toSat + 7, 9);
  out.push_back({"This weekend", weekend});
  // Sunday gives 1 and Saturday 2. Monday gives 0, which is raised to 7 so that "Next week" is
  // never today.
  int toMon = (8 - weekday) % 7;
  if (toMon == 0) toMon = 7;
  out.push_back({"Next week", at(now, toMon, 9)});
  return out;
}

// Checks in stages: the fixed shape first, then digits, field ranges, whether the day exists, and
// last the past and future limits. The length test comes first because the fixed positions are
// indexed right after it.
Result<db::Time> parseCustomSnooze(const std::string& text, db::Time now) {
  const std::string t = TrimSpace(text);
  auto bad = [&] { return Fail("use YYYY-MM-DD HH:MM, e.g. " + dateTimeText(now + 24h)); };
  // YYYY-MM-DD H:MM or YYYY-MM-DD HH:MM
  if (t.size() < 15 || t.size() > 16 || t[4] != '-' || t[7] != '-' || t[10] != ' ') return bad();
  const size_t colon = t.find(':', 11);
  if (colon == std::string::npos) return bad();
  const std::string y = t.substr(0, 4), mo = t.substr(5, 2), d = t.substr(8, 2), h = t.substr(11, colon - 11),
                    mi = t.substr(colon + 1);
  // The digit test and the short fields keep the std::stoi calls below from throwing. An empty
  // hour is refused here too, as allDigits rejects an empty string.
  if (!allDigits(y) || !allDigits(mo) || !allDigits(d) || !allDigits(h) || h.size() > 2 || mi.size() != 2 ||
      !allDigits(mi))
    return bad();
  const std::tm nowTm = localTm(now);
  const int latestYear = nowTm.tm_year + 1900 + kMaxSnoozeYears;
  auto tooFar = [&] {
    return Fail(fmt::format("{} is more than {} years ahead", t, kMaxSnoozeYears));
  };
  // A coarse test on the year alone; the limit to the second follows at the end. If now is June
  // 2025, a time in 2036 stops here, while December 2035 passes and is refused below.
  if (std::stoi(y) > latestYear) return tooFar();
  std::tm tm{};
  tm.tm_year = std::stoi(y) - 1900;
  tm.tm_mon = std::stoi(mo) - 1;
  tm.tm_mday = std::stoi(d);
  tm.tm_hour = std::stoi(h);
  tm.tm_min = std::stoi(mi);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59) return bad();
  const std::tm asked = tm;
  const db::Time when = fromTm(tm);
  const std::tm back = localTm(when);
  // mktime rolls a missing day over instead of failing, so April 31 comes back as May 1 and
  // differs from what was asked. The hour is not compared: a time skipped by a daylight-saving
  // change is accepted as the moment mktime picked, as long as the date holds.
  if (back.tm_mday != asked.tm_mday || back.tm_mon != asked.tm_mon) return bad();  // no such day
  if (!(when > now)) {
    return Fail(fmt::format("{} {} {} {} is in the past", kWeekdays[back.tm_wday], kMonths[back.tm_mon],
                            back.tm_mday, clock12(back)));
  }
  // The same local date and time ten years on, which is itself still allowed. From a February 29
  // with no counterpart, mktime moves the limit to March 1.
  std::tm limit = nowTm;
  limit.tm_year += kMaxSnoozeYears;
  if (when > fromTm(limit)) return tooFar();
  return when;
}

// Counts local calendar days, not elapsed hours: at 23:00, a wake time of 1:00 is "Tomorrow".
// Names of weekdays stop at six days ahead, because the seventh has the same name as today.
std::string wakeLabel(db::Time wake, db::Time now) {
  const db::Time a = at(now, 0, 0), b = at(wake, 0, 0);
  const double hoursApart = std::chrono::duration<double, std::ratio<3600>>(b - a).count();
  // Two local midnights lie 23 or 25 hours apart when the clocks change. Adding 12 before the
  // division rounds to whole days: 35 / 24 and 37 / 24 both give 1.
  const int64_t n = static_cast<int64_t>(static_cast<int64_t>(hoursApart + 12) / 24);
  const std::tm tm = localTm(wake);
  if (n == 0) return "Today " + clock12(tm);
  if (n == 1) return "Tomorrow " + clock12(tm);
  if (n >= 2 && n <= 6) return std::string(kWeekdays[tm.tm_wday]) + " " + clock12(tm);
  return fmt::format("{} {} {}", kMonths[tm.tm_mon], tm.tm_mday, clock12(tm));
}

// ---- Store commands ----

SnoozeLoadedMsg loadSnoozeState(const std::shared_ptr<db::DB>& store, const std::shared_ptr<SnoozeClock>& clock) {
  SnoozeLoadedMsg out;
  if (!store) {
    out.Err = Error("no database");
    return out;
  }
  auto items = store->ListSnoozedMessages();
  if (!items) {
    out.Err = items.error();
    return out;
  }
  auto next = store->NextSnoozeDeadline(clock->Now());
  if (!next) {
    out.Err = next.error();
    return out;
  }
  // The items are filled in only after both queries succeeded, so a message with an error never
  // carries part of a state.
  out.Items = std::move(*items);
  std::vector<db::Message> msgs;
  for (const auto& it : out.Items) msgs.push_back(it.Message);
  std::tie(out.Annotations, out.Overrides) = loadMessageClassification(store, msgs);
  // Without a next deadline HasNext stays false, and Next must not be read.
  if (*next) {
    out.Next = **next;
    out.HasNext = true;
  }
  return out;
}

tui::Cmd loadSnoozeStateCmd(std::shared_ptr<db::DB> store, std::shared_ptr<SnoozeClock> clock, uint64_t readVersion) {
  return [store = std::move(store), clock = std::move(clock), readVersion]() -> tui::Msg {
    SnoozeLoadedMsg out = loadSnoozeState(store, clock);
    out.ReadVersion = readVersion;
    return out;
  };
}

// Deletes before it loads, in one command, so the loaded state no longer holds the snoozes that
// ended. Expired carries how many went, which tells the handler to refresh the views they may
// return to.
tui::Cmd expireSnoozesCmd(std::shared_ptr<db::DB> store, std::shared_ptr<SnoozeClock> clock) {
  return [store = std::move(store), clock = std::move(clock)]() -> tui::Msg {
    if (!store) {
      SnoozeLoadedMsg out;
      out.Err = Error("no database");
      return out;
    }
    auto n = store->DeleteDueSnoozes(clock->Now());
    if (!n) {
      SnoozeLoadedMsg out;
      out.Err = n.error();
      return out;
    }
    SnoozeLoadedMsg out = loadSnoozeState(store, clock);
    out.Expired = *n;
    return out;
  };
}

tui::Cmd snoozeReloadCmd(const Model& m) {
  if (!m.db) return {};
  return loadSnoozeStateCmd(m.db, processSnoozeClock(), m.list->readVersion);
}

// Each target is written on its own, and a failure does not stop the rest. When unsnoozing, the
// time is ignored and the answer carries an empty one.
tui::Cmd setSnoozesCmd(std::shared_ptr<db::DB> store, std::vector<SnoozeTarget> targets, db::Time when,
                       bool unsnooze) {
  return [store = std::move(store), targets = std::move(targets), when, unsnooze]() -> tui::Msg {
    SnoozeAppliedMsg out{unsnooze ? db::Time{} : when, unsnooze, static_cast<int>(targets.size()), 0, ""};
    for (const auto& t : targets) {
      Status st = !store     ? Status(Fail("no database"))
                  : unsnooze ? store->DeleteSnooze(t.typ, t.key)
                             : store->SetSnooze(t.typ, t.key, when);
      if (!st) {
        // The old value of the counter is 0 only at the first failure, so Reason keeps that one
        // while Failed counts them all.
        if (out.Failed++ == 0) out.Reason = st.error().text();
      }
    }
    return out;
  };
}

// ---- The wake-up timer ----

namespace {

// A wait of d for generation gen; no message when it was cancelled.
tui::Cmd waitCmd(Model& m, std::chrono::milliseconds d) {
  auto& s = m.triage->snooze;
  // The new generation makes a tick from an earlier wait stale, even one already queued when its
  // wait was cancelled. The callers check that s.ctx is set before they come here.
  ++s.gen;
  auto [ctx, cancel] = s.ctx->WithCancel();
  s.timerCancel = cancel;
  return [clock = processSnoozeClock(), ctx = ctx, d, gen = s.gen]() -> tui::Msg {
    if (!clock->Wait(ctx, d)) return tui::Msg();
    return SnoozeTickMsg{gen};
  };
}

// Clearing timerCancel also records that no wait is running, which the error path of
// handleSnoozeMsg relies on before it arms a retry.
void disarm(Model& m) {
  auto& s = m.triage->snooze;
  if (s.timerCancel) {
    s.timerCancel();
    s.timerCancel = nullptr;
  }
}

}  // namespace

// Cancels the old wait first, also when there is no new deadline, so at most one is live. A
// deadline already past is clamped to 0 and fires at once. One beyond the longest wait fires
// early; that tick finds it not yet due, and the reload after it arms the next wait.
tui::Cmd scheduleSnoozeTimer(Model& m, db::Time deadline, bool has) {
  disarm(m);
  if (!has || !m.triage->snooze.ctx) return {};
  const auto left = std::clamp<std::chrono::seconds>(deadline - processSnoozeClock()->Now(), 0s,
                                                     std::chrono::duration_cast<std::chrono::seconds>(kLongestWait));
  return waitCmd(m, std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

tui::Cmd handleSnoozeTick(Model& m, uint64_t gen) {
  auto& s = m.triage->snooze;
  if (gen != s.gen) return {};
  // This wait is over, so its cancel function is dropped. If it stayed set, a failed expiry would
  // look as if a timer were still running and no retry would be armed.
  s.timerCancel = nullptr;
  if (!m.db) return {};
  return expireSnoozesCmd(m.db, processSnoozeClock());
}

bool selectedSnoozed(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kSnoozed;
}

tui::Cmd handleSnoozeMsg(Model& m, const SnoozeLoadedMsg& msg) {
  auto& s = m.triage->snooze;
  if (msg.Err) {
    // A failed wake-up would leave the timer idle for good: try again later,
    // waiting twice as long each time.
    if (s.timerCancel || !s.ctx) return {};
    // Successive failures wait 30 s, then 1, 2, 4 and 8 minutes, then 15 minutes each time, since
    // 16 is over the cap. A successful load sets the delay back to zero.
    s.retryDelay = s.retryDelay.count() == 0 ? kFirstRetry : std::min(s.retryDelay * 2, kLastRetry);
    return waitCmd(m, s.retryDelay);
  }
  s.retryDelay = 0s;
  // The caches are replaced as a whole, so snoozes missing from the new load disappear. On an
  // error they are left untouched.
  s.byMessageID.clear();
  s.messages.clear();
  for (const auto& it : msg.Items) {
    // Keeps only the snooze part of the item; the message itself goes into s.messages, in the
    // order of the load.
    s.byMessageID[it.Message.ID] = static_cast<const db::Snooze&>(it);
    s.messages.push_back(it.Message);
  }
  s.count = static_cast<int64_t>(msg.Items.size());
  s.loaded = true;
  std::vector<tui::Cmd> cmds;
  cmds.push_back(scheduleSnoozeTimer(m, msg.Next, msg.HasNext));
  // What has just woken may belong in Needs You or Waiting again, so both are refreshed.
  if (msg.Expired > 0) {
    cmds.push_back(needsYouRefreshCmd(m));
    cmds.push_back(requestWaitingRefresh(m));
  }
  // The list is replaced only while the Snoozed row is showing outside search; otherwise it would
  // overwrite another view or the search results.
  if (selectedSnoozed(m) && !m.searchMode) {
    MessagesLoadedMsg list;
    list.ReadVersion = msg.ReadVersion;
    list.Messages = s.messages;
    list.Annotations = msg.Annotations;
    list.Overrides = msg.Overrides;
    list.Snoozed = true;
    cmds.push_back(installViewList(m, std::move(list)));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd handleSnoozeMsg(Model& m, const SnoozeAppliedMsg& msg) {
  const auto now = processSnoozeClock()->Now();
  // Any failure is reported as an error, even if other targets were written: one failure among
  // three reads "1 of 3 failed" with the first reason.
  if (msg.Failed > 0) {
    m.setStatus(fmt::format("{} of {} failed: {}", msg.Failed, msg.Total, sanitizePluginLine(msg.Reason)), true);
  } else if (msg.Unsnooze) {
    m.setStatus(fmt::format("unsnoozed {}", msg.Total - msg.Failed), false);
  } else {
    m.setStatus(fmt::format("snoozed {} until {}", msg.Total - msg.Failed, wakeLabel(msg.At, now)), false);
  }
  // Reloads in all cases, since some targets may have been stored despite a failure. The reload is
  // also what arms the timer for a new, earlier deadline.
  std::vector<tui::Cmd> cmds;
  if (m.db) cmds.push_back(snoozeReloadCmd(m));
  cmds.push_back(needsYouRefreshCmd(m));
  cmds.push_back(requestWaitingRefresh(m));
  cmds.push_back(m.clearStatusCmd());
  return tui::Batch(std::move(cmds));
}

// ---- Targets, picker and keys ----

std::vector<SnoozeTarget> snoozeTargets(const Model& m, std::string& title) {
  // A selection takes precedence over the cursor. It is read through the filtered list, so
  // selected messages that the filter hides are left out.
  std::vector<const ListMessage*> msgs;
  if (!m.list->selectedMessages.empty()) {
    for (const auto& x : m.list->filteredMessages) {
      if (m.list->selectedMessages.contains(x.ID)) msgs.push_back(&x);
    }
  } else if (const ListMessage* x = rowMessage(m, m.list->messageCursor)) {
    msgs.push_back(x);
  }
  std::vector<SnoozeTarget> out;
  std::set<std::string> seen;
  title.clear();
  const SidebarRow* r = m.selectedSidebarRow();
  // In the Waiting view the target is the conversation. Messages of one conversation share a key
  // and give one target, and messages without a waiting entry are skipped. With no targets the
  // title stays empty.
  if (r && r->kind == SidebarRowKind::kWaiting) {
    for (const auto* x : msgs) {
      auto it = m.triage->waiting.byID.find(x->ID);
      if (it != m.triage->waiting.byID.end() && seen.insert(it->second.key).second)
        out.push_back({db::kSnoozeThread, it->second.key});
    }
    if (!out.empty())
      title = out.size() == 1 ? "Snooze conversation" : fmt::format("Snooze {} conversations", out.size());
    return out;
  }
  for (const auto* x : msgs) {
    // Rows with the same message key become one target. The title counts the rows instead, so
    // three rows with two distinct keys read "Snooze 3 selected messages".
    std::string key = db::MessageKeyOf(x->MessageID, x->ID);
    if (seen.insert(key).second) out.push_back({db::kSnoozeMessage, key});
  }
  if (msgs.size() > 1) {
    title = fmt::format("Snooze {} selected messages", msgs.size());
  } else if (msgs.size() == 1) {
    title = "Snooze message";
  }
  return out;
}

tui::Cmd openSnoozePicker(Model& m) {
  std::string title;
  auto targets = snoozeTargets(m, title);
  if (targets.empty()) return m.statusAndClear("nothing to snooze here", false);
  auto& p = m.triage->snooze.picker;
  // The picker starts afresh each time. Its targets and preset times are fixed at this moment and
  // do not change while it is open.
  p = SnoozePicker{};
  p.targets = std::move(targets);
  p.title = std::move(title);
  p.presets = snoozePresets(processSnoozeClock()->Now());
  m.overlay = Overlay::kSnooze;
  return {};
}

namespace {
tui::Cmd closePicker(Model& m) {
  m.triage->snooze.picker = SnoozePicker{};
  m.overlay = Overlay::kNone;
  return {};
}
}  // namespace

tui::Cmd handleSnoozeKey(Model& m, const tui::KeyMsg& k) {
  auto& p = m.triage->snooze.picker;
  const KeyMap& km = m.keys;
  // The cursor runs from 0 to n: the presets take 0 to n - 1, and n is the row for a custom time.
  const int n = static_cast<int>(p.presets.size());
  if (!p.custom) {
    if (keyMatches(k, km.Cancel) || keyMatches(k, km.Back)) return closePicker(m);
    if (keyMatches(k, km.Up)) {
      p.cursor = std::max(p.cursor - 1, 0);
    } else if (keyMatches(k, km.Down)) {
      p.cursor = std::min(p.cursor + 1, n);
    } else if (keyMatches(k, km.Confirm) && p.cursor < n) {
      // The targets and the time are copied out first, because closePicker resets the very picker
      // that p refers to.
      auto targets = p.targets;
      const db::Time when = p.presets[static_cast<size_t>(p.cursor)].at;
      closePicker(m);
      return setSnoozesCmd(m.db, std::move(targets), when, false);
    } else if (keyMatches(k, km.Confirm)) {
      p.input = tui::TextInput();
      p.input.placeholder = "2006-01-02 15:04";
      p.input.charLimit = 16;
      // Starts with tomorrow's date at 09:00: the first 10 characters of the date text are the
      // date alone. The character limit of 16 is the full length of YYYY-MM-DD HH:MM.
      p.input.SetValue(dateTimeText(processSnoozeClock()->Now() + 24h).substr(0, 10) + " 09:00");
      p.input.CursorEnd();
      p.custom = true;
      return p.input.Focus();
    }
    return {};
  }
  // Only Cancel leaves the text field, and it returns to the presets with the picker still open.
  // Back is not tested here, so its key reaches the field as input.
  if (keyMatches(k, km.Cancel)) {
    p.custom = false;
    p.input.Blur();
    return {};
  }
  if (keyMatches(k, km.Confirm)) {
    auto when = parseCustomSnooze(p.input.Value(), processSnoozeClock()->Now());
    // A time that cannot be used leaves the picker and the typed text as they are, so it can be
    // corrected.
    if (!when) return m.statusAndClear("snooze: " + when.error().text(), true);
    auto targets = p.targets;
    closePicker(m);
    return setSnoozesCmd(m.db, std::move(targets), *when, false);
  }
  return p.input.Update(k);
}

// Takes type and key from the stored snooze rather than from the message, so a conversation snooze
// is lifted as a conversation. Messages without a snooze are skipped.
tui::Cmd unsnoozeCurrent(Model& m) {
  std::vector<const ListMessage*> msgs;
  if (!m.list->selectedMessages.empty()) {
    for (const auto& x : m.list->filteredMessages) {
      if (m.list->selectedMessages.contains(x.ID)) msgs.push_back(&x);
    }
  } else if (const ListMessage* x = commandMessage(m)) {
    msgs.push_back(x);
  }
  std::vector<SnoozeTarget> targets;
  for (const auto* x : msgs) {
    auto it = m.triage->snooze.byMessageID.find(x->ID);
    if (it != m.triage->snooze.byMessageID.end()) targets.push_back({it->second.TargetType, it->second.TargetKey});
  }
  if (targets.empty()) return {};
  return setSnoozesCmd(m.db, std::move(targets), db::Time{}, true);
}

tui::Cmd handleSnoozeKeyPress(Model& m) { return selectedSnoozed(m) ? unsnoozeCurrent(m) : openSnoozePicker(m); }

std::vector<CommandItem> snoozeCommandItems(const Model& m) {
  if (!commandMessage(m)) return {};
  if (selectedSnoozed(m)) return {{"snooze-why", "Why is this snoozed?", true}, {"snooze-unsnooze", "Unsnooze", true}};
  std::string title;
  (void)snoozeTargets(m, title);
  // An empty title means that there is nothing to snooze, so no item is offered.
  if (title.empty()) return {};
  return {{"snooze", title + "…", true}};
}

tui::Cmd executeSnoozeCommand(Model& m, const std::string& id) {
  if (id == "snooze") return openSnoozePicker(m);
  if (id == "snooze-why") {
    const ListMessage* msg = commandMessage(m);
    return msg ? openAnnotationsView(m, msg->ID) : tui::Cmd{};
  }
  if (id == "snooze-unsnooze") return unsnoozeCurrent(m);
  return {};
}

// Returns no lines for a message without a snooze. The target type selects the opening words, as
// in "Snoozed from Needs You until Tuesday, March 4 at 8:00 AM."
std::vector<std::string> snoozeExplanationLines(const Model& m, int64_t id) {
  auto it = m.triage->snooze.byMessageID.find(id);
  if (it == m.triage->snooze.byMessageID.end()) return {};
  const std::tm tm = localTm(it->second.Until);
  return {fmt::format("{} until {}, {} {} at {}.",
                      it->second.TargetType == db::kSnoozeThread ? "Conversation snoozed from Waiting on Them"
                                                                 : "Snoozed from Needs You",
                      kWeekdaysLong[tm.tm_wday], kMonthsLong[tm.tm_mon], tm.tm_mday, clock12(tm))};
}

// On false the text is left untouched, so the caller can keep its usual time; outside the Snoozed
// view that is always the case.
bool snoozedRowTime(const Model& m, const ListMessage& msg, std::string& text) {
  if (!selectedSnoozed(m)) return false;
  auto it = m.triage->snooze.byMessageID.find(msg.ID);
  if (it == m.triage->snooze.byMessageID.end()) return false;
  text = wakeLabel(it->second.Until, processSnoozeClock()->Now());
  return true;
}

// For a snoozed conversation the row names the people in To and CC other than the user's own
// addresses, in place of the sender. Single-message snoozes return false and leave the text alone.
bool snoozedSender(const Model& m, const ListMessage& msg, std::string& text) {
  if (!selectedSnoozed(m)) return false;
  auto it = m.triage->snooze.byMessageID.find(msg.ID);
  if (it == m.triage->snooze.byMessageID.end() || it->second.TargetType != db::kSnoozeThread) return false;
  const auto own = myAddresses(m.cfg.Accounts);
  std::vector<std::string> names;
  for (const auto& p : conversation::ParseParticipants(std::vector<std::string>{std::string(msg.To), std::string(msg.CC)})) {
    if (!own.contains(p.Addr)) names.push_back(displayParticipant(p.Name, p.Addr));
  }
  text = std::string(m.cfg.Display.Icons && !m.styles.PlainUI ? "↗ " : "> ") + summarizeNames(names);
  return true;
}

std::string renderSnoozePicker(const Model& m) {
  const auto& p = m.triage->snooze.picker;
  int w = std::min(m.width - 4, 56);
  // Keeps the panel width positive in a very narrow terminal. The content width c is 4 less, for
  // the padding of 2 on each side: 80 columns give w = 56 and c = 52.
  if (w < 2) w = 1;
  const int c = w < 6 ? 1 : w - 4;
  const ManagerChrome chrome = newManagerChrome(w, m.styles.PlainUI, m.styles.Theme);
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  const tui::Style text = base.Foreground(chrome.text);
  const tui::Style muted = base.Foreground(chrome.muted);
  const auto now = processSnoozeClock()->Now();
  std::vector<std::string> lines;
  lines.push_back(text.Bold(true).Render(truncate(p.title, c)));
  lines.push_back(base.Render(""));
  const int n = static_cast<int>(p.presets.size());
  for (int i = 0; i < n; ++i) {
    const auto& pr = p.presets[static_cast<size_t>(i)];
    lines.push_back(softRail(p.cursor == i, chrome.baseBg, chrome) +
                    text.Render(truncate(padRight(pr.label, 18) + "  " + wakeLabel(pr.at, now), std::max(c - 2, 1))));
  }
  lines.push_back(softRail(p.cursor == n, chrome.baseBg, chrome) + text.Render("Pick date/time"));
  if (p.custom) {
    lines.push_back(base.Render(""));
    lines.push_back(text.Render("wake at (local, YYYY-MM-DD HH:MM):"));
    // Styled as a copy, because the model is const here and the width depends on the current
    // panel.
    tui::TextInput in = p.input;
    in.width = std::max(c - 4, 1);
    in.promptStyle = base.Foreground(chrome.accent);
    in.textStyle = text;
    in.placeholderStyle = muted;
    lines.push_back(in.View());
  }
  lines.push_back(base.Render(""));
  lines.push_back(muted.Render("Local only: mail, folders, and plugin tags are untouched."));
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += '\n';
    body += lines[i];
  }
  const std::string top = base.Padding(1, 2).Width(w).Render(body);
  const std::string hints = renderSoftHints(
      w,
      p.custom ? std::vector<std::string>{"enter", "snooze", "esc", "back"}
               : std::vector<std::string>{"↑↓", "choose", "enter", "snooze", "esc", "cancel"},
      chrome);
  const std::string block = top + "\n" + hints;
  // The line count is the number of newlines plus one, and it gives clampView the height of the
  // finished block.
  const int h = 1 + static_cast<int>(std::count(block.begin(), block.end(), '\n'));
  return renderSoftPanelBox(clampView(block, w, h, chrome.baseBg), w, "larkpost", "snooze", chrome);
}

}  // namespace lp::ui
