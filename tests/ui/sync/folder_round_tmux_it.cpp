// End to end under tmux against the loopback Dovecot: while the client runs,
// mail and read changes that another client makes in folders other than the
// inbox reach the store and the folder's badge without a key (the round of
// folder checks, its period shortened for the test), and neither they nor the
// history fill of a fresh account send a desktop notification (a stub
// notify-send on PATH records every call). A folder deleted on the server
// while the client was closed is dropped at the next start without a failed
// sync.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/layouts.h"
#include "support/mail_servers.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace folder_round_it {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context ServerCtx() { return lp::Context::Background().WithTimeout(30s); }

struct Held {
  int64_t messages = 0, unread = 0;
  std::vector<std::string> subjects;
};

// Each folder of the store's one account: its messages and its badge.
std::map<std::string, Held> storeFolders(const std::string& dbPath) {
  std::map<std::string, Held> out;
  auto store = lp::db::OpenPath(dbPath);
  if (!store) return out;
  auto accounts = (*store)->ListAccounts();
  if (!accounts || accounts->empty()) return out;
  auto boxes = (*store)->ListMailboxes(accounts->front().ID);
  if (!boxes) return out;
  for (const auto& mb : *boxes) {
    auto msgs = (*store)->ListMessages(mb.ID);
    if (!msgs) continue;
    auto& h = out[mb.Name];
    h.messages = static_cast<int64_t>(msgs->size());
    h.unread = mb.UnreadCount;
    for (const auto& m : *msgs) h.subjects.push_back(m.Subject);
  }
  return out;
}

bool holds(const Held& h, const std::string& subject) {
  return std::find(h.subjects.begin(), h.subjects.end(), subject) != h.subjects.end();
}

// Waits (polling) until pred holds for the store; false when `limit` passed.
bool waitForStore(const std::string& dbPath, std::chrono::seconds limit,
                  const std::function<bool(const std::map<std::string, Held>&)>& pred) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred(storeFolders(dbPath))) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A notify-send that appends its arguments, one call a line, to a log.
std::string stubNotifySend(const lp::test::TempDir& dir) {
  const std::string log = dir.Join("notify.log");
  EXPECT_TRUE(lp::EnsureDir(dir.Join("bin"), 0755));
  EXPECT_TRUE(lp::WriteFileAtomic(dir.Join("bin/notify-send"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + log + "\n", 0755));
  return log;
}

// The notification lines that name one of the folders' subjects.
std::string notifiedFrom(const std::string& log, const std::vector<std::string>& folders) {
  std::string out;
  std::istringstream in(lp::ReadFile(log).value_or(""));
  for (std::string line; std::getline(in, line);) {
    for (const auto& f : folders) {
      if (line.find(f + " ") != std::string::npos) out += line + "\n";
    }
  }
  return out;
}

// The badge the accounts pane shows on a folder's row ("" when none).
std::string badgeOnScreen(const std::string& screen, const std::string& folder) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(" " + folder + " ");
    if (at == std::string::npos || at > 40) continue;
    size_t open = line.find('(', at), close = line.find(')', at);
    if (open == std::string::npos || close == std::string::npos || open > 40) return "";
    return line.substr(open + 1, close - open - 1);
  }
  return "";
}

void quit(TmuxPane& pane, const std::string& dir) {
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir + "/stderr").value_or("");
}

