// A client model with one account, three folders and three messages,
// driven through Update as the loop drives it.
#pragma once

#include <string>
#include <vector>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/handlers.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::testing {

// Messages belong to mailbox 10, the INBOX of the fixture below, and are unread unless the caller
// says otherwise.
inline db::Message testMessage(int64_t id, bool read = false) {
  db::Message m;
  m.ID = id;
  m.MailboxID = 10;
  m.Subject = "message " + std::to_string(id);
  m.From = "someone@example.com";
  m.Read = read;
  return m;
}

struct Screen {
  Model m;

  explicit Screen(bool confirmQuit = true)
      : m(NewModel(nullptr, "1.0.0", false, config(confirmQuit), nullptr, fullClientWiring())) {
    // Tests give clicks and widths in cells of this 100x30 screen.
    m.Update(tui::WindowSizeMsg{100, 30});
    db::Account a;
    a.ID = 1;
    // The same id as in the config account below, which ties the stored account to its settings.
    a.ConfigID = "work";
    a.Name = "Work";
    m.sync->accounts = {a};
    m.sync->mailboxes = {mailbox(10, "INBOX"), mailbox(11, "Archive"), mailbox(12, "Projects")};
    // The sidebar rows are built from the accounts and mailboxes, so this comes after them. A test
    // that adds a mailbox has to call it again before using cursorOn.
    m.rebuildSidebar();
    m.list->messages = {testMessage(101), testMessage(102, true), testMessage(103)};
    applyFilter(m);
  }

  // Static because the member initialiser of m calls it before the Screen is complete.
  static config::Config config(bool confirmQuit) {
    config::Config c;
    config::AccountConfig a;
    a.ID = "work";
    a.Name = "Work";
    c.Accounts = {a};
    c.Display.ConfirmQuit = confirmQuit;
    c.Display.ThreadedConversations = false;
    return c;
  }

  static db::Mailbox mailbox(int64_t id, std::string name) {
    db::Mailbox mb;
    mb.ID = id;
    mb.AccountID = 1;
    mb.Name = name;
    mb.DisplayName = name;
    return mb;
  }

  // The sidebar cursor on the first row of the kind (and folder id).
  void cursorOn(SidebarRowKind kind, int64_t mailboxID = 0) {
    for (size_t i = 0; i < m.sidebar->sidebarRows.size(); ++i) {
      const auto& r = m.sidebar->sidebarRows[i];
      // A mailbox id of 0 matches any row of the kind.
      if (r.kind == kind && (mailboxID == 0 || r.mailboxID == mailboxID)) {
        m.sidebar->sidebarCursor = static_cast<int>(i);
        return;
      }
    }
    // Not fatal: the test is marked as failed but runs on with the cursor where it was.
    ADD_FAILURE() << "no sidebar row of kind " << kind;
  }

  tui::Cmd key(const std::string& name) { return m.Update(tui::KeyFromName(name)); }
  // Sends one key per byte, so the text has to be ASCII. Only the last key's command is returned;
  // the earlier ones are dropped without being run.
  tui::Cmd type(const std::string& text) {
    tui::Cmd last;
    for (char c : text) last = m.Update(tui::KeyFromName(std::string(1, c)));
    return last;
  }
  tui::Cmd mouse(int x, int y, tui::MouseButton b) {
    tui::MouseMsg e;
    e.X = x;
    e.Y = y;
    e.Button = b;
    e.Action = tui::MouseAction::kPress;
    return m.Update(e);
  }
};

// True when running the command (and what it batches) ends the program.
inline bool quits(const tui::Cmd& c) {
  if (!c) return false;
  // The command really runs here, side effects included. A batch is searched in depth, and the
  // search ends at the first quit, leaving the commands after it unrun.
  tui::Msg msg = c();
  if (msg.is<tui::QuitMsg>()) return true;
  if (const auto* b = msg.as<tui::BatchMsg>()) {
    for (const auto& inner : b->Cmds) {
      if (quits(inner)) return true;
    }
  }
  return false;
}

}  // namespace lp::ui::testing
