// The account form's connection test against the loopback Dovecot and SMTP
// server: both sides are tried, and a wrong port on either says which side
// failed instead of passing as connected.
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "mailapp/connection_check.h"
#include "support/mail_servers.h"
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::mailapp {
namespace {

// Each call builds a new account, so a test can spoil its copy without touching the others. The
// ports arrive as text, and std::stoi throws if one is not a number.
config::AccountConfig Account() {
  // This default has to be in place before the first connection, as the TLS handshakes rely on it.
  net::SetDefaultExtraCAFile(test::RequiredSetting("LP_TEST_CA_FILE"));
  config::AccountConfig a;
  a.ID = "aaaabbbbccccddddeeeeffff00002222";
  a.Name = "Checked";
  a.AuthMethod = "password";
  a.User = test::RequiredSetting("LP_TEST_USER1");
  a.Password = test::RequiredSetting("LP_TEST_PASS1");
  a.IMAPHost = test::RequiredSetting("LP_TEST_IMAP_HOST");
  a.IMAPPort = std::stoi(test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  a.IMAPTLS = true;
  a.SMTPHost = "127.0.0.1";
  a.SMTPPort = std::stoi(test::RequiredSetting("LP_TEST_SMTP_PORT"));
  a.SMTPTLS = true;
  return a;
}

// One deadline of 20 seconds covers the whole check, so a server that hangs fails the test. The
// token source stays empty because the account uses a password.
ConnectionCheck Check(const config::AccountConfig& a) {
  return CheckConnection(Context::Background().WithTimeout(std::chrono::seconds(20)), a, auth::TokenSource{});
}

TEST(CheckConnection, BothServersAnswer) {
  auto r = Check(Account());
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(r.Failed, ConnectionCheck::Side::kNone);
  EXPECT_GT(r.MailboxCount, 0);
}

// Each case breaks one setting and leaves the other side working, so the reported side can only
// come from that setting. The prefix "auth: 5" accepts any permanent refusal code.
TEST(CheckConnection, EachSideSaysWhatFailed) {
  struct Case {
    const char* what;
    void (*spoil)(config::AccountConfig&);
    ConnectionCheck::Side side;
    std::string prefix;
  } cases[] = {
      {"smtp port", [](config::AccountConfig& a) { a.SMTPPort = test::UnusedLoopbackPort(); },
       ConnectionCheck::Side::kSMTP, "SMTP connect failed: dial smtp: "},
      // The submission server asks for STARTTLS before AUTH.
      {"smtp without tls", [](config::AccountConfig& a) { a.SMTPTLS = false; }, ConnectionCheck::Side::kSMTP,
       "SMTP connect failed: auth: 5"},
      {"imap port", [](config::AccountConfig& a) { a.IMAPPort = test::UnusedLoopbackPort(); },
       ConnectionCheck::Side::kIMAP, "IMAP connect failed: "},
  };
  for (const auto& c : cases) {
    auto a = Account();
    c.spoil(a);
    auto r = Check(a);
    ASSERT_TRUE(r.Err) << c.what;
    EXPECT_EQ(r.Failed, c.side) << c.what;
    EXPECT_TRUE(r.Err->text().starts_with(c.prefix)) << c.what << ": " << r.Err->text();
    // A failure on the SMTP side must not throw away what the IMAP side found.
    if (c.side == ConnectionCheck::Side::kSMTP) {
      EXPECT_GT(r.MailboxCount, 0) << "the IMAP side still counts its folders";
    }
  }
}

}  // namespace
}  // namespace lp::mailapp
