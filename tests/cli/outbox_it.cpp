// outbox process against the loopback SMTP server and Dovecot: a due row
// is delivered once, lands in the recipient's inbox with a Sent copy, and
// two workers started together never send it twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "cli_support.h"
#include "db/drafts.h"
#include "base/fs.h"
#include "config/config.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "mailapp/delivery.h"
#include "smtp/outgoing.h"
#include "support/mail_servers.h"
#include "support/status.h"

namespace lp::clitest {
namespace {

using nlohmann::json;

class OutboxDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = test::UniqueMailUser(test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "cli-");
    recipient_ = test::UniqueMailUser(test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "cli-");
    std::string pass = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
    h_.WriteConfig("[[account]]\nid = \"" + AccountID('d') + "\"\nname = \"Delivery\"\n" +
                   "provider = \"Custom\"\nauth_method = \"password\"\n" +
                   "user = \"" + sender_ + "\"\npassword = \"" + pass + "\"\n" +
                   "from = \"Sender <" + sender_ + "@example.test>\"\n" +
                   "imap_host = \"127.0.0.1\"\nimap_port = " + test::RequiredSetting("LP_TEST_IMAPS_PORT") +
                   "\nimap_tls = true\n" + "smtp_host = \"127.0.0.1\"\nsmtp_port = " +
                   test::RequiredSetting("LP_TEST_SMTP_PORT") + "\nsmtp_tls = true\n");
  }

  // Queues through the delivery engine's own queueing, due at once.
  int64_t Enqueue(const std::string& subject, const std::string& inReplyTo = "") {
    config::Config cfg;
    {
      test::ScopedEnv x("XDG_CONFIG_HOME", DirName(h_.configDir()));
      test::ScopedEnv k("LARKPOST_DISABLE_KEYRING", "1");
      EXPECT_TRUE(config::Load(cfg).has_value());
    }
    EXPECT_EQ(cfg.Accounts.size(), 1u);
    if (cfg.Accounts.empty()) return 0;
    smtp::OutgoingMessage m;
    m.From = "Sender <" + sender_ + "@example.test>";
    m.To = {recipient_ + "@example.test"};
    m.Subject = subject;
    m.Body = "Body of " + subject + "\n";
    m.InReplyTo = inReplyTo;
    if (!inReplyTo.empty()) m.References = {inReplyTo};
    db::Draft d;
    d.InReplyTo = inReplyTo;
    d.To = m.To[0];
    d.Subject = subject;
    d.BodyText = m.Body;
    auto store = h_.Store();
    auto id = mailapp::Enqueue(*store, cfg, cfg.Accounts[0], m, d,
                               std::chrono::system_clock::now() - std::chrono::seconds(1));
    EXPECT_OK(store->Close());
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    return id.value_or(0);
  }
  std::string State(int64_t id) {
    auto store = h_.Store();
    auto row = store->GetOutbox(id);
    EXPECT_OK(store->Close());
    return row ? row->State : "";
  }
  Exit Process() {
    return h_.Larkpost({"outbox", "process", "--json"},
                       {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")});
  }

  Home h_;
  std::string sender_, recipient_;
};

TEST_F(OutboxDelivery, DueRowIsSentWithASentCopy) {
  {
    // The account's folders as a sync would have stored them.
    auto store = h_.Store();
    AddFolder(*store, AccountID('d'), "Delivery", "INBOX");
    AddFolder(*store, AccountID('d'), "Delivery", "Sent");
    EXPECT_OK(store->Close());
  }
  int64_t id = Enqueue("cli delivery");
  Exit r = Process();
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(Envelope(r)["data"], (json{{"processed", 1}}));
  EXPECT_EQ(State(id), "sent");
  auto inbox = WaitForMail(recipient_, "", 1);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("Subject: cli delivery"), std::string::npos);
  EXPECT_EQ(WaitForMail(sender_, "Sent", 1).size(), 1u);

  Exit again = Process();
  EXPECT_EQ(Envelope(again)["data"], (json{{"processed", 0}})) << "a sent row is not sent again";
  EXPECT_EQ(test::MaildirTexts(recipient_).size(), 1u);
}

// A store that knows no folder of the account (no client sync yet): the
// worker finds the Sent folder on the server and files the copy there.
TEST_F(OutboxDelivery, UnknownSentFolderIsFoundOnTheServer) {
  int64_t id = Enqueue("no sent folder known");
  Exit r = Process();
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Envelope(r)["data"], (json{{"processed", 1}}));
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(State(id), "sent");
  EXPECT_EQ(WaitForMail(recipient_, "", 1).size(), 1u);
  EXPECT_EQ(WaitForMail(sender_, "Sent", 1).size(), 1u);
}

