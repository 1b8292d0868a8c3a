// Opening the store: schema, upgrades of older stores, the full-text check,
// upkeep at open, settings, file permissions and transactions.
#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <fstream>
#include <set>
#include <sstream>

#include "base/fs.h"
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

// Passing "table" or "index" picks the kind of object. The filters drop SQLite's own objects and
// the full-text index's shadow tables. In LIKE an underscore stands for exactly one character, so
// 'messages_fts_%' needs something after the name and messages_fts itself stays in the result.
std::set<std::string> Names(DB& db, const std::string& type) {
  auto rows = db.Query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                       "AND name NOT LIKE 'messages_fts_%'",
                       {type});
  EXPECT_OK(rows);
  std::set<std::string> out;
  for (auto& r : *rows) out.insert(std::get<std::string>(r[0]));
  return out;
}

std::vector<std::string> Columns(DB& db, const std::string& table) {
  auto rows = db.Query("SELECT name FROM pragma_table_info(?)", {table});
  EXPECT_OK(rows);
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(std::get<std::string>(r[0]));
  return out;
}

// Automatic indexes have a NULL sql, and joining NULL into the text would make the whole row NULL,
// which could not be read as a string; ifnull prevents that. Sorting by name makes two dumps
// comparable with a plain string comparison.
std::string SchemaDump(DB& db) {
  auto rows = db.Query("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  std::string s;
  for (auto& r : *rows) s += std::get<std::string>(r[0]) + "\n";
  return s;
}

// Runs raw SQL on a database file without the store (to build old layouts).
void RawExec(const std::string& path, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
  // The message is copied before SQLite's buffer is freed, and the handle is closed before the
  // result is asserted, because a failing ASSERT returns from this helper at once. That return
  // ends the helper alone, not the test that called it.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

using OpenTest = StoreTest;

TEST_F(OpenTest, FreshStoreHasEveryTableIndexAndSetting) {
  auto tables = Names(*db_, "table");
  // The whole set is compared, so a table added to or dropped from the schema fails here until
  // this list follows.
  std::set<std::string> want = {"accounts", "mailboxes", "spell_words", "mailbox_prefs", "messages",
                                "messages_fts", "deleted_messages", "attachments", "drafts",
                                "draft_attachments", "outbox", "outbox_messages", "outbox_drafts", "settings",
                                "contacts", "rules", "rules_pending",
                                "plugin_annotations", "waiting_dismissals", "snoozes",
                                "message_attention_overrides", "mail_tags", "classification_overrides",
                                "message_keywords", "conversations", "conversation_keys"};
  EXPECT_EQ(tables, want);
  auto indexes = Names(*db_, "index");
  std::set<std::string> named;
  for (auto& i : indexes) {
    if (i.starts_with("idx_")) named.insert(i);
  }
  // The total catches an index that was added or lost without being named here; the checks below
  // then make sure of particular ones. Both have to be kept in step with the schema.
  EXPECT_EQ(named.size(), 27u);
  EXPECT_TRUE(named.count("idx_messages_mailbox_date"));
  EXPECT_TRUE(named.count("idx_messages_rank"));
  EXPECT_TRUE(named.count("idx_messages_list_rows_v3"));
  EXPECT_TRUE(named.count("idx_messages_mailbox_state"));
  EXPECT_TRUE(named.count("idx_message_keywords_keyword"));
  EXPECT_TRUE(named.count("idx_drafts_remote_uid"));
  EXPECT_TRUE(named.count("idx_accounts_config_id"));
  EXPECT_TRUE(named.count("idx_conversations_shared"));

  EXPECT_EQ(Columns(*db_, "accounts").back(), "config_id");
  auto mailboxes = Columns(*db_, "mailboxes");
  // The last ten columns are compared in order, not just looked up, so a new column has to be
  // appended both to the schema's end and to this list, with the 10 raised to match. The outbox
  // check below works the same way with eight.
  EXPECT_EQ(std::vector<std::string>(mailboxes.end() - 10, mailboxes.end()),
            (std::vector<std::string>{"uid_validity", "server_messages", "server_unseen", "uncached", "uncached_unseen",
                                      "mark_uidvalidity", "mark_uidnext", "mark_exists", "mark_modseq",
                                      "local_changes"}));
  EXPECT_EQ(Columns(*db_, "drafts").back(), "account_config_id");
  auto outbox = Columns(*db_, "outbox");
  EXPECT_EQ(std::vector<std::string>(outbox.end() - 8, outbox.end()),
            (std::vector<std::string>{"account_config_id", "claimed_by", "scheduled", "delivered_to", "deferrals",
                                      "sent_copy", "message_date", "data_claim"}));
  EXPECT_EQ(Columns(*db_, "messages").size(), 22u);

  EXPECT_EQ(db_->GetSetting("fts_schema_version").value(), "2");
  EXPECT_EQ(db_->GetSetting("mail_tags_backfill_v1").value(), "done");
  // A key that was never set reads as empty text and not as an error, so callers cannot tell it
  // from a key stored with an empty value.
  EXPECT_EQ(db_->GetSetting("no such key").value(), "");
  auto mode = db_->QueryRow("PRAGMA journal_mode");
  EXPECT_EQ(std::get<std::string>((*mode)[0]), "wal");
  // Foreign keys are a setting of the connection and are not kept in the file, so this shows that
  // opening the store turned them on. The cascades that delete an account's folders and mail
  // depend on it.
  auto fk = db_->QueryRow("PRAGMA foreign_keys");
  EXPECT_EQ(std::get<int64_t>((*fk)[0]), 1);
  auto page = db_->QueryRow("PRAGMA page_size");
  EXPECT_EQ(std::get<int64_t>((*page)[0]), 16384);
  auto mapped = db_->QueryRow("PRAGMA mmap_size");
  EXPECT_EQ(std::get<int64_t>((*mapped)[0]), int64_t{1} << 30);
}

// A store made in 4 KiB pages, as stores were before the larger size, keeps
// its size and its mail, takes new mail and finds it.
TEST_F(OpenTest, StoreOfSmallerPagesKeepsItsSizeAndMail) {
  lp::test::TempDir dir;
  std::string path = dir.Join("small-pages.db");
  {
    // The order matters: the page size can be chosen only while the file is still empty, and a
    // store in WAL mode cannot change it. Switching to WAL writes the first page, which fixes 4096
    // before the store ever sees the file.
    RawExec(path, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;");
    auto r = OpenPath(path);
    ASSERT_OK(r);
    int64_t acct = (*r)->AddAccount("", "Old", "").value();
    Mailbox mb;
    mb.AccountID = acct;
    mb.Name = "INBOX";
    int64_t folder = (*r)->UpsertMailbox(mb).value();
    Message m = Msg(folder, 1);
    m.Subject = "kept";
    m.BodyText = std::string(30000, 'x') + " needle";  // spans overflow pages
    ASSERT_OK((*r)->UpsertMessage(m));
    // The store is closed inside this block so that the second open below starts from the file
    // alone, with no connection left over from the first.
    ASSERT_OK((*r)->Close());
  }
  auto r = OpenPath(path);
  ASSERT_OK(r);
  DB& db = **r;
  EXPECT_EQ(std::get<int64_t>((*db.QueryRow("PRAGMA page_size"))[0]), 4096);
  EXPECT_EQ(std::get<std::string>((*db.QueryRow("PRAGMA journal_mode"))[0]), "wal");
  int64_t folder = std::get<int64_t>((*db.QueryRow("SELECT id FROM mailboxes"))[0]);
  Message fresh = Msg(folder, 2);
  fresh.BodyText = "needle again";
  ASSERT_OK(db.UpsertMessage(fresh));
  auto kept = db.QueryRow("SELECT length(body_text) FROM messages WHERE uid = 1");
  // 30000 filler characters and the seven of " needle" make 30007, so the long body came back
  // whole across its many small pages.
  EXPECT_EQ(std::get<int64_t>((*kept)[0]), 30007);
  auto found = db.QueryRow("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'needle'");
  // One match is the message stored before the reopen and the other the one stored after it, so
  // the index both survived and still takes new rows.
  EXPECT_EQ(std::get<int64_t>((*found)[0]), 2);
  auto check = db.QueryRow("PRAGMA integrity_check");
  EXPECT_EQ(std::get<std::string>((*check)[0]), "ok");
}

TEST_F(OpenTest, ReopenChangesNothing) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  std::string before = SchemaDump(*db_);
  Reopen();
  EXPECT_EQ(SchemaDump(*db_), before);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 1);
  // The index is counted through its docsize table, which holds one row for each indexed document.
  // The full-text table takes its content from messages, so a plain count of it could be answered
  // from there and say nothing about the index.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 1);
}

// Resident kB of the store file's maps in this process.
int64_t MappedKB(const std::string& file) {
  // The kernel lists each map as a header line, with an address range and a path, followed by
  // "Name: value" lines. The loop remembers whether the latest header named the file and adds up
  // the Rss values beneath it, so a file mapped in two pieces of 12 and 8 kB gives 20.
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inFile = false;
  int64_t kb = 0;
  while (std::getline(smaps, line)) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    // A header begins with a range such as 7f00-7f10, while a value line begins with a name ending
    // in a colon. On an empty line find reports no dash, so back() is not called on an empty
    // string.
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string perms, offset, dev, inode, path;
      in >> perms >> offset >> dev >> inode >> path;
      // An anonymous map has no path, so the string stays empty and the map is not counted. The
      // comparison is exact, so callers must pass the path as the kernel shows it, with symbolic
      // links resolved.
      inFile = path == file;
    } else if (inFile && first == "Rss:") {
      int64_t n = 0;
      in >> n;
      kb += n;
    }
  }
  return kb;
}

