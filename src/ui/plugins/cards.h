// Result cards: a finished plugin run on one message, or a failed run,
// turned into the card the result overlay draws, the card drawn as lines,
// and the run's detail lines.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "ui/panels/manager_chrome.h"
#include "ui/plugins/card_lines.h"
#include "ui/plugins/plugin_ui.h"

namespace lp::ui {

struct Model;
struct PluginResultMsg;

// The card of a run without run error: from the plugin's presentation,
// else from refused annotations, else from the annotations, else from
// other data, else "No changes"; finished with the source message.
ResultCard messageCard(const Model& m, const std::string& name, const PluginResultMsg& r, const db::Message* msg);
// The card of a failed run; its summary is chosen from the error, never
// the error's own text.
ResultCard errorCard(const std::string& name, const Error& err);
// Unsubscribe availability, and the type and priority folded into the title.
ResultCard finishMessageCard(const Model& m, const db::Message* msg, ResultCard card);

// The marker colour of a card status.
std::string cardStatusColor(const Model& m, const std::string& status, const ManagerChrome& chrome);
// The card as styled lines at width cells (at least 20).
std::vector<std::string> cardLines(const Model& m, int width, const ResultCard& card, const ManagerChrome& chrome);

// Plain detail lines of a single-message run.
std::vector<std::string> messageDetails(const Model& m, const PluginResultMsg& r);
// "Plugin: " name, "ID: " id and, when the registry knows one, "Version: ".
std::vector<std::string> pluginIdentityLines(const Model& m, const std::string& pluginID);

}  // namespace lp::ui
