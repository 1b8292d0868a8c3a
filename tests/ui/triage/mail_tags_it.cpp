// Mail tags against the loopback Dovecot: a category chosen in the
// classification overlay is set as the server keyword, seen from a second
// IMAP connection, kept through a resync and shown as the mail-tag chip;
// space clears it again; a message that moved is not touched.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/strings.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/classification.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

Context Ctx() { return Context::Background().WithTimeout(60s); }

bool HasFold(const std::vector<std::string>& flags, const std::string& kw) {
  return std::any_of(flags.begin(), flags.end(), [&](const std::string& f) { return EqualFoldASCII(f, kw); });
}

struct MailTagsIT : ::testing::Test {
  config::AccountConfig acct;
  std::unique_ptr<Fixture> f;
  std::unique_ptr<imap::Client> peer;
  int64_t inbox = 0;

  void SetUp() override {
    acct = imap::test::FreshAccount("uitags");
    acct.ID = "acct";
    acct.SyncMinutes = -1;
    peer = std::make_unique<imap::Client>(acct);
    ASSERT_OK(peer->Connect(Ctx()));
    ASSERT_OK(peer->AppendWithFlags(Ctx(), "INBOX", imap::test::SimpleMessage("tagme"), {}, {}));
    config::Config cfg;
    cfg.Accounts = {acct};
    cfg.Updates.CheckOnStartup = false;
    f = std::make_unique<Fixture>(cfg, true, 120, 40);
    ui::testing::wireClient(f->m);
    f->Send(loadAccounts(f->store.get(), 0, f->m.cfg.Accounts));
    ASSERT_FALSE(f->m.sync->accounts.empty());
    f->Drain(refreshMailboxesCmd(f->m, f->m.sync->accounts[0].ID), 6);
    for (const auto& mb : f->m.sync->mailboxes) {
      if (mb.Name == "INBOX") inbox = mb.ID;
    }
    ASSERT_NE(inbox, 0);
    f->m.restoreSidebarSelection({SidebarRowKind::kFolder, inbox});
    resync();
    ASSERT_EQ(f->m.list->messages.size(), 1u);
    f->m.focused = paneMessages;
  }
  Model& m() { return f->m; }
  void resync() {
    f->Drain(syncMailboxCmd(m(), inbox, true), 6);
    f->Drain(m().visibleMessagesCmd());
  }
  std::vector<std::string> serverFlags() {
    std::vector<imap::ServerMessage> out;
    uint32_t validity = 0;
    EXPECT_OK(peer->ServerState(Ctx(), "INBOX", out, validity));
    return out.empty() ? std::vector<std::string>{} : out[0].Flags;
  }
  // Opens the overlay and moves to the category field's given choice.
  void chooseCategory(const std::string& value) {
    f->Key("e");
    ASSERT_EQ(m().overlay, Overlay::kClassification);
    for (int i = 0; i < 3; ++i) f->Key("down");
    const auto& choices = m().triage->classification.choices;
    auto it = std::find(choices.begin(), choices.end(), value);
    ASSERT_NE(it, choices.end());
    const int want = static_cast<int>(it - choices.begin());
    while (m().triage->classification.choice < want) f->Key("right");
    while (m().triage->classification.choice > want) f->Key("left");
  }
};

TEST_F(MailTagsIT, CategoryKeywordReachesTheServerAndSurvivesResync) {
  chooseCategory("work");
  f->Key("enter");
  EXPECT_FALSE(m().triage->mailTags.busy);
  EXPECT_EQ(m().statusMsg, "Mail tag saved to server") << m().statusMsg;
  // The overlay stays open on the new state.
  EXPECT_EQ(m().overlay, Overlay::kClassification);
  EXPECT_TRUE(HasFold(serverFlags(), "$label2"));
  const int64_t id = m().list->messages[0].ID;
  auto overrides = f->store->GetClassificationOverrides(id);
  ASSERT_OK(overrides);
  EXPECT_EQ(overrides->at("category").Value, "work");

  f->Key("esc");
  resync();
  ASSERT_EQ(m().list->messages.size(), 1u);
  EXPECT_TRUE(HasFold(m().list->messages[0].Flags, "$label2"));
  std::string pane = Plain(m().renderMessagesPane());
  EXPECT_NE(pane.find("WORK"), std::string::npos) << pane;

  // Space on the checked choice clears the keyword; the category stays.
  chooseCategory("work");
  EXPECT_NE(Plain(renderClassificationOverlay(m())).find("● [x] Work"), std::string::npos);
  f->Key(" ");
  EXPECT_EQ(f->store->GetClassificationOverrides(id)->at("category").Value, "work");
  EXPECT_FALSE(HasFold(serverFlags(), "$label2"));
  resync();
  EXPECT_FALSE(HasFold(m().list->messages[0].Flags, "$label2"));
}

TEST_F(MailTagsIT, OwnKeywordAndMovedMessage) {
  // A keyword of the user's own set from the server side shows after a
  // sync and can be chosen as a "tag:" category.
  std::vector<imap::ServerMessage> state;
  uint32_t validity = 0;
  ASSERT_OK(peer->ServerState(Ctx(), "INBOX", state, validity));
  ASSERT_FALSE(state.empty());
  ASSERT_OK(peer->SetKeyword(Ctx(), "INBOX", state[0].UID, validity, "invoice", true));
  resync();
  chooseCategory("tag:invoice");
  // The record moved under the editor: the change is refused.
  auto& target = m().triage->mailTags.editor.message;
  ASSERT_OK(f->store->Exec("UPDATE messages SET uid = uid + 100 WHERE id = ?", {target.ID}));
  f->Key("enter");
  EXPECT_EQ(m().statusMsg, "Mail tag: message changed; reopen its tag editor") << m().statusMsg;
  EXPECT_EQ(m().triage->mailTags.editor.error, "message changed; reopen its tag editor");
  EXPECT_TRUE(HasFold(serverFlags(), "invoice"));
}

}  // namespace
}  // namespace lp::ui::test
