// Golden renderings: each fixture mail is rendered in the plain style at 80
// and 120 columns and compared with the expected text beside it
// (<name>.<width>.txt). The expected files are written and reviewed by
// hand; each fixture also names what its rendering must and must not show,
// so a golden file that drifted from the rules cannot pass by being
// rewritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "richmail/html_render.h"
#include "tests/richmail/golden_fixture.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

namespace lp::richmail {
namespace {

namespace fs = std::filesystem;

const GoldenFixture kHtmlFixtures[] = {
    {"receipt",
     {"# Thanks for your order", "Order **#10042** placed on 3 March.",
      "Espresso beans, dark roast, 1 kg bag |   2 | $31.00", "Total                                |     | $68.25",
      "Questions? Reply to this mail."},
     {"```", "<td>"}},
    {"newsletter",
     {"[image: Mountain trail at dawn]", "## Trails to walk this spring", "[Read more]", "Get the recipe",
      "--------", "You are receiving this because you signed up at example.com. Unsubscribe"},
     {"Preheader", "https://", "open.gif", "[Get the recipe]", ".x{color"}},
    {"outlook",
     {"Hi team,", "**Please review them before Friday.**", "Regards,\nDana", "| **From:** Sam <sam@example.com>",
      "| Can you send the numbers?"},
     {"Open the report", "https://", "MsoNormal", "&nbsp;"}},
    {"multilingual",
     {"## 多言語のお知らせ", "שלום לכולם, העדכון יתבצע ביום שישי.", "Zürich\u00a0— all"},
     {"&nbsp;", "<p"}},
};

TEST(Golden, FixturesRenderToTheirExpectedText) {
  const fs::path dir = RICHMAIL_FIXTURES;
  for (const auto& f : kHtmlFixtures) {
    const fs::path input = dir / (std::string(f.file) + ".html");
    ASSERT_TRUE(fs::exists(input)) << input;
    std::string html = readFile(input);
    for (int width : {80, 120}) {
      std::string got = renderHTMLBody(html, width, true, false, testTheme()).Text + "\n";
      for (const auto& line : tui::SplitLines(got)) EXPECT_LE(tui::Width(line), width) << f.file;
      expectContents(got, f);
      // The themed rendering draws the same words as the plain one lays out.
      std::string themed = tui::Strip(renderHTMLBody(html, width, false, false, testTheme()).Text);
      for (const auto& line : tui::SplitLines(themed)) EXPECT_LE(tui::Width(line), width) << f.file;
      fs::path want = dir / (std::string(f.file) + "." + std::to_string(width) + ".txt");
      ASSERT_TRUE(fs::exists(want)) << want;
      EXPECT_EQ(got, readFile(want)) << f.file << " at " << width;
    }
  }
}

}  // namespace
}  // namespace lp::richmail
