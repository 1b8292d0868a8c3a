// Storing one fetched page of a folder sync.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lp::ui
