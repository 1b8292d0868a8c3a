#include "smtp/smtp.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "smtp/smtp_peer_support.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::smtp {
namespace {

using lp::test::PeerScript;
using lp::test::ScriptedSmtpPeer;

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::SetDefaultExtraCAFile(lp::test::SharedTestCA().CAFile);
  }

  // Points both dialers at the peer, whatever host and port the account names.
  void RouteTo(const ScriptedSmtpPeer& peer) {
    int port = peer.port();
    opts_.Dial = [port](const Context& ctx, std::string_view, int) {
      return net::Conn::Dial(ctx, "127.0.0.1", port);
    };
    opts_.DialTLS = [port](const Context& ctx, std::string_view host,
                           int) -> Result<std::unique_ptr<net::Conn>> {
      LP_ASSIGN(auto c, net::Conn::Dial(ctx, "127.0.0.1", port));
      net::TLSOptions o;
      o.ServerName = std::string(host);
      LP_TRY(c->StartTLS(ctx, o));
      return c;
    };
  }

  static config::AccountConfig Account(int port) {
    config::AccountConfig a;
    a.SMTPHost = "127.0.0.1";
    a.SMTPPort = port;
    a.SMTPTLS = true;
    a.User = "alice";
    a.Password = "secret";
    a.From = "Alice Example <alice@example.test>";
    a.AuthMethod = "password";
    return a;
  }

  static OutgoingMessage Message() {
    OutgoingMessage m;
    m.To = {"bob@example.test"};
    m.CC = {"carol@example.test"};
    m.BCC = {"dave@example.test"};
    m.Subject = "Hi";
    m.Body = "Hello\n.leading dot\n";
    m.EnsureIdentity("alice@example.test");
    return m;
  }

  // A Gmail OAuth account at the peer whose access token is `token`.
  config::AccountConfig OAuthAccount(int port, std::string token) {
    auto acct = Account(port);
    acct.AuthMethod = "oauth2";
    acct.Provider = "Gmail";
    opts_.AccessToken = [token](const Context&, const config::AccountConfig&) -> Result<std::string> {
      return token;
    };
    return acct;
  }

  Options opts_;  // where Send dials and finds tokens
};

TEST_F(SendTest, StartTLSPlainSuccess) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  auto m = Message();
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, m, opts_);
  ASSERT_OK(s);
  auto cmds = peer.commands();
  std::vector<std::string> want = {"EHLO localhost", "STARTTLS", "EHLO localhost"};
  ASSERT_GE(cmds.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 3), want);
  EXPECT_TRUE(cmds[3].starts_with("AUTH PLAIN "));
  EXPECT_EQ(cmds[4], "MAIL FROM:<alice@example.test> BODY=8BITMIME");
  EXPECT_EQ(cmds[5], "RCPT TO:<bob@example.test>");
  EXPECT_EQ(cmds[6], "RCPT TO:<carol@example.test>");
  EXPECT_EQ(cmds[7], "RCPT TO:<dave@example.test>");
  EXPECT_EQ(cmds[8], "DATA");
  EXPECT_EQ(cmds.size(), 9u) << "no QUIT after a successful transfer";
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_EQ(peer.messages()[0], BuildRaw(acct.From, m));
  EXPECT_EQ(peer.messages()[0].find("dave@"), std::string::npos);
}

// A message with an attachment of many slices arrives whole: the pieces it
// is written in keep the dot-stuffing and the line ends of one transfer.
TEST_F(SendTest, AttachmentOfManySlicesArrivesAsBuilt) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  auto m = Message();
  m.Body = ".first line starts with a dot\n..two\nlast";
  std::string data(300 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 3) & 0xff);
  m.Attachments = {{"data.bin", data}, {"note.txt", ".\r\n.\n"}};
  ASSERT_OK(Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, m, opts_));
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_EQ(peer.messages()[0], BuildRaw(acct.From, m));
}

