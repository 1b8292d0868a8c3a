// The shell command words and the block letters of the About title.
#include <gtest/gtest.h>

#include "tui/style/text.h"
#include "ui/settings/settings_tables.h"

namespace lp::ui {
namespace {

TEST(SettingsTables, CommandWordsAndTitleGlyphs) {
  for (const char* w : {"sudo", "nix-env", "zsh", "apt"}) EXPECT_TRUE(isShellCommandWord(w)) << w;
  for (const char* w : {"ls", "SUDO", "", "git"}) EXPECT_FALSE(isShellCommandWord(w)) << w;

  EXPECT_FALSE(titleGlyph('Z'));
  EXPECT_FALSE(titleGlyph('l'));
  int total = 0;
  for (char c : std::string_view("LARKPOST")) {
    auto g = titleGlyph(c);
    ASSERT_TRUE(g) << c;
    const int w = tui::StringWidth((*g)[0]);
    EXPECT_GE(w, 3);
    EXPECT_LE(w, 5);
    for (auto row : *g) EXPECT_EQ(tui::StringWidth(row), w) << c;
    total += w;
  }
  const auto& bitmap = titleBitmap();
  for (const auto& row : bitmap) EXPECT_EQ(static_cast<int>(row.size()), total + 7);
  // "L" starts with a lit column, and one unlit column follows each letter.
  EXPECT_TRUE(bitmap[4][0]);
  EXPECT_FALSE(bitmap[4][4]);
}

}  // namespace
}  // namespace lp::ui
