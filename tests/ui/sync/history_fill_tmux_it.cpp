// End to end under tmux against the loopback Dovecot: a fresh client on an
// account of several hundred messages in several folders, with no key
// pressed, ends with every message of every folder cached, every badge at
// the server's unseen count and every server draft imported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context Ctx() { return lp::Context::Background().WithTimeout(30s); }

std::string readOrEmpty(const std::string& path) {
  auto r = lp::ReadFile(path);
  return r ? *r : "";
}

struct Seed {
  const char* folder;
  int seen, unseen;
};

TEST(HistoryFillTmuxIT, AFreshClientCachesEveryFolderWithoutAKey) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("fille2e");
  lp::imap::Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  const Seed seeds[] = {{"INBOX", 260, 40}, {"Archive", 145, 5}, {"Drafts", 40, 0}, {"Work", 50, 10}};
  auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 300);
  for (const auto& s : seeds) {
    if (std::string(s.folder) != "INBOX") {
      ASSERT_OK(c.CreateMailbox(Ctx(), s.folder));
    }
    for (int i = 0; i < s.seen + s.unseen; ++i) {
      std::vector<std::string> flags;
      if (i < s.seen) flags.push_back("\\Seen");
      std::string subject = std::string(s.folder) + " message " + std::to_string(i);
      ASSERT_OK(c.AppendWithFlags(Ctx(), s.folder, SimpleMessage(subject), longAgo + std::chrono::minutes(i), flags));
    }
  }

  lp::test::TempDir dir;
  std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY, lp::imap::test::LoopbackAccountToml(acct, "acct-fill", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 140, 40);
  ASSERT_TRUE(pane.ok());

  // Every folder gets its fetch-log lines and the fill's status leaves the
  // screen, which then shows the server's unseen counts as badges.
  const std::string logPath = dir.Join("cfg/larkpost/fetch.log");
  auto settled = [&](const std::string& screen) {
    std::string log = readOrEmpty(logPath);
    for (const auto& s : seeds) {
      if (log.find(std::string("mailbox=") + s.folder + " msgs=") == std::string::npos) return false;
    }
    return screen.find("messages cached") == std::string::npos && screen.find("fetching all mail") == std::string::npos &&
           screen.find("syncing...") == std::string::npos && screen.find("(40)") != std::string::npos &&
           screen.find("(10)") != std::string::npos && screen.find("(5)") != std::string::npos;
  };
  bool done = false;
  for (auto end = std::chrono::steady_clock::now() + 120s; !done && std::chrono::steady_clock::now() < end;) {
    done = settled(pane.Capture());
    if (!done) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(done) << pane.Capture() << readOrEmpty(logPath);

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << readOrEmpty(dir.Join("stderr"));

  auto store = lp::db::OpenPath(dir.Join("data/larkpost/mail.db"));
  ASSERT_OK(store);
  auto accounts = (*store)->ListAccounts();
  ASSERT_OK(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  auto boxes = (*store)->ListMailboxes(accounts->at(0).ID);
  ASSERT_OK(boxes);
  std::map<std::string, lp::db::Mailbox> byName;
  for (const auto& mb : *boxes) byName[mb.Name] = mb;
  for (const auto& s : seeds) {
    ASSERT_TRUE(byName.contains(s.folder)) << s.folder;
    const auto& mb = byName[s.folder];
    EXPECT_EQ(*(*store)->CountMessages(mb.ID), s.seen + s.unseen) << s.folder;
    EXPECT_EQ(mb.UnreadCount, s.unseen) << s.folder;
  }
  auto drafts = (*store)->ListDrafts("acct-fill", "Loopback", acct.User);
  ASSERT_OK(drafts);
  EXPECT_EQ(drafts->size(), 40u);

  // The fetch log has a line for each page of the fill: the first sync's
  // page and the fill's, whose messages add up to the folder's.
  std::string log = readOrEmpty(logPath);
  size_t inboxPages = 0;
  int inboxFetched = 0;
  const std::string key = "mailbox=INBOX msgs=";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    ++inboxPages;
    inboxFetched += std::atoi(log.c_str() + at + key.size());
  }
  EXPECT_GE(inboxPages, 2u) << log;
  for (const auto& s : seeds) {
    if (std::string(s.folder) == "INBOX") {
      EXPECT_EQ(inboxFetched, s.seen + s.unseen) << log;
    }
  }
}

}  // namespace
