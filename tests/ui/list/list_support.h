// A model with one account and two folders, without a store, for driving
// the message list directly.
#pragma once

#include <string>
#include <vector>

#include "model_support.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace lp::ui::test {

// A higher day is newer, counted from one fixed instant, so two messages with the same day tie
// exactly. The UID equals the ID. Without a messageID each ID gets its own, which keeps such
// messages in separate conversations.
inline db::Message Msg(int64_t id, int64_t mailbox, int day, bool read = false, bool starred = false,
                       std::string messageID = "", std::string inReplyTo = "") {
  db::Message m;
  m.ID = id;
  m.MailboxID = mailbox;
  m.UID = static_cast<uint32_t>(id);
  m.Subject = "Subject " + std::to_string(id);
  m.From = "Sender " + std::to_string(id) + " <s" + std::to_string(id) + "@example.test>";
  m.Date = db::Time(std::chrono::seconds(1'700'000'000 + day * 86400));
  m.Read = read;
  m.Starred = starred;
  m.MessageID = messageID.empty() ? "<m" + std::to_string(id) + "@example.test>" : messageID;
  m.InReplyTo = std::move(inReplyTo);
  return m;
}

// m refers into f, so f must stay declared first: members are built in that order. The account and
// folder IDs set here (1, 10 and 11) are the ones tests pass to Msg.
struct ListFixture {
  Fixture f;
  Model& m;
  explicit ListFixture(config::Config cfg = {}, int w = 120, int h = 30) : f(std::move(cfg), false, w, h), m(f.m) {
    m.cfg.Display.DateFormat = "none";
    db::Account a{1, "a", "Home", 0, ""};
    m.cfg.Accounts = {config::AccountConfig{}};
    m.cfg.Accounts[0].ID = "a";
    m.cfg.Accounts[0].Name = "Home";
    m.sync->accounts = {a};
    db::Mailbox inbox, archive;
    inbox.ID = 10;
    inbox.AccountID = 1;
    inbox.Name = "INBOX";
    archive.ID = 11;
    archive.AccountID = 1;
    archive.Name = "Archive";
    archive.Flags = {"\\Archive"};
    m.sync->mailboxes = {inbox, archive};
    m.sync->initialLoading = false;
    // The sidebar rows come from the accounts and folders set above, so they are built before the
    // inbox is selected.
    m.rebuildSidebar();
    m.restoreSidebarSelection({SidebarRowKind::kFolder, 10});
  }
  // Takes the messages in the order given and leaves modes, holds and selection alone.
  void Load(std::vector<db::Message> msgs) {
    m.list->messages = std::move(msgs);
    applyFilter(m);
  }
  std::vector<int64_t> RowIDs() const {
    std::vector<int64_t> out;
    for (int i = 0; i < visibleRowCount(m); ++i) out.push_back(rowMessage(m, i)->ID);
    return out;
  }
};

}  // namespace lp::ui::test
