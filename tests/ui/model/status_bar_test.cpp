// The status bar's pieces and the screen as a whole (golden text).
#include <gtest/gtest.h>

#include "model_support.h"
#include "tui/style/text.h"
#include "ui/list/list_record.h"
#include "ui/model/list_state.h"
#include "ui/model/messages.h"
#include "ui/model/terminal.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;
using test::Plain;

// Renders the parts of the status bar one at a time, then the terminal colour sequences, and at
// last one whole frame. Several tests share a model without a store in the vt52 theme, where pills
// become bracketed text; tests of colours and fades use the default theme instead. The size
// reaches the model through Update, as a window message would. The colour profile is shared state
// that outlives a test, so tests comparing escape codes set it first.
Model plainModel(int w = 80, int h = 24) {
  config::Config cfg;
  cfg.Theme = "vt52";
  Model m = NewModel(nullptr, "dev", false, cfg);
  m.Update(tui::WindowSizeMsg{w, h});
  return m;
}

TEST(StatusBar, HintsComeFromTheKeyMap) {
  Model m = plainModel();
  EXPECT_EQ(m.renderPaneHint(paneMessages),
            "k/↑/j/↓ move  space select  e tags  x read  * star  a archive  m move  d delete  s sync  :/ctrl+p command");
  EXPECT_EQ(m.renderPaneHint(paneAccounts), "k/↑/j/↓ move  enter toggle/sync  s sync");
  // A pane number without hints gives an empty text, not an error.
  EXPECT_EQ(m.renderPaneHint(7), "");
  // A key label made of blanks is shown as "?", so the action keeps its place in the line.
  m.keys.Sync.SetHelp("  ", "sync");
  EXPECT_EQ(m.renderPaneHint(paneAccounts), "k/↑/j/↓ move  enter toggle/sync  ? sync");
  // Screens this build lacks are not offered.
  EXPECT_EQ(Plain(m.statusBarKeyHintStrip()), ":/ctrl+p command | M accounts | / search | ? help");
}

TEST(StatusBar, ReaderHintShowsTheScrollPercentage) {
  Model m = plainModel();
  m.reader->viewport.height = 20;
  // Ten lines fit into the 20 rows, so the end is in view and the reader shows 100%.
  m.reader->viewport.SetLines(std::vector<std::string>(10, "x"));
  m.reader->viewport.SetYOffset(0);
  EXPECT_TRUE(m.renderPaneHint(paneReader).starts_with("100%  k/↑/j/↓ line")) << m.renderPaneHint(paneReader);
  // The percentage counts down to the last visible line, not the first: at offset 0, 20 of 200
  // lines give 10%.
  m.reader->viewport.SetLines(std::vector<std::string>(200, "x"));
  EXPECT_TRUE(m.renderPaneHint(paneReader).starts_with("10%  ")) << m.renderPaneHint(paneReader);
}

TEST(StatusBar, ContextHintsWithoutPaneHeaders) {
  Model m = plainModel();
  // With the pane headers off, the status bar carries the pane's name and hints in front of the
  // general ones.
  m.cfg.Display.ShowPaneHeaders = false;
  m.focused = paneAccounts;
  EXPECT_EQ(Plain(m.statusBarContextHintStrip()),
            "Accounts | k/↑/j/↓ move  enter toggle/sync  s sync | :/ctrl+p command | M accounts | / search | ? help");
  m.focused = paneReader;
  EXPECT_TRUE(Plain(m.statusBarContextHintStrip()).starts_with("Content | k/↑/j/↓ line"));
  // Search wins over the focused pane, which is still the reader, and the general hints give way
  // too.
  m.searchMode = m.searchEditing = true;
  EXPECT_EQ(Plain(m.statusBarContextHintStrip()), "Search | type search  enter finish  esc exit  backspace erase");
}

