// Delivery through a submission server with its limits on (the strict
// listener of tests/servers/smtp_server.py): a recipient limit, a size
// limit, temporary refusals of single recipients, no SMTPUTF8, and a
// connection dropped at a chosen step. The server records each message it
// took (and each QUIT) in its log instead of delivering it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/net/conn.h"
#include "db/db.h"
#include "imap/session_pool.h"
#include "mailapp/delivery.h"
#include "mailapp/prepare.h"
#include "smtp/outgoing.h"
#include "support/mail_servers.h"
#include "support/status.h"

namespace lp::mailapp {
namespace {

using nlohmann::json;

class SubmissionLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    net::SetDefaultExtraCAFile(test::RequiredSetting("LP_TEST_CA_FILE"));
    tag_ = test::UniqueMailUser("");
    acct_.ID = "aaaabbbbccccddddeeeeffff00002222";
    acct_.Name = "Strict";
    acct_.AuthMethod = "password";
    acct_.User = test::RequiredSetting("LP_TEST_USER1");
    acct_.Password = test::RequiredSetting("LP_TEST_PASS1");
    acct_.From = "Sender <" + acct_.User + "@example.test>";
    acct_.SMTPHost = "127.0.0.1";
    acct_.SMTPPort = std::stoi(test::RequiredSetting("LP_TEST_SMTP_STRICT_PORT"));
    acct_.SMTPTLS = true;  // no IMAP host: no Sent copy, the submission alone
    cfg_.Accounts = {acct_};
    cfg_.Display.SendDelaySeconds = 0;
    cfg_.Display.SendMaxAttempts = 3;
    auto s = db::OpenPath(":memory:");
    ASSERT_OK(s);
    store_ = *s;
  }

  // A recipient address of this test run with the given local-part prefix.
  std::string Rcpt(const std::string& prefix) const { return prefix + tag_ + "@example.test"; }

  int64_t Queue(const std::vector<std::string>& to, const std::string& body = "Hello") {
    db::Draft d;
    for (const auto& r : to) d.To += (d.To.empty() ? "" : ", ") + r;
    d.Subject = "Limits";
    d.BodyText = body;
    auto m = Prepare(acct_, d, false);
    EXPECT_OK(m);
    if (!m) return 0;
    auto id = Enqueue(*store_, cfg_, acct_, *m, d);
    EXPECT_OK(id);
    return id ? *id : 0;
  }

  DeliveryResult Deliver(int64_t id) {
    return mailapp::Deliver(Context::Background().WithTimeout(std::chrono::seconds(60)), store_.get(), nullptr, id,
                            true, nullptr, acct_);
  }

  std::string MessageID(int64_t id) {
    auto row = store_->GetOutbox(id);
    EXPECT_OK(row);
    auto m = smtp::UnmarshalOutgoing(row->MessageJSON);
    EXPECT_OK(m);
    return m ? m->MessageID : "";
  }

  // The server's log entries of messages with this Message-ID, and the
  // QUITs of the sessions that carried them.
  std::vector<json> Taken(const std::string& messageID, std::vector<json>* quits = nullptr) const {
    std::vector<json> out;
    std::ifstream f(test::RequiredSetting("LP_TEST_SMTP_STRICT_LOG"));
    std::string line;
    while (std::getline(f, line)) {
      json j = json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      if (j.value("message_id", "") == messageID) out.push_back(j);
      if (quits && j.value("quit", false)) {
        for (const auto& mid : j["message_ids"])
          if (mid == messageID) {
            quits->push_back(j);
            break;
          }
      }
    }
    return out;
  }

  std::string tag_;
  config::AccountConfig acct_;
  config::Config cfg_;
  std::shared_ptr<db::DB> store_;
};

// Five recipients past a limit of two: three transactions in one session,
// each recipient once, and the session ended with QUIT under a proper name.
TEST_F(SubmissionLimits, RecipientsPastTheLimitGoInFurtherTransactions) {
  std::vector<std::string> to;
  for (char c = 'a'; c <= 'e'; ++c) to.push_back(Rcpt(std::string(1, c) + "-"));
  const int64_t id = Queue(to);
  const std::string mid = MessageID(id);
  auto r = Deliver(id);
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(store_->GetOutbox(id)->State, "sent");
  std::vector<json> quits;
  auto taken = Taken(mid, &quits);
  ASSERT_EQ(taken.size(), 3u);
  std::map<std::string, int> seen;
  for (const auto& t : taken) {
    EXPECT_LE(t["rcpts"].size(), 2u);
    for (const auto& rc : t["rcpts"]) ++seen[rc.get<std::string>()];
  }
  EXPECT_EQ(seen.size(), 5u);
  for (const auto& [addr, n] : seen) EXPECT_EQ(n, 1) << addr;
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_TRUE(quits[0]["after_data"].get<bool>());
  const std::string helo = quits[0]["helo"];
  EXPECT_NE(helo, "localhost");
  EXPECT_TRUE(helo.starts_with("[") || helo.find('.') != std::string::npos) << helo;
}

