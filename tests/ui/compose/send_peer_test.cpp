// Sends from compose through the outbox and the delivery engine to a
// scripted SMTP peer on loopback: a temporary refusal waits for its retry,
// which delivers once; a permanent refusal fails; a connection dropped
// after the final dot is "uncertain" and is never sent again by itself, not
// even after a restart.
#include <gtest/gtest.h>

#include "../chrome_fixture.h"
#include "base/net/conn.h"
#include "base/process_identity.h"
#include "db/db.h"
#include "mailapp/delivery.h"
#include "model_support.h"
#include "smtp/smtp_peer_support.h"
#include "support/http_server.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/input/keys.h"
#include "ui/panels/overlays.h"
#include "support/status.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

using lp::test::PeerScript;
using lp::test::ScriptedSmtpPeer;
using test::Fixture;

config::Config peerConfig(int port) {
  config::Config cfg;
  config::AccountConfig a;
  a.ID = "acct-peer";
  a.Name = "Peer";
  a.User = "alice";
  a.Password = "secret";
  a.From = "Alice <alice@example.test>";
  a.AuthMethod = "password";
  a.SMTPHost = "127.0.0.1";
  a.SMTPPort = port;
  a.SMTPTLS = true;
  a.SyncMinutes = -1;
  cfg.Accounts.push_back(a);
  cfg.Updates.CheckOnStartup = false;
  cfg.Display.SendDelaySeconds = 0;
  return cfg;
}

struct PeerSend : Fixture {
  explicit PeerSend(int port) : Fixture(peerConfig(port)) {
    net::SetDefaultExtraCAFile(lp::test::SharedTestCA().CAFile);
    ui::testing::wireClient(m);
  }
  // Writes a message in compose and sends it (ctrl+s), running every
  // command the loop would until the delivery's answer is handled.
  void composeAndSend(const std::string& subject) {
    Key("c");
    ASSERT_EQ(m.overlay, Overlay::kCompose);
    m.compose->toInput.SetValue("bob@example.test");
    m.compose->subjectInput.SetValue(subject);
    m.compose->bodyInput.SetValue("hello bob");
    Drain(m.Update(tui::KeyFromName("ctrl+s")), 10);
  }
  db::OutboxItem onlyRow() {
    auto rows = store->ListOutbox();
    EXPECT_OK(rows);
    EXPECT_EQ(rows ? rows->size() : 0u, 1u);
    return rows && !rows->empty() ? rows->front() : db::OutboxItem{};
  }
  // The program starts again over the same store: queued rows resume.
  void restart() {
    m.outbox->pendingSends.clear();
    Drain(resumeOutbox(m), 10);
  }
};

