// End to end under tmux, through a proxy in front of the loopback Dovecot
// that refuses or holds the client's UID MOVE: an archive whose batch for one
// account is refused reports the partial failure and lists the refused
// message again, an archive held past its batch limit reports the time-out
// and comes back, and quitting while a held archive is being sent waits for
// its end. The store is read after the client has quit, the servers' folders
// from a second connection.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "imap/fault_proxy.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::FaultProxy;
using lp::imap::test::ProxyVerdict;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context Ctx() { return lp::Context::Background().WithTimeout(30s); }

// The batch limit the client is started with: long enough for a session's
// sign-in and SELECT on a loaded machine, so the held UID MOVE is what runs
// out of time.
constexpr int kBatchSeconds = 6;

// One "[[account]]" table for `acct` reached through the proxy.
std::string accountTable(const lp::config::AccountConfig& acct, const std::string& id, const std::string& name,
                         int port) {
  return "[[account]]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\nprovider = \"Custom\"\nauth_method = \"password\"\nsync_minutes = 30\nimap_host = \"127.0.0.1\"\n"
         "imap_port = " +
         std::to_string(port) + "\nimap_tls = true\nuser = \"" + acct.User + "\"\npassword = \"" + acct.Password +
         "\"\n\n";
}

// A fresh Dovecot user with these messages in its inbox.
lp::config::AccountConfig seededAccount(const std::string& tag, std::initializer_list<const char*> subjects) {
  auto acct = lp::imap::test::FreshAccount(tag);
  lp::imap::Client c(acct);
  EXPECT_TRUE(c.Connect(Ctx()));
  for (const char* s : subjects) EXPECT_TRUE(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage(s), {}, {}));
  return acct;
}

size_t serverCount(const lp::config::AccountConfig& acct, const std::string& mailbox) {
  lp::imap::Client c(acct);
  EXPECT_TRUE(c.Connect(Ctx()));
  std::vector<lp::imap::ServerMessage> out;
  uint32_t validity = 0;
  EXPECT_OK(c.ServerState(Ctx(), mailbox, out, validity));
  return out.size();
}

bool movesUp(const std::string& line) { return line.find(" UID MOVE ") != std::string::npos; }

// The status text: the screen's last line that is not blank, up to the key
// hints that follow it, without the rounded ends of a pill and the blanks.
std::string statusLine(const std::string& screen) {
  std::istringstream in(screen);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  }
  last = last.substr(0, last.find("  ·  :/ctrl+p command"));
  for (const char* end : {"\uE0B6", "\uE0B4"}) {
    for (size_t at; (at = last.find(end)) != std::string::npos;) last.erase(at, std::string_view(end).size());
  }
  const size_t a = last.find_first_not_of(' '), b = last.find_last_not_of(' ');
  return a == std::string::npos ? "" : last.substr(a, b - a + 1);
}

// Every status bar seen while waiting, in order, for the failure messages.
std::vector<std::string> barsSeen;

std::string bars() {
  std::string out = "status bars seen:\n";
  for (const auto& b : barsSeen) out += "  " + b + "\n";
  return out;
}

