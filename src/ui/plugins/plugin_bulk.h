// Runs of one plugin over many messages: strictly one message after
// another, with progress on the status line, cancellation, the annotation
// cache kept current after each message, and a summary card at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "db/annotations.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

inline constexpr size_t kBulkReasons = 5;
inline constexpr size_t kBulkFoundShown = 8;

// Runs one step's command (a single-message run) and answers its result as
// pluginBulkStepMsg; any other answer becomes an empty step.
tui::Cmd runBulkStepCmd(tui::Cmd step);

// The plugin's own annotations as sorted "key=value" texts, values trimmed
// and lower-cased.
std::vector<std::string> annotationSet(const std::vector<db::PluginAnnotation>& anns, const std::string& pluginID);
// The order of a finished run's found labels: more messages first, then by bytes.
bool foundLabelBefore(const std::map<std::string, int>& found, const std::string& a, const std::string& b);

}  // namespace lp::ui
