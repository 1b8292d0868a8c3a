// Automatic processing of new mail in the client.
#include "ui/plugins/plugin_events.h"

#include <fmt/format.h>

#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/services.h"
#include "ui/plugins/annotation_store.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/triage/needs_you.h"

namespace lp::ui {

namespace {

// The number of consecutive failures after which the manager pauses a
// plugin (the host's default, which the client does not change).
constexpr int kPauseAfterFailures = 3;

// The registry's plugin when it takes part in automatic processing and a
// manager runs; else none.
std::optional<plugin::Plugin> eventPlugin(const Model& m, const std::string& pluginID) {
  // Both the registry and a running event manager are needed, so a caller that gets a plugin back
  // may use `m.plugins->events` without its own null check, as the "r" key does.
  if (!m.plugins->manager || !m.plugins->events) return std::nullopt;
  auto p = m.plugins->manager->PluginByID(pluginID);
  if (!p || !plugin::EventCapable(p->Manifest)) return std::nullopt;
  return p;
}

// Reads the copy in `eventStatus`, not the manager itself, so code that changes the manager must
// call refreshPluginEventStatus before asking here. An id without an entry gives a default status:
// not paused, no error.
plugin::RuntimeStatus statusOf(const Model& m, const std::string& pluginID) {
  auto it = m.plugins->eventStatus.find(pluginID);
  return it == m.plugins->eventStatus.end() ? plugin::RuntimeStatus{} : it->second;
}

// A default-constructed time stands for "never happened"; without this test the list would show an
// age counted from the clock's epoch.
bool isSet(plugin::EventTime t) { return t != plugin::EventTime{}; }

}  // namespace

void refreshPluginEventStatus(Model& m) {
  m.plugins->eventStatus = m.plugins->events ? m.plugins->events->Status() : std::map<std::string, plugin::RuntimeStatus>{};
}

void startPluginEvents(Model& m) {
  if (!m.db || !m.plugins->manager) return;
  auto events = plugin::NewEventManager(m.plugins->ctx, m.plugins->manager, std::make_shared<SharedDBAnnotationStore>(m.db));
  const auto ids = events->PluginIDs();
  // With no plugin to serve, the new manager is closed at once and never stored in the model.
  if (ids.empty()) {
    (void)events->Close(std::chrono::nanoseconds::zero());
    return;
  }
  // Each plugin gets its configured switch before the manager becomes reachable through the model,
  // and the status copy is taken only after that.
  for (const auto& id : ids) events->SetEnabled(id, m.cfg.PluginAutoEvents(id));
  m.plugins->events = std::move(events);
  refreshPluginEventStatus(m);
}

void enqueuePluginEvents(Model& m, const MailboxSyncedMsg& msg) {
  if (!m.plugins->events || msg.Err || msg.Cold || msg.NewMessages.empty()) return;
  std::vector<plugin::MessageMetadata> metas;
  metas.reserve(msg.NewMessages.size());
  for (const auto& message : msg.NewMessages) {
    // Messages without a positive ID are left out, so the batch can be shorter than the sync's
    // list, or even empty.
    if (message.ID > 0) metas.push_back(pluginMessageMetadata(m, message));
  }
  m.plugins->events->Enqueue(metas);
  refreshPluginEventStatus(m);
}

tui::Cmd pluginEventListenCmd(const Model& m) {
  if (!m.plugins->events) return {};
  return listenPluginEventsCmd(m.plugins->events->Updates(), m.plugins->ctx);
}

tui::Cmd handlePluginEvent(Model& m, const PluginEventMsg& msg) {
  const plugin::EventUpdate& u = msg.Update;
  // Must come before the pause text below, which takes LastError from the refreshed copy.
  refreshPluginEventStatus(m);
  std::vector<tui::Cmd> cmds;
  // A listener command delivers one update and ends, so the next one is queued whatever this
  // update says; skipping it on some path would leave later updates unread.
  cmds.push_back(pluginEventListenCmd(m));
  if (u.Paused) {
    m.setStatus(fmt::format("plugin {} paused after {} failures: {}", u.PluginID, kPauseAfterFailures,
                            sanitizePluginLine(statusOf(m, u.PluginID).LastError)),
                true);
    cmds.push_back(m.clearStatusCmd());
  }
  // Only a run that stored annotations makes the cached ones stale. The message's annotations and
  // the per-plugin counts are then read again in the background.
  if (!u.Err && u.Result.Outcome == plugin::AnnotationsStored) {
    cmds.push_back(loadMessageAnnotationsCmd(m.db, u.MessageID));
    cmds.push_back(loadPluginAnnotationCountsCmd(m.db));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd handlePluginAnnotationsRefreshed(Model& m, int64_t messageID, const std::vector<db::PluginAnnotation>& anns,
                                          const std::optional<Error>& err) {
  // A failed read leaves the cached annotations as they were.
  if (err) return {};
  // An empty result removes the entry instead of caching an empty list.
  if (anns.empty()) m.plugins->annotations.erase(messageID);
  else m.plugins->annotations[messageID] = anns;
  return needsYouRefreshCmd(m);
}

// Changes the model's configuration first, because saveConfig works on the model, and touches the
// running manager only after the save succeeded. A failed save puts the whole earlier
// configuration back and returns, so manager and configuration keep agreeing.
void setAutoEvents(Model& m, const std::string& pluginID, bool on) {
  const config::Config saved = m.cfg;
  config::PluginSettingsMap plugins = m.cfg.Plugins;
  // operator[] creates the settings entry for a plugin that has none yet.
  plugins[pluginID].AutoEvents = on;
  m.cfg.Plugins = std::move(plugins);
  if (!m.saveConfig()) {
    m.cfg = saved;
    return;
  }
  if (m.plugins->events) {
    m.plugins->events->SetEnabled(pluginID, on);
    refreshPluginEventStatus(m);
  }
  m.setStatus(fmt::format("auto-processing for plugin {} is {}", pluginID, on ? "on" : "off"), false);
}

// An empty result leaves `handled` false, telling the caller that the key was not used here.
// Switching off takes effect at once, while switching on only opens the confirmation.
PluginEventKeyResult handlePluginEventKey(Model& m, const tui::KeyMsg& key, const PluginListEntry& entry) {
  if (!entry.installed || !eventPlugin(m, entry.pluginID)) return {};
  const std::string k = key.String();
  if (k == "a") {
    if (m.cfg.PluginAutoEvents(entry.pluginID)) {
      setAutoEvents(m, entry.pluginID, false);
      return {m.clearStatusCmd(), true};
    }
    // Kind 4 is confirmAutoEvents; nothing is enabled yet at this point.
    PluginConfirmAction enable;
    enable.kind = 4;
    enable.pluginID = entry.pluginID;
    enable.label = entry.label;
    m.plugins->confirm = std::move(enable);
    // The current overlay has to be remembered before the next line overwrites it.
    m.plugins->confirmOrigin = m.overlay;
    m.overlay = Overlay::kPluginConfirm;
    return {{}, true};
  }
  // While the plugin is not paused, "r" falls through as unhandled.
  if (k == "r" && statusOf(m, entry.pluginID).Paused) {
    m.plugins->events->Resume(entry.pluginID);
    refreshPluginEventStatus(m);
    return {m.statusAndClear("resumed plugin " + entry.pluginID + "; dropped events are not replayed", false), true};
  }
  return {};
}

std::vector<std::string> pluginEventLines(const Model& m, const std::string& pluginID) {
  if (!m.plugins->manager) return {};
  // eventPlugin is not used here because it also demands a running manager, and this view must
  // still report "Unavailable" without one.
  auto p = m.plugins->manager->PluginByID(pluginID);
  if (!p || !plugin::EventCapable(p->Manifest)) return {};
  const plugin::RuntimeStatus s = statusOf(m, pluginID);
  const bool on = m.cfg.PluginAutoEvents(pluginID);
  std::vector<std::string> out;
  if (!m.plugins->events) {
    // The order of the cases matters: a paused plugin may still be switched on in the
    // configuration, and the pause is what the user has to see.
    out.push_back("Automatic processing  Unavailable");
  } else if (s.Paused) {
    out.push_back("Automatic processing  Paused after repeated failures (r resumes)");
    out.push_back("Why  " + sanitizePluginLine(s.LastError));
  } else if (on) {
    out.push_back("Automatic processing  On");
    out.push_back("Runs on new messages using safe metadata only.");
  } else {
    out.push_back("Automatic processing  Off (a turns it on)");
  }
  // A plugin that is off still shows its counters when they tell something: off with 2 dropped
  // events prints the line, off with no drops or failures does not.
  if (on || s.Dropped > 0 || s.ConsecutiveFailures > 0) {
    const char* sep = m.styles.PlainUI ? "|" : "·";
    out.push_back(fmt::format("Queue {} {} {} {} failures {} {} dropped {}", s.Queued, sep,
                              s.Running ? "running" : "idle", sep, s.ConsecutiveFailures, sep, s.Dropped));
  }
  if (isSet(s.LastSuccess)) out.push_back("Last run  " + pluginEventAge(s.LastSuccess));
  if (isSet(s.LastFailure)) out.push_back("Last problem  " + pluginEventAge(s.LastFailure));
  // While paused, the same error already stands in the "Why" line.
  if (!s.LastError.empty() && !s.Paused) out.push_back("Last error  " + sanitizePluginLine(s.LastError));
  return out;
}

std::vector<std::string> pluginEventHints(const Model& m, const PluginListEntry& entry) {
  if (!entry.installed || !eventPlugin(m, entry.pluginID)) return {};
  // The list is flat, key then label; a paused plugin gives "a", "auto on/off", "r", "resume".
  std::vector<std::string> out{"a", "auto on/off"};
  if (statusOf(m, entry.pluginID).Paused) {
    out.push_back("r");
    out.push_back("resume");
  }
  return out;
}

// The model's plugin services, as the loop reaches them.
tui::Cmd Services::pluginEventListenCmd(const Model& m) { return ui::pluginEventListenCmd(m); }
// The `ui::` qualifier is required: the bare name would find this member first and call itself.
void Services::enqueuePluginEvents(Model& m, const MailboxSyncedMsg& msg) { ui::enqueuePluginEvents(m, msg); }

}  // namespace lp::ui
