// Clicks, drags, double clicks and the wheel, in cells of the text area.
#include <gtest/gtest.h>

#include "quill_support.h"

namespace quill {
namespace {

using test::Keys;
using test::State;
using test::WithText;

TEST(Mouse, ClicksPlaceTheCursor) {
  const struct {
    int64_t row, col;
    const char* want;
  } cases[] = {
      {0, 2, "ab|cdef\ngh\n"},
      {1, 40, "abcdef\ngh|\n"},     // right of a short row: its end
      {5, 0, "abcdef\ngh\n|"},      // below the text: the end
      {1, -3, "abcdef\n|gh\n"},     // a negative column is column 0
      {-2, 1, "a|bcdef\ngh\n"},
  };
  for (const auto& c : cases) {
    Model m = WithText("abcdef\ngh\n", 80, 10);
    // The cursor starts at the end of the text, so a click that was ignored would fail the cases
    // that expect it elsewhere.
    m.PlaceCursor(c.row, c.col);
    EXPECT_EQ(State(m), c.want) << c.row << "," << c.col;
  }
  Model wide = WithText("a日本", 80, 5);
  // "日" covers columns 1 and 2, and a click on either half puts the cursor before it.
  wide.PlaceCursor(0, 2);
  EXPECT_EQ(State(wide), "a|日本") << "the right half of a wide character";
}

TEST(Mouse, DoubleClickSelectsAWord) {
  // Letters, digits and underscores form one word, a comma is selected alone, and a blank selects
  // nothing. The cursor ends up behind what was selected, so "foo_bar2" from 4 leaves it at 12.
  const struct {
    int64_t col;
    const char* selected;
    int64_t cursor;
  } cases[] = {
      {5, "foo_bar2", 12},
      {12, ",", 13},
      {13, "", 13},
  };
  for (const auto& c : cases) {
    Model m = WithText("say foo_bar2, ok", 80, 5);
    m.SelectWordAt(0, c.col);
    EXPECT_EQ(m.SelectedText(), c.selected) << c.col;
    EXPECT_EQ(m.CursorIndex(), c.cursor) << c.col;
  }
}

TEST(Mouse, WheelAndDragLeaveTheViewUntilTheNextKey) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row\n";
  // Without the last line feed there are exactly 100 rows, so the furthest scroll of a 20-row view
  // is 80.
  text.pop_back();
  Model m = WithText("|" + text, 80, 20);
  m.ScrollRows(500);
  EXPECT_EQ(m.ViewportTop(), 80);
  EXPECT_EQ(m.CursorIndex(), 0);
  EXPECT_EQ(m.View().substr(0, 3), "row");
  m.ScrollRows(-500);
  EXPECT_EQ(m.ViewportTop(), 0);
  m.ScrollRows(30);
  m.PlaceCursor(0, 1);  // on the shown row 30
  // A row takes four characters with its line feed, so shown row 0 is document row 30 and column 1
  // is index 121.
  EXPECT_EQ(m.CursorIndex(), 30 * 4 + 1);
  m.ScrollRows(-30);
  // Row 1, column 3 is index 7, before the anchor, so the selection runs backwards.
  m.ExtendSelectionTo(1, 3);
  EXPECT_EQ(m.SelectedText(), text.substr(7, 30 * 4 + 1 - 7));
  EXPECT_EQ(m.Anchor(), 30 * 4 + 1) << "the drag anchors where the click put the cursor";
  EXPECT_EQ(m.CursorIndex(), 7);
  EXPECT_EQ(m.ViewportTop(), 0) << "the view does not follow the drag";
  Keys(m, "<right>");
  EXPECT_EQ(m.ViewportTop(), 0);
  EXPECT_EQ(m.CursorIndex(), 8);
}

TEST(Mouse, ClicksEndVisualModesButNotInsert) {
  Model m = WithText("abc def");
  m.SetInputMode(InputVim);
  Keys(m, "vl");
  m.PlaceCursor(0, 5);
  EXPECT_EQ(m.Mode(), "NORMAL");
  EXPECT_EQ(m.SelectedText(), "");
  Keys(m, "i");
  m.PlaceCursor(0, 1);
  EXPECT_EQ(m.Mode(), "INSERT");
  Keys(m, "<esc>");
  // This leaves a delete with a count waiting for its motion.
  Keys(m, "2d");
  m.SelectWordAt(0, 5);
  EXPECT_EQ(m.SelectedText(), "def");
  m.PlaceCursor(0, 0);
  Keys(m, "w");
  EXPECT_EQ(State(m), "abc |def") << "the pending operator was dropped by the click";
}

TEST(Mouse, NoRoomForTheDocumentIgnoresPointers) {
  // The search bar takes the single row, so no row is left for a click to hit.
  Model m = WithText("abc|", 80, 1);
  m.OpenSearch();
  m.PlaceCursor(0, 0);
  EXPECT_EQ(m.CursorIndex(), 3);
}

}  // namespace
}  // namespace quill
