// Drafts of the compose session: saved one at a time while typing, late
// results dropped, closing with the question, discarding, a save failure,
// a send waiting for the save in flight; Drafts folders and the import of
// server drafts.
#include <gtest/gtest.h>

#include <thread>

#include "db/db.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_open.h"
#include "ui/compose/draft_mirror.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/drafts.h"
#include "ui/compose/outbox.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/list_state.h"
#include "ui/panels/overlays.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

using test::Fixture;

struct OpenDraft : Fixture {
  explicit OpenDraft(bool withStore = true) : Fixture(test::OneAccountConfig(), withStore) {
    ui::testing::wireClient(m);
    Key("c");
    EXPECT_EQ(m.overlay, Overlay::kCompose);
  }
  // A key handled without running what it asks for; the command comes
  // back when the key started a draft save.
  std::vector<tui::Cmd> Hold(const std::string& name) {
    const bool before = m.compose->saving;
    tui::Cmd c = m.Update(tui::KeyFromName(name));
    if (!before && m.compose->saving) return {c};
    return {};
  }
  // Runs the held save and hands its result to the model; returns what the
  // result asked for.
  tui::Cmd Finish(const tui::Cmd& save) {
    std::vector<tui::Cmd> out;
    for (const auto& msg : Run(save))
      if (msg.is<DraftSavedMsg>()) out.push_back(m.Update(msg));
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? tui::Cmd{} : out.front();
  }
  std::vector<db::Draft> Drafts() {
    auto d = store->ListDrafts("acct-1", "Home", "me@example.test");
    EXPECT_OK(d);
    return d ? *d : std::vector<db::Draft>{};
  }
};

TEST(DraftSave, OneSaveAtATimeWritesTheNewestText) {
  OpenDraft f;
  auto first = f.Hold("b");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(f.m.compose->saving);
  // Typing during the save starts no second one.
  EXPECT_TRUE(f.Hold("o").empty());
  EXPECT_TRUE(f.Hold("b").empty());
  // The result of the first save starts the save of the newest revision.
  tui::Cmd again = f.Finish(first.front());
  ASSERT_TRUE(again);
  EXPECT_EQ(f.m.compose->draftID, f.Drafts().at(0).ID);
  EXPECT_TRUE(f.m.compose->dirty);
  EXPECT_FALSE(f.Finish(again));
  EXPECT_FALSE(f.m.compose->dirty);
  EXPECT_FALSE(f.m.compose->saving);
  auto drafts = f.Drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].To, "bob");
}

TEST(DraftSave, LateResultsAreIgnored) {
  OpenDraft f;
  auto save = f.Hold("x");
  ASSERT_EQ(save.size(), 1u);
  const uint64_t session = f.m.compose->saveSession;
  const auto keep = [&](DraftSavedMsg r) {
    (void)f.m.Update(r);
    EXPECT_TRUE(f.m.compose->saving);
    EXPECT_EQ(f.m.compose->draftID, 0);
  };
  keep({session + 100, f.m.compose->savingRevision, 77, std::nullopt});  // another session
  keep({session, f.m.compose->savingRevision + 5, 77, std::nullopt});    // another save
  keep({0, 0, 77, std::nullopt});
  // Compose reopened on a new message: the old session's result is dropped.
  f.Key("esc");
  f.Key("d");  // discard: waits for the save in flight
  EXPECT_EQ(f.m.compose->statusMsg, "finishing draft save…");
  f.Drain(f.Finish(save.front()));
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_TRUE(f.Drafts().empty());  // the draft that save created is deleted
  EXPECT_EQ(f.m.statusMsg, "draft discarded");
}