TEST(StatusBar, PlainPillsAndGauge) {
  Model m = plainModel();
  EXPECT_EQ(Plain(m.pillTextWith("saved", kPillSuccessFill, kPillSuccessText)), "[saved]");
  // Part of a second is rounded up: 200 ms shows 1s, and 0s appears when no time is left.
  EXPECT_EQ(Plain(m.gaugePillText("archived 1", std::chrono::milliseconds(200))), "[archived 1 1s]");
  EXPECT_EQ(Plain(m.gaugePillText("archived 1", std::chrono::milliseconds(0))), "[archived 1 0s]");
  // An empty label gives no gauge, even with three seconds to go.
  EXPECT_EQ(m.gaugePillText("", std::chrono::milliseconds(3000)), "");
  EXPECT_FALSE(m.startPillFade(kPillWorkingFill, kPillWorkingText)) << "no fade in the plain UI";
}

TEST(StatusBar, GaugeShrinksFromTheRight) {
  Model m = NewModel(nullptr, "dev", false, config::Config{});
  // The styles' escape codes depend on the profile; with fewer colours the lit and spent parts
  // could come out alike.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  // The two styles swap the same pair of colours, so the spent part is the inverse of the lit
  // part.
  tui::Style amber =
      tui::Style().Bold(true).Foreground(tui::Color(kPillWorkingText)).Background(tui::Color(kPillWorkingFill));
  tui::Style dark =
      tui::Style().Bold(true).Foreground(tui::Color(kPillWorkingFill)).Background(tui::Color(kPillWorkingText));
  // At three seconds half of the ten letters are lit: "abcde" keeps the first style and "fghij"
  // has the second.
  std::string g = m.gaugePillText("abcdefghij", std::chrono::milliseconds(3000));
  EXPECT_NE(g.find(amber.Render("abcde") + dark.Render("fghij")), std::string::npos);
  // More time than the gauge can show is capped: nine seconds light the ten letters and no more,
  // and zero leaves them all dark.
  EXPECT_NE(m.gaugePillText("abcdefghij", std::chrono::seconds(9)).find(amber.Render("abcdefghij")), std::string::npos);
  EXPECT_NE(m.gaugePillText("abcdefghij", std::chrono::seconds(0)).find(dark.Render("abcdefghij")), std::string::npos);
  // The end caps stand outside the label and take none of its ten letters.
  EXPECT_EQ(Plain(g), "\uE0B6abcdefghij\uE0B4");
}

TEST(StatusBar, PillFadeFollowsItsGeneration) {
  Model m = NewModel(nullptr, "dev", false, config::Config{});
  ASSERT_TRUE(m.startPillFade(kPillWorkingFill, kPillWorkingText));
  // Read after the start, because ticks must carry the number of the running fade. A tick with an
  // older number is refused and leaves that fade running, as the next two checks show.
  uint64_t gen = m.pillFadeGeneration;
  EXPECT_FALSE(m.pillFadeTick(gen - 1)) << "an older fade's tick";
  EXPECT_TRUE(m.pillFadeTick(gen));
  // Moving the start back 400 ms ends the fade without a sleep. The tick then asks for no further
  // one and resets the start time.
  m.pillFadeStart = Clock::now() - std::chrono::milliseconds(400);
  EXPECT_FALSE(m.pillFadeTick(gen));
  EXPECT_EQ(m.pillFadeStart, TimePoint{});
  // With the start time reset no fade is running, so the colours come back unmixed.
  EXPECT_EQ(m.fadedPill("#000000", "#ffffff", Clock::now()), (std::pair<std::string, std::string>{"#000000", "#ffffff"}));
}

TEST(StatusBar, LineLayout) {
  // The line keeps four columns for itself: a width of 4 leaves no room and gives an empty text,
  // and 24 leaves 20.
  Model m = plainModel(4, 10);
  EXPECT_EQ(m.statusLine("left", ""), "");
  m.width = 24;  // room 20
  // The right part fills the 20 columns by itself, so the left part is dropped.
  EXPECT_EQ(Plain(m.statusLine("left", std::string(20, 'R'))), std::string(20, 'R'));
  // A line break becomes a space, which keeps the bar on one row: 9 columns of text, 9 of padding
  // and 2 for "RR" make 20.
  EXPECT_EQ(Plain(m.statusLine("left\nside", "RR")), "left side         RR");
  EXPECT_EQ(Plain(m.statusLine("", "RR")), std::string(18, ' ') + "RR");
}

