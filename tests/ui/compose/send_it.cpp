// What a recipient's server holds after a forward sent from the compose
// screen through the outbox to the loopback SMTP server: the forwarded
// part keeps its stored media type.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/net/conn.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "model_support.h"
#include "support/mail_servers.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "ui/client_wiring.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send_state.h"
#include "ui/input/keys.h"
#include "ui/panels/overlays.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

// Sending through the loopback SMTP server; syncing only when asked.
void sendThroughLoopback(config::AccountConfig& acct) {
  acct.SMTPHost = "127.0.0.1";
  acct.SMTPPort = std::stoi(lp::test::RequiredSetting("LP_TEST_SMTP_PORT"));
  acct.SMTPTLS = true;
  acct.SyncMinutes = -1;
}

// A test user's account on the loopback servers, sending as
// "Sender <user@example.test>".
config::AccountConfig sendingAccount(const std::string& id, const std::string& name, const std::string& user) {
  config::AccountConfig acct;
  acct.ID = id;
  acct.Name = name;
  acct.AuthMethod = "password";
  acct.User = user;
  acct.Password = lp::test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  acct.From = "Sender <" + user + "@example.test>";
  acct.IMAPHost = lp::test::RequiredSetting("LP_TEST_IMAP_HOST");
  acct.IMAPPort = std::stoi(lp::test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  acct.IMAPTLS = true;
  sendThroughLoopback(acct);
  return acct;
}

// The configuration of one account that sends at once.
config::Config sendingConfig(const config::AccountConfig& acct) {
  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Updates.CheckOnStartup = false;
  cfg.Display.SendDelaySeconds = 0;
  return cfg;
}

TEST(SendIT, AForwardArrivesWithItsAttachmentType) {
  net::SetDefaultExtraCAFile(lp::test::RequiredSetting("LP_TEST_CA_FILE"));
  const std::string sender = lp::test::UniqueMailUser("t-fwd-"), rcpt = lp::test::UniqueMailUser("t-rcv-");
  config::AccountConfig acct = sendingAccount("aaaabbbbccccddddeeeeffff00002222", "Forwarder", sender);
  test::Fixture f(sendingConfig(acct));
  ui::testing::wireClient(f.m);

  db::Message original;
  original.Subject = "Statement";
  original.From = "Bank <bank@example.test>";
  original.To = acct.From;
  original.BodyText = "Your statement is attached.";
  db::Attachment pdf;
  pdf.Filename = "statement";  // no extension to guess a type from
  pdf.ContentType = "application/pdf";
  pdf.Data = "%PDF-1.4\n%%EOF\n";
  original.AttachmentData = {pdf};
  f.m.compose = NewForward(f.m.cfg.Accounts, {}, original, acct);
  f.m.overlay = Overlay::kCompose;
  f.m.compose->toInput.SetValue(rcpt + "@example.test");
  f.Drain(f.m.Update(tui::KeyFromName("ctrl+s")), 10);
  ASSERT_EQ(f.m.statusMsg.rfind("message sent", 0), 0u) << f.m.statusMsg;

  auto inbox = lp::test::MaildirFolder(rcpt, "");
  ASSERT_EQ(inbox.size(), 1u);
  const std::string& got = inbox[0].Text;
  EXPECT_NE(got.find("filename=statement\nContent-Transfer-Encoding: base64\nContent-Type: application/pdf\n"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("application/octet-stream"), std::string::npos) << got;
}

// IMAP down, SMTP up: the client sends, says the Sent copy is pending, and
// files it once the IMAP server answers, once.
TEST(SendIT, SentCopyIsFiledWhenTheIMAPServerAnswers) {
  net::SetDefaultExtraCAFile(lp::test::RequiredSetting("LP_TEST_CA_FILE"));
  const std::string sender = lp::test::UniqueMailUser("t-cpy-"), rcpt = lp::test::UniqueMailUser("t-rcv-");
  config::AccountConfig acct = sendingAccount("aaaabbbbccccddddeeeeffff00003333", "Copier", sender);
  acct.IMAPPort = lp::test::UnusedLoopbackPort();  // the IMAP server is down
  test::Fixture f(sendingConfig(acct));
  ui::testing::wireClient(f.m);

  db::Draft d;
  d.AccountConfigID = acct.ID;
  d.AccountName = acct.Name;
  d.AccountUser = acct.User;
  d.To = rcpt + "@example.test";
  d.Subject = "Copy later";
  d.BodyText = "Hello";
  f.m.compose = NewComposeFromDraft(f.m.cfg.Accounts, {}, d);
  f.m.overlay = Overlay::kCompose;
  f.Drain(f.m.Update(tui::KeyFromName("ctrl+s")), 10);
  ASSERT_EQ(f.m.statusMsg.rfind("message sent · Sent copy pending (", 0), 0u) << f.m.statusMsg;
  EXPECT_EQ(lp::test::MaildirFolder(rcpt, "").size(), 1u);
  EXPECT_TRUE(lp::test::MaildirFolder(sender, "Sent").empty());
  EXPECT_NE(test::Plain(f.m.outboxTroublePart()).find("1 Sent copy pending"), std::string::npos);

  f.m.cfg.Accounts[0].IMAPPort = std::stoi(lp::test::RequiredSetting("LP_TEST_IMAPS_PORT"));  // back
  tui::Cmd pass = fileSentCopiesCmd(f.m, acct.ID);
  ASSERT_TRUE(pass);
  f.Drain(pass, 10);
  EXPECT_EQ(f.m.statusMsg, "Sent copy filed");
  auto copies = lp::test::MaildirFolder(sender, "Sent");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].Text.find("Subject: Copy later"), std::string::npos);
  EXPECT_FALSE(fileSentCopiesCmd(f.m, acct.ID)) << "nothing left to file";
  EXPECT_EQ(test::Plain(f.m.outboxTroublePart()), "");
}

