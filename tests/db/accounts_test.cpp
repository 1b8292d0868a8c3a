// Accounts, folders, special-folder lookup and folder preferences.
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using AccountsTest = StoreTest;

// An empty display is left for the store to fill: a folder saved as INBOX without one reads back
// with DisplayName INBOX. Account 0 is a placeholder for callers that set the account later.
Mailbox Folder(int64_t account, std::string name, std::string display = "", std::vector<std::string> flags = {}) {
  Mailbox m;
  m.AccountID = account;
  m.Name = std::move(name);
  m.DisplayName = std::move(display);
  m.Flags = std::move(flags);
  return m;
}

// The next position is the highest one in use plus one, not the number of accounts: with the
// single row moved to 5, the second account gets 6 rather than 2.
TEST_F(AccountsTest, AddAccountTakesNextPosition) {
  EXPECT_EQ(db_->GetAccount(*db_->AddAccount("", "A", ""))->Position, 1);
  ASSERT_OK(db_->Exec("UPDATE accounts SET position = 5"));
  auto b = db_->AddAccount("cfg-b", "B", "#123456");
  auto acct = db_->GetAccount(*b);
  EXPECT_EQ(acct->Position, 6);
  EXPECT_EQ(acct->ConfigID, "cfg-b");
  EXPECT_EQ(acct->Color, "#123456");
  auto list = db_->ListAccounts();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "B");
  // Reading an unknown id fails with kNoRows, while updating one fails with kNotFound, so callers
  // can't test both with the same code.
  EXPECT_THAT(db_->GetAccount(999), FailsWith(kNoRows));
}

// Uniqueness holds only for config ids that are set; an empty one marks an account not linked to
// the config and may repeat.
TEST_F(AccountsTest, ConfigIDsAreUniqueAndLookedUp) {
  ASSERT_OK(db_->AddAccount("", "A", ""));
  ASSERT_OK(db_->AddAccount("", "B", ""));  // two unlinked rows are fine
  int64_t c = *db_->AddAccount("abc", "C", "");
  auto dup = db_->AddAccount("abc", "D", "");
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup, FailsWith(kConstraint));
  EXPECT_EQ(*db_->AccountIDByConfigID("abc"), c);
  // A blank id is turned down with its own message, so it can't match the unlinked rows, whose
  // config id is empty too.
  EXPECT_EQ(db_->AccountIDByConfigID("  ").error().text(), "account not found: no config id");
  auto missing = db_->AccountIDByConfigID("zz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "account \"zz\" not found: sql: no rows in result set");
  EXPECT_THAT(missing, FailsWith(kNoRows));
}

TEST_F(AccountsTest, UpdateOfMissingAccountIsReported) {
  int64_t id = *db_->AddAccount("", "A", "");
  ASSERT_OK(db_->UpdateAccount(id, "cfg", "Renamed", "#fff"));
  EXPECT_EQ(db_->GetAccount(id)->Name, "Renamed");
  // An UPDATE that matches no row is no error to SQLite, so the store has to report the missing
  // account itself.
  auto st = db_->UpdateAccount(id + 50, "cfg2", "Lost", "");
  ASSERT_FALSE(st);
  EXPECT_THAT(st, FailsWith(kNotFound));
}

// A link is made only when one account and one usable link share the name. Twin fails because two
// accounts bear it, Pair because two links claim it. Names are trimmed, so "  Spaced  " still
// matches. The link with an empty id and the one spelled "solo" don't count as rivals, so Solo
// still gets id-solo.
TEST_F(AccountsTest, MigrateLinksOnlyUnambiguousNames) {
  int64_t solo = *db_->AddAccount("", "Solo", "");
  int64_t twinA = *db_->AddAccount("", "Twin", "");
  int64_t twinB = *db_->AddAccount("", "Twin", "");
  int64_t pair = *db_->AddAccount("", "Pair", "");
  int64_t spaced = *db_->AddAccount("", "Spaced", "");
  std::vector<AccountLink> links = {{"id-solo", "Solo"},   {"id-twin", "Twin"},       {"id-p1", "Pair"},
                                    {"id-p2", "Pair"},     {"id-sp", "  Spaced  "},  {"", "Solo"},
                                    {"id-case", "solo"}};
  ASSERT_OK(db_->MigrateAccountConfigIDs(links));
  EXPECT_EQ(db_->GetAccount(solo)->ConfigID, "id-solo");
  EXPECT_EQ(db_->GetAccount(twinA)->ConfigID, "");
  EXPECT_EQ(db_->GetAccount(twinB)->ConfigID, "");
  EXPECT_EQ(db_->GetAccount(pair)->ConfigID, "");
  EXPECT_EQ(db_->GetAccount(spaced)->ConfigID, "id-sp");
}