// Waits for cond with a generous bound: an undo window, the server step and
// a batch limit on a loaded machine.
bool waitFor(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool waitScreen(TmuxPane& pane, const std::function<bool(const std::string&)>& pred) {
  return waitFor([&] {
    const std::string s = pane.Capture();
    if (std::string bar = statusLine(s); barsSeen.empty() || barsSeen.back() != bar) barsSeen.push_back(bar);
    return pred(s);
  });
}
bool waitText(TmuxPane& pane, const std::string& text) {
  return waitScreen(pane, [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

// The list row under the cursor ("→ ") names this subject.
bool cursorOn(const std::string& screen, const std::string& subject) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("→ ") != std::string::npos && line.find(subject) != std::string::npos) return true;
  }
  return false;
}

// The subjects the client's store holds in an account's folder.
std::multiset<std::string> storedSubjects(const std::string& dir, const std::string& configID,
                                          const std::string& folder) {
  std::multiset<std::string> out;
  auto store = lp::db::OpenPath(dir + "/data/larkpost/mail.db");
  EXPECT_OK(store);
  if (!store) return out;
  auto accounts = (*store)->ListAccounts();
  EXPECT_OK(accounts);
  for (const auto& a : accounts.value_or(std::vector<lp::db::Account>{})) {
    if (a.ConfigID != configID) continue;
    for (const auto& mb : (*store)->ListMailboxes(a.ID).value_or(std::vector<lp::db::Mailbox>{})) {
      if (mb.Name != folder) continue;
      for (const auto& m : (*store)->ListMessages(mb.ID).value_or(std::vector<lp::db::Message>{})) {
        out.insert(m.Subject);
      }
    }
  }
  return out;
}

std::string clientCommand(const std::string& dir, const std::string& accounts, const std::string& env = "") {
  return lp::test::ClientCommand(dir, LARKPOST_BINARY, "[updates]\ncheck_on_startup = false\n\n" + accounts,
                                 {"LARKPOST_EXTRA_CA_FILE=" + FaultProxy::CAFile() + (env.empty() ? "" : " " + env),
                                  true});
}

void quit(TmuxPane& pane, const lp::test::TempDir& dir) {
  pane.Keys({"q"});
  ASSERT_TRUE(waitText(pane, "quit lark?")) << pane.Capture() << bars();
  pane.Keys({"y"});
  ASSERT_TRUE(waitText(pane, "exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");
}

class ServerFaultsTmuxIT : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    barsSeen.clear();
  }
};

