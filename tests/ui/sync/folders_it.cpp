// The folder-list refresh and older mail against the loopback Dovecot,
// through the model's own commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "imap/session_pool.h"
#include "ui/list/destructive.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/model/messages.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;
using imap::test::FreshAccount;
using imap::test::SimpleMessage;
using test::Fixture;

// Runs the model's folder commands (refresh, sync, delete, rename and older mail) against a real
// IMAP server and compares the server, the store and the loaded folders afterwards. The fixture's
// own client changes the server from outside, while the model's commands go through its session
// pool. Results are handed back to Update before the next step, because later commands are built
// from the loaded folders. A folder created on the server gets its local id only through a
// refresh, so one comes before any command that needs that id. For overlapping commands, a gate
// around the pool pauses one while another runs to its end.
Context Ctx() { return Context::Background().WithTimeout(60s); }

config::Config accountConfig(const config::AccountConfig& acct) {
  config::Config cfg;
  cfg.Accounts = {acct};
  // Must equal the id under which SetUp adds the account to the store, since loadAccounts is given
  // both the store and these configured accounts.
  cfg.Accounts[0].ID = "acct";
  cfg.Accounts[0].SyncMinutes = -1;
  cfg.Updates.CheckOnStartup = false;
  return cfg;
}

// Members are built from top to bottom, and the order matters: f and client are both made from
// acct, and logs takes its path from f's directory.
struct FoldersIT : ::testing::Test {
  config::AccountConfig acct = FreshAccount("uifolders");
  Fixture f{accountConfig(acct)};
  lp::test::ScopedEnv logs{"XDG_CONFIG_HOME", f.dir.Join("cfg")};
  imap::Client client{acct};
  int64_t account = 0;

