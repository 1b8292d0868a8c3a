// The results of plugin and PGP work as they reach the client's central
// switch, and the plugin screens' handlers those cases call (defined by the
// plugin and PGP screens in ui/plugins, ui/reader and ui/compose).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/annotations.h"
#include "db/types.h"
#include "plugin/events.h"
#include "plugin/metadata.h"
#include "plugin/protocol.h"
#include "plugincatalog/catalog.h"
#include "pluginquery/report.h"
#include "tui/runtime/msg.h"
#include "ui/compose/compose_send_msg.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/reader/pgp_state.h"

namespace lp::ui {

struct Model;
class MsgRoutes;
struct PgpView;

// A finished single-message run of a plugin.
struct PluginResultMsg {
  std::string PluginID;
  int64_t MessageID = 0;
  std::string Subject;
  plugin::MessageMetadataResult Result;
  std::optional<Error> Err;
  std::chrono::milliseconds Elapsed{0};
  std::vector<db::PluginAnnotation> Refreshed;
  bool RefreshedOK = false, Compared = false, Changed = false;
  std::shared_ptr<const db::Message> Source;
};
// One step of a run over many messages.
struct PluginBulkStepMsg {
  PluginResultMsg Result;
};
// One update of automatic processing.
struct PluginEventMsg {
  plugin::EventUpdate Update;
};
struct PluginReportMsg {
  std::string PluginID;
  pluginquery::ReportResult Result;
  std::optional<Error> Err;
  std::chrono::milliseconds Elapsed{0};
};
struct PluginAnnotationsRefreshedMsg {
  int64_t MessageID = 0;
  std::vector<db::PluginAnnotation> Annotations;
  std::optional<Error> Err;
};
struct PluginAnnotationCountsMsg {
  std::map<std::string, int64_t> Counts;
  std::optional<Error> Err;
};
struct PluginAnnotationsClearedMsg {
  PluginConfirmAction Action;
  std::optional<Error> Err;
  std::map<std::string, int64_t> Counts;
  bool CountsOK = false;
};
struct PluginSecretPresenceMsg {
  std::string PluginID;
  std::map<std::string, bool> Set;
};
struct PluginSecretSavedMsg {
  std::string PluginID, Key;
  bool Cleared = false;
  std::optional<Error> Err;
};
struct PluginTestResultMsg {
  std::string PluginID;
  plugin::Response Response;
  std::optional<Error> Err;
};
struct CatalogLoadedMsg {
  std::vector<plugincatalog::Entry> Entries;
  std::optional<Error> Err;
};
struct CatalogChangedMsg {
  std::string ID, Name;
  std::string Action;  // "install", "update" or "remove"
  std::optional<Error> Err;
};
struct ReportSavedMsg {
  std::string Path;
  std::optional<Error> Err;
};
struct ReportPrintedMsg {
  std::string Tool;
  std::optional<Error> Err;
};
struct PGPDecodedMsg {
  int64_t MessageID = 0;
  std::shared_ptr<const PgpView> View;
  std::optional<Error> Err;
};

// A queued send after a plugin signed or encrypted it.
struct OutgoingProtectedMsg {
  SendQueuedMsg Queued;
  std::optional<Error> Err;
};
// A failure is shown in compose as a text that begins "Not sent"; a
// protected message goes on to the outbox.
tui::Cmd handleOutgoingProtected(Model& m, const OutgoingProtectedMsg& r);

// The plugin screens' handlers.
tui::Cmd handlePluginResult(Model& m, const PluginResultMsg& r);
tui::Cmd handleBulkStep(Model& m, const PluginBulkStepMsg& r);
tui::Cmd handlePluginEvent(Model& m, const PluginEventMsg& r);
tui::Cmd handlePluginReport(Model& m, const PluginReportMsg& r);
tui::Cmd handlePluginAnnotationsRefreshed(Model& m, int64_t messageID, const std::vector<db::PluginAnnotation>& anns,
                                          const std::optional<Error>& err);
tui::Cmd handlePluginCleanupMsg(Model& m, const tui::Msg& msg);
tui::Cmd handlePluginSettingsMsg(Model& m, const tui::Msg& msg);
tui::Cmd handleCatalogLoaded(Model& m, const std::vector<plugincatalog::Entry>& entries,
                             const std::optional<Error>& err);
tui::Cmd handleCatalogChanged(Model& m, const std::string& id, const std::string& name, const std::string& action,
                              const std::optional<Error>& err);
tui::Cmd handleReportSaved(Model& m, const std::string& path, const std::optional<Error>& err);
tui::Cmd handleReportPrinted(Model& m, const std::string& tool, const std::optional<Error>& err);
tui::Cmd handlePGPDecoded(Model& m, int64_t messageID, const std::shared_ptr<const PgpView>& view,
                          const std::optional<Error>& err);

// The routes of the messages above (plugin_results.cpp).
void addPluginRoutes(MsgRoutes& r);

}  // namespace lp::ui
