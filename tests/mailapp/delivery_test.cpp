/*
 * Follows a message through the outbox on an in-memory database: Prepare and Enqueue turn a draft
 * into a row, then a Delivery engine claims the row, submits it, stores the outcome and files the
 * Sent copy. Submit and FileSentCopy are replaceable functions, and the tests put in lambdas that
 * record their input or answer with a chosen error. Tests then read the row again, since the
 * stored state decides what later attempts, retries and recovery may do.
 */
#include "mailapp/delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/db.h"
#include "imap/session_pool.h"
#include "mailapp/prepare.h"
#include "smtp/smtp.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::mailapp {
namespace {

using Clock = std::chrono::system_clock;

// Every test gets its own fixture object, so the database and the recorded messages start empty
// each time.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = db::OpenPath(":memory:");
    ASSERT_OK(s);
    store_ = *s;
    acct_.ID = "0123456789abcdef0123456789abcdef";
    acct_.Name = "Work";
    acct_.User = "alice@example.test";
    acct_.Password = "a-long-secret-password";
    acct_.From = "Alice <alice@example.test>";
    acct_.IMAPHost = "imap.example.test";
    acct_.SMTPHost = "smtp.example.test";
    // This is a copy: a test that changes acct_ later affects what it passes to Deliver, not the
    // account found through cfg_.
    cfg_.Accounts = {acct_};
    cfg_.Display.SendMaxAttempts = 3;
    // Without a delay a queued row is due at once.
    cfg_.Display.SendDelaySeconds = 0;
  }

  // Queues through the same Prepare and Enqueue calls as the tests that spell them out. A draftID
  // of 0 means that no saved draft belongs to the message, so a successful send has none to
  // remove.
  int64_t Queue(std::string to = "bob@example.test", int64_t draftID = 0) {
    db::Draft d;
    d.ID = draftID;
    d.To = to;
    d.Subject = "Hi";
    d.BodyText = "body";
    auto m = Prepare(acct_, d, false);
    EXPECT_OK(m);
    auto id = Enqueue(*store_, cfg_, acct_, *m, d);
    EXPECT_OK(id);
    return *id;
  }

  // Reads the row anew on every call, so an item fetched before a delivery does not show its
  // outcome.
  db::OutboxItem Item(int64_t id) { return *store_->GetOutbox(id); }

  // An engine whose submission answers with `reply` (empty: success) and
  // whose Sent copy is recorded.
  Delivery Engine(std::function<Status()> reply) {
    Delivery d;
    // The message is recorded before the reply is given, so refused attempts count in submitted_
    // too. The reply is captured by value because Engine's parameter is gone by the time Submit
    // runs, while this ties the engine to the life of the fixture.
    d.Submit = [this, reply](const Context&, const config::AccountConfig&, const smtp::OutgoingMessage& m,
                                  const smtp::Envelope&) {
      submitted_.push_back(m);
      return reply();
    };
    d.FileSentCopy = [this](db::DB*, imap::SessionPool*, const config::AccountConfig&, const smtp::OutgoingMessage& m,
                             bool) {
      copies_.push_back(m);
      return Ok();
    };
    return d;
  }

  // Gives the error of a server's answer; its stored text is the code followed by the text, such
  // as "451 4.3.0 try later".
  static Status Reply(int code, std::string text) {
    return Fail(smtp::ReplyError(smtp::Reply{code, std::move(text)}));
  }

  std::shared_ptr<db::DB> store_;
  config::AccountConfig acct_;
  config::Config cfg_;
  std::vector<smtp::OutgoingMessage> submitted_, copies_;
};

