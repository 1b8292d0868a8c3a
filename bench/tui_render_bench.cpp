// Timings of the terminal layer's hot paths: measuring and cutting long
// styled lines, composing a full 200x60 frame from styled parts, and the
// renderer's line diff.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "tui/runtime/renderer.h"
#include "tui/style/cellgrid.h"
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
std::string ComposeFrame(int tick, int width = 200, int height = 60) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  const auto base = tui::Style().Foreground("#cdd6f4").Background("#1e1e2e");
  const auto sel = tui::Style().Foreground("#1e1e2e").Background("#89b4fa").Bold(true);
  const auto pane = tui::Style().Border(tui::RoundedBorder()).BorderForeground("#585b70");
  std::vector<std::string> side, list, reader;
  for (int i = 0; i < height - 4; ++i) {
    side.push_back((i == tick % 56 ? sel : base).Width(28).Render(fmt::format(" Folder {:02d}  {}", i, i * 3)));
    list.push_back((i == (tick + 3) % 56 ? sel : base)
                       .Width(68)
                       .Render(tui::Truncate(fmt::format(" Sender {:02d}  Subject line number {} 日本 😀", i, i * 7), 66, "…")));
    reader.push_back(base.Width(width - 104).Render(fmt::format("Body line {} with some \x1b[1mbold\x1b[0m text and more words", i)));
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
  std::string status = tui::Style().Background("#313244").Foreground("#a6adc8").Width(width).Render(fmt::format(" synced · {} unread", tick));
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

// A 240x70 screen parsed into the cell grid.
void BM_GridParse240x70(benchmark::State& st) {
  std::string frame = ComposeFrame(0, 240, 70);
  for (auto _ : st) benchmark::DoNotOptimize(tui::CellGrid::Parse(frame, 240, 70));
}
BENCHMARK(BM_GridParse240x70)->Unit(benchmark::kMicrosecond);

// A modal with a drop shadow composited over a 240x70 screen through the
// grid: parse, darken the shadow cells, draw the box, render.
std::string ModalFrame(const std::string& base) {
  static const std::string box = tui::Style()
                                     .Border(tui::RoundedBorder())
                                     .Background("#313244")
                                     .Foreground("#cdd6f4")
                                     .Width(80)
                                     .Height(20)
                                     .Render("Move 3 messages to folder\n\n  Archive\n  Projects 日本\n  😀 Later");
  auto g = tui::CellGrid::Parse(base, 240, 70);
  const int w = tui::Width(box), h = tui::Height(box), x = (240 - w) / 2, y = (70 - h) / 2;
  g.Restyle(x + 1, y + 1, w, h, [](tui::CellStyle s) {
    s.Bg = tui::CellColor::RGB(17, 17, 27);
    if (!s.Fg.IsDefault()) s.Fg = tui::CellColor::RGB(88, 91, 112);
    return s;
  });
  g.Draw(x, y, box);
  return g.Render();
}

void BM_ModalWithShadow240x70(benchmark::State& st) {
  std::string base = ComposeFrame(0, 240, 70);
  for (auto _ : st) benchmark::DoNotOptimize(ModalFrame(base));
}
BENCHMARK(BM_ModalWithShadow240x70)->Unit(benchmark::kMicrosecond);

// Bytes the renderer writes for a full frame against a flat cell buffer's
// output for the same cells (one sequence per change of style per row).
void BM_FullFrameBytes(benchmark::State& st) {
  std::string frame = ModalFrame(ComposeFrame(0, 240, 70));
  size_t written = 0;
  tui::Renderer r;
  for (auto _ : st) {
    r.Resize(240, 70);
    written = r.Frame(frame).size();
  }
  auto g = tui::CellGrid::Parse(frame, 240, 70);
  size_t flat = 0;
  for (int y = 0; y < 70; ++y) flat += g.RenderLine(y).size() + fmt::format("\x1b[{};1H", y + 1).size();
  st.counters["bytes"] = static_cast<double>(written);
  st.counters["flat_bytes"] = static_cast<double>(flat);
  st.counters["ratio"] = static_cast<double>(written) / static_cast<double>(flat);
}
BENCHMARK(BM_FullFrameBytes)->Unit(benchmark::kMicrosecond);

// Four overlay passes cut into one 240-cell row: the row's size stays flat.
void BM_StackedOverlayCuts(benchmark::State& st) {
  std::string row;
  for (int i = 0; i < 60; ++i) row += fmt::format("\x1b[38;5;{};48;5;{}mab\x1b[1mcd\x1b[0m", i, 200 - i);
  const std::string overlay = "\x1b[7m" + std::string(100, '#') + "\x1b[0m";
  size_t first = 0, last = 0;
  for (auto _ : st) {
    std::string cur = row;
    for (int pass = 0; pass < 4; ++pass) {
      int x = 70 - pass * 10;
      cur = tui::Cut(cur, 0, x) + overlay + tui::Cut(cur, x + 100, 240);
      if (pass == 0) first = cur.size();
    }
    last = cur.size();
    benchmark::DoNotOptimize(cur);
  }
  st.counters["row_bytes"] = static_cast<double>(row.size());
  st.counters["after_1"] = static_cast<double>(first);
  st.counters["after_4"] = static_cast<double>(last);
}
BENCHMARK(BM_StackedOverlayCuts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
