// Golden renderings of the other kinds of mail: plain-text mail
// (<name>.plain), social-news digests (<name>.reddit) and a 2 MB HTML mail
// built from the newsletter fixture, at 80 and 120 columns in the plain
// style. The 2 MB mail's expectation is a summary (line count, a checksum,
// the first and last lines). The expected files are written and reviewed by
// hand; each fixture also names what its rendering must and must not show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "richmail/html_render.h"
#include "richmail/plain_format.h"
#include "richmail/reddit.h"
#include "richmail/text.h"
#include "tests/richmail/golden_fixture.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

namespace lp::richmail {
namespace {

namespace fs = std::filesystem;

void checkGolden(const fs::path& input, int width, const std::string& got) {
  fs::path want = input;
  want.replace_extension("." + std::to_string(width) + ".txt");
  ASSERT_TRUE(fs::exists(want)) << want;
  EXPECT_EQ(got, readFile(want)) << input << " at " << width;
}

void checkWidth(const std::string& themed, int width, const fs::path& input) {
  const std::string plain = tui::Strip(themed);
  for (const auto& line : tui::SplitLines(plain)) EXPECT_LE(tui::Width(line), width) << input;
}

const GoldenFixture kFixtures[] = {
    {"plain.plain",
     {"Hi all,\n\nNotes from Tuesday's call", "* We keep the weekly release train, but cut the branch on Monday",
      "* Migration script lands first.", "1. Ship the docs.\n2. Announce", "    $ make -j8 all\n    cc -O2 -c sync.c -o sync.o",
      "| Can we move the cut to Monday?", "| | | | | And a very deep quote", "Thanks,\nAnn\n"},
     {"\n> ", "| | | | | |", "* Ship", "Thanks, Ann"}},
    {"digest.reddit",
     {"r/cpp - u/compiler_fan - 5h", "What is new in C++23 that you actually use every day?",
      "1.2k upvotes - 341 comments\n[Read post]", "r/terminal - u/pixel_pusher - 1d"},
     {"https://", "<"}},
};

TEST(GoldenMore, PlainTextAndDigestMailRenderToTheirExpectedText) {
  const fs::path dir = RICHMAIL_FIXTURES;
  for (const auto& f : kFixtures) {
    const fs::path path = dir / f.file;
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string input = readFile(path);
    const bool digest = path.extension() == ".reddit";
    for (int width : {80, 120}) {
      std::string got, themed;
      if (!digest) {
        got = formatArticleBody(input, width, true, testTheme());
        themed = formatArticleBody(input, width, false, testTheme());
      } else {
        ASSERT_TRUE(renderRedditDigestHTML(input, width, true, testTheme(), got)) << path;
        ASSERT_TRUE(renderRedditDigestHTML(input, width, false, testTheme(), themed)) << path;
        // The digest's cards are the plain text with colours and links only.
        EXPECT_EQ(tui::Strip(themed), got);
      }
      got += "\n";
      expectContents(got, f);
      checkWidth(themed, width, path);
      checkGolden(path, width, got);
    }
  }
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
    const auto lines = splitLinesOwned(got);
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