TEST_F(DeliveryTest, EnqueueStoresIdentityDueTimeAndLimits) {
  cfg_.Display.SendDelaySeconds = 10;
  cfg_.Display.SendMaxAttempts = 25;
  db::Draft d;
  d.BCC = "hidden@example.test";
  d.Subject = "s";
  auto m = Prepare(acct_, d, false);
  ASSERT_TRUE(m);
  auto before = Clock::now();
  auto id = Enqueue(*store_, cfg_, acct_, *m, d);
  ASSERT_OK(id);
  auto it = Item(*id);
  // The only recipient is a Bcc address, and the row's visible list must not reveal it.
  EXPECT_EQ(it.Recipients, "");
  // The limit is held between 1 and 10: the configured 25 becomes 10 here, and 0 becomes 1 at the
  // end of the test.
  EXPECT_EQ(it.MaxAttempts, 10);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  // The clock is read before queueing and cut to whole seconds. If a second ends between the two
  // readings the due time is 11 seconds on instead of 10, so both are accepted.
  EXPECT_GE(it.NextAttempt, now + 10);
  EXPECT_LE(it.NextAttempt, now + 11);
  auto stored = smtp::UnmarshalOutgoing(it.MessageJSON);
  ASSERT_OK(stored);
  EXPECT_TRUE(stored->Date.IsZero()) << "dated when it is sent, not when queued";
  EXPECT_TRUE(stored->MessageID.ends_with("@example.test>"));
  auto draft = db::DraftFromJSON(it.DraftJSON);
  EXPECT_EQ(draft->AccountConfigID, acct_.ID);
  cfg_.Display.SendMaxAttempts = 0;
  EXPECT_EQ(Item(*Enqueue(*store_, cfg_, acct_, *m, d)).MaxAttempts, 1);
}

// The row tells a send waiting out its undo window from a scheduled one,
// so that a client started again inside the window can still take it back.
TEST_F(DeliveryTest, UndoWindowIsKeptApartFromASchedule) {
  db::Draft d;
  d.To = "bob@example.test";
  d.Subject = "s";
  auto m = Prepare(acct_, d, false);
  ASSERT_OK(m);
  const auto due = Clock::now() + std::chrono::seconds(5);
  // An explicit due time takes the place of the configured delay, which is 0 here. Only the last
  // argument of Enqueue marks a row as scheduled; a due time alone, however far off, does not.
  auto window = Enqueue(*store_, cfg_, acct_, *m, d, due);
  auto later = Enqueue(*store_, cfg_, acct_, *m, d, Clock::now() + std::chrono::hours(2), true);
  ASSERT_OK(window);
  ASSERT_OK(later);
  EXPECT_FALSE(Item(*window).Scheduled);
  EXPECT_EQ(Item(*window).NextAttempt, std::chrono::duration_cast<std::chrono::seconds>(due.time_since_epoch()).count());
  EXPECT_TRUE(Item(*later).Scheduled);
  // Taking it back still works while it waits.
  EXPECT_OK(store_->EditOutbox(*window));
}

TEST_F(DeliveryTest, SuccessRecordsSentFilesCopyAndRemovesDraft) {
  db::Draft d;
  d.To = "bob@example.test";
  auto draftID = store_->SaveDraft(d);
  ASSERT_OK(draftID);
  int64_t id = Queue("bob@example.test", *draftID);
  // The Message-ID has to be read now, because a successful send with its copy filed empties the
  // stored message.
  std::string stored_id = smtp::UnmarshalOutgoing(Item(id).MessageJSON)->MessageID;
  // The argument after the id lets Deliver take a queued row before it is due. No session pool is
  // needed since the replaced FileSentCopy ignores it.
  auto r = Engine([] { return Ok(); }).Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(r.CleanupErr);
  EXPECT_FALSE(r.SentCopyErr);
  EXPECT_FALSE(r.Skipped);
  auto it = Item(id);
  EXPECT_EQ(it.State, "sent");
  EXPECT_TRUE(it.MessageJSON.empty());
  ASSERT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(submitted_[0].MessageID, stored_id);
  ASSERT_EQ(copies_.size(), 1u);
  EXPECT_EQ(copies_[0].MessageID, stored_id);
  EXPECT_THAT(store_->GetDraft(*draftID), FailsWith(db::kDraftNotFound));
  // Delivering again does nothing.
  auto again = Engine([] { return Ok(); }).Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  // A sent row cannot be claimed again, so the second call ends before Submit and the count stays
  // at one.
  EXPECT_TRUE(again.Skipped);
  EXPECT_EQ(submitted_.size(), 1u);
}

