/*
 * Exercises Send and TestConnection against a ScriptedSmtpPeer and checks both ends: the status
 * the caller gets, and the commands and message data the peer recorded. A typical test scripts the
 * peer, builds an account on its port, sends, and then reads the recording. The sign-in data in
 * the fixture matches the peer's defaults, so failures come from what a test changes. Tests that
 * need port 465 or a remote host name redirect the dialers through opts_, which Send must then
 * receive.
 */
#include "smtp/smtp.h"

#include <gtest/gtest.h>

#include <map>

#include "base/strings.h"
#include "config/config.h"
#include "smtp/smtp_peer_support.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::smtp {
namespace {

using lp::test::PeerScript;
using lp::test::ScriptedSmtpPeer;

// Supplies an account, a message and dial options that succeed against a default peer. RouteTo and
// OAuthAccount change opts_, so they have to be called before Send.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the client accept the certificate the peer presents, which belongs to the shared test
    // CA.
    net::SetDefaultExtraCAFile(lp::test::SharedTestCA().CAFile);
  }

  // Points both dialers at the peer, whatever host and port the account names.
  void RouteTo(const ScriptedSmtpPeer& peer) {
    int port = peer.port();
    // The port is captured by value and the requested one is ignored, so the account can name 465
    // or 587 while the socket goes to the peer.
    opts_.Dial = [port](const Context& ctx, std::string_view, int) {
      return net::Conn::Dial(ctx, "127.0.0.1", port);
    };
    opts_.DialTLS = [port](const Context& ctx, std::string_view host,
                           int) -> Result<std::unique_ptr<net::Conn>> {
      LP_ASSIGN(auto c, net::Conn::Dial(ctx, "127.0.0.1", port));
      net::TLSOptions o;
      // TLS still gets the host the account names, although the socket always goes to 127.0.0.1.
      o.ServerName = std::string(host);
      LP_TRY(c->StartTLS(ctx, o));
      return c;
    };
  }

  // User and password equal the PeerScript defaults. With SMTPTLS set and a port other than 465,
  // the session begins in plain text and upgrades by STARTTLS.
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

  // One recipient in each list. Tests rely on the envelope order bob, carol, dave, and on the body
  // line with a leading dot to exercise the dot-stuffing.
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
  // Ten commands: EHLO, STARTTLS, EHLO, AUTH, MAIL, three RCPT, DATA and QUIT. The lower bound is
  // asserted first so that the indexing below stays in range; the exact count follows later.
  ASSERT_GE(cmds.size(), 10u);
  // EHLO names this machine (a dotted name or an address literal), never "localhost".
  const std::string hello = cmds[0].substr(5);
  EXPECT_TRUE(cmds[0].starts_with("EHLO ")) << cmds[0];
  EXPECT_TRUE(hello.starts_with("[") || (hello.find('.') != std::string::npos && !hello.starts_with("localhost")))
      << hello;
  std::vector<std::string> want = {"EHLO " + hello, "STARTTLS", "EHLO " + hello};
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 3), want);
  EXPECT_TRUE(cmds[3].starts_with("AUTH PLAIN "));
  const std::string raw = BuildRaw(acct.From, m);
  // SIZE counts the message as built, before dot-stuffing: the extra dot sent for ".leading dot"
  // is not included.
  EXPECT_EQ(cmds[4], "MAIL FROM:<alice@example.test> BODY=8BITMIME SIZE=" + std::to_string(raw.size()));
  EXPECT_EQ(cmds[5], "RCPT TO:<bob@example.test>");
  EXPECT_EQ(cmds[6], "RCPT TO:<carol@example.test>");
  EXPECT_EQ(cmds[7], "RCPT TO:<dave@example.test>");
  EXPECT_EQ(cmds[8], "DATA");
  EXPECT_EQ(cmds[9], "QUIT") << "the session ends with QUIT after the transfer";
  EXPECT_EQ(cmds.size(), 10u);
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_EQ(peer.messages()[0], BuildRaw(acct.From, m));
  // The Bcc address belongs in the envelope only; the transferred message must not contain it.
  EXPECT_EQ(peer.messages()[0].find("dave@"), std::string::npos);
}