// Recipients that carry display names: the header shows the names, the
// envelope only the addresses.
TEST_F(SendTest, EnvelopeTakesTheAddressesOfNamedRecipients) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  auto m = Message();
  m.To = {"\"Smith, John\" <john@example.test>"};
  m.CC = {"Jürgen Groß <j@example.test>"};
  m.BCC = {"Hidden Person <hidden@example.test>"};
  ASSERT_OK(Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, m, opts_));
  auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 8u);
  EXPECT_EQ(cmds[5], "RCPT TO:<john@example.test>");
  EXPECT_EQ(cmds[6], "RCPT TO:<j@example.test>");
  EXPECT_EQ(cmds[7], "RCPT TO:<hidden@example.test>");
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_NE(peer.messages()[0].find("To: \"Smith, John\" <john@example.test>\r\n"), std::string::npos);
  EXPECT_EQ(peer.messages()[0].find("Hidden"), std::string::npos);
}

// The connection test signs in as a send would and leaves without
// sending; a refused sign-in is its error.
TEST_F(SendTest, ConnectionTestSignsInAndSendsNothing) {
  ScriptedSmtpPeer peer(PeerScript{});
  ASSERT_OK(TestConnection(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), opts_));
  EXPECT_EQ(peer.commands().size(), 5u);
  auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[2], "EHLO localhost") << "EHLO again after STARTTLS";
  EXPECT_TRUE(cmds[3].starts_with("AUTH PLAIN "));
  EXPECT_EQ(cmds[4], "QUIT");
  EXPECT_TRUE(peer.messages().empty());

  PeerScript refused;
  refused.Replies["AUTH"] = "535 5.7.8 bad credentials";
  ScriptedSmtpPeer other(refused);
  auto s = TestConnection(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(other.port()), opts_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: 535")) << s.error().text();
}

TEST_F(SendTest, RepliesAtEachStep) {
  struct Case {
    std::string step, reply, prefix;
    bool retry;
  } cases[] = {
      {"MAIL", "451 4.3.0 try later", "MAIL FROM: 451 4.3.0 try later", true},
      {"MAIL", "553 5.1.8 bad sender", "MAIL FROM: 553", false},
      {"RCPT carol@example.test", "550 5.1.1 no such user", "RCPT TO carol@example.test: 550 5.1.1", false},
      {"RCPT carol@example.test", "451 4.4.0 later", "RCPT TO carol@example.test: 451", true},
      {"DATA", "554 5.3.0 no", "DATA: 554", false},
      {"DOT", "452 4.3.1 full", "452 4.3.1 full", true},
      {"DOT", "554 5.7.1 spam", "554 5.7.1 spam", false},
      {"AUTH", "535 5.7.8 bad", "auth: 535 5.7.8 bad", false},
      {"AUTH", "454 4.7.0 temp", "auth: 454", true},
      {"STARTTLS", "454 4.7.0 no tls now", "starttls: 454", true},
      {"EHLO", "554 5.0.0 go away", "smtp client: 554", false},
  };
  for (const auto& c : cases) {
    PeerScript script;
    script.Replies[c.step] = c.reply;
    ScriptedSmtpPeer peer(script);
    auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
    ASSERT_FALSE(s) << c.step;
    EXPECT_TRUE(s.error().text().starts_with(c.prefix)) << c.step << ": " << s.error().text();
    EXPECT_EQ(CanRetry(s.error()), c.retry) << c.step << ": " << s.error().text();
    if (c.step.starts_with("RCPT")) {
      for (const auto& cmd : peer.commands()) EXPECT_NE(cmd, "RCPT TO:<dave@example.test>");
    }
  }
}

TEST_F(SendTest, DropAfterFinalDotIsUncertain) {
  PeerScript script;
  script.Replies["DOT"] = "DROP";
  ScriptedSmtpPeer peer(script);
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("delivery not confirmed; check Sent mail before retrying: "))
      << s.error().text();
  EXPECT_THAT(s, FailsWith(kDeliveryNotConfirmed));
  EXPECT_FALSE(CanRetry(s.error()));
  EXPECT_EQ(peer.messages().size(), 1u);
}

TEST_F(SendTest, StallPastDeadlineAfterDotIsUncertain) {
  PeerScript script;
  script.Replies["DOT"] = "STALL";
  ScriptedSmtpPeer peer(script);
  // The deadline must fall after the dot, so it leaves room for the
  // dialogue before it on a loaded machine.
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(6)), Account(peer.port()), Message(), opts_);
  ASSERT_THAT(s, FailsWith(kDeliveryNotConfirmed));
  EXPECT_FALSE(CanRetry(s.error()));
}