// A temporary refusal is retried a minute later until the attempts reach
// the user's limit, and then fails; the stored limit is never changed. A
// limit of 1 fails at the first refusal.
TEST_F(DeliveryTest, TemporaryRefusalsAreRetriedUpToTheAttemptLimit) {
  // With a limit of 3, attempts 1 and 2 put the row back in the queue and attempt 3 fails it; with
  // a limit of 1 the first refusal is also the last. The limit is copied into the row by Enqueue,
  // so it must be set before Queue.
  for (int max : {1, 3}) {
    cfg_.Display.SendMaxAttempts = max;
    submitted_.clear();
    int64_t id = Queue();
    auto engine = Engine([] { return Reply(451, "4.3.0 try later"); });
    for (int attempt = 1; attempt <= max; ++attempt) {
      const int64_t before = db::NowUnix();
      // Claiming regardless of the due time lets the loop run its attempts without waiting out the
      // minute between them.
      auto r = engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
      ASSERT_TRUE(r.Err) << attempt;
      auto it = Item(id);
      EXPECT_EQ(it.LastError, "451 4.3.0 try later");
      EXPECT_EQ(it.MaxAttempts, max) << attempt;
      EXPECT_EQ(it.Attempts, attempt);
      if (attempt == max) {
        EXPECT_EQ(it.State, "failed") << max;
        EXPECT_EQ(it.NextAttempt, 0);
        break;
      }
      ASSERT_EQ(it.State, "queued") << attempt;
      // The delay is measured in whole seconds from before the delivery, so a tick or two of the
      // clock must be allowed for.
      EXPECT_NEAR(it.NextAttempt - before, 60, 2);
      if (attempt == 1) {
        // A due claim before the minute has passed is skipped.
        auto due = engine.Deliver(Context::Background(), store_.get(), nullptr, id, false, nullptr, acct_);
        EXPECT_TRUE(due.Skipped);
      }
    }
    // Exactly one submission for each attempt shows that the skipped claim in between never
    // reached Submit.
    EXPECT_EQ(submitted_.size(), static_cast<size_t>(max));
    // A failed entry is not taken again by the engine.
    EXPECT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Skipped);
  }
  EXPECT_TRUE(copies_.empty());
  // A retry by the user starts a new series.
  int64_t id = Queue();
  auto engine = Engine([] { return Reply(451, "4.3.0 try later"); });
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  ASSERT_EQ(Item(id).State, "queued");
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  ASSERT_EQ(Item(id).State, "failed");
  // The row has used up the limit of 3 left by the loop above. The retry starts counting again
  // with a limit of 2: the first refusal queues the row for another minute and the second fails
  // it.
  ASSERT_OK(store_->RetryOutbox(id, 2));
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  EXPECT_EQ(Item(id).State, "queued");
  EXPECT_NEAR(Item(id).NextAttempt - db::NowUnix(), 60, 2);
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  EXPECT_EQ(Item(id).State, "failed");
  EXPECT_EQ(Item(id).MaxAttempts, 2);
}

// Recipients a partial delivery reached are stored with the entry and
// left out of every later attempt.
TEST_F(DeliveryTest, DeliveredRecipientsAreNeverSentAgain) {
  int64_t id = Queue("bob@example.test, carol@example.test");
  std::vector<std::vector<std::string>> skipped;
  Delivery engine;
  engine.Submit = [&](const Context&, const config::AccountConfig&, const smtp::OutgoingMessage&,
                      const smtp::Envelope& env) -> Status {
    // Keeps the recipients that each attempt was told to leave out, which is what the test is
    // about.
    skipped.push_back(env.Skip);
    if (skipped.size() == 1) {
      // Delivered is called before the refusal is returned, so the recipient is on record even
      // though the attempt as a whole fails.
      env.Delivered({"bob@example.test"});
      return Reply(450, "4.2.1 carol is busy");
    }
    env.Delivered({"carol@example.test"});
    return Ok();
  };
  engine.FileSentCopy = [](db::DB*, imap::SessionPool*, const config::AccountConfig&, const smtp::OutgoingMessage&,
                           bool) { return Ok(); };
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  auto it = Item(id);
  EXPECT_EQ(it.State, "queued");
  EXPECT_EQ(it.DeliveredTo, std::vector<std::string>{"bob@example.test"});
  // The stored error names those already reached, so that whoever reads it can see the failure was
  // only partial.
  EXPECT_EQ(it.LastError, "450 4.2.1 carol is busy · already delivered to bob@example.test");
  ASSERT_FALSE(engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_).Err);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_TRUE(skipped[0].empty());
  // The second attempt starts from the stored row: bob, reached by the first, is skipped, and only
  // carol is left to report.
  EXPECT_EQ(skipped[1], std::vector<std::string>{"bob@example.test"});
  EXPECT_EQ(Item(id).State, "sent");
}

