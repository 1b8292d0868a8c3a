// The message cache: upsert merging, lists, tombstones, evictions, batches
// and messages with awkward content.
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "db/internal/conn.h"
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using MessageCacheTest = StoreTest;

// Runs the store's message functions against real database files and checks both the returned
// records and the side effects in the full-text index, tags, attachments and tombstones. Most
// tests make a folder with AddFolder, build messages with Msg, write them with UpsertMessage or
// UpsertMessages, and use MessageIDByUID to get from folder and UID to the row id that the other
// calls take. Raw SQL through Exec and Count sets up or inspects what the store's methods do not
// show. The last tests need no store: they check how flag lists are decoded and how long id lists
// are cut into slices.
Attachment Part(std::string name, std::string data) {
  Attachment a;
  a.Filename = std::move(name);
  a.ContentType = "application/octet-stream";
  a.Data = std::move(data);
  return a;
}

// The second upsert has the same folder and UID, so it merges into the first row. Subject, date,
// star and flags come from the new copy, while the read state, the summary and any text that
// arrives empty stay as stored.
TEST_F(MessageCacheTest, UpsertMergeKeepsLocalStateAndBodies) {
  int64_t mb = AddFolder();
  Message m = Msg(mb, 7);
  m.BodyHTML = "<p>html</p>";
  m.Headers = "Authentication-Results\npass\n";
  m.Summary = "first summary";
  m.Flags = {"\\Seen"};
  m.AttachmentData = {Part("a.bin", "AAAA"), Part("b.bin", "BB")};
  // Offsets are in seconds east of UTC: 19800 is five and a half hours. The re-fetch below uses
  // -12600, so a negative offset with a half hour is covered too.
  m.DateOffset = 19800;
  ASSERT_OK(db_->UpsertMessage(m));
  auto id = db_->MessageIDByUID(mb, 7);
  EXPECT_EQ(db_->GetMessage(*id)->DateOffset, 19800);
  ASSERT_OK(id);
  // These two calls set state that the upserted message did not carry, so the merge below has
  // something local to lose.
  ASSERT_OK(db_->MarkRead(*id, true));
  ASSERT_OK(db_->SaveSummary(*id, "saved summary"));

  // A header-only re-fetch: new subject, date, flags and star, no bodies, no parts.
  Message again = Msg(mb, 7);
  again.Subject = "Renamed";
  again.Date = TimeFromUnix(1800000000);
  again.DateOffset = -3 * 3600 - 30 * 60;
  again.BodyText.clear();
  again.Starred = true;
  // An incoming unread state must not undo the local MarkRead, whereas the incoming star is taken
  // over.
  again.Read = false;
  again.Summary = "ignored";
  again.Flags = {"\\Seen", "\\Flagged"};
  ASSERT_OK(db_->UpsertMessage(again));

  auto got = db_->GetMessage(*id);
  ASSERT_OK(got);
  EXPECT_EQ(got->Subject, "Renamed");
  EXPECT_EQ(UnixSeconds(got->Date), 1800000000);
  EXPECT_EQ(got->DateOffset, -12600);
  EXPECT_EQ(got->BodyText, "body of message 7");
  EXPECT_EQ(got->BodyHTML, "<p>html</p>");
  EXPECT_EQ(got->Headers, "Authentication-Results\npass\n");
  EXPECT_TRUE(got->Read);
  EXPECT_TRUE(got->Starred);
  EXPECT_EQ(got->Summary, "saved summary");
  EXPECT_EQ(got->Flags, (std::vector<std::string>{"\\Seen", "\\Flagged"}));
  EXPECT_EQ(db_->GetAttachmentsMeta(*id)->size(), 2u);  // an empty list keeps the parts
  // The index must follow the merged row, not the incoming message: the new subject is found, and
  // so is the body that the re-fetch did not carry.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'renamed'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'body'"), 1);

  // A list that is not empty replaces all stored parts: a.bin and b.bin go and only c.bin is left.
  again.AttachmentData = {Part("c.bin", "C")};
  ASSERT_OK(db_->UpsertMessage(again));
  auto parts = db_->GetAttachmentsMeta(*id);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].Filename, "c.bin");
}

// Every write of a message's texts, whoever makes it, leaves the full-text
// index holding exactly the stored texts (the index's own check compares
// them), and searches find the new words and not the old.
TEST_F(MessageCacheTest, FullTextIndexFollowsEveryWrite) {
  int64_t acct = 0;
  int64_t inbox = AddFolder("INBOX", &acct);
  Mailbox otherBox;
  otherBox.AccountID = acct;
  otherBox.Name = "Other";
  auto other = db_->UpsertMailbox(otherBox);
  ASSERT_OK(other);
  // The lambda returns nothing because gtest's fatal assertions can be used only in functions
  // returning void.
  auto write = [&](uint32_t uid, const char* subject, const char* body, int64_t box) {
    Message m = Msg(box, uid);
    m.Subject = subject;
    m.BodyText = body;
    ASSERT_OK(db_->UpsertMessage(m));
  };
  auto matches = [&](const char* word) {
    return Count(std::string("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '") + word + "'");
  };
  // Each step works on what the earlier ones left, so their order matters. The wanted pairs give a
  // word and the number of messages that must match it after the step.
  struct Step {
    const char* what;
    std::function<void()> run;
    std::vector<std::pair<const char*, int64_t>> want;
  } steps[] = {
      {"insert",
       [&] {
         write(1, "alpha", "apple", inbox);
         write(2, "beta", "banana", inbox);
         // This message lies in the other folder, so that the folder delete further down has an
         // indexed text to remove.
         write(3, "gamma", "cherry", *other);
       },
       {{"alpha", 1}, {"apple", 1}, {"cherry", 1}}},
      {"new texts", [&] { write(1, "delta", "date", inbox); }, {{"alpha", 0}, {"apple", 0}, {"delta", 1}, {"date", 1}}},
      {"same texts", [&] { write(1, "delta", "date", inbox); }, {{"delta", 1}}},
      {"empty body keeps the stored one", [&] { write(2, "epsilon", "", inbox); },
       {{"beta", 0}, {"epsilon", 1}, {"banana", 1}}},
      {"raw update", [&] { ASSERT_OK(db_->Exec("UPDATE messages SET body_text = 'fig' WHERE uid = 2")); },
       {{"banana", 0}, {"fig", 1}}},
      {"flags only", [&] { ASSERT_OK(db_->Exec("UPDATE messages SET read = 1, flags = '[\"x\"]'")); }, {{"fig", 1}}},
      {"reconcile",
       [&] {
         // The server lists only UID 2, so reconciling drops message 1 and with it the word
         // "delta".
         const uint32_t onServer[] = {2};
         ASSERT_OK(db_->ReconcileMailboxUIDs(inbox, onServer));
       },
       {{"delta", 0}, {"fig", 1}}},
      {"folder delete", [&] { ASSERT_OK(db_->DeleteMailbox(*other)); }, {{"cherry", 0}, {"fig", 1}}},
      {"message delete", [&] { ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(inbox, 2))); }, {{"fig", 0}}},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    // With rank 1 the FTS5 check also compares the index with the table it was built from, and the
    // statement fails if they differ.
    ASSERT_OK(db_->Exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));
    // The docsize table has one row for each indexed message, so a leftover or missing entry shows
    // up as unequal counts.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), Count("SELECT COUNT(*) FROM messages"));
    for (const auto& [word, n] : step.want) EXPECT_EQ(matches(word), n) << word;
  }
}

