// The plugin list's data and the clean-up of stored annotations: the
// per-plugin counts, the deletion a confirmation starts, and how their
// results patch the annotation cache and the counts.
#pragma once

#include <memory>

#include "tui/runtime/msg.h"
#include "ui/model/plugin_msgs.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// What the plugin confirmation (overlay 27) asks about (`kind` of
// PluginConfirmAction).
enum PluginConfirmKind : int {
  confirmClearPluginOnMessage = 1,  // one plugin's annotations of one message
  confirmClearMessage = 2,          // every plugin annotation of one message
  confirmClearPlugin = 3,           // everything one plugin stored
  confirmAutoEvents = 4,            // let one plugin process new mail
  confirmBulkRun = 5,               // run one plugin on many messages
};

// Reads the number of stored annotations per plugin id; answers
// PluginAnnotationCountsMsg. No command without a store.
tui::Cmd loadPluginAnnotationCountsCmd(const std::shared_ptr<db::DB>& store);

// Deletes what a confirmed clean-up names (kinds 1 to 3) and reads the
// counts again; answers PluginAnnotationsClearedMsg. Only the annotation
// table changes.
tui::Cmd clearAnnotationsCmd(std::shared_ptr<db::DB> store, PluginConfirmAction action);

// Keeps both cursors of the plugin state inside their lists.
void clampPluginCursors(Model& m);
// Scrolls the stored-annotations view so that the selected group shows.
void revealAnnotationCursor(Model& m);
// Drops from the annotation cache what a finished clean-up deleted.
void patchAnnotationCache(Model& m, const PluginConfirmAction& action);

}  // namespace lp::ui
