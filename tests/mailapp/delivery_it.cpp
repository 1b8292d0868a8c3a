// End to end: a message queued and delivered by the engine arrives in the
// recipient's Dovecot INBOX, and its copy is in the sender's Sent folder,
// marked \Seen.
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "db/db.h"
#include "imap/session_pool.h"
#include "mailapp/delivery.h"
#include "mailapp/prepare.h"
#include "support/mail_servers.h"
#include "support/status.h"
#include "support/testsupport.h"

using lp::test::FailsWith;

namespace lp::mailapp {
namespace {

TEST(DeliveryEndToEnd, SentArrivesAndIsFiledInSent) {
  net::SetDefaultExtraCAFile(test::RequiredSetting("LP_TEST_CA_FILE"));
  const std::string sender = test::UniqueMailUser("t-snd-"), rcpt = test::UniqueMailUser("t-rcv-");
  config::AccountConfig acct;
  acct.ID = "aaaabbbbccccddddeeeeffff00001111";
  acct.Name = "Test";
  acct.AuthMethod = "password";
  acct.User = sender;
  acct.Password = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  acct.From = "Sender <" + sender + "@example.test>";
  acct.IMAPHost = test::RequiredSetting("LP_TEST_IMAP_HOST");
  acct.IMAPPort = std::stoi(test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  acct.IMAPTLS = true;
  acct.SMTPHost = "127.0.0.1";
  acct.SMTPPort = std::stoi(test::RequiredSetting("LP_TEST_SMTP_PORT"));
  acct.SMTPTLS = true;
  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Display.SendDelaySeconds = 0;

  auto store = db::OpenPath(":memory:");
  ASSERT_OK(store);
  auto accountID = (*store)->AddAccount(acct.ID, acct.Name, "");
  ASSERT_TRUE(accountID);
  db::Mailbox sent;
  sent.AccountID = *accountID;
  sent.Name = "Sent";
  sent.DisplayName = "Sent";
  sent.Flags = {"\\Sent"};
  ASSERT_TRUE((*store)->UpsertMailbox(sent));

  db::Draft d;
  d.To = "Recipient <" + rcpt + "@example.test>";
  d.Subject = "Delivered end to end";
  d.BodyText = "Hello **there**";
  auto draftID = (*store)->SaveDraft(d);
  ASSERT_TRUE(draftID);
  d.ID = *draftID;
  auto m = Prepare(acct, d, false);
  ASSERT_OK(m);
  auto id = Enqueue(**store, cfg, acct, *m, d);
  ASSERT_OK(id);
  std::string message_id = smtp::UnmarshalOutgoing((*store)->GetOutbox(*id)->MessageJSON)->MessageID;

  imap::SessionPool pool;
  auto r = Deliver(Context::Background().WithTimeout(std::chrono::seconds(60)), store->get(), &pool, *id, false,
                   nullptr, acct);
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_FALSE(r.Skipped);
  EXPECT_FALSE(r.SentCopyErr) << r.SentCopyErr->text();
  EXPECT_FALSE(r.CleanupErr) << r.CleanupErr->text();
  EXPECT_EQ((*store)->GetOutbox(*id)->State, "sent");
  EXPECT_THAT((*store)->GetDraft(*draftID), FailsWith(db::kDraftNotFound));

  auto inbox = test::MaildirFolder(rcpt, "");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].Text.find("Message-ID: " + message_id), std::string::npos);
  auto copies = test::MaildirFolder(sender, "Sent");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].Text.find("Message-ID: " + message_id), std::string::npos);
  auto flags = copies[0].Name.substr(copies[0].Name.find(":2,") + 3);
  EXPECT_NE(flags.find('S'), std::string::npos) << copies[0].Name;
}

}  // namespace
}  // namespace lp::mailapp
