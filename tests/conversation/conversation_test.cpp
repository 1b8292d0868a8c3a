/*
 * Checks how messages are grouped into conversations and which conversations wait for an answer.
 * Small hand-made lists pin down address parsing, id normalising, thread order and the waiting
 * rules. Grouping is also run on 400 pseudo-random messages and compared with a deliberately
 * simple union-find written here, once from full messages and once from lean rows. Both sides are
 * reduced to the same plain form first, so keys, member order, unread counts and group order all
 * have to agree.
 */
#include "conversation/conversation.h"

#include "base/strings.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace lp::conversation {
namespace {

// The date is in Unix seconds. Read is left unset, so these messages count as unread.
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

// Keeps the order of threads and of the messages in them, so one comparison checks both.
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
  // Malformed text that has an at sign comes back as it is, while text without one gives an empty
  // string.
  EXPECT_EQ(BareAddress("odd@@x"), "odd@@x");
  EXPECT_EQ(BareAddress("no address"), "");
  EXPECT_EQ(MyAddresses({"Me <me@x.example>", "", "junk"}), (AddressSet{"me@x.example"}));

  // The comma inside "Doe, John" belongs to the name and must not split the address. The blank
  // header adds nobody, so three participants come out.
  auto ps = ParseParticipants({"Doe, John <John@x.example>, amy@x.example", "  ", "\"Q\" <q@x.example>"});
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0], (Participant{"Doe, John", "john@x.example"}));
  EXPECT_EQ(ps[1], (Participant{"", "amy@x.example"}));
  EXPECT_EQ(ps[2], (Participant{"Q", "q@x.example"}));

  for (const char* a : {"noreply@x.example", "no-reply+abc@x.example", "bounces-12@x.example", "team-list@x.example",
                        "list@x.example", "a@lists.x.example", "group@googlegroups.com", "mailer-daemon.x@y.example"})
    EXPECT_TRUE(AutomatedAddress(a)) << a;
  // These only resemble the automated ones: "listing" merely begins with "list", "noreply" has no
  // domain and "@x.example" has nothing before the at sign.
  for (const char* a : {"notifier@x.example", "listing@x.example", "noreply", "@x.example", "alice@x.example"})
    EXPECT_FALSE(AutomatedAddress(a)) << a;
}

TEST(MessageIDs, Normalising) {
  EXPECT_EQ(NormalizeMessageID("  <ÀB@X> "), "<àb@x>");
  // White space inside the brackets makes the id invalid, which gives an empty string.
  EXPECT_EQ(NormalizeMessageID("<a b@x>"), "");
  EXPECT_EQ(MessageIDList("<a@x> junk <B@x>"), (std::vector<std::string>{"<a@x>", "<b@x>"}));
  // A header without brackets counts when it is a single bare id, which then gains brackets. Two
  // bare words, as below, give nothing.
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
  // Threads are ordered by their last message, newest first, with the higher id winning a tie: 5
  // at 300, 2 at 200, 3 at 150, then 7 and 6 at 50. Messages 4 and 5 meet only through the absent
  // parent, 8 joins 1 because ids ignore case, and 6 and 7 have no id to share.
  EXPECT_EQ(Groups(threads), (std::vector<std::vector<int64_t>>{{4, 5}, {1, 8, 2}, {3}, {7}, {6}}));
  EXPECT_EQ(threads[0].Key, "<r3@x>");  // a message of the list, never the missing id
  EXPECT_EQ(threads[1].Representative.ID, 2);
  EXPECT_EQ(threads[1].Count, 3);
  EXPECT_EQ(threads[1].UnreadCount, 3);
  EXPECT_EQ(threads[4].Key, "<row:6>");
  // With neither a message id nor a row id, the key is made from folder and UID.
  db::Message never;
  never.MailboxID = 3;
  never.UID = 9;
  EXPECT_EQ(rowThreadKey(never), "uid:3:9");
  EXPECT_TRUE(BuildThreads({}).empty());
}