// Letting go of the mapped pages leaves nothing of the file resident in
// the maps, and the store reads and writes as before.
TEST_F(OpenTest, MappedPagesAreLetGoAndTheStoreGoesOn) {
  int64_t mb = AddFolder();
  for (uint32_t uid = 1; uid <= 200; ++uid) {
    Message m = Msg(mb, uid);
    m.BodyText = std::string(4000, 'a') + " marker" + std::to_string(uid);
    ASSERT_OK(db_->UpsertMessage(m));
  }
  // Pages still in the WAL are not read through the map of the main file. The checkpoint moves
  // them all into that file, so the count below really goes through the map.
  ASSERT_OK(db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  // Asking for the length of each body makes SQLite visit all 200 rows, which brings their pages
  // into memory. The shortest body is 4000 characters plus " marker1", so each one passes the
  // limit.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE length(body_text) > 4000"), 200);
  char real[PATH_MAX];
  // The kernel reports resolved paths, so a temporary directory reached through a symbolic link
  // would otherwise match no map and every measurement would be 0.
  ASSERT_NE(::realpath(path_.c_str(), real), nullptr);
  const std::string file = real;
  // Without this check the zero expected after the release would prove nothing, since it would
  // also hold if the file had not been mapped at all.
  ASSERT_GT(MappedKB(file), 0) << "reads go through the map";
  db_->ReleaseMappedPages();
  EXPECT_EQ(MappedKB(file), 0);
  // The search needs pages that were just let go, so it shows that they are read in again on
  // demand. The insert after it shows the same for writing.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'marker150'"), 1);
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 201)));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 201);
  // A second release straight before closing checks that letting go of the pages does not disturb
  // the close or the next open.
  db_->ReleaseMappedPages();
  Reopen();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 201);
}

