// A live connection must keep its WAL when another process opens and closes
// the store (a cron job running the headless command beside the client).
#include <future>
#include <thread>

#include "base/process.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

// A message read while another thread holds the connection in a write
// transaction (a fetched page being stored) comes from the last committed
// state without waiting for that transaction; a store in memory has no
// second connection and waits as before.
TEST_F(StoreTest, AMessageIsReadWhileAnotherThreadHoldsAWriteTransaction) {
  int64_t mb = AddFolder();
  Message m = Msg(mb, 1);
  m.BodyText = "committed body";
  ASSERT_OK(db_->UpsertMessage(m));
  auto row = db_->QueryRow("SELECT id FROM messages WHERE uid = 1");
  ASSERT_OK(row);
  const int64_t id = std::get<int64_t>((*row)[0]);

  std::promise<bool> begun;
  std::promise<void> release;
  std::jthread writer([&, done = release.get_future()]() mutable {
    auto tx = db_->Begin();
    Message changed = Msg(mb, 1);
    changed.BodyText = "uncommitted body";
    begun.set_value(tx && db_->UpsertMessage(changed));
    done.wait();
    if (tx) {
      EXPECT_OK(tx->Commit());
    }
  });
  if (!begun.get_future().get()) {
    release.set_value();
    FAIL() << "the writer's transaction did not begin";
  }
  auto read = std::async(std::launch::async, [&] { return db_->GetMessage(id); });
  // Generous: only a read that waits for the writer never returns here.
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the read waited for the writer's transaction";
  auto got = read.get();
  ASSERT_OK(got);
  EXPECT_EQ(got->BodyText, "committed body");
  auto after = db_->GetMessage(id);
  ASSERT_OK(after);
  EXPECT_EQ(after->BodyText, "uncommitted body");
}

Result<RunResult> Python(const std::string& code, const std::string& path) {
  return RunCommand(Context::Background().WithTimeout(std::chrono::seconds(30)),
                    {"/usr/bin/python3", "-c", code, path});
}

TEST_F(StoreTest, AnotherProcessClosingDoesNotTakeTheWalAway) {
  // Right after our open, another process opens the store and closes it
  // again. Were our locks gone, it would think itself the last user and
  // delete the WAL under us.
  auto other = Python("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                      "c.execute('SELECT count(*) FROM settings').fetchall(); c.close()",
                      path_);
  ASSERT_OK(other);
  ASSERT_EQ(other->ExitCode, 0) << other->Err;

  ASSERT_OK(db_->SetSetting("after", "2"));
  auto reader = Python("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                       "r=c.execute(\"SELECT value FROM settings WHERE key='after'\").fetchall(); "
                       "print(r[0][0] if r else 'missing')",
                       path_);
  ASSERT_OK(reader);
  EXPECT_EQ(reader->Out, "2\n") << reader->Err;
}

}  // namespace
}  // namespace lp::db::test
