// End to end under tmux against the loopback Dovecot: a fresh client on an
// account of several hundred messages in several folders, with no key
// pressed, ends with every message of every folder cached, every badge at
// the server's unseen count and every server draft imported; and the same
// on the servers laid out as real providers lay accounts out (folders that
// cannot be opened, special-use folders below one, "INBOX."-prefixed
// names, a public namespace, a folder deleted after the client listed it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/layouts.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "ui/sync/store_matches.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context Ctx() { return lp::Context::Background().WithTimeout(30s); }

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
    std::string log = lp::ReadFile(logPath).value_or("");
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
  ASSERT_TRUE(done) << pane.Capture() << lp::ReadFile(logPath).value_or("");

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");

  std::vector<lp::test::SeededFolder> server;
  for (const auto& s : seeds) server.push_back({s.folder, s.seen + s.unseen, s.unseen});
  lp::test::ExpectStoreMatches(dir.Join("data/larkpost/mail.db"), server);
  auto store = lp::db::OpenPath(dir.Join("data/larkpost/mail.db"));
  ASSERT_OK(store);
  auto drafts = (*store)->ListDrafts("acct-fill", "Loopback", acct.User);
  ASSERT_OK(drafts);
  EXPECT_EQ(drafts->size(), 40u);

  // The fetch log has a line for each page of the fill: the first sync's
  // page and the fill's, whose messages add up to the folder's.
  std::string log = lp::ReadFile(logPath).value_or("");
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

class HistoryFillLayoutTmuxIT : public ::testing::TestWithParam<const char*> {};

TEST_P(HistoryFillLayoutTmuxIT, AFreshClientCachesEverySelectableFolderWithoutAKey) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout(GetParam());
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "fill");
  // LP_FILL_MESSAGES=10000 times a bigger account by hand.
  const int total = std::atoi(lp::test::ServerSetting("LP_FILL_MESSAGES").value_or("900").c_str());
  auto seeded = lp::test::SeedLayout(*layout, acct.User, total);
  ASSERT_FALSE(seeded.empty());
  // A folder of the user's own that goes once the client has listed it.
  const std::string doomed = layout->Name == "dotted" ? "INBOX.zz gone" : "zz gone";
  lp::test::SeedFolder(*layout, acct.User, doomed, 30, 3);

  lp::test::TempDir dir;
  std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY, lp::imap::test::LoopbackAccountToml(acct, "acct-fill", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  const auto started = std::chrono::steady_clock::now();
  TmuxPane pane(cmd, 140, 50);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("zz gone")) << pane.Capture();
  ASSERT_TRUE(lp::test::DeleteLayoutFolder(*layout, acct.User, doomed));

  const std::string logPath = dir.Join("cfg/larkpost/fetch.log");
  auto settled = [&](const std::string& screen) {
    std::string log = lp::ReadFile(logPath).value_or("");
    for (const auto& f : seeded) {
      if (log.find("mailbox=" + f.Name + " msgs=") == std::string::npos) return false;
    }
    return screen.find("messages cached") == std::string::npos && screen.find("fetching all mail") == std::string::npos &&
           screen.find("syncing...") == std::string::npos && screen.find("zz gone") == std::string::npos;
  };
  bool done = false;
  for (auto end = std::chrono::steady_clock::now() + 120s + std::chrono::milliseconds(20 * total);
       !done && std::chrono::steady_clock::now() < end;) {
    done = settled(pane.Capture());
    if (!done) std::this_thread::sleep_for(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string screen = pane.Capture();
  ASSERT_TRUE(done) << screen << lp::ReadFile(logPath).value_or("");
  EXPECT_EQ(screen.find("sync failed"), std::string::npos) << screen;
  std::cout << layout->Name << ": " << total << " messages, everything cached "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after start\n";

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");

  lp::test::ExpectStoreMatches(dir.Join("data/larkpost/mail.db"), seeded, {doomed});
}

INSTANTIATE_TEST_SUITE_P(Layouts, HistoryFillLayoutTmuxIT, ::testing::Values("default", "gmail", "dotted"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