TEST_F(OpenTest, SettingsUpsert) {
  ASSERT_OK(db_->SetSetting("k", "one"));
  ASSERT_OK(db_->SetSetting("k", "two"));
  EXPECT_EQ(db_->GetSetting("k").value(), "two");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);
}

// Two separate reasons for rebuilding the index at open are tested: its row count differs from
// that of the messages, or its format mark is not the current one.
TEST_F(OpenTest, FullTextRebuiltWhenCountsDiffer) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 2)));
  ASSERT_OK(db_->Exec("DELETE FROM messages_fts WHERE rowid = (SELECT MIN(id) FROM messages)"));
  ASSERT_OK(db_->Exec("INSERT INTO messages_fts(rowid, subject) VALUES (9999, 'ghost')"));
  // The second ghost is needed. Two messages less the deleted entry plus one ghost would again
  // make 2, and equal counts would hide the damage; with both ghosts the index holds 3 entries
  // against 2 messages.
  ASSERT_OK(db_->Exec("INSERT INTO messages_fts(rowid, subject) VALUES (9998, 'ghost')"));
  Reopen();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts_docsize"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'ghost'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'body'"), 2);

  // A wrong format mark rebuilds even with equal counts.
  ASSERT_OK(db_->SetSetting("fts_schema_version", "0"));
  // This spoils the texts in the index but leaves the number of entries at 2, so the wrong mark
  // set above is the only thing that can set off the rebuild.
  ASSERT_OK(db_->Exec("UPDATE messages_fts SET subject = 'stale'"));
  Reopen();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'stale'"), 0);
  EXPECT_EQ(db_->GetSetting("fts_schema_version").value(), "2");
}

TEST_F(OpenTest, TombstonesAgeOutAfterNinetyDays) {
  int64_t mb = AddFolder();
  int64_t now = UnixSeconds(NowSeconds());
  // 90 days are 7776000 seconds. The first row lies 5 seconds beyond that age and is dropped at
  // open; the second is 60 seconds short of it, which leaves a minute for the reopen before it
  // would age out too.
  int64_t limit = 90LL * 24 * 3600;
  // Old enough by a margin, young enough by a margin, and never-dated.
  ASSERT_OK(db_->Exec("INSERT INTO deleted_messages (mailbox_id, uid, deleted_at) VALUES (?, 1, ?)",
                        {mb, now - limit - 5}));
  ASSERT_OK(db_->Exec("INSERT INTO deleted_messages (mailbox_id, uid, deleted_at) VALUES (?, 2, ?)",
                        {mb, now - limit + 60}));
  ASSERT_OK(db_->Exec("INSERT INTO deleted_messages (mailbox_id, uid, deleted_at) VALUES (?, 3, 0)", {mb}));
  Reopen();
  auto rows = db_->Query("SELECT uid FROM deleted_messages ORDER BY uid");
  ASSERT_OK(rows);
  // Uid 3 stays although a time of 0 would make it the oldest of all by plain arithmetic: 0 means
  // that no date is known, and such a tombstone is not aged out.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(std::get<int64_t>((*rows)[0][0]), 2);
  EXPECT_EQ(std::get<int64_t>((*rows)[1][0]), 3);
}

