// Drafts copied to the loopback Dovecot's Drafts folder: each save that
// closes compose replaces the server copy (never two copies, never a second
// local draft after the folder syncs); a server that fails leaves the draft
// here, still changed, and the next pass copies it; one copy of a draft runs
// at a time.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/draft_mirror.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/drafts.h"
#include "ui/compose/send_state.h"
#include "ui/input/keys.h"
#include "ui/model/list_state.h"
#include "ui/panels/overlays.h"
#include "ui/sync/accounts.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

Context Ctx() { return Context::Background().WithTimeout(60s); }

struct ServerCopy {
  uint32_t uid = 0;
  std::vector<std::string> flags;
  std::string raw;
};

struct DraftMirrorIT : ::testing::Test {
  config::AccountConfig acct;
  std::unique_ptr<Fixture> f;
  std::unique_ptr<imap::Client> peer;
  int64_t drafts = 0;

  void SetUp() override {
    acct = imap::test::FreshAccount("uidrafts");
    acct.ID = "acct";
    acct.SyncMinutes = -1;
    acct.From = "Me <me@example.test>";
    peer = std::make_unique<imap::Client>(acct);
    ASSERT_OK(peer->Connect(Ctx()));
    config::Config cfg;
    cfg.Accounts = {acct};
    cfg.Updates.CheckOnStartup = false;
    f = std::make_unique<Fixture>(cfg, true, 120, 40);
    ui::testing::wireClient(f->m);
    f->Send(loadAccounts(f->store.get(), 0, f->m.cfg.Accounts));
    ASSERT_FALSE(f->m.sync->accounts.empty());
    f->Drain(refreshMailboxesCmd(f->m, f->m.sync->accounts[0].ID), 6);
    for (const auto& mb : f->m.sync->mailboxes)
      if (isDraftsMailbox(mb)) drafts = mb.ID;
    ASSERT_NE(drafts, 0);
  }
  Model& m() { return f->m; }

  // What the server's Drafts folder holds, read over a second connection.
  std::vector<ServerCopy> serverCopies() {
    std::vector<imap::ServerMessage> state;
    uint32_t validity = 0;
    EXPECT_OK(peer->ServerState(Ctx(), "Drafts", state, validity));
    std::vector<ServerCopy> out;
    for (const auto& s : state) {
      auto raw = peer->FetchRaw(Ctx(), "Drafts", s.UID);
      EXPECT_OK(raw);
      out.push_back({s.UID, s.Flags, raw.value_or("")});
    }
    return out;
  }
  std::vector<db::Draft> localDrafts() {
    return f->store->ListDrafts("acct", acct.Name, acct.User).value_or(std::vector<db::Draft>{});
  }

  // Types into the open compose and closes it keeping the draft; runs the
  // save and the copy it starts.
  void writeAndKeep(const std::string& body) {
    m().compose->bodyInput.SetValue(body);
    f->Drain(m().Update(tui::KeyFromName("esc")), 8);
    ASSERT_EQ(m().overlay, Overlay::kSaveDraftConfirm);
    f->Drain(m().Update(tui::KeyFromName("y")), 8);
    ASSERT_EQ(m().overlay, Overlay::kNone) << m().compose->statusMsg;
    EXPECT_EQ(m().drafting->mirroring.size(), 0u);
  }
  void reopen(const db::Draft& d) {
    m().compose = composeRestored(m(), d, nullptr);
    m().overlay = Overlay::kCompose;
  }
  void syncDrafts() { f->Drain(syncMailboxCmd(m(), drafts, true), 8); }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(DraftMirrorIT, EachKeptSaveReplacesTheServerCopy) {
  f->Key("c");
  ASSERT_EQ(m().overlay, Overlay::kCompose);
  m().compose->toInput.SetValue("Bob <bob@example.test>");
  m().compose->subjectInput.SetValue("plans");
  writeAndKeep("first version");

  auto copies = serverCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::count(copies[0].flags.begin(), copies[0].flags.end(), "\\Draft"));
  EXPECT_TRUE(has(copies[0].raw, "first version")) << copies[0].raw;
  EXPECT_TRUE(has(copies[0].raw, "To: \"Bob\" <bob@example.test>")) << copies[0].raw;
  auto local = localDrafts();
  ASSERT_EQ(local.size(), 1u);
  EXPECT_FALSE(local[0].Dirty);
  EXPECT_EQ(local[0].MailboxID, drafts);
  EXPECT_EQ(local[0].RemoteUID, copies[0].uid);
  const std::string messageID = local[0].RemoteMessageID;
  EXPECT_TRUE(has(copies[0].raw, "Message-ID: <" + messageID + ">")) << copies[0].raw;

