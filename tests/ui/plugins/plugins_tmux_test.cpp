// End to end: the built client under tmux runs a script plugin, written by
// the test into the plugins directory beside config.toml, on the message
// under the cursor (run-plugin key, picker, enter) and shows its result.
#include <gtest/gtest.h>

#include "../../plugin/plugin_fixture.h"
#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

// The account of the configuration, its INBOX and one cached message.
void seedStore(const std::string& dataDir) {
  ASSERT_TRUE(lp::EnsureDir(dataDir, 0700));
  auto store = lp::db::OpenPath(dataDir + "/mail.db");
  ASSERT_TRUE(store.has_value()) << store.error().text();
  auto acct = (*store)->AddAccount("acct-1", "Home", "");
  ASSERT_TRUE(acct.has_value());
  lp::db::Mailbox inbox;
  inbox.AccountID = *acct;
  inbox.Name = "INBOX";
  inbox.DisplayName = "INBOX";
  auto mb = (*store)->UpsertMailbox(inbox);
  ASSERT_TRUE(mb.has_value());
  lp::db::Message msg;
  msg.MailboxID = *mb;
  msg.UID = 1;
  msg.MessageID = "<invoice-1@example.test>";
  msg.Subject = "Invoice for March";
  msg.From = "billing@example.test";
  msg.To = "me@example.test";
  msg.Date = lp::db::NowSeconds();
  msg.BodyText = "the body stays private";
  ASSERT_TRUE((*store)->UpsertMessage(msg).has_value());
}

TEST(PluginsTmux, RunsAScriptPluginOnTheMessageAndShowsItsResult) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  if (!lp::LookPath("python3")) GTEST_SKIP() << "python3 is not installed";
  lp::test::TempDir dir;
  const std::string toml =
      "[[account]]\nid = \"acct-1\"\nname = \"Home\"\nprovider = \"Custom\"\nauth_method = \"password\"\n"
      "sync_minutes = 0\nimap_host = \"127.0.0.1\"\nimap_port = 1\nimap_tls = true\nuser = \"me@example.test\"\n";
  const std::string command = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, toml);
  ASSERT_FALSE(command.empty());
  seedStore(dir.path() + "/data/larkpost");
  // The plugin answers with its view of the facts it was sent: the body
  // never reaches it.
  lp::test::WritePlugin(
      dir.path() + "/cfg/larkpost/plugins", "tagger",
      lp::test::ManifestText("tagger", "description = \"Tags invoices\"\n[permissions]\nmessage_metadata = true"),
      lp::test::PyScript("meta = req.get('data', {}).get('message', req.get('data', {}))\n"
                         "reply({'seen_subject': meta.get('subject', ''),\n"
                         "       'saw_body': 'private' in json.dumps(req)})"));

  TmuxPane pane(command, 120, 36);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Invoice for March")) << pane.Capture();
  pane.Keys({"Tab"});  // the message list takes the focus; p is its run-plugin key
  ASSERT_TRUE(pane.WaitForText("> Unified Inbox")) << pane.Capture();
  pane.Keys({"p"});
  ASSERT_TRUE(pane.WaitForText("run plugin")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("Run plugin on message: Invoice for March")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("Test tagger  Tags invoices")) << pane.Capture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("larkpost · Test tagger")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("plugin tagger completed")) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) { return s.find("larkpost · Test tagger") == std::string::npos; }))
      << pane.Capture();

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture();
}

}  // namespace