TEST_F(OpenTest, OlderStoreIsUpgraded) {
  lp::test::TempDir dir;
  std::string path = dir.Join("old.db");
  // An early layout: no added columns, an earlier list rows' index, the old
  // contact table with usage columns, and duplicate server-mirrored drafts.
  RawExec(path, R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
      position INTEGER NOT NULL DEFAULT 0, color TEXT NOT NULL DEFAULT '');
    CREATE TABLE mailboxes (id INTEGER PRIMARY KEY AUTOINCREMENT,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, name TEXT NOT NULL,
      display_name TEXT NOT NULL DEFAULT '', delimiter TEXT NOT NULL DEFAULT '/',
      flags TEXT NOT NULL DEFAULT '[]', unread_count INTEGER NOT NULL DEFAULT 0,
      last_synced INTEGER NOT NULL DEFAULT 0, UNIQUE(account_id, name));
    CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,
      mailbox_id INTEGER NOT NULL REFERENCES mailboxes(id) ON DELETE CASCADE,
      uid INTEGER NOT NULL DEFAULT 0, message_id TEXT NOT NULL DEFAULT '', subject TEXT NOT NULL DEFAULT '',
      from_addr TEXT NOT NULL DEFAULT '', to_addr TEXT NOT NULL DEFAULT '', cc_addr TEXT NOT NULL DEFAULT '',
      reply_to TEXT NOT NULL DEFAULT '', date INTEGER NOT NULL DEFAULT 0, body_text TEXT NOT NULL DEFAULT '',
      body_html TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '', flags TEXT NOT NULL DEFAULT '[]',
      read INTEGER NOT NULL DEFAULT 0, has_attachment INTEGER NOT NULL DEFAULT 0, UNIQUE(mailbox_id, uid));
    CREATE TABLE drafts (id INTEGER PRIMARY KEY AUTOINCREMENT, account_name TEXT NOT NULL DEFAULT '',
      account_user TEXT NOT NULL DEFAULT '', account_index INTEGER NOT NULL DEFAULT 0,
      mailbox_id INTEGER NOT NULL DEFAULT 0, remote_uid INTEGER NOT NULL DEFAULT 0,
      remote_message_id TEXT NOT NULL DEFAULT '', to_addr TEXT NOT NULL DEFAULT '',
      cc_addr TEXT NOT NULL DEFAULT '', subject TEXT NOT NULL DEFAULT '', body_text TEXT NOT NULL DEFAULT '',
      in_reply_to TEXT NOT NULL DEFAULT '', references_text TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0,
      last_remote_sync INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 1);
    INSERT INTO drafts (id, mailbox_id, remote_uid, subject) VALUES (1, 7, 40, 'keep'), (2, 7, 40, 'dup'),
      (3, 7, 0, 'local'), (4, 7, 0, 'local too');
    CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, addr TEXT NOT NULL UNIQUE,
      display_name TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT 'manual',
      created_at INTEGER NOT NULL DEFAULT 0, use_count INTEGER NOT NULL DEFAULT 0);
    INSERT INTO contacts (id, addr, source, use_count) VALUES (5, 'a@x', 'manual', 3), (6, 'b@x', 'seen', 9),
      (7, 'c@x', 'vcard', 1);
    INSERT INTO accounts (name) VALUES ('Old');
    INSERT INTO mailboxes (account_id, name) VALUES (1, 'INBOX');
    CREATE INDEX idx_messages_list_rows_v2 ON messages(mailbox_id, date, id, uid, read);
    INSERT INTO messages (mailbox_id, uid, subject, flags, date)
      VALUES (1, 1, 'hello', '["\\Seen","$label2"]', 1796202000);
  )sql");
  // One open must carry out every upgrade step on the layout above; the rest of the test looks at
  // what each step left behind.
  auto r = OpenPath(path);
  ASSERT_OK(r);
  DB& db = **r;
  auto msgCols = Columns(db, "messages");
  EXPECT_EQ(msgCols.back(), "date_offset");  // added columns stand at the end, in upgrade order
  EXPECT_EQ(msgCols[msgCols.size() - 2], "conversation_id");
  EXPECT_EQ(msgCols[msgCols.size() - 3], "starred");
  EXPECT_EQ(msgCols[msgCols.size() - 6], "headers");
  // The old message's date reads as it was stored, in UTC, and its list rows
  // come from the index that holds the zone.
  auto old = db.GetMessage(1);
  ASSERT_OK(old);
  EXPECT_EQ(UnixSeconds(old->Date), 1796202000);
  EXPECT_EQ(old->DateOffset, 0);
  auto rows = db.ListFolderRows(1, false);
  ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(UnixSeconds((*rows)[0].Date), 1796202000);
  auto listIndexes = db.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_messages_list%'");
  ASSERT_OK(listIndexes);
  ASSERT_EQ(listIndexes->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*listIndexes)[0][0]), "idx_messages_list_rows_v3");
  // The old message was given a conversation of its own.
  auto conv = db.QueryRow("SELECT messages.conversation_id, conversations.members FROM messages "
                          "JOIN conversations ON conversations.id = messages.conversation_id");
  ASSERT_OK(conv);
  EXPECT_EQ(std::get<int64_t>((*conv)[1]), 1);
  // In a fresh store the last column of drafts is account_config_id, here it is bcc_addr. Column
  // order therefore differs between new and upgraded stores, and SQL on such tables has to name
  // its columns and not rely on their positions.
  EXPECT_EQ(Columns(db, "drafts").back(), "bcc_addr");
  // Its folder has no mark, so its first sync reconciles it whole.
  auto mark = db.FolderMark(1);
  ASSERT_OK(mark);
  EXPECT_EQ(mark->Mark, FolderServerMark{});
  auto contacts = db.Query("SELECT id, addr FROM contacts ORDER BY id");
  // The contact with source 'seen' is gone although it had the highest use count, while the manual
  // and vcard ones stay and keep their ids 5 and 7.
  ASSERT_EQ(contacts->size(), 2u);
  EXPECT_EQ(std::get<int64_t>((*contacts)[0][0]), 5);
  EXPECT_EQ(std::get<int64_t>((*contacts)[1][0]), 7);
  EXPECT_EQ(Columns(db, "contacts").back(), "vcard_extra");
  auto drafts = db.Query("SELECT id FROM drafts ORDER BY id");
  // Drafts 1 and 2 both stood for uid 40 in folder 7, and the lower id was kept. Drafts 3 and 4
  // share folder 7 and uid 0, yet both stay, because uid 0 marks a draft without a server copy and
  // does not count as a duplicate.
  ASSERT_EQ(drafts->size(), 3u);
  EXPECT_EQ(std::get<int64_t>((*drafts)[0][0]), 1);
  // After the duplicates are gone the store itself refuses a second draft for the same folder and
  // uid. The clean-up has to come before that rule is put in place, or the rule could not be set
  // up on such a store.
  EXPECT_FALSE(db.Exec("INSERT INTO drafts (mailbox_id, remote_uid) VALUES (7, 40)"));
  // The old message got its full-text row and its keyword became a tag.
  auto fts = db.QueryRow("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'hello'");
  EXPECT_EQ(std::get<int64_t>((*fts)[0]), 1);
  auto tags = db.ListMailTags();
  ASSERT_OK(tags);
  ASSERT_EQ(tags->size(), 1u);
  // Of the message's two flags, "$label2" became a tag with the name Work, while "\Seen" is a
  // state of the message and gave none.
  EXPECT_EQ((*tags)[0].Name, "Work");
}

