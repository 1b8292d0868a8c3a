// The routes of the account saves and deletes, the self-update check, AI
// summaries, the clipboard, the browser and the desktop-theme watch.
#include "ui/model/results.h"
#include "ui/model/routes.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/settings_screen.h"
#include "ui/model/update_flow.h"

#include "ui/list/read_state.h"
#include "ui/accounts/account_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/context.h"
#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/filters/ai_state.h"
#include "ui/list/list_record.h"
#include "ui/model/config_save.h"
#include "ui/model/display_text.h"
#include "ui/model/handlers.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/start_services.h"
#include "ui/model/terminal.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/idle.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_picker.h"

namespace lp::ui {

// ---- Store commands of an account save or delete ----

tui::Cmd saveAccountDatabaseCmd(const AccountSavedMsg& req, config::Config previous, config::Config next,
                                std::shared_ptr<db::DB> store) {
  // The command carries its own copies of the request, both configurations and the store, and
  // touches no Model. What it did reaches the model through the returned message, handled in
  // onAccountDatabaseSaved.
  return [req, previous = std::move(previous), next = std::move(next), store = std::move(store)]() -> tui::Msg {
    AccountDatabaseSavedMsg out;
    out.AccountCfg = req.AccountCfg;
    out.PreviousCfg = previous;
    out.NextCfg = next;
    // An EditID of 0 stands for an account not stored before. If the database write fails,
    // onAccountDatabaseSaved reads this flag to decide whether the keychain entries go too.
    out.WasNew = req.EditID == 0;
    // Both configurations are already in the answer at this point, so even this early failure can
    // be rolled back: onAccountSaved wrote the new file before issuing the command.
    if (!store) {
      out.Err = Error("database unavailable");
      return out;
    }
    std::vector<db::Mailbox> folders;
    for (const auto& info : req.MailboxInfo) {
      db::Mailbox mb;
      mb.Name = info.Name;
      mb.DisplayName = displayNameForDelimiter(info.Name, info.Delimiter);
      mb.Delimiter = info.Delimiter;
      mb.Flags = info.Flags;
      folders.push_back(std::move(mb));
    }
    // The account and its folders go to the store in one call, and the answer takes the records
    // the store returns, not the ones sent.
    auto saved = store->SaveAccountWithMailboxes(req.EditID, req.AccountCfg.ID, req.AccountCfg.Name, req.Color,
                                                 std::move(folders));
    if (!saved) {
      out.Err = Error::Wrap("save account database", saved.error());
      return out;
    }
    out.Account = saved->Account;
    out.Mailboxes = saved->Mailboxes;
    return out;
  };
}

tui::Cmd deleteAccountDatabaseCmd(const AccountDeletedMsg& req, config::Config previous, config::Config next,
                                  std::shared_ptr<db::DB> store, std::shared_ptr<AccountsGate> gate) {
  return [req, previous = std::move(previous), next = std::move(next), store = std::move(store),
          gate = std::move(gate)]() -> tui::Msg {
    AccountDatabaseDeletedMsg out;
    out.AccountID = req.AccountID;
    out.ConfigID = req.ConfigID;
    out.AccountName = req.AccountName;
    out.PreviousCfg = previous;
    out.NextCfg = next;
    if (!store) {
      out.Err = Error("database unavailable");
      return out;
    }
    // Under the gate: no accounts load reconciles while the rows go, and
    // every load built before the deletion began finds the generation moved.
    std::unique_lock<std::mutex> lock;
    // The lock object is declared outside this test, so it is held until the lambda returns and
    // covers DeleteAccount. With a null gate it stays empty and the deletion runs without locking.
    if (gate) lock = std::unique_lock(gate->mu);
    if (auto st = store->DeleteAccount(req.AccountID); !st) out.Err = Error::Wrap("delete account database", st.error());
    return out;
  };
}

// The edit is made on a copy, so a failed write leaves m.cfg as it was. Both outcomes refill the
// account manager from m.cfg, which after a failure puts the unedited list back on screen.
tui::Cmd persistAccountConfigChange(Model& m, const std::function<void(config::Config&)>& edit,
                                    const std::string& okStatus, const std::string& focusID) {
  config::Config next = m.cfg;
  edit(next);
  if (auto st = persistConfig(m, next); !st) {
    // The error is redacted against both configurations, since the edit may have added or removed
    // a secret that the other one lacks.
    std::string text = redactAllSecrets(redactAllSecrets(st.error().text(), next), m.cfg);
    m.accountManager->statusMsg = "SAVE FAILED: " + text;
    m.accountManager->setData(m.sync->accounts, m.sync->mailboxes, m.cfg.ExplicitDefaultAccountID(), m.cfg.Accounts,
                             m.cfg.OAuth);
    m.accountManager->focusConfigID(focusID);
    return m.statusAndClear("couldn't save accounts: " + text, true);
  }
  // The selection is taken before the rebuild and restored after it, because the cursor is a row
  // index and the edit can move rows.
  SidebarSelection sel = m.currentSidebarSelection();
  m.cfg = std::move(next);
  m.rebuildSidebar();
  m.restoreSidebarSelection(sel);
  int n = static_cast<int>(m.sidebar->sidebarRows.size());
  // The inner max keeps the upper bound from going below the lower one, which std::clamp requires.
  // With 5 rows a cursor of 7 becomes 4; with no rows the bound is 0 and so is the cursor.
  m.sidebar->sidebarCursor = std::clamp(m.sidebar->sidebarCursor, 0, std::max(n - 1, 0));
  m.clampSidebarOffset();
  m.accountManager->setData(m.sync->accounts, m.sync->mailboxes, m.cfg.ExplicitDefaultAccountID(), m.cfg.Accounts,
                           m.cfg.OAuth);
  m.accountManager->focusConfigID(focusID);
  return m.statusAndClear(okStatus, false);
}

namespace {

using Cmds = std::vector<tui::Cmd>;

// ---- Accounts ----

namespace {

// One failed account save or delete: the manager's band and the status bar
// say the same, with every secret either configuration holds taken out.
tui::Cmd accountFailure(Model& m, std::string_view action, const std::string& text, const config::Config& a,
                        const config::Config& b) {
  // A failure can arrive before or after the database command was issued, so the busy state is
  // cleared here for both cases.
  m.accountManager->busy = false;
  m.accountManager->busyMsg.clear();
  std::string shown = redactAllSecrets(redactAllSecrets(text, a), b);
  m.accountManager->statusMsg = ToUpperASCII(action) + " FAILED: " + shown;
  return m.statusAndClear(std::string(action) + " failed: " + shown, true);
}

}  // namespace

// First half of a save: the configuration file is written, then the database command is issued.
// m.cfg keeps the old contents until onAccountDatabaseSaved reports success, so a failure in
// between has nothing to undo in memory.
tui::Cmd onAccountSaved(Model& m, const AccountSavedMsg& msg) {
  m.accountManager->statusMsg.clear();
  if (msg.Err) {
    // The account that failed may not be in m.cfg yet, and its secrets would then escape the
    // redaction. It is added to a local copy that serves no other purpose.
    config::Config withAccount = m.cfg;
    withAccount.Accounts.push_back(msg.AccountCfg);
    return accountFailure(m, "save", msg.Err->text(), withAccount, m.cfg);
  }
  config::Config previous = m.cfg, next = m.cfg;
  bool replaced = false;
  // Accounts are matched by configuration ID: an edited one is replaced in its place, so the order
  // is kept, and an unknown one is appended.
  for (auto& a : next.Accounts) {
    if (a.ID == msg.AccountCfg.ID) {
      a = msg.AccountCfg;
      replaced = true;
    }
  }
  if (!replaced) next.Accounts.push_back(msg.AccountCfg);
  if (auto st = persistConfig(m, next); !st) return accountFailure(m, "save", st.error().text(), next, m.cfg);
  // The manager stays busy until the answer arrives; onAccountDatabaseSaved clears this on success
  // and on failure.
  m.accountManager->busy = true;
  m.accountManager->busyMsg = "SAVING...";
  return saveAccountDatabaseCmd(msg, std::move(previous), std::move(next), m.db);
}

// Second half of a save. On failure the file is put back to PreviousCfg and m.cfg is left alone;
// on success the model takes NextCfg, which by now both the file and the database agree with.
tui::Cmd onAccountDatabaseSaved(Model& m, const AccountDatabaseSavedMsg& msg) {
  m.accountManager->busy = false;
  m.accountManager->busyMsg.clear();
  if (msg.Err) {
    // Roll the file back first; its save stores the previous secrets again.
    auto rollback = persistConfig(m, msg.PreviousCfg);
    // Only a new account's keychain entries belong to nothing now; an edited
    // account keeps what the roll-back stored for it.
    if (msg.WasNew && rollback) {
      config::DeleteOAuth2Secrets(msg.AccountCfg.ID, "");
      config::DeleteAccountPassword(msg.AccountCfg.ID, "");
    }
    // Either configuration's secrets may appear in either error.
    std::string text = msg.Err->text();
    if (!rollback) text += "; config rollback failed: " + rollback.error().text();
    return accountFailure(m, "save", text, msg.NextCfg, msg.PreviousCfg);
  }
  m.cfg = msg.NextCfg;
  bool replaced = false;
  for (auto& a : m.sync->accounts) {
    // Here the match is by database ID, not by configuration ID as in onAccountSaved, because this
    // list holds the store's own records.
    if (a.ID == msg.Account.ID) {
      a = msg.Account;
      replaced = true;
    }
  }
  if (!replaced) m.sync->accounts.push_back(msg.Account);
  // The manager is replaced as a whole, so its status text has to be set after this line; text set
  // on the old one would be lost.
  m.accountManager = m.newAccountManager();
  m.accountManager->statusMsg = "SAVED: " + ToUpperASCII(msg.Account.Name);
  m.setStatus("saved: " + msg.Account.Name, false);
  // A password the keychain did not take is in config.toml in plain text:
  // said here, where the user is, not at the next start.
  if (std::string note = takeSaveWarnings(); !note.empty()) {
    m.accountManager->statusMsg += " — NOTE: " + note;
    m.setStatus("saved: " + msg.Account.Name + " — " + note, true);
  }
  // The new account's inbox, not whichever folder the server listed first
  // (Dovecot lists Drafts before INBOX); the first folder without one.
  if (!msg.Mailboxes.empty()) {
    auto inbox = std::find_if(msg.Mailboxes.begin(), msg.Mailboxes.end(), isInboxMailbox);
    m.sync->pendingSelectMailboxID = (inbox != msg.Mailboxes.end() ? *inbox : msg.Mailboxes.front()).ID;
  }
  // The generation is raised before the reload below is built. Loads built earlier then count as
  // outdated and cannot bring back the account list from before the save.
  ++m.sync->gate->generation;
  return tui::Batch(reloadAccountsCmd(m), m.clearStatusCmd(),
                    scheduleNextSync(m, msg.Account.ID), scheduleFolderCheck(m, msg.Account.ID));
}

// First half of a deletion, in the same order as a save: the configuration file first, then the
// database rows. m.cfg changes once onAccountDatabaseDeleted has the answer.
tui::Cmd onAccountDeleted(Model& m, const AccountDeletedMsg& msg) {
  m.accountManager->statusMsg.clear();
  if (msg.Err) return accountFailure(m, "delete", msg.Err->text(), m.cfg, m.cfg);
  config::Config previous = m.cfg, next = m.cfg;
  std::string id = TrimSpace(msg.ConfigID);
  // A blank ID means there is no configuration entry to match. The file is then not written, next
  // stays equal to previous, and just the database rows are deleted.
  if (!id.empty()) {
    std::erase_if(next.Accounts, [&](const config::AccountConfig& a) { return a.ID == id; });
    // The default must not go on naming an account that is no longer in the list.
    if (next.DefaultAccountID == id) next.DefaultAccountID.clear();
    // This return comes before deletingConfigID and the generation are touched, so a failed write
    // leaves account loading undisturbed.
    if (auto st = persistConfig(m, next); !st) return accountFailure(m, "delete", st.error().text(), next, m.cfg);
  }
  m.accountManager->busy = true;
  m.accountManager->busyMsg = "DELETING...";
  // Loads built from here on leave the account out, and those built before
  // are dropped and asked again: none of them may import it again.
  m.sync->deletingConfigID = id;
  ++m.sync->gate->generation;
  return deleteAccountDatabaseCmd(msg, std::move(previous), std::move(next), m.db, m.sync->gate);
}

tui::Cmd onAccountDatabaseDeleted(Model& m, const AccountDatabaseDeletedMsg& msg) {
  m.accountManager->busy = false;
  m.accountManager->busyMsg.clear();
  // Both steps come before the error test because they are needed either way. Loads built during
  // the deletion left the account out; if the deletion failed, the account still exists and those
  // loads must not be used.
  m.sync->deletingConfigID.clear();
  ++m.sync->gate->generation;
  if (msg.Err) {
    std::string text = msg.Err->text();
    if (auto rb = persistConfig(m, msg.PreviousCfg); !rb) text += "; config rollback failed: " + rb.error().text();
    return accountFailure(m, "delete", text, msg.NextCfg, msg.PreviousCfg);
  }
  m.cfg = msg.NextCfg;
  // This looks at the new configuration, where the deleted account is already gone. With two
  // accounts named Work, deleting one still finds the other, so the name is withheld from the
  // keychain calls below and they get the ConfigID without it.
  bool nameStillUsed = std::any_of(m.cfg.Accounts.begin(), m.cfg.Accounts.end(),
                                   [&](const config::AccountConfig& a) { return a.Name == msg.AccountName; });
  std::string legacy = nameStillUsed ? "" : msg.AccountName;
  config::DeleteOAuth2Secrets(msg.ConfigID, legacy);
  config::DeleteAccountPassword(msg.ConfigID, legacy);
  // The rows in memory are dropped at once instead of waiting for the reload, so nothing drawn in
  // the meantime lists the deleted account or its folders.
  std::erase_if(m.sync->accounts, [&](const db::Account& a) { return a.ID == msg.AccountID; });
  std::erase_if(m.sync->mailboxes, [&](const db::Mailbox& mb) { return mb.AccountID == msg.AccountID; });
  stopIdleWatcher(m, msg.AccountID);
  // The old cursor and offset may point past the shortened sidebar, and the open messages may
  // belong to the deleted account, so the view starts again from the top.
  m.sidebar->sidebarCursor = 0;
  m.sidebar->sidebarOffset = 0;
  m.list->messageCursor = 0;
  m.clearMessages();
  m.accountManager = m.newAccountManager();
  m.accountManager->statusMsg = "DELETED ACCOUNT";
  return reloadAccountsCmd(m);
}

// ---- Self-update check ----

tui::Cmd onUpdateChecked(Model& m, const UpdateCheckedMsg& msg) {
  auto& u = *m.selfUpdate;
  auto& saved = m.cfg.Updates;
  u.updateErr.clear();
  // The time is recorded before the outcome is looked at, and each path below saves the
  // configuration, so a failed check counts as a check too.
  saved.LastCheckedUnix = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  if (msg.Err) {
    // A waiting install request ends with the failed check; otherwise a later check could start an
    // install the user asked for long before.
    u.pendingUpdateInstall = false;
    u.updateState = UpdatePhase::kFailed;
    u.updateErr = msg.Err->text();
    syncSettingsUpdateState(m);
    LP_IGNORE(m.saveConfig(), "a failure shows its own status");
    if (msg.Manual) return m.statusAndClear("update check failed: " + msg.Err->text(), true);
    return {};
  }
  const auto& latest = msg.Result.Latest;
  u.updateInfo = latest;
  u.updateInfoFresh = true;
  // An offer counts as dismissed when it is the very version the user dismissed: with 1.4.0
  // dismissed, 1.4.0 stays hidden and 1.5.0 shows. The test for an empty version keeps a missing
  // one from matching an unset DismissedVersion.
  u.updateDismissed = !latest.Version.empty() && latest.Version == saved.DismissedVersion;
  if (msg.Result.Available) {
    u.updateState = UpdatePhase::kAvailable;
    // saved refers into m.cfg, so the offer has to be recorded before saveConfig below writes it
    // out.
    update::RememberOffer(saved, latest);
    syncSettingsUpdateState(m);
    LP_IGNORE(m.saveConfig(), "a failure shows its own status");
    if (u.pendingUpdateInstall) {
      // The user asked to install before the check had answered.
      u.pendingUpdateInstall = false;
      return beginUpdateInstall(m);
    }
    return {};
  }
  // Nothing newer exists, so the earlier offer, its dismissal and a waiting install request are
  // all dropped, and the saved offer is forgotten before the configuration is written.
  u.updateState = UpdatePhase::kIdle;
  u.updateDismissed = false;
  u.pendingUpdateInstall = false;
  update::ForgetOffer(saved);
  LP_IGNORE(m.saveConfig(), "a failure shows its own status");
  syncSettingsUpdateState(m);
  if (msg.Manual) return m.statusAndClear("Lark is up to date", false);
  return {};
}

// ---- AI summary ----

tui::Cmd onSummary(Model& m, const AISummaryFetchedMsg& msg) {
  // Only the summary the overlay shows changes what it says; another
  // message's result is still stored.
  const bool shown = m.ai->summaryMessage.ID == msg.MessageID;
  if (shown) m.ai->summaryGenerating = false;
  if (msg.Err) {
    if (shown) m.ai->summaryErr = msg.Err->text();
    return {};
  }
  if (shown) m.ai->summaryErr.clear();
  // Without a database, or when the save fails, the summary is still put into the rows and the
  // overlay below; it is then held in memory only.
  if (m.db) {
    if (auto st = m.db->SaveSummary(msg.MessageID, msg.Summary); !st) {
      // Standard error would land in the middle of the screen: the log and
      // the status bar say it instead.
      m.addToLog(fmt::format("save summary failed (message {}): {}", msg.MessageID, st.error().text()), true);
      m.setStatus("summary not saved: " + st.error().text(), true);
    }
  }
  std::optional<db::Message> toMark;
  for (auto& x : m.list->messages) {
    if (x.ID != msg.MessageID) continue;
    // The row's kept record shows the summary from now on.
    db::Message whole = db::MessageOf(x);
    // The kept record is shared and const, so a changed copy replaces it. make_shared copies
    // whole, which leaves it free to be moved into toMark afterwards.
    whole.Summary = msg.Summary;
    db::KeepWhole(x, std::make_shared<const db::Message>(whole));
    if (m.cfg.AI.MarkReadOnSummarize && !x.Read) toMark = std::move(whole);
  }
  // The mark-as-read command waits until the loop and this filter run are done, so whatever it
  // does to the list cannot disturb the iteration.
  applyFilter(m);
  // The overlay holds its own copy of the message, which the loop over the list rows does not
  // reach.
  if (m.ai->summaryMessage.ID == msg.MessageID) m.ai->summaryMessage.Summary = msg.Summary;
  if (toMark) return setMessageReadCmd(m, true, false, *toMark);
  return {};
}

// ---- Desktop theme watch ----

tui::Cmd onOmarchyTick(Model& m, const OmarchyThemeTickMsg& msg) {
  // Returning no command ends this chain of ticks. If the watch was restarted as generation 4, a
  // late tick of generation 3 stops here instead of running a second chain beside the new one.
  if (msg.Generation != m.omarchyWatchGeneration || !isMatchOmarchy(m.cfg.Theme)) return {};
  tui::Cmd next = omarchyWatchCmd(m.omarchyWatchGeneration);
  std::string sig = m.services->currentOmarchySignature();
  // An unchanged signature only arms the next tick; the styles are not rebuilt and the reader is
  // not redrawn.
  if (sig == m.omarchySig) return next;
  m.omarchySig = sig;
  auto [theme, index] = MergedThemeFromConfig(m.cfg);
  m.confirmedTheme = m.activeTheme = index;
  m.setStyles(BuildStyles(theme, m.cfg.Display.Density, m.cfg.Display.PaneCorners));
  // The reader is drawn again in the new colours.
  if (m.messageListLength() > 0) m.setViewportForCurrentRow();
  return tui::Batch(next, termColorsCmd(m, theme.Fg, theme.Bg));
}

}  // namespace

void addResultRoutes(MsgRoutes& r) {
  r.on<AccountSavedMsg>(onAccountSaved);
  r.on<AccountDatabaseSavedMsg>(onAccountDatabaseSaved);
  r.on<AccountDeletedMsg>(onAccountDeleted);
  r.on<AccountDatabaseDeletedMsg>(onAccountDatabaseDeleted);
  r.on<AccountOrderChangedMsg>([](Model& m, const AccountOrderChangedMsg& c) {
    return persistAccountConfigChange(
        m, [ids = c.OrderedIDs](config::Config& cfg) { cfg.ReorderAccounts(ids); }, "account order saved",
        c.FocusConfigID);
  });
  r.on<AccountDefaultChangedMsg>([](Model& m, const AccountDefaultChangedMsg& c) {
    return persistAccountConfigChange(
        m,
        [id = c.ConfigID](config::Config& cfg) {
          // An ID that no longer names an account clears the default instead of storing a dangling
          // one. The success status shows the name from the message in both cases.
          if (cfg.AccountByID(id)) {
            cfg.DefaultAccountID = id;
          } else {
            cfg.DefaultAccountID.clear();
          }
        },
        "default sender: " + c.Name, c.ConfigID);
  });
  r.on<UpdateCheckedMsg>(onUpdateChecked);
  r.on<SupportNudgeMsg>([](Model& m, const SupportNudgeMsg&) { return handleSupportNudge(m); });
  r.on<AISummaryFetchedMsg>(onSummary);
  r.on<ClipboardCopiedMsg>([](Model& m, const ClipboardCopiedMsg& c) {
    if (c.Err) {
      m.setComposeStatus("copy failed: " + c.Err->text(), true);
    } else {
      m.setComposeStatus("copied to clipboard", false);
    }
    return m.clearStatusCmd();
  });
  r.on<BrowserOpenedMsg>([](Model& m, const BrowserOpenedMsg& b) {
    // The failure text gives the address instead of the error, so the user can still open it by
    // hand.
    return b.Err ? m.statusAndClear("Could not open your browser — " + b.URL, true)
                 : m.statusAndClear("opened in browser", false);
  });
  r.on<OmarchyThemeTickMsg>(onOmarchyTick);
}

}  // namespace lp::ui