// A message with an attachment of many slices arrives whole: the pieces it
// is written in keep the dot-stuffing and the line ends of one transfer.
TEST_F(SendTest, AttachmentOfManySlicesArrivesAsBuilt) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  auto m = Message();
  // Covers a dot at the very start of the body, a line that already has two dots, and a last line
  // without a line end.
  m.Body = ".first line starts with a dot\n..two\nlast";
  std::string data(300 * 1024, '\0');
  // A fixed pattern (0, 7, 14, 22, ...) instead of one repeated byte, so that lost or reordered
  // pieces are likely to show in the comparison. The 307200 bytes force the transfer into many
  // pieces.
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
  // The comma sits inside the quoted name, so the entry must remain one recipient and not be split
  // in two.
  m.To = {"\"Smith, John\" <john@example.test>"};
  m.CC = {"Jürgen Groß <j@example.test>"};
  m.BCC = {"Hidden Person <hidden@example.test>"};
  ASSERT_OK(Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, m, opts_));
  auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 8u);
  // Indexes 0 to 4 are EHLO, STARTTLS, EHLO, AUTH and MAIL, so the recipients start at 5.
  EXPECT_EQ(cmds[5], "RCPT TO:<john@example.test>");
  EXPECT_EQ(cmds[6], "RCPT TO:<j@example.test>");
  EXPECT_EQ(cmds[7], "RCPT TO:<hidden@example.test>");
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_NE(peer.messages()[0].find("To: \"Smith, John\" <john@example.test>\r\n"), std::string::npos);
  // The search is case-sensitive: it looks for the display name, "Hidden", which must not leak
  // from the Bcc entry either.
  EXPECT_EQ(peer.messages()[0].find("Hidden"), std::string::npos);
}

// The connection test signs in as a send would and leaves without
// sending; a refused sign-in is its error.
TEST_F(SendTest, ConnectionTestSignsInAndSendsNothing) {
  ScriptedSmtpPeer peer(PeerScript{});
  ASSERT_OK(TestConnection(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), opts_));
  // Five commands are EHLO, STARTTLS, EHLO, AUTH and QUIT, so no transaction was opened.
  EXPECT_EQ(peer.commands().size(), 5u);
  auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[2], cmds[0]) << "EHLO again after STARTTLS";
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
  // `step` is a key of PeerScript::Replies, and `prefix` is how the error text must begin, with
  // the failing step named where there is one. In all rows `retry` follows the first digit of the
  // reply: 4 is temporary, 5 is final.
  struct Case {
    std::string step, reply, prefix;
    bool retry;
  } cases[] = {
      {"MAIL", "451 4.3.0 try later", "MAIL FROM: 451 4.3.0 try later", true},
      {"MAIL", "553 5.1.8 bad sender", "MAIL FROM: 553", false},
      {"RCPT carol@example.test", "550 5.1.1 no such user", "RCPT TO carol@example.test: 550 5.1.1", false},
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
    // A new peer for each case, because a peer takes its script at construction. The "EHLO"
    // override answers HELO as well, so falling back to HELO would not get past that refusal.
    ScriptedSmtpPeer peer(script);
    auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
    ASSERT_FALSE(s) << c.step;
    EXPECT_TRUE(s.error().text().starts_with(c.prefix)) << c.step << ": " << s.error().text();
    EXPECT_EQ(CanRetry(s.error()), c.retry) << c.step << ": " << s.error().text();
    if (c.step.starts_with("RCPT")) {
      // Recipients are tried in the order bob, carol, dave. Once carol is refused for good, the
      // message is abandoned and dave is not asked.
      for (const auto& cmd : peer.commands()) EXPECT_NE(cmd, "RCPT TO:<dave@example.test>");
    }
  }
}

