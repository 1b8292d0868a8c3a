// The client killed with SIGKILL at chosen moments against the loopback
// Dovecot and SMTP server: during its first sync while pages are stored,
// right after a compose autosave, right after a settings save, and during
// a send's SMTP exchange. After every kill the store passes SQLite's and
// the full-text index's own checks, config.toml still loads, the draft
// text typed before the kill is in the store, and no message is ever
// delivered twice, however the send is resumed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/net/conn.h"
#include "base/process.h"
#include "base/utf8.h"
#include "config/config.h"
#include "imap/client.h"
#include "support/mail_servers.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using lp::test::TmuxPane;

std::string Setting(const char* name) { return lp::test::RequiredSetting(name); }

// A fresh mail user whose INBOX holds n messages (written straight into
// its maildir, as Dovecot's own files, after a first sign-in made it).
std::string UserWithMail(int n) {
  std::string user = lp::test::UniqueMailUser(Setting("LP_TEST_ANYUSER_PREFIX") + "crash-");
  lp::config::AccountConfig a;
  a.AuthMethod = "password";
  a.IMAPHost = Setting("LP_TEST_IMAP_HOST");
  a.IMAPPort = std::atoi(Setting("LP_TEST_IMAPS_PORT").c_str());
  a.IMAPTLS = true;
  a.User = user;
  a.Password = Setting("LP_TEST_ANYUSER_PASS");
  lp::net::SetDefaultExtraCAFile(Setting("LP_TEST_CA_FILE"));
  lp::imap::Client c(a);
  auto ctx = lp::Context::Background().WithTimeout(60s);
  EXPECT_TRUE(c.Connect(ctx) && c.SelectReadOnly(ctx, "INBOX")) << "cannot reach " << user;
  (void)c.Close();
  fs::path maildir = fs::path(Setting("LP_TEST_SERVERS_DIR")) / "mail" / user / "Maildir";
  struct stat st {};
  EXPECT_EQ(::stat(maildir.c_str(), &st), 0) << maildir;
  fs::create_directories(maildir / "cur");
  (void)::chown((maildir / "cur").c_str(), st.st_uid, st.st_gid);
  for (int i = 0; i < n; ++i) {
    fs::path p = maildir / "cur" / (std::to_string(1700000000 + i) + ".crash" + std::to_string(i) + ".host:2,");
    std::ofstream(p, std::ios::binary)
        << "From: Sender " << i % 17 << " <s" << i % 17 << "@example.test>\r\nTo: " << user
        << "@example.test\r\nSubject: crash point message " << i << "\r\nMessage-ID: <crash." << i
        << "@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message "
        << i << " with words to index: " << std::string(3000, 'w') << "\r\n";
    (void)::chown(p.c_str(), st.st_uid, st.st_gid);
  }
  return user;
}

std::string AccountToml(const std::string& user) {
  return "[[account]]\nid = \"acct-crash\"\nname = \"Crash\"\nprovider = \"Custom\"\nauth_method = \"password\"\n"
         "user = \"" + user + "\"\npassword = \"" + Setting("LP_TEST_ANYUSER_PASS") + "\"\nfrom = \"Crash <" + user +
         "@example.test>\"\nimap_host = \"127.0.0.1\"\nimap_port = " + Setting("LP_TEST_IMAPS_PORT") +
         "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\nsmtp_port = " + Setting("LP_TEST_SMTP_PORT") +
         "\nsmtp_tls = true\n";
}

// The larkpost process the pane's shell started (0 when there is none).
pid_t ClientPid(TmuxPane& pane) {
  for (int i = 0; i < 100; ++i) {
    std::string out;
    if (pane.Tmux({"list-panes", "-F", "#{pane_pid}"}, &out)) {
      std::string shell = lp::TrimSpace(out);
      std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
      pid_t pid = 0;
      if (children >> pid && pid > 0) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (comm >> name && name == "larkpost") return pid;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// Kills the client and waits until it is gone (the screen cannot tell: a
// killed client leaves the terminal in the modes it set).
void Kill(TmuxPane& pane) {
  pid_t pid = ClientPid(pane);
  ASSERT_GT(pid, 0) << pane.Capture();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(pid, 0), 0) << "the client outlived SIGKILL";
}

// Waits for a text longer than one WaitForText, for a loaded machine.
bool WaitLong(TmuxPane& pane, const std::string& text) {
  for (int i = 0; i < 4; ++i) {
    if (pane.WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; })) return true;
  }
  return false;
}