// "\Seen" makes no tag. "$label4" is a keyword the store knows, so its tag starts with a readable
// name and a color instead of the bare keyword.
TEST_F(MessageCacheTest, KeywordsBecomeTags) {
  int64_t mb = AddFolder();
  Message m = Msg(mb, 1);
  m.Flags = {"\\Seen", "$label4", "Project"};
  ASSERT_OK(db_->UpsertMessage(m));
  auto tags = db_->ListMailTags();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].Keyword, "Project");
  EXPECT_EQ((*tags)[1].Name, "To Do");
  EXPECT_EQ((*tags)[1].Color, "#3333ff");
}

TEST_F(MessageCacheTest, ListsOrderAndFilter) {
  int64_t mb = AddFolder();
  for (uint32_t uid = 1; uid <= 4; ++uid) {
    Message m = Msg(mb, uid);
    // Even UIDs are read, odd ones unread, so the plain and the unread-first orders differ.
    m.Read = uid % 2 == 0;
    ASSERT_OK(db_->UpsertMessage(m));
  }
  auto uids = [](const std::vector<Message>& v) {
    std::vector<uint32_t> out;
    for (auto& m : v) out.push_back(m.UID);
    return out;
  };
  EXPECT_EQ(uids(*db_->ListMessages(mb)), (std::vector<uint32_t>{4, 3, 2, 1}));
  // The unread messages 3 and 1 come first, then the read ones 4 and 2, each group newest first.
  EXPECT_EQ(uids(*db_->ListMessagesUnreadFirst(mb)), (std::vector<uint32_t>{3, 1, 4, 2}));
  EXPECT_EQ(uids(*db_->ListUnreadMessages(mb)), (std::vector<uint32_t>{3, 1}));
  // The arguments are limit and offset: skipping message 4 and taking two gives 3 and 2.
  EXPECT_EQ(uids(*db_->ListMessagesPage(mb, 2, 1)), (std::vector<uint32_t>{3, 2}));
  // The list's rows: the same orders, every field but the bodies.
  Message whole = Msg(mb, 7);
  whole.BodyText = "plain body";
  whole.BodyHTML = "<p>html body</p>";
  whole.Headers = "Authentication-Results\npass\n";
  whole.Subject = "Kept";
  whole.Flags = {"\\Seen", "$work"};
  // The newest message is a read one, so it leads the plain order but comes after 3 and 1 when
  // unread messages go first.
  whole.Read = whole.Starred = whole.HasAttachment = true;
  ASSERT_OK(db_->UpsertMessage(whole));
  auto rows = *db_->ListFolderRows(mb, false);
  EXPECT_EQ(uids(rows), (std::vector<uint32_t>{7, 4, 3, 2, 1}));
  EXPECT_EQ(uids(*db_->ListFolderRows(mb, true)), (std::vector<uint32_t>{3, 1, 7, 4, 2}));
  const Message& row = rows.front();
  EXPECT_TRUE(row.BodyText.empty() && row.BodyHTML.empty() && row.Headers.empty());
  EXPECT_EQ(row.Subject, "Kept");
  EXPECT_EQ(row.Flags, whole.Flags);
  EXPECT_TRUE(row.Read && row.Starred && row.HasAttachment);
  // The bodies are left out of the list row only; reading the message by its id still gives them.
  EXPECT_EQ(db_->GetMessage(row.ID)->BodyHTML, whole.BodyHTML);
  // Removing the extra message brings the folder back to UIDs 1 to 4, on which the counts below
  // rest.
  ASSERT_OK(db_->EvictMessage(row.ID));
  EXPECT_EQ(*db_->CountMessages(mb), 4);
  EXPECT_EQ(*db_->CountUnread(mb), 2);
  // From a date on, in every folder, the date itself included.
  ASSERT_OK(db_->UpsertMessage(Msg(AddFolder("Archive"), 9)));
  // The three are UIDs 3 and 4 here and UID 9 in Archive, with message 3 lying exactly on the
  // given date.
  EXPECT_EQ(*db_->CountMessagesFrom(TimeFromUnix(1700000003)), 3);
  EXPECT_EQ(*db_->CountMessagesFrom(TimeFromUnix(1700000010)), 0);
  EXPECT_EQ(*db_->OldestMessageUID(mb), 1u);
  // A folder without messages, even an unknown one, gives UID 0 and no error.
  EXPECT_EQ(*db_->OldestMessageUID(mb + 100), 0u);
  EXPECT_TRUE(*db_->MessageExists(mb, 3));
  // UID 9 exists, but in Archive: the check is by folder and UID together.
  EXPECT_FALSE(*db_->MessageExists(mb, 9));
  auto missing = db_->GetMessage(9999);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, FailsWith(kNoRows));
  EXPECT_THAT(db_->MessageIDByUID(mb, 9), FailsWith(kNoRows));
}