TEST(FolderRoundTmuxIT, OtherFoldersStayCurrentWithoutNotifications) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout("default");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "round");
  const std::vector<std::string> others = {"Junk", "Lists", "Newsletters"};
  lp::test::SeedFolder(*layout, acct.User, "INBOX", 4, 2);
  for (const auto& f : others) lp::test::SeedFolder(*layout, acct.User, f, 30, 10);

  lp::test::TempDir dir;
  const std::string log = stubNotifySend(dir);
  const std::string dbPath = dir.Join("data/larkpost/mail.db");
  const std::string toml =
      "[display]\nmouse_support = true\n\n" + lp::imap::test::LoopbackAccountToml(acct, "acct-round", "Loopback");
  const std::string env = "PATH=" + dir.Join("bin") + ":$PATH LARKPOST_FOLDER_CHECK_SECONDS=2 LARKPOST_EXTRA_CA_FILE=" +
                          lp::test::RequiredSetting("LP_TEST_CA_FILE");
  const std::string cmd = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, toml, {env, true});
  ASSERT_FALSE(cmd.empty());
  // The second start checks its folders at start and then once an hour.
  std::string slow = env;
  slow.replace(slow.find("SECONDS=2"), 9, "SECONDS=3600");
  const std::string hourly = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, toml, {slow, true});
  lp::imap::Client c(acct);
  ASSERT_OK(c.Connect(ServerCtx()));
  {
    TmuxPane pane(cmd, 140, 40);
    ASSERT_TRUE(pane.ok());
    // The fresh account's first fill takes every folder.
    ASSERT_TRUE(waitForStore(dbPath, 90s, [&](const auto& s) {
      for (const auto& f : others) {
        auto it = s.find(f);
        if (it == s.end() || it->second.messages != 30 || it->second.unread != 10) return false;
      }
      return s.contains("INBOX") && s.at("INBOX").messages == 4;
    })) << pane.Capture();
    // Any notification of the fill would have been sent by now.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(notifiedFrom(log, others), "");

    // Another client delivers into Lists and reads two messages of Junk.
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_OK(c.AppendWithFlags(ServerCtx(), "Lists", SimpleMessage("Lists outside append"), {}, {}));
    {
      std::vector<lp::imap::ServerMessage> state;
      uint32_t validity = 0;
      ASSERT_OK(c.ServerState(ServerCtx(), "Junk", state, validity));
      std::vector<uint32_t> unseen;
      for (const auto& m : state) {
        if (!m.Seen) unseen.push_back(m.UID);
      }
      ASSERT_GE(unseen.size(), 2u);
      ASSERT_OK(c.MarkSeenUIDs(ServerCtx(), "Junk", {unseen[0], unseen[1]}, true));
    }
    ASSERT_TRUE(waitForStore(dbPath, 120s, [&](const auto& s) {
      return s.contains("Lists") && holds(s.at("Lists"), "Lists outside append") && s.at("Lists").unread == 11 &&
             s.at("Junk").unread == 8;
    })) << pane.Capture() << lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
    ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
      return badgeOnScreen(s, "Lists") == "11" && badgeOnScreen(s, "Junk") == "8";
    })) << pane.Capture();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed);
    std::printf("outside change to badge: %lld ms (round every 2 s)\n", static_cast<long long>(took.count()));
    // Nor the round's.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(notifiedFrom(log, others), "");
    // The inbox's start-up sync announces its new mail: the stub is reached.
    EXPECT_NE(notifiedFrom(log, {"INBOX"}), "") << lp::ReadFile(log).value_or("");
    EXPECT_EQ(notifiedFrom(log, {"Lists outside append"}), "");
    quit(pane, dir.path());
  }

  // Newsletters goes away while the client is closed: the next start drops
  // it without a failed sync on the status bar or in the fetch log.
  ASSERT_OK(c.DeleteMailbox(ServerCtx(), "Newsletters"));
  {
    TmuxPane pane(hourly, 140, 40);
    ASSERT_TRUE(pane.ok());
    std::string seen;
    auto end = std::chrono::steady_clock::now() + 30s;
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < end) {
      std::string screen = pane.Capture();
      if (screen.find("sync failed") != std::string::npos) seen = screen;
      gone = !storeFolders(dbPath).contains("Newsletters") && screen.find("Newsletters") == std::string::npos &&
             screen.find("Lists") != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << pane.Capture();
    EXPECT_EQ(seen, "");
    // A few rounds more.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(pane.Capture().find("sync failed"), std::string::npos) << pane.Capture();
    const std::string fetchLog = lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
    EXPECT_EQ(fetchLog.find("doesn't exist"), std::string::npos) << fetchLog;

    // Lists synced a moment ago and gets mail since: the cursor coming to
    // it finds the server moved on and syncs, rather than standing on a
    // "synced" that the server's newer mail belies.
    ASSERT_OK(c.AppendWithFlags(ServerCtx(), "Lists", SimpleMessage("Lists while away from it"), {}, {}));
    int row = -1;
    ASSERT_TRUE(pane.WaitFor([&row](const std::string& s) {
      std::istringstream in(s);
      int i = 0;
      for (std::string line; std::getline(in, line); ++i) {
        if (line.find(" Lists ") != std::string::npos && line.find(" Lists ") < 40) row = i;
      }
      return row > 0;
    })) << pane.Capture();
    pane.Literal("\x1b[<0;8;" + std::to_string(row + 1) + "M\x1b[<0;8;" + std::to_string(row + 1) + "m");
    EXPECT_TRUE(pane.WaitForText("Lists while away from it")) << lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
    EXPECT_TRUE(waitForStore(dbPath, 10s, [](const auto& s) {
      return s.contains("Lists") && holds(s.at("Lists"), "Lists while away from it") && s.at("Lists").unread == 12;
    }));
    EXPECT_EQ(notifiedFrom(log, {"Lists while away from it"}), "");
    quit(pane, dir.path());
  }
}

}  // namespace folder_round_it
