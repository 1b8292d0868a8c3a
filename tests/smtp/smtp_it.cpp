// Submission against the real test SMTP server, which authenticates through
// Dovecot and delivers into the recipient's Dovecot mailbox.
#include <gtest/gtest.h>

#include "config/config.h"
#include "smtp/smtp.h"
#include "support/mail_servers.h"
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::smtp {
namespace {

// Signs in to the real server as one fixed test user. The helpers return an account and may also
// fill opts_, so a test has to hand that same opts_ to Send; without it, an implicit TLS account
// would lose its route to the test port.
class SmtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::SetDefaultExtraCAFile(test::RequiredSetting("LP_TEST_CA_FILE"));
  }

  // Builds the account from required settings. With `implicit` false it leaves opts_ alone and
  // Send upgrades the plain port by STARTTLS; with true it also installs a DialTLS hook, so it has
  // to run before Send.
  config::AccountConfig Alice(bool implicit) {
    config::AccountConfig a;
    a.SMTPHost = "127.0.0.1";
    a.SMTPPort = std::stoi(test::RequiredSetting(implicit ? "LP_TEST_SMTPS_PORT" : "LP_TEST_SMTP_PORT"));
    a.SMTPTLS = true;
    a.User = test::RequiredSetting("LP_TEST_USER1");
    a.Password = test::RequiredSetting("LP_TEST_PASS1");
    a.From = "Alice <" + test::RequiredSetting("LP_TEST_ADDR1") + ">";
    a.AuthMethod = "password";
    if (implicit) {
      // Port 465 selects implicit TLS; the dialler maps it to the test port.
      int port = static_cast<int>(a.SMTPPort);
      a.SMTPPort = 465;
      // The hook captures the real port by value, because the account now says 465, and ignores
      // the port Send passes in. It completes the TLS handshake before returning the connection.
      opts_.DialTLS = [port](const Context& ctx, std::string_view host,
                             int) -> Result<std::unique_ptr<net::Conn>> {
        LP_ASSIGN(auto c, net::Conn::Dial(ctx, host, port));
        net::TLSOptions o;
        o.ServerName = std::string(host);
        LP_TRY(c->StartTLS(ctx, o));
        return c;
      };
    }
    return a;
  }

  // Alice over implicit TLS, signing in with XOAUTH2 and `token`.
  config::AccountConfig OAuthAlice(std::string token) {
    auto a = Alice(true);
    a.AuthMethod = "oauth2";
    a.Provider = "Gmail";
    // With no password left, a successful sign-in can come only from the token.
    a.Password.clear();
    opts_.AccessToken = [token](const Context&, const config::AccountConfig&) -> Result<std::string> {
      return token;
    };
    return a;
  }

  Options opts_;  // where Send dials and finds tokens
};

// `to` and `bcc` are bare user names; the domain is added here. An empty `bcc` leaves the BCC list
// empty instead of adding "@example.test".
OutgoingMessage MessageTo(const std::string& to, const std::string& bcc, const std::string& subject) {
  OutgoingMessage m;
  m.To = {to + "@example.test"};
  if (!bcc.empty()) m.BCC = {bcc + "@example.test"};
  m.Subject = subject;
  m.Body = "Grüße\n.a line with a leading dot\n";
  // Fixes the Message-ID before sending, so a test can search the mailbox for the same value.
  m.EnsureIdentity("alice@example.test");
  return m;
}

TEST_F(SmtpServerTest, StartTLSDeliversToEveryRecipient) {
  std::string to = test::UniqueMailUser("t-smtp-"), bcc = test::UniqueMailUser("t-smtp-");
  auto m = MessageTo(to, bcc, "Über STARTTLS");
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), Alice(false), m, opts_);
  ASSERT_OK(s);
  for (const auto& user : {to, bcc}) {
    auto inbox = test::MaildirTexts(user);
    // Exactly one copy is expected in each mailbox. The assertion also guards the inbox[0]
    // accesses below, which would be invalid on an empty mailbox.
    ASSERT_EQ(inbox.size(), 1u) << user;
    EXPECT_NE(inbox[0].find("Message-ID: " + m.MessageID), std::string::npos);
    // Dovecot stores LF line ends; the dot-stuffing was undone.
    EXPECT_NE(inbox[0].find("\n.a line with a leading dot\n"), std::string::npos) << inbox[0];
    EXPECT_EQ(inbox[0].find("Bcc"), std::string::npos);
  }
  EXPECT_EQ(test::MaildirTexts(to)[0].find(bcc), std::string::npos) << "Bcc must not show in the message";
}

TEST_F(SmtpServerTest, ImplicitTLSWithXOAuth2Delivers) {
  std::string to = test::UniqueMailUser("t-smtp-");
  // Built in a statement of its own, since OAuthAlice fills in the dialler and the token source
  // that Send then takes from opts_.
  auto acct = OAuthAlice(test::RequiredSetting("LP_TEST_OAUTH_TOKEN1"));
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "oauth"), opts_);
  ASSERT_OK(s);
  EXPECT_EQ(test::MaildirTexts(to).size(), 1u);
}

TEST_F(SmtpServerTest, AWrongXOAuth2TokenDeliversNothing) {
  std::string to = test::UniqueMailUser("t-smtp-");
  auto acct = OAuthAlice("not-the-token");
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "again"), opts_);
  ASSERT_FALSE(s);
  // Only the prefix is compared, as the rest of the text depends on the server's answer.
  EXPECT_TRUE(s.error().text().starts_with("auth: xoauth2 rejected: ")) << s.error().text();
  EXPECT_TRUE(test::MaildirTexts(to).empty());
}

TEST_F(SmtpServerTest, AWrongPasswordIsFinal) {
  std::string to = test::UniqueMailUser("t-smtp-");
  auto acct = Alice(false);
  acct.Password = "wrong";
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "x"), opts_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: 535")) << s.error().text();
  // A 535 is a permanent refusal: repeating the same password cannot help, so the error must not
  // be marked as retryable.
  EXPECT_FALSE(CanRetry(s.error()));
  EXPECT_TRUE(test::MaildirTexts(to).empty());
}

TEST_F(SmtpServerTest, SigningInBeforeStartTLSIsRefused) {
  std::string to = test::UniqueMailUser("t-smtp-");
  auto acct = Alice(false);
  acct.SMTPTLS = false;  // the server demands STARTTLS before AUTH
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "x"), opts_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: 530")) << s.error().text();
  EXPECT_TRUE(test::MaildirTexts(to).empty());
}

}  // namespace
}  // namespace lp::smtp