// A list row carries its conversation's size in the whole store when more
// than one of the list's rows is in it, whether the list's conversation ids
// lie close together or far apart (an old conversation beside new ones).
TEST(ListRows, CountTheirConversationsMembers) {
  lp::test::TempDir dir;
  // Each run gets a file of its own, so the conversation ids of the first do not affect the
  // second.
  for (bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "ids far apart" : "ids close together");
    auto opened = OpenPath(dir.Join(spread ? "spread.db" : "close.db"));
    ASSERT_OK(opened);
    DB& db = **opened;
    const int64_t acct = *db.AddAccount("", "Work", "");
    auto folder = [&](const char* name) {
      Mailbox mb;
      mb.AccountID = acct;
      mb.Name = name;
      return *db.UpsertMailbox(mb);
    };
    const int64_t inbox = folder("INBOX"), sent = folder("Sent");
    auto add = [&](int64_t mb, uint32_t uid, const char* id, const char* parent) {
      // Msg is a static member of the fixture, so this plain test can use it without a fixture
      // object.
      Message m = StoreTest::Msg(mb, uid, id);
      m.InReplyTo = parent;
      ASSERT_OK(db.UpsertMessage(m));
    };
    add(inbox, 1, "<a1@x>", "");
    add(inbox, 2, "<a2@x>", "<a1@x>");
    // The third member of the first conversation lies in Sent. It is not a row of the inbox list,
    // yet it counts, which is why the first two rows want 3.
    add(sent, 1, "<a3@x>", "<a2@x>");
    add(inbox, 3, "<b1@x>", "");
    if (spread) {
      // These 20000 empty conversations use up ids, so the conversation made by the next message
      // gets an id far above the first two.
      ASSERT_OK(db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                        "INSERT INTO conversations (members, recheck) SELECT 0, 0 FROM n"));
    }
    add(inbox, 4, "<c1@x>", "");
    add(inbox, 5, "<c2@x>", "<c1@x>");
    // The single message wants 0, not 1: a count is given only when several of the list's rows
    // share the conversation.
    const std::map<std::string, int64_t> want{
        {"<a1@x>", 3}, {"<a2@x>", 3}, {"<b1@x>", 0}, {"<c1@x>", 2}, {"<c2@x>", 2}};
    // Only INBOX belongs to the unified inbox here, so both readers must give the same five rows.
    // The map compares them without regard to order.
    for (auto rows : {db.ListFolderRows(inbox, false), db.ListUnifiedInboxRows(true)}) {
      ASSERT_OK(rows);
      std::map<std::string, int64_t> got;
      for (const auto& r : *rows) got[r.MessageID] = r.ConversationMembers;
      EXPECT_EQ(got, want);
    }
    auto range = db.QueryRow("SELECT MAX(conversation_id) - MIN(conversation_id) FROM messages");
    ASSERT_OK(range);
    // Guards the test data itself: without ids more than 4096 apart in one run and closer in the
    // other, both runs would test the same case.
    EXPECT_EQ(std::get<int64_t>((*range)[0]) > 4096, spread);
  }
}

// Slim rows hold what the list's records hold, in the same order, with texts
// that stay put: a text larger than an arena block, rows after it in a fresh
// block, and the rows moved to another owner.
TEST_F(MessageCacheTest, SlimRowsMatchTheListsRecords) {
  int64_t acct = 0;
  const int64_t inbox = AddFolder("INBOX", &acct), other = AddFolder("Archive");
  // Every fourth message goes to Archive, so the inbox gets 30 rows and Archive 10.
  for (uint32_t uid = 1; uid <= 40; ++uid) {
    Message m = Msg(uid % 4 == 0 ? other : inbox, uid, "<m" + std::to_string(uid) + "@x>");
    m.Date = TimeFromUnix(1700000000 + (uid % 7) * 60);  // ties broken by id
    // The cast comes before the subtraction because uid is unsigned: for UID 3 the remainder 0
    // minus 1 would wrap around instead of giving -1. The offsets run through -19800, 0 and 19800.
    m.DateOffset = (static_cast<int32_t>(uid % 3) - 1) * 19800;
    m.Read = uid % 3 == 0;
    m.Starred = uid % 5 == 0;
    m.HasAttachment = uid % 6 == 0;
    if (uid > 1) m.InReplyTo = "<m" + std::to_string(uid - 1) + "@x>";
    if (uid > 2) m.References = "<m1@x> " + m.InReplyTo;
    // The quotes and the space force escapes into the stored list, so the rows' flags must be
    // decoded and not just cut at the quotes.
    m.Flags = m.Read ? std::vector<std::string>{"\\Seen", "$label \"q\""} : std::vector<std::string>{};
    m.To = uid % 2 ? "a@x, b@x" : "";
    m.CC = "c@x";
    m.ReplyTo = uid % 7 ? "" : "r@x";
    // This 5 MiB subject is the text larger than a block. The next message has an empty subject,
    // so a row without that text follows right after it.
    if (uid == 21) m.Subject = std::string(5 << 20, 's');
    if (uid == 22) m.Subject.clear();
    ASSERT_OK(db_->UpsertMessage(m));
  }
  auto same = [](const std::vector<Message>& want, const ListRows& got) {
    // The sizes are compared by a fatal assertion, because the loop below indexes the rows by the
    // records' count.
    ASSERT_EQ(got.Rows.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const Message& w = want[i];
      const ListRow& r = got.Rows[i];
      SCOPED_TRACE(w.UID);
      EXPECT_EQ(r.ID, w.ID);
      EXPECT_EQ(r.MailboxID, w.MailboxID);
      EXPECT_EQ(r.UID, w.UID);
      EXPECT_EQ(r.Date, w.Date);
      EXPECT_EQ(r.DateOffset, w.DateOffset);
      // Compares the record with the formula that made it, since two readers with the same mistake
      // would still agree with each other.
      EXPECT_EQ(w.DateOffset, (static_cast<int32_t>(w.UID % 3) - 1) * 19800);
      EXPECT_EQ(std::tuple(r.Read, r.Starred, r.HasAttachment), std::tuple(w.Read, w.Starred, w.HasAttachment));
      EXPECT_EQ(std::tuple(r.ConversationID, r.ConversationMembers), std::tuple(w.ConversationID, w.ConversationMembers));
      EXPECT_EQ(r.MessageID, w.MessageID);
      EXPECT_EQ(r.InReplyTo, w.InReplyTo);
      EXPECT_EQ(r.References, w.References);
      EXPECT_EQ(r.Subject, w.Subject);
      EXPECT_EQ(r.From, w.From);
      EXPECT_EQ(r.To, w.To);
      EXPECT_EQ(r.CC, w.CC);
      EXPECT_EQ(r.ReplyTo, w.ReplyTo);
      EXPECT_EQ(r.Flags.list(), w.Flags);
      // Whole stays unset: a listed row holds its own fields and no full record behind them.
      EXPECT_FALSE(r.Whole);
    }
  };
  for (bool unreadFirst : {false, true}) {
    SCOPED_TRACE(unreadFirst ? "unread first" : "newest first");
    auto folder = db_->ListFolderSlimRows(inbox, unreadFirst);
    ASSERT_OK(folder);
    // The huge subject alone takes 5 MiB, so a larger capacity shows that the texts lie in the
    // arena owned by the result.
    EXPECT_GT(folder->Texts.Capacity(), size_t{5} << 20);
    // The comparison runs on the moved object, so the rows' texts must still be readable after
    // their owner has changed.
    ListRows moved = std::move(*folder);
    same(*db_->ListFolderRows(inbox, unreadFirst), moved);
    auto unified = db_->ListUnifiedInboxSlimRows(unreadFirst);
    ASSERT_OK(unified);
    same(*db_->ListUnifiedInboxRows(unreadFirst), *unified);
    auto archive = db_->ListFolderSlimRows(other, unreadFirst);
    ASSERT_OK(archive);
    same(*db_->ListFolderRows(other, unreadFirst), *archive);
  }
  // An unknown folder gives an empty list, not an error.
  auto none = db_->ListFolderSlimRows(inbox + 100, false);
  ASSERT_OK(none);
  EXPECT_TRUE(none->Rows.empty());
}