// Id 0 creates the account, any other id must exist already. The folders are built with account 0
// and come back with the saved account's id and their own.
TEST_F(AccountsTest, SaveAccountWithMailboxes) {
  auto saved = db_->SaveAccountWithMailboxes(0, "cfg", "Work", "#aa0000",
                                             {Folder(0, "INBOX"), Folder(0, "Sent", "Sent Mail"), Folder(0, "Z")});
  ASSERT_OK(saved);
  EXPECT_EQ(saved->Account.Name, "Work");
  EXPECT_EQ(saved->Account.Position, 1);
  ASSERT_EQ(saved->Mailboxes.size(), 3u);
  EXPECT_NE(saved->Mailboxes[0].ID, 0);
  EXPECT_EQ(saved->Mailboxes[0].DisplayName, "INBOX");
  EXPECT_EQ(saved->Mailboxes[1].AccountID, saved->Account.ID);

  int64_t gone = saved->Account.ID;
  ASSERT_OK(db_->DeleteAccount(gone));
  // The id was valid once but its row is deleted, so the save must fail rather than create the
  // account anew. The count of 0 shows both that deleting the account took its three folders along
  // and that the failed save left no INBOX behind.
  auto again = db_->SaveAccountWithMailboxes(gone, "cfg", "Work", "", {Folder(0, "INBOX")});
  ASSERT_FALSE(again);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mailboxes"), 0);
}

// The same account and name find the existing row again. The upsert replaces display name and
// flags but keeps the id, the unread count and the sync time, which a plain folder listing doesn't
// carry.
TEST_F(AccountsTest, UpsertMailboxKeepsIDAndCounts) {
  int64_t acct = *db_->AddAccount("", "A", "");
  int64_t id = *db_->UpsertMailbox(Folder(acct, "INBOX"));
  ASSERT_OK(db_->SetMailboxUnreadCount(id, 4));
  ASSERT_OK(db_->SetMailboxLastSynced(id, TimeFromUnix(1700000000)));
  EXPECT_EQ(*db_->UpsertMailbox(Folder(acct, "INBOX", "Inbox", {"\\Inbox"})), id);
  auto mb = db_->GetMailbox(id);
  EXPECT_EQ(mb->UnreadCount, 4);
  EXPECT_EQ(UnixSeconds(mb->LastSynced), 1700000000);
  EXPECT_EQ(mb->DisplayName, "Inbox");
  EXPECT_EQ(mb->Flags, (std::vector<std::string>{"\\Inbox"}));
  // Flags are stored as JSON text; text that doesn't parse reads as no flags, so one damaged value
  // doesn't make the folder unreadable.
  ASSERT_OK(db_->Exec("UPDATE mailboxes SET flags = 'not json' WHERE id = ?", {id}));
  EXPECT_TRUE(db_->GetMailbox(id)->Flags.empty());
  EXPECT_TRUE(IsUnset(db_->GetMailbox(*db_->UpsertMailbox(Folder(acct, "New")))->LastSynced));
}

