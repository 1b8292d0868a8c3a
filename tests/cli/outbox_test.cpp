// outbox list | status | process | retry | cancel against a store whose
// rows are made through the store's queue API.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli_support.h"
#include "db/drafts.h"
#include "db/outbox.h"
#include "support/status.h"

namespace lp::clitest {
namespace {

using nlohmann::json;

// A submission server that takes one message and then never answers the
// final dot: a send held mid-DATA.
class StallingSmtp {
 public:
  // `beforeData`: the server goes silent at DATA instead (no go-ahead, so
  // not a byte of the message is sent).
  explicit StallingSmtp(bool beforeData = false) : beforeData_(beforeData) {
    // Listening starts before the thread does, so port_ is filled in when the constructor returns,
    // and a client that connects early waits in the backlog until accept is reached.
    listen_ = test::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters. Shutdown wakes the thread out of a blocked accept or read, join waits for
  // it to finish, and only then are the descriptors closed. Closing them first could let their
  // numbers be reused while the thread still works with them.
  ~StallingSmtp() {
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
    if (conn_ >= 0) ::close(conn_);
  }
  int port() const { return port_; }
  bool sawDot() const { return dot_; }
  bool sawData() const { return sawData_; }

 private:
  void Serve() {
    // The thread is started even when listening failed, so the destructor can join it without a
    // special case.
    if (listen_ < 0) return;
    // One connection is accepted and no more, which is enough for the one send each test makes.
    conn_ = ::accept(listen_, nullptr, nullptr);
    if (conn_ < 0) return;
    // The write result is dropped, since the client may be killed at any moment. The ! is there
    // because a plain cast to void does not silence the unused-result warning in GCC.
    auto say = [this](std::string_view line) { (void)!::write(conn_, line.data(), line.size()); };
    say("220 stall.test ESMTP\r\n");
    std::string buf;
    bool data = false;
    char chunk[4096];
    // The loop ends when read gives 0 or an error, which happens once the client is gone or the
    // destructor has shut the connection down.
    for (ssize_t n; (n = ::read(conn_, chunk, sizeof chunk)) > 0;) {
      buf.append(chunk, static_cast<size_t>(n));
      if (data) {
        // The buffer is not trimmed while the message comes in, so an end marker split over two
        // reads is still found, for example CRLF and the dot in one and the last CRLF in the next.
        if (buf.find("\r\n.\r\n") != std::string::npos) dot_ = true;  // and no reply, ever
        continue;
      }
      // One read may bring several commands or part of one. Complete lines are taken off the front
      // and an unfinished one stays for the next read. The test of data stops this as soon as DATA
      // is accepted, so message text is never taken for commands.
      for (size_t nl; !data && (nl = buf.find("\r\n")) != std::string::npos;) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        if (line.starts_with("EHLO")) {
          // The dash after the first 250 marks a reply with more lines to come. STARTTLS is not
          // offered, in keeping with smtp_tls = false in the tests' config.
          say("250-stall.test\r\n250 AUTH PLAIN\r\n");
        } else if (line.starts_with("AUTH")) {
          say("235 ok\r\n");
        } else if (line == "DATA") {
          sawData_ = true;
          // data stays false here, so the client is left waiting for a go-ahead and sawDot()
          // cannot become true.
          if (beforeData_) continue;  // and no reply, ever
          say("354 go on\r\n");
          data = true;
        } else {
          // Any other command, such as MAIL or RCPT, is accepted, so the client always gets as far
          // as DATA.
          say("250 ok\r\n");
        }
      }
    }
  }
  int listen_ = -1, port_ = 0;
  // These are written by the server thread and read by the test thread, the connection in the
  // destructor and the flags through the accessors, hence atomic.
  std::atomic<int> conn_{-1};
  std::atomic<bool> dot_{false}, sawData_{false};
  bool beforeData_ = false;
  std::thread thread_;
};

// Rows are put straight into the store and forced into the state a test needs; then the larkpost
// program is run on them and both its output and the row it leaves behind are checked.
class Outbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limit of 4 differs on purpose from the 3 that Enqueue writes into a row, so the retry
    // test can tell which of the two values was used.
    h_.WriteConfig("[display]\nsend_max_attempts = 4\n\n" +
                   AccountToml(AccountID('a'), "Work", "alice@example.test", ""));
  }

