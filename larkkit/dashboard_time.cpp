// Times in their own zone, the agenda and calendar widgets, and the clock
// widgets with their two big-digit fonts and the analogue face.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <fmt/format.h>

#include "base/timefmt.h"
#include "larkkit/dashboard_models.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/soft_panel.h"
#include "tui/style/text.h"

namespace larkkit {

using namespace internal;

namespace {

// Reads instants as civil dates and clock times and draws the agenda, calendar and clocks from
// them. ZonedTime::civil adds the offset and splits the sum with a division that rounds down, so
// instants before 1970 still land on the right day; the helpers for labels, digits and the day's
// progress all read their fields through it. Order and upcoming checks compare Unix directly,
// which holds across zones. The agenda is sorted, then grouped by day label, then painted, while
// the clocks turn the time into digits and the digits into rows of glyphs.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that begin in March the leap day is the
  // last day of the year, so it does not shift the months before it.
  z += 719468;
  // The Gregorian calendar repeats every 400 years, or 146097 days. Rounding down keeps doe within
  // 0 to 146096 for negative counts too, which the steps below depend on.
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, giving a year of 0 to 399 within the era. For
  // 1970-01-01 doe is 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five from there spans 153 days, which gives the
  // month without a table. Day 306 of the year gives mp 10, and the next two lines turn that into
  // day 1 of month 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next civil year: 1969
  // becomes 1970 in the example above.
  if (m <= 2) ++y;
}

const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string weekday3(int wd) { return std::string(kWeekdays[wd]).substr(0, 3); }

std::string hhmm(const ZonedTime& t) {
  auto c = t.civil();
  return fmt::format("{:02}:{:02}", c.Hour, c.Minute);
}

// "Wed Oct 28"
std::string shortDate(const ZonedTime& t) {
  // Month counts from 1 and the name table from 0, hence the subtraction; Weekday already starts
  // at 0 for Sunday.
  auto c = t.civil();
  return fmt::format("{} {} {}", weekday3(c.Weekday), kMonthsShort[c.Month - 1], c.Day);
}

// Pads both sides to exactly width, with an odd column going to the right: 7 columns in 10 get 1
// on the left and 2 on the right. A line that is already as wide or wider is returned unchanged,
// not cut.
std::string centred(const Renderer& r, std::string_view line, int width) {
  const int w = tui::Width(line);
  if (w >= width) return std::string(line);
  const int left = (width - w) / 2;
  return blanksOn(left, r.Styles.Workspace.Bg) + std::string(line) + blanksOn(width - w - left, r.Styles.Workspace.Bg);
}

}  // namespace

// The offset is subtracted because the fields are local time and Unix is UTC: 09:30 at an offset
// of 3600 is stored as 08:30 UTC. Adding it again in civil() restores the same fields.
ZonedTime ZonedTime::At(int year, int month, int day, int hour, int minute, int second, int offset) {
  const std::int64_t days = lp::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ZonedTime{days * 86400 + hour * 3600 + minute * 60 + second - offset, offset};
}

ZonedTime::Civil ZonedTime::civil() const {
  const std::int64_t local = Unix + Offset;
  const std::int64_t days = floorDiv(local, 86400);
  // The day was rounded down, so the rest is within 0 to 86399 even before 1970. One second before
  // the epoch is day -1 with 86399 seconds left, which reads as 23:59:59.
  const std::int64_t secs = local - days * 86400;
  Civil c;
  civilFromDays(days, c.Year, c.Month, c.Day);
  c.Hour = static_cast<int>(secs / 3600);
  c.Minute = static_cast<int>(secs / 60 % 60);
  c.Second = static_cast<int>(secs % 60);
  // Day 0 was a Thursday, number 4. The remainder can be negative in C++, so 7 is added before the
  // last modulo: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  c.Weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return c;
}

std::string ZonedTime::RFC3339() const { return lp::FormatRFC3339(Unix, 0, Offset); }

// ---- agenda ----