TEST_F(SendTest, DropAfterFinalDotIsUncertain) {
  PeerScript script;
  // The peer takes the whole message and then hangs up without a reply, so the client cannot know
  // whether it was accepted.
  script.Replies["DOT"] = "DROP";
  ScriptedSmtpPeer peer(script);
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("delivery not confirmed; check Sent mail before retrying: "))
      << s.error().text();
  EXPECT_THAT(s, FailsWith(kDeliveryNotConfirmed));
  // Not retryable, since a second attempt could deliver the message twice. The peer did record
  // one, as the next check shows.
  EXPECT_FALSE(CanRetry(s.error()));
  EXPECT_EQ(peer.messages().size(), 1u);
}

TEST_F(SendTest, StallPastDeadlineAfterDotIsUncertain) {
  PeerScript script;
  // The peer keeps the connection open and silent, so it is the deadline that ends the wait and
  // not a closed socket.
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
  // 4 MiB, so that the client is still writing when the reset arrives. A short message could fit
  // into the socket buffers and fail later, at a different step.
  m.Body = std::string(4 << 20, 'x');
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), m, opts_);
  ASSERT_FALSE(s);
  const std::string& t = s.error().text();
  EXPECT_TRUE(t.starts_with("write: 127.0.0.1:" + std::to_string(peer.port()) + ": ")) << t;
  // The step name must appear once, not be added again by an outer layer.
  EXPECT_EQ(t.find("write: write"), std::string::npos) << t;
  // The final dot was never sent, so nothing can have been delivered and a retry is harmless.
  EXPECT_TRUE(CanRetry(s.error()));
}

TEST_F(SendTest, AReplyThatNeverEndsIsCut) {
  std::string endless;
  // 20000 lines make 468890 bytes. The reply does end with a proper "250 OK", so it is the length
  // alone that makes the client give up.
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
  // The token equals the OAuthToken default of PeerScript.
  auto acct = OAuthAccount(peer.port(), "good-token");
  EXPECT_OK(Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_));
}

TEST_F(SendTest, XOAuth2RefusalCanBeRetriedAndEndsTheSession) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = OAuthAccount(peer.port(), "stale-token");
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  ASSERT_FALSE(s);
  // The JSON comes from the peer's 334 challenge, decoded from base64, and not from the 535 that
  // follows.
  EXPECT_TRUE(s.error().text().starts_with("auth: xoauth2 rejected: {\"status\":\"401\"")) << s.error().text();
  // Unlike a refused password, a refused token can be retried: a later attempt may obtain a fresh
  // one.
  EXPECT_TRUE(CanRetry(s.error()));
  auto cmds = peer.commands();
  // The client answers the challenge with "*", which the peer records like a command, and then
  // still leaves with QUIT.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "*"), cmds.end());
  EXPECT_EQ(cmds.back(), "QUIT");
}

// A final refusal of the sign-in ends the exchange: the cancel "*" belongs
// only to an exchange that awaits an answer to a challenge.
TEST_F(SendTest, RefusedSignInSendsNoCancel) {
  PeerScript script;
  // This override sends the 535 straight away, with no 334 before it, so there is no open
  // challenge to cancel.
  script.Replies["AUTH"] = "535 5.7.8 bad credentials";
  ScriptedSmtpPeer peer(script);
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_FALSE(CanRetry(s.error()));
  auto cmds = peer.commands();
  EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "*"), cmds.end());
  EXPECT_EQ(cmds.back(), "QUIT");
}

