// End to end under tmux: the history fill of a fresh client heals by itself,
// with no key pressed and no restart, after faults a real link and disk
// give: connections cut again and again, a network that is down for a
// while, a stall, and a disk that fills up (a small tmpfs; needs root).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "base/fs.h"
#include "base/ignore.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/layouts.h"
#include "support/status.h"
#include "support/tcp_proxy.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "ui/sync/store_matches.h"

namespace {

using namespace std::chrono_literals;
using lp::test::TmuxPane;

// A fresh client on the default server's account `acct` (its port given),
// run under tmux in `dir`.
struct FaultClient {
  lp::test::TempDir& dir;
  std::unique_ptr<TmuxPane> pane;
  std::chrono::steady_clock::time_point started;

  // `env`: more NAME=value words for the client.
  FaultClient(lp::test::TempDir& d, lp::config::AccountConfig acct, int port, const std::string& env = "") : dir(d) {
    acct.IMAPPort = port;
    std::string cmd = lp::test::ClientCommand(
        dir.path(), LARKPOST_BINARY, lp::imap::test::LoopbackAccountToml(acct, "acct-fault", "Loopback"),
        {"LARKPOST_EXTRA_CA_FILE=" + lp::imap::test::Need("LP_TEST_CA_FILE") + (env.empty() ? "" : " " + env), true});
    EXPECT_FALSE(cmd.empty());
    started = std::chrono::steady_clock::now();
    pane = std::make_unique<TmuxPane>(cmd, 140, 40);
    EXPECT_TRUE(pane->ok());
  }

  // The screen and the client's fetch log, for a failure's message.
  std::string screenAndLog() const {
    return pane->Capture() + "\n" + lp::ReadFile(dir.Join("cfg/larkpost/fetch.log")).value_or("");
  }

  // Waits up to `limit` until the screen shows `text`.
  bool waitText(const std::string& text, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (pane->Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until every folder is in the store whole: no folder row marks
  // its copy incomplete and the fill's status is gone. The time it took
  // from the start, or nullopt after `limit`.
  std::optional<std::chrono::milliseconds> waitAllCached(std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      std::string screen = pane->Capture();
      if (screen.find("Inbox") != std::string::npos && screen.find("◌") == std::string::npos &&
          screen.find("messages cached") == std::string::npos && screen.find("fetching all mail") == std::string::npos)
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  void quit() {
    pane->Keys({"q"});
    ASSERT_TRUE(pane->WaitForText("quit lark?"));
    pane->Keys({"y"});
    ASSERT_TRUE(pane->WaitForText("exit=0")) << pane->Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");
  }

  // The store holds what the server does, folder by folder.
  void expectStoreEquals(const std::vector<lp::test::SeededFolder>& seeded) {
    lp::test::ExpectStoreMatches(dir.Join("data/larkpost/mail.db"), seeded);
  }
};

// The fill keeps going through twenty cuts: each costs a page at most, and
// the store ends equal to the server.
TEST(FillFaultsTmuxIT, TwentyCutsDuringTheFillHealWithoutAKey) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout("default");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "cuts");
  // LP_FILL_MESSAGES=10000 makes it the bigger account by hand.
  const int total = std::atoi(lp::test::ServerSetting("LP_FILL_MESSAGES").value_or("8000").c_str());
  auto seeded = lp::test::SeedLayout(*layout, acct.User, total, 800);
  lp::test::TcpProxy proxy(layout->IMAPSPort);
  proxy.Throttle(4 << 20);  // so that the fill outlasts the cuts
  lp::test::TempDir dir;
  FaultClient client(dir, acct, proxy.port());

  // Each cut comes once the client has fetched some more, so every one of
  // them breaks a session at work.
  constexpr long kBetweenCuts = 450 * 1024;  // a folder's state and a chunk of mail or more
  for (int cut = 0; cut < 20; ++cut) {
    const long from = proxy.BytesDown();
    for (auto end = std::chrono::steady_clock::now() + 30s; proxy.BytesDown() - from < kBetweenCuts;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "nothing fetched after cut " << cut << "\n"
                                                       << client.screenAndLog();
      std::this_thread::sleep_for(5ms);
    }
    proxy.CutAll();
  }
  auto took = client.waitAllCached(150s + std::chrono::seconds(total / 100));
  ASSERT_TRUE(took) << client.screenAndLog();
  std::cout << total << " messages through 20 cuts: everything cached " << took->count() << " ms after start, "
            << proxy.Connections() << " connections\n";
  client.quit();
  client.expectStoreEquals(seeded);
}

// A flaky link (a hotel's, a train's) cuts every connection after a few
// hundred kilobytes, less than one command's answer of mail: each
// connection's messages that came whole are kept, and a try that brought
// mail is followed by the next one at once, so the fill ends with the store
// equal to the server. LP_FLAKY_MESSAGES, LP_FLAKY_LEAST and LP_FLAKY_MOST
// (bytes; a budget drawn between the two for each connection) make it the
// bigger case by hand.
TEST(FillFaultsTmuxIT, AFlakyLinkThatCutsEveryConnectionStillFills) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout("default");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "flaky");
  auto setting = [](const char* name, long fallback) {
    auto v = lp::test::ServerSetting(name);
    return v ? std::atol(v->c_str()) : fallback;
  };
  const int total = static_cast<int>(setting("LP_FLAKY_MESSAGES", 240));
  auto seeded = lp::test::SeedLayout(*layout, acct.User, total, 10 * 1024);
  lp::test::TcpProxy proxy(layout->IMAPSPort);
  proxy.CutEachAfter(setting("LP_FLAKY_LEAST", 300 * 1024), setting("LP_FLAKY_MOST", 0));
  lp::test::TempDir dir;
  FaultClient client(dir, acct, proxy.port());
  auto took = client.waitAllCached(std::chrono::seconds(180 + total / 20));
  ASSERT_TRUE(took) << proxy.BudgetCuts() << " connections cut\n" << client.screenAndLog();
  std::cout << total << " messages over a link that cuts every connection: everything cached " << took->count()
            << " ms after start, " << proxy.Connections() << " connections, " << proxy.BudgetCuts() << " cut\n";
  client.quit();
  client.expectStoreEquals(seeded);
}