// A folder's list is reserved for exactly its rows, whether the folder is
// unchanged since its last reading, grew by a write of this store or grew by
// another process's (reserving the last reading's count then made the list
// grow by doubling, and a growing folder's list held twice its memory).
TEST_F(MessageCacheTest, FolderListsAreReservedForTheirRowsAsTheFolderGrows) {
  const int64_t inbox = AddFolder("INBOX");
  uint32_t uid = 0;
  // The UID counter is shared by all calls, so each write adds a new message and never merges into
  // an earlier one, whichever store does the writing.
  auto add = [&](DB& store, int n) {
    for (int i = 0; i < n; ++i) ASSERT_OK(store.UpsertMessage(Msg(inbox, ++uid)));
  };
  auto reserved = [&](size_t want) {
    auto rows = db_->ListFolderSlimRows(inbox, false);
    ASSERT_OK(rows);
    EXPECT_EQ(rows->Rows.size(), want);
    // Size alone would not show the difference: a list grown by doubling from 1 would hold 300
    // rows in room for 512.
    EXPECT_EQ(rows->Rows.capacity(), want);
  };
  add(*db_, 300);
  reserved(300);
  // The second reading finds the folder unchanged, so a count remembered from the first must still
  // be right.
  reserved(300);
  add(*db_, 50);
  reserved(350);
  // A second store on the same file plays the other process: its 70 messages are written without
  // the first store's methods being called.
  auto other = OpenPath(path_);
  ASSERT_OK(other);
  add(**other, 70);
  reserved(420);
  reserved(420);
}

// A folder's list rows are read from an index alone: the table's rows hold
// the bodies, and reading them made a large folder's list many times slower.
TEST_F(MessageCacheTest, FolderListRowsAreReadFromTheIndexAlone) {
  // Only the plan is asked for, so folder 1 need not exist. The query is built from the shared
  // column constant, so adding a column there that the index lacks makes this test fail.
  auto plan = db_->Query(fmt::format(
      "EXPLAIN QUERY PLAN SELECT {} FROM messages WHERE mailbox_id = 1 ORDER BY date DESC, id DESC",
      internal::kSlimListColumns));
  ASSERT_OK(plan);
  std::string steps;
  // The last column of each plan row is the readable description of the step.
  for (const auto& row : *plan) steps += std::get<std::string>(row.back()) + "\n";
  // The index is matched by its full name, so renaming it means changing this line as well.
  EXPECT_NE(steps.find("USING COVERING INDEX idx_messages_list_rows_v3"), std::string::npos) << steps;
}

// A row over a whole record: the record gives what the row lacks (bodies),
// the row's own state wins, and a later record replaces the texts the row
// views once the earlier one is gone.
TEST(ListRowRecords, RowStateOverItsWholeRecord) {
  auto first = std::make_shared<Message>();
  first->ID = 7;
  // A short string would be stored inside the string object; this one needs memory of its own,
  // which the row's view depends on.
  first->Subject = "a subject long enough to live outside the record";
  first->BodyText = "first body";
  first->Flags = {"\\Seen"};
  first->Read = true;
  ListRow row = RowOf(first);
  // The row's state is changed after it was made from the record, so the two disagree and the
  // result shows which one wins.
  row.Read = false;
  row.Flags = FlagList(std::vector<std::string>{"$label1"});
  Message back = MessageOf(row);
  EXPECT_EQ(std::tuple(back.ID, back.Subject, back.BodyText, back.Read),
            std::tuple(int64_t{7}, first->Subject, std::string("first body"), false));
  EXPECT_EQ(back.Flags, std::vector<std::string>{"$label1"});

  // The copy keeps Read as true, so the false expected at the end can come only from the row.
  auto second = std::make_shared<Message>(*first);
  second->Subject = "another subject, just as long as the first one";
  second->BodyText = "second body";
  // The test gives up its own pointer, so from here on only the row can keep the first record
  // alive.
  first.reset();
  KeepWhole(row, second);
  // After this the subject can be read only if KeepWhole made the row share ownership of the
  // second record.
  second.reset();
  EXPECT_EQ(row.Subject, "another subject, just as long as the first one");
  back = MessageOf(row);
  EXPECT_EQ(std::tuple(back.BodyText, back.Read), std::tuple(std::string("second body"), false));
  // A row without a record gives its own fields and no bodies.
  ListRow plain;
  plain.ID = 7;
  plain.Subject = "plain";
  plain.DateOffset = 3600;
  back = MessageOf(plain);
  EXPECT_EQ(std::tuple(back.Subject, back.BodyText, back.ID, back.DateOffset),
            std::tuple(std::string("plain"), std::string(), int64_t{7}, 3600));
}

