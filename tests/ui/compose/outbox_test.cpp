// The outbox screen: its keys, its drawing and taking a message back.
#include <gtest/gtest.h>

#include "../chrome_fixture.h"
#include "base/utf8.h"
#include "db/db.h"
#include "mailapp/delivery.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/model/model.h"

namespace lp::ui {
namespace {

using test::Fixture;

int64_t enqueue(Fixture& f, const std::string& subject, const smtp::Protection* pgp = nullptr) {
  smtp::OutgoingMessage msg;
  msg.To = {"you@example.test"};
  msg.Subject = subject;
  msg.Body = "hi";
  if (pgp) msg.Protected = *pgp;
  db::Draft d;
  d.To = "you@example.test";
  d.Subject = subject;
  d.BodyText = "hi";
  auto id = mailapp::Enqueue(*f.store, f.m.cfg, f.m.cfg.Accounts.front(), msg, d,
                             Clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(id.has_value());
  return id.value_or(0);
}

void setState(Fixture& f, int64_t id, const char* state, const char* err = "") {
  ASSERT_TRUE(f.store->ClaimOutbox(id).value_or(false));
  ASSERT_OK(f.store->FinishOutbox(id, state, err, 0));
}

tui::KeyMsg namedKey(const std::string& name) { return tui::KeyFromName(name); }

TEST(OutboxScreen, KeysByRowState) {
  Fixture f(test::OneAccountConfig());
  const int64_t queuedID = enqueue(f, "queued one");
  const int64_t sentID = enqueue(f, "sent one");
  const int64_t uncertainID = enqueue(f, "unsure one");
  setState(f, sentID, db::kOutboxSent);
  setState(f, uncertainID, db::kOutboxUncertain, "dropped after the data");
  (void)openOutbox(f.m);
  ASSERT_EQ(f.m.overlay, Overlay::kOutbox);
  // Unsent rows first, newest first: uncertain, queued, then sent.
  ASSERT_EQ(f.m.outbox->outboxItems.size(), 3u);
  EXPECT_EQ(f.m.outbox->outboxItems[0].ID, uncertainID);
  EXPECT_EQ(f.m.outbox->outboxItems[2].ID, sentID);

  struct Step {
    std::string key;
    std::string status;
  };
  const std::vector<Step> steps = {
      {"r", "Delivery may have succeeded. Retry anyway? y / n"},
      {"esc", "Retry canceled."},  // answers the question, keeps the overlay
      {"e", "Delivery may have succeeded. Edit and send again? y / n"},
      {"n", "Edit canceled."},
      {"d", "Use e to cancel delivery and move this message to Drafts."},
      {"j", ""},
      {"r", "Only failed messages need retrying."},
      {"d", "Use e to cancel delivery and move this message to Drafts."},
      {"j", ""},
      {"e", "This message has already been sent."},
      {"j", ""},  // stays on the last row
  };
  for (const auto& s : steps) {
    (void)handleOutboxKey(f.m, namedKey(s.key));
    EXPECT_EQ(f.m.outbox->outboxStatus, s.status) << s.key;
    EXPECT_EQ(f.m.overlay, Overlay::kOutbox) << s.key;
  }
  EXPECT_EQ(f.m.outbox->outboxCursor, 2);
  // Clearing the sent row keeps the cursor on a row.
  (void)handleOutboxKey(f.m, namedKey("d"));
  ASSERT_EQ(f.m.outbox->outboxItems.size(), 2u);
  EXPECT_EQ(f.m.outbox->outboxCursor, 1);
  // Uncertain, asked and answered y: queued again with fresh attempts.
  (void)handleOutboxKey(f.m, namedKey("k"));
  (void)handleOutboxKey(f.m, namedKey("r"));
  (void)handleOutboxKey(f.m, namedKey("y"));
  EXPECT_EQ(f.m.outbox->outboxStatus, "Retrying with the current attempt limit.");
  auto row = f.store->GetOutbox(uncertainID);
  ASSERT_OK(row);
  EXPECT_EQ(row->Attempts, 0);
  EXPECT_EQ(f.m.outbox->pendingSends.size(), 1u);
  (void)queuedID;
  (void)handleOutboxKey(f.m, namedKey("q"));
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
}

// Editing an uncertain row sends it again later: only after a yes.
TEST(OutboxScreen, AnUncertainRowIsEditedOnlyAfterAsking) {
  Fixture f(test::OneAccountConfig());
  const int64_t id = enqueue(f, "unsure");
  setState(f, id, db::kOutboxUncertain, "dropped after the data");
  (void)openOutbox(f.m);
  (void)handleOutboxKey(f.m, namedKey("enter"));
  EXPECT_EQ(f.m.overlay, Overlay::kOutbox);
  EXPECT_TRUE(f.store->GetOutbox(id).has_value());
  (void)handleOutboxKey(f.m, namedKey("y"));
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_FALSE(f.store->GetOutbox(id).has_value());
  EXPECT_EQ(f.m.compose->subjectInput.Value(), "unsure");
}

TEST(OutboxScreen, ABusyRowRefusesActions) {
  Fixture f(test::OneAccountConfig());
  const int64_t id = enqueue(f, "going");
  ASSERT_TRUE(f.store->ClaimOutbox(id).value_or(false));
  (void)openOutbox(f.m);
  for (const char* k : {"d", "r", "e", "enter"}) {
    (void)handleOutboxKey(f.m, namedKey(k));
    EXPECT_EQ(f.m.outbox->outboxStatus, "Wait for this delivery attempt to finish.") << k;
  }
}

TEST(OutboxScreen, TakingBackAProtectedMessageKeepsItsPGPSwitches) {
  struct Case {
    const char* name;
    smtp::Protection p;
    bool sign, encrypt;
  };
  smtp::Protection enc, both, sig;
  enc.Encrypted = "-----BEGIN PGP MESSAGE-----";
  both = enc;
  both.Signed = true;  // signed inside the encryption
  sig.Entity = "Content-Type: text/plain\r\n\r\nhi";
  sig.Signature = "-----BEGIN PGP SIGNATURE-----";
  const Case cases[] = {
      {"encrypted", enc, false, true}, {"signed and encrypted", both, true, true}, {"signed", sig, true, false}};
  for (const auto& c : cases) {
    Fixture f(test::OneAccountConfig());
    const int64_t id = enqueue(f, "secret", &c.p);
    EXPECT_FALSE(handleOutboxKey(f.m, namedKey("x")));
    (void)openOutbox(f.m);
    ASSERT_TRUE(scheduleOutbox(f.m, id));  // its pending send, as at start-up
    (void)handleOutboxKey(f.m, namedKey("e"));
    EXPECT_EQ(f.m.overlay, Overlay::kCompose) << c.name;
    EXPECT_EQ(f.m.compose->pgpEncrypt, c.encrypt) << c.name;
    EXPECT_EQ(f.m.compose->pgpSign, c.sign) << c.name;
    EXPECT_NE(f.m.compose->draftID, 0);
    EXPECT_TRUE(f.m.outbox->pendingSends.empty());  // its tick will find nothing
    EXPECT_FALSE(f.store->GetOutbox(id).has_value());
  }
}

TEST(OutboxScreen, AGoneSenderFailsTheQueuedRow) {
  Fixture f(test::OneAccountConfig());
  const int64_t id = enqueue(f, "orphan");
  f.m.cfg.Accounts.front().ID = "another";
  EXPECT_FALSE(resumeOutbox(f.m));
  auto row = f.store->GetOutbox(id);
  ASSERT_OK(row);
  EXPECT_EQ(row->State, "failed");
  EXPECT_EQ(row->LastError, "Sender account unavailable; add or restore it before retrying.");
}

TEST(OutboxScreen, Drawing) {
  Fixture f(test::OneAccountConfig());
  const ManagerChrome chrome = testing::fixtureChrome();
  std::string empty = test::Plain(renderOutbox(f.m, 60, 12, chrome));
  auto row = [](std::string t) { return t + std::string(60 - (t.find("·") != std::string::npos ? t.size() - 3 : t.size()), ' '); };
  std::string want = row("State     Tries  Subject") + "\n" + row("No queued or sent messages yet.") + "\n";
  for (int i = 0; i < 8; ++i) want += row("") + "\n";  // 4 more list rows, 3 detail lines, the status line
  want += row("r retry · e/enter edit · d clear sent · esc close") + "\n" + row("");
  EXPECT_EQ(empty, want);
  for (int i = 0; i < 8; ++i) enqueue(f, "mail " + std::to_string(i));
  refreshOutbox(f.m);
  f.m.outbox->outboxCursor = 6;
  // Five list rows at height 12: the window ends at the cursor.
  std::string text = test::Plain(renderOutbox(f.m, 60, 12, chrome));
  EXPECT_NE(text.find("  queued    0/3  mail 5"), std::string::npos) << text;
  EXPECT_NE(text.find("> queued    0/3  mail 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("mail 7"), std::string::npos) << text;
  EXPECT_NE(text.find("From: me@example.test"), std::string::npos);
  EXPECT_NE(text.find("To: you@example.test"), std::string::npos);
  EXPECT_NE(text.find("Next attempt: "), std::string::npos);
}

// The detail names the message's sender (not the login), and a sent
// message whose Sent copy waits for the IMAP server says so in its row, its
// detail and the status bar.
TEST(OutboxScreen, ShowsTheSenderAndAPendingSentCopy) {
  auto cfg = test::OneAccountConfig();
  cfg.Accounts[0].User = "login-name";
  cfg.Accounts[0].From = "Me Myself <me.myself@example.test>";
  Fixture f(cfg);
  const ManagerChrome chrome = testing::fixtureChrome();
  const int64_t id = enqueue(f, "report");
  refreshOutbox(f.m);
  std::string text = test::Plain(renderOutbox(f.m, 90, 12, chrome));
  EXPECT_NE(text.find("From: Me Myself <me.myself@example.test>"), std::string::npos) << text;
  EXPECT_EQ(text.find("login-name"), std::string::npos) << text;
  EXPECT_EQ(test::Plain(f.m.outboxTroublePart()), "");

  ASSERT_TRUE(f.store->ClaimOutbox(id).value_or(false));
  ASSERT_OK(f.store->FinishOutboxSent(id, true));
  ASSERT_OK(f.store->FinishSentCopy(id, "dial imap: connection refused"));
  refreshOutbox(f.m);
  text = test::Plain(renderOutbox(f.m, 90, 12, chrome));
  EXPECT_NE(text.find("> sent      1/3  (Sent copy pending) report"), std::string::npos) << text;
  EXPECT_NE(text.find("Sent copy pending: dial imap: connection refused · filed when the IMAP server answers"),
            std::string::npos)
      << text;
  EXPECT_NE(test::Plain(f.m.outboxTroublePart()).find("1 Sent copy pending in Outbox"), std::string::npos)
      << f.m.outboxTroublePart();
  EXPECT_EQ(summarizeOutbox(f.m).sentCopyPending, 1);
  // A timer's pass files it once the server answers; no pass without a pending copy.
  EXPECT_TRUE(fileSentCopiesCmd(f.m, cfg.Accounts[0].ID));
  ASSERT_TRUE(f.store->ClaimSentCopy(id).value_or(false));
  ASSERT_OK(f.store->FinishSentCopy(id, ""));
  refreshOutbox(f.m);
  EXPECT_FALSE(fileSentCopiesCmd(f.m, cfg.Accounts[0].ID));
  EXPECT_EQ(test::Plain(f.m.outboxTroublePart()), "");
}

// The advice for an uncertain row is wrapped, never cut, and the list gives
// up the lines it takes.
TEST(OutboxScreen, TheUncertainAdviceIsShownWhole) {
  Fixture f(test::OneAccountConfig());
  for (int i = 0; i < 6; ++i) enqueue(f, "mail " + std::to_string(i));
  setState(f, enqueue(f, "unsure"), db::kOutboxUncertain, "dropped");
  refreshOutbox(f.m);
  const std::string text = test::Plain(renderOutbox(f.m, 60, 12, testing::fixtureChrome()));
  const auto lines = tui::SplitLines(text);
  ASSERT_EQ(lines.size(), 12u);
  std::string advice;
  for (size_t i = 7; i < 9; ++i) advice += std::string(TrimSpace(lines[i])) + " ";
  EXPECT_EQ(TrimSpace(advice), mailapp::UncertainAdvice(f.m.cfg.Accounts.front())) << text;
  EXPECT_NE(text.find("> uncertain 1/3  unsure"), std::string::npos) << text;
  EXPECT_NE(text.find("mail 3"), std::string::npos) << text;  // four list rows
  EXPECT_EQ(text.find("mail 2"), std::string::npos) << text;
}

// Clearing a sent row whose Sent copy is not filed yet would lose the copy:
// the screen asks first, and only y clears it.
TEST(OutboxScreen, ClearingARowWithAPendingSentCopyAsksFirst) {
  Fixture f(test::OneAccountConfig());
  const int64_t id = enqueue(f, "copy waits");
  ASSERT_TRUE(f.store->ClaimOutbox(id).value_or(false));
  ASSERT_OK(f.store->FinishOutboxSent(id, true));
  ASSERT_OK(f.store->FinishSentCopy(id, "dial imap: connection refused"));
  (void)openOutbox(f.m);
  const std::string question = "The Sent copy has not been filed yet; clearing loses it. Clear anyway? y / n";
  for (const char* answer : {"n", "esc", "d"}) {
    (void)handleOutboxKey(f.m, namedKey("d"));
    EXPECT_EQ(f.m.outbox->outboxStatus, question);
    (void)handleOutboxKey(f.m, namedKey(answer));
    EXPECT_EQ(f.m.outbox->outboxStatus, "Clear canceled.") << answer;
    EXPECT_EQ(f.m.overlay, Overlay::kOutbox) << answer;
    auto row = f.store->GetOutbox(id);
    ASSERT_OK(row) << answer;
    EXPECT_EQ(row->SentCopy, db::kSentCopyPending) << answer;
    EXPECT_FALSE(row->MessageJSON.empty()) << answer;
  }
  (void)handleOutboxKey(f.m, namedKey("d"));
  (void)handleOutboxKey(f.m, namedKey("y"));
  EXPECT_FALSE(f.store->GetOutbox(id).has_value());
  EXPECT_TRUE(f.m.outbox->outboxItems.empty());
}

// A message that reached some of its recipients comes back into compose
// without them, and compose says who they are.
TEST(OutboxScreen, TakingBackAPartlyDeliveredMessageLeavesOutThoseReached) {
  Fixture f(test::OneAccountConfig());
  smtp::OutgoingMessage msg;
  msg.To = {"bob@example.test", "carol@example.test"};
  msg.CC = {"dave@example.test"};
  msg.Subject = "minutes";
  msg.Body = "hi";
  db::Draft d;
  d.To = "Bob <bob@example.test>, carol@example.test";
  d.CC = "dave@example.test";
  d.Subject = "minutes";
  d.BodyText = "hi";
  auto id = mailapp::Enqueue(*f.store, f.m.cfg, f.m.cfg.Accounts.front(), msg, d);
  ASSERT_OK(id);
  ASSERT_TRUE(f.store->ClaimOutbox(*id).value_or(false));
  ASSERT_OK(f.store->SetOutboxDelivered(*id, {"bob@example.test", "dave@example.test"}));
  ASSERT_OK(f.store->FinishOutbox(*id, db::kOutboxFailed, "550 5.1.1 carol: no such user", 0));
  (void)openOutbox(f.m);
  (void)handleOutboxKey(f.m, namedKey("e"));
  ASSERT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.compose->toInput.Value(), "carol@example.test");
  EXPECT_EQ(f.m.compose->ccInput.Value(), "");
  EXPECT_EQ(f.m.compose->StatusMsg(),
            "already delivered to bob@example.test, dave@example.test · left out of the recipients");
  EXPECT_FALSE(f.m.compose->IsErr());
}

}  // namespace
}  // namespace lp::ui
