// A whole dashboard screen of the larkkit toolkit, built from fixed sample
// records: the example program shows it and the benchmark times it.
#pragma once

#include <string>
#include <vector>

#include "larkkit/soft_panel.h"

namespace dashboard {

// The input of every widget that Frame draws, held by value. Nothing here is derived when drawing:
// texts, percentages and times that describe the same thing are separate fields and must be kept
// consistent where they are filled in.
struct Data {
  larkkit::ClockData clock;
  larkkit::WeatherData weather;
  larkkit::SystemMetrics system;
  larkkit::NetworkMetrics network;
  std::vector<larkkit::AgendaItem> agenda;
  larkkit::ZonedTime now;
  std::vector<larkkit::Headline> news;
  std::vector<larkkit::MarketQuote> markets;
  std::vector<larkkit::ServiceStatus> services;
  std::vector<larkkit::StorageMount> storage;
  larkkit::UpdateStatus updates;
  std::vector<larkkit::Task> tasks;
  std::vector<larkkit::RepoActivity> repos;
  std::vector<larkkit::Note> notes;
};

inline Data SampleData() {
  using namespace larkkit;
  Data d;
  // The last argument is the zone's offset from UTC in seconds, so this is 14:25 at UTC+1. The
  // clock below reuses this value, while the calendar reads now itself.
  d.now = ZonedTime::At(2026, 10, 28, 14, 25, 0, 3600);
  d.clock.Local = d.now;
  d.clock.Location = "Lisbon";
  d.clock.Hour24 = true;
  // All three clocks show one instant, 13:25 UTC: 14:25 at +1, 22:25 at +9 and 9:25 at -4.
  // Changing the main time means changing these by hand, along with their offset labels.
  d.clock.Zones = {{"Tokyo", ZonedTime::At(2026, 10, 28, 22, 25, 0, 9 * 3600), "+9"},
                   {"New York", ZonedTime::At(2026, 10, 28, 9, 25, 0, -4 * 3600), "-4"}};
  d.weather.Location = "Lisbon";
  d.weather.Temperature = 21;
  d.weather.Unit = "C";
  d.weather.Condition = "Partly cloudy";
  d.weather.High = 24;
  d.weather.Low = 15;
  d.weather.RainChance = 20;
  d.weather.WindSpeed = 14;
  d.weather.WindUnit = "km/h";
  // Five hourly entries, 15 to 19, falling one degree per hour from 21 to 17. Odd hours are cloudy
  // and even ones sunny, so neighbouring entries differ.
  for (int h = 15; h < 20; ++h) d.weather.Hourly.push_back({std::to_string(h), 21 - (h - 15), h % 2 ? "Cloudy" : "Sun", 0});
  d.system.CPUPercent = 37;
  d.system.CPUSpark = {12, 30, 25, 60, 45, 37, 20, 55, 71, 40, 37};
  d.system.Cores = {30, 45, 80, 12, 66, 20, 91, 35};
  // Matches the texts that follow: 11.5 of 16 is 71.9 percent, rounded to 72.
  d.system.MemoryPercent = 72;
  d.system.MemoryUsed = "11.5G";
  d.system.MemoryTotal = "16G";
  d.system.TemperatureC = 58;
  d.system.Load = {1.2, 0.9, 0.7};
  // 3 days and 4 hours are 76 hours, or 273,600 seconds, given in nanoseconds. The LL suffix makes
  // the whole product 64-bit; it would not fit in 32 bits.
  d.system.UptimeNanos = (3LL * 24 + 4) * 3600 * 1'000'000'000LL;
  d.system.Processes = 412;
  // This record and the lists below are filled by position, so their values depend on the member
  // order in the larkkit types. Swapping two members of the same type there would still compile
  // and silently swap the values here.
  d.network = {"wlan0", 94, 12, "", {40, 80, 60, 95, 70, 88}, {5, 12, 9, 14}, "192.168.1.20", "203.0.113.7"};
  // Set around the sample time of 14:25 on the 28th: one entry earlier that day, one 35 minutes
  // ahead, and one on each of the next two days.
  d.agenda = {{"Standup", ZonedTime::At(2026, 10, 28, 9, 30, 0, 3600), {}, "Room 2", "work", ToneGood, true, false},
              {"Design review", ZonedTime::At(2026, 10, 28, 15, 0, 0, 3600), {}, "", "work", ToneWarning, false, false},
              {"Dentist", ZonedTime::At(2026, 10, 29, 11, 0, 0, 3600), {}, "Clinic", "", ToneDanger, false, false},
              {"Holiday", ZonedTime::At(2026, 10, 30, 0, 0, 0, 3600), {}, "", "", ToneAccent, false, true}};
  d.news = {{"Terminal toolkits learn new tricks with placeholder images", "Wire", "5m", "", true, true},
            {"Local mail stores get faster full-text search", "Daily", "1h", "", false, true},
            {"Why keyboard-first software keeps winning", "", "3h", "", false, false}};
  d.markets = {{"AAPL", 231.42, 233.1, 229.8, 0.84, "USD"}, {"EURUSD", 1.0842, 0, 0, -0.12, ""},
               {"BTC", 68210.5, 69000, 67100, 2.31, "USD"}};
  d.services = {{"sshd", StatusHealthy, "2m", "", "", "", ToneNeutral},
                {"postfix", StatusWarning, "10m", "", "", "queue 12", ToneNeutral},
                {"backup", StatusError, "1d", "", "", "", ToneNeutral},
                {"cups", StatusStopped, "", "", "", "", ToneNeutral}};
  d.storage = {{"/", 48, "", "", ToneNeutral}, {"/home", 81, "", "", ToneNeutral}, {"/mnt/archive", 93, "", "", ToneNeutral}};
  d.updates.Omarchy = "2.1";
  d.updates.OmarchyPending = "2.2";
  d.updates.Repo = {{"linux", "6.11.1", "6.11.3"}, {"mesa", "24.2.1", "24.2.4"}};
  d.updates.AUR = {{"larkpost-git", "r410", "r433"}};
  d.tasks = {{"Reply to the landlord", false, "today", {"home"}, ToneNeutral},
             {"Review pull request", false, "Fri", {"work", "code"}, ToneWarning},
             {"Renew passport", true, "", {}, ToneNeutral}};
  d.repos = {{"larkpost", "main", "", 4, 3, 2, 0, 0, false, "", ToneAccent},
             {"dotfiles", "master", "", 0, 0, 0, 1, 0, false, "", ToneNeutral}};
  d.notes = {{"Groceries", "- milk\n- bread\n- coffee", true}};
  return d;
}

// The widgets stacked with a blank line between them.
inline std::string Stack(const std::vector<std::string>& parts) {
  // Empty parts are skipped before the separator is considered, so a widget that renders nothing
  // leaves no gap: "A", "" and "B" give "A", one blank line and "B". The separator depends on out
  // and not on the index, so an empty first part adds no leading blank line either.
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

// Renders every widget to text first, then hands the finished panes to the renderer as one layout.
// The result depends only on the arguments, as no clock is read, so equal calls describe the same
// screen.
inline std::string Frame(const larkkit::Renderer& r, const Data& d, int width, int height, larkkit::LayoutMode mode,
                         bool modal) {
  using namespace larkkit;
  Layout l;
  l.Width = width;
  l.Height = height;
  l.Mode = mode;
  // Widget widths come from the screen width alone, whatever the layout mode. At 120 columns, 28
  // percent is 33 after truncation, so left is 31 and right is 120 - 31 - 4 = 85. The lower bound
  // of 1 matters because the example program starts with a width of 0, which would otherwise make
  // both negative.
  const int left = std::max(1, static_cast<int>(width * 0.28) - 2), right = std::max(1, width - left - 4);
  // The time in the title is fixed text, not taken from d.clock, and has to follow the sample time
  // if that changes.
  l.Panes[0] = {"Today", "14:25", Stack({r.RenderClock(d.clock, left), r.RenderWeather(d.weather, left),
                                          r.RenderSystem(d.system, left), r.RenderNetwork(d.network, left)}),
                true, "", 0};
  l.Panes[1] = {"Agenda & news", "3 unread",
                Stack({r.RenderCalendar(d.now, {{30, true}}, d.agenda, d.now, right), r.RenderHeadlines(d.news, right),
                       r.RenderMarkets(d.markets, right)}),
                false, "", 0};
  l.Panes[2] = {"Machine", "",
                Stack({r.RenderServices(d.services, right), r.RenderStorage(d.storage, right),
                       r.RenderUpdates(d.updates, right), r.RenderTasks(d.tasks, right),
                       r.RenderRepoActivity(d.repos, right), r.RenderNotes(d.notes, right)}),
                false, "", 0};
  // The key hints repeat what the example program handles in its Update; a key changed there has
  // to be changed here too.
  l.Status = StatusBar{"larkkit dashboard", "tab layout · m modal · q quit"};
  // Without the modal flag, l.Modal keeps its default value.
  if (modal) l.Modal = Overlay{true, "Sync finished", "3 new messages in Inbox.\nNothing failed.", "enter close", 0, false};
  return r.Render(l);
}

}  // namespace dashboard
