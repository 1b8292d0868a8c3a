// Overlay keys through Update: help, find in message, the palette, the
// context menu and compose's grammar-check cancel.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/grammar.h"
#include "ui/panels/overlays.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {
namespace {

using testing::Screen;
using testing::quits;

// The help and the palette keep their key footer and their bottom border
// on every screen size, also when the terminal is resized while they are
// open.
TEST(OverlayLayout, HelpAndPaletteKeepTheirFooterAtEverySize) {
  // The key opens the overlay, and the footer text is what finds its bottom line in the drawn
  // screen.
  struct Case {
    const char* key;
    const char* footer;
  };
  struct Size {
    int w, h;
  };
  // Two overlays at five sizes make ten runs. Each builds its own Screen, so no state of one size
  // carries over into the next.
  for (const Case c : {Case{"?", "esc/?/q close"}, Case{":", "esc close"}}) {
    for (const Size sz : {Size{100, 30}, Size{80, 24}, Size{72, 20}, Size{60, 16}, Size{50, 12}}) {
      SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(sz.w) + "x" + std::to_string(sz.h));
      Screen s;
      s.key(c.key);  // opened at 100x30
      (void)s.m.Update(tui::WindowSizeMsg{sz.w, sz.h});
      const std::string screen = tui::Strip(s.m.View());
      std::vector<std::string> lines;
      for (auto l : tui::SplitLines(screen)) lines.emplace_back(l);
      // The frame must have exactly as many lines as the terminal has rows. That makes a line
      // index a screen row, which the checks below rely on.
      ASSERT_EQ(static_cast<int>(lines.size()), sz.h);
      int footer = -1;
      // The last matching line wins, so the same text higher up on the screen cannot be taken for
      // the footer. -1 means it was not drawn.
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(c.footer) != std::string::npos) footer = static_cast<int>(i);
      ASSERT_NE(footer, -1) << screen;
      // Fatal on purpose: the next check reads the line under the footer, which would be past the
      // end of the vector if the footer were on the last row.
      ASSERT_LT(footer + 1, sz.h) << screen;
      EXPECT_NE(lines[static_cast<size_t>(footer) + 1].find("╰"), std::string::npos) << screen;
    }
  }
}

// Search has two stages. While it is active, letters go into the query; enter ends the typing but
// keeps the query, so the first esc has something to clear and only the second one closes help.
TEST(HelpKeys, SearchTypesEveryLetterAndEscClearsBeforeClosing) {
  Screen s;
  s.key("?");
  s.key("/");
  // Outside the search these two letters move through the section list, so finding them in the
  // query shows that typing comes first.
  s.type("kj");
  EXPECT_EQ(s.m.helpSearchInput.Value(), "kj");
  s.key("enter");
  EXPECT_FALSE(s.m.helpSearchActive);
  s.key("esc");  // clears the query, stays open
  EXPECT_EQ(s.m.overlay, Overlay::kHelp);
  EXPECT_EQ(s.m.helpSearchInput.Value(), "");
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);

  s.key("?");
  s.key("/");
  s.type("zzzz-nothing");
  s.key("enter");
  // With every section filtered out there is no row to move to, and the cursor has to stay at 0.
  s.key("j");
  EXPECT_EQ(s.m.helpCat, 0);  // no section left
  EXPECT_NE(tui::Strip(s.m.helpVP.View()).find("No shortcuts match \"zzzz-nothing\"."), std::string::npos);
  s.key("q");  // closes at once, query or not
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
}

TEST(HelpKeys, SectionListStopsAtBothEndsAndRightFocusesTheEntries) {
  Screen s;
  s.key("?");
  s.key("k");
  EXPECT_EQ(s.m.helpCat, 0);
  // Thirty presses are more than the list is long, so the cursor must stop on the last section.
  // Index 16 means seventeen sections; adding or removing one changes the number here.
  for (int i = 0; i < 30; ++i) s.key("j");
  EXPECT_EQ(s.m.helpCat, 16);
  s.key("l");
  EXPECT_TRUE(s.m.helpRight);
  s.key("j");  // scrolls the entries, not the sections
  EXPECT_EQ(s.m.helpCat, 16);
  // Moves the focus back to the section list, undoing the "l" above.
  s.key("shift+tab");
  EXPECT_FALSE(s.m.helpRight);
  s.key(":");  // the palette key is not special in help
  EXPECT_EQ(s.m.overlay, Overlay::kHelp);
}