  // The test's own store connection is closed before larkpost runs, so
  // each side sees the other's committed changes.
  template <class F>
  auto WithStore(F f) {
    auto store = h_.Store();
    EXPECT_TRUE(store);
    // The result is kept until after the close and then returned, so f must return something that
    // does not depend on the open store.
    auto result = f(*store);
    EXPECT_OK(store->Close());
    return result;
  }
  void Exec(const std::string& sql, const std::vector<db::SqlValue>& args) {
    WithStore([&](db::DB& s) {
      auto r = s.Exec(sql, args);
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
      // WithStore stores what the function returns, which cannot be done with void, so a dummy
      // value is returned.
      return 0;
    });
  }

  // A next of 0 lies far in the past, so the row is due at once. The account need not exist in the
  // config, which the orphan case in the last test makes use of.
  int64_t Enqueue(const std::string& subject, const std::string& state = "queued",
                  int64_t next = 0, const std::string& account = AccountID('a')) {
    db::Draft d;
    d.To = "bob@example.test";
    d.Subject = subject;
    d.BodyText = "draft body of " + subject;
    db::OutboxItem it;
    it.AccountConfigID = account;
    it.AccountName = "Work";
    it.AccountUser = "alice@example.test";
    it.Subject = subject;
    it.Recipients = d.To;
    // An empty message is enough, because no test lets a row made here get as far as being sent.
    it.MessageJSON = "{}";
    it.DraftJSON = db::DraftToJSON(d);
    it.MaxAttempts = 3;
    it.NextAttempt = next;
    auto id = WithStore([&](db::DB& s) { return s.EnqueueOutbox(it); });
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    // The state is set by SQL, past the queue's own transitions, so a row can be sent or failed
    // without any delivery having taken place.
    if (state != "queued") Exec("UPDATE outbox SET state = ? WHERE id = ?", {state, *id});
    return id.value_or(0);
  }
  db::OutboxItem Row(int64_t id) {
    auto r = WithStore([&](db::DB& s) { return s.GetOutbox(id); });
    EXPECT_TRUE(r.has_value());
    // A missing row gives a default item after the failed EXPECT, so the caller's comparisons can
    // still run without reading through an empty result.
    return r.value_or(db::OutboxItem{});
  }

  Home h_;
};

TEST_F(Outbox, ListUnsentFirstThenSentNewestFirst) {
  int64_t a = Enqueue("one", "sent");
  int64_t b = Enqueue("two");
  int64_t c = Enqueue("three", "failed");
  int64_t d = Enqueue("four", "sent");
  Exit r = h_.Larkpost({"outbox", "list", "--json"});
  json page = Envelope(r)["data"];
  std::vector<int64_t> order;
  for (const auto& i : page["items"]) order.push_back(i["id"]);
  // Unsent rows come first and sent ones after, each group newest first. For rows numbered 1 to 4
  // in the order they were made, that is 3, 2, 4, 1. Queued and failed rows are not kept apart.
  EXPECT_EQ(order, (std::vector<int64_t>{c, b, d, a}));
  EXPECT_EQ(page["total"], 4);
  json item = page["items"][1];
  EXPECT_EQ(item["account_id"], AccountID('a'));
  EXPECT_EQ(item["account_name"], "Work");
  EXPECT_EQ(item["subject"], "two");
  EXPECT_EQ(item["state"], "queued");
  EXPECT_EQ(item["max_attempts"], 3);
  EXPECT_EQ(item["attempts"], 0);
  EXPECT_TRUE(item["created_at"].is_number_integer());
  EXPECT_EQ(item["last_error"], "");
  EXPECT_EQ(item["sent_copy_pending"], false);
  // The number of keys is fixed, so a field added to the output by accident, such as the
  // recipients, fails here.
  EXPECT_EQ(item.size(), 12u) << "recipients and the message stay out";

  // Without a subcommand, outbox lists. Offset 2 skips the two unsent rows and gives d and a; 2 +
  // 2 reaches the total of 4, so there is no next page.
  Exit paged = h_.Larkpost({"outbox", "--limit", "2", "--offset", "2", "--json"});
  json p2 = Envelope(paged)["data"];
  EXPECT_EQ(p2["items"].size(), 2u);
  EXPECT_EQ(p2["items"][0]["id"], d);
  EXPECT_TRUE(p2["next_offset"].is_null());

  Exit plain = h_.Larkpost({"outbox"});
  EXPECT_EQ(plain.Out.substr(0, plain.Out.find('\n')), std::to_string(c) + "  three  failed");
}

