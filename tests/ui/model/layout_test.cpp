// Pane geometry, the sidebar rows and their selection, the message list's
// cursor.
#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/list/list_record.h"
#include "ui/model/config_save.h"
#include "ui/model/messages.h"
#include "ui/sidebar/sidebar_rows.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;

// Builds a model with a null store and writes the size straight into its fields, so no window-size
// message passes through Update and nothing that message would start can affect the geometry. With
// accountsPct at 0 the sidebar takes its default width, 28 of 100 columns in the first test below.
Model sized(int w, int h, int accountsPct = 0, int messagesPct = 40, bool headers = false) {
  config::Config cfg;
  cfg.Display.AccountsWidthPercent = accountsPct;
  cfg.Display.MessagesHeightPercent = messagesPct;
  cfg.Display.ShowPaneHeaders = headers;
  Model m = NewModel(nullptr, "dev", false, cfg);
  m.width = w;
  m.height = h;
  return m;
}

TEST(Geometry, PaneSizes) {
  Model m = sized(100, 30);
  EXPECT_EQ(m.feedsPaneWidth(), 28);
  EXPECT_EQ(m.messagesPaneContentWidth(), 70);
  EXPECT_EQ(m.articlesPaneOuterHeight(), 11);
  EXPECT_EQ(m.contentBodyHeight(), 16);
  // The geometry is worked out on each call, not stored, so flipping the flag on the live model is
  // enough: the header takes one line and the body drops from 16 to 15.
  m.cfg.Display.ShowPaneHeaders = true;
  EXPECT_EQ(m.contentBodyHeight(), 15);

  // A configured 80 percent is held at 50 when it is read, while the stored setting stays as it
  // was.
  EXPECT_EQ(sized(100, 30, 80).effectiveAccountsPercent(), 50);
  // On a screen one column wide both panes still report a width of 1, so drawing code never gets
  // zero or a negative width.
  Model one = sized(1, 30);
  EXPECT_EQ(one.feedsPaneWidth(), 1);
  EXPECT_EQ(one.messagesPaneContentWidth(), 1);
  EXPECT_EQ(sized(100, 7).articlesPaneOuterHeight(), 2);
  // The height is not a bare share of the screen. Of 12 rows, 75 percent would be 9 and 20 percent
  // 2.4, yet the expected heights are 8 and 3.
  EXPECT_EQ(sized(100, 12, 0, 75).articlesPaneOuterHeight(), 8);
  EXPECT_EQ(sized(100, 12, 0, 20).articlesPaneOuterHeight(), 3);
}

TEST(Geometry, RowsVisibleAndReadingWidth) {
  Model m = sized(100, 30, 0, 40, true);  // outer height 11
  m.searchMode = true;
  m.styles.Density = "compact";
  EXPECT_EQ(m.articleRowsVisible(), 7);
  // The pane keeps its height and only the density changes: 7 compact rows become 3 comfortable
  // ones, as 7 / 2 rounded down gives.
  m.styles.Density = "comfortable";
  EXPECT_EQ(m.articleRowsVisible(), 3);
  // The reading width is an upper bound. At 100 columns the pane offers 70, below the bound of 72,
  // so 70 stays; at 200 columns the bound cuts it to 72; a setting of 0 lifts the bound.
  m.cfg.Display.ReadingWidth = 72;
  EXPECT_EQ(m.contentBodyWidth(), 70) << "narrower than the reading width";
  m.width = 200;
  EXPECT_EQ(m.contentBodyWidth(), 72);
  m.cfg.Display.ReadingWidth = 0;
  EXPECT_EQ(m.contentBodyWidth(), m.contentPaneContentWidth());
}

TEST(Geometry, CursorClampKeepsTheCursorOnTheLastVisibleRow) {
  Model m = sized(100, 30);
  // An empty list must leave the cursor at 0, not at the -1 that "size minus one" would give.
  m.clampMessageListViewport();
  EXPECT_EQ(m.list->messageCursor, 0);
  EXPECT_EQ(m.list->listOffset, 0);
  m.list->filteredMessages = std::vector<db::Message>(40);
  // With 40 messages the last index is 39, so 50 is pulled back to it. The offset then puts that
  // row at the bottom of the pane: with 10 visible rows, for example, it would be 39 - 10 + 1 =
  // 30, showing rows 30 to 39.
  m.list->messageCursor = 50;
  m.clampMessageListViewport();
  EXPECT_EQ(m.list->messageCursor, 39);
  EXPECT_EQ(m.list->listOffset, 39 - m.articleRowsVisible() + 1);
}

