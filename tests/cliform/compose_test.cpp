/*
 * Drives the compose wizard from the sender account to delivery without a terminal, a real store
 * or real time. Wizard feeds keys to the model and runs the commands it returns at once, while
 * FakeStore stands behind the model's operations, counts the calls and fails where a test asks for
 * it. Timers are held back until Advance moves the fake clock, so countdowns are exact. Tests then
 * compare the step, the screen text, the outcome and the counters. A FakeStore has to outlive its
 * Wizard, because the operations point back to it.
 */
#include "cliform/compose.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cliform_support.h"
#include "support/testsupport.h"
#include "tui/runtime/key.h"
#include "tui/style/text.h"

namespace lp::cliform {
namespace {

using cliformtest::Key;
using cliformtest::Lines;
using cliformtest::Plain;
using cliformtest::Size;

constexpr int64_t kOutboxID = 7;

// The store and delivery as the wizard sees them, recording every call.
struct FakeStore {
  int saves = 0, enqueues = 0, cancels = 0, deliveries = 0;
  Clock::time_point queuedDue;
  std::optional<Error> saveErr, enqueueErr;
  std::vector<std::optional<Error>> cancelErrs;  // one per undo, in order; none left: success
  // What status reports, whatever deliver did before. A test picks the recorded result of a
  // delivery by setting this, not by changing deliver.
  std::string rowState = "sent";
  std::optional<Error> statusErr;
  bool sentCopyFailed = false;

