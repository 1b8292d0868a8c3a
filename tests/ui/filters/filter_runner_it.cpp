// Rules against the loopback Dovecot: on arrival inside a folder sync, and
// a run from the Filters screen through the session pool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/db.h"
#include "filter/filter.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "model_support.h"
#include "ui/filters/filter_runner.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;
using imap::test::FreshAccount;
using imap::test::SimpleMessage;

Context Ctx() { return Context::Background().WithTimeout(60s); }

std::string ruleJSON(const std::string& value, const std::string& action, const std::string& target = "") {
  filter::Rule r;
  r.Match = "all";
  r.Conditions = {{"subject", "contains", value}};
  r.Action = {action, target};
  return filter::Encode(r);
}

struct FilterIT : ::testing::Test {
  config::AccountConfig acct = FreshAccount("rules");
  std::unique_ptr<test::Fixture> f;
  std::unique_ptr<imap::Client> client;
  db::Account account;

  void SetUp() override {
    acct.ID = "acct";
    config::Config cfg;
    cfg.Accounts = {acct};
    cfg.Updates.CheckOnStartup = false;
    f = std::make_unique<test::Fixture>(cfg);
    int64_t id = test::AddAccount(*f->store, acct.ID, acct.Name, {"INBOX", "Trash"});
    account = *f->store->GetAccount(id);
    client = std::make_unique<imap::Client>(acct);
    ASSERT_OK(client->Connect(Ctx()));
  }
  void rule(int64_t prio, std::string json) {
    db::RuleRecord r;
    r.Priority = prio;
    r.JSON = std::move(json);
    ASSERT_OK(f->store->UpsertRule(r));
  }
  int64_t folderID(const std::string& name) {
    auto mb = resolveFolder(*f->store, account.ID, name);
    EXPECT_TRUE(mb && *mb) << name;
    return mb && *mb ? (*mb)->ID : 0;
  }
  MailboxSyncedMsg sync(const std::string& name) {
    MailboxSyncJob job;
    job.mailbox = *f->store->GetMailbox(folderID(name));
    job.account = account;
    job.cfg = acct;
    auto now = std::chrono::steady_clock::now();
    return syncMailboxPage(Ctx(), *f->store, *client, job, now, now);
  }
  std::vector<std::string> serverSubjects(const std::string& mailbox, bool* allSeen = nullptr) {
    std::vector<std::string> out;
    auto msgs = client->FetchMessages(Ctx(), mailbox, 100);
    EXPECT_OK(msgs);
    if (allSeen) *allSeen = true;
    for (const auto& m : msgs ? *msgs : std::vector<db::Message>{}) {
      out.push_back(m.Subject);
      if (allSeen && !m.Read) *allSeen = false;
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FilterIT, NewMailPassesTheRulesInsideTheSync) {
  rule(0, ruleJSON("promo", "move", "Promotions"));
  rule(1, ruleJSON("fyi", "mark_read"));
  for (const char* subject : {"promo-sale", "fyi-status", "hello-there"})
    ASSERT_OK(client->AppendWithFlags(Ctx(), "INBOX", SimpleMessage(subject), {}, {}));

  auto r = sync("INBOX");
  ASSERT_FALSE(r.Err) << r.Err->text();
  ASSERT_FALSE(r.Warning) << r.Warning->text();
  // Only the message no rule consumed is announced as new mail.
  ASSERT_EQ(r.NewCount, 1);
  ASSERT_EQ(r.NewMessages.size(), 1u);
  EXPECT_EQ(r.NewMessages[0].Subject, "hello-there");

  // The server did what the rules said: a new folder with the promotion,
  // the notice marked read.
  EXPECT_EQ(serverSubjects("Promotions"), std::vector<std::string>{"promo-sale"});
  EXPECT_EQ(serverSubjects("INBOX"), (std::vector<std::string>{"fyi-status", "hello-there"}));
  int64_t inbox = folderID("INBOX");
  EXPECT_EQ(f->store->ListMessages(inbox)->size(), 2u);
  EXPECT_EQ(*f->store->CountUnread(inbox), 1);
  bool seen = false;
  auto inboxNow = *client->FetchMessages(Ctx(), "INBOX", 10);
  for (const auto& m : inboxNow)
    if (m.Subject == "fyi-status") seen = m.Read;
  EXPECT_TRUE(seen);

  // The moved message arrives in its new folder, where the same rule is a
  // move into itself: not applied, so it stays new mail there.
  auto promo = sync("Promotions");
  ASSERT_FALSE(promo.Err) << promo.Err->text();
  ASSERT_FALSE(promo.Warning);
  ASSERT_EQ(promo.NewMessages.size(), 1u);
  EXPECT_EQ(promo.NewMessages[0].Subject, "promo-sale");
}

// A process killed after it stored new mail and before its rules ran
// leaves that mail marked: the next sync, which brings nothing new, runs
// the rules on it.
TEST_F(FilterIT, MailStoredBeforeAKillIsFilteredByTheNextSync) {
  rule(0, ruleJSON("fyi", "mark_read"));
  for (const char* subject : {"fyi-one", "fyi-two", "fyi-three"})
    ASSERT_OK(client->AppendWithFlags(Ctx(), "INBOX", SimpleMessage(subject), {}, {}));
  auto fetched = client->FetchMessages(Ctx(), "INBOX", 10);
  ASSERT_OK(fetched);
  ASSERT_EQ(fetched->size(), 3u);
  const int64_t inbox = folderID("INBOX");
  const std::string path = f->dir.Join("mail.db");
  // No connection of this process stays open across the fork.
  ASSERT_OK(f->store->Close());

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto child = db::OpenPath(path);
    if (!child) ::_exit(2);
    auto stored = storeFetchedMessages(**child, inbox, *fetched, true);
    if (stored.err || stored.fresh.size() != 3) ::_exit(3);
    ::kill(::getpid(), SIGKILL);  // before the rules
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

  auto reopened = db::OpenPath(path);
  ASSERT_OK(reopened);
  f->store = *reopened;
  ASSERT_EQ(f->store->ListMessages(inbox)->size(), 3u);
  auto r = sync("INBOX");
  ASSERT_FALSE(r.Err) << r.Err->text();
  ASSERT_FALSE(r.Warning) << r.Warning->text();
  EXPECT_EQ(r.NewCount, 0);
  bool allSeen = false;
  serverSubjects("INBOX", &allSeen);
  EXPECT_TRUE(allSeen) << "the rule never ran on mail stored before the kill";
  EXPECT_EQ(*f->store->CountUnread(inbox), 0);
  EXPECT_TRUE(f->store->RulesPendingUIDs(inbox)->empty());
}

TEST_F(FilterIT, RunFromTheScreenActsThroughTheSessionPool) {
  for (const char* subject : {"old-report", "keep-me"})
    ASSERT_OK(client->AppendWithFlags(Ctx(), "INBOX", SimpleMessage(subject), {}, {}));
  ASSERT_FALSE(sync("INBOX").Err);
  // Only the folders are wanted: the syncs and IDLE watchers the loaded
  // accounts would start are left out.
  (void)f->m.Update(loadAccounts(f->store.get(), 0, f->m.cfg.Accounts));
  rule(0, ruleJSON("old", "delete"));
  int64_t inbox = folderID("INBOX");

  auto out = test::Fixture::Run(applyRulesCmd(f->m, {inbox}, false, 0));
  const auto* r = out.at(0).as<FilterRunMsg>();
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->Err) << r->Err->text();
  EXPECT_EQ(r->Matched, 1);
  EXPECT_EQ(r->Applied, 1);
  EXPECT_EQ(serverSubjects("INBOX"), std::vector<std::string>{"keep-me"});
  EXPECT_EQ(serverSubjects("Trash"), std::vector<std::string>{"old-report"});
  auto left = *f->store->ListMessages(inbox);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Subject, "keep-me");
  f->m.CloseSessions();
}

}  // namespace
}  // namespace lp::ui
