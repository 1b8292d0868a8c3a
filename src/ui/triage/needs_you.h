// Needs You: the inbox messages across all accounts that wait for the
// user, most pressing first; its count, dismissal with undo, palette items
// and the reasons a message is listed. Also the one entry that loads
// whichever virtual view the sidebar cursor is on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui/runtime/msg.h"
#include "ui/input/command_items.h"
#include "ui/panels/manager_chrome.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct NeedsYouCountMsg;
struct NeedsYouDismissMsg;

bool selectedNeedsYou(const Model& m);
tui::Cmd loadNeedsYouCmd(std::shared_ptr<db::DB> store, uint64_t readVersion, bool unreadOnly);
// The count load, and the list load while the Needs You row is selected
// outside search.
tui::Cmd needsYouRefreshCmd(const Model& m);
tui::Cmd handleNeedsYouMsg(Model& m, const NeedsYouCountMsg& msg);
tui::Cmd handleNeedsYouMsg(Model& m, const NeedsYouDismissMsg& msg);
tui::Cmd setDismissedCmd(std::shared_ptr<db::DB> store, std::vector<int64_t> ids, bool dismissed);
tui::Cmd executeNeedsYouCommand(Model& m, const std::string& id);
std::vector<std::string> needsYouReasons(const Model& m, int64_t id);
std::vector<std::string> needsYouExplanationLines(const Model& m, int64_t id, const ManagerChrome& chrome);
// The sidebar count: the last count less the messages whose deletion is
// confirmed or pending.
int64_t needsYouShownCount(const Model& m);

// Shared by the triage views: opens the message annotations view (overlay
// 26) on a message, and hands a view's list to the message list at once.
tui::Cmd openAnnotationsView(Model& m, int64_t messageID);
struct MessagesLoadedMsg;
tui::Cmd installViewList(Model& m, MessagesLoadedMsg list);

}  // namespace lp::ui