TEST(StatusBar, UpdateStateCoveredByTheStatusText) {
  Model m = plainModel();
  struct Case {
    UpdatePhase state;
    std::string text;
    bool covers;
  };
  // The text counts only when it speaks of the current phase, so words about checking do not cover
  // a download. The installed phase accepts two wordings, the restart request and the "updated to"
  // note.
  for (const auto& c : std::vector<Case>{{UpdatePhase::kChecking, "Checking updates…", true},
                                          {UpdatePhase::kAvailable, "App update ready", true},
                                          {UpdatePhase::kInstalled, "Restart now", true},
                                          {UpdatePhase::kInstalled, "Lark updated to v2", true},
                                          {UpdatePhase::kDownloading, "checking update", false},
                                          {UpdatePhase::kChecking, "synced", false}}) {
    m.selfUpdate->updateState = c.state;
    m.statusMsg = c.text;
    EXPECT_EQ(m.statusMsgCoversUpdateState(), c.covers) << c.state << " " << c.text;
  }
}

TEST(StatusBar, FolderLocationCountsPendingActions) {
  Model m = plainModel();
  db::Account a{1, "a", "Home", 0, ""};
  db::Mailbox mb;
  mb.ID = 5;
  mb.AccountID = 1;
  mb.Name = "INBOX";
  mb.UnreadCount = 5;
  m.cfg.Accounts = {config::AccountConfig{}};
  m.cfg.Accounts[0].ID = "a";
  m.sync->accounts = {a};
  m.sync->mailboxes = {mb};
  // The rows are rebuilt before the selection is restored, since it is found by row kind and
  // mailbox ID 5.
  m.rebuildSidebar();
  m.restoreSidebarSelection({SidebarRowKind::kFolder, 5});
  PendingDestructiveAction act;
  act.Kind = "archive";
  // This marks the action as under way, which the bar words as "archiving"; the 2 beside it is the
  // number of entries.
  act.Committing = true;
  for (int64_t id : {1, 2}) {
    PendingDestructiveEntry e;
    e.Message.ID = id;
    e.Message.MailboxID = 5;
    act.Entries.push_back(e);
  }
  m.list->pendingDestructiveActions.push_back(act);
  EXPECT_NE(Plain(m.renderStatusBar()).find("[archiving 2…]"), std::string::npos);
  // Both entries belong to mailbox 5 and count as unread, so 5 - 2 = 3 while the mailbox's stored
  // count is still 5.
  EXPECT_EQ(adjustedUnreadCount(m, mb), 3);
  m.list->pendingDestructiveActions.clear();
  // With the action cleared nothing is subtracted any more, so the stored count itself is set to
  // 3.
  m.sync->mailboxes[0].UnreadCount = 3;
  std::string bar = Plain(m.renderStatusBar());
  EXPECT_NE(bar.find("Inbox | 3 unread"), std::string::npos) << bar;
  m.statusMsg = "done";
  m.statusPill = true;
  bar = Plain(m.renderStatusBar());
  EXPECT_TRUE(bar.starts_with(" [done] | :/ctrl+p") || bar.find("[done]") != std::string::npos) << bar;
  // Measured in columns on the styled text: the bar must fill the model's width of 80 exactly.
  EXPECT_EQ(tui::Width(m.renderStatusBar()), 80);
}

TEST(Terminal, DefaultBackgroundAndSequences) {
  // The last channel is moved by one so that the result differs from the theme's colour: 2e
  // becomes 2f, and ff, which cannot go up, becomes fe. EF + 1 carries to f0. A short form such as
  // #fff is returned as it is, and so is any colour here when the flag is true.
  EXPECT_EQ(terminalDefaultBg("#1e1e2e", false), "#1e1e2f");
  EXPECT_EQ(terminalDefaultBg("#0000ff", false), "#0000fe");
  EXPECT_EQ(terminalDefaultBg("#ABCDEF", false), "#abcdf0");
  EXPECT_EQ(terminalDefaultBg("#fff", false), "#fff");
  EXPECT_EQ(terminalDefaultBg("#1e1e2e", true), "#1e1e2e");
  auto [set, reset] = TerminalColorSequences("catppuccin-mocha", false);
  // Codes 10 and 11 set the terminal's default foreground and background, 110 and 111 reset them,
  // and each sequence ends with a bell character.
  EXPECT_TRUE(set.starts_with("\x1b]10;#")) << set;
  EXPECT_NE(set.find("\a\x1b]11;#"), std::string::npos);
  EXPECT_EQ(reset, "\x1b]110\a\x1b]111\a");
}