TEST_F(OpenTest, PaddedMessageIDsOfOlderStoresAreTrimmedOnce) {
  int64_t mb = AddFolder();
  // What older code left: padded ids in messages and tombstones, one of
  // them beside its trimmed twin, and no mark that the trim ran.
  ASSERT_OK(db_->Exec("INSERT INTO messages (mailbox_id, uid, message_id) VALUES (?, 1, ' <a@x>\t')", {mb}));
  ASSERT_OK(db_->Exec("INSERT INTO deleted_messages (mailbox_id, uid, message_id) VALUES "
                      "(?, 2, '<b@x> '), (?, 3, ' <c@x>'), (?, 4, '<c@x>'), (?, 5, '  ')",
                      {mb, mb, mb, mb}));
  // Opening the fixture's store has already set this mark. Without removing it the next open would
  // take the trim as done and leave the padded ids alone.
  ASSERT_OK(db_->Exec("DELETE FROM settings WHERE key = 'message_ids_trimmed_v1'"));
  Reopen();
  auto msg = db_->QueryRow("SELECT message_id FROM messages WHERE uid = 1");
  EXPECT_EQ(std::get<std::string>((*msg)[0]), "<a@x>");
  auto rows = db_->Query("SELECT uid, message_id FROM deleted_messages ORDER BY uid");
  ASSERT_OK(rows);
  std::vector<std::pair<int64_t, std::string>> got;
  for (auto& r : *rows) got.emplace_back(std::get<int64_t>(r[0]), std::get<std::string>(r[1]));
  // Uid 3 trims to the id that uid 4 already holds, so one tombstone remains for it, the one that
  // needed no trim. The blank id of uid 5 becomes empty, but its row stays because the uid still
  // identifies the message.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{2, "<b@x>"}, {4, "<c@x>"}, {5, ""}}));
  // No tombstone has uid 99, so this match comes from the trimmed message id alone. The next line
  // is the opposite case, where the id is empty and uid 5 has to match.
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 99, "<b@x>"));
  EXPECT_TRUE(*db_->MessageDeletedLocally(mb, 5, ""));
  EXPECT_EQ(db_->GetSetting("message_ids_trimmed_v1").value(), "done");
}