// A send whose process was killed mid-transfer: every read shows it
// uncertain at once, as the client does, with what is true for a Gmail
// account (its server files a Sent copy) and for another; it can be
// retried.
TEST_F(Outbox, SendOfAKilledProcessIsUncertainAtOnce) {
  // The provider line is added after the second account's text, so in TOML it belongs to that last
  // table: b becomes the Gmail account and a stays as it was.
  h_.WriteConfig(AccountToml(AccountID('a'), "Work", "alice@example.test", "") +
                 AccountToml(AccountID('b'), "Mail", "bob@gmail.example", "") + "provider = \"Gmail\"\n");
  int64_t work = Enqueue("killed"), gmail = Enqueue("killed too", "queued", 0, AccountID('b'));
  std::string path = h_.storePath();
  // A real child process has to make the claim, because the row must belong to a process that no
  // longer exists when the list command looks at it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both had sent the end of their data when the process died.
    auto store = db::OpenPath(path);
    // The chain stops at the first step that fails, and the exit code carries that to the parent.
    // Marking the data as ending is what makes the outcome unknown; without it nothing could have
    // been delivered.
    bool claimed = store && (*store)->ClaimOutbox(work).value_or(false) && (*store)->ClaimOutbox(gmail).value_or(false) &&
                   (*store)->SetOutboxDataEnding(work, true) && (*store)->SetOutboxDataEnding(gmail, true);
    ::_exit(claimed ? 0 : 1);
  }
  int status = 0;
  // Waiting also reaps the child. Until then its process ID would still exist and the owner could
  // pass for alive.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(Row(work).State, "sending");

  json page = Envelope(h_.Larkpost({"outbox", "list", "--json"}))["data"];
  ASSERT_EQ(page["items"].size(), 2u);
  for (const auto& item : page["items"]) EXPECT_EQ(item["state"], "uncertain") << item;
  // The same read gave sending just before the list command ran, so it is that command which
  // settled the row and wrote this text into the store.
  EXPECT_EQ(Row(work).LastError,
            "Delivery was interrupted. It may have been delivered, but Sent never holds a send that was not "
            "confirmed: ask a recipient before retrying.");
  EXPECT_EQ(Row(gmail).LastError, "Delivery was interrupted. Check Sent mail before retrying; delivery may have "
                                  "succeeded.");
  Exit retry = h_.Larkpost({"outbox", "retry", std::to_string(work), "--yes"});
  EXPECT_EQ(retry.Code, 0) << retry.Err;
  EXPECT_EQ(Row(work).State, "queued");
}

