// Stores the client must not write to: one written by a later version, and
// a damaged one. Each is refused with what is wrong and what to do, and the
// file stays byte for byte as it was.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

std::string Bytes(const std::string& path) {
  auto r = ReadFile(path);
  EXPECT_OK(r) << path;
  return r ? *r : "";
}

void ExecOnFile(const std::string& path, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

TEST(StoreRefusalTest, StoreOfALaterVersionIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    const char* sql;
    const char* names;  // the later version as the message names it
    const char* known;  // this build's
  };
  const Case cases[] = {
      {"layout", "PRAGMA user_version = 7", "store version 7", "this version knows 2"},
      {"search index", "UPDATE settings SET value = '99' WHERE key = 'fts_schema_version'",
       "search index version 99", "this version knows 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lp::test::TempDir dir;
    std::string path = dir.Join("mail.db");
    {
      auto db = OpenPath(path);
      ASSERT_OK(db);
      ASSERT_OK((*db)->AddAccount("", "A", ""));
      ASSERT_OK((*db)->Close());
    }
    ExecOnFile(path, c.sql);
    std::string before = Bytes(path);

    for (int attempt = 0; attempt < 2; ++attempt) {
      auto again = OpenPath(path);
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().Is(kStoreTooNew)) << again.error().text();
      const std::string text = again.error().text();
      EXPECT_NE(text.find(path), std::string::npos) << text;
      EXPECT_NE(text.find(c.names), std::string::npos) << text;
      EXPECT_NE(text.find(c.known), std::string::npos) << text;
      EXPECT_EQ(Bytes(path), before) << "the refused store was written to";
      EXPECT_FALSE(FileExists(path + "-wal"));
    }
  }
}

TEST(StoreRefusalTest, StoreOfThisVersionIsMarkedWithIt) {
  lp::test::TempDir dir;
  auto db = OpenPath(dir.Join("mail.db"));
  ASSERT_OK(db);
  auto v = (*db)->QueryRow("PRAGMA user_version");
  ASSERT_OK(v);
  EXPECT_EQ(std::get<int64_t>((*v)[0]), kStoreVersion);
  ASSERT_OK((*db)->Close());

  // A store of an earlier version (or of none, before versions were kept)
  // opens and is brought to this one.
  for (int earlier : {0, kStoreVersion - 1}) {
    SCOPED_TRACE(earlier);
    ExecOnFile(dir.Join("mail.db"), "PRAGMA user_version = " + std::to_string(earlier));
    auto again = OpenPath(dir.Join("mail.db"));
    ASSERT_OK(again);
    auto now = (*again)->QueryRow("PRAGMA user_version");
    ASSERT_OK(now);
    EXPECT_EQ(std::get<int64_t>((*now)[0]), kStoreVersion);
    ASSERT_OK((*again)->Close());
  }
}

// A small SQLite file whose message table has one page overwritten: its
// settings still read, so only a check of every page finds the damage.
TEST(StoreRefusalTest, DamagedStoreIsRefusedWithoutAWrite) {
  lp::test::TempDir dir;
  std::string path = dir.Join("mail.db");
  std::string fixture = Bytes(std::string(DB_FIXTURES) + "/damaged-store.db");
  ASSERT_FALSE(fixture.empty());
  lp::test::WriteTextFile(path, fixture, 0600);

  auto db = OpenPath(path);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Is(kStoreDamaged)) << db.error().text();
  const std::string text = db.error().text();
  for (const char* part : {"is damaged", "tree page 10", "wrote nothing", "built from the server", "Drafts and the outbox",
                           ".recover"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_EQ(Bytes(path), fixture) << "the damaged store was written to";
  EXPECT_FALSE(FileExists(path + "-wal"));

  // A file that is no database at all is refused the same way.
  lp::test::WriteTextFile(path, std::string(8192, 'x'), 0600);
  auto junk = OpenPath(path);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().Is(kStoreDamaged)) << junk.error().text();
  EXPECT_EQ(Bytes(path), std::string(8192, 'x'));
}

