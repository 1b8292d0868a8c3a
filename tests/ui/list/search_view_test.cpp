// The search over all mail as the list shows it: the list's unread-first
// setting, and what the pane says while the answer is still to come.
#include <gtest/gtest.h>

#include "store_support.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/sync/list_loads.h"

namespace lp::ui::test {
namespace {

std::vector<std::string> Subjects(const Model& m) {
  std::vector<std::string> out;
  for (const auto& x : m.list->filteredMessages) out.push_back(std::string(x.Subject));
  return out;
}

TEST(SearchView, UnreadFirstAndNoEmptyAnswerBeforeTheSearchEnds) {
  for (bool unreadFirst : {false, true}) {
    StoreFixture sf;
    Model& m = sf.m;
    m.cfg.Display.UnreadFirst = unreadFirst;
    m.searchMode = true;
    // Every body holds "Body"; One is the newest and Two the one read.
    tui::Cmd search = m.handleSearchCharacter("Body");
    ASSERT_TRUE(search);
    const std::string waiting = Plain(m.renderMessagesPane());
    EXPECT_EQ(waiting.find("no results"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("  searching…"), std::string::npos) << waiting;
    for (const auto& msg : Fixture::Run(search)) (void)m.Update(msg);
    EXPECT_EQ(Subjects(m), unreadFirst ? (std::vector<std::string>{"One", "Three", "Two"})
                                       : (std::vector<std::string>{"One", "Two", "Three"}))
        << unreadFirst;
  }
  // An answer with nothing in it says so.
  StoreFixture sf;
  sf.m.searchMode = true;
  for (const auto& msg : Fixture::Run(sf.m.handleSearchCharacter("nowhere-to-be-found"))) (void)sf.m.Update(msg);
  EXPECT_TRUE(sf.m.list->filteredMessages.empty());
  EXPECT_NE(Plain(sf.m.renderMessagesPane()).find("  no results"), std::string::npos);
}

std::vector<int64_t> idsOf(const std::vector<db::Message>& v) {
  std::vector<int64_t> out;
  for (const auto& x : v) out.push_back(x.ID);
  return out;
}

std::vector<int64_t> idsOf(const MessageList& v) {
  std::vector<int64_t> out;
  for (const auto& x : v) out.push_back(x.ID);
  return out;
}

// A search with more matches than a screen answers its first rows, then
// every match in the same order, the cursor kept on its message; a search
// overtaken by further typing (or by leaving the search) reads nothing.
TEST(SearchView, FirstRowsThenTheRestAndNothingForStaleText) {
  StoreFixture sf;
  Model& m = sf.m;
  const int extra = static_cast<int>(kSearchFirstRows) + 40;
  std::vector<db::Message> page;
  for (int i = 0; i < extra; ++i) {
    db::Message msg;
    msg.MailboxID = sf.archive;
    msg.UID = static_cast<uint32_t>(i + 1);
    msg.MessageID = "<many" + std::to_string(i) + "@example.test>";
    msg.Subject = "Statement " + std::to_string(i) + (i % 3 ? " statement" : "");  // ranks differ
    msg.From = "Bank <bank@example.test>";
    msg.Date = db::NowSeconds() - std::chrono::minutes(i % 7);  // dates repeat
    msg.BodyText = "monthly statement";
    page.push_back(std::move(msg));
  }
  ASSERT_TRUE(sf.f.store->UpsertMessages(page).has_value());
  auto all = sf.f.store->SearchAllMessages("statement", false);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), static_cast<size_t>(extra));

  m.searchMode = true;
  tui::Cmd stale = m.handleSearchCharacter("statem");
  tui::Cmd typed = m.handleSearchCharacter("statement");
  for (const auto& msg : Fixture::Run(stale)) EXPECT_FALSE(msg.is<MessagesLoadedMsg>());
  std::vector<tui::Msg> first = Fixture::Run(typed);
  ASSERT_FALSE(first.empty());
  const auto* firstRows = first[0].as<MessagesLoadedMsg>();
  ASSERT_NE(firstRows, nullptr);
  EXPECT_TRUE(firstRows->SearchFirst);
  std::vector<int64_t> want = idsOf(*all);
  std::vector<int64_t> head(want.begin(), want.begin() + kSearchFirstRows);
  EXPECT_EQ(idsOf(firstRows->Messages), head);

  tui::Cmd rest = m.Update(first[0]);
  ASSERT_TRUE(rest);
  EXPECT_EQ(m.list->messages.size(), static_cast<size_t>(kSearchFirstRows));
  EXPECT_FALSE(m.list->searchRunning);
  m.list->messageCursor = 5;
  const int64_t atCursor = m.currentMessage()->ID;
  for (const auto& msg : Fixture::Run(rest)) {
    const auto* r = msg.as<MessagesLoadedMsg>();
    if (!r) continue;
    EXPECT_FALSE(r->SearchFirst);
    EXPECT_EQ(idsOf(r->Messages), want);
    EXPECT_FALSE(m.Update(msg));
  }
  ASSERT_EQ(m.list->messages.size(), static_cast<size_t>(extra));
  EXPECT_EQ(m.currentMessage()->ID, atCursor);
  // The rows read what the records hold, their folder and account names too.
  for (size_t i = 0; i < all->size(); ++i) {
    const ListMessage& row = m.list->messages[i];
    const db::Message& rec = (*all)[i];
    EXPECT_EQ(std::string(row.Subject), rec.Subject);
    EXPECT_EQ(std::string(row.From), rec.From);
    EXPECT_EQ(std::string(row.MailboxName), rec.MailboxName);
    EXPECT_EQ(std::string(row.AccountName), rec.AccountName);
    EXPECT_EQ(row.Date, rec.Date);
    EXPECT_EQ(row.Read, rec.Read);
  }
  EXPECT_EQ(std::string(m.list->messages[0].MailboxName), "Archive");

  // Leaving the search before the rest is read: the rest reads nothing.
  stale = m.handleSearchCharacter("statements");
  first = Fixture::Run(m.handleSearchCharacter("statement"));
  ASSERT_FALSE(first.empty());
  rest = m.Update(first[0]);
  ASSERT_TRUE(rest);
  (void)m.exitSearchMode();
  for (const auto& msg : Fixture::Run(rest)) EXPECT_FALSE(msg.is<MessagesLoadedMsg>());
  for (const auto& msg : Fixture::Run(stale)) EXPECT_FALSE(msg.is<MessagesLoadedMsg>());
}

}  // namespace
}  // namespace lp::ui::test
