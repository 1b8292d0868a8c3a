// The document, the selection and the undo history.
#include <algorithm>
#include <atomic>

#include "quill/internal/text.h"
#include "quill/quill.h"

namespace quill {

namespace {
constexpr size_t kUndoLimit = 256;

uint64_t nextRev() {
  // Shared by all models, so two texts in different models don't get the same revision either.
  // Counting starts at 1.
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}
}  // namespace

KeyMap DefaultKeyMap() {
  KeyMap k;
  k.Find = tui::NewBinding({"ctrl+f"}, "ctrl+f", "find");
  k.Undo = tui::NewBinding({"ctrl+z"}, "ctrl+z", "undo");
  k.Redo = tui::NewBinding({"ctrl+y"}, "ctrl+y", "redo");
  k.SelectAll = tui::NewBinding({"ctrl+a"}, "ctrl+a", "select all");
  k.Copy = tui::NewBinding({"ctrl+c"}, "ctrl+c", "copy");
  k.Cut = tui::NewBinding({"ctrl+x"}, "ctrl+x", "cut");
  k.Paste = tui::NewBinding({"ctrl+v"}, "ctrl+v", "paste");
  return k;
}

Model::Model() : keys(DefaultKeyMap()), rev(nextRev()) {}

// Replaces the text without telling the wrapping code what changed; splice does that for partial
// edits.
void Model::setText(std::u32string t) {
  text = std::move(t);
  rev = nextRev();
}

// Needs 0 <= start <= end <= size. The cursor and selection aren't moved, so callers adjust them
// afterwards.
void Model::splice(int64_t start, int64_t end, std::u32string_view with) {
  uint64_t before = rev;
  text.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), with);
  rev = nextRev();
  rewrapAfterSplice(before, start, end, static_cast<int64_t>(with.size()));
}

std::string Model::Value() const { return toUTF8(text); }

void Model::SetValue(std::string_view s) {
  CloseSearch();
  setText(toRunes(sanitizeInput(s)));
  cursor = static_cast<int64_t>(text.size());
  // An anchor of -1 means that there is no selection.
  selAnchor = -1;
  undo.clear();
  redo.clear();
  coalesceKind = editNone;
  clamp();
  ensureCursorVisible();
}

void Model::clamp() {
  if (width <= 0) width = 80;
  if (height <= 0) height = 24;
  int64_t n = static_cast<int64_t>(text.size());
  cursor = std::clamp<int64_t>(cursor, 0, n);
  if (selAnchor < -1) selAnchor = -1;
  if (selAnchor > n) selAnchor = n;
}

// Must be called before the text changes, as it saves the present state. A run of edits of the
// same coalescing kind keeps the first snapshot, so one undo takes back the whole run.
void Model::pushUndo(EditKind kind) {
  redo.clear();
  if (coalesces(kind) && kind == coalesceKind && !undo.empty()) return;
  undo.Push(text, cursor, selAnchor);
  while (undo.size() > kUndoLimit) undo.DropOldest();
  coalesceKind = kind;
}

void Model::replaceTextAsStep(std::u32string t) {
  redo.clear();
  // The old text is moved into the history rather than copied, so text must not be read until
  // setText fills it again.
  undo.Push(std::move(text), cursor, selAnchor);
  while (undo.size() > kUndoLimit) undo.DropOldest();
  coalesceKind = editOther;
  setText(std::move(t));
}

void Model::restore(Snapshot s) {
  // Only the part that differs is replaced, so the rows of the rest stay.
  const std::u32string& to = s.text;
  auto [p, q] = FindCommonEnds(text, to);
  // To go from "abcd" to "abXd", p is 2 and q is 1, so only position 2 is replaced.
  splice(static_cast<int64_t>(p), static_cast<int64_t>(text.size() - q),
         std::u32string_view(to).substr(p, to.size() - p - q));
  cursor = s.cursor;
  selAnchor = s.anchor;
  goalCol = -1;
  clamp();
  ensureCursorVisible();
}

