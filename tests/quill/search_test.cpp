// Find and replace: matching, stepping, replacing and the bar's keys.
#include <gtest/gtest.h>

#include "quill_support.h"

namespace quill {
namespace {

using test::Keys;
using test::State;
using test::WithText;

std::vector<Match> Matches(const Model& m) { return m.Search().Matches; }

TEST(Search, MatchingRules) {
  // A match is a start and an end in code points, with the end excluded, so "hello" at 6 is {6,
  // 11}.
  const struct {
    const char* name;
    const char* text;
    const char* query;
    bool regex, ignoreCase;
    std::vector<Match> want;
    const char* error = "";
  } cases[] = {
      {"case-sensitive by default", "Hello hello", "hello", false, false, {{6, 11}}},
      {"ignoring case", "Hello hello", "hello", false, true, {{0, 5}, {6, 11}}},
      {"a literal query is escaped", "a.*b axxb a.*b", ".*", false, false, {{1, 3}, {11, 13}}},
      {"caret anchors every line", "ab\nab\ncab", "^ab", true, false, {{0, 2}, {3, 5}}},
      {"positions count code points", "héé héé", "é", false, false, {{1, 2}, {2, 3}, {5, 6}, {6, 7}}},
      {"no empty match right after a match", "aaa", "a*", true, false, {{0, 3}}},
      {"empty matches at line starts", "x\ny", "^", true, false, {{0, 0}, {2, 2}}},
      {"bad pattern", "abc", "(", true, false, {}, "missing )"},
  };
  for (const auto& c : cases) {
    Model m = WithText(c.text);
    // Permission comes first, because regex mode cannot be switched on without it.
    m.SetRegexSearchEnabled(true);
    m.SetSearchRegex(c.regex);
    m.SetSearchCaseSensitive(!c.ignoreCase);
    m.SetSearchQuery(c.query);
    EXPECT_EQ(Matches(m), c.want) << c.name;
    // An empty expected text is found in any message, so this line alone would accept an
    // unexpected error. The next one demands that there is an error exactly when one is expected.
    EXPECT_NE(m.Search().Error.find(c.error), std::string::npos) << c.name << ": " << m.Search().Error;
    EXPECT_EQ(m.Search().Error.empty(), std::string(c.error).empty()) << c.name;
  }
}

TEST(Search, RegexNeedsPermission) {
  Model m = WithText("a1 b2");
  // Without permission the request is ignored, and "[0-9]" is searched for as plain text, which
  // does not occur.
  m.SetSearchRegex(true);
  m.SetSearchQuery("[0-9]");
  EXPECT_FALSE(m.Search().Regex);
  EXPECT_TRUE(Matches(m).empty());
  m.SetRegexSearchEnabled(true);
  m.SetSearchRegex(true);
  EXPECT_EQ(Matches(m).size(), 2u);
  // Taking the permission away also leaves regex mode and matches the query again, so no regex
  // results stay behind.
  m.SetRegexSearchEnabled(false);
  EXPECT_FALSE(m.Search().Regex);
  EXPECT_TRUE(Matches(m).empty());
}

TEST(Search, OpeningTakesAOneLineSelection) {
  Model m = WithText("alpha beta\ngamma");
  // This selects the first word, which opening the bar then takes as the query.
  Keys(m, "<ctrl+home><ctrl+shift+right>");
  Keys(m, "<ctrl+f>");
  EXPECT_EQ(m.Search().Query, "alpha");
  Keys(m, "<esc>");
  Keys(m, "<ctrl+home><shift+down><ctrl+f>");
  EXPECT_EQ(m.Search().Query, "alpha") << "a selection over two lines leaves the query";
}

TEST(Search, TypingSearchesFromWhereTheBarOpened) {
  Model m = WithText("cat dog cat dog ca|t dog cat");
  // The cursor stands at 18, inside the third "cat", so the first match from there is the one at
  // 24.
  Keys(m, "<ctrl+f>ca");
  EXPECT_EQ(m.CursorIndex(), 24) << "the first match at or after the cursor";
  Keys(m, "t");
  EXPECT_EQ(m.CursorIndex(), 24);
  Keys(m, "<backspace><backspace><backspace>d");
  // The origin is still 18, so "d" finds the "dog" at 20. A search from 24 would have found no
  // later one and wrapped to the start.
  EXPECT_EQ(m.CursorIndex(), 20) << "re-evaluated from the origin, not the current match";
  EXPECT_EQ(m.Search().Current, 3);
}

TEST(Search, EnterAndF3StepAndWrap) {
  Model m = WithText("x| x x");
  m.SetSearchQuery("x");
  Keys(m, "<ctrl+f>");
  // Current counts from 1. The matches start at 0, 2 and 4, and the cursor at 1 makes the second
  // one current.
  EXPECT_EQ(m.Search().Current, 2);
  Keys(m, "<enter>");
  EXPECT_EQ(m.Search().Current, 3);
  Keys(m, "<enter>");
  // Stepping on from the last match wraps to the first.
  EXPECT_EQ(m.Search().Current, 1);
  Keys(m, "<enter>");
  EXPECT_EQ(m.Search().Current, 2);
  Keys(m, "<esc>");
  EXPECT_FALSE(m.SearchActive());
  EXPECT_EQ(State(m), "x |x x") << "closing leaves the cursor on the match";
  Keys(m, "<f3>");
  EXPECT_EQ(State(m), "x x |x") << "f3 works with the bar closed";
  EXPECT_TRUE(m.FindPrevious());
  EXPECT_EQ(State(m), "x |x x");
  m.SetSearchQuery("nothing");
  // A search without matches fails and leaves the cursor alone.
  EXPECT_FALSE(m.FindNext());
  EXPECT_EQ(State(m), "x |x x");
}

TEST(Search, ReplacingCurrentAndAll) {
  Model m = WithText("|one two one two one");
  m.OpenReplace();
  m.SetSearchQuery("one");
  m.SetReplacement("1");
  // Replacing also moves on to the next match, so repeated calls work through the text.
  EXPECT_TRUE(m.ReplaceCurrent());
  EXPECT_EQ(State(m), "1 two |one two one");
  EXPECT_EQ(m.Search().Message, "1 replaced");
  EXPECT_EQ(m.ReplaceAll(), 2);
  EXPECT_EQ(m.Value(), "1 two 1 two 1");
  EXPECT_EQ(m.Search().Message, "2 replaced");
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Value(), "1 two one two one") << "replace all is one step";

