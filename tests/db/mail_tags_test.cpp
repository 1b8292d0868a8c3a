// Tag definitions in the store and the server's flag lists.
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using MailTagsTest = StoreTest;

// Checks how tag definitions enter the store by two routes: saved by the user through SaveMailTag,
// and collected from message flags, either when ApplyServerFlags stores a server's lists or by a
// backfill while the store opens. The tests share the fixture's open store, write through one
// route and read back with ListMailTags or raw SQL. Another test covers the opposite direction,
// where RefreshMailFlags copies stored flags into records already in memory.
mailtag::Definition Def(int64_t account, std::string kw, std::string name, std::string color = "") {
  return mailtag::Definition{account, std::move(kw), std::move(name), std::move(color)};
}

TEST_F(MailTagsTest, SaveValidatesAndNormalises) {
  int64_t acct = 0;
  AddFolder("INBOX", &acct);
  ASSERT_OK(db_->SaveMailTag(Def(acct, "$Label1", "\t Urgent Stuff ", "#ABC")));
  auto tags = db_->ListMailTags();
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].Name, "Urgent Stuff");
  EXPECT_EQ((*tags)[0].Color, "#aabbcc");
  // The name_search column is derived on saving: the name is trimmed as for display and also
  // lower-cased.
  auto search = db_->QueryRow("SELECT name_search FROM mail_tags");
  EXPECT_EQ(std::get<std::string>((*search)[0]), "urgent stuff");

  // Same keyword in another case: the stored spelling stays.
  ASSERT_OK(db_->SaveMailTag(Def(acct, "$label1", "Hot", "")));
  tags = db_->ListMailTags();
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].Keyword, "$Label1");
  EXPECT_EQ((*tags)[0].Name, "Hot");
  // An empty color is a value of its own: it replaces the stored "#aabbcc" instead of leaving it.
  EXPECT_EQ((*tags)[0].Color, "");

  // Each refused call has one bad field, so the error text shows which check stopped it.
  EXPECT_EQ(db_->SaveMailTag(Def(acct, "x", "n", "red")).error().text(), "tag color must be #rgb or #rrggbb");
  EXPECT_EQ(db_->SaveMailTag(Def(acct, "$Seen", "n")).error().text(), "$Seen is a mail status keyword, not a tag");
  EXPECT_EQ(db_->SaveMailTag(Def(acct, "ok", " ")).error().text(), "tag name must contain 1 to 80 characters");
  // The fields are valid here and only the account is unknown, so the refusal comes from the
  // database as a constraint error.
  auto noAccount = db_->SaveMailTag(Def(acct + 10, "ok", "n"));
  ASSERT_FALSE(noAccount);
  EXPECT_THAT(noAccount, FailsWith(kConstraint));
}

TEST_F(MailTagsTest, ApplyServerFlagsStoresListsAndKeepsUserEdits) {
  int64_t acct = 0;
  int64_t mb = AddFolder("INBOX", &acct);
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 2)));
  ASSERT_OK(db_->SaveMailTag(Def(acct, "$label2", "Clients", "#00ff00")));
  // Of these five entries only two become tags: "\Seen" and "$Junk" make none, and "Later" and
  // "later" count as one, kept in its first spelling.
  std::unordered_map<uint32_t, std::vector<std::string>> flags{{1, {"\\Seen", "$label2", "$Junk"}},
                                                                {2, {"Later", "later"}}};
  ASSERT_OK(db_->ApplyServerFlags(mb, flags));
  EXPECT_EQ(db_->GetMessage(*db_->MessageIDByUID(mb, 1))->Flags,
            (std::vector<std::string>{"\\Seen", "$label2", "$Junk"}));
  auto tags = db_->ListMailTags();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].Name, "Clients");  // the user's name survives
  EXPECT_EQ((*tags)[0].Color, "#00ff00");
  EXPECT_EQ((*tags)[1].Keyword, "Later");

  // Unchanged lists rewrite nothing.
  ASSERT_OK(db_->Exec("CREATE TEMP TABLE writes (n INTEGER)"));
  // SQLite fires this trigger for an update that names the flags column even if the value stays
  // equal, so a count of 0 proves that no such update ran.
  ASSERT_OK(db_->Exec("CREATE TEMP TRIGGER count_writes AFTER UPDATE OF flags ON messages "
                        "BEGIN INSERT INTO writes VALUES (1); END"));
  ASSERT_OK(db_->ApplyServerFlags(mb, flags));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM writes"), 0);
  // An unknown folder records nothing.
  ASSERT_OK(db_->ApplyServerFlags(mb + 50, {{1, {"Elsewhere"}}}));
  EXPECT_EQ(db_->ListMailTags()->size(), 2u);
}