  // Reopened and kept again: one copy, the new text, the same Message-ID.
  reopen(local[0]);
  writeAndKeep("second version");
  copies = serverCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(has(copies[0].raw, "second version"));
  EXPECT_TRUE(has(copies[0].raw, "Message-ID: <" + messageID + ">"));
  local = localDrafts();
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].RemoteUID, copies[0].uid);

  // The folder synced and imported: still one draft, counted once.
  syncDrafts();
  EXPECT_EQ(localDrafts().size(), 1u);
  EXPECT_EQ(draftsSidebarCount(m(), *m().mailboxByID(drafts)), 1);

  // An earlier copy left behind (its delete lost) goes with the next copy,
  // and a sync in between does not take it for another draft.
  std::string stray = copies[0].raw;
  stray.replace(stray.find("second version"), 14, "stray  version");
  ASSERT_OK(peer->AppendWithFlags(Ctx(), "Drafts", stray, {}, {"\\Draft"}));
  syncDrafts();
  EXPECT_EQ(localDrafts().size(), 1u);
  reopen(localDrafts()[0]);
  writeAndKeep("third version");
  copies = serverCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(has(copies[0].raw, "third version"));
}

TEST_F(DraftMirrorIT, AFailingServerKeepsTheDraftForTheNextPass) {
  // The server refuses the sign-in: the draft stays here, changed.
  m().cfg.Accounts[0].Password = "wrong";
  f->Key("c");
  writeAndKeep("no recipient yet");
  EXPECT_TRUE(m().statusErr);
  EXPECT_TRUE(has(m().statusMsg, "draft kept here; copying it to the server failed")) << m().statusMsg;
  auto local = localDrafts();
  ASSERT_EQ(local.size(), 1u);
  EXPECT_TRUE(local[0].Dirty);
  EXPECT_EQ(local[0].RemoteUID, 0u);
  EXPECT_TRUE(serverCopies().empty());

  // The next pass (after a sync of the folder, or at start) copies it.
  m().cfg.Accounts[0].Password = acct.Password;
  f->Drain(mirrorChangedDraftsCmd(m()), 6);
  auto copies = serverCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(has(copies[0].raw, "no recipient yet"));
  EXPECT_FALSE(has(copies[0].raw, "\r\nTo:")) << copies[0].raw;
  local = localDrafts();
  ASSERT_EQ(local.size(), 1u);
  EXPECT_FALSE(local[0].Dirty);
  EXPECT_EQ(local[0].RemoteUID, copies[0].uid);
}

TEST_F(DraftMirrorIT, OneCopyAtATimeAndNoneOfADeletedDraft) {
  db::Draft d;
  d.AccountConfigID = "acct";
  d.AccountName = acct.Name;
  d.AccountUser = acct.User;
  d.BodyText = "written by the command line";
  d.Dirty = true;
  auto id = f->store->SaveDraft(d);
  ASSERT_OK(id);
  tui::Cmd copy = mirrorDraftCmd(m(), *id);
  ASSERT_TRUE(copy);
  // Asked again while the copy runs: it runs once more after it, and finds
  // nothing changed.
  EXPECT_FALSE(mirrorDraftCmd(m(), *id));
  auto first = Fixture::Run(copy);
  ASSERT_EQ(first.size(), 1u);
  tui::Cmd again = m().Update(first[0]);
  ASSERT_TRUE(again);
  auto second = Fixture::Run(again);
  ASSERT_EQ(second.size(), 1u);
  const auto* r = second[0].as<DraftMirroredMsg>();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Err.has_value());
  (void)m().Update(second[0]);
  EXPECT_TRUE(m().drafting->mirroring.empty());
  EXPECT_EQ(serverCopies().size(), 1u);

  // Deleted before its copy runs: nothing is copied.
  d.BodyText = "discarded";
  auto gone = f->store->SaveDraft(d);
  ASSERT_OK(gone);
  tui::Cmd late = mirrorDraftCmd(m(), *gone);
  ASSERT_OK(f->store->DeleteDraft(*gone));
  auto msgs = Fixture::Run(late);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].as<DraftMirroredMsg>()->Gone);
  EXPECT_EQ(serverCopies().size(), 1u);
}

}  // namespace
}  // namespace lp::ui::test
