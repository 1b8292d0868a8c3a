// The editor on a long draft: a key press with its redraw, a redraw that
// rewraps everything at 120 columns, and replacing a common word.
#include <benchmark/benchmark.h>

#include <string>

#include "quill/quill.h"
#include "tui/runtime/key.h"

namespace {

// 10,000 lines of prose, with "the" in most of them.
std::string Draft() {
  static const char* words[] = {"the",   "quick", "brown", "fox",    "jumps", "over",  "lazy",  "dog",
                                "mail",  "reply", "when",  "meeting", "today", "about", "with",  "and",
                                "résumé", "naïve", "please", "thanks", "regards", "the", "of", "to"};
  std::string s;
  unsigned seed = 1;
  for (int line = 0; line < 10000; ++line) {
    int n = 8 + static_cast<int>(seed % 18);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245 + 12345;
      if (i) s += ' ';
      s += words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
    }
    s += line % 7 == 6 ? "\n\n" : "\n";
  }
  return s;
}

quill::Model Editor() {
  quill::Model m;
  m.SetWrapMode(quill::WrapWord);
  m.SetSize(120, 40);
  m.SetValue(Draft());
  return m;
}

void BM_KeyPressAndRedrawAtEnd(benchmark::State& state) {
  quill::Model m = Editor();
  quill::Options o;
  o.Cursor = "\x1b[7m \x1b[0m";
  const char* keys = "words typed at the end ";
  size_t i = 0;
  for (auto _ : state) {
    char c = keys[i++ % 23];
    tui::KeyMsg k = c == ' ' ? tui::KeyFromName(" ") : tui::RunesKey(std::string(1, c));
    m.Update(k);
    benchmark::DoNotOptimize(m.View(o));
  }
  state.counters["chars"] = static_cast<double>(m.Value().size());
}
BENCHMARK(BM_KeyPressAndRedrawAtEnd)->Unit(benchmark::kMicrosecond);

void BM_RedrawAt120(benchmark::State& state) {
  quill::Model m = Editor();
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
}
BENCHMARK(BM_RedrawAt120)->Unit(benchmark::kMicrosecond);

// A width change rewraps the whole draft before drawing.
void BM_RewrapAndRedrawAt120(benchmark::State& state) {
  quill::Model m = Editor();
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    m.SetWidth(narrow ? 119 : 120);
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_RewrapAndRedrawAt120)->Unit(benchmark::kMicrosecond);

// ctrl+z and ctrl+y of a typed word at the end, each with its redraw.
void BM_UndoRedoWithRedraw(benchmark::State& state) {
  quill::Model m = Editor();
  m.Update(tui::RunesKey("word"));
  bool undo = true;
  for (auto _ : state) {
    m.Update(tui::KeyFromName(undo ? "ctrl+z" : "ctrl+y"));
    undo = !undo;
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_UndoRedoWithRedraw)->Unit(benchmark::kMicrosecond);

void BM_ReplaceAllCommonWord(benchmark::State& state) {
  quill::Model base = Editor();
  base.SetSearchQuery("the");
  base.SetReplacement("THE");
  int replaced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quill::Model m = base;
    state.ResumeTiming();
    replaced = m.ReplaceAll();
    benchmark::DoNotOptimize(m.View());
  }
  state.counters["replaced"] = replaced;
}
BENCHMARK(BM_ReplaceAllCommonWord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
