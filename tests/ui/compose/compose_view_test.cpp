// The compose overlay's drawing: widths and the body's share of the
// height, the From row, completion and sender rows, the attachment list
// and browser; the hint block, state line and find footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "../chrome_fixture.h"
#include "tui/style/text.h"
#include "ui/compose/compose_hints.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_view.h"
#include "ui/model/keymap.h"
#include "ui/theme/styles.h"
#include "ui/theme/themes.h"

namespace lp::ui {
namespace {

using testing::fixtureChrome;
using testing::visibleLines;

// Draws the compose overlay into strings and checks where each part lands, with no terminal
// involved. The tests build a ComposeModel with NewCompose, bring it into a state by setting
// fields or sending keys, then call the layout or drawing functions at a given size. visibleLines
// splits the result so that rows can be addressed by index. The hints share the height with the
// body, so their rows and widths are checked at several sizes and in several modes.
config::AccountConfig namedAccount(std::string id, std::string name = "") {
  config::AccountConfig a;
  a.ID = id;
  a.Name = std::move(name);
  a.User = id + "@x.org";
  return a;
}

Styles styles(bool plain = false) {
  Styles s = BuildStyles(appThemes()[0], "comfortable", "round");
  s.PlainUI = plain;
  return s;
}

bool contains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(ComposeLayout, WidthsAndBodyHeight) {
  ComposeModel c = NewCompose({namedAccount("a")}, namedAccount("a"), {});
  // Label column 10 at every width: control = w - 12, input drawn at
  // control - 4, its text one cell narrower.
  struct Case {
    // At 80 the control is 68, the input 64 and its text 63; at 20 they are 8, 4 and 3. At 14 the
    // sum would come to -3, and the text width is held at 1 instead.
    int w, textWidth;
  } cases[] = {{20, 3}, {80, 63}, {14, 1}};
  for (const auto& k : cases) {
    c.SetWidth(k.w);
    EXPECT_EQ(c.toInput.width, k.textWidth) << k.w;
    EXPECT_EQ(c.subjectInput.width, k.textWidth) << k.w;
  }
  const Styles st = styles();
  const auto roomy = c.composeLayout(80, 40, st);
  EXPECT_TRUE(roomy.spareLine);
  EXPECT_EQ(roomy.bodyWidth, 76);
  // Taken from the drawn block rather than fixed, so the expected body height follows when the
  // hint block gains or loses a row.
  const int hintLines = static_cast<int>(std::count(roomy.hints.begin(), roomy.hints.end(), '\n'));
  EXPECT_EQ(roomy.bodyHeight, 40 - 7 - hintLines - 1 - 1);
  // Eight rows are used up by the seven fixed ones and the hints, so the spare line goes and the
  // body is kept at its minimum of one row.
  const auto tight = c.composeLayout(80, 8, st);
  EXPECT_FALSE(tight.spareLine);
  EXPECT_EQ(tight.bodyHeight, 1);

  // Completion rows take lines only while shown under an address field.
  c.suggestions = {"a@x.org", "b@x.org"};
  EXPECT_EQ(c.composeLayout(80, 40, st).bodyHeight, roomy.bodyHeight - 2);
  c.suggestDismissed = true;
  EXPECT_EQ(c.composeLayout(80, 40, st).bodyHeight, roomy.bodyHeight);
  c.suggestDismissed = false;
  c.focusedField = fieldSubject;
  EXPECT_EQ(c.composeLayout(80, 40, st).bodyHeight, roomy.bodyHeight);
  c.focusedField = fieldTo;
  c.suggestions.clear();
  c.attachments = {{"a.txt", "/a.txt", std::string(1536, 'x')}};
  EXPECT_EQ(c.composeLayout(80, 40, st).bodyHeight, roomy.bodyHeight - 4);
}

TEST(ComposeView, RowsBodyAndAttachments) {
  // The account's name equals its address, which is the case where the From row must not print the
  // same text twice. Both known addresses match "an", so two suggestion rows are expected.
  ComposeModel c = NewCompose({namedAccount("a", "a@x.org")}, namedAccount("a", "a@x.org"), {"Ann <ann@x.org>", "anna@x.org"});
  c.bodyInput.SetValue("first body line");
  c.attachments = {{"report.pdf", "/r.pdf", std::string(1536, 'x')}};
  for (char ch : std::string("an")) (void)c.toInput.Update(tui::KeyFromName(std::string(1, ch)));
  c.refreshSuggestions("an", "");
  ASSERT_TRUE(c.suggestionsVisible());
  const auto [view, bodyTop] = c.viewWithBodyTop(80, 30, styles());
  const auto lines = visibleLines(view);
  ASSERT_EQ(lines.size(), 30u);
  // One account: the plain address, once, with no dropdown marker.
  EXPECT_NE(lines[0].find("From"), std::string::npos);
  EXPECT_NE(lines[0].find("a@x.org"), std::string::npos);
  EXPECT_EQ(lines[0].find("\u2014"), std::string::npos);
  EXPECT_EQ(lines[0].find("\u25BE"), std::string::npos) << lines[0];
  // The suggestions sit right under To, above CC.
  int to = -1, cc = -1, ann = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (to < 0 && lines[static_cast<size_t>(i)].find(" To ") != std::string::npos) to = i;
    if (cc < 0 && lines[static_cast<size_t>(i)].find(" CC ") != std::string::npos) cc = i;
    if (ann < 0 && lines[static_cast<size_t>(i)].find("Ann <ann@x.org>") != std::string::npos) ann = i;
  }
  EXPECT_EQ(ann, to + 1);
  EXPECT_EQ(cc, to + 3);
  // Must hold before bodyTop is used as an index, since -1 stands for a view with no body.
  ASSERT_GE(bodyTop, 0);
  EXPECT_NE(lines[static_cast<size_t>(bodyTop)].find("  first body line"), std::string::npos);
  EXPECT_TRUE(contains(lines, "attachments"));
  // 1536 bytes / 1024 = 1.5 KB.
  EXPECT_TRUE(contains(lines, "  \U0001F4C4 report.pdf  1.5 KB"));
  // Every line is the modal width.
  for (int w : testing::lineWidths(view)) EXPECT_EQ(w, 80);