// The open connections die without a word (no reset) while new ones work,
// as after a NAT's time-out or a change of network: the watcher's renewal
// finds its own dead, and the sync it starts replaces the pool's dead
// connection within the same call, so mail that came during the stall is
// in the store and on the screen within a minute of the renewal.
TEST(FillFaultsTmuxIT, MailDuringASilentStallArrivesWithinAMinuteOfTheRenewal) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout("default");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "stall");
  lp::test::SeedFolder(*layout, acct.User, "INBOX", 20, 5);
  lp::test::TcpProxy proxy(layout->IMAPSPort);
  lp::test::TempDir dir;
  constexpr int kRenewSeconds = 4;
  FaultClient client(dir, acct, proxy.port(), "LARKPOST_IDLE_RENEW_SECONDS=" + std::to_string(kRenewSeconds));
  ASSERT_TRUE(client.waitAllCached(60s)) << client.screenAndLog();
  // The pool's connection and the watcher's are both open and at rest.
  for (auto end = std::chrono::steady_clock::now() + 30s;
       proxy.Connections() < 2 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(proxy.Connections(), 2) << client.screenAndLog();
  std::this_thread::sleep_for(1s);

  proxy.StallOpen(true);
  const auto stalled = std::chrono::steady_clock::now();
  lp::imap::Client c(acct);
  ASSERT_OK(c.Connect(lp::imap::test::Ctx()));
  ASSERT_OK(c.AppendWithFlags(lp::imap::test::Ctx(), "INBOX", lp::imap::test::SimpleMessage("came-during-stall"), {},
                              {}));
  LP_IGNORE(c.Close(), "the test's own client");
  ASSERT_TRUE(client.waitText("came-during-stall", std::chrono::seconds(60 + 2 * kRenewSeconds)))
      << "not on the screen " << std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now() - stalled).count()
      << " s after the stall began\n"
      << client.screenAndLog();
  std::cout << "mail of a silent stall on the screen "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stalled).count()
            << " ms after it came (renewal every " << kRenewSeconds << " s)\n";
  proxy.StallOpen(false);
  client.quit();
  auto store = lp::db::OpenPath(dir.Join("data/larkpost/mail.db"));
  ASSERT_OK(store);
  auto row = (*store)->QueryRow("SELECT count(*) FROM messages WHERE subject = 'came-during-stall'");
  ASSERT_OK(row);
  EXPECT_EQ(std::get<int64_t>((*row)[0]), 1);
  EXPECT_OK((*store)->Close());
}

