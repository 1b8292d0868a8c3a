// The personal dictionary screen: adding and removing words in the store,
// the list window and what the screen refuses.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../chrome_fixture.h"
#include "db/db.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/compose/dictionary.h"
#include "ui/compose/send_state.h"
#include "ui/model/model.h"

namespace lp::ui {
namespace {

// Feeds keys to handleSpellDictionaryKey and checks the screen's state, its message, the drawn
// text and the stored words. The screen has two modes, told apart by adding: in the list, keys
// move the selection, remove a word or start an entry, while in the input they edit the text, so
// backspace has a meaning in each. openSpellDictionary must run first, since it loads the words
// that the tests then read.
tui::KeyMsg key(const std::string& name) { return tui::KeyFromName(name); }

// The returned command is dropped, so whatever a test sees afterwards was done inside the handler.
void press(Model& m, const std::string& name) { (void)handleSpellDictionaryKey(m, key(name)); }
void type(Model& m, const std::string& text) { (void)handleSpellDictionaryKey(m, tui::RunesKey(text)); }

std::string screen(const Model& m) {
  return test::Plain(renderSpellDictionary(m, 56, testing::fixtureChrome()));
}

TEST(SpellDictionary, ValidWords) {
  // Two letters are enough and one is not, and scripts beyond Latin count as letters too; the last
  // entry is not valid UTF-8.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ok", true},   {"rock-n-roll", true}, {"l\u2019amour", true}, {"o'neil", true}, {"Äpfel", true},
      {"日本", true}, {"a", false},          {"abc1", false},        {"two words", false},
      {"end.", false}, {"", false},          {"\xff\xfe", false},
  };
  for (const auto& [w, ok] : cases) EXPECT_EQ(validSpellWord(w), ok) << w;
}

TEST(SpellDictionary, AddAndRemoveThroughTheStore) {
  test::Fixture f;
  ASSERT_OK(f.store->AddSpellWord("zeta"));
  // Set before opening, because esc at the end of the test must lead back to this overlay.
  f.m.overlay = Overlay::kSettings;
  (void)openSpellDictionary(f.m);
  ASSERT_EQ(f.m.overlay, Overlay::kDictionary);
  auto& d = f.m.drafting->spellDict;
  EXPECT_EQ(d.words, std::vector<std::string>{"zeta"});

  press(f.m, "a");
  ASSERT_TRUE(d.adding);
  EXPECT_EQ(screen(f.m).find("▌"), std::string::npos) << "no row is selected while adding";
  type(f.m, "x1");
  press(f.m, "enter");
  // The digit makes the screen refuse the word, and the input stays open with "x1" in it; two
  // backspaces then clear it.
  EXPECT_EQ(d.message, "enter a word of letters (apostrophes and hyphens allowed)");
  EXPECT_TRUE(d.adding);
  press(f.m, "backspace");  // edits the input while adding
  press(f.m, "backspace");
  type(f.m, "Rock-n-Roll");
  press(f.m, "enter");
  // Words are stored in lower case, which is why "ZETA" further down meets the existing "zeta".
  EXPECT_EQ(d.message, "added \"rock-n-roll\"");
  EXPECT_FALSE(d.adding);
  EXPECT_EQ(d.input.Value(), "");
  EXPECT_EQ(d.words, (std::vector<std::string>{"rock-n-roll", "zeta"}));

  // A word already stored is reported as added; the list stays.
  press(f.m, "n");
  type(f.m, "ZETA");
  press(f.m, "enter");
  EXPECT_EQ(d.message, "added \"zeta\"");
  EXPECT_EQ(d.words.size(), 2u);

  // Removing the last word moves the selection to the new last word.
  press(f.m, "down");
  ASSERT_EQ(d.cursor, 1);
  press(f.m, "backspace");
  EXPECT_EQ(d.message, "removed \"zeta\"");
  EXPECT_EQ(d.cursor, 0);
  EXPECT_EQ(f.store->ListSpellWords().value_or(std::vector<std::string>{}),
            std::vector<std::string>{"rock-n-roll"});
  press(f.m, "d");
  EXPECT_TRUE(d.words.empty());
  const std::string empty = screen(f.m);
  EXPECT_NE(empty.find("No words yet. Press a to add one, or use a in the F7"),
            std::string::npos)
      << empty;
  EXPECT_NE(empty.find("removed \"rock-n-roll\""), std::string::npos);
  press(f.m, "d");  // nothing to remove on an empty list
  EXPECT_EQ(d.message, "removed \"rock-n-roll\"");

  press(f.m, "esc");
  EXPECT_EQ(f.m.overlay, Overlay::kSettings);
}

TEST(SpellDictionary, InputLimitAndNoStore) {
  test::Fixture f(config::Config{}, false);
  (void)openSpellDictionary(f.m);
  auto& d = f.m.drafting->spellDict;
  press(f.m, "a");
  type(f.m, std::string(45, 'w'));
  EXPECT_EQ(d.input.Value(), std::string(40, 'w'));
  press(f.m, "enter");
  // Without a store the word is not saved and the input stays open; the first esc then closes only
  // the input, not the screen.
  EXPECT_EQ(d.message, "no database");
  EXPECT_TRUE(d.adding);
  press(f.m, "esc");
  EXPECT_FALSE(d.adding);
  EXPECT_EQ(d.message, "");
  EXPECT_EQ(f.m.overlay, Overlay::kDictionary);
}

TEST(SpellDictionary, TenRowWindowFollowsTheCursor) {
  test::Fixture f;
  // The two letters count up, so alphabetical order is numeric order: 0 gives "wordaa", 24 gives
  // "wordce".
  for (int i = 0; i < 25; ++i) ASSERT_OK(f.store->AddSpellWord(fmt::format("word{:c}{:c}", 'a' + i / 10, 'a' + i % 10)));
  (void)openSpellDictionary(f.m);
  auto& d = f.m.drafting->spellDict;
  ASSERT_EQ(d.words.size(), 25u);
  const auto shown = [&] {
    std::vector<std::string> rows;
    for (const auto& w : d.words)
      if (screen(f.m).find(" " + w + " ") != std::string::npos) rows.push_back(w);
    return rows;
  };
  d.cursor = 20;
  auto rows = shown();
  ASSERT_EQ(rows.size(), 10u);
  // With 25 words the last full window starts at 25 - 10 = 15, so the cursor on 20 shows 15 to 24;
  // on 3 the window rests at the top, showing 0 to 9.
  EXPECT_EQ(rows.front(), d.words[15]);
  EXPECT_EQ(rows.back(), d.words[24]);
  d.cursor = 3;
  rows = shown();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), d.words[0]);
  // Up on the first word wraps to the last.
  d.cursor = 0;
  press(f.m, "up");
  EXPECT_EQ(d.cursor, 24);
}

}  // namespace
}  // namespace lp::ui
