// End to end on a real terminal: the compose wizard and the command menu in
// a tmux pane, over a private configuration and store.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "cli_support.h"
#include "support/status.h"
#include "support/tmux_pane.h"

namespace lp::clitest {
namespace {

using test::TmuxPane;

// Fixture that gives each test its own home with one account, "Work". Tests start a command in a
// tmux pane, alternate keys with waits for the text that proves the next screen is up, and finish
// on the "exit=" text carrying the command's status. Several then open the same store directly to
// check what was written.
class InteractiveTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no pane is attempted without tmux.
    if (!LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    // Thirty seconds leaves the undo test time to inspect the queued row and press u before the
    // countdown runs out.
    home_.WriteConfig("[display]\nsend_delay_seconds = 30\n\n" +
                      AccountToml(AccountID('a'), "Work", "me@example.com", "me@example.com"));
    (void)home_.Store();  // created up front, so the reads find a store
  }
  std::string Command(const std::vector<std::string>& args) const { return home_.PaneCommand(args); }
  // GoogleTest builds a new fixture object for each test, so drafts and outbox rows do not carry
  // over.
  Home home_;
};

// Types every field by hand, then compares the stored draft with the keystrokes.
TEST_F(InteractiveTmux, DraftWizardSavesWhatWasTyped) {
  TmuxPane pane(Command({"draft", "create", "--interactive"}));
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("1/9  Sender account"));
  // The "> " marks the selected row, so Enter alone accepts this account.
  EXPECT_NE(pane.Capture().find("> Work  me@example.com"), std::string::npos) << pane.Capture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("2/9  To"));
  pane.Literal("bob@example.com");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("3/9  CC (optional)"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("4/9  BCC (optional)"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("5/9  Subject"));
  pane.Literal("quarterly numbers");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("6/9  Message body"));
  pane.Literal("first line");
  // In the body step Enter is text, not "next": the draft below must hold "first line\nsecond
  // line". Ctrl-S moves on.
  pane.Keys({"Enter"});
  pane.Literal("second line");
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("7/9  Signature"));
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("8/9  Attachments"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("9/9  Review"));
  // One capture serves all three checks, so they judge the same screen.
  std::string review = pane.Capture();
  EXPECT_NE(review.find("Subject: quarterly numbers"), std::string::npos) << review;
  EXPECT_NE(review.find("second line"), std::string::npos) << review;
  EXPECT_EQ(review.find("Send email"), std::string::npos) << "draft create never offers sending";
  pane.Keys({"Enter"});  // Save draft
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("drafted "), std::string::npos) << pane.Capture();

  // Read only after exit=0, when the command has finished its writes.
  auto drafts = home_.Store()->ListDrafts(AccountID('a'), "Work", "me@example.com");
  ASSERT_OK(drafts);
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].To, "bob@example.com");
  EXPECT_EQ((*drafts)[0].Subject, "quarterly numbers");
  EXPECT_EQ((*drafts)[0].BodyText, "first line\nsecond line");
}

// Checks the outbox twice, during the countdown and after the undo, to show that the row is really
// withdrawn and not just hidden on screen.
TEST_F(InteractiveTmux, UndoDuringTheCountdownTakesTheSendBack) {
  TmuxPane pane(Command({"send", "--to", "bob@example.com", "--subject", "oops", "--body", "not yet",
                         "--interactive"}));
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("1/9  Sender account"));
  // Straight through the filled steps to the review.
  for (const char* title : {"2/9  To", "3/9  CC", "4/9  BCC", "5/9  Subject", "6/9  Message body"}) {
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText(title));
  }
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("7/9  Signature"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("8/9  Attachments"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("9/9  Review"));
  // Saving the draft is the first entry here, so sending takes one Down.
  pane.Keys({"Down", "Enter"});  // Send email
  ASSERT_TRUE(pane.WaitForText("is queued. Sending in"));
  // The wizard is still counting down while the test reads the store. The row must already be
  // there as "queued", which means it is recorded before the delay ends.
  auto queued = home_.Store()->ListOutbox();
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].State, "queued");
  pane.Keys({"u"});
  ASSERT_TRUE(pane.WaitForText("Send undone. The message is saved as a draft."));
  auto after = home_.Store()->ListOutbox();
  ASSERT_TRUE(after);
  // Undo leaves no row in the listing, not one in some canceled state.
  EXPECT_TRUE(after->empty());
  // The undone message is open again as a draft, so Escape asks before leaving.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Leave this draft?"));
  // Discarding is the third entry; two Downs are needed to reach it.
  pane.Keys({"Down", "Down", "Enter"});  // Discard and leave
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("canceled 0"), std::string::npos) << pane.Capture();
}

