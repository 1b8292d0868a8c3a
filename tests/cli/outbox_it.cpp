// outbox process against the loopback SMTP server and Dovecot: a due row
// is delivered once, lands in the recipient's inbox with a Sent copy, and
// two workers started together never send it twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// Each test gets a Home of its own and two new mail users. SetUp writes one account that signs in
// as the sender, Enqueue puts a row in the store from the test process, Process runs the worker as
// a child process, and State reads back what the worker committed.
class OutboxDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare exact message counts in these mailboxes, so the names must be new for each
    // test; mail left by an earlier one would make a single delivery look like two.
    sender_ = test::UniqueMailUser(test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "cli-");
    recipient_ = test::UniqueMailUser(test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "cli-");
    std::string pass = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
    // AccountID('d') must be the id that the tests give to AddFolder, otherwise the stored folders
    // would not belong to this account. TLS is on for both servers, which is why Process hands
    // over a CA file.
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
      // The variable names the parent of the application's own config directory, hence DirName.
      // Both overrides end with this block, so they cover nothing but the load.
      test::ScopedEnv x("XDG_CONFIG_HOME", DirName(h_.configDir()));
      test::ScopedEnv k("LARKPOST_DISABLE_KEYRING", "1");
      EXPECT_TRUE(config::Load(cfg).has_value());
    }
    // An EXPECT does not leave the function, and an ASSERT cannot be used in one that returns a
    // value, so the check for an empty list below is what keeps Accounts[0] from being read out of
    // range.
    EXPECT_EQ(cfg.Accounts.size(), 1u);
    if (cfg.Accounts.empty()) return 0;
    smtp::OutgoingMessage m;
    m.From = "Sender <" + sender_ + "@example.test>";
    m.To = {recipient_ + "@example.test"};
    m.Subject = subject;
    m.Body = "Body of " + subject + "\n";
    m.InReplyTo = inReplyTo;
    if (!inReplyTo.empty()) m.References = {inReplyTo};
    // The queue takes the message and a draft of the same text: the message is what gets sent, the
    // draft is what a cancelled row turns back into. The two are filled from the same values so
    // that they agree.
    db::Draft d;
    d.InReplyTo = inReplyTo;
    d.To = m.To[0];
    d.Subject = subject;
    d.BodyText = m.Body;
    auto store = h_.Store();
    // A due time one second in the past makes the row due already when the worker starts, even
    // where times are kept in whole seconds.
    auto id = mailapp::Enqueue(*store, cfg, cfg.Accounts[0], m, d,
                               std::chrono::system_clock::now() - std::chrono::seconds(1));
    EXPECT_OK(store->Close());
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    return id.value_or(0);
  }
  // Opens a new connection for each call, so it sees what the worker process has committed. A
  // missing row gives an empty string, which equals none of the expected states, so the caller's
  // comparison fails instead of reading through an empty result.
  std::string State(int64_t id) {
    auto store = h_.Store();
    auto row = store->GetOutbox(id);
    EXPECT_OK(store->Close());
    return row ? row->State : "";
  }
  // The child verifies the servers' certificates itself, so the test CA has to reach it through
  // its environment; trust set up inside the test process would not carry over.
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
  // The count is of rows handled in this run: 1 for the row just queued, and 0 in the second run
  // below, when that row is already in state sent.
  EXPECT_EQ(Envelope(r)["data"], (json{{"processed", 1}}));
  EXPECT_EQ(State(id), "sent");
  auto inbox = WaitForMail(recipient_, "", 1);
  // Fatal on a wrong count, because the next line reads inbox[0].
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
  // No AddFolder call comes before this, which is what sets the test apart from the one above; the
  // rest of the path is the same.
  int64_t id = Enqueue("no sent folder known");
  Exit r = Process();
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Envelope(r)["data"], (json{{"processed", 1}}));
  // Having to look the folder up on the server is normal work and leaves nothing on the error
  // stream.
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(State(id), "sent");
  EXPECT_EQ(WaitForMail(recipient_, "", 1).size(), 1u);
  EXPECT_EQ(WaitForMail(sender_, "Sent", 1).size(), 1u);
}

