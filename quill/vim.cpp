// Vim mode: NORMAL, INSERT, VISUAL, V-LINE and COMMAND, with counts,
// motions, operators and a register mirrored to the host's clipboard.
#include <algorithm>

#include "base/ignore.h"
#include "base/utf8.h"
#include "quill/internal/text.h"
#include "quill/quill.h"

namespace quill {

namespace {

// Turns key presses into modal editing of one text buffer. handleVim picks a handler by mode; in
// the normal and visual modes a plain character goes through vimChar, which gathers counts and
// pending prefixes, and then vimCommandChar, which runs it. Motions compute a target index without
// changing anything, and operators turn such a target, or the selection, into a half-open range
// that applyOperator copies, deletes or changes. Positions are indices into the UTF-32 text, and
// the handlers share cursor, selAnchor and the vim state. An edit records its undo step before it
// touches the text, then brings the cursor back to a place the mode allows.
bool isBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n'; }
bool isPunct(char32_t c) { return !isBlank(c) && !isWordRune(c); }

tui::Cmd message(tui::Msg m) {
  return [m = std::move(m)] { return m; };
}

}  // namespace

// Searches backwards from i - 1, so an index that sits on a newline belongs to the line which that
// newline ends. In "ab\ncd", index 2 gives 0 and index 3 gives 3.
int64_t lineStartOf(const std::u32string& t, int64_t i) {
  i = std::clamp<int64_t>(i, 0, static_cast<int64_t>(t.size()));
  if (i == 0) return 0;
  size_t nl = t.rfind(U'\n', static_cast<size_t>(i - 1));
  return nl == std::u32string::npos ? 0 : static_cast<int64_t>(nl) + 1;
}

// The result is the index of the newline itself, or the text size on the last line, so [start,
// end) of a line excludes its newline.
int64_t lineEndOf(const std::u32string& t, int64_t i) {
  i = std::clamp<int64_t>(i, 0, static_cast<int64_t>(t.size()));
  size_t nl = t.find(U'\n', static_cast<size_t>(i));
  return nl == std::u32string::npos ? static_cast<int64_t>(t.size()) : static_cast<int64_t>(nl);
}

// Accepts a and b in either order. The range takes in the last line's newline when there is one,
// so deleting it leaves no empty line behind.
std::pair<int64_t, int64_t> lineRangeSpanning(const std::u32string& t, int64_t a, int64_t b) {
  int64_t s = lineStartOf(t, std::min(a, b));
  int64_t e = lineEndOf(t, std::max(a, b));
  if (e < static_cast<int64_t>(t.size())) ++e;
  return {s, e};
}

namespace {

// A line of nothing but spaces and tabs gives its start, not its end.
int64_t firstNonBlank(const std::u32string& t, int64_t pos) {
  int64_t s = lineStartOf(t, pos), e = lineEndOf(t, pos);
  for (int64_t i = s; i < e; ++i) {
    char32_t c = t[static_cast<size_t>(i)];
    if (c != U' ' && c != U'\t') return i;
  }
  return s;
}

// Skips the run of word or punctuation characters under i, then the blanks after it, newlines
// included. In "foo, bar" the stops from 0 are 3, 5 and 8, the last being the text size.
int64_t wordForward(const std::u32string& t, int64_t i) {
  int64_t len = static_cast<int64_t>(t.size());
  i = std::clamp<int64_t>(i, 0, len);
  if (i >= len) return len;
  auto at = [&](int64_t j) { return t[static_cast<size_t>(j)]; };
  if (isWordRune(at(i))) {
    while (i < len && isWordRune(at(i))) ++i;
  } else if (isPunct(at(i))) {
    while (i < len && isPunct(at(i))) ++i;
  }
  while (i < len && isBlank(at(i))) ++i;
  return i;
}

// Steps back one first, so that a call from the start of a word reaches the previous word instead
// of staying put.
int64_t wordBackward(const std::u32string& t, int64_t i) {
  i = std::clamp<int64_t>(i, 0, static_cast<int64_t>(t.size()));
  if (i == 0) return 0;
  auto at = [&](int64_t j) { return t[static_cast<size_t>(j)]; };
  --i;
  while (i > 0 && isBlank(at(i))) --i;
  if (i == 0) return 0;
  if (isWordRune(at(i))) {
    while (i > 0 && isWordRune(at(i - 1))) --i;
  } else if (isPunct(at(i))) {
    while (i > 0 && isPunct(at(i - 1))) --i;
  }
  return i;
}

// Returns the index of a word's last character, not the position after it; operators must widen
// the range by one to include it. From 0 in "foo bar" the result is 2, and from 2 it is 6.
int64_t wordEnd(const std::u32string& t, int64_t i) {
  int64_t len = static_cast<int64_t>(t.size());
  i = std::clamp<int64_t>(i, 0, len);
  int64_t last = len - 1;
  // For empty text last is -1, and the maximum keeps the result at 0.
  if (i >= last) return std::max(i, last);
  auto at = [&](int64_t j) { return t[static_cast<size_t>(j)]; };
  ++i;
  while (i < len && isBlank(at(i))) ++i;
  if (i >= len) return last;
  if (isWordRune(at(i))) {
    while (i + 1 < len && isWordRune(at(i + 1))) ++i;
  } else {
    while (i + 1 < len && isPunct(at(i + 1))) ++i;
  }
  return i;
}

// Moves n lines down, or up when n is negative, stopping at the first or last line. The column
// counts characters and is cut to the length of the line reached: from column 4, a line of two
// characters gives column 2.
int64_t lineStep(const std::u32string& t, int64_t cursor, int64_t n) {
  int64_t len = static_cast<int64_t>(t.size());
  cursor = std::clamp<int64_t>(cursor, 0, len);
  int64_t ls = lineStartOf(t, cursor);
  int64_t col = cursor - ls;
  for (int64_t k = 0; k < n; ++k) {
    int64_t le = lineEndOf(t, ls);
    if (le >= len) break;
    ls = le + 1;
  }
  for (int64_t k = 0; k < -n; ++k) {
    if (ls == 0) break;
    ls = lineStartOf(t, ls - 1);
  }
  return std::min(ls + col, lineEndOf(t, ls));
}

// Covers n lines from the cursor's line, each with its newline, and stops at the end of the text
// when fewer remain. In "a\nb\nc" with the cursor at 0 and n = 2 the range is [0, 4).
std::pair<int64_t, int64_t> lineSpan(const std::u32string& t, int64_t cursor, int n) {
  int64_t len = static_cast<int64_t>(t.size());
  int64_t s = lineStartOf(t, cursor), e = s;
  for (int k = 0; k < std::max(1, n); ++k) {
    int64_t le = lineEndOf(t, e);
    if (le >= len) {
      e = len;
      break;
    }
    e = le + 1;
  }
  return {s, e};
}

}  // namespace

void Model::SetInputMode(int mode) {
  CloseSearch();
  inputMode = mode == 1 ? InputVim : InputPlain;
  // A fresh state also empties the register and drops a half-typed command, whichever mode is
  // chosen.
  vim = VimState{};
  if (inputMode == InputVim) vimClampNormal();
}

void Model::StartInsert() {
  if (inputMode != InputVim) return;
  vim.mode = vimInsert;
  // Anything half-typed in NORMAL mode must go, or it would still apply after the return from
  // INSERT.
  vim.pending = 0;
  vim.count = 0;
  vim.gPending = false;
}

std::string Model::Mode() const {
  if (inputMode != InputVim) return "";
  switch (vim.mode) {
    case vimInsert: return "INSERT";
    case vimVisual: return "VISUAL";
    case vimVisualLine: return "V-LINE";
    case vimCommand: return "COMMAND";
    default: return "NORMAL";
  }
}

std::string Model::CommandLine() const {
  if (inputMode != InputVim || vim.mode != vimCommand) return "";
  return ":" + toUTF8(vim.cmdline);
}

// Outside INSERT and COMMAND the cursor rests on a character, not on the line's end; an empty line
// is the exception, as it has no character to rest on. With "abc" and the cursor at 3, it becomes
// 2.
void Model::vimClampNormal() {
  if (inputMode != InputVim || vim.mode == vimInsert || vim.mode == vimCommand) return;
  int64_t ls = lineStartOf(text, cursor), le = lineEndOf(text, cursor);
  if (cursor == le && le != ls) --cursor;
}

tui::Cmd Model::handleVim(const tui::KeyMsg& k) {
  const KeyMap& km = keysInForce();
  // A selection can exist in NORMAL mode without a visual mode. The copy and cut keys then go to
  // the plain handler, before the mode's own keys can claim them.
  if (vim.mode == vimNormal && selAnchor >= 0 && (km.Copy.Matches(k) || km.Cut.Matches(k))) return handlePlainKey(k);
  switch (vim.mode) {
    case vimInsert: return vimInsertKey(k);
    case vimCommand: return vimCommandKey(k);
    default: return vimNormalKey(k);
  }
}

tui::Cmd Model::vimInsertKey(const tui::KeyMsg& k) {
  if (k.Type == tui::KeyType::kEscape) {
    vim.mode = vimNormal;
    // INSERT leaves the cursor between characters, so Escape steps back onto the one before it,
    // but does not cross into the previous line.
    if (cursor > lineStartOf(text, cursor)) --cursor;
    vimClampNormal();
    ensureCursorVisible();
    return {};
  }
  return handlePlainKey(k);
}

tui::Cmd Model::vimCommandKey(const tui::KeyMsg& k) {
  switch (k.Type) {
    case tui::KeyType::kEnter: {
      std::string cmd = lp::TrimSpace(toUTF8(vim.cmdline));
      vim.cmdline.clear();
      vim.mode = vimNormal;
      // The mark is dropped before the comparison, so "q!" acts as "q". A command that matches
      // nothing below just closes the prompt.
      if (cmd.ends_with('!')) cmd.pop_back();
      if (cmd == "q") return message(CancelMsg{});
      if (cmd == "w" || cmd == "x" || cmd == "wq") return message(SubmitMsg{});
      return {};
    }
    case tui::KeyType::kEscape:
      vim.mode = vimNormal;
      vim.cmdline.clear();
      return {};
    case tui::KeyType::kBackspace:
      // Backspace on an empty prompt leaves COMMAND mode, as Escape does.
      if (vim.cmdline.empty()) {
        vim.mode = vimNormal;
      } else {
        vim.cmdline.pop_back();
      }
      return {};
    case tui::KeyType::kSpace:
      vim.cmdline.push_back(U' ');
      return {};
    case tui::KeyType::kRunes:
      vim.cmdline += k.Runes;
      return {};
    default:
      return {};
  }
}

// In a visual mode the anchor stays where it is, so the selection stretches to the new cursor;
// otherwise the move drops the selection. The target may lie outside the text, since it is clamped
// here, but callers still have to run vimClampNormal.
void Model::vimMove(int64_t target) {
  if (inVisual()) {
    if (selAnchor < 0) selAnchor = cursor;
  } else {
    selAnchor = -1;
  }
  cursor = std::clamp<int64_t>(target, 0, static_cast<int64_t>(text.size()));
  coalesceKind = editNone;
}

tui::Cmd Model::vimNormalKey(const tui::KeyMsg& k) {
  using tui::KeyType;
  tui::Cmd cmd;
  bool visual = inVisual();
  switch (k.Type) {
    case KeyType::kEscape:
      // Escape undoes one layer at a time: first a half-typed command, then the visual mode, and
      // with neither left it sends CancelMsg.
      if (vim.pending || vim.count || vim.gPending) {
        vim.pending = 0;
        vim.count = 0;
        vim.gPending = false;
        return {};
      }
      if (visual) {
        vim.mode = vimNormal;
        selAnchor = -1;
        coalesceKind = editNone;
        vimClampNormal();
        ensureCursorVisible();
        return {};
      }
      return message(CancelMsg{});
    case KeyType::kCtrlR:
      Redo();
      break;
    case KeyType::kCtrlV:
      return pasteCmd();
    case KeyType::kLeft:
      // At a line's start this target is the newline before it, and the clamp after the switch
      // then moves on to the previous line's last character.
      vimMove(cursor - 1);
      goalCol = -1;
      break;
    case KeyType::kRight:
      vimMove(cursor + 1);
      goalCol = -1;
      break;
    case KeyType::kUp: case KeyType::kDown:
      moveVertical(k.Type == KeyType::kUp ? -1 : 1, visual);
      break;
    case KeyType::kPgUp: case KeyType::kPgDown:
      moveVertical(k.Type == KeyType::kPgUp ? -height : height, visual);
      break;
    case KeyType::kHome: case KeyType::kEnd:
      moveLineBoundary(k.Type == KeyType::kEnd, visual);
      break;
    case KeyType::kCtrlHome:
      vimMove(0);
      break;
    case KeyType::kCtrlEnd:
      vimMove(static_cast<int64_t>(text.size()));
      break;
    case KeyType::kRunes:
      // Pasted text must be caught before the single-character test, or one pasted letter would
      // run as a command.
      if (k.Paste) {
        InsertString(k.Text());
        break;
      }
      if (k.Runes.size() == 1) return vimChar(k.Runes[0]);
      return {};
    default:
      return {};
  }
  vimClampNormal();
  ensureCursorVisible();
  return cmd;
}

// Reading the count also clears it, so it cannot leak into the next command. No count reads as 1.
int Model::takeCount() {
  int n = std::max(1, vim.count);
  vim.count = 0;
  return n;
}

tui::Cmd Model::vimChar(char32_t c) {
  // Zero is a digit only once a count has begun; otherwise it is the line-start motion. Digits are
  // taken before the pending checks, which is what lets a count follow an operator, as in "d2w".
  if ((c >= U'1' && c <= U'9') || (c == U'0' && vim.count > 0)) {
    // A long count saturates: no edit or motion needs more repeats than
    // this, and the sum cannot overflow.
    vim.count = std::min(kMaxVimCount, vim.count * 10 + static_cast<int>(c - U'0'));
    return {};
  }
  if (vim.gPending) {
    vim.gPending = false;
    // "gg" goes to the start of the text; another character after "g" is swallowed.
    if (c == U'g') applyMotionKeyN(U'g', 1);
    return {};
  }
  if (vim.pending) {
    applyPendingOperator(c);
    return {};
  }
  return vimCommandChar(c);
}

tui::Cmd Model::vimCommandChar(char32_t c) {
  int n = takeCount();
  // Search gets the first look at each command character, and the switch below runs only if it
  // declines.
  auto [cmd, handled] = vimSearchCommand(c, n);
  if (handled) return cmd;
  switch (c) {
    case U':':
      vim.mode = vimCommand;
      vim.cmdline.clear();
      break;
    case U'i':
      enterInsert(cursor);
      break;
    case U'a':
      // On an empty line the cursor already sits at the line's end, and one step further would
      // open INSERT on the next line.
      enterInsert(cursor == lineEndOf(text, cursor) ? cursor : cursor + 1);
      break;
    case U'I':
      enterInsert(firstNonBlank(text, cursor));
      break;
    case U'A':
      enterInsert(lineEndOf(text, cursor));
      break;
    case U'o': case U'O':
      openLine(c == U'O');
      break;
    case U'x':
      deleteChars(n);
      break;
    case U's':
      // Insertion must open at the returned position, not at the cursor, which the deletion may
      // have pulled back. Deleting "c" from "abc" leaves the cursor at 1, but the insertion
      // belongs at 2.
      enterInsert(deleteChars(n));
      break;
    case U'D':
      deleteToLineEnd();
      break;
    case U'C':
      enterInsert(deleteToLineEnd());
      break;
    case U'p': case U'P':
      paste(c == U'p');
      break;
    case U'u':
      Undo();
      vimClampNormal();
      ensureCursorVisible();
      break;
    case U'v':
      toggleVisual(vimVisual);
      break;
    case U'V':
      toggleVisual(vimVisualLine);
      break;
    case U'd': case U'c': case U'y':
      if (inVisual()) {
        operateVisual(c);
      } else {
        vim.pending = c;
        // takeCount has already cleared the count, so it is put back for the motion to come: in
        // "2dw" the 2 must survive until "w" arrives.
        if (n > 1) vim.count = n;
      }
      break;
    case U'g':
      vim.gPending = true;
      break;
    default:
      applyMotionKeyN(c, n);
      break;
  }
  return {};
}

// Gives the target index, whether an operator should take whole lines, and whether the key is a
// motion at all. It is const and leaves moving to the caller. Horizontal steps stay inside the
// line, and the target may be the line's end, which suits an operator's exclusive end but needs
// vimClampNormal when used as a cursor.
std::tuple<int64_t, bool, bool> Model::motionTarget(char32_t key, int n) const {
  n = std::max(1, n);
  int64_t len = static_cast<int64_t>(text.size());
  int64_t ls = lineStartOf(text, cursor), le = lineEndOf(text, cursor);
  int64_t i = cursor;
  switch (key) {
    case U'h': return {std::max(ls, cursor - n), false, true};
    case U'l': return {std::min(le, cursor + n), false, true};
    case U'j': return {lineStep(text, cursor, n), true, true};
    case U'k': return {lineStep(text, cursor, -n), true, true};
    case U'w':
      for (int k = 0; k < n; ++k) i = wordForward(text, i);
      return {i, false, true};
    case U'b':
      for (int k = 0; k < n; ++k) i = wordBackward(text, i);
      return {i, false, true};
    case U'e':
      for (int k = 0; k < n; ++k) i = wordEnd(text, i);
      return {i, false, true};
    case U'0': return {ls, false, true};
    case U'^': return {firstNonBlank(text, cursor), false, true};
    case U'$': return {le, false, true};
    case U'G': return {len, false, true};
    case U'g': return {0, false, true};
    default: return {cursor, false, false};
  }
}

// Repeats the motion one step at a time and stops as soon as it no longer moves, so a huge count
// costs no more than the steps that exist. The clamp waits until the last step.
void Model::applyMotionKeyN(char32_t key, int n) {
  for (int k = 0; k < std::max(1, n); ++k) {
    auto [target, lineWise, ok] = motionTarget(key, 1);
    if (!ok || target == cursor) break;
    vimMove(target);
  }
  vimClampNormal();
  ensureCursorVisible();
}

void Model::applyPendingOperator(char32_t k) {
  char32_t o = vim.pending;
  int n = std::max(1, vim.count);
  // Both are cleared before the early returns below, so an unknown key cancels the operator.
  vim.pending = 0;
  vim.count = 0;
  // A doubled operator, such as "dd", works on whole lines from the cursor's line down.
  if (k == o) {
    auto [s, e] = lineSpan(text, cursor, n);
    applyOperator(o, s, e, true);
    return;
  }
  if (k == U'g') return;
  // Changing a word keeps the blank after it: in "foo bar" from 0, "cw" replaces [0, 3), while
  // "dw" deletes [0, 4).
  if (o == U'c' && k == U'w') k = U'e';
  auto [target, lineWise, ok] = motionTarget(k, n);
  if (!ok) return;
  int64_t s = std::min(cursor, target), e = std::max(cursor, target);
  // The word-end motion lands on the last character, and the range's end is exclusive.
  if (k == U'e' && e + 1 <= static_cast<int64_t>(text.size())) ++e;
  if (k == U'j' || k == U'k') std::tie(s, e) = lineRangeSpanning(text, s, e);
  applyOperator(o, s, e, lineWise);
}

// Clamps the range, then fills the register before the text is removed. A change ends in INSERT
// mode; deleting and yanking stay in the mode the caller set. The cursor lands at the start of the
// range.
void Model::applyOperator(char32_t o, int64_t start, int64_t end, bool lineWise) {
  int64_t len = static_cast<int64_t>(text.size());
  start = std::max<int64_t>(start, 0);
  end = std::max(std::min(end, len), start);
  std::u32string reg = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  // The lineWise flag already tells that these are whole lines, so the register holds them without
  // the last newline.
  if (lineWise && !reg.empty() && reg.back() == U'\n') reg.pop_back();
  if (o == U'd' || o == U'c') {
    setRegister(reg, lineWise);
    pushUndo(editOther);
    splice(start, end, {});
    cursor = start;
    selAnchor = -1;
    if (o == U'c') {
      // The removed range took the line's newline with it, so one is put back to type on: "cc" on
      // the first line of "ab\ncd" gives "\ncd".
      if (lineWise) splice(cursor, cursor, U"\n");
      vim.mode = vimInsert;
    }
  } else if (o == U'y') {
    setRegister(reg, lineWise);
    selAnchor = -1;
    cursor = std::min(start, static_cast<int64_t>(text.size()));
    coalesceKind = editNone;
  }
  goalCol = -1;
  if (vim.mode != vimInsert) vimClampNormal();
  clamp();
  ensureCursorVisible();
}

void Model::operateVisual(char32_t o) {
  int64_t len = static_cast<int64_t>(text.size());
  int64_t a = selAnchor >= 0 ? selAnchor : cursor;
  int64_t s = std::min(a, cursor), far = std::max(a, cursor);
  int64_t e;
  bool lineWise = vim.mode == vimVisualLine;
  if (lineWise) {
    std::tie(s, e) = lineRangeSpanning(text, s, far);
  } else {
    // A visual selection includes the character at its far end, unless that end is already the end
    // of the text.
    e = far == len ? far : far + 1;
  }
  // This must come after the line-wise test and before applyOperator, which switches to INSERT for
  // a change.
  vim.mode = vimNormal;
  applyOperator(o, s, e, lineWise);
}

void Model::enterInsert(int64_t pos) {
  selAnchor = -1;
  cursor = std::clamp<int64_t>(pos, 0, static_cast<int64_t>(text.size()));
  coalesceKind = editNone;
  vim.mode = vimInsert;
  ensureCursorVisible();
}

// The new line's place follows from one inserted newline: above, it pushes the current line down
// and the cursor takes its old start; below, it goes in at the line's end and the cursor lands
// just after it.
void Model::openLine(bool above) {
  pushUndo(editOther);
  selAnchor = -1;
  if (above) {
    int64_t ls = lineStartOf(text, cursor);
    splice(ls, ls, U"\n");
    cursor = ls;
  } else {
    int64_t le = lineEndOf(text, cursor);
    splice(le, le, U"\n");
    cursor = le + 1;
  }
  goalCol = -1;
  vim.mode = vimInsert;
  ensureCursorVisible();
}

void Model::toggleVisual(VimMode kind) {
  // The key that started a visual mode also ends it.
  if (vim.mode == kind) {
    vim.mode = vimNormal;
    selAnchor = -1;
    coalesceKind = editNone;
    vimClampNormal();
    return;
  }
  vim.mode = kind;
  selAnchor = cursor;
}

int64_t Model::deleteChars(int n) {
  if (inVisual()) {
    int64_t a = selAnchor >= 0 ? selAnchor : cursor;
    // The start is worked out first, because operateVisual clears the anchor and moves the cursor.
    int64_t start = std::min(a, cursor);
    operateVisual(U'd');
    return start;
  }
  // Stopping at the line's end keeps the newline, so a large count cannot join lines.
  return deleteCharRange(cursor, std::min(cursor + n, lineEndOf(text, cursor)));
}

int64_t Model::deleteToLineEnd() { return deleteCharRange(cursor, lineEndOf(text, cursor)); }

// Removes [start, end) of one line into the register as one step; returns
// where the removed text began (the cursor when nothing was removed).
int64_t Model::deleteCharRange(int64_t start, int64_t end) {
  // An empty range leaves the register and the undo history as they were.
  if (end <= start) return cursor;
  setRegister(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), false);
  pushUndo(editOther);
  splice(start, end, {});
  selAnchor = -1;
  goalCol = -1;
  vimClampNormal();
  clamp();
  ensureCursorVisible();
  return start;
}