TEST_F(InteractiveTmux, MenuShowsAReadAndReturns) {
  TmuxPane pane(Command({"cli"}));
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("LarkPost  Choose a command"));
  std::string menu = pane.Capture();
  for (const char* entry : {"> Send email", "Create draft", "Browse cached messages", "Search messages", "Accounts",
                            "Outbox", "Print agent skill", "Install agent skill", "Open inbox", "Quit"}) {
    EXPECT_NE(menu.find(entry), std::string::npos) << entry << "\n" << menu;
  }
  // From "Send email" four Downs pass Create draft, Browse and Search and stop on Accounts.
  for (int i = 0; i < 4; ++i) pane.Keys({"Down"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Accounts"));
  EXPECT_NE(pane.Capture().find("Work"), std::string::npos) << pane.Capture();
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("Choose a command"));
  // Two Downs reach Browse only if the menu starts again at its first entry. Counted from Accounts
  // they would end on "Print agent skill".
  pane.Keys({"Down", "Down", "Enter"});  // Browse cached messages
  ASSERT_TRUE(pane.WaitForText("No cached messages found"));
  pane.Keys({"Enter"});  // Back
  ASSERT_TRUE(pane.WaitForText("Choose a command"));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

// Even on a terminal, wrong arguments end in a plain error and status 2 instead of a screen.
TEST_F(InteractiveTmux, OnATerminalTheWordsAreJudgedNext) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"cli", "accounts"}, "error: larkpost cli takes no arguments"},
      {{"templates", "--interactive", "--json"}, "error: this command has no interactive flow"},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so each case has its own pane and cannot match text left by the one
    // before.
    TmuxPane pane(Command(c.args));
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForText("exit=2")) << pane.Capture();
    EXPECT_NE(pane.Capture().find(c.text), std::string::npos) << pane.Capture();
  }
}

// Compares the same kinds of command with and without --json, each in a pane of its own.
TEST_F(InteractiveTmux, BareReadOpensItsFlowButJsonDoesNot) {
  {
    TmuxPane pane(Command({"messages"}));
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForText("LarkPost  Messages"));
    EXPECT_NE(pane.Capture().find("Browse cached inbox"), std::string::npos);
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitForText("exit=0"));
  }
  {
    TmuxPane pane(Command({"messages", "--json"}));
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForText("exit=0"));
    // The store holds no messages, so the JSON list must be empty, yet the command still succeeds.
    EXPECT_NE(pane.Capture().find("{\"data\":{\"items\":[]"), std::string::npos) << pane.Capture();
  }
  {
    // A send missing its subject would open the wizard on a terminal; --json
    // asks for a scripted answer instead.
    TmuxPane pane(Command({"send", "--to", "bob@example.com", "--json"}));
    ASSERT_TRUE(pane.ok());
    // Waits for any exit status, since the point here is the shape of the answer and not its code.
    ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("exit=") != std::string::npos; }));
    EXPECT_EQ(pane.Capture().find("Sender account"), std::string::npos) << pane.Capture();
    EXPECT_NE(pane.Capture().find("\"schema_version\":1"), std::string::npos) << pane.Capture();
  }
}

