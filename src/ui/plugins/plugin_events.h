// Automatic processing of new mail in the client: the event manager built
// for each registry, the new messages of every sync handed to it, its
// updates turned into refreshed caches and statuses, the on/off switch
// (configuration and running manager), and the plugin list's status lines,
// hints and keys ("a" on/off, "r" resume).
//
// Exactly one listener command waits on the current manager's update
// queue: Init starts the first, handlePluginEvent the next one after each
// update, and a registry reload after start-up answers with one for the
// new manager (a listener of a replaced manager ends without a message,
// because the old plugin context is cancelled first).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/annotations.h"
#include "plugin/events.h"
#include "plugin/metadata.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct MailboxSyncedMsg;
struct PluginEventMsg;
struct PluginListEntry;

// Builds the event manager for the current registry (none without a store,
// a registry or an event-capable plugin) and enables each plugin as its
// auto_events says.
void startPluginEvents(Model& m);
// Feeds the new messages of a warm, successful sync to the manager.
void enqueuePluginEvents(Model& m, const MailboxSyncedMsg& msg);
// The one listener of the current manager; none without one.
tui::Cmd pluginEventListenCmd(const Model& m);
tui::Cmd handlePluginEvent(Model& m, const PluginEventMsg& msg);
tui::Cmd handlePluginAnnotationsRefreshed(Model& m, int64_t messageID, const std::vector<db::PluginAnnotation>& anns,
                                          const std::optional<Error>& err);
// Reads one message's plugin annotations; none without a store. Answers
// PluginAnnotationsRefreshedMsg.
tui::Cmd loadMessageAnnotationsCmd(std::shared_ptr<db::DB> store, int64_t messageID);
// Waits for the next update of the queue: PluginEventMsg, or no message
// when ctx ends (or the program stops) first.
tui::Cmd listenPluginEventsCmd(std::shared_ptr<plugin::EventUpdates> updates, Context ctx);
// eventStatus = the manager's status (empty without one).
void refreshPluginEventStatus(Model& m);
// Switches a plugin's automatic processing in the configuration (saved;
// restored when the save fails) and in the running manager. The caller
// answers with the status clear.
void setAutoEvents(Model& m, const std::string& pluginID, bool on);

struct PluginEventKeyResult {
  tui::Cmd cmd;
  bool handled = false;
};
// "a" and "r" of the plugin list for an installed event-capable plugin.
PluginEventKeyResult handlePluginEventKey(Model& m, const tui::KeyMsg& key, const PluginListEntry& entry);
// The automatic-processing lines of a plugin in the list.
std::vector<std::string> pluginEventLines(const Model& m, const std::string& pluginID);
// Key, label pairs for the list's hints.
std::vector<std::string> pluginEventHints(const Model& m, const PluginListEntry& entry);
// "just now", "%dm ago", "%dh ago", "%dd ago".
std::string pluginEventAge(plugin::EventTime t, plugin::EventTime now);
std::string pluginEventAge(plugin::EventTime t);

}  // namespace lp::ui
