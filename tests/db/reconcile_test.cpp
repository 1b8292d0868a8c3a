// Reconciling a folder's cache with the server.
#include <functional>

#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using ReconcileTest = StoreTest;

// Drops the count so that calls returning Result<int64_t> fit the std::function<Status()> of the
// case table below; an error is passed on, so ASSERT_OK still reports it.
Status statusOf(const Result<int64_t>& r) {
  if (!r) return Fail(r.error());
  return Ok();
}

TEST_F(ReconcileTest, VanishedUIDsAreRemovedWithoutTombstones) {
  int64_t mb = AddFolder();
  // Four rows with one attachment apiece, so the index and attachment counts below must fall from
  // 4 to 3 when one message goes.
  for (uint32_t uid : {0u, 10u, 11u, 12u}) {
    Message m = Msg(mb, uid);
    Attachment a;
    a.Filename = "f";
    a.Data = "x";
    m.AttachmentData = {a};
    ASSERT_OK(db_->UpsertMessage(m));
  }
  // The row id has to be read before the reconcile, while UID 10 still has a row; the annotation
  // hangs on that id and must vanish with it.
  int64_t gone = *db_->MessageIDByUID(mb, 10);
  ASSERT_OK(db_->Exec("INSERT INTO plugin_annotations (plugin_id, message_id, key, value, updated_at) "
                        "VALUES ('p', ?, 'k', 'v', 1)",
                        {gone}));
  std::vector<uint32_t> server{11, 12};
  // The cache holds 0, 10, 11 and 12 and the server lists 11 and 12, so UID 10 is the one row
  // removed.
  EXPECT_EQ(*db_->ReconcileMailboxUIDs(mb, server), 1);
  EXPECT_FALSE(*db_->MessageExists(mb, 10));
  EXPECT_TRUE(*db_->MessageExists(mb, 0));  // UID 0 is never matched
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM attachments"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM plugin_annotations"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM deleted_messages"), 0);
  // The result counts rows removed, so a second run with the same list gives 0.
  EXPECT_EQ(*db_->ReconcileMailboxUIDs(mb, server), 0);
  EXPECT_EQ(*db_->ReconcileMailboxUIDs(mb, {}), 2);  // an empty list drops every message with a UID
  EXPECT_TRUE(*db_->MessageExists(mb, 0));
}

TEST_F(ReconcileTest, LargeServerListsAgainstALargeCache) {
  int64_t mb = AddFolder();
  std::vector<Message> page;
  std::vector<uint32_t> server;
  for (uint32_t uid = 1; uid <= 3000; ++uid) {
    page.push_back(Msg(mb, uid));
    // Every third UID is left off the server's list: 3000 / 3 = 1000 rows vanish and 2000 stay.
    if (uid % 3 != 0) server.push_back(uid);
  }
  ASSERT_OK(db_->UpsertMessages(page));
  EXPECT_EQ(*db_->ReconcileMailboxUIDs(mb, server), 1000);
  EXPECT_EQ(*db_->CountMessages(mb), 2000);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 2000);
}

TEST_F(ReconcileTest, ServerStatesReplaceCachedOnes) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 11)));
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 12)));
  std::unordered_map<uint32_t, bool> read{{11, true}, {12, false}, {99, true}};
  // UID 11 turns read, 12 is unread already and 99 has no cached row, so one row changes.
  EXPECT_EQ(*db_->ApplyServerReadStates(mb, read), 1);
  // The same map again finds nothing to change; the result counts changed rows, not entries in the
  // map.
  EXPECT_EQ(*db_->ApplyServerReadStates(mb, read), 0);
  EXPECT_EQ(*db_->ApplyServerReadStates(mb, {}), 0);
  EXPECT_TRUE(db_->GetMessage(*db_->MessageIDByUID(mb, 11))->Read);
  std::unordered_map<uint32_t, bool> star{{12, true}};
  EXPECT_EQ(*db_->ApplyServerStarredStates(mb, star), 1);
  EXPECT_TRUE(db_->GetMessage(*db_->MessageIDByUID(mb, 12))->Starred);
}

