// Composing the screen with an overlay: the compose panel (the largest,
// redrawn on every keystroke) laid over a styled base view, without the
// render caches (overlayOnBase and a plain fit) and with them (the
// backdrop's modal compositor and row finish, one panel line changing per
// frame as when typing); and the help overlay drawn by renderOverlay.
#include <benchmark/benchmark.h>

#include "config/config.h"
#include "tui/runtime/frame_memory.h"
#include "tui/style/color.h"
#include "tui/style/style.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/compositing.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/overlays.h"
#include "ui/panels/render_cache.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/themes.h"

namespace {

// Frames are measured with the allocator settings the client runs with.
const bool frameMemoryKept = (tui::KeepFrameMemory(), true);

using namespace lp::ui;

// Returns h rows joined by newlines, with none after the last, since the separator goes before
// each row but the first. Rows are tiled from cells 20 columns wide in two styles, and adding y to
// x / 20 shifts the pattern by one cell per row, so styles change along and down the screen. A
// width of 200 holds exactly ten cells; for a width that isn't a multiple of 20 the loop stops
// short and clampView gets the shorter row.
std::string baseView(int w, int h) {
  const auto& t = appThemes()[0];
  tui::Style a = tui::Style().Foreground(t.Fg).Background(t.Bg);
  tui::Style b = tui::Style().Foreground(t.Dimmed).Background(t.Bg).Bold(true);
  std::string out;
  for (int y = 0; y < h; ++y) {
    if (y) out += '\n';
    std::string row;
    for (int x = 0; x + 20 <= w; x += 20) row += (x / 20 + y) % 2 ? a.Render("Subject of a message") : b.Render("from@example.org    ");
    out += clampView(row, w, 1, t.Bg);
  }
  return out;
}

std::string composePanel(int typed) {
  const ManagerChrome chrome = newManagerChrome(110, false, appThemes()[0]);
  tui::Style body = tui::Style().Foreground(chrome.text).Background(chrome.baseBg);
  std::string lines;
  for (int i = 0; i < 48; ++i) {
    if (i) lines += '\n';
    std::string text = i == 10 ? "Typing: " + std::string(static_cast<size_t>(typed % 90), 'x') : "Line " + std::to_string(i) + " of the draft body";
    lines += padStyled(body.Render(text), 110, chrome.baseBg);
  }
  return renderSoftPanelBox(lines, 110, "larkpost", "compose", chrome);
}

void BM_ComposeWithoutCaches(benchmark::State& st) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const std::string base = baseView(w, h);
  const std::string bg = appThemes()[0].Bg;
  int typed = 0;
  std::vector<std::string> panels;
  // The eight panels are built before timing starts, so the loop measures composition and not
  // panel drawing. Cycling through them makes each frame's panel differ from the previous one.
  for (int i = 0; i < 8; ++i) panels.push_back(composePanel(i));
  for (auto _ : st) {
    std::string screen = overlayOnBase(base, panels[static_cast<size_t>(typed++ % 8)], w, h, bg, true);
    benchmark::DoNotOptimize(clampView(screen, w, h, bg));
  }
}

void BM_ComposeWithCaches(benchmark::State& st) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const std::string base = baseView(w, h);
  const std::string bg = appThemes()[0].Bg;
  // Both objects live outside the loop so that what they keep from one frame can serve the next;
  // declared inside it, they would start empty on every iteration.
  ModalComposite composite;
  ModalFinish finish;
  std::vector<std::string> panels;
  for (int i = 0; i < 8; ++i) panels.push_back(composePanel(i));
  int typed = 0;
  for (auto _ : st) {
    std::string screen = composite.View(base, panels[static_cast<size_t>(typed++ % 8)], w, h, bg, true);
    benchmark::DoNotOptimize(finish.View(screen, w, h, bg));
  }
}

void BM_HelpOverlay(benchmark::State& st) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  auto wiring = BuildClientWiring();
  // Without wiring there is no model to draw, so the run is reported as skipped with the error
  // text and returns before the timed loop.
  if (!wiring) {
    st.SkipWithError(wiring.error().text().c_str());
    return;
  }
  Model m = NewModel(nullptr, "dev", false, lp::config::Config{}, nullptr, *wiring);
  // The size is set directly on the model, and the base view is built from the same fields so that
  // both agree.
  m.width = static_cast<int>(st.range(0));
  m.height = static_cast<int>(st.range(1));
  m.overlay = Overlay::kHelp;
  const std::string base = baseView(m.width, m.height);
  for (auto _ : st) benchmark::DoNotOptimize(renderOverlay(m, base));
}

}  // namespace

// Each Args pair is width then height, read back as range(0) and range(1). The larger screen has
// four times the cells of the smaller: 48,000 against 12,000.
BENCHMARK(BM_ComposeWithoutCaches)->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeWithCaches)->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HelpOverlay)->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
