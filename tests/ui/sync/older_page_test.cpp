// A page of older messages joins the loaded list in place: the list it
// gives must be the list a full reload of the same store gives.
#include <gtest/gtest.h>

#include "model_support.h"
#include "support/status.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;

// What the list shows: its rows in order (threaded: each conversation's
// members), the member count of every row, the cursor's message and its
// place on the screen.
struct Shape {
  std::vector<std::vector<int64_t>> rows;
  std::vector<int64_t> members;
  int64_t cursorID = 0;
  int cursorOnScreen = 0;
  bool operator==(const Shape&) const = default;
};

Shape shapeOf(const Model& m) {
  Shape s;
  const auto& L = *m.list;
  if (m.threadingInEffect()) {
    for (const auto& t : L.messageThreads) {
      std::vector<int64_t> ids;
      for (const auto& x : t.Messages) ids.push_back(x.ID);
      s.rows.push_back(ids);
    }
  } else {
    for (const auto& x : L.filteredMessages) s.rows.push_back({x.ID});
  }
  for (const auto& x : L.messages) s.members.push_back(x.ConversationMembers);
  const ListMessage* cur = m.currentMessage();
  s.cursorID = cur ? cur->ID : 0;
  s.cursorOnScreen = L.messageCursor - L.listOffset;
  return s;
}

// A message of Work: `hoursAgo` old, replying to the message of UID
// `parent` (0: none).
db::Message mail(int64_t box, uint32_t uid, int hoursAgo, bool read, uint32_t parent = 0) {
  db::Message msg;
  msg.MailboxID = box;
  msg.UID = uid;
  msg.MessageID = "<m" + std::to_string(uid) + "@example.test>";
  if (parent) {
    msg.InReplyTo = "<m" + std::to_string(parent) + "@example.test>";
    msg.References = msg.InReplyTo;
  }
  msg.Subject = parent ? "Re: topic " + std::to_string(parent) : "topic " + std::to_string(uid);
  msg.From = "a" + std::to_string(uid) + "@example.test";
  msg.To = "me@example.test";
  msg.Date = db::NowSeconds() - std::chrono::hours(hoursAgo);
  msg.Read = read;
  return msg;
}

struct Folder {
  Fixture f;
  int64_t work = 0;
  explicit Folder(config::Config cfg) : f(std::move(cfg)) {
    test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Work"});
    (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
    f.m.sync->syncing.clear();
    for (const auto& mb : f.m.sync->mailboxes)
      if (mb.Name == "Work") work = mb.ID;
    const auto& rows = f.m.sidebar->sidebarRows;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].kind == SidebarRowKind::kFolder && rows[i].mailboxID == work)
        f.m.sidebar->sidebarCursor = static_cast<int>(i);
  }
  void reload() { f.Drain(f.m.visibleMessagesCmd()); }
  // Stores the page as the older-messages load does and hands its result
  // to the model; returns the command the model answered with.
  tui::Cmd deliver(const std::vector<db::Message>& page, uint32_t lowest, uint32_t before) {
    auto stored = storeFetchedMessages(*f.store, work, page);
    EXPECT_FALSE(stored.err);
    OlderMessagesLoadedMsg msg;
    msg.MailboxID = work;
    msg.Count = static_cast<int>(page.size());
    msg.Page = readOlderPageRows(f.store, work, lowest, before);
    EXPECT_TRUE(msg.Page.has_value());
    f.m.sync->syncing.insert(work);
    return f.m.Update(msg);
  }
};

config::Config withDisplay(bool unreadFirst, bool threaded) {
  config::Config cfg = test::OneAccountConfig();
  cfg.Display.UnreadFirst = unreadFirst;
  cfg.Display.ThreadedConversations = threaded;
  return cfg;
}