// Grouping as plain union-find over the normalised key texts, in the same
// order of joins, for comparison with GroupThreads.
struct PlainGroup {
  std::string Key;
  std::vector<int64_t> IDs;
  int64_t Unread = 0;
  bool operator==(const PlainGroup&) const = default;
};
std::vector<PlainGroup> PlainGrouping(const std::vector<db::Message>& msgs) {
  std::map<std::string, std::string> parent;
  // An id seen for the first time becomes its own parent, so an id that no stored message carries
  // can still join its answers.
  auto find = [&](std::string k) {
    parent.try_emplace(k, k);
    while (parent[k] != k) k = parent[k];
    return k;
  };
  std::vector<std::string> own;
  for (const auto& m : msgs) {
    std::string k = NormalizeMessageID(m.MessageID);
    if (k.empty()) k = NormalizeMessageID(rowThreadKey(m));
    find(k);
    // References go before In-Reply-To. The order of joins does not change who belongs together,
    // but it can change which id ends up as the root, and so the Key.
    for (const std::string* h : {&m.References, &m.InReplyTo}) {
      for (const auto& id : MessageIDList(*h)) {
        std::string a = find(k), b = find(id);
        // The current message's root takes over the other one. If <r2@x> and then <r3@x> both
        // answer <missing@x>, the root is first <r2@x> and finally <r3@x>. Joining the other way
        // round would give other keys.
        if (a != b) parent[b] = a;
      }
    }
    // Keeps the message's own key, not its root, because later messages may still move the root.
    // It is resolved once all joins are done.
    own.push_back(k);
  }
  std::map<std::string, std::vector<size_t>> byRoot;
  for (size_t i = 0; i < msgs.size(); ++i) byRoot[find(own[i])].push_back(i);
  auto older = [&](size_t a, size_t b) {
    return std::pair(msgs[a].Date, msgs[a].ID) < std::pair(msgs[b].Date, msgs[b].ID);
  };
  std::vector<PlainGroup> out;
  std::vector<std::pair<db::Time, int64_t>> newest;
  for (auto& [root, rows] : byRoot) {
    std::sort(rows.begin(), rows.end(), older);
    PlainGroup g{root, {}, 0};
    for (size_t i : rows) {
      g.IDs.push_back(msgs[i].ID);
      g.Unread += msgs[i].Read ? 0 : 1;
    }
    out.push_back(g);
    // The rows are sorted by now, so the last one is the newest and decides the group's place.
    newest.emplace_back(msgs[rows.back()].Date, msgs[rows.back()].ID);
  }
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices so that out and newest stay paired. Groups come newest first, the reverse of the
  // order inside a group.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return newest[a] > newest[b]; });
  std::vector<PlainGroup> sorted;
  for (size_t i : order) sorted.push_back(out[i]);
  return sorted;
}

// Members are positions in the list given to GroupThreads, so msgs must be in the same order as
// that list.
std::vector<PlainGroup> Plain(const ThreadGroups& groups, const std::vector<db::Message>& msgs) {
  std::vector<PlainGroup> out;
  for (const auto& g : groups) {
    PlainGroup p{g.Key, {}, g.UnreadCount};
    for (size_t i : g.Members) p.IDs.push_back(msgs[i].ID);
    out.push_back(p);
  }
  return out;
}