TEST(FindInMessage, LettersAreTypedAndOnlyNonPrintingKeysMoveBetweenMatches) {
  Screen s;
  s.m.focused = paneReader;
  s.m.reader->contentMessageID = 101;
  s.m.reader->contentLines = {"ok then", "junk mail", "more junk", "ok"};
  s.m.reader->contentLineCount = 4;
  s.key("/");
  ASSERT_EQ(s.m.overlay, Overlay::kFind);
  s.type("junk");
  EXPECT_EQ(s.m.reader->contentSearchInput.Value(), "junk");
  EXPECT_EQ(s.m.reader->contentSearchMatches, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.m.reader->contentSearchIdx, 0);
  s.key("down");
  EXPECT_EQ(s.m.reader->contentSearchIdx, 1);
  s.key("ctrl+n");
  EXPECT_EQ(s.m.reader->contentSearchIdx, 0);  // wraps
  // From the first match, up goes round to the last one, so the search wraps in both directions.
  s.key("up");
  EXPECT_EQ(s.m.reader->contentSearchIdx, 1);
  s.key("ctrl+p");
  EXPECT_EQ(s.m.reader->contentSearchIdx, 0);
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  // -1 means that no match is current, which closing the overlay has to restore.
  EXPECT_EQ(s.m.reader->contentSearchIdx, -1);
}

// Ids in list order, disabled items included, so comparing the whole vector checks both the filter
// and the order.
std::vector<std::string> filteredIds(const Model& m) {
  std::vector<std::string> out;
  for (const auto& it : filteredCommandItems(m)) out.push_back(it.id);
  return out;
}

TEST(Palette, QueryTakesEveryLetterAndArrowsWrap) {
  Screen s;
  s.key(":");
  ASSERT_EQ(s.m.overlay, Overlay::kCommandPalette);
  s.type("ok");  // "k" is typed, not a move
  EXPECT_EQ(s.m.commandInput.Value(), "ok");
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.commandPaletteOrigin, Overlay::kNone);

  s.key("ctrl+p");
  EXPECT_EQ(s.m.commandInput.Value(), "");  // a fresh query each time
  // Counted while the query is empty, so n is the length of the full list and n - 1 its last row.
  const int n = static_cast<int>(filteredCommandItems(s.m).size());
  s.key("up");
  EXPECT_EQ(s.m.commandCursor, n - 1);
  // Tab moves down like the down key, here from the last row round to the first.
  s.key("tab");
  EXPECT_EQ(s.m.commandCursor, 0);
  for (int i = 0; i < 12; ++i) s.key("down");
  // Neither the spaces around the query nor its case count: " SYNC " still finds the two sync
  // items.
  s.type(" SYNC ");
  EXPECT_EQ(filteredIds(s.m), (std::vector<std::string>{"sync", "sync-all"}));
  EXPECT_EQ(s.m.commandCursor, 1);  // clamped to the shorter list
}

TEST(Palette, EnterRunsOnlyEnabledItemsAfterClosing) {
  Screen s;
  s.m.focused = paneAccounts;
  // The outbox row is neither a message nor a folder, so commands that need one of them are
  // disabled.
  s.cursorOn(SidebarRowKind::kOutbox);
  s.key(":");
  s.type("reply-all");  // disabled: no message at hand from the sidebar
  ASSERT_EQ(filteredIds(s.m), (std::vector<std::string>{"reply-all"}));
  s.key("enter");
  // Enter on a disabled item does nothing, and the palette staying open is how the test sees it.
  EXPECT_EQ(s.m.overlay, Overlay::kCommandPalette);

  // "reply-all" has nine characters, so nine backspaces empty the query before the next one is
  // typed.
  for (int i = 0; i < 9; ++i) s.key("backspace");
  s.type("Sync current");  // enabled only on a folder: disabled here
  s.key("enter");
  EXPECT_EQ(s.m.overlay, Overlay::kCommandPalette);
  // A direct call goes past the palette's enabled check, and the command itself then reports why
  // it cannot run. The result only says whether the id is known: true here although nothing was
  // synced, false for an unknown id.
  EXPECT_TRUE(executeCommand(s.m, "sync"));
  EXPECT_EQ(s.m.statusMsg, "no folder selected — pick one in the sidebar first");
  EXPECT_FALSE(executeCommand(s.m, "no-such-command"));
}

