/*
 * Builds a model around its own mail store and plugin directory, so plugin tests can install
 * scripts and press keys without a mail server. The constructor fills the store, then copies
 * accounts, mailboxes and messages into the model itself, since it runs no load command.
 * Installing a plugin writes its files, discovers the directory, records the grant and discovers
 * again. Commands returned by the model take effect when a test passes them to drain.
 */
#include <gtest/gtest.h>

#include "../model/model_support.h"
#include "plugin_screen.h"
#include "support/status.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/plugins/plugin_grants.h"
#include "ui/plugins/plugins.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {

PluginScreen::PluginScreen(int messageCount, int w, int h) {
  pluginsDir = dir.Join("plugins");
  auto s = db::OpenPath(dir.Join("mail.db"));
  EXPECT_OK(s);
  if (s) store = *s;
  config::Config cfg = OneAccountConfig();
  // No server and no password: plugin runs never reach one.
  cfg.Accounts[0].IMAPHost = "imap.example.test";
  cfg.Accounts[0].Password.clear();
  cfg.Display.ThreadedConversations = false;
  m = NewModel(store, "1.2.3", false, cfg, nullptr, ui::testing::fullClientWiring());
  m.Update(tui::WindowSizeMsg{w, h});
  // The failed open was already reported; stopping here avoids dereferencing a null store.
  if (!store) return;
  auto acct = store->AddAccount("acct-1", "Home", "");
  EXPECT_OK(acct);
  db::Mailbox inbox;
  inbox.AccountID = *acct;
  inbox.Name = "INBOX";
  inbox.DisplayName = "INBOX";
  EXPECT_OK(store->UpsertMailbox(inbox));
  auto mbs = store->ListMailboxes(*acct);
  EXPECT_TRUE(mbs.has_value() && !mbs->empty());
  inboxID = mbs->front().ID;
  for (int i = 1; i <= messageCount; ++i) {
    db::Message msg;
    msg.MailboxID = inboxID;
    msg.UID = static_cast<uint32_t>(i);
    msg.MessageID = "<m" + std::to_string(i) + "@example.test>";
    msg.Subject = "subject " + std::to_string(i);
    msg.From = "sender" + std::to_string(i) + "@example.test";
    msg.To = "me@example.test";
    // Each message is an hour older than the one before, so message 1 is the newest.
    msg.Date = db::Time(std::chrono::seconds(1700000000 - i * 3600));
    msg.BodyText = "secret body " + std::to_string(i);
    EXPECT_OK(store->UpsertMessage(msg));
  }
  auto accounts = store->ListAccounts();
  m.sync->accounts = accounts ? *accounts : std::vector<db::Account>{};
  m.sync->mailboxes = *mbs;
  m.rebuildSidebar();
  for (size_t i = 0; i < m.sidebar->sidebarRows.size(); ++i) {
    if (m.sidebar->sidebarRows[i].mailboxID == inboxID) m.sidebar->sidebarCursor = static_cast<int>(i);
  }
  auto rows = store->ListFolderRows(inboxID, false);
  EXPECT_OK(rows);
  messages = rows ? *rows : std::vector<db::Message>{};
  m.list->messages = messages;
  applyFilter(m);
  m.focused = paneMessages;
}

PluginScreen::~PluginScreen() { closePlugins(m); }

void PluginScreen::addPlugin(const std::string& id, const std::string& manifestExtra, const std::string& body) {
  dropPlugin(id, manifestExtra, body);
  accept(id);
}

void PluginScreen::dropPlugin(const std::string& id, const std::string& manifestExtra, const std::string& body) {
  lp::test::WritePlugin(pluginsDir, id, lp::test::ManifestText(id, manifestExtra), lp::test::PyScript(body));
  reload();
}

void PluginScreen::accept(const std::string& id) {
  auto p = m.plugins->manager ? m.plugins->manager->PluginByID(id) : std::nullopt;
  ASSERT_TRUE(p) << id;
  ASSERT_OK(recordPluginGrant(*store, *p));
  // Set up again after the grant is stored, or the model would keep its state from before the
  // acceptance.
  reload();
}

void PluginScreen::reload() {
  auto [manager, st] = plugin::Discover(pluginsDir);
  // A discovery error goes to the model instead of failing the test, so broken plugin folders can
  // be tested.
  SetPlugins(m, std::move(manager), pluginsDir, st ? std::nullopt : std::optional<Error>(st.error()));
}

// Runs a command, feeds its messages to the model and follows the commands that come back, up to
// depth levels. Timers are skipped, so a delayed status clear can't wipe the text a test reads.
void PluginScreen::drain(tui::Cmd c, int depth) {
  if (depth <= 0) return;
  for (const auto& msg : Fixture::Run(c)) {
    if (msg.is<tui::StartTimerMsg>() || msg.is<tui::QuitMsg>()) continue;
    drain(m.Update(msg), depth - 1);
  }
}

}  // namespace lp::ui::test
