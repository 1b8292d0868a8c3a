// One folder sync page against the loopback Dovecot into a real store:
// cold and warm pages, the UIDVALIDITY reset, vanished messages and flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "base/ignore.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/layouts.h"
#include "support/tcp_proxy.h"
#include "support/testsupport.h"
#include "ui/sync/fill.h"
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
  // The pages' sizes (smaller than the client's, so that a few messages
  // make a chain).
  size_t newMailPage = kNewMailPage, fillPage = kFillPage;
  MailboxSyncJob newJob(int64_t id) {
    MailboxSyncJob job;
    job.mailbox = *store->GetMailbox(id);
    job.account = account;
    job.cfg = acct;
    return job;
  }
  MailboxSyncedMsg page(MailboxSyncJob job, const std::function<bool()>& yield = {}) {
    job.newMailPage = newMailPage;
    job.fillPage = fillPage;
    auto now = std::chrono::steady_clock::now();
    return syncMailboxPage(Ctx(), *store, *client, job, now, now, yield);
  }
  // before: the chain's previous page (its applied state and known UIDs).
  MailboxSyncedMsg sync(int64_t id, bool manual = false, const MailboxSyncedMsg* before = nullptr) {
    MailboxSyncJob job = newJob(id);
    job.manual = manual;
    if (before) {
      job.appliedState = before->More ? before->AppliedState : 0;
      job.known = before->More ? before->Known : nullptr;
    }
    return page(std::move(job));
  }
  int64_t cached(int64_t id) { return *store->CountMessages(id); }
  // A page of the history fill: with `before`, the next page of its chain;
  // without, as a fresh run would build it from the store.
  MailboxSyncedMsg fill(int64_t id, const MailboxSyncedMsg* before = nullptr,
                        const std::function<bool()>& yield = {}) {
    MailboxSyncJob job = newJob(id);
    job.fill = true;
    if (before) {
      job.appliedState = before->AppliedState;
      job.known = before->Known;
      // After a page that took the whole new mail (as syncFillPageCmd).
      job.newMailTaken = !before->More && before->AppliedState != 0;
    }
    return page(std::move(job), yield);
  }
  // Fill pages until the folder lacks nothing; the number of pages.
  int fillAll(int64_t id) {
    int pages = 0;
    MailboxSyncedMsg r;
    do {
      r = fill(id, pages > 0 ? &r : nullptr);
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

  fillPage = 100;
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

// A message the store refuses in the middle of a fill page ends the page
// with the store's error: what came before it in the fetch's order stays
// stored (the newest first, each chunk ascending), nothing after it is
// written, and once the store takes it again the next fill takes the rest.
TEST_F(SyncIT, AStoreFailureInAFillPageKeepsWhatCameBeforeIt) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Refuse"));
  append("Refuse", 360, "old", true, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));
  int64_t box = folder("Refuse");
  ASSERT_FALSE(sync(box).Err);
  ASSERT_EQ(cached(box), 25);  // UIDs 336 to 360
  ASSERT_OK(store->Exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.uid = 180 "
                        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  // The fill asks for 236-335, then 136-235, 36-135 and 1-35.
  auto failed = fill(box);
  ASSERT_TRUE(failed.Err.has_value());
  EXPECT_NE(failed.Err->text().find("disk says no"), std::string::npos) << failed.Err->text();
  EXPECT_EQ(cached(box), 25 + 100 + 44);
  for (uint32_t uid : {236u, 136u, 179u}) EXPECT_TRUE(*store->MessageExists(box, uid)) << uid;
  for (uint32_t uid : {180u, 181u, 235u, 135u, 1u}) EXPECT_FALSE(*store->MessageExists(box, uid)) << uid;

  ASSERT_OK(store->Exec("DROP TRIGGER refuse"));
  EXPECT_EQ(fillAll(box), 1);
  EXPECT_EQ(cached(box), 360);
}

// A fill page hands the session over as soon as the user's own command
// waits: it stops after the chunk on the wire, counts what it took, and the
// next page takes the rest from what the chain knew.
TEST_F(SyncIT, AFillPageEndsEarlyWhenTheUserWaitsAndTheNextPageTakesTheRest) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Old"));
  append("Old", 260, "old", true, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));
  int64_t box = folder("Old");
  auto cold = sync(box);
  ASSERT_FALSE(cold.Err) << cold.Err->text();
  ASSERT_EQ(cold.Uncached, 235);

  auto cut = fill(box, nullptr, [] { return true; });
  ASSERT_FALSE(cut.Err) << cut.Err->text();
  EXPECT_EQ(cut.FillTook, static_cast<int>(kFetchChunk)) << "the chunk on the wire, then the user's turn";
  EXPECT_EQ(cut.Uncached, 235 - static_cast<int64_t>(kFetchChunk));
  EXPECT_EQ(cached(box), 25 + static_cast<int64_t>(kFetchChunk));
  ASSERT_NE(cut.Known, nullptr);
  EXPECT_EQ(cut.Known->size(), static_cast<size_t>(cached(box)));
  EXPECT_EQ(cut.ServerMark.HighestModseq, 0u) << "a folder still lacking mail has no mark to compare with";

  auto rest = fill(box, &cut);
  ASSERT_FALSE(rest.Err) << rest.Err->text();
  EXPECT_EQ(rest.FillTook, 235 - static_cast<int>(kFetchChunk));
  EXPECT_EQ(rest.Uncached, 0);
  EXPECT_EQ(cached(box), 260);
  EXPECT_NE(rest.ServerMark.HighestModseq, 0u);
}

