// A live connection must keep its WAL when another process opens and closes
// the store (a cron job running the headless command beside the client).
#include <functional>
#include <future>
#include <thread>

#include "base/process.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

// Runs read on another thread while a third holds the connection in a write
// transaction that has done write; true when read answered without waiting
// for that transaction to end.
bool answersWhileAWriterHolds(DB& store, const std::function<bool()>& write, const std::function<void()>& read) {
  std::promise<bool> begun;
  std::promise<void> release;
  std::jthread writer([&, done = release.get_future()]() mutable {
    auto tx = store.Begin();
    begun.set_value(tx && write());
    done.wait();
    if (tx) {
      EXPECT_OK(tx->Commit());
    }
  });
  if (!begun.get_future().get()) {
    release.set_value();
    ADD_FAILURE() << "the writer's transaction did not begin";
    return false;
  }
  auto reading = std::async(std::launch::async, read);
  // Generous: only a read that waits for the writer never returns here.
  const bool answered = reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  writer.join();
  return answered;
}

// A message read while another thread holds the connection in a write
// transaction (a fetched page being stored) comes from the last committed
// state without waiting for that transaction.
TEST_F(StoreTest, AMessageIsReadWhileAnotherThreadHoldsAWriteTransaction) {
  int64_t mb = AddFolder();
  Message m = Msg(mb, 1);
  m.BodyText = "committed body";
  ASSERT_OK(db_->UpsertMessage(m));
  auto row = db_->QueryRow("SELECT id FROM messages WHERE uid = 1");
  ASSERT_OK(row);
  const int64_t id = std::get<int64_t>((*row)[0]);

  Result<Message> got = Fail("not read");
  ASSERT_TRUE(answersWhileAWriterHolds(
      *db_,
      [&] {
        Message changed = Msg(mb, 1);
        changed.BodyText = "uncommitted body";
        return db_->UpsertMessage(changed).has_value();
      },
      [&] { got = db_->GetMessage(id); }))
      << "the read waited for the writer's transaction";
  ASSERT_OK(got);
  EXPECT_EQ(got->BodyText, "committed body");
  auto after = db_->GetMessage(id);
  ASSERT_OK(after);
  EXPECT_EQ(after->BodyText, "uncommitted body");
}

// What the terminal's loop reads with each folder and list reload (the
// sidebar's draft counts, the mail tags, the list itself, a typed search)
// and with each message the cursor lands on (its attachment list) does not
// wait for a fetched page being
// stored either, and shows the last committed state.
TEST_F(StoreTest, TheLoopsReloadReadsDoNotWaitForAWriteTransaction) {
  int64_t drafts = AddFolder("Drafts");
  ASSERT_OK(db_->UpsertMessage(Msg(drafts, 1, "<one@example.org>")));
  Draft d;
  d.AccountConfigID = "cfg1";
  d.AccountName = "Personal";
  d.AccountUser = "me@example.org";
  d.Subject = "Hello";
  d.Dirty = true;
  ASSERT_OK(db_->SaveDraft(d));
  ASSERT_OK(db_->SaveMailTag({account_, "$work", "Work", ""}));
  auto shown = db_->QueryRow("SELECT id FROM messages WHERE uid = 1");
  ASSERT_OK(shown);
  const int64_t message = std::get<int64_t>((*shown)[0]);
  Attachment part;
  part.Filename = "a.pdf";
  part.ContentType = "application/pdf";
  part.Data = "%PDF";
  ASSERT_OK(db_->SaveAttachment(message, part));

  struct Case {
    const char* name;
    std::function<int64_t()> read;  // a count, or -1 on a failure
    int64_t committed, after;
  };
  const Case cases[] = {
      {"draft count", [&] { return db_->DraftCount("cfg1", "Personal", "me@example.org").value_or(-1); }, 1, 2},
      {"server drafts", [&] { return db_->UnmirroredDraftMessageCount(drafts).value_or(-1); }, 1, 2},
      {"mail tags",
       [&] {
         auto tags = db_->ListMailTags();
         return tags ? static_cast<int64_t>(tags->size()) : -1;
       },
       1, 2},
      {"folder list",
       [&] {
         auto rows = db_->ListFolderSlimRows(drafts, false);
         return rows ? static_cast<int64_t>(rows->Rows.size()) : -1;
       },
       1, 2},
      {"search",
       [&] {
         auto found = db_->SearchAllMessageRows("subject", false, 200);
         return found ? static_cast<int64_t>(found->Rows.Rows.size()) : -1;
       },
       1, 2},
      {"attachment list",
       [&] {
         auto parts = db_->GetAttachmentsMeta(message);
         return parts ? static_cast<int64_t>(parts->size()) : -1;
       },
       1, 2},
  };
  int64_t got[std::size(cases)] = {};
  ASSERT_TRUE(answersWhileAWriterHolds(
      *db_,
      [&] {
        Draft more = d;
        Attachment another = part;
        another.Filename = "b.pdf";
        return db_->UpsertMessage(Msg(drafts, 2, "<two@example.org>")).has_value() && db_->SaveDraft(more).has_value() &&
               db_->SaveMailTag({account_, "$home", "Home", ""}).has_value() &&
               db_->SaveAttachment(message, another).has_value();
      },
      [&] {
        for (size_t i = 0; i < std::size(cases); ++i) got[i] = cases[i].read();
      }))
      << "a read waited for the writer's transaction";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got[i], cases[i].committed);
    EXPECT_EQ(cases[i].read(), cases[i].after);
  }
}

// The start's scans of the whole store (Waiting on Them's candidates, the
// address book) read through the reader: a writer holding the connection
// does not hold them up, so neither do they hold up the list behind them.
TEST_F(StoreTest, TheStartsScansReadBesideAWriteTransaction) {
  int64_t inbox = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(inbox, 1, "<one@example.org>")));
  auto candidates = [&] {
    auto rows = db_->ListWaitingCandidateRows();
    return rows ? static_cast<int64_t>(rows->Rows.size()) : -1;
  };
  auto addresses = [&] {
    auto list = db_->ListAddresses();
    return list ? static_cast<int64_t>(list->size()) : -1;
  };
  const int64_t wantCandidates = candidates(), wantAddresses = addresses();
  ASSERT_GE(wantCandidates, 1);
  ASSERT_GE(wantAddresses, 1);
  int64_t gotCandidates = -1, gotAddresses = -1;
  ASSERT_TRUE(answersWhileAWriterHolds(
      *db_,
      [&] {
        Message other = Msg(inbox, 2, "<two@example.org>");
        other.From = "someone.else@example.org";
        return db_->UpsertMessage(other).has_value();
      },
      [&] {
        gotCandidates = candidates();
        gotAddresses = addresses();
      }))
      << "a scan waited for the writer's transaction";
  EXPECT_EQ(gotCandidates, wantCandidates);
  EXPECT_EQ(gotAddresses, wantAddresses);
  // Inside a transaction of its own thread a scan sees that thread's writes.
  auto tx = db_->Begin();
  ASSERT_OK(tx);
  Message third = Msg(inbox, 3, "<three@example.org>");
  third.From = "third@example.org";
  ASSERT_OK(db_->UpsertMessage(third));
  EXPECT_GT(candidates(), wantCandidates);
  ASSERT_OK(tx->Commit());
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