namespace internal {

// Counts calendar dates, not spans of 24 hours, with each time read in its own zone. From 23:50 to
// 00:10 the next day is 1, though only 20 minutes pass.
std::int64_t daysBetween(const ZonedTime& from, const ZonedTime& to) {
  auto a = from.civil(), b = to.civil();
  const std::int64_t da = lp::DaysFromCivil(a.Year, static_cast<unsigned>(a.Month), static_cast<unsigned>(a.Day));
  const std::int64_t db = lp::DaysFromCivil(b.Year, static_cast<unsigned>(b.Month), static_cast<unsigned>(b.Day));
  return db - da;
}

std::string dayLabel(const ZonedTime& day, const ZonedTime& now) {
  // Counted from now, so a positive number lies ahead and a negative one has passed.
  const std::int64_t d = daysBetween(now, day);
  if (d == 0) return "TODAY";
  if (d == 1) return "TOMORROW";
  if (d == -1) return "YESTERDAY";
  return upperText(shortDate(day));
}

}  // namespace internal

namespace {

// Without an end, an all-day item runs to the same clock time on the next day, and a timed item
// ends the moment it starts.
ZonedTime agendaEnd(const AgendaItem& it) {
  if (!it.End.IsZero()) return it.End;
  return it.AllDay ? it.Start.NextDay() : it.Start;
}

// The test is against the end, so an item in progress still counts as upcoming. An item at 09:30
// without an end has passed by 09:31.
bool agendaUpcoming(const AgendaItem& it, const ZonedTime& now) { return !it.Done && agendaEnd(it).Unix >= now.Unix; }

std::string agendaTime(const AgendaItem& it) { return it.AllDay ? "all-day" : hhmm(it.Start); }

// Identifies an item by its start, zone offset included, and its title. renderAgenda needs this
// because groupAgenda copies the items, so their addresses cannot be compared.
std::string agendaKey(const AgendaItem& it) { return it.Start.RFC3339() + it.Title; }

struct AgendaGroup {
  std::string Label;
  std::vector<AgendaItem> Items;
};

// Groups keep the order in which their labels first appear, which is why they live in a vector;
// the map is sorted by label text and serves only as an index into it. The input must be sorted by
// start for the days to come out in order.
std::vector<AgendaGroup> groupAgenda(const std::vector<AgendaItem>& sorted, const ZonedTime& now) {
  std::vector<AgendaGroup> groups;
  std::map<std::string, size_t> index;
  for (const auto& it : sorted) {
    const std::string label = dayLabel(it.Start, now);
    // groups.size() is the position the new group is about to take, so a newly added label must be
    // followed by its push before the index is used.
    auto [pos, added] = index.try_emplace(label, groups.size());
    if (added) groups.push_back({label, {}});
    groups[pos->second].Items.push_back(it);
  }
  return groups;
}

std::string renderAgendaItem(const Renderer& r, const AgendaItem& it, bool next, bool detail, int timeWidth,
                             int width, std::string_view bg) {
  const WorkspaceStyles& w = r.Styles.Workspace;
  // Done is tested before all-day, so a finished all-day item is dimmed like other finished ones.
  std::string timeColor = it.Done ? w.HintFg : it.AllDay ? w.SubtitleFg : w.BodyMutedFg;
  std::string left = paint(padLeft(agendaTime(it), timeWidth), timeColor, bg) + blanksOn(2, bg) +
                     r.RenderStatusDot({"", next ? ToneAccent : it.Tone}, bg) + blanksOn(1, bg);
  const std::string title = cleanLine(it.Title);
  if (next) left += paint(title, w.FrameActive, bg, true);
  else left += paint(title, it.Done ? w.BodyDimmedFg : w.BodyFg, bg);
  if (detail) {
    const std::string cat = cleanLine(it.Category), loc = cleanLine(it.Location);
    std::string meta = cat;
    // The separator is added only when both texts are present, so a location alone does not begin
    // with a dot.
    if (!loc.empty()) meta += (cat.empty() ? "" : " · ") + loc;
    if (!meta.empty()) left += blanksOn(2, bg) + paint(meta, w.SubtitleFg, bg);
  }
  const std::string right = next ? r.RenderBadgeOn({"next", ToneAccent}, bg) : "";
  return alignRow(left, "", right, width);
}

std::string renderAgenda(const Renderer& r, const std::vector<AgendaItem>& items, const ZonedTime& now, int width,
                         bool detail) {
  if (items.empty()) return r.RenderNotice("No upcoming events", width);
  std::vector<AgendaItem> sorted = items;
  // Sorts a copy, so the caller's list stays as it was. Comparing Unix orders items from different
  // zones by the actual moment, and items with the same start keep the order they were given in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const AgendaItem& a, const AgendaItem& b) { return a.Start.Unix < b.Start.Unix; });
  int timeWidth = 0;
  // One width serves the whole list, so titles line up across days: a single all-day item widens
  // the column from 5 to 7.
  for (const auto& it : sorted) timeWidth = std::max(timeWidth, tui::Width(agendaTime(it)));
  std::string nextKey;
  // The detail form marks no next item, so the key stays empty there. Otherwise the first match in
  // start order wins, which is the earliest item neither done nor over.
  if (!detail)
    for (const auto& it : sorted)
      if (agendaUpcoming(it, now)) {
        nextKey = agendaKey(it);
        break;
      }
  // The limit counts items over all groups together; day dividers are not counted.
  const int limit = r.Styles.Density.IsDense() ? 8 : 10;
  const std::string& bg = r.Styles.Workspace.Bg;
  std::vector<std::string> lines;
  int drawn = 0;
  for (const auto& g : groupAgenda(sorted, now)) {
    lines.push_back(r.RenderSectionDivider({g.Label, width, ToneNeutral}, bg));
    for (const auto& it : g.Items) {
      if (drawn >= limit) break;
      const bool next = !nextKey.empty() && agendaKey(it) == nextKey;
      lines.push_back(renderAgendaItem(r, it, next, detail, timeWidth, width, bg));
      ++drawn;
    }
  }
  return r.RenderLines(lines, width, bg);
}

std::string renderCalendar(const Renderer& r, const ZonedTime& month, const std::map<int, bool>& marked,
                           const std::vector<AgendaItem>& items, const ZonedTime& now, int width, bool detail) {
  // Side by side, the calendar takes 20 columns, the gap 2 and the agenda at least 16, so 38 is
  // the narrowest fit. At 37 the agenda is drawn alone at the full width.
  if (width - 22 < 16) return renderAgenda(r, items, now, width, detail);
  const auto c = month.civil();
  const std::string& bg = r.Styles.Workspace.Bg;
  const std::string cal =
      r.RenderMiniCalendar({static_cast<int>(c.Year), c.Month, c.Day, 20, marked}, bg);
  const std::string agenda = renderAgenda(r, items, now, width - 22, detail);
  auto left = tui::SplitLines(cal), right = tui::SplitLines(agenda);
  const size_t n = std::max(left.size(), right.size());
  std::string out;
  // Walks to the end of the longer column. The shorter one is filled with blank cells, so the
  // right column keeps its place and the background has no holes.
  for (size_t k = 0; k < n; ++k) {
    if (k) out += '\n';
    out += padStyled(k < left.size() ? left[k] : "", 20, bg) + blanksOn(2, bg) +
           padStyled(k < right.size() ? right[k] : "", width - 22, bg);
  }
  return out;
}

}  // namespace

