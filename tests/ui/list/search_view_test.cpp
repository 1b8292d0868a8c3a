// The search over all mail as the list shows it: the list's unread-first
// setting, and what the pane says while the answer is still to come.
#include <gtest/gtest.h>

#include "store_support.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"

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

}  // namespace
}  // namespace lp::ui::test
