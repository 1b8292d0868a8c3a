// Timings of the terminal layer's hot paths: measuring and cutting long
// styled lines, composing a full 200x60 frame from styled parts, and the
// renderer's line diff.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "tui/runtime/renderer.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace {

std::string LongStyledLine() {
  std::string s;
  for (int i = 0; i < 40; ++i)
    s += fmt::format("\x1b[38;2;{};120;200mword{} \x1b[0m日本 ", i * 5, i);
  return s;  // about 400 cells, 80 SGR sequences
}

void BM_Width(benchmark::State& st) {
  std::string line = LongStyledLine();
  for (auto _ : st) benchmark::DoNotOptimize(tui::Width(line));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * line.size()));
}
BENCHMARK(BM_Width);

void BM_Truncate(benchmark::State& st) {
  std::string line = LongStyledLine();
  for (auto _ : st) benchmark::DoNotOptimize(tui::Truncate(line, 120, "…"));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * line.size()));
}
BENCHMARK(BM_Truncate);

void BM_Cut(benchmark::State& st) {
  std::string line = LongStyledLine();
  for (auto _ : st) benchmark::DoNotOptimize(tui::Cut(line, 50, 150));
}
BENCHMARK(BM_Cut);

void BM_Wrap(benchmark::State& st) {
  std::string line = LongStyledLine();
  for (auto _ : st) benchmark::DoNotOptimize(tui::Wrap(line, 60));
}
BENCHMARK(BM_Wrap);

// A client-like screen: a sidebar, a list and a reader joined side by side,
// framed, over a status bar; 200x60 cells.
std::string ComposeFrame(int tick) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  const auto base = tui::Style().Foreground("#cdd6f4").Background("#1e1e2e");
  const auto sel = tui::Style().Foreground("#1e1e2e").Background("#89b4fa").Bold(true);
  const auto pane = tui::Style().Border(tui::RoundedBorder()).BorderForeground("#585b70");
  std::vector<std::string> side, list, reader;
  for (int i = 0; i < 56; ++i) {
    side.push_back((i == tick % 56 ? sel : base).Width(28).Render(fmt::format(" Folder {:02d}  {}", i, i * 3)));
    list.push_back((i == (tick + 3) % 56 ? sel : base)
                       .Width(68)
                       .Render(tui::Truncate(fmt::format(" Sender {:02d}  Subject line number {} 日本 😀", i, i * 7), 66, "…")));
    reader.push_back(base.Width(96).Render(fmt::format("Body line {} with some \x1b[1mbold\x1b[0m text and more words", i)));
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += '\n';
      out += v[i];
    }
    return out;
  };
  std::string body = tui::JoinHorizontal(tui::Top, {pane.Render(join(side)), pane.Render(join(list)), pane.Render(join(reader))});
  std::string status = tui::Style().Background("#313244").Foreground("#a6adc8").Width(200).Render(fmt::format(" synced · {} unread", tick));
  return tui::JoinVertical(tui::Left, {body, status, status});
}

void BM_ComposeFrame(benchmark::State& st) {
  int tick = 0;
  for (auto _ : st) benchmark::DoNotOptimize(ComposeFrame(tick++));
}
BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMicrosecond);

// The renderer on a frame where two lines changed (a cursor move).
void BM_RendererDiff(benchmark::State& st) {
  std::string a = ComposeFrame(0), b = ComposeFrame(1);
  tui::Renderer r;
  r.Resize(200, 60);
  r.Frame(a);
  bool flip = false;
  for (auto _ : st) {
    benchmark::DoNotOptimize(r.Frame(flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_RendererDiff)->Unit(benchmark::kMicrosecond);

// Compose and diff together: the work of one frame.
void BM_ComposeAndDiff(benchmark::State& st) {
  tui::Renderer r;
  r.Resize(200, 60);
  int tick = 0;
  for (auto _ : st) benchmark::DoNotOptimize(r.Frame(ComposeFrame(tick++)));
}
BENCHMARK(BM_ComposeAndDiff)->Unit(benchmark::kMicrosecond);

// A full repaint (after a resize).
void BM_RendererFullRepaint(benchmark::State& st) {
  std::string a = ComposeFrame(0);
  tui::Renderer r;
  for (auto _ : st) {
    r.Resize(200, 60);
    benchmark::DoNotOptimize(r.Frame(a));
  }
}
BENCHMARK(BM_RendererFullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
