// A finished single-message run: the result the overlay shows, the status
// text, the annotation cache and the reloads a stored outcome asks for.
#include "base/gotext.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/triage/needs_you.h"

namespace lp::ui {

namespace {

// The result overlay opens over the main screen or the plugin list only;
// elsewhere the status tells where to find it.
bool resultMayOpen(const Model& m) { return m.overlay == Overlay::kNone || m.overlay == Overlay::kPlugins; }

// Starts with its own separator, as it is appended to a status that is already complete.
constexpr const char* kElsewhere = "; open Plugins to view the result";

}  // namespace

tui::Cmd handlePluginResult(Model& m, const PluginResultMsg& r) {
  auto& pl = *m.plugins;
  if (!pl.running.empty() && pl.running == r.PluginID) pl.running.clear();
  std::shared_ptr<const db::Message> source = r.Source;
  if (!source) {
    // The message sent with the run is preferred; otherwise it is looked up by id. Source can
    // still be null after this, and the card helpers are then given a null pointer.
    if (auto msg = pluginResultMessage(m, r.MessageID)) source = std::make_shared<const db::Message>(std::move(*msg));
  }

  if (r.Err) {
    std::string name = pluginDisplayName(m, r.PluginID);
    ResultCard card = finishMessageCard(m, source.get(), errorCard(name, *r.Err));
    PluginResult res;
    res.pluginID = r.PluginID;
    res.pluginName = name;
    res.subject = sanitizePluginLine(r.Subject);
    res.card = card;
    res.details = messageDetails(m, r);
    res.message = source;
    // Stored whether or not the overlay may open, so that the result can be viewed from Plugins
    // later.
    pl.result = std::move(res);
    if (resultMayOpen(m)) {
      pl.scroll = 0;
      pl.resultOrigin = Overlay::kNone;
      m.overlay = Overlay::kPluginResult;
      m.setStatus(card.title, true);
    } else {
      m.setStatus(card.title + kElsewhere, true);
    }
    return m.clearStatusCmd();
  }

  // Without RefreshedOK the cached annotations stay as they were. An empty refreshed list means
  // that the message has none left, so its entry is removed instead of being kept empty.
  if (r.RefreshedOK) {
    if (r.Refreshed.empty()) pl.annotations.erase(r.MessageID);
    else pl.annotations[r.MessageID] = r.Refreshed;
  }
  // The id stands in for the name when there is no manager or it does not know the plugin.
  std::string name = r.PluginID;
  if (pl.manager) {
    if (auto p = pl.manager->PluginByID(r.PluginID)) name = p->Manifest.Name;
  }
  std::string change = changeNote(r);
  std::string note = annotationNote(r.Result);
  if (!change.empty()) {
    // With an empty annotation note the join begins with "; ", which the next line removes, so a
    // change on its own reads as plain text.
    note = note + "; " + change;
    if (note.starts_with("; ")) note.erase(0, 2);
  }
  std::string safeName = sanitizePluginLine(name);
  PluginResult res;
  res.pluginID = r.PluginID;
  res.pluginName = safeName;
  res.subject = sanitizePluginLine(r.Subject);
  res.body = formatPluginData(r.Result.Response.Data);
  res.annotationNote = note;
  res.card = messageCard(m, safeName, r, source.get());
  res.details = messageDetails(m, r);
  res.message = source;
  pl.result = std::move(res);

  const auto outcome = r.Result.Outcome;
  // The plugin itself finished, but its annotations were refused or not saved. The status then
  // adds the note and is shown as an error, while the result still opens as usual.
  const bool failedStore = outcome == plugin::AnnotationsRejected || outcome == plugin::AnnotationsNotSaved;
  std::string status = "plugin " + r.PluginID + " completed (" +
                       FormatDuration(std::chrono::round<std::chrono::milliseconds>(r.Elapsed)) + ")";
  if (!change.empty()) status += "; " + change;
  if (failedStore) status += "; " + pl.result->annotationNote;
  if (resultMayOpen(m)) {
    pl.scroll = 0;
    pl.resultOrigin = Overlay::kNone;
    m.overlay = Overlay::kPluginResult;
  } else {
    status += kElsewhere;
  }
  m.setStatus(status, failedStore);
  // Counts and the needs-you list depend on stored annotations, so other outcomes skip both
  // reloads. Without a database an empty command takes the place of the count load.
  if (outcome != plugin::AnnotationsStored) return m.clearStatusCmd();
  return tui::Batch(m.clearStatusCmd(), m.db ? loadPluginAnnotationCountsCmd(m.db) : tui::Cmd{},
                    needsYouRefreshCmd(m));
}

}  // namespace lp::ui