TEST(OlderPage, JoinsTheListAsAReloadWouldShowIt) {
  struct Case {
    const char* name;
    bool unreadFirst, threaded;
  } cases[] = {
      {"plain", false, false},
      {"unread first", true, false},
      {"threaded", false, true},
      {"threaded, unread first", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder t(withDisplay(c.unreadFirst, c.threaded));
    // Loaded: UIDs 11..20, every other one read, newest the highest.
    for (uint32_t uid = 11; uid <= 20; ++uid)
      ASSERT_OK(t.f.store->UpsertMessage(mail(t.work, uid, 100 - static_cast<int>(uid) * 4, uid % 2 == 0)));
    t.reload();
    ASSERT_EQ(t.f.m.list->messages.size(), 10u);
    t.f.m.list->messageCursor = 4;
    t.f.m.list->listOffset = 2;
    const int64_t cursorID = t.f.m.currentMessage()->ID;

    // The older page: dates between the loaded ones, some read, two replies
    // into loaded conversations (one of them twice) and a conversation of
    // its own.
    std::vector<db::Message> page;
    for (uint32_t uid = 1; uid <= 6; ++uid) page.push_back(mail(t.work, uid, 100 - static_cast<int>(uid) * 13, uid % 3 == 0));
    page.push_back(mail(t.work, 7, 1, false, 15));
    page.push_back(mail(t.work, 8, 2, true, 15));
    page.push_back(mail(t.work, 9, 3, false, 12));
    page.push_back(mail(t.work, 10, 50, true, 2));
    (void)t.deliver(page, 1, 11);
    ASSERT_EQ(t.f.m.list->messages.size(), 20u) << "joined in place, nothing read again";
    const Shape joined = shapeOf(t.f.m);
    EXPECT_EQ(joined.cursorID, cursorID);
    if (c.threaded) {
      auto it = std::find_if(t.f.m.list->messages.begin(), t.f.m.list->messages.end(),
                             [](const ListMessage& x) { return x.UID == 15; });
      ASSERT_NE(it, t.f.m.list->messages.end());
      EXPECT_EQ(it->ConversationMembers, 3) << "the loaded row's conversation counts the page's replies";
    }
    t.reload();
    EXPECT_EQ(shapeOf(t.f.m), joined);
  }
}

TEST(OlderPage, ConversationsThePageMergesReadTheListAgain) {
  Folder t(withDisplay(false, true));
  // Two loaded replies to two messages not cached yet: two conversations.
  ASSERT_OK(t.f.store->UpsertMessage(mail(t.work, 11, 5, false, 1)));
  ASSERT_OK(t.f.store->UpsertMessage(mail(t.work, 12, 4, false, 2)));
  t.reload();
  ASSERT_EQ(t.f.m.list->messageThreads.size(), 2u);
  // The page's message 2 replies to message 1: one conversation now.
  tui::Cmd answer = t.deliver({mail(t.work, 1, 9, true), mail(t.work, 2, 8, true, 1)}, 1, 11);
  EXPECT_EQ(t.f.m.list->messages.size(), 2u) << "not joined";
  t.f.Drain(std::move(answer));
  const Shape after = shapeOf(t.f.m);
  ASSERT_EQ(t.f.m.list->messages.size(), 4u) << "read again";
  t.reload();
  EXPECT_EQ(shapeOf(t.f.m), after);
}

TEST(OlderPage, AListOutOfItsStoredOrderReadsAgain) {
  Folder t(withDisplay(true, false));
  for (uint32_t uid = 11; uid <= 13; ++uid) ASSERT_OK(t.f.store->UpsertMessage(mail(t.work, uid, 20 - static_cast<int>(uid), false)));
  t.reload();
  // Read here since the load: the unread-first order no longer holds.
  t.f.m.list->messages[0].Read = true;
  ASSERT_OK(t.f.store->UpsertMessage(mail(t.work, 13, 7, true)));
  tui::Cmd answer = t.deliver({mail(t.work, 1, 30, false)}, 1, 11);
  EXPECT_EQ(t.f.m.list->messages.size(), 3u) << "not joined";
  t.f.Drain(std::move(answer));
  EXPECT_EQ(t.f.m.list->messages.size(), 4u);
}

}  // namespace
}  // namespace lp::ui
