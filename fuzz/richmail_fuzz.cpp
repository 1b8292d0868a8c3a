// Runs the HTML-to-terminal chain on arbitrary mail HTML and checks what it
// promises: every line fits the width, and nothing from the message reaches
// the output as a control character or as one of the renderer's own markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "richmail/html_render.h"
#include "richmail/normalize.h"
#include "richmail/reddit.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

#define CHECK(cond) \
  do {              \
    if (!(cond)) std::abort(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int width = 1 + data[0] % 130;
  bool plain = data[0] & 0x80;
  std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (html.size() > 64 * 1024) return 0;
  const larkkit::Theme theme = lp::richmail::testTheme();
  auto res = lp::richmail::renderHTMLBody(html, width, plain, data[0] & 0x40, theme);
  std::string visible = tui::Strip(res.Text);
  for (auto line : tui::SplitLines(res.Text)) CHECK(tui::Width(line) <= width);
  for (unsigned char c : visible) CHECK(c >= 0x20 || c == '\n' || c == '\t');
  CHECK(visible.find("\xee\x80\x80") == std::string::npos);
  CHECK(visible.find("\xee\x80\x82") == std::string::npos);
  for (size_t i = 0; i + 1 < visible.size(); ++i)
    CHECK(!(static_cast<unsigned char>(visible[i]) == 0xC2 && static_cast<unsigned char>(visible[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(visible[i + 1]) <= 0x9F));
  std::string digest;
  if (lp::richmail::renderRedditDigestHTML(html, width, plain, theme, digest)) {
    for (unsigned char c : tui::Strip(digest)) CHECK(c >= 0x20 || c == '\n');
  }
  (void)lp::richmail::normalizeHTMLForRendering(html);
  return 0;
}