TEST(DraftSave, ClosingAsksAndKeepsTheDraft) {
  OpenDraft f;
  for (const char* k : {"a", "@", "b", "tab", "tab", "tab", "h", "i"}) f.Key(k);
  f.Key("esc");
  EXPECT_EQ(f.m.overlay, Overlay::kSaveDraftConfirm);
  f.Key("esc");  // back to compose
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  f.Key("esc");
  f.Key("y");
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_EQ(f.m.statusMsg, "draft saved");
  auto drafts = f.Drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].Subject, "hi");

  // Reopened from the list, edited and closed again: still one draft.
  const int64_t id = drafts[0].ID;
  ASSERT_FALSE(openDraftInCompose(f.m, drafts[0]));
  EXPECT_EQ(f.m.compose->draftID, id);
  f.Key("!");
  f.Key("esc");
  f.Key("enter");
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  drafts = f.Drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].ID, id);
  EXPECT_NE((drafts[0].To + drafts[0].Subject + drafts[0].BodyText).find('!'), std::string::npos);
}

TEST(DraftSave, ClosingDuringASaveWaitsForTheLatestEdits) {
  OpenDraft f;
  auto save = f.Hold("q");
  ASSERT_EQ(save.size(), 1u);
  (void)f.Hold("esc");
  EXPECT_EQ(f.m.overlay, Overlay::kSaveDraftConfirm);
  EXPECT_TRUE(f.Hold("y").empty());  // waits for the save in flight
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.compose->statusMsg, "saving draft…");
  EXPECT_TRUE(f.m.compose->busy);
  tui::Cmd resave = f.Finish(save.front());
  ASSERT_TRUE(resave);  // the close asked for a newer revision
  (void)f.Finish(resave);
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_EQ(f.m.statusMsg, "draft saved");
  EXPECT_EQ(f.Drafts().size(), 1u);
}

TEST(DraftSave, AnEmptyComposeClosesWithoutQuestionOrDraft) {
  OpenDraft f;
  f.Key("esc");
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_EQ(f.m.statusMsg, "");
  EXPECT_TRUE(f.Drafts().empty());
}

TEST(DraftSave, AFailedSaveKeepsComposeOpenAndDropsTheClose) {
  OpenDraft f(false);
  f.Key("z");
  EXPECT_EQ(f.m.compose->statusMsg, "");
  EXPECT_TRUE(f.m.statusMsg.starts_with("draft save failed: database unavailable")) << f.m.statusMsg;
  f.Key("esc");
  f.Key("y");
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_FALSE(f.m.compose->busy);
  EXPECT_TRUE(f.m.compose->dirty);
  EXPECT_FALSE(f.m.compose->closeAfterSave);
  EXPECT_EQ(f.m.compose->toInput.Value(), "z");
}

// A save that failed for a cause that goes by itself (a full disk) is
// tried again after a wait, with no key pressed, and says when it worked.
TEST(DraftSave, AFailedSaveIsTriedAgainWhenItsWaitEnds) {
  OpenDraft f;
  ASSERT_OK(f.store->Exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON drafts BEGIN "
                          "SELECT RAISE(ABORT, 'database or disk is full'); END"));
  auto save = f.Hold("z");
  ASSERT_EQ(save.size(), 1u);
  tui::Cmd wait = f.Finish(save.front());
  EXPECT_NE(f.m.statusMsg.find("draft save failed: "), std::string::npos) << f.m.statusMsg;
  EXPECT_NE(f.m.statusMsg.find("disk is full"), std::string::npos) << f.m.statusMsg;
  auto timers = Fixture::Run(wait);
  ASSERT_EQ(timers.size(), 1u);
  const auto* timer = timers[0].as<tui::StartTimerMsg>();
  ASSERT_NE(timer, nullptr) << "no retry is waiting";
  EXPECT_TRUE(f.Drafts().empty());

  // Still full when the wait ends: a longer wait follows.
  tui::Cmd again = f.m.Update(timer->Fn(std::chrono::system_clock::now()));
  ASSERT_TRUE(again);
  ASSERT_TRUE(f.m.compose->saving);
  auto longer = Fixture::Run(f.Finish(again));
  ASSERT_EQ(longer.size(), 1u);
  const auto* next = longer[0].as<tui::StartTimerMsg>();
  ASSERT_NE(next, nullptr);
  EXPECT_GT(next->Delay, timer->Delay);
  // A stale wait (the first one firing late) starts nothing.
  EXPECT_FALSE(f.m.Update(timer->Fn(std::chrono::system_clock::now())));

  ASSERT_OK(f.store->Exec("DROP TRIGGER full_disk"));
  tui::Cmd retry = f.m.Update(next->Fn(std::chrono::system_clock::now()));
  ASSERT_TRUE(retry);
  (void)f.Finish(retry);
  ASSERT_EQ(f.Drafts().size(), 1u);
  EXPECT_EQ(f.Drafts()[0].To, "z");
  EXPECT_FALSE(f.m.compose->dirty);
  EXPECT_EQ(f.m.statusMsg, "draft saved");
}

