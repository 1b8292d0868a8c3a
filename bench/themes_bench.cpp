// Theme work done while drawing: style tables, the overlay palette, the
// continuous-background pass over a styled row, and a full theme picker
// panel (built afresh on every draw of the picker).
#include <benchmark/benchmark.h>

#include "larkkit/background.h"
#include "larkkit/picker.h"
#include "larkkit/themes.h"
#include "ui/panels/manager_chrome.h"
#include "ui/theme/styles.h"
#include "ui/theme/themes.h"

namespace {

void BM_AppBuildStyles(benchmark::State& st) {
  const auto& t = lp::ui::appThemes()[0];
  for (auto _ : st) benchmark::DoNotOptimize(lp::ui::BuildStyles(t, "compact", "round"));
}
BENCHMARK(BM_AppBuildStyles);

void BM_ManagerChrome(benchmark::State& st) {
  const auto& t = lp::ui::appThemes()[0];
  for (auto _ : st) benchmark::DoNotOptimize(lp::ui::newManagerChrome(80, false, t));
}
BENCHMARK(BM_ManagerChrome);

void BM_ContinuousRow(benchmark::State& st) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  std::string row;
  for (int i = 0; i < 8; ++i) row += "\x1b[1;38;2;200;100;50mword\x1b[0m plain ";
  const tui::Style outer = tui::Style().Background("#1e1e2e");
  for (auto _ : st) benchmark::DoNotOptimize(larkkit::Continuous(row, outer));
}
BENCHMARK(BM_ContinuousRow);

void BM_ThemePickerPanel(benchmark::State& st) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  larkkit::ThemePicker p = larkkit::NewThemePicker(lp::ui::PickableThemes(), "nord");
  p.Open("nord");
  larkkit::StyleOptions o;
  o.Theme = lp::ui::appThemes()[17];
  for (auto _ : st) {
    larkkit::Renderer r = larkkit::NewRenderer(o);
    benchmark::DoNotOptimize(p.SoftModal(r, 46, 26, "larkpost"));
  }
}
BENCHMARK(BM_ThemePickerPanel);

}  // namespace

BENCHMARK_MAIN();