// The unread count of a folder is the cache's unread messages plus the
// unseen ones the server holds that the cache lacks; a folder refresh
// keeps what the sync read off the server.
TEST_F(AccountsTest, ServerCountsMakeTheFolderUnreadCount) {
  int64_t acct = *db_->AddAccount("", "A", "");
  int64_t id = *db_->UpsertMailbox(Folder(acct, "INBOX"));
  auto fresh = db_->GetMailbox(id);
  EXPECT_EQ(fresh->ServerMessages, -1);
  EXPECT_EQ(fresh->Uncached, -1);  // not known: the history fill looks at it once
  for (uint32_t uid : {1u, 2u, 3u}) {
    Message m = Msg(id, uid);
    // Messages 1 and 2 stay unread, which gives the 2 expected before any server counts are known.
    m.Read = uid == 3;
    ASSERT_OK(db_->UpsertMessage(m));
  }
  EXPECT_EQ(*db_->FolderUnreadCount(id), 2);
  // In order: messages on the server, unseen there, not cached, and unseen among those not cached.
  // With 3 cached messages, 2 of them unread, that is 250 - 3 = 247 and 40 - 2 = 38, and the
  // folder shows 2 + 38 = 40.
  ASSERT_OK(db_->SetMailboxServerCounts(id, ServerCounts{250, 40, 247, 38}));
  EXPECT_EQ(*db_->FolderUnreadCount(id), 40);
  ASSERT_OK(db_->UpsertMailbox(Folder(acct, "INBOX", "Inbox", {"\\Inbox"})));
  auto mb = db_->GetMailbox(id);
  EXPECT_EQ(mb->ServerMessages, 250);
  EXPECT_EQ(mb->ServerUnseen, 40);
  EXPECT_EQ(mb->Uncached, 247);
  EXPECT_EQ(mb->UncachedUnseen, 38);

  // An older page brought 100 of the lacking ones, 10 of them unread.
  for (uint32_t uid = 100; uid < 200; ++uid) {
    Message m = Msg(id, uid);
    // Uids 100 to 109 are unread, the 10 reported to NoteFetchedOlder below.
    m.Read = uid >= 110;
    ASSERT_OK(db_->UpsertMessage(m));
  }
  // Storing messages doesn't settle the server counts; this call does. Uncached drops from 247 to
  // 147 and its unseen part from 38 to 28, while the cached unread rise from 2 to 12, so the total
  // stays 12 + 28 = 40. Without it the fetched ones would count twice, giving 50.
  ASSERT_OK(db_->NoteFetchedOlder(id, 100, 10));
  EXPECT_EQ(db_->GetMailbox(id)->Uncached, 147);
  EXPECT_EQ(*db_->FolderUnreadCount(id), 40);

  // Both parts must go to zero: clearing only the cached messages would leave the 28 uncached ones
  // in the count.
  ASSERT_OK(db_->MarkAllRead(id));
  EXPECT_EQ(*db_->FolderUnreadCount(id), 0);
}