  // The lambdas capture this, so the store must stay in place while a wizard uses them. Each of
  // save, enqueue and cancel counts the call before it fails, so the counters include failed
  // attempts.
  Operations ops() {
    Operations o;
    o.save = [this](const config::AccountConfig&, const db::Draft&) -> Result<int64_t> {
      ++saves;
      if (saveErr) return Fail(*saveErr);
      return 42;
    };
    o.enqueue = [this](const config::AccountConfig&, const smtp::OutgoingMessage&, const db::Draft&,
                       Clock::time_point due) -> Result<int64_t> {
      ++enqueues;
      queuedDue = due;
      if (enqueueErr) return Fail(*enqueueErr);
      return kOutboxID;
    };
    o.cancel = [this](int64_t) -> Result<db::Draft> {
      // The index of this call, starting at 0. With two errors listed, the first and second undo
      // read entries 0 and 1 and fail; the third has index 2, past the end, and succeeds.
      size_t n = static_cast<size_t>(cancels++);
      if (n < cancelErrs.size() && cancelErrs[n]) return Fail(*cancelErrs[n]);
      db::Draft d;
      d.To = "bob@example.com";
      d.Subject = "Hello";
      // Differs from the "Body text" that ToReview types, so a test can tell that the wizard took
      // over the draft handed back by cancel and did not just keep its own.
      d.BodyText = "taken back";
      return d;
    };
    o.deliver = [this](int64_t, const config::AccountConfig&) {
      ++deliveries;
      mailapp::DeliveryResult r;
      if (sentCopyFailed) r.SentCopyErr = Error("append failed");
      return r;
    };
    o.status = [this](int64_t id) -> Result<db::OutboxItem> {
      if (statusErr) return Fail(*statusErr);
      db::OutboxItem row;
      row.ID = id;
      row.State = rowState;
      row.NextAttempt = 1800000000;
      return row;
    };
    return o;
  }
};

config::AccountConfig Account(const std::string& id, const std::string& name) {
  config::AccountConfig a;
  a.ID = id;
  a.Name = name;
  a.User = name + "@example.com";
  a.From = name + "@example.com";
  a.Signature = "-- \n" + name;
  return a;
}

// Drives the wizard as its loop would: commands run at once, their
// messages go back in; timers wait until fired.
struct Wizard {
  ComposeModel m;
  std::vector<tui::StartTimerMsg> timers;
  bool quit = false;
  // A fixed instant, so due times and countdown texts can be compared exactly. Only the tests move
  // it.
  Clock::time_point clock = Clock::time_point(std::chrono::seconds(1'800'000'000));

  Wizard(FakeStore& store, ComposeOptions opts, db::Draft draft = {}, int64_t delay = 10,
         std::vector<config::AccountConfig> accounts = {Account("a1", "alice"), Account("b2", "bob")},
         bool vim = false) {
    config::Config cfg;
    cfg.Accounts = accounts;
    cfg.Display.SendDelaySeconds = delay;
    cfg.Display.ComposeVim = vim;
    config::AccountConfig acct = accounts.empty() ? config::AccountConfig{} : accounts.front();
    m = newCompose(Terminal(), cfg, acct, std::move(draft), store.ops(), opts);
    // Replaces the model's clock before the first message is sent. The lambda holds this, so a
    // Wizard must not be copied or moved: the model would go on reading the clock of the old
    // object.
    m.now = [this] { return clock; };
    Send(Size(80, 24));
  }
  // Runs a command at once and passes its message on. Handle, Send and Pump call each other until
  // a command is empty or ends in a timer or a quit, so when Send returns all the work it caused
  // is done.
  void Pump(tui::Cmd c) {
    if (!c) return;
    Handle(c());
  }
  void Handle(const tui::Msg& r) {
    if (r.empty()) return;
    if (auto* b = r.as<tui::BatchMsg>()) {
      for (const auto& c : b->Cmds) Pump(c);
    } else if (auto* t = r.as<tui::StartTimerMsg>()) {
      // Kept, not run: a countdown that starts a new timer at each tick would otherwise recurse
      // without any time passing.
      timers.push_back(*t);
    } else if (r.is<tui::QuitMsg>()) {
      quit = true;
    } else {
      Send(r);
    }
  }
  void Send(const tui::Msg& msg) { Pump(m.Update(msg)); }
  void Keys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) Send(Key(k));
  }
  void Type(const std::string& text) { Send(tui::RunesKey(text)); }
  // Moves the clock and fires the countdown timers that were started.
  void Advance(std::chrono::seconds by) {
    clock += by;
    // The list is emptied before anything fires, because a tick may start the next timer. That one
    // waits for the next Advance. Every held timer fires once, whatever delay it asked for, and
    // messages other than CountdownTick are dropped.
    auto pending = std::move(timers);
    timers.clear();
    for (auto& t : pending) {
      tui::Msg fired = t.Fn(clock);
      if (fired.is<CountdownTick>()) Send(fired);
    }
  }
  std::string Screen() const { return Plain(m.View()); }
  // Fills every field and stops at the review.
  void ToReview() {
    Keys({"enter"});  // account
    Type("bob@example.com");
    // Three times Enter: one leaves To, the other two pass the optional fields after it empty. The
    // body needs ctrl+s because Enter adds a line there.
    Keys({"enter", "enter", "enter"});
    Type("Hello");
    Keys({"enter"});
    Type("Body text");
    Keys({"ctrl+s", "enter", "enter"});  // body, signature, attachments
  }
  void ChooseReview(const std::string& label) {
    // Moves down until the cursor stands on the label, at most four times. If it is never found,
    // Enter is still pressed on whatever is selected, and the mistake shows up in the checks of
    // the calling test.
    for (int i = 0; i < 4 && Lines(Screen()).size() > 0; ++i) {
      if (Screen().find("> " + label) != std::string::npos) break;
      Keys({"j"});
    }
    Keys({"enter"});
  }
};

TEST(ComposeWizard, SendsThroughTheCountdown) {
  FakeStore store;
  Wizard w(store, {});
  EXPECT_NE(w.Screen().find("1/9  Sender account"), std::string::npos);
  // Selects the second account, so the review and the outcome must both name bob, b2, and not the
  // account the wizard was opened with.
  w.Keys({"j"});
  w.ToReview();
  ASSERT_EQ(w.m.step, stepReview);
  std::string review = w.Screen();
  EXPECT_NE(review.find("Account: bob [b2]"), std::string::npos) << review;
  EXPECT_NE(review.find("To: bob@example.com"), std::string::npos);
  EXPECT_NE(review.find("Subject: Hello"), std::string::npos);
  w.ChooseReview("Send email");
  ASSERT_EQ(store.enqueues, 1);
  EXPECT_EQ(store.queuedDue, w.clock + std::chrono::seconds(10));
  ASSERT_EQ(w.m.step, stepQueued);
  // Setting the clock directly fires no timer; only the text is recomputed. The seconds left are
  // rounded up, so the countdown does not show 0 before the message is due.
  w.clock += std::chrono::milliseconds(5800);  // 4.2 s left shows 5
  EXPECT_NE(w.Screen().find("Outbox 7 is queued. Sending in 5 seconds."), std::string::npos) << w.Screen();
  w.clock += std::chrono::milliseconds(3900);  // 0.3 s left shows 1
  EXPECT_NE(w.Screen().find("Sending in 1 seconds."), std::string::npos);
  // Takes back 5.8 and 3.9 seconds, so that the two steps of five seconds below land exactly on
  // the due time of ten.
  w.clock -= std::chrono::milliseconds(9700);
  w.Keys({"x", "enter"});  // ignored while queued
  EXPECT_EQ(w.m.step, stepQueued);
  // The tick at five seconds finds the message not yet due and must start another timer, or the
  // next Advance would have nothing to fire.
  w.Advance(std::chrono::seconds(5));
  EXPECT_EQ(store.deliveries, 0);
  w.Advance(std::chrono::seconds(5));
  EXPECT_EQ(store.deliveries, 1);
  ASSERT_EQ(w.m.step, stepStatus);
  EXPECT_NE(w.Screen().find("Outbox 7: sent"), std::string::npos);
  EXPECT_FALSE(w.quit);
  w.Keys({"enter"});
  EXPECT_TRUE(w.quit);
  EXPECT_EQ(w.m.outcome.State, "sent");
  EXPECT_EQ(w.m.outcome.ID, kOutboxID);
  EXPECT_EQ(w.m.outcome.AccountID, "b2");
  // The value that the fake status puts in its row: the outcome takes it from there, not from the
  // due time passed to enqueue.
  EXPECT_EQ(w.m.outcome.NextAttempt, 1800000000);
}

// Undo during the countdown: only "sending or no longer available" is too
// late; any other failure keeps the row queued and the undo open.
TEST(ComposeWizard, UndoOutcomes) {
  {
    FakeStore store;
    Wizard w(store, {});
    w.ToReview();
    w.ChooseReview("Send email");
    w.Keys({"u"});
    EXPECT_EQ(w.m.step, stepReview);
    EXPECT_NE(w.Screen().find("Send undone. The message is saved as a draft."), std::string::npos);
    EXPECT_EQ(w.m.draft.BodyText, "taken back");
    EXPECT_EQ(w.m.editor.Value(), "taken back");
    EXPECT_TRUE(w.m.outcome.State.empty());
    // Fires the tick left over from the canceled countdown, which must not deliver a message that
    // was taken back.
    w.Advance(std::chrono::seconds(30));
    EXPECT_EQ(store.deliveries, 0);
  }
  {
    FakeStore store;
    // This error means the row can no longer be taken back. The wizard goes on to deliver and
    // shows the recorded state, without the clock having moved.
    store.cancelErrs = {Error(db::kOutboxUnavailable)};
    Wizard w(store, {});
    w.ToReview();
    w.ChooseReview("Send email");
    w.Keys({"ctrl+z"});
    EXPECT_EQ(store.deliveries, 1);
    EXPECT_EQ(w.m.step, stepStatus);
    EXPECT_EQ(w.m.outcome.State, "sent");
  }
  {
    FakeStore store;
    // One error for "u" and one for "esc", which both ask for an undo here. The third attempt
    // finds the list used up and succeeds.
    store.cancelErrs = {Error("database is locked"), Error("database is locked")};
    Wizard w(store, {});
    w.ToReview();
    w.ChooseReview("Send email");
    w.Keys({"u"});
    EXPECT_EQ(store.cancels, 1);
    EXPECT_EQ(store.deliveries, 0);
    ASSERT_EQ(w.m.step, stepQueued);
    EXPECT_EQ(w.m.outcome.State, "queued");
    EXPECT_NE(w.Screen().find("Could not undo the send: database is locked"), std::string::npos) << w.Screen();
    // Past the due time the wizard still starts no delivery of its own.
    w.Advance(std::chrono::seconds(30));
    EXPECT_EQ(store.deliveries, 0);
    EXPECT_EQ(w.m.step, stepQueued);
    w.Keys({"esc"});  // retried, fails again
    EXPECT_EQ(store.cancels, 2);
    EXPECT_EQ(store.deliveries, 0);
    EXPECT_EQ(w.m.step, stepQueued);
    w.Keys({"u"});  // third try succeeds
    EXPECT_EQ(w.m.step, stepReview);
    EXPECT_EQ(store.deliveries, 0);
  }
  {
    FakeStore store;
    store.cancelErrs = {Error("database is locked")};
    Wizard w(store, {});
    w.ToReview();
    w.ChooseReview("Send email");
    // Enter, which is ignored during an untroubled countdown, sends the message once an undo has
    // failed.
    w.Keys({"u", "enter"});  // send it after all
    EXPECT_EQ(store.deliveries, 1);
    EXPECT_EQ(w.m.step, stepStatus);
  }
}

// A failed save or enqueue must lose nothing: the wizard stays open at the review with the body
// intact. The last part runs the same save without an error and ends with the id 42 that the fake
// returns.
TEST(ComposeWizard, WorkFailuresReturnToTheReview) {
  struct Case {
    const char* action;
    bool saveFails;
    const char* text;
  } cases[] = {{"Save draft", true, "Could not save the draft."},
               {"Send email", false, "Could not persist the send. Your message is still here."}};
  for (const auto& c : cases) {
    FakeStore store;
    if (c.saveFails) store.saveErr = Error("disk full");
    else store.enqueueErr = Error("disk full");
    Wizard w(store, {});
    w.ToReview();
    w.ChooseReview(c.action);
    EXPECT_EQ(w.m.step, stepReview) << c.action;
    EXPECT_NE(w.Screen().find(c.text), std::string::npos) << w.Screen();
    EXPECT_EQ(w.m.draft.BodyText, "Body text");
    EXPECT_FALSE(w.quit);
  }
  FakeStore store;
  Wizard w(store, {});
  w.ToReview();
  w.ChooseReview("Save draft");
  EXPECT_TRUE(w.quit);
  EXPECT_EQ(w.m.outcome.State, "drafted");
  EXPECT_EQ(w.m.outcome.ID, 42);
}

// Only a failed delivery or an unreadable status sets outcome.Err. A queued retry is no error, and
// a failed Sent copy only sets the warning. When the status can't be read, the screen says
// "sending", although the fake's row holds "sent".
TEST(ComposeWizard, DeliveryStatusIsTheRecordedState) {
  struct Case {
    std::string state;
    bool statusFails, sentCopyFails;
    std::string shown;
    std::string err;
  } cases[] = {
      {"failed", false, false, "Outbox 7: failed\ndelivery is failed; inspect outbox status before retrying",
       "delivery is failed; inspect outbox status before retrying"},
      {"queued", false, false, "Outbox 7: queued\nA retry is queued.", ""},
      {"sent", true, false, "Outbox 7: sending\ncannot read delivery status; inspect outbox 7",
       "cannot read delivery status; inspect outbox 7"},
      {"sent", false, true, "Outbox 7: sent\nDelivery status was recorded, but cleanup or the Sent copy needs attention.",
       ""},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.rowState = c.state;
    if (c.statusFails) store.statusErr = Error("no such row");
    store.sentCopyFailed = c.sentCopyFails;
    // SendNow skips the countdown: the delivery is counted although no test step moves the clock.
    Wizard w(store, {.SendNow = true});
    w.ToReview();
    w.ChooseReview("Send email");
    EXPECT_EQ(store.deliveries, 1);
    EXPECT_NE(w.Screen().find(c.shown), std::string::npos) << w.Screen();
    EXPECT_EQ(w.m.outcome.Err ? w.m.outcome.Err->text() : "", c.err);
    EXPECT_EQ(w.m.outcome.Warning, c.sentCopyFails);
  }
}

TEST(ComposeWizard, LeavingAsksOnlyWhenSomethingWasWritten) {
  FakeStore store;
  Wizard empty(store, {});
  empty.Keys({"esc"});
  EXPECT_TRUE(empty.quit);
  EXPECT_EQ(empty.m.outcome.State, "canceled");
  EXPECT_TRUE(empty.m.outcome.Canceled);

  // A recipient given from outside counts as something written, so leaving asks even before a key
  // was typed. The wizard above, with no content at all, quits at once.
  db::Draft prefilled;
  prefilled.To = "carol@example.com";
  Wizard w(store, {}, prefilled);
  w.Keys({"q"});
  ASSERT_EQ(w.m.step, stepLeave);
  EXPECT_NE(w.Screen().find("Your message has not been sent."), std::string::npos);
  w.Keys({"esc"});
  EXPECT_EQ(w.m.step, stepAccount);
  w.Keys({"enter"});
  w.Type("q");  // typed in the To field, not a leave key
  EXPECT_EQ(w.m.step, stepTo);
  EXPECT_EQ(w.m.input.Value(), "carol@example.comq");
  // ctrl+c leaves even from a text field, where "q" is just a letter. The step left behind is kept
  // in previous.
  w.Keys({"ctrl+c"});
  ASSERT_EQ(w.m.step, stepLeave);
  EXPECT_EQ(w.m.previous, stepTo);
  // The third choice discards. The save counter must stay at 0, so the text is not kept as a draft
  // on the way out.
  w.Keys({"j", "j", "enter"});  // discard
  EXPECT_TRUE(w.quit);
  EXPECT_TRUE(w.m.outcome.Canceled);
  EXPECT_EQ(store.saves, 0);
}

TEST(ComposeWizard, FieldChecks) {
  FakeStore store;
  // With no accounts the wizard still opens, but Enter can't get past the first step.
  Wizard none(store, {}, {}, 10, {});
  EXPECT_NE(none.Screen().find("No configured accounts. Add one in the inbox."), std::string::npos);
  none.Keys({"enter"});
  EXPECT_NE(none.Screen().find("Add an account in the inbox first."), std::string::npos);
  EXPECT_EQ(none.m.step, stepAccount);

  Wizard send(store, {});
  send.Keys({"enter", "enter"});
  EXPECT_EQ(send.m.step, stepTo);
  EXPECT_FALSE(send.m.err.empty());

  // An empty To is refused for a message to be sent but accepted for a draft, where the same two
  // keys go on to the next field.
  Wizard draft(store, {.DraftOnly = true});
  draft.Keys({"enter", "enter"});
  EXPECT_EQ(draft.m.step, stepCC);

  Wizard bad(store, {});
  // Going back does not check the field, so an empty To does not hold the user there.
  bad.Keys({"enter", "shift+tab"});
  EXPECT_EQ(bad.m.step, stepAccount);
}

// SkipReview is honored when a countdown still leaves time to undo, or when only a draft is saved.
// With a delay of 0, or together with SendNow, DryRun or Agent, the review stays.
TEST(ComposeWizard, ReviewSkippedOnlyWhenAllowed) {
  struct Case {
    ComposeOptions opts;
    int64_t delay;
    bool skipped;
  } cases[] = {
      {{.SkipReview = true}, 10, true},
      {{.DraftOnly = true, .SkipReview = true}, 0, true},
      {{.SkipReview = true}, 0, false},
      {{.SendNow = true, .SkipReview = true}, 10, false},
      {{.DryRun = true, .SkipReview = true}, 10, false},
      {{.Agent = true, .SkipReview = true}, 10, false},
      {{}, 10, false},
  };
  for (const auto& c : cases) {
    FakeStore store;
    Wizard w(store, c.opts, {}, c.delay);
    w.ToReview();
    if (!c.skipped) {
      EXPECT_EQ(w.m.step, stepReview);
      continue;
    }
    // The last Enter of ToReview has already started the work, so exactly one save or enqueue must
    // have happened without any choice being made.
    EXPECT_EQ(store.saves + store.enqueues, 1);
    EXPECT_EQ(w.m.step, c.opts.DraftOnly ? stepStatus : stepQueued);
  }
}

TEST(ComposeWizard, AgentAndDryRunLimits) {
  FakeStore store;
  Wizard dry(store, {.DryRun = true});
  dry.ToReview();
  dry.ChooseReview("Validate only");
  EXPECT_TRUE(dry.quit);
  EXPECT_EQ(dry.m.outcome.State, "validated");
  EXPECT_GT(dry.m.outcome.MIMEBytes, 0);

  // The default grant has no mail.send.
  Wizard agent(store, {.Agent = true});
  agent.ToReview();
  agent.ChooseReview("Send email");
  EXPECT_NE(agent.Screen().find("Agent capability denied: mail.send"), std::string::npos) << agent.Screen();
  EXPECT_EQ(store.enqueues, 0);

  Wizard empty(store, {});
  empty.Keys({"enter"});
  empty.Type("bob@example.com");
  // Leaves subject and body empty. The account does have a signature, but that does not count as a
  // body, so sending is refused.
  empty.Keys({"enter", "enter", "enter", "enter", "ctrl+s", "enter", "enter"});
  empty.ChooseReview("Send email");
  EXPECT_NE(empty.Screen().find("Sending requires a subject and body or attachment."), std::string::npos);
}

TEST(ComposeWizard, PicksAttachmentsOnce) {
  test::TempDir dir;
  {
    // The stream is a temporary and closes at the end of the statement, so the five bytes are on
    // disk before the picker looks at them.
    std::ofstream(dir.Join("a.txt")) << "alpha";
  }
  ASSERT_EQ(::symlink(dir.Join("a.txt").c_str(), dir.Join("link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Join("pipe").c_str(), 0600), 0);
  FakeStore store;
  Wizard w(store, {});
  // Set before the picker is opened, so that it lists these three entries, in the order a.txt,
  // link.txt, pipe, which the "j" keys below count on.
  w.m.picker.currentDirectory = dir.path();
  w.Keys({"enter"});
  w.Type("bob@example.com");
  w.Keys({"enter", "enter", "enter", "enter", "ctrl+s", "enter"});
  ASSERT_EQ(w.m.step, stepAttachments);
  EXPECT_NE(w.Screen().find("No attachments. Press a to browse, or Enter to skip."), std::string::npos);
  w.Keys({"a"});
  EXPECT_NE(w.Screen().find("Pick an attachment"), std::string::npos);
  w.Keys({"enter"});
  ASSERT_EQ(w.m.draft.Attachments.size(), 1u);
  EXPECT_NE(w.Screen().find("> a.txt  (5 bytes)"), std::string::npos) << w.Screen();
  // Picks link.txt. Its name differs from the attached one but it leads to the same file, so
  // duplicates are recognized by the file and not by the path chosen.
  w.Keys({"a", "j", "enter"});
  EXPECT_NE(w.Screen().find("That file is already attached."), std::string::npos) << w.Screen();
  EXPECT_FALSE(w.m.picking);
  w.Keys({"a", "j", "j", "enter"});
  EXPECT_NE(w.Screen().find("choose a readable regular file"), std::string::npos) << w.Screen();
  EXPECT_EQ(w.m.draft.Attachments.size(), 1u);
  w.Keys({"d"});
  EXPECT_TRUE(w.m.draft.Attachments.empty());
}

TEST(ComposeWizard, VimEscapeLeavesInsertModeFirst) {
  FakeStore store;
  Wizard w(store, {}, {}, 10, {Account("a1", "alice")}, true);
  w.Keys({"enter"});
  w.Type("bob@example.com");
  w.Keys({"enter", "enter", "enter"});
  w.Type("Hi");
  w.Keys({"enter"});
  ASSERT_EQ(w.m.step, stepBody);
  // Typing works as soon as the step opens, so the editor starts in insert mode. The first esc
  // only ends that mode, and the second asks about leaving, with the text already copied to the
  // draft.
  w.Type("text");
  w.Keys({"esc"});
  EXPECT_EQ(w.m.step, stepBody);
  w.Keys({"esc"});
  EXPECT_EQ(w.m.step, stepLeave);
  EXPECT_EQ(w.m.previous, stepBody);
  EXPECT_EQ(w.m.draft.BodyText, "text");
}

// The block cursor stands on the placeholder's first letter, which stays readable.
TEST(ComposeWizard, TheBodyPlaceholderIsWhole) {
  FakeStore store;
  Wizard w(store, {});
  (void)w.m.setStep(stepBody);
  // Screen strips the escape sequences, so the cursor's styling of the first letter does not split
  // the text; a cursor that replaced the letter would.
  EXPECT_NE(w.Screen().find("Write your email. Enter adds a new line."), std::string::npos) << w.Screen();
}

TEST(ComposeWizard, ShortHelpAndFitOnNarrowTerminals) {
  FakeStore store;
  Wizard w(store, {});
  w.Send(Size(40, 12));
  struct Expect {
    int step;
    const char* help;
  } steps[] = {{stepAccount, "enter next  shift+tab back  esc exit"},
               {stepBody, "ctrl+s next  shift+tab back"},
               {stepAttachments, "a add  d remove  enter next"},
               {stepReview, "↑/↓ choose  enter  pgup/pgdn scroll"}};
  // setStep jumps straight to each step, and the command it returns is dropped because only the
  // layout matters here. The widths are in terminal cells, not bytes: the review's help takes 35
  // cells, with each arrow counting as one cell but three bytes.
  for (const auto& s : steps) {
    (void)w.m.setStep(s.step);
    std::string screen = w.m.View();
    EXPECT_NE(Plain(screen).find(s.help), std::string::npos) << Plain(screen);
    auto lines = Lines(screen);
    EXPECT_LE(lines.size(), 12u);
    for (const auto& l : lines) EXPECT_LE(tui::Width(l), 40);
  }
}

}  // namespace
}  // namespace lp::cliform
