// A model over a real store: one account with INBOX, Archive and Trash and
// three inbox messages (uids 1-3, the second read); the model shows the
// inbox. The account is local-only unless `server` is set; tests then
// replace the server access (readSession, clientSession).
#pragma once

#include <optional>

#include <gtest/gtest.h>

#include <vector>

#include "db/db.h"
#include "model_support.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/sync_cmds.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {

struct StoreFixture {
  Fixture f;
  Model& m;
  int64_t account = 0, inbox = 0, archive = 0, trash = 0;
  static config::Config configFor(bool server) {
    config::Config cfg = OneAccountConfig();
    cfg.Accounts[0].IMAPHost = server ? "imap.example.test" : "";
    return cfg;
  }
  explicit StoreFixture(bool server = false, std::vector<std::string> more = {})
      : f(configFor(server), true, 100, 30), m(f.m) {
    ui::testing::wireClient(m);
    std::vector<std::string> folders = {"INBOX", "Archive", "Trash"};
    folders.insert(folders.end(), more.begin(), more.end());
    account = AddAccount(*f.store, m.cfg.Accounts[0].ID, m.cfg.Accounts[0].Name, folders);
    auto boxes = f.store->ListMailboxes(account);
    EXPECT_TRUE(boxes.has_value());
    for (const auto& mb : *boxes) {
      if (mb.Name == "INBOX") inbox = mb.ID;
      if (mb.Name == "Archive") archive = mb.ID;
      if (mb.Name == "Trash") trash = mb.ID;
    }
    AddMessage(*f.store, inbox, 1, "One", "Ann <ann@example.test>");
    AddMessage(*f.store, inbox, 2, "Two", "Bob <bob@example.test>", true);
    AddMessage(*f.store, inbox, 3, "Three", "Cy <cy@example.test>");
    f.Send(loadAccounts(f.store.get(), 0, m.cfg.Accounts));
    show(inbox);
  }
  int64_t folder(const std::string& name) const {
    for (const auto& mb : m.sync->mailboxes) {
      if (mb.Name == name) return mb.ID;
    }
    return 0;
  }
  // Selects the folder and loads its stored messages.
  void show(int64_t mailboxID) {
    m.restoreSidebarSelection({SidebarRowKind::kFolder, mailboxID});
    m.list->messages = *f.store->ListMessages(mailboxID);
    applyFilter(m);
  }
  std::vector<int64_t> RowIDs() const {
    std::vector<int64_t> out;
    for (int i = 0; i < visibleRowCount(m); ++i) out.push_back(rowMessage(m, i)->ID);
    return out;
  }
  // The listed message's record as it stands now.
  std::optional<db::Message> byUID(uint32_t uid) const {
    for (const auto& x : m.list->messages) {
      if (x.UID == uid) return db::MessageOf(x);
    }
    return std::nullopt;
  }
};

}  // namespace lp::ui::test