// A scheduled message is dated by its first attempt, not by its queueing;
// a retry keeps that Date and the Message-ID, and so does the Sent copy.
TEST_F(DeliveryTest, DatedAtTheFirstAttemptWithOneIdentityAcrossRetries) {
  db::Draft d;
  d.To = "bob@example.test";
  d.Subject = "Later";
  auto m = Prepare(acct_, d, false);
  ASSERT_OK(m);
  // Due in an hour, but the deliveries below claim the row regardless of that.
  auto id = Enqueue(*store_, cfg_, acct_, *m, d, Clock::now() + std::chrono::hours(1));
  ASSERT_OK(id);
  // Taken after Enqueue has returned, so a Date that is not earlier than this cannot have been set
  // while queueing.
  const auto queued = Clock::now();
  const std::string messageID = smtp::UnmarshalOutgoing(Item(*id).MessageJSON)->MessageID;
  bool fail = true;
  // The flag is captured by reference: clearing it between the two deliveries turns the same
  // engine from refusing to accepting.
  auto engine = Engine([&fail] { return fail ? Reply(451, "4.3.0 later") : Ok(); });
  ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, *id, true, nullptr, acct_).Err);
  fail = false;
  ASSERT_FALSE(engine.Deliver(Context::Background(), store_.get(), nullptr, *id, true, nullptr, acct_).Err);
  ASSERT_EQ(submitted_.size(), 2u);
  const auto first = submitted_[0];
  EXPECT_FALSE(first.Date.IsZero());
  EXPECT_GE(first.Date.UnixNanos, std::chrono::duration_cast<std::chrono::nanoseconds>(queued.time_since_epoch()).count());
  EXPECT_EQ(first.MessageID, messageID);
  EXPECT_EQ(submitted_[1].Date, first.Date);
  EXPECT_EQ(submitted_[1].MessageID, messageID);
  ASSERT_EQ(copies_.size(), 1u);
  // Comparing the built bytes covers every header and the body, so the copy in Sent matches what
  // the second attempt submitted.
  EXPECT_EQ(smtp::BuildRaw(acct_, copies_[0]), smtp::BuildRaw(acct_, submitted_[1]));
}

// Rows queued by an older build keep both payloads in the outbox row
// itself; one without a Message-ID gets it at its first attempt. Each is
// sent once, with one identity across its attempts, and gives its payloads
// up when sent.
TEST_F(DeliveryTest, RowsOfTheOlderShapeSendOnceWithOneIdentity) {
  for (bool withID : {true, false}) {
    SCOPED_TRACE(withID ? "with a Message-ID" : "without a Message-ID");
    submitted_.clear();
    db::Draft d;
    d.To = "bob@example.test";
    d.Subject = "Older";
    d.BodyText = "body";
    d.Attachments.resize(1);
    d.Attachments[0].Filename = "a.bin";
    d.Attachments[0].Data = std::string(70000, '\x7f');
    auto m = Prepare(acct_, d, false);
    ASSERT_OK(m);
    if (withID) m->MessageID = smtp::newMessageID(acct_.From);
    // Writes the row directly instead of through Enqueue, with both payloads in its own columns.
    // The limit of 3 leaves room for the refused attempt and the successful one.
    auto id = store_->QueryRow(
        "INSERT INTO outbox (account_config_id, account_name, account_user, subject, recipients, message_json, "
        "draft_json, max_attempts, created_at, updated_at) VALUES (?, ?, ?, 'Older', 'bob@example.test', ?, ?, 3, "
        "1, 1) RETURNING id",
        {acct_.ID, acct_.Name, acct_.User, db::SqlBlob{smtp::MarshalOutgoing(*m)}, db::SqlBlob{db::DraftToJSON(d)}});
    ASSERT_OK(id);
    const int64_t row = std::get<int64_t>((*id)[0]);
    bool fail = true;
    auto engine = Engine([&fail] { return fail ? Reply(451, "4.3.0 later") : Ok(); });
    ASSERT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, row, true, nullptr, acct_).Err);
    // A refused attempt must not lose the draft with its attachment, or there would be nothing to
    // edit.
    EXPECT_EQ(db::DraftFromJSON(Item(row).DraftJSON)->Attachments, d.Attachments) << "the draft is kept for an edit";
    fail = false;
    ASSERT_FALSE(engine.Deliver(Context::Background(), store_.get(), nullptr, row, true, nullptr, acct_).Err);
    // Being sent once also holds for such a row: a third call finds it sent and skips it.
    EXPECT_TRUE(engine.Deliver(Context::Background(), store_.get(), nullptr, row, true, nullptr, acct_).Skipped);
    ASSERT_EQ(submitted_.size(), 2u);
    EXPECT_FALSE(submitted_[0].MessageID.empty());
    if (withID) EXPECT_EQ(submitted_[0].MessageID, m->MessageID);
    EXPECT_EQ(submitted_[1].MessageID, submitted_[0].MessageID);
    EXPECT_EQ(submitted_[1].Date, submitted_[0].Date);
    EXPECT_EQ(submitted_[1].Attachments[0].Data, d.Attachments[0].Data);
    EXPECT_EQ(Item(row).State, db::kOutboxSent);
    // Adds up the payload lengths left in the row and counts both payload tables as a whole. Each
    // of the three values must be 0, wherever the payloads were kept in the meantime.
    auto left = store_->QueryRow(
        "SELECT length(message_json) + length(draft_json), (SELECT count(*) FROM outbox_messages), "
        "(SELECT count(*) FROM outbox_drafts) FROM outbox WHERE id = ?",
        {row});
    ASSERT_OK(left);
    for (const auto& v : *left) EXPECT_EQ(std::get<int64_t>(v), 0);
    // Leaves an empty outbox for the second round of the loop.
    ASSERT_OK(store_->DeleteOutbox(row));
  }
}