// With 45 messages the pages hold 20, 20 and 5, which covers a first, a middle and a last page.
TEST_F(InteractiveTmux, MessagesPageTwentyAtATime) {
  {
    auto store = home_.Store();
    StoredFolder f = AddFolder(*store, AccountID('a'), "Work", "INBOX");
    // Each message is dated one second after the one before. The list runs newest first, so the
    // pages start at subjects 45, 25 and 5.
    for (uint32_t i = 1; i <= 45; ++i) {
      AddMessage(*store, f.MailboxID, i, "subject " + std::to_string(i), false, 1767225600 + i);
    }
    // Closed before the pane starts, so the command opens a store that already has all 45
    // messages.
    EXPECT_OK(store->Close());
  }
  TmuxPane pane(Command({"messages", "list", "--interactive"}), 100, 30);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("LarkPost  Cached messages"));
  auto pageEnd = [&](int moves) {
    for (int i = 0; i < moves; ++i) pane.Keys({"Down"});
  };
  // The cursor starts on the first message, so 20 Downs cross the 20 rows and land just below
  // them.
  pageEnd(20);  // onto the first entry after the messages
  ASSERT_TRUE(pane.WaitForText("> Next page"));
  EXPECT_EQ(pane.Capture().find("Previous page"), std::string::npos) << pane.Capture();
  EXPECT_NE(pane.Capture().find("Back"), std::string::npos);
  pane.Keys({"Enter"});
  // Turning the page puts the cursor back on the first row, which the next count of Downs relies
  // on.
  ASSERT_TRUE(pane.WaitForText("> Sender <sender@example.test> subject 25 [Work]"));
  // The middle page offers both directions. Next page comes directly after the messages, so the
  // same 20 Downs reach it.
  pageEnd(20);
  pane.Keys({"Enter"});  // next page again
  ASSERT_TRUE(pane.WaitForText("> Sender <sender@example.test> subject 5 [Work]"));
  // Only subjects 5 to 1 are left, and with no Next page the entry after them is Previous page.
  pageEnd(5);
  ASSERT_TRUE(pane.WaitForText("> Previous page"));
  std::string third = pane.Capture();
  EXPECT_EQ(third.find("Next page"), std::string::npos) << third;
  // One Up from Previous page is the last row, subject 1.
  pane.Keys({"Up", "Enter"});  // the last message of the page: its reading
  ASSERT_TRUE(pane.WaitForText("LarkPost  Message"));
  EXPECT_NE(pane.Capture().find("subject 1"), std::string::npos) << pane.Capture();
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Cached messages"));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("exit=0"));
}

// Starts from a failed row and follows it through the warning and the confirmation back to
// "queued".
TEST_F(InteractiveTmux, RetryWarnsWithTheStateThenConfirms) {
  // Declared outside the block because the id is typed into the pane after the store is closed.
  int64_t id = 0;
  {
    auto store = home_.Store();
    db::OutboxItem row;
    row.AccountConfigID = AccountID('a');
    row.AccountName = "Work";
    row.AccountUser = "me@example.com";
    row.Subject = "stuck";
    row.MessageJSON = "{}";
    row.DraftJSON = "{}";
    auto queued = store->EnqueueOutbox(row);
    ASSERT_OK(queued);
    id = *queued;
    // A row enters the outbox as queued; failing it here gives the "(failed)" state that the
    // warning must name.
    ASSERT_OK(store->FailQueuedOutbox(id, "server said no"));
    EXPECT_OK(store->Close());
  }
  TmuxPane pane(Command({"outbox", "retry", "--interactive"}), 120, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("LarkPost  Outbox ID"));
  pane.Literal(std::to_string(id));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Before retrying"));
  EXPECT_NE(pane.Capture().find("Retry outbox " + std::to_string(id) + " (failed). Check Sent first"),
            std::string::npos)
      << pane.Capture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Retry outbox " + std::to_string(id)));
  // Confirming is not the preselected entry, so a stray Enter does not retry.
  pane.Keys({"Down", "Enter"});  // Confirm retry
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("queued " + std::to_string(id)), std::string::npos) << pane.Capture();
  auto store = home_.Store();
  // Looked up by the original id: the retry puts the same row back in the queue.
  auto row = store->GetOutbox(id);
  ASSERT_OK(row);
  EXPECT_EQ(row->State, "queued");
}

