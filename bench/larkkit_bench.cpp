// The larkkit dashboard: a whole 240x70 frame with a dozen widgets in the
// pane layout and a modal with its drop shadow, and its parts.
#include <benchmark/benchmark.h>

#include "examples/dashboard_frame.h"
#include "larkkit/internal/dashboard.h"

namespace {

// Each benchmark here starts with this call. The colour profile is set explicitly, so the escape
// sequences being measured do not depend on the terminal the run happens in.
larkkit::Renderer shadowRenderer() {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  larkkit::StyleOptions o;
  o.ModalShadow = true;
  o.PaneCorners = "round";
  return larkkit::NewRenderer(o);
}

void BM_DashboardFrame(benchmark::State& state) {
  const larkkit::Renderer r = shadowRenderer();
  const dashboard::Data d = dashboard::SampleData();
  // Argument 1 draws the modal and 0 leaves it out, so the gap between the two results is the
  // modal's share of the frame.
  const bool modal = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(dashboard::Frame(r, d, 240, 70, larkkit::LayoutStackedRight, modal));
}
BENCHMARK(BM_DashboardFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LayoutOnly(benchmark::State& state) {
  const larkkit::Renderer r = shadowRenderer();
  larkkit::Layout l;
  l.Width = 240;
  l.Height = 70;
  // The argument is cast straight to the enum, so the range 0 to 4 registered below has to match
  // its values.
  l.Mode = static_cast<larkkit::LayoutMode>(state.range(0));
  std::string body;
  // 80 lines are more than the 70 rows of the frame. Each line is 44 bytes but only 36 columns
  // wide, since the two escape sequences take 8 bytes and no space.
  for (int i = 0; i < 80; ++i) body += "a line of pane text with a \x1b[1mbold\x1b[0m word\n";
  for (auto& p : l.Panes) p = {"Pane", "hint", body, false, "", 0};
  l.Status = larkkit::StatusBar{"left", "right"};
  l.Modal = larkkit::Overlay{true, "Title", "Body of the modal", "esc", 0, false};
  for (auto _ : state) benchmark::DoNotOptimize(r.Render(l));
}
BENCHMARK(BM_LayoutOnly)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One iteration draws all four widgets, so the reported time is their sum.
void BM_Widgets(benchmark::State& state) {
  const larkkit::Renderer r = shadowRenderer();
  const dashboard::Data d = dashboard::SampleData();
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.RenderClockDetail(d.clock, 60));
    benchmark::DoNotOptimize(r.RenderWeather(d.weather, 60));
    benchmark::DoNotOptimize(r.RenderSystemDetail(d.system, 60));
    benchmark::DoNotOptimize(r.RenderCalendar(d.now, {}, d.agenda, d.now, 80));
  }
}
BENCHMARK(BM_Widgets)->Unit(benchmark::kMicrosecond);

void BM_ImageHalfBlocks(benchmark::State& state) {
  const larkkit::Renderer r = shadowRenderer();
  auto img = std::make_shared<larkkit::RGBAImage>(320, 240);
  // The cast keeps the low 8 bits, so red starts again at column 256 (x = 300 gives 44), while y
  // stays below 240 and never wraps.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) img->Set(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128);
  // Gives the same answer whatever name it is asked for, so the lookup cannot vary between runs.
  auto none = [](const char*) { return std::string(); };
  for (auto _ : state)
    benchmark::DoNotOptimize(larkkit::internal::renderImageWith(r, img, 80, 30, none, tui::Profile::kTrueColor));
}
BENCHMARK(BM_ImageHalfBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
