// Plain-editing keys, wrapping into rows, the viewport and drawing.
#include <gtest/gtest.h>

#include <random>

#include "quill_support.h"
#include "tui/style/text.h"

namespace quill {
namespace {

using test::Keys;
using test::Plain;
using test::State;
using test::WithText;

// The rows are copied into strings of their own, so a temporary view may be passed.
std::vector<std::string> Rows(const std::string& view) {
  std::vector<std::string> out;
  for (auto line : tui::SplitLines(view)) out.emplace_back(line);
  return out;
}

// The rows of a text with the cursor at its end drawn as "_".
std::vector<std::string> WrappedRows(const std::string& text, int64_t width, WrapMode mode, int64_t height) {
  Model m;
  m.SetWrapMode(mode);
  m.SetSize(width, height);
  m.SetValue(text);
  Options o;
  // The marker shows which row the end of the text falls on, which tells an empty last row from no
  // row at all.
  o.Cursor = "_";
  return Rows(Plain(m, o));
}

TEST(Wrap, RowsMeasuredInCells) {
  // Widths count cells, so "日" takes two: after "abcd" it does not fit in five and moves down. A
  // full last row is followed by an empty one, where the cursor at the end of the text can stand.
  const struct {
    const char* name;
    std::string text;
    int64_t width;
    WrapMode mode;
    std::vector<std::string> rows;
  } cases[] = {
      {"a full row ends in an empty one", "0123456789", 10, WrapChar, {"0123456789", "_"}},
      {"one more character", "0123456789a", 10, WrapChar, {"0123456789", "a_"}},
      {"word wrap keeps the space on the row", "aaaa bbbb cccc", 10, WrapWord, {"aaaa bbbb ", "cccc_"}},
      {"a long word is broken", "abcdefghijklmno", 10, WrapWord, {"abcdefghij", "klmno_"}},
      {"word wrap of a full line", "aaaa bbbbb", 10, WrapWord, {"aaaa bbbbb", "_"}},
      {"a wide character moves down", "abcd日", 5, WrapChar, {"abcd", "日_"}},
      {"a wide character in one cell", "日", 1, WrapChar, {"日", "_"}},
      {"the same in word wrap", "日", 1, WrapWord, {"日", "_"}},
      {"wide characters in word wrap", "日本 語x", 4, WrapWord, {"日本", " 語x", "_"}},
      {"accented letters", "ééééé", 4, WrapChar, {"éééé", "é_"}},
      {"accented words", "ééé ééé ééé", 8, WrapWord, {"ééé ééé ", "ééé_"}},
      {"line feeds start rows", "ab\n\ncd", 10, WrapWord, {"ab", "", "cd_"}},
  };
  for (const auto& c : cases) {
    // The height is the expected number of rows, so the view adds no blank rows below a correct
    // result. A missing row would show up as an extra blank one.
    auto rows = WrappedRows(c.text, c.width, c.mode, static_cast<int64_t>(c.rows.size()));
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// Edits rewrap only the lines they touch: the rows must equal those of the
// same text wrapped from scratch.
TEST(Wrap, EditedRowsMatchAFreshWrap) {
  std::mt19937 rng(3);
  const char* pieces[] = {"a", " ", "\n", "word ", "日", "é", "longerwordthanthewidth", "  "};
  for (WrapMode mode : {WrapChar, WrapWord}) {
    Model m;
    m.SetWrapMode(mode);
    // The view is far taller than the starting text, so wrong rows well away from an edit are
    // compared too.
    m.SetSize(12, 200);
    m.SetValue("start of the text\nsecond line here\n");
    // The cursors of the two editors differ, as the fresh one stands at the end of its text.
    // Without a cursor drawn, the views depend on the rows alone.
    m.Blur();
    for (int step = 0; step < 400; ++step) {
      // The size is in bytes and includes the bar, so it is at least 1 and the remainder below is
      // defined even for an empty text. It can exceed the number of code points, and ReplaceRange
      // clamps what lies past the end.
      int64_t len = static_cast<int64_t>(test::State(m).size());
      int64_t a = static_cast<int64_t>(rng() % static_cast<uint32_t>(len));
      // This holds the edit to at most 40 characters after the cursor.
      a = std::min<int64_t>(a, m.CursorIndex() + 40);
      if (rng() % 3 == 0) {
        m.ReplaceRange(a, a + static_cast<int64_t>(rng() % 6), "");
      } else {
        // The pieces cover what changes wrapping: blanks, a line feed, a wide character and a word
        // longer than the 12 cells of a row.
        m.ReplaceRange(a, a, pieces[rng() % 8]);
      }
      Model fresh;
      // The fresh editor needs the same mode and size, or its rows would differ for reasons other
      // than the edits.
      fresh.SetWrapMode(mode);
      fresh.SetSize(12, 200);
      fresh.SetValue(m.Value());
      fresh.Blur();
      // Stopping at the first difference names the edit that caused it, as later steps build on
      // the same rows.
      ASSERT_EQ(Plain(m), Plain(fresh)) << "mode " << mode << " step " << step;
    }
  }
}

// Start and result mark the cursor with a bar. A case that leaves out the last field expects
// nothing to be selected, so a selection left behind by the keys fails it.
struct KeyCase {
  const char* start;
  const char* keys;
  const char* want;
  const char* selected = "";
};

// At the default width the short lines of the cases do not wrap. Soft wraps are tested by passing
// a width of 10.
void RunKeyCases(const std::vector<KeyCase>& cases, int64_t width = 80, WrapMode mode = WrapChar) {
  for (const auto& c : cases) {
    Model m = WithText(c.start, width);
    // The mode is set after the cursor is placed, so the text is wrapped again with the cursor
    // already at its position.
    m.SetWrapMode(mode);
    Keys(m, c.keys);
    EXPECT_EQ(State(m), c.want) << c.start << " + " << c.keys;
    EXPECT_EQ(m.SelectedText(), c.selected) << c.start << " + " << c.keys;
  }
}

TEST(Keys, MovesAndSelection) {
  // Vertical moves remember the column they aim for: from column 4, down passes through "x" at its
  // end and comes back to column 4 in "abcdef". A plain left drops the selection and steps from
  // the cursor, not to the start of the selection. In the word wrap case the row is "bbb " and the
  // cursor stops before its last blank, because the position after it already starts the next row.
  RunKeyCases({
      {"hello wor|ld", "<ctrl+left>", "hello |world"},
      {"hel|lo world", "<ctrl+right>", "hello| world"},
      {"hel|lo world", "<ctrl+right><ctrl+right>", "hello world|"},
      {"|abcdef", "<shift+right><shift+right><shift+right>", "abc|def", "abc"},
      {"|abcdef", "<shift+right><shift+right><shift+right><left>", "ab|cdef"},
      {"abc|def", "<shift+home>", "|abcdef", "abc"},
      {"ab|c\ndef", "<up>", "ab|c\ndef"},
      {"ab\nc|d", "<down>", "ab\nc|d"},
      {"abcd|e\nx\nabcdef", "<down><down>", "abcde\nx\nabcd|ef"},
      {"abcd|e\nx\nabcdef", "<shift+down>", "abcde\nx|\nabcdef", "e\nx"},
      {"ab\ncd|ef\ngh", "<home>", "ab\n|cdef\ngh"},
      {"ab\nc|def\ngh", "<end>", "ab\ncdef|\ngh"},
      {"ab\ncd|ef", "<ctrl+home>", "|ab\ncdef"},
      {"a|b\ncdef", "<ctrl+shift+end>", "ab\ncdef|", "b\ncdef"},
      {"ab|c", "<tab><esc><insert><f5>", "ab|c"},
  });
  // A logical line wrapped into three rows: end goes to the end of the third.
  RunKeyCases({{"|aaaaaaaaaabbbbbbbbbbccccc", "<end>", "aaaaaaaaaabbbbbbbbbbccccc|"},
               {"aaaaaaaaaabbb|bbbbbbbccccc", "<down>", "aaaaaaaaaabbbbbbbbbbccc|cc"},
               {"aaaaaaaaaabbb|bbbbbbbccccc", "<up>", "aaa|aaaaaaabbbbbbbbbbccccc"}},
              10);
  // Word wrap: the cursor stays on the aimed row at a soft wrap.
  RunKeyCases({{"aaaaaaaaa| bbb ccccccccc", "<down>", "aaaaaaaaa bbb| ccccccccc"}}, 10, WrapWord);
}

TEST(Keys, Editing) {
  // With a selection, backspace and delete remove just the selected text. The case without a bar
  // starts with the cursor at the end, and ctrl+a then lets the typed letter replace everything.
  RunKeyCases({
      {"ab|c", "<shift+left>X", "aX|c"},
      {"ab|c", "<shift+left><shift+left><backspace>", "|c"},
      {"ab|c", "<shift+left><delete>", "a|c"},
      {"ab|", "<delete>", "ab|"},
      {"|ab", "<backspace>", "|ab"},
      {"ab|c", "<enter>", "ab\n|c"},
      {"ab|c", "<space>", "ab |c"},
      {"one two", "<ctrl+a>z", "z|"},
      {"ab|c", "<ctrl+z>", "ab|c"},  // nothing to undo: the value was set
      {"ab|c", "x<ctrl+z><ctrl+y>", "abx|c"},
      {"ab|c", "<alt+x>", "abx|c"},
  });
}

TEST(Keys, PageDownMovesOneScreen) {
  std::string text;
  // Each line takes five characters with its line feed, so row n starts at index 5 * n.
  for (int i = 0; i < 60; ++i) text += "line\n";
  Model m = WithText("|" + text, 80, 24);
  Keys(m, "<pgdown>");
  // The cursor goes from row 0 to row 24, one below the 24 rows shown, so the view scrolls by a
  // single row and not by a page.
  EXPECT_EQ(m.CursorIndex(), 24 * 5);
  EXPECT_EQ(m.ViewportTop(), 1);
  Keys(m, "<pgup>");
  EXPECT_EQ(m.CursorIndex(), 0);
}

TEST(Keys, ClipboardCommands) {
  auto clip = std::make_shared<test::MemClipboard>();
  Model m = WithText("hello |world");
  m.SetClipboard(clip);
  // Copying without a selection gives no command, so the clipboard keeps what it had.
  EXPECT_TRUE(Keys(m, "<ctrl+c>").empty()) << "nothing selected";
  Keys(m, "<shift+end>");
  // Keys just collects the commands. The clipboard is written when Run calls them, and their
  // messages then go back to the editor.
  auto msgs = test::Run(m, Keys(m, "<ctrl+c>"));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].is<CopiedMsg>());
  EXPECT_EQ(clip->text, "world");
  test::Run(m, Keys(m, "<ctrl+x>"));
  EXPECT_EQ(State(m), "hello |");
  clip->text = "there";
  test::Run(m, Keys(m, "<ctrl+v>"));
  EXPECT_EQ(State(m), "hello there|");
  // A failed read must leave the document as it was.
  clip->failRead = true;
  test::Run(m, Keys(m, "<ctrl+v>"));
  EXPECT_EQ(State(m), "hello there|");

  // Without a clipboard a cut still removes the text; copy and paste do nothing.
  Model bare = WithText("ab|cd");
  // This selects "c", so the cut below has something to remove.
  Keys(bare, "<shift+right>");
  EXPECT_TRUE(Keys(bare, "<ctrl+c>").empty());
  EXPECT_TRUE(Keys(bare, "<ctrl+x>").empty());
  EXPECT_TRUE(Keys(bare, "<ctrl+v>").empty());
  EXPECT_EQ(State(bare), "ab|d");
}

TEST(Keys, EmptyKeyMapFallsBackToDefaults) {
  Model m = WithText("ab|");
  // A map with no bindings at all is replaced by the defaults, so ctrl+z still undoes.
  m.SetKeyMap(KeyMap{});
  Keys(m, "c<ctrl+z>");
  EXPECT_EQ(State(m), "ab|");
  KeyMap k = DefaultKeyMap();
  k.Undo = tui::NewBinding({"ctrl+u"});
  m.SetKeyMap(k);
  // Once undo has its own binding, ctrl+z no longer triggers it and the typed letter stays.
  Keys(m, "c<ctrl+z>");
  EXPECT_EQ(State(m), "abc|");
  Keys(m, "<ctrl+u>");
  EXPECT_EQ(State(m), "ab|");
}

TEST(View, CursorSelectionAndStyles) {
  Options o;
  o.Cursor = "#";
  Model m = WithText("ab|c", 80, 1);
  // A fixed cursor text takes the place of the character under it, so the "c" is not seen.
  EXPECT_EQ(m.View(o), "ab#");
  Options rune;
  // This form is handed the character under the cursor and can keep it visible. At the end of the
  // text it gets a blank.
  rune.CursorRune = [](std::string_view ch) { return "[" + std::string(ch) + "]"; };
  EXPECT_EQ(m.View(rune), "ab[c]");
  Keys(m, "<end>");
  EXPECT_EQ(m.View(rune), "abc[ ]");
  m.Blur();
  EXPECT_EQ(m.View(o), "abc");
  m.Focus();
  m.OpenSearch();
  EXPECT_EQ(m.View(o).find('#'), std::string::npos) << "no cursor in the document while searching";

  Model s = WithText("abcdefgh", 80, 1);
  s.Blur();
  Options keyed;
  int calls = 0;
  // Indexes 3 to 5 get the key "x" and the others an empty one. Neighbours with equal keys are
  // styled in one call, so eight characters take three calls: 0 to 2, 3 to 5, and 6 to 7.
  keyed.StyleKey = [](int64_t i) { return i >= 3 && i <= 5 ? std::string("x") : std::string(); };
  keyed.Style = [&](std::string_view key, std::string_view t) {
    ++calls;
    return "<" + std::string(key) + ":" + std::string(t) + ">";
  };
  EXPECT_EQ(s.View(keyed), "<:abc><x:def><:gh>");
  EXPECT_EQ(calls, 3);
  // The blurred editor still handles keys. This selects indexes 1 and 2.
  Keys(s, "<home><right><shift+right><shift+right>");
  keyed.Selected = [](std::string_view t) { return "{" + std::string(t) + "}"; };
  // The selection splits the first run although its key does not change, and Selected wraps the
  // text that Style has already styled.
  EXPECT_EQ(s.View(keyed), "<:a>{<:bc>}<x:def><:gh>");
}

TEST(View, PlaceholderAndViewport) {
  Model m;
  m.SetSize(20, 3);
  m.SetPlaceholder("Write your message");
  Options o;
  o.Cursor = "_";
  o.Placeholder = [](std::string_view t) { return "~" + std::string(t); };
  // The cursor covers the first letter of the placeholder, and the style gets the rest. The two
  // line feeds fill the view to its three rows.
  EXPECT_EQ(m.View(o), "_~rite your message\n\n");
  Options block = o;  // a cursor that draws the character under it keeps the first letter
  block.CursorRune = [](std::string_view t) { return "[" + std::string(t) + "]"; };
  EXPECT_EQ(m.View(block), "[W]~rite your message\n\n");
  m.Blur();
  EXPECT_EQ(m.View(o), "~Write your message\n\n");

  Model v = WithText("1\n2\n3\n4\n5\n6", 10, 3);
  v.Blur();
  // The cursor starts at the end, so the view shows the last three rows, with row 3 at the top.
  EXPECT_EQ(v.View(), "4\n5\n6");
  Keys(v, "<up><up><up>");
  // Three moves take the cursor from row 5 to row 2. The first two stay inside the view, and the
  // third scrolls it by one row.
  EXPECT_EQ(v.View(), "3\n4\n5");
  EXPECT_EQ(v.ViewportTop(), 2);
}

}  // namespace
}  // namespace quill
