// The client's editor field: sizes, modes, typo marking around the cursor
// and the quoted tail, and the process-wide spell checker.
#include <gtest/gtest.h>

#include "ui/compose/compose_editor.h"
#include "ui/compose/compose_model.h"

namespace lp::ui {
namespace {

// Checks the editor field through its calls and rendered view, together with the spell checker
// that the whole process shares. Since setEditorSpell changes state outside the test, the spell
// tests hold a SpellOff, whose destructor turns checking off even when an ASSERT returns early.
// Typo marks depend on the text, on the cursor position and on a generation number that tells a
// field when its remembered result is out of date.
struct SpellOff {
  ~SpellOff() { setEditorSpell(false, "", {}); }
};

TEST(EditorArea, SizeModesAndSelection) {
  EditorArea a = newEditorArea();
  // A zero or negative size is raised to 1, both in the area's own fields and in the editor it
  // wraps.
  a.SetSize(0, -3);
  EXPECT_EQ(a.w, 1);
  EXPECT_EQ(a.h, 1);
  EXPECT_EQ(a.ed.Size(), (std::pair<int64_t, int64_t>{1, 1}));
  EXPECT_EQ(a.Mode(), "");
  EXPECT_EQ(a.CommandLine(), "");
  a.EnterInsert();
  EXPECT_EQ(a.Mode(), "");
  a.SetValue("h\u00e9llo w\u00f6rld");
  EXPECT_EQ(a.SelectedText(), "");
  a.ed.SelectAll();
  EXPECT_EQ(a.SelectedText(), "h\u00e9llo w\u00f6rld");
}

TEST(EditorArea, CursorFormFollowsTheVimMode) {
  auto& s = composeEditorSettings();
  // The vim setting is read while newEditorArea runs: it is put back to false straight after, yet
  // this area still reports NORMAL below.
  s.vim = true;
  EditorArea a = newEditorArea();
  s.vim = false;
  a.SetSize(20, 3);
  a.SetValue("abc");
  a.Focus();
  a.CursorStyle = tui::Style().Background("#ff0000").Foreground("#000000");
  EXPECT_EQ(a.Mode(), "NORMAL");
  EXPECT_EQ(a.View().find("\u258F"), std::string::npos);
  a.EnterInsert();
  EXPECT_EQ(a.Mode(), "INSERT");
  EXPECT_NE(a.View().find("\u258F"), std::string::npos);
  (void)a.Update(tui::KeyFromName("esc"));
  (void)a.Update(tui::RunesKey(":"));
  (void)a.Update(tui::RunesKey("w"));
  EXPECT_EQ(a.CommandLine(), ":w");
}

TEST(EditorSpell, TyposAwayFromTheCursorAreMarked) {
  SpellOff off;
  setEditorSpell(true, "en", {});
  EditorArea a = newEditorArea();
  a.SetSize(60, 5);
  a.SetValue("hello wrold\n\nOn X wrote:\n> qzxvbn\n");
  auto spans = a.Misspellings();
  ASSERT_EQ(spans.size(), 1u);  // the quoted tail is not checked
  EXPECT_EQ(spans[0].Word, "wrold");
  // "hello " takes six characters, so the typo covers columns 6 to 10; flags 5 and 11 are its
  // unmarked neighbours.
  EXPECT_EQ(spans[0].Start, 6);

  a.ed.PlaceCursor(0, 11);  // right after the word: not marked yet
  EXPECT_TRUE(a.typoFlags().empty());
  a.ed.PlaceCursor(0, 2);
  auto flags = a.typoFlags();
  ASSERT_FALSE(flags.empty());
  EXPECT_TRUE(flags[6] && flags[10]);
  EXPECT_FALSE(flags[5] || flags[11]);

  // The memo follows the spell generation: learning the word clears it.
  processSpellChecker()->Add(std::string_view("wrold"));
  bumpSpellGeneration();
  EXPECT_TRUE(a.Misspellings().empty());

  setEditorSpell(false, "", {});
  a.SetValue("anothr wrng");
  EXPECT_TRUE(a.Misspellings().empty());
  EXPECT_TRUE(a.typoFlags().empty());
}

TEST(EditorSpell, LanguagesAndNameWords) {
  SpellOff off;
  setEditorSpell(true, "fr", {"zorblax"});
  EXPECT_EQ(&processSpellChecker()->language(), spellLanguages()[0].language);
  EXPECT_TRUE(processSpellChecker()->Known("zorblax"));
  setEditorSpell(true, "es", {});
  EXPECT_EQ(&processSpellChecker()->language(), spellLanguages()[1].language);

  // Entries that yield no usable word leave the generation alone, so remembered results stay
  // valid.
  const uint64_t gen = spellGeneration();
  addSpellNames({"jo@x.org", "no address here"});
  EXPECT_EQ(spellGeneration(), gen);
  addSpellNames({"Quintavious Brallow <qb@brallowcorp.co.uk>"});
  EXPECT_GT(spellGeneration(), gen);
  setEditorSpell(true, "en", {});  // collected names survive a rebuild
  EXPECT_TRUE(processSpellChecker()->Known("Quintavious"));
  EXPECT_TRUE(processSpellChecker()->Known("brallowcorp"));

  // Names split at the hyphen but keep the apostrophe; the repeated "alpha" is dropped, and of the
  // domain just "harbour" remains.
  EXPECT_EQ(spellNameWords({"Alpha-Beta O'Gamma <alpha.ogamma@mail.harbour.co.uk>"}),
            (std::vector<std::string>{"alpha", "beta", "o'gamma", "ogamma", "harbour"}));
  config::Config cfg;
  config::AccountConfig acct;
  acct.From = "Me <me@x.org>";
  acct.Name = "Me";
  acct.User = "plainuser";
  cfg.Accounts = {acct};
  EXPECT_EQ(accountSpellEntries(cfg), std::vector<std::string>{"Me <me@x.org>"});
}

}  // namespace
}  // namespace lp::ui