TEST(Geometry, ResizeStoresTheClampedPercentageAndSaves) {
  Fixture f;
  std::vector<config::Config> saved;
  // configSaver() hands out a reference to the one saver the model uses, so the previous function
  // is kept and put back at the end; the replacement refers to the local vector and must not
  // outlive it.
  auto old = configSaver();
  configSaver() = [&](config::Config& c) -> Status {
    saved.push_back(c);
    return {};
  };
  f.m.cfg.Display.AccountsWidthPercent = 80;
  // The step starts from the effective percentage, not the stored one: 80 counts as 50, and 50 - 2
  // gives 48. Starting from 80 would give 78, and the key press would seem to do nothing.
  f.m.resizeAccountsPane(-2);
  EXPECT_EQ(f.m.cfg.Display.AccountsWidthPercent, 48);
  f.m.cfg.Display.AccountsWidthPercent = 50;
  // At the upper limit 50 + 2 is clamped back to 50, and the configuration is saved all the same,
  // hence two saves below.
  f.m.resizeAccountsPane(2);
  EXPECT_EQ(f.m.cfg.Display.AccountsWidthPercent, 50);
  EXPECT_EQ(f.m.statusMsg, "pane layout saved");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].Display.AccountsWidthPercent, 50);

  configSaver() = [](config::Config&) -> Status { return Fail("disk full"); };
  f.m.resizeMessagesPane(5);
  EXPECT_EQ(f.m.statusMsg, "couldn't save settings: disk full");
  EXPECT_TRUE(f.m.statusErr);
  configSaver() = old;
}

db::Mailbox folder(int64_t id, int64_t account, const std::string& name) {
  db::Mailbox mb;
  mb.ID = id;
  mb.AccountID = account;
  mb.Name = name;
  mb.DisplayName = name;
  return mb;
}

struct SidebarFixture : ::testing::Test {
  Model m = sized(100, 30);
  void SetUp() override {
    m.cfg.Accounts = {config::AccountConfig{}, config::AccountConfig{}};
    m.cfg.Accounts[0].ID = "a";
    m.cfg.Accounts[0].Name = "Home";
    m.cfg.Accounts[1].ID = "b";
    m.cfg.Accounts[1].Name = "Work";
    // The accounts stand here in the opposite order to the configuration, so a sidebar that
    // followed this list would put Work first. The config IDs "a" and "b" tie the two lists
    // together, and the folders refer to the numeric IDs 1 and 2.
    m.sync->accounts = {db::Account{2, "b", "Work", 0, ""}, db::Account{1, "a", "Home", 0, ""}};
    m.sync->mailboxes = {folder(10, 1, "INBOX"), folder(11, 1, "Sent"), folder(12, 1, "Projects"),
                        folder(20, 2, "Archive"), folder(21, 2, "inbox")};
    // The rows are derived data: a change to the configuration, accounts, folders or collapsed set
    // shows after the next rebuild.
    m.rebuildSidebar();
  }
  // Each row as a word: its kind, the account or folder name, a section's
  // label.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& r : m.sidebar->sidebarRows) {
      switch (r.kind) {
        case SidebarRowKind::kUnified: out.push_back("Unified Inbox"); break;
        case SidebarRowKind::kNeedsYou: out.push_back("Needs You"); break;
        case SidebarRowKind::kWaiting: out.push_back("Waiting on Them"); break;
        case SidebarRowKind::kSnoozed: out.push_back("Snoozed"); break;
        case SidebarRowKind::kOutbox: out.push_back("Outbox"); break;
        case SidebarRowKind::kAccount:
          for (const auto& a : m.sync->accounts) {
            if (a.ID == r.accountID) out.push_back(a.Name);
          }
          break;
        case SidebarRowKind::kFolder: out.push_back(m.mailboxByID(r.mailboxID)->Name); break;
        default: out.push_back(r.label); break;
      }
    }
    return out;
  }
};

TEST_F(SidebarFixture, RowsInConfigurationOrder) {
  // Within an account the inbox leads, even when it is spelled "inbox" and listed after Archive,
  // and the other folders follow under a heading. Home has two of them and gets "Labels", Work has
  // one and gets "Label".
  EXPECT_EQ(labels(), (std::vector<std::string>{"Unified Inbox", "Needs You", "Waiting on Them", "Snoozed", "Outbox",
                                                "Home", "INBOX", "Labels", "Sent", "Projects", "Work", "inbox",
                                                "Label", "Archive"}));
  // Hiding Needs You takes out row 1, so Snoozed moves from index 3 to 2. The cursor has to follow
  // the row it was on, not its number.
  m.cfg.Display.ShowNeedsYou = false;
  m.sidebar->sidebarCursor = 3;  // Snoozed
  m.rebuildSidebar();
  EXPECT_EQ(m.sidebar->sidebarRows[static_cast<size_t>(m.sidebar->sidebarCursor)].kind, SidebarRowKind::kSnoozed);
  EXPECT_EQ(m.sidebar->sidebarCursor, 2);
}