TEST(SendThroughPeer, OutcomesOfTheServersAnswer) {
  struct Case {
    const char* name;
    std::string step, reply;
    std::string state, status;
  } cases[] = {
      {"accepted", "", "", db::kOutboxSent, "message sent"},
      {"refused for good at the final dot", "DOT", "554 5.7.1 spam", db::kOutboxFailed,
       "send failed · saved in Outbox (O): 554 5.7.1 spam"},
      {"recipient refused for good", "RCPT bob@example.test", "550 5.1.1 no such user", db::kOutboxFailed,
       "send failed · saved in Outbox (O): RCPT TO bob@example.test: 550 5.1.1 no such user"},
      {"dropped after the final dot", "DOT", "DROP", db::kOutboxUncertain,
       "send failed · saved in Outbox (O): delivery not confirmed; check Sent mail before retrying: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script;
    if (!c.step.empty()) script.Replies[c.step] = c.reply;
    ScriptedSmtpPeer peer(script);
    PeerSend f(peer.port());
    f.composeAndSend(c.name);
    EXPECT_EQ(f.m.overlay, Overlay::kNone);
    EXPECT_TRUE(f.m.statusMsg.starts_with(c.status)) << f.m.statusMsg;
    EXPECT_EQ(f.onlyRow().State, c.state);
    const size_t transfers = peer.messages().size();
    EXPECT_EQ(transfers, c.step == "RCPT bob@example.test" ? 0u : 1u);
    if (c.state == db::kOutboxSent) {
      EXPECT_NE(peer.messages()[0].find("hello bob"), std::string::npos);
    }

    // Nothing goes out again on its own, not even after a restart.
    const int connections = peer.connections();
    f.restart();
    EXPECT_EQ(peer.connections(), connections);
    EXPECT_EQ(peer.messages().size(), transfers);
    EXPECT_EQ(f.onlyRow().State, c.state);
  }
}

// A reply that went out marks the message it answers \Answered in every
// folder that holds it; one that did not go out leaves it as it was.
TEST(SendThroughPeer, ASentReplyMarksTheOriginalAnswered) {
  const std::pair<const char*, bool> cases[] = {{"", true}, {"554 5.7.1 spam", false}};
  for (const auto& [refusal, answered] : cases) {
    SCOPED_TRACE(refusal);
    PeerScript script;
    if (*refusal) script.Replies["DOT"] = refusal;
    ScriptedSmtpPeer peer(script);
    PeerSend f(peer.port());
    const int64_t account = test::AddAccount(*f.store, "acct-peer", "Peer", {"INBOX", "Archive"});
    auto boxes = f.store->ListMailboxes(account);
    ASSERT_OK(boxes);
    ASSERT_EQ(boxes->size(), 2u);
    db::Message original = test::AddMessage(*f.store, (*boxes)[0].ID, 7, "question", "Bob <bob@example.test>");
    const db::Message copy = test::AddMessage(*f.store, (*boxes)[1].ID, 7, "question", "Bob <bob@example.test>");
    const db::Message other = test::AddMessage(*f.store, (*boxes)[0].ID, 8, "other", "Bob <bob@example.test>");
    auto stored = f.store->GetMessage(*f.store->MessageIDByUID((*boxes)[0].ID, 7));
    ASSERT_OK(stored);
    f.m.compose = NewReply(f.m.cfg.Accounts, {}, *stored, f.m.cfg.Accounts[0]);
    f.m.overlay = Overlay::kCompose;
    f.Drain(f.m.Update(tui::KeyFromName("ctrl+s")), 10);
    ASSERT_EQ(peer.messages().size(), 1u);
    auto flagsOf = [&](const db::Message& msg) {
      auto id = f.store->MessageIDByUID(msg.MailboxID, msg.UID);
      auto got = id ? f.store->GetMessage(*id) : Result<db::Message>(Fail("no row"));
      EXPECT_OK(got);
      return got ? got->Flags : std::vector<std::string>{};
    };
    const std::vector<std::string> want = answered ? std::vector<std::string>{"\\Answered"} : std::vector<std::string>{};
    EXPECT_EQ(flagsOf(original), want);
    EXPECT_EQ(flagsOf(copy), want);
    EXPECT_TRUE(flagsOf(other).empty());
  }
}

TEST(SendThroughPeer, ATemporaryRefusalIsRetriedAndDeliveredOnce) {
  PeerScript busy;
  busy.Replies["DOT"] = "452 4.3.1 mailbox full";
  ScriptedSmtpPeer first(busy);
  PeerSend f(first.port());
  f.composeAndSend("retry me");
  EXPECT_EQ(f.m.statusMsg, "send failed · retry 2/3 in 1 minute · O opens Outbox");
  db::OutboxItem row = f.onlyRow();
  EXPECT_EQ(row.State, db::kOutboxQueued);
  EXPECT_EQ(row.Attempts, 1);
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  EXPECT_TRUE(f.m.outbox->pendingSends[0].Scheduled);
  EXPECT_EQ(first.messages().size(), 1u);

  // Before its time a restart sends nothing.
  f.restart();
  EXPECT_EQ(first.connections(), 1);

  // Its time has come; the server takes it now (the account was pointed at
  // a server that accepts). It is delivered once, and only there.
  ScriptedSmtpPeer second(PeerScript{});
  f.m.cfg.Accounts[0].SMTPPort = second.port();
  ASSERT_OK(f.store->Exec("UPDATE outbox SET next_attempt = ? WHERE id = ?", {int64_t(0), row.ID}));
  f.restart();
  EXPECT_EQ(f.onlyRow().State, db::kOutboxSent);
  EXPECT_EQ(f.m.statusMsg, "message sent");
  EXPECT_EQ(second.messages().size(), 1u);
  EXPECT_EQ(first.messages().size(), 1u);
  f.restart();
  EXPECT_EQ(second.connections(), 1);
}

// A send waiting out its undo window dials the account as it is configured
// when the window ends, not as it was when the message was queued.
TEST(SendThroughPeer, AnAttemptUsesTheAccountAsConfiguredNow) {
  ScriptedSmtpPeer old(PeerScript{});
  ScriptedSmtpPeer mended(PeerScript{});
  PeerSend f(old.port());
  f.m.cfg.Display.SendDelaySeconds = 30;
  f.composeAndSend("after the fix");
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  f.m.cfg.Accounts[0].SMTPPort = mended.port();
  f.Drain(commitPendingSend(f.m, f.onlyRow().ID), 10);
  EXPECT_EQ(f.onlyRow().State, db::kOutboxSent);
  EXPECT_EQ(mended.messages().size(), 1u);
  EXPECT_EQ(old.connections(), 0);
}

// The undo window outlives a restart: ctrl+z takes the message back and
// nothing reaches the server. A scheduled send is not taken back by it.
TEST(SendThroughPeer, TheUndoWindowSurvivesARestart) {
  ScriptedSmtpPeer peer(PeerScript{});
  PeerSend f(peer.port());
  f.m.cfg.Display.SendDelaySeconds = 30;
  f.composeAndSend("take me back");
  EXPECT_FALSE(f.onlyRow().Scheduled);
  f.restart();
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  f.Key("ctrl+z");
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.compose->subjectInput.Value(), "take me back");
  EXPECT_EQ(f.m.statusMsg, "send canceled");
  auto rows = f.store->ListOutbox();
  ASSERT_OK(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(peer.connections(), 0);

  f.m.compose->busy = false;
  SendQueuedMsg later{f.m.cfg.Accounts[0], {}, {}, false, false};
  later.Msg.To = {"bob@example.test"};
  later.Msg.Subject = "tomorrow";
  later.ScheduledAt = Clock::now() + std::chrono::hours(20);
  (void)handleSendQueued(f.m, later);
  EXPECT_TRUE(f.onlyRow().Scheduled);
  f.restart();
  f.Key("ctrl+z");
  EXPECT_NE(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.onlyRow().State, db::kOutboxQueued);
}

// A row left "sending" by a process that has ended is uncertain as soon as
// the client starts, with the advice that holds for an account whose client
// files the Sent copy; the outbox screen says the same.
TEST(SendThroughPeer, ASendOfAGoneProcessIsUncertainAtOnce) {
  ScriptedSmtpPeer peer(PeerScript{});
  PeerSend f(peer.port());
  f.m.cfg.Display.SendDelaySeconds = 30;
  f.composeAndSend("interrupted");
  const int64_t id = f.onlyRow().ID;
  std::string gone = ProcessIdentity();
  gone = gone.substr(0, gone.rfind(' ')) + " 1";  // this pid, another start time
  ASSERT_TRUE(f.store->ClaimOutbox(id).value_or(false));
  ASSERT_OK(f.store->Exec("UPDATE outbox SET claimed_by = ? WHERE id = ?", {gone, id}));
  f.restart();
  const db::OutboxItem row = f.onlyRow();
  EXPECT_EQ(row.State, db::kOutboxUncertain);
  EXPECT_EQ(row.LastError, "Delivery was interrupted. " + mailapp::UncertainAdvice(f.m.cfg.Accounts[0]));
  EXPECT_EQ(peer.connections(), 0);
  (void)openOutbox(f.m);
  const std::string screen = test::Plain(renderOutbox(f.m, 200, 12, testing::fixtureChrome()));
  EXPECT_EQ(screen.find("Check Sent mail"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Sent never holds a send that was not confirmed"), std::string::npos) << screen;
}

}  // namespace
}  // namespace lp::ui