// The list's records in blocks: the same records as the one-block reader,
// past a block's end, and each record keeps its block alive by itself.
TEST_F(MessageCacheTest, UnifiedInboxTakesEveryKindOfInbox) {
  int64_t acct = 0;
  int64_t inbox = AddFolder("inbox", &acct);
  int64_t other = AddFolder("Archive");
  Mailbox nested;
  nested.AccountID = acct;
  nested.Name = "[Mail]/In";
  nested.DisplayName = "Inbox";
  int64_t byDisplay = *db_->UpsertMailbox(nested);
  Mailbox flagged;
  flagged.AccountID = *db_->AddAccount("", "Second", "");
  flagged.Name = "Posteingang";
  flagged.Flags = {"\\Inbox"};
  int64_t byFlag = *db_->UpsertMailbox(flagged);
  // The UIDs rise in the order of the loop and dates follow them, so the folder known by its flag
  // holds the newest message.
  uint32_t uid = 1;
  for (int64_t mb : {inbox, other, byDisplay, byFlag}) {
    Message m = Msg(mb, uid++);
    // The newest message is also the only read one, so it comes first in date order and last when
    // unread messages lead.
    m.Read = mb == byFlag;
    ASSERT_OK(db_->UpsertMessage(m));
  }
  auto all = db_->ListUnifiedInbox(false);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].MailboxID, byFlag);
  // Here true asks for unread messages only, while for ListUnifiedInboxRows below it asks for
  // unread first and still returns all three.
  EXPECT_EQ(db_->ListUnifiedInbox(true)->size(), 2u);
  auto unreadFirst = db_->ListUnifiedInboxUnreadFirst(false);
  EXPECT_EQ(unreadFirst->back().MailboxID, byFlag);
  auto rows = db_->ListUnifiedInboxRows(false);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->front().MailboxID, byFlag);
  EXPECT_EQ(db_->ListUnifiedInboxRows(true)->back().MailboxID, byFlag);
  // The limit and offset of 1 pick the second newest message, while Total still counts all three.
  auto page = db_->ListUnifiedInboxPage(false, 1, 1);
  ASSERT_OK(page);
  EXPECT_EQ(page->Total, 3);
  ASSERT_EQ(page->Messages.size(), 1u);
  EXPECT_EQ(page->Messages[0].MailboxID, byDisplay);
  // A limit of -1 means no limit, so both unread messages come back.
  auto rest = db_->ListUnifiedInboxPage(true, -1, 0);
  EXPECT_EQ(rest->Total, 2);
  EXPECT_EQ(rest->Messages.size(), 2u);
}

TEST_F(MessageCacheTest, DeleteLeavesTombstoneEvictDoesNot) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 5, "<Keep@Example.org>")));
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 6)));
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(mb, 5)));
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 77, " <Keep@Example.org>\t"));  // by Message-ID, any UID
  EXPECT_FALSE(*db_->MessageDeletedLocally(mb, 5, ""));  // a tombstone with a Message-ID is not matched by UID
  // A deleted message's UID still counts as known, so its tombstone takes part in this set; an
  // evicted one's does not, as checked below.
  EXPECT_TRUE(db_->KnownMessageUIDs(mb)->count(5));
  // Only message 6 is left in the full-text index.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 1);

  ASSERT_OK(db_->EvictMessage(*db_->MessageIDByUID(mb, 6)));
  EXPECT_FALSE(*db_->MessageDeletedLocally(mb, 6, "<m6@example.org>"));
  EXPECT_FALSE(db_->KnownMessageUIDs(mb)->count(6));
  EXPECT_OK(db_->EvictMessage(424242));  // nothing to evict is no error

  auto missing = db_->DeleteMessage(424242);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "delete message: message 424242 not found");

  // No UID and no Message-ID: no tombstone. UID only: matched by UID.
  Message bare = Msg(mb, 0);
  bare.MessageID = "";
  ASSERT_OK(db_->UpsertMessage(bare));
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(mb, 0)));
  Message uidOnly = Msg(mb, 9);
  uidOnly.MessageID = "";
  ASSERT_OK(db_->UpsertMessage(uidOnly));
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(mb, 9)));
  // The two tombstones belong to UIDs 5 and 9. The evicted message and the one without any
  // identity left none.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM deleted_messages"), 2);
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 9, ""));
  EXPECT_FALSE(*db_->MessageDeletedLocally(mb, 0, ""));
}

TEST_F(MessageCacheTest, PaddedMessageIDsAreStoredTrimmedAndMatchTheirTombstones) {
  int64_t mb = AddFolder();
  // Only the white space around the id is cut off; its upper and lower case stays as received.
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 5, " \t<Pad@Example.org>\r\n")));
  EXPECT_EQ(db_->GetMessage(*db_->MessageIDByUID(mb, 5))->MessageID, "<Pad@Example.org>");
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(mb, 5)));
  // The server's copy comes back under a new UID, its id padded or not.
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 50, "<Pad@Example.org>"));
  // The no-break space is trimmed like ASCII white space, although it takes two bytes in UTF-8.
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 51, "<Pad@Example.org>\u00a0"));

  // An id of white space only is no id: the tombstone matches by UID.
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 6, "  \t ")));
  ASSERT_OK(db_->DeleteMessage(*db_->MessageIDByUID(mb, 6)));
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 6, ""));
}

TEST_F(MessageCacheTest, EvictCopiesAcrossFoldersOfOneAccount) {
  int64_t acct = 0;
  int64_t inbox = AddFolder("INBOX", &acct);
  int64_t all = AddFolder("All Mail");
  int64_t keep = AddFolder("Keep");
  Mailbox foreign;
  foreign.AccountID = *db_->AddAccount("", "Other", "");
  foreign.Name = "INBOX";
  int64_t otherAccount = *db_->UpsertMailbox(foreign);
  // The four ids differ in case, brackets and blanks, but all name the same message once these are
  // evened out.
  ASSERT_OK(db_->UpsertMessage(Msg(inbox, 1, "<Same@X>")));
  ASSERT_OK(db_->UpsertMessage(Msg(all, 2, " same@x ")));
  ASSERT_OK(db_->UpsertMessage(Msg(keep, 3, "<<SAME@X>>")));
  ASSERT_OK(db_->UpsertMessage(Msg(otherAccount, 4, "<same@x>")));

  // Neither a "row:" key nor an empty one is a Message-ID, so nothing may be evicted for them.
  EXPECT_TRUE(db_->EvictMessageCopies(acct, "row:1", {})->empty());
  EXPECT_TRUE(db_->EvictMessageCopies(acct, "", {})->empty());
  // Folders in this list keep their copy.
  std::vector<int64_t> keepIDs{keep};
  auto evicted = db_->EvictMessageCopies(acct, "<same@x>", keepIDs);
  ASSERT_OK(evicted);
  std::set<int64_t> boxes;
  for (auto& m : *evicted) boxes.insert(m.MailboxID);
  EXPECT_EQ(boxes, (std::set<int64_t>{inbox, all}));
  // The copies in the kept folder and in the other account remain.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 2);
  // Evicting copies leaves no tombstones, so the server's messages can be stored again later.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM deleted_messages"), 0);
}