// What each recipient's answer does to the transactions: a server's
// recipient limit moves the rest to another transaction, a temporary
// refusal holds back only that recipient, a permanent one stops the
// message before the data, recipients already reached are left out.
TEST_F(SendTest, RecipientAnswersShapeTheTransactions) {
  struct Case {
    std::string name;
    int limit;
    std::map<std::string, std::string> replies;
    std::vector<std::string> skip;
    std::string error;  // "" for success
    bool retry;
    std::vector<std::vector<std::string>> delivered;  // per confirmed transaction
  } cases[] = {
      {"limit of one", 1, {}, {}, "", false,
       {{"bob@example.test"}, {"carol@example.test"}, {"dave@example.test"}}},
      {"limit of two", 2, {}, {}, "", false, {{"bob@example.test", "carol@example.test"}, {"dave@example.test"}}},
      {"mailbox busy", 0, {{"RCPT carol@example.test", "450 4.2.1 mailbox busy"}}, {},
       "RCPT TO carol@example.test: 450 4.2.1 mailbox busy", true, {{"bob@example.test", "dave@example.test"}}},
      {"mailbox full", 0, {{"RCPT bob@example.test", "452 4.2.2 mailbox full"}}, {},
       "RCPT TO bob@example.test: 452 4.2.2 mailbox full", true, {{"carol@example.test", "dave@example.test"}}},
      {"all refused for now", 0,
       {{"RCPT bob@example.test", "451 4.3.0 later"}, {"RCPT carol@example.test", "451 4.3.0 later"},
        {"RCPT dave@example.test", "451 4.3.0 later"}},
       {}, "RCPT TO bob@example.test: 451 4.3.0 later", true, {}},
      {"unknown user", 0, {{"RCPT carol@example.test", "550 5.1.1 no such user"}}, {},
       "RCPT TO carol@example.test: 550 5.1.1 no such user", false, {}},
      {"earlier attempt reached two", 0, {}, {"BOB@example.test", "dave@example.test"}, "", false,
       {{"carol@example.test"}}},
      {"earlier attempt reached all", 0, {}, {"bob@example.test", "carol@example.test", "dave@example.test"}, "",
       false, {}},
  };
  for (const auto& c : cases) {
    PeerScript script;
    script.RcptLimit = c.limit;
    script.Replies = c.replies;
    ScriptedSmtpPeer peer(script);
    std::vector<std::vector<std::string>> delivered;
    int endings = 0;
    // The members in order: recipients to skip, a callback with the recipients of a confirmed
    // transaction, and the mark asked for before the end of data. Both callbacks write to locals
    // of this loop pass, so the counts start anew for each case.
    Envelope env{c.skip, [&](const std::vector<std::string>& rs) { delivered.push_back(rs); }, [&]() -> Status {
                   ++endings;
                   return Ok();
                 }};
    auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_,
                  env);
    if (c.error.empty()) {
      EXPECT_OK(s) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().text(), c.error) << c.name;
      // `retry` is compared on failure only; in the success rows its value has no meaning.
      EXPECT_EQ(CanRetry(s.error()), c.retry) << c.name;
    }
    // Compares the grouping and the order, not just the set of addresses reached.
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(peer.messages().size(), c.delivered.size()) << c.name;
    EXPECT_EQ(static_cast<size_t>(endings), c.delivered.size()) << c.name << ": one mark before each end of data";
    auto cmds = peer.commands();
    // When every recipient is skipped there may be no session at all, and back() on an empty list
    // would be undefined.
    if (!cmds.empty()) EXPECT_EQ(cmds.back(), "QUIT") << c.name;
    for (const auto& skipped : c.skip) {
      // "RCPT TO:<" has nine characters, so the address begins at index 9. The verb is tested
      // first because substr(9) would throw on a short line such as "QUIT".
      for (const auto& cmd : cmds) EXPECT_FALSE(cmd.starts_with("RCPT") && EqualFoldASCII(cmd.substr(9, skipped.size()), skipped)) << c.name << ": " << cmd;
    }
  }
}