// The attempt limit matters only for errors worth retrying. A 550 fails at once with two attempts
// left, a 451 or a refused connection is queued while attempts remain, and an unconfirmed delivery
// becomes uncertain instead of queued, since sending again could deliver it twice.
TEST_F(DeliveryTest, OutcomesByError) {
  struct Case {
    std::function<Status()> reply;
    int max;
    std::string state;
  } cases[] = {
      {[] { return Reply(550, "5.1.1 no"); }, 3, "failed"},
      {[] { return Reply(451, "4.3.0 later"); }, 1, "failed"},
      {[] { return Reply(451, "4.3.0 later"); }, 2, "queued"},
      {[] { return Fail(Error(smtp::kMessageTooLarge)); }, 3, "failed"},
      {[] { return Fail("auth: unencrypted connection"); }, 1, "failed"},
      {[] { return Fail(Error(smtp::kDeliveryNotConfirmed)); }, 3, "uncertain"},
      {[] { return Fail("dial smtp: connection refused"); }, 3, "queued"},
      {[] { return Fail("dial smtp: connection refused"); }, 1, "failed"},
  };
  for (const auto& c : cases) {
    // Enqueue reads the limit from the configuration, so this has to come before Queue.
    cfg_.Display.SendMaxAttempts = c.max;
    int64_t id = Queue();
    auto r = Engine(c.reply).Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(Item(id).State, c.state) << r.Err->text();
  }
  EXPECT_TRUE(copies_.empty());
}

// The caller gets the server's text unchanged, password included, while the database keeps it with
// the password replaced. Anything that passes the returned error on has to keep that difference in
// mind.
TEST_F(DeliveryTest, StoredErrorsAreRedacted) {
  int64_t id = Queue();
  std::string pw = acct_.Password;
  auto r = Engine([pw] { return Reply(535, "5.7.8 bad password " + pw); })
               .Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->text().find(pw), std::string::npos);
  EXPECT_EQ(Item(id).LastError, "535 5.7.8 bad password [redacted]");
}

// The sender is taken from the account given at delivery, not from the one the message was queued
// with. If that account has no valid sender address, the row fails before Submit is called, so the
// count stays at the one message sent before.
TEST_F(DeliveryTest, AccountChangesBetweenQueueAndDelivery) {
  int64_t id = Queue();
  acct_.From = "New Name <new@example.test>";
  auto r = Engine([] { return Ok(); }).Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  EXPECT_FALSE(r.Err);
  ASSERT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(submitted_[0].From, "New Name <new@example.test>");

  // Queued while the account still has a valid From, so the failure below comes from the delivery
  // and not from preparing the message.
  id = Queue();
  acct_.From = "";
  acct_.User = "not-an-address";
  r = Engine([] { return Ok(); }).Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "configure a valid sender address for this account");
  EXPECT_EQ(Item(id).State, "failed");
  EXPECT_EQ(submitted_.size(), 1u);
}

