// The document, its cleaning, the selection and the undo history.
#include <gtest/gtest.h>

#include <random>

#include "quill_support.h"

namespace quill {
namespace {

using test::Keys;
using test::State;
using test::WithText;

// One typing sequence and the states that undoing it must give, newest step first. The list also
// fixes the number of steps: its length is how many times Undo may succeed, so an empty list says
// the keys recorded nothing.
struct UndoCase {
  const char* name;
  const char* keys;
  std::vector<std::string> afterEachUndo;  // then one more Undo returns false
};

TEST(Undo, StepsMergeRunsOfTheSameEdit) {
  // Typing "ab<space>cd" makes three steps, so the undos give "ab |", then "ab|", then "|". A run
  // merges while the kind of edit stays the same and ends at a space, a line feed, a paste or a
  // cursor move.
  const UndoCase cases[] = {
      {"a word is one step", "hello", {"|"}},
      {"space is its own step", "ab<space>cd", {"ab |", "ab|", "|"}},
      {"a move closes the step", "ab<left>c", {"a|b", "|"}},
      {"backspaces merge", "abcd<backspace><backspace><backspace>", {"abcd|", "|"}},
      {"backspace then delete are two", "abc<left><left><backspace><delete>", {"|bc", "a|bc", "|"}},
      {"a paste is separate from typing", "a<paste:xyz>", {"a|", "|"}},
      {"enter is its own step", "a<enter>b", {"a\n|", "a|", "|"}},
      {"backspace at the start records nothing", "<backspace>", {}},
  };
  for (const auto& c : cases) {
    Model m;
    Keys(m, c.keys);
    for (const auto& want : c.afterEachUndo) {
      // A failed undo ends the test here, since the states after it would no longer line up with
      // the list.
      ASSERT_TRUE(m.Undo()) << c.name;
      EXPECT_EQ(State(m), want) << c.name;
    }
    EXPECT_FALSE(m.Undo()) << c.name;
  }
}

// Each enter is a step of its own, so 300 of them overflow the history and the oldest 44 are
// dropped. Undoing the other 256 stops at the 44 line feeds that can no longer be taken back.
TEST(Undo, HistoryKeeps256Steps) {
  Model m;
  for (int i = 0; i < 300; ++i) Keys(m, "<enter>");
  EXPECT_EQ(m.UndoDepth(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Value(), std::string(44, '\n'));
  EXPECT_FALSE(m.Undo());
  // The undone steps all move to the redo side, which has to hold as many as the undo side did.
  EXPECT_EQ(m.RedoDepth(), 256u);
}

TEST(Undo, RedoRestoresTextCursorAndSelection) {
  Model m = WithText("abc|def");
  // The two moves select "bc" with the anchor at 3 and the cursor at 1, and X replaces it. Undo
  // must bring back both ends, not just the text.
  Keys(m, "<shift+left><shift+left>X");
  EXPECT_EQ(State(m), "aX|def");
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(State(m), "a|bcdef");
  EXPECT_EQ(m.Anchor(), 3);
  EXPECT_EQ(m.SelectedText(), "bc");
  ASSERT_TRUE(m.Redo());
  EXPECT_EQ(State(m), "aX|def");
  ASSERT_TRUE(m.Undo());
  Keys(m, "Z");  // a new edit drops what could be redone
  EXPECT_FALSE(m.Redo());
  // Z went over the selection that the undo restored. Had only the cursor come back, the text
  // would be "aZbcdef".
  EXPECT_EQ(State(m), "aZ|def");
}

TEST(Undo, InsertingNothingIsStillAStep) {
  Model m;
  // An empty insertion changes no text but still counts, so callers can rely on one step per call.
  m.InsertString("");
  EXPECT_EQ(m.UndoDepth(), 1u);
}

// The history against a naive one that keeps every state whole.
TEST(Undo, CompactHistoryMatchesWholeSnapshots) {
  // This local type hides the State helper inside the test. It holds a whole copy of the text,
  // which makes the reference history simple enough to trust as the expected result.
  struct State {
    std::string text;
    int64_t cursor;
  };
  // The fixed seed gives the same draws on every run, so a failing step number can be reproduced.
  std::mt19937 rng(7);
  Model m;
  m.SetValue("The quick brown fox\njumps over the lazy dog.\n");
  std::vector<State> undo, redo;
  auto now = [&] { return State{m.Value(), m.CursorIndex()}; };
  for (int step = 0; step < 3000; ++step) {
    // The text stays ASCII throughout, so its size in bytes is also its length in code points, the
    // unit of the cursor and the ranges.
    int64_t len = static_cast<int64_t>(m.Value().size());
    int op = static_cast<int>(rng() % 10);
    if (op < 6) {
      // The start may equal the length, which is an insertion at the very end. The range covers at
      // most three characters and is cut at the end of the text.
      int64_t a = static_cast<int64_t>(rng() % static_cast<uint32_t>(len + 1));
      int64_t b = std::min<int64_t>(len, a + static_cast<int64_t>(rng() % 4));
      // Operations 0 to 3 put in up to four copies of a letter, while 4 and 5 put in nothing. An
      // empty text over an empty range is possible too, and the reference counts that as a step,
      // so the model must as well.
      std::string with = op < 4 ? std::string(rng() % 5, static_cast<char>('a' + rng() % 26)) : "";
      undo.push_back(now());
      // The reference drops its oldest state at the same limit as the model. The redo list needs
      // no limit: an edit clears it, and undo and redo just move states between the two lists, so
      // together they stay within 256.
      if (undo.size() > 256) undo.erase(undo.begin());
      redo.clear();
      m.ReplaceRange(a, b, with);
    } else if (op < 8) {
      State before = now();
      bool ok = m.Undo();
      // Undo must fail exactly when the reference has nothing left, which also checks the number
      // of steps.
      ASSERT_EQ(ok, !undo.empty());
      if (ok) {
        // The state from before the undo is what a later redo has to return to.
        redo.push_back(before);
        EXPECT_EQ(m.Value(), undo.back().text) << step;
        EXPECT_EQ(m.CursorIndex(), undo.back().cursor) << step;
        undo.pop_back();
      }
    } else {
      State before = now();
      bool ok = m.Redo();
      ASSERT_EQ(ok, !redo.empty());
      if (ok) {
        undo.push_back(before);
        EXPECT_EQ(m.Value(), redo.back().text) << step;
        EXPECT_EQ(m.CursorIndex(), redo.back().cursor) << step;
        redo.pop_back();
      }
    }
  }
}

// 256 steps of a 1 MB draft hold about one copy of it per history, not 256.
TEST(Undo, HistoryOfALargeDraftStaysNearOneCopy) {
  std::string draft;
  while (draft.size() < (1 << 20)) draft += "A line of a long draft, with some words in it.\n";
  Model m;
  m.SetValue(draft);
  // The text is counted at four bytes per character, which for this ASCII draft is four times its
  // size in bytes.
  size_t textBytes = draft.size() * sizeof(char32_t);
  for (int i = 0; i < 300; ++i) {
    // The edits lie about 3000 characters apart, so neighbouring steps share no text. The last one
    // starts at 897000, still inside the draft.
    m.ReplaceRange(i * 3000, i * 3000 + 1, "xy");
    // An undo after every fiftieth edit keeps the redo side in play. The last comes after edit
    // 300, so the loop ends with 255 steps to undo and one to redo.
    if (i % 50 == 49) m.Undo();
  }
  EXPECT_EQ(m.UndoDepth() + m.RedoDepth(), 256u);
  EXPECT_LT(m.HistoryBytes(), 3 * textBytes) << "the history must not keep a copy per step";
  // Undoing everything moves the steps to the redo side, where the same memory limit must hold.
  while (m.Undo()) {
  }
  EXPECT_LT(m.HistoryBytes(), 3 * textBytes);
}

TEST(Cleaning, IncomingTextIsCleaned) {
  // An escape character goes but the printable rest of its sequence stays, as in "bell[2Jgone".
  // Joiners and combining marks are kept because they are part of visible characters, and a byte
  // that is not valid UTF-8 becomes U+FFFD. Literals are split where a hex escape would swallow
  // the next letter.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\rc\td", "a\nb\nc    d"},
      {"x\x07y\x7f", "xy"},
      {"bell\x1b[2Jgone", "bell[2Jgone"},
      {"a\xc2\x85" "b\xc2\x9b" "31m", "ab31m"},                         // C1 controls
      {"a\u202eb\u2066c\u2069d\u200fe\u061cf", "abcdef"},             // bidirectional controls
      {"\ufeffhi\u2060!", "hi!"},                                      // invisible format characters
      {"e\u0301 \U0001F468\u200d\U0001F469 \u00e9", "e\u0301 \U0001F468\u200d\U0001F469 \u00e9"},  // kept
      {"a\xff" "b", "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    Model m;
    m.SetValue(c.in);
    EXPECT_EQ(m.Value(), c.out) << c.in;
  }
}

// Every way text gets in drops the controls that could drive the terminal.
TEST(Cleaning, EveryEntryPointDropsTerminalControls) {
  const std::string dirty = "x\xc2\x9b" "2J\x1b]0;t\x07y\u202e";
  const std::string clean = "x2J]0;ty";
  auto clip = std::make_shared<test::MemClipboard>();
  // Each way starts from an empty editor and has to leave the same cleaned text, so a new entry
  // point needs just one more row.
  const struct {
    const char* name;
    std::function<void(Model&)> put;
  } ways[] = {
      {"SetValue", [&](Model& m) { m.SetValue(dirty); }},
      {"InsertString", [&](Model& m) { m.InsertString(dirty); }},
      {"ReplaceRange", [&](Model& m) { m.ReplaceRange(0, 0, dirty); }},
      {"typed", [&](Model& m) { m.Update(tui::RunesKey(dirty)); }},
      {"bracketed paste", [&](Model& m) { Keys(m, "<paste:" + dirty + ">"); }},
      {"clipboard paste", [&](Model& m) { m.Update(PasteMsg{dirty, std::nullopt}); }},
      {"vim paste",
       [&](Model& m) {
         clip->text = dirty;
         m.SetClipboard(clip);
         m.SetInputMode(InputVim);
         // The commands Keys returns are dropped here, so the text must be in the document by the
         // time the key has been handled.
         Keys(m, "P");
       }},
      {"replace all",
       [&](Model& m) {
         // The whole document is one match, so what remains after the replacement is the cleaned
         // replacement alone.
         m.SetValue("q");
         m.SetSearchQuery("q");
         m.SetReplacement(dirty);
         m.ReplaceAll();
       }},
  };
  for (const auto& w : ways) {
    Model m;
    w.put(m);
    EXPECT_EQ(m.Value(), clean) << w.name;
    // The drawn view is searched as well, since that is what reaches the terminal.
    std::string view = m.View();
    EXPECT_EQ(view.find("\xc2\x9b"), std::string::npos) << w.name;
    EXPECT_EQ(view.find("\x1b]"), std::string::npos) << w.name;
  }
}

TEST(Cleaning, ClipboardPasteDropsCombiningMarksTypingKeepsThem) {
  Model m;
  m.Update(PasteMsg{"e\u0301", std::nullopt});
  EXPECT_EQ(m.Value(), "e");
  m.Update(tui::RunesKey("e\u0301"));
  Keys(m, "<paste:a\u0308>");
  EXPECT_EQ(m.Value(), "ee\u0301a\u0308");
  m.Update(PasteMsg{"", std::nullopt});
  // A message with an error inserts nothing, even though it carries text.
  m.Update(PasteMsg{"zz", lp::Error("no clipboard")});
  EXPECT_EQ(m.Value(), "ee\u0301a\u0308");
}

TEST(Buffer, ReplaceRangeClampsBoundsAndMovesTheCursor) {
  // An end before the start is an empty range at the start, so 5 to 2 inserts at 5. A cursor after
  // the range shifts by the change in length: 8 - 5 + 2 is 5.
  const struct {
    int64_t cursor, start, end;
    const char* with;
    const char* want;
  } cases[] = {
      {11, 5, 2, "X", "helloX world|"},
      {3, -3, 99, "", "|"},
      {8, 0, 5, "ab", "ab wo|rld"},
      {2, 0, 5, "ab", "ab| world"},   // inside the range: after the new text
      {0, 6, 11, "there", "|hello there"},
  };
  for (const auto& c : cases) {
    Model m = WithText("hello world");
    m.PlaceCursor(0, c.cursor);
    m.ReplaceRange(c.start, c.end, c.with);
    EXPECT_EQ(State(m), c.want) << c.start << ".." << c.end;
  }
}

TEST(Buffer, SettingsAndSelection) {
  Model m;
  // An unknown mode acts as character wrap.
  m.SetWrapMode(7);
  m.SetValue("abcdefghijklmnopqrstuvwxyz");
  m.SetSize(10, 5);
  m.Blur();
  EXPECT_EQ(test::Plain(m), "abcdefghij\nklmnopqrst\nuvwxyz\n\n");  // character wrap
  // A size of zero is raised to one cell each way.
  m.SetSize(0, 0);
  EXPECT_EQ(m.Size(), (std::pair<int64_t, int64_t>{1, 1}));

  Model e;
  e.SelectAll();
  EXPECT_EQ(e.Anchor(), 0);
  EXPECT_EQ(e.CursorIndex(), 0);
  EXPECT_EQ(e.SelectedText(), "");

  Model s = WithText("one two");
  s.SelectAll();
  EXPECT_EQ(s.SelectedText(), "one two");
  s.DeleteSelection();
  EXPECT_EQ(State(s), "|");
  s.DeleteSelection();  // nothing selected: no step
  EXPECT_EQ(s.UndoDepth(), 1u);
  ASSERT_TRUE(s.Undo());
  EXPECT_EQ(s.Value(), "one two");
}

}  // namespace
}  // namespace quill
