// A writer killed with SIGKILL while it stores pages leaves a consistent
// store: every page is there whole or not at all.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

constexpr int kPage = 100;

std::vector<Message> Page(int64_t mailbox, uint32_t firstUID) {
  std::vector<Message> page;
  for (int i = 0; i < kPage; ++i) {
    Message m = StoreTest::Msg(mailbox, firstUID + static_cast<uint32_t>(i));
    m.BodyText = std::string(8000, 'b') + " word" + std::to_string(i);
    m.Flags = {"$label1"};
    Attachment a;
    a.Filename = "part.bin";
    a.Data = std::string(4000, 'p');
    m.AttachmentData = {a};
    page.push_back(std::move(m));
  }
  return page;
}

// Counts with plain SQLite, so that nothing of the store's own opening
// (which rebuilds a full-text index that is out of step) hides a fault.
int64_t RawCount(const std::string& path, const char* sql) {
  sqlite3* h = nullptr;
  if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

off_t FileSize(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

using CrashTest = StoreTest;

TEST_F(CrashTest, KilledPageUpsertRollsBack) {
  int64_t kept = AddFolder("INBOX");
  int64_t target = AddFolder("Target");
  ASSERT_OK(db_->UpsertMessages(Page(kept, 1)));
  ASSERT_OK(db_->Close());
  db_.reset();

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    auto db = OpenPath(path_);
    if (!db) ::_exit(2);
    // After each committed page: how long that page took, in microseconds.
    for (uint32_t uid = 1;; uid += kPage) {
      auto start = std::chrono::steady_clock::now();
      if (!(*db)->UpsertMessages(Page(target, uid))) ::_exit(4);
      int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                       .count();
      if (::write(ready[1], &us, sizeof us) != sizeof us) ::_exit(3);
    }
  }
  ::close(ready[1]);
  // A failed assertion below must not leave the writer running.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  // Wait for a few committed pages, however slow the machine, then kill
  // the writer halfway through the next one (by the time the last took).
  int64_t us = 0;
  for (int committed = 0; committed < 3; ++committed) {
    ASSERT_EQ(::read(ready[0], &us, sizeof us), static_cast<ssize_t>(sizeof us)) << "writer stopped early";
  }
  std::this_thread::sleep_for(std::chrono::microseconds(us / 2));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << status;
  EXPECT_GT(FileSize(path_ + "-wal"), 0);

  int64_t messages = RawCount(path_, "SELECT COUNT(*) FROM messages");
  EXPECT_EQ(messages % kPage, 0) << "a page was stored in part";
  EXPECT_GE(messages, 4 * kPage) << "a committed page is missing";
  EXPECT_EQ(RawCount(path_, "SELECT COUNT(*) FROM messages_fts_docsize"), messages);
  EXPECT_EQ(RawCount(path_, "SELECT COUNT(*) FROM attachments"), messages);
  EXPECT_EQ(RawCount(path_, "SELECT COUNT(*) FROM messages m WHERE NOT EXISTS "
                            "(SELECT 1 FROM attachments a WHERE a.message_id = m.id)"),
            0);

  auto reopened = OpenPath(path_);
  ASSERT_OK(reopened);
  db_ = *reopened;
  auto ok = db_->QueryRow("PRAGMA integrity_check");
  EXPECT_EQ(std::get<std::string>((*ok)[0]), "ok");
  EXPECT_EQ(*db_->CountMessages(kept), kPage);
  EXPECT_EQ(*db_->CountMessages(target) + kPage, messages);
}

}  // namespace
}  // namespace lp::db::test