TEST_F(DeliveryTest, DraftCleanupAndSentCopyErrors) {
  int64_t id = Queue("bob@example.test", 0);
  bool called = false;
  // The callback cleans up after the draft and runs only when the row belongs to one; this row was
  // queued with draft 0.
  auto r = Engine([] { return Ok(); }).Deliver(Context::Background(), store_.get(), nullptr, id, true, [&] {
    called = true;
    return Ok();
  }, acct_);
  EXPECT_FALSE(called) << "no draft, no clean-up";

  // The default Sent copy without a known Sent folder asks the server for
  // its folders; when that fails too, the copy fails and the send stands.
  db::Draft d;
  d.To = "bob@example.test";
  int64_t draftID = *store_->SaveDraft(d);
  id = Queue("bob@example.test", draftID);
  Delivery engine = Engine([] { return Ok(); });
  // Clearing the function selects the default way of filing, which is why this part needs a real
  // session pool and an account in the store.
  engine.FileSentCopy = nullptr;
  ASSERT_OK(store_->AddAccount(acct_.ID, acct_.Name, ""));
  auto pool = std::make_unique<imap::SessionPool>();
  r = engine.Deliver(Context::Background(), store_.get(), pool.get(), id, true, [&] {
    called = true;
    return Fail("remote draft delete failed");
  }, acct_);
  // The three results are independent: the message was accepted, so neither the failed copy nor
  // the failed clean-up may turn the send into an error. A row put back in the queue for either
  // would send the mail twice.
  EXPECT_FALSE(r.Err);
  ASSERT_TRUE(r.SentCopyErr);
  EXPECT_TRUE(r.SentCopyErr->text().starts_with("refresh folder list: ")) << r.SentCopyErr->text();
  ASSERT_TRUE(r.CleanupErr);
  EXPECT_EQ(r.CleanupErr->text(), "remote draft delete failed");
  EXPECT_EQ(Item(id).State, "sent");
}

// A Sent copy that cannot be filed is kept with the sent entry and filed
// by a later pass, once; a copy another process is filing is left to it.
TEST_F(DeliveryTest, SentCopyThatFailsIsKeptUntilFiled) {
  int64_t id = Queue();
  std::vector<bool> tries;  // mayBeFiled of each try
  bool imapUp = false;
  Delivery engine = Engine([] { return Ok(); });
  // Stands in for the IMAP server: every try is recorded and fails until imapUp is set.
  engine.FileSentCopy = [&](db::DB*, imap::SessionPool*, const config::AccountConfig&, const smtp::OutgoingMessage& m,
                            bool mayBeFiled) -> Status {
    tries.push_back(mayBeFiled);
    copies_.push_back(m);
    if (!imapUp) return Fail("dial imap: 127.0.0.1:1: connect: connection refused");
    return Ok();
  };
  auto r = engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  EXPECT_FALSE(r.Err);
  ASSERT_TRUE(r.SentCopyErr);
  auto it = Item(id);
  EXPECT_EQ(it.State, "sent");
  // The send and its copy have separate states, so the row can be sent while the copy waits. The
  // message stays stored for the copy, but the draft is given up at once.
  EXPECT_EQ(it.SentCopy, db::kSentCopyPending);
  EXPECT_EQ(it.LastError, "Sent copy pending: dial imap: 127.0.0.1:1: connect: connection refused");
  EXPECT_FALSE(it.MessageJSON.empty()) << "the message stays for its copy";
  EXPECT_TRUE(it.DraftJSON.empty());

  // Still down: the pass leaves it pending.
  auto pass = engine.FilePendingSentCopies(*store_, nullptr, cfg_);
  // This pass gets no account argument; it works from the accounts in cfg_.
  EXPECT_EQ(pass.Filed, 0);
  EXPECT_EQ(pass.Pending, 1);
  EXPECT_EQ(Item(id).SentCopy, db::kSentCopyPending);

  // Another process has it in hand: this one leaves it alone.
  ASSERT_TRUE(*store_->ClaimSentCopy(id));
  // The claim above plays the other process. The pass must not call FileSentCopy, so the tries
  // stay at two: one from the delivery and one from the first pass.
  EXPECT_EQ(engine.FilePendingSentCopies(*store_, nullptr, cfg_).Filed, 0);
  EXPECT_EQ(tries.size(), 2u);
  // Ends the claim with an error, which makes the copy pending again; otherwise the next pass
  // would not take it.
  ASSERT_OK(store_->FinishSentCopy(id, "still down"));

  imapUp = true;
  pass = engine.FilePendingSentCopies(*store_, nullptr, cfg_);
  EXPECT_EQ(pass.Filed, 1);
  EXPECT_EQ(pass.Pending, 0);
  it = Item(id);
  EXPECT_EQ(it.SentCopy, "");
  EXPECT_EQ(it.LastError, "");
  EXPECT_TRUE(it.MessageJSON.empty());
  EXPECT_EQ(engine.FilePendingSentCopies(*store_, nullptr, cfg_).Filed, 0) << "filed once";
  // False comes from the delivery itself, when no earlier try can have filed the copy. A failed
  // try may still have reached the server, so both passes give true.
  EXPECT_EQ(tries, (std::vector<bool>{false, true, true})) << "every later try looks before it files";
  ASSERT_EQ(copies_.size(), 3u);
  // The copy filed last is byte for byte the one tried first, so waiting changes neither its Date
  // nor its Message-ID.
  EXPECT_EQ(smtp::BuildRaw(acct_, copies_[2]), smtp::BuildRaw(acct_, copies_[0]));
}