// The pages in the middle of a fill go on from the selection and the state
// the page before left (no fresh selection, no search for new mail while
// the server holds the same state): whatever the server changed between two
// pages still reaches the cache with the next one, new mail as new mail,
// and every page leaves the cache holding exactly the server's messages
// less those still lacking. The last page records the folder's mark.
TEST_F(SyncIT, ServerChangesBetweenFillPagesReachTheCacheWithTheNextPage) {
  imap::Client other(acct);
  ASSERT_OK(other.Connect(Ctx()));
  ASSERT_OK(client->CreateMailbox(Ctx(), "Big"));
  append("Big", 500, "old", true, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));
  int64_t box = folder("Big");
  ASSERT_FALSE(sync(box).Err);
  ASSERT_EQ(cached(box), 25);  // UIDs 476 to 500
  fillPage = 50;
  auto last = fill(box);
  ASSERT_FALSE(last.Err) << last.Err->text();
  ASSERT_NE(last.AppliedState, 0u);

  struct Case {
    const char* what;
    std::function<void()> change;
    int news;
  } cases[] = {
      {"nothing changed", [] {}, 0},
      {"new mail elsewhere", [&] { ASSERT_OK(other.AppendWithFlags(Ctx(), "Big", SimpleMessage("new1"), {}, {})); }, 1},
      {"nothing changed since", [] {}, 0},
      {"a cached message read elsewhere", [&] { ASSERT_OK(other.MarkSeen(Ctx(), "Big", 490, false)); }, 0},
      {"a cached message deleted elsewhere", [&] { ASSERT_OK(other.DeleteMessage(Ctx(), "Big", 480)); }, 0},
      {"a lacking message deleted elsewhere", [&] { ASSERT_OK(other.DeleteMessage(Ctx(), "Big", 10)); }, 0},
      {"new mail through the fill's own connection",
       [&] { ASSERT_OK(client->AppendWithFlags(Ctx(), "Big", SimpleMessage("new2"), {}, {})); }, 1},
  };
  int news = 0;
  for (const auto& c : cases) {
    c.change();
    auto r = fill(box, &last);
    ASSERT_FALSE(r.Err) << c.what << ": " << r.Err->text();
    EXPECT_EQ(r.NewCount, c.news) << c.what;
    EXPECT_EQ(r.FillTook, 50) << c.what;
    EXPECT_EQ(r.ServerMessages - r.Uncached, cached(box)) << c.what;
    news += r.NewCount;
    last = r;
  }
  EXPECT_FALSE(*store->MessageExists(box, 480));
  auto msgs = *store->ListMessages(box);
  for (const auto& m : msgs) {
    if (m.UID == 490) EXPECT_FALSE(m.Read);
  }
  EXPECT_EQ(*store->CountUnread(box), 3);

  int pages = 0;
  while (last.FillTook > 0 && last.Uncached > 0 && pages < 10) {
    last = fill(box, &last);
    ASSERT_FALSE(last.Err) << last.Err->text();
    news += last.NewCount;
    ++pages;
  }
  EXPECT_EQ(news, 2) << "each new message announced once";
  EXPECT_EQ(last.Uncached, 0);
  EXPECT_EQ(cached(box), 500);  // 500 and 2 new, 2 deleted
  EXPECT_EQ(last.ServerMessages, 500);
  EXPECT_NE(last.ServerMark.HighestModseq, 0u) << "the last page records the mark";
}