TEST_F(AccountsTest, SpecialFolders) {
  struct Case {
    std::vector<Mailbox> folders;
    Result<Mailbox> (DB::*find)(int64_t);
    std::string want;  // "" for not found
  };
  auto F = [](std::string n, std::string d = "", std::vector<std::string> fl = {}) { return Folder(0, n, d, fl); };
  // A role flag beats a name and ignores case: Z with \archive wins over Archive. Among names,
  // Archive wins over Archives although it is listed later. "INBOX.Junk" matches only once its
  // display name is Junk, while "INBOX/Junk" matches as it is, and a parent other than INBOX, as
  // in "Mail/Junk E-mail", doesn't match. The trailing space of "Deleted Items " is ignored in
  // matching but kept in the returned name.
  std::vector<Case> cases = {
      {{F("INBOX.Sent")}, &DB::FindSentMailbox, "INBOX.Sent"},
      {{F("INBOX.Junk")}, &DB::FindJunkMailbox, ""},
      {{F("INBOX/Junk")}, &DB::FindJunkMailbox, "INBOX/Junk"},
      {{F("INBOX.Junk", "Junk")}, &DB::FindJunkMailbox, "INBOX.Junk"},
      {{F("Archive"), F("Z", "", {"\\archive"})}, &DB::FindArchiveMailbox, "Z"},
      {{F("Archives"), F("Archive")}, &DB::FindArchiveMailbox, "Archive"},
      {{F("[Gmail]/ALL MAIL")}, &DB::FindArchiveMailbox, "[Gmail]/ALL MAIL"},
      {{F("Deleted Items ")}, &DB::FindTrashMailbox, "Deleted Items "},
      {{F("INBOX.Drafts")}, &DB::FindDraftsMailbox, "INBOX.Drafts"},
      {{F("Junk E-mail")}, &DB::FindJunkMailbox, "Junk E-mail"},
      {{F("Mail/Junk E-mail")}, &DB::FindJunkMailbox, ""},
      {{F("Stuff")}, &DB::FindSentMailbox, ""},
      // Another user's or a shared folder is never the account's own.
      {{F("shared.Trash", "shared/Trash", {kSharedFolder, "\\Trash"})}, &DB::FindTrashMailbox, ""},
      {{F("Sent", "Sent"), F("#users/bob/Sent", "bob/Sent", {kOtherUsersFolder, "\\Sent"})}, &DB::FindSentMailbox,
       "Sent"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own account, so folders left by earlier cases can't be found by later
    // ones.
    int64_t acct = *db_->AddAccount("", "A" + std::to_string(i), "");
    for (auto mb : cases[i].folders) {
      mb.AccountID = acct;
      ASSERT_OK(db_->UpsertMailbox(mb));
    }
    auto got = ((*db_).*cases[i].find)(acct);
    if (cases[i].want.empty()) {
      EXPECT_FALSE(got) << "case " << i;
    } else {
      ASSERT_OK(got) << "case " << i << ": ";
      EXPECT_EQ(got->Name, cases[i].want) << "case " << i;
    }
  }
  EXPECT_EQ(db_->FindTrashMailbox(*db_->AddAccount("", "empty", "")).error().text(), "trash mailbox not found");
}

// Workshop begins with Work but not with "Work/", so it must stay as it is; a bare prefix match
// would rename it too.
TEST_F(AccountsTest, RenameTreeMovesChildrenAndPrefs) {
  int64_t acct = *db_->AddAccount("", "A", "");
  for (const char* n : {"Work", "Work/2024", "Work/2024/Q1", "Workshop"}) {
    ASSERT_OK(db_->UpsertMailbox(Folder(acct, n)));
  }
  ASSERT_OK(db_->SetMailboxHidden(acct, "Work", true));
  // Jobs has an order before any such folder exists, which sets up a clash with the rename's
  // target.
  ASSERT_OK(db_->SetMailboxOrders(acct, {{"Work/2024", 3}, {"Jobs", 9}}));
  auto shown = [](std::string_view n) { return "[" + std::string(n) + "]"; };
  // The callback builds each moved folder's display name from its new full name; Workshop isn't
  // moved and keeps its own.
  ASSERT_OK(db_->RenameMailboxTree(acct, "Work", "Jobs", "/", shown));
  std::vector<std::string> names;
  auto listed = db_->ListMailboxes(acct);
  for (auto& m : *listed) names.push_back(m.Name + "|" + m.DisplayName);
  EXPECT_EQ(names, (std::vector<std::string>{"Jobs|[Jobs]", "Jobs/2024|[Jobs/2024]", "Jobs/2024/Q1|[Jobs/2024/Q1]",
                                             "Workshop|Workshop"}));
  auto prefs = (*db_->ListMailboxPrefs())[acct];
  EXPECT_TRUE(prefs["Jobs"].Hidden);
  EXPECT_EQ(prefs["Jobs"].Order, 0);  // the preference stored under Jobs before is gone
  EXPECT_EQ(prefs["Jobs/2024"].Order, 3);
  EXPECT_FALSE(prefs.count("Work"));

  auto missing = db_->RenameMailboxTree(acct, "Nope", "X", "/", shown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "mailbox \"Nope\" not found");

  ASSERT_OK(db_->RenameMailboxTree(acct, "Jobs", "Flat", "", nullptr));
  auto after = db_->ListMailboxes(acct);
  EXPECT_EQ((*after)[0].Name, "Flat");
  EXPECT_EQ((*after)[1].Name, "Jobs/2024");  // no delimiter: only the folder itself
}

// Hidden and order share one row per folder, so each setter must write only its own field,
// whichever came first.
TEST_F(AccountsTest, PrefsKeepTheOtherField) {
  int64_t acct = *db_->AddAccount("", "A", "");
  ASSERT_OK(db_->SetMailboxOrders(acct, {{"X", 7}}));
  ASSERT_OK(db_->SetMailboxHidden(acct, "X", true));
  ASSERT_OK(db_->SetMailboxOrders(acct, {{"X", 8}}));
  auto p = (*db_->ListMailboxPrefs())[acct]["X"];
  EXPECT_TRUE(p.Hidden);
  EXPECT_EQ(p.Order, 8);
  ASSERT_OK(db_->DeleteMailboxPrefs(acct, "X"));
  EXPECT_TRUE(db_->ListMailboxPrefs()->empty());
}

TEST_F(AccountsTest, DeleteMailboxCascadesToMessages) {
  int64_t mb = AddFolder("Old");
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  ASSERT_OK(db_->ResetMailboxCache(mb));
  ASSERT_OK(db_->DeleteMailbox(mb));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);
  // FTS5 keeps one docsize row per indexed message, so 0 here shows that the search index was
  // emptied along with the messages table.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 0);
}

}  // namespace
}  // namespace lp::db::test
