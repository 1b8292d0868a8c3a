/*
 * Exercises the prompt code at three levels: text clean-up on plain strings, a PromptModel driven
 * by hand, and Select, Input and Show run against a fake terminal. The model tests feed key and
 * size messages to Update() and read the result back from View(), mostly with the styling
 * stripped, or from the model's fields. Layout depends on the last size message, so the layout
 * tests send one before they look at the view. The colour test also changes environment variables,
 * which its guard objects put back.
 */
#include "cliform/prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cliform_support.h"
#include "support/status.h"
#include "tui/style/text.h"

using lp::test::FailsWith;

namespace lp::cliform {
namespace {

using cliformtest::Key;
using cliformtest::Lines;
using cliformtest::Plain;
using cliformtest::Size;

// Ids and labels count from 1 while the cursor counts from 0, so cursor 2 stands on "id3". Zero
// gives an empty list.
std::vector<Choice> Numbered(int n) {
  std::vector<Choice> c;
  for (int i = 1; i <= n; ++i) c.push_back({"id" + std::to_string(i), "entry " + std::to_string(i)});
  return c;
}

// Every line fits the terminal and the screen is no taller than it.
void ExpectInside(const std::string& screen, int width, int height) {
  auto lines = Lines(screen);
  EXPECT_LE(static_cast<int>(lines.size()), height) << screen;
  for (const auto& l : lines) EXPECT_LE(tui::Width(l), width) << l;
}

TEST(TextFilters, SafeOneLineAndBounded) {
  struct Case {
    std::string in, safe, one;
  } cases[] = {
      {"a\x1b[31mred\x07", "a[31mred", "a[31mred"},
      {"tab\tand\nline", "tab\tand\nline", "tab and line"},
      {"c1\xc2\x9b" "2J del\x7f", "c12J del", "c12J del"},
      {"bidi\xe2\x80\xae" "evil\xe2\x80\x8b.txt", "bidievil.txt", "bidievil.txt"},
      {"  spaced \r\n out  ", "  spaced \n out  ", "spaced out"},
      // Line and paragraph separators are line breaks, never printed raw.
      {"one\u2028two\u2029three", "one\ntwo\nthree", "one two three"},
  };
  // safe() keeps tabs and line breaks, while oneLine() also folds each run of white space into one
  // space and trims the ends: "  spaced \r\n out  " becomes "spaced out".
  for (const auto& c : cases) {
    EXPECT_EQ(safe(c.in), c.safe) << c.in;
    EXPECT_EQ(oneLine(c.in), c.one) << c.in;
  }
  std::string red = "\x1b[31m" "abcdef" "\x1b[0m";
  // Limits of 3 columns and 2 lines cut "abcdef" to "abc" and "second" to "sec" and drop "third".
  // The colour sequence takes up no columns and has to survive the cut.
  std::string cut = bounded(red + "\nsecond\nthird", 3, 2);
  EXPECT_EQ(Plain(cut), "abc\nsec");
  EXPECT_NE(cut.find("\x1b[31m"), std::string::npos);
  // Limits of zero count as one, so one character is still shown.
  EXPECT_EQ(Plain(bounded("xyz", 0, 0)), "x");
}

// The same key means different things per mode: "q" cancels a choice, finishes a text view and is
// an ordinary letter in an input. Enter on an empty choice list does nothing, as there is no entry
// to return.
TEST(PromptKeys, QuitAndCancelPerMode) {
  struct Case {
    PromptModel m;
    const char* key;
    bool done, canceled;
  } cases[] = {
      {newSelect("T", Numbered(2)), "q", false, true},
      {newSelect("T", Numbered(2)), "esc", false, true},
      {newSelect("T", Numbered(2)), "ctrl+c", false, true},
      {newSelect("T", Numbered(2)), "enter", true, false},
      {newSelect("T", {}), "enter", false, false},
      {newShow("T", "text"), "q", true, false},
      {newShow("T", "text"), "enter", true, false},
      {newShow("T", "text"), "esc", false, true},
      {newInput("T", ""), "q", false, false},
      {newInput("T", ""), "esc", false, true},
  };
  for (auto& c : cases) {
    tui::Cmd cmd = c.m.Update(Key(c.key));
    EXPECT_EQ(c.m.done, c.done) << c.key;
    EXPECT_EQ(c.m.canceled, c.canceled) << c.key;
    // Update() may return an empty command, so it is tested before it is called. The quit message
    // has to come exactly when the prompt has ended, either way.
    bool quits = cmd && cmd().is<tui::QuitMsg>();
    EXPECT_EQ(quits, c.done || c.canceled) << c.key;
  }
  PromptModel in = newInput("T", "");
  for (const char* k : {"q", "u", "i", "t"}) (void)in.Update(Key(k));
  (void)in.Update(Key("enter"));
  EXPECT_TRUE(in.done);
  EXPECT_EQ(in.text, "quit");
}

TEST(PromptView, ChoiceWindowFollowsCursor) {
  PromptModel m = newSelect("Pick", Numbered(40));
  (void)m.Update(Size(80, 24));
  // Keeps only the rows with an entry, cursor mark included, so title and help lines don't count
  // towards the window size.
  auto shown = [&] {
    std::vector<std::string> entries;
    for (const auto& l : Lines(Plain(m.View()))) {
      if (l.find("entry ") != std::string::npos) entries.push_back(l);
    }
    return entries;
  };
  auto first = shown();
  ASSERT_EQ(first.size(), 18u);
  EXPECT_EQ(first.front(), "> entry 1");
  // 29 steps, alternating the two keys for down, take the cursor from index 0 to 29, which is
  // entry 30. The window moves only as far as needed: its 18 rows end at entry 30 and so begin at
  // 30 - 18 + 1 = 13.
  for (int i = 0; i < 29; ++i) (void)m.Update(Key(i % 2 ? "j" : "down"));
  auto later = shown();
  ASSERT_EQ(later.size(), 18u);
  EXPECT_EQ(later.front(), "  entry 13");
  EXPECT_EQ(later.back(), "> entry 30");
  // 50 more steps would reach index 79; the cursor stops at 39, the last of 40 entries, and does
  // not wrap round.
  for (int i = 0; i < 50; ++i) (void)m.Update(Key("j"));
  EXPECT_EQ(m.cursor, 39);
  for (int i = 0; i < 50; ++i) (void)m.Update(Key("k"));
  EXPECT_EQ(m.cursor, 0);
}

TEST(PromptView, FrameAtSmallSizes) {
  PromptModel m = newSelect("Pick one", Numbered(3));
  (void)m.Update(Size(80, 24));
  std::string wide = Plain(m.View());
  EXPECT_EQ(Lines(wide).front(), "LarkPost  Pick one");
  EXPECT_NE(wide.find("↑/↓ choose  enter continue  q quit"), std::string::npos);

  (void)m.Update(Size(40, 24));
  std::string narrow = Plain(m.View());
  // At 40 columns the help line drops the word "continue" to fit; at 80 it is written out.
  EXPECT_NE(narrow.find("↑/↓ choose  enter  q quit"), std::string::npos);
  ExpectInside(m.View(), 40, 24);

  (void)m.Update(Size(30, 5));
  auto lines = Lines(Plain(m.View()));
  // No product name, one choice row (the window is at least one line), no help.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Pick one");
  EXPECT_EQ(lines[1], "> entry 1");

  PromptModel in = newInput("Search query", "");
  (void)in.Update(Size(40, 10));
  EXPECT_NE(Plain(in.View()).find("enter next  esc back"), std::string::npos);
  // One word of 500 characters has no space to break at, yet each line must stay within 30
  // columns.
  PromptModel view = newShow("Message", std::string(500, 'x'));
  (void)view.Update(Size(30, 7));
  ExpectInside(view.View(), 30, 7);
  EXPECT_NE(Plain(view.View()).find("↑/↓ scroll  enter back"), std::string::npos);
}

TEST(PromptView, ViewDropsControlsAndClampsScroll) {
  // Holds a window title sequence and a clear-screen sequence. Only the control bytes are dropped,
  // so the rest of each sequence shows up as ordinary text.
  std::string text = "From: \x1b]0;owned\x07mallory\x1b[2J\n";
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  PromptModel m = newShow("Message", text);
  (void)m.Update(Size(80, 24));
  EXPECT_EQ(m.View().find("\x1b]"), std::string::npos);
  EXPECT_EQ(m.View().find("\x1b[2J"), std::string::npos);
  EXPECT_NE(Plain(m.View()).find("From: ]0;ownedmallory[2J"), std::string::npos);
  for (int i = 0; i < 100; ++i) (void)m.Update(Key("pgdown"));
  // 32 lines (the last one empty) with 18 on screen.
  EXPECT_EQ(m.scroll.Offset(), 14);
  EXPECT_NE(Plain(m.View()).find("line 30"), std::string::npos);
  (void)m.Update(Key("pgup"));
  (void)m.Update(Key("k"));
  // From offset 14, a page up and a line up end at the top, not at a negative offset.
  EXPECT_EQ(m.scroll.Offset(), 0);
}

// Sets a variable for one scope, or unsets it when value is null, and puts the former state back
// at the end. Guards for the same variable may be nested, since they are undone in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  // Empty when the variable was not set at all, which is not the same as set to "".
  std::optional<std::string> old_;
};

TEST(PromptView, ColourModeIsForced) {
  ScopedEnv term("TERM", "xterm");
  // A 16-colour profile is set on purpose: the 24-bit sequences expected below show that the
  // prompt does not follow it.
  tui::SetColorProfile(tui::Profile::kANSI);
  {
    ScopedEnv nc("NO_COLOR", nullptr);
    PromptModel m = newSelect("Pick", Numbered(2));
    EXPECT_NE(m.View().find("38;2;6;182;212"), std::string::npos);  // accent cursor line, 24-bit
    EXPECT_NE(m.View().find("1;38;2;124;58;237"), std::string::npos);
  }
  for (auto [name, value] : {std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
    // Clears NO_COLOR first so that the TERM=dumb round is decided by TERM alone.
    ScopedEnv nc("NO_COLOR", nullptr);
    ScopedEnv set(name, value);
    PromptModel m = newSelect("Pick", Numbered(2));
    EXPECT_EQ(m.View().find('\x1b'), std::string::npos) << name;
  }
  {
    // An empty NO_COLOR counts as not set, so colour stays on.
    ScopedEnv nc("NO_COLOR", "");
    EXPECT_NE(newSelect("Pick", Numbered(2)).View().find('\x1b'), std::string::npos);
  }
}

TEST(PromptLoop, RunsOnTheTerminalDevice) {
  {
    cliformtest::FakeTerminal t;
    // Two steps down from the first entry and enter pick the third, "id3".
    t.Type("jj\r");
    auto id = Select(t.tty(), "Pick", Numbered(3));
    ASSERT_OK(id);
    EXPECT_EQ(*id, "id3");
    EXPECT_NE(t.Drawn().find("LarkPost  Pick"), std::string::npos);
  }
  {
    cliformtest::FakeTerminal t;
    t.Type("q");
    auto id = Select(t.tty(), "Pick", Numbered(3));
    ASSERT_THAT(id, FailsWith(ErrCanceled));
  }
  {
    cliformtest::FakeTerminal t;
    t.Type("query\r");
    auto line = Input(t.tty(), "Search query", "");
    ASSERT_OK(line);
    EXPECT_EQ(*line, "query");
  }
  {
    cliformtest::FakeTerminal t;
    // Byte 3 is ctrl+c. Show() has no answer to lose, so leaving it this way is still success,
    // whereas a cancelled Select() returns ErrCanceled.
    t.Type("\x03");
    EXPECT_OK(Show(t.tty(), "Message", "text"));
  }
}

TEST(OpenTerminal, RefusesWhatIsNotATerminal) {
  auto missing = OpenTerminal("/nonexistent/tty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "interactive commands require a terminal; use flags or --no-interactive");
  // /dev/null can be opened but is no terminal, which gives the shorter message without the hint
  // about flags.
  auto notTty = OpenTerminal("/dev/null");
  ASSERT_FALSE(notTty);
  EXPECT_EQ(notTty.error().text(), "interactive commands require a terminal");
}

}  // namespace
}  // namespace lp::cliform