// A folder whose server mark is the one of its last complete sync is left
// alone (nothing read, nothing written but the sync time); any change on the
// server (a flag, new mail, a message gone) gives another mark, and that
// sync brings the change in.
TEST_F(SyncIT, TheLastCompleteSyncsMarkSaysNothingChangedAndAnyServerChangeEndsIt) {
  imap::Client other(acct);
  ASSERT_OK(other.Connect(Ctx()));
  ASSERT_OK(client->CreateMailbox(Ctx(), "Quiet"));
  append("Quiet", 6, "q");
  int64_t box = folder("Quiet");
  auto last = sync(box);
  ASSERT_FALSE(last.Err) << last.Err->text();
  ASSERT_NE(last.ServerMark.HighestModseq, 0u);
  auto uids = *store->KnownMessageUIDs(box);
  uint32_t lowest = *std::min_element(uids.begin(), uids.end());

  struct Case {
    const char* what;
    std::function<void()> change;
    int64_t cached;
    int64_t unread;
  } cases[] = {
      {"nothing changed", [] {}, 6, 6},
      {"a message read elsewhere", [&] { ASSERT_OK(other.MarkSeen(Ctx(), "Quiet", lowest, true)); }, 6, 5},
      {"nothing changed since", [] {}, 6, 5},
      {"new mail", [&] { ASSERT_OK(other.AppendWithFlags(Ctx(), "Quiet", SimpleMessage("new"), {}, {})); }, 7, 6},
      {"a message deleted elsewhere", [&] { ASSERT_OK(other.DeleteMessage(Ctx(), "Quiet", lowest + 1)); }, 6, 5},
  };
  for (const auto& c : cases) {
    c.change();
    bool quiet = std::string(c.what).starts_with("nothing");
    auto r = sync(box, false, &last);
    ASSERT_FALSE(r.Err) << c.what << ": " << r.Err->text();
    EXPECT_EQ(r.Unchanged, quiet) << c.what;
    EXPECT_FALSE(db::IsUnset(r.SyncedAt)) << c.what;
    EXPECT_EQ(cached(box), c.cached) << c.what;
    EXPECT_EQ(*store->CountUnread(box), c.unread) << c.what;
    EXPECT_NE(r.ServerMark.HighestModseq, 0u) << c.what;
    if (!quiet) {
      EXPECT_NE(r.ServerMark, last.ServerMark) << c.what;
    }
    last = r;
  }
}

// The cache's state of a folder: every row's UID, read, starred and flags.
std::vector<std::tuple<uint32_t, bool, bool, std::vector<std::string>>> rowsOf(db::DB& store, int64_t box) {
  std::vector<std::tuple<uint32_t, bool, bool, std::vector<std::string>>> out;
  auto messages = store.ListMessages(box);
  EXPECT_TRUE(messages.has_value());
  if (!messages) return out;
  for (const auto& m : *messages) out.emplace_back(m.UID, m.Read, m.Starred, m.Flags);
  std::sort(out.begin(), out.end());
  return out;
}

