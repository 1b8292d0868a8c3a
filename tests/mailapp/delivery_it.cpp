// End to end: a message queued and delivered by the engine arrives in the
// recipient's Dovecot INBOX, and its copy is in the sender's Sent folder,
// marked \Seen.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/net/conn.h"
#include "db/db.h"
#include "imap/session_pool.h"
#include "mailapp/delivery.h"
#include "mailapp/prepare.h"
#include "support/testsupport.h"

namespace lp::mailapp {
namespace {

std::string Setting(const char* name) {
  auto v = lp::test::ServerSetting(name);
  if (!v) ADD_FAILURE() << name << " is not set: start the servers with tests/servers/start.sh";
  return v.value_or("");
}

std::string UniqueUser(const char* tag) {
  unsigned char r[6];
  RAND_bytes(r, sizeof r);
  std::string s = std::string("t-") + tag + "-";
  for (unsigned char c : r) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

struct StoredMail {
  std::string name, text;
};

std::vector<StoredMail> Folder(const std::string& user, const std::string& folder) {
  std::vector<StoredMail> out;
  auto dir = std::filesystem::path(Setting("LP_TEST_SERVERS_DIR")) / "mail" / user / "Maildir";
  if (!folder.empty()) dir /= folder;
  std::error_code ec;
  for (const char* sub : {"new", "cur"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir / sub, ec)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      out.push_back({e.path().filename().string(), ss.str()});
    }
  }
  return out;
}

TEST(DeliveryEndToEnd, SentArrivesAndIsFiledInSent) {
  net::SetDefaultExtraCAFile(Setting("LP_TEST_CA_FILE"));
  const std::string sender = UniqueUser("snd"), rcpt = UniqueUser("rcv");
  config::AccountConfig acct;
  acct.ID = "aaaabbbbccccddddeeeeffff00001111";
  acct.Name = "Test";
  acct.AuthMethod = "password";
  acct.User = sender;
  acct.Password = Setting("LP_TEST_ANYUSER_PASS");
  acct.From = "Sender <" + sender + "@example.test>";
  acct.IMAPHost = Setting("LP_TEST_IMAP_HOST");
  acct.IMAPPort = std::stoi(Setting("LP_TEST_IMAPS_PORT"));
  acct.IMAPTLS = true;
  acct.SMTPHost = "127.0.0.1";
  acct.SMTPPort = std::stoi(Setting("LP_TEST_SMTP_PORT"));
  acct.SMTPTLS = true;
  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Display.SendDelaySeconds = 0;

  auto store = db::OpenPath(":memory:");
  ASSERT_TRUE(store) << store.error().text();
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
  ASSERT_TRUE(m) << m.error().text();
  auto id = Enqueue(**store, cfg, acct, *m, d);
  ASSERT_TRUE(id) << id.error().text();
  std::string message_id = smtp::UnmarshalOutgoing((*store)->GetOutbox(*id)->MessageJSON)->MessageID;

  imap::SessionPool pool;
  auto r = Deliver(Context::Background().WithTimeout(std::chrono::seconds(60)), store->get(), &pool, *id, false,
                   nullptr, acct);
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_FALSE(r.Skipped);
  EXPECT_FALSE(r.SentCopyErr) << r.SentCopyErr->text();
  EXPECT_FALSE(r.CleanupErr) << r.CleanupErr->text();
  EXPECT_EQ((*store)->GetOutbox(*id)->State, "sent");
  EXPECT_TRUE((*store)->GetDraft(*draftID).error().Is(db::ErrDraftNotFound));

  auto inbox = Folder(rcpt, "");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].text.find("Message-ID: " + message_id), std::string::npos);
  auto copies = Folder(sender, "Sent");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].text.find("Message-ID: " + message_id), std::string::npos);
  auto flags = copies[0].name.substr(copies[0].name.find(":2,") + 3);
  EXPECT_NE(flags.find('S'), std::string::npos) << copies[0].name;
}

}  // namespace
}  // namespace lp::mailapp
