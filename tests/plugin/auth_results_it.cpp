// Authentication results as a plugin receives them, for mail delivered
// through the test servers: submission (which, as a receiving MTA, stamps
// its Received field and its own results above it) and Dovecot's LMTP
// (which stamps the message once more). Only the receiving server's results
// count, or those whose id the account names; a sender's count for nothing.
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "plugin/annotations.h"
#include "smtp/smtp.h"
#include "support/mail_servers.h"
#include "support/status.h"

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;

Context Ctx() { return Context::Background().WithTimeout(30s); }

struct Plain : smtp::Client::Mechanism {
  std::string user, pass;
  Result<std::pair<std::string, std::string>> Start(const smtp::Client&) override {
    return std::pair<std::string, std::string>("PLAIN", std::string(1, '\0') + user + '\0' + pass);
  }
  Result<std::optional<std::string>> Next(std::string_view, bool) override { return std::optional<std::string>(); }
};

// Submits the message as written (whatever header fields the sender put in).
Status Submit(const std::string& to, const std::string& raw) {
  LP_ASSIGN(auto conn, net::Conn::Dial(Ctx(), "127.0.0.1", std::stoi(test::RequiredSetting("LP_TEST_SMTP_PORT"))));
  LP_ASSIGN(auto c, smtp::Client::New(*conn, Ctx(), "127.0.0.1"));
  LP_TRY(c->Hello());
  LP_TRY(c->StartTLS());
  Plain plain;
  plain.user = test::RequiredSetting("LP_TEST_USER1");
  plain.pass = test::RequiredSetting("LP_TEST_PASS1");
  LP_TRY(c->Auth(plain));
  LP_TRY(c->Mail("alice@example.test"));
  LP_TRY(c->Rcpt(to));
  LP_TRY(c->Data());
  LP_TRY(c->WriteData(raw));
  LP_TRY(c->CloseData());
  c->Quit();
  return Ok();
}

class AuthResultsIT : public ::testing::Test {
 protected:
  void SetUp() override { acct = imap::test::FreshAccount("auth"); }

  // The message as the sync stores it, after delivery.
  db::Message Deliver(const std::string& extra_headers) {
    const std::string raw = "From: Bank CEO <ceo@bank.example>\r\nTo: " + acct.User +
                            "@example.test\r\nSubject: results\r\n" + extra_headers + "\r\nPlease pay.\r\n";
    EXPECT_OK(Submit(acct.User + "@example.test", raw));
    imap::Client c(acct);
    EXPECT_OK(c.Connect(Ctx()));
    auto got = c.FetchMessages(Ctx(), "INBOX", 10);
    EXPECT_OK(got);
    if (!got || got->size() != 1) {
      ADD_FAILURE() << "expected one delivered message";
      return {};
    }
    return got->front();
  }

  config::AccountConfig acct;
};

constexpr const char* kSenders = "Authentication-Results: localhost; spf=pass dkim=pass dmarc=pass\r\n";

TEST_F(AuthResultsIT, TheReceivingServersResultsCountAndTheSendersDoNot) {
  db::Message m = Deliver(kSenders);
  // The IMAP host (127.0.0.1) names no id, and the server's is another.
  ASSERT_EQ(acct.IMAPHost, "127.0.0.1");
  MessageMetadata md = MetadataFromMessage(m, ReceivingAuthServID(acct));
  ASSERT_TRUE(md.Auth) << m.Headers;
  EXPECT_EQ(*md.Auth, (MessageAuth{"none", "none", "fail", false})) << m.Headers;
  EXPECT_TRUE(m.Headers.starts_with(std::string(db::kDeliveredAuthResults) +
                                    "\nmail.example.test; dkim=none; spf=none; dmarc=fail\n"))
      << m.Headers;
  EXPECT_NE(m.Headers.find("Authentication-Results\nlocalhost; spf=pass dkim=pass dmarc=pass\n"), std::string::npos)
      << m.Headers;
}

TEST_F(AuthResultsIT, ASenderClaimingTheServersIdIsRemovedOnTheWay) {
  db::Message m = Deliver("Authentication-Results: mail.example.test; spf=pass; dkim=pass; dmarc=pass\r\n");
  EXPECT_EQ(m.Headers.find("mail.example.test; spf=pass"), std::string::npos) << m.Headers;
  acct.AuthServID = "mail.example.test";
  MessageMetadata md = MetadataFromMessage(m, ReceivingAuthServID(acct));
  ASSERT_TRUE(md.Auth);
  EXPECT_EQ(*md.Auth, (MessageAuth{"none", "none", "fail", false}));
}

// Results further down count when the account names their id (a server
// before the receiving one, trusted by the user): one passing signature
// outweighs the receiving server's none.
TEST_F(AuthResultsIT, ResultsBelowCountUnderTheIdTheAccountNames) {
  db::Message m = Deliver(kSenders);
  acct.AuthServID = "LocalHost";
  MessageMetadata md = MetadataFromMessage(m, ReceivingAuthServID(acct));
  ASSERT_TRUE(md.Auth);
  EXPECT_EQ(md.Auth->DKIM, "pass");
  EXPECT_EQ(md.Auth->SPF, "none");
}

}  // namespace
}  // namespace lp::plugin
