// Runs of one plugin over many messages: strictly one message after
// another, with progress on the status line, cancellation, the annotation
// cache kept current after each message, and a summary card at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "db/annotations.h"
#include "tui/runtime/msg.h"
#include "ui/plugins/plugin_ui.h"

namespace lp::ui {

struct Model;
struct PluginBulkStepMsg;

inline constexpr size_t kBulkReasons = 5;
inline constexpr size_t kBulkFoundShown = 8;

// Runs one step's command (a single-message run) and answers its result as
// PluginBulkStepMsg; any other answer becomes an empty step.
tui::Cmd runBulkStepCmd(tui::Cmd step);

// The plugin's own annotations as sorted "key=value" texts, values trimmed
// and lower-cased.
std::vector<std::string> annotationSet(const std::vector<db::PluginAnnotation>& anns, const std::string& pluginID);
// Whether the plugin's annotation set differs between before and after.
bool annotationSetChanged(const std::vector<db::PluginAnnotation>& before,
                          const std::vector<db::PluginAnnotation>& after, const std::string& pluginID);
// The summary label a message's annotations of the plugin give: its
// category's display form, else "Automated sender"; at most one.
std::vector<std::string> foundLabels(const std::vector<db::PluginAnnotation>& anns, const std::string& pluginID);
// The order of a finished run's found labels: more messages first, then by bytes.
bool foundLabelBefore(const std::map<std::string, int>& found, const std::string& a, const std::string& b);

// The name of the current view: "search results", "Needs You", "Waiting
// on Them", "Snoozed", "Unified Inbox", the folder's name or "this view".
std::string viewName(const Model& m);
// Drops selected ids that are not among the loaded messages.
void pruneSelection(Model& m);

// Starts a run of the plugin over the picked messages (none: nothing).
tui::Cmd startBulk(Model& m, const std::string& pluginID);
// The progress text, straight into the status fields.
void showBulkProgress(Model& m);
// Ends the run: the summary card in the result view, counts reloaded.
tui::Cmd finishBulk(Model& m);
tui::Cmd handleBulkStep(Model& m, const PluginBulkStepMsg& msg);

}  // namespace lp::ui