TEST_F(MailTagsTest, BackfillRunsOnceAndFailsOpenOnBadFlags) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  ASSERT_OK(db_->Exec("UPDATE messages SET flags = '[\"\\\\Seen\",\"Project\"]'"));
  // Emptying the marker makes the store look as if the backfill had not run, so the next opening
  // runs it.
  ASSERT_OK(db_->SetSetting("mail_tags_backfill_v1", ""));
  Reopen();
  EXPECT_EQ(db_->GetSetting("mail_tags_backfill_v1").value(), "done");
  ASSERT_EQ(db_->ListMailTags()->size(), 1u);
  // With the tags gone but the marker still "done", a second backfill would show itself by
  // bringing "Project" back.
  ASSERT_OK(db_->Exec("DELETE FROM mail_tags"));
  Reopen();
  EXPECT_TRUE(db_->ListMailTags()->empty());  // done once, not again

  // This text is not a JSON list, so the backfill cannot read it and the whole opening fails.
  ASSERT_OK(db_->Exec("UPDATE messages SET flags = 'garbage'"));
  ASSERT_OK(db_->SetSetting("mail_tags_backfill_v1", ""));
  ASSERT_OK(db_->Close());
  db_.reset();
  auto bad = OpenPath(path_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("init db: ")) << bad.error().text();
}

TEST_F(MailTagsTest, RefreshMailFlagsHandlesLongLists) {
  int64_t mb = AddFolder();
  // More distinct ids than one statement can bind.
  ASSERT_OK(db_->Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 33000) "
                        "INSERT INTO messages (mailbox_id, uid, flags) SELECT ?, x, '[\"\\\\Seen\"]' FROM c",
                        {mb}));
  auto rows = db_->Query("SELECT id, uid FROM messages ORDER BY id");
  ASSERT_OK(rows);
  std::vector<Message> records;
  for (auto& r : *rows) {
    Message m;
    m.ID = std::get<int64_t>(r[0]);
    m.MailboxID = mb;
    m.UID = static_cast<uint32_t>(std::get<int64_t>(r[1]));
    m.Flags = {"stale"};
    records.push_back(m);
  }
  Message repeat = records[1];  // a later record with the same id gets the update
  records.push_back(repeat);
  Message moved = records[2];
  // A record is refreshed only if both its id and its UID match the row.
  moved.UID = 999999;  // the row has another UID now: keeps its flags
  moved.Flags = {"mine"};
  records[2] = moved;
  Message gone;
  gone.ID = 99999999;
  gone.Flags = {"kept"};
  records.push_back(gone);
  // The pointers are taken after the last push_back, since a growing vector would move the records
  // and leave them dangling.
  std::vector<Message*> held;
  for (auto& r : records) held.push_back(&r);
  auto refreshed = db_->RefreshMailFlags(held);
  ASSERT_OK(refreshed);
  EXPECT_EQ(records[0].Flags, std::vector<std::string>{"\\Seen"});
  // The copy at index 33000 has the same id and took the update, so this earlier one stays stale.
  EXPECT_EQ(records[1].Flags, std::vector<std::string>{"stale"});
  EXPECT_EQ(records[2].Flags, std::vector<std::string>{"mine"});
  // This is the last of the 33000 rows, so the ids beyond the first statement were read as well.
  EXPECT_EQ(records[32999].Flags, std::vector<std::string>{"\\Seen"});
  EXPECT_EQ(records[33000].Flags, std::vector<std::string>{"\\Seen"});
  EXPECT_EQ(records.back().Flags, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace lp::db::test
