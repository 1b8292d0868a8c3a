// Waiting on Them: the load with its one-at-a-time gate, stop, undo and
// resume through the store, the palette items, the awaited names and the
// age texts.
#include <gtest/gtest.h>

#include "../list/store_support.h"
#include "support/status.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_msgs.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/waiting.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

struct Waiting : ::testing::Test {
  StoreFixture sf;
  Model& m = sf.m;
  int64_t sent = 0;
  void SetUp() override {
    ui::testing::wireClient(m);
    // The user's own message to two people, the latest of its conversation.
    db::Message mine;
    mine.MailboxID = sf.inbox;
    mine.UID = 10;
    mine.MessageID = "<mine@example.test>";
    mine.Subject = "Question";
    mine.From = "Me <me@example.test>";
    mine.To = "\"Ann &amp; Co\" <ann@example.test>, bob@example.test";
    mine.Date = db::NowSeconds() - 2h;
    ASSERT_OK(sf.f.store->UpsertMessage(mine));
    ASSERT_OK(sf.f.store->SetSetting("waiting_since", "0"));
    auto listed = sf.f.store->ListMessages(sf.inbox);
    ASSERT_OK(listed);
    for (const auto& x : *listed) {
      if (x.Subject == "Question") sent = x.ID;
    }
    ASSERT_NE(sent, 0);
    m.rebuildSidebar();
    m.restoreSidebarSelection({SidebarRowKind::kWaiting, 0});
    m.focused = paneMessages;
    refresh();
  }
  void refresh() { sf.f.Drain(requestWaitingRefresh(m)); }
};

TEST_F(Waiting, LoadsOneAtATime) {
  auto& w = m.triage->waiting;
  ASSERT_TRUE(w.loaded);
  ASSERT_EQ(w.count, 1);
  EXPECT_EQ(w.threads[0].message.ID, sent);
  EXPECT_EQ(w.threads[0].waitingFor, (std::vector<std::string>{"Ann & Co", "bob@example.test"}));
  ASSERT_EQ(m.list->messages.size(), 1u);
  std::string sender;
  EXPECT_TRUE(waitingSender(m, m.list->messages[0], sender));
  EXPECT_EQ(sender, "↗ Ann & Co, bob@example.test");
  // Three requests during a load make exactly one more.
  tui::Cmd running = requestWaitingRefresh(m);
  ASSERT_TRUE(running);
  EXPECT_FALSE(requestWaitingRefresh(m));
  EXPECT_FALSE(requestWaitingRefresh(m));
  EXPECT_FALSE(requestWaitingRefresh(m));
  auto first = Fixture::Run(running);
  ASSERT_EQ(first.size(), 1u);
  tui::Cmd next = m.Update(first[0]);
  EXPECT_TRUE(w.inFlight);
  int loads = 0;
  for (const auto& msg : Fixture::Run(next)) {
    if (msg.is<WaitingLoadedMsg>()) ++loads;
    m.Update(msg);
  }
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(w.inFlight);
}

// A reply that arrives by sync, and a change made from the list, refresh the
// view's count while another folder is shown.
TEST_F(Waiting, MailChangesRefreshTheCount) {
  auto& w = m.triage->waiting;
  ASSERT_EQ(w.count, 1);
  m.restoreSidebarSelection({SidebarRowKind::kFolder, sf.inbox});
  db::Message reply;
  reply.MailboxID = sf.inbox;
  reply.UID = 11;
  reply.MessageID = "<reply@example.test>";
  reply.InReplyTo = "<mine@example.test>";
  reply.References = "<mine@example.test>";
  reply.Subject = "Re: Question";
  reply.From = "Ann <ann@example.test>";
  reply.To = "me@example.test";
  reply.Date = db::NowSeconds() - 1h;
  ASSERT_OK(sf.f.store->UpsertMessage(reply));
  MailboxSyncedMsg synced;
  synced.MailboxID = sf.inbox;
  sf.f.Send(synced);
  EXPECT_FALSE(w.inFlight);
  EXPECT_EQ(w.count, 0);

  // The reply goes away again: a destructive result brings the wait back.
  auto listed = sf.f.store->ListMessages(sf.inbox);
  ASSERT_OK(listed);
  for (const auto& x : *listed) {
    if (x.Subject == "Re: Question") {
      ASSERT_OK(sf.f.store->DeleteMessage(x.ID));
    }
  }
  sf.f.Send(DestructiveActionResultMsg{});
  EXPECT_FALSE(w.inFlight);
  EXPECT_EQ(w.count, 1);
}

TEST_F(Waiting, StopUndoAndResume) {
  m.list->messageCursor = 0;
  sf.f.Key("X");
  EXPECT_EQ(m.statusMsg, "stopped waiting · ctrl+z undo");
  EXPECT_EQ(m.triage->waiting.count, 0);
  EXPECT_TRUE(m.triage->waiting.stopped.contains(sent));
  EXPECT_EQ(sf.f.store->WaitingStopped()->size(), 1u);
  sf.f.Key("ctrl+z");
  EXPECT_EQ(m.statusMsg, "resumed waiting");
  EXPECT_EQ(m.triage->waiting.count, 1);
  EXPECT_TRUE(sf.f.store->WaitingStopped()->empty());
  // Resume from the palette, in any view.
  sf.f.Drain(setWaitingStoppedCmd(m, {m.triage->waiting.threads[0].key}, true));
  m.restoreSidebarSelection({SidebarRowKind::kFolder, sf.inbox});
  sf.show(sf.inbox);
  m.list->messageCursor = m.indexOfFilteredMessage(sent);
  auto items = waitingCommandItems(m);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "waiting-resume");
  sf.f.Drain(executeWaitingCommand(m, "waiting-resume"));
  EXPECT_TRUE(sf.f.store->WaitingStopped()->empty());
}