TEST_F(ReconcileTest, AWholeFolderOfServerStatesWritesOnlyTheRowsThatDiffer) {
  int64_t acct = 0;
  int64_t mb = AddFolder("INBOX", &acct);
  std::vector<Message> page;
  for (uint32_t uid = 1; uid <= 150; ++uid) {
    Message m = Msg(mb, uid);
    // Even UIDs start out read, which is 75 of the 150.
    m.Read = uid % 2 == 0;
    m.Flags = {"$todo"};
    page.push_back(m);
  }
  ASSERT_OK(db_->UpsertMessages(page));
  // The server's view holds 50 UIDs the cache does not.
  std::unordered_map<uint32_t, bool> read, star;
  std::unordered_map<uint32_t, std::vector<std::string>> flags;
  for (uint32_t uid = 1; uid <= 200; ++uid) {
    // Against the cache this differs for 7 and 9 alone, odd UIDs that are cached as unread; hence
    // the 2 changes expected below.
    read[uid] = uid % 2 == 0 || uid == 7 || uid == 9;
    star[uid] = uid == 3;
    flags[uid] = {"$todo"};
  }
  // UID 5 is the one message whose keywords differ from the cached list.
  flags[5] = {"$todo", "Later"};
  EXPECT_EQ(*db_->ApplyServerReadStates(mb, read), 2);
  EXPECT_EQ(*db_->ApplyServerStarredStates(mb, star), 1);
  ASSERT_OK(db_->ApplyServerFlags(mb, flags));
  // 75 even UIDs plus 7 and 9. The even UIDs from 152 to 200 are read on the server too, but have
  // no row and must not gain one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE read = 1"), 77);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE starred = 1"), 1);
  EXPECT_TRUE(db_->GetMessage(*db_->MessageIDByUID(mb, 3))->Starred);
  EXPECT_EQ(db_->GetMessage(*db_->MessageIDByUID(mb, 5))->Flags, (std::vector<std::string>{"$todo", "Later"}));
  EXPECT_EQ(db_->GetMessage(*db_->MessageIDByUID(mb, 6))->Flags, (std::vector<std::string>{"$todo"}));
  EXPECT_EQ(*db_->ApplyServerReadStates(mb, read), 0);
  // Keywords on rows left as they were still make their tags known.
  ASSERT_OK(db_->Exec("DELETE FROM mail_tags"));
  // The first call already stored these flags, so no message row differs now; the two tags can
  // only come from the keywords in the map.
  ASSERT_OK(db_->ApplyServerFlags(mb, flags));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mail_tags WHERE keyword IN ('$todo', 'Later')"), 2);
}

TEST_F(ReconcileTest, UIDValidityAndReset) {
  int64_t mb = AddFolder();
  EXPECT_EQ(*db_->MailboxUIDValidity(mb), 0u);
  // Above 2147483647, the largest signed 32-bit value, so the round trip fails if the value is
  // narrowed to a signed int on the way.
  ASSERT_OK(db_->SetMailboxUIDValidity(mb, 4000000000u));
  EXPECT_EQ(*db_->MailboxUIDValidity(mb), 4000000000u);
  // A folder that does not exist is an error, unlike an existing folder without a stored value,
  // which reads as 0.
  EXPECT_THAT(db_->MailboxUIDValidity(mb + 10), FailsWith(kNoRows));

  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 2)));
  // The reset then meets one cached message and one deleted locally; neither UID may be known
  // afterwards.
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(mb, 2)));
  ASSERT_OK(db_->SetMailboxLastSynced(mb, TimeFromUnix(1700000000)));
  ASSERT_OK(db_->SetMailboxUnreadCount(mb, 3));
  ASSERT_OK(db_->ResetMailboxCache(mb));
  EXPECT_EQ(*db_->CountMessages(mb), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 0);
  EXPECT_TRUE(db_->KnownMessageUIDs(mb)->empty());
  auto box = db_->GetMailbox(mb);
  // The reset clears the sync time along with the messages, but leaves the unread count and the
  // UIDVALIDITY as they were set above.
  EXPECT_TRUE(IsUnset(box->LastSynced));
  EXPECT_EQ(box->UnreadCount, 3);
  EXPECT_EQ(*db_->MailboxUIDValidity(mb), 4000000000u);
}