// Whole lines reach the clipboard with a newline at the end, which is how paste recognises them
// when it reads the clipboard back. Empty text changes the register but not the clipboard.
void Model::setRegister(std::u32string_view t, bool lineWise) {
  vim.reg = toUTF8(t);
  vim.regLine = lineWise;
  if (clipboard && !t.empty()) {
    LP_IGNORE(clipboard->Write(lineWise ? vim.reg + "\n" : vim.reg),
              "the register keeps the text when the clipboard is away");
  }
}

void Model::paste(bool after) {
  std::string src = vim.reg;
  bool lineWise = vim.regLine;
  if (clipboard) {
    auto r = clipboard->Read();
    // Clipboard text wins over the register, so text copied in another program can be pasted; a
    // failed or empty read falls back to the register.
    if (r && !r->empty()) {
      src = std::move(*r);
      lineWise = src.ends_with('\n');
    }
  }
  if (src.empty()) return;
  pushUndo(editOther);
  if (lineWise) {
    // The newline is taken off here and added again on the side that separates the lines: in front
    // when pasting below, behind when pasting above.
    if (src.ends_with('\n')) src.pop_back();
    if (after) {
      cursor = lineEndOf(text, cursor);
      std::u32string r = toRunes(sanitizeInput("\n" + src));
      insertClean(r);
      // Sanitizing may change the length, so the step back uses the size of what was inserted.
      // With "xy" pasted below "ab", three characters go in at 2, and the cursor returns from 5 to
      // 3, on the "x".
      cursor -= static_cast<int64_t>(r.size()) - 1;
    } else {
      int64_t ls = lineStartOf(text, cursor);
      cursor = ls;
      std::u32string r = toRunes(sanitizeInput(src + "\n"));
      insertClean(r);
      cursor -= static_cast<int64_t>(r.size());
    }
  } else {
    if (after && cursor < static_cast<int64_t>(text.size())) ++cursor;
    std::u32string r = toRunes(sanitizeInput(src));
    insertClean(r);
    // The cursor ends on the last pasted character, not after it.
    if (!r.empty()) --cursor;
  }
  goalCol = -1;
  vimClampNormal();
  clamp();
  ensureCursorVisible();
}

}  // namespace quill