// In compose a colon is ordinary text, so only ctrl+p opens the palette. It then lists the compose
// commands, and esc goes back to compose instead of the main screen.
TEST(Palette, ComposeTakesColonAndOpensThePaletteOnCtrlP) {
  Screen s;
  s.m.overlay = Overlay::kCompose;
  s.key(":");
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);
  s.key("ctrl+p");
  EXPECT_EQ(s.m.overlay, Overlay::kCommandPalette);
  EXPECT_EQ(s.m.CommandPaletteContext, paletteCompose);
  EXPECT_EQ(filteredIds(s.m).front(), "compose-send");
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);

  // The overlay is still kCompose while the picker is open, so its own active flag has to keep
  // ctrl+p from opening the palette.
  s.m.compose->picker.active = true;  // the file picker takes both keys
  s.key("ctrl+p");
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);
}

TEST(ComposeGrammarCancel, QuitKeysAskAndNoReturnsToCompose) {
  Screen s(true);
  bool cancelled = false;
  s.m.overlay = Overlay::kCompose;
  // The callback only sets a flag, which proves that the quit key really called it.
  s.m.compose->grammarCancel = [&] { cancelled = true; };
  s.m.compose->busy = true;
  // One key press does three things: it calls the cancel function, clears it together with the
  // busy flag, and asks for confirmation because the Screen was built with ConfirmQuit on.
  EXPECT_FALSE(quits(s.key("ctrl+c")));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(s.m.compose->grammarCancel);
  EXPECT_FALSE(s.m.compose->busy);
  ASSERT_EQ(s.m.overlay, Overlay::kQuitConfirm);
  s.key("n");
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);  // compose is still there
}

TEST(ComposeGrammarCancel, QuittingWaitsForARunningDraftSave) {
  // With confirmation on, ctrl+q only asks and y confirms; with it off, ctrl+q is the whole
  // request. Both ways must end alike: no quit yet, the wish kept in quitAfterDraftSave, and
  // compose on screen.
  for (bool confirm : {true, false}) {
    Screen s(confirm);
    s.m.overlay = Overlay::kCompose;
    s.m.compose->grammarCancel = [] {};
    s.m.compose->saving = true;
    tui::Cmd c = s.key("ctrl+q");
    if (confirm) c = s.key("y");
    EXPECT_FALSE(quits(c)) << confirm;
    EXPECT_FALSE(s.m.quitActivated);
    EXPECT_TRUE(s.m.quitAfterDraftSave);
    EXPECT_EQ(s.m.overlay, Overlay::kCompose);
  }
  // esc only cancels the check; its late answer changes nothing.
  Screen s;
  s.m.overlay = Overlay::kCompose;
  s.m.compose->grammarCancel = [] {};
  s.m.compose->grammarRequest = 7;
  EXPECT_FALSE(s.key("esc"));
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);
  EXPECT_EQ(s.m.statusMsg, "grammar check canceled");
  // The late answer carries the number of the cancelled request, 7, and an error. Neither may
  // replace the status text or set the error flag.
  s.m.Update(GrammarCheckedMsg{7, "", Error("context canceled")});
  EXPECT_EQ(s.m.statusMsg, "grammar check canceled");
  EXPECT_FALSE(s.m.statusErr);
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);
}

TEST(ComposePaste, CountsCharactersNotBytes) {
  Screen s;
  s.m.overlay = Overlay::kCompose;
  tui::KeyMsg paste = tui::RunesKey("héllo wörld ✓");
  paste.Paste = true;
  s.m.Update(paste);
  // Five letters, a space, five letters, a space and the check mark make 13 characters. In UTF-8
  // the same text takes 17 bytes, since é and ö need two each and ✓ needs three.
  EXPECT_EQ(s.m.statusMsg, "pasted 13 chars");
}