// A folder's mark stands while its cache changes only by the server's own
// data; every local write of its messages or tombstones clears it (and the
// target's on a move), and a mark read before a local write is not
// recorded after it. The mark survives a reopen.
TEST_F(ReconcileTest, LocalWritesClearTheFolderMarkAndServerWritesKeepIt) {
  int64_t mb = AddFolder("INBOX");
  int64_t other = AddFolder("Archive");
  // HighestModseq must not be zero here, since the checks below read zero as a cleared mark.
  const FolderServerMark mark{7, 40, 3, 1234};
  // Records the mark on both folders, handing back the LocalChanges count just read; SetFolderMark
  // answers true only while that count is current. A failed ASSERT leaves the lambda, not the
  // test.
  auto setMarks = [&] {
    for (int64_t id : {mb, other}) {
      auto now = db_->FolderMark(id);
      ASSERT_OK(now);
      ASSERT_TRUE(*db_->SetFolderMark(id, mark, now->LocalChanges));
    }
  };
  // Looks the row up when the case runs, because reset inserts the messages anew for every case.
  // The UID must be cached at that moment.
  auto idOf = [&](uint32_t uid) { return *db_->MessageIDByUID(mb, uid); };
  // Puts both folders back to a known state: UIDs 1 to 5 in the first, nothing in the second. The
  // marks come last, so that they are recorded against the change counts left by the writes before
  // them.
  auto reset = [&] {
    ASSERT_OK(db_->Exec("DELETE FROM messages"));
    ASSERT_OK(db_->Exec("DELETE FROM deleted_messages"));
    std::vector<Message> page;
    for (uint32_t uid = 1; uid <= 5; ++uid) page.push_back(Msg(mb, uid));
    ASSERT_OK(db_->UpsertMessages(page));
    setMarks();
  };
  // One write and what it must do to the two marks. clearsOther is about the Archive folder, which
  // the move alone touches.
  struct Case {
    const char* what;
    std::function<Status()> write;
    bool clearsFolder, clearsOther;
    // False skips the checks on LocalChanges, for a write that clears the mark without raising the
    // count.
    bool counted = true;
  } cases[] = {
      {"a fetched page", [&] { return db_->UpsertMessages(std::vector<Message>{Msg(mb, 9)}); }, false, false},
      {"one fetched message", [&] { return db_->UpsertMessage(Msg(mb, 10)); }, false, false},
      {"the server's flags",
       [&] { return db_->ApplyServerFlags(mb, {{1, {"\\Seen", "$x"}}}); }, false, false},
      {"the server's read states",
       [&] { return statusOf(db_->ApplyServerReadStates(mb, {{1, true}})); }, false, false},
      {"the server's vanished messages",
       [&] { return statusOf(db_->ReconcileMailboxUIDs(mb, std::vector<uint32_t>{1, 2, 3})); },
       false, false},
      {"read here", [&] { return db_->MarkRead(idOf(1), true); }, true, false},
      {"read again as it is", [&] { return db_->MarkRead(idOf(1), false); }, false, false},
      {"a read batch", [&] { return db_->MarkReadBatch(std::vector<int64_t>{idOf(2)}, {}); }, true, false},
      {"all read", [&] { return db_->MarkAllRead(mb); }, true, false},
      {"starred here", [&] { return db_->MarkStarred(idOf(3), true); }, true, false},
      {"moved here", [&] { return db_->MoveMessage(idOf(3), other); }, true, true},
      {"deleted here", [&] { return db_->DeleteMessage(idOf(4)); }, true, false},
      {"evicted", [&] { return db_->EvictMessage(idOf(4)); }, true, false},
      {"tombstones pruned",
       [&]() -> Status {
         // Plants a tombstone dated one second after the 1970 epoch, old enough to be pruned. The
         // marks are then set again, so that whatever the insert did to them, it is the prune that
         // has to clear the mark.
         LP_TRY(statusOf(db_->Exec(
             "INSERT INTO deleted_messages (mailbox_id, uid, message_id, deleted_at) VALUES (?, 77, '', 1)", {mb})));
         setMarks();
         return db_->PruneDeletedMessageTombstones();
       },
       true, false},
      {"emptied for a new UIDVALIDITY", [&] { return db_->ResetMailboxCache(mb); }, true, false},
      // The sync's own write: the mark goes, no local change is counted.
      {"another UIDVALIDITY", [&] { return db_->SetMailboxUIDValidity(mb, 8); }, true, false, false},
  };
  for (const auto& c : cases) {
    reset();
    // The count a sync would hold if it had read the folder just before the write; it is offered
    // again below and must be refused.
    auto before = *db_->FolderMark(mb);
    ASSERT_OK(c.write()) << c.what;
    auto after = *db_->FolderMark(mb);
    // Comparing two booleans checks both directions: a mark that should go but stays fails, and so
    // does one that should stay but goes.
    EXPECT_EQ(after.Mark.HighestModseq == 0, c.clearsFolder) << c.what;
    EXPECT_EQ(db_->FolderMark(other)->Mark.HighestModseq == 0, c.clearsOther) << c.what;
    // A kept mark has to match in all its fields, not merely be non-zero; the count checks below
    // apply to cleared marks only.
    if (!c.clearsFolder) {
      EXPECT_EQ(after.Mark, mark) << c.what;
      continue;
    }
    if (!c.counted) continue;
    // A sync that read the folder's mark before the write does not record
    // its own after it; one that read it since does.
    EXPECT_FALSE(*db_->SetFolderMark(mb, mark, before.LocalChanges)) << c.what;
    // The refused call must also have written nothing.
    EXPECT_EQ(db_->FolderMark(mb)->Mark.HighestModseq, 0u) << c.what;
    EXPECT_TRUE(*db_->SetFolderMark(mb, mark, after.LocalChanges)) << c.what;
  }

  // The last case cleared the first folder's mark, so both are set again before the reopen. UID 1,
  // marked read below, is still cached from that case's reset; a case added at the end that
  // removes it would break this part.
  setMarks();
  Reopen();
  auto kept = db_->FolderMark(mb);
  ASSERT_OK(kept);
  EXPECT_EQ(kept->Mark, mark);
  ASSERT_OK(db_->MarkRead(idOf(1), true));
  // Shows that the clearing on local writes works on the new connection too, not just that the
  // stored mark was read back.
  EXPECT_EQ(db_->FolderMark(mb)->Mark.HighestModseq, 0u) << "a reopened store still counts local writes";
  EXPECT_THAT(db_->FolderMark(other + 10), FailsWith(kNoRows));
}

}  // namespace
}  // namespace lp::db::test
