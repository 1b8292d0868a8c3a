// Start-up services of the client that are not a screen of their own: the
// release check, the spinner hand-off it shares with other visible work, and
// the one-time support note.
//
//   cmds.push_back(maybeCheckForUpdatesCmd(copy, false));  // at start
//   cmds.push_back(supportNudgeCmd(m.db, cfg.Display.SupportReminder, now));
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// Something on screen waits on background work (first load, a visible sync,
// an update check, an AI summary): the spinner should turn.
bool spinnerWanted(const Model& m);
// The spinner's first tick when it should turn and is not turning yet;
// marks it running. None otherwise.
tui::Cmd startSpinnerIfIdle(Model& m);

// Update state 1 and the check of the release feed, answered by
// UpdateCheckedMsg; with the spinner's tick when it is not running yet.
tui::Cmd checkForUpdatesCmd(Model& m, bool manual);
// The check when asked by hand, or at start when updates.check_on_startup
// is on; none otherwise.
tui::Cmd maybeCheckForUpdatesCmd(Model& m, bool manual);
// 120 ms, then UpdateProgressTickMsg.
tui::Cmd tickUpdateProgress();

// Opens a web address with the configured browser (one argument, no
// shell); answered by BrowserOpenedMsg.
tui::Cmd openBrowserCmd(const Model& m, const std::string& url);

// Seven days after the first start, and only until it has been shown once, a
// 120 s tick asks for the support note. Reads and writes the store settings
// "support.first_seen" and "support.nudged".
tui::Cmd supportNudgeCmd(const std::shared_ptr<db::DB>& store, bool enabled,
                         std::chrono::system_clock::time_point now);
// The note itself, once no overlay is open; marks it shown.
tui::Cmd handleSupportNudge(Model& m);

}  // namespace lp::ui