TEST(ComposeSize, FloatingAndMaximised) {
  struct Case {
    int w, h;
    bool max;
    bool ok;
    int ww, hh;
  };
  // Maximised, the panel is two smaller than the screen each way: 200x80 gives 198x78 and 3x3
  // gives 1x1. The floating panel on the same large screen is 110x48. A width of 0 has no valid
  // size and returns false.
  const Case cases[] = {
      {0, 30, false, false, 0, 0}, {3, 3, false, true, 1, 1},   {3, 3, true, true, 1, 1},
      {200, 80, false, true, 110, 48}, {200, 80, true, true, 198, 78},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(composePanelSize(c.w, c.h, c.max, w, h), c.ok);
    // When the call fails, the contents of w and h are left unchecked.
    if (c.ok) {
      EXPECT_EQ(w, c.ww) << c.w << "x" << c.h;
      EXPECT_EQ(h, c.hh) << c.w << "x" << c.h;
    }
  }
}

}  // namespace
}  // namespace lp::ui

namespace lp::ui {
namespace {

TEST(HelpBody, ColumnsFillThePanelAndTheBottomRowFollowsTheSearch) {
  testing::Screen s;  // 100 x 30: panel 94, list 24, entries 69, columns 22 rows
  s.key("?");
  std::string body = renderHelpBody(s.m);
  std::vector<std::string> rows;
  for (auto r : tui::SplitLines(body)) rows.emplace_back(r);
  ASSERT_EQ(rows.size(), 24u);
  // The 94 columns are 24 for the section list, one for the separator and 69 for the entries. The
  // cuts below use the same split: the separator is at column 24 and the entries start at 25.
  for (auto r : rows) EXPECT_EQ(tui::Width(r), 94);
  EXPECT_EQ(tui::Strip(tui::Cut(rows[0], 0, 14)), " ▸ Status bar ");
  EXPECT_EQ(tui::Strip(tui::Cut(rows[0], 24, 25)), "│");
  EXPECT_EQ(tui::Strip(tui::Cut(rows[0], 25, 37)), "  Status bar");
  EXPECT_NE(tui::Strip(rows[23]).find("esc/?/q close"), std::string::npos);

  // While the query is typed the body shows it after a slash; once enter ends the typing, a hint
  // for editing the search appears.
  s.key("/");
  s.type("mouse");
  body = renderHelpBody(s.m);
  EXPECT_NE(tui::Strip(body).find("  / mouse"), std::string::npos);
  s.key("enter");
  body = renderHelpBody(s.m);
  EXPECT_NE(tui::Strip(body).find("edit search"), std::string::npos);
}

TEST(MailtoLink, OpensComposeFilledFromTheLink) {
  Screen s;
  // The fixture's account has no user and no SMTP host, so it cannot send until both are set. The
  // second Screen below leaves them out to get the refusal.
  s.m.cfg.Accounts[0].User = "me@example.com";
  s.m.cfg.Accounts[0].SMTPHost = "smtp.example.com";
  // The scheme is in capitals to show that its case does not count. In the values %20 becomes a
  // space and %0A a line break.
  EXPECT_FALSE(openReaderLink(s.m, "MAILTO:ann@example.com?cc=bob@example.com&subject=Hello%20there&body=Hi%0Aall"));
  ASSERT_EQ(s.m.overlay, Overlay::kCompose);
  EXPECT_EQ(s.m.compose->toInput.Value(), "ann@example.com");
  EXPECT_EQ(s.m.compose->ccInput.Value(), "bob@example.com");
  EXPECT_EQ(s.m.compose->subjectInput.Value(), "Hello there");
  // The body keeps the signature marker, so the account's signature goes in.
  EXPECT_EQ(s.m.compose->bodyInput.Value(), "Hi\nall\n\n\u2042\n");

  // No account that can send: nothing opens.
  Screen none;
  openReaderLink(none.m, "mailto:ann@example.com");
  EXPECT_EQ(none.m.overlay, Overlay::kNone);
  // Only the start of the text is compared; the reason after it is printed if the check fails.
  EXPECT_TRUE(none.m.statusMsg.starts_with("cannot compose: ")) << none.m.statusMsg;
}

}  // namespace
}  // namespace lp::ui