// Recipients refused for now (450 4.2.1, 452 4.2.2) do not hold up the
// others; the retry goes to them alone, and nobody gets the message twice.
TEST_F(SubmissionLimits, TemporaryRefusalsRetryOnlyThoseRecipients) {
  const std::string ok = Rcpt("ok-"), busy = Rcpt("defer1-"), full = Rcpt("full1-");
  const int64_t id = Queue({busy, ok, full});
  const std::string mid = MessageID(id);
  auto first = Deliver(id);
  ASSERT_TRUE(first.Err);
  auto row = store_->GetOutbox(id);
  EXPECT_EQ(row->State, "queued");
  EXPECT_EQ(row->DeliveredTo, std::vector<std::string>{ok});
  EXPECT_TRUE(row->LastError.starts_with("RCPT TO " + busy + ": 450 4.2.1")) << row->LastError;
  EXPECT_NE(row->LastError.find("already delivered to " + ok), std::string::npos) << row->LastError;

  auto second = Deliver(id);
  ASSERT_FALSE(second.Err) << second.Err->text();
  EXPECT_EQ(store_->GetOutbox(id)->State, "sent");
  auto taken = Taken(mid);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]["rcpts"], json::array({ok}));
  EXPECT_EQ(taken[1]["rcpts"], json::array({busy, full}));
}

// Over the announced SIZE: refused before the upload, not retried, with a
// reason that says so; the server never took it.
TEST_F(SubmissionLimits, MessageOverTheSizeLimitFailsBeforeUpload) {
  const int64_t id = Queue({Rcpt("big-")}, std::string(30000, 'x'));
  auto r = Deliver(id);
  ASSERT_TRUE(r.Err);
  auto row = store_->GetOutbox(id);
  EXPECT_EQ(row->State, "failed");
  EXPECT_NE(row->LastError.find("accepts at most 20000 bytes"), std::string::npos) << row->LastError;
  EXPECT_TRUE(Taken(MessageID(id)).empty());
}

// A server without SMTPUTF8 is never sent a raw UTF-8 address: the
// message fails with a reason naming the address.
TEST_F(SubmissionLimits, AddressOutsideASCIIWithoutSMTPUTF8FailsClearly) {
  const std::string utf8 = "jürgen-" + tag_ + "@example.test";
  const int64_t id = Queue({Rcpt("plain-"), utf8});
  auto r = Deliver(id);
  ASSERT_TRUE(r.Err);
  auto row = store_->GetOutbox(id);
  EXPECT_EQ(row->State, "failed");
  EXPECT_NE(row->LastError.find("no SMTPUTF8"), std::string::npos) << row->LastError;
  EXPECT_NE(row->LastError.find(utf8), std::string::npos) << row->LastError;
  EXPECT_TRUE(Taken(MessageID(id)).empty());
}

// The connection dropped at a chosen step: at a recipient, nothing was
// taken and the entry waits for a retry; after the final dot, the message
// was taken and the entry is uncertain, never sent again by itself.
TEST_F(SubmissionLimits, DroppedConnectionsByStep) {
  const int64_t atRcpt = Queue({Rcpt("first-"), Rcpt("drop-rcpt-")});
  auto r = Deliver(atRcpt);
  ASSERT_TRUE(r.Err);
  auto row = store_->GetOutbox(atRcpt);
  EXPECT_EQ(row->State, "queued");
  EXPECT_NE(row->LastError.find("127.0.0.1:" + std::to_string(acct_.SMTPPort)), std::string::npos) << row->LastError;
  EXPECT_TRUE(Taken(MessageID(atRcpt)).empty());

  const int64_t atDot = Queue({Rcpt("drop-dot-")});
  const std::string mid = MessageID(atDot);
  r = Deliver(atDot);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(store_->GetOutbox(atDot)->State, "uncertain");
  EXPECT_EQ(Taken(mid).size(), 1u);
  EXPECT_TRUE(Deliver(atDot).Skipped);
}

}  // namespace
}  // namespace lp::mailapp
