// The plugin state of the client's model (`Model::plugins`): the registry of
// discovered plugins, the context every interactive plugin call runs under,
// automatic processing, the caches of stored annotations and corrections,
// and the state of the plugin overlays (23 list, 24 run picker, 25 result,
// 26 message annotations, 27 confirmation, 28 plugin settings).
//
// The record holds data only; the screens that use it live beside it in
// ui/plugins. Replacing the registry (SetPlugins) builds a fresh record and
// carries over only the annotation and correction caches and the counts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/annotations.h"
#include "db/needs_you.h"
#include "db/types.h"
#include "plugin/annotations.h"
#include "plugin/events.h"
#include "plugin/manager.h"
#include "plugin/presentation.h"
#include "pluginquery/view.h"
#include "tui/widgets/textinput.h"
#include "ui/panels/overlay_ids.h"

namespace lp::ui {

// The messages a run from the picker covers, as the user sees them named.
struct ReclassifyScope {
  std::string label;  // "current message", "3 selected messages", "12 messages in INBOX", ...
  bool view = false;  // the targets are the whole current view
};

// A titled group of card rows (the summary of a run over many messages).
struct CardSection {
  std::string title;
  std::vector<plugin::Fact> facts;
};

// The card the result overlay draws.
struct ResultCard {
  std::string title;
  std::string summary;     // may hold line feeds
  std::string status;      // info, success, warning, danger or neutral
  std::string confidence;  // already in display form
  std::vector<plugin::Fact> facts;
  std::vector<std::string> reasons;
  std::vector<CardSection> sections;
  bool canUnsubscribe = false;
};

// What the result overlay shows: a single run, a run over many messages or
// a report. Only a result without a card can be exported.
struct PluginResult {
  std::string pluginID;
  std::string pluginName;  // one safe line
  std::string subject;     // one safe line (a bulk run's scope)
  std::string heading;     // reports only
  std::string body;
  std::shared_ptr<const pluginquery::View> view;  // a report's view; none otherwise
  std::optional<ResultCard> card;
  std::vector<std::string> details;
  bool showDetails = false;  // the details are shown instead of the card
  std::shared_ptr<const db::Message> message;  // the source message, when known
  std::string annotationNote;
};

// A run of one plugin over several messages, one after another.
struct PluginBulkRun {
  std::string pluginID;
  std::string name;   // display name when the run started
  std::string scope;  // what the user was told the run covers
  std::deque<plugin::MessageMetadata> queue;  // not started yet, in order
  int total = 0;
  int done = 0;  // finished, failures included
  int ok = 0;
  int failed = 0;
  std::vector<std::string> reasons;  // at most 5 failure lines
  int changed = 0;
  int unchanged = 0;
  std::optional<std::map<std::string, int>> found;  // summary label -> messages
  Context ctx = Context::Background();
  Context::CancelFunc cancel;
  bool cancelled = false;
};

// The action the confirmation overlay (27) asks about.
//   kind 1: clear one plugin's annotations of one message
//   kind 2: clear every plugin annotation of one message
//   kind 3: clear every stored annotation of one plugin
//   kind 4: let a plugin process new mail automatically
//   kind 5: run a plugin over many messages
struct PluginConfirmAction {
  int kind = 0;
  std::string pluginID;
  int64_t messageID = 0;
  std::string label;
  int count = 0;
  std::string scope;
  bool view = false;
};

// The plugin settings screen (overlay 28, and the Settings screen's
// Plugins pane).
struct PluginSettingsState {
  std::string pluginID;
  int cursor = 0;
  // Secret key -> whether the keychain holds a value; none (or a missing
  // key) until the presence has been loaded.
  std::optional<std::map<std::string, bool>> secretSet;
  bool editing = false;
  tui::TextInput input;  // the secret being typed; emptied on Enter
  bool testing = false;
  Overlay origin = Overlay::kNone;
};

// The copy of the configuration's plugin settings the registry reads
// (ui/plugins/plugin_settings_source.h).
class PluginSettingsSource;

struct PluginUI {
  std::shared_ptr<plugin::Manager> manager;  // none when the plugins directory is unknown
  std::string dir;                           // "" when unknown
  std::optional<Error> discoveryErr;         // locating or reading the directory failed
  // Every interactive and bulk plugin call runs under ctx; cancel ends them.
  Context ctx = Context::Background();
  Context::CancelFunc cancel;
  std::string running;  // plugin of the run started from the picker still in flight
  std::string last;     // plugin last started from the picker
  std::vector<plugin::Plugin> picker;
  int pickerCursor = 0;
  std::vector<plugin::MessageMetadata> pickerMetas;  // one per target, prepared when the picker opens
  ReclassifyScope pickerScope;
  std::shared_ptr<PluginBulkRun> bulk;  // none when no bulk run is active
  std::optional<PluginResult> result;
  int scroll = 0;  // list, result and annotation overlays
  // Stored plugin annotations and the user's classification corrections,
  // by message id.
  std::map<int64_t, std::vector<db::PluginAnnotation>> annotations;
  std::map<int64_t, std::map<std::string, db::ClassificationOverride>> overrides;
  int64_t annotationsFor = 0;  // the message overlay 26 shows
  std::map<std::string, int64_t> counts;  // stored annotations per plugin id
  bool countsLoaded = false;
  int listCursor = 0;
  int annCursor = 0;
  std::optional<PluginConfirmAction> confirm;
  Overlay confirmOrigin = Overlay::kNone;
  std::shared_ptr<plugin::EventManager> events;  // automatic processing; none without plugins
  std::map<std::string, plugin::RuntimeStatus> eventStatus;
  PluginSettingsState settings;
  std::shared_ptr<PluginSettingsSource> settingsSrc;
  std::string pgpChoice;  // the plugin the user chose to do PGP; "" when none was chosen
  std::set<std::string> unaccepted;  // ids of the plugins the user has accepted nothing of
  Overlay listOrigin = Overlay::kNone;    // kNone: the main screen
  Overlay reportOrigin = Overlay::kNone;  // overlay open when the running report started
  Overlay resultOrigin = Overlay::kNone;  // where the result overlay returns to
};

}  // namespace lp::ui