// The real thing: a send killed while the server holds its final dot is
// uncertain in outbox list at once, as in the client, not "sending".
TEST_F(Outbox, SendKilledMidDataIsUncertainAtOnce) {
  StallingSmtp smtp;
  h_.WriteConfig("[[account]]\nid = \"" + AccountID('a') + "\"\nname = \"Work\"\nuser = \"alice@example.test\"\n" +
                 "password = \"a-password\"\nfrom = \"alice@example.test\"\nsmtp_host = \"127.0.0.1\"\n" +
                 "smtp_port = " + std::to_string(smtp.port()) + "\nsmtp_tls = false\n");
  // Six seconds leave the client time to connect, sign in and send its text before it is killed;
  // the server's silence holds it at that point until then.
  h_.LarkpostKilledAfter(std::chrono::seconds(6), {"send", "--yes", "--send-now", "--json", "--no-signature", "--to",
                                                   "bob@example.test", "--subject", "held", "--body", "text"});
  // Shows that the kill came in the window meant here. Had the client not reached the final dot,
  // the state checks below would be about another case.
  ASSERT_TRUE(smtp.sawDot());
  auto rows = WithStore([](db::DB& s) { return s.ListOutbox(); });
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  // Reading the store directly does not settle the row, so this shows what the killed process left
  // behind, before the list command turns it into uncertain.
  EXPECT_EQ((*rows)[0].State, "sending") << "killed before any outcome";
  json page = Envelope(h_.Larkpost({"outbox", "list", "--json"}))["data"];
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["state"], "uncertain");
}

// Killed before a byte of the message went (the server never said go
// ahead to DATA): nothing can have been delivered, and outbox list says so
// rather than "uncertain".
TEST_F(Outbox, SendKilledBeforeItsDataIsNotSent) {
  StallingSmtp smtp(true);
  h_.WriteConfig("[[account]]\nid = \"" + AccountID('a') + "\"\nname = \"Work\"\nuser = \"alice@example.test\"\n" +
                 "password = \"a-password\"\nfrom = \"alice@example.test\"\nsmtp_host = \"127.0.0.1\"\n" +
                 "smtp_port = " + std::to_string(smtp.port()) + "\nsmtp_tls = false\n");
  h_.LarkpostKilledAfter(std::chrono::seconds(6), {"send", "--yes", "--send-now", "--json", "--no-signature", "--to",
                                                   "bob@example.test", "--subject", "held", "--body", "text"});
  // The client did ask to send its data and got no answer, so the kill fell between DATA and the
  // first byte of the message.
  ASSERT_TRUE(smtp.sawData());
  json page = Envelope(h_.Larkpost({"outbox", "list", "--json"}))["data"];
  ASSERT_EQ(page["items"].size(), 1u);
  // Here the outcome is known, unlike after the final dot, so the row is failed and the user need
  // not ask anyone whether the message arrived.
  EXPECT_EQ(page["items"][0]["state"], "failed");
  EXPECT_NE(std::string(page["items"][0]["last_error"]).find("it was not sent"), std::string::npos)
      << page["items"][0];
}

