/*
 * Runs larkpost as a child process over a private set of directories and prepares the data it
 * reads. A Home writes the configuration and opens the store; Larkpost then builds the
 * environment, runs the program and returns its exit code and output, which Envelope checks as
 * JSON. AddFolder and AddMessage fill the store before a run, and WaitForMail polls for what a run
 * delivered. Failures are recorded as gtest expectations, so helpers return an empty or zero value
 * and the test goes on.
 */
#include "cli_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "support/mail_servers.h"

#include <thread>
#include "support/status.h"

namespace lp::clitest {

using nlohmann::json;

Home::Home() {
  EXPECT_OK(EnsureDir(home()));
  EXPECT_OK(EnsureDir(configDir()));
  EXPECT_OK(EnsureDir(dataDir()));
}

void Home::WriteConfig(const std::string& toml) const {
  test::WriteTextFile(configDir() + "/config.toml", toml, 0600);
}

namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

// Builds the command in two layers: each value is quoted on its own, then the whole line is quoted
// again as the one argument of sh -c. The exit status is echoed right after the program, before
// another command can change $?, and the sleep keeps the output on screen for 30 seconds.
std::string Home::PaneCommand(const std::vector<std::string>& args, const std::vector<std::string>& env) const {
  std::string cmd = "HOME=" + ShellQuote(home()) + " XDG_CONFIG_HOME=" + ShellQuote(dir_.Join("config")) +
                    " XDG_DATA_HOME=" + ShellQuote(dir_.Join("data")) + " XDG_STATE_HOME=" +
                    ShellQuote(dir_.Join("state")) + " LARKPOST_DISABLE_KEYRING=1 TZ=UTC";
  for (const auto& e : env) {
    // Each entry needs an equals sign; TERM=a b is written as TERM='a b'.
    size_t eq = e.find('=');
    cmd += " " + e.substr(0, eq + 1) + ShellQuote(e.substr(eq + 1));  // the name stays bare: an assignment
  }
  cmd += " " + ShellQuote(LARKPOST_BIN);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  return "sh -c " + ShellQuote(cmd + "; echo exit=$?; sleep 30");
}

std::shared_ptr<db::DB> Home::Store() const {
  auto s = db::OpenPath(storePath());
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return s ? *s : nullptr;
}

RunOptions Home::runOptions(std::vector<std::string> env, std::optional<std::string> stdin_data) const {
  RunOptions opts;
  opts.ReplaceEnv = true;
  const char* path = std::getenv("PATH");
  // The list stands in for the inherited environment, so settings of the person running the tests
  // do not leak in; PATH alone is copied from it, with a plain default when unset.
  opts.Env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
              "HOME=" + home(),
              "XDG_CONFIG_HOME=" + dir_.Join("config"),
              "XDG_DATA_HOME=" + dir_.Join("data"),
              "XDG_STATE_HOME=" + dir_.Join("state"),
              "TMPDIR=" + dir_.path(),
              "LARKPOST_DISABLE_KEYRING=1",
              "TERM=xterm-256color",
              "TZ=UTC"};
  for (auto& e : env) {
    // The name is compared with its equals sign, so TZ= replaces the TZ entry but would leave one
    // called TZDIR alone. The old entry is removed first to keep one value per name.
    std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(opts.Env, [&](const std::string& have) { return have.starts_with(name); });
    opts.Env.push_back(std::move(e));
  }
  opts.StdinData = std::move(stdin_data);
  return opts;
}

namespace {

std::string Binary() {
  // LARKPOST_TEST_BINARY points the tests at another build of the program.
  const char* bin = std::getenv("LARKPOST_TEST_BINARY");
  // An empty variable counts as unset.
  return bin != nullptr && *bin != '\0' ? bin : LARKPOST_BIN;
}

}  // namespace

Exit Home::Larkpost(const std::vector<std::string>& args, std::vector<std::string> env,
                   std::optional<std::string> stdin_data) const {
  // In a session of its own: without a controlling terminal the program
  // can never open a prompt on the terminal the tests were started from.
  std::vector<std::string> argv = {"setsid", "-w", Binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // With -w, setsid waits for the program and hands on its exit status, so Code below is
  // larkpost's own. A non-zero status is still a result; only a failed or timed-out run has none.
  auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(60)), argv,
                      runOptions(std::move(env), std::move(stdin_data)));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  // The default Code is -1, which no expected exit status equals.
  if (!r) return {};
  return Exit{r->ExitCode, r->Out, r->Err};
}