// The whole check is skipped only for a file exactly as the last clean
// close left it, or one a running process checked and holds open; a change
// behind the store's back, or a crash, brings it back.
TEST(StoreRefusalTest, TheCheckIsSkippedOnlyForAFileKnownSound) {
  lp::test::TempDir dir;
  std::string path = dir.Join("mail.db");
  std::string mark = path + "-checked";
  auto markText = [&] { return ReadFile(mark).value_or(""); };
  {
    auto db = OpenPath(path);
    ASSERT_OK(db);
    ASSERT_OK((*db)->AddAccount("", "A", ""));
    EXPECT_TRUE(markText().starts_with("open " + std::to_string(::getpid()) + " ")) << markText();
    auto second = OpenPath(path);  // a second connection: its close is not the last
    ASSERT_OK(second);
    ASSERT_OK((*second)->Close());
    EXPECT_TRUE(markText().starts_with("open ")) << "a close that is not the last marks nothing";
    ASSERT_OK((*db)->Close());
  }
  EXPECT_FALSE(markText().starts_with("open ")) << "the clean close writes the file's state";
  EXPECT_FALSE(markText().empty());

  // Damage written after the clean close is found although the mark is there.
  std::string bytes = Bytes(path);
  ASSERT_GT(bytes.size(), 3u * 16384);
  for (size_t i = 2 * 16384; i < 2 * 16384 + 400; ++i) bytes[i] = static_cast<char>(0xA5);
  lp::test::WriteTextFile(path, bytes, 0600);
  auto damaged = OpenPath(path);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Is(kStoreDamaged)) << damaged.error().text();

  // The mark of a process that died with the store open (its log left
  // behind) vouches for nothing.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  lp::test::WriteTextFile(mark,
                          "open " + std::to_string(gone) + " " + std::to_string(st.st_dev) + " " +
                              std::to_string(st.st_ino) + "\n",
                          0600);
  lp::test::WriteTextFile(path + "-wal", "", 0600);
  auto crashed = OpenPath(path);
  ASSERT_FALSE(crashed);
  EXPECT_TRUE(crashed.error().Is(kStoreDamaged)) << crashed.error().text();
}

// Pages of the message table rot after a clean close, size and time kept:
// the mark matches and no check runs at the opening. The first statement
// that meets the damage stops every write to the file, says what is wrong
// and what to do, and takes the mark away, so that no close vouches for the
// file again and the next opening checks it whole.
TEST_F(StoreTest, DamageSeenInUseStopsEveryWriteAndTheMark) {
  const int64_t inbox = AddFolder();
  for (uint32_t uid = 1; uid <= 300; ++uid) {
    Message m = Msg(inbox, uid);
    m.BodyText = lp::test::Repeat("a line of the body of a message of some length\n", 60);
    ASSERT_OK(db_->UpsertMessage(m));
  }
  auto leaves = db_->Query("SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf' ORDER BY pageno");
  ASSERT_OK(leaves);
  ASSERT_GT(leaves->size(), 4u);
  auto pageSize = db_->QueryRow("PRAGMA page_size");
  ASSERT_OK(pageSize);
  std::vector<int64_t> spoil;
  for (size_t i = 1; i < leaves->size(); i += 2) spoil.push_back(std::get<int64_t>((*leaves)[i][0]));
  ASSERT_OK(db_->Close());
  db_.reset();
  const std::string mark = path_ + "-checked";
  ASSERT_TRUE(ReadFile(mark).has_value());
  ASSERT_TRUE(lp::test::SpoilPages(path_, spoil, std::get<int64_t>((*pageSize)[0])));

  auto opened = OpenPath(path_);
  ASSERT_OK(opened) << "the mark matches: no check runs";
  db_ = *opened;
  EXPECT_FALSE(db_->Damaged());
  auto page = db_->ListUnifiedInboxPage(false, 500, 0);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().Is(kStoreDamaged)) << page.error().text();
  for (const std::string& part : {"the mail cache " + path_ + " is damaged (", std::string("stopped writing"),
                                  std::string("built from the server"), std::string("mv ")})
    EXPECT_NE(page.error().text().find(part), std::string::npos) << part << " in " << page.error().text();
  ASSERT_TRUE(db_->Damaged());
  EXPECT_FALSE(ReadFile(mark).has_value()) << "the mark outlived damage the store saw";

  // No write reaches the file any more, whatever table it is for; reads of
  // sound pages still answer.
  EXPECT_FALSE(db_->SetSetting("after", "damage"));
  auto added = db_->AddAccount("", "B", "");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(kStoreDamaged));
  EXPECT_FALSE(db_->Begin());
  EXPECT_FALSE(db_->Exec("DELETE FROM settings"));
  EXPECT_OK(db_->GetSetting("fts_schema_version"));

  ASSERT_OK(db_->Close());
  db_.reset();
  EXPECT_FALSE(ReadFile(mark).has_value()) << "a clean close vouched for a damaged file";
  auto again = OpenPath(path_);
  ASSERT_FALSE(again) << "the next opening checks the whole file";
  EXPECT_TRUE(again.error().Is(kStoreDamaged)) << again.error().text();
  EXPECT_NE(again.error().text().find("wrote nothing"), std::string::npos) << again.error().text();
}

}  // namespace
}  // namespace lp::db::test
