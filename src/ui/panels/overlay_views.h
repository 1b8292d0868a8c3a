// Three overlay views of the panels themselves: the command palette (a
// body framed "command"), the AI summary (framed "ai summary") and the
// status log, which draws its own bordered panel. Each takes a record of
// what it shows, built from the model for one draw.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "larkkit/theme.h"
#include "tui/widgets/textinput.h"
#include "tui/widgets/viewport.h"
#include "ui/input/command_items.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct CommandPaletteView {
  tui::TextInput input;             // the typed filter
  int cursor = 0;                   // index into items
  std::vector<CommandItem> items;   // the filtered items
  int maxRows = 8;                  // item rows the screen has room for (1 … 8)
};

// The input line, an empty line, at most maxRows item rows (the selected
// one stays in view), then the hints. The cursor is kept within the items.
std::string renderCommandPalette(const CommandPaletteView& v, int w, const ManagerChrome& chrome);

struct SummaryView {
  bool generating = false;
  std::string spinner;                      // the spinner's current frame, drawn
  std::string err;                          // the last failure, from the provider
  std::string summary;                      // the message's summary text
  std::optional<std::string> providerName;  // none without a summarizer
  bool plainUI = false;
};

std::string renderSummaryOverlay(const SummaryView& v, int w, int h, const ManagerChrome& chrome);

struct LogViewerRow {
  std::chrono::system_clock::time_point Time{};
  std::string Message;
  bool IsError = false;
};

struct LogViewerView {
  std::vector<LogViewerRow> entries;  // oldest first
  tui::Viewport scroll;               // keeps the scroll offset between draws
  larkkit::Theme theme;
  bool plainUI = false;
};

// The framed panel: w x h inside its border.
std::string renderLogViewer(const LogViewerView& v, int w, int h);

}  // namespace lp::ui
