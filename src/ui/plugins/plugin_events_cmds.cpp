// Automatic processing's background commands and the age texts of the
// plugin list.
#include <fmt/format.h>

#include <stop_token>

#include "db/db.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_events.h"

namespace lp::ui {

tui::Cmd listenPluginEventsCmd(std::shared_ptr<plugin::EventUpdates> updates, Context ctx) {
  if (!updates) return {};
  // The command owns its share of the queue and its own context, so the wait does not depend on
  // the model still holding that queue.
  return [updates = std::move(updates), ctx = std::move(ctx)]() -> tui::Msg {
    // Stopping the program cancels this derived context, not the one passed in.
    auto [wait, cancel] = ctx.WithCancel();
    // The program's end also ends the wait.
    std::stop_callback onStop(tui::CurrentStopToken(), [cancel = cancel] { cancel(); });
    auto u = updates->Receive(wait);
    if (!u) return {};
    return PluginEventMsg{std::move(*u)};
  };
}

tui::Cmd loadMessageAnnotationsCmd(std::shared_ptr<db::DB> store, int64_t messageID) {
  if (!store) return {};
  return [store = std::move(store), messageID]() -> tui::Msg {
    PluginAnnotationsRefreshedMsg out;
    out.MessageID = messageID;
    // A failure travels inside the message, so the handler can tell it from a message that has no
    // annotations.
    if (auto r = store->ListPluginAnnotations(messageID)) out.Annotations = std::move(*r);
    else out.Err = r.error();
    return out;
  };
}

// Units are cut off, not rounded: 119 minutes gives "1h ago" and 47 hours gives 47 / 24, "1d ago".
// A time later than `now` makes the difference negative and reads "just now".
std::string pluginEventAge(plugin::EventTime t, plugin::EventTime now) {
  using namespace std::chrono;
  const auto elapsed = now - t;
  if (elapsed < minutes(1)) return "just now";
  if (elapsed < hours(1)) return fmt::format("{}m ago", duration_cast<minutes>(elapsed).count());
  if (elapsed < hours(24)) return fmt::format("{}h ago", duration_cast<hours>(elapsed).count());
  return fmt::format("{}d ago", duration_cast<hours>(elapsed).count() / 24);
}

std::string pluginEventAge(plugin::EventTime t) { return pluginEventAge(t, std::chrono::system_clock::now()); }

}  // namespace lp::ui