TEST_F(Outbox, Status) {
  int64_t id = Enqueue("hello");
  Exit r = h_.Larkpost({"outbox", "status", std::to_string(id), "--json"});
  json item = Envelope(r)["data"];
  EXPECT_EQ(item["id"], id);
  EXPECT_EQ(item["state"], "queued");
  Exit plain = h_.Larkpost({"outbox", "status", std::to_string(id)});
  // The plain form prints one field to a line. The line breaks on both sides make sure the whole
  // line is matched and not part of another field.
  EXPECT_NE(plain.Out.find("\nstate: queued\n"), std::string::npos) << plain.Out;

  // A well-formed ID without a row gives exit code 1, while text that is not an outbox ID gives 2
  // and never becomes a lookup.
  Exit missing = h_.Larkpost({"outbox", "status", "999", "--json"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_EQ(Envelope(missing)["error"], (json{{"code", "not_found"}, {"message", "Outbox item not found."}}));
  // Not a number, not positive, and the prefixed form that readID takes but outbox IDs do not
  // allow.
  for (std::string bad : {"abc", "0", "cache:1"}) {
    Exit b = h_.Larkpost({"outbox", "status", bad, "--json"});
    EXPECT_EQ(b.Code, 2) << bad;
    EXPECT_EQ(Envelope(b)["error"]["message"], "Invalid outbox ID.");
  }
}

TEST_F(Outbox, RetryNeedsApprovalAndAnID) {
  int64_t id = Enqueue("bounced", "failed");
  // Uses up the row's 3 attempts and leaves an error text, so that the resets made by the retry
  // can be seen below.
  Exec("UPDATE outbox SET attempts = 3, last_error = 'x' WHERE id = ?", {id});

  // Missing approval has an exit code of its own, 3, apart from the 2 of a wrongly written
  // command. The row is untouched by the four refused calls, which the successful retry after them
  // relies on.
  Exit no_yes = h_.Larkpost({"outbox", "retry", std::to_string(id), "--json"});
  EXPECT_EQ(no_yes.Code, 3);
  EXPECT_EQ(Envelope(no_yes)["error"]["code"], "approval_required");
  Exit no_id = h_.Larkpost({"outbox", "retry", "--yes", "--json"});
  EXPECT_EQ(no_id.Code, 2);
  EXPECT_EQ(Envelope(no_id)["error"], (json{{"code", "invalid_id"}, {"message", "provide a positive outbox ID"}}));
  Exit extra = h_.Larkpost({"outbox", "retry", std::to_string(id), "more", "--yes", "--json"});
  EXPECT_EQ(extra.Code, 2);
  EXPECT_EQ(Envelope(extra)["error"]["message"], "unexpected arguments");
  Exit bad = h_.Larkpost({"outbox", "retry", std::to_string(id), "--bogus", "--json"});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_EQ(Envelope(bad)["error"]["message"], "invalid command options; use --help");

  Exit ok = h_.Larkpost({"outbox", "retry", std::to_string(id), "--yes"});
  EXPECT_EQ(ok.Code, 0) << ok.Err;
  EXPECT_EQ(ok.Out, "queued " + std::to_string(id) + "\n");
  db::OutboxItem row = Row(id);
  EXPECT_EQ(row.State, "queued");
  EXPECT_EQ(row.Attempts, 0);
  // The retry takes the limit from the config as it is now: the row was queued with 3,
  // send_max_attempts says 4. Attempts goes back from 3 to 0, so the full number is available
  // again.
  EXPECT_EQ(row.MaxAttempts, 4);
  EXPECT_EQ(row.LastError, "");

  int64_t sent = Enqueue("done", "sent");
  // A sent row must not go back into the queue, or its recipients would get the message twice.
  Exit refused = h_.Larkpost({"outbox", "retry", std::to_string(sent), "--yes", "--json"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(Envelope(refused)["error"],
            (json{{"code", "outbox_error"}, {"message", "operation failed; inspect outbox status"}}));
}

TEST_F(Outbox, CancelTurnsTheRowBackIntoADraft) {
  int64_t id = Enqueue("second thoughts");
  Exit r = h_.Larkpost({"outbox", "cancel", std::to_string(id), "--json"});
  json env = Envelope(r);
  // The id is that of the outbox row that was cancelled, not of the draft made from it.
  EXPECT_EQ(env["data"], (json{{"state", "drafted"}, {"id", id}}));
  // The row is removed and not just marked, so no worker can pick it up after the draft exists.
  EXPECT_FALSE(WithStore([&](db::DB& s) { return s.GetOutbox(id); }).has_value());
  auto drafts = WithStore([](db::DB& s) { return s.Query("SELECT subject, body_text FROM drafts"); });
  ASSERT_TRUE(drafts.has_value());
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*drafts)[0][0]), "second thoughts");

  int64_t sent = Enqueue("gone", "sent");
  Exit refused = h_.Larkpost({"outbox", "cancel", std::to_string(sent)});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, "error: operation failed; inspect outbox status\n");
}

