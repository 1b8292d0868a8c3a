// The accounts pane as drawn: badges, collapse glyphs, trees, names from
// outside without control characters, the footer.
#include <gtest/gtest.h>

#include "model_support.h"
#include "tui/style/color.h"
#include "ui/sidebar/accounts_pane.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;
using test::Plain;

// The pane's inner lines, frame and styling taken off.
std::vector<std::string> paneLines(const Model& m) {
  std::string plain = Plain(m.renderAccountsPane());
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes the end of the text, so a text that ends in a newline still yields its
  // last, empty line, and an empty text yields one empty line; substr at exactly size() is valid
  // and returns nothing.
  while (start <= plain.size()) {
    size_t nl = plain.find('\n', start);
    std::string line = plain.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Drop the frame's side borders (ASCII under the vt52 theme).
    if (line.starts_with("|")) line.erase(0, 1);
    if (line.ends_with("|")) line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Matches anywhere in a line, so leading blanks in the text ask for at least that much
// indentation, not exactly that much, and a short text such as a badge may be found on any row.
bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// The vt52 theme matters to paneLines, which strips side borders only where they are drawn as an
// ASCII bar.
config::Config compact() {
  auto cfg = test::OneAccountConfig();
  cfg.Theme = "vt52";
  cfg.Display.Density = "compact";
  return cfg;
}

TEST(AccountsPane, NoAccountShowsTheHintAndAZeroFooter) {
  Fixture f(compact(), true, 100, 20);
  f.m.rebuildSidebar();
  auto lines = paneLines(f.m);
  EXPECT_TRUE(hasLine(lines, "  press M to add accounts"));
  EXPECT_TRUE(hasLine(lines, "  0 accounts"));
}

TEST(AccountsPane, FoldersWithBadgesTreesAndCleanNames) {
  Fixture f(compact(), true, 100, 24);
  // The last name carries a terminal title sequence, from ESC to BEL. The hex escape for BEL ends
  // at the N because N is no hex digit; a name starting with a letter from A to F there would be
  // swallowed into the escape.
  int64_t acct = test::AddAccount(*f.store, "acct-1", "Home",
                                  {"INBOX", "Work", "Work/Tax", "Drafts", "Bad\x1b]0;pwned\x07Name"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  // The counts are set on the rows the model has loaded, not in the store, so they hold only as
  // long as the accounts are not loaded again.
  for (auto& mb : f.m.sync->mailboxes) {
    if (mb.Name == "Work") mb.UnreadCount = 2;
    if (mb.Name == "Work/Tax") mb.UnreadCount = 3;
    if (mb.Name == "Drafts") {
      mb.UnreadCount = 10;
      // The draft count differs from the 10 unread on the same folder, so the two sources of its
      // badge can be told apart.
      f.m.sidebar->draftCounts = std::map<int64_t, int64_t>{{mb.ID, 3}};
    }
  }
  auto lines = paneLines(f.m);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_TRUE(hasLine(lines, "▾ Home")) << all;
  EXPECT_TRUE(hasLine(lines, "  ▾ Labels"));
  EXPECT_TRUE(hasLine(lines, "Drafts")) << "a Drafts folder counts its drafts";
  EXPECT_TRUE(hasLine(lines, "(3)"));
  // Ten is the unread count given to Drafts, and no other folder here adds up to it; seeing it
  // would mean the badge ignored draftCounts.
  EXPECT_FALSE(hasLine(lines, "(10)"));
  EXPECT_TRUE(hasLine(lines, "  ▾ Work")) << "a parent shows its fold glyph";
  EXPECT_TRUE(hasLine(lines, "      Tax")) << "a child one level in, by its leaf";
  // Only ESC and BEL are dropped; the printable rest of the sequence stays in the name as plain
  // text.
  EXPECT_TRUE(hasLine(lines, "Bad]0;pwnedName")) << "control characters never reach the terminal";
  for (const auto& l : lines) EXPECT_EQ(l.find('\x07'), std::string::npos);

  // Folded, a parent counts what lies below it.
  f.m.sidebar->collapsedSections.insert("folder:" + std::to_string(acct) + ":Work");
  // The fold was written straight into collapsedSections, under a key made of the account's row ID
  // and the folder's full path, so the sidebar is rebuilt by hand before the next drawing.
  f.m.rebuildSidebar();
  lines = paneLines(f.m);
  EXPECT_TRUE(hasLine(lines, "  ▸ Work"));
  // Work's own 2 unread plus the 3 of Work/Tax, which has no row of its own while its parent is
  // folded.
  EXPECT_TRUE(hasLine(lines, "(5)"));
  EXPECT_FALSE(hasLine(lines, "Tax"));
}

TEST(AccountsPane, ManualSyncSpinnerAndSameNamedAccounts) {
  auto cfg = compact();
  // The second account is a copy, so it differs from the first in nothing but the ID and user set
  // below. With both stored as Home, the user is what tells their rows apart.
  cfg.Accounts.push_back(cfg.Accounts[0]);
  cfg.Accounts[1].ID = "acct-2";
  cfg.Accounts[1].User = "other@example.test";
  Fixture f(cfg, true, 120, 24);
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  test::AddAccount(*f.store, "acct-2", "Home", {"INBOX"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  auto lines = paneLines(f.m);
  EXPECT_TRUE(hasLine(lines, "Home · me@example.test"));
  EXPECT_TRUE(hasLine(lines, "Home · other@example.test"));
  EXPECT_TRUE(hasLine(lines, "  2 accounts"));

  int64_t inbox = f.m.sync->mailboxes.at(0).ID;
  f.m.sync->syncVisible.insert(inbox);
  // The expected frame is read from the model's own spinner, and no update runs between this line
  // and the drawing, so both show the same frame.
  std::string spin = Plain(f.m.sync->spinner.View());
  EXPECT_TRUE(hasLine(paneLines(f.m), "    " + spin + " Inbox"));
}

// Drawn again over the same rows, the pane follows what its frame is drawn
// with: the border colours and the terminal's colour profile.
TEST(AccountsPane, RedrawFollowsTheFrameColoursAndProfile) {
  Fixture f(test::OneAccountConfig(), true, 100, 20);
  test::AddAccount(*f.store, "acct-1", "Home", {"INBOX"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  f.m.focused = paneMessages;  // the border in the theme's own colour
  const std::string first = f.m.renderAccountsPane();
  // With nothing changed, the second drawing must equal the first byte for byte, escape sequences
  // included.
  EXPECT_EQ(f.m.renderAccountsPane(), first);
  f.m.styles.Theme.Border = "#ff00ff";
  const std::string recoloured = f.m.renderAccountsPane();
  EXPECT_NE(recoloured, first);
  // The colour may change the styling only; with the escape sequences taken off, both drawings
  // hold the same text.
  EXPECT_EQ(Plain(recoloured), Plain(first));
  const tui::Profile was = tui::ColorProfile();
  // The profile is global to the process, so it is saved first and put back before the last
  // comparison, which needs the old one, and before other tests run.
  tui::SetColorProfile(tui::Profile::kAscii);
  const std::string ascii = f.m.renderAccountsPane();
  tui::SetColorProfile(was);
  EXPECT_EQ(ascii.find('\x1b'), std::string::npos);
  // Back under the old profile the coloured drawing returns, so the plain one made in between is
  // not reused.
  EXPECT_EQ(f.m.renderAccountsPane(), recoloured);
}

TEST(AccountsPane, RowLayoutAndHeaderPieces) {
  // The badge is pushed to the right edge: 2 columns of prefix, 13 of label and 3 of badge leave 2
  // blanks in a width of 20.
  EXPECT_EQ(renderFeedRow("* ", "Unified Inbox", "(3)", 20), "* Unified Inbox  (3)");
  // In 12 columns the label gets what the prefix, one blank and the badge leave over, 12 - 2 - 1 -
  // 3 = 6: five letters and the ellipsis, which counts as one column although it takes several
  // bytes.
  EXPECT_EQ(renderFeedRow("* ", "Unified Inbox", "(3)", 12), "* Unifi… (3)");
  EXPECT_EQ(renderFeedRow("* ", "Outbox", "", 10), "* Outbox  ");
  EXPECT_EQ(renderPaneHeaderRow("> ", "Accounts", "j/k move", 20), "> Accounts  j/k move");
  // The title takes 10 columns, so 1 is left; the hint is dropped whole rather than cut, and the
  // row is still padded to its width.
  EXPECT_EQ(renderPaneHeaderRow("> ", "Accounts", "j/k move", 11), "> Accounts ") << "no room for a hint";
  EXPECT_EQ(renderPaneHeaderRow("> ", "Accounts", "", 0), "");
  Fixture f(test::OneAccountConfig(), false);
  EXPECT_EQ(headerLabel(f.m, "Messages · Work"), "≣ Messages · Work");
  f.m.cfg.Display.Icons = false;
  EXPECT_EQ(headerLabel(f.m, "Content"), "Content");
}

}  // namespace
}  // namespace lp::ui
