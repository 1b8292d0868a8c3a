// A live connection must keep its WAL when another process opens and closes
// the store (a cron job running the headless command beside the client).
#include "base/process.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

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
