// Pieces of the compose overlay's drawing and its mouse.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tui/runtime/key.h"
#include "ui/compose/compose_model.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct ComposeModel;
struct Model;

std::vector<std::string> renderSuggestionRows(const ComposeModel& c, int w, const ManagerChrome& ch);
// At most five accounts around the cursor.
std::vector<std::string> renderSenderRows(const ComposeModel& c, int w, const ManagerChrome& ch);
// The attachment browser, in place of the whole form.
std::string pickerView(const ComposeModel& c, int w, int h, const ManagerChrome& ch);

// Where the body is on screen; ok is false while the attachment browser
// or the templates panel covers it.
struct ComposeRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool ok = false;
};
ComposeRect composeBodyRect(const Model& m);
// Clicks, drags and the wheel in the body; everything else is ignored.
void handleComposeMouse(Model& m, const tui::MouseMsg& e, std::chrono::system_clock::time_point now);

}  // namespace lp::ui