// A sync from the folder's mark writes only what the server changed after
// it, and leaves the cache exactly as a whole reconcile does: a second store
// kept without a mark is synced beside it through every kind of change.
TEST_F(SyncIT, ASyncFromTheMarkLeavesTheCacheAsAWholeReconcileDoes) {
  imap::Client other(acct);
  ASSERT_OK(other.Connect(Ctx()));
  ASSERT_OK(client->CreateMailbox(Ctx(), "Same"));
  append("Same", 12, "s");
  append("Same", 4, "r", true);
  int64_t box = folder("Same");
  // The store without a mark, its own client and account.
  auto whole = *db::OpenPath(dir.Join("whole.db"));
  auto wholeAccount = *whole->GetAccount(*whole->AddAccount("acct", acct.Name, ""));
  db::Mailbox wb;
  wb.AccountID = wholeAccount.ID;
  wb.Name = wb.DisplayName = "Same";
  int64_t wholeBox = *whole->UpsertMailbox(wb);
  imap::Client wholeClient(acct);
  ASSERT_OK(wholeClient.Connect(Ctx()));
  auto syncWhole = [&] {
    MailboxSyncJob job;
    job.mailbox = *whole->GetMailbox(wholeBox);
    job.account = wholeAccount;
    job.cfg = acct;
    auto now = std::chrono::steady_clock::now();
    auto r = syncMailboxPage(Ctx(), *whole, wholeClient, job, now, now);
    // Without a mark, as the whole reconcile runs.
    EXPECT_OK(whole->Exec("UPDATE mailboxes SET mark_modseq = 0"));
    return r;
  };
  ASSERT_FALSE(sync(box).Err);
  ASSERT_FALSE(syncWhole().Err);
  ASSERT_EQ(rowsOf(*store, box), rowsOf(*whole, wholeBox));
  auto uids = *store->KnownMessageUIDs(box);
  std::vector<uint32_t> u(uids.begin(), uids.end());
  std::sort(u.begin(), u.end());

  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"read, unread and starred elsewhere",
       [&] {
         ASSERT_OK(other.MarkSeenUIDs(Ctx(), "Same", {u[0], u[1]}, true));
         ASSERT_OK(other.MarkSeen(Ctx(), "Same", u[13], false));
         ASSERT_OK(other.MarkFlagged(Ctx(), "Same", u[2], true));
       }},
      {"a keyword and a message gone",
       [&] {
         uint32_t validity = *store->MailboxUIDValidity(box);
         ASSERT_OK(other.SetKeyword(Ctx(), "Same", u[3], validity, "$todo", true));
         ASSERT_OK(other.DeleteMessage(Ctx(), "Same", u[4]));
       }},
      {"new mail, a flag changed and changed back",
       [&] {
         ASSERT_OK(other.AppendWithFlags(Ctx(), "Same", SimpleMessage("late"), {}, {"\\Flagged"}));
         ASSERT_OK(other.MarkFlagged(Ctx(), "Same", u[5], true));
         ASSERT_OK(other.MarkFlagged(Ctx(), "Same", u[5], false));
       }},
      {"new mail gone again and an old one gone",
       [&] {
         ASSERT_OK(other.DeleteMessage(Ctx(), "Same", u.back() + 1));
         ASSERT_OK(other.DeleteMessage(Ctx(), "Same", u[6]));
       }},
      {"nothing", [] {}},
  };
  for (const auto& c : cases) {
    c.change();
    ASSERT_NE(store->FolderMark(box)->Mark.HighestModseq, 0u) << c.what << ": the sync starts from a mark";
    auto r = sync(box);
    ASSERT_FALSE(r.Err) << c.what << ": " << r.Err->text();
    auto w = syncWhole();
    ASSERT_FALSE(w.Err) << c.what << ": " << w.Err->text();
    EXPECT_EQ(rowsOf(*store, box), rowsOf(*whole, wholeBox)) << c.what;
    EXPECT_EQ(*store->CountUnread(box), *whole->CountUnread(wholeBox)) << c.what;
    EXPECT_EQ(store->GetMailbox(box)->UnreadCount, whole->GetMailbox(wholeBox)->UnreadCount) << c.what;
    EXPECT_NE(r.ServerMark.HighestModseq, 0u) << c.what;
  }
  EXPECT_EQ(cached(box), 14);
}