  Model five = WithText("a a a a a|");
  five.SetSearchQuery("a");
  five.SetReplacement("bb");
  EXPECT_EQ(five.ReplaceAll(), 5);
  EXPECT_EQ(five.Value(), "bb bb bb bb bb");
  // The cursor was at the end and must stay there: five replacements add one character each,
  // taking it from 9 to 14.
  EXPECT_EQ(five.CursorIndex(), static_cast<int64_t>(five.Value().size()));
  ASSERT_TRUE(five.Undo());
  EXPECT_EQ(five.Value(), "a a a a a");

  Model inside = WithText("xx lo|ng yy");
  inside.SetSearchQuery("long");
  inside.SetReplacement("s");
  inside.ReplaceAll();
  // A cursor inside a replaced match goes behind the new text, as its old place no longer exists.
  EXPECT_EQ(State(inside), "xx s| yy");

  // A tab in the replacement goes in as four blanks, as typed tabs do.
  Model tab = WithText("a-b|");
  tab.SetSearchQuery("-");
  tab.SetReplacement("\t");
  EXPECT_EQ(tab.ReplaceAll(), 1);
  EXPECT_EQ(tab.Value(), "a    b");
}

TEST(Search, ReplacementTemplates) {
  // The name between braces may be a number or a group name, "$$" gives one dollar, and a dollar
  // that names nothing stays as it is. A capture the pattern does not have is an error.
  const struct {
    const char* query;
    const char* replacement;
    const char* want;
    const char* error = "";
  } cases[] = {
      {"(\\w+)@(\\w+)", "$2 at $1", "example at me, x"},
      {"(\\w+)@(\\w+)", "${2}_$$1", "example_$1, x"},
      {"(?P<user>\\w+)@\\w+", "<${user}>", "<me>, x"},
      {"(\\w+)@\\w+", "$2", "me@example, x", "Unknown capture ${2}; use $$ for a literal dollar"},
      {"(\\w+)@\\w+", "${nope}", "me@example, x", "Unknown capture ${nope}; use $$ for a literal dollar"},
      {"(\\w+)@\\w+", "$ and $", "$ and $, x"},
  };
  for (const auto& c : cases) {
    Model m = WithText("me@example, x");
    m.SetRegexSearchEnabled(true);
    m.SetSearchRegex(true);
    m.SetSearchQuery(c.query);
    m.SetReplacement(c.replacement);
    EXPECT_EQ(m.Search().ReplacementError, c.error) << c.replacement;
    // The text has one match, so either call can do the whole job, and ReplaceAll runs just when
    // ReplaceCurrent has refused. With a template error both must refuse and leave the text
    // unchanged.
    EXPECT_EQ(m.ReplaceCurrent() || m.ReplaceAll() > 0, std::string(c.error).empty()) << c.replacement;
    EXPECT_EQ(m.Value(), c.want) << c.replacement;
  }
  // In literal mode a template is plain text.
  Model lit = WithText("a");
  lit.SetSearchQuery("a");
  // The same "$2" is an error in regex mode when the group is missing, but here it goes in
  // unchanged.
  lit.SetReplacement("$2");
  EXPECT_EQ(lit.ReplaceAll(), 1);
  EXPECT_EQ(lit.Value(), "$2");
}

TEST(Search, ReplacingAnEmptyMatchMovesOn) {
  Model m = WithText("|ab\ncd\nef");
  m.SetRegexSearchEnabled(true);
  m.OpenReplace();
  m.SetSearchRegex(true);
  m.SetSearchQuery("^");
  m.SetReplacement("> ");
  // "^" still matches at the start of a line after the replacement. Each call must therefore step
  // past the place it has just filled, or all three would go into the first line.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.ReplaceCurrent());
  EXPECT_EQ(m.Value(), "> ab\n> cd\n> ef");
}

TEST(Search, VimPromptRestoresOnEscape) {
  Model m = WithText("foo bar foo bar fo|o");
  m.SetInputMode(InputVim);
  Keys(m, "<ctrl+home>w");
  EXPECT_EQ(m.CursorIndex(), 4);
  // This is the query that escape has to bring back later.
  m.SetSearchQuery("bar");
  Keys(m, "?");
  EXPECT_TRUE(m.Search().Prompt);
  // The query is emptied before typing so that the new letters stand alone. Changes made while the
  // prompt is open are undone by escape.
  m.SetSearchQuery("");
  Keys(m, "foo");
  EXPECT_EQ(m.CursorIndex(), 0) << "backward: the last match at or before the origin";
  Keys(m, "<esc>");
  EXPECT_FALSE(m.SearchActive());
  // Escape restores both the cursor and the query from before the prompt, although the search had
  // already moved to 0.
  EXPECT_EQ(m.CursorIndex(), 4);
  EXPECT_EQ(m.Search().Query, "bar");
  Keys(m, "/");
  m.SetSearchQuery("foo");
  // A forward prompt searches from the cursor at 4, so it finds the "foo" at 8, and enter keeps
  // that position.
  EXPECT_EQ(m.CursorIndex(), 8);
  Keys(m, "<enter>");
  EXPECT_FALSE(m.SearchActive());
  EXPECT_EQ(m.CursorIndex(), 8);
  Keys(m, "n");
  EXPECT_EQ(m.CursorIndex(), 16);
  Keys(m, "2N");
  // The count repeats the backward step, from 16 over 8 to 0.
  EXPECT_EQ(m.CursorIndex(), 0);
}

TEST(Search, BarKeys) {
  auto clip = std::make_shared<test::MemClipboard>();
  Model m = WithText("Alpha alpha");
  m.SetClipboard(clip);
  Keys(m, "<ctrl+f>alpha");
  EXPECT_EQ(m.Search().Matches.size(), 1u);
  // The key switches case sensitivity and matches again at once, so "Alpha" now counts too.
  Keys(m, "<alt+c>");
  EXPECT_FALSE(m.Search().CaseSensitive);
  EXPECT_EQ(m.Search().Matches.size(), 2u);
  Keys(m, "<ctrl+r>");
  EXPECT_TRUE(m.Search().Replacing);
  // Field 0 is the query and 1 the replacement. Enter in field 3 replaces all matches.
  EXPECT_EQ(m.Search().Field, 1);
  Keys(m, "<paste:b>");
  EXPECT_EQ(m.Search().Replacement, "b");
  Keys(m, "<tab><tab>");
  EXPECT_EQ(m.Search().Field, 3);
  Keys(m, "<enter>");
  EXPECT_EQ(m.Value(), "b b");
  // Undo and redo act on the document even while the bar has the focus.
  Keys(m, "<ctrl+z>");
  EXPECT_EQ(m.Value(), "Alpha alpha");
  Keys(m, "<ctrl+y>");
  EXPECT_EQ(m.Value(), "b b");
  // Two steps back lead from field 3 to the replacement. With no selection in the field, the cut
  // takes all of its text.
  test::Run(m, Keys(m, "<shift+tab><shift+tab><ctrl+x>"));
  EXPECT_EQ(m.Search().Replacement, "");
  EXPECT_EQ(clip->text, "b");
  Keys(m, "<ctrl+f>");
  EXPECT_EQ(m.Search().Field, 0);
  test::Run(m, Keys(m, "<ctrl+c>"));
  EXPECT_EQ(clip->text, "alpha");
}

// A terminal paste into the fields is cleaned as the document cleans it:
// a tab is four blanks there, and so it is in the replacement and query.
TEST(Search, ATerminalPasteIsCleanedAsTheDocumentIs) {
  Model m = WithText("a-b|");
  m.OpenReplace();
  m.SetSearchQuery("-");
  Keys(m, "<tab>");
  ASSERT_EQ(m.Search().Field, 1);
  tui::KeyMsg paste;
  paste.Type = tui::KeyType::kRunes;
  // The tab becomes blanks and the control character is dropped.
  paste.Runes = U"\t\x07";
  paste.Paste = true;
  m.Update(paste);
  EXPECT_EQ(m.Search().Replacement, "    ");
  EXPECT_EQ(m.ReplaceAll(), 1);
  Model body = WithText("|");
  // The same message goes into a document, and the result is compared with that, so the fields
  // must follow the document if its cleaning changes.
  body.Update(paste);
  EXPECT_EQ(m.Value(), "a" + body.Value() + "b");
}

TEST(Search, StaleClipboardReadIsIgnored) {
  auto clip = std::make_shared<test::MemClipboard>();
  clip->text = "late";
  Model m = WithText("text");
  m.SetClipboard(clip);
  Keys(m, "<ctrl+f>");
  // The read command is held back here, so its result can arrive late.
  auto cmds = Keys(m, "<ctrl+v>");
  ASSERT_EQ(cmds.size(), 1u);
  Keys(m, "<esc><ctrl+f>");
  // The result belongs to the bar that was closed, and the reopened one must not take it as its
  // query.
  test::Run(m, cmds);
  EXPECT_EQ(m.Search().Query, "");
  // A read asked for by the open bar is accepted, so the refusal above was not a general one.
  test::Run(m, Keys(m, "<ctrl+v>"));
  EXPECT_EQ(m.Search().Query, "late");
}

}  // namespace
}  // namespace quill