TEST(DraftSave, ASendWaitsForTheSaveAndTheOutboxKeepsTheText) {
  OpenDraft f;
  f.m.cfg.Display.SendDelaySeconds = 60;
  f.m.compose->bodyInput.SetValue("the whole letter");
  auto save = f.Hold("y");  // To = "y"
  ASSERT_EQ(save.size(), 1u);
  f.m.compose->toInput.SetValue("you@example.test");
  tui::Cmd send = f.m.compose->send();
  ASSERT_TRUE(send);
  (void)f.m.Update(Fixture::Run(send).at(0));
  ASSERT_TRUE(f.m.compose->sendAfterSave.has_value());
  EXPECT_TRUE(f.m.compose->busy);
  EXPECT_TRUE(f.store->ListOutbox()->empty());
  (void)f.Finish(save.front());
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  EXPECT_EQ(f.m.statusMsg, "sending in 1m0s · ctrl+z to undo · O opens Outbox");

  // Taken back from the outbox (as after a restart), the text is all there.
  const int64_t id = f.m.outbox->pendingSends[0].ID;
  f.m.outbox->pendingSends.clear();
  ASSERT_FALSE(openOutbox(f.m));
  ASSERT_TRUE(scheduleOutbox(f.m, id));
  (void)handleOutboxKey(f.m, tui::KeyFromName("e"));
  EXPECT_EQ(f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(f.m.compose->bodyInput.Value(), "the whole letter");
  EXPECT_EQ(f.m.compose->toInput.Value(), "you@example.test");
}

// The program can end (a signal, the terminal gone) while the first save of
// a compose session still runs on a worker: whichever of that save and the
// flush at shutdown comes second, there is one draft with the newest text.
TEST(DraftSave, TheFlushAtShutdownAndARunningFirstSaveMakeOneDraft) {
  enum class Order { SaveFirst, FlushFirst, Together };
  for (Order order : {Order::SaveFirst, Order::FlushFirst, Order::Together}) {
    SCOPED_TRACE(static_cast<int>(order));
    OpenDraft f;
    auto first = f.Hold("b");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(f.m.compose->draftID, 0);
    EXPECT_TRUE(f.Hold("o").empty());  // typed during the save: only the flush writes it
    const tui::Cmd save = first.front();
    switch (order) {
      case Order::SaveFirst:
        (void)save();
        ASSERT_OK(saveComposeDraftOnExit(f.m));
        break;
      case Order::FlushFirst:
        ASSERT_OK(saveComposeDraftOnExit(f.m));
        (void)save();
        break;
      case Order::Together: {
        std::thread worker([&] { (void)save(); });
        ASSERT_OK(saveComposeDraftOnExit(f.m));
        worker.join();
        break;
      }
    }
    auto drafts = f.Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].To, "bo");
  }
}

