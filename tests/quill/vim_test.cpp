// Vim mode: tables of key sequences and the buffers, modes and registers
// they leave.
#include <gtest/gtest.h>

#include "quill_support.h"

namespace quill {
namespace {

using test::Keys;
using test::State;
using test::WithText;

Model Vim(std::string_view start) {
  Model m = WithText(start);
  m.SetInputMode(InputVim);
  return m;
}

// One row of a table. The bar in start and want marks the cursor; in NORMAL mode the cursor is on
// the character after it. A null reg leaves the register unchecked.
struct VimCase {
  const char* start;
  const char* keys;
  const char* want;
  const char* mode = "NORMAL";
  const char* reg = nullptr;  // the register, as the clipboard receives it
};

// Runs each case on a fresh model and clipboard, so no register or mode carries over. Reads fail
// but writes still arrive, which lets clip->text show what was yanked while p and P are served
// from the register.
void RunVimCases(const std::vector<VimCase>& cases) {
  for (const auto& c : cases) {
    auto clip = std::make_shared<test::MemClipboard>();
    Model m = Vim(c.start);
    m.SetClipboard(clip);
    clip->failRead = true;  // paste from the register
    Keys(m, c.keys);
    EXPECT_EQ(State(m), c.want) << c.start << " + " << c.keys;
    EXPECT_EQ(m.Mode(), c.mode) << c.start << " + " << c.keys;
    if (c.reg) {
      EXPECT_EQ(clip->text, c.reg) << c.start << " + " << c.keys;
    }
  }
}

// Counts before and after an operator join as digits: 2d3w deletes 23 words, a to w. On a line's
// last word dw runs on over the line feed and indent to the next word, where de stops at the
// word's end. Deleting the last lines keeps the line feed before them, so an empty line remains.
// After d<esc>, dg or dq the operator is dropped and x deletes one character as usual.
TEST(Vim, DeletingCharactersAndLines) {
  RunVimCases({
      {"a|bcdef", "3x", "a|ef", "NORMAL", "bcd"},
      {"ab|\ncd", "xxx", "|\ncd"},
      {"one\nt|wo\nthree", "dd", "one\n|three", "NORMAL", "two\n"},
      {"one\nt|wo\nthree", "ddkp", "one\n|two\nthree"},
      {"one\nt|wo\nthree", "ddP", "one\n|two\nthree"},
      {"one\nt|wo\nthree", "2dd", "one\n|"},
      {"a\nb|", "dd", "a\n|"},
      {"foo |bar\n  baz", "dw", "foo |baz"},
      {"foo |bar\n  baz", "de", "foo| \n  baz"},
      {"|a b c d e f g h i j k l m n o p q r s t u v w x y z", "2d3w", "|x y z"},
      {"|abc", "d<esc>x", "|bc"},
      {"|abc", "dgx", "|bc"},
      {"|abc", "dqx", "|bc"},
      {"hello |world", "D", "hello| ", "NORMAL", "world"},
      {"|one\ntwo\nthree", "dj", "|three", "NORMAL", "one\ntwo\n"},
  });
}

// Escape steps the cursor back by one, but not past the start of the text. Unlike dw, cw leaves
// the space after the word, and cc empties its line without removing it, though the register still
// gets "two\n".
TEST(Vim, ChangingEntersInsert) {
  RunVimCases({
      {"|foo bar", "cw", "| bar", "INSERT", "foo"},
      {"hello |world", "Cx", "hello x|", "INSERT"},
      {"ab|c\nd", "sX", "abX|\nd", "INSERT"},
      {"one\nt|wo\nthree", "ccX", "one\nX|\nthree", "INSERT", "two\n"},
      {"|abc", "ihi<esc>", "h|iabc"},
      {"a|b", "i<esc>", "|ab"},
      {"|ab", "i<esc>", "|ab"},
      {"ab|", "aX", "abX|", "INSERT"},
      {"  x|y", "IZ", "  Z|xy", "INSERT"},
      {"x|y\nz", "AZ", "xyZ|\nz", "INSERT"},
      {"a|b\nc", "oX", "ab\nX|\nc", "INSERT"},
      {"ab\nc|d", "OX", "ab\nX|\ncd", "INSERT"},
      {"|abc", "vlc", "|c", "INSERT", "ab"},
  });
}

// j cuts the column to each line it passes: from column 4, 2j is held to 1 by the line "x" and
// stays at 1 on "longer". G goes to the last character of the text, and 5G does the same when
// there are fewer lines. Punctuation is a word of its own, so 3w from foo.bar passes foo, the dot
// and bar.
TEST(Vim, Motions) {
  RunVimCases({
      {"ab\ncd|ef", "gg", "|ab\ncdef"},
      {"|ab\ncdef", "G", "ab\ncde|f"},
      {"|ab\ncdef", "5G", "ab\ncde|f"},
      {"abc d|ef", "0", "|abc def"},
      {"|0\n1\n2\n3", "10j", "0\n1\n2\n|3"},
      {"long|er\nx\nlonger", "2j", "longer\nx\nl|onger"},
      {"a|b", "l", "a|b"},
      {"|ab", "$", "a|b"},
      {"|  ab", "^", "  |ab"},
      {"foo.bar |baz", "bb", "foo|.bar baz"},
      {"|foo.bar baz", "3w", "foo.bar |baz"},
      {"|foo bar", "e", "fo|o bar"},
      {"|abcd", "3l2h", "a|bcd"},
      {"ab|c", "q", "ab|c"},
      {"|ab\ncd", "<down><end>", "ab\nc|d"},
  });
}

TEST(Vim, VisualModes) {
  RunVimCases({
      {"a|bc", "vd", "a|c", "NORMAL", "b"},
      {"one\nt|wo\nthree\nfour", "Vjd", "one\n|four", "NORMAL", "two\nthree\n"},
      {"a|bcd", "vly", "a|bcd", "NORMAL", "bc"},
      {"a|bcd", "vlx", "a|d"},
      {"a|bcd", "vv", "a|bcd"},
      {"a|bcd", "v<esc>", "a|bcd"},
      {"a|bcd", "vV", "a|bcd", "V-LINE"},
      {"a|bcd", "vls", "a|d", "INSERT"},
  });
  Model m = Vim("a|bcd");
  m.Blur();
  Keys(m, "vl");
  Options o;
  o.Selected = [](std::string_view t) { return "{" + std::string(t) + "}"; };
  // Six characters are the four letters and two braces; whatever View puts after them is left out
  // of the comparison.
  EXPECT_EQ(m.View(o).substr(0, 6), "a{bc}d") << "the visual selection includes the cursor";
  Keys(m, "V");
  EXPECT_EQ(m.View(o).substr(0, 6), "{abcd}");
}

TEST(Vim, RegisterAndClipboard) {
  auto clip = std::make_shared<test::MemClipboard>();
  Model m = Vim("a|b\ncd");
  m.SetClipboard(clip);
  clip->text = "x\n";
  Keys(m, "p");
  EXPECT_EQ(State(m), "ab\n|x\ncd") << "a clipboard text ending in a line feed is pasted as a line";
  Keys(m, "yy");
  EXPECT_EQ(clip->text, "x\n");
  // The clipboard already held "x\n" before the first yy, so it takes this yank of another line to
  // show the text changing.
  Keys(m, "jyy");
  EXPECT_EQ(clip->text, "cd\n");

  // A failed read pastes the register; a character-wise paste on an empty line.
  auto fails = std::make_shared<test::MemClipboard>();
  Model e = Vim("|xyz\n\nend");
  e.SetClipboard(fails);
  // Yank x while the clipboard still works; once reads fail, p and P have the register to fall
  // back on.
  Keys(e, "yl");
  fails->failRead = true;
  Keys(e, "jp");
  EXPECT_EQ(State(e), "xyz\n\n|xend");
  Keys(e, "u");
  Keys(e, "kjP");
  EXPECT_EQ(State(e), "xyz\n|x\nend");

  // Without a clipboard the register alone serves.
  Model bare = Vim("|ab");
  Keys(bare, "xp");
  EXPECT_EQ(State(bare), "b|a");
}

TEST(Vim, UndoSteps) {
  Model m = Vim("|");
  Keys(m, "iabc<esc>");
  Keys(m, "u");
  EXPECT_EQ(State(m), "|");
  Model c = Vim("|foo bar");
  // A change counts as two undo steps, the deletion and then the typed text, so the first u brings
  // back " bar" and the second the word. A plain insert such as iabc is one step.
  Keys(c, "cwxy<esc>");
  EXPECT_EQ(c.Value(), "xy bar");
  Keys(c, "u");
  EXPECT_EQ(c.Value(), " bar");
  Keys(c, "u");
  EXPECT_EQ(c.Value(), "foo bar");
  Keys(c, "<ctrl+r><ctrl+r>");
  EXPECT_EQ(c.Value(), "xy bar");
  Keys(c, "yw");
  EXPECT_EQ(c.UndoDepth(), 2u) << "a yank records nothing";
}

TEST(Vim, CommandLineAndLeaving) {
  // Escape cancels when nothing is pending; after a count or an operator it just clears that.
  // Backspace on a bare colon leaves the command line, while :qa shortens to :q and stays in
  // COMMAND.
  const struct {
    const char* keys;
    int want;  // 0 nothing, 1 submit, 2 cancel
    const char* mode;
  } cases[] = {
      {":wq!<enter>", 1, "NORMAL"}, {":w<enter>", 1, "NORMAL"}, {": x <enter>", 1, "NORMAL"},
      {":q<enter>", 2, "NORMAL"},   {":e<enter>", 0, "NORMAL"}, {":<backspace>", 0, "NORMAL"},
      {":qa<backspace>", 0, "COMMAND"}, {"<esc>", 2, "NORMAL"}, {"3<esc>", 0, "NORMAL"},
      {"d<esc>", 0, "NORMAL"},
  };
  for (const auto& c : cases) {
    Model m = Vim("text|");
    auto cmds = Keys(m, c.keys);
    int got = 0;
    for (const auto& cmd : cmds) {
      // Keys returns commands, and running one yields its message; got stays 0 when none of them
      // submits or cancels.
      tui::Msg msg = cmd();
      if (msg.is<SubmitMsg>()) got = 1;
      if (msg.is<CancelMsg>()) got = 2;
    }
    EXPECT_EQ(got, c.want) << c.keys;
    EXPECT_EQ(m.Mode(), c.mode) << c.keys;
  }
  Model m = Vim("text");
  Keys(m, ":wq");
  EXPECT_EQ(m.CommandLine(), ":wq");
  m.SetInputMode(InputPlain);
  EXPECT_EQ(m.Mode(), "");
  EXPECT_EQ(m.CommandLine(), "");
}

TEST(Vim, CountSurvivesSpecialKeysAndInsertUsesPlainKeys) {
  // <right> moves by one and leaves the count for x, which then deletes b and c. In insert mode
  // Ctrl+A selects everything, so X replaces the text. Space, Tab and Enter do nothing in NORMAL
  // mode.
  RunVimCases({
      {"|abcdef", "2<right>x", "a|def"},
      {"|ab", "i<ctrl+a>X", "X|", "INSERT"},
      {"|ab", "<space><tab><enter>x", "|b"},
  });
}

// A count longer than any int saturates rather than overflowing, and a
// saturated count still ends where the text does.
TEST(Vim, LongCountsSaturate) {
  // 3000000000 is beyond a 32-bit int and 30000000000000000000 beyond a 64-bit one. x and l still
  // stop at the line's end, j at the last line, and dd leaves an empty buffer.
  RunVimCases({
      {"|abc\ndef", "3000000000x", "|\ndef"},
      {"|abc\ndef", "30000000000000000000j", "abc\n|def"},
      {"|abc\ndef", "3000000000l", "ab|c\ndef"},
      {"|abc\ndef\nghi", "9999999999dd", "|"},
  });
}

}  // namespace
}  // namespace quill
