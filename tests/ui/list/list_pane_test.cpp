// The message list pane: row layouts, markers, title and padding.
#include <gtest/gtest.h>

#include "list_support.h"
#include "tui/style/text.h"
#include "ui/list/list_pane.h"
#include "ui/list/list_record.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui::test {
namespace {

TEST(ListRows, LayoutWidths) {
  struct Case {
    std::string right;
    int width;
    std::string want;
  };
  // Width 30 adds up as 4 columns of markers, 11 of cut subject, 2 of gap, 11 of date and 2 of
  // margin. At width 10 the fixed parts alone take 19 columns and are kept, so the row comes out
  // wider than asked.
  for (const auto& c : std::vector<Case>{
           {"Mar 3, 2024", 30, "→ ★ Subject he…  Mar 3, 2024  "},
           {"", 20, "→ ★ Subject here    "},
           {"Mar 3, 2024", 10, "→ ★   Mar 3, 2024  "},  // no room for the subject: still marker, star and date
       }) {
    EXPECT_EQ(renderArticleRow("→ ", "★ ", "Subject here", c.right, c.width), c.want) << c.width;
  }
  // The last argument is the width of the sender column: 10 leaves nine characters and the
  // ellipsis. Markers 4, sender 10, a space and "Lunch" make 20 columns, and blanks fill the other
  // 20.
  std::string row = renderArticleRowWithSender("· ", "  ", "Ann Example", "Lunch", 40, "", 10);
  EXPECT_EQ(row, "·   Ann Examp… Lunch                    ");
  // Measured in screen columns; the byte length is larger, because the dot and the ellipsis take
  // several bytes in UTF-8.
  EXPECT_EQ(tui::Width(row), 40);
}

TEST(ListPane, MarkersTitleAndPadding) {
  ListFixture lf({}, 100, 16);
  auto& m = lf.m;
  m.cfg.Display.ShowSender = false;
  m.cfg.Display.Icons = false;
  m.focused = paneMessages;
  lf.Load({Msg(3, 10, 3, false, true), Msg(2, 10, 2, true), Msg(1, 10, 1)});
  // ID 99 is not loaded. The title counts the whole selection, so it says 2 while one row carries
  // the check mark.
  m.list->selectedMessages = {1, 99};
  std::string pane = Plain(m.renderMessagesPane());
  EXPECT_NE(pane.find("Messages  ✓ 2 selected"), std::string::npos) << pane;
  EXPECT_NE(pane.find("→ ★ Subject 3"), std::string::npos) << pane;
  // A read, unstarred row away from the cursor keeps four blank columns, so subjects line up from
  // row to row.
  EXPECT_NE(pane.find("    Subject 2"), std::string::npos) << pane;
  EXPECT_NE(pane.find("✓   Subject 1"), std::string::npos) << pane;
  // A pending read replaces even the cursor arrow.
  m.list->pendingReads[3] = {1, true, 10};
  pane = Plain(m.renderMessagesPane());
  EXPECT_NE(pane.find("~ ★ Subject 3"), std::string::npos) << pane;
  // Padded to the inner height, framed.
  int lines = 1 + static_cast<int>(std::count(pane.begin(), pane.end(), '\n'));
  // The last line ends without a newline, hence the 1 added to the count above.
  EXPECT_EQ(lines, m.articlesPaneOuterHeight());
}

// An account's colour tints the list header and its unread rows, but not
// on the retro terminal themes, which keep their own few colours.
TEST(ListPane, AccountColourTintsTheHeaderExceptOnRetroThemes) {
  // Colour has to reach the rendered strings: without it both styles would give the same text, and
  // the comparison for the theme that is tinted would fail.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  for (const char* theme : {"catppuccin-mocha", "vt52"}) {
    config::Config cfg;
    cfg.Theme = theme;
    ListFixture lf(cfg, 100, 16);
    lf.m.sync->accounts[0].Color = "#d20f39";
    const bool retro = std::string(theme) == "vt52";
    const MessageRowStyleSet s = messageRowStyles(lf.m);
    // Equality is compared with retro, so one line checks both ways: vt52 must render exactly as
    // the plain theme style does, and catppuccin-mocha must not.
    EXPECT_EQ(s.header.Render("x") == lf.m.styles.PaneHeaderActive.Render("x"), retro) << theme;
    EXPECT_EQ(s.unread.Render("x") == lf.m.styles.ArticleUnread.Render("x"), retro) << theme;
  }
}