TEST_F(MessageCacheTest, MarkReadBatchSplitsLargeLists) {
  int64_t mb = AddFolder();
  std::vector<Message> page;
  // With 1201 messages the batch needs several statements, and the last of them is not a full one.
  for (uint32_t uid = 1; uid <= 1201; ++uid) page.push_back(Msg(mb, uid));
  ASSERT_OK(db_->UpsertMessages(page));
  std::vector<int64_t> ids;
  auto listed = db_->ListMessages(mb);
  ASSERT_OK(listed);
  for (auto& m : *listed) ids.push_back(m.ID);
  // One id goes into the unread list and the other 1200 into the read list, so a mix-up of the two
  // arguments would show in the count.
  std::vector<int64_t> unread(ids.begin(), ids.begin() + 1);
  std::vector<int64_t> read(ids.begin() + 1, ids.end());
  ASSERT_OK(db_->MarkReadBatch(read, unread));
  EXPECT_EQ(*db_->CountUnread(mb), 1);
  ASSERT_OK(db_->MarkReadBatch({}, {}));

  // The folder's stored counter is set to a value that its messages do not bear out, so the 0
  // below proves that MarkAllRead resets the counter along with the rows.
  ASSERT_OK(db_->SetMailboxUnreadCount(mb, 9));
  ASSERT_OK(db_->MarkAllRead(mb));
  EXPECT_EQ(*db_->CountUnread(mb), 0);
  EXPECT_EQ(db_->GetMailbox(mb)->UnreadCount, 0);
}

// Over more ids than one statement takes: only the folder's unread ones
// come back, not read ones, another folder's or ids without a row.
TEST_F(MessageCacheTest, UnreadMessageIDsOfAFolder) {
  const int64_t mb = AddFolder("A");
  const int64_t other = AddFolder("B");
  std::vector<Message> page;
  for (uint32_t uid = 1; uid <= 1201; ++uid) {
    page.push_back(Msg(mb, uid));
    // Every third message is read: of 1201 that makes 400, leaving 801 unread.
    page.back().Read = uid % 3 == 0;
  }
  page.push_back(Msg(other, 1, "<elsewhere@example.org>"));
  ASSERT_OK(db_->UpsertMessages(page));
  auto listed = db_->ListMessages(mb);
  ASSERT_OK(listed);
  std::vector<int64_t> ids;
  std::set<int64_t> want;
  for (const auto& m : *listed) {
    ids.push_back(m.ID);
    if (!m.Read) want.insert(m.ID);
  }
  ASSERT_EQ(ids.size(), 1201u);
  const int64_t elsewhere = db_->ListMessages(other)->front().ID;
  // This message is unread too, so only the folder condition can keep it out of the first result.
  ids.push_back(elsewhere);
  ids.push_back(elsewhere + 1000);  // no such message

  auto got = db_->UnreadMessageIDs(mb, ids);
  ASSERT_OK(got);
  // The result has no order, so both sides are compared as sets.
  EXPECT_EQ(std::set<int64_t>(got->begin(), got->end()), want);
  EXPECT_EQ(static_cast<int64_t>(want.size()), *db_->CountUnread(mb));
  EXPECT_EQ(*db_->UnreadMessageIDs(other, ids), (std::unordered_set<int64_t>{elsewhere}));
  EXPECT_TRUE(db_->UnreadMessageIDs(mb, {})->empty());
}

TEST_F(MessageCacheTest, MoveAndSingleWrites) {
  int64_t a = AddFolder("A");
  int64_t b = AddFolder("B");
  ASSERT_OK(db_->UpsertMessage(Msg(a, 1)));
  ASSERT_OK(db_->UpsertMessage(Msg(b, 1)));
  int64_t id = *db_->MessageIDByUID(a, 1);
  // Both folders already hold a UID 1, and a UID may occur only once in a folder, so the move is
  // refused.
  auto clash = db_->MoveMessage(id, b);
  ASSERT_FALSE(clash);
  EXPECT_THAT(clash, FailsWith(kConstraint));
  // The id still works after the refused move.
  ASSERT_OK(db_->MarkStarred(id, true));
  EXPECT_TRUE(db_->GetMessage(id)->Starred);
  ASSERT_OK(db_->MarkRead(999999, true));  // no row: nothing to lose
}

TEST_F(MessageCacheTest, ListAddressesSplitsAtCommas) {
  int64_t mb = AddFolder();
  Message m = Msg(mb, 1);
  m.From = "a@x";
  // The trailing comma must not yield an empty address, and "a@x", which is both sender and copy
  // recipient, is listed once.
  m.To = "b@x, c@x ,";
  m.CC = "a@x";
  ASSERT_OK(db_->UpsertMessage(m));
  auto addrs = db_->ListAddresses();
  ASSERT_OK(addrs);
  EXPECT_EQ(*addrs, (std::vector<std::string>{"a@x", "b@x", "c@x"}));
}

TEST_F(MessageCacheTest, ListAddressesKeepsQuotedCommasAndReachesTheAddressBook) {
  int64_t mb = AddFolder();
  Message m = Msg(mb, 1);
  // The first comma lies in a quoted name and the last in a comment in parentheses; only the
  // middle one separates two addresses.
  m.From = "\"Doe, Jane\" <jane@example.org>, b@x (Smith, Bob)";
  m.To = "";
  m.CC = "";
  ASSERT_OK(db_->UpsertMessage(m));
  auto addrs = db_->ListAddresses();
  ASSERT_OK(addrs);
  EXPECT_EQ(*addrs, (std::vector<std::string>{"\"Doe, Jane\" <jane@example.org>", "b@x (Smith, Bob)"}));
  auto seen = db_->SeenAddresses();
  ASSERT_OK(seen);
  ASSERT_EQ(seen->size(), 2u);
  // The display name comes from the quoted text before the address or, for the second entry, from
  // the comment after it.
  EXPECT_EQ((*seen)[0].DisplayName, "Doe, Jane");
  EXPECT_EQ((*seen)[0].Addr, "jane@example.org");
  EXPECT_EQ((*seen)[1].DisplayName, "Smith, Bob");
}

