// Rendering a message for the reader at 120 columns: a 200 KB newsletter
// and a 2 MB HTML mail, cold (nothing cached) and from the caches (the body
// cache of the render chain, and the whole pane from the viewport cache).
// Goals: the newsletter under 30 ms cold, any cached render under 1 ms.
// Parse is the HTML parser's share of a cold render (the tree alone).
#include <benchmark/benchmark.h>

#include <string>

#include "richmail/dom.h"
#include "ui/model/model.h"
#include "ui/reader/content.h"
#include "ui/reader/reader_state.h"
#include "ui/reader/render.h"

namespace {

// One newsletter item: a layout table with a heading, a picture, two
// paragraphs with tracked links, and a button.
std::string newsletterItem(int i) {
  std::string n = std::to_string(i);
  return "<table role=\"presentation\" width=\"600\" cellpadding=\"0\"><tr><td style=\"padding:12px\">"
         "<h2 style=\"font-size:20px\">Story " + n + ": what changed in the release</h2>"
         "<img src=\"https://cdn.example.com/img/" + n + ".png\" width=\"560\" height=\"200\" alt=\"Picture " + n + "\">"
         "<p style=\"font-family:Arial\">The team shipped <b>faster sync</b>, a <i>new reader</i> and dozens of fixes. "
         "Read the <a href=\"https://track.example.com/c?url=https%3A%2F%2Fexample.com%2Fpost%2F" + n +
         "\">full story</a> or the <a href=\"https://example.com/notes/" + n + "\">release notes</a>.</p>"
         "<p>Second paragraph with more words about the topic, so that wrapping has work to do at every width "
         "the reader uses; numbers 1, 2, 3 and a list:</p><ul><li>first point</li><li>second point</li></ul>"
         "<table><tr><td style=\"background:#0066cc;border-radius:4px\"><a href=\"https://example.com/go/" + n +
         "\" style=\"color:#ffffff\">Read more</a></td></tr></table>"
         "<img src=\"https://pixel.example.com/o/" + n + ".gif\" width=\"1\" height=\"1\" alt=\"\">"
         "</td></tr></table>\n";
}

std::string htmlOfSize(size_t bytes) {
  std::string html = "<!DOCTYPE html><html><head><style>p{margin:0}</style></head><body>";
  for (int i = 0; html.size() < bytes; ++i) html += newsletterItem(i);
  return html + "</body></html>";
}

lp::ui::Model readerModel() {
  lp::config::Config cfg;
  cfg.Display.ActionableLinks = true;
  lp::ui::Model m = lp::ui::NewModel(nullptr, "bench", false, cfg);
  // 120 body columns: the accounts pane takes the rest of the screen.
  m.Update(tui::WindowSizeMsg{170, 50});
  return m;
}

lp::db::Message mailOf(size_t bytes) {
  lp::db::Message msg;
  msg.ID = 1;
  msg.Subject = "The weekly newsletter";
  msg.From = "News <news@example.com>";
  msg.BodyHTML = htmlOfSize(bytes);
  return msg;
}

void Cold(benchmark::State& state) {
  lp::ui::Model m = readerModel();
  lp::db::Message msg = mailOf(static_cast<size_t>(state.range(0)));
  lp::ui::MessageRenderContext ctx;
  ctx.message = msg;
  ctx.width = 120;
  ctx.theme = m.styles.Theme;
  ctx.body = m.styles.ContentBody.Width(120);
  for (auto _ : state) benchmark::DoNotOptimize(lp::ui::renderMessageWithContext(ctx));
  state.counters["bytes"] = static_cast<double>(msg.BodyHTML.size());
}

void Parse(benchmark::State& state) {
  std::string html = htmlOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lp::richmail::ParseHTML(html));
}

void CachedBody(benchmark::State& state) {
  lp::ui::Model m = readerModel();
  lp::db::Message msg = mailOf(static_cast<size_t>(state.range(0)));
  (void)lp::ui::renderMessageForDisplay(m, msg, 120);
  for (auto _ : state) benchmark::DoNotOptimize(lp::ui::renderMessageForDisplay(m, msg, 120));
}

void CachedPane(benchmark::State& state) {
  lp::ui::Model m = readerModel();
  lp::db::Message msg = mailOf(static_cast<size_t>(state.range(0)));
  lp::ui::setViewportMessage(m, msg);
  for (auto _ : state) {
    lp::ui::setViewportMessage(m, msg);
    benchmark::DoNotOptimize(m.reader->contentLineCount);
  }
  state.counters["width"] = m.contentBodyWidth();
}

}  // namespace

BENCHMARK(Cold)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(CachedBody)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedPane)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