std::string Renderer::RenderNotice(std::string_view text, int width) const {
  std::vector<std::string> lines{paint(cleanLine(text), Styles.Workspace.HintFg, Styles.Workspace.Bg)};
  return RenderLines(lines, width, Styles.Workspace.Bg);
}

std::string Renderer::RenderAgenda(const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const {
  if (width < 1) return "";
  return renderAgenda(*this, items, now, width, false);
}
std::string Renderer::RenderAgendaDetail(const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const {
  if (width < 1) return "";
  return renderAgenda(*this, items, now, width, true);
}
std::string Renderer::RenderCalendar(const ZonedTime& month, const std::map<int, bool>& marked,
                                     const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const {
  if (width < 1) return "";
  return renderCalendar(*this, month, marked, items, now, width, false);
}
std::string Renderer::RenderCalendarDetail(const ZonedTime& month, const std::map<int, bool>& marked,
                                           const std::vector<AgendaItem>& items, const ZonedTime& now,
                                           int width) const {
  if (width < 1) return "";
  return renderCalendar(*this, month, marked, items, now, width, true);
}

// ---- clocks ----

namespace {

using Font = std::map<char, std::vector<std::string>>;

// Three rows per glyph; digits are four columns wide and the colon two. bigTime takes the row
// count from the 0, so a new glyph must have just as many rows. The table is built on the first
// call and then shared.
const Font& dashDigits() {
  static const Font f{
      {'0', {"┌──┐", "│  │", "└──┘"}}, {'1', {"   │", "   │", "   │"}}, {'2', {"───┐", "┌──┘", "└───"}},
      {'3', {"───┐", "───┤", "───┘"}}, {'4', {"│  │", "└──┤", "   │"}}, {'5', {"┌───", "└──┐", "───┘"}},
      {'6', {"┌───", "├──┐", "└──┘"}}, {'7', {"───┐", "   │", "   │"}}, {'8', {"┌──┐", "├──┤", "└──┘"}},
      {'9', {"┌──┐", "└──┤", "───┘"}}, {':', {"  ", " ●", " ●"}},
  };
  return f;
}

// Five rows of three columns, the colon included. The trailing spaces are part of the glyphs,
// since the digits that follow are placed by them.
const Font& blockDigits() {
  static const Font f{
      {'0', {"███", "█ █", "█ █", "█ █", "███"}}, {'1', {"  █", "  █", "  █", "  █", "  █"}},
      {'2', {"███", "  █", "███", "█  ", "███"}}, {'3', {"███", "  █", "███", "  █", "███"}},
      {'4', {"█ █", "█ █", "███", "  █", "  █"}}, {'5', {"███", "█  ", "███", "  █", "███"}},
      {'6', {"███", "█  ", "███", "█ █", "███"}}, {'7', {"███", "  █", "  █", "  █", "  █"}},
      {'8', {"███", "█ █", "███", "█ █", "███"}}, {'9', {"███", "█ █", "███", "  █", "███"}},
      {':', {"   ", " █ ", "   ", " █ ", "   "}},
  };
  return f;
}

struct Period {
  std::string Name, Glyph;
  bool Night;
};

// Morning is 5 to 11, afternoon 12 to 16, evening 17 to 20, and night covers 21 to 4 across
// midnight. An evening still gets the day glyph, as Night is set for the last period alone.
Period dayPeriod(const Renderer& r, const ZonedTime& t) {
  const int h = t.civil().Hour;
  Period p;
  if (h >= 5 && h <= 11) p.Name = "morning";
  else if (h >= 12 && h <= 16) p.Name = "afternoon";
  else if (h >= 17 && h <= 20) p.Name = "evening";
  else p.Name = "night";
  p.Night = p.Name == "night";
  if (r.Styles.PlainUI) p.Glyph = p.Night ? "z" : "*";
  else p.Glyph = p.Night ? "🌙️" : "🌞️";
  return p;
}

std::string meridiem(const ZonedTime& t) { return t.civil().Hour < 12 ? "AM" : "PM"; }

// The big digits of the time: 24-hour digits with the 24-hour setting, else
// 12-hour digits with AM or PM after the bottom row.
std::vector<std::string> bigClock(const Renderer& r, const ZonedTime& t, bool hour24) {
  std::vector<std::string> rows = bigTime(r, clockDigits(t, hour24));
  if (!hour24 && !rows.empty()) {
    const int w = tui::Width(rows[0]);
    // Rows are brought to one width before the suffix goes on the last of them. In the dash font
    // "9:05" takes 4 + 2 + 4 + 4 columns and 3 gaps, 17 in all, and the bottom row then reaches
    // 20.
    for (auto& row : rows) row = padRight(row, w);
    rows.back() += " " + meridiem(t);
  }
  return rows;
}

// The first row is not enough here, because AM or PM makes the bottom row the longest.
int rowsWidth(const std::vector<std::string>& rows) {
  int w = 0;
  for (const auto& r : rows) w = std::max(w, tui::Width(r));
  return w;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> worldClockRows(const Renderer& r, const ClockData& d) {
  std::vector<std::string> lines;
  // Returning before the blank line is added keeps a clock without zones from ending in an empty
  // row.
  if (d.Zones.empty()) return lines;
  lines.emplace_back();
  for (const auto& z : d.Zones) {
    const std::string city = cleanLine(z.City), off = cleanLine(z.Offset);
    const std::string label = off.empty() ? city : city + " " + off;
    lines.push_back(dashPair(r, label, clockTime(z.Time, d.Hour24) + " " + dayPeriod(r, z.Time).Glyph, 12,
                             r.Styles.Workspace.Bg));
  }
  return lines;
}

// Rounds to the nearest percent: 18:00 gives 75, and the last minutes of the day, from 23:53 on,
// give 100.
int dayPercent(const ZonedTime& t) { return static_cast<int>(std::round(dayFraction(t) * 100)); }

}  // namespace

namespace internal {

std::string clockTime(const ZonedTime& t, bool hour24) {
  auto c = t.civil();
  if (hour24) return fmt::format("{:02}:{:02}", c.Hour, c.Minute);
  // Hours 0 and 12 both leave 0 and are shown as 12, so 00:05 reads "12:05 AM" and 12:05 reads
  // "12:05 PM".
  const int h = c.Hour % 12 == 0 ? 12 : c.Hour % 12;
  return fmt::format("{}:{:02} {}", h, c.Minute, c.Hour < 12 ? "AM" : "PM");
}

// Leaves out AM and PM, since the big fonts hold just digits and a colon; bigClock adds them as
// ordinary text.
std::string clockDigits(const ZonedTime& t, bool hour24) {
  auto c = t.civil();
  if (hour24) return fmt::format("{:02}:{:02}", c.Hour, c.Minute);
  const int h = c.Hour > 12 ? c.Hour - 12 : c.Hour == 0 ? 12 : c.Hour;
  return fmt::format("{}:{:02}", h, c.Minute);
}

double dayFraction(const ZonedTime& t) {
  auto c = t.civil();
  // Seconds are ignored, so the value moves once a minute, and 23:59 gives 1439 / 1440, just under
  // 1.
  return std::clamp((c.Hour * 60 + c.Minute) / 1440.0, 0.0, 1.0);
}

std::vector<std::string> bigTime(const Renderer& r, std::string_view text) {
  // Any setting other than "block" selects the dash font, an empty one included.
  const Font& font = r.Styles.ClockFont == "block" ? blockDigits() : dashDigits();
  const size_t rows = font.at('0').size();
  const std::string blank(static_cast<size_t>(tui::Width(font.at('0')[0])), ' ');
  std::vector<std::string> out(rows);
  bool first = true;
  for (char ch : text) {
    auto it = font.find(ch);
    for (size_t i = 0; i < rows; ++i) {
      if (!first) out[i] += ' ';
      // A character without a glyph becomes a blank as wide as the 0, so the rows stay equally
      // long. The size check keeps the index in range for a glyph with a different number of rows.
      out[i] += it != font.end() && it->second.size() == rows ? it->second[i] : blank;
    }
    first = false;
  }
  return out;
}

std::vector<std::string> analogClock(const ZonedTime& t) {
  // The face is 13 columns by 7 rows, with radii of 6 and 3 around column 6, row 3. Terminal cells
  // are about twice as tall as wide, so this looks round.
  std::vector<std::vector<std::string>> g(7, std::vector<std::string>(13, " "));
  auto set = [&](int col, int row, const char* glyph) {
    // Points outside the grid are dropped, so the drawing steps below need no bounds checks of
    // their own.
    if (row >= 0 && row < 7 && col >= 0 && col < 13) g[static_cast<size_t>(row)][static_cast<size_t>(col)] = glyph;
  };
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 13; ++c) {
      // Scales both axes to -1 to 1, which turns the ellipse of cells into a unit circle. The top
      // middle cell has distance 1 and gets a dot; a corner has about 1.41 and stays blank.
      const double dx = (c - 6) / 6.0, dy = (r - 3) / 3.0;
      const double dist = std::sqrt(dx * dx + dy * dy);
      if (dist > 0.82 && dist < 1.18) set(c, r, "·");
    }
  // The angle runs clockwise from 12 o'clock, so sine gives the column and cosine the row,
  // subtracted because rows count downward. A quarter turn at full length lands on column 12, row
  // 3.
  auto at = [](double a, double len, int& col, int& row) {
    col = 6 + static_cast<int>(std::round(6 * len * std::sin(a)));
    row = 3 - static_cast<int>(std::round(3 * len * std::cos(a)));
  };
  for (int hour : {0, 3, 6, 9}) {
    int c, r;
    at(hour * std::numbers::pi / 6, 1, c, r);
    set(c, r, "•");
  }
  auto hand = [&](double a, double len, const char* glyph) {
    // Twelve steps move less than one column each, at most 6 * 0.85 / 12, or about 0.43, so the
    // hand has no gaps.
    for (int i = 1; i <= 12; ++i) {
      int c, r;
      at(a, i * len / 12, c, r);
      set(c, r, glyph);
    }
  };
  const auto c = t.civil();
  // Later marks overwrite earlier ones: the minute hand goes first, the hour hand covers it where
  // they meet, and the hub is set last so that it stays visible.
  hand(c.Minute / 60.0 * 2 * std::numbers::pi, 0.85, "•");
  // The minutes move the hour hand on between the hours: 15:30 gives 3.5 / 12 of a turn, halfway
  // from 3 to 4.
  hand(((c.Hour % 12) + c.Minute / 60.0) / 12 * 2 * std::numbers::pi, 0.55, "●");
  set(6, 3, "○");
  std::vector<std::string> rows;
  for (const auto& row : g) {
    std::string s;
    for (const auto& cell : row) s += cell;
    rows.push_back(s);
  }
  return rows;
}

}  // namespace internal

std::string Renderer::RenderClock(const ClockData& d, int width) const {
  if (width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  const std::string& bg = w.Bg;
  const Period p = dayPeriod(*this, d.Local);
  const std::string glyphColor = p.Night ? w.SubtitleFg : w.WeatherSun;
  const std::vector<std::string> big = bigClock(*this, d.Local, d.Hour24);
  const int bigWidth = rowsWidth(big);
  // Decides two things: whether the big digits are drawn at all, and whether the lines under them
  // are centred. When they do not fit, the time is plain text and everything starts at the left
  // edge.
  const bool fits = width >= bigWidth;
  std::vector<std::string> lines;
  if (!fits) {
    lines.push_back(paint(clockTime(d.Local, d.Hour24), w.FrameActive, bg, true));
  } else {
    // The digits are centred as one block, so their columns stay aligned.
    const int left = (width - bigWidth) / 2;
    // The margin comes from the width of the whole block, so trimming spaces on the right does not
    // move a row. Centring each row by itself would pull the digits apart.
    for (const auto& row : big)
      lines.push_back(blanksOn(left, bg) + paint(rtrim(row), w.FrameActive, bg, true));
    lines.emplace_back();
  }
  auto place = [&](const std::string& s) { return fits ? centred(*this, s, width) : s; };
  lines.push_back(place(paint(shortDate(d.Local) + " · " + p.Name, w.SubtitleFg, bg) + blanksOn(1, bg) +
                        paint(p.Glyph, glyphColor, bg)));
  const int bar = std::min(width - 2, 18);
  if (bar > 5)
    lines.push_back(place(RenderProgressBar({dayFraction(d.Local), bar, ToneAccent}, bg) +
                          paint(fmt::format("  {}%", dayPercent(d.Local)), w.BodyMutedFg, bg)));
  const std::string loc = cleanLine(d.Location);
  if (!loc.empty()) lines.push_back(place(paint(loc, w.HintFg, bg)));
  for (auto& z : worldClockRows(*this, d)) lines.push_back(std::move(z));
  return RenderLines(lines, width, bg);
}

std::string Renderer::RenderClockDetail(const ClockData& d, int width) const {
  if (width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  const std::string& bg = w.Bg;
  const std::vector<std::string> big = bigClock(*this, d.Local, d.Hour24);
  std::vector<std::string> lines;
  if (width < rowsWidth(big)) lines.push_back(paint(clockTime(d.Local, d.Hour24), w.FrameActive, bg, true));
  else
    for (const auto& row : big) lines.push_back(paint(row, w.FrameActive, bg, true));
  const auto c = d.Local.civil();
  lines.push_back(paint(fmt::format("{}, {} {} · {}", kWeekdays[c.Weekday], kMonthsShort[c.Month - 1], c.Day,
                                    dayPeriod(*this, d.Local).Name),
                        w.SubtitleFg, bg));
  // Leaves 14 columns for the text after the bar, whose longest form, "  100% of day", takes 13.
  // At width 30 the bar gets 16. Under 20 columns it would be shorter than 6 and the line is left
  // out.
  const int bar = std::clamp(width - 14, 0, 24);
  if (bar > 5)
    lines.push_back(RenderProgressBar({dayFraction(d.Local), bar, ToneAccent}, bg) +
                    paint(fmt::format("  {}% of day", dayPercent(d.Local)), w.BodyMutedFg, bg));
  // The face is 13 columns wide, so it is drawn from 15 columns on.
  if (width > 14)
    for (const auto& row : analogClock(d.Local)) lines.push_back(paint(row, w.BodyFg, bg));
  for (auto& z : worldClockRows(*this, d)) lines.push_back(std::move(z));
  // The month takes up to 21 columns and is left out below 15. It shows the month of the local
  // time and passes that day along.
  const int calWidth = std::min(width, 21);
  if (calWidth > 14) {
    const std::string cal = RenderMiniCalendar({static_cast<int>(c.Year), c.Month, c.Day, calWidth, {}}, bg);
    for (auto l : tui::SplitLines(cal)) lines.emplace_back(l);
  }
  return RenderLines(lines, width, bg);
}

}  // namespace larkkit