TEST(DraftsFolders, Names) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool drafts;
  } cases[] = {
      {"INBOX.Drafts", {}, true}, {"Work/Drafts", {}, true},    {"  Drafts ", {}, true},
      {"Entwürfe", {"\\drafts"}, true}, {"My drafts", {}, false}, {"Draftsy", {}, false},
  };
  for (const auto& c : cases) {
    db::Mailbox mb;
    mb.Name = c.name;
    mb.Flags = c.flags;
    EXPECT_EQ(isDraftsMailbox(mb), c.drafts) << c.name;
  }
}

TEST(DraftsFolders, ServerDraftsAreImportedOnceAndCounted) {
  Fixture f(test::OneAccountConfig());
  const int64_t acct = test::AddAccount(*f.store, "acct-1", "Home", {"INBOX", "Drafts"});
  auto boxes = f.store->ListMailboxes(acct);
  ASSERT_OK(boxes);
  f.m.sync->accounts = *f.store->ListAccounts();
  f.m.sync->mailboxes = *boxes;
  int64_t drafts = 0;
  for (const auto& mb : *boxes)
    if (mb.Name == "Drafts") drafts = mb.ID;
  db::Message plain = test::AddMessage(*f.store, drafts, 7, "plan", "me@example.test");
  db::Message html = test::AddMessage(*f.store, drafts, 8, "styled", "me@example.test");
  html.BodyText = " \n";
  html.BodyHTML = "<html><body><p>Hello <b>there</b></p></body></html>";
  ASSERT_OK(f.store->UpsertMessage(html));
  f.m.rebuildSidebar();
  EXPECT_EQ(f.m.sidebar->draftCounts->at(drafts), 2);  // not imported yet

  for (int round = 0; round < 2; ++round) {
    auto msgs = Fixture::Run(importRemoteDraftsCmd(f.m, drafts));
    ASSERT_EQ(msgs.size(), 1u);
    const auto* r = msgs[0].as<DraftsLoadedMsg>();
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->Err) << r->Err->text();
    ASSERT_EQ(r->Drafts.size(), 2u) << round;  // a second import adds none
  }
  auto list = f.store->ListDrafts("acct-1", "Home", "me@example.test");
  ASSERT_OK(list);
  for (const auto& d : *list) {
    EXPECT_EQ(d.MailboxID, drafts);
    if (d.RemoteUID == 8) {
      EXPECT_EQ(d.BodyText.find("Hello **there**"), 0u) << d.BodyText;
    } else {
      EXPECT_EQ(d.BodyText, plain.BodyText);
    }
  }
  f.m.rebuildSidebar();
  EXPECT_EQ(f.m.sidebar->draftCounts->at(drafts), 2);  // mirrored ones count once

  // An account missing from the configuration imports nothing; its
  // stored drafts are still listed.
  test::AddMessage(*f.store, drafts, 9, "new on the server", "me@example.test");
  f.m.cfg.Accounts.front().ID = "other";
  f.m.cfg.Accounts.front().Name = "Other";
  auto listed = Fixture::Run(importRemoteDraftsCmd(f.m, drafts));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].as<DraftsLoadedMsg>()->Drafts.size(), 2u);
}

// The server copy of a draft carries each part's stored media type.
TEST(DraftsFolders, TheServerCopyKeepsAttachmentTypes) {
  config::AccountConfig a;
  a.User = "me@x.org";
  db::Draft d;
  d.To = "ann@x.org";
  d.Subject = "report";
  d.BodyText = "see attached";
  db::DraftAttachment pdf;
  pdf.Filename = "report";  // no extension to guess the type from
  pdf.ContentType = "application/pdf";
  pdf.Data = "%PDF-1.4";
  d.Attachments = {pdf};
  const std::string raw = draftMirrorRaw(a, d, "<d1@x.org>", {});
  EXPECT_NE(raw.find("Content-Type: application/pdf"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("application/octet-stream"), std::string::npos) << raw;
}

}  // namespace
}  // namespace lp::ui
