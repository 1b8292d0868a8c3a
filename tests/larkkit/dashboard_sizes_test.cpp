// Every widget fills exactly the width it is given (and the layout engine
// and the image widget exactly the height too), for sizes from 0 up, with
// records that carry wide text, emoji and stray control characters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dashboard_fixture.h"

namespace larkkit {
namespace {

using namespace larkkit::testing;

// Mixes what breaks naive width counting: an accented letter of two bytes, an escape sequence, an
// emoji with a variation selector, a bell, a tab and double-width characters. Byte length, code
// point count and cell count all differ, so a widget that confuses them misses its width. The
// width test below searches its output for the "[31m" and the bell placed here.
const std::string kNasty = "Caf\xc3\xa9 \x1b[31mred\x1b[0m \xe2\x9d\xa4\xef\xb8\x8f \x07tab\there \xe6\x97\xa5\xe6\x9c\xac";

// A time on one fixed day, one hour ahead of UTC, so that no result depends on when the tests run.
ZonedTime at(int h, int m) { return ZonedTime::At(2026, 10, 28, h, m, 0, 3600); }

// Pairs a widget's name, used in failure messages, with a call that draws it from fixed data at a
// given width.
struct Widget {
  const char* name;
  std::function<std::string(const Renderer&, int)> draw;
  bool naturalBelow1 = false;  // a width below 1 asks for the natural width
};

// Builds one record or list for each kind of widget and wraps every render call in a lambda. The
// lambdas capture by copy, which they must: the records are locals and are gone once the vector is
// returned. The data mixes ordinary entries with awkward ones, such as kNasty as a name, empty
// strings and zero counts, so one pass over the widths covers both.
std::vector<Widget> widgets() {
  WeatherData wd;
  wd.Location = kNasty;
  wd.Temperature = 21;
  wd.Unit = "C";
  wd.Condition = "Partly sunny \xe2\x98\x80\xef\xb8\x8f";
  wd.HasFeelsLike = true;
  wd.FeelsLike = 95;
  wd.High = 25;
  wd.Low = 12;
  wd.RainChance = 40;
  wd.WindSpeed = 12;
  wd.WindUnit = "km/h";
  wd.Updated = at(7, 45);
  // Seven hours labelled 10 to 16, alternating clear and rain, so that narrow widths cannot show
  // them all.
  for (int i = 0; i < 7; ++i) wd.Hourly.push_back({"1" + std::to_string(i), 20 + i, i % 2 ? "rain" : "clear", 0});
  wd.Daily = {{"Monday", 21, "Thunderstorms", 0}, {kNasty, -3, "", 0}};

  std::vector<AgendaItem> agenda;
  // The agenda is judged against nine o'clock: one item starts half an hour later, one is set at
  // midnight of the same day and one falls on the next day.
  const ZonedTime now = at(9, 0);
  agenda.push_back({"Standup " + kNasty, at(9, 30), {}, "Room 1", "work", ToneGood, false, false});
  agenda.push_back({"Holiday", at(0, 0), {}, "", "", ToneWarning, false, true});
  agenda.push_back({"Review", ZonedTime::At(2026, 10, 29, 14, 0, 0, 3600), {}, "", "", ToneDanger, true, false});

  ClockData cd;
  cd.Local = at(12, 45);
  cd.Location = kNasty;
  cd.Zones = {{"Tokyo", ZonedTime::At(2026, 10, 28, 21, 45, 0, 9 * 3600), "+9"}, {kNasty, at(3, 5), ""}};
  ClockData cd24 = cd;
  cd24.Hour24 = true;

  SystemMetrics sm;
  sm.CPUPercent = 72.4;
  sm.CPUSpark = {10, 40, 90, 30, 55};
  sm.Cores = {10, 90, 70.5};
  sm.MemoryPercent = 88;
  sm.MemoryUsed = "3.1G";
  sm.MemoryTotal = "16G";
  sm.TemperatureC = 61;
  sm.Load = {1.5, 0.75, 0.5};
  // The LL suffixes matter: 49 hours is about 1.76e14 nanoseconds, far beyond a 32-bit int.
  sm.UptimeNanos = 49LL * 3600 * 1'000'000'000LL;
  sm.Processes = 312;

  GPUMetrics gm{"Radeon " + kNasty, 45, {1, 2, 3}, "2G", "8G", "VRAM", 0.25, 70, 12.5, 1800, false};
  NetworkMetrics nm{"wlan0", 94.4, 12.2, "", {1, 5, 3, 9}, {2, 2, 3}, "192.168.1.2", "1.2.3.4"};
  std::vector<StorageMount> mounts{{"/", 42, "", "", ToneNeutral}, {"/home/" + kNasty, 91, "", "", ToneNeutral}};
  UpdateStatus us;
  us.Omarchy = "2.1";
  us.OmarchyPending = "2.2";
  for (int i = 0; i < 6; ++i) us.Repo.push_back({"pkg" + std::to_string(i) + kNasty, "1", "2"});
  us.Checked = at(9, 5);
  std::vector<ServiceStatus> services{{"sshd", StatusHealthy, "2m", "listening", "3d", "", ToneNeutral},
                                      {kNasty, static_cast<StatusKind>(9), "", "", "", "degraded", ToneDanger}};
  // The last word has 34 letters, so at narrower widths it cannot fit on a line whole and must be
  // broken or cut.
  std::vector<Headline> news{{"A fairly long headline about " + kNasty + " and supercalifragilisticexpialidocious",
                              "", "5m", "", true, true, ToneNeutral},
                             {"Second story", "Wire", "", "", false, false, ToneNeutral}};
  std::vector<Task> tasks{{"Write " + kNasty, false, "Today", {"home", "x"}, ToneNeutral},
                          {"Done thing", true, "mon", {}, ToneGood}};
  // One body has several lines and an indented item; the other note is empty in both title and
  // text.
  std::vector<Note> notes{{"Groceries", "- milk\n  - eggs\n" + kNasty, true}, {"", "", false}};
  std::vector<RepoActivity> repos{{"larkpost", "feature/a-very-long-branch-name", "", 3, 2, 1, 0, 1, false, "", ToneAccent},
                                  {kNasty, "", "not a repo", 0, 0, 0, 0, 0, false, "merging", ToneNeutral}};
  // The second quote leaves every figure after the first at zero and has no currency, so the
  // drawing code gets no spread to scale by.
  std::vector<MarketQuote> quotes{{"AAPL", 1234.5, 1240, 1200.25, -0.04, "USD"}, {"BTC", 1, 0, 0, 0, ""}};

  return {
      {"weather", [=](const Renderer& r, int w) { return r.RenderWeather(wd, w); }},
      {"weather detail", [=](const Renderer& r, int w) { return r.RenderWeatherDetail(wd, w); }},
      {"agenda", [=](const Renderer& r, int w) { return r.RenderAgenda(agenda, now, w); }},
      {"agenda detail", [=](const Renderer& r, int w) { return r.RenderAgendaDetail(agenda, now, w); }},
      {"calendar", [=](const Renderer& r, int w) { return r.RenderCalendar(now, {{3, true}}, agenda, now, w); }},
      {"calendar detail", [=](const Renderer& r, int w) { return r.RenderCalendarDetail(now, {}, {}, now, w); }},
      {"clock", [=](const Renderer& r, int w) { return r.RenderClock(cd, w); }},
      {"clock 24h", [=](const Renderer& r, int w) { return r.RenderClock(cd24, w); }},
      {"clock detail", [=](const Renderer& r, int w) { return r.RenderClockDetail(cd, w); }},
      {"system", [=](const Renderer& r, int w) { return r.RenderSystem(sm, w); }},
      {"system detail", [=](const Renderer& r, int w) { return r.RenderSystemDetail(sm, w); }},
      {"gpu", [=](const Renderer& r, int w) { return r.RenderGPU(gm, w); }},
      {"gpu detail", [=](const Renderer& r, int w) { return r.RenderGPUDetail(gm, w); }},
      {"network", [=](const Renderer& r, int w) { return r.RenderNetwork(nm, w); }},
      {"network detail", [=](const Renderer& r, int w) { return r.RenderNetworkDetail(nm, w); }},
      {"storage", [=](const Renderer& r, int w) { return r.RenderStorage(mounts, w); }},
      {"updates", [=](const Renderer& r, int w) { return r.RenderUpdates(us, w); }},
      {"updates detail", [=](const Renderer& r, int w) { return r.RenderUpdatesDetail(us, w); }},
      {"services", [=](const Renderer& r, int w) { return r.RenderServices(services, w); }},
      {"services detail", [=](const Renderer& r, int w) { return r.RenderServicesDetail(services, w); }},
      {"headlines", [=](const Renderer& r, int w) { return r.RenderHeadlines(news, w); }},
      {"headlines detail", [=](const Renderer& r, int w) { return r.RenderHeadlinesDetail(news, w); }},
      {"tasks", [=](const Renderer& r, int w) { return r.RenderTasks(tasks, w); }},
      {"notes", [=](const Renderer& r, int w) { return r.RenderNotes(notes, w); }},
      {"repos", [=](const Renderer& r, int w) { return r.RenderRepoActivity(repos, w); }},
      {"repos detail", [=](const Renderer& r, int w) { return r.RenderRepoActivityDetail(repos, w); }},
      {"markets", [=](const Renderer& r, int w) { return r.RenderMarkets(quotes, w); }},
      {"markets detail", [=](const Renderer& r, int w) { return r.RenderMarketsDetail(quotes, w); }},
      {"notice", [=](const Renderer& r, int w) { return r.RenderNotice(kNasty, w); }},
      {"list item",
       [=](const Renderer& r, int w) {
         return r.RenderListItem({"📝", kNasty, "meta " + kNasty, "12", 2, true, false, false, false}, w);
       }},
      {"status regions", [=](const Renderer& r, int w) { return r.RenderStatusRegions(kNasty, "INSERT", kNasty, w); }},
      {"workspace status",
       [=](const Renderer& r, int w) {
         return r.RenderWorkspaceStatus("NORMAL", kNasty, "", {{"enter", "Open"}, {"q", "Quit"}}, w);
       }},
      {"panel header",
       [=](const Renderer& r, int w) {
         PanelHeader h;
         h.Title = kNasty;
         h.Subtitle = "sub";
         h.Badge = Badge{"3", ToneGood};
         h.Right = "right";
         h.Focused = h.AccentMarker = true;
         return r.RenderPanelHeader(h, w);
       }},
      {"panel header tabs",
       [=](const Renderer& r, int w) {
         PanelHeader h;
         h.Tabs = {{"Inbox", "3", false}, {kNasty, "", true}};
         return r.RenderPanelHeader(h, w);
       }},
      {"panel footer",
       [=](const Renderer& r, int w) {
         return r.RenderPanelFooter({{{"ctrl+s", "Save"}, {"esc", "Back"}}, "", true, false, "", {}, {}}, w);
       }},
      {"panel footer mode",
       [=](const Renderer& r, int w) { return r.RenderPanelFooter({{}, "insert", true, false, "", {}, {}}, w); }},
      {"divider",
       [=](const Renderer& r, int w) { return r.RenderSectionDivider({kNasty, w, ToneWarning}, r.Styles.Workspace.Bg); }},
      {"metric row",
       [=](const Renderer& r, int w) {
         // Here the width travels inside the record as its last field, the total width. A total of
         // 0 asks for the natural size, so this entry sets the flag that lifts the demand for
         // empty output below width 1.
         return r.RenderMetricRow({"CPU", "42", "%", 0.42, false, {1, 3, 2}, 1, ToneGood, 0, 0, w}, r.Styles.Workspace.Bg);
       },
       true},
  };
}

// Draws every widget at every width from -1 to 90 with both renderers. Only the width of each line
// is checked, since the number of lines is free to change as text wraps. Below width 1 the result
// must be an empty string, except for widgets marked as having a natural width.
TEST(DashboardSizes, EveryWidgetFillsItsWidth) {
  for (const Renderer& r : {trueColorRenderer(), plainRenderer()}) {
    for (const auto& wgt : widgets()) {
      for (int w = -1; w <= 90; ++w) {
        const std::string out = wgt.draw(r, w);
        if (w < 1) {
          if (!wgt.naturalBelow1) {
            EXPECT_EQ(out, "") << wgt.name << " at width " << w;
          }
          continue;
        }
        // Needed because lines() returns nothing for an empty string: the loop below would then
        // run no checks and the widget would pass.
        ASSERT_FALSE(out.empty()) << wgt.name << " at width " << w;
        for (const auto& l : lines(out)) {
          ASSERT_EQ(tui::Width(l), w) << wgt.name << " at width " << w << ": [" << tui::Strip(l) << "]";
          // tui::Strip removes whole sequences, so a "[31m" left after it is the tail of one that
          // lost its escape byte and would appear as text.
          ASSERT_EQ(tui::Strip(l).find("[31m"), std::string::npos) << wgt.name << ": caller escape kept";
          ASSERT_EQ(tui::Strip(l).find('\a'), std::string::npos) << wgt.name << ": control character kept";
        }
      }
    }
  }
}

// Renders the full screen layout in modes 0 to 5, once with default styles and once with a modal
// shadow, round corners and comfortable density, which change the room left for content. Both the
// line count and the width of each line must match the screen.
TEST(DashboardSizes, LayoutFillsEveryScreenSize) {
  const Renderer base = trueColorRenderer();
  StyleOptions so;
  so.ModalShadow = true;
  so.PaneCorners = "round";
  so.Density.Value = "comfortable";
  const Renderer shadowed = trueColorRenderer(so);
  for (const Renderer* r : {&base, &shadowed}) {
    for (int mode = 0; mode <= 5; ++mode) {
      // Widths go up one by one to 12, where borders and padding compete for the last cells, then
      // in steps of 7: 19, 26, 33 and 40. Heights do the same up to 6 and then use 11 and 16.
      for (int w = 0; w <= 44; w += (w < 12 ? 1 : 7)) {
        for (int h = 0; h <= 16; h += (h < 6 ? 1 : 5)) {
          Layout l;
          l.Width = w;
          l.Height = h;
          l.Mode = static_cast<LayoutMode>(mode);
          l.Panes[0] = {"Inbox " + kNasty, "12", "line one\nline \x1b[1mtwo\x1b[0m with more words\nthree", true, "", 1};
          // A single run of 200 letters without a blank, so there is no place to wrap it at a
          // word.
          l.Panes[1] = {"Reader", "", std::string(200, 'x'), false, "#ffcc00", 0};
          l.Panes[2] = {"", "", "", false, "", 0};
          // Tying the status bar to even heights and the modal to widths divisible by 3 covers
          // both, either and neither without two more loops. Width 6 at height 4 has both; width 7
          // at height 5 has neither.
          if (h % 2 == 0) l.Status = StatusBar{"left " + kNasty, "right"};
          if (w % 3 == 0) l.Modal = Overlay{true, "Title", "Body text of the modal", "esc close", 0, false};
          const std::string out = r->Render(l);
          if (w < 1 || h < 1) {
            EXPECT_EQ(out, "");
            continue;
          }
          auto ls = lines(out);
          ASSERT_EQ(static_cast<int>(ls.size()), h) << "mode " << mode << " " << w << "x" << h;
          for (const auto& line : ls) ASSERT_EQ(tui::Width(line), w) << "mode " << mode << " " << w << "x" << h;
        }
      }
    }
  }
}

// Draws one picture into boxes of many sizes under three colour profiles and two environments.
// Whatever way of drawing is chosen, the text must fill the box exactly, or panels beside it would
// shift.
TEST(DashboardSizes, ImageFillsItsBox) {
  auto img = std::make_shared<RGBAImage>(40, 30);
  // A gradient, so neighbouring pixels differ. The factors keep the channels within a byte: 39
  // times 6 is 234 and 29 times 8 is 232.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) img->Set(x, y, static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 90);
  const Renderer r = trueColorRenderer();
  // Stands in for the process environment, so the outcome does not depend on the terminal that
  // runs the tests. It answers only for TERM and returns an empty string for other names, as the
  // lookup below does for every name.
  auto kitty = [](const char* n) { return std::string(std::string_view(n) == "TERM" ? "xterm-kitty" : ""); };
  auto none = [](const char*) { return std::string(); };
  for (tui::Profile p : {tui::Profile::kTrueColor, tui::Profile::kANSI256, tui::Profile::kAscii})
    for (int w = 0; w <= 30; w += 3)
      for (int h = 0; h <= 12; h += 2) {
        // The two lambdas have different types, so each is wrapped in EnvLookup to give the list a
        // single element type.
        for (const internal::EnvLookup& env : {internal::EnvLookup(kitty), internal::EnvLookup(none)}) {
          const std::string out = internal::renderImageWith(r, img, w, h, env, p).Text;
          if (w < 1 || h < 1) {
            EXPECT_EQ(out, "");
            continue;
          }
          auto ls = lines(out);
          ASSERT_EQ(static_cast<int>(ls.size()), h) << w << "x" << h;
          for (const auto& line : ls) ASSERT_EQ(tui::Width(line), w) << w << "x" << h;
        }
      }
  internal::resetTransmissions();
}

}  // namespace
}  // namespace larkkit