// A read, starred or deleted message here whose server write failed (it
// never reached the server) leaves the server's mark as it was; the local
// write cleared the folder's own, so the next sync reconciles the folder in
// full and the cache shows the server's state again. A local write while a
// sync runs keeps that sync from recording its mark.
TEST_F(SyncIT, ALocalWriteTheServerNeverConfirmedIsUndoneByTheNextSync) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Local"));
  append("Local", 150, "old", true, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));
  append("Local", 3, "l");
  int64_t box = folder("Local");
  ASSERT_FALSE(sync(box).Err);
  ASSERT_GT(cached(box), 0);
  int64_t id = *store->MessageIDByUID(box, std::get<0>(rowsOf(*store, box).back()));
  ASSERT_FALSE(store->GetMessage(id)->Read);

  // A fill page that takes the 128 messages the cache lacks, with a local
  // write between its chunks.
  bool wrote = false;
  auto during = fill(box, nullptr, [&] {
    if (!wrote) wrote = static_cast<bool>(store->MarkRead(id, true));
    return false;
  });
  ASSERT_FALSE(during.Err) << during.Err->text();
  ASSERT_TRUE(wrote);
  EXPECT_EQ(during.Uncached, 0);
  EXPECT_EQ(during.ServerMark.HighestModseq, 0u) << "no mark over a local write";
  EXPECT_EQ(store->FolderMark(box)->Mark.HighestModseq, 0u);
  auto next = sync(box);
  ASSERT_FALSE(next.Err) << next.Err->text();
  EXPECT_FALSE(next.Unchanged);
  EXPECT_FALSE(store->GetMessage(id)->Read) << "the server's state again";
  ASSERT_TRUE(sync(box).Unchanged);

  struct Case {
    const char* what;
    std::function<Status()> localWrite;
  } cases[] = {
      {"read here", [&] { return store->MarkReadBatch(std::vector<int64_t>{id}, {}); }},
      {"starred here", [&] { return store->MarkStarred(id, true); }},
  };
  for (const auto& c : cases) {
    auto before = rowsOf(*store, box);
    ASSERT_OK(c.localWrite()) << c.what;
    ASSERT_NE(rowsOf(*store, box), before) << c.what;
    auto r = sync(box);
    ASSERT_FALSE(r.Err) << c.what << ": " << r.Err->text();
    EXPECT_FALSE(r.Unchanged) << c.what << ": the server's mark is the same, the folder's was cleared";
    EXPECT_EQ(rowsOf(*store, box), before) << c.what;
    EXPECT_EQ(*store->CountUnread(box), 3) << c.what;
    EXPECT_TRUE(sync(box).Unchanged) << c.what << ": the full sync recorded a mark again";
  }
}

// The marks live in the store: after a restart (the store reopened, a new
// connection) the first sync of a folder nobody changed writes only its
// sync time, and a folder that changed meanwhile is still taken.
TEST_F(SyncIT, AReopenedStoreSkipsAnUnchangedFolderAndTakesAChangedOne) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Still"));
  ASSERT_OK(client->CreateMailbox(Ctx(), "Moved"));
  append("Still", 5, "still");
  append("Moved", 5, "moved");
  int64_t still = folder("Still");
  int64_t moved = folder("Moved");
  ASSERT_FALSE(sync(still).Err);
  ASSERT_FALSE(sync(moved).Err);
  auto stillRows = rowsOf(*store, still);
  auto stillBox = *store->GetMailbox(still);

  client.reset();
  ASSERT_OK(store->Close());
  store.reset();
  imap::Client other(acct);
  ASSERT_OK(other.Connect(Ctx()));
  ASSERT_OK(other.AppendWithFlags(Ctx(), "Moved", SimpleMessage("while away"), {}, {}));
  std::this_thread::sleep_for(1100ms);  // a later sync time, in seconds
  store = *db::OpenPath(dir.Join("mail.db"));
  client = std::make_unique<imap::Client>(acct);
  ASSERT_OK(client->Connect(Ctx()));

  auto s = sync(still);
  ASSERT_FALSE(s.Err) << s.Err->text();
  EXPECT_TRUE(s.Unchanged);
  EXPECT_FALSE(s.Changed);
  EXPECT_EQ(rowsOf(*store, still), stillRows);
  auto after = *store->GetMailbox(still);
  EXPECT_GT(after.LastSynced, stillBox.LastSynced) << "the sync time is written";
  EXPECT_EQ(after.UnreadCount, stillBox.UnreadCount);

  auto m = sync(moved);
  ASSERT_FALSE(m.Err) << m.Err->text();
  EXPECT_FALSE(m.Unchanged);
  EXPECT_EQ(m.NewCount, 1);
  EXPECT_EQ(cached(moved), 6);
  EXPECT_TRUE(sync(moved).Unchanged);
}

