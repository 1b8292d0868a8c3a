// The plugin list's data and the clean-up of stored annotations.
#include "ui/plugins/plugin_cleanup.h"

#include <fmt/format.h>

#include "db/db.h"

namespace lp::ui {

tui::Cmd loadPluginAnnotationCountsCmd(const std::shared_ptr<db::DB>& store) {
  if (!store) return {};
  return [store]() -> tui::Msg {
    pluginAnnotationCountsMsg out;
    if (auto counts = store->PluginAnnotationCounts()) {
      out.Counts = std::move(*counts);
    } else {
      out.Err = counts.error();
    }
    return out;
  };
}

tui::Cmd clearAnnotationsCmd(std::shared_ptr<db::DB> store, pluginConfirmAction action) {
  return [store = std::move(store), action = std::move(action)]() -> tui::Msg {
    pluginAnnotationsClearedMsg out;
    out.Action = action;
    if (!store) {
      out.Err = Error("no database");
      return out;
    }
    Status st;
    switch (action.kind) {
      case confirmClearPluginOnMessage: st = store->DeletePluginAnnotations(action.pluginID, action.messageID); break;
      case confirmClearMessage: st = store->DeleteMessagePluginAnnotations(action.messageID); break;
      case confirmClearPlugin: st = store->DeletePluginAnnotationsForPlugin(action.pluginID); break;
      default: st = Fail(fmt::format("unknown cleanup kind {}", action.kind));
    }
    if (!st) {
      out.Err = st.error();
      return out;
    }
    // A failed re-count is not the clean-up's failure: the counts stay.
    if (auto counts = store->PluginAnnotationCounts()) {
      out.Counts = std::move(*counts);
      out.CountsOK = true;
    }
    return out;
  };
}

}  // namespace lp::ui