TEST_F(Waiting, NoOwnAddressNoWait) {
  m.cfg.Accounts[0].User.clear();
  m.cfg.Accounts[0].From.clear();
  refresh();
  EXPECT_EQ(m.triage->waiting.count, 0);
}

// The waiting computation over the store's slim candidate rows (grouped by
// the conversations the store keeps) finds what it finds over the records
// (grouped by their ids): replies here and in an excluded folder, a draft,
// a stopped wait and a conversation whose messages sit in two folders.
TEST_F(Waiting, TheStoresRowsWaitAsItsRecordsDo) {
  db::Mailbox trash;
  trash.AccountID = sf.f.store->GetMailbox(sf.inbox)->AccountID;
  trash.Name = trash.DisplayName = "Trash";
  auto trashID = sf.f.store->UpsertMailbox(trash);
  ASSERT_OK(trashID);
  uint32_t uid = 100;
  auto add = [&](int64_t box, const std::string& id, const std::string& parent, const std::string& from,
                 std::chrono::hours ago, std::vector<std::string> flags = {}) {
    db::Message msg;
    msg.MailboxID = box;
    msg.UID = ++uid;
    msg.MessageID = "<" + id + "@example.test>";
    if (!parent.empty()) msg.InReplyTo = msg.References = "<" + parent + "@example.test>";
    msg.Subject = id;
    msg.From = from;
    msg.To = from == "me@example.test" ? "carol@example.test" : "me@example.test";
    msg.Date = db::NowSeconds() - ago;
    msg.Flags = std::move(flags);
    ASSERT_OK(sf.f.store->UpsertMessage(msg));
  };
  add(sf.inbox, "b1", "", "Carol <carol@example.test>", 50h);  // answered by me: waits
  add(sf.inbox, "b2", "b1", "me@example.test", 40h);
  add(sf.inbox, "c1", "", "me@example.test", 30h);  // answered by Carol: does not wait
  add(sf.inbox, "c2", "c1", "carol@example.test", 20h);
  add(sf.inbox, "d1", "", "me@example.test", 30h);  // only a draft after it: waits
  add(sf.inbox, "d2", "d1", "me@example.test", 10h, {"\\Draft"});
  add(sf.inbox, "e1", "", "me@example.test", 30h);  // the reply is in the trash: waits
  add(*trashID, "e2", "e1", "carol@example.test", 5h);
  add(sf.inbox, "f1", "", "me@example.test", 35h);  // stopped
  auto rows = sf.f.store->ListWaitingCandidateRows();
  ASSERT_OK(rows);
  auto records = sf.f.store->ListWaitingCandidates();
  ASSERT_OK(records);
  ASSERT_EQ(rows->Rows.size(), records->size());
  auto own = myAddresses(m.cfg.Accounts);
  auto whole = computeWaitingWithSnoozes(*records, own, {}, {}, {});
  ASSERT_GE(whole.threads.size(), 4u);
  conversation::KeySet stopped{whole.threads[0].key};
  for (const auto& t : whole.threads) {
    if (t.message.Subject == "f1") stopped = {t.key};
  }
  whole = computeWaitingWithSnoozes(*records, own, stopped, {}, {});
  auto slim = computeWaitingWithSnoozes(*rows, own, stopped, {}, {});
  std::vector<std::string> subjects;
  for (const auto& t : whole.threads) subjects.push_back(t.message.Subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"b2", "d1", "e1", "Question"}));
  ASSERT_EQ(slim.threads.size(), whole.threads.size());
  for (size_t i = 0; i < whole.threads.size(); ++i) {
    EXPECT_EQ(slim.threads[i].message.ID, whole.threads[i].message.ID) << subjects[i];
    EXPECT_EQ(slim.threads[i].message.Subject, whole.threads[i].message.Subject);
    EXPECT_EQ(slim.threads[i].key, whole.threads[i].key);
    EXPECT_EQ(slim.threads[i].since, whole.threads[i].since);
    EXPECT_EQ(slim.threads[i].waitingFor, whole.threads[i].waitingFor);
  }
  EXPECT_EQ(slim.stopped, whole.stopped);
  EXPECT_EQ(slim.stopped.size(), 1u);
}

TEST(WaitingText, AgoAndNames) {
  struct Case {
    std::chrono::seconds d;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{59s, "just now"},
                                         {-5s, "just now"},
                                         {60s, "1 minute ago"},
                                         {3599s, "59 minutes ago"},
                                         {3600s, "1 hour ago"},
                                         {86399s, "23 hours ago"},
                                         {86400s, "1 day ago"},
                                         {3 * 86400s, "3 days ago"}}) {
    EXPECT_EQ(agoText(c.d), c.want) << c.d.count();
  }
  EXPECT_EQ(summarizeNames({}), "");
  EXPECT_EQ(summarizeNames({"a", "b"}), "a, b");
  EXPECT_EQ(summarizeNames({"a", "b", "c", "d"}), "a, b +2");
  EXPECT_EQ(displayParticipant("", "x@y.test"), "x@y.test");
}

}  // namespace
}  // namespace lp::ui::test
