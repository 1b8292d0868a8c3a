/*
 * Checks state that outlives a cached message: snoozes and stopped waits, both filed under a key
 * made from the Message-ID. The key rule comes first, since the C++ functions and the SQL
 * expression must build the same key or a snooze would miss its message. Further tests cover wake
 * times, the lookup of snoozed messages, and the folders and messages that waiting considers.
 * Opening the store also tidies this state, so several tests prepare rows and then call Reopen to
 * see what is left.
 */
#include <gtest/gtest.h>

#include "db/internal/conn.h"
#include "db/message_key.h"
#include "db/snoozes.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

using SnoozesTest = StoreTest;

// White space and angle brackets are stripped from both ends, ASCII letters are lowered and one
// pair of brackets is put back, so "<<abc@x>>" and "abc@x" share a key. Ä keeps its case because
// only ASCII is folded. An id with nothing left, or with white space inside, falls back to the row
// id, as "<>" in row 7 gives "row:7".
TEST(MessageKey, RuleCases) {
  struct Case {
    const char* id;
    int64_t row;
    const char* key;
  } cases[] = {
      {"<ABC123@Example.COM>", 1, "<abc123@example.com>"},
      {" \t<ABC@x>\r\n", 1, "<abc@x>"},
      {"<<abc@x>>", 1, "<abc@x>"},
      {"abc@x", 1, "<abc@x>"},
      {"\v<abc@x>\f", 1, "<abc@x>"},
      {"<ÄBC@x>", 1, "<Äbc@x>"},
      {"", 7, "row:7"},
      {"<>", 7, "row:7"},
      {"   ", 7, "row:7"},
      {"<a b@x>", 7, "row:7"},
      {"<a\tb@x>", 7, "row:7"},
      // White space past the first eight bytes, in the last few, or beside
      // bytes of UTF-8; and a long id without any.
      {"<long-message-id\v@host.example>", 7, "row:7"},
      {"<long-message-id@host.exa mple>", 7, "row:7"},
      {"<\xC3\x84\xC3\x96\xC3\x9C\xC3\x84 long@x>", 7, "row:7"},
      {"<Long-Message-ID@Host.Example>", 1, "<long-message-id@host.example>"},
      {"", 0, "row:0"},
  };
  std::string reused;  // holds the previous case's key when the next is written
  for (const auto& c : cases) {
    Message m;
    m.MessageID = c.id;
    m.ID = c.row;
    EXPECT_EQ(MessageKey(m), c.key) << c.id;
    MessageKeyInto(c.id, c.row, reused);
    EXPECT_EQ(reused, c.key) << c.id;
  }
  // Comparing two rows' keys in place agrees with comparing the keys.
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      // Runs over every ordered pair, each case with itself included. Two unusable ids match when
      // their rows do, so "<>" and "<a b@x>", both in row 7, count as the same message.
      EXPECT_EQ(SameMessageKey(a.id, a.row, b.id, b.row), MessageKeyOf(a.id, a.row) == MessageKeyOf(b.id, b.row))
          << a.id << " / " << b.id;
    }
  }
  // Keys that differ only in a late character, or where one id merely continues the other, must
  // not match.
  EXPECT_FALSE(SameMessageKey("<abc@x>", 1, "<abd@x>", 1));
  EXPECT_FALSE(SameMessageKey("<abc@x>", 1, "<abc@xy>", 1));
}

TEST_F(SnoozesTest, KeyExpressionAgreesWithTheFunction) {
  int64_t box = AddFolder();
  // Covers trimming, doubled and absent brackets, letters outside ASCII, and ids that fall back to
  // the row, for which the expression has to use the id column.
  const char* ids[] = {"<ABC@X>", " <a@b>\v", "\f<c@d>", "<a b@c>", "", "<<x@y>>", "<ÄÖ@x>", "plain@x"};
  uint32_t uid = 1;
  for (const char* id : ids) {
    Message m = Msg(box, uid++, "x");
    m.MessageID = id;
    ASSERT_OK(db_->UpsertMessage(m));
  }
  // SQL computes the key beside the raw columns, and the loop below rebuilds it in C++ from those
  // same two values.
  auto rows = db_->Query("SELECT id, message_id, " + internal::MessageKeySQL() + " FROM messages");
  ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), std::size(ids));
  for (const auto& r : *rows) {
    Message m;
    m.ID = std::get<int64_t>(r[0]);
    m.MessageID = std::get<std::string>(r[1]);
    EXPECT_EQ(std::get<std::string>(r[2]), MessageKey(m)) << m.MessageID;
  }
}

