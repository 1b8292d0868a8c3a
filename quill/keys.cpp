// Message routing, the plain-editing keys and cursor moves.
#include <algorithm>

#include "quill/internal/text.h"
#include "quill/quill.h"

namespace quill {

using tui::KeyType;

// Sends a key to handleKey and turns clipboard results into edits; other messages are ignored.
// While the search bar is open, a PasteMsg goes into the focused text field, or nowhere when a
// button or toggle has the focus. Otherwise it goes into the document. A failed read changes
// nothing. A SearchPasteMsg counts only if its generation is still the current one, so a read that
// ends after the bar was closed or reopened is dropped.
tui::Cmd Model::Update(const tui::Msg& msg) {
  if (auto* k = msg.as<tui::KeyMsg>()) return handleKey(*k);
  if (auto* p = msg.as<PasteMsg>()) {
    if (search.active) {
      if (!p->Err && (search.field == 0 || search.field == 1)) searchPaste(p->Text, search.field);
      return {};
    }
    if (!p->Err && !p->Text.empty()) InsertString(stripCombiningMarks(p->Text));
    return {};
  }
  if (auto* sp = msg.as<SearchPasteMsg>()) {
    if (search.active && sp->generation == search.generation && !sp->err) searchPaste(sp->text, sp->field);
    return {};
  }
  return {};
}

// A Model starts with empty bindings, so an Undo binding without keys means that no map was set.
// The defaults then replace the whole map, not just Undo: a host's map needs keys for Undo to take
// effect at all.
const KeyMap& Model::keysInForce() const {
  static const KeyMap defaults = DefaultKeyMap();
  return keys.Undo.Keys().empty() ? defaults : keys;
}

// The closure holds its own shared_ptr to the clipboard and no pointer to the Model, so it can run
// after the Model has been copied or destroyed. The text comes back later as a PasteMsg through
// Update.
tui::Cmd Model::pasteCmd() const {
  if (!clipboard) return {};
  return [c = clipboard]() -> tui::Msg {
    PasteMsg m;
    auto r = c->Read();
    if (r) {
      m.Text = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

tui::Cmd Model::copyCmd(std::string t) const {
  if (!clipboard) return {};
  return [c = clipboard, t = std::move(t)]() -> tui::Msg {
    CopiedMsg m;
    auto r = c->Write(t);
    if (!r) m.Err = r.error();
    return m;
  };
}

tui::Cmd Model::handleKey(const tui::KeyMsg& k) {
  // Scrolling and dragging with the mouse may leave the cursor off screen; the next key brings the
  // view back to it before acting.
  if (viewportDetached) ensureCursorVisible();
  // The order sets the precedence: an open bar takes the keys first, then Find and f3 work in both
  // input modes, and only the rest reaches vim or plain editing.
  if (search.active) return searchKey(k);
  if (keysInForce().Find.Matches(k)) {
    startSearch(false, 0);
    return {};
  }
  std::string name = k.String();
  if (name == "f3") {
    findSearch(+1);
    return {};
  }
  if (name == "shift+f3") {
    findSearch(-1);
    return {};
  }
  if (inputMode == InputVim) return handleVim(k);
  return handlePlainKey(k);
}

tui::Cmd Model::handlePlainKey(const tui::KeyMsg& k) {
  const KeyMap& km = keysInForce();
  tui::Cmd cmd;
  if (km.Undo.Matches(k)) {
    Undo();
  } else if (km.Redo.Matches(k)) {
    Redo();
  } else if (km.SelectAll.Matches(k)) {
    SelectAll();
  } else if (km.Copy.Matches(k)) {
    if (hasSelection() && clipboard) cmd = copyCmd(SelectedText());
  } else if (km.Cut.Matches(k)) {
    if (hasSelection()) {
      // The text must be read before the deletion, which leaves no selection to read it from.
      std::string cut = SelectedText();
      DeleteSelection();
      if (clipboard && !cut.empty()) cmd = copyCmd(std::move(cut));
    }
  } else if (km.Paste.Matches(k)) {
    cmd = pasteCmd();
  } else {
    handleInput(k);
  }
  clamp();
  ensureCursorVisible();
  return cmd;
}

void Model::handleInput(const tui::KeyMsg& k) {
  int64_t len = static_cast<int64_t>(text.size());
  switch (k.Type) {
    case KeyType::kLeft: case KeyType::kShiftLeft:
      moveHorizontal(-1, k.Type == KeyType::kShiftLeft);
      break;
    case KeyType::kRight: case KeyType::kShiftRight:
      moveHorizontal(+1, k.Type == KeyType::kShiftRight);
      break;
    case KeyType::kUp: case KeyType::kShiftUp:
      moveVertical(-1, k.Type == KeyType::kShiftUp);
      break;
    case KeyType::kDown: case KeyType::kShiftDown:
      moveVertical(+1, k.Type == KeyType::kShiftDown);
      break;
    case KeyType::kHome: case KeyType::kShiftHome:
      moveLineBoundary(false, k.Type == KeyType::kShiftHome);
      break;
    case KeyType::kEnd: case KeyType::kShiftEnd:
      moveLineBoundary(true, k.Type == KeyType::kShiftEnd);
      break;
    case KeyType::kCtrlLeft: case KeyType::kCtrlShiftLeft:
      moveWord(-1, k.Type == KeyType::kCtrlShiftLeft);
      break;
    case KeyType::kCtrlRight: case KeyType::kCtrlShiftRight:
      moveWord(+1, k.Type == KeyType::kCtrlShiftRight);
      break;
    case KeyType::kCtrlHome: case KeyType::kCtrlShiftHome:
      moveTo(0, k.Type == KeyType::kCtrlShiftHome);
      break;
    case KeyType::kCtrlEnd: case KeyType::kCtrlShiftEnd:
      moveTo(len, k.Type == KeyType::kCtrlShiftEnd);
      break;
    case KeyType::kPgUp:
      moveVertical(-documentHeight(), false);
      break;
    case KeyType::kPgDown:
      moveVertical(documentHeight(), false);
      break;
    case KeyType::kRunes:
      if (k.Runes.empty()) break;
      // The undo step is recorded before the text changes, because it has to hold the old text.
      // Typed characters use editTyping, one of the kinds coalesces() accepts; a paste uses
      // editOther, which it does not, so a paste stays a step of its own.
      pushUndo(k.Paste ? editOther : editTyping);
      insertRunes(k.Text());
      break;
    case KeyType::kSpace:
      pushUndo(editOther);
      insertRunes(" ");
      break;
    case KeyType::kEnter:
      pushUndo(editOther);
      insertRunes("\n");
      break;
    case KeyType::kBackspace:
      if (hasSelection()) {
        pushUndo(editOther);
        eraseSelection();
      } else if (cursor > 0) {
        pushUndo(editBackspace);
        // Removes one code point, not a whole visible cluster. With the cursor at 2 in "abc", [1,
        // 2) goes and the cursor becomes 1. Forward delete below needs no such step, since the
        // text closes up behind the cursor.
        splice(cursor - 1, cursor, {});
        --cursor;
      }
      goalCol = -1;
      break;
    case KeyType::kDelete:
      if (hasSelection()) {
        pushUndo(editOther);
        eraseSelection();
      } else if (cursor < len) {
        pushUndo(editForwardDelete);
        splice(cursor, cursor + 1, {});
      }
      goalCol = -1;
      break;
    default:
      break;
  }
}

// Must run before the caller moves the cursor, since the old position becomes the fixed end.
// Extending right from 5 gives anchor 5 and cursor 6; a further extending move keeps 5.
void Model::extendOrClear(bool extend) {
  if (extend) {
    if (selAnchor < 0) selAnchor = cursor;
  } else {
    selAnchor = -1;
  }
}

void Model::moveHorizontal(int64_t delta, bool extend) {
  coalesceKind = editNone;
  extendOrClear(extend);
  cursor = std::clamp<int64_t>(cursor + delta, 0, static_cast<int64_t>(text.size()));
  goalCol = -1;
}

void Model::moveVertical(int64_t delta, bool extend) {
  coalesceKind = editNone;
  auto [row, col] = visualPosition(cursor);
  // A negative goalCol means that no column is remembered. It is taken once and kept over a run of
  // vertical moves, so going from column 10 through a short row to a long one returns to column
  // 10.
  if (goalCol < 0) goalCol = col;
  int64_t target = indexAtVisual(row + delta, goalCol);
  extendOrClear(extend);
  cursor = target;
}

void Model::moveWord(int dir, bool extend) {
  coalesceKind = editNone;
  extendOrClear(extend);
  int64_t len = static_cast<int64_t>(text.size());
  int64_t i = cursor;
  auto at = [&](int64_t j) { return text[static_cast<size_t>(j)]; };
  // Moving left stops at the start of a word, moving right at the end of one. In "foo, bar", left
  // from 8 gives 5, then 0; right from 0 gives 3, then 8. Line feeds are not word characters, so
  // the move crosses lines.
  if (dir < 0) {
    while (i > 0 && !isWordRune(at(i - 1))) --i;
    while (i > 0 && isWordRune(at(i - 1))) --i;
  } else {
    while (i < len && !isWordRune(at(i))) ++i;
    while (i < len && isWordRune(at(i))) ++i;
  }
  cursor = i;
  goalCol = -1;
}

void Model::moveLineBoundary(bool toEnd, bool extend) {
  coalesceKind = editNone;
  extendOrClear(extend);
  if (toEnd) {
    // The boundaries are those of the logical line, between line feeds, not of the wrapped screen
    // row.
    size_t nl = text.find(U'\n', static_cast<size_t>(cursor));
    cursor = nl == std::u32string::npos ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(nl);
  } else {
    // The search begins before the cursor, so a cursor standing on a line feed still belongs to
    // the line which that line feed ends. In "ab\ncd", 4 goes to 3 and 2 goes to 0. At 0 the
    // subtraction would wrap to npos and search the whole text, hence the test.
    size_t nl = cursor > 0 ? text.rfind(U'\n', static_cast<size_t>(cursor - 1)) : std::u32string::npos;
    cursor = nl == std::u32string::npos ? 0 : static_cast<int64_t>(nl) + 1;
  }
  goalCol = -1;
}

void Model::moveTo(int64_t index, bool extend) {
  coalesceKind = editNone;
  extendOrClear(extend);
  cursor = std::clamp<int64_t>(index, 0, static_cast<int64_t>(text.size()));
}

}  // namespace quill
