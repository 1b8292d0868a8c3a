// What a recipient's server holds after a forward sent from the compose
// screen through the outbox to the loopback SMTP server: the forwarded
// part keeps its stored media type.
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "db/db.h"
#include "model_support.h"
#include "support/mail_servers.h"
#include "support/testsupport.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send_state.h"
#include "ui/input/keys.h"
#include "ui/panels/overlays.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

TEST(SendIT, AForwardArrivesWithItsAttachmentType) {
  net::SetDefaultExtraCAFile(lp::test::RequiredSetting("LP_TEST_CA_FILE"));
  const std::string sender = lp::test::UniqueMailUser("t-fwd-"), rcpt = lp::test::UniqueMailUser("t-rcv-");
  config::AccountConfig acct;
  acct.ID = "aaaabbbbccccddddeeeeffff00002222";
  acct.Name = "Forwarder";
  acct.AuthMethod = "password";
  acct.User = sender;
  acct.Password = lp::test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  acct.From = "Sender <" + sender + "@example.test>";
  acct.IMAPHost = lp::test::RequiredSetting("LP_TEST_IMAP_HOST");
  acct.IMAPPort = std::stoi(lp::test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  acct.IMAPTLS = true;
  acct.SMTPHost = "127.0.0.1";
  acct.SMTPPort = std::stoi(lp::test::RequiredSetting("LP_TEST_SMTP_PORT"));
  acct.SMTPTLS = true;
  acct.SyncMinutes = -1;
  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Updates.CheckOnStartup = false;
  cfg.Display.SendDelaySeconds = 0;
  test::Fixture f(cfg);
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
  config::AccountConfig acct;
  acct.ID = "aaaabbbbccccddddeeeeffff00003333";
  acct.Name = "Copier";
  acct.AuthMethod = "password";
  acct.User = sender;
  acct.Password = lp::test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  acct.From = "Sender <" + sender + "@example.test>";
  acct.IMAPHost = lp::test::RequiredSetting("LP_TEST_IMAP_HOST");
  acct.IMAPPort = lp::test::UnusedLoopbackPort();  // the IMAP server is down
  acct.IMAPTLS = true;
  acct.SMTPHost = "127.0.0.1";
  acct.SMTPPort = std::stoi(lp::test::RequiredSetting("LP_TEST_SMTP_PORT"));
  acct.SMTPTLS = true;
  acct.SyncMinutes = -1;
  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Updates.CheckOnStartup = false;
  cfg.Display.SendDelaySeconds = 0;
  test::Fixture f(cfg);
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

}  // namespace
}  // namespace lp::ui
