// The find bar's rows at different widths and states.
#include <gtest/gtest.h>

#include "quill_support.h"
#include "tui/style/text.h"

namespace quill {
namespace {

using test::Keys;
using test::WithText;

bool Has(const std::string& row, const std::string& part) { return row.find(part) != std::string::npos; }

// Muted text in ~tildes~, focused controls in <angles>, errors in !bangs!.
Options Marked(bool plain = true) {
  Options o;
  // With SearchPlain set, the rows use ASCII markers such as > and [x]; without it the same places
  // hold ▌ and ● or ○, as MarkersAndLabels checks.
  o.SearchPlain = plain;
  o.SearchMuted = [](std::string_view t) { return "~" + std::string(t) + "~"; };
  o.SearchControl = [](std::string_view t) { return "<" + std::string(t) + ">"; };
  o.SearchError = [](std::string_view t) { return "!" + std::string(t) + "!"; };
  return o;
}

// Opens the bar with both rows: the find row at index 0, the replace row at index 1. Enabling
// regex search offers the .* toggle but leaves it off, so a query such as "(" stays plain text
// until SetSearchRegex(true).
Model Replacing(const char* text, const char* query) {
  Model m = WithText(text);
  m.SetRegexSearchEnabled(true);
  m.OpenReplace();
  m.SetSearchQuery(query);
  return m;
}

TEST(SearchBar, FitsTheWidth) {
  Model m = Replacing("|one two one two one", "one");
  Options o = Marked();
  o.SearchShowKeys = true;
  for (int w : {120, 80, 40, 24, 12, 1}) {
    // The marks added by Marked are ordinary characters that tui::Width counts, so a row has to
    // come out at exactly w cells with its styling applied.
    for (const auto& row : m.SearchBarView(w, o)) EXPECT_EQ(tui::Width(row), w) << w << ": " << row;
  }
  auto wide = m.SearchBarView(80, o);
  EXPECT_TRUE(Has(wide[0], "1 of 3")) << wide[0];
  EXPECT_TRUE(Has(wide[0], "[x] Aa Alt+C")) << wide[0];
  EXPECT_TRUE(Has(wide[1], "Replace Enter")) << wide[1];
  auto mid = m.SearchBarView(40, o);
  EXPECT_TRUE(Has(mid[0], "1/3")) << "compact status: " << mid[0];
  EXPECT_FALSE(Has(mid[0], "Alt+C")) << "no room for the key hints: " << mid[0];
  EXPECT_TRUE(Has(mid[0], "[ ] .*")) << mid[0];
  auto narrow = m.SearchBarView(24, o);
  EXPECT_TRUE(Has(narrow[0], "1/3")) << narrow[0];
  EXPECT_FALSE(Has(narrow[0], "Aa")) << "only the status after the input: " << narrow[0];
  // Two tabs lead from the find input to the Replace button, as in ErrorsAndStatus, and two more
  // to this toggle. The focused control then takes the status's place, so the user can see what a
  // key press would act on.
  Keys(m, "<tab><tab><tab><tab>");  // the case toggle
  narrow = m.SearchBarView(24, o);
  EXPECT_TRUE(Has(narrow[0], "< [x] Aa >")) << "the focused toggle instead: " << narrow[0];
}

TEST(SearchBar, MarkersAndLabels) {
  Model m = WithText("abc");
  m.OpenSearch();
  Options plain = Marked(true);
  std::string row = m.SearchBarView(80, plain)[0];
  EXPECT_TRUE(row.starts_with("> Find")) << row;
  EXPECT_TRUE(Has(row, "[x] Aa")) << row;
  Options fancy = Marked(false);
  row = m.SearchBarView(80, fancy)[0];
  EXPECT_TRUE(row.starts_with("▌ Find")) << row;
  EXPECT_TRUE(Has(row, "● Aa")) << row;
  Keys(m, "<alt+c>");
  EXPECT_TRUE(Has(m.SearchBarView(80, fancy)[0], "○ Aa"));
  // Leave the bar first, so that ? is read as a Vim key that opens it again. In Vim mode the label
  // is the key that opened the bar, not Find.
  Keys(m, "<esc>");

  m.SetInputMode(InputVim);
  Keys(m, "?");
  EXPECT_TRUE(m.SearchBarView(80, plain)[0].starts_with("> ?"));
  Keys(m, "<esc>/");
  EXPECT_TRUE(m.SearchBarView(80, plain)[0].starts_with("> /"));
}

TEST(SearchBar, ErrorsAndStatus) {
  Model m = Replacing("abc", "(");
  m.SetSearchRegex(true);
  auto rows = m.SearchBarView(80, Marked());
  EXPECT_TRUE(Has(rows[0], "!Invalid regex!")) << rows[0];
  EXPECT_TRUE(Has(rows[1], "~ Replace ~")) << "disabled buttons are muted: " << rows[1];
  EXPECT_TRUE(Has(rows[1], "~ All ~")) << rows[1];

  m.SetSearchQuery("zzz");
  EXPECT_TRUE(Has(m.SearchBarView(80, Marked())[0], "!No results!"));

  // The pattern has one group, so $2 refers to none. The replace row reports that while the focus
  // is elsewhere and gives the space back to the buttons once one of them is focused.
  m.SetSearchQuery("(b)");
  m.SetReplacement("$2");
  rows = m.SearchBarView(80, Marked());
  EXPECT_TRUE(Has(rows[1], "!Invalid replacement: Unknown c")) << rows[1];
  Keys(m, "<tab><tab>");  // the Replace button
  rows = m.SearchBarView(80, Marked());
  EXPECT_FALSE(Has(rows[1], "Invalid replacement")) << rows[1];
  EXPECT_TRUE(Has(rows[1], "< Replace >")) << rows[1];

  Model c = Replacing("a a a", "a");
  c.SetReplacement("b");
  c.ReplaceAll();
  std::string row = c.SearchBarView(40, Marked())[0];
  // The ellipsis sits inside the tildes: the text is cut to nine cells before the style is
  // applied, so a style's closing part is not lost.
  EXPECT_TRUE(Has(row, "~3 replac…~")) << "a status longer than its column is cut: " << row;
}

TEST(SearchBar, InTheEditorsView) {
  Model m = Replacing("hello", "l");
  // Of the two rows one goes to the document, which leaves one for the bar; it shows whichever of
  // its rows has the focus, and Tab swaps them.
  m.SetSize(30, 2);  // narrow: the labels are cut to their first letter
  std::string view = tui::Strip(m.View(Marked()));
  EXPECT_EQ(tui::Height(view), 2);
  EXPECT_TRUE(Has(view, "\n> F")) << "the row holding the focus: " << view;
  EXPECT_FALSE(Has(view, "> W"));
  Keys(m, "<tab>");
  view = tui::Strip(m.View(Marked()));
  EXPECT_TRUE(Has(view, "\n> W")) << view;
  EXPECT_FALSE(Has(view, "> F")) << view;

  m.SetSize(30, 1);
  view = tui::Strip(m.View(Marked()));
  EXPECT_TRUE(view.starts_with("> W")) << "no room for the document: the bar alone: " << view;
  EXPECT_EQ(tui::Height(view), 1);

  m.SetSearchBarExternal(true);
  EXPECT_EQ(tui::Strip(m.View()), "hello") << "a host that draws the bar leaves the rows to the text";
  EXPECT_EQ(m.SearchBarView(30, Marked()).size(), 2u);
  // A closed bar yields no rows at all, so a caller must not index the result without knowing that
  // the bar is open.
  m.CloseSearch();
  EXPECT_TRUE(m.SearchBarView(30, Marked()).empty());
}

TEST(SearchBar, MatchesAreHighlighted) {
  Model m = WithText("ab ab ab");
  m.Blur();
  Keys(m, "<ctrl+f>");
  m.SetSearchQuery("ab");
  Keys(m, "<enter>");
  Options o;
  o.SearchMatch = [](std::string_view t) { return "_" + std::string(t) + "_"; };
  o.SearchCurrent = [](std::string_view t) { return "*" + std::string(t) + "*"; };
  const std::string view = tui::Strip(m.View(o));
  // Enter has moved on from the first match, so the middle one is current. It gets the
  // SearchCurrent style instead of SearchMatch, not both.
  std::string first(tui::SplitLines(view)[0]);
  EXPECT_EQ(first, "_ab_ *ab* _ab_");
}

}  // namespace
}  // namespace quill
