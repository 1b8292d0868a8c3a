// Key and mouse routing of the client: every key reaches the open overlay
// or the main screen, whose bindings are tested in one fixed order (the
// first match decides); the mouse selects, focuses and opens the
// right-click menu. The palette, the context menu and the help overlay
// have their own key handlers.
#pragma once

#include <string>
#include <vector>

#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/input/command_items.h"
#include "ui/input/help.h"
#include "ui/list/message_list.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

struct ComposeClipboardMsg;

struct Model;

// ---- Keys ----

// The entry for every key message: the open overlay's handler, else the
// main screen.
tui::Cmd handleKey(Model& m, const tui::KeyMsg& k);
tui::Cmd handleMainKey(Model& m, const tui::KeyMsg& k);
tui::Cmd handleOverlayKey(Model& m, const tui::KeyMsg& k);
tui::Cmd handleUp(Model& m);
tui::Cmd handleDown(Model& m);
tui::Cmd handleSummaryKey(Model& m, const tui::KeyMsg& k);

// ---- Focus, selection, mouse ----

tui::Cmd focusPane(Model& m, int pane);
tui::Cmd selectSidebarRow(Model& m, int row);
tui::Cmd selectMessageRow(Model& m, int row);
tui::Cmd selectSidebarKeepFocus(Model& m, int row);
tui::Cmd selectMessageKeepFocus(Model& m, int row);
// The entry for mouse messages; only with mouse support on.
tui::Cmd handleMouse(Model& m, const tui::MouseMsg& e);
tui::Cmd handleMouseClick(Model& m, const tui::MouseMsg& e);
tui::Cmd handleMouseWheel(Model& m, const tui::MouseMsg& e);
tui::Cmd handleMouseRightClick(Model& m, const tui::MouseMsg& e);

struct PaneHit {
  bool inPane = false;
  int pane = 0;
  int row = 0;
  int readerTop = 0;
};
PaneHit paneAt(const Model& m, int x, int y);
int sidebarRowAt(const Model& m, int y);
int messageRowAt(const Model& m, int y);
void ensureContentFocusVisible(Model& m);
// The command that opens the selected (or focused, visible) link, or none.
tui::Cmd openContentLinkCmd(Model& m, bool& opened);

// ---- Command palette ----

void openCommandPalette(Model& m, Overlay origin, int context);
void closeCommandPalette(Model& m);
tui::Cmd handleCommandPaletteKey(Model& m, const tui::KeyMsg& k);
std::vector<CommandItem> commandItems(const Model& m);
std::vector<CommandItem> mainCommandItems(const Model& m);
std::vector<CommandItem> filteredCommandItems(const Model& m);
tui::Cmd executeCommand(Model& m, const std::string& id);
// The message a command acts on: the one open in the reader when it is in
// the list, else the list cursor's.
const ListMessage* commandMessage(const Model& m);

// ---- Context menu ----

std::vector<CommandItem> contextMenuItems(const Model& m, int pane);
bool openContextMenu(Model& m, int x, int y, std::vector<CommandItem> items);
void closeContextMenu(Model& m);
tui::Cmd handleContextMenuKey(Model& m, const tui::KeyMsg& k);
tui::Cmd handleContextMenuClick(Model& m, const tui::MouseMsg& e);
tui::Cmd runContextMenuItem(Model& m, int index);
std::string renderContextMenu(const Model& m, const std::string& base);

// ---- Help ----

std::vector<HelpSection> helpSectionsFiltered(const Model& m);
void resetHelpVP(Model& m);
// Inside of the help panel, panelWidth cells wide: the section list, a
// divider and the entries, then a blank row and the search or hint row.
// The overlay renderer frames it as the "larkpost · help" soft panel.
std::string renderHelpBody(const Model& m);

// ---- Screen forwarders ----

tui::Cmd handleCompose(Model& m, const tui::Msg& msg);
// ctrl+v in compose: the clipboard read off the loop, and its text pasted
// into the focused field when compose is still open.
tui::Cmd readClipboardForCompose();
tui::Cmd pasteIntoCompose(Model& m, const ComposeClipboardMsg& r);
// The floating (or maximised) compose panel's size for the screen; false
// while the screen has no size.
bool composePanelSize(int width, int height, bool maximized, int& w, int& h);

}  // namespace lp::ui

namespace lp::ui {
struct ClientWiring;
class MsgRoutes;
// Sets the key and mouse routing and the screen forwarders.
void addInputHandlers(ClientWiring& wiring);
// The settings screen's own results (the AI provider key test).
void addSettingsRoutes(MsgRoutes& r);
}  // namespace lp::ui