TEST_F(MessageCacheTest, AwkwardMessagesStoreWithoutHarmingOthers) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  std::vector<Message> odd;
  Message noID = Msg(mb, 2);
  noID.MessageID = "";
  // A default Time is the unset date, and it must come back as unset rather than as some real
  // moment.
  noID.Date = Time{};  // missing date
  odd.push_back(noID);
  // Messages are told apart by folder and UID, so a repeated Message-ID must neither fail nor
  // overwrite UID 1.
  Message dupID = Msg(mb, 3, "<m1@example.org>");  // same Message-ID as UID 1
  odd.push_back(dupID);
  Message huge = Msg(mb, 4);
  huge.Subject = std::string(1 << 20, 'S');
  odd.push_back(huge);
  Message bad = Msg(mb, 5);
  // The NUL is added as a separate string because a literal passed as a C string would end there.
  bad.Subject = std::string("bad \xff\xfe utf8 ") + std::string(1, '\0') + "after nul";
  // The explicit length 3 keeps the NUL and the "y" after it.
  bad.BodyText = std::string("x\0y", 3);
  bad.Flags = {std::string("\xff")};
  odd.push_back(bad);
  Message parts = Msg(mb, 6);
  parts.HasAttachment = true;
  // One part has neither name nor data, the other holds 50 MiB. The first is stored under the name
  // "untitled" with size 0.
  parts.AttachmentData = {Part("", ""), Part("big.bin", std::string(50u << 20, 'Z'))};
  odd.push_back(parts);
  ASSERT_OK(db_->UpsertMessages(odd));

  EXPECT_EQ(*db_->CountMessages(mb), 6);
  auto first = db_->GetMessage(*db_->MessageIDByUID(mb, 1));
  EXPECT_EQ(first->Subject, "Subject 1");
  auto undated = db_->GetMessage(*db_->MessageIDByUID(mb, 2));
  EXPECT_TRUE(IsUnset(undated->Date));
  EXPECT_EQ(db_->GetMessage(*db_->MessageIDByUID(mb, 4))->Subject.size(), size_t{1} << 20);
  auto weird = db_->GetMessage(*db_->MessageIDByUID(mb, 5));
  EXPECT_EQ(weird->Subject, bad.Subject);  // bytes kept, NUL included
  EXPECT_EQ(weird->BodyText, bad.BodyText);
  int64_t pid = *db_->MessageIDByUID(mb, 6);
  auto meta = db_->GetAttachmentsMeta(pid);
  ASSERT_EQ(meta->size(), 2u);
  EXPECT_EQ((*meta)[0].Filename, "untitled");
  EXPECT_EQ((*meta)[0].Size, 0);
  EXPECT_EQ((*meta)[1].Size, 50 << 20);
  EXPECT_EQ(db_->GetAttachmentData((*meta)[0].ID)->size(), 0u);
  EXPECT_EQ(db_->GetAttachmentData((*meta)[1].ID)->size(), size_t{50} << 20);
}

// A page is written in statements of many messages each: it must leave the
// store as writing its messages one by one does, across the statements'
// bounds, with a UID repeated inside one statement and across two, parts
// and keywords (spelled in two cases) on some of them.
TEST_F(MessageCacheTest, APageStoresWhatItsMessagesStoredOneByOneStore) {
  int64_t mb = AddFolder();
  std::vector<Message> page;
  for (uint32_t uid = 1; uid <= 230; ++uid) {
    Message m = Msg(mb, uid);
    // A word of its own in each body lets the full-text checks at the end look for single
    // messages.
    m.BodyText += " word" + std::to_string(uid);
    m.Read = uid % 2 == 0;
    m.Starred = uid % 5 == 0;
    // The 32 multiples of 7 up to 224 carry keywords. UID 7 comes first and spells it "$Label1",
    // which is the spelling the tag keeps.
    if (uid % 7 == 0) m.Flags = {"\\Seen", uid % 2 ? "$Label1" : "$label1", "Project" + std::to_string(uid % 3)};
    if (uid % 9 == 0) {
      // The 25 multiples of 9 up to 225 carry one part each, with sizes that differ by UID.
      m.HasAttachment = true;
      m.AttachmentData = {Part("p" + std::to_string(uid) + ".bin", std::string(uid, 'a' + uid % 26))};
    }
    page.push_back(std::move(m));
  }
  Message again = Msg(mb, 5);  // inside the same statement: a merge keeping the body
  again.Subject = "Second copy";
  again.BodyText.clear();
  again.Flags = {"Later"};
  // The repeat lands after UID 50, well behind the first UID 5, so the merge must see a row that
  // the same page has just brought.
  page.insert(page.begin() + 50, again);
  Message moved = Msg(mb, 18);  // UID 18 again in a later statement, with other parts
  moved.AttachmentData = {Part("x.bin", "XX"), Part("y.bin", "YYY")};
  moved.HasAttachment = true;
  page.insert(page.begin() + 150, moved);
  // An empty parts list keeps the stored ones, so UID 9 still has its part afterwards.
  page.push_back(Msg(mb, 9));  // the last statement's own repeat, without parts
  ASSERT_OK(db_->UpsertMessages(page));

  auto opened = OpenPath(dir_.Join("one-by-one.db"));
  ASSERT_OK(opened);
  auto one = *opened;
  Mailbox box;
  box.AccountID = *one->AddAccount("", "Personal", "");
  box.Name = "INBOX";
  // The messages carry the folder id of the first store, so the second store's folder must get the
  // same id.
  ASSERT_EQ(*one->UpsertMailbox(box), mb);
  // This store is the reference: it takes the same list in the same order, repeats included,
  // through the single upsert.
  for (const auto& m : page) ASSERT_OK(one->UpsertMessage(m));

  for (uint32_t uid = 1; uid <= 230; ++uid) {
    SCOPED_TRACE(uid);
    auto got = db_->GetMessage(*db_->MessageIDByUID(mb, uid));
    auto want = one->GetMessage(*one->MessageIDByUID(mb, uid));
    ASSERT_OK(got);
    ASSERT_OK(want);
    EXPECT_EQ(got->Subject, want->Subject);
    EXPECT_EQ(got->BodyText, want->BodyText);
    EXPECT_EQ(got->Flags, want->Flags);
    EXPECT_EQ(got->Read, want->Read);
    EXPECT_EQ(got->Starred, want->Starred);
    EXPECT_EQ(got->HasAttachment, want->HasAttachment);
    auto gotParts = db_->GetAttachments(got->ID);
    auto wantParts = one->GetAttachments(want->ID);
    ASSERT_OK(gotParts);
    ASSERT_OK(wantParts);
    ASSERT_EQ(gotParts->size(), wantParts->size());
    for (size_t i = 0; i < gotParts->size(); ++i) {
      EXPECT_EQ((*gotParts)[i].Filename, (*wantParts)[i].Filename);
      EXPECT_EQ((*gotParts)[i].Data, (*wantParts)[i].Data);
    }
  }
  // Checked against a fixed text as well, since agreement of the two stores alone would not show
  // that the empty repeat kept the body.
  EXPECT_EQ(db_->GetMessage(*db_->MessageIDByUID(mb, 5))->BodyText, "body of message 5 word5");
  EXPECT_EQ(db_->GetAttachments(*db_->MessageIDByUID(mb, 18))->size(), 2u);
  EXPECT_EQ(*db_->CountMessages(mb), 230);
  // The 25 single parts lose the one of UID 18 and gain its two new ones: 25 - 1 + 2 = 26.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM attachments"), 26);

  auto tags = db_->ListMailTags();
  auto wantTags = one->ListMailTags();
  ASSERT_OK(tags);
  ASSERT_OK(wantTags);
  std::vector<std::string> keywords, wantKeywords;
  for (const auto& t : *tags) keywords.push_back(t.Keyword);
  for (const auto& t : *wantTags) wantKeywords.push_back(t.Keyword);
  // The lists are compared in order and by exact spelling, so both ways of writing must keep the
  // same one of the two cases.
  EXPECT_EQ(keywords, wantKeywords);
  EXPECT_EQ(std::set<std::string>(keywords.begin(), keywords.end()),
            (std::set<std::string>{"$Label1", "Later", "Project0", "Project1", "Project2"}));
  // Two keywords on each of 32 messages plus "Later" on UID 5 give 65; "\Seen" is not among them.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM message_keywords"), 2 * 32 + 1);

  ASSERT_OK(db_->Exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 230);
  // UID 230 is the last message to bring its own word and UID 101 lies in the middle, so the index
  // is probed in different statements.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'word230'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'word101'"), 1);
}

