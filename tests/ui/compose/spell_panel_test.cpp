// The compose spell panel: walking the typos of the user's own text,
// choosing and replacing, skipping, ignoring and adding words, and what it
// draws.
#include <gtest/gtest.h>

#include "../chrome_fixture.h"
#include "model_support.h"
#include "ui/compose/compose_editor.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/spell_panel.h"
#include "ui/model/keymap.h"

namespace lp::ui {
namespace {

struct SpellOn : ::testing::Test {
  ComposeModel c;
  const KeyMap& km = defaultKeyMap();
  void SetUp() override {
    setEditorSpell(true, "en", {});
    config::AccountConfig a;
    a.Name = "Home";
    a.User = "me@example.test";
    c = NewCompose({a}, a, {});
  }
  void TearDown() override { setEditorSpell(false, "", {}); }
  void Key(const std::string& name) { (void)updateSpell(c, tui::KeyFromName(name), km); }
  std::string Typo() const { return c.bodyInput.Misspellings().at(static_cast<size_t>(c.spellIdx)).Word; }
};

TEST_F(SpellOn, OnlyTheOwnTextIsChecked) {
  c.bodyInput.SetValue("All good here.\n\nOn Monday Bob wrote:\n> teh wrnog wrods");
  (void)openSpell(c);
  EXPECT_FALSE(c.spellOpen);
  EXPECT_EQ(c.statusMsg, "no misspellings");
  setEditorSpell(false, "", {});
  (void)openSpell(c);
  EXPECT_EQ(c.statusMsg, "spell check is off \u2014 enable it in Settings \u2192 Editor");
}

TEST_F(SpellOn, ReplaceSkipAndReport) {
  c.bodyInput.SetValue("I recieve teh mail");
  (void)openSpell(c);
  ASSERT_TRUE(c.spellOpen);
  EXPECT_EQ(Typo(), "recieve");
  ASSERT_FALSE(c.spellSuggest.empty());
  EXPECT_LE(c.spellSuggest.size(), 5u);
  EXPECT_EQ(c.spellSuggest.front(), "receive");
  // Moving the choice wraps both ways.
  const int n = static_cast<int>(c.spellSuggest.size());
  Key("left");
  EXPECT_EQ(c.spellPick, n - 1);
  Key("right");
  EXPECT_EQ(c.spellPick, 0);
  // A number past the suggestions does nothing; enter replaces the chosen.
  Key(std::to_string(n + 1 > 9 ? 9 : n + 1));
  EXPECT_EQ(Typo(), "recieve");
  Key("enter");
  EXPECT_EQ(c.bodyInput.Value(), "I receive teh mail");
  EXPECT_EQ(Typo(), "teh");  // the same index names the next typo
  Key("s");
  EXPECT_FALSE(c.spellOpen);
  EXPECT_EQ(c.statusMsg, "spell check done \u2014 fixed 1");
  EXPECT_FALSE(c.isErr);

  // Skipping everything reports no fixes; q and esc leave the status alone.
  (void)openSpell(c);
  Key("n");
  EXPECT_EQ(c.statusMsg, "spell check done");
  (void)openSpell(c);
  c.statusMsg = "kept";
  Key("q");
  EXPECT_FALSE(c.spellOpen);
  EXPECT_EQ(c.statusMsg, "kept");
}

TEST_F(SpellOn, IgnoreAndAddTeachTheChecker) {
  c.bodyInput.SetValue("zorblaxian and quuxotic");
  const uint64_t gen = spellGeneration();
  (void)openSpell(c);
  ASSERT_EQ(Typo(), "zorblaxian");
  Key("i");
  EXPECT_GT(spellGeneration(), gen);
  EXPECT_TRUE(c.spellAdded.empty());
  ASSERT_TRUE(c.spellOpen);
  EXPECT_EQ(Typo(), "quuxotic");  // index unchanged: the known word dropped out
  Key("a");
  EXPECT_EQ(c.spellAdded, std::vector<std::string>{"quuxotic"});
  EXPECT_FALSE(c.spellOpen);
  EXPECT_TRUE(processSpellChecker()->Check("zorblaxian quuxotic").empty());

  // The added word goes to the personal dictionary; the queue empties.
  test::Fixture f(test::OneAccountConfig());
  f.m.compose->spellAdded = {"Quuxotic"};
  persistSpellWords(f.m);
  EXPECT_TRUE(f.m.compose->spellAdded.empty());
  EXPECT_EQ(*f.store->ListSpellWords(), std::vector<std::string>{"quuxotic"});
}

TEST_F(SpellOn, ConfirmWithoutSuggestionsSkips) {
  c.bodyInput.SetValue("xqzvwkjh");
  (void)openSpell(c);
  ASSERT_TRUE(c.spellOpen);
  c.spellSuggest.clear();
  Key("enter");
  EXPECT_EQ(c.bodyInput.Value(), "xqzvwkjh");
  EXPECT_FALSE(c.spellOpen);
  EXPECT_EQ(c.statusMsg, "spell check done");
}

TEST_F(SpellOn, PanelLines) {
  c.bodyInput.SetValue("I recieve mail");
  (void)openSpell(c);
  const std::string view = test::Plain(spellPanel(c, 120, testing::fixtureChrome()));
  const auto nl = view.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string word = view.substr(0, nl), hints = view.substr(nl + 1);
  EXPECT_TRUE(word.starts_with("  spelling 1/1  recieve  \u2192  [1 receive]")) << word;
  EXPECT_TRUE(hints.starts_with("  enter replace   \u2190\u2192 choose   s skip   i ignore all   a add word   esc close"))
      << hints;
}

}  // namespace
}  // namespace lp::ui
