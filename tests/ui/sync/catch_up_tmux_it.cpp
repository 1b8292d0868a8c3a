// End to end under tmux against the loopback Dovecot: the client runs until
// every folder is cached, quits, another connection changes every folder
// (new mail, flags, a move between folders, expunges), and the client
// started again brings every folder to the server's state without a key:
// the same messages, read and starred states and unread counts.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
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

namespace catch_up_it {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context ServerCtx() { return lp::Context::Background().WithTimeout(30s); }

// One message as both sides keep it.
struct Held {
  bool seen = false, flagged = false;
  bool operator==(const Held&) const = default;
};
using Folder = std::map<uint32_t, Held>;

std::map<std::string, Folder> serverFolders(lp::imap::Client& c, const std::vector<std::string>& names) {
  std::map<std::string, Folder> out;
  for (const auto& name : names) {
    std::vector<lp::imap::ServerMessage> state;
    uint32_t validity = 0;
    if (!c.ServerState(ServerCtx(), name, state, validity)) continue;
    auto& f = out[name];
    for (const auto& s : state) f[s.UID] = {s.Seen, s.Flagged};
  }
  return out;
}

// What the client's store holds of each folder, and its unread count (the
// badge), read beside the running client.
struct StoreView {
  std::map<std::string, Folder> folders;
  std::map<std::string, int64_t> unread;
};
StoreView storeFolders(const std::string& dbPath) {
  StoreView out;
  auto store = lp::db::OpenPath(dbPath);
  if (!store) return out;
  auto accounts = (*store)->ListAccounts();
  if (!accounts || accounts->empty()) return out;
  auto boxes = (*store)->ListMailboxes(accounts->front().ID);
  if (!boxes) return out;
  for (const auto& mb : *boxes) {
    auto msgs = (*store)->ListMessages(mb.ID);
    if (!msgs) continue;
    auto& f = out.folders[mb.Name];
    for (const auto& m : *msgs) f[m.UID] = {m.Read, m.Starred};
    out.unread[mb.Name] = mb.UnreadCount;
  }
  return out;
}

// The first folder whose cache differs from the server, with what differs;
// empty when every folder agrees.
std::string firstDifference(const std::map<std::string, Folder>& server, const StoreView& local) {
  for (const auto& [name, f] : server) {
    auto it = local.folders.find(name);
    if (it == local.folders.end()) return name + ": not in the store";
    if (it->second.size() != f.size())
      return name + ": " + std::to_string(it->second.size()) + " cached, " + std::to_string(f.size()) + " on the server";
    if (it->second != f) return name + ": read or starred states differ";
    int64_t unseen = 0;
    for (const auto& [uid, h] : f) unseen += h.seen ? 0 : 1;
    if (local.unread.at(name) != unseen)
      return name + ": badge " + std::to_string(local.unread.at(name)) + ", server unseen " + std::to_string(unseen);
  }
  return "";
}

// Waits (polling, up to `limit`) until the store agrees with the server in
// every folder; the difference left when it does not.
std::string waitForAgreement(lp::imap::Client& c, const std::vector<std::string>& names, const std::string& dbPath,
                             std::chrono::seconds limit, std::chrono::milliseconds* took = nullptr) {
  auto start = std::chrono::steady_clock::now();
  auto server = serverFolders(c, names);
  if (server.size() != names.size()) return "the server answered for " + std::to_string(server.size()) + " folders";
  std::string diff = "never compared";
  while (std::chrono::steady_clock::now() - start < limit) {
    diff = firstDifference(server, storeFolders(dbPath));
    if (diff.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return diff;
}

void quit(TmuxPane& pane, const std::string& dir) {
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir + "/stderr").value_or("");
}

std::vector<uint32_t> uidsOf(const Folder& f, size_t n, bool fromTop = false) {
  std::vector<uint32_t> out;
  if (fromTop) {
    for (auto it = f.rbegin(); it != f.rend() && out.size() < n; ++it) out.push_back(it->first);
  } else {
    for (auto it = f.begin(); it != f.end() && out.size() < n; ++it) out.push_back(it->first);
  }
  return out;
}

// The last element of a folder's path, as its row in the tree shows it.
std::string leafOf(const std::string& name) {
  size_t at = name.find_last_of("/.");
  return at == std::string::npos ? name : name.substr(at + 1);
}

class CatchUpTmuxIT : public ::testing::TestWithParam<const char*> {};

TEST_P(CatchUpTmuxIT, ARestartBringsEveryFolderToTheServersState) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout(GetParam());
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "catchup");
  lp::imap::Client c(acct);
  ASSERT_OK(c.Connect(ServerCtx()));
  // Every folder of the layout (the default one gains a parent that is no
  // folder, as the others have), 15 messages each, 3 of them unseen.
  if (layout->Name == "default") {
    for (const char* f : {"Lists/announce", "Work/Reports"}) lp::test::SeedFolder(*layout, acct.User, f, 15, 3);
  }
  std::vector<std::string> names;
  for (const auto& f : lp::test::LayoutFolders(*layout, acct.User)) {
    if (f != "Lists/announce" && f != "Work/Reports") lp::test::SeedFolder(*layout, acct.User, f, 15, 3);
    std::vector<lp::imap::ServerMessage> state;
    uint32_t validity = 0;
    if (c.ServerState(ServerCtx(), f, state, validity)) names.push_back(f);
  }
  // The folders the outside changes touch: besides INBOX, A takes new
  // mail, stars and what is moved from B; C loses mail; D and E change
  // their seen flags. A is no Drafts folder, whose badge counts drafts.
  std::vector<std::string> others;
  for (const auto& f : names) {
    if (f != "INBOX" && f.find("Drafts") == std::string::npos) others.push_back(f);
  }
  ASSERT_GE(others.size(), 5u) << layout->Name;
  const std::string inbox = "INBOX", a = others[0], b = others[1], cc = others[2], d = others[3], e = others[4];