// New mail beyond a page chains; the next page goes on from the UIDs the
// page before knew and takes exactly the rest.
TEST_F(SyncIT, NewMailBeyondAPageChainsOnTheKnownUIDsHandedOn) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Busy"));
  append("Busy", 3, "old");
  int64_t box = folder("Busy");
  ASSERT_FALSE(sync(box).Err);
  append("Busy", 130, "new");
  newMailPage = 50;
  std::vector<MailboxSyncedMsg> pages{sync(box)};
  while (pages.back().More && pages.size() < 10) pages.push_back(sync(box, false, &pages.back()));
  ASSERT_EQ(pages.size(), 3u);
  int news = 0;
  for (const auto& p : pages) {
    ASSERT_FALSE(p.Err) << p.Err->text();
    news += p.NewCount;
  }
  EXPECT_EQ(news, 130) << "every new message announced once";
  ASSERT_NE(pages[1].Known, nullptr);
  EXPECT_EQ(pages[1].Known->size(), 103u);
  EXPECT_EQ(cached(box), 133);
  EXPECT_NE(pages.back().ServerMark.HighestModseq, 0u);
}

// A folder's first page selects it once (the state read and the newest
// page go on in that selection); a fill page of an empty folder takes its
// newest messages as new mail and the older ones after them in the same
// page, and what it could not take waits for the next page.
TEST_F(SyncIT, AFirstPageSelectsItsFolderOnceAndAFillOfAnEmptyFolderTakesTheOlderMailToo) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Once"));
  append("Once", 30, "once");
  int64_t once = folder("Once");
  uint64_t before = client->selections();
  auto cold = sync(once);
  ASSERT_FALSE(cold.Err) << cold.Err->text();
  EXPECT_EQ(cached(once), 25);
  EXPECT_EQ(client->selections() - before, 1u);

  ASSERT_OK(client->CreateMailbox(Ctx(), "Empty"));
  append("Empty", 20, "read", true, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));
  append("Empty", 40, "unread");
  int64_t box = folder("Empty");
  fillPage = 20;
  before = client->selections();
  uint64_t turns = client->liveness().Turns;
  auto first = fill(box);
  ASSERT_FALSE(first.Err) << first.Err->text();
  EXPECT_TRUE(first.Cold);
  EXPECT_EQ(client->selections() - before, 1u);
  // The selection with the state read behind it, then the messages.
  EXPECT_EQ(client->liveness().Turns - turns, 2u);
  EXPECT_EQ(first.NewCount, 25) << "the newest page is new mail";
  EXPECT_EQ(first.FillTook, 20);
  EXPECT_EQ(cached(box), 45);
  EXPECT_EQ(first.Uncached, 15);
  for (uint32_t uid : {60u, 36u, 35u, 16u}) EXPECT_TRUE(*store->MessageExists(box, uid)) << uid;
  EXPECT_FALSE(*store->MessageExists(box, 15));
  auto rest = fill(box, &first);
  ASSERT_FALSE(rest.Err) << rest.Err->text();
  EXPECT_EQ(rest.NewCount, 0);
  EXPECT_EQ(rest.FillTook, 15);
  EXPECT_EQ(rest.Uncached, 0);
  EXPECT_EQ(cached(box), 60);
  EXPECT_EQ(*store->CountUnread(box), 40);

  // Cut short after its first chunk, the page goes on in the chain.
  ASSERT_OK(client->CreateMailbox(Ctx(), "Cut"));
  append("Cut", 130, "cut");
  int64_t cut = folder("Cut");
  newMailPage = 100;
  fillPage = 100;
  auto stopped = fill(cut, nullptr, [] { return true; });
  ASSERT_FALSE(stopped.Err) << stopped.Err->text();
  EXPECT_EQ(cached(cut), static_cast<int64_t>(kFetchChunk));
  EXPECT_EQ(stopped.NewCount, 25);
  EXPECT_EQ(stopped.FillTook, static_cast<int>(kFetchChunk) - 25);
  ASSERT_TRUE(fillContinues(stopped));
  auto after = fill(cut, &stopped);
  ASSERT_FALSE(after.Err) << after.Err->text();
  EXPECT_EQ(after.NewCount, 0);
  EXPECT_EQ(cached(cut), 130);
}