TEST_F(SnoozesTest, ValidationDeadlinesAndExpiry) {
  Time t = TimeFromUnix(2000000000);
  // The target type is matched exactly, including its case.
  EXPECT_EQ(db_->SetSnooze("Message", "<a@x>", t).error().text(), "snooze: unknown target type \"Message\"");
  EXPECT_EQ(db_->SetSnooze("message", "  ", t).error().text(), "snooze: target key is required");
  EXPECT_EQ(db_->SetSnooze("message", "<a@x>", Time{}).error().text(), "snooze: a wake time is required");
  ASSERT_OK(db_->SetSnooze("message", "<a@x>", t));
  auto first = db_->ListSnoozes();
  // Gives the snooze a creation time that no later call could produce, so the next SetSnooze on
  // the same key can be seen to move the wake time and keep this.
  ASSERT_OK(db_->Exec("UPDATE snoozes SET created_at = 5"));
  ASSERT_OK(db_->SetSnooze("message", "<a@x>", TimeFromUnix(2000000100)));
  ASSERT_OK(db_->SetSnooze("thread", "<b@x>", TimeFromUnix(2000000050)));
  auto list = db_->ListSnoozes();
  ASSERT_EQ(list->size(), 2u);
  // Ordered by wake time: the thread wakes 50 seconds before the message, although it was added
  // later.
  EXPECT_EQ((*list)[0].TargetKey, "<b@x>");
  EXPECT_EQ((*list)[1].Until, TimeFromUnix(2000000100));
  EXPECT_EQ((*list)[1].CreatedAt, TimeFromUnix(5));

  // Looks strictly after the given time, so the snooze that ends at exactly that second is passed
  // over for the next one.
  auto next = db_->NextSnoozeDeadline(TimeFromUnix(2000000050));
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, TimeFromUnix(2000000100));
  // A snooze is due at its own second, which is just the one NextSnoozeDeadline skips; between
  // them no deadline is missed.
  EXPECT_EQ(db_->DeleteDueSnoozes(TimeFromUnix(2000000050)).value_or(-1), 1);
  EXPECT_EQ(db_->DeleteDueSnoozes(TimeFromUnix(2000000100)).value_or(-1), 1);
  // With no snooze left the call succeeds with an empty optional, which is not an error.
  auto none = db_->NextSnoozeDeadline(TimeFromUnix(0));
  ASSERT_OK(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(db_->ListSnoozedMessages()->empty());
}

TEST_F(SnoozesTest, SnoozedMessagesUseTheLowestCopyAndManyKeys) {
  int64_t inbox = AddFolder("INBOX");
  int64_t other = AddFolder("Archive");
  // The two copies differ in letter case only and so share one key. The inbox copy is stored first
  // and has the lower row id.
  ASSERT_OK(db_->UpsertMessage(Msg(inbox, 1, "<Same@X>")));
  ASSERT_OK(db_->UpsertMessage(Msg(other, 1, "<same@x>")));
  int64_t low = *db_->MessageIDByUID(inbox, 1);
  Time t = NowSeconds() + std::chrono::hours(1);
  ASSERT_OK(db_->SetSnooze("message", "<same@x>", t));
  // A thread and a message may be snoozed under the same key; they stay separate entries, and both
  // lead to the same copy.
  ASSERT_OK(db_->SetSnooze("thread", "<same@x>", t));
  // More keys than one statement takes: batches of 500.
  for (int i = 0; i < 1200; ++i) ASSERT_OK(db_->SetSnooze("message", "<absent" + std::to_string(i) + "@x>", t));
  auto list = db_->ListSnoozedMessages();
  ASSERT_OK(list);
  // The 1200 absent keys have no cached message and add nothing to the list.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Message.ID, low);
  EXPECT_EQ((*list)[1].Message.ID, low);
  EXPECT_EQ((*list)[0].TargetType, "message");
  EXPECT_EQ((*list)[1].TargetType, "thread");
}

TEST_F(SnoozesTest, OpenKeepsStateOfMessagesThatMayComeBack) {
  int64_t box = AddFolder();
  Time future = NowSeconds() + std::chrono::hours(24);
  ASSERT_OK(db_->UpsertMessage(Msg(box, 1, "<kept@x>")));
  ASSERT_OK(db_->UpsertMessage(Msg(box, 2, "<deleted@x>")));
  // Cached now; evicted (gone from the cache for a while, no tombstone).
  ASSERT_OK(db_->SetSnooze("message", "<kept@x>", future));
  // Only the first of these may survive the reopen: the second is deleted below, no row 99 exists,
  // and the last is made too old.
  std::vector<std::string> stop = {"<kept@x>", "<deleted@x>", "row:99", "<old@x>"};
  ASSERT_OK(db_->SetWaitingStopped(stop, true));
  ASSERT_OK(db_->SetSnooze("message", "<deleted@x>", future));
  ASSERT_OK(db_->SetSnooze("thread", "row:99", future));
  // A wake time in the past is accepted here; the entry is dropped when the store is opened again.
  ASSERT_OK(db_->SetSnooze("message", "<woke@x>", TimeFromUnix(1000)));
  // Dates the entry to 1970. Like "<kept@x>" it has neither a cached message nor a tombstone by
  // the time of the reopen, so its age is what removes it.
  ASSERT_OK(db_->Exec("UPDATE waiting_dismissals SET dismissed_at = 1000 WHERE message_key = '<old@x>'"));
  ASSERT_OK(db_->EvictMessage(*db_->MessageIDByUID(box, 1)));
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(box, 2)));  // tombstoned: gone for good
  Reopen();
  std::vector<std::string> snoozed;
  auto all = db_->ListSnoozes();
  ASSERT_OK(all);
  for (const auto& s : *all) snoozed.push_back(s.TargetType + " " + s.TargetKey);
  EXPECT_EQ(snoozed, (std::vector<std::string>{"message <kept@x>"}));
  auto stopped = db_->WaitingStopped();
  EXPECT_EQ(*stopped, (std::unordered_set<std::string>{"<kept@x>"}));
}

