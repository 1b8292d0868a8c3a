// End to end: a message queued and delivered by the engine arrives in the
// recipient's Dovecot INBOX, and its copy is in the sender's Sent folder,
// marked \Seen.
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "base/utf8.h"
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

class DeliveryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    net::SetDefaultExtraCAFile(test::RequiredSetting("LP_TEST_CA_FILE"));
    sender = test::UniqueMailUser("t-snd-");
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
    cfg.Accounts = {acct};
    cfg.Display.SendDelaySeconds = 0;

    auto s = db::OpenPath(":memory:");
    ASSERT_OK(s);
    store = *s;
    auto accountID = store->AddAccount(acct.ID, acct.Name, "");
    ASSERT_OK(accountID);
    db::Mailbox sent;
    sent.AccountID = *accountID;
    sent.Name = "Sent";
    sent.DisplayName = "Sent";
    sent.Flags = {"\\Sent"};
    ASSERT_OK(store->UpsertMailbox(sent));
  }

  // Prepares, queues and delivers the draft; the outbox id.
  int64_t Send(db::Draft d) {
    auto m = Prepare(acct, d, false);
    EXPECT_OK(m);
    if (!m) return 0;
    auto id = Enqueue(*store, cfg, acct, *m, d);
    EXPECT_OK(id);
    auto r = Deliver(Context::Background().WithTimeout(std::chrono::seconds(60)), store.get(), &pool, *id, false,
                     nullptr, acct);
    EXPECT_FALSE(r.Err) << r.Err->text();
    EXPECT_FALSE(r.Skipped);
    EXPECT_FALSE(r.SentCopyErr) << r.SentCopyErr->text();
    EXPECT_FALSE(r.CleanupErr) << r.CleanupErr->text();
    return *id;
  }

  std::string sender;
  config::AccountConfig acct;
  config::Config cfg;
  std::shared_ptr<db::DB> store;
  imap::SessionPool pool;
};

TEST_F(DeliveryEndToEnd, SentArrivesAndIsFiledInSent) {
  const std::string rcpt = test::UniqueMailUser("t-rcv-");
  db::Draft d;
  d.To = "Recipient <" + rcpt + "@example.test>";
  d.Subject = "Delivered end to end";
  d.BodyText = "Hello **there**";
  auto draftID = store->SaveDraft(d);
  ASSERT_OK(draftID);
  d.ID = *draftID;
  const int64_t id = Send(d);
  ASSERT_NE(id, 0);
  EXPECT_EQ(store->GetOutbox(id)->State, "sent");
  EXPECT_THAT(store->GetDraft(*draftID), FailsWith(db::kDraftNotFound));

  auto inbox = test::MaildirFolder(rcpt, "");
  ASSERT_EQ(inbox.size(), 1u);
  const size_t at = inbox[0].Text.find("Message-ID: <");
  ASSERT_NE(at, std::string::npos);
  const std::string message_id = inbox[0].Text.substr(at, inbox[0].Text.find('\n', at) - at);
  auto copies = test::MaildirFolder(sender, "Sent");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].Text.find(message_id), std::string::npos);
  auto flags = copies[0].Name.substr(copies[0].Name.find(":2,") + 3);
  EXPECT_NE(flags.find('S'), std::string::npos) << copies[0].Name;
}

// What the recipient's server holds is what was written: the names in To
// and Cc (a comma name quoted, a UTF-8 name encoded), line breaks in the
// HTML part, 8-bit text declared as such, no bare CR, and forwarded
// attachments with their stored types.
TEST_F(DeliveryEndToEnd, RecipientSeesWhatWasWritten) {
  const std::string nancy = test::UniqueMailUser("t-rcv-"), john = test::UniqueMailUser("t-rcv-"),
                    jurgen = test::UniqueMailUser("t-rcv-");
  db::Draft d;
  d.To = "\"Nancy Brown\" <" + nancy + "@example.test>";
  d.CC = "\"Smith, John\" <" + john + "@example.test>, Jürgen Groß <" + jurgen + "@example.test>";
  d.Subject = "As written";
  d.BodyText = "Grüße aus Köln,\nthe old line\rand the new one\n\nThanks,\nAlice\n";
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  d.Attachments.push_back({0, 0, "report.pdf", "", "application/pdf", "%PDF-1.4\n%%EOF\n", 15, 0});
  d.Attachments.push_back({0, 0, "pixel.png", "", "image/png", png, 16, 1});
  ASSERT_NE(Send(d), 0);

  auto inbox = test::MaildirFolder(nancy, "");
  ASSERT_EQ(inbox.size(), 1u);
  const std::string& got = inbox[0].Text;  // Dovecot keeps LF line ends
  EXPECT_NE(got.find("\nTo: Nancy Brown <" + nancy + "@example.test>\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\nCc: \"Smith, John\" <" + john + "@example.test>,"), std::string::npos) << got;
  EXPECT_NE(got.find("=?utf-8?q?J=C3=BCrgen_Gro=C3=9F?= <" + jurgen + "@example.test>"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Transfer-Encoding: 8bit\nContent-Type: text/plain; charset=utf-8\n\n"
                     "Grüße aus Köln,\nthe old line\nand the new one\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("Thanks,<br />\nAlice"), std::string::npos) << got;
  EXPECT_EQ(got.find('\r'), std::string::npos) << "no bare CR reached the server";
  EXPECT_NE(got.find("filename=report.pdf\nContent-Transfer-Encoding: base64\nContent-Type: application/pdf\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("filename=pixel.png\nContent-Transfer-Encoding: base64\nContent-Type: image/png\n"),
            std::string::npos)
      << got;
  for (const auto& other : {john, jurgen}) EXPECT_EQ(test::MaildirFolder(other, "").size(), 1u) << other;
}

// A body whose bytes are not all UTF-8 (a headless draft read from a file
// in another charset) reaches the recipient as valid UTF-8 in both parts,
// each declared as it was sent.
TEST_F(DeliveryEndToEnd, TextThatIsNotUTF8ArrivesReplaced) {
  const std::string rcpt = test::UniqueMailUser("t-rcv-");
  db::Draft d;
  d.To = rcpt + "@example.test";
  d.Subject = "Latin-1 body";
  d.BodyText = "caf\xe9 at nine\n";
  ASSERT_NE(Send(d), 0);
  auto inbox = test::MaildirFolder(rcpt, "");
  ASSERT_EQ(inbox.size(), 1u);
  const std::string& got = inbox[0].Text;
  EXPECT_TRUE(ValidUTF8(got)) << got;
  EXPECT_NE(got.find("Content-Transfer-Encoding: 8bit\nContent-Type: text/plain; charset=utf-8\n\n"
                     "caf\uFFFD at nine\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("caf\uFFFD at nine</p>"), std::string::npos) << got;
}

}  // namespace
}  // namespace lp::mailapp