TEST_F(OpenTest, KeywordsOfOlderStoresAreIndexedOnce) {
  int64_t acct = 0;
  int64_t mb = AddFolder("INBOX", &acct);
  // A store as the code before the keyword table wrote it: flags in the
  // message rows only (one list malformed), no table, triggers or mark.
  ASSERT_OK(db_->Exec("DROP TRIGGER messages_keywords_insert"));
  // The triggers must go as well as the table; left in place, they would act on the raw inserts
  // below, which are meant to look like rows written before any of this existed.
  ASSERT_OK(db_->Exec("DROP TRIGGER messages_keywords_update"));
  ASSERT_OK(db_->Exec("DROP TABLE message_keywords"));
  ASSERT_OK(db_->Exec("DELETE FROM settings WHERE key = 'message_keywords_v1'"));
  ASSERT_OK(db_->Exec("INSERT INTO mail_tags (account_id, keyword, name, name_search) VALUES "
                      "(?, '$Project', 'Apollo', 'apollo')",
                      {acct}));
  ASSERT_OK(db_->Exec("INSERT INTO messages (mailbox_id, uid, subject, flags) VALUES "
                      "(?, 1, 'one', '[\"\\\\Seen\",\"$project\"]'), (?, 2, 'two', '[\"\\\\Seen\"]'), "
                      "(?, 3, 'three', 'not json'), (?, 4, 'four', '[\"$PROJECT\",\"$project\",\"other\"]')",
                      {mb, mb, mb, mb}));
  Reopen();
  auto subjects = [&](const std::string& q) {
    std::vector<std::string> out;
    auto r = db_->SearchAllMessages(q, false);
    EXPECT_OK(r);
    if (r)
      for (const auto& m : *r) out.push_back(m.Subject);
    return out;
  };
  // The tag was stored as "$Project" while the messages carry "$project" and "$PROJECT", so
  // keywords are matched without regard to case. This search goes by the tag's name, the next one
  // by the beginning of the keyword.
  EXPECT_EQ(subjects("#apollo"), (std::vector<std::string>{"four", "one"}));
  EXPECT_EQ(subjects("#$proj"), (std::vector<std::string>{"four", "one"}));
  // Message one gives one row. Message four gives two, since its two spellings of the same keyword
  // fall together beside "other". Message two has only "\Seen" and message three a malformed list,
  // so neither gives any, and the list does not stop the open.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM message_keywords"), 3);
  EXPECT_EQ(db_->GetSetting("message_keywords_v1").value(), "done");
  // From here on the triggers keep the table in step.
  ASSERT_OK(db_->Exec("UPDATE messages SET flags = '[]' WHERE uid = 1"));
  EXPECT_EQ(subjects("#apollo"), (std::vector<std::string>{"four"}));
  Reopen();
  // Clearing the flags of message one took its row away, 3 less 1, and a further open with the
  // mark set does not change the table.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM message_keywords"), 2);
}