TEST(Terminal, TransparentBackgroundReplacesWholeParameterGroups) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  std::string p = themeBgParams("#1e1e2e");
  // 1e is 30 and 2e is 46 in decimal; 48;2 introduces a true-colour background.
  ASSERT_EQ(p, "48;2;30;30;46");
  // The matching group turns into 49, the default background, and the bold code before it stays.
  // The last sequence has the same numbers after 38, a foreground, and must not change.
  EXPECT_EQ(transparentBackground("\x1b[1;48;2;30;30;46mx\x1b[48;2;30;30;46my\x1b[38;2;30;30;46mz", "#1e1e2e"),
            "\x1b[1;49mx\x1b[49my\x1b[38;2;30;30;46mz");
  // With the group in front, the 1 behind it has to survive as a parameter of its own.
  EXPECT_EQ(transparentBackground("\x1b[48;2;30;30;46;1mx", "#1e1e2e"), "\x1b[49;1mx");
  tui::SetColorProfile(tui::Profile::kANSI);
  // Under the 16-colour profile the text comes back unchanged, although 44 is a background code as
  // well.
  EXPECT_EQ(transparentBackground("\x1b[44mx", "#1e1e2e"), "\x1b[44mx");
  tui::SetColorProfile(tui::Profile::kTrueColor);
}

TEST(Screen, GoldenMainScreen) {
  config::Config cfg = test::OneAccountConfig();
  cfg.Theme = "vt52";
  Fixture f(cfg, true, 60, 14);
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Projects"});
  auto boxes = f.store->ListMailboxes(acct);
  ASSERT_TRUE(boxes && boxes->size() == 2);
  test::AddMessage(*f.store, (*boxes)[0].ID, 1, "Lunch on Friday", "Ann <ann@example.test>");
  test::AddMessage(*f.store, (*boxes)[0].ID, 2, "Quarterly numbers", "Bob <bob@example.test>", true);
  // The mailboxes and messages have to be in the store before this load, because the frame shows
  // what it brings into the model.
  f.Send(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  f.m.cfg.Display.DateFormat = "none";
  // The reader's meta line shows the date in local time: fix both.
  setenv("TZ", "UTC", 1);
  // The C library takes up the changed TZ here, before the dates are formatted.
  tzset();
  // In UTC 1,678,179,933 is Tuesday 7 March 2023, 09:05:33, the time in the meta line below.
  for (auto& msg : f.m.list->filteredMessages) msg.Date = db::TimeFromUnix(1678179933);
  f.m.reader->contentShowHeaders = false;
  // The cached content was made with the old date and header setting; it is dropped so that the
  // next call builds it anew.
  f.m.reader->viewportCache->clear();
  f.m.setViewportForCurrentRow();
  std::string got = Plain(f.m.View());
  // The frame is 14 rows of 60 columns: a sidebar of 16 beside panes of 44, with the status bar as
  // the last row. Text that does not fit ends in an ellipsis, so a change in a hint's length can
  // move the cut.
  const std::string want =
      "+--------------++------------------------------------------+\n"
      "|> ◉ Accounts k||    Unified Inbox k/↑/j/↓ move  space sel…|\n"
      "|◎ Unified Inb…||→   Ann            Lunch on Friday        |\n"
      "|◆ Needs You   ||-   Bob            Quarterly numbers      |\n"
      "|↗ Waiting on …|+------------------------------------------+\n"
      "|◔ Snoozed     |+------------------------------------------+\n"
      "|↑ Outbox      ||    ▣ Content 83%  k/↑/j/↓ line  v/V sele…|\n"
      "|▾ Home        || Lunch on Friday                          |\n"
      "|    Inbox     || Tue, 07 Mar 2023 09:05  From: Ann <ann@ex|\n"
      "|  ▾ Label     ||                                          |\n"
      "|    Projects  || Body of Lunch on Friday                  |\n"
      "|  1 accounts  ||                                          |\n"
      "+--------------++------------------------------------------+\n"
      " Unified Inbox | :/ctrl+p command | M accounts | / searc…   ";
  EXPECT_EQ(got, want) << got;
}

}  // namespace
}  // namespace lp::ui