  lp::test::TempDir dir;
  const std::string toml = lp::imap::test::LoopbackAccountToml(acct, "acct-catchup", "Loopback");
  const std::string dbPath = dir.Join("data/larkpost/mail.db");
  {
    std::string cmd = lp::imap::test::LoopbackClientCommand(dir.path(), LARKPOST_BINARY, toml);
    ASSERT_FALSE(cmd.empty());
    TmuxPane pane(cmd, 140, 50);
    ASSERT_TRUE(pane.ok());
    std::string diff = waitForAgreement(c, names, dbPath, 90s);
    ASSERT_EQ(diff, "") << pane.Capture() << lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
    quit(pane, dir.path());
  }
  // Search results label a folder with the name the store keeps for it:
  // the tree's, whatever the server's separator.
  if (layout->Name == "dotted") {
    auto store = lp::db::OpenPath(dbPath);
    ASSERT_OK(store);
    auto boxes = (*store)->ListMailboxes((*store)->ListAccounts()->front().ID);
    ASSERT_OK(boxes);
    for (const auto& mb : *boxes) {
      if (mb.Name == "INBOX.Work.Reports") EXPECT_EQ(mb.DisplayName, "Work/Reports");
    }
  }

  // Another client changes every folder while this one is away.
  auto before = serverFolders(c, names);
  auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 200);
  int n = 0;
  auto append = [&](const std::string& folder, int count, bool seen) {
    for (int i = 0; i < count; ++i, ++n) {
      std::vector<std::string> flags;
      if (seen) flags.push_back("\\Seen");
      ASSERT_OK(c.AppendWithFlags(ServerCtx(), folder, SimpleMessage(folder + " later " + std::to_string(n)),
                                  longAgo + std::chrono::minutes(n), flags));
    }
  };
  append(inbox, 5, false);
  append(a, 4, false);
  append(e, 3, true);
  ASSERT_OK(c.MoveMessages(ServerCtx(), b, uidsOf(before[b], 4), a));
  ASSERT_OK(c.DeleteMessages(ServerCtx(), cc, uidsOf(before[cc], 5)));
  for (uint32_t uid : uidsOf(before[a], 3)) ASSERT_OK(c.MarkFlagged(ServerCtx(), a, uid, true));
  ASSERT_OK(c.MarkSeenUIDs(ServerCtx(), d, uidsOf(before[d], 3, true), true));
  ASSERT_OK(c.MarkSeenUIDs(ServerCtx(), e, uidsOf(before[e], 2), false));

  std::string cmd = lp::imap::test::LoopbackClientCommand(dir.path(), LARKPOST_BINARY, toml);
  TmuxPane pane(cmd, 140, 50);
  ASSERT_TRUE(pane.ok());
  std::chrono::milliseconds took{};
  std::string diff = waitForAgreement(c, names, dbPath, 40s, &took);
  EXPECT_EQ(diff, "") << pane.Capture() << lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
  RecordProperty("catch_up_ms", static_cast<int>(took.count()));
  std::printf("%s: every folder caught up %lld ms after the restart\n", layout->Name.c_str(),
              static_cast<long long>(took.count()));
  // The badge of a folder never opened in this run shows the server's
  // count: its 3 unseen, the 4 new ones (those moved in were seen).
  const std::string leaf = leafOf(a);
  EXPECT_TRUE(pane.WaitFor([&leaf](const std::string& screen) {
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
      if (line.find(" " + leaf + " ") != std::string::npos && line.find("(7)") != std::string::npos) return true;
    }
    return false;
  })) << a << "\n" << pane.Capture();
  // Folders of other users or shared ones have a section of their own.
  if (layout->Name == "dotted") {
    EXPECT_TRUE(pane.WaitFor([](const std::string& screen) {
      return screen.find("Shared") != std::string::npos && screen.find("Team") != std::string::npos;
    })) << pane.Capture();
  }

  // A folder another client made meanwhile shows once everything is synced.
  const std::string fresh = layout->Name == "dotted" ? "INBOX.Freshly Made" : "Freshly Made";
  ASSERT_OK(c.CreateMailbox(ServerCtx(), fresh));
  append(fresh, 2, false);
  pane.Keys({"F"});
  pane.WaitFor([](const std::string& screen) {
    return screen.find("sync all?") != std::string::npos || screen.find("Freshly Made") != std::string::npos;
  });
  if (pane.Capture().find("sync all?") != std::string::npos) pane.Keys({"y"});
  EXPECT_TRUE(pane.WaitForText("Freshly Made")) << pane.Capture();
  quit(pane, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Layouts, CatchUpTmuxIT, ::testing::Values("default", "gmail", "dotted"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace catch_up_it