  // Moving to CC hides them; the attachment browser replaces the form.
  c.advanceField(+1);
  EXPECT_FALSE(contains(visibleLines(c.View(80, 30, styles())), "Ann <ann@x.org>"));
  c.picker.active = true;
  c.picker.currentDir = "/tmp";
  EXPECT_EQ(c.viewWithBodyTop(80, 30, styles()).second, -1);
}

TEST(ComposeView, SenderLabelsAndWindow) {
  std::vector<config::AccountConfig> accts;
  for (int i = 0; i < 7; ++i) accts.push_back(namedAccount("u" + std::to_string(i), i == 0 ? "Me" : ""));
  ComposeModel c = NewCompose(accts, accts[0], {});
  const auto shown = [&](int cursor) {
    c.senderCursor = cursor;
    std::vector<int> out;
    for (const auto& row : renderSenderRows(c, 80, fixtureChrome()))
      for (int i = 0; i < 7; ++i)
        if (tui::Strip(row).find("u" + std::to_string(i) + "@") != std::string::npos) out.push_back(i);
    return out;
  };
  // Five of the seven accounts are drawn. With the cursor on 6 the window covers 2 to 6; on 1 it
  // rests at the top, covering 0 to 4.
  EXPECT_EQ(shown(6), (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(shown(1), (std::vector<int>{0, 1, 2, 3, 4}));
  // Two or more accounts: a dropdown with "Name — address".
  const auto lines = visibleLines(c.View(80, 30, styles()));
  // senderCursor was left on 1 above, yet the row still names u0: moving the cursor alone does not
  // choose the sender.
  EXPECT_NE(lines[0].find("Me \u2014 u0@x.org"), std::string::npos) << lines[0];
}

TEST(ComposeView, PickerKeepsTheCursorOnScreen) {
  ComposeModel c = NewCompose({namedAccount("a")}, namedAccount("a"), {});
  c.picker.active = true;
  c.picker.currentDir = "/data";
  for (int i = 0; i < 40; ++i) c.picker.entries.push_back({"file" + std::to_string(i) + ".txt", false, 10});
  c.picker.cursor = 30;
  const auto lines = visibleLines(pickerView(c, 60, 20, fixtureChrome()));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_NE(lines[0].find("/data"), std::string::npos);
  int last = -1;
  for (int i = 0; i < 20; ++i)
    if (lines[static_cast<size_t>(i)].find("file") != std::string::npos) last = i;
  ASSERT_GE(last, 0);
  // The window reaches just far enough down: the selected entry is the lowest file row, not
  // somewhere in the middle.
  EXPECT_NE(lines[static_cast<size_t>(last)].find("file30.txt"), std::string::npos) << lines[static_cast<size_t>(last)];
  EXPECT_NE(lines[static_cast<size_t>(last)].find("10 B"), std::string::npos);
}

// The keys of a hint block, in drawing order.
std::vector<std::string> hintKeys(const std::string& block) {
  static const char* keys[] = {"^S", "^P", "^U", "F6", "Esc", "ALT+M", "^G", "F7", "^R", "Enter", "^F", "^C", "^X"};
  std::vector<std::string> out;
  const std::string plain = tui::Strip(block);
  // The trailing space ties the match to a key followed by its label. The plain form writes
  // "[^S]", which this search does not find.
  for (const char* k : keys)
    if (plain.find(std::string(k) + " ") != std::string::npos) out.push_back(k);
  return out;
}

TEST(ComposeHints, NarrowingDropsHintsInOrder) {
  // The spelling setting lives outside the model and outlasts this test, so the last line turns it
  // off again.
  setEditorSpell(true, "en", {});
  ComposeModel c = NewCompose({namedAccount("a")}, namedAccount("a"), {});
  c.attachments = {{"a", "", "x"}};
  c.advanceField(-1);  // the body: its plain-mode hints join the second row
  const ManagerChrome ch = fixtureChrome();
  const std::string wide = composeHints(c, 200, ch);
  // Twelve of the thirteen keys in the table; Enter is the one not offered here, as it belongs to
  // the vim command line and the find bar.
  EXPECT_EQ(hintKeys(wide).size(), 12u) << tui::Strip(wide);
  // Columns line up: "Esc" starts under "^S", "ALT+M" under "^P".
  const auto rows = visibleLines(wide);
  ASSERT_EQ(rows.size(), 3u);
  // find returns byte offsets, which stand for columns only while the text in front takes one byte
  // per cell.
  EXPECT_EQ(rows[1].find(" ^S "), rows[2].find(" Esc "));
  EXPECT_EQ(rows[1].find(" ^P "), rows[2].find(" ALT+M "));

  // The narrowest width at which each hint is still drawn: hints go in
  // this order as the panel narrows (two may go at the same width).
  std::map<std::string, int> narrowest;
  std::set<std::string> before;
  // Going from wide to narrow, each sighting overwrites the last, so narrowest ends as the
  // smallest width that still shows the key. before is replaced at every width and ends as the
  // keys left at 10.
  for (int w = 200; w >= 10; --w) {
    const std::string block = composeHints(c, w, ch);
    const auto now = hintKeys(block);
    before = std::set<std::string>(now.begin(), now.end());
    for (const auto& k : now) narrowest[k] = w;
    for (const auto& line : visibleLines(block)) EXPECT_EQ(tui::StringWidth(line), w);
  }
  const std::vector<std::string> order = {"^X", "^C", "^F", "F7", "^G", "^U", "F6", "^R", "^P", "ALT+M", "Esc"};
  for (size_t i = 0; i + 1 < order.size(); ++i)
    EXPECT_GE(narrowest[order[i]], narrowest[order[i + 1]]) << order[i] << " before " << order[i + 1];
  // The pairwise check allows equal widths, so it would also pass if all these hints vanished at
  // once; this one needs a real gap between two of them.
  EXPECT_GT(narrowest["^X"], narrowest["ALT+M"]);
  EXPECT_EQ(before, std::set<std::string>{"^S"});
  setEditorSpell(false, "en", {});
}

TEST(ComposeHints, VimModesAndPlainUI) {
  ComposeModel c = NewCompose({namedAccount("a")}, namedAccount("a"), {});
  c.bodyInput.ed.SetInputMode(quill::InputVim);
  c.advanceField(-1);
  const ManagerChrome ch = fixtureChrome();
  // Row 0 is the state line; rows 1 and 2 hold the key hints.
  auto lines = visibleLines(composeHints(c, 120, ch));
  EXPECT_NE(lines[0].find("-- INSERT --"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("Esc  Normal"), std::string::npos) << lines[2];
  EXPECT_NE(lines[0].find("\u2042 sig"), std::string::npos);
  bool close = false;
  const KeyMap km = defaultKeyMap();
  // esc leaves insert mode, then ":wq" is typed but not run, so the command line is still open
  // when the hints are drawn.
  for (const char* k : {"esc", ":", "w", "q"}) (void)c.Update(tui::KeyFromName(k), km, close);
  lines = visibleLines(composeHints(c, 120, ch));
  EXPECT_NE(lines[0].find(":wq"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("Enter  Run"), std::string::npos) << lines[2];

  c.pgpAvailable = true;
  c.pgpSign = true;
  // Plain chrome puts the keys in brackets and shows the two switches as text: sign was set,
  // giving (x), and encrypt was not, giving ( ).
  lines = visibleLines(composeHints(c, 120, fixtureChrome(true)));
  EXPECT_NE(lines[1].find("[^S] Send"), std::string::npos) << lines[1];
  EXPECT_NE(lines[0].find("[ALT+S] Sign (x)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[ALT+E] Encrypt ( )"), std::string::npos) << lines[0];
}

TEST(ComposeHints, StateLineGivesWayToTheMessage) {
  ComposeModel c = NewCompose({namedAccount("a")}, namedAccount("a"), {});
  c.advanceField(-1);
  c.pgpAvailable = true;
  c.setStatus("a fairly long status message here", true);
  const ManagerChrome ch = fixtureChrome();
  // From wide to narrow the sig hint goes first (76 to 75), next the message is shortened (cut at
  // 60), then Encrypt goes (47 to 46), and at 24 Sign is gone too.
  struct Case {
    int w;
    bool sig, encrypt, sign, cut;
  } cases[] = {
      // The message is 33 cells; sign 11, encrypt 14, the hint 5, gaps 3.
      {120, true, true, true, false}, {76, true, true, true, false},  {75, false, true, true, false},
      {60, false, true, true, true},  {47, false, true, true, true},  {46, false, false, true, true},
      {24, false, false, false, true},
  };
  for (const auto& k : cases) {
    const std::string line = tui::Strip(composeStateLine(c, k.w, ch));
    EXPECT_EQ(tui::StringWidth(line), k.w);
    // The search is case-sensitive, so "sig" does not match the "Sign" switch.
    EXPECT_EQ(line.find("sig") != std::string::npos, k.sig) << k.w << ": " << line;
    EXPECT_EQ(line.find("Encrypt") != std::string::npos, k.encrypt) << k.w << ": " << line;
    EXPECT_EQ(line.find("Sign") != std::string::npos, k.sign) << k.w << ": " << line;
    EXPECT_EQ(line.find("\u2026") != std::string::npos, k.cut) << k.w << ": " << line;
  }
}

TEST(ComposeHints, FindFooterIsThreeLines) {
  ComposeModel c = NewCompose({namedAccount("a")}, namedAccount("a"), {});
  c.advanceField(-1);
  bool close = false;
  const KeyMap km = defaultKeyMap();
  (void)c.Update(tui::KeyFromName("ctrl+f"), km, close);
  ASSERT_TRUE(c.bodyInput.ed.SearchActive());
  const ManagerChrome ch = fixtureChrome();
  auto lines = visibleLines(composeHints(c, 100, ch));
  // Same height as the ordinary block of three rows, so opening the bar takes nothing from the
  // body.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("Enter  Next"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Esc  Close"), std::string::npos) << lines[2];
  // A non-error status is not shown over the bar's own hints; an error is.
  c.setStatus("saved", false);
  EXPECT_EQ(visibleLines(composeHints(c, 100, ch))[1].find("saved"), std::string::npos);
  c.setStatus("send failed", true);
  lines = visibleLines(composeHints(c, 100, ch));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("send failed"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Esc  Close"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace lp::ui