TEST_F(SnoozesTest, WaitingStateAndFolders) {
  std::vector<std::string> keys = {"<a@x>", " ", "<b@x>"};
  // One blank key rejects the whole batch: "<a@x>", which comes before it, is not stored either.
  EXPECT_EQ(db_->SetWaitingStopped(keys, true).error().text(), "waiting: empty key");
  EXPECT_TRUE(db_->WaitingStopped()->empty());
  std::vector<std::string> never = {"<never@x>"};
  // Lifting a stop that was never set succeeds.
  EXPECT_OK(db_->SetWaitingStopped(never, false));

  // The fixture opened an empty store: the waiting start is set.
  EXPECT_FALSE(IsUnset(*db_->WaitingSince()));
  // A stored value that is no number reads as unset instead of failing the call.
  ASSERT_OK(db_->SetSetting("waiting_since", "abcdefghij"));
  auto since = db_->WaitingSince();
  ASSERT_OK(since);
  EXPECT_TRUE(IsUnset(*since));

  // A folder is left out by its name, also behind a prefix as in "INBOX.Trash", by its display
  // name, or by a server flag whatever it is called. Sent and archive folders stay in.
  struct Case {
    const char* name;
    const char* display;
    std::vector<std::string> flags;
    bool excluded;
  } cases[] = {
      {"Trash", "", {}, true},          {"INBOX.Trash", "", {}, true},      {"Bin", "", {}, true},
      {"Deleted Items", "", {}, true},  {"Junk E-mail", "", {}, true},      {"Spam", "", {}, true},
      {"Drafts", "", {}, true},         {"Misc", "", {"\\Junk"}, true},     {"X", "", {"\\Trash"}, true},
      {"Y", "", {"\\Drafts"}, true},    {"Other", "Junk", {}, true},        {"Sent", "", {}, false},
      {"Archive", "", {}, false},       {"[Gmail]/All Mail", "", {}, false}, {"INBOX", "", {}, false},
  };
  for (const auto& c : cases) {
    Mailbox mb;
    mb.Name = c.name;
    mb.DisplayName = c.display;
    mb.Flags = c.flags;
    EXPECT_EQ(ExcludedFromWaiting(mb), c.excluded) << c.name;
  }
  Mailbox sent;
  // The flag decides alone, regardless of the name and of the flag's letter case; without it,
  // below, the name does.
  sent.Name = "Whatever";
  sent.Flags = {"\\sent"};
  EXPECT_TRUE(IsSentMailbox(sent));
  sent.Flags = {};
  sent.Name = "Sent Items";
  EXPECT_TRUE(IsSentMailbox(sent));
  sent.Name = "Drafts";
  EXPECT_FALSE(IsSentMailbox(sent));
}

TEST_F(SnoozesTest, CandidatesAndMessagesByID) {
  int64_t inbox = AddFolder("INBOX");
  int64_t trash = AddFolder("Trash");
  ASSERT_OK(db_->UpsertMessage(Msg(inbox, 1)));
  ASSERT_OK(db_->UpsertMessage(Msg(inbox, 2)));
  ASSERT_OK(db_->UpsertMessage(Msg(trash, 3)));
  // The Trash folder counts as excluded, so its message is missing and the two from the inbox
  // remain. The candidates come without body text, unlike the messages fetched by id further down.
  auto cands = db_->ListWaitingCandidates();
  ASSERT_OK(cands);
  ASSERT_EQ(cands->size(), 2u);
  for (const auto& m : *cands) {
    EXPECT_EQ(m.MailboxID, inbox);
    EXPECT_TRUE(m.BodyText.empty());
    EXPECT_FALSE(m.Subject.empty());
  }
  int64_t a = *db_->MessageIDByUID(inbox, 1), b = *db_->MessageIDByUID(inbox, 2);
  // The result follows the order asked for, repeats included, and passes over ids that have no
  // row: b, a, b, 9999 gives b, a, b.
  std::vector<int64_t> ids = {b, a, b, 9999};
  auto got = db_->ListMessagesByIDs(ids);
  ASSERT_OK(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].ID, b);
  EXPECT_EQ((*got)[1].ID, a);
  EXPECT_EQ((*got)[2].ID, b);
  EXPECT_FALSE((*got)[0].BodyText.empty());
}

TEST_F(SnoozesTest, WaitingStartOnlyForAnEmptyStore) {
  int64_t box = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(box, 1)));
  // The first open, on an empty store, had set a start; this overwrites it. At the reopen a
  // message is cached, so no new start may replace the value written here.
  ASSERT_OK(db_->SetSetting("waiting_since", ""));
  Reopen();
  EXPECT_EQ(*db_->GetSetting("waiting_since"), "");
}

}  // namespace
}  // namespace lp::db::test