// A reply sent from compose marks the message it answers \Answered on the
// server, where other clients and webmail see it, and in the store.
TEST(SendIT, ASentReplyMarksTheOriginalAnsweredOnTheServer) {
  using namespace std::chrono_literals;
  config::AccountConfig acct = imap::test::FreshAccount("t-reply-");
  acct.ID = "aaaabbbbccccddddeeeeffff00003333";
  acct.From = "Me <" + acct.User + "@example.test>";
  sendThroughLoopback(acct);
  imap::Client peer(acct);
  const Context ctx = Context::Background().WithTimeout(60s);
  ASSERT_OK(peer.Connect(ctx));
  ASSERT_OK(peer.AppendWithFlags(ctx, "INBOX", imap::test::SimpleMessage("Question"), {}, {}));

  test::Fixture f(sendingConfig(acct));
  ui::testing::wireClient(f.m);
  f.Send(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_FALSE(f.m.sync->accounts.empty());
  f.Drain(refreshMailboxesCmd(f.m, f.m.sync->accounts[0].ID), 6);
  int64_t inbox = 0;
  for (const auto& mb : f.m.sync->mailboxes)
    if (mb.Name == "INBOX") inbox = mb.ID;
  ASSERT_NE(inbox, 0);
  f.Drain(syncMailboxCmd(f.m, inbox, true), 8);
  auto id = f.store->MessageIDByUID(inbox, 1);
  ASSERT_OK(id);
  auto original = f.store->GetMessage(*id);
  ASSERT_OK(original);

  f.m.compose = NewReply(f.m.cfg.Accounts, {}, *original, acct);
  f.m.overlay = Overlay::kCompose;
  f.m.compose->toInput.SetValue(lp::test::UniqueMailUser("t-rcv-") + "@example.test");
  f.Drain(f.m.Update(tui::KeyFromName("ctrl+s")), 10);
  ASSERT_EQ(f.m.statusMsg.rfind("message sent", 0), 0u) << f.m.statusMsg;

  std::vector<imap::ServerMessage> state;
  uint32_t validity = 0;
  ASSERT_OK(peer.ServerState(ctx, "INBOX", state, validity));
  ASSERT_EQ(state.size(), 1u);
  EXPECT_TRUE(std::count(state[0].Flags.begin(), state[0].Flags.end(), "\\Answered"));
  auto after = f.store->GetMessage(*id);
  ASSERT_OK(after);
  EXPECT_TRUE(std::count(after->Flags.begin(), after->Flags.end(), "\\Answered"));
}

// An account that does not sync on its own: its pending Sent copies are
// filed by the syncs the user asks for, sync all (F) and a folder's sync
// (s), each copy once.
TEST(SendIT, SyncsTheUserAsksForFilePendingSentCopies) {
  net::SetDefaultExtraCAFile(lp::test::RequiredSetting("LP_TEST_CA_FILE"));
  const std::string sender = lp::test::UniqueMailUser("t-ask-"), rcpt = lp::test::UniqueMailUser("t-rcv-");
  const int imapUp = std::stoi(lp::test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  // It syncs only when asked: no timer files the copies.
  config::AccountConfig acct = sendingAccount("aaaabbbbccccddddeeeeffff00004444", "Asker", sender);
  test::Fixture f(sendingConfig(acct));
  ui::testing::wireClient(f.m);
  const int64_t accountID = test::AddAccount(*f.store, acct.ID, acct.Name, {"INBOX", "Sent"});
  (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));

  // Sent with the IMAP server down, then the server back.
  auto sendWhileIMAPIsDown = [&](const std::string& subject) {
    f.m.cfg.Accounts[0].IMAPPort = lp::test::UnusedLoopbackPort();
    db::Draft d;
    d.AccountConfigID = acct.ID;
    d.AccountName = acct.Name;
    d.AccountUser = acct.User;
    d.To = rcpt + "@example.test";
    d.Subject = subject;
    d.BodyText = "Hello";
    f.m.compose = NewComposeFromDraft(f.m.cfg.Accounts, {}, d);
    f.m.overlay = Overlay::kCompose;
    f.Drain(f.m.Update(tui::KeyFromName("ctrl+s")), 10);
    ASSERT_EQ(f.m.statusMsg.rfind("message sent · Sent copy pending (", 0), 0u) << f.m.statusMsg;
    f.m.cfg.Accounts[0].IMAPPort = imapUp;
  };
  auto filed = [&] {
    std::vector<std::string> subjects;
    for (const auto& m : lp::test::MaildirFolder(sender, "Sent")) {
      const size_t at = m.Text.find("Subject: ");
      subjects.push_back(at == std::string::npos ? "" : m.Text.substr(at + 9, m.Text.find('\n', at) - at - 9));
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  };

  sendWhileIMAPIsDown("First");
  ASSERT_TRUE(filed().empty());
  f.Drain(f.m.Update(tui::KeyFromName("F")), 10);
  EXPECT_EQ(filed(), std::vector<std::string>{"First"});

  sendWhileIMAPIsDown("Second");
  const auto& rows = f.m.sidebar->sidebarRows;
  auto inbox = std::find_if(rows.begin(), rows.end(), [&](const SidebarRow& r) {
    const db::Mailbox* mb = f.m.mailboxByID(r.mailboxID);
    return r.kind == SidebarRowKind::kFolder && mb && mb->AccountID == accountID && mb->Name == "INBOX";
  });
  ASSERT_NE(inbox, rows.end());
  f.m.sidebar->sidebarCursor = static_cast<int>(inbox - rows.begin());
  f.Drain(f.m.Update(tui::KeyFromName("s")), 10);
  EXPECT_EQ(filed(), (std::vector<std::string>{"First", "Second"})) << "each copy once";
  EXPECT_EQ(test::Plain(f.m.outboxTroublePart()), "");
}

}  // namespace
}  // namespace lp::ui