// A fill page sends the state read right behind its folder's selection:
// a folder the server holds nothing in costs that one round trip, and one
// the server cannot open fails as a selection does, the connection still
// in step for the next folder.
TEST_F(SyncIT, AFillPageReadsItsFoldersStateWithTheSelection) {
  ASSERT_OK(client->CreateMailbox(Ctx(), "Void"));
  int64_t empty = folder("Void");
  uint64_t turns = client->liveness().Turns;
  auto none = fill(empty);
  ASSERT_FALSE(none.Err) << none.Err->text();
  EXPECT_EQ(client->liveness().Turns - turns, 1u);
  EXPECT_EQ(none.Uncached, 0);
  EXPECT_EQ(none.ServerMessages, 0);

  int64_t gone = folder("NotOnTheServer");
  auto refused = fill(gone);
  ASSERT_TRUE(refused.Err);
  EXPECT_TRUE(refused.Err->text().starts_with("select NotOnTheServer")) << refused.Err->text();

  ASSERT_OK(client->CreateMailbox(Ctx(), "After"));
  append("After", 3, "after", true);
  int64_t after = folder("After");
  turns = client->liveness().Turns;
  auto next = fill(after);
  ASSERT_FALSE(next.Err) << next.Err->text();
  EXPECT_EQ(client->liveness().Turns - turns, 2u);
  EXPECT_EQ(cached(after), 3);
  EXPECT_EQ(*store->CountUnread(after), 0) << "the flags of the state read reach the cache";
}

