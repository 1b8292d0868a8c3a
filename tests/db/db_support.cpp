/*
 * Supplies store tests with an account made on first use, folders under it, messages derived from
 * their UID, and single-number queries.
 */
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {

int64_t StoreTest::AddFolder(const std::string& name, int64_t* accountOut) {
  // Later folders join the account made here, so a test's folders share one owner.
  if (account_ == 0) {
    auto a = db_->AddAccount("", "Personal", "");
    EXPECT_OK(a);
    account_ = a.value_or(0);
  }
  if (accountOut) *accountOut = account_;
  Mailbox mb;
  mb.AccountID = account_;
  mb.Name = name;
  auto id = db_->UpsertMailbox(mb);
  EXPECT_OK(id);
  return id.value_or(0);
}

Message StoreTest::Msg(int64_t mailbox, uint32_t uid, std::string messageID) {
  Message m;
  m.MailboxID = mailbox;
  m.UID = uid;
  m.MessageID = messageID.empty() ? "<m" + std::to_string(uid) + "@example.org>" : messageID;
  m.Subject = "Subject " + std::to_string(uid);
  m.From = "Alice <alice@example.org>";
  m.To = "bob@example.org";
  m.Date = TimeFromUnix(1700000000 + uid);
  m.BodyText = "body of message " + std::to_string(uid);
  return m;
}

int64_t StoreTest::Count(const std::string& sql) {
  auto r = db_->QueryRow(sql);
  EXPECT_OK(r) << sql << ": ";
  // A failed query gives -1, which no COUNT equals; a result that is not an integer makes std::get
  // throw.
  if (!r) return -1;
  return std::get<int64_t>((*r)[0]);
}

}  // namespace lp::db::test
