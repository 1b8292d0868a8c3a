// Weather, system, GPU, network, storage, updates, services, headlines,
// tasks, notes, repository and markets widgets.
#include <gtest/gtest.h>

#include <cmath>

#include "dashboard_fixture.h"

namespace larkkit {
namespace {

using namespace larkkit::testing;

class Widgets : public ::testing::Test {
 protected:
  Renderer r = trueColorRenderer();
  Renderer plain = plainRenderer();
  // A reference into r, so r has to be declared before it.
  const WorkspaceStyles& w = r.Styles.Workspace;
  // Builds the exact styled run expected on the workspace background. Searching for it checks
  // text, colour and weight together.
  std::string fg(std::string_view text, std::string_view colour, bool bold = false) {
    return paint(text, colour, w.Bg, bold);
  }
  static bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
};

TEST_F(Widgets, WeatherClassification) {
  // Several texts match two kinds and fix which one wins: storm over rain, snow over showers, and
  // showers over sunny. Case does not matter, and text without a known word gives WeatherUnknown.
  const std::pair<const char*, WeatherKind> cases[] = {
      {"Thunderstorms with rain", WeatherStorm}, {"snow showers", WeatherSnow},   {"partly cloudy", WeatherPartlyCloudy},
      {"sunny intervals and showers", WeatherRain}, {"", WeatherUnknown},         {"Partly sunny", WeatherPartlyCloudy},
      {"Clear", WeatherClear},                   {"Mist", WeatherFog},            {"Sleet showers", WeatherSnow},
      {"Tornado", WeatherUnknown},               {"OVERCAST", WeatherCloudy}};
  for (const auto& [cond, kind] : cases) EXPECT_EQ(WeatherKindFromCondition(cond), kind) << cond;
  WeatherData d;
  d.Kind = WeatherRain;
  d.Condition = "sunny";
  // A kind that is set wins over the condition text, so "sunny" does not turn this into clear
  // weather.
  EXPECT_EQ(d.EffectiveKind(), WeatherRain);
  EXPECT_EQ(weatherGlyph(WeatherClear, false), "🌞️");
  // A value outside the enum still yields a glyph, the plain dot.
  EXPECT_EQ(weatherGlyph(static_cast<WeatherKind>(9), true), ".");
}

TEST_F(Widgets, WeatherCard) {
  WeatherData d;
  d.Temperature = 21;
  d.Unit = "C";
  d.Condition = "sunny";
  d.Kind = WeatherRain;
  d.High = 25;
  d.Low = 12;
  d.RainChance = 40;
  d.WindSpeed = 12;
  d.WindUnit = "km/h";
  const std::string card = r.RenderWeather(d, 40);
  // The glyph and its colour come from Kind (rain) while the words come from Condition (sunny).
  // The blank after the temperature is a run of its own without a foreground.
  EXPECT_TRUE(card.starts_with(fg("21°C", w.BodyFg, true) + fg(" ", "") + fg("🌧️ ", w.WeatherRain, true) +
                               fg("sunny", w.SubtitleFg)));
  EXPECT_EQ(plainLines(card), (std::vector<std::string>{"21°C 🌧️ sunny                           ",
                                                         "H 25°   L 12°                           ",
                                                         "💧 Rain  40%   💨 Wind  12 km/h         "}));
  // Rain and wind take two lines when they do not fit side by side plus three blanks.
  EXPECT_EQ(plainLines(r.RenderWeather(d, 30)).size(), 4u);
  d.HasFeelsLike = true;
  d.FeelsLike = 90;
  EXPECT_EQ(plainLines(r.RenderWeather(d, 40))[1], "H 25°   L 12°   Feels 90°" + std::string(15, ' '));
  // The heat mark starts above 90: 90 is shown bare and 91 gets the mark. The emoji takes two
  // cells and the plain "!" one, hence 12 and 13 blanks of fill.
  d.FeelsLike = 91;
  EXPECT_EQ(plainLines(r.RenderWeather(d, 40))[1], "H 25°   L 12°   Feels 91° 🔥" + std::string(12, ' '));
  EXPECT_EQ(plainLines(plain.RenderWeather(d, 40))[1], "H 25°   L 12°   Feels 91° !" + std::string(13, ' '));
  // A narrow card keeps the high part whatever its width.
  EXPECT_EQ(plainLines(r.RenderWeather(d, 4))[1], "H 2…");
  // An exact fit: 5 cells for the high, 3 blanks and 5 for the low make 13.
  EXPECT_EQ(plainLines(r.RenderWeather(d, 13))[1], "H 25°   L 12°");
  // "aaaa b" takes 6 cells. Adding a blank and "cc" would make 9, over the limit of 7, so the last
  // part is dropped whole.
  EXPECT_EQ(internal::joinFit({"aaaa", "b", "cc"}, 1, 7), "aaaa b");
  EXPECT_EQ(internal::joinFit({}, 1, 7), "");
  // A headline of kind 0 shows the fallback dot.
  d.Kind = WeatherUnknown;
  // The condition matches no kind either, so nothing can replace the unknown one.
  d.Condition = "Tornado";
  EXPECT_TRUE(plainLines(r.RenderWeather(d, 40))[0].starts_with("21°C · Tornado"));
}

TEST_F(Widgets, WeatherHourlyAndForecast) {
  WeatherData d;
  d.Hourly = {{"9", 20, "Clear", 0}};
  // The hourly strip needs 28 cells. At 27 the card keeps its three lines, and at 28 it grows by
  // two, the hours being the last.
  EXPECT_EQ(plainLines(r.RenderWeather(d, 27)).size(), 3u);
  auto one = plainLines(r.RenderWeather(d, 28));
  ASSERT_EQ(one.size(), 5u);
  EXPECT_EQ(one[4], "9 20° 🌞️" + std::string(20, ' '));
  // Seven points in all, with "rain" and "Tornado" taking turns, so cells with and without a glyph
  // stand side by side.
  for (int i = 0; i < 6; ++i) d.Hourly.push_back({std::to_string(10 + i), 21, i % 2 ? "Tornado" : "rain", 0});
  auto wide = plainLines(r.RenderWeather(d, 80));
  // Five cells at most, gaps capped at six blanks; a point of kind 0 has no glyph.
  EXPECT_EQ(wide[4], "9 20° 🌞️      10 21° 🌧️      11 21°      12 21° 🌧️      13 21°" + std::string(18, ' '));
  auto tight = plainLines(r.RenderWeather(d, 30));
  ASSERT_EQ(tight.size(), 5u);
  // Three points fit into 30 cells with gaps of three blanks: 8 + 3 + 9 + 3 + 6 = 29, plus one
  // blank of fill.
  EXPECT_EQ(tight[4], "9 20° 🌞️   10 21° 🌧️   11 21° ");

  d.Location = "Lisbon";
  d.Updated = ZonedTime::At(2026, 10, 28, 7, 45, 0, 3600);
  // The three days cover a condition with a glyph, an empty one, shown as a dash, and one of
  // unknown kind, shown as text alone. Names and temperatures are aligned over all the rows.
  d.Daily = {{"Mon", 21, "Thunder", 0}, {"Tuesday", -3, "", 0}, {"Wednesday", 5, "Tornado", 0}};
  auto detail = plainLines(r.RenderWeatherDetail(d, 40));
  // Three card lines, place, time, section title and three days.
  ASSERT_EQ(detail.size(), 9u);  // no hourly strip in the detail view
  EXPECT_EQ(detail[3], "Place    Lisbon                         ");
  EXPECT_EQ(detail[4], "Updated  07:45                          ");
  EXPECT_EQ(detail[5], "─ FORECAST ─────────────────────────────");
  EXPECT_EQ(detail[6], "Mon        21°  🌩️ Thunder              ");
  EXPECT_EQ(detail[7], "Tuesday    -3°  —                       ");
  EXPECT_EQ(detail[8], "Wednesday   5°  Tornado                 ");
  d.Daily.clear();
  // Without days the section title goes as well, which leaves the card, the place and the time.
  EXPECT_EQ(plainLines(r.RenderWeatherDetail(d, 40)).size(), 5u);
}

TEST_F(Widgets, SystemCards) {
  // Uptimes are nanoseconds. Zero and negative values mean unknown and give a dash, and less than
  // a minute gives "0m". From one day on the minutes are dropped: 49 h 59 min is "2d 1h".
  const std::pair<std::int64_t, std::string> uptimes[] = {
      {0, "—"}, {-5, "—"}, {59'000'000'000LL, "0m"}, {61 * 60'000'000'000LL, "1h 1m"},
      {24 * 3600'000'000'000LL, "1d 0h"}, {(49 * 60 + 59) * 60'000'000'000LL, "2d 1h"}};
  for (const auto& [ns, want] : uptimes) EXPECT_EQ(formatUptime(ns), want) << ns;
  // Both limits belong to the higher tone: 70 is already a warning and 85 already danger. NaN ends
  // up as good.
  EXPECT_EQ(loadTone(69.9), ToneGood);
  EXPECT_EQ(loadTone(70), ToneWarning);
  EXPECT_EQ(loadTone(84.6), ToneWarning);
  EXPECT_EQ(loadTone(85), ToneDanger);
  EXPECT_EQ(loadTone(NAN), ToneGood);

  SystemMetrics m;
  m.CPUPercent = 84.6;
  m.CPUSpark = {0.2, 0.8};
  m.MemoryPercent = 50;
  m.Load = {1.5, 0.25, 0};
  m.UptimeNanos = 3 * 3600'000'000'000LL;
  auto card = plainLines(r.RenderSystem(m, 28));
  // The two samples share the 14 spark cells, seven each, the lower drawn as the lowest bar and
  // the higher as the fullest. A load of 0.25 prints as 0.2 because the tie rounds to the even
  // digit.
  EXPECT_EQ(card, (std::vector<std::string>{"CPU      85%  ▁▁▁▁▁▁▁███████", "MEM      50%  ███████░░░░░░░",
                                            "TEMP   0°C                  ", "LOAD   1.5 0.2 0.0          ",
                                            "UP     3h 0m                "}));
  // 84.6 is printed as 85% but coloured as a warning: the tone comes from the unrounded value, or
  // it would be danger here.
  EXPECT_TRUE(has(r.RenderSystem(m, 28), fg("  85%", w.MetricWarning, true)));
  // One cell below 28 the card loses two of its five lines.
  EXPECT_EQ(plainLines(r.RenderSystem(m, 27)).size(), 3u);

  m.Cores = {10, 90};
  m.MemoryUsed = "3.1G";
  m.Processes = 0;
  EXPECT_EQ(plainLines(r.RenderSystemDetail(m, 23)).size(), 4u);  // no cores, Mem line
  auto detail = plainLines(r.RenderSystemDetail(m, 24));
  // At 24 cells the card part is the three-line form, so the cores start at index 3.
  EXPECT_EQ(detail[3], "─ CORES ────────────────");
  // Core bars have 14 cells: 10% is 1.4 and fills one, 90% is 12.6 and fills thirteen.
  EXPECT_EQ(detail[4], "cpu0   █░░░░░░░░░░░░░   ");
  EXPECT_EQ(detail[5], "cpu1   █████████████░   ");
  EXPECT_EQ(detail[6], "Mem    3.1G             ");
  m.MemoryUsed.clear();
  m.MemoryTotal = "16G";
  m.Processes = 7;
  auto more = plainLines(r.RenderSystemDetail(m, 24));
  // With only the total known, the used part stays empty and the slash remains.
  EXPECT_EQ(more[more.size() - 2], "Mem     / 16G           ");
  // The process line appears only now that the count is not 0.
  EXPECT_EQ(more.back(), "Proc   7                ");
}

TEST_F(Widgets, GPUAndNetwork) {
  GPUMetrics g;
  g.BusyPercent = 12;
  g.TemperatureC = 70;
  // An empty name means that there is no GPU, whatever the other figures say; card and detail then
  // show the same hint.
  EXPECT_EQ(r.RenderGPU(g, 20), fg("No GPU found", w.HintFg) + paint("        ", "", w.Bg));
  EXPECT_EQ(r.RenderGPUDetail(g, 20), r.RenderGPU(g, 20));
  g.Name = "Arc";
  g.MemoryTotal = "8G";
  g.MemoryUsed = "2G";
  g.MemoryLabel = "VRAM";
  // A fraction from 0 to 1, unlike the percentages elsewhere: 0.9 prints as 90% and fills 14 of 16
  // cells (14.4 rounded).
  g.MemoryFrac = 0.9;
  g.PowerWatts = 12.25;
  // The temperature and power lines need 30 cells.
  EXPECT_EQ(plainLines(r.RenderGPU(g, 29)).size(), 2u);
  auto card = plainLines(r.RenderGPU(g, 30));
  EXPECT_EQ(card[1], "VRAM     90%  ██████████████░░");
  EXPECT_EQ(card[2], "TEMP   70°C                   ");
  EXPECT_EQ(card[3], "PWR    12.2 W                 ");
  // In the GPU view a temperature of 0 removes the TEMP line, so power moves up to index 2. The
  // system card prints "0°C" instead.
  g.TemperatureC = 0;
  g.Integrated = true;
  auto detail = plainLines(r.RenderGPUDetail(g, 30));
  EXPECT_EQ(detail[1], "VRAM   2G / 8G                ");
  EXPECT_EQ(detail[2], "PWR    12.2 W                 ");
  EXPECT_EQ(detail[4], "Driver   Arc                  ");
  EXPECT_EQ(detail[5], "Shared with system memory     ");
  g.MemoryTotal.clear();
  // Without a memory total there is no memory line, which leaves the busy line alone.
  EXPECT_EQ(plainLines(r.RenderGPU(g, 20)).size(), 1u);

  NetworkMetrics n;
  n.Download = 94.4;
  n.Upload = 1.6;
  // Rates are rounded to whole numbers: 94.4 to 94 and 1.6 to 2.
  EXPECT_EQ(plainLines(r.RenderNetwork(n, 16)), (std::vector<std::string>{"↓ 94 Mbps       ", "↑ 2 Mbps        "}));
  // "now" is the last sample, 3, not the largest. Low and high come from the whole series.
  n.DownSpark = {1, 5, 3};
  n.UpSpark = {2, 2};
  n.Interface = "wlan0";
  n.LAN = "192.168.1.2";
  auto d29 = plainLines(r.RenderNetworkDetail(n, 29));
  EXPECT_EQ(d29[3], "─ DOWNLOAD ──────────────────");
  EXPECT_EQ(d29[5], "now 3.0                      ");
  EXPECT_EQ(d29[7], "wlan0                        ");
  EXPECT_EQ(d29[9], "─ UPLOAD ────────────────────");
  EXPECT_EQ(d29.back(), "LAN     192.168.1.2          ");
  // From 30 cells on, the three statistics share a line; at 29 "now" stands on its own line.
  EXPECT_EQ(plainLines(r.RenderNetworkDetail(n, 30))[5], "low 1.0   now 3.0   high 5.0  ");
}

TEST_F(Widgets, StorageUpdatesServices) {
  EXPECT_EQ(r.RenderStorage({}, 40), "");
  EXPECT_EQ(r.RenderServices({}, 40), "");
  // A neutral tone is replaced by one derived from the percentage; any other tone is kept, so the
  // muted mount stays in the hint colour at 99%.
  std::vector<StorageMount> mounts{{"/", 70, "", "", ToneNeutral}, {"/home", 69.9, "", "", ToneNeutral},
                                   {"/mnt", 99, "", "", ToneMuted}};
  auto narrow = plainLines(r.RenderStorage(mounts, 12));
  // The label column shrinks to four cells here, and 69.9 is rounded to 70% in the text.
  EXPECT_EQ(narrow[1], "/ho…   70%  ");
  EXPECT_EQ(plainLines(r.RenderStorage(mounts, 60))[1].substr(0, 11), "/home   70%");
  const std::string styled = r.RenderStorage(mounts, 60);
  EXPECT_TRUE(has(styled, fg(" 70%", w.MetricWarning, true)));
  EXPECT_TRUE(has(styled, fg(" 99%", w.HintFg, true)));

  UpdateStatus u;
  EXPECT_EQ(plainLines(r.RenderUpdates(u, 14)), (std::vector<std::string>{"Up to date    "}));
  u.Checked = ZonedTime::At(2026, 10, 28, 9, 5, 0, 0);
  EXPECT_EQ(plainLines(r.RenderUpdatesDetail(u, 20)).back(), "Checked  09:05      ");
  // A single package gives the singular "update".
  u.Repo = {{"a", "1", "2"}};
  EXPECT_EQ(plainLines(r.RenderUpdates(u, 30))[0], "1  update                     ");
  u.Omarchy = "2.1";
  u.OmarchyPending = "2.2";
  for (int i = 0; i < 5; ++i) u.AUR.push_back({"aur" + std::to_string(i), "0", "9"});
  // One repository package and five from the AUR. The pending Omarchy version is not counted.
  EXPECT_EQ(u.Pending(), 6);
  auto compact = plainLines(r.RenderUpdates(u, 30));
  EXPECT_EQ(compact[0], "Omarchy  2.1 → 2.2            ");
  EXPECT_EQ(compact[1], "6  updates                    ");
  EXPECT_EQ(compact[2], "a                 2           ");
  // The compact list stops after four packages: Omarchy line, count, four packages and "+2 more"
  // make seven.
  EXPECT_EQ(compact.size(), 7u);
  EXPECT_EQ(compact.back(), "+2 more                       ");
  EXPECT_EQ(plainLines(r.RenderUpdatesDetail(u, 30)).size(), 9u);  // six packages, Checked, no "+more"
  for (int i = 0; i < 9; ++i) u.Repo.push_back({"r", "", "1"});
  // Ten repository and five AUR packages make 15, and the detail list stops after 14. They fill
  // indexes 2 to 15, so the remainder stands at 16.
  EXPECT_EQ(plainLines(r.RenderUpdatesDetail(u, 30))[16], "+1 more                       ");
  u.Unavailable = "offline";
  // The reason takes the place of the count line, even with packages in the list.
  EXPECT_EQ(plainLines(r.RenderUpdates(u, 30))[1], "offline                       ");

  // The second entry has a status outside the enum, and the third has a text of its own for the
  // status.
  std::vector<ServiceStatus> s{{"sshd", StatusHealthy, "", "listening on 22", "3d", "", ToneNeutral},
                               {"x", static_cast<StatusKind>(9), "1h", "", "2h", "", ToneNeutral},
                               {"db", StatusError, "5m", "", "", "degraded-badly", ToneDanger}};
  auto s31 = plainLines(r.RenderServices(s, 31));
  // Names are padded to the longest one, "sshd", so that the states line up.
  EXPECT_EQ(s31[0], "● sshd healthy                 ");
  EXPECT_EQ(s31[1], "? x    unknown                 ");
  // The entry's own text replaces the status word and is cut to nine cells, ellipsis included.
  EXPECT_EQ(s31[2], "✕ db   degraded…               ");
  auto s32 = plainLines(plain.RenderServicesDetail(s, 32));
  // The first service has no age text, so the column shows the plain dash "--".
  EXPECT_EQ(s32[0], "o sshd healthy    --" + std::string(12, ' '));
  EXPECT_EQ(s32[1], "  listening on 22  ·  up 3d" + std::string(5, ' '));
  EXPECT_EQ(s32[2], "? x    unknown    1h" + std::string(12, ' '));
  EXPECT_EQ(s32.size(), 4u);  // an uptime without a detail adds no line
  EXPECT_TRUE(has(r.RenderServices(s, 31), fg("?", w.HintFg)));
  EXPECT_TRUE(has(r.RenderServices(s, 31), fg("degraded…", w.MetricBad)));
}

TEST_F(Widgets, Headlines) {
  // The result is the first line and the rest. Blanks alone give two empty strings, a word longer
  // than the width is kept whole so that wrapping still moves on, and runs of blanks shrink to
  // one.
  EXPECT_EQ(internal::wrapFirst("   ", 5), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(internal::wrapFirst("enormousword b", 3), (std::pair<std::string, std::string>{"enormousword", "b"}));
  EXPECT_EQ(internal::wrapFirst("a  b   c d", 5), (std::pair<std::string, std::string>{"a b c", "d"}));

  std::vector<Headline> h;
  for (int i = 0; i < 7; ++i) h.push_back({"Story " + std::to_string(i), "", i == 0 ? "5m" : "", "", false, true});
  auto [text, index] = r.RenderHeadlinesRows(h, 30, false);
  auto ls = plainLines(text);
  EXPECT_EQ(ls.size(), 11u);  // six stories, five separators
  // The second result maps each text line to its story, with -1 for a separator.
  EXPECT_EQ(index, (std::vector<int>{0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5}));
  // A story without a source is labelled "news".
  EXPECT_EQ(ls[0], "news · 5m  Story 0            ");
  // With the flag set the limit of six is lifted: seven stories and six separators.
  EXPECT_EQ(r.RenderHeadlinesRows(h, 30, true).second.size(), 13u);

  // A label that leaves under 8 cells stands alone; the title follows, wrapped
  // at blanks and hyphens; a selected story is highlighted on every line.
  std::vector<Headline> s{{"A well-known headline about things", "Longer-Source", "", "", true, false}};
  // The 13-cell label and its gap of two would leave 5 of the 20 cells for the title, so the label
  // gets its own line.
  auto sel = r.RenderHeadlinesRows(s, 20, false);
  EXPECT_EQ(plainLines(sel.first),
            (std::vector<std::string>{"Longer-Source       ", "A well-known        ", "headline about      ",
                                      "things              "}));
  // The label line and every wrapped line map to the same story.
  EXPECT_EQ(sel.second, (std::vector<int>{0, 0, 0, 0}));
  for (const auto& l : lines(sel.first)) EXPECT_TRUE(l.starts_with(tui::Style().Foreground(w.SelectionFg).Background(w.SelectionBg).Prefix()));
  std::vector<Headline> read{{"Old news", "Wire", "", "", false, false}};
  // The last field is false and the story is not selected, so its title is dimmed.
  EXPECT_TRUE(has(r.RenderHeadlines(read, 30), fg("Old news", w.BodyDimmedFg)));
  EXPECT_EQ(r.RenderHeadlines({}, 30), "");
}

TEST_F(Widgets, TasksAndNotes) {
  std::vector<Task> t{{"Pay rent", false, "Today", {"home", "money"}, ToneNeutral},
                      {"Call", true, "TODAY", {}, ToneDanger}};
  auto ls = plainLines(r.RenderTasks(t, 40));
  // Tags follow the title, and the due text is aligned to the right edge.
  EXPECT_EQ(ls[0], "□ Pay rent  home money             Today");
  EXPECT_EQ(ls[1], "✓ Call                             TODAY");
  const std::string styled = r.RenderTasks(t, 40);
  EXPECT_TRUE(has(styled, fg("□", w.HintFg)));
  EXPECT_TRUE(has(styled, fg("✓", w.MetricGood)));
  // Only the open task gets the warning colour for today. The finished one has its due text muted,
  // although its tone is danger.
  EXPECT_TRUE(has(styled, fg("Today", w.MetricWarning)));
  EXPECT_TRUE(has(styled, fg("TODAY", w.BodyMutedFg)));
  EXPECT_EQ(plainLines(plain.RenderTasks(t, 12))[1], "[x] Call TOD");  // the right part is cut without a tail
  StyleOptions o;
  o.Density.Value = "dense";
  // Dense drops the tags even though title, tags and due text would need only 27 of the 30 cells.
  EXPECT_EQ(plainLines(trueColorRenderer(o).RenderTasks(t, 30))[0], "□ Pay rent               Today");

  // Only a "- " at the very start of a line becomes the bullet. The indented one is trimmed but
  // keeps its dash, hence "• - eggs". An empty line still gets a bullet, and a pinned note without
  // a title shows the star alone.
  std::vector<Note> n{{"Shopping", "- milk\n  - eggs\n\nbread ", false}, {"", "", true}};
  EXPECT_EQ(plainLines(r.RenderNotes(n, 14)),
            (std::vector<std::string>{"Shopping      ", "  • milk      ", "  • - eggs    ", "  •           ",
                                      "  • bread     ", "              ", "★             ", "  •           "}));
  EXPECT_EQ(r.RenderNotes({}, 10), "");
}

TEST_F(Widgets, RepositoryActivity) {
  // Being behind the remote does not make a repository unclean, but the flag does, and so does a
  // missing branch name.
  EXPECT_TRUE((RepoActivity{"a", "main", "", 0, 0, 0, 3, 0, false, "", ToneNeutral}.Clean()));
  EXPECT_FALSE((RepoActivity{"a", "main", "", 0, 0, 0, 0, 0, true, "", ToneNeutral}.Clean()));
  EXPECT_FALSE((RepoActivity{"a", "", "", 0, 0, 0, 0, 0, false, "", ToneNeutral}.Clean()));

  const std::string branch = "abcdefghijklmnopqrst";
  // The ellipsis takes one of the six cells, and the other five split into two in front and three
  // at the end. A limit of 3 is a plain cut, and 0 means no limit.
  EXPECT_EQ(internal::elideMiddle(branch, 6), "ab…rst");
  EXPECT_EQ(internal::elideMiddle(branch, 3), "abc");
  EXPECT_EQ(internal::elideMiddle(branch, 0), branch);
  EXPECT_EQ(internal::elideMiddle("short", 9), "short");

  StyleOptions o;
  o.IconStyle = "plain";
  const Renderer pr = trueColorRenderer(o);
  std::vector<RepoActivity> repos{
      {"lark", "main", "", 3, 0, 2, 1, 0, false, "", ToneNeutral},
      {"gone", "", "", 0, 0, 0, 0, 0, false, "", ToneNeutral},
      {"web", "", "not cloned", 0, 0, 0, 0, 0, false, "", ToneNeutral},
      {"api", "dev", "", 0, 0, 0, 1, 0, false, "merging", ToneDanger},
  };
  auto wide = plainLines(pr.RenderRepoActivity(repos, 40));
  // Two commits ahead are enough for the dot instead of the check mark.
  EXPECT_EQ(wide[0], "lark main • ↑2 ↓1                3 today");
  // No branch means the cross. The status text follows it if there is one, as for "web" below.
  EXPECT_EQ(wide[1], "gone ✗                                  ");
  EXPECT_EQ(wide[2], "web  ✗  not cloned                      ");
  // A state text is shown in capitals with its own warning sign, next to the sign for the
  // repository.
  EXPECT_EQ(wide[3], "api  dev ⚠ ⚠MERGING ↓1                  ");
  // "today" goes first as the width shrinks, then the branch.
  EXPECT_EQ(plainLines(pr.RenderRepoActivity(repos, 20))[0], "lark main • ↑2 ↓1   ");
  // The line without "today" needs 17 cells, one more than there are, so the branch goes and 12
  // remain.
  EXPECT_EQ(plainLines(pr.RenderRepoActivity(repos, 16))[0], "lark • ↑2 ↓1    ");
  auto detail = plainLines(pr.RenderRepoActivityDetail(repos, 40));
  EXPECT_EQ(detail[1], "   3 commit(s) today · 2 ahead, 1 behind");
  // The repository without a branch gets no second line, so "gone" follows directly.
  EXPECT_EQ(detail[2], "gone ✗                                  ");
  std::vector<RepoActivity> behind{{"x", "main", "", 0, 0, 0, 1, 0, false, "", ToneNeutral}};
  o.Density.Value = "dense";
  // Dense leaves out the branch even with room to spare, and being only behind still shows the
  // check mark.
  EXPECT_EQ(plainLines(trueColorRenderer(o).RenderRepoActivity(behind, 30))[0], "x ✓ ↓1" + std::string(24, ' '));
  EXPECT_EQ(pr.RenderRepoActivity({}, 30), "");
}

TEST_F(Widgets, Markets) {
  std::vector<MarketQuote> q{{"AAPL", 1234.5, 0, 0, -0.04, "USD"}, {"X", 2, 3, 1, 0, ""}};
  auto w40 = plainLines(r.RenderMarkets(q, 40));
  // The arrow follows the unrounded change: -0.04 prints as 0.0% but points down, while an exact 0
  // gets the square. High and low are both 0 here, so there is no range line.
  EXPECT_EQ(w40[0], "AAPL                  1234.50 USD  ▼0.0%");
  EXPECT_EQ(w40[1], "X" + std::string(28, ' ') + "2.00  ■0.0%");
  EXPECT_EQ(w40[2], "  H 3.00  L 1.00                        ");
  EXPECT_TRUE(has(r.RenderMarkets(q, 40), fg("▼0.0%", w.MetricBad)));
  // At 51 cells the range still takes its own line; at 52 it joins the quote.
  EXPECT_EQ(plainLines(r.RenderMarkets(q, 51)).size(), 3u);
  auto w52 = plainLines(r.RenderMarkets(q, 52));
  ASSERT_EQ(w52.size(), 2u);
  EXPECT_EQ(w52[1], "X" + std::string(24, ' ') + "2.00  ■0.0%  H 3.00  L 1.00");
  // The detail view has three lines even at 80 cells.
  EXPECT_EQ(plainLines(r.RenderMarketsDetail(q, 80)).size(), 3u);
  EXPECT_EQ(plainLines(plain.RenderMarkets({{"B", 1, 0, 0, 1.5, ""}}, 20))[0], "B        1.00  ^1.5%");
}

}  // namespace
}  // namespace larkkit
