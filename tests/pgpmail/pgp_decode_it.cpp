// The reader's decode command against the loopback Dovecot: the raw
// message is fetched by UID and peeled through a script PGP plugin.
#include <gtest/gtest.h>

#include "fake_pgp.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "imap/session_pool.h"
#include "model_support.h"
#include "plugin/manager.h"
#include "support/status.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/records.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/reader/pgp_reader.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::pgpmail {
namespace {

using namespace std::chrono_literals;

// Calls the command directly, without the model, to check what it fetches, what it reports and how
// it fails.
TEST(PGPDecodeCommand, FetchesByUIDAndPeelsThroughThePlugin) {
  auto acct = imap::test::FreshAccount("pgpdecode");
  imap::Client peer(acct);
  ASSERT_OK(peer.Connect(Context::Background().WithTimeout(60s)));
  // Two parts inside the encryption, so that the view has to show the text and also list the
  // attachment.
  const std::string inner = "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\n"
                            "the plan is secret\n--x\nContent-Type: application/pdf\n"
                            "Content-Disposition: attachment; filename=plan.pdf\n\n%PDF\n--x--\n";
  ASSERT_OK(peer.AppendWithFlags(Context::Background().WithTimeout(60s), "INBOX", test::EncryptedMessage(inner), {}, {}));
  std::vector<imap::ServerMessage> state;
  uint32_t validity = 0;
  // Gives the UID that the command fetches by. The size check below must hold before state[0] is
  // read.
  ASSERT_OK(peer.ServerState(Context::Background().WithTimeout(60s), "INBOX", state, validity));
  ASSERT_EQ(state.size(), 1u);

  lp::test::TempDir plugins;
  lp::test::WritePlugin(plugins.path(), "fakepgp", lp::test::ManifestText("fakepgp", "[permissions]\nmessage_raw = true"),
                        test::FakePGPPlugin());
  auto [mgr, st] = plugin::Discover(plugins.path());
  ASSERT_OK(st);
  auto pool = std::make_shared<imap::SessionPool>();

  // pgpDecodeCmd only builds the command; the last pair of parentheses runs it here and returns
  // the message it would send. The 77 is an arbitrary message id that must come back unchanged in
  // MessageID.
  tui::Msg out = ui::pgpDecodeCmd(Context::Background(), pool, acct, "INBOX", state[0].UID, 77, mgr, "fakepgp")();
  const auto* r = out.as<ui::PGPDecodedMsg>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->MessageID, 77);
  ASSERT_FALSE(r->Err) << r->Err->text();
  ASSERT_TRUE(r->View);
  EXPECT_TRUE(r->View->Encrypted);
  // The script answers "none" to a decrypt, and the inner message has no signed layer that would
  // lead to a verify call.
  EXPECT_EQ(r->View->Status, "none");
  EXPECT_EQ(r->View->BodyText, "the plan is secret");
  EXPECT_EQ(r->View->AttachmentNames, (std::vector<std::string>{"plan.pdf"}));

  // A cancelled plugin context stops the work before the plugin runs.
  auto [cancelled, cancel] = Context::Background().WithCancel();
  cancel();
  // Only the context differs from the first call. The prefix of the error shows that the work ends
  // as early as the fetch.
  out = ui::pgpDecodeCmd(cancelled, pool, acct, "INBOX", state[0].UID, 77, mgr, "fakepgp")();
  r = out.as<ui::PGPDecodedMsg>();
  ASSERT_TRUE(r && r->Err);
  EXPECT_TRUE(r->Err->text().starts_with("couldn't fetch the message: ")) << r->Err->text();
  pool->Close();
}

// The road as the user takes it: the synced message shows the callout, the
// decode key fetches and peels it, and the reader shows the readable text.
TEST(PGPDecodeCommand, TheReaderShowsTheDecryptedMessage) {
  auto acct = imap::test::FreshAccount("pgpreader");
  acct.ID = "acct";
  acct.SyncMinutes = -1;
  imap::Client peer(acct);
  ASSERT_OK(peer.Connect(Context::Background().WithTimeout(60s)));
  ASSERT_OK(peer.AppendWithFlags(Context::Background().WithTimeout(60s), "INBOX",
                                 test::EncryptedMessage("Content-Type: text/plain\n\nthe plan is secret\n"), {}, {}));

  config::Config cfg;
  cfg.Accounts = {acct};
  cfg.Updates.CheckOnStartup = false;
  ui::test::Fixture f(cfg, true, 140, 40);
  ui::testing::wireClient(f.m);
  lp::test::TempDir plugins;
  lp::test::WritePlugin(plugins.path(), "fakepgp", lp::test::ManifestText("fakepgp", "[permissions]\nmessage_raw = true"),
                        test::FakePGPPlugin());
  auto [mgr, st] = plugin::Discover(plugins.path());
  ASSERT_OK(st);
  // Has to be in place before the D key is pressed, since decoding goes through this manager's
  // plugin.
  f.m.plugins->manager = mgr;

  // The order matters, as each step supplies what the next one needs: the account gives the id for
  // the mailbox refresh, the refresh gives the INBOX id, and the sync brings in the message that
  // is then listed.
  f.Send(ui::loadAccounts(f.store.get(), 0, f.m.cfg.Accounts));
  ASSERT_FALSE(f.m.sync->accounts.empty());
  f.Drain(ui::refreshMailboxesCmd(f.m, f.m.sync->accounts[0].ID), 6);
  // Zero stands for "not found", so a refresh that brought no INBOX stops the test at the check
  // below.
  int64_t inbox = 0;
  for (const auto& mb : f.m.sync->mailboxes)
    if (mb.Name == "INBOX") inbox = mb.ID;
  ASSERT_NE(inbox, 0);
  // visibleMessagesCmd takes no mailbox, so the model must have INBOX selected before it is asked
  // for the list.
  f.m.restoreSidebarSelection({ui::SidebarRowKind::kFolder, inbox});
  f.Drain(ui::syncMailboxCmd(f.m, inbox, true), 6);
  f.Drain(f.m.visibleMessagesCmd());
  ASSERT_EQ(f.m.list->filteredMessages.size(), 1u);
  // Puts the focus and the cursor on the only message, so that the callout and the D key both
  // concern it.
  f.m.focused = ui::paneMessages;
  f.m.list->messageCursor = 0;
  f.m.setViewportForCurrentRow();
  // Finding the callout first gives the last check its meaning: the words "PGP-encrypted" were on
  // the screen and have to be gone after decoding.
  std::string before = ui::test::Plain(f.m.View());
  EXPECT_NE(before.find("This message is PGP-encrypted. Press D to decrypt it."), std::string::npos) << before;

  // The next view already shows the result, so Key also has to carry out the commands that the key
  // press sets off.
  f.Key("D");
  std::string after = ui::test::Plain(f.m.View());
  EXPECT_NE(after.find("PGP (folder \"fakepgp\", id fakepgp): decrypted · not signed"), std::string::npos) << after;
  EXPECT_NE(after.find("the plan is secret"), std::string::npos) << after;
  EXPECT_EQ(after.find("PGP-encrypted"), std::string::npos) << after;
}

}  // namespace
}  // namespace lp::pgpmail
