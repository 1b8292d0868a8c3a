// Submission against the real test SMTP server, which authenticates through
// Dovecot and delivers into the recipient's Dovecot mailbox.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "smtp/smtp.h"
#include "support/testsupport.h"

namespace lp::smtp {
namespace {

std::string Setting(const char* name) {
  auto v = lp::test::ServerSetting(name);
  if (!v) ADD_FAILURE() << name << " is not set: start the servers with tests/servers/start.sh";
  return v.value_or("");
}

std::string UniqueUser() {
  unsigned char r[6];
  RAND_bytes(r, sizeof r);
  std::string s = "t-smtp-";
  for (unsigned char c : r) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

// Messages delivered to a mailbox user's INBOX so far.
std::vector<std::string> Inbox(const std::string& user) {
  std::vector<std::string> out;
  std::filesystem::path dir = std::filesystem::path(Setting("LP_TEST_SERVERS_DIR")) / "mail" / user / "Maildir";
  std::error_code ec;
  for (const char* sub : {"new", "cur"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir / sub, ec)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      out.push_back(ss.str());
    }
  }
  return out;
}

class SmtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::SetDefaultExtraCAFile(Setting("LP_TEST_CA_FILE"));
    saved_ = PackageHooks();
  }
  void TearDown() override { PackageHooks() = saved_; }

  config::AccountConfig Alice(bool implicit) {
    config::AccountConfig a;
    a.SMTPHost = "127.0.0.1";
    a.SMTPPort = std::stoi(Setting(implicit ? "LP_TEST_SMTPS_PORT" : "LP_TEST_SMTP_PORT"));
    a.SMTPTLS = true;
    a.User = Setting("LP_TEST_USER1");
    a.Password = Setting("LP_TEST_PASS1");
    a.From = "Alice <" + Setting("LP_TEST_ADDR1") + ">";
    a.AuthMethod = "password";
    if (implicit) {
      // Port 465 selects implicit TLS; the dialler maps it to the test port.
      int port = static_cast<int>(a.SMTPPort);
      a.SMTPPort = 465;
      PackageHooks().dial_tls = [port](const Context& ctx, std::string_view host,
                                       int) -> Result<std::unique_ptr<net::Conn>> {
        LP_ASSIGN(auto c, net::Conn::Dial(ctx, host, port));
        net::TLSOptions o;
        o.server_name = std::string(host);
        LP_TRY(c->StartTLS(ctx, o));
        return c;
      };
    }
    return a;
  }

  Hooks saved_;
};

OutgoingMessage MessageTo(const std::string& to, const std::string& bcc, const std::string& subject) {
  OutgoingMessage m;
  m.To = {to + "@example.test"};
  if (!bcc.empty()) m.BCC = {bcc + "@example.test"};
  m.Subject = subject;
  m.Body = "Grüße\n.a line with a leading dot\n";
  m.EnsureIdentity("alice@example.test");
  return m;
}

TEST_F(SmtpServerTest, StartTLSDeliversToEveryRecipient) {
  std::string to = UniqueUser(), bcc = UniqueUser();
  auto m = MessageTo(to, bcc, "Über STARTTLS");
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), Alice(false), m);
  ASSERT_TRUE(s) << s.error().text();
  for (const auto& user : {to, bcc}) {
    auto inbox = Inbox(user);
    ASSERT_EQ(inbox.size(), 1u) << user;
    EXPECT_NE(inbox[0].find("Message-ID: " + m.MessageID), std::string::npos);
    // Dovecot stores LF line ends; the dot-stuffing was undone.
    EXPECT_NE(inbox[0].find("\n.a line with a leading dot\n"), std::string::npos) << inbox[0];
    EXPECT_EQ(inbox[0].find("Bcc"), std::string::npos);
  }
  EXPECT_EQ(Inbox(to)[0].find(bcc), std::string::npos) << "Bcc must not show in the message";
}

TEST_F(SmtpServerTest, ImplicitTLSWithXOAuth2) {
  std::string to = UniqueUser();
  auto acct = Alice(true);
  acct.AuthMethod = "oauth2";
  acct.Provider = "Gmail";
  acct.Password.clear();
  std::string token = Setting("LP_TEST_OAUTH_TOKEN1");
  PackageHooks().access_token = [&](const Context&, const config::AccountConfig&) -> Result<std::string> {
    return token;
  };
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "oauth"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(Inbox(to).size(), 1u);

  token = "not-the-token";
  s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "again"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: xoauth2 rejected: ")) << s.error().text();
  EXPECT_EQ(Inbox(to).size(), 1u);
}

TEST_F(SmtpServerTest, RefusedSignInsAreFinal) {
  std::string to = UniqueUser();
  auto acct = Alice(false);
  acct.Password = "wrong";
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "x"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: 535")) << s.error().text();
  EXPECT_FALSE(CanRetry(s.error()));

  // The server demands STARTTLS before AUTH.
  acct = Alice(false);
  acct.SMTPTLS = false;
  s = Send(Context::Background().WithTimeout(std::chrono::seconds(30)), acct, MessageTo(to, "", "x"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: 530")) << s.error().text();
  EXPECT_TRUE(Inbox(to).empty());
}

}  // namespace
}  // namespace lp::smtp