void Home::LarkpostKilledAfter(std::chrono::milliseconds after, const std::vector<std::string>& args,
                               std::vector<std::string> env) const {
  // Started directly (setsid would leave its own group), so that the
  // deadline's kill of the group reaches the program itself.
  std::vector<std::string> argv = {Binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Running into the deadline is the wanted outcome here, and it shows as a result without a
  // value.
  auto r = RunCommand(Context::Background().WithTimeout(after), argv, runOptions(std::move(env), std::nullopt));
  EXPECT_FALSE(r.has_value()) << "the program ended before it was killed: " << (r ? r->Out + r->Err : "");
}

// Returns null JSON when there is no object to read. Indexing that by key gives more nulls, so a
// caller's comparisons fail instead of crashing.
json Envelope(const Exit& r) {
  EXPECT_FALSE(r.Out.empty()) << "no output; stderr: " << r.Err;
  if (r.Out.empty()) return json();
  EXPECT_EQ(r.Out.back(), '\n');
  // The first newline must also be the last byte, which rules out a second line.
  EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1) << "more than one line: " << r.Out;
  // With exceptions turned off, bad input gives a discarded value that the next check can report.
  json env = json::parse(r.Out, nullptr, false);
  EXPECT_FALSE(env.is_discarded()) << "not one JSON document: " << r.Out;
  if (env.is_discarded() || !env.is_object()) return json();
  for (const auto& [key, value] : env.items()) {
    EXPECT_TRUE(key == "schema_version" || key == "ok" || key == "data" || key == "error")
        << "field outside the envelope: " << key;
  }
  EXPECT_EQ(env.value("schema_version", 0), 1);
  EXPECT_TRUE(env.contains("ok") && env["ok"].is_boolean());
  bool ok = env.value("ok", false);
  EXPECT_EQ(ok, r.Code == 0) << r.Out;
  if (ok) {
    EXPECT_TRUE(env.contains("data") && env["data"].is_object());
    EXPECT_FALSE(env.contains("error"));
  } else {
    EXPECT_TRUE(env.contains("error") && env["error"].is_object());
    if (env.contains("error")) {
      // Two fields in all, and both are named below, so an extra one fails.
      EXPECT_EQ(env["error"].size(), 2u);
      EXPECT_TRUE(env["error"]["code"].is_string());
      EXPECT_TRUE(env["error"]["message"].is_string());
    }
  }
  return env;
}

std::string AccountID(char digit) { return std::string(32, digit); }

// Values are pasted in unescaped, so they must not hold quotes or backslashes. The blank line at
// the end lets several accounts be joined into one file.
std::string AccountToml(const std::string& id, const std::string& name, const std::string& user,
                        const std::string& from) {
  return "[[account]]\nid = \"" + id + "\"\nname = \"" + name + "\"\nuser = \"" + user +
         "\"\nfrom = \"" + from +
         "\"\nimap_host = \"127.0.0.1\"\nimap_port = 993\nimap_tls = true\n"
         "smtp_host = \"127.0.0.1\"\nsmtp_port = 465\nsmtp_tls = true\n\n";
}

StoredFolder AddFolder(db::DB& store, const std::string& configID, const std::string& accountName,
                       const std::string& folder) {
  StoredFolder f;
  auto existing = store.AccountIDByConfigID(configID);
  // A known account is reused, so several folders can be added under one configID; a failed lookup
  // or an id of 0 leads to a new row.
  if (existing && *existing > 0) {
    f.AccountID = *existing;
  } else {
    auto id = store.AddAccount(configID, accountName, "");
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    f.AccountID = id.value_or(0);
  }
  db::Mailbox mb;
  mb.AccountID = f.AccountID;
  mb.Name = folder;
  mb.DisplayName = folder;
  auto mid = store.UpsertMailbox(mb);
  EXPECT_TRUE(mid.has_value()) << (mid ? "" : mid.error().text());
  f.MailboxID = mid.value_or(0);
  return f;
}

int64_t AddMessage(db::DB& store, int64_t mailboxID, uint32_t uid, const std::string& subject,
                   bool read, int64_t unixDate, const std::string& body) {
  db::Message m;
  m.MailboxID = mailboxID;
  m.UID = uid;
  m.MessageID = "<m" + std::to_string(mailboxID) + "-" + std::to_string(uid) + "@example.test>";
  m.Subject = subject;
  m.From = "Sender <sender@example.test>";
  m.To = "alice@example.test";
  m.Date = db::TimeFromUnix(unixDate);
  m.BodyText = body;
  m.Read = read;
  auto st = store.UpsertMessage(m);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
  // The row id is looked up by mailbox and UID, as the upsert result is used only to tell success.
  auto id = store.MessageIDByUID(mailboxID, uid);
  EXPECT_OK(id);
  return id.value_or(0);
}

// When time runs out the texts found so far are returned, possibly fewer than n, so the caller
// must check the size.
std::vector<std::string> WaitForMail(const std::string& user, const std::string& folder, size_t n) {
  std::vector<std::string> got;
  for (int i = 0; i < 50; ++i) {
    got = test::MaildirTexts(user, folder);
    if (got.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

}  // namespace lp::clitest