TEST_F(MessageCacheTest, FailedPageUpsertLeavesNothingBehind) {
  int64_t mb = AddFolder();
  // The first message is valid by itself, so an empty table afterwards shows that the page is
  // stored whole or not at all.
  std::vector<Message> page{Msg(mb, 1), Msg(mb + 1000, 2)};  // the second names no folder
  auto st = db_->UpsertMessages(page);
  ASSERT_FALSE(st);
  EXPECT_THAT(st, FailsWith(kConstraint));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 0);
}

TEST_F(MessageCacheTest, DatesBeforeEpochReadUnsetFarFutureOnesSurvive) {
  int64_t mb = AddFolder();
  struct Case {
    // Both values are Unix seconds: what is written and what must be read back. A time before 1970
    // reads as 0, the unset date, and the two late ones do not fit in 32 bits.
    int64_t stored, read;
  } cases[] = {{-5000, 0}, {10413792000, 10413792000}, {253402300799, 253402300799}};
  uint32_t uid = 0;
  for (const auto& c : cases) {
    Message m = Msg(mb, ++uid);
    m.Date = Time{std::chrono::seconds(c.stored)};
    ASSERT_OK(db_->UpsertMessage(m));
    auto id = db_->MessageIDByUID(mb, uid);
    ASSERT_OK(id);
    EXPECT_EQ(UnixSeconds(db_->GetMessage(*id)->Date), c.read) << c.stored;
  }
}

}  // namespace
// Flag lists of the common shape are read without the JSON parser; every
// other text goes through it, so both give what the parser alone would.
TEST(StringLists, QuickReadingAgreesWithTheJSONParser) {
  // Besides plain lists there are blanks, escapes, a list cut short, text after the end, other
  // JSON types, an empty text and a raw control character.
  const char* cases[] = {
      "[]", " [ ] ", R"(["\\Seen","$work"])", R"([ "a" , "b\"q" ])", R"(["caf\u00e9"])", R"(["a\nb"])",
      R"(["\\Flagged",)", R"(["a"] x)", "[1]", "{}", "null", "", "[\"\x01\"]", R"(["x\/y"])"};
  for (const char* c : cases) {
    auto strict = internal::DecodeStringListStrict(c);
    // Where the strict decoder fails, the lenient one must give an empty list and not the part it
    // had read so far.
    EXPECT_EQ(internal::DecodeStringList(c), strict ? *strict : std::vector<std::string>{}) << c;
  }
  // A fixed result is checked too, because the loop only shows that the two decoders agree.
  EXPECT_EQ(internal::DecodeStringList(R"(["\\Seen","$work"])"), (std::vector<std::string>{"\\Seen", "$work"}));
}

}  // namespace lp::db::test

namespace lp::db {
namespace {

// Lists of ids are read in slices whose statements are kept: every slice is
// the longest one or a power of two, the slices cover the list in order, and
// a remainder of any length takes few of them.
TEST(IdSlices, CoverTheListInOrderWithKeptLengths) {
  // The lengths include none, one, the values around 500 and one that leaves a remainder after
  // full slices.
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{499}, size_t{500}, size_t{501}, size_t{1375}}) {
    SCOPED_TRACE(n);
    std::vector<int64_t> ids(n);
    // Each id equals its position, so a lost, doubled or swapped slice makes the collected list
    // differ.
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int64_t>(i);
    std::vector<int64_t> seen;
    size_t slices = 0;
    ASSERT_OK(internal::ForEachChunk<int64_t>(ids, [&](std::span<const int64_t> chunk) -> Status {
      // The callback returns a Status, so it uses EXPECT: a fatal assertion would need a function
      // returning void.
      EXPECT_TRUE(chunk.size() == internal::kMaxIDsPerStatement || std::has_single_bit(chunk.size())) << chunk.size();
      seen.insert(seen.end(), chunk.begin(), chunk.end());
      ++slices;
      return {};
    }));
    EXPECT_EQ(seen, ids);
    // The 9 allows for a remainder below 512, which has at most nine binary digits. For example,
    // 499 can be split into 256, 128, 64, 32, 16, 2 and 1, which is seven slices.
    EXPECT_LE(slices, n / internal::kMaxIDsPerStatement + 9);
  }
}

}  // namespace
}  // namespace lp::db
