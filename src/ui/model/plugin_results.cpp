// The central switch's cases for plugin and PGP results: the display
// revision is raised where the panes behind compose may change, then the
// plugin screens' handler takes the result.
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"

namespace lp::ui {

bool handlePluginResultMsgs(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  if (const auto* r = msg.as<OutgoingProtectedMsg>()) return out = handleOutgoingProtected(m, *r), true;
  auto bump = [&] { ++m.composeDisplayRevision; };
  if (const auto* r = msg.as<PluginResultMsg>()) return bump(), out = handlePluginResult(m, *r), true;
  if (const auto* r = msg.as<PluginBulkStepMsg>()) return bump(), out = handleBulkStep(m, *r), true;
  if (const auto* r = msg.as<PluginEventMsg>()) return bump(), out = handlePluginEvent(m, *r), true;
  if (const auto* r = msg.as<PluginReportMsg>()) return out = handlePluginReport(m, *r), true;
  if (const auto* r = msg.as<PluginAnnotationsRefreshedMsg>()) {
    bump();
    out = handlePluginAnnotationsRefreshed(m, r->MessageID, r->Annotations, r->Err);
    return true;
  }
  if (msg.is<PluginAnnotationCountsMsg>() || msg.is<PluginAnnotationsClearedMsg>())
    return bump(), out = handlePluginCleanupMsg(m, msg), true;
  if (msg.is<PluginSecretPresenceMsg>() || msg.is<PluginSecretSavedMsg>() || msg.is<PluginTestResultMsg>())
    return out = handlePluginSettingsMsg(m, msg), true;
  if (const auto* r = msg.as<CatalogLoadedMsg>()) return bump(), out = handleCatalogLoaded(m, r->Entries, r->Err), true;
  if (const auto* r = msg.as<CatalogChangedMsg>()) {
    bump();
    out = handleCatalogChanged(m, r->ID, r->Name, r->Action, r->Err);
    return true;
  }
  if (const auto* r = msg.as<ReportSavedMsg>()) return out = handleReportSaved(m, r->Path, r->Err), true;
  if (const auto* r = msg.as<ReportPrintedMsg>()) return out = handleReportPrinted(m, r->Tool, r->Err), true;
  if (const auto* r = msg.as<PGPDecodedMsg>()) return out = handlePGPDecoded(m, r->MessageID, r->View, r->Err), true;
  return false;
}

}  // namespace lp::ui