TEST_F(InteractiveTmux, ExistingSkillIsKeptUnlessReplaced) {
  // The path lies under the fixture's home, so the user's own skill file is not touched.
  std::string skill = home_.home() + "/.claude/skills/larkpost/SKILL.md";
  test::WriteTextFile(skill, "my own guidance\n", 0600);
  TmuxPane pane(Command({"install-skill", "--interactive"}));
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("LarkPost  Install agent skill"));
  pane.Keys({"Down", "Enter"});  // Claude Code
  ASSERT_TRUE(pane.WaitForText("LarkPost  Skill destination"));
  // The destination is shown before anything is written.
  EXPECT_NE(pane.Capture().find("Would write " + skill), std::string::npos) << pane.Capture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Install LarkPost skill"));
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("Existing skill: replace your saved guidance?"));
  // Keeping the file is preselected, so replacing it takes a deliberate move.
  pane.Keys({"Enter"});  // Keep existing file
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  auto kept = ReadFile(skill);
  ASSERT_OK(kept);
  // Comparing the whole content also catches text appended to the file.
  EXPECT_EQ(*kept, "my own guidance\n");
}

// A failing entry must lead back to the menu instead of ending it.
TEST_F(InteractiveTmux, FailedMenuEntryShowsCommandStopped) {
  TmuxPane pane(Command({"cli"}), 100, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Choose a command"));
  for (int i = 0; i < 5; ++i) pane.Keys({"Down"});
  pane.Keys({"Enter"});  // Outbox
  ASSERT_TRUE(pane.WaitForText("LarkPost  Outbox"));
  pane.Keys({"Down", "Down", "Down", "Enter"});  // cancel
  ASSERT_TRUE(pane.WaitForText("LarkPost  Outbox ID"));
  // The fixture queues nothing, so no row has this id and the cancel fails after it is confirmed.
  pane.Literal("999");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Confirm cancel"));
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("LarkPost  Command stopped"));
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("Choose a command"));
  pane.Keys({"q"});
  // Leaving the menu still gives status 0 although one entry failed; the error text remains
  // readable in the pane.
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("error: operation failed; inspect outbox status"), std::string::npos)
      << pane.Capture();
}

TEST_F(InteractiveTmux, QuitAfterSendEndsTheMenu) {
  // Replaces the fixture's configuration, and must do so before the pane starts and reads it.
  home_.WriteConfig("[display]\ncli_quit_after_send = true\n\n" +
                    AccountToml(AccountID('a'), "Work", "me@example.com", "me@example.com"));
  TmuxPane pane(Command({"cli"}));
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Choose a command"));
  pane.Keys({"Down", "Enter"});  // Create draft
  ASSERT_TRUE(pane.WaitForText("1/9  Sender account"));
  // With nothing typed, Escape leaves without the "Leave this draft?" question. It also does not
  // count as a finished message, so the menu stays despite the setting.
  pane.Keys({"Escape"});  // nothing written: back to the menu
  ASSERT_TRUE(pane.WaitForText("Choose a command"));
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("1/9  Sender account"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("2/9  To"));
  pane.Literal("bob@example.com");
  // The first Enter leaves To, the next two pass the empty CC and BCC steps, ending on Subject.
  for (const char* title : {"3/9", "4/9", "5/9"}) {
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText(title));
  }
  pane.Literal("kept");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("6/9"));
  // The body is left empty, which a draft allows.
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("7/9"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("8/9"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("9/9  Review"));
  pane.Keys({"Enter"});  // Save draft: the menu ends
  // No q is pressed this time, so exit=0 shows that saving a draft triggers the setting as well.
  ASSERT_TRUE(pane.WaitForText("exit=0"));
  EXPECT_NE(pane.Capture().find("drafted "), std::string::npos) << pane.Capture();
}

}  // namespace
}  // namespace lp::clitest
