// Runs the built larkpost binary against a private configuration and
// data directory, and reads its JSON envelopes strictly.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "db/db.h"
#include "support/testsupport.h"

namespace lp::clitest {

struct Exit {
  int Code = -1;
  std::string Out, Err;
};

// A home for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME below one
// temporary directory.
class Home {
 public:
  Home();
  std::string home() const { return dir_.Join("home"); }
  std::string configDir() const { return dir_.Join("config/larkpost"); }
  std::string dataDir() const { return dir_.Join("data/larkpost"); }
  std::string storePath() const { return dataDir() + "/mail.db"; }

  void WriteConfig(const std::string& toml) const;
  // The shell command that runs larkpost with the words in a tmux pane over
  // this home ("NAME=value" entries in env), then prints "exit=N" and keeps
  // the pane open.
  std::string PaneCommand(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const;
  // The store at the data directory, created when missing.
  std::shared_ptr<db::DB> Store() const;

  // Runs larkpost with the words; extra entries are "NAME=value".
  Exit Larkpost(const std::vector<std::string>& args, std::vector<std::string> env = {},
               std::optional<std::string> stdin_data = std::nullopt) const;
  // Runs larkpost with the words and kills it (SIGKILL) when `after` has
  // passed; a program that ends before is a test failure.
  void LarkpostKilledAfter(std::chrono::milliseconds after, const std::vector<std::string>& args,
                           std::vector<std::string> env = {}) const;

 private:
  RunOptions runOptions(std::vector<std::string> env, std::optional<std::string> stdin_data) const;
  test::TempDir dir_;
};

// The single JSON envelope of a JSON-mode run: exactly one line, no
// trailing data, only the envelope's keys, schema_version 1, and data or
// error as ok says. Fails the current test otherwise.
nlohmann::json Envelope(const Exit& r);

// A 32-hex-digit account id made of one repeated digit.
std::string AccountID(char digit);

// One configured account as TOML.
std::string AccountToml(const std::string& id, const std::string& name, const std::string& user,
                        const std::string& from);

// Store fixture: an account row, an INBOX folder and messages in it.
struct StoredFolder {
  int64_t AccountID = 0;
  int64_t MailboxID = 0;
};
StoredFolder AddFolder(db::DB& store, const std::string& configID, const std::string& accountName,
                       const std::string& folder);
int64_t AddMessage(db::DB& store, int64_t mailboxID, uint32_t uid, const std::string& subject,
                   bool read = false, int64_t unixDate = 1767225600,
                   const std::string& body = "body text");

// Waits up to five seconds for a maildir folder of a test user to hold n
// messages; the texts found.
std::vector<std::string> WaitForMail(const std::string& user, const std::string& folder, size_t n);

}  // namespace lp::clitest
