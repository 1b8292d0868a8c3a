// Selecting the reader's text with the mouse: press in the text, drag
// across lines (the reader scrolls by itself while the pointer is held above
// or below it), release; the selection is drawn over the screen and copied
// by the copy key. A press and release on one cell is an ordinary click.
#pragma once

#include <string>
#include <utility>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/model/records.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

struct Model;

struct ReaderTextArea {
  int left = 0, top = 0, width = 0, height = 0;
};

ReaderTextArea readerMouseBounds(const Model& m);
ReaderPoint readerMousePoint(const Model& m, int x, int y);
// The selected text (display columns of the plain lines), "" without a selection.
std::string readerMouseText(const Model& m);
// Offered every mouse message first; false when another handler should take it.
std::pair<bool, tui::Cmd> readerSelectionMouse(Model& m, const tui::MouseMsg& e);
tui::Cmd readerMouseScrollCmd(Model& m);
tui::Cmd handleReaderSelectionTick(Model& m, uint64_t generation);
// The pane text with the selection highlighted (image rows left alone).
std::string renderReaderMouseSelection(const Model& m, std::string_view text);
// Whether View draws the cached whole screen with the selection over it.
bool readerSelectionViewActive(const Model& m);
std::string renderReaderSelectionView(const Model& m);

}  // namespace lp::ui
