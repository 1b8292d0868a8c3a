// The Markdown and plain-text side of the reader's terminal chain at every
// width from 1 to 130, on a body as the store keeps it (control characters
// but tab and line feed dropped when it arrived): no control character
// reaches the output of the Markdown renderer (whose lines the HTML chain
// fits to the pane afterwards), and every line of a plain-text body fits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "richmail/markdown_render.h"
#include "richmail/plain_format.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

namespace {

void CheckPrintable(const std::string& text) {
  for (unsigned char c : tui::Strip(text)) FUZZ_CHECK(c >= 0x20 || c == '\n' || c == '\t');
}

void CheckFits(const std::string& text, int width) {
  for (auto line : tui::SplitLines(text)) FUZZ_CHECK(tui::Width(line) <= width);
  CheckPrintable(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  int width = 1 + data[0] % 130;
  bool plain = data[0] & 0x80;
  std::string body = lp::SanitizeText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const larkkit::Theme theme = lp::richmail::testTheme();
  CheckPrintable(lp::richmail::renderMarkdown(body, width, plain, theme));
  CheckFits(lp::richmail::formatArticleBody(body, width, plain, theme), width);
  return 0;
}
