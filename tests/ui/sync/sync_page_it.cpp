// One folder sync page against the loopback Dovecot into a real store:
// cold and warm pages, the UIDVALIDITY reset, vanished messages and flags.
#include <gtest/gtest.h>

#include <thread>

#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/testsupport.h"
#include "ui/sync/sync.h"
#include "ui/sync/uid_write.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::ui {
namespace {

using namespace std::chrono_literals;
using imap::test::FreshAccount;
using imap::test::SimpleMessage;

Context Ctx() { return Context::Background().WithTimeout(60s); }

struct SyncIT : ::testing::Test {
  lp::test::TempDir dir;
  std::shared_ptr<db::DB> store;
  config::AccountConfig acct;
  std::unique_ptr<imap::Client> client;
  db::Account account;

  void SetUp() override {
    acct = FreshAccount("uisync");
    acct.ID = "acct";
    auto s = db::OpenPath(dir.Join("mail.db"));
    ASSERT_TRUE(s.has_value());
    store = *s;
    auto id = store->AddAccount("acct", acct.Name, "");
    ASSERT_OK(id);
    account = *store->GetAccount(*id);
    client = std::make_unique<imap::Client>(acct);
    ASSERT_OK(client->Connect(Ctx()));
  }

  int64_t folder(const std::string& name) {
    db::Mailbox mb;
    mb.AccountID = account.ID;
    mb.Name = name;
    mb.DisplayName = name;
    auto id = store->UpsertMailbox(mb);
    EXPECT_OK(id);
    return *id;
  }
  void append(const std::string& mailbox, int n, const std::string& prefix, bool seen = false,
              std::chrono::system_clock::time_point date = {}) {
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> flags;
      if (seen) flags.push_back("\\Seen");
      ASSERT_OK(client->AppendWithFlags(Ctx(), mailbox, SimpleMessage(prefix + std::to_string(i)), date, flags));
    }
  }
  // applied: the server state's mark a chain's previous page handed on.
  MailboxSyncedMsg sync(int64_t id, bool manual = false, uint64_t applied = 0) {
    MailboxSyncJob job{*store->GetMailbox(id), account, acct, manual, false, applied};
    auto now = std::chrono::steady_clock::now();
    return syncMailboxPage(Ctx(), *store, *client, job, now, now);
  }
  int64_t cached(int64_t id) { return *store->CountMessages(id); }
  // A page of the history fill, as a fresh run would build it from the store.
  MailboxSyncedMsg fill(int64_t id, uint64_t applied = 0) {
    MailboxSyncJob job{*store->GetMailbox(id), account, acct, false, false, applied, true};
    auto now = std::chrono::steady_clock::now();
    return syncMailboxPage(Ctx(), *store, *client, job, now, now);
  }
  // Fill pages until the folder lacks nothing; the number of pages.
  int fillAll(int64_t id) {
    int pages = 0;
    MailboxSyncedMsg r;
    do {
      r = fill(id, r.AppliedState);
      EXPECT_FALSE(r.Err) << r.Err->text();
      EXPECT_EQ(r.NewCount, 0) << "older mail is not new mail";
      ++pages;
    } while ((r.More || (r.FillTook > 0 && r.Uncached > 0)) && pages < 20);
    EXPECT_EQ(r.Uncached, 0);
    return pages;
  }
};

// The badge counts the server's unseen messages from the first page on;
// fill pages then take what the cache lacks, the newest first, until the
// cache holds the folder; a store that lost a run of messages in the middle
// (a cut, a crash) gets exactly those back.
TEST_F(SyncIT, HistoryFillTakesTheWholeFolderAndCountsComeFromTheServer) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Archive"));
  auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
  append("Archive", 20, "old-unseen", false, longAgo);
  append("Archive", 200, "seen", true, longAgo);
  append("Archive", 10, "new-unseen", false, longAgo);
  int64_t box = folder("Archive");

  auto cold = sync(box);
  ASSERT_FALSE(cold.Err) << cold.Err->text();
  EXPECT_EQ(cached(box), 25);
  EXPECT_EQ(cold.Uncached, 205);
  EXPECT_EQ(cold.ServerMessages, 230);
  EXPECT_EQ(store->GetMailbox(box)->UnreadCount, 30) << "the server's unseen count, not the cached rows'";

  EXPECT_EQ(fillAll(box), 3);
  EXPECT_EQ(cached(box), 230);
  auto mb = store->GetMailbox(box);
  EXPECT_EQ(mb->UnreadCount, 30);
  EXPECT_EQ(mb->Uncached, 0);
  EXPECT_EQ(mb->ServerUnseen, 30);
  EXPECT_EQ(*store->CountUnread(box), 30);

  ASSERT_OK(store->Exec("DELETE FROM messages WHERE mailbox_id = ? AND uid BETWEEN 50 AND 120", {box}));
  ASSERT_EQ(cached(box), 159);
  auto refill = fill(box);
  ASSERT_FALSE(refill.Err) << refill.Err->text();
  EXPECT_EQ(refill.Uncached, 0);
  EXPECT_EQ(cached(box), 230);
  EXPECT_EQ(store->GetMailbox(box)->UnreadCount, 30);

  // A folder already whole costs one ordinary page and takes nothing.
  auto whole = fill(box);
  EXPECT_EQ(whole.FillTook, 0);
  EXPECT_FALSE(whole.More);
}

