// Fixtures shared by the store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db.h"
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::db::test {

// A store in a fresh temporary directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("mail.db");
    auto r = OpenPath(path_);
    ASSERT_OK(r);
    db_ = *r;
  }
  void Reopen() {
    if (db_) {
      ASSERT_OK(db_->Close());
    }
    db_.reset();
    auto r = OpenPath(path_);
    ASSERT_OK(r);
    db_ = *r;
  }
  // An account with one folder; returns the folder id.
  int64_t AddFolder(const std::string& name = "INBOX", int64_t* accountOut = nullptr);

 public:
  // A message with the given UID in a folder.
  static Message Msg(int64_t mailbox, uint32_t uid, std::string messageID = "");

 protected:
  int64_t Count(const std::string& sql);

  lp::test::TempDir dir_;
  std::string path_;
  std::shared_ptr<DB> db_;
  int64_t account_ = 0;
};

}  // namespace lp::db::test