// A store whose full-text index kept its own copy of the texts (as the code
// before the external-content index wrote it) gets the new index once, built
// from its messages; searches find what they found before, and from then on
// the triggers keep the index in step.
TEST_F(OpenTest, FullTextIndexOfOlderStoresIsRebuiltOnce) {
  int64_t mb = AddFolder();
  for (uint32_t uid = 1; uid <= 3; ++uid) {
    Message m = Msg(mb, uid);
    m.Subject = uid == 1 ? "quarterly budget" : "lunch";
    m.BodyText = uid == 3 ? "the budget again" : "nothing here";
    ASSERT_OK(db_->UpsertMessage(m));
  }
  ASSERT_OK(db_->Close());
  // The store's connection has to be gone before the file is changed by hand, so that the next
  // open meets the old layout with nothing remembered from the new one.
  db_.reset();
  RawExec(path_,
          "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete; DROP TRIGGER messages_fts_update;"
          "DROP TABLE messages_fts;"
          "CREATE VIRTUAL TABLE messages_fts USING fts5(subject, from_addr, to_addr, cc_addr, body_text);"
          "INSERT INTO messages_fts(rowid, subject, from_addr, to_addr, cc_addr, body_text) "
          "SELECT id, subject, from_addr, to_addr, cc_addr, body_text FROM messages;"
          "UPDATE settings SET value = '1' WHERE key = 'fts_schema_version';");
  Reopen();
  auto sql = db_->QueryRow("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'");
  ASSERT_OK(sql);
  EXPECT_NE(std::get<std::string>((*sql)[0]).find("content='messages'"), std::string::npos);
  EXPECT_EQ(db_->GetSetting("fts_schema_version").value(), "2");
  // FTS5 makes a content table for an index that keeps its own copy of the texts, so its absence
  // shows that the copy was really dropped.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messages_fts_content'"), 0);
  // This insert is a command to FTS5 and adds no row. The value 1 for rank makes it compare the
  // index with the messages table too, and the statement fails if they disagree.
  ASSERT_OK(db_->Exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)"));
  auto page = db_->SearchAllMessagesPage("budget", false, 10, 0);
  ASSERT_OK(page);
  // The word stands in the subject of the first message and in the body of the third, so both
  // columns must have been indexed again.
  EXPECT_EQ(page->Total, 2);
  std::set<std::string> found;
  for (const auto& m : page->Messages) found.insert(m.Subject + "/" + m.BodyText);
  EXPECT_EQ(found, (std::set<std::string>{"quarterly budget/nothing here", "lunch/the budget again"}));

  Message changed = Msg(mb, 2);
  changed.Subject = "budget lunch";
  ASSERT_OK(db_->UpsertMessage(changed));
  // Storing uid 2 again updates the existing message, and the index follows: the two earlier
  // matches and the new subject make 3.
  EXPECT_EQ(db_->SearchAllMessagesPage("budget", false, 10, 0)->Total, 3);
  // A second open finds the index current and leaves it (an entry changed
  // behind the store's back stays as it is).
  ASSERT_OK(db_->Exec("UPDATE messages_fts SET subject = 'marker' WHERE rowid = (SELECT MIN(id) FROM messages)"));
  Reopen();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'marker'"), 1);
}

TEST_F(OpenTest, StatusKeywordTagsArePrunedAtOpen) {
  int64_t acct = 0;
  AddFolder("INBOX", &acct);
  for (const char* kw : {"$Junk", "NotJunk", "$label1"}) {
    ASSERT_OK(db_->Exec("INSERT INTO mail_tags (account_id, keyword, name, name_search) VALUES (?, ?, ?, ?)",
                          {acct, std::string(kw), std::string(kw), std::string(kw)}));
  }
  Reopen();
  auto tags = db_->ListMailTags();
  // "$Junk" and "NotJunk" describe a message's status and are removed from the tags at open;
  // "$label1" is a user's label and stays.
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].Keyword, "$label1");
}

TEST(OpenPathTest, MemoryAndURIPaths) {
  for (const char* p : {":memory:", ""}) {
    auto r = OpenPath(p);
    ASSERT_OK(r);
    auto id = (*r)->AddAccount("", "A", "");
    EXPECT_OK(id);
  }
  lp::test::TempDir dir;
  // A path beginning with "file:" is taken as a URI, so the part from the question mark on is read
  // as options and does not become part of the file's name.
  auto r = OpenPath("file:" + dir.Join("u.db") + "?cache=private");
  ASSERT_OK(r);
  EXPECT_TRUE(lp::FileExists(dir.Join("u.db")));
}

TEST(OpenPathTest, PathsWithURICharactersStayFiles) {
  lp::test::TempDir dir;
  // Each of these characters has a meaning in a URI: '?' begins the options, '#' the fragment, and
  // %20 would be decoded to a space. A plain path has to reach the disk under exactly this name.
  std::string path = dir.Join("we?ird#name%20.db");
  auto r = OpenPath(path);
  ASSERT_OK(r);
  EXPECT_TRUE(lp::FileExists(path));
}