TEST_F(SyncIT, ColdPageThenWarmPagesChainUntilDone) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Work"));
  append("Work", 30, "old");
  int64_t work = folder("Work");
  auto cold = sync(work);
  ASSERT_FALSE(cold.Err) << cold.Err->text();
  EXPECT_TRUE(cold.Cold);
  EXPECT_FALSE(cold.More);
  EXPECT_EQ(cold.NewCount, 25);
  EXPECT_FALSE(db::IsUnset(cold.SyncedAt));
  EXPECT_EQ(cached(work), 25);

  append("Work", 130, "new", false);
  append("Work", 2, "read", true);
  auto first = sync(work);
  ASSERT_FALSE(first.Err) << first.Err->text();
  EXPECT_FALSE(first.Cold);
  EXPECT_TRUE(first.More);
  EXPECT_TRUE(db::IsUnset(first.SyncedAt));  // only the last page moves the date
  EXPECT_EQ(first.NewCount, 98);             // the two read ones are stored, not new
  int pages = 1;
  MailboxSyncedMsg last = first;
  while (last.More && pages < 5) {
    last = sync(work, false, last.AppliedState);
    ASSERT_FALSE(last.Err) << last.Err->text();
    ++pages;
  }
  EXPECT_EQ(pages, 2);
  EXPECT_FALSE(db::IsUnset(last.SyncedAt));
  EXPECT_EQ(cached(work), 162);
  EXPECT_EQ(*store->CountUnread(work), 160);

  auto idle = sync(work);
  EXPECT_FALSE(idle.More);
  EXPECT_EQ(idle.NewCount, 0);
}

// Also as a chain's next page, handed the state the page before applied:
// what changed on the server since must still reach the cache, whether
// the folder stayed open (changes by another connection) or was closed by
// the sync's own connection writing.
TEST_F(SyncIT, VanishedMessagesAndServerFlagsReachTheCache) {
  imap::Client other(acct);
  ASSERT_OK(other.Connect(Ctx()));
  struct Case {
    std::string name;
    bool chained;
    imap::Client* writer;
  };
  for (const auto& [name, chained, writer] : std::vector<Case>{
           {"Alone", false, &other}, {"ChainedOpen", true, &other}, {"ChainedWritten", true, client.get()}}) {
    ASSERT_OK(client->CreateMailbox(Ctx(), name));
    append(name, 4, "m");
    int64_t id = folder(name);
    auto first = sync(id);
    ASSERT_FALSE(first.Err);
    ASSERT_EQ(cached(id), 4);
    ASSERT_NE(first.AppliedState, 0u);  // Dovecot offers CONDSTORE
    auto msgs = *store->ListMessages(id);
    uint32_t gone = msgs[0].UID, seen = msgs[1].UID, starred = msgs[2].UID;
    ASSERT_OK(writer->DeleteMessage(Ctx(), name, gone));
    ASSERT_OK(writer->MarkSeen(Ctx(), name, seen, true));
    ASSERT_OK(writer->MarkFlagged(Ctx(), name, starred, true));
    auto r = sync(id, false, chained ? first.AppliedState : 0);
    ASSERT_FALSE(r.Err) << r.Err->text();
    EXPECT_EQ(cached(id), 3) << name;
    auto after = *store->ListMessages(id);
    for (const auto& m : after) {
      EXPECT_NE(m.UID, gone) << name;
      EXPECT_EQ(m.Read, m.UID == seen) << name << " " << m.UID;
      EXPECT_EQ(m.Starred, m.UID == starred) << name << " " << m.UID;
    }
    EXPECT_EQ(*store->CountUnread(id), 2) << name;
  }
}

TEST_F(SyncIT, RecreatedFolderEmptiesAndRefillsTheCache) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Lists"));
  append("Lists", 3, "before");
  int64_t lists = folder("Lists");
  ASSERT_FALSE(sync(lists).Err);
  uint32_t before = *store->MailboxUIDValidity(lists);
  ASSERT_NE(before, 0u);

  // Dovecot drops a connection whose selected folder is deleted: start over.
  client = std::make_unique<imap::Client>(acct);
  ASSERT_OK(client->Connect(Ctx()));
  ASSERT_OK(client->DeleteMailbox(Ctx(), "Lists"));
  std::this_thread::sleep_for(1100ms);  // Dovecot's UIDVALIDITY is a time in seconds
  auto created = client->CreateMailbox(Ctx(), "Lists");
  ASSERT_OK(created);
  append("Lists", 2, "after");
  // A UID write under the value the store still holds is refused before
  // it reaches the new folder's messages.
  uint32_t staleUID = store->ListMessages(lists)->at(0).UID;
  auto write = client->MarkSeen(uidWriteContext(Ctx(), store.get(), lists, "Lists"), "Lists", staleUID, true);
  ASSERT_THAT(write, FailsWith(imap::kMailboxChanged));
  auto r = sync(lists);
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_TRUE(r.Cold);
  EXPECT_NE(*store->MailboxUIDValidity(lists), before);
  auto msgs = *store->ListMessages(lists);
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) EXPECT_TRUE(m.Subject.starts_with("after")) << m.Subject;
}

TEST_F(SyncIT, FailedCacheResetKeepsTheOldUIDValidityAndFailsTheSync) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Kept"));
  append("Kept", 2, "k");
  int64_t kept = folder("Kept");
  ASSERT_FALSE(sync(kept).Err);
  ASSERT_OK(store->SetMailboxUIDValidity(kept, 1));  // as if the server renumbered since
  // Make the reset fail: the cache refuses to lose its messages.
  ASSERT_TRUE(store->Exec("CREATE TRIGGER keep BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                  .has_value());
  auto r = sync(kept);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_NE(r.Err->text().find("disk says no"), std::string::npos) << r.Err->text();
  EXPECT_EQ(*store->MailboxUIDValidity(kept), 1u);
  EXPECT_EQ(cached(kept), 2);
}

}  // namespace
}  // namespace lp::ui