// The row is queued while the config still holds the right password, and the password is swapped
// before the worker starts. So loading and queueing succeed and the refusal happens in the
// worker's sign-in.
TEST_F(OutboxDelivery, RefusedSignInFailsTheRun) {
  int64_t id = Enqueue("bad password");
  std::string pass = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  std::string toml = ReadFile(h_.configDir() + "/config.toml").value_or("");
  // If the password were not found, find would give npos and replace would throw, so the test
  // cannot go on by mistake with the right password.
  toml.replace(toml.find(pass), pass.size(), "wrong-password-123");
  h_.WriteConfig(toml);
  Exit r = Process();
  EXPECT_EQ(r.Code, 1);
  // The one row counts twice in this message, as processed because delivery was attempted and as
  // failed because of how it ended. A row whose account is gone from the config is reported as
  // processed 0, failed 1 instead.
  EXPECT_EQ(Envelope(r)["error"],
            (json{{"code", "processing_failed"},
                  {"message", "processed 1 queue entries; 1 failed; inspect outbox list"}}));
  auto store = h_.Store();
  auto row = store->GetOutbox(id);
  EXPECT_OK(store->Close());
  ASSERT_OK(row);
  // Both outcomes are accepted: the row may be given up at once or kept for another attempt. What
  // matters is that it is not marked sent and that it says why.
  EXPECT_TRUE(row->State == "failed" || row->State == "queued") << row->State;
  EXPECT_FALSE(row->LastError.empty());
  // The stored error is shown to users by the outbox commands, so the password must not turn up in
  // it.
  EXPECT_EQ(row->LastError.find("wrong-password-123"), std::string::npos) << row->LastError;
  EXPECT_TRUE(test::MaildirTexts(recipient_).empty());
}

TEST_F(OutboxDelivery, TwoWorkersSendARowOnce) {
  int64_t id = Enqueue("only once");
  // std::launch::async forces a thread for each call. The default policy may put the work off
  // until get(), and the two workers would then run one after the other and never compete for the
  // row.
  auto a = std::async(std::launch::async, [&] { return Process(); });
  auto b = std::async(std::launch::async, [&] { return Process(); });
  Exit ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.Code, 0) << ra.Err;
  EXPECT_EQ(rb.Code, 0) << rb.Err;
  // Either worker may win, so just the sum is fixed: 1 + 0 or 0 + 1. If both had sent the row it
  // would be 2. The loser still exits with 0, since finding nothing to do is not an error.
  int64_t processed = Envelope(ra)["data"].value("processed", 0) + Envelope(rb)["data"].value("processed", 0);
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(State(id), "sent");
  // Asks for two messages although one is expected, so that the wait does not end with the first.
  // The result is dropped; the count on the next line decides.
  WaitForMail(recipient_, "", 2);  // give a duplicate the time to arrive
  EXPECT_EQ(test::MaildirTexts(recipient_).size(), 1u);
}