// A partly delivered row comes back as a draft without the recipient it
// already reached, and the command says who that was.
TEST_F(Outbox, CancelOfAPartlyDeliveredRowLeavesOutThoseReached) {
  int64_t id = Enqueue("half way", "failed");
  db::Draft d;
  // Bob is written with a display name here, while delivered_to holds the bare address. The two
  // must be matched by address, otherwise Bob would stay in the draft and could be sent the
  // message again.
  d.To = "Bob <bob@example.test>, carol@example.test";
  d.Subject = "half way";
  Exec("UPDATE outbox SET delivered_to = '[\"bob@example.test\"]', draft_json = ? WHERE id = ?",
       {db::DraftToJSON(d), id});
  Exit r = h_.Larkpost({"outbox", "cancel", std::to_string(id)});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "drafted " + std::to_string(id) + "\n");
  // The note goes to the error stream, so the standard output is still the one result line that
  // scripts read.
  EXPECT_EQ(r.Err, "note: already delivered to bob@example.test · left out of the recipients\n");
  auto drafts = WithStore([](db::DB& s) { return s.Query("SELECT to_addr FROM drafts"); });
  ASSERT_TRUE(drafts.has_value());
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*drafts)[0][0]), "carol@example.test");
}

TEST_F(Outbox, ProcessWithoutDeliveries) {
  // Process works on whatever is due. An ID is refused instead of ignored, so nobody believes that
  // just this row was handled.
  Exit with_id = h_.Larkpost({"outbox", "process", "3", "--json"});
  EXPECT_EQ(with_id.Code, 2);
  EXPECT_EQ(Envelope(with_id)["error"]["message"], "process does not accept an ID");

  Exit empty = h_.Larkpost({"outbox", "process"});
  EXPECT_EQ(empty.Code, 0) << empty.Err;
  EXPECT_EQ(empty.Out, "{\"processed\":0}\n");

  // Due 86400 seconds, one day, from now: the worker must leave it alone and still queued.
  int64_t later = Enqueue("tomorrow", "queued", db::UnixSeconds(db::NowSeconds()) + 86400);
  int64_t stale = Enqueue("crashed", "sending");
  // Moves the last change 600 seconds into the past, so the row looks like a send that was begun
  // and then abandoned. No process ever claimed it, as its state was set by SQL.
  Exec("UPDATE outbox SET updated_at = updated_at - 600 WHERE id = ?", {stale});
  Exit quiet = h_.Larkpost({"outbox", "process", "--json"});
  // Neither row counts: one is not due yet, and settling an interrupted send as uncertain is not a
  // delivery attempt.
  EXPECT_EQ(Envelope(quiet)["data"], (json{{"processed", 0}}));
  EXPECT_EQ(Row(later).State, "queued");
  EXPECT_EQ(Row(stale).State, "uncertain");
  // The account files its own Sent copies, so Sent cannot tell.
  EXPECT_EQ(Row(stale).LastError,
            "Delivery was interrupted. It may have been delivered, but Sent never holds a send that was not "
            "confirmed: ask a recipient before retrying.");

  // No account with this id is in the config, so the row fails before any attempt, which gives
  // processed 0 and 1 failed. The other two rows do not add to either number.
  int64_t orphan = Enqueue("orphan", "queued", 0, AccountID('f'));
  Exit failed = h_.Larkpost({"outbox", "process", "--json"});
  EXPECT_EQ(failed.Code, 1);
  EXPECT_EQ(Envelope(failed)["error"],
            (json{{"code", "processing_failed"},
                  {"message", "processed 0 queue entries; 1 failed; inspect outbox list"}}));
  EXPECT_EQ(Row(orphan).State, "failed");
  EXPECT_EQ(Row(orphan).LastError, "Account is no longer configured.");
}

}  // namespace
}  // namespace lp::clitest
