// What a recipient's server holds after a forward sent from the compose
// screen through the outbox to the loopback SMTP server: the forwarded
// part keeps its stored media type.
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "db/db.h"
#include "model_support.h"
#include "support/mail_servers.h"
#include "ui/compose/compose_model.h"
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

}  // namespace
}  // namespace lp::ui