TEST_F(OutboxDelivery, RefusedSignInFailsTheRun) {
  int64_t id = Enqueue("bad password");
  std::string pass = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  std::string toml = ReadFile(h_.configDir() + "/config.toml").value_or("");
  toml.replace(toml.find(pass), pass.size(), "wrong-password-123");
  h_.WriteConfig(toml);
  Exit r = Process();
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(Envelope(r)["error"],
            (json{{"code", "processing_failed"},
                  {"message", "processed 1 queue entries; 1 failed; inspect outbox list"}}));
  auto store = h_.Store();
  auto row = store->GetOutbox(id);
  EXPECT_OK(store->Close());
  ASSERT_OK(row);
  EXPECT_TRUE(row->State == "failed" || row->State == "queued") << row->State;
  EXPECT_FALSE(row->LastError.empty());
  EXPECT_EQ(row->LastError.find("wrong-password-123"), std::string::npos) << row->LastError;
  EXPECT_TRUE(test::MaildirTexts(recipient_).empty());
}

TEST_F(OutboxDelivery, TwoWorkersSendARowOnce) {
  int64_t id = Enqueue("only once");
  auto a = std::async(std::launch::async, [&] { return Process(); });
  auto b = std::async(std::launch::async, [&] { return Process(); });
  Exit ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.Code, 0) << ra.Err;
  EXPECT_EQ(rb.Code, 0) << rb.Err;
  int64_t processed = Envelope(ra)["data"].value("processed", 0) + Envelope(rb)["data"].value("processed", 0);
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(State(id), "sent");
  WaitForMail(recipient_, "", 2);  // give a duplicate the time to arrive
  EXPECT_EQ(test::MaildirTexts(recipient_).size(), 1u);
}

// A reply queued by the full-screen client (or left queued when it quit)
// and delivered by the worker marks the message it answers \Answered on the
// server, where other clients see it, and in the store.
TEST_F(OutboxDelivery, ADeliveredReplyMarksTheOriginalAnswered) {
  using namespace std::chrono_literals;
  config::AccountConfig acct;
  acct.AuthMethod = "password";
  acct.Provider = "Custom";
  acct.IMAPHost = "127.0.0.1";
  acct.IMAPPort = std::stoi(test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  acct.IMAPTLS = true;
  acct.User = sender_;
  acct.Password = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  imap::test::TrustTestCA();
  imap::Client peer(acct);
  const Context ctx = Context::Background().WithTimeout(60s);
  ASSERT_OK(peer.Connect(ctx));
  ASSERT_OK(peer.AppendWithFlags(ctx, "INBOX", imap::test::SimpleMessage("Question"), {}, {}));
  ASSERT_OK(peer.AppendWithFlags(ctx, "INBOX", imap::test::SimpleMessage("Other"), {}, {}));
  int64_t question = 0, other = 0;
  {
    // The two messages as a sync stored them.
    auto store = h_.Store();
    StoredFolder inbox = AddFolder(*store, AccountID('d'), "Delivery", "INBOX");
    AddFolder(*store, AccountID('d'), "Delivery", "Sent");
    for (auto [uid, subject] : {std::pair<uint32_t, const char*>{1, "Question"}, {2, "Other"}}) {
      db::Message m;
      m.MailboxID = inbox.MailboxID;
      m.UID = uid;
      m.MessageID = std::string("<") + subject + "@example.test>";
      m.Subject = subject;
      m.From = "Alice Example <alice@example.test>";
      EXPECT_OK(store->UpsertMessage(m));
    }
    question = store->MessageIDByUID(inbox.MailboxID, 1).value_or(0);
    other = store->MessageIDByUID(inbox.MailboxID, 2).value_or(0);
    EXPECT_OK(store->Close());
  }
  int64_t id = Enqueue("Re: Question", "<Question@example.test>");
  Exit r = Process();
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_EQ(State(id), "sent");

  std::vector<imap::ServerMessage> state;
  uint32_t validity = 0;
  ASSERT_OK(peer.ServerState(ctx, "INBOX", state, validity));
  ASSERT_EQ(state.size(), 2u);
  auto answered = [](const std::vector<std::string>& flags) {
    return std::count(flags.begin(), flags.end(), "\\Answered") == 1;
  };
  EXPECT_TRUE(answered(state[0].Flags)) << state[0].UID;
  EXPECT_FALSE(answered(state[1].Flags)) << state[1].UID;
  auto store = h_.Store();
  auto q = store->GetMessage(question);
  auto o = store->GetMessage(other);
  EXPECT_OK(store->Close());
  ASSERT_OK(q);
  ASSERT_OK(o);
  EXPECT_TRUE(answered(q->Flags));
  EXPECT_FALSE(answered(o->Flags));
}

}  // namespace
}  // namespace lp::clitest
