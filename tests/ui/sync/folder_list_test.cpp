// Folder-list refresh rules, older mail and sync all, without a server.
#include <gtest/gtest.h>

#include <algorithm>

#include "model_support.h"
#include "ui/model/messages.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {
namespace {

using test::Fixture;

// Exercises folder-list comparison, sync-all and older-mail rules through plain function calls and
// the model's Update, with no server behind them. Loaded builds a model whose store and loaded
// folders agree, and the tests then call a command function or hand Update a result message they
// made themselves, so each test fixes the order in which results arrive. Most outcomes are read
// from the shared sync state: syncing marks folders with work under way, and olderExhausted those
// with no older mail left. Both outlive a single call, so tests reset them wherever an earlier
// step could leak into a later check.
db::Mailbox box(int64_t id, const std::string& name, std::vector<std::string> flags = {}, std::string delim = "/") {
  db::Mailbox mb;
  mb.ID = id;
  mb.Name = name;
  mb.Flags = std::move(flags);
  mb.Delimiter = std::move(delim);
  return mb;
}

TEST(FolderRefresh, WhatIsPrunedAndWhatCountsAsChanged) {
  std::vector<db::Mailbox> stored = {box(1, "INBOX"), box(2, "Work"), box(3, "Gone"), box(4, "Old/Stuff")};
  // Work is matched by name and INBOX is exempt although the server list lacks it, which leaves
  // ids 3 and 4, in stored order.
  EXPECT_EQ(prunableMailboxIDs(stored, {"Work"}), (std::vector<int64_t>{3, 4})) << "an inbox stays";
  EXPECT_TRUE(prunableMailboxIDs(stored, {}).empty()) << "an empty server list removes nothing";

  struct Case {
    db::Mailbox fresh;
    bool same;
  } cases[] = {
      {box(0, "Work", {"\\HasNoChildren", "\\Sent"}), true},
      {box(0, "Work", {"\\hasnochildren", "\\SENT"}), true},  // letter case only
      {box(0, "Work", {"\\HasNoChildren"}), false},
      {box(0, "Work", {"\\HasNoChildren", "\\Sent"}, "."), false},
  };
  db::Mailbox have = box(2, "Work", {"\\HasNoChildren", "\\Sent"});
  // The ids (2 against 0) and the display names differ in every case, so the true ones also show
  // that neither counts as a change.
  have.DisplayName = "old name";
  for (const auto& c : cases) EXPECT_EQ(sameMailboxMetadata(have, c.fresh), c.same) << c.fresh.Delimiter;
}

// A loaded account whose folders are named Box1 ... BoxN (plus INBOX).
struct Loaded {
  Fixture f{test::OneAccountConfig()};
  explicit Loaded(int folders) {
    std::vector<std::string> names = {"INBOX"};
    // The folders argument includes INBOX, so the loop starts at 1: Loaded(3) gives INBOX, Box1
    // and Box2.
    for (int i = 1; i < folders; ++i) names.push_back("Box" + std::to_string(i));
    test::AddAccount(*f.store, "acct-1", "Home", names);
    (void)f.m.Update(loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
    // Drops whatever marks loading left behind, so the sizes checked later come from the test's
    // own calls.
    f.m.sync->syncing.clear();
  }
};

TEST(SyncAll, AsksOnlyPastTenFolders) {
  Loaded ten(10);
  // Emptied so that the entry looked for below can only come from requestSyncAll.
  ten.f.m.sync->lastFolderRefresh.clear();
  EXPECT_TRUE(requestSyncAll(ten.f.m));
  EXPECT_EQ(ten.f.m.overlay, Overlay::kNone);
  EXPECT_EQ(ten.f.m.sync->syncing.size(), 10u);
  EXPECT_EQ(ten.f.m.sync->syncVisible.size(), 10u) << "manual syncs show their spinner";
  EXPECT_TRUE(ten.f.m.sync->lastFolderRefresh.contains(ten.f.m.sync->accounts.at(0).ID)) << "the folder list is read too";

  Loaded eleven(11);
  // False is also the answer when there is no folder at all; the open overlay is what tells the
  // two apart.
  EXPECT_FALSE(requestSyncAll(eleven.f.m));
  EXPECT_EQ(eleven.f.m.overlay, Overlay::kSyncAllConfirm);
  EXPECT_EQ(syncAllConfirmText(eleven.f.m),
            "Sync all 11 folders across 1 account?\n\nWith this many folders it can take a while. Mail stays usable "
            "meanwhile.");
  struct Case {
    const char* key;
    bool closes, syncs;
  } keys[] = {{"x", false, false}, {"n", true, false}, {"esc", true, false}, {"y", true, true}, {"enter", true, true}};
  for (const auto& k : keys) {
    // Each key needs the question open and no folder marked, since the key before it may have
    // closed the overlay or started 11 syncs.
    eleven.f.m.overlay = Overlay::kSyncAllConfirm;
    eleven.f.m.sync->syncing.clear();
    (void)handleSyncAllConfirmKey(eleven.f.m, tui::KeyFromName(k.key));
    EXPECT_EQ(eleven.f.m.overlay == Overlay::kNone, k.closes) << k.key;
    EXPECT_EQ(eleven.f.m.sync->syncing.size(), k.syncs ? 11u : 0u) << k.key;
  }
  Fixture none(test::OneAccountConfig());
  EXPECT_FALSE(requestSyncAll(none.m)) << "no folder, nothing";

  // A level of the tree that cannot be opened is neither synced nor counted.
  Loaded parent(11);
  // A reference to the loaded row itself, so the new flags are what requestSyncAll sees: 11 rows
  // less this one make ten, which is within the limit.
  db::Mailbox& lists = parent.f.m.sync->mailboxes.at(1);
  lists.Flags = {"\\HasChildren", "\\NoSelect"};
  EXPECT_TRUE(requestSyncAll(parent.f.m)) << "ten folders to open: no question";
  EXPECT_EQ(parent.f.m.overlay, Overlay::kNone);
  EXPECT_EQ(parent.f.m.sync->syncing.size(), 10u);
  EXPECT_FALSE(parent.f.m.sync->syncing.contains(lists.ID));
}

TEST(OlderMail, NothingOlderThanUIDOneOrAnEmptyFolder) {
  // Zero stands for a folder with no cached message; 1 is the smallest UID IMAP allows, so nothing
  // can lie below it.
  for (uint32_t lowest : {0u, 1u}) {
    Loaded l(2);
    int64_t box1 = l.f.m.sync->mailboxes.at(1).ID;
    if (lowest) test::AddMessage(*l.f.store, box1, lowest, "first", "a@example.test");
    auto msgs = Fixture::Run(loadOlderMessagesCmd(l.f.m, box1));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_FALSE(l.f.m.sync->syncing.contains(box1)) << "no server round trip";
    (void)l.f.m.Update(msgs[0]);
    EXPECT_EQ(l.f.m.statusMsg, "no older mail on the server");
    EXPECT_TRUE(l.f.m.sync->olderExhausted.contains(box1));
    // The Update above recorded the folder as exhausted, and from then on an empty command comes
    // back instead of one that answers with a message.
    EXPECT_FALSE(loadOlderMessagesCmd(l.f.m, box1)) << "never asked again";
  }
}

TEST(OlderMail, ResultsReachTheStatusBar) {
  Loaded l(2);
  int64_t box1 = l.f.m.sync->mailboxes.at(1).ID;
  auto older = [&](int count, bool exhausted, const char* err) {
    OlderMessagesLoadedMsg m;
    m.MailboxID = box1;
    m.Count = count;
    m.Exhausted = exhausted;
    if (err) m.Err = Error(err);
    return m;
  };
  struct Case {
    OlderMessagesLoadedMsg msg;
    std::string status;
    bool exhausted;
  };
  const std::vector<Case> cases = {
      {older(100, false, nullptr), "loaded 100 older", false},
      {older(40, true, nullptr), "loaded 40 older", true},
      {older(0, false, "connection reset"), "could not load older mail: connection reset", false},
  };
  for (const auto& c : cases) {
    // The second case marks the folder exhausted; left in place, that mark would fail the third,
    // where an error must leave older mail open to another try.
    l.f.m.sync->olderExhausted.clear();
    // Every result has to take this mark away, a failed one too, because a folder still marked is
    // refused older mail, as the last check shows.
    l.f.m.sync->syncing.insert(box1);
    (void)l.f.m.Update(c.msg);
    EXPECT_EQ(l.f.m.statusMsg, c.status);
    EXPECT_EQ(l.f.m.sync->olderExhausted.contains(box1), c.exhausted) << c.status;
    EXPECT_FALSE(l.f.m.sync->syncing.contains(box1));
  }
  // While the folder syncs, no older page is asked for.
  l.f.m.sync->syncing.insert(box1);
  // The last case left olderExhausted empty, so the syncing mark alone is what refuses the
  // command.
  EXPECT_FALSE(loadOlderMessagesCmd(l.f.m, box1));
}

TEST(FolderRefresh, ResultUpdatesRemovesAndAddsLoadedFolders) {
  Loaded l(3);
  // Bound to the live list, so the count at the end sees every Update. The ids and rows used later
  // are copied out, because an Update can move or remove rows.
  auto& boxes = l.f.m.sync->mailboxes;
  int64_t box1 = boxes.at(1).ID, box2 = boxes.at(2).ID;
  // Marked as syncing so that the removal also has to clear the mark of a folder that no longer
  // exists.
  l.f.m.sync->syncing = {box2};
  MailboxesRefreshedMsg r;
  r.AccountID = l.f.m.sync->accounts.at(0).ID;
  db::Mailbox changed = boxes.at(1);
  changed.Flags = {"\\Archive"};
  r.Updated = {changed};
  r.Removed = {box2};
  // Starts as a copy of a loaded row to keep its account and other fields; only the id and name
  // make it a new folder.
  db::Mailbox added = boxes.at(1);
  added.ID = 777;
  added.Name = "New";
  r.Mailboxes = {added};
  // A failed refresh changes nothing on the screen.
  MailboxesRefreshedMsg failed = r;
  // Carries the same changes as r, so a payload applied in spite of the error would show in the
  // four checks below.
  failed.Err = Error("list mailboxes: connection reset");
  (void)l.f.m.Update(failed);
  EXPECT_TRUE(l.f.m.mailboxByID(box1)->Flags.empty());
  EXPECT_NE(l.f.m.mailboxByID(box2), nullptr);
  EXPECT_EQ(l.f.m.mailboxByID(777), nullptr);
  EXPECT_TRUE(l.f.m.sync->syncing.contains(box2));

  (void)l.f.m.Update(r);
  EXPECT_EQ(l.f.m.mailboxByID(box1)->Flags, (std::vector<std::string>{"\\Archive"}));
  EXPECT_EQ(l.f.m.mailboxByID(box2), nullptr);
  EXPECT_FALSE(l.f.m.sync->syncing.contains(box2));
  EXPECT_NE(l.f.m.mailboxByID(777), nullptr);
  bool rowForNew = false;
  for (const auto& row : l.f.m.sidebar->sidebarRows) rowForNew = rowForNew || row.mailboxID == 777;
  EXPECT_TRUE(rowForNew);

  // A refresh that ran beside a create (and so found its folder) after the
  // create's result, and a refresh's update of a folder renamed since it
  // read the list: the loaded folders stay as they are.
  FolderCreatedMsg made{r.AccountID, 778, "Made", "/", std::nullopt};
  (void)l.f.m.Update(made);
  MailboxesRefreshedMsg late;
  late.AccountID = r.AccountID;
  db::Mailbox found = added;
  found.ID = 778;
  found.Name = "Made";
  late.Mailboxes = {found};
  // Has the id of a loaded folder but another name. That mismatch marks the update as outdated, so
  // its Junk flag must not replace Archive.
  db::Mailbox stale = changed;
  stale.Name = "Renamed since";
  stale.Flags = {"\\Junk"};
  late.Updated = {stale};
  (void)l.f.m.Update(late);
  // Id 778 came first from the create and again from the refresh; it must be recognised by id and
  // not added twice.
  EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const db::Mailbox& mb) { return mb.ID == 778; }), 1);
  EXPECT_EQ(l.f.m.mailboxByID(box1)->Flags, (std::vector<std::string>{"\\Archive"}));
}

}  // namespace
}  // namespace lp::ui