TEST_F(SidebarFixture, SelectionSurvivesRebuilds) {
  // A selection is a row kind with an ID, here mailbox 12, and not a row index, which is why it
  // can be found again after a rebuild.
  m.restoreSidebarSelection({SidebarRowKind::kFolder, 12});
  EXPECT_EQ(m.selectedMailbox()->Name, "Projects");
  SidebarSelection sel = m.currentSidebarSelection();
  EXPECT_EQ(sel, (SidebarSelection{SidebarRowKind::kFolder, 12}));
  m.sidebar->collapsedAccounts.insert(2);  // rows below vanish, rows above stay
  m.rebuildSidebar();
  EXPECT_EQ(m.selectedMailbox()->Name, "Projects");
  int before = m.sidebar->sidebarCursor;
  // No folder has ID 0, so the restore finds nothing and leaves the cursor where it is.
  m.restoreSidebarSelection({SidebarRowKind::kFolder, 0});
  EXPECT_EQ(m.sidebar->sidebarCursor, before);
  // The removed row: the cursor keeps its index, clamped.
  m.sidebar->sidebarCursor = static_cast<int>(m.sidebar->sidebarRows.size()) - 1;
  // The last entry is Home, because SetUp lists Work first.
  m.sync->accounts.pop_back();
  m.sync->mailboxes.clear();
  m.rebuildSidebar();
  EXPECT_EQ(m.sidebar->sidebarCursor, static_cast<int>(m.sidebar->sidebarRows.size()) - 1);
  m.sync->accounts.clear();
  m.rebuildSidebar();
  EXPECT_EQ(m.sidebar->sidebarCursor, 0);
}

TEST_F(SidebarFixture, DefaultAccountRow) {
  m.cfg.DefaultAccountID = "b";
  auto row = m.defaultAccountSidebarRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(m.sidebar->sidebarRows[static_cast<size_t>(*row)].mailboxID, 21) << "its inbox in any letter case";
  m.cfg.DefaultAccountID = "nobody";
  EXPECT_FALSE(m.defaultAccountSidebarRow().has_value());
  m.cfg.DefaultAccountID = "b";
  // Collapsing Work hides its inbox row, so the account's own row is the answer. The row index has
  // to be asked for again, as the rebuild renumbers the rows.
  m.sidebar->collapsedAccounts.insert(2);
  m.rebuildSidebar();
  row = m.defaultAccountSidebarRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(m.sidebar->sidebarRows[static_cast<size_t>(*row)].kind, SidebarRowKind::kAccount);
}

TEST(Sidebar, OffsetFollowsTheCursor) {
  Model m = sized(100, 10, 0, 40, true);
  m.styles.Density = "comfortable";
  m.sidebar->sidebarRows.resize(20);
  // The offset moves just far enough to show the cursor on the last visible row: 10 - 2 + 1 = 9
  // here, and 10 - 5 + 1 = 6 in the compact case.
  m.sidebar->sidebarCursor = 10;
  m.clampSidebarOffset();
  EXPECT_EQ(m.sidebar->sidebarOffset, 9) << "2 visible rows";
  m.styles.Density = "compact";
  // Reset first, because an offset of 9 with 5 visible rows already shows row 10 and would not
  // need to move.
  m.sidebar->sidebarOffset = 0;
  m.clampSidebarOffset();
  EXPECT_EQ(m.sidebar->sidebarOffset, 6) << "5 visible rows";
}

TEST(List, CollapsedConversationExpandsToFindAMessage) {
  Model m = sized(100, 30);
  m.cfg.Display.ThreadedConversations = true;
  ListThread t;
  db::Message a, b;
  a.ID = 1;
  b.ID = 2;
  t.Messages = {a, b};
  ListThread u;
  db::Message c;
  c.ID = 3;
  u.Messages = {c};
  m.list->messageThreads = {t, u};
  // Both conversations start collapsed, so three messages make two rows.
  m.rebuildMessageRows();
  ASSERT_EQ(m.list->messageRows.size(), 2u);
  // Message 2 is hidden inside the first conversation. The lookup has a side effect: it expands
  // that conversation and rebuilds the rows, which moves message 3 from index 1 to 2. An unknown
  // ID and ID 0 both give -1.
  EXPECT_EQ(m.indexOfFilteredMessage(2), 1);
  EXPECT_EQ(m.list->messageRows.size(), 3u);
  EXPECT_EQ(m.indexOfFilteredMessage(3), 2);
  EXPECT_EQ(m.indexOfFilteredMessage(99), -1);
  EXPECT_EQ(m.indexOfFilteredMessage(0), -1);
}

}  // namespace
}  // namespace lp::ui