  void SetUp() override {
    ASSERT_OK(client.Connect(Ctx()));
    // Only INBOX is stored at the start, so any other folder a test finds loaded came in through a
    // refresh.
    account = test::AddAccount(*f.store, "acct", acct.Name, {"INBOX"});
    (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  }
  // Runs the command and hands its one message back to the model.
  template <class T>
  T deliver(const tui::Cmd& c) {
    auto msgs = Fixture::Run(c);
    EXPECT_EQ(msgs.size(), 1u);
    const T* r = msgs.empty() ? nullptr : msgs[0].as<T>();
    EXPECT_NE(r, nullptr);
    // With no message, or one of another type, the failure is already recorded; an empty result
    // avoids reading through null, and nothing reaches Update.
    if (!r) return T{};
    // r points into msgs, which ends with this call, so the caller gets its own copy.
    T copy = *r;
    (void)f.m.Update(msgs[0]);
    return copy;
  }
  // The pointer leads into the live folder list and may dangle after the next Update. Callers look
  // the folder up again, or copy the row or id they still need. Null means no loaded folder has
  // exactly this name.
  const db::Mailbox* loaded(const std::string& name) {
    for (const auto& mb : f.m.sync->mailboxes) {
      if (mb.Name == name) return &mb;
    }
    return nullptr;
  }
};

TEST_F(FoldersIT, RefreshAddsNestedFoldersAndPrunesVanishedOnes) {
  for (const char* name : {"Work", "Work/Inbox", "Work/Alpha", "Temp"}) ASSERT_OK(client.CreateMailbox(Ctx(), name));
  auto first = deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
  ASSERT_FALSE(first.Err) << first.Err->text();
  for (const char* name : {"Work", "Work/Inbox", "Work/Alpha", "Temp"}) EXPECT_NE(loaded(name), nullptr) << name;
  // The real inbox keeps its row; Work/Inbox sits below Work.
  int inboxRows = 0;
  for (const auto& r : f.m.sidebar->sidebarRows) {
    // Rows that are not folders get a null mb, so both checks below pass over them.
    const db::Mailbox* mb = r.kind == SidebarRowKind::kFolder ? f.m.mailboxByID(r.mailboxID) : nullptr;
    if (mb && mb->Name == "Work/Inbox") {
      EXPECT_EQ(r.depth, 1);
      EXPECT_EQ(r.label, "Inbox");
    }
    if (mb && r.depth == 0 && mb->Name == "INBOX") ++inboxRows;
  }
  EXPECT_EQ(inboxRows, 1);

  // Kept by value because the second refresh removes the row, and the id is needed afterwards to
  // query the store.
  int64_t temp = loaded("Temp")->ID;
  // Gives Temp a cached message, so the count of 0 at the end shows that pruning removes a
  // folder's mail along with its row.
  test::AddMessage(*f.store, temp, 7, "cached", "a@example.test");
  ASSERT_OK(client.DeleteMailbox(Ctx(), "Temp"));
  auto second = deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
  ASSERT_FALSE(second.Err) << second.Err->text();
  EXPECT_EQ(second.Removed, (std::vector<int64_t>{temp}));
  EXPECT_TRUE(second.Mailboxes.empty()) << "nothing new the second time";
  EXPECT_EQ(loaded("Temp"), nullptr);
  EXPECT_FALSE(f.store->GetMailbox(temp).has_value());
  EXPECT_EQ(*f.store->CountMessages(temp), 0);
  EXPECT_NE(loaded("INBOX"), nullptr);
}

// A level of the server's tree that cannot be opened is stored, flagged, so
// its subfolders keep their parent; sync all leaves it alone.
TEST_F(FoldersIT, ParentsThatCannotBeOpenedAreStored) {
  // Only the subfolder is created. Lists then exists merely as a level above it, which the server
  // reports as one that cannot be opened.
  ASSERT_OK(client.CreateMailbox(Ctx(), "Lists/Rust"));
  auto first = deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
  ASSERT_FALSE(first.Err) << first.Err->text();
  const db::Mailbox* lists = loaded("Lists");
  ASSERT_NE(lists, nullptr);
  EXPECT_FALSE(selectableMailbox(*lists));
  EXPECT_NE(loaded("Lists/Rust"), nullptr);
  auto stored = f.store->ListMailboxes(account);
  ASSERT_OK(stored);
  EXPECT_TRUE(std::any_of(stored->begin(), stored->end(), [](const db::Mailbox& mb) { return mb.Name == "Lists"; }));
  // Nothing changed on the server, so the stored flags must compare equal to the listed ones;
  // otherwise Lists would come back as updated on every refresh.
  auto again = deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
  EXPECT_TRUE(again.Mailboxes.empty() && again.Updated.empty() && again.Removed.empty());

  (void)syncAllCmd(f.m);
  // syncAllCmd marks its folders while the command is being built, so the marks can be checked
  // although the command is never run.
  EXPECT_FALSE(f.m.sync->syncing.contains(loaded("Lists")->ID));
  EXPECT_TRUE(f.m.sync->syncing.contains(loaded("Lists/Rust")->ID));
}

// A folder tree deleted after one of its subfolders was opened: the same
// server session that synced the subfolder deletes the tree whole.
TEST_F(FoldersIT, DeletingATreeWithAnOpenedSubfolder) {
  for (const char* name : {"Work", "Work/Zed"}) ASSERT_OK(client.CreateMailbox(Ctx(), name));
  ASSERT_OK(client.AppendWithFlags(Ctx(), "Work/Zed", SimpleMessage("z"), {}, {}));
  (void)deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
  ASSERT_NE(loaded("Work/Zed"), nullptr);
  auto synced = deliver<MailboxSyncedMsg>(syncMailboxCmd(f.m, loaded("Work/Zed")->ID, false));
  ASSERT_FALSE(synced.Err) << synced.Err->text();
  // A copy, because delivering the deletion drops the row that loaded points to.
  const db::Mailbox work = *loaded("Work");
  auto deleted = deliver<FolderDeletedMsg>(deleteFolderCmd(f.m, work));
  ASSERT_FALSE(deleted.Err) << deleted.Err->text();
  EXPECT_EQ(deleted.Removed.size(), 2u);
  // Asked through the fixture's own connection, so this is the server's view and not what the
  // model believes.
  auto list = client.ListMailboxes(Ctx());
  ASSERT_OK(list);
  for (const auto& info : *list) EXPECT_TRUE(info.Name != "Work" && info.Name != "Work/Zed") << info.Name;
}

// The folder a sync left open in the account's session, or its parent,
// renamed through that session: the session goes on (no new connection)
// and the folder syncs under its new name.
TEST_F(FoldersIT, RenamingTheOpenFolderKeepsTheSession) {
  std::atomic<int> connects = 0;
  auto real = f.m.sessions->Connect;
  // Connections the pool opens pass through this counter and then the real Connect. An unchanged
  // count therefore means the session was reused; the fixture's client does not go through the
  // pool and is not counted.
  f.m.sessions->Connect = [&connects, real](const Context& ctx, const config::AccountConfig& cfg) {
    ++connects;
    return real(ctx, cfg);
  };
  struct Case {
    const char* how;
    // open is the name the synced subfolder has after the rename. Renaming B to Jobs turns B/Zed
    // into Jobs/Zed, although B/Zed itself was never named in the command.
    std::string rename, to, open;
  } cases[] = {
      {"the folder", "A/Zed", "A/Done", "A/Done"},
      {"its parent", "B", "Jobs", "Jobs/Zed"},
  };
  for (const auto& k : cases) {
    // The first letter is the top folder in both cases: "A/Zed" gives A and "B" gives B, so each
    // case works on a tree of its own.
    const std::string top = k.rename.substr(0, 1);
    for (const std::string& name : {top, top + "/Zed"}) ASSERT_OK(client.CreateMailbox(Ctx(), name));
    ASSERT_OK(client.AppendWithFlags(Ctx(), top + "/Zed", SimpleMessage("z"), {}, {}));
    (void)deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
    ASSERT_NE(loaded(top + "/Zed"), nullptr) << k.how;
    auto synced = deliver<MailboxSyncedMsg>(syncMailboxCmd(f.m, loaded(top + "/Zed")->ID, false));
    ASSERT_FALSE(synced.Err) << k.how << ": " << synced.Err->text();
    // Read after the first sync, which may itself have had to connect; only connections made from
    // here on count against the rename.
    const int before = connects.load();
    auto renamed = deliver<FolderRenamedMsg>(renameFolderCmd(f.m, *loaded(k.rename), k.to, std::nullopt));
    ASSERT_FALSE(renamed.Err) << k.how << ": " << renamed.Err->text();
    ASSERT_NE(loaded(k.open), nullptr) << k.how;
    auto again = deliver<MailboxSyncedMsg>(syncMailboxCmd(f.m, loaded(k.open)->ID, false));
    ASSERT_FALSE(again.Err) << k.how << ": " << again.Err->text();
    EXPECT_EQ(connects.load(), before) << k.how;
    // The one message must be neither lost nor stored a second time under the new name.
    EXPECT_EQ(*f.store->CountMessages(loaded(k.open)->ID), 1) << k.how;
  }
}

// Holds the next session call of the model's commands before it asks the
// pool for the account's session, or after the session is given back,
// until released.
class SessionGate {
 public:
  enum class Side { kBefore, kAfter };
  // The returned function shares ownership of the pool but holds the gate by plain pointer, so the
  // gate must outlive every call made through it.
  ClientSessionFunc wrap(std::shared_ptr<imap::SessionPool> pool) {
    return [this, pool](const Context& ctx, const config::AccountConfig& cfg,
                        const std::function<Status(imap::Client&)>& fn) -> Status {
      std::optional<Side> side;
      {
        std::lock_guard lk(mu_);
        // Takes the armed side and leaves none behind, so one call is held and later ones pass
        // straight through. The lock ends with this block because hold locks the same mutex, and
        // keeping it would deadlock.
        std::swap(side, armed_);
      }
      if (side == Side::kBefore) hold();
      Status st = pool->Do(ctx, cfg, fn);
      // The pool's call has returned by now, so the other command can use the account's session
      // while this one waits.
      if (side == Side::kAfter) hold();
      return st;
    };
  }
  // Has to run before the held command starts. Clearing both flags makes the gate usable for
  // another round; a leftover released_ would let the next call through without waiting.
  void arm(Side side) {
    std::lock_guard lk(mu_);
    armed_ = side;
    reached_ = released_ = false;
  }
  bool waitReached() {
    std::unique_lock lk(mu_);
    // False after 30 seconds, so a command that never reaches the gate fails the test instead of
    // hanging it.
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return reached_; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void hold() {
    std::unique_lock lk(mu_);
    reached_ = true;
    cv_.notify_all();
    // Waiting on the flag, not just the signal, means a release that comes before this wait is not
    // lost. After 30 seconds the call goes on even if nobody released it.
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return released_; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Side> armed_;
  bool reached_ = false, released_ = false;
};

// A folder-list refresh and a rename of Work (with Work/Zed, which holds a
// cached message) running across each other, either way round: the store
// and the loaded folders end with the renamed rows, each once, their ids
// and cache kept.
TEST_F(FoldersIT, ARefreshAcrossARenameKeepsTheRenamedRows) {
  struct Case {
    const char* how;
    bool holdRefresh;  // else the rename is held
  } cases[] = {
      {"refresh held before its session while the rename runs", true},
      {"rename held after its session while the refresh runs", false},
  };
  SessionGate gate;
  f.m.list->clientSession = gate.wrap(f.m.sessions);
  int round = 0;
  for (const auto& k : cases) {
    // Each round has its own names (Work0 to Jobs0, then Work1 to Jobs1), because the first
    // round's folders are still on the server during the second.
    const std::string from = "Work" + std::to_string(round), to = "Jobs" + std::to_string(round);
    ++round;
    for (const std::string& name : {from, from + "/Zed"}) ASSERT_OK(client.CreateMailbox(Ctx(), name));
    (void)deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
    ASSERT_NE(loaded(from + "/Zed"), nullptr) << k.how;
    const int64_t top = loaded(from)->ID, zed = loaded(from + "/Zed")->ID;
    // This message exists only in the store; the server's folder is empty. If the row were dropped
    // and added anew, the message could not come back, and the final count would not be 1.
    test::AddMessage(*f.store, zed, 1, "cached", "a@example.test");

    // Both commands are built before either runs, so each starts from the model as it was before
    // the rename.
    tui::Cmd refresh = refreshMailboxesCmd(f.m, account);
    tui::Cmd rename = renameFolderCmd(f.m, *loaded(from), to, std::nullopt);
    const tui::Cmd& held = k.holdRefresh ? refresh : rename;
    const tui::Cmd& other = k.holdRefresh ? rename : refresh;
    // Held before its session, the refresh lists the folders only once the rename is done. Held
    // after its session, the rename has already reached the server but its command has not
    // finished, and the refresh lists the new names in that gap.
    gate.arm(k.holdRefresh ? SessionGate::Side::kBefore : SessionGate::Side::kAfter);
    std::vector<tui::Msg> heldMsgs;
    // heldMsgs is written on this thread and read only after the join, so it needs no lock.
    std::thread t([&] { heldMsgs = Fixture::Run(held); });
    ASSERT_TRUE(gate.waitReached()) << k.how;
    auto otherMsgs = Fixture::Run(other);
    gate.release();
    t.join();
    ASSERT_EQ(heldMsgs.size(), 1u) << k.how;
    ASSERT_EQ(otherMsgs.size(), 1u) << k.how;
    // The loop takes them as they came.
    (void)f.m.Update(otherMsgs[0]);
    (void)f.m.Update(heldMsgs[0]);
    // The rename was the other command when the refresh was held, and the held one otherwise.
    if (const auto* r = (k.holdRefresh ? otherMsgs : heldMsgs)[0].as<FolderRenamedMsg>()) {
      EXPECT_FALSE(r->Err) << k.how << ": " << r->Err->text();
    }

    auto stored = f.store->ListMailboxes(account);
    ASSERT_OK(stored) << k.how;
    std::map<std::string, int64_t> storedIDs, loadedIDs;
    // emplace reports false for a name seen before. Without that check a duplicate row would
    // vanish in the map and the comparison below could still pass.
    for (const auto& mb : *stored) EXPECT_TRUE(storedIDs.emplace(mb.Name, mb.ID).second) << k.how << ": " << mb.Name;
    for (const auto& mb : f.m.sync->mailboxes) {
      if (mb.AccountID == account) EXPECT_TRUE(loadedIDs.emplace(mb.Name, mb.ID).second) << k.how << ": " << mb.Name;
    }
    EXPECT_EQ(loadedIDs, storedIDs) << k.how;
    EXPECT_FALSE(storedIDs.contains(from)) << k.how;
    EXPECT_FALSE(storedIDs.contains(from + "/Zed")) << k.how;
    // The old ids under the new names show that the rows were renamed in place, not replaced.
    EXPECT_EQ(storedIDs[to], top) << k.how;
    EXPECT_EQ(storedIDs[to + "/Zed"], zed) << k.how;
    EXPECT_EQ(*f.store->CountMessages(zed), 1) << k.how;
  }
}

TEST_F(FoldersIT, OlderMailPagesInBelowTheCachedOnes) {
  ASSERT_OK(client.CreateMailbox(Ctx(), "Archive2"));
  // 130 messages give one full page and one short one: the first sync caches 25, the next page
  // brings 100, and 5 are left.
  for (int i = 0; i < 130; ++i)
    ASSERT_OK(client.AppendWithFlags(Ctx(), "Archive2", SimpleMessage("old" + std::to_string(i)), {}, {}));
  (void)deliver<MailboxesRefreshedMsg>(refreshMailboxesCmd(f.m, account));
  int64_t box = loaded("Archive2")->ID;
  auto cold = deliver<MailboxSyncedMsg>(syncMailboxCmd(f.m, box, false));
  ASSERT_FALSE(cold.Err) << cold.Err->text();
  ASSERT_EQ(*f.store->CountMessages(box), 25);

  auto page = deliver<OlderMessagesLoadedMsg>(loadOlderMessagesCmd(f.m, box));
  ASSERT_FALSE(page.Err) << page.Err->text();
  EXPECT_EQ(page.Count, 100);
  // 125 of the 130 are cached at this point, so there is still older mail to ask for.
  EXPECT_FALSE(page.Exhausted);
  EXPECT_EQ(f.m.statusMsg, "loaded 100 older");
  auto rest = deliver<OlderMessagesLoadedMsg>(loadOlderMessagesCmd(f.m, box));
  EXPECT_EQ(rest.Count, 5);
  EXPECT_TRUE(rest.Exhausted);
  EXPECT_EQ(*f.store->CountMessages(box), 130);
  // The short page was delivered to the model, which remembers the folder as exhausted and hands
  // back an empty command.
  EXPECT_FALSE(loadOlderMessagesCmd(f.m, box)) << "exhausted for this run";
}

}  // namespace
}  // namespace lp::ui