// Ids in many spellings: letters in either case, brackets doubled or
// missing, white space around and inside, non-ASCII letters (the Kelvin sign
// lowers to an ASCII k), lengths across eight-byte steps, missing parents,
// empty ids and bare ids in place of a list.
TEST(GroupThreads, AgreesWithPlainUnionFindOverKeyTexts) {
  // The fixed seed makes a failure repeatable with the same build.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto spelling = [&](int i) -> std::string {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // The number keeps ids apart and the letters vary their length: 30 gives "m30" plus four
    // letters from position 4, "m30efgh".
    std::string local = "m" + std::to_string(i) + letters.substr(static_cast<size_t>(i % 26), static_cast<size_t>(i % 13));
    // One number can stand for several ids. Cases 0, 1, 2 and the default differ only in case,
    // brackets and padding, cases 3 and 4 only in the case of a letter, and cases 5 and 6 meet
    // once the Kelvin sign is lowered. Case 7 gives an empty or an invalid id.
    switch (pick(9)) {
      case 0: return "<" + ToUpperASCII(local) + "@Example.ORG>";
      case 1: return "  <<" + local + "@example.org>> ";
      case 2: return local + "@example.org";
      case 3: return "<" + local + "@\xC3\x84x.example>";    // Ä
      case 4: return "<" + local + "@\xC3\xA4X.example>";    // ä
      case 5: return "<\xE2\x84\xAA" + local + "@x>";       // Kelvin sign
      case 6: return "<k" + local + "@x>";
      case 7: return pick(3) == 0 ? "<a b@x>" : "";
      default: return "<" + local + "@example.org>";
    }
  };
  std::vector<db::Message> msgs;
  for (int i = 1; i <= 400; ++i) {
    // Only 40 different dates for 400 messages, so ties that the row id must break are common.
    db::Message m = M(i, spelling(i), 1000 + pick(40));
    m.MailboxID = 1 + pick(2);
    m.UID = static_cast<uint32_t>(i);
    m.Read = pick(3) == 0;
    if (i > 1 && pick(3) != 0) {
      // Picks one of the up to 30 messages just before this one: for i = 100 the range is 70 to
      // 99. The result is below i, so the lookup in msgs stays in bounds.
      int parent = 1 + pick(std::min(i - 1, 30)) + std::max(0, i - 31);
      int refs = pick(4);
      // The numbers reach up to i + 20, so a reference may name a later message or, past 400, one
      // that does not exist.
      for (int r = 0; r < refs; ++r) m.References += (r ? " junk " : "") + spelling(1 + pick(i + 20));
      m.InReplyTo = pick(4) == 0 ? spelling(parent) : msgs[static_cast<size_t>(parent - 1)].MessageID;
    }
    if (pick(50) == 0) m.ID = 0;  // a row not stored yet: keyed by its folder and UID
    msgs.push_back(m);
  }
  const auto want = PlainGrouping(msgs);
  // Guards the test data: with more than 20 groups but fewer than 300, there are both separate and
  // joined messages, and the comparison means something.
  ASSERT_GT(want.size(), 20u);
  ASSERT_LT(want.size(), msgs.size() * 3 / 4);

  std::vector<const db::Message*> refs;
  for (const auto& m : msgs) refs.push_back(&m);
  EXPECT_EQ(Plain(GroupThreads(refs), msgs), want);

  std::vector<ThreadRow> rows;
  for (const auto& m : msgs) rows.push_back({m.ID, m.MailboxID, m.UID, m.Date, m.Read, m.MessageID, m.InReplyTo, m.References});
  // Pointers are taken once rows is full, since growing the vector could move its elements.
  std::vector<const ThreadRow*> rowRefs;
  for (const auto& r : rows) rowRefs.push_back(&r);
  EXPECT_EQ(Plain(GroupThreads(rowRefs), msgs), want);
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
  // Index 5 is message 6, the later one of conversation 3.
  msgs[5].Flags = {"\\Draft"};
  KeySet stopped = {"<e1@x>"};
  KeySet snoozed = {"<a1@x>", "<f1@x>"};
  auto r = ComputeWaiting(msgs, me, stopped, snoozed, db::Time{});
  std::vector<int64_t> ids;
  for (const auto& w : r.Waiting) ids.push_back(w.Message.ID);
  // Conversation 1 was answered, 4 went to automated addresses, 5 is stopped and 6 is snoozed,
  // which leaves the messages dated 40 and 50.
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 5}));
  // The user's second address is left out, and Carol's entry in Cc is merged into the first one,
  // whose name stays.
  ASSERT_EQ(r.Waiting[0].WaitingFor.size(), 1u);
  EXPECT_EQ(r.Waiting[0].WaitingFor[0], (Participant{"Carol", "carol@x.example"}));
  EXPECT_EQ(r.Waiting[0].Key, "<b1@x>");
  EXPECT_EQ(r.Waiting[0].Since, db::TimeFromUnix(40));
  EXPECT_EQ(r.Stopped, (std::map<int64_t, std::string>{{8, "<e1@x>"}}));
  // <a1@x> is no longer the last message of its conversation, so its snooze is stale. <f1@x> still
  // is, so its snooze stands.
  EXPECT_EQ(r.StaleSnoozes, (std::vector<std::string>{"<a1@x>"}));

  // A start time after the user's message: that conversation does not wait.
  auto later = ComputeWaiting(msgs, me, {}, {}, db::TimeFromUnix(45));
  ids.clear();
  for (const auto& w : later.Waiting) ids.push_back(w.Message.ID);
  // Message 4, dated 40, falls before the start at 45. Messages 8 and 9 return because no stopped
  // or snoozed keys are passed this time.
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 8, 9}));
  // Without the user's addresses no message counts as the user's, so nothing waits.
  EXPECT_TRUE(ComputeWaiting(msgs, {}, {}, {}, db::Time{}).Waiting.empty());
}

// Conversations whose last messages share their To and Cc texts: each waits
// for the same people, and a pair of automated addresses keeps every one of
// them from waiting, however often it repeats.
TEST(ComputeWaiting, RepeatedRecipientTexts) {
  const AddressSet me = {"me@x.example"};
  auto mine = [](int64_t id, const std::string& msgid, int64_t date, const std::string& to, const std::string& cc) {
    db::Message m = M(id, msgid, date, "Me <me@x.example>");
    m.To = to;
    m.CC = cc;
    return m;
  };
  const std::string people = "Carol <carol@x.example>, me@x.example", copied = "Dan <dan@x.example>";
  const std::string robots = "no-reply@x.example";
  std::vector<db::Message> msgs = {
      mine(1, "<a@x>", 30, people, copied), mine(2, "<b@x>", 10, robots, ""), mine(3, "<c@x>", 20, people, copied),
      mine(4, "<d@x>", 40, robots, ""),     mine(5, "<e@x>", 50, people, ""),
  };
  auto r = ComputeWaiting(msgs, me, {}, {}, db::Time{});
  std::vector<int64_t> ids;
  for (const auto& w : r.Waiting) ids.push_back(w.Message.ID);
  // Oldest first, by the dates 20, 30 and 50 and not by position in the list.
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 1, 5}));
  const std::vector<Participant> both = {{"Carol", "carol@x.example"}, {"Dan", "dan@x.example"}};
  ASSERT_EQ(r.Waiting.size(), 3u);
  EXPECT_EQ(r.Waiting[0].WaitingFor, both);
  EXPECT_EQ(r.Waiting[1].WaitingFor, both);
  // Same To text as messages 1 and 3 but no Cc, so Dan must not be carried over from them.
  EXPECT_EQ(r.Waiting[2].WaitingFor, (std::vector<Participant>{{"Carol", "carol@x.example"}}));
}

}  // namespace
}  // namespace lp::conversation
