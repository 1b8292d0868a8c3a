// Report runs from the plugin list: the run's context and query executor,
// the command that runs it off the loop, and the result it leaves; and
// the export keys of a report result.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "plugin/manager.h"
#include "pluginquery/executor.h"
#include "pluginquery/report.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/plugins/plugin_ui.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct PluginReportMsg;

// The account and folder under the sidebar cursor, the local time and zone.
pluginquery::ReportContext reportContext(const Model& m);
// Starts the plugin's report run, or refuses it while another run is in flight.
tui::Cmd startPluginReport(Model& m, const std::string& pluginID);
// Answers exactly one PluginReportMsg.
tui::Cmd runPluginReportCmd(std::shared_ptr<db::DB> store, std::string pluginID,
                            std::shared_ptr<const plugin::Manager> manager, Context ctx,
                            pluginquery::ReportContext rc, std::shared_ptr<pluginquery::Executor> exec);
// "report: N rounds, M queries".
std::string reportHeading(int rounds, int queries);

// Only a report result (no card), not showing its details, with a view or
// a non-blank body can be copied, saved or printed.
bool exportable(const PluginResult& r);
inline bool exportable(const std::optional<PluginResult>& r) { return r && exportable(*r); }
// The result as the plain text that is copied, saved and printed.
std::string pluginResultPlainText(const Model& m, const PluginResult& r);
// c copies, s saves, p prints an exportable result (copy and print through
// the model's Services::reportExport); none when the key is not taken.
std::optional<tui::Cmd> handleReportExportKey(Model& m, const tui::KeyMsg& k);

}  // namespace lp::ui
