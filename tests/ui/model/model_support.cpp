/*
 * Stands in for the program's event loop so that tests can drive a model on their own thread,
 * without waiting. Run turns a command into the messages it answers, and Drain feeds those to
 * Update and runs the commands that come back. The store helpers write rows directly, and tests
 * then bring them into the model with an accounts load.
 */
#include "model_support.h"

#include <gtest/gtest.h>

#include "support/status.h"
#include "tui/style/text.h"

namespace lp::ui::test {

Fixture::Fixture(config::Config cfg, bool withStore, int w, int h) {
  if (withStore) {
    // A failed open is reported but leaves the store null, so the model is still built.
    auto s = db::OpenPath(dir.Join("mail.db"));
    EXPECT_OK(s);
    if (s) store = *s;
  }
  m = NewModel(store, "1.2.3", false, std::move(cfg));
  m.Update(tui::WindowSizeMsg{w, h});
}

// Nested batches and sequences are flattened depth first, in listed order, and all their commands
// run before a message is delivered. StartTimerMsg is returned like any other message, so a test
// can fire the timer by hand.
std::vector<tui::Msg> Fixture::Run(const tui::Cmd& c) {
  std::vector<tui::Msg> out;
  if (!c) return out;
  tui::Msg msg = c();
  if (msg.empty()) return out;
  if (const auto* b = msg.as<tui::BatchMsg>()) {
    for (const auto& sub : b->Cmds) {
      auto more = Run(sub);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  if (const auto* s = msg.as<tui::SequenceMsg>()) {
    for (const auto& sub : s->Cmds) {
      auto more = Run(sub);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  out.push_back(msg);
  return out;
}

// The depth bounds chains in which each message answers with another command; at 0 the command is
// not even run.
void Fixture::Drain(tui::Cmd c, int depth) {
  if (depth <= 0) return;
  for (const auto& msg : Run(c)) {
    if (msg.is<tui::StartTimerMsg>() || msg.is<tui::QuitMsg>()) continue;
    Drain(m.Update(msg), depth - 1);
  }
}

void Fixture::Send(const tui::Msg& msg) { Drain(m.Update(msg)); }

void Fixture::Key(const std::string& name) { Send(tui::KeyFromName(name)); }

int64_t AddAccount(db::DB& store, const std::string& configID, const std::string& name,
                   const std::vector<std::string>& folders) {
  auto id = store.AddAccount(configID, name, "");
  EXPECT_TRUE(id.has_value());
  for (const auto& f : folders) {
    db::Mailbox mb;
    mb.AccountID = *id;
    mb.Name = f;
    mb.DisplayName = f;
    EXPECT_TRUE(store.UpsertMailbox(mb).has_value());
  }
  return *id;
}

db::Message AddMessage(db::DB& store, int64_t mailboxID, uint32_t uid, const std::string& subject,
                       const std::string& from, bool read) {
  db::Message msg;
  msg.MailboxID = mailboxID;
  msg.UID = uid;
  msg.MessageID = "<m" + std::to_string(uid) + "@example.test>";
  msg.Subject = subject;
  msg.From = from;
  msg.To = "me@example.test";
  // A higher UID means an older message: UID 1 is dated one hour ago, UID 5 five hours.
  msg.Date = db::NowSeconds() - std::chrono::hours(uid);
  msg.BodyText = "Body of " + subject + "\n\nsecond paragraph";
  msg.Read = read;
  EXPECT_TRUE(store.UpsertMessage(msg).has_value());
  return msg;
}

config::Config OneAccountConfig() {
  config::Config cfg;
  config::AccountConfig a;
  a.ID = "acct-1";
  a.Name = "Home";
  a.User = "me@example.test";
  a.IMAPHost = "127.0.0.1";
  a.Password = "hunter2-secret-pw";
  a.SyncMinutes = -1;
  cfg.Accounts.push_back(a);
  cfg.Updates.CheckOnStartup = false;
  return cfg;
}

std::string Plain(const std::string& view) {
  std::string out;
  for (size_t i = 0; i < view.size();) {
    // An escape byte that starts no complete sequence has length 0 and is copied as it stands, so
    // the loop moves on in either case.
    size_t n = view[i] == '\x1b' ? tui::EscapeLength(view, i) : 0;
    if (n > 0) {
      i += n;
      continue;
    }
    out.push_back(view[i++]);
  }
  return out;
}

}  // namespace lp::ui::test
