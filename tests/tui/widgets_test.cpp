/*
 * Feeds key, paste, mouse and tick messages straight into the terminal widgets and checks what
 * they then hold and draw, with no terminal involved. Update applies one message; accessors and
 * View show the result, with widths counted in cells, not bytes. Commands that come back are
 * checked for presence but not run. The colour profile outlives a test, so tests that look for
 * styled text choose theirs first. The grapheme functions are checked alone on one mixed string,
 * and the text input is then moved and cut by the same units.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/testsupport.h"
#include "tui/style/graphemes.h"
#include "tui/style/text.h"
#include "tui/widgets.h"

namespace tui {
namespace {

Msg K(std::string_view name) { return KeyFromName(name); }

// Sends one key per byte, so the text must be ASCII: a multi-byte character would arrive as broken
// pieces.
void Type(TextInput& in, std::string_view text) {
  for (char c : text) in.Update(K(std::string(1, c)));
}

TEST(TextInput, EditingKeys) {
  SetColorProfile(Profile::kAscii);
  TextInput in;
  in.Update(K("a"));  // not focused: ignored
  EXPECT_EQ(in.Value(), "");
  in.Focus();
  Type(in, "hello");
  in.Update(K("left"));
  in.Update(K("left"));
  // The cursor went from 5 to 3, so X lands between "hel" and "lo" and the cursor ends behind it
  // at 4.
  in.Update(K("X"));
  EXPECT_EQ(in.Value(), "helXlo");
  EXPECT_EQ(in.Position(), 4);
  in.Update(K("backspace"));
  EXPECT_EQ(in.Value(), "hello");
  // Delete takes the character at the cursor, index 3, where backspace took the one before it; the
  // cursor stays at 3 for the "l" typed next.
  in.Update(K("delete"));
  EXPECT_EQ(in.Value(), "helo");
  in.Update(K("l"));
  in.Update(K("ctrl+a"));
  EXPECT_EQ(in.Position(), 0);
  in.Update(K("ctrl+e"));
  in.Update(K(" "));
  Type(in, "big world");
  // The value is "hello big world", 15 characters; one word back from the end is the start of
  // "world" at 10.
  in.Update(K("alt+b"));
  EXPECT_EQ(in.Position(), 10);
  // Removes "big " in front of the cursor and leaves the cursor at 6, so the word jump that
  // follows reaches 0 and ctrl+k has the whole value to its right.
  in.Update(K("ctrl+w"));
  EXPECT_EQ(in.Value(), "hello world");
  in.Update(K("ctrl+left"));
  in.Update(K("ctrl+k"));
  EXPECT_EQ(in.Value(), "");
  in.SetValue("one two");
  in.Update(K("ctrl+u"));
  EXPECT_EQ(in.Value(), "");
  in.Update(K("alt+x"));  // alt keys do not type
  EXPECT_EQ(in.Value(), "");
}

TEST(TextInput, LimitPasteAndSanitising) {
  TextInput in;
  in.charLimit = 5;
  in.Focus();
  // The literal is split because \x01d would read as one hex escape. The line break pair yields a
  // single blank, so "a b c" already fills the limit of 5 and "d日本" is dropped.
  KeyMsg paste = RunesKey("a\r\nb\tc\x01" "d日本");
  paste.Paste = true;
  in.Update(paste);
  EXPECT_EQ(in.Value(), "a b c");  // line breaks and tabs become blanks, controls go, limit holds
  Type(in, "zz");
  EXPECT_EQ(in.Value(), "a b c");
  in.SetValue("toolongvalue");
  EXPECT_EQ(in.Value(), "toolo");
}

TEST(TextInput, ViewEchoPlaceholderAndScrolling) {
  SetColorProfile(Profile::kAscii);
  TextInput in;
  in.placeholder = "type a command...";
  EXPECT_EQ(in.View(), "> type a command...");  // no width: the whole placeholder
  in.width = 6;  // the width plus one cell for the cursor
  EXPECT_EQ(in.View(), "> type a ");
  // Zero switches the width limit off, so the echo modes below show the value at its natural
  // length plus one cursor cell.
  in.width = 0;
  in.prompt = "/ ";
  in.Focus();
  in.SetValue("secret");
  in.echoMode = EchoMode::kPassword;
  EXPECT_EQ(in.View(), "/ ****** ");
  in.echoMode = EchoMode::kNone;
  EXPECT_EQ(in.View(), "/  ");
  in.echoMode = EchoMode::kNormal;
  in.SetValue("abcdefghij");
  in.width = 5;
  // The visible window follows the cursor: at the end it shows the last five characters and a
  // blank cursor cell, at the start the first five and the spare cell.
  in.CursorEnd();
  EXPECT_EQ(Strip(in.View()), "/ fghij ");
  in.CursorStart();
  EXPECT_EQ(Strip(in.View()), "/ abcde ");
  EXPECT_EQ(Width(in.View()), 2 + 5 + 1);
  // Wide characters never overflow the width.
  in.SetValue("日本語日本語");
  in.CursorEnd();
  // Just an upper bound: two-cell characters cannot fill an odd width of 5 exactly.
  EXPECT_LE(Width(in.View()), 2 + 5 + 1);
}

TEST(TextInput, CursorStylesAndBlink) {
  SetColorProfile(Profile::kTrueColor);
  TextInput in;
  in.SetValue("ab");
  in.Focus();
  in.CursorStart();
  // Shown: the cell under the cursor is reversed.
  EXPECT_NE(in.View().find("\x1b[7ma\x1b[0m"), std::string::npos);
  in.Blur();
  EXPECT_EQ(in.View(), "> ab");
  // Only the newest blink message of this cursor toggles it.
  Cursor c;
  Cmd blink = c.Focus();
  ASSERT_TRUE(blink);
  EXPECT_FALSE(c.blink);
  // Neither made-up message matches the one this cursor waits for, so Update ignores both and
  // returns no follow-up command.
  EXPECT_FALSE(c.Update(CursorBlinkMsg{999, 1}));
  Msg m = CursorBlinkMsg{0, 0};
  EXPECT_FALSE(c.Update(m));
  c.SetMode(CursorMode::kStatic);
  EXPECT_FALSE(c.blink);
  EXPECT_FALSE(c.SetMode(CursorMode::kStatic));
  // The profile is shared by the whole test process. The viewport test below compares complete
  // View strings without choosing a profile itself.
  SetColorProfile(Profile::kAscii);
}

TEST(Viewport, KeysWheelAndView) {
  Viewport vp(8, 3);
  std::string content;
  // No newline after the last line, so there are exactly ten lines and the largest offset in a
  // three-row view is 7.
  for (int i = 0; i < 10; ++i) content += "line " + std::to_string(i) + (i < 9 ? "\n" : "");
  vp.SetContent(content);
  EXPECT_TRUE(vp.AtTop());
  vp.Update(K("j"));
  EXPECT_EQ(vp.YOffset(), 1);
  vp.Update(K("G"));
  EXPECT_EQ(vp.YOffset(), 7);
  EXPECT_TRUE(vp.AtBottom());
  EXPECT_DOUBLE_EQ(vp.ScrollPercent(), 1.0);
  vp.Update(K("pgup"));
  EXPECT_EQ(vp.YOffset(), 4);
  // Half a page of three rows rounds down to one line: 4 becomes 3.
  vp.Update(K("ctrl+u"));
  EXPECT_EQ(vp.YOffset(), 3);
  MouseMsg wheel;
  wheel.Button = MouseButton::kWheelUp;
  vp.Update(wheel);
  EXPECT_EQ(vp.YOffset(), 0);
  wheel.Button = MouseButton::kWheelDown;
  vp.Update(wheel);
  EXPECT_EQ(vp.YOffset(), 3);
  vp.Update(K(" "));
  EXPECT_EQ(vp.YOffset(), 6);
  vp.Update(K("g"));
  EXPECT_EQ(vp.View(), "line 0  \nline 1  \nline 2  ");
  vp.SetContent("a very long line here\nb");
  EXPECT_EQ(vp.View(), "a very l\nb       \n        ");
  vp.horizontalStep = 2;
  // Two cells to the right cuts "a " from the first row and scrolls the one-letter second row out
  // of sight; rows are still padded to 8 cells.
  vp.Update(K("l"));
  EXPECT_EQ(vp.View(), "very lon\n        \n        ");
  vp.SetYOffset(100);
  EXPECT_EQ(vp.YOffset(), 0);  // content shorter than the view
}

TEST(Spinner, TaggedTicks) {
  Spinner s(LineSpinner());
  EXPECT_EQ(s.View(), "|");
  EXPECT_FALSE(s.Update(SpinnerTickMsg{{}, s.ID() + 1000, 0}));  // another spinner's tick
  // An accepted tick advances the frame and the expected tag, so tag 1 is valid next while tag 5
  // is refused.
  Cmd next = s.Update(SpinnerTickMsg{{}, s.ID(), 0});
  EXPECT_TRUE(next);
  EXPECT_EQ(s.View(), "/");
  EXPECT_FALSE(s.Update(SpinnerTickMsg{{}, s.ID(), 5}));  // stale tag
  EXPECT_TRUE(s.Update(SpinnerTickMsg{{}, s.ID(), 1}));
  EXPECT_EQ(s.View(), "-");
  // The frame index is 2 by now. Replacing the frames with a shorter set must give a marker, not a
  // read past the end.
  s.spinner.Frames = {"x"};
  EXPECT_EQ(s.View(), "(error)");
  Spinner dots(DotSpinner());
  EXPECT_EQ(dots.View(), "⣾ ");
}

TEST(List, FilteringAndPaging) {
  SetColorProfile(Profile::kAscii);
  List l;
  l.height = 8;
  l.showDescription = false;
  std::vector<ListItem> items;
  for (const char* n : {"apple", "banana", "apricot", "cherry", "grape", "pear", "plum"}) items.push_back({n, "", ""});
  l.SetItems(items);
  l.Update(K("j"));
  EXPECT_EQ(l.SelectedItem()->Title, "banana");
  l.Update(K("/"));
  EXPECT_TRUE(l.SettingFilter());
  l.Update(K("A"));
  l.Update(K("p"));
  EXPECT_EQ(l.VisibleIndices(), (std::vector<int>{0, 2, 4}));  // grape too
  l.Update(K("enter"));
  EXPECT_EQ(l.State(), FilterState::kFilterApplied);
  // The cursor moves among the matches: banana is filtered out, so the step goes from apple to
  // apricot, skipping the unmatched items.
  l.Update(K("j"));
  EXPECT_EQ(l.SelectedItem()->Title, "apricot");
  EXPECT_NE(l.View().find("3 of 7 items"), std::string::npos);
  l.Update(K("esc"));
  EXPECT_EQ(l.State(), FilterState::kUnfiltered);
  EXPECT_EQ(l.VisibleIndices().size(), 7u);
  EXPECT_EQ(l.SelectedItem()->Title, "apricot");  // the selection survives
  l.SetFilter("zzz");
  // With no match there is no selected item; callers must expect null.
  EXPECT_EQ(l.SelectedItem(), nullptr);
  EXPECT_NE(l.View().find("Nothing matched."), std::string::npos);
  l.ResetFilter();
  l.Update(K("G"));
  EXPECT_EQ(l.Index(), 6);
  EXPECT_NE(l.View().find("page 2/2"), std::string::npos);
}

TEST(FilePicker, ListsOpensAndPicks) {
  lp::test::TempDir dir;
  std::filesystem::create_directory(dir.Join("sub"));
  lp::test::WriteTextFile(dir.Join("b.pdf"), "pdf");
  lp::test::WriteTextFile(dir.Join("A.txt"), "text");
  lp::test::WriteTextFile(dir.Join(".hidden"), "");
  lp::test::WriteTextFile(dir.Join("sub/inner.pdf"), "x");
  FilePicker fp;
  fp.currentDirectory = dir.path();
  fp.allowedTypes = {".pdf"};
  fp.Read();
  ASSERT_EQ(fp.Entries().size(), 3u);
  EXPECT_EQ(fp.Entries()[0].Name, "sub");
  EXPECT_EQ(fp.Entries()[1].Name, "A.txt");
  // Toggles hidden files and reads the directory again; the second press hides them, so the
  // three-entry order holds for the moves below.
  fp.Update(K("."));
  EXPECT_EQ(fp.Entries().size(), 4u);
  fp.Update(K("."));
  fp.Update(K("j"));
  fp.Update(K("enter"));  // A.txt is not an allowed type
  EXPECT_FALSE(fp.TakeSelected());
  fp.Update(K("j"));
  fp.Update(K("enter"));
  // Taking the pick also clears it, so one choice is never reported twice.
  EXPECT_EQ(fp.TakeSelected(), dir.Join("b.pdf"));
  EXPECT_FALSE(fp.TakeSelected());
  fp.Update(K("g"));
  fp.Update(K("enter"));  // opens the directory
  ASSERT_EQ(fp.Entries().size(), 1u);
  EXPECT_EQ(fp.Entries()[0].Name, "inner.pdf");
  fp.Update(K("h"));  // back, with the cursor on the directory left
  EXPECT_EQ(fp.Entries()[static_cast<size_t>(fp.Cursor())].Name, "sub");
  fp.currentDirectory = dir.Join("missing");
  fp.Read();
  EXPECT_TRUE(fp.Entries().empty());
  EXPECT_FALSE(fp.Error().empty());
}

TEST(KeyBinding, MatchingAndHelp) {
  Binding up = NewBinding({"k", "up"}, "k/↑", "up");
  Binding down = NewBinding({"j", "down"}, "j/↓", "down");
  EXPECT_TRUE(Matches(KeyFromName("up"), up));
  EXPECT_TRUE(Matches(KeyFromName("j"), up, down));
  EXPECT_FALSE(Matches(KeyFromName("J"), up, down));
  KeyMsg pasted = RunesKey("k");
  pasted.Paste = true;
  EXPECT_FALSE(Matches(pasted, up));
  EXPECT_EQ(ShortHelp({up, down}), "k/↑ up • j/↓ down");
  // A disabled binding neither matches nor appears in the help line.
  down.SetEnabled(false);
  EXPECT_FALSE(Matches(KeyFromName("j"), down));
  EXPECT_EQ(ShortHelp({up, down}), "k/↑ up");
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST(Graphemes, BoundariesAndCellMapping) {
  const std::string s = "ae\u0301日👍🏽x";  // a, e + acute, wide, emoji with skin tone, x
  // Byte offsets: a 0, é 1..4, 日 4..7, 👍🏽 7..15, x 15.
  const size_t next[][2] = {{0, 1}, {1, 4}, {2, 4}, {4, 7}, {7, 15}, {15, 16}, {16, 16}};
  // From inside a cluster the next boundary is its end: byte 2 within é gives 4. At the end of the
  // string the offset stays at 16.
  for (auto [from, to] : next) EXPECT_EQ(NextGraphemeBoundary(s, from), to) << from;
  const size_t prev[][2] = {{16, 15}, {15, 7}, {7, 4}, {4, 1}, {3, 1}, {1, 0}, {0, 0}};
  for (auto [from, to] : prev) EXPECT_EQ(PreviousGraphemeBoundary(s, from), to) << from;
  // Cells: a 0, é 1, 日 2-3, 👍🏽 4-5, x 6.
  const std::pair<int, size_t> at[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 7}, {5, 7}, {6, 15}, {7, 16}, {99, 16}};
  // Both cells of a wide character give its first byte, as cells 2 and 3 give 4. Negative cells
  // clamp to 0, cells past the text to its size.
  for (auto [cell, byte] : at) EXPECT_EQ(ByteAtCell(s, cell), byte) << cell;
  EXPECT_EQ(CellAtByte(s, 0), 0);
  EXPECT_EQ(CellAtByte(s, 2), 1);  // inside é
  EXPECT_EQ(CellAtByte(s, 9), 4);  // inside the emoji
  EXPECT_EQ(CellAtByte(s, 16), 7);
}

TEST(TextInput, MovesDeletesAndDrawsByGrapheme) {
  SetColorProfile(Profile::kTrueColor);
  TextInput in;
  in.Focus();
  in.cursor.SetMode(CursorMode::kStatic);
  // Positions count code points: a 0, e 1, accent 2, thumb 3, skin tone 4, b 5. The cursor
  // therefore goes 6, 5, 3, 1.
  in.SetValue("ae\u0301👍🏽b");
  in.CursorEnd();
  in.Update(K("left"));
  in.Update(K("left"));
  EXPECT_EQ(in.Position(), 3);  // one key per character: before the emoji
  in.Update(K("left"));
  EXPECT_EQ(in.Position(), 1);  // never on the combining mark
  EXPECT_NE(in.View().find("\x1b[7me\u0301\x1b[0m"), std::string::npos) << in.View();
  // Takes the letter together with its accent; the backspace below likewise removes both code
  // points of the emoji.
  in.Update(K("delete"));
  EXPECT_EQ(in.Value(), "a👍🏽b");
  in.Update(K("right"));
  in.Update(K("backspace"));
  EXPECT_EQ(in.Value(), "ab");
  in.echoMode = EchoMode::kPassword;
  in.SetValue("e\u0301🇩🇪");
  in.CursorEnd();
  // One star per drawn character, not per code point: the accented e and the flag give two, then
  // the cursor cell.
  EXPECT_EQ(Strip(in.View()).substr(2), "** ");
}

TEST(TextInput, NarrowWidthWithWideCharactersKeepsTheCursorOnItsCharacter) {
  SetColorProfile(Profile::kTrueColor);
  TextInput in;
  in.Focus();
  in.cursor.SetMode(CursorMode::kStatic);
  in.width = 3;
  in.SetValue("日本語中文");
  in.CursorStart();
  for (const char* want : {"日", "本", "語", "中", "文"}) {
    std::string v = in.View();
    EXPECT_NE(v.find(std::string("\x1b[7m") + want + "\x1b[0m"), std::string::npos) << want << ": " << v;
    // One wide character uses two of the three cells and the next would need four, so the row is
    // padded to a constant total of 6.
    EXPECT_EQ(Width(v), 2 + 3 + 1) << want;
    EXPECT_EQ(in.CursorColumn(), 2) << want;  // one wide character fits beside nothing else
    in.Update(K("right"));
  }
  in.CursorStart();
  in.width = 5;
  in.Update(K("right"));
  // Two wide characters use four of five cells; the two blanks are the leftover cell and the spare
  // cursor cell. The cursor on the second one is at 2 + 2 = 4.
  EXPECT_EQ(Strip(in.View()), "> 日本  ");
  EXPECT_EQ(in.CursorColumn(), 4);
}

TEST(List, FilterFoldsCaseInFullUnicode) {
  List l;
  std::vector<ListItem> items;
  for (const char* n : {"Émile", "ÄRGER", "e\u0301tude", "other"}) items.push_back({n, "", ""});
  l.SetItems(items);
  // Matches both the capital É and the e with a separate combining accent, so the comparison must
  // fold case and treat the two spellings as equal.
  l.SetFilter("é");
  EXPECT_EQ(l.VisibleIndices(), (std::vector<int>{0, 2}));
  l.SetFilter("är");
  EXPECT_EQ(l.VisibleIndices(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace tui
