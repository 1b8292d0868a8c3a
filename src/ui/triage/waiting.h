// Waiting on Them: the conversations in which the user wrote the latest
// message and waits for someone else's answer, oldest first; stop, resume,
// undo, the palette items, the reasons and the awaited names.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "conversation/conversation.h"
#include "db/list_rows.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/input/command_items.h"
#include "ui/list/message_list.h"
#include "ui/triage/triage_state.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct WaitingLoadedMsg;
struct WaitingStopMsg;

conversation::AddressSet myAddresses(const std::vector<config::AccountConfig>& accounts);
std::string displayParticipant(const std::string& name, const std::string& addr);
// The waiting conversations with display names, the stopped map and the
// conversation snoozes to wake.
struct ComputedWaiting {
  std::vector<WaitingThread> threads;
  std::map<int64_t, std::string> stopped;
  std::vector<std::string> wake;
};
ComputedWaiting computeWaitingWithSnoozes(const std::vector<db::Message>& candidates,
                                          const conversation::AddressSet& own, const conversation::KeySet& stopped,
                                          const conversation::KeySet& snoozed, db::Time since);
// The same over slim rows (the store's candidate rows): the waiting threads'
// records hold the rows' fields, without bodies.
ComputedWaiting computeWaitingWithSnoozes(const db::ListRows& candidates, const conversation::AddressSet& own,
                                          const conversation::KeySet& stopped, const conversation::KeySet& snoozed,
                                          db::Time since);
bool selectedWaiting(const Model& m);
tui::Cmd loadWaitingCmd(const Model& m);
// One load at a time: a request during a load runs once that load is in.
tui::Cmd requestWaitingRefresh(Model& m);
tui::Cmd handleWaitingMsg(Model& m, const WaitingLoadedMsg& msg);
tui::Cmd handleWaitingMsg(Model& m, const WaitingStopMsg& msg);
tui::Cmd setWaitingStoppedCmd(std::shared_ptr<db::DB> store, std::vector<std::string> keys, bool stopped);
tui::Cmd executeWaitingCommand(Model& m, const std::string& id);
std::vector<std::string> waitingExplanationLines(const Model& m, int64_t id, db::Time now);
std::string agoText(std::chrono::seconds d);
std::string summarizeNames(const std::vector<std::string>& names);
// The sender column in Waiting on Them: whom the conversation waits for.
bool waitingSender(const Model& m, const ListMessage& msg, std::string& text);

}  // namespace lp::ui