// A folder the cache holds nothing of shows its newest page before its
// server state is read: through a link that cuts every connection before
// it has carried the state, the page comes all the same. The chain's next
// page reads the state and brings what changed on the server meanwhile:
// no row lost or doubled, every flag as the server has it.
TEST_F(SyncIT, AColdFolderTakesItsNewestPageBeforeItsStateAndTheNextPageReadsIt) {
  auto layout = lp::test::FindServerLayout("default");
  ASSERT_TRUE(layout);
  constexpr int kMessages = 6000;
  lp::test::SeedFolder(*layout, acct.User, "INBOX", kMessages, 2000);
  int64_t inbox = folder("INBOX");
  lp::test::TcpProxy proxy(acct.IMAPPort);
  config::AccountConfig viaProxy = acct;
  viaProxy.IMAPPort = proxy.port();
  // What reading the state costs a connection, sign-in included.
  long stateBytes = 0;
  {
    imap::Client probe(viaProxy);
    ASSERT_OK(probe.Connect(Ctx()));
    std::vector<imap::ServerMessage> state;
    uint32_t uidvalidity = 0;
    ASSERT_OK(probe.ServerState(Ctx(), "INBOX", state, uidvalidity));
    ASSERT_EQ(state.size(), static_cast<size_t>(kMessages));
    stateBytes = proxy.BytesDown();
    LP_IGNORE(probe.Close(), "the probe's own connection");
  }
  proxy.CutEachAfter(stateBytes);
  imap::Client narrow(viaProxy);
  ASSERT_OK(narrow.Connect(Ctx()));
  auto now = std::chrono::steady_clock::now();
  auto cold = syncMailboxPage(Ctx(), *store, narrow, newJob(inbox), now, now);
  ASSERT_FALSE(cold.Err) << cold.Err->text();
  EXPECT_EQ(proxy.BudgetCuts(), 0);
  EXPECT_TRUE(cold.Cold);
  EXPECT_TRUE(cold.StateDue);
  EXPECT_FALSE(cold.More);
  EXPECT_EQ(cold.Uncached, -1) << "the server's counts come with the state";
  EXPECT_EQ(cached(inbox), 100);
  EXPECT_FALSE(db::IsUnset(cold.SyncedAt));

  // Meanwhile on the server: a cached message goes, one is read, one
  // flagged, and one arrives.
  auto msgs = *store->ListMessages(inbox);
  ASSERT_EQ(msgs.size(), 100u);
  uint32_t gone = msgs[0].UID, read = 0, flagged = msgs[2].UID;
  for (const auto& m : msgs) {
    if (!m.Read && m.UID != gone && m.UID != flagged) read = m.UID;
  }
  ASSERT_NE(read, 0u);
  ASSERT_OK(client->DeleteMessage(Ctx(), "INBOX", gone));
  ASSERT_OK(client->MarkSeen(Ctx(), "INBOX", read, true));
  ASSERT_OK(client->MarkFlagged(Ctx(), "INBOX", flagged, true));
  append("INBOX", 1, "arrived");

  MailboxSyncJob next = newJob(inbox);
  next.known = cold.Known;
  auto state = page(std::move(next));
  ASSERT_FALSE(state.Err) << state.Err->text();
  EXPECT_FALSE(state.StateDue);
  EXPECT_FALSE(state.More);
  EXPECT_EQ(state.NewCount, 1);
  EXPECT_EQ(state.ServerMessages, kMessages);
  EXPECT_EQ(state.Uncached, kMessages - 100);
  EXPECT_EQ(cached(inbox), 100);
  auto distinct = store->QueryRow("SELECT count(DISTINCT uid) FROM messages WHERE mailbox_id = " + std::to_string(inbox));
  ASSERT_OK(distinct);
  EXPECT_EQ(std::get<int64_t>((*distinct)[0]), 100);
  std::vector<imap::ServerMessage> server;
  uint32_t uidvalidity = 0;
  ASSERT_OK(client->ServerState(Ctx(), "INBOX", server, uidvalidity));
  std::map<uint32_t, const imap::ServerMessage*> byUID;
  for (const auto& s : server) byUID[s.UID] = &s;
  for (const auto& m : *store->ListMessages(inbox)) {
    auto s = byUID.find(m.UID);
    ASSERT_NE(s, byUID.end()) << m.UID << " is gone from the server";
    EXPECT_EQ(m.Read, s->second->Seen) << m.UID;
    EXPECT_EQ(m.Starred, s->second->Flagged) << m.UID;
  }
  EXPECT_TRUE(*store->MessageExists(inbox, flagged));
  EXPECT_FALSE(*store->MessageExists(inbox, gone));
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
  newMailPage = 100;
  auto first = sync(work);
  ASSERT_FALSE(first.Err) << first.Err->text();
  EXPECT_FALSE(first.Cold);
  EXPECT_TRUE(first.More);
  EXPECT_TRUE(db::IsUnset(first.SyncedAt));  // only the last page moves the date
  EXPECT_EQ(first.NewCount, 98);             // the two read ones are stored, not new
  int pages = 1;
  MailboxSyncedMsg last = first;
  while (last.More && pages < 5) {
    last = sync(work, false, &last);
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
    MailboxSyncedMsg chain = first;
    chain.More = true;  // as the chain's next page
    auto r = sync(id, false, chained ? &chain : nullptr);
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