bool Model::Undo() {
  if (undo.empty()) return false;
  // The present state goes to the other stack before restore overwrites it.
  redo.Push(text, cursor, selAnchor);
  restore(undo.Pop());
  // Ends the run, so that the next typed character starts a step of its own.
  coalesceKind = editNone;
  return true;
}

bool Model::Redo() {
  if (redo.empty()) return false;
  undo.Push(text, cursor, selAnchor);
  restore(redo.Pop());
  coalesceKind = editNone;
  return true;
}

bool Model::eraseSelection() {
  if (!hasSelection()) return false;
  int64_t a = std::min(selAnchor, cursor), b = std::max(selAnchor, cursor);
  splice(a, b, {});
  cursor = a;
  selAnchor = -1;
  return true;
}

// Expects text that is already sanitized and records no undo step; InsertString calls pushUndo
// first.
void Model::insertClean(std::u32string_view r) {
  // The selection goes first because this moves the cursor to where the new text belongs.
  eraseSelection();
  splice(cursor, cursor, r);
  cursor += static_cast<int64_t>(r.size());
  selAnchor = -1;
  goalCol = -1;
  ensureCursorVisible();
}

void Model::insertRunes(std::string_view s) { insertClean(toRunes(sanitizeInput(s))); }

void Model::InsertString(std::string_view s) {
  pushUndo(editOther);
  insertRunes(s);
}

void Model::ReplaceRange(int64_t start, int64_t end, std::string_view s) {
  std::u32string r = toRunes(sanitizeInput(s));
  int64_t n = static_cast<int64_t>(r.size());
  pushUndo(editOther);
  int64_t len = static_cast<int64_t>(text.size());
  start = std::clamp<int64_t>(start, 0, len);
  // An end before the start becomes an empty range, which makes this a plain insertion.
  end = std::max(std::min(end, len), start);
  splice(start, end, r);
  if (cursor >= end) {
    // A cursor behind the range keeps its place in the text: replacing 2 to 5 by two characters
    // moves it from 7 to 6. One inside the range goes to the end of the new text.
    cursor += n - (end - start);
  } else if (cursor > start) {
    cursor = start + n;
  }
  selAnchor = -1;
  goalCol = -1;
  clamp();
  ensureCursorVisible();
}

std::string Model::SelectedText() const {
  if (!hasSelection()) return "";
  int64_t a = std::min(selAnchor, cursor), b = std::max(selAnchor, cursor);
  return toUTF8(std::u32string_view(text).substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

void Model::DeleteSelection() {
  if (hasSelection()) {
    pushUndo(editOther);
    eraseSelection();
  }
  ensureCursorVisible();
}

void Model::SelectAll() {
  selAnchor = 0;
  cursor = static_cast<int64_t>(text.size());
  goalCol = -1;
  // Typing after a change of selection must not join the earlier undo step.
  coalesceKind = editNone;
  ensureCursorVisible();
}

void Model::ClearSelection() {
  selAnchor = -1;
  coalesceKind = editNone;
}

void Model::SetSize(int64_t w, int64_t h) {
  if (w <= 0) w = 1;
  // With word wrap a new width moves the row breaks, so the remembered column no longer applies.
  if (wrapMode == WrapWord && w != width) goalCol = -1;
  width = w;
  height = h <= 0 ? 1 : h;
  ensureCursorVisible();
}

void Model::SetWidth(int64_t w) {
  // Set before the call because SetSize would turn an unset height into 1, not 24.
  if (height <= 0) height = 24;
  SetSize(w, height);
}

void Model::SetHeight(int64_t h) {
  if (width <= 0) width = 80;
  SetSize(width, h);
}

// Reports the defaults for unset sizes without storing them.
std::pair<int64_t, int64_t> Model::Size() const { return {width < 1 ? 80 : width, height < 1 ? 24 : height}; }

void Model::SetWrapMode(int m) {
  // Values other than 1 select character wrap.
  WrapMode mode = m == 1 ? WrapWord : WrapChar;
  if (mode == wrapMode) return;
  wrapMode = mode;
  clamp();
  goalCol = -1;
  ensureCursorVisible();
}

}  // namespace quill
