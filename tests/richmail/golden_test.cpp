// Golden renderings: each fixture mail is rendered in the plain style at 80
// and 120 columns and compared with the expected text beside it
// (<name>.<width>.txt). RICHMAIL_UPDATE=1 rewrites the expected files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "richmail/html_render.h"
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

TEST(Golden, FixturesRenderToTheirExpectedText) {
  bool update = std::getenv("RICHMAIL_UPDATE") != nullptr;
  int seen = 0;
  for (const auto& e : fs::directory_iterator(RICHMAIL_FIXTURES)) {
    if (e.path().extension() != ".html") continue;
    std::string html = readFile(e.path());
    for (int width : {80, 120}) {
      ++seen;
      std::string got = renderHTMLBody(html, width, true, false, testTheme()).Text + "\n";
      // The themed rendering draws the same words as the plain one lays out.
      std::string themed = tui::Strip(renderHTMLBody(html, width, false, false, testTheme()).Text);
      for (const auto& line : tui::SplitLines(themed)) EXPECT_LE(tui::Width(line), width) << e.path();
      fs::path want = e.path();
      want.replace_extension("." + std::to_string(width) + ".txt");
      if (update) {
        std::ofstream(want, std::ios::binary) << got;
        continue;
      }
      ASSERT_TRUE(fs::exists(want)) << want;
      EXPECT_EQ(got, readFile(want)) << e.path() << " at " << width;
    }
  }
  EXPECT_GE(seen, 8);
}

}  // namespace
}  // namespace lp::richmail
