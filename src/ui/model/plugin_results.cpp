// The routes of the plugin and PGP results: the display revision is raised
// where the panes behind compose may change, then the plugin screens'
// handler takes the result.
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

// fn after the panes behind compose are marked for redrawing.
template <class T, class F>
auto redrawn(F fn) {
  return [fn](Model& m, const T& r) {
    ++m.composeDisplayRevision;
    return fn(m, r);
  };
}

tui::Cmd redrawnCleanup(Model& m, const tui::Msg& msg) {
  ++m.composeDisplayRevision;
  return handlePluginCleanupMsg(m, msg);
}

}  // namespace

void addPluginRoutes(MsgRoutes& r) {
  r.on<OutgoingProtectedMsg>(handleOutgoingProtected);
  r.on<PluginResultMsg>(redrawn<PluginResultMsg>(handlePluginResult));
  r.on<PluginBulkStepMsg>(redrawn<PluginBulkStepMsg>(handleBulkStep));
  r.on<PluginEventMsg>(redrawn<PluginEventMsg>(handlePluginEvent));
  r.on<PluginReportMsg>(handlePluginReport);
  r.on<PluginAnnotationsRefreshedMsg>(redrawn<PluginAnnotationsRefreshedMsg>(
      [](Model& m, const PluginAnnotationsRefreshedMsg& a) {
        return handlePluginAnnotationsRefreshed(m, a.MessageID, a.Annotations, a.Err);
      }));
  // Each of these handlers tells its types apart itself.
  r.onMsg<PluginAnnotationCountsMsg>(redrawnCleanup);
  r.onMsg<PluginAnnotationsClearedMsg>(redrawnCleanup);
  r.onMsg<PluginSecretPresenceMsg>(handlePluginSettingsMsg);
  r.onMsg<PluginSecretSavedMsg>(handlePluginSettingsMsg);
  r.onMsg<PluginTestResultMsg>(handlePluginSettingsMsg);
  r.on<CatalogLoadedMsg>(redrawn<CatalogLoadedMsg>(
      [](Model& m, const CatalogLoadedMsg& c) { return handleCatalogLoaded(m, c.Entries, c.Err); }));
  r.on<CatalogChangedMsg>(redrawn<CatalogChangedMsg>([](Model& m, const CatalogChangedMsg& c) {
    return handleCatalogChanged(m, c.ID, c.Name, c.Action, c.Err);
  }));
  r.on<ReportSavedMsg>([](Model& m, const ReportSavedMsg& s) { return handleReportSaved(m, s.Path, s.Err); });
  r.on<ReportPrintedMsg>([](Model& m, const ReportPrintedMsg& p) { return handleReportPrinted(m, p.Tool, p.Err); });
  r.on<PGPDecodedMsg>([](Model& m, const PGPDecodedMsg& d) { return handlePGPDecoded(m, d.MessageID, d.View, d.Err); });
}

}  // namespace lp::ui
