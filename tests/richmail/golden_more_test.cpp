// Golden renderings of the other kinds of mail: plain-text mail
// (<name>.plain), social-news digests (<name>.reddit) and a 2 MB HTML mail
// built from the newsletter fixture, at 80 and 120 columns in the plain
// style. The 2 MB mail's expectation is a summary (line count, a checksum,
// the first and last lines). RICHMAIL_UPDATE=1 rewrites the expected files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "richmail/html_render.h"
#include "richmail/plain_format.h"
#include "richmail/reddit.h"
#include "richmail/text.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

namespace lp::richmail {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void checkGolden(const fs::path& input, int width, const std::string& got) {
  fs::path want = input;
  want.replace_extension("." + std::to_string(width) + ".txt");
  if (std::getenv("RICHMAIL_UPDATE")) {
    std::ofstream(want, std::ios::binary) << got;
    return;
  }
  ASSERT_TRUE(fs::exists(want)) << want;
  EXPECT_EQ(got, readFile(want)) << input << " at " << width;
}

void checkWidth(const std::string& themed, int width, const fs::path& input) {
  const std::string plain = tui::Strip(themed);
  for (const auto& line : tui::SplitLines(plain)) EXPECT_LE(tui::Width(line), width) << input;
}

TEST(GoldenMore, PlainTextAndDigestMailRenderToTheirExpectedText) {
  int seen = 0;
  for (const auto& e : fs::directory_iterator(RICHMAIL_FIXTURES)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".plain" && ext != ".reddit") continue;
    const std::string input = readFile(e.path());
    for (int width : {80, 120}) {
      ++seen;
      std::string got, themed;
      if (ext == ".plain") {
        got = formatArticleBody(input, width, true, testTheme());
        themed = formatArticleBody(input, width, false, testTheme());
      } else {
        ASSERT_TRUE(renderRedditDigestHTML(input, width, true, testTheme(), got)) << e.path();
        ASSERT_TRUE(renderRedditDigestHTML(input, width, false, testTheme(), themed)) << e.path();
        // The digest's cards are the plain text with colours and links only.
        EXPECT_EQ(tui::Strip(themed), got);
      }
      checkWidth(themed, width, e.path());
      checkGolden(e.path(), width, got + "\n");
    }
  }
  EXPECT_GE(seen, 4);
}

// FNV-1a over the text.
uint64_t checksum(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(GoldenMore, TwoMegabyteMailRendersWhole) {
  const fs::path dir = RICHMAIL_FIXTURES;
  const std::string item = readFile(dir / "newsletter.html");
  const size_t open = item.find("<body");
  const size_t close = item.rfind("</body>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string body = item.substr(item.find('>', open) + 1, close - item.find('>', open) - 1);
  std::string html = item.substr(0, item.find('>', open) + 1);
  while (html.size() < (2u << 20)) html += body;
  html += "</body></html>";
  for (int width : {80, 120}) {
    const std::string got = renderHTMLBody(html, width, true, false, testTheme()).Text;
    const auto lines = splitLines(got);
    ASSERT_GT(lines.size(), 1000u);
    for (const auto& line : lines) ASSERT_LE(tui::Width(line), width);
    std::string summary = fmt::format("lines {}\nchecksum {:016x}\n--- first\n", lines.size(), checksum(got));
    for (size_t i = 0; i < 40; ++i) summary += lines[i] + "\n";
    summary += "--- last\n";
    for (size_t i = lines.size() - 20; i < lines.size(); ++i) summary += lines[i] + "\n";
    checkGolden(dir / "large.summary", width, summary);
  }
}

}  // namespace
}  // namespace lp::richmail
