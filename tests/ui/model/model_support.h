// A model for tests: a throw-away store, a configuration, a screen size,
// and helpers that run a command the way the loop would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/testsupport.h"
#include "tui/runtime/msg.h"
#include "ui/model/model.h"

namespace lp::ui::test {

// Builds a model over a store in a temporary folder (none when
// withStore is false) and gives it a screen size.
struct Fixture {
  lp::test::TempDir dir;
  std::shared_ptr<db::DB> store;
  Model m;
  explicit Fixture(config::Config cfg = {}, bool withStore = true, int w = 100, int h = 30);
  // Update with the message, then run the returned command once (timers
  // are not waited for) and feed its message back; returns the messages.
  void Send(const tui::Msg& msg);
  void Key(const std::string& name);
  // Runs a command synchronously: the message of a plain command, the
  // messages of a batch; timers are skipped.
  static std::vector<tui::Msg> Run(const tui::Cmd& c);
  // Runs the command and delivers every message it answers, and their
  // commands in turn, up to `depth` rounds.
  void Drain(tui::Cmd c, int depth = 4);
};

// Adds an account row and folders to the store; returns the account id.
int64_t AddAccount(db::DB& store, const std::string& configID, const std::string& name,
                   const std::vector<std::string>& folders);
db::Message AddMessage(db::DB& store, int64_t mailboxID, uint32_t uid, const std::string& subject,
                       const std::string& from, bool read = false);
config::Config OneAccountConfig();
// The screen as plain text (escape sequences removed), rows kept.
std::string Plain(const std::string& view);

}  // namespace lp::ui::test