// The sender column shows the sender as a person reads it, cleaned for one
// line of the screen.
TEST(ListPane, SenderColumnShowsTheNameElseTheAddress) {
  struct Case {
    std::string from, want;
  };
  // A display name wins and loses its quotes, a bare address loses its angle brackets, and runs of
  // blanks shrink to one space. Of the escape sequence just the control byte goes; "[31m" stays as
  // harmless text.
  for (const auto& c : std::vector<Case>{
           {"Ann Example <ann@example.test>", "Ann Example"},
           {"\"Doe, Jo\" <jo@example.test>", "Doe, Jo"},
           {"<bob@example.test>", "bob@example.test"},
           {"  carl@example.test  ", "carl@example.test"},
           {"Dee\t\t  Dot <dee@example.test>", "Dee Dot"},
           {"Eve\x1b[31m <eve@example.test>", "Eve [31m"},  // the escape byte is blanked, not sent
       }) {
    ListFixture lf({}, 100, 8);
    auto& m = lf.m;
    m.cfg.Display.ShowSender = true;
    m.cfg.Display.Icons = false;
    db::Message msg = Msg(1, 10, 1);
    msg.From = c.from;
    lf.Load({msg});
    std::string pane = Plain(m.renderMessagesPane());
    // The added space checks where the column text ends: a closing bracket after bob's address or
    // a quote after "Doe, Jo" would not match.
    EXPECT_NE(pane.find(c.want + " "), std::string::npos) << c.from << "\n" << pane;
  }
}

TEST(ListPane, ConversationGlyphsAndEmptyStates) {
  config::Config cfg;
  cfg.Display.ThreadedConversations = true;
  ListFixture lf(cfg, 100, 20);
  auto& m = lf.m;
  m.cfg.Display.ShowSender = false;
  // Message 1 is the parent and message 2 the newer, starred reply, so the collapsed row shows 2
  // with its star, and 1 appears as the child once opened.
  lf.Load({Msg(2, 10, 2, true, true, "<b@x>", "<a@x>"), Msg(1, 10, 1, false, false, "<a@x>")});
  std::string pane = Plain(m.renderMessagesPane());
  EXPECT_NE(pane.find("→ ★▸Subject 2"), std::string::npos) << pane;
  ASSERT_TRUE(toggleCurrentConversation(m));
  pane = Plain(m.renderMessagesPane());
  EXPECT_NE(pane.find("→ ★▾Subject 2"), std::string::npos) << pane;
  EXPECT_NE(pane.find("└─ Subject 1"), std::string::npos) << pane;

  lf.Load({});
  EXPECT_NE(Plain(m.renderMessagesPane()).find("  no messages"), std::string::npos);
  m.searchMode = true;
  EXPECT_NE(Plain(m.renderMessagesPane()).find("  no results"), std::string::npos);
  m.searchMode = false;
  // The list is still empty from the load above; the sidebar selection alone now picks the Outbox
  // wording over "no messages".
  m.restoreSidebarSelection({SidebarRowKind::kOutbox, 0});
  std::string outbox = Plain(m.renderMessagesPane());
  EXPECT_NE(outbox.find("  nothing waiting to go out"), std::string::npos) << outbox;
  EXPECT_NE(outbox.find("opens the Outbox to retry or edit"), std::string::npos) << outbox;
}

}  // namespace
}  // namespace lp::ui::test