// The SMTP host is compared without regard to case or surrounding blanks, and the provider setting
// is enough by itself whatever the host is. For such accounts a filed copy would be a second one
// in Sent.
TEST_F(DeliveryTest, ServerFilesSentMailForGmail) {
  auto a = acct_;
  EXPECT_FALSE(ServerFilesSentMail(a));
  a.SMTPHost = " SMTP.Gmail.com ";
  EXPECT_TRUE(ServerFilesSentMail(a));
  a.SMTPHost = "smtp-relay.gmail.com";
  EXPECT_TRUE(ServerFilesSentMail(a));
  a.SMTPHost = "smtp.example.test";
  a.Provider = "gmail";
  EXPECT_TRUE(ServerFilesSentMail(a));
  // No IMAP host or a Gmail account: no copy, and no error.
  a.Provider = "";
  // A host made of blanks counts as none, so the append returns success without using the pool.
  a.IMAPHost = " ";
  imap::SessionPool pool;
  EXPECT_OK(AppendToSentFolder(store_.get(), &pool, a, smtp::OutgoingMessage{}));
}

// Both threads try to claim the same row, and the claim in the database decides which of them
// submits. The counter is atomic because Submit could run in both threads if that claim failed to
// keep one out.
TEST_F(DeliveryTest, ConcurrentDeliveriesSendOnce) {
  int64_t id = Queue();
  std::atomic<int> sends{0};
  Delivery slow;
  slow.Submit = [&](const Context&, const config::AccountConfig&, const smtp::OutgoingMessage&,
                    const smtp::Envelope&) {
    ++sends;
    // Holds the winner inside Submit long enough for the other thread to meet a row that is being
    // sent, not one already finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Ok();
  };
  slow.FileSentCopy = [](db::DB*, imap::SessionPool*, const config::AccountConfig&, const smtp::OutgoingMessage&,
                          bool) {
    return Ok();
  };
  DeliveryResult a, b;
  std::thread t1([&] { a = slow.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_); });
  std::thread t2([&] { b = slow.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_); });
  t1.join();
  t2.join();
  EXPECT_EQ(sends.load(), 1);
  // Exactly one of the two is skipped; both being skipped would mean that nothing was sent.
  EXPECT_NE(a.Skipped, b.Skipped);
}