// SQLite's own check and the full-text index's, on the files as the kill
// left them (plain SQLite: the store's own opening would repair the index).
void ExpectSoundStore(const std::string& path) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) return std::string(sqlite3_errmsg(h));
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else if (rc != SQLITE_DONE && rc != SQLITE_ROW) out = sqlite3_errmsg(h);
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
  // Killed while the store was first opened, before its index was made: the
  // next opening makes it, and no message can have been stored without it.
  if (one("SELECT count(*) FROM sqlite_master WHERE name = 'messages_fts'") == "0") {
    std::string stored = one("SELECT count(*) FROM messages");
    EXPECT_TRUE(stored == "0" || stored.starts_with("no such table")) << stored << " messages without an index";
  } else {
    EXPECT_EQ(one("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"), "");
  }
  sqlite3_close(h);
}

int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

class CrashPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  std::string Store() const { return dir_.path() + "/data/larkpost/mail.db"; }
  std::string ConfigFile() const { return dir_.path() + "/cfg/larkpost/config.toml"; }
  std::string Command(const std::string& toml) const {
    return lp::test::ClientCommand(dir_.path(), LARKPOST_BINARY, toml,
                                   {"LARKPOST_EXTRA_CA_FILE=" + Setting("LP_TEST_CA_FILE")});
  }
  // Runs a headless command over the same folders.
  int Headless(const std::string& args, std::string* out = nullptr) const {
    std::string cmd = "XDG_CONFIG_HOME=" + dir_.path() + "/cfg XDG_DATA_HOME=" + dir_.path() +
                      "/data XDG_STATE_HOME=" + dir_.path() + "/state LARKPOST_DISABLE_KEYRING=1 " +
                      "LARKPOST_EXTRA_CA_FILE=" + Setting("LP_TEST_CA_FILE") + " " + LARKPOST_BINARY + " " + args +
                      " 2>/dev/null";
    std::string text;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
      int rc = ::pclose(p);
      if (out) *out = text;
      return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return -1;
  }
  lp::test::TempDir dir_;
};

// Killed at several moments of its first sync of 600 messages (pages of
// 100 being fetched and stored), the store stays sound each time, and the
// client that starts again completes the sync with every message once.
TEST_F(CrashPoints, FirstSyncAndPageStore) {
  const std::string user = UserWithMail(600);
  const std::string cmd = Command(AccountToml(user));
  for (auto after : {300ms, 900ms, 1600ms, 2500ms}) {
    TmuxPane pane(cmd, 120, 36);
    ASSERT_TRUE(pane.ok());
    ASSERT_GT(ClientPid(pane), 0) << pane.Capture();
    std::this_thread::sleep_for(after);
    Kill(pane);
    if (lp::FileExists(Store())) ExpectSoundStore(Store());
  }
  TmuxPane pane(cmd, 120, 36);
  ASSERT_TRUE(pane.ok());
  int64_t n = 0;
  for (int i = 0; i < 600 && n < 600; ++i) {
    std::this_thread::sleep_for(200ms);
    n = Count(Store(), "SELECT count(*) FROM messages");
  }
  EXPECT_EQ(n, 600);
  EXPECT_EQ(Count(Store(), "SELECT count(DISTINCT message_id) FROM messages"), 600);
  Kill(pane);
  ExpectSoundStore(Store());
}

// Killed right after compose saved its draft, and right after a settings
// save: the draft's text is in the store, config.toml loads and keeps the
// change, and no temporary of the save outlives the next start.
TEST_F(CrashPoints, ComposeAutosaveAndSettingsSave) {
  const std::string user = UserWithMail(3);
  const std::string cmd = Command(AccountToml(user));
  {
    TmuxPane pane(cmd, 120, 36);
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(WaitLong(pane, "crash point message")) << pane.Capture();
    pane.Keys({"c"});
    ASSERT_TRUE(WaitLong(pane, "larkpost · compose")) << pane.Capture();
    pane.Literal("someone@example.test");
    pane.Keys({"Tab", "Tab", "Tab"});
    pane.Literal("Kept after a kill");
    pane.Keys({"Tab"});
    pane.Literal("The text typed before the kill.");
    ASSERT_TRUE(WaitLong(pane, "The text typed before the kill.")) << pane.Capture();
    int64_t drafts = 0;
    for (int i = 0; i < 100 && drafts == 0; ++i) {
      std::this_thread::sleep_for(100ms);
      drafts = Count(Store(), "SELECT count(*) FROM drafts WHERE body_text LIKE '%typed before the kill%'");
    }
    Kill(pane);
    EXPECT_EQ(Count(Store(), "SELECT count(*) FROM drafts WHERE body_text LIKE '%typed before the kill%'"), 1);
    ExpectSoundStore(Store());
  }
  {
    TmuxPane pane(cmd, 120, 36);
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(WaitLong(pane, "crash point message")) << pane.Capture();
    pane.Keys({"S-Right"});  // widen the accounts pane: saved at once
    ASSERT_TRUE(WaitLong(pane, "pane layout saved")) << pane.Capture();
    Kill(pane);
  }
  lp::test::ScopedEnv home("HOME", dir_.path());
  lp::test::ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path() + "/cfg");
  lp::test::ScopedEnv off("LARKPOST_DISABLE_KEYRING", "1");
  lp::config::Config cfg;
  ASSERT_TRUE(lp::config::Load(cfg, {.Secrets = false}));
  EXPECT_NE(cfg.Display.AccountsWidthPercent, 28) << "the saved layout survives the kill";
  for (const auto& e : fs::directory_iterator(dir_.path() + "/cfg/larkpost")) {
    std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".config.toml.") && name.ends_with(".tmp")) << name;
  }
}