// A network that is down for a few seconds, then a stall: the fill waits,
// says so once, and finishes once the link works again.
TEST(FillFaultsTmuxIT, ANetworkDownForAWhileAndAStallHealWithoutAKey) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout("gmail");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "down");
  auto seeded = lp::test::SeedLayout(*layout, acct.User, 1500);
  lp::test::TcpProxy proxy(layout->IMAPSPort);
  proxy.Throttle(300 * 1024);  // so that the fill is still under way
  lp::test::TempDir dir;
  FaultClient client(dir, acct, proxy.port());
  ASSERT_TRUE(client.waitText("messages cached", 30s)) << client.pane->Capture();

  proxy.Down(true);
  proxy.CutAll();
  ASSERT_TRUE(client.waitText("fetching all mail paused", 30s)) << client.pane->Capture();
  std::this_thread::sleep_for(4s);
  proxy.Down(false);
  // The fill goes on by itself: its count shows again, or a busy machine
  // polled the screen only after it had ended.
  ASSERT_TRUE(client.waitText("messages cached", 30s) || client.waitAllCached(1s))
      << "the fill goes on by itself\n"
      << client.screenAndLog();
  proxy.Stall(true);
  std::this_thread::sleep_for(2s);
  proxy.Stall(false);

  auto took = client.waitAllCached(120s);
  ASSERT_TRUE(took) << client.screenAndLog();
  client.quit();
  client.expectStoreEquals(seeded);
}

// On a slow link the fill's count on the status bar keeps moving: a page
// ends after a few seconds rather than after all it asked for.
TEST(FillFaultsTmuxIT, TheFillsCountKeepsMovingOnASlowLink) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto layout = lp::test::FindServerLayout("default");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "slow");
  lp::test::SeedFolder(*layout, acct.User, "INBOX", 1500, 100);
  lp::test::TcpProxy proxy(layout->IMAPSPort);
  proxy.Throttle(24 * 1024);
  lp::test::TempDir dir;
  FaultClient client(dir, acct, proxy.port());
  auto count = [&]() -> std::string {
    std::string screen = client.pane->Capture();
    size_t at = screen.find("Inbox: ");
    size_t end = screen.find(" messages cached", at);
    return at == std::string::npos || end == std::string::npos ? "" : screen.substr(at, end - at);
  };
  std::string first;
  for (auto end = std::chrono::steady_clock::now() + 60s; first.empty() && std::chrono::steady_clock::now() < end;) {
    first = count();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(first.empty()) << client.pane->Capture();
  std::string later = first;
  for (auto end = std::chrono::steady_clock::now() + 12s; later == first && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    if (auto now = count(); !now.empty()) later = now;
  }
  EXPECT_NE(later, first) << "the count stood still for 12 s: " << client.pane->Capture();
}

// The store's disk fills up mid-fill: the fill says so once and pauses;
// once there is room again it goes on by itself.
TEST(FillFaultsTmuxIT, AFullDiskPausesTheFillUntilThereIsRoom) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  lp::test::TempDir dir;
  const std::string data = dir.Join("data");
  ASSERT_OK(lp::EnsureDir(data, 0700));
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs for the store (" << std::strerror(errno) << "; needs root)";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{data};

  auto layout = lp::test::FindServerLayout("dotted");
  ASSERT_TRUE(layout);
  auto acct = lp::imap::test::FreshLayoutAccount(*layout, "disk");
  auto seeded = lp::test::SeedLayout(*layout, acct.User, 3000);
  FaultClient client(dir, acct, layout->IMAPSPort);
  // Once the store is made and the fill under way, the disk keeps only a
  // little more room than the store takes.
  ASSERT_TRUE(client.waitText("messages cached", 30s))
      << client.pane->Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");
  struct statvfs fs{};
  ASSERT_EQ(::statvfs(data.c_str(), &fs), 0);
  const unsigned long used = (fs.f_blocks - fs.f_bfree) * fs.f_frsize;
  const std::string tight = "size=" + std::to_string(used + 256 * 1024);
  ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT, tight.c_str()), 0) << std::strerror(errno);
  ASSERT_TRUE(client.waitText("disk is full", 30s))
      << client.screenAndLog() << lp::ReadFile(dir.Join("stderr")).value_or("");
  ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT, "size=256m"), 0) << std::strerror(errno);

  auto took = client.waitAllCached(150s);
  ASSERT_TRUE(took) << client.screenAndLog();
  client.quit();
  client.expectStoreEquals(seeded);
}

}  // namespace