// A send whose process dies mid-submission is judged by the stage it had
// reached: before the end of any message's data was sent nothing can have
// been delivered (failed, to be retried), after it delivery is uncertain.
TEST_F(DeliveryTest, AKilledSendIsJudgedByTheStageItReached) {
  // EndingData marks the point after which the server may have accepted the message, and Delivered
  // closes that transaction. So EndingData alone is uncertain, EndingData then Delivered is failed
  // for the remaining recipients, and a further EndingData makes it uncertain again.
  struct Case {
    const char* name;
    std::function<void(const smtp::Envelope&)> reach;
    const char* state;
    const char* text;
  } cases[] = {
      {"killed before the end of the data", [](const smtp::Envelope&) {}, "failed",
       "Delivery was interrupted before the message was handed over: it was not sent. Retry it from the Outbox."},
      {"killed after the end of the data", [](const smtp::Envelope& env) { ASSERT_OK(env.EndingData()); },
       "uncertain", "Delivery was interrupted. It may have been delivered"},
      {"killed before the second transaction's end",
       [](const smtp::Envelope& env) {
         ASSERT_OK(env.EndingData());
         env.Delivered({"bob@example.test"});
       },
       "failed", "it was not sent to the other recipients (already delivered to bob@example.test"},
      {"killed after the second transaction's end",
       [](const smtp::Envelope& env) {
         ASSERT_OK(env.EndingData());
         env.Delivered({"bob@example.test"});
         ASSERT_OK(env.EndingData());
       },
       "uncertain", "It may have been delivered"},
  };
  for (const auto& c : cases) {
    int64_t id = Queue("bob@example.test, carol@example.test");
    Delivery engine;
    // An hour between heartbeats keeps the engine from refreshing the row, which would hide that
    // it has gone stale.
    engine.HeartbeatInterval = std::chrono::hours(1);
    db::OutboxItem seen;
    engine.Submit = [&](const Context&, const config::AccountConfig&, const smtp::OutgoingMessage&,
                        const smtp::Envelope& env) -> Status {
      c.reach(env);
      // The process dies here: another one's recovery finds the entry
      // sending and stale.
      (void)store_->Exec("UPDATE outbox SET updated_at = updated_at - 1000 WHERE id = ?", {db::SqlValue(id)});
      // Recovery runs inside Submit, while the row still says it is being sent, just as another
      // process would find it.
      EXPECT_OK(RecoverInterruptedSends(*store_, cfg_));
      // The row must be read here, because Submit goes on to return success and Deliver then
      // records an outcome of its own.
      seen = Item(id);
      return Ok();
    };
    (void)engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
    EXPECT_EQ(seen.State, c.state) << c.name;
    EXPECT_NE(seen.LastError.find(c.text), std::string::npos) << c.name << ": " << seen.LastError;
  }
}

TEST_F(DeliveryTest, LongSubmissionIsNotTakenForStale) {
  // A submission that outlasts the store's stale cut-off stays "sending"
  // while it runs, because the engine keeps the entry fresh.
  int64_t id = Queue();
  Delivery engine;
  // A short interval, so that the wait below sees a heartbeat soon.
  engine.HeartbeatInterval = std::chrono::milliseconds(50);
  std::string seen_state;
  engine.Submit = [&](const Context&, const config::AccountConfig&, const smtp::OutgoingMessage&,
                      const smtp::Envelope&) {
    // Age the entry as if two minutes had passed, wait for a heartbeat,
    // then let another process run its recovery.
    (void)store_->Exec("UPDATE outbox SET updated_at = updated_at - 1000 WHERE id = ?", {db::SqlValue(id)});
    // The reference point for the wait: only a heartbeat can move the time past this value while
    // Submit is running.
    const int64_t aged = store_->GetOutbox(id)->UpdatedAt;
    // Without a limit a missing heartbeat would hang the test. With it the loop ends and the
    // recovery below meets a stale row, which the state check then reports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store_->GetOutbox(id)->UpdatedAt <= aged && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)store_->RecoverStaleOutbox();
    // Read before Submit returns, since afterwards the row becomes "sent" and no longer shows
    // whether recovery had taken it.
    seen_state = store_->GetOutbox(id)->State;
    return Ok();
  };
  engine.FileSentCopy = [](db::DB*, imap::SessionPool*, const config::AccountConfig&, const smtp::OutgoingMessage&,
                          bool) {
    return Ok();
  };
  auto r = engine.Deliver(Context::Background(), store_.get(), nullptr, id, true, nullptr, acct_);
  EXPECT_EQ(seen_state, "sending");
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(r.CleanupErr);
  EXPECT_EQ(Item(id).State, "sent");
}

}  // namespace
}  // namespace lp::mailapp