TEST_F(ServerFaultsTmuxIT, RefusedBatchOfOneAccountIsRestoredAndReported) {
  const auto ash = seededAccount("faulta", {"Alpha note", "Bravo note"});
  const auto birch = seededAccount("faultb", {"Charlie note"});
  std::atomic<int> refused{0};
  FaultProxy proxy(std::stoi(lp::imap::test::Need("LP_TEST_IMAP_PORT")),
                   [&](const std::string& user, const std::string& line) {
                     if (user != birch.User || !movesUp(line)) return ProxyVerdict{};
                     ++refused;
                     return ProxyVerdict{ProxyVerdict::Refuse, "[CANNOT] these messages stay"};
                   });

  lp::test::TempDir dir;
  TmuxPane pane(clientCommand(dir.path(), accountTable(ash, "acct-ash", "Ash", proxy.port()) +
                                              accountTable(birch, "acct-birch", "Birch", proxy.port())),
                160, 40);
  ASSERT_TRUE(pane.ok());
  // The client opens on the unified inbox of both accounts.
  ASSERT_TRUE(waitScreen(pane, [](const std::string& s) {
    return s.find("Alpha note") != std::string::npos && s.find("Bravo note") != std::string::npos &&
           s.find("Charlie note") != std::string::npos && s.find("> Unified Inbox") == std::string::npos;
  })) << pane.Capture() << bars();
  pane.Keys({"Tab"});
  ASSERT_TRUE(waitText(pane, "> Unified Inbox")) << pane.Capture() << bars();
  pane.Keys({"A"});
  pane.Keys({"a"});
  ASSERT_TRUE(waitText(pane, "archived 3 · ctrl+z undo")) << pane.Capture() << bars();

  // One batch per account: Ash's reaches its archive, Birch's is refused.
  ASSERT_TRUE(waitScreen(pane, [](const std::string& s) {
    return statusLine(s) == "archived 2; 1 failed and restored: move to Archive: imap: NO [CANNOT] these messages stay";
  })) << pane.Capture() << bars();
  EXPECT_EQ(refused.load(), 1);
  const std::string screen = pane.Capture();
  EXPECT_NE(screen.find("Charlie note"), std::string::npos) << "the refused message is listed again:\n" << screen;
  EXPECT_EQ(screen.find("Alpha note"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Bravo note"), std::string::npos) << screen;
  EXPECT_EQ(serverCount(ash, "Archive"), 2u);
  EXPECT_EQ(serverCount(ash, "INBOX"), 0u);
  EXPECT_EQ(serverCount(birch, "INBOX"), 1u);
  EXPECT_EQ(serverCount(birch, "Archive"), 0u);

  quit(pane, dir);
  if (HasFatalFailure()) return;
  EXPECT_EQ(storedSubjects(dir.path(), "acct-birch", "INBOX"), (std::multiset<std::string>{"Charlie note"}))
      << "the refused message stays in the store";
  EXPECT_TRUE(storedSubjects(dir.path(), "acct-ash", "INBOX").empty());
}

TEST_F(ServerFaultsTmuxIT, HeldArchiveTimesOutAndQuitWaitsForAHeldOne) {
  const auto ash = seededAccount("faultc", {"Delta note", "Echo note"});
  std::atomic<int> held{0};
  FaultProxy proxy(std::stoi(lp::imap::test::Need("LP_TEST_IMAP_PORT")),
                   [&](const std::string&, const std::string& line) {
                     if (!movesUp(line)) return ProxyVerdict{};
                     ++held;
                     return ProxyVerdict{ProxyVerdict::Hold, ""};
                   });

  lp::test::TempDir dir;
  TmuxPane pane(clientCommand(dir.path(), accountTable(ash, "acct-ash", "Ash", proxy.port()),
                              "LARKPOST_SERVER_ACTION_SECONDS=" + std::to_string(kBatchSeconds)),
                160, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(waitScreen(pane, [](const std::string& s) {
    return s.find("Delta note") != std::string::npos && s.find("Echo note") != std::string::npos;
  })) << pane.Capture() << bars();
  pane.Keys({"Tab"});
  std::string subject;
  ASSERT_TRUE(waitScreen(pane, [&](const std::string& s) {
    for (const char* x : {"Delta note", "Echo note"}) {
      if (cursorOn(s, x)) subject = x;
    }
    return !subject.empty();
  })) << pane.Capture() << bars();

  pane.Keys({"a"});
  ASSERT_TRUE(waitText(pane, "archived · ctrl+z undo")) << pane.Capture() << bars();
  ASSERT_TRUE(waitFor([&] { return held.load() == 1; })) << pane.Capture() << bars();
  // While the server holds the move the bar shows the working prompt; at the
  // batch limit the message comes back under the cursor.
  const std::string timedOut = "archive failed: move to Archive: i/o timeout";
  ASSERT_TRUE(waitScreen(pane, [](const std::string& s) { return statusLine(s).starts_with("archiving"); }))
      << pane.Capture() << bars();
  ASSERT_TRUE(waitScreen(pane, [&](const std::string& s) { return statusLine(s) == timedOut; }))
      << pane.Capture() << bars();
  EXPECT_TRUE(cursorOn(pane.Capture(), subject)) << pane.Capture() << bars();
  EXPECT_EQ(serverCount(ash, "INBOX"), 2u);

  // Quit while the next archive is held: the exit waits for the move's end
  // and reports its failure.
  pane.Keys({"a"});
  ASSERT_TRUE(waitText(pane, "archived · ctrl+z undo")) << pane.Capture() << bars();
  ASSERT_TRUE(waitFor([&] { return held.load() == 2; })) << pane.Capture() << bars();
  pane.Keys({"q"});
  ASSERT_TRUE(waitText(pane, "quit lark?")) << pane.Capture() << bars();
  pane.Keys({"y"});
  ASSERT_TRUE(waitText(pane, "Safely Quitting")) << pane.Capture();
  ASSERT_TRUE(waitText(pane, "exit=0")) << pane.Capture();
  // The failure could only be reported once the held move ran out of time.
  const std::string err = lp::ReadFile(dir.Join("stderr")).value_or("");
  EXPECT_NE(err.find("pending message action failed: move to Archive: i/o timeout"), std::string::npos) << err;

  EXPECT_EQ(serverCount(ash, "INBOX"), 2u);
  EXPECT_EQ(serverCount(ash, "Archive"), 0u);
  EXPECT_EQ(storedSubjects(dir.path(), "acct-ash", "INBOX"), (std::multiset<std::string>{"Delta note", "Echo note"}))
      << "both held messages stay in the store";
}

}  // namespace
