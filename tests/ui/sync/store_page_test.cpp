// Storing one fetched page of a folder sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

#include "imap/client.h"
#include "model_support.h"
#include "ui/sync/sync.h"
#include "support/status.h"

namespace lp::ui {
namespace {

db::Message fetched(uint32_t uid, bool read = false) {
  db::Message m;
  m.UID = uid;
  m.MessageID = "<m" + std::to_string(uid) + "@example.test>";
  m.Subject = "message " + std::to_string(uid);
  m.Read = read;
  return m;
}

std::vector<uint32_t> uidsOf(const std::vector<db::Message>& msgs) {
  std::vector<uint32_t> out;
  for (const auto& m : msgs) out.push_back(m.UID);
  return out;
}

struct StorePage : ::testing::Test {
  lp::test::TempDir dir;
  std::shared_ptr<db::DB> store = *db::OpenPath(dir.Join("mail.db"));
  int64_t inbox = 0;
  void SetUp() override {
    int64_t account = test::AddAccount(*store, "acct", "Work", {"INBOX"});
    inbox = store->ListMailboxes(account)->at(0).ID;
  }
};

TEST_F(StorePage, NewMessagesAreTheUnreadOnesNotCachedOrDeletedHere) {
  test::AddMessage(*store, inbox, 1, "cached", "a@example.test");
  test::AddMessage(*store, inbox, 2, "deleted here", "a@example.test");
  ASSERT_OK(store->DeleteMessage(*store->MessageIDByUID(inbox, 2)));
  auto page = storeFetchedMessages(*store, inbox,
                                   {fetched(1), fetched(2), fetched(3), fetched(4, true), fetched(3), fetched(5)});
  ASSERT_FALSE(page.err);
  EXPECT_EQ(uidsOf(page.fresh), (std::vector<uint32_t>{3, 5}));
  for (const auto& m : page.fresh) {
    EXPECT_EQ(m.ID, *store->MessageIDByUID(inbox, m.UID));
    EXPECT_EQ(m.MailboxID, inbox);
  }
  EXPECT_EQ(*store->CountMessages(inbox), 4);  // 1, 3, 4 and 5
  EXPECT_FALSE(*store->MessageExists(inbox, 2));
}

TEST_F(StorePage, AFailingMessageKeepsTheOnesBeforeIt) {
  ASSERT_TRUE(store->Exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.uid = 7 "
                          "BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                  .has_value());
  auto page = storeFetchedMessages(*store, inbox, {fetched(6), fetched(7), fetched(8)});
  ASSERT_TRUE(page.err.has_value());
  EXPECT_NE(page.err->text().find("disk says no"), std::string::npos) << page.err->text();
  EXPECT_EQ(uidsOf(page.fresh), (std::vector<uint32_t>{6}));
  EXPECT_TRUE(*store->MessageExists(inbox, 6));
  EXPECT_FALSE(*store->MessageExists(inbox, 8));
}

// What a page writes: since a usable mark only the messages the server
// changed after it that the cache knew, and the vanished check only when a
// message below the mark's UIDNEXT or one taken since is gone; else the
// whole state with the page's own flags.
TEST(ReconcileWritesTest, SinceTheMarkOnlyWhatChangedAfterIt) {
  auto msg = [](uint32_t uid, uint64_t modseq, bool seen = false) {
    return imap::ServerMessage{uid, seen, false, seen ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{},
                               modseq};
  };
  const FolderServerMark mark{9, 6, 4, 100};  // UIDs 1, 2, 4, 5 at modseq 100
  struct Case {
    const char* what;
    std::vector<imap::ServerMessage> server;
    std::vector<uint32_t> known;
    FolderServerMark mark;
    bool fresh;
    std::vector<uint32_t> written;  // UIDs with read/flag writes
    bool vanishedCheck;
  } cases[] = {
      {"nothing changed", {msg(1, 50), msg(2, 60), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5}, mark, false, {}, false},
      {"a flag changed, new mail beyond the cache",
       {msg(1, 50), msg(2, 101, true), msg(4, 90), msg(5, 100), msg(7, 102)}, {1, 2, 4, 5}, mark, false, {2}, false},
      {"a message gone below UIDNEXT", {msg(1, 50), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5}, mark, false, {}, true},
      {"a message taken since gone", {msg(1, 50), msg(2, 60), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5, 7}, mark, false,
       {}, true},
      {"no mark", {msg(1, 50), msg(2, 60)}, {1, 2}, {}, false, {1, 2, 3}, true},
      {"another UIDVALIDITY", {msg(1, 50)}, {1}, {8, 6, 4, 100}, false, {1, 3}, true},
      {"a message without MODSEQ", {msg(1, 0), msg(2, 60), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5}, mark, false,
       {1, 2, 3, 4, 5}, true},
      {"a fresh cache", {msg(1, 50)}, {1}, mark, true, {1, 3}, true},
  };
  for (const auto& c : cases) {
    std::unordered_map<uint32_t, std::vector<std::string>> page{{3, {"$page"}}};
    auto w = planReconcileWrites(c.server, c.known, page, c.mark, 9, c.fresh);
    std::vector<uint32_t> flagged;
    for (const auto& [uid, f] : w.flags) flagged.push_back(uid);
    std::sort(flagged.begin(), flagged.end());
    EXPECT_EQ(flagged, c.written) << c.what;
    EXPECT_EQ(w.vanishedCheck, c.vanishedCheck) << c.what;
    for (uint32_t uid : c.written) {
      if (uid != 3) {
        EXPECT_TRUE(w.seen.contains(uid)) << c.what << " " << uid;
      }
    }
    if (w.vanishedCheck) {
      EXPECT_EQ(w.uids.size(), c.server.size() + 1) << c.what << ": the server's and the page's";
    }
    if (w.flags.contains(3)) {
      EXPECT_EQ(w.flags.at(3), std::vector<std::string>{"$page"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace lp::ui