TEST_F(SendTest, ResetDuringTheTransferIsOneWriteFailure) {
  PeerScript script;
  script.Replies["DATA"] = "RESET";
  ScriptedSmtpPeer peer(script);
  auto m = Message();
  m.Body = std::string(4 << 20, 'x');
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), m, opts_);
  ASSERT_FALSE(s);
  const std::string& t = s.error().text();
  EXPECT_TRUE(t.starts_with("write: 127.0.0.1:" + std::to_string(peer.port()) + ": ")) << t;
  EXPECT_EQ(t.find("write: write"), std::string::npos) << t;
  EXPECT_TRUE(CanRetry(s.error()));
}

TEST_F(SendTest, AReplyThatNeverEndsIsCut) {
  std::string endless;
  for (int i = 0; i < 20000; ++i) endless += "250-PADDING-LINE-" + std::to_string(i) + "\r\n";
  PeerScript script;
  script.Replies["EHLO"] = endless + "250 OK";
  ScriptedSmtpPeer peer(script);
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "smtp client: smtp: reply too long");
}

TEST_F(SendTest, XOAuth2TokenIsAccepted) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = OAuthAccount(peer.port(), "good-token");
  EXPECT_OK(Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_));
}

TEST_F(SendTest, XOAuth2RefusalCanBeRetriedAndEndsTheSession) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = OAuthAccount(peer.port(), "stale-token");
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("auth: xoauth2 rejected: {\"status\":\"401\"")) << s.error().text();
  EXPECT_TRUE(CanRetry(s.error()));
  auto cmds = peer.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "*"), cmds.end());
  EXPECT_EQ(cmds.back(), "QUIT");
}

// Refusals that need no server: nothing is dialled.
TEST_F(SendTest, NoRecipientsIsRefusedBeforeDialling) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto m = Message();
  m.To.clear();
  m.CC.clear();
  m.BCC.clear();
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), m, opts_);
  EXPECT_EQ(s.error().text(), "no recipients");
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SendTest, NoSenderAddressIsRefusedBeforeDialling) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  acct.From = "";
  acct.User = "not an address";
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  EXPECT_EQ(s.error().text(), "no sender address: configure 'from' or check account user");
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SendTest, OAuthWithoutTLSIsRefusedBeforeDialling) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  acct.AuthMethod = "oauth2";
  acct.Provider = "Outlook";
  acct.SMTPTLS = false;
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  EXPECT_EQ(s.error().text(), "OAuth requires an encrypted SMTP connection; enable SMTP TLS (STARTTLS) or use port 465");
  EXPECT_TRUE(CanRetry(s.error()));
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SendTest, PlainRefusedOnUnencryptedRemoteHost) {
  ScriptedSmtpPeer peer(PeerScript{});
  RouteTo(peer);
  auto acct = Account(587);
  acct.SMTPHost = "mail.example.test";
  acct.SMTPTLS = false;
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "auth: unencrypted connection");
}

TEST_F(SendTest, PlainAllowedOnUnencryptedLoopback) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  acct.SMTPTLS = false;
  EXPECT_OK(Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_));
}

TEST_F(SendTest, ImplicitTLSOnPort465) {
  PeerScript script;
  script.ImplicitTLS = true;
  script.OfferStarttls = false;
  ScriptedSmtpPeer peer(script);
  RouteTo(peer);
  auto acct = Account(465);
  acct.SMTPTLS = false;  // 465 is implicit TLS regardless
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  ASSERT_OK(s);
  EXPECT_EQ(peer.commands()[0], "EHLO localhost");
  EXPECT_TRUE(peer.commands()[1].starts_with("AUTH PLAIN"));
}

TEST_F(SendTest, LineBreaksInEnvelopeAddressesAreRefused) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto m = Message();
  m.BCC = {"eve@example.test>\r\nRCPT TO:<mallory@example.test"};
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), m, opts_);
  ASSERT_FALSE(s);
  for (const auto& c : peer.commands()) EXPECT_EQ(c.find("mallory"), std::string::npos) << c;
  EXPECT_TRUE(peer.messages().empty());
}

}  // namespace
}  // namespace lp::smtp
