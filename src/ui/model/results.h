// The routes of the account saves and deletes, the update check, AI
// summaries, the clipboard, the browser and the desktop-theme watch, and the
// commands they issue.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct AccountSavedMsg;
struct AccountDeletedMsg;
struct AccountsGate;

class MsgRoutes;

void addResultRoutes(MsgRoutes& r);

// Store writes that follow an account's configuration save or delete; the
// answers carry both configurations so a failure can be rolled back.
tui::Cmd saveAccountDatabaseCmd(const AccountSavedMsg& req, config::Config previous, config::Config next,
                                std::shared_ptr<db::DB> store);
// The deletion holds the accounts gate (when given) while the rows go.
tui::Cmd deleteAccountDatabaseCmd(const AccountDeletedMsg& req, config::Config previous, config::Config next,
                                  std::shared_ptr<db::DB> store, std::shared_ptr<AccountsGate> gate = nullptr);
// One edit of the account list written at once; the model takes it only
// when the write succeeded.
tui::Cmd persistAccountConfigChange(Model& m, const std::function<void(config::Config&)>& edit,
                                    const std::string& okStatus, const std::string& focusID);

}  // namespace lp::ui
