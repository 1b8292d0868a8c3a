#include "conversation/conversation.h"

#include <gtest/gtest.h>

namespace lp::conversation {
namespace {

db::Message M(int64_t id, const std::string& msgid, int64_t date, const std::string& from = "a@x.example",
              const std::string& inReplyTo = "", const std::string& refs = "") {
  db::Message m;
  m.ID = id;
  m.MessageID = msgid;
  m.Date = db::TimeFromUnix(date);
  m.From = from;
  m.InReplyTo = inReplyTo;
  m.References = refs;
  return m;
}

std::vector<std::vector<int64_t>> Groups(const std::vector<Thread>& threads) {
  std::vector<std::vector<int64_t>> out;
  for (const auto& t : threads) {
    std::vector<int64_t> ids;
    for (const auto& m : t.Messages) ids.push_back(m.ID);
    out.push_back(ids);
  }
  return out;
}

TEST(Addresses, BareParticipantsAutomated) {
  EXPECT_EQ(BareAddress(" Jane <Jane@X.example> "), "jane@x.example");
  EXPECT_EQ(BareAddress("odd@@x"), "odd@@x");
  EXPECT_EQ(BareAddress("no address"), "");
  EXPECT_EQ(MyAddresses({"Me <me@x.example>", "", "junk"}), (AddressSet{"me@x.example"}));

  auto ps = ParseParticipants({"Doe, John <John@x.example>, amy@x.example", "  ", "\"Q\" <q@x.example>"});
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0], (Participant{"Doe, John", "john@x.example"}));
  EXPECT_EQ(ps[1], (Participant{"", "amy@x.example"}));
  EXPECT_EQ(ps[2], (Participant{"Q", "q@x.example"}));

  for (const char* a : {"noreply@x.example", "no-reply+abc@x.example", "bounces-12@x.example", "team-list@x.example",
                        "list@x.example", "a@lists.x.example", "group@googlegroups.com", "mailer-daemon.x@y.example"})
    EXPECT_TRUE(AutomatedAddress(a)) << a;
  for (const char* a : {"notifier@x.example", "listing@x.example", "noreply", "@x.example", "alice@x.example"})
    EXPECT_FALSE(AutomatedAddress(a)) << a;
}

TEST(MessageIDs, Normalising) {
  EXPECT_EQ(NormalizeMessageID("  <ÀB@X> "), "<àb@x>");
  EXPECT_EQ(NormalizeMessageID("<a b@x>"), "");
  EXPECT_EQ(MessageIDList("<a@x> junk <B@x>"), (std::vector<std::string>{"<a@x>", "<b@x>"}));
  EXPECT_EQ(MessageIDList("a@x"), (std::vector<std::string>{"<a@x>"}));
  EXPECT_TRUE(MessageIDList("a@x b@x").empty());
}

TEST(BuildThreads, JoinsThroughMissingParentsAndOrders) {
  std::vector<db::Message> msgs = {
      M(1, "<root@x>", 100),
      M(2, "<r1@x>", 200, "b@x.example", "<root@x>"),
      M(3, "<other@x>", 150),
      M(4, "<r2@x>", 300, "c@x.example", "<missing@x>"),
      M(5, "<r3@x>", 300, "c@x.example", "", "<missing@x>"),  // same date as 4
      M(6, "", 50),
      M(7, "", 50),
      M(8, "<ROOT@X>", 120),  // a copy of the root in another folder
  };
  auto threads = BuildThreads(msgs);
  EXPECT_EQ(Groups(threads), (std::vector<std::vector<int64_t>>{{4, 5}, {1, 8, 2}, {3}, {7}, {6}}));
  EXPECT_EQ(threads[0].Key, "<r3@x>");  // a message of the list, never the missing id
  EXPECT_EQ(threads[1].Representative.ID, 2);
  EXPECT_EQ(threads[1].Count, 3);
  EXPECT_EQ(threads[1].UnreadCount, 3);
  EXPECT_EQ(threads[4].Key, "<row:6>");
  db::Message never;
  never.MailboxID = 3;
  never.UID = 9;
  EXPECT_EQ(rowThreadKey(never), "uid:3:9");
  EXPECT_TRUE(BuildThreads({}).empty());
}

TEST(ComputeWaiting, WhoWaitsAndWhatIsStale) {
  const AddressSet me = {"me@x.example", "me2@x.example"};
  auto mine = [](int64_t id, const std::string& msgid, int64_t date, const std::string& to,
                 const std::string& irt = "", const std::string& cc = "") {
    db::Message m = M(id, msgid, date, "Me <me@x.example>", irt);
    m.To = to;
    m.CC = cc;
    return m;
  };
  std::vector<db::Message> msgs = {
      // 1: the user asked, the other side answered: not waiting; snooze of <a1> stale.
      M(1, "<a0@x>", 10, "bob@x.example"), mine(2, "<a1@x>", 20, "bob@x.example", "<a0@x>"),
      M(3, "<a2@x>", 30, "bob@x.example", "<a1@x>"),
      // 2: the user wrote last, to Carol in To and Cc: waits for Carol once.
      mine(4, "<b1@x>", 40, "Carol <carol@x.example>, me2@x.example", "", "Carol C <carol@x.example>"),
      // 3: last message is the user's draft: judged by the one before (the user's).
      mine(5, "<c1@x>", 50, "dan@x.example"), mine(6, "<c2@x>", 60, "dan@x.example", "<c1@x>"),
      // 4: only to automated addresses.
      mine(7, "<d1@x>", 70, "no-reply+abc@x.example, bounces-12@x.example"),
      // 5: stopped; 6: snoozed.
      mine(8, "<e1@x>", 80, "erin@x.example"), mine(9, "<f1@x>", 90, "fay@x.example"),
  };
  msgs[5].Flags = {"\\Draft"};
  KeySet stopped = {"<e1@x>"};
  KeySet snoozed = {"<a1@x>", "<f1@x>"};
  auto r = ComputeWaiting(msgs, me, stopped, snoozed, db::Time{});
  std::vector<int64_t> ids;
  for (const auto& w : r.Waiting) ids.push_back(w.Message.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 5}));
  ASSERT_EQ(r.Waiting[0].WaitingFor.size(), 1u);
  EXPECT_EQ(r.Waiting[0].WaitingFor[0], (Participant{"Carol", "carol@x.example"}));
  EXPECT_EQ(r.Waiting[0].Key, "<b1@x>");
  EXPECT_EQ(r.Waiting[0].Since, db::TimeFromUnix(40));
  EXPECT_EQ(r.Stopped, (std::map<int64_t, std::string>{{8, "<e1@x>"}}));
  EXPECT_EQ(r.StaleSnoozes, (std::vector<std::string>{"<a1@x>"}));

  // A start time after the user's message: that conversation does not wait.
  auto later = ComputeWaiting(msgs, me, {}, {}, db::TimeFromUnix(45));
  ids.clear();
  for (const auto& w : later.Waiting) ids.push_back(w.Message.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 8, 9}));
  EXPECT_TRUE(ComputeWaiting(msgs, {}, {}, {}, db::Time{}).Waiting.empty());
}

}  // namespace
}  // namespace lp::conversation