TEST(OpenPathTest, UnopenableFileFailsWithContext) {
  lp::test::TempDir dir;
  // The parent directory does not exist and OpenPath does not create it. The failure may be
  // reported by the open itself or by the first statements after it, so both prefixes are
  // accepted.
  auto r = OpenPath(dir.Join("missing-dir/mail.db"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("open db: ") || r.error().text().starts_with("init db: "))
      << r.error().text();
}

TEST(OpenPathTest, NotADatabaseFailsInit) {
  lp::test::TempDir dir;
  // SQLite does not read a file's header when it opens it, so content that is no database is
  // noticed when the first statement runs.
  lp::test::WriteTextFile(dir.Join("junk.db"), std::string(4096, 'x'));
  auto r = OpenPath(dir.Join("junk.db"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().find("db: ") != std::string::npos) << r.error().text();
}

// Only the permission bits are kept, without the file type. A file that cannot be examined gives
// 0, so a missing file fails the comparisons below just as a wrong mode does.
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(OpenDefaultTest, DataDirAndFilesArePrivate) {
  lp::test::TempDir dir;
  lp::test::ScopedEnv home("HOME", dir.path());
  lp::test::ScopedEnv xdg("XDG_DATA_HOME", dir.Join("data"));
  auto r = Open();
  ASSERT_OK(r);
  // Writing something makes sure that the -wal and -shm files exist. Their modes have to be
  // checked while the store is open, because SQLite removes both when the last connection closes.
  ASSERT_TRUE((*r)->AddAccount("", "A", ""));
  std::string base = dir.Join("data/larkpost");
  EXPECT_EQ(ModeOf(base), 0700u);
  EXPECT_EQ(ModeOf(base + "/mail.db"), 0600u);
  EXPECT_EQ(ModeOf(base + "/mail.db-wal"), 0600u);
  EXPECT_EQ(ModeOf(base + "/mail.db-shm"), 0600u);
  ASSERT_TRUE((*r)->Close());

  // A store left readable by others is made private again at the next open.
  ASSERT_EQ(::chmod((base + "/mail.db").c_str(), 0644), 0);
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(ModeOf(base + "/mail.db"), 0600u);
}

TEST(OpenDefaultTest, EmptyDataHomeUsesHome) {
  lp::test::TempDir dir;
  lp::test::ScopedEnv home("HOME", dir.path());
  lp::test::ScopedEnv xdg("XDG_DATA_HOME", "");
  auto r = Open();
  ASSERT_OK(r);
  // The temporary home starts out empty, so opening the default store also has to create the
  // directories that lead to it.
  EXPECT_TRUE(lp::FileExists(dir.Join(".local/share/larkpost/mail.db")));
}

// A Begin on a thread that already has a transaction open makes a savepoint within it. A
// transaction object that goes out of scope without Commit undoes its own writes and leaves those
// of the enclosing one alone.
TEST_F(OpenTest, TransactionsNestAsSavepoints) {
  {
    auto outer = db_->Begin();
    ASSERT_OK(outer);
    ASSERT_OK(db_->SetSetting("outer", "1"));
    {
      auto inner = db_->Begin();
      ASSERT_OK(inner);
      ASSERT_OK(db_->SetSetting("inner", "1"));
    }  // inner rolled back
    ASSERT_OK(outer->Commit());
  }
  EXPECT_EQ(db_->GetSetting("outer").value(), "1");
  EXPECT_EQ(db_->GetSetting("inner").value(), "");
  {
    auto tx = db_->Begin();
    ASSERT_OK(db_->SetSetting("dropped", "1"));
  }
  EXPECT_EQ(db_->GetSetting("dropped").value(), "");
}

TEST_F(OpenTest, PlainSQLBindsValues) {
  std::string hostile = "x'); DROP TABLE settings; --";
  // NOT NULL refuses the NULL value.
  EXPECT_FALSE(db_->Exec("INSERT INTO settings (key, value) VALUES (?, ?)", {hostile, SqlValue(nullptr)}));
  ASSERT_OK(db_->Exec("INSERT INTO settings (key, value) VALUES (?, ?)", {hostile, std::string("v")}));
  EXPECT_EQ(db_->GetSetting(hostile).value(), "v");
  EXPECT_FALSE(db_->Exec("SELECT ?", {}));  // argument count checked
  auto none = db_->QueryRow("SELECT 1 WHERE 0");
  // A query without a result row is reported as the error kNoRows and not as an empty row, so
  // callers must check for it before reading a column.
  ASSERT_FALSE(none);
  EXPECT_THAT(none, FailsWith(kNoRows));
}

TEST_F(OpenTest, DeleteAccountCascades) {
  int64_t acct = 0;
  int64_t mb = AddFolder("INBOX", &acct);
  Message m = Msg(mb, 1);
  // The label gives the account a row in mail_tags, and hiding the folder below gives it one in
  // mailbox_prefs, so that the cascade has something to remove in those tables.
  m.Flags = {"$label1"};
  Attachment part;
  part.Filename = "a.txt";
  part.Data = "abc";
  m.AttachmentData.push_back(part);
  ASSERT_OK(db_->UpsertMessage(m));
  ASSERT_OK(db_->SetMailboxHidden(acct, "INBOX", true));
  ASSERT_OK(db_->Exec("INSERT INTO rules (account_id, name) VALUES (?, 'r')", {acct}));
  ASSERT_OK(db_->DeleteAccount(acct));
  for (const char* t : {"mailboxes", "messages", "messages_fts", "attachments", "mailbox_prefs", "mail_tags"}) {
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
  // The rule stays although it names the deleted account: rules are not part of the cascade, so
  // code that reads them has to cope with an account id that no longer exists.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM rules"), 1);
}

}  // namespace
}  // namespace lp::db::test