// A send killed at moments of its SMTP exchange, then resumed by `outbox
// process`: the message arrives at most once (an uncertain outcome waits
// for the user instead of going out again).
TEST_F(CrashPoints, SendDuringTheSMTPExchange) {
  const std::string user = UserWithMail(0);
  ASSERT_FALSE(Command(AccountToml(user)).empty());
  const std::string recipient = lp::test::UniqueMailUser(Setting("LP_TEST_ANYUSER_PREFIX") + "crashto-");
  // The kills fall before, during and after the exchange: spread over the
  // time a whole send takes on this machine (a few hundred milliseconds
  // here, some seconds in a sanitizer build), measured by a first send
  // that is not killed.
  int states[3] = {0, 0, 0};  // rounds that ended sent, uncertain, other
  std::chrono::milliseconds whole{0};
  for (int round = -1; round < 8; ++round) {
    const std::string subject = "crash send " + std::to_string(round);
    std::string cmd = "XDG_CONFIG_HOME=" + dir_.path() + "/cfg XDG_DATA_HOME=" + dir_.path() +
                      "/data XDG_STATE_HOME=" + dir_.path() + "/state LARKPOST_DISABLE_KEYRING=1 " +
                      "LARKPOST_EXTRA_CA_FILE=" + Setting("LP_TEST_CA_FILE");
    std::vector<std::string> argv = {"/usr/bin/env"};
    std::istringstream words(cmd);
    for (std::string w; words >> w;) argv.push_back(w);
    for (const char* w : {LARKPOST_BINARY, "send", "--to"}) argv.push_back(w);
    argv.push_back(recipient + "@example.test");
    for (const char* w : {"--subject"}) argv.push_back(w);
    argv.push_back(subject);
    for (const char* w : {"--body", "crash body", "--yes", "--send-now", "--json"}) argv.push_back(w);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    if (round < 0) {
      const auto start = std::chrono::steady_clock::now();
      ::waitpid(pid, &status, 0);
      whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the send that is not killed failed";
      continue;
    }
    std::this_thread::sleep_for(whole * (round + 1) / 9);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (lp::FileExists(Store())) ExpectSoundStore(Store());
    Headless("outbox process --yes --json");
    auto arrived = [&] {
      size_t n = 0;
      for (const auto& text : lp::test::MaildirTexts(recipient)) n += text.find(subject) != std::string::npos;
      return n;
    };
    // A sent message is waited for (the server may file it a moment after
    // its answer); one that was not sent is counted as it stands, without
    // waiting for a copy that does not come.
    const std::string state = "SELECT count(*) FROM outbox WHERE subject = '" + subject + "' AND state = ";
    const bool sent = Count(Store(), state + "'sent'") == 1;
    size_t copies = arrived();
    for (int i = 0; sent && copies == 0 && i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      copies = arrived();
    }
    EXPECT_LE(copies, 1u) << subject << " arrived twice";
    if (sent) {
      EXPECT_EQ(copies, 1u) << subject << " is sent but never arrived";
      ++states[0];
    } else if (Count(Store(), state + "'uncertain'") == 1) {
      ++states[1];
    } else {
      ++states[2];
    }
  }
  EXPECT_GT(states[0], 0) << "no round was resumed into a delivery";
  std::printf("crash send rounds (a whole send %lld ms): %d sent, %d uncertain, %d other\n",
              static_cast<long long>(whole.count()), states[0], states[1], states[2]);
}

}  // namespace
