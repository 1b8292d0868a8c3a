// The fixed tables built at start: every pattern compiles and matches what
// its readers rely on, the scene colours and the block-letter word.
#include <gtest/gtest.h>

#include "richmail/text_patterns.h"
#include "ui/model/startup_tables.h"
#include "support/status.h"

namespace lp::ui {
namespace {

TEST(StartupTables, BuildsAndEveryPatternCompiles) {
  ASSERT_OK(buildStartupTables());
  ASSERT_OK(richmail::compileTextPatterns());
  ASSERT_OK(compileUIPatterns());
}

TEST(StartupTables, PatternsMatchWhatTheirReadersExpect) {
  const auto& t = richmail::textPatterns();
  const auto& u = uiPatterns();
  struct Case {
    const Regex& re;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {u.categoryChip, "to-do", true},
      {u.categoryChip, "abcdefghijkl", true},
      {u.categoryChip, "abcdefghijklm", false},
      {u.categoryChip, "Work", false},
      {u.categoryChip, "-x", false},
      {u.categoryChip, "_x", false},
      {t.TableNumber, "\u2212" "12.50", true},
      {t.TableNumber, "EUR 1\u00a0234,50", true},
      {t.TableNumber, "(€12)", true},
      {t.TableNumber, "45%", true},
      {t.TableNumber, "twelve", false},
      {t.ReplySeparator, "----- Original Message -----", true},
      {t.SignatureSeparator, "-- ", true},
      {t.SignatureSeparator, "--  ", false},
      {t.Sgr, "\x1b[1;31m", true},
      {t.LinkURL, "see https://a.example/x[1]", true},
      {u.imageOnlyLine, "![logo](https://a.example/l.png)", true},
      {u.imageOnlyLine, "https://a.example/pic.JPG?w=10", true},
      {u.imageOnlyLine, "see the image below", false},
      {u.unsubscribeLink, "MAILTO:leave@list.example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.re.Match(c.text), c.match) << c.re.pattern() << " on " << c.text;

  auto key = u.noUsableKey.FindSubmatch("no usable key for bob@example.org (expired)");
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[1].value_or(""), "bob@example.org");
  EXPECT_EQ((*key)[2].value_or(""), "expired");
  auto bare = u.noUsableKey.FindSubmatch("no usable key for bob@example.org");
  ASSERT_TRUE(bare);
  EXPECT_FALSE((*bare)[2]);
  EXPECT_EQ(u.reportSlug.ReplaceAllLiteral("weekly report: q1/2026", "-"), "weekly-report-q1-2026");
  // The link's host is what the label's domain is compared with.
  auto dom = t.LinkDomain.FindSubmatch("Visit WWW.Bank.example now");
  ASSERT_TRUE(dom);
  EXPECT_EQ((*dom)[1].value_or(""), "WWW.Bank.example");
}

TEST(StartupTables, SceneColours) {
  EXPECT_EQ(sceneHex("#0d2048"), (SceneRGB{0x0d, 0x20, 0x48}));
  EXPECT_EQ(sceneHex("#zz2048"), (SceneRGB{}));
  EXPECT_EQ(sceneHex("#0dzz48"), (SceneRGB{0x0d, 0, 0}));
  EXPECT_EQ(sceneFromColor("nonsense"), (SceneRGB{}));
  EXPECT_EQ(sceneFromColor("#f2cf45"), sceneHex("#f2cf45"));
  EXPECT_EQ(aboutColors().colors[0], sceneHex("#02040d"));
  EXPECT_EQ(aboutColors().colors[19], sceneHex("#e4fbff"));
  EXPECT_EQ(aboutColors().sea[2], sceneHex("#1aa0c8"));
  EXPECT_EQ(supportColors()[0], sceneHex("#090e24"));
  EXPECT_EQ(supportColors()[20], (SceneRGB{0xf2, 0xcf, 0x45}));
}

TEST(StartupTables, BlockLetterWord) {
  const auto& cells = oceanWordCells();
  for (const auto& row : cells) EXPECT_EQ(static_cast<int>(row.size()), oceanWordWidth());
  // Every letter of the word has a glyph.
  for (char32_t c : std::u32string_view(U"LARKPOST")) EXPECT_TRUE(blockLetterGlyphs().contains(c));
  // The first column is L's stem, the column after L is the gap.
  for (int r = 0; r < 5; ++r) EXPECT_TRUE(cells[r][0]);
  for (int r = 0; r < 5; ++r) EXPECT_FALSE(cells[r][4]);
  // A letter without a glyph adds only its separating column.
  auto withUnknown = blockLetterBitmap(U"L?");
  EXPECT_EQ(withUnknown[0].size(), 5u);
}

}  // namespace
}  // namespace lp::ui