// A partial delivery through a submission server with a recipient limit:
// the first two recipients are reached, the third refused for good. A
// retry goes to the third alone, and a cancel gives back a draft without
// the two, saying who they are; neither gets the message twice.
TEST(PartialDelivery, RetryAndCancelLeaveOutThoseReached) {
  // One tag shared by the three addresses keeps them apart from those of other runs.
  const std::string tag = test::UniqueMailUser("");
  auto rcpt = [&](const std::string& prefix) { return prefix + tag + "@example.test"; };
  const std::string a = rcpt("a-"), b = rcpt("b-"), gone = rcpt("reject-");
  Home h;
  h.WriteConfig("[[account]]\nid = \"" + AccountID('p') + "\"\nname = \"Strict\"\nprovider = \"Custom\"\n" +
                "auth_method = \"password\"\nuser = \"" + test::RequiredSetting("LP_TEST_USER1") +
                "\"\npassword = \"" + test::RequiredSetting("LP_TEST_PASS1") + "\"\nfrom = \"Sender <" +
                test::RequiredSetting("LP_TEST_USER1") + "@example.test>\"\nsmtp_host = \"127.0.0.1\"\n" +
                "smtp_port = " + test::RequiredSetting("LP_TEST_SMTP_STRICT_PORT") + "\nsmtp_tls = true\n");
  // Passed to send and process, the commands here that talk to the server. Retry and cancel change
  // nothing but the store and run without it.
  const std::vector<std::string> ca = {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")};
  // With --send-now the command delivers by itself, so the partial failure shows in its exit code.
  // Its envelope must still carry the row's id, because the retry and the cancel below need it.
  Exit sent = h.Larkpost({"send", "--yes", "--send-now", "--json", "--no-signature", "--to", a + ", " + b + ", " + gone,
                          "--subject", "Half way", "--body", "Hi"},
                         ca);
  ASSERT_NE(sent.Code, 0) << sent.Out << sent.Err;
  ASSERT_TRUE(Envelope(sent)["data"]["id"].is_number()) << sent.Out << sent.Err;
  const int64_t id = Envelope(sent)["data"]["id"].get<int64_t>();
  std::string messageID;
  {
    auto store = h.Store();
    auto row = store->GetOutbox(id);
    ASSERT_OK(row);
    EXPECT_EQ(row->State, "failed");
    EXPECT_EQ(row->DeliveredTo, (std::vector<std::string>{a, b}));
    // The Message-ID is read from the stored message because it is the key by which taken() picks
    // this message out of the server's log.
    messageID = json::parse(row->MessageJSON)["MessageID"].get<std::string>();
    EXPECT_OK(store->Close());
  }
  // The messages the server took, by their recipients.
  auto taken = [&] {
    // The log is read from the start at each call, so a later call also sees what the retry made
    // the server accept.
    std::vector<json> out;
    std::ifstream f(test::RequiredSetting("LP_TEST_SMTP_STRICT_LOG"));
    for (std::string line; std::getline(f, line);) {
      // With exceptions turned off, a line that is not valid JSON, such as one still being
      // written, comes back as discarded and is skipped instead of ending the test.
      json j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("message_id", "") == messageID) out.push_back(j["rcpts"]);
    }
    return out;
  };
  ASSERT_EQ(taken(), (std::vector<json>{json::array({a, b})}));

  // Retry puts the row back in the queue and reports who is left out; the delivery itself happens
  // in the process command that follows.
  Exit retry = h.Larkpost({"outbox", "retry", std::to_string(id), "--yes", "--json"});
  ASSERT_EQ(retry.Code, 0) << retry.Out << retry.Err;
  EXPECT_EQ(Envelope(retry)["data"]["already_delivered"], json::array({a, b}));
  Exit again = h.Larkpost({"outbox", "process", "--json"}, ca);
  EXPECT_NE(again.Code, 0) << "the third is refused again";
  // The log still holds the single entry for a and b. Had the retry gone to the full list, the
  // server would have taken the message for those two again and a second entry would be here.
  EXPECT_EQ(taken(), (std::vector<json>{json::array({a, b})})) << "nobody got it twice";

  Exit cancel = h.Larkpost({"outbox", "cancel", std::to_string(id), "--json"});
  ASSERT_EQ(cancel.Code, 0) << cancel.Out << cancel.Err;
  EXPECT_EQ(Envelope(cancel)["data"]["already_delivered"], json::array({a, b}));
  auto store = h.Store();
  auto drafts = store->Query("SELECT to_addr FROM drafts");
  EXPECT_OK(store->Close());
  ASSERT_TRUE(drafts.has_value());
  ASSERT_EQ(drafts->size(), 1u);
  // Of the three addresses in the original To line just the refused one is left, so sending the
  // draft again cannot reach a or b.
  EXPECT_EQ(std::get<std::string>((*drafts)[0][0]), gone);
}

// A reply queued by the full-screen client (or left queued when it quit)
// and delivered by the worker marks the message it answers \Answered on the
// server, where other clients see it, and in the store.
TEST_F(OutboxDelivery, ADeliveredReplyMarksTheOriginalAnswered) {
  using namespace std::chrono_literals;
  // A second client signed in as the sender plays the part of another mail program. It fills the
  // inbox first and later reads the flags straight from the server.
  config::AccountConfig acct;
  acct.AuthMethod = "password";
  acct.Provider = "Custom";
  acct.IMAPHost = "127.0.0.1";
  acct.IMAPPort = std::stoi(test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  acct.IMAPTLS = true;
  acct.User = sender_;
  acct.Password = test::RequiredSetting("LP_TEST_ANYUSER_PASS");
  // The peer runs inside the test process, so the CA has to be trusted here as well, and before
  // Connect.
  imap::test::TrustTestCA();
  imap::Client peer(acct);
  const Context ctx = Context::Background().WithTimeout(60s);
  ASSERT_OK(peer.Connect(ctx));
  // The sender's mailbox is new, so these two appends are expected to get UIDs 1 and 2, the
  // numbers the store rows below are given. Swapping the appends would tie the rows to the wrong
  // messages.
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
  // Looks for exactly one \Answered, so a flag stored twice fails as well as one that is missing.
  auto answered = [](const std::vector<std::string>& flags) {
    return std::count(flags.begin(), flags.end(), "\\Answered") == 1;
  };
  EXPECT_TRUE(answered(state[0].Flags)) << state[0].UID;
  // The second message is the control: a worker that flagged the whole folder, or the wrong UID,
  // would be caught here.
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