// The end of the data goes only once the caller has marked that it may:
// when the mark fails the session ends without it, and nothing is
// delivered.
TEST_F(SendTest, NoEndOfDataWithoutItsMark) {
  ScriptedSmtpPeer peer(PeerScript{});
  Envelope env;
  // Stands for a caller that cannot store its mark. The other members of the envelope keep their
  // defaults.
  env.EndingData = [] { return Fail("store full"); };
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_,
                env);
  ASSERT_FALSE(s);
  // The callback's error comes back unchanged, without a step name in front.
  EXPECT_EQ(s.error().text(), "store full");
  // The final dot was not sent, so the outcome is known: not delivered, rather than unconfirmed.
  EXPECT_FALSE(s.error().Is(kDeliveryNotConfirmed));
  EXPECT_TRUE(peer.messages().empty());
}

// SIZE: the message's size goes on MAIL FROM, and a message over the
// announced limit is refused before anything is uploaded.
TEST_F(SendTest, AnnouncedSizeLimitRefusesBeforeUpload) {
  PeerScript script;
  // The headers and body together exceed 200 bytes, so the message is over the limit.
  script.EhloLast = "250 SIZE 200";
  ScriptedSmtpPeer peer(script);
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), Message(), opts_);
  ASSERT_FALSE(s);
  EXPECT_THAT(s, FailsWith(kMessageTooLarge));
  EXPECT_FALSE(CanRetry(s.error()));
  EXPECT_NE(s.error().text().find("accepts at most 200 bytes"), std::string::npos) << s.error().text();
  // Even MAIL must not be sent: the client compares the size with the EHLO reply by itself, and
  // then leaves in an orderly way with QUIT.
  for (const auto& cmd : peer.commands()) EXPECT_FALSE(cmd.starts_with("MAIL")) << cmd;
  EXPECT_EQ(peer.commands().back(), "QUIT");
}

// SMTPUTF8 only for a message that needs it; an address outside ASCII is
// never sent raw to a server that lacks it.
TEST_F(SendTest, SMTPUTF8OnlyWhenTheAddressesNeedIt) {
  struct Case {
    bool offered;
    std::string to;
    std::string mail;  // the MAIL FROM line's parameters, or "" when no MAIL is sent
  } cases[] = {
      {true, "bob@example.test", " BODY=8BITMIME SIZE="},
      {true, "jürgen@example.test", " BODY=8BITMIME SIZE= SMTPUTF8"},
      {false, "bob@example.test", " BODY=8BITMIME SIZE="},
      {false, "jürgen@bücher.example", ""},
      // The domain alone outside ASCII: its ASCII (IDNA) form.
      {false, "bob@Bücher.example", " BODY=8BITMIME SIZE="},
  };
  for (const auto& c : cases) {
    PeerScript script;
    // Needs the "250-" form, as EhloLast still follows and closes the reply.
    if (c.offered) script.EhloExtensions += "250-SMTPUTF8\r\n";
    ScriptedSmtpPeer peer(script);
    auto m = Message();
    m.To = {c.to};
    // Leaves c.to as the sole recipient, so it alone decides whether SMTPUTF8 is needed.
    m.CC.clear();
    m.BCC.clear();
    auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), m, opts_);
    std::string mail;
    for (const auto& cmd : peer.commands()) {
      if (cmd.starts_with("MAIL FROM:<alice@example.test>")) mail = cmd.substr(30);
      EXPECT_FALSE(cmd.starts_with("RCPT") && !c.offered && cmd.find("ü") != std::string::npos) << cmd;
    }
    // The size's digits vary with the message; the parameters around them do not.
    std::string shape = mail;
    // Removes the digits only: " BODY=8BITMIME SIZE=412 SMTPUTF8" becomes " BODY=8BITMIME SIZE=
    // SMTPUTF8". An empty string has no "SIZE=" and stays as it is.
    if (size_t at = shape.find("SIZE="); at != std::string::npos) {
      size_t end = at + 5;
      while (end < shape.size() && shape[end] >= '0' && shape[end] <= '9') ++end;
      shape.erase(at + 5, end - at - 5);
    }
    EXPECT_EQ(shape, c.mail) << c.to;
    if (c.to == "bob@Bücher.example") {
      auto cmds = peer.commands();
      // The domain is lowercased and converted to its xn-- form while the local part is unchanged,
      // so a server without SMTPUTF8 can take the address.
      EXPECT_NE(std::find(cmds.begin(), cmds.end(), "RCPT TO:<bob@xn--bcher-kva.example>"), cmds.end());
    }
    if (c.mail.empty()) {
      ASSERT_FALSE(s) << c.to;
      EXPECT_THAT(s, FailsWith(kNeedsSMTPUTF8));
      EXPECT_FALSE(CanRetry(s.error()));
      // The error names the address, so the user can see which recipient needs the extension.
      EXPECT_NE(s.error().text().find("jürgen@bücher.example"), std::string::npos) << s.error().text();
    } else {
      EXPECT_OK(s) << c.to;
    }
  }
}

// A server that cannot be reached is named with its port.
TEST_F(SendTest, ConnectionErrorsNameTheServer) {
  int port = 0;
  {
    // Lives just long enough to obtain a port number. Its destructor closes the listening socket,
    // so the dial below should find nobody there.
    ScriptedSmtpPeer gone(PeerScript{});
    port = gone.port();
  }
  auto acct = Account(port);
  // Called without opts_, so this goes through the default dialling and its error text.
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("dial smtp: 127.0.0.1:" + std::to_string(port) + ": ")) << s.error().text();
  EXPECT_TRUE(CanRetry(s.error()));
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
  // The counter rises when a connection is accepted, before any command is read, so it would also
  // reveal a dial that sent nothing.
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SendTest, NoSenderAddressIsRefusedBeforeDialling) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto acct = Account(peer.port());
  acct.From = "";
  // Both sources of a sender have to be unusable: with From empty, a valid address in User could
  // still serve.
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
  // Retryable although no server was asked: once the setting is changed, the same message can go
  // out.
  EXPECT_TRUE(CanRetry(s.error()));
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SendTest, PlainRefusedOnUnencryptedRemoteHost) {
  ScriptedSmtpPeer peer(PeerScript{});
  // The socket does reach the loopback peer, but the account names a remote host. The refusal must
  // therefore follow from the configured name, and it comes from the client, as the peer would
  // accept this password.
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
  // The peer now starts with the TLS handshake and sends its greeting inside it, so a client that
  // waited for a plain greeting would get nowhere.
  script.ImplicitTLS = true;
  script.OfferStarttls = false;
  ScriptedSmtpPeer peer(script);
  RouteTo(peer);
  auto acct = Account(465);
  acct.SMTPTLS = false;  // 465 is implicit TLS regardless
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), acct, Message(), opts_);
  ASSERT_OK(s);
  EXPECT_TRUE(peer.commands()[0].starts_with("EHLO ")) << peer.commands()[0];
  // AUTH follows the first EHLO directly, since there is no STARTTLS step and thus no second EHLO.
  EXPECT_TRUE(peer.commands()[1].starts_with("AUTH PLAIN"));
}

TEST_F(SendTest, LineBreaksInEnvelopeAddressesAreRefused) {
  ScriptedSmtpPeer peer(PeerScript{});
  auto m = Message();
  // Placed unchanged between "RCPT TO:<" and ">", this value would become two command lines, the
  // second naming mallory. The peer splits at CRLF and would record that line separately, which is
  // what the loop below looks for.
  m.BCC = {"eve@example.test>\r\nRCPT TO:<mallory@example.test"};
  auto s = Send(Context::Background().WithTimeout(std::chrono::seconds(20)), Account(peer.port()), m, opts_);
  ASSERT_FALSE(s);
  for (const auto& c : peer.commands()) EXPECT_EQ(c.find("mallory"), std::string::npos) << c;
  EXPECT_TRUE(peer.messages().empty());
}

}  // namespace
}  // namespace lp::smtp
